// useDefaultFloatingPointMode() undoes a hostile mode that a host's thread
// may hand down (round toward zero, subnormals flushed to zero) on this CPU's
// own control register: MXCSR on x86-64, FPCR on AArch64. Checked by what
// the arithmetic then does, so that the same cases hold on every CPU.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <thread>

#include "fx/platform.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// Round toward zero and flush subnormal inputs and results to zero, on the
// registers the compiled code uses for float arithmetic.
void setHostileMode() {
    std::fesetround(FE_TOWARDZERO);
#if defined(__x86_64__)
    _mm_setcsr(0x1F80u | 0x6000u | 0x8000u | 0x0040u);  // RZ, FTZ, DAZ
#elif defined(__aarch64__)
    uint64_t fpcr = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= (uint64_t{3} << 22) | (uint64_t{1} << 24);  // RMode toward zero, FZ
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

struct Arithmetic {
    float subnormalHalved;  // 2^-140 / 2
    float subnormalSum;     // 2^-140 + 2^-141
    float roundedUp;        // 1 + 3 * 2^-25: above the midpoint of 1 and its successor
    int rounding;           // what the C library reports
};

// volatile keeps the compiler from folding the arithmetic at build time.
Arithmetic sample() {
    volatile float subnormal = 0x1p-140f, half = 0.5f, smaller = 0x1p-141f, one = 1.0f, bit = 0x1.8p-24f;
    return {subnormal * half, subnormal + smaller, one + bit, std::fegetround()};
}

Arithmetic sampleInMode(bool hostile, bool thenDefault) {
    Arithmetic result{};
    std::thread thread([&] {
        if (hostile) setHostileMode();
        if (thenDefault) fx::useDefaultFloatingPointMode();
        result = sample();
    });
    thread.join();
    return result;
}

TEST(FloatingPointMode, DefaultModeUndoesAHostileOne) {
    const Arithmetic expected{0x1p-141f, 0x1.8p-140f, 0x1.000002p0f, FE_TONEAREST};
    const Arithmetic hostile = sampleInMode(true, false);
    // The hostile mode takes effect here, or the check below proves nothing.
    EXPECT_EQ(hostile.subnormalHalved, 0.0f);
    EXPECT_EQ(hostile.roundedUp, 1.0f);
    const Arithmetic restored = sampleInMode(true, true);
    EXPECT_EQ(restored.subnormalHalved, expected.subnormalHalved);
    EXPECT_EQ(restored.subnormalSum, expected.subnormalSum);
    EXPECT_EQ(restored.roundedUp, expected.roundedUp);
    EXPECT_EQ(restored.rounding, expected.rounding);
}

}  // namespace

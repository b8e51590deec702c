// binary16 decoding: every class of value, by bit pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx/nn/model.h"
#include "model_builder.h"

namespace {

using nntest::bitsOf;

struct HalfCase {
    uint16_t half;
    uint32_t floatBits;
};

TEST(HalfToFloat, DecodesEveryClassExactly) {
    const HalfCase cases[] = {
        {0x3C00, 0x3F800000},  // 1
        {0xC000, 0xC0000000},  // -2
        {0x3555, 0x3EAAA000},  // 0.333 (largest half below 1/3)
        {0x7BFF, 0x477FE000},  // 65504, the largest finite
        {0x0400, 0x38800000},  // 2^-14, the smallest normal
        {0x0001, 0x33800000},  // 2^-24, the smallest subnormal
        {0x03FF, 0x387FC000},  // 1023 * 2^-24, the largest subnormal
        {0x8001, 0xB3800000},  // -2^-24
        {0x0000, 0x00000000},  // +0
        {0x8000, 0x80000000},  // -0
        {0x7C00, 0x7F800000},  // +infinity
        {0xFC00, 0xFF800000},  // -infinity
        {0x7E00, 0x7FC00000},  // quiet NaN
        {0x7C01, 0x7FC00000},  // signalling pattern: still the one quiet NaN
    };
    for (const HalfCase& c : cases) {
        EXPECT_EQ(bitsOf(fx::halfToFloat(c.half)), c.floatBits) << std::hex << "half 0x" << c.half;
    }
    EXPECT_TRUE(std::isnan(fx::halfToFloat(0xFE00)));
}

// Every finite half decodes to the exact value (m + 1024) * 2^(e - 25) or
// m * 2^-24, and negation only flips the sign.
TEST(HalfToFloat, AllFiniteValuesAreExact) {
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        const uint32_t e = h >> 10;
        const uint32_t m = h & 0x3FF;
        const double expected = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(m + 1024), int(e) - 25);
        ASSERT_EQ(double(fx::halfToFloat(uint16_t(h))), expected) << "half 0x" << std::hex << h;
        ASSERT_EQ(bitsOf(fx::halfToFloat(uint16_t(h | 0x8000))), bitsOf(fx::halfToFloat(uint16_t(h))) | 0x80000000u);
    }
}

// The array decoder a net loads its weights with gives halfToFloat's bits
// for every one of the 65536 patterns, NaNs included.
TEST(HalvesToFloats, EveryPatternAsHalfToFloat) {
    std::vector<uint16_t> halves(65536);
    for (size_t h = 0; h < halves.size(); ++h) halves[h] = uint16_t(h);
    std::vector<float> floats(halves.size());
    fx::halvesToFloats(halves.data(), halves.size(), floats.data());
    for (size_t h = 0; h < halves.size(); ++h) {
        ASSERT_EQ(bitsOf(floats[h]), bitsOf(fx::halfToFloat(halves[h]))) << "half 0x" << std::hex << h;
    }
}

}  // namespace

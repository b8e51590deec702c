#include "fx/platform.h"

#include <atomic>
#include <cfenv>
#include <chrono>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#endif

namespace fx {

namespace {
// Process-wide: the module is pinned at most once per process.
std::atomic<bool> modulePinned{false};

#if defined(__x86_64__) || defined(_M_X64)
// SSE control and status: every exception masked, round to nearest, FTZ and
// DAZ off, no flags raised.
constexpr unsigned kDefaultMxcsr = 0x1F80;
#elif defined(__aarch64__)
// AArch64 floating-point control: all zero is round to nearest (RMode 0),
// subnormals kept (FZ and FZ16 off), NaNs propagated rather than replaced by
// the default NaN (DN off), every exception untrapped.
constexpr uint64_t kDefaultFpcr = 0;
#endif
}  // namespace

void pinModule() {
    if (modulePinned.exchange(true)) return;
#ifdef _WIN32
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinModule), &module);
#else
    // dlopen with RTLD_NODELETE of our own path adds a reference that is never
    // dropped, so a later dlclose by the host cannot unmap us.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pinModule), &info) && info.dli_fname) {
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
    }
#endif
}

int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void nameCurrentThread(const char* name) {
#ifdef _WIN32
    (void)name;  // SetThreadDescription needs Windows 10; a nameless thread is fine.
#else
    char shortName[16] = {};
    for (int i = 0; i < 15 && name[i]; ++i) shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
#endif
}

void adviseLargePages(void* p, size_t bytes) {
#if defined(__linux__)
    // madvise takes whole pages: the large-page-aligned part of the block.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kLargePageBytes - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void useDefaultFloatingPointMode() {
    // The x87 unit's rounding too, for what little still runs there.
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(kDefaultMxcsr);
#elif defined(__aarch64__)
    // The vector unit and the scalar one share FPCR on AArch64.
    __asm__ volatile("msr fpcr, %0" : : "r"(kDefaultFpcr));
#endif
}

}  // namespace fx

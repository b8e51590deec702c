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
#endif

namespace fx {

namespace {
// Process-wide: the module is pinned at most once per process.
std::atomic<bool> modulePinned{false};

#if defined(__x86_64__) || defined(_M_X64)
// SSE control and status: every exception masked, round to nearest, FTZ and
// DAZ off, no flags raised.
constexpr unsigned kDefaultMxcsr = 0x1F80;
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

void useDefaultFloatingPointMode() {
    // The x87 unit's rounding too, for what little still runs there.
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(kDefaultMxcsr);
#endif
}

}  // namespace fx

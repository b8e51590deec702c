// Float storage that starts on a 64-byte cache line. The kernels load and
// store whole vectors of up to 16 floats at multiples of the channel count;
// from a line boundary those of 16 or 32 channels never straddle two lines,
// and one that does costs about twice as much.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "fx/platform.h"

namespace fx {

// kLargePages: whether a block of a large page or more is to be backed by
// them (below).
template <class T, bool kLargePages = true>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    template <class U>
    struct rebind {
        using other = CacheLineAllocator<U, kLargePages>;
    };

    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U, kLargePages>&) noexcept {}

    // A block of a large page or more starts on one and asks to be backed by
    // them: a net's buffers take tens of megabytes, which in 4 KB pages cost a
    // page fault each when load first fills them (most of a load's time) and
    // many address-translation entries as the run walks them.
    T* allocate(size_t count) {
        const size_t bytes = count * sizeof(T);
        if (!kLargePages || bytes < kLargePageBytes) return static_cast<T*>(::operator new(bytes, kAlignment));
        void* p = ::operator new (bytes, std::align_val_t{kLargePageBytes});
        adviseLargePages(p, bytes);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t count) noexcept {
        if (!kLargePages || count * sizeof(T) < kLargePageBytes) {
            ::operator delete(p, kAlignment);
        } else {
            ::operator delete (p, std::align_val_t{kLargePageBytes});
        }
    }

    template <class U>
    bool operator==(const CacheLineAllocator<U, kLargePages>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const CacheLineAllocator<U, kLargePages>&) const noexcept {
        return false;
    }
};

using FloatBuffer = std::vector<float, CacheLineAllocator<float>>;

// Float storage on the machine's ordinary pages however large. A net's
// weights take this: in the plugin's analysis thread, first touching 19 MB
// on large pages took the person detector's load 93-119 ms on the machine
// measured (on small pages 17-21 ms), where a fresh process took 10 ms.
using SmallPageFloatBuffer = std::vector<float, CacheLineAllocator<float, false>>;

}  // namespace fx

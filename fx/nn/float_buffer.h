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

template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};

    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    // A block of a large page or more starts on one and asks to be backed by
    // them: a net's buffers take tens of megabytes, which in 4 KB pages cost a
    // page fault each when load first fills them (most of a load's time) and
    // many address-translation entries as the run walks them.
    T* allocate(size_t count) {
        const size_t bytes = count * sizeof(T);
        if (bytes < kLargePageBytes) return static_cast<T*>(::operator new(bytes, kAlignment));
        void* p = ::operator new (bytes, std::align_val_t{kLargePageBytes});
        adviseLargePages(p, bytes);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t count) noexcept {
        if (count * sizeof(T) < kLargePageBytes) {
            ::operator delete(p, kAlignment);
        } else {
            ::operator delete (p, std::align_val_t{kLargePageBytes});
        }
    }

    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const CacheLineAllocator<U>&) const noexcept {
        return false;
    }
};

using FloatBuffer = std::vector<float, CacheLineAllocator<float>>;

}  // namespace fx

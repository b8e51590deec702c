// Float storage that starts on a 64-byte cache line. The kernels load and
// store whole vectors of up to 16 floats at multiples of the channel count;
// from a line boundary those of 16 or 32 channels never straddle two lines,
// and one that does costs about twice as much.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace fx {

template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};

    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    T* allocate(size_t count) { return static_cast<T*>(::operator new(count * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlignment); }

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

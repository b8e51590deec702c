// One GL 2D texture and the size and format it was allocated with.
//
// Plain record: a zeroed record means "no texture". create() and destroy() are
// the only calls that touch GL, and they run on the thread that owns the
// host's context; the record itself never deletes anything on destruction.
#pragma once

#include <cstdint>

namespace fx {

struct Texture {
    uint32_t id = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t internalFormat = 0;

    // Replaces any previous texture with a new single-level one of at least
    // 1 x 1 texels. `pixels` (tightly packed rows, may be null) fills it;
    // `format` and `type` of 0 are derived from the internal format. True when
    // GL reported no error while creating it.
    bool create(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat,
                const void* pixels = nullptr, uint32_t format = 0, uint32_t type = 0);
    void destroy();
};

}  // namespace fx

// How the passes sample: the host's picture through a sampler object of our
// own, our own textures through their own parameters.
//
// A host may leave a sampler object bound on any unit (with a mipmap filter
// on a texture that has none, which makes the texture incomplete and reads
// black), and its input texture may carry an LOD bias or LOD range that even
// explicit level-0 reads obey. A bound sampler object replaces all of a
// texture's sampling parameters, so binding ours with the picture and 0 with
// our own textures makes every read the one the pass was written for.
// restoreHostState (state.h) puts the host's sampler bindings back.
#pragma once

#include <cstdint>

namespace fx {

// One sampler object for the host's picture: linear filtering of its first
// level only, clamped at its edges, no LOD bias. Plain record, one owner,
// created and destroyed on the thread that owns the host's context.
struct PictureSampler {
    uint32_t id = 0;

    bool create();
    void destroy();
};

// Makes `unit` active and binds the host's picture there with the sampler
// object `sampler` (a PictureSampler's id).
void bindPicture(int unit, uint32_t texture, uint32_t sampler);
// Makes `unit` active and binds a texture of ours there, sampled by its own
// parameters (sampler 0). A texture of 0 unbinds.
void bindOwnTexture(int unit, uint32_t texture);

}  // namespace fx

// Pictures read back from the GPU for a worker thread, without the render
// thread ever waiting on either.
//
// The picture is drawn small with kWorkerPictureBody, read into a pixel-pack
// buffer (prepareReadback, then glReadPixels, then finishReadback, which
// leaves a fence) and collected on a later frame once takeSignalledFence says
// the bytes are there. Then handOverReadback copies them to the worker, but
// only while the worker is idle: a picture that meets a busy worker is
// dropped, so at most one ever waits. Which finished read-back is handed
// over is the caller's choice (the subject's ring hands over the one issued
// last). On the worker, unpackPicture turns the bytes into what a
// network reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fx/worker.h"

struct __GLsync;

namespace fx {

// The picture a worker sees: the region uRoi of the host's input reduced with
// a 4 x 4 box filter over each output pixel's footprint, in straight colour
// (completed by buildFragmentSource).
extern const char* const kWorkerPictureBody;

// After the glReadPixels calls into a pack buffer: the transfer settings back,
// the buffer unbound, and a fence that signals once the bytes are in it.
__GLsync* finishReadback();

// Polls `fence` with timeout 0. Once it has signalled, deletes it, sets it to
// null and returns true; a null fence answers false.
bool takeSignalledFence(__GLsync*& fence);

// The steps of handOverReadback between the worker's reserve and post.
// Binds and maps the first `bytes` of `packBuffer` for reading; on failure
// unbinds it again and returns null.
const uint8_t* mapPackBuffer(uint32_t packBuffer, size_t bytes);
// Unmaps and unbinds the pack buffer mapPackBuffer mapped.
void unmapPackBuffer();

// Hands the first `bytes` of `packBuffer`, whose read-back has finished, to
// `worker` when it is idle. `describe` runs on the worker's shared record
// under its mutex as the picture is handed over, to fill what travels with
// it. Returns false when the worker had a picture (this one is dropped) or
// the buffer could not be mapped.
template <typename Shared, typename Describe>
bool handOverReadback(Worker<Shared>& worker, uint32_t packBuffer, size_t bytes, Describe&& describe) {
    if (!worker.reserve(bytes)) return false;
    const uint8_t* mapped = mapPackBuffer(packBuffer, bytes);
    if (!mapped) return false;
    worker.post(mapped, bytes, describe);
    unmapPackBuffer();
    return true;
}

template <typename Shared>
bool handOverReadback(Worker<Shared>& worker, uint32_t packBuffer, size_t bytes) {
    return handOverReadback(worker, packBuffer, bytes, [](Shared&) {});
}

// Worker: a read-back picture (width x height RGBA bytes, bottom row first)
// as a network's input (R, G, B floats per pixel, top row first), each byte
// turned into a float by `toUnit`, the scale that network's inputs were
// measured in. Returns how many pixels have an alpha byte below 128.
template <typename ToUnit>
int32_t unpackPicture(const uint8_t* picture, int32_t width, int32_t height, float* input, ToUnit&& toUnit) {
    constexpr uint8_t kTransparentBelow = 128;
    int32_t transparent = 0;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* source = picture + static_cast<size_t>(height - 1 - row) * width * 4;
        float* destination = input + static_cast<size_t>(row) * width * 3;
        for (int32_t x = 0; x < width; ++x) {
            destination[x * 3 + 0] = toUnit(source[x * 4 + 0]);
            destination[x * 3 + 1] = toUnit(source[x * 4 + 1]);
            destination[x * 3 + 2] = toUnit(source[x * 4 + 2]);
            if (source[x * 4 + 3] < kTransparentBelow) ++transparent;
        }
    }
    return transparent;
}

}  // namespace fx

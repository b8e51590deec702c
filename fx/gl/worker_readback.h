// Pictures read back from the GPU for a worker thread, without the render
// thread ever waiting on either.
//
// A read-back is issued into a pixel-pack buffer (prepareReadback, then
// glReadPixels, then finishReadback, which leaves a fence) and collected on a
// later frame once takeSignalledFence says the bytes are there. Then
// handOverReadback copies them to the worker, but only while the worker is
// idle: a picture that meets a busy worker is dropped, so at most one ever
// waits and the worker always gets the newest one it can take.
//
// The picture goes into the owner's fields that fx/worker_inbox.h names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fx/worker_inbox.h"

struct __GLsync;

namespace fx {

// After the glReadPixels calls into a pack buffer: the transfer settings back,
// the buffer unbound, and a fence that signals once the bytes are in it.
__GLsync* finishReadback();

// Polls `fence` with timeout 0. Once it has signalled, deletes it, sets it to
// null and returns true; a null fence answers false.
bool takeSignalledFence(__GLsync*& fence);

// The steps of handOverReadback, which callers use instead.
// Under the inbox's mutex, with the worker idle: room for the copy, made
// before the buffer is mapped so that a failed allocation cannot leave the
// buffer mapped for good.
void reserveReadbackCopy(std::vector<uint8_t>& picture, size_t bytes);
// Binds and maps the first `bytes` of `packBuffer` for reading; on failure
// unbinds it again and returns null.
const uint8_t* mapPackBuffer(uint32_t packBuffer, size_t bytes);
// Unmaps and unbinds the pack buffer mapPackBuffer mapped.
void unmapPackBuffer();

// Hands the first `bytes` of `packBuffer`, whose read-back has finished, to
// the worker when it is idle. `describe` runs under the mutex as the picture
// is handed over, to copy what the owner sends along with it. Returns false
// when the worker had a picture (this one is dropped) or the buffer could not
// be mapped.
template <typename Describe>
bool handOverReadback(const WorkerInbox& inbox, uint32_t packBuffer, size_t bytes, Describe&& describe) {
    {
        std::lock_guard<std::mutex> lock(inbox.mutex);
        if (inbox.pending || inbox.busy) return false;
        reserveReadbackCopy(inbox.picture, bytes);
    }
    const uint8_t* mapped = mapPackBuffer(packBuffer, bytes);
    if (!mapped) return false;
    {
        std::lock_guard<std::mutex> lock(inbox.mutex);
        // The storage reserved above is large enough: assign() allocates nothing.
        inbox.picture.assign(mapped, mapped + bytes);
        describe();
        inbox.pending = true;
    }
    unmapPackBuffer();
    inbox.wake.notify_one();
    return true;
}

inline bool handOverReadback(const WorkerInbox& inbox, uint32_t packBuffer, size_t bytes) {
    return handOverReadback(inbox, packBuffer, bytes, [] {});
}

}  // namespace fx

// The hand-over between the render thread and a worker thread (the subject's
// analysis thread, the depth worker): one picture slot, guarded by a mutex,
// that the render thread fills only while the worker is idle, so that neither
// thread ever waits for the other's work.
//
// The fields belong to the owner (Subject, Depth); a WorkerInbox names them
// for the helpers here and in fx/gl/worker_readback.h. Render thread:
// workerIdle, handOverReadback, stopAndJoin. Worker: takePicture, then
// clearing `busy` under the mutex once the result is published.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace fx {

// All guarded by `mutex`.
struct WorkerInbox {
    std::mutex& mutex;
    std::condition_variable& wake;  // a picture was handed over, or the worker is asked to end
    std::vector<uint8_t>& picture;  // the next picture; the worker swaps it out
    bool& pending;                  // `picture` holds a picture not yet taken
    bool& busy;                     // the worker is processing one
    bool& stopRequested;            // the worker is to end
};

// Render thread: neither a picture waiting nor one in processing.
bool workerIdle(const WorkerInbox& inbox);

// Worker, holding `lock` on the inbox's mutex: waits for a picture or the
// request to end. On a picture, swaps it into `taken`, marks the worker busy
// and returns true; on the request to end returns false (a waiting picture is
// never processed).
bool takePicture(const WorkerInbox& inbox, std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& taken);

// Any thread but the worker: asks the worker to end and joins it. The worker
// finishes the picture in hand first; afterwards nothing waits and nothing is
// in processing.
void stopAndJoin(const WorkerInbox& inbox, std::thread& worker);

}  // namespace fx

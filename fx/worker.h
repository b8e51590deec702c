// A worker thread fed by the render thread (the subject's analysis, the depth
// analysis): one picture slot that the render thread fills only while the
// worker is idle, and one record the two threads share, both behind one mutex,
// so that neither thread ever waits for the other's work.
//
// A Worker owns its thread, its inbox (the picture slot and its flags) and
// `Shared`, the owner's record of what travels with a picture and what the
// worker publishes. Render thread: start, idle, reserve and post (through
// handOverReadback in fx/gl/worker_readback.h), newResult, stop. Worker: take,
// then publish or skip. What a failure means is the owner's to decide: a
// worker that skips goes on to the next picture, one that returns ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fx/fault_injection.h"
#include "fx/log.h"
#include "fx/platform.h"
#include "fx/worker_lockstep.h"

namespace fx {

template <typename Shared>
class Worker {
  public:
    Worker() = default;
    ~Worker() { stop(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Render thread: whether a thread was started and not yet joined (one that
    // returned on its own still counts until stop).
    bool running() const { return thread.joinable(); }

    // Render thread: runs `body` on a new thread named, in log lines, `name`
    // ("analysis thread"). When the thread cannot be started, returns false;
    // nothing is analysed until a later start succeeds. The owner tries again
    // each frame, so only the first failure of a run of them is logged
    // ("cannot start analysis thread"), and the start that ends the run says
    // how many came before it.
    template <typename Body>
    bool start(Body&& body, const char* name) {
        pinModule();
        try {
            if (faultHits(Fault::ThreadStart))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            thread = std::thread(std::forward<Body>(body));
        } catch (...) {
            if (failedStarts++ == 0) logMessage("cannot start %s", name);
            return false;
        }
        if (failedStarts > 0) logMessage("%s started after %d failed tries", name, failedStarts);
        failedStarts = 0;
        return true;
    }

    // Any thread: asks the worker to end, without waiting for it; the next
    // take returns false.
    void requestStop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopRequested = true;
        }
        wake.notify_all();
        finished.notify_all();
    }

    // Any thread but the worker: asks the worker to end and joins it. The
    // worker finishes the picture in hand first (and publishes it); a waiting
    // picture is dropped. Afterwards nothing waits and nothing is in processing.
    void stop() {
        requestStop();
        if (thread.joinable()) thread.join();
        // The worker has ended: nothing else touches the inbox now.
        busy = false;
        stopRequested = false;
        pending = false;
    }

    // Render thread, with the worker stopped: forgets what it published, so
    // that a new run starts from no result.
    void forgetResults() {
        shared = Shared{};
        serial = 0;
    }

    // Render thread: neither a picture waiting nor one in processing.
    bool idle() {
        std::lock_guard<std::mutex> lock(mutex);
        return !pending && !busy;
    }

    // Any thread: the worker has taken a picture and not yet finished it.
    bool working() {
        std::lock_guard<std::mutex> lock(mutex);
        return busy;
    }

    // Render thread: drops a picture waiting (one in processing is let finish).
    void dropWaiting() {
        std::lock_guard<std::mutex> lock(mutex);
        pending = false;
    }

    // Render thread, the first step of a hand-over: with the worker idle,
    // makes room for `bytes` of picture and returns true; otherwise false.
    // The room is made before the caller maps its buffer, so that a failed
    // allocation cannot leave the buffer mapped for good.
    bool reserve(size_t bytes);

    // Render thread, the second step: copies the picture in (the room
    // reserved is enough: nothing is allocated), lets `describe` fill what
    // travels with it in the shared record, and wakes the worker. In a test
    // build with the workers in lockstep (worker_lockstep.h), returns once
    // the worker has finished the picture.
    template <typename Describe>
    void post(const uint8_t* bytes, size_t count, Describe&& describe) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            picture.assign(bytes, bytes + count);
            describe(shared);
            pending = true;
        }
        wake.notify_one();
        if (workersInLockstep()) waitUntilFinished();
    }

    // Any thread: runs `use` on the shared record under the mutex.
    template <typename Use>
    decltype(auto) withShared(Use&& use) {
        std::lock_guard<std::mutex> lock(mutex);
        return use(shared);
    }

    // Render thread: when the worker has published since `seen`, records the
    // newest in `seen` and runs `use` on the shared record under the mutex.
    template <typename Use>
    void newResult(uint64_t& seen, Use&& use) {
        std::lock_guard<std::mutex> lock(mutex);
        if (serial == seen) return;
        seen = serial;
        use(shared);
    }

    // Any thread: how many results the worker has published.
    uint64_t published() {
        std::lock_guard<std::mutex> lock(mutex);
        return serial;
    }

    // Worker: waits for a picture or the request to end. On a picture, swaps
    // it into `taken`, marks the worker busy, lets `note` read what travels
    // with it and returns true; on the request to end returns false (a
    // waiting picture is never processed).
    template <typename Note>
    bool take(std::vector<uint8_t>& taken, Note&& note) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return stopRequested || pending; });
        if (stopRequested) return false;
        taken.swap(picture);
        pending = false;
        busy = true;
        note(static_cast<const Shared&>(shared));
        return true;
    }

    // Worker, done with the picture taken: `write` stores the result in the
    // shared record, which then counts as the newest.
    template <typename Write>
    void publish(Write&& write) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            write(shared);
            ++serial;
            busy = false;
        }
        finished.notify_all();
    }

    // Worker, done with the picture taken without a result.
    void skip() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
        }
        finished.notify_all();
    }

  private:
    // Render thread, in lockstep: waits until the picture posted has been
    // published or skipped, or the worker is asked to end. A worker that
    // ended without finishing it (a failure ends the depth worker) is not
    // waited for longer than kLockstepGiveUp.
    void waitUntilFinished() {
        constexpr std::chrono::seconds kLockstepGiveUp{120};
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait_for(lock, kLockstepGiveUp, [this] { return stopRequested || (!pending && !busy); });
    }

    std::thread thread;
    int failedStarts = 0;  // render thread: starts failed since the last that succeeded
    std::mutex mutex;
    std::condition_variable wake;      // a picture was posted, or the worker is asked to end
    std::condition_variable finished;  // the worker published or skipped a picture
    // Guarded by mutex:
    std::vector<uint8_t> picture;  // the next picture; the worker swaps it out
    bool pending = false;          // `picture` holds a picture not yet taken
    bool busy = false;             // the worker is processing one
    bool stopRequested = false;    // the worker is to end
    uint64_t serial = 0;           // counts the results published
    Shared shared;
};

template <typename Shared>
bool Worker<Shared>::reserve(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    if (pending || busy) return false;
    if (faultHits(Fault::ReadbackAllocation)) throw std::bad_alloc();
    picture.reserve(bytes);
    return true;
}

}  // namespace fx

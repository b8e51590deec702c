#include "fx/worker_inbox.h"

namespace fx {

bool workerIdle(const WorkerInbox& inbox) {
    std::lock_guard<std::mutex> lock(inbox.mutex);
    return !inbox.pending && !inbox.busy;
}

bool takePicture(const WorkerInbox& inbox, std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& taken) {
    inbox.wake.wait(lock, [&inbox] { return inbox.stopRequested || inbox.pending; });
    if (inbox.stopRequested) return false;
    taken.swap(inbox.picture);
    inbox.pending = false;
    inbox.busy = true;
    return true;
}

void stopAndJoin(const WorkerInbox& inbox, std::thread& worker) {
    {
        std::lock_guard<std::mutex> lock(inbox.mutex);
        inbox.stopRequested = true;
    }
    inbox.wake.notify_all();
    if (worker.joinable()) worker.join();
    // The worker has ended: nothing else touches the flags now.
    inbox.busy = false;
    inbox.stopRequested = false;
    inbox.pending = false;
}

}  // namespace fx

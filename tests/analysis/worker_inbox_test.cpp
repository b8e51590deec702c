// The hand-over between the render thread and a worker: a picture reaches an
// idle worker, the worker reports busy while it holds one, and stopping joins
// the worker and leaves nothing waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fx/worker_inbox.h"
#include "support/inbox_fields.h"

namespace {

struct Owner : zoqtest::InboxFields {
    std::vector<std::vector<uint8_t>> processed;  // guarded by mutex

    void workerMain() {
        std::vector<uint8_t> taken;
        std::unique_lock<std::mutex> lock(mutex);
        while (fx::takePicture(inbox(), lock, taken)) {
            lock.unlock();
            const std::vector<uint8_t> result = taken;  // the work, outside the lock
            lock.lock();
            processed.push_back(result);
            busy = false;
        }
    }

    void handOver(std::vector<uint8_t> bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            picture = std::move(bytes);
            pending = true;
        }
        wake.notify_one();
    }

    size_t processedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return processed.size();
    }
};

bool waitFor(Owner& owner, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (owner.processedCount() < count || !fx::workerIdle(owner.inbox())) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(WorkerInbox, PicturesReachTheWorkerInTurn) {
    Owner owner;
    std::thread worker(&Owner::workerMain, &owner);
    EXPECT_TRUE(fx::workerIdle(owner.inbox()));
    owner.handOver({1, 2, 3});
    ASSERT_TRUE(waitFor(owner, 1));
    owner.handOver({4});
    ASSERT_TRUE(waitFor(owner, 2));

    fx::stopAndJoin(owner.inbox(), worker);
    EXPECT_FALSE(worker.joinable());
    EXPECT_EQ(owner.processed, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4}}));
    EXPECT_FALSE(owner.pending || owner.busy || owner.stopRequested);
}

TEST(WorkerInbox, APictureWaitingAtStopIsDropped) {
    Owner owner;
    owner.pending = true;
    owner.busy = true;  // as if the worker were still at its last picture
    EXPECT_FALSE(fx::workerIdle(owner.inbox()));
    owner.stopRequested = true;
    std::thread worker(&Owner::workerMain, &owner);
    fx::stopAndJoin(owner.inbox(), worker);
    EXPECT_TRUE(owner.processed.empty());
    EXPECT_FALSE(owner.pending || owner.busy || owner.stopRequested);
    EXPECT_TRUE(fx::workerIdle(owner.inbox()));
}

}  // namespace

// The hand-over between the render thread and a worker: a picture reaches an
// idle worker, the worker reports busy while it holds one, each result is
// seen once, and stopping joins the worker and leaves nothing waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fx/worker.h"

namespace {

// What the test worker publishes: every picture it was given, in order.
struct Processed {
    std::vector<std::vector<uint8_t>> pictures;
};
using TestWorker = fx::Worker<Processed>;

// Worker thread body. The loop ends when take() returns false, which is how a requested stop lets
// the thread finish and be joined.
void run(TestWorker& worker) {
    std::vector<uint8_t> taken;
    while (worker.take(taken, [](const Processed&) {})) {
        const std::vector<uint8_t> result = taken;  // the work, outside the lock
        // Results are appended instead of replaced, so the tests can check both the order of the
        // pictures and that none came twice.
        worker.publish([&result](Processed& processed) { processed.pictures.push_back(result); });
    }
}

// reserve() has to succeed before post(), and it fails while a picture still waits, so a test lets
// the worker go idle between two calls. A failed ASSERT here returns from this helper only, and
// the calling test runs on.
void handOver(TestWorker& worker, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(worker.reserve(bytes.size()));
    worker.post(bytes.data(), bytes.size(), [](Processed&) {});
}

bool waitFor(TestWorker& worker, uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both conditions matter: the count shows that the result is out, and idle() that the next
    // handOver() will find room. A worker that never gets there makes this return false after ten
    // seconds instead of hanging the test.
    while (worker.published() < count || !worker.idle()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Returns a copy, so the comparison in the test works on its own data and not on the shared state.
std::vector<std::vector<uint8_t>> processed(TestWorker& worker) {
    return worker.withShared([](const Processed& shared) { return shared.pictures; });
}

TEST(WorkerInbox, PicturesReachTheWorkerInTurn) {
    TestWorker worker;
    EXPECT_FALSE(worker.running());
    EXPECT_TRUE(worker.idle());
    ASSERT_TRUE(worker.start([&worker] { run(worker); }, "test worker"));
    EXPECT_TRUE(worker.running());
    handOver(worker, {1, 2, 3});
    ASSERT_TRUE(waitFor(worker, 1));
    handOver(worker, {4});
    ASSERT_TRUE(waitFor(worker, 2));

    worker.stop();
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(processed(worker), (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4}}));
    EXPECT_TRUE(worker.idle());
}

TEST(WorkerInbox, APictureWaitingAtStopIsDropped) {
    TestWorker worker;
    handOver(worker, {1});
    EXPECT_FALSE(worker.idle());
    EXPECT_FALSE(worker.reserve(1)) << "a picture already waits";
    // Asking for the stop before the thread exists takes timing out of the test: the first take()
    // already sees the request, returns false, and the posted picture is never processed.
    worker.requestStop();  // seen before the picture
    ASSERT_TRUE(worker.start([&worker] { run(worker); }, "test worker"));
    worker.stop();
    EXPECT_TRUE(processed(worker).empty());
    EXPECT_EQ(worker.published(), 0u);
    EXPECT_TRUE(worker.idle());
    // The worker can be started again afterwards.
    ASSERT_TRUE(worker.start([&worker] { run(worker); }, "test worker"));
    handOver(worker, {2});
    ASSERT_TRUE(waitFor(worker, 1));
    worker.stop();
    EXPECT_EQ(processed(worker), (std::vector<std::vector<uint8_t>>{{2}}));
}

TEST(WorkerInbox, EachResultIsSeenOnceAndForgottenResultsAreNotSeen) {
    TestWorker worker;
    ASSERT_TRUE(worker.start([&worker] { run(worker); }, "test worker"));
    // The caller's own marker of how far it has looked. The first newResult() after the publish
    // calls look and moves seen from 0 to 1; the second finds nothing newer and leaves calls at 1.
    uint64_t seen = 0;
    int calls = 0;
    const auto look = [&calls](const Processed&) { ++calls; };
    worker.newResult(seen, look);
    EXPECT_EQ(calls, 0) << "nothing published yet";
    handOver(worker, {5});
    ASSERT_TRUE(waitFor(worker, 1));
    worker.newResult(seen, look);
    worker.newResult(seen, look);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 1u);

    worker.stop();
    worker.forgetResults();
    // forgetResults() puts the published count back to 0, so the marker goes back with it. calls
    // staying at 1 then shows that the old result is not delivered again.
    seen = 0;
    EXPECT_EQ(worker.published(), 0u);
    EXPECT_TRUE(processed(worker).empty());
    worker.newResult(seen, look);
    EXPECT_EQ(calls, 1);
}

TEST(WorkerInbox, ASkippedPictureFreesTheWorkerWithoutAResult) {
    TestWorker worker;
    // Posted before take() because no worker thread runs here: with a picture already waiting,
    // take() has something to return and does not hold up this thread.
    handOver(worker, {1});
    std::vector<uint8_t> taken;
    ASSERT_TRUE(worker.take(taken, [](const Processed&) {}));  // this thread plays the worker
    EXPECT_EQ(taken, std::vector<uint8_t>{1});
    EXPECT_TRUE(worker.working());
    EXPECT_FALSE(worker.idle());
    worker.skip();
    EXPECT_FALSE(worker.working());
    EXPECT_TRUE(worker.idle());
    EXPECT_EQ(worker.published(), 0u);
}

}  // namespace

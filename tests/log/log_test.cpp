// The log channel: direct delivery on the GL thread, a bounded queue for the
// others, delivered in order by the next flush on the GL thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fx/log.h"
#include "support/log_collector.h"

namespace {

using zoqtest::LogLine;
using zoqtest::takeLog;

// Takes a plain function pointer, so only lambdas without captures fit. The join makes sure the
// work has logged its messages before the caller goes on to flush.
void onWorker(void (*work)()) { std::thread(work).join(); }

class LogChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Start each test with this thread as the GL thread and nothing queued.
        fx::setLogSink(nullptr);
        // Flushing claims the GL thread role for this thread and, with a null sink, throws away
        // what an earlier test left queued. With the collector set first, those leftovers would be
        // delivered to it.
        fx::flushLog();
        fx::setLogSink(zoqtest::collectLog);
        takeLog();
    }
    void TearDown() override { fx::setLogSink(nullptr); }
};

TEST_F(LogChannelTest, GlThreadDeliversAtOnce) {
    fx::logMessage("direct %s %d", "line", 7);
    const std::vector<LogLine> got = takeLog();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "direct line 7");
    EXPECT_EQ(got[0].thread, std::this_thread::get_id());
}

TEST_F(LogChannelTest, WorkerMessagesWaitForTheFlushInOrder) {
    onWorker([] {
        for (int i = 0; i < 40; ++i) fx::logMessage("worker %d", i);
    });
    EXPECT_TRUE(takeLog().empty()) << "nothing reaches the host off the GL thread";
    fx::flushLog();
    const std::vector<LogLine> got = takeLog();
    ASSERT_EQ(got.size(), 32u) << "the queue holds 32; the rest are lost";
    // The earliest messages are the ones kept: 0 to 31 arrive in order, and 32 to 39 found the
    // queue full.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(got[i].text, "worker " + std::to_string(i));
        EXPECT_EQ(got[i].thread, std::this_thread::get_id());
    }
    // Delivery takes messages out of the queue, so a second flush has nothing to repeat.
    fx::flushLog();
    EXPECT_TRUE(takeLog().empty());
    // The queue takes messages again after a flush.
    onWorker([] { fx::logMessage("after"); });
    fx::flushLog();
    const std::vector<LogLine> again = takeLog();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].text, "after");
}

TEST_F(LogChannelTest, LongMessagesAreCut) {
    // Static, so that the lambda below can use it without a capture.
    static const std::string longText(5000, 'a');
    fx::logMessage("%s", longText.c_str());
    onWorker([] { fx::logMessage("%s!", longText.c_str()); });
    fx::flushLog();
    const std::vector<LogLine> got = takeLog();
    ASSERT_EQ(got.size(), 2u);
    // The cut is the same for direct and queued messages. The worker's "!" would be character
    // 5001, so it falls away and both texts are equal.
    EXPECT_EQ(got[0].text, longText.substr(0, 2047));
    EXPECT_EQ(got[1].text, longText.substr(0, 2047));
}

TEST_F(LogChannelTest, WithoutASinkNothingIsDeliveredAndTheQueueEmpties) {
    fx::setLogSink(nullptr);
    fx::logMessage("dropped on the GL thread");
    onWorker([] {
        for (int i = 0; i < 5; ++i) fx::logMessage("dropped %d", i);
    });
    fx::flushLog();
    fx::setLogSink(zoqtest::collectLog);
    // This flush has a sink, so a message that survived the flush before it would show up here.
    fx::flushLog();
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(LogChannelTest, TheSinkAtDeliveryTimeReceives) {
    fx::setLogSink(nullptr);
    // Queueing does not depend on a sink being set; only the flush looks for one.
    onWorker([] { fx::logMessage("queued without a sink"); });
    fx::setLogSink(zoqtest::collectLog);
    fx::flushLog();
    const std::vector<LogLine> got = takeLog();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "queued without a sink");
}

TEST_F(LogChannelTest, TheGlThreadRoleMoves) {
    std::thread::id renderThread;
    std::thread([&renderThread] {
        renderThread = std::this_thread::get_id();
        // Flushing is what moves the role to this thread, so the message after it is delivered
        // without a further flush.
        fx::flushLog();
        fx::logMessage("from the new GL thread");
    }).join();
    fx::logMessage("from the old GL thread");  // now just another thread: queued
    std::vector<LogLine> got = takeLog();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "from the new GL thread");
    EXPECT_EQ(got[0].thread, renderThread);

    std::thread::id flusher;
    std::thread([&flusher] {
        flusher = std::this_thread::get_id();
        fx::flushLog();
    }).join();
    // The collector is read from the test's thread after the join, though the sink ran on the
    // flushing thread.
    got = takeLog();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "from the old GL thread");
    EXPECT_EQ(got[0].thread, flusher) << "delivered on the thread that flushed";
}

}  // namespace

// A host may move its GL work to another thread between frames (a new render
// thread, a window recreated). The log channel must follow: the first frame
// on the new thread takes over the role of the GL thread, so that the host's
// sink is only ever called there from then on.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gl_census.h"
#include "fx/log.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/log_collector.h"
#include "support/plugin_exports.h"

namespace {

using zoqtest::rawResult;

using zoqtest::LogLine;
using zoqtest::takeLog;

TEST(GlThreadMove, TheLogChannelFollowsTheFramesToTheirNewThread) {
    zoqtest::HeadlessGl gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    SetLogCallback(zoqtest::collectLog);
    zoqtest::Host host{plugMain};
    zoqtest::HostFrame frame;
    frame.create(16, 16, 16, 16, nullptr, 16, 16);
    const int threadsBefore = zoqtest::pluginThreadCount();

    void* instance = host.instantiate(16, 16);
    ASSERT_NE(instance, nullptr);
    zoqtest::enterHostDefaults(frame.outputFbo);
    ASSERT_EQ(rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
    const std::thread::id first = std::this_thread::get_id();
    fx::logMessage("on the first thread");
    std::vector<LogLine> got = takeLog();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].thread, first) << "the GL thread's own message is delivered at once";

    gl.release();
    std::thread::id second;
    std::promise<void> moved;
    std::promise<void> firstLogged;
    std::thread renderThread([&] {
        second = std::this_thread::get_id();
        ASSERT_TRUE(gl.makeCurrent());
        for (int i = 0; i < 3; ++i) {
            zoqtest::enterHostDefaults(frame.outputFbo);
            EXPECT_EQ(rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
            zoqtest::expectHostDefaults(frame.outputFbo);
        }
        fx::logMessage("on the second thread");
        const std::vector<LogLine> atOnce = takeLog();
        EXPECT_EQ(atOnce.size(), 1u);
        if (!atOnce.empty()) {
            EXPECT_EQ(atOnce[0].thread, second);
        }
        moved.set_value();
        firstLogged.get_future().wait();
        EXPECT_EQ(rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
        EXPECT_EQ(host.deinstantiate(instance), 0u);
        gl.release();
    });
    moved.get_future().wait();
    // The first thread is an ordinary thread now: its message waits for the
    // second thread's next frame.
    fx::logMessage("from the first thread after the move");
    EXPECT_TRUE(takeLog().empty());
    firstLogged.set_value();
    renderThread.join();

    got = takeLog();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "from the first thread after the move");
    EXPECT_EQ(got[0].thread, second) << "delivered by the second thread's next frame";
    ASSERT_TRUE(gl.makeCurrent());
    fx::logMessage("queued after the move");
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(zoqtest::settledPluginThreadCount(threadsBefore), threadsBefore);

    // Back on the first thread: its next initialisation takes the role back
    // and delivers what waited.
    void* again = host.instantiate(16, 16);
    ASSERT_NE(again, nullptr);
    got = takeLog();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "queued after the move");
    EXPECT_EQ(got[0].thread, first);
    EXPECT_EQ(host.deinstantiate(again), 0u);
    frame.destroy();
    SetLogCallback(nullptr);
}

}  // namespace

// ffgl-host bench against the real plugin, with its networks: what the bench
// reports of the analysis must be possible at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run_host.h"

namespace {

// The bench's analysis figures must measure the analysis, whatever the plugin
// does to hide its lag: a picture read back in one frame is handed to the
// analysis thread in a later one and its result taken in a later one still,
// and a picture goes only to an idle thread. So no mask can reach the screen
// less than two frames after its picture (the first mask no earlier than
// the third frame), and results come at most every other frame, however fast
// the machine.
TEST(Bench, SeesTheAnalysisLagAtLeastTwoFrames) {
    const hosttest::HostRun run =
        hosttest::runHost({"bench", PLUGIN_PATH, "--size", "480x270", "--seconds", "3", "--set", "Person=AI Person"});
    ASSERT_EQ(run.status, 0) << run.err;
    double framesPerSecond = 0.0, resultsPerSecond = 0.0, latencyFrames = -1.0;
    long long firstMaskFrame = -1;
    for (const std::string& line : hosttest::lines(run.out)) {
        const size_t frameWord = line.find("(frame ");
        if (line.find("first mask") != std::string::npos && frameWord != std::string::npos)
            std::sscanf(line.c_str() + frameWord, "(frame %lld)", &firstMaskFrame);
        std::sscanf(line.c_str(), " frames per second %lf", &framesPerSecond);
        std::sscanf(line.c_str(), " analysis results/s %lf", &resultsPerSecond);
        const size_t open = line.find(" ms (");
        if (line.find("capture-to-mask latency") != std::string::npos && open != std::string::npos)
            std::sscanf(line.c_str() + open, " ms (%lf frames)", &latencyFrames);
    }
    ASSERT_GT(framesPerSecond, 0.0) << run.out;
    ASSERT_GT(resultsPerSecond, 0.0) << run.out;
    ASSERT_GE(latencyFrames, 0.0) << run.out;
    EXPECT_GE(latencyFrames, 1.5) << "less a margin for the edge's position error\n" << run.out;
    EXPECT_LE(resultsPerSecond, framesPerSecond / 2.0 + 0.5) << run.out;
    EXPECT_GE(firstMaskFrame, 2) << run.out;
}

}  // namespace

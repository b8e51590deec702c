// The engine on a CPU without AVX: the other engine tests run again under
// QEMU's user-mode emulator with the plain x86-64 CPU model, which faults on
// any AVX instruction. This catches wide-register code leaking into the
// baseline objects (for example through an inline function that the linker
// took from an AVX-compiled object) and a dispatch that picks a path the CPU
// lacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

bool exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

struct RunResult {
    int status;
    std::string output;
};

RunResult runUnderBaselineCpu(const std::string& binary) {
    const std::string command = "qemu-x86_64 -cpu qemu64 '" + binary + "' 2>&1";
    RunResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
    result.status = pclose(pipe);
    return result;
}

TEST(BaselineCpu, EngineTestsPassWithoutAvx) {
    if (std::system("qemu-x86_64 -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "qemu-x86_64 (package qemu-user) is not installed; the baseline CPU is not checked";
    }
    int ran = 0;
    for (const char* name : {"nn-net", "nn-net-plan", "nn-layers", "nn-kernels-match", "nn-models-match"}) {
        const std::string binary = std::string(ZOQ_NN_TEST_DIR) + "/" + name;
        if (!exists(binary)) continue;  // nn-models-match exists only with the models
        const RunResult r = runUnderBaselineCpu(binary);
        const std::string tail = r.output.size() > 3000 ? r.output.substr(r.output.size() - 3000) : r.output;
        EXPECT_EQ(r.status, 0) << name << " failed under the baseline CPU:\n" << tail;
        EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << name << ":\n" << tail;
        ++ran;
    }
    EXPECT_GE(ran, 3);
}

// The emulated CPU must report no AVX, so that the runs above exercise the
// SSE2 path and the fallback of the dispatch.
TEST(BaselineCpu, EmulatedCpuOffersNoAvx) {
    if (std::system("qemu-x86_64 -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "qemu-x86_64 (package qemu-user) is not installed";
    }
    const RunResult r = runUnderBaselineCpu(std::string(ZOQ_NN_TEST_DIR) + "/nn-layers");
    EXPECT_NE(r.output.find("this CPU has no avx2 path"), std::string::npos) << r.output.substr(0, 2000);
}

}  // namespace

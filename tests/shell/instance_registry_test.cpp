// The live-instance list on its own: a lease keeps its instance alive, and
// retiring an instance takes its handle away at once but waits for the calls
// already inside it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ffgl/instance_registry.h"

namespace {

// An instance that does nothing: the registry never calls it.
class IdleInstance : public ffgl::CFFGLPlugin {
  public:
    IdleInstance() : CFFGLPlugin(false) {}
    uint32_t InitGL(const ffgl::Viewport&) override { return ffgl::kSuccess; }
    uint32_t DeInitGL() override { return ffgl::kSuccess; }
    const char* GetParameterDisplay(uint32_t) override { return ""; }
    uint32_t SetFloatParameter(uint32_t, float) override { return ffgl::kSuccess; }
    uint32_t SetTextParameter(uint32_t, const char*) override { return ffgl::kFailure; }
    float GetFloatParameter(uint32_t) override { return 0.0f; }
    const char* GetTextParameter(uint32_t) override { return ""; }
    uint32_t ProcessOpenGL(const ffgl::FrameRecord*) override { return ffgl::kSuccess; }
    void SetBeatInfo(float, float) override {}
};

// An instance in the registry: the handle the host gets, and the instance it names.
struct Added {
    void* handle = nullptr;
    ffgl::CFFGLPlugin* instance = nullptr;
};

Added addIdle(ffgl::InstanceRegistry& registry) {
    std::unique_ptr<ffgl::CFFGLPlugin> instance = std::make_unique<IdleInstance>();
    Added added{nullptr, instance.get()};
    added.handle = registry.add(instance);
    EXPECT_NE(added.handle, nullptr);
    EXPECT_EQ(instance, nullptr) << "the registry owns it now";
    return added;
}

TEST(InstanceRegistry, OnlyAddedHandlesAreLeased) {
    ffgl::InstanceRegistry registry;
    IdleInstance foreign;
    const Added first = addIdle(registry);
    const Added second = addIdle(registry);
    EXPECT_EQ(registry.acquire(first.handle).get(), first.instance);
    EXPECT_EQ(registry.acquire(second.handle).get(), second.instance);
    EXPECT_FALSE(registry.acquire(nullptr));
    EXPECT_FALSE(registry.acquire(&foreign));
    EXPECT_FALSE(registry.acquire(first.instance)) << "an instance's address is not its handle";
    // A registry leaves the instances it still holds to the process's end.
    for (const Added& added : {first, second})
        EXPECT_EQ(registry.retire(registry.acquire(added.handle)).get(), added.instance);
}

TEST(InstanceRegistry, RetiredHandleFailsAndOthersStay) {
    ffgl::InstanceRegistry registry;
    const Added first = addIdle(registry);
    const Added second = addIdle(registry);
    std::unique_ptr<ffgl::CFFGLPlugin> retired = registry.retire(registry.acquire(first.handle));
    EXPECT_EQ(retired.get(), first.instance);
    EXPECT_FALSE(registry.acquire(first.handle));
    EXPECT_EQ(registry.acquire(second.handle).get(), second.instance);
    EXPECT_EQ(registry.retire(registry.acquire(first.handle)), nullptr) << "an empty lease retires nothing";
    EXPECT_EQ(registry.retire(registry.acquire(second.handle)).get(), second.instance);
}

// Instances come and go, each often in the memory of the one before: a
// handle is never handed out again, so an ended instance's handle never
// reaches, or retires, a later one.
TEST(InstanceRegistry, AnEndedInstancesHandleNeverNamesALaterOne) {
    ffgl::InstanceRegistry registry;
    std::vector<void*> ended;
    for (int round = 0; round < 64; ++round) {
        const Added added = addIdle(registry);
        for (void* stale : ended) {
            ASSERT_NE(added.handle, stale);
            EXPECT_EQ(registry.retire(registry.acquire(stale)), nullptr);
        }
        ASSERT_EQ(registry.retire(registry.acquire(added.handle)).get(), added.instance) << "round " << round;
        ended.push_back(added.handle);
    }
}

TEST(InstanceRegistry, RetireWaitsForTheCallInsideAndASecondRetireFails) {
    ffgl::InstanceRegistry registry;
    const Added added = addIdle(registry);
    void* handle = added.handle;

    // A call on another thread is inside the instance: it holds a lease.
    std::atomic<bool> callInside{false};
    std::atomic<bool> callMayReturn{false};
    std::atomic<bool> callReturning{false};
    std::thread call([&] {
        ffgl::InstanceRegistry::Lease lease = registry.acquire(handle);
        ASSERT_TRUE(lease);
        callInside = true;
        while (!callMayReturn) std::this_thread::yield();
        callReturning = true;
        // This call is a second deinstantiation: the first already has it.
        EXPECT_EQ(registry.retire(std::move(lease)), nullptr);
    });
    while (!callInside) std::this_thread::yield();

    std::atomic<bool> retired{false};
    std::unique_ptr<ffgl::CFFGLPlugin> owned;
    std::thread deinstantiation([&] {
        owned = registry.retire(registry.acquire(handle));
        EXPECT_TRUE(callReturning) << "retired while a call was inside";
        retired = true;
    });
    // The handle goes at once: new calls fail while the first is still inside.
    while (registry.acquire(handle)) std::this_thread::yield();
    EXPECT_FALSE(retired) << "the instance must not go while a call is inside it";
    callMayReturn = true;
    call.join();
    deinstantiation.join();
    EXPECT_EQ(owned.get(), added.instance);
}

}  // namespace

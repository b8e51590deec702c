// What every per-instance plugMain call, the frame among them, pays to find
// its instance safely while other threads call: one lease on the live list
// (a short lock to find the handle and count the call, another to end it).
// Instances are real FxPlugins made without GL, as the prototype is.
//
//   build/bench-dispatch
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ffgl/instance_registry.h"
#include "looks/bayer.h"
#include "plugin/fx_plugin.h"

namespace {

struct LiveList {
    ffgl::InstanceRegistry registry;
    std::vector<void*> handles;

    explicit LiveList(int count) {
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<ffgl::CFFGLPlugin> instance = std::make_unique<fx::FxPlugin>(fx::kBayerInfo);
            if (void* handle = registry.add(instance)) handles.push_back(handle);
        }
    }
    ~LiveList() {
        for (void* handle : handles) registry.retire(registry.acquire(handle));
    }
};

// The last instance made is the furthest from the front of the list.
void leaseOnly(benchmark::State& state) {
    LiveList live(static_cast<int>(state.range(0)));
    void* handle = live.handles.back();
    for (auto _ : state) {
        ffgl::InstanceRegistry::Lease lease = live.registry.acquire(handle);
        benchmark::DoNotOptimize(lease.get());
    }
}
BENCHMARK(leaseOnly)->Arg(1)->Arg(4)->Arg(32);

// As above while a UI thread makes calls on another instance without pause:
// the render thread's lookups meet its lock.
void leaseWithUiThreadCalling(benchmark::State& state) {
    LiveList live(static_cast<int>(state.range(0)));
    void* handle = live.handles.back();
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            ffgl::InstanceRegistry::Lease lease = live.registry.acquire(live.handles.front());
            benchmark::DoNotOptimize(lease.get());
        }
    });
    for (auto _ : state) {
        ffgl::InstanceRegistry::Lease lease = live.registry.acquire(handle);
        benchmark::DoNotOptimize(lease.get());
    }
    stop = true;
    ui.join();
}
BENCHMARK(leaseWithUiThreadCalling)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

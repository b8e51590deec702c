// Faults that tests can provoke on purpose, to see each failure path do what
// it promises: one log line, no crash, and the next frames working.
//
// Only a build with ZOQ_FAULT_INJECTION defined (the CMake option of the same
// name, or the test-only copy of the core) has them; everywhere else
// faultHits() is a constant false and every injection point compiles away.
#pragma once

#ifdef ZOQ_FAULT_INJECTION
#include <atomic>
#endif

namespace fx {

enum class Fault {
    ThreadStart,         // the analysis thread cannot be started
    AnalysisAllocation,  // an allocation on the analysis thread fails
    NetLoadAllocation,   // an allocation fails while a network loads, after some of its layers
    FramebufferIncomplete,
    ShaderCompile,
    RenderThrow,         // the render thread throws part-way through a pass (at a uniform's lookup)
    ReadbackAllocation,  // the copy of a finished read-back for the analysis thread cannot be allocated
    PersonMissed,        // the person network finds no one in the picture (its output all zero)
    Count
};

#ifdef ZOQ_FAULT_INJECTION

// Process-wide, test builds only: how many passes each fault lets through
// before it strikes, and how many times it strikes then.
inline std::atomic<int> faultSkips[static_cast<int>(Fault::Count)];
inline std::atomic<int> faultsArmed[static_cast<int>(Fault::Count)];

// After `skip` passes through the fault's injection point, the next `times` fail.
inline void armFault(Fault fault, int times = 1, int skip = 0) {
    faultSkips[static_cast<int>(fault)].store(skip);
    faultsArmed[static_cast<int>(fault)].store(times);
}

inline bool takeOne(std::atomic<int>& counter) {
    int left = counter.load();
    while (left > 0) {
        if (counter.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

// Called at the injection point: true when the fault strikes now.
inline bool faultHits(Fault fault) {
    const int index = static_cast<int>(fault);
    if (faultsArmed[index].load() <= 0 || takeOne(faultSkips[index])) return false;
    return takeOne(faultsArmed[index]);
}

#else

constexpr bool faultHits(Fault) { return false; }

#endif

}  // namespace fx

// The analysis in lockstep with a test host's frames: for the tests that link
// the plugin in process over the core with the test hooks (zoqfx_core_faults).
// With the workers in lockstep (fx/worker_lockstep.h) and the host finishing
// each frame's GL work and setting each frame's time (FramePace), every frame
// sees the same results on any machine, however busy. Another build named by
// ZOQ_PLUGIN_UNDER_TEST has no such switch: it is driven in real time.
#pragma once

#include "fx/worker_lockstep.h"
#include "support/plugin_module.h"
#include "support/walking_clip.h"

#ifndef ZOQ_FAULT_INJECTION
#error "the analysis lockstep needs the core with the test hooks (zoqfx_core_faults)"
#endif

namespace zoqtest {

// Puts the plugin in process in lockstep, unless another build is measured;
// the pace the test host then keeps.
inline FramePace enterLockstep() {
    const bool lockstep = otherPluginPath() == nullptr;
    fx::setWorkersInLockstep(lockstep);
    return FramePace(lockstep ? FramePace::Lockstep : FramePace::RealTime);
}

// Back to workers that never wait, as a shipped plugin's.
inline void leaveLockstep() { fx::setWorkersInLockstep(false); }

}  // namespace zoqtest

// Workers in lockstep with the render thread, for tests that judge what the
// analysis shows frame by frame: with it on, a hand-over to a worker returns
// only once the worker has finished the picture, so that every frame that
// hands a picture over finds its result ready, however busy the machine is.
// A test host that also sets each frame's time and finishes each frame's GL
// work (so that the read-back issued in it has arrived by the next) then
// sees the same results on the same frames on any machine.
//
// Only a build with ZOQ_FAULT_INJECTION defined (the test-only copy of the
// core) has the switch; everywhere else workersInLockstep() is a constant
// false and a hand-over never waits.
#pragma once

#ifdef ZOQ_FAULT_INJECTION
#include <atomic>
#endif

namespace fx {

#ifdef ZOQ_FAULT_INJECTION

inline std::atomic<bool> lockstepSwitch{false};

// Process-wide, test builds only.
inline void setWorkersInLockstep(bool on) { lockstepSwitch.store(on); }
inline bool workersInLockstep() { return lockstepSwitch.load(); }

#else

constexpr bool workersInLockstep() { return false; }

#endif

}  // namespace fx

// Time as the looks see it.
//
// An instance runs on the host's time once the host sets one (a host that
// renders an export offline, or steps frame by frame, gets the same pictures
// for the same times however long each frame took); otherwise on the process
// clock, which runs from the first frame any instance processes. Each instance
// keeps its own origin on its clock, so that its time starts at 0 and starts
// again after a pause or a jump back, and limits the step between frames so
// that a hitch in the host does not make animations jump.
#pragma once

namespace fx {

// Seconds since the process clock origin, which the first call takes.
double processClockSeconds();

// The clock value of an instance's frame: from `hostTime` (seconds) when it
// is finite, i.e. the host has set its time, else the process clock.
double instanceClockSeconds(double hostTime);

// Advances an instance's clock to `now` (seconds on its clock) and returns the
// frame's delta: 1/60 s for the first frame, otherwise the gap to the previous
// frame limited to 0.25 s (0 when time did not move). A gap over 1 s moves
// `timeOrigin` to `now`; so does a step back in time, which counts as a first
// frame. Negative `timeOrigin`/`lastTime` mean unset.
double advanceInstanceClock(double now, double& timeOrigin, double& lastTime);

}  // namespace fx

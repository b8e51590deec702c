// Time as the looks see it.
//
// The process clock runs from the first frame any instance processes; each
// instance keeps its own origin on it, so that its time starts at 0 and starts
// again after a pause, and limits the step between frames so that a hitch in
// the host does not make animations jump.
#pragma once

namespace fx {

// Seconds since the process clock origin, which the first call takes.
double processClockSeconds();

// Advances an instance's clock to `now` (process clock seconds) and returns
// the frame's delta: 1/60 s for the first frame, otherwise the gap to the
// previous frame limited to 0.25 s (0 when time did not move). A gap over 1 s
// moves `timeOrigin` to `now`. Negative `timeOrigin`/`lastTime` mean unset.
double advanceInstanceClock(double now, double& timeOrigin, double& lastTime);

}  // namespace fx

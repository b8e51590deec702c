// What the host process uses, as the bench reports it: the render thread's
// CPU time and the resident memory. The memory figures come from Linux's
// /proc; where there is none (Windows) they are 0.
#pragma once

namespace fx::host {

// CPU time the calling thread has run, in seconds.
double threadCpuSeconds();
// The process's resident set now, and its peak so far, in megabytes (10^6 bytes).
double residentMegabytes();
double peakResidentMegabytes();

}  // namespace fx::host

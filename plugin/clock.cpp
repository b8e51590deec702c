#include "plugin/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fx/platform.h"

namespace fx {

namespace {

constexpr double kFirstDelta = 1.0 / 60.0;
constexpr double kMaxDelta = 0.25;
constexpr double kRestartGap = 1.0;
// Added to the host's time: a host may start its timeline below 0 (a
// pre-roll), and clock values below 0 mean "unset" here and in the analysis.
// Only differences of clock values matter; at 2^20 s a double still resolves
// a quarter of a nanosecond.
constexpr double kHostTimeShift = 1048576.0;
constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();

// Process-wide: the monotonic reading every instance's time is measured from.
std::atomic<int64_t> clockStart{kUnset};

double limitedGap(double gap) { return gap > 0.0 ? std::min(gap, kMaxDelta) : 0.0; }

}  // namespace

double processClockSeconds() {
    const int64_t now = monotonicNanoseconds();
    int64_t start = kUnset;
    if (clockStart.compare_exchange_strong(start, now)) start = now;
    return static_cast<double>(now - start) / 1e9;
}

double instanceClockSeconds(double hostTime) {
    return std::isfinite(hostTime) ? hostTime + kHostTimeShift : processClockSeconds();
}

double advanceInstanceClock(double now, double& timeOrigin, double& lastTime) {
    double delta = kFirstDelta;
    if (timeOrigin < 0.0) {
        timeOrigin = now;
        if (lastTime >= 0.0 && now >= lastTime) delta = limitedGap(now - lastTime);
    } else if (lastTime >= 0.0) {
        const double gap = now - lastTime;
        // A host looping its clip or scrubbing back starts time afresh.
        if (gap > kRestartGap || gap < 0.0) timeOrigin = now;
        delta = gap < 0.0 ? kFirstDelta : limitedGap(gap);
    }
    lastTime = now;
    return delta;
}

}  // namespace fx

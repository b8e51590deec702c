#include "fx/subject/motion.h"

#include <algorithm>
#include <cmath>

#include "fx/subject/map_resample.h"

namespace fx {

namespace {

// The search reaches 48 x 24 analysis pixels (about a fifth of the picture's
// width, a sixth of its height): a brisk walk between two results on a loaded
// machine.
constexpr int32_t kReachX = 48;
constexpr int32_t kReachY = 24;
constexpr int kMaxLevels = 3;
constexpr int32_t kSmallestLevelSide = 16;
// A shift must make the maps this much more alike than standing still does,
// or the figure is taken to stand still: the network's own flicker and a
// performer who only moves a hand give no velocity.
constexpr float kMustBeat = 0.85f;
// How much closer than standing still the best shift brings the maps, mapped
// onto 0..1: below 0.15 nothing is trusted, from 0.3 on everything. A walk of
// two analysis pixels between pictures gains 0.17 to 0.5 against the
// network's own flicker.
constexpr float kGainUnsure = 0.15f;
constexpr float kGainSure = 0.3f;

// Pictures further apart than this say nothing about the current velocity
// (a pause in the host's drawing); a host drawing 4 frames a second takes
// pictures 0.5 to 0.75 s apart.
constexpr double kMaxGap = 1.0;
// A velocity that changes sign is halved for that result: a reversal is as
// likely to be a stop as a turn.
constexpr float kReversalDamping = 0.5f;
// The mask is never carried further than 0.5 s ahead of its picture (a
// host drawing 5 frames a second shows results 0.4 s old), nor by more than
// a quarter of the frame in either direction.
constexpr double kMaxHorizon = 0.5;
constexpr float kMaxDisplacement = 0.25f;

struct Level {
    const float* previous;
    const float* current;
    int32_t width;
    int32_t height;
};

// Mean absolute difference between `current` and `previous` moved by (dx, dy);
// samples of `previous` outside the picture repeat its edge.
float shiftCost(const Level& level, int32_t dx, int32_t dy) {
    const int32_t width = level.width;
    // Columns whose source lies left of the picture, inside it, right of it.
    const int32_t insideBegin = std::clamp(dx, 0, width);
    const int32_t insideEnd = std::clamp(width + dx, 0, width);
    double sum = 0.0;
    for (int32_t y = 0; y < level.height; ++y) {
        const int32_t sourceY = std::clamp(y - dy, 0, level.height - 1);
        const float* current = level.current + static_cast<size_t>(y) * width;
        const float* previous = level.previous + static_cast<size_t>(sourceY) * width;
        float rowSum = 0.0f;
        for (int32_t x = 0; x < insideBegin; ++x) rowSum += std::fabs(current[x] - previous[0]);
        for (int32_t x = insideBegin; x < insideEnd; ++x) rowSum += std::fabs(current[x] - previous[x - dx]);
        for (int32_t x = insideEnd; x < width; ++x) rowSum += std::fabs(current[x] - previous[width - 1]);
        sum += rowSum;
    }
    return static_cast<float>(sum / (static_cast<double>(width) * level.height));
}

// Half-size average of `source` into `destination`.
void halve(const float* source, int32_t width, int32_t height, float* destination) {
    const int32_t halfWidth = width / 2;
    const int32_t halfHeight = height / 2;
    for (int32_t y = 0; y < halfHeight; ++y)
        for (int32_t x = 0; x < halfWidth; ++x) {
            const float* top = source + static_cast<size_t>(2 * y) * width + 2 * x;
            const float* bottom = top + width;
            destination[static_cast<size_t>(y) * halfWidth + x] = 0.25f * (top[0] + top[1] + bottom[0] + bottom[1]);
        }
}

struct Best {
    int32_t dx = 0;
    int32_t dy = 0;
    float cost = 0.0f;
};

// Searches dx in centre.dx +- reachX, dy in centre.dy +- reachY; the centre
// wins ties, then the first shift found.
Best search(const Level& level, Best centre, int32_t reachX, int32_t reachY) {
    Best best = centre;
    best.cost = shiftCost(level, centre.dx, centre.dy);
    for (int32_t dy = centre.dy - reachY; dy <= centre.dy + reachY; ++dy)
        for (int32_t dx = centre.dx - reachX; dx <= centre.dx + reachX; ++dx) {
            if (dx == centre.dx && dy == centre.dy) continue;
            const float cost = shiftCost(level, dx, dy);
            if (cost < best.cost) best = {dx, dy, cost};
        }
    return best;
}

// The vertex of the parabola through three costs, as an offset from the middle.
float parabolaOffset(float before, float middle, float after) {
    const float curvature = before - 2.0f * middle + after;
    if (curvature <= 0.0f) return 0.0f;
    return std::clamp(0.5f * (before - after) / curvature, -0.5f, 0.5f);
}

}  // namespace

MapShift estimateShift(const float* previous, const float* current, int32_t width, int32_t height,
                       ShiftWorkspace& work) {
    if (width < 3 || height < 3) return {};

    // Level 0 is the maps themselves; each further level halves both sides.
    Level levels[kMaxLevels];
    levels[0] = {previous, current, width, height};
    int count = 1;
    size_t needed = 0;
    for (int32_t w = width / 2, h = height / 2;
         count < kMaxLevels && w >= kSmallestLevelSide && h >= kSmallestLevelSide; w /= 2, h /= 2, ++count)
        needed += static_cast<size_t>(w) * h;
    work.previousLevels.resize(needed);
    work.currentLevels.resize(needed);
    size_t offset = 0;
    for (int level = 1; level < count; ++level) {
        const Level& finer = levels[level - 1];
        const int32_t w = finer.width / 2;
        const int32_t h = finer.height / 2;
        float* previousLevel = work.previousLevels.data() + offset;
        float* currentLevel = work.currentLevels.data() + offset;
        halve(finer.previous, finer.width, finer.height, previousLevel);
        halve(finer.current, finer.width, finer.height, currentLevel);
        levels[level] = {previousLevel, currentLevel, w, h};
        offset += static_cast<size_t>(w) * h;
    }

    const int coarsest = count - 1;
    const int32_t scale = 1 << coarsest;
    Best best = search(levels[coarsest], Best{}, (kReachX + scale - 1) / scale, (kReachY + scale - 1) / scale);
    for (int level = coarsest - 1; level >= 0; --level) {
        best.dx *= 2;
        best.dy *= 2;
        best = search(levels[level], best, 1, 1);
    }

    const Level& finest = levels[0];
    const float still = shiftCost(finest, 0, 0);
    if ((best.dx == 0 && best.dy == 0) || !(best.cost < still * kMustBeat)) return {};

    MapShift shift;
    shift.dx = static_cast<float>(best.dx) + parabolaOffset(shiftCost(finest, best.dx - 1, best.dy), best.cost,
                                                            shiftCost(finest, best.dx + 1, best.dy));
    shift.dy = static_cast<float>(best.dy) + parabolaOffset(shiftCost(finest, best.dx, best.dy - 1), best.cost,
                                                            shiftCost(finest, best.dx, best.dy + 1));
    const float gain = (still - best.cost) / still;
    shift.confidence = std::clamp((gain - kGainUnsure) / (kGainSure - kGainUnsure), 0.0f, 1.0f);
    return shift;
}

void followShift(const float* map, int32_t width, int32_t height, const MapShift& shift, float* moved) {
    resampleMap(
        map, width, height, [&](int32_t x) { return static_cast<float>(x) - shift.dx; },
        [&](int32_t y) { return static_cast<float>(y) - shift.dy; }, moved);
}

MaskMotion trackMotion(MotionTracker& tracker, const MapShift& shift, bool haveShift, int32_t width, int32_t height,
                       double captureTime) {
    const double gap = captureTime - tracker.lastCaptureTime;
    const bool usable =
        haveShift && tracker.lastCaptureTime >= 0.0 && gap > 0.0 && gap <= kMaxGap && width > 0 && height > 0;
    float measured[2] = {0.0f, 0.0f};
    if (usable && shift.confidence > 0.0f) {
        const float perSecond = static_cast<float>(1.0 / gap) * shift.confidence;
        // Analysis rows run down; texture coordinates run up.
        measured[0] = shift.dx / static_cast<float>(width) * perSecond;
        measured[1] = -shift.dy / static_cast<float>(height) * perSecond;
        for (int c = 0; c < 2; ++c)
            if (measured[c] * tracker.velocity[c] < 0.0f) measured[c] *= kReversalDamping;
    }
    tracker.velocity[0] = measured[0];
    tracker.velocity[1] = measured[1];
    tracker.lastCaptureTime = captureTime;

    MaskMotion motion;
    motion.captureTime = captureTime;
    motion.velocity[0] = measured[0];
    motion.velocity[1] = measured[1];
    return motion;
}

void maskDisplacement(const MaskMotion& motion, double now, float displacement[2]) {
    displacement[0] = displacement[1] = 0.0f;
    if (motion.captureTime < 0.0 || (motion.velocity[0] == 0.0f && motion.velocity[1] == 0.0f)) return;
    const auto age = static_cast<float>(std::clamp(now - motion.captureTime, 0.0, kMaxHorizon));
    for (int c = 0; c < 2; ++c)
        displacement[c] = std::clamp(motion.velocity[c] * age, -kMaxDisplacement, kMaxDisplacement);
}

}  // namespace fx

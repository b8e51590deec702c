#include "fx/subject/bridge.h"

#include <algorithm>
#include <cmath>

#include "fx/subject/measure.h"

namespace fx {

namespace {

// A figure is held once this many results in a row found it.
constexpr int32_t kResultsToHold = 2;
// A network output that keeps less than this share of the whole figure's
// pixels has lost it; one that keeps at least kWholeFrom has found it whole. A performer
// turning or bending keeps far more than half; one who walks away from the
// camera or crouches slowly shrinks by less than a quarter from one result
// to the next.
constexpr float kLostBelow = 0.5f;
constexpr float kWholeFrom = 0.75f;
// The cut test compares the mean luma of blocks of this many pixels a side.
constexpr int32_t kBlockSide = 16;
// A block whose mean luma moves by more than this has changed...
constexpr float kBlockChange = 0.1f;
// ...and a picture with more than this share of changed blocks is another
// scene: a performer walking across the stage changes the blocks they leave
// and those they enter, a quarter of the picture for a figure that fills
// an eighth of it.
constexpr float kCutFraction = 0.6f;
// A box within this distance of an edge (texture units, two analysis pixels)
// touches it.
constexpr float kEdgeMargin = 2.0f / 144.0f;

float blockLuma(const float* colours, int32_t width, int32_t height, int32_t bx, int32_t by) {
    const int32_t x1 = std::min(width, (bx + 1) * kBlockSide);
    const int32_t y1 = std::min(height, (by + 1) * kBlockSide);
    float sum = 0.0f;
    int32_t count = 0;
    for (int32_t y = by * kBlockSide; y < y1; ++y)
        for (int32_t x = bx * kBlockSide; x < x1; ++x) {
            sum += pixelLuma(colours + (static_cast<size_t>(y) * width + x) * 3);
            ++count;
        }
    return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

void measureBlocks(const float* colours, int32_t width, int32_t height, std::vector<float>& blocks) {
    const int32_t columns = (width + kBlockSide - 1) / kBlockSide;
    const int32_t rows = (height + kBlockSide - 1) / kBlockSide;
    blocks.resize(static_cast<size_t>(columns) * rows);
    for (int32_t by = 0; by < rows; ++by)
        for (int32_t bx = 0; bx < columns; ++bx)
            blocks[static_cast<size_t>(by) * columns + bx] = blockLuma(colours, width, height, bx, by);
}

// The held figure was on its way out of the picture: its box touches an edge
// and it moves toward that edge.
bool wasLeaving(const SubjectInfo& held, const MaskMotion& motion) {
    const float* box = held.box;
    const float* velocity = motion.velocity;
    return (box[0] <= kEdgeMargin && velocity[0] < 0.0f) || (box[2] >= 1.0f - kEdgeMargin && velocity[0] > 0.0f) ||
           (box[1] <= kEdgeMargin && velocity[1] < 0.0f) || (box[3] >= 1.0f - kEdgeMargin && velocity[1] > 0.0f);
}

// Full strength until kBridgeHold after the loss, then linearly down to
// nothing at kBridgeEnd.
float heldStrength(double age) {
    if (age <= kBridgeHold) return 1.0f;
    return static_cast<float>(std::clamp((kBridgeEnd - age) / (kBridgeEnd - kBridgeHold), 0.0, 1.0));
}

// Moves the figure's box, head and face by (dx, dy) texture units, within the picture.
void moveFigure(SubjectInfo& figure, float dx, float dy) {
    for (int c = 0; c < 4; ++c) figure.box[c] = std::clamp(figure.box[c] + (c % 2 ? dy : dx), 0.0f, 1.0f);
    figure.head[0] = std::clamp(figure.head[0] + dx, 0.0f, 1.0f);
    figure.head[1] = std::clamp(figure.head[1] + dy, 0.0f, 1.0f);
    if (figure.face[2] > 0.0f)
        for (int c = 0; c < 4; ++c) figure.face[c] += c % 2 ? dy : dx;
}

void letGo(DropoutBridge& bridge) {
    bridge.resultsWithFigure = 0;
    bridge.heldWidth = bridge.heldHeight = 0;
    bridge.wholeCount = 0;
    bridge.lostSince = -1.0;
}

}  // namespace

void resetBridge(DropoutBridge& bridge) {
    letGo(bridge);
    bridge.previousBlocks.clear();
}

float changedBlockFraction(const std::vector<float>& previous, const std::vector<float>& current) {
    if (previous.size() != current.size() || current.empty()) return 0.0f;
    size_t changed = 0;
    for (size_t i = 0; i < current.size(); ++i) changed += std::fabs(current[i] - previous[i]) > kBlockChange;
    return static_cast<float>(changed) / static_cast<float>(current.size());
}

bool bridgeDropout(DropoutBridge& bridge, const float* network, std::vector<float>& map, const float* colours,
                   int32_t width, int32_t height, double captureTime, SubjectInfo& info, MaskMotion& motion,
                   std::vector<uint8_t>& mask) {
    measureBlocks(colours, width, height, bridge.blocks);
    const bool cut = changedBlockFraction(bridge.previousBlocks, bridge.blocks) > kCutFraction;
    bridge.previousBlocks.swap(bridge.blocks);

    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    int32_t found = 0;
    for (size_t i = 0; i < pixels; ++i) found += network[i] >= 0.5f;
    const bool holding =
        bridge.resultsWithFigure >= kResultsToHold && bridge.heldWidth == width && bridge.heldHeight == height;
    if (!holding || static_cast<float>(found) >= kLostBelow * static_cast<float>(bridge.wholeCount)) {
        if (!info.hasPerson) {
            letGo(bridge);
        } else if (!holding || static_cast<float>(found) >= kWholeFrom * static_cast<float>(bridge.wholeCount)) {
            if (bridge.heldWidth != width || bridge.heldHeight != height) bridge.resultsWithFigure = 0;
            bridge.heldMap.assign(map.begin(), map.end());
            bridge.heldWidth = width;
            bridge.heldHeight = height;
            bridge.heldInfo = info;
            bridge.heldMotion = motion;
            bridge.wholeCount = found;
            ++bridge.resultsWithFigure;
        }
        bridge.lostSince = -1.0;
        return false;
    }

    if (bridge.lostSince < 0.0) bridge.lostSince = captureTime;
    const double age = captureTime - bridge.lostSince;
    if (cut || wasLeaving(bridge.heldInfo, bridge.heldMotion) || !(age < kBridgeEnd)) {
        letGo(bridge);
        return false;
    }

    // The held figure where its velocity has carried it by this picture's
    // capture, faded for its age. It becomes the map this picture left, so
    // that the next result is steadied against it.
    float carried[2];
    maskDisplacement(bridge.heldMotion, captureTime, carried);
    const MapShift shift = {carried[0] * static_cast<float>(width), -carried[1] * static_cast<float>(height), 1.0f};
    map.resize(pixels);
    followShift(bridge.heldMap.data(), width, height, shift, map.data());
    const float strength = heldStrength(age);
    mask.resize(pixels);
    for (int32_t row = 0; row < height; ++row) {
        float* source = map.data() + static_cast<size_t>(row) * width;
        uint8_t* destination = mask.data() + static_cast<size_t>(height - 1 - row) * width;
        for (int32_t x = 0; x < width; ++x) {
            source[x] *= strength;
            destination[x] = probabilityByte(source[x]);
        }
    }
    // The picture's own figures stay: its luma, its alpha, how much its map changed.
    SubjectInfo held = bridge.heldInfo;
    moveFigure(held, carried[0], carried[1]);
    std::copy(info.frameLuma, info.frameLuma + 3, held.frameLuma);
    held.inputHasAlpha = info.inputHasAlpha;
    held.motion = info.motion;
    info = held;
    motion.captureTime = captureTime;
    motion.velocity[0] = bridge.heldMotion.velocity[0];
    motion.velocity[1] = bridge.heldMotion.velocity[1];
    return true;
}

}  // namespace fx

#include "fx/subject/bridge.h"

#include <algorithm>
#include <cmath>

#include "fx/subject/figures.h"
#include "fx/subject/measure.h"

namespace fx {

namespace {

// A figure is held once this many results in a row found it.
constexpr int32_t kResultsToHold = 2;
// A network output that keeps at least this share of the whole figure's
// pixels has found it whole; one that keeps less has lost part or all of it.
// A performer turning or bending keeps far more; one who walks away from the
// camera or crouches slowly shrinks by less than a quarter from one result to
// the next.
constexpr float kWholeFrom = 0.75f;
// The picture under a figure is compared in blocks of this many pixels a
// side: small enough to follow a figure 30 pixels tall, large enough that a
// little grain or a single pixel's edge does not count.
constexpr int32_t kBlockSide = 8;
// A block belongs to the figure when the figure covers this share of it.
constexpr float kFigureBlockFrom = 0.25f;
// A block has changed when its mean moves by more than this in a channel...
constexpr float kBlockChange = 0.08f;
// ...and the figure is gone when this share of it has changed: a performer
// who left uncovers what stood behind them, a cut shows another picture
// there, while one who only turns or lifts an arm changes a small part.
constexpr float kFigureGoneFrom = 0.4f;
// How far, in pixels either way, the figure may be from where its velocity
// carried it: an estimate from two pictures is off by a few pixels.
constexpr int32_t kSlack = 3;
// A box within this distance of an edge (texture units, two analysis pixels)
// touches it.
constexpr float kEdgeMargin = 2.0f / 144.0f;

// Mean colour of the block-sized window with its top-left corner at (x, y),
// moved inside the picture where it would stick out.
void windowMean(const float* colours, int32_t width, int32_t height, int32_t x, int32_t y, float mean[3]) {
    const int32_t x0 = std::clamp(x, 0, std::max(width - kBlockSide, 0));
    const int32_t y0 = std::clamp(y, 0, std::max(height - kBlockSide, 0));
    const int32_t x1 = std::min(width, x0 + kBlockSide);
    const int32_t y1 = std::min(height, y0 + kBlockSide);
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int32_t row = y0; row < y1; ++row)
        for (int32_t column = x0; column < x1; ++column) {
            const float* rgb = colours + (static_cast<size_t>(row) * width + column) * 3;
            for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
        }
    const float count = static_cast<float>(std::max((x1 - x0) * (y1 - y0), 1));
    for (int c = 0; c < 3; ++c) mean[c] = sum[c] / count;
}

// The blocks of the picture `colours` that the figure of `map` covers.
void recordFigureBlocks(const std::vector<float>& map, const float* colours, int32_t width, int32_t height,
                        std::vector<FigureBlock>& blocks) {
    blocks.clear();
    for (int32_t y = 0; y < height; y += kBlockSide)
        for (int32_t x = 0; x < width; x += kBlockSide) {
            const int32_t x1 = std::min(width, x + kBlockSide);
            const int32_t y1 = std::min(height, y + kBlockSide);
            int32_t inside = 0;
            for (int32_t row = y; row < y1; ++row)
                for (int32_t column = x; column < x1; ++column)
                    inside += map[static_cast<size_t>(row) * width + column] >= 0.5f;
            const float weight = static_cast<float>(inside) / static_cast<float>((x1 - x) * (y1 - y));
            if (weight < kFigureBlockFrom) continue;
            FigureBlock block;
            block.x = x;
            block.y = y;
            block.weight = weight;
            windowMean(colours, width, height, x, y, block.colour);
            blocks.push_back(block);
        }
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
    bridge.heldBlocks.clear();
    bridge.wholeCount = 0;
    bridge.lostSince = -1.0;
}

}  // namespace

void resetBridge(DropoutBridge& bridge) { letGo(bridge); }

void carryBridge(DropoutBridge& bridge, const float (&from)[4], const float (&to)[4]) {
    const int32_t width = bridge.heldWidth, height = bridge.heldHeight;
    if (width <= 0 || height <= 0 || !(to[2] > 0.0f) || !(to[3] > 0.0f)) return;
    // A figure already held through a miss is let go: its held map is older
    // than the crop's move, and on real walkers in a crowd holding it on
    // through the move as well marked a fifth more of the frame away from
    // anyone while finding hardly more of them.
    if (bridge.lostSince >= 0.0) {
        letGo(bridge);
        return;
    }
    bridge.standIn.resize(bridge.heldMap.size());
    carryIntoCrop(bridge.heldMap.data(), width, height, from, to, bridge.standIn.data());
    bridge.heldMap.swap(bridge.standIn);

    // Texture units of the old crop as texture units of the new one.
    const auto acrossU = [&](float u) { return (from[0] + from[2] * u - to[0]) / to[2]; };
    const auto acrossV = [&](float v) { return (from[1] + from[3] * v - to[1]) / to[3]; };
    // A block is carried by its centre; rows run from the top.
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float half = 0.5f * static_cast<float>(kBlockSide);
    size_t kept = 0;
    for (const FigureBlock& block : bridge.heldBlocks) {
        const float u = acrossU((static_cast<float>(block.x) + half) / w);
        const float v = acrossV(1.0f - (static_cast<float>(block.y) + half) / h);
        if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) continue;
        FigureBlock& carried = bridge.heldBlocks[kept++];
        carried = block;
        carried.x = static_cast<int32_t>(std::lround(u * w - half));
        carried.y = static_cast<int32_t>(std::lround((1.0f - v) * h - half));
    }
    bridge.heldBlocks.resize(kept);

    SubjectInfo& held = bridge.heldInfo;
    for (int c = 0; c < 4; ++c) held.box[c] = c % 2 ? acrossV(held.box[c]) : acrossU(held.box[c]);
    held.head[0] = acrossU(held.head[0]);
    held.head[1] = acrossV(held.head[1]);
    if (held.face[2] > 0.0f)
        for (int c = 0; c < 4; ++c) held.face[c] = c % 2 ? acrossV(held.face[c]) : acrossU(held.face[c]);
    bridge.heldMotion.velocity[0] *= from[2] / to[2];
    bridge.heldMotion.velocity[1] *= from[3] / to[3];
    // The whole figure's pixels, as many as the new crop's scale shows.
    bridge.wholeCount = static_cast<int32_t>(
        std::lround(static_cast<double>(bridge.wholeCount) * (from[2] * from[3]) / (to[2] * to[3])));
}

float figureChange(const DropoutBridge& bridge, const float* colours, int32_t width, int32_t height, float dx,
                   float dy) {
    float total = 0.0f;
    for (const FigureBlock& block : bridge.heldBlocks) total += block.weight;
    if (!(total > 0.0f)) return 1.0f;
    const auto carriedX = static_cast<int32_t>(std::lround(dx));
    const auto carriedY = static_cast<int32_t>(std::lround(dy));
    float least = 1.0f;
    for (int32_t slackY = -kSlack; slackY <= kSlack; slackY += kSlack)
        for (int32_t slackX = -kSlack; slackX <= kSlack; slackX += kSlack) {
            float changed = 0.0f;
            for (const FigureBlock& block : bridge.heldBlocks) {
                float now[3];
                windowMean(colours, width, height, block.x + carriedX + slackX, block.y + carriedY + slackY, now);
                float difference = 0.0f;
                for (int c = 0; c < 3; ++c) difference = std::max(difference, std::fabs(now[c] - block.colour[c]));
                if (difference > kBlockChange) changed += block.weight;
            }
            least = std::min(least, changed / total);
        }
    return least;
}

bool bridgeDropout(DropoutBridge& bridge, const float* network, std::vector<float>& map, const float* colours,
                   int32_t width, int32_t height, double captureTime, SubjectInfo& info, MaskMotion& motion,
                   std::vector<uint8_t>& mask) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    int32_t found = 0;
    for (size_t i = 0; i < pixels; ++i) found += network[i] >= 0.5f;
    const bool holding =
        bridge.resultsWithFigure >= kResultsToHold && bridge.heldWidth == width && bridge.heldHeight == height;
    if (!holding || static_cast<float>(found) >= kWholeFrom * static_cast<float>(bridge.wholeCount)) {
        if (!info.hasPerson) {
            letGo(bridge);
        } else {
            if (bridge.heldWidth != width || bridge.heldHeight != height) bridge.resultsWithFigure = 0;
            bridge.heldMap.assign(map.begin(), map.end());
            bridge.heldWidth = width;
            bridge.heldHeight = height;
            bridge.heldInfo = info;
            bridge.heldMotion = motion;
            bridge.wholeCount = found;
            recordFigureBlocks(bridge.heldMap, colours, width, height, bridge.heldBlocks);
            ++bridge.resultsWithFigure;
        }
        bridge.lostSince = -1.0;
        return false;
    }

    // A capture clock that steps back (a host looping its timeline) starts
    // the age again rather than making it negative, which would hold the
    // figure for as long as the clock is behind.
    if (bridge.lostSince < 0.0 || captureTime < bridge.lostSince) bridge.lostSince = captureTime;
    const double age = captureTime - bridge.lostSince;
    float carried[2];
    maskDisplacement(bridge.heldMotion, captureTime, carried);
    const MapShift shift = {carried[0] * static_cast<float>(width), -carried[1] * static_cast<float>(height), 1.0f};
    if (wasLeaving(bridge.heldInfo, bridge.heldMotion) || !(age < kBridgeEnd) ||
        figureChange(bridge, colours, width, height, shift.dx, shift.dy) >= kFigureGoneFrom) {
        letGo(bridge);
        return false;
    }

    // The held figure where its velocity has carried it by this picture's
    // capture, faded for its age, joined with what this picture found. It
    // becomes the map this picture left, so that the next result is steadied
    // against it.
    map.resize(pixels);
    bridge.standIn.resize(pixels);
    followShift(bridge.heldMap.data(), width, height, shift, bridge.standIn.data());
    const float strength = heldStrength(age);
    mask.resize(pixels);
    for (int32_t row = 0; row < height; ++row) {
        float* joined = map.data() + static_cast<size_t>(row) * width;
        const float* held = bridge.standIn.data() + static_cast<size_t>(row) * width;
        uint8_t* destination = mask.data() + static_cast<size_t>(height - 1 - row) * width;
        for (int32_t x = 0; x < width; ++x) {
            joined[x] = std::max(joined[x], held[x] * strength);
            destination[x] = probabilityByte(joined[x]);
        }
    }
    // The picture's own figures stay: its luma, its alpha, how much its map changed.
    SubjectInfo standIn = bridge.heldInfo;
    moveFigure(standIn, carried[0], carried[1]);
    std::copy(info.frameLuma, info.frameLuma + 3, standIn.frameLuma);
    standIn.inputHasAlpha = info.inputHasAlpha;
    standIn.motion = info.motion;
    info = standIn;
    motion.captureTime = captureTime;
    motion.velocity[0] = bridge.heldMotion.velocity[0];
    motion.velocity[1] = bridge.heldMotion.velocity[1];
    return true;
}

}  // namespace fx

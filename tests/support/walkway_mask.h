// A person mask judged against the walkway clip's truth (walkway.h): the
// clip's frames at its own size (768 x 576), which is what a host hands the
// plugin, and the figures of a mask of that size against the movers found at
// half size.
//
// The truth is walkway.h's: what differs from the clip's median picture,
// cleaned up, split into connected regions. The median picture of frames
// 0-399 holds no one (every walker moves on within the clip), so a person
// who stands still for a while still differs from it and is in the truth;
// what the truth misses of a person (a coat as dark as the asphalt behind
// it) lies within their region's bounding box. Two ways of counting follow:
// - people are the regions at least kMinPersonHeight of the frame tall: the
//   walkers of the near paths (0.1 to 0.3 of the frame). Shorter regions are
//   people far up the paths at the top of the frame (0.02-0.07) or a small
//   part of someone; they are not counted as people, but a mask on them is
//   not marked away from anyone either.
// - a mask pixel is away from anyone when it lies farther than kAwayMargin
//   from every region's bounding box. The margin holds what a mask that is
//   right may still show outside the box: it is drawn from the picture of
//   the frame before, moved with the figure (between two frames of the clip
//   the middle of a walker's box moves 2 half-size pixels on the median,
//   under 6 for nine walkers in ten), and its edge is refined against the
//   picture, a few pixels either way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/walkway.h"

namespace walkway {

constexpr int kFullWidth = 2 * kWidth;
constexpr int kFullHeight = 2 * kHeight;
constexpr float kMinPersonHeight = 0.08f;
constexpr int kAwayMargin = 8;  // pixels of the half-size frame

// Frames 0-399 of the clip at its own size, read one at a time from the
// file fetch_walkway_clip.sh writes (ZOQ_TEST_WALKWAY_DIR).
class FullSizeFrames {
  public:
    FullSizeFrames() = default;
    ~FullSizeFrames();
    FullSizeFrames(const FullSizeFrames&) = delete;
    FullSizeFrames& operator=(const FullSizeFrames&) = delete;

    // False, with why, when the file is missing or short.
    bool open(const std::string& folder, std::string& why);
    // Frame `index` (0-399): kFullHeight rows of kFullWidth pixels, R, G, B,
    // top row first.
    bool read(int index, std::vector<uint8_t>& rgb);
    // The per-pixel median of the frames, each channel on its own, as
    // medianPicture at half size: the walkway without its walkers, at the
    // clip's own size.
    bool median(std::vector<uint8_t>& rgb);

  private:
    FILE* file = nullptr;
};

// Whether a mover counts as a person (see above).
bool isPerson(const Mover& mover);

// The figures of masks over frames; a mask is kFullWidth x kFullHeight, one
// byte a pixel, marked above 127, top row first.
struct MaskTally {
    int frames = 0;
    int people = 0;  // movers counted as people, summed over frames
    int found = 0;   // of them, with at least half of their pixels inside the mask
    // The same by height, kHeightBands[b] to kHeightBands[b + 1] of the frame.
    static constexpr int kBands = 4;
    static constexpr float kHeightBands[kBands + 1] = {kMinPersonHeight, 0.12f, 0.16f, 0.2f, 1.0f};
    int peopleByHeight[kBands] = {};
    int foundByHeight[kBands] = {};
    int allMovers = 0;          // every mover, however small, summed over frames
    int allMoversFound = 0;     // of them, with at least half of their pixels inside the mask
    double personPixels = 0.0;  // their pixels, at full size
    double insidePixels = 0.0;  // of them, inside the mask
    double awayPixels = 0.0;    // mask pixels away from anyone, summed over frames
    double markedPixels = 0.0;  // all mask pixels, summed over frames

    void add(const std::vector<Mover>& movers, const std::vector<uint8_t>& mask);
    void add(const MaskTally& other);
    double foundShare() const { return people ? static_cast<double>(found) / people : 0.0; }
    double insideShare() const { return personPixels > 0.0 ? insidePixels / personPixels : 0.0; }
    // Shares of the frame, averaged over frames.
    double awayShare() const {
        return frames ? awayPixels / (static_cast<double>(frames) * kFullWidth * kFullHeight) : 0.0;
    }
    double markedShare() const {
        return frames ? markedPixels / (static_cast<double>(frames) * kFullWidth * kFullHeight) : 0.0;
    }
};

}  // namespace walkway

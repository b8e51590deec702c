// Real footage of people walking at a distance before a fixed camera, and a
// truth made from the camera's own picture: OpenCV's vtest.avi, frames 0 to
// 399 at 384 x 288 (fetch_walkway_clip.sh takes them from Debian's opencv-doc
// at test time; frames from 400 on are never used).
//
// The truth: the clip's median picture is its empty walkway (every walker
// moves on); what differs from it in a frame by more than kMovingDifference
// in luma, cleaned (opened, then closed, by a 3 x 3 square) and split into
// connected regions of at least kMinMoverPixels, is the people who move, one
// region each (people walking together may make one region).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace walkway {

constexpr int kWidth = 384;
constexpr int kHeight = 288;
constexpr int kFrames = 400;
constexpr int kMovingDifference = 28;
constexpr int kMinMoverPixels = 60;

struct Clip {
    std::vector<uint8_t> rgb;  // kFrames frames of kHeight rows of kWidth pixels, R, G, B, top row first

    const uint8_t* frame(int i) const { return rgb.data() + static_cast<size_t>(i) * kWidth * kHeight * 3; }
};

// From the folder fetch_walkway_clip.sh fills (ZOQ_TEST_WALKWAY_DIR); false,
// with why, when it is not there.
bool load(const std::string& folder, Clip& clip, std::string& why);

// The per-pixel median of every frame, each channel on its own: the walkway
// without its walkers.
std::vector<uint8_t> medianPicture(const Clip& clip);

struct Mover {
    int left, top, right, bottom;  // bounding box, inclusive pixels
    std::vector<int> pixels;       // y x kWidth + x
};

// The moving regions of one frame against the median picture.
std::vector<Mover> movers(const uint8_t* frame, const std::vector<uint8_t>& median);

// A box in the frame's pixels, right and bottom exclusive.
struct Box {
    int left, top, right, bottom;

    // From units of the frame's width and height, widened to whole pixels.
    static Box fromUnits(float left, float top, float right, float bottom);
    bool holds(int pixel) const;
};

// How boxes found people over frames: a walker is found when one box holds at
// least half of their moving pixels; a box is false when it holds none of
// any walker's.
struct Tally {
    int walkers = 0;
    int found = 0;
    int falseBoxes = 0;
    int frames = 0;

    void add(const std::vector<Mover>& movers, const std::vector<Box>& boxes);
    double share() const { return walkers ? static_cast<double>(found) / walkers : 0.0; }
};

}  // namespace walkway

// The bench's input picture: a photograph on grey in one strip wider than
// the frame by the distance it pans, so that every position of the
// photograph is one upload of a window of the strip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fx::host {

struct PanStrip {
    std::vector<uint8_t> pixels;  // bottom row first, premultiplied (opaque)
    int width = 0;
    int photoWidth = 0;
    int photoTop = 0;  // frame row of the photograph's top row, from the top
    int photoHeight = 0;
    int range = 0;  // photoLeft runs 0 .. range
};

// The photograph (a PNG) scaled to most of the frame height, for a frame of
// width x height. False with `error` when it cannot be read or leaves the
// photograph too little room to travel.
bool makePanStrip(const std::string& path, int width, int height, PanStrip& strip, std::string& error);

}  // namespace fx::host

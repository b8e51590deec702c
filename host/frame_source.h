// Where the frames of a render come from: a picture file, a generated pattern
// ("pattern:NAME") or a video, always delivered at the output size with
// straight alpha.
#pragma once

#include <cstdint>
#include <string>

#include "host/frame_rate.h"
#include "host/image.h"
#include "host/video.h"

namespace fx::host {

constexpr int kPatternWidth = 1280;
constexpr int kPatternHeight = 720;

struct FrameSource {
    bool isVideo = false;
    Image still;  // a picture or pattern, already at the output size
    VideoReader video;
    int width = 0;
    int height = 0;
    FrameRate rate;           // the video's own; zero for a picture
    int64_t frameCount = -1;  // a video's, when known; -1 otherwise
};

// width and height 0 keep the input's own size. PNG files are read directly,
// everything else through ffmpeg; a file of one frame counts as a picture.
bool openFrameSource(const std::string& input, int width, int height, FrameSource& source, std::string& error);

enum class FrameResult { Frame, End, Failed };
// A picture gives the same frame for ever; a video its next one.
FrameResult nextFrame(FrameSource& source, Image& frame, std::string& error);
void closeFrameSource(FrameSource& source);

}  // namespace fx::host

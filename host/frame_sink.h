// Where the frames of a render go: one PNG (the last frame), a folder of
// numbered PNGs, or a video file. Frames arrive with straight alpha.
#pragma once

#include <cstdint>
#include <string>

#include "host/frame_rate.h"
#include "host/image.h"
#include "host/video.h"

namespace fx::host {

enum class SinkKind { Png, Folder, Video };

// What `output` asks for: a path ending in '/' or naming a directory is a
// folder, then .png, .mp4, .mov or .gif (any case). False with an error otherwise.
bool sinkKindFor(const std::string& output, SinkKind& kind, std::string& error);

struct FrameSink {
    SinkKind kind = SinkKind::Png;
    std::string path;
    VideoWriter video;
    Image last;
    int64_t written = 0;
};

// Creates a missing folder (one level); starts the encoder for a video.
bool openFrameSink(const std::string& output, int width, int height, const FrameRate& rate, FrameSink& sink,
                   std::string& error);
bool writeFrame(FrameSink& sink, const Image& frame, std::string& error);
// Writes the PNG, or waits for the video file to be complete.
bool finishFrameSink(FrameSink& sink, std::string& error);
// After a failure: stops an encoder without waiting for a complete file.
void abandonFrameSink(FrameSink& sink);

// "frame_00042.png" in `folder`.
std::string folderFramePath(const std::string& folder, int64_t index);

}  // namespace fx::host

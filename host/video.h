// Video and JPEG files through Debian's ffmpeg and ffprobe: frames travel as raw
// 8-bit RGBA over a pipe, one picture after another.
#pragma once

#include <cstdint>
#include <string>

#include "host/frame_rate.h"
#include "host/image.h"
#include "host/subprocess.h"

namespace fx::host {

struct VideoInfo {
    int width = 0;
    int height = 0;
    FrameRate rate;           // zero when the file gives none (a still picture)
    int64_t frameCount = -1;  // -1: unknown
};

// Size, frame rate and frame count of the first video stream of any file
// ffmpeg reads (a still picture is a stream of one frame).
bool probeVideo(const std::string& path, VideoInfo& info, std::string& error);

struct VideoReader {
    Subprocess process;
    int width = 0;
    int height = 0;
};

// Decodes the first video stream, every frame as it is stored (none dropped or
// repeated), scaled to width x height.
bool openVideoReader(const std::string& path, int width, int height, VideoReader& reader, std::string& error);
// The next frame, straight alpha; false at the end of the stream.
bool readVideoFrame(VideoReader& reader, Image& frame);
// After the last frame: false when ffmpeg failed rather than ended.
bool finishVideoReader(VideoReader& reader, std::string& error);
// Ends the decoder early.
void stopVideoReader(VideoReader& reader);

// The first frame of a picture or video file at its own size (JPEG and the like).
bool readPictureWithFfmpeg(const std::string& path, Image& image, std::string& error);

enum class VideoFormat { Mp4, Mov, Gif };

// By the file name's extension (.mp4, .mov, .gif, any case); false for others.
bool videoFormatFor(const std::string& path, VideoFormat& format);

struct VideoWriter {
    Subprocess process;
    VideoFormat format = VideoFormat::Mp4;
    int width = 0;
    int height = 0;
    Image staging;  // a frame over black, for formats without alpha
};

// H.264 in .mp4 and GIF have no alpha: their frames are shown over black.
// .mov keeps alpha (ProRes 4444).
bool openVideoWriter(const std::string& path, int width, int height, const FrameRate& rate, VideoWriter& writer,
                     std::string& error);
// `frame` is straight alpha and of the writer's size.
bool writeVideoFrame(VideoWriter& writer, const Image& frame, std::string& error);
// Ends the stream and waits for the file to be complete.
bool finishVideoWriter(VideoWriter& writer, std::string& error);

}  // namespace fx::host

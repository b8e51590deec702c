#include "host/video.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace fx::host {

namespace {

// "file:" keeps ffmpeg from reading a name such as "pipe:1" or "http:..." as a
// protocol, and from reading a leading '-' as an option.
std::string fileArgument(const std::string& path) { return "file:" + path; }

std::string fieldValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

}  // namespace

bool probeVideo(const std::string& path, VideoInfo& info, std::string& error) {
    std::string output;
    if (!runAndCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                        "stream=width,height,avg_frame_rate,r_frame_rate,nb_read_packets", "-of",
                        "default=noprint_wrappers=1", fileArgument(path)},
                       output, error)) {
        error = "cannot read " + path + ": " + error;
        return false;
    }
    info = VideoInfo{};
    info.width = std::atoi(fieldValue(output, "width").c_str());
    info.height = std::atoi(fieldValue(output, "height").c_str());
    if (info.width <= 0 || info.height <= 0) {
        error = "cannot read " + path + ": no picture or video stream in it";
        return false;
    }
    if (!parseFrameRate(fieldValue(output, "avg_frame_rate"), info.rate))
        parseFrameRate(fieldValue(output, "r_frame_rate"), info.rate);
    std::string packets = fieldValue(output, "nb_read_packets");
    if (!packets.empty() && std::all_of(packets.begin(), packets.end(), ::isdigit))
        info.frameCount = std::stoll(packets);
    return true;
}

bool openVideoReader(const std::string& path, int width, int height, VideoReader& reader, std::string& error) {
    reader = VideoReader{};
    reader.width = width;
    reader.height = height;
    std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic";
    return startSubprocess({"ffmpeg", "-nostdin", "-v", "error", "-i", fileArgument(path), "-map", "0:v:0", "-fps_mode",
                            "passthrough", "-vf", scale, "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
                           PipeDirection::FromChild, reader.process, error);
}

bool readVideoFrame(VideoReader& reader, Image& frame) {
    if (frame.width != reader.width || frame.height != reader.height) frame = makeImage(reader.width, reader.height);
    return readFromSubprocess(reader.process, frame.pixels.data(), frame.pixels.size()) == frame.pixels.size();
}

bool finishVideoReader(VideoReader& reader, std::string& error) { return finishSubprocess(reader.process, error); }

void stopVideoReader(VideoReader& reader) { stopSubprocess(reader.process); }

bool readPictureWithFfmpeg(const std::string& path, Image& image, std::string& error) {
    VideoInfo info;
    VideoReader reader;
    if (!probeVideo(path, info, error) || !openVideoReader(path, info.width, info.height, reader, error)) return false;
    if (readVideoFrame(reader, image)) {
        stopVideoReader(reader);
        return true;
    }
    if (finishVideoReader(reader, error)) error = "no picture in it";
    error = "cannot read " + path + ": " + error;
    return false;
}

bool videoFormatFor(const std::string& path, VideoFormat& format) {
    size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "mp4")
        format = VideoFormat::Mp4;
    else if (extension == "mov")
        format = VideoFormat::Mov;
    else if (extension == "gif")
        format = VideoFormat::Gif;
    else
        return false;
    return true;
}

bool openVideoWriter(const std::string& path, int width, int height, const FrameRate& rate, VideoWriter& writer,
                     std::string& error) {
    writer = VideoWriter{};
    if (!videoFormatFor(path, writer.format)) {
        error = "cannot write " + path + ": not a .mp4, .mov or .gif file";
        return false;
    }
    writer.width = width;
    writer.height = height;
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "rgba",
                                     "-s",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "-framerate",
                                     frameRateText(rate),
                                     "-i",
                                     "pipe:0"};
    switch (writer.format) {
        case VideoFormat::Mp4:
            // 4:2:0 needs even sizes: an odd edge gets one black row or column.
            argv.insert(argv.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset", "fast",
                                     "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
            break;
        case VideoFormat::Mov:
            argv.insert(argv.end(),
                        {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-f", "mov"});
            break;
        case VideoFormat::Gif:
            argv.insert(argv.end(), {"-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-f", "gif"});
            break;
    }
    argv.push_back(fileArgument(path));
    return startSubprocess(argv, PipeDirection::ToChild, writer.process, error);
}

bool writeVideoFrame(VideoWriter& writer, const Image& frame, std::string& error) {
    const Image* picture = &frame;
    if (writer.format != VideoFormat::Mov) {
        // Premultiplied colour is the picture over black; alpha is then opaque.
        writer.staging = frame;
        premultiply(writer.staging);
        for (size_t i = 3; i < writer.staging.pixels.size(); i += 4) writer.staging.pixels[i] = 255;
        picture = &writer.staging;
    }
    if (writeToSubprocess(writer.process, picture->pixels.data(), picture->pixels.size())) return true;
    // The encoder has gone: its own message says why.
    if (finishSubprocess(writer.process, error)) error = "ffmpeg stopped taking frames";
    return false;
}

bool finishVideoWriter(VideoWriter& writer, std::string& error) { return finishSubprocess(writer.process, error); }

}  // namespace fx::host

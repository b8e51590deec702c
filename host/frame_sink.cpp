#include "host/frame_sink.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fx::host {

namespace {

bool isDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string lowerExtension(const std::string& path) {
    size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace

bool sinkKindFor(const std::string& output, SinkKind& kind, std::string& error) {
    VideoFormat format;
    if (!output.empty() && (output.back() == '/' || isDirectory(output)))
        kind = SinkKind::Folder;
    else if (lowerExtension(output) == "png")
        kind = SinkKind::Png;
    else if (videoFormatFor(output, format))
        kind = SinkKind::Video;
    else {
        error =
            "cannot write \"" + output + "\": the output is a .png, a folder (ending in '/'), or a .mp4, .mov or .gif";
        return false;
    }
    return true;
}

std::string folderFramePath(const std::string& folder, int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05lld.png", static_cast<long long>(index));
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

bool openFrameSink(const std::string& output, int width, int height, const FrameRate& rate, FrameSink& sink,
                   std::string& error) {
    sink = FrameSink{};
    sink.path = output;
    if (!sinkKindFor(output, sink.kind, error)) return false;
    std::error_code failure;
    if (sink.kind == SinkKind::Folder && !isDirectory(output)) std::filesystem::create_directory(output, failure);
    if (failure) {
        error = "cannot create the folder " + output + ": " + failure.message();
        return false;
    }
    if (sink.kind == SinkKind::Video) return openVideoWriter(output, width, height, rate, sink.video, error);
    return true;
}

bool writeFrame(FrameSink& sink, const Image& frame, std::string& error) {
    bool ok = true;
    switch (sink.kind) {
        case SinkKind::Png:
            sink.last = frame;
            break;
        case SinkKind::Folder:
            ok = writePng(folderFramePath(sink.path, sink.written), frame, error);
            break;
        case SinkKind::Video:
            ok = writeVideoFrame(sink.video, frame, error);
            break;
    }
    if (ok) ++sink.written;
    return ok;
}

bool finishFrameSink(FrameSink& sink, std::string& error) {
    if (sink.kind == SinkKind::Png) return writePng(sink.path, sink.last, error);
    if (sink.kind == SinkKind::Video) return finishVideoWriter(sink.video, error);
    return true;
}

void abandonFrameSink(FrameSink& sink) {
    if (sink.kind == SinkKind::Video) stopSubprocess(sink.video.process);
}

}  // namespace fx::host

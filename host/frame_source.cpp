#include "host/frame_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "host/pattern.h"

namespace fx::host {

namespace {

bool endsWithIgnoringCase(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), text.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool openPattern(const std::string& name, int width, int height, FrameSource& source, std::string& error) {
    source.width = width ? width : kPatternWidth;
    source.height = height ? height : kPatternHeight;
    if (makePattern(name, source.width, source.height, source.still)) return true;
    std::string names;
    for (const std::string& known : patternNames()) names += (names.empty() ? "pattern:" : ", pattern:") + known;
    error = "unknown pattern \"" + name + "\" (patterns: " + names + ")";
    return false;
}

bool openPicture(Image picture, int width, int height, FrameSource& source) {
    source.width = width ? width : picture.width;
    source.height = height ? height : picture.height;
    source.still = resizeImage(picture, source.width, source.height);
    return true;
}

}  // namespace

bool openFrameSource(const std::string& input, int width, int height, FrameSource& source, std::string& error) {
    source = FrameSource{};
    const std::string patternPrefix = "pattern:";
    if (input.compare(0, patternPrefix.size(), patternPrefix) == 0)
        return openPattern(input.substr(patternPrefix.size()), width, height, source, error);

    struct stat status {};
    bool exists = stat(input.c_str(), &status) == 0;
    if (!exists || !S_ISREG(status.st_mode)) {
        error = "cannot read " + input + ": " + (exists ? "not a file" : "no such file");
        return false;
    }
    Image picture;
    if (endsWithIgnoringCase(input, ".png")) {
        if (!readPng(input, picture, error)) return false;
        return openPicture(std::move(picture), width, height, source);
    }
    VideoInfo info;
    if (!probeVideo(input, info, error)) return false;
    if (info.frameCount >= 0 && info.frameCount <= 1) {
        if (!readPictureWithFfmpeg(input, picture, error)) return false;
        return openPicture(std::move(picture), width, height, source);
    }
    source.isVideo = true;
    source.width = width ? width : info.width;
    source.height = height ? height : info.height;
    source.rate = info.rate;
    source.frameCount = info.frameCount;
    return openVideoReader(input, source.width, source.height, source.video, error);
}

FrameResult nextFrame(FrameSource& source, Image& frame, std::string& error) {
    if (!source.isVideo) {
        frame = source.still;
        return FrameResult::Frame;
    }
    if (readVideoFrame(source.video, frame)) return FrameResult::Frame;
    return finishVideoReader(source.video, error) ? FrameResult::End : FrameResult::Failed;
}

void closeFrameSource(FrameSource& source) {
    if (source.isVideo) stopVideoReader(source.video);
    source = FrameSource{};
}

}  // namespace fx::host

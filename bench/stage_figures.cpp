// How well the person network finds performers on a stage, at every distance
// from the camera: real cut-outs of a person (true alpha) standing with their
// feet near the bottom of a 1280x720 frame at 0.9 down to 0.1 of its height,
// on a dark stage with coloured spotlights and on a brick wall
// (tests/support/stage_scene.h). Prints tables; asserts nothing.
//
//   stage-figures network PHOTOS
//       The person network alone, on the whole frame's analysis picture and on
//       a crop around the figure (the figure 70 % of the crop's height), both
//       drawn on the GPU by the analysis' own down-sampling shader: IoU of
//       its map (bilinear up to the frame, above one half) against the
//       figure, per height, the figure at two places.
//   stage-figures plugin PLUGIN PHOTOS [WIDTHxHEIGHT]
//       The built plugin through plugMain ("AI Person", Transparent): IoU per
//       height for one and two figures, each figure's recall, the share of a
//       picture without anyone that is marked.
//
// PHOTOS is the folder fetch_test_photos.sh fills (fireman240a.png,
// fireman200b.png).
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx/gl/fullscreen.h"
#include "fx/gl/program.h"
#include "fx/gl/sampler.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"
#include "fx/gl/target.h"
#include "fx/gl/worker_readback.h"
#include "fx/nn/model.h"
#include "fx/nn/net.h"
#include "support/ffgl_host.h"
#include "support/headless_gl.h"
#include "support/photo.h"
#include "support/stage_run.h"
#include "support/stage_scene.h"

namespace {

using zoqtest::Backdrop;
using zoqtest::Placement;
using zoqtest::StagePicture;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kPictureWidth = 256, kPictureHeight = 144;
const float kHeights[] = {0.9f, 0.6f, 0.45f, 0.3f, 0.2f, 0.1f};
const Backdrop kBackdrops[] = {Backdrop::DarkStage, Backdrop::BrickWall};

bool loadFigures(const std::string& folder, zoqtest::Photo (&figures)[2]) {
    const char* names[2] = {"fireman240a.png", "fireman200b.png"};
    for (int i = 0; i < 2; ++i) {
        std::string error;
        if (!zoqtest::loadPhoto(folder + "/" + names[i], 4, figures[i], error)) {
            std::fprintf(stderr, "%s/%s: %s (fetch_test_photos.sh fills the folder)\n", folder.c_str(), names[i],
                         error.c_str());
            return false;
        }
    }
    return true;
}

// The network on pictures drawn by the analysis' down-sampling shader.
struct NetworkProbe {
    fx::Program down;
    fx::Target target;
    uint32_t vertexArray = 0;
    fx::PictureSampler sampler;
    uint32_t input = 0;
    fx::Net net;
    std::vector<uint8_t> bytes;
    std::vector<float> map;

    bool create() {
        if (!fx::ensureVertexArray(vertexArray)) return false;
        if (!down.link(fx::kFullscreenVertexSource, fx::buildFragmentSource(fx::kWorkerPictureBody).c_str(), "down"))
            return false;
        if (!target.ensure(kPictureWidth, kPictureHeight, GL_RGBA8, true, false)) return false;
        if (!sampler.create()) return false;
        glGenTextures(1, &input);
        glBindTexture(GL_TEXTURE_2D, input);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        net.load(fx::subjectWideModel);
        return true;
    }

    void upload(const StagePicture& picture) {
        glBindTexture(GL_TEXTURE_2D, input);
        fx::prepareUpload();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.texels.data());
        fx::finishTransfer();
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // The network's map (network order) of the region `roi` (x, y, w, h, y up).
    const std::vector<float>& run(const float (&roi)[4]) {
        fx::preparePass();
        glUseProgram(down.id);
        fx::bindPicture(0, input, sampler.id);
        down.setSampler("uIn", 0);
        down.set("uMax", 1.0f, 1.0f);
        down.set("uRoi", roi);
        down.set("uStep", roi[2] / kPictureWidth, roi[3] / kPictureHeight);
        target.bind(0);
        glViewport(0, 0, kPictureWidth, kPictureHeight);
        fx::drawFullscreen(vertexArray);
        bytes.resize(static_cast<size_t>(kPictureWidth) * kPictureHeight * 4);
        zoqtest::readRgba(target.fbo, kPictureWidth, kPictureHeight, bytes.data());
        fx::unpackPicture(bytes.data(), kPictureWidth, kPictureHeight, net.buffers[net.inputIndex].data(),
                          [](uint8_t byte) { return byte * 0.003921569f; });
        net.run();
        const fx::FloatBuffer& output = net.buffers[net.outputIndex];
        map.assign(output.begin(), output.begin() + kPictureWidth * kPictureHeight);
        return map;
    }
};

// The frame's mask from a map of `roi`: bilinear between the map's pixels,
// above one half, nothing outside the region. RGBA bottom row first, the
// mask in alpha, as the plugin's output holds it.
std::vector<uint8_t> frameMask(const std::vector<float>& map, const float (&roi)[4]) {
    std::vector<uint8_t> output(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x) {
            const float u = ((x + 0.5f) / kWidth - roi[0]) / roi[2];
            const float v = ((row + 0.5f) / kHeight - roi[1]) / roi[3];  // y up
            if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) continue;
            const float mx = std::clamp(u * kPictureWidth - 0.5f, 0.0f, kPictureWidth - 1.0f);
            const float my = std::clamp((1.0f - v) * kPictureHeight - 0.5f, 0.0f, kPictureHeight - 1.0f);
            const int x0 = static_cast<int>(mx), y0 = static_cast<int>(my);
            const int x1 = std::min(x0 + 1, kPictureWidth - 1), y1 = std::min(y0 + 1, kPictureHeight - 1);
            const float fx = mx - x0, fy = my - y0;
            auto at = [&map](int px, int py) { return map[static_cast<size_t>(py) * kPictureWidth + px]; };
            const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
            const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
            if (top + (bottom - top) * fy > 0.5f) output[(static_cast<size_t>(row) * kWidth + x) * 4 + 3] = 255;
        }
    return output;
}

// A region in the network's aspect around the figure's pixels, the figure
// `share` of its height, moved inside the frame where it fits.
void cropAround(const StagePicture& picture, float share, float (&roi)[4]) {
    int left = kWidth, right = -1, bottom = kHeight, top = -1;  // rows bottom first
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x)
            if (picture.figureOf[static_cast<size_t>(row) * kWidth + x]) {
                left = std::min(left, x), right = std::max(right, x);
                bottom = std::min(bottom, row), top = std::max(top, row);
            }
    const float height = std::min<float>(kHeight, (top - bottom + 1) / share);
    const float width = height * kPictureWidth / kPictureHeight;
    float x0 = (left + right + 1) * 0.5f - width * 0.5f, y0 = (bottom + top + 1) * 0.5f - height * 0.5f;
    x0 = std::clamp(x0, 0.0f, kWidth - width);
    y0 = std::clamp(y0, 0.0f, kHeight - height);
    roi[0] = x0 / kWidth, roi[1] = y0 / kHeight, roi[2] = width / kWidth, roi[3] = height / kHeight;
}

int network(const std::string& photos) {
    zoqtest::Photo figures[2];
    if (!loadFigures(photos, figures)) return 1;
    if (!zoqtest::gl().ok()) {
        std::fprintf(stderr, "no GL context: %s\n", zoqtest::gl().error());
        return 1;
    }
    NetworkProbe probe;
    if (!probe.create()) return 1;
    const float places[] = {0.4f, 0.6f};
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    std::printf("IoU of the person network's map, one figure in a %dx%d frame, pictures of %dx%d\n", kWidth, kHeight,
                kPictureWidth, kPictureHeight);
    for (Backdrop backdrop : kBackdrops) {
        const std::vector<uint8_t> background = zoqtest::stageBackdrop(backdrop, kWidth, kHeight);
        std::printf("\n%-10s  figure at 0.4 (whole, crop)  at 0.6 (whole, crop)\nheight\n",
                    zoqtest::backdropName(backdrop));
        for (float height : kHeights) {
            std::printf("%5.2f      ", height);
            for (float place : places) {
                StagePicture picture;
                zoqtest::composeStage(background, kWidth, kHeight, {Placement{&figures[0], height, place}}, picture);
                probe.upload(picture);
                float crop[4];
                cropAround(picture, 0.7f, crop);
                std::printf("        %5.2f %5.2f", zoqtest::scoreMask(picture, frameMask(probe.run(whole), whole)).iou,
                            zoqtest::scoreMask(picture, frameMask(probe.run(crop), crop)).iou);
            }
            std::printf("\n");
        }
    }
    return 0;
}

int plugin(const std::string& path, const std::string& photos, int width, int height) {
    zoqtest::Photo figures[2];
    if (!loadFigures(photos, figures)) return 1;
    if (!zoqtest::gl().ok()) {
        std::fprintf(stderr, "no GL context: %s\n", zoqtest::gl().error());
        return 1;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    zoqtest::Host host;
    host.plugMain = reinterpret_cast<ffgl::PlugMainFunction>(dlsym(library, "plugMain"));
    zoqtest::HostFrame frame;
    frame.create(width, height, width, height, nullptr, width, height);
    zoqtest::FramePace realTime(zoqtest::FramePace::RealTime);
    constexpr int kFrames = 45, kCounted = 15;
    std::printf("%s at %dx%d: still figures, the last %d of %d frames at 30 a second\n", path.c_str(), width, height,
                kCounted, kFrames);
    for (Backdrop backdrop : kBackdrops) {
        const std::vector<uint8_t> background = zoqtest::stageBackdrop(backdrop, width, height);
        const zoqtest::StageRunScore empty =
            zoqtest::playStage(host, frame, realTime, kFrames, kCounted, [&](int index, StagePicture& picture) {
                if (index == 0) zoqtest::composeStage(background, width, height, {}, picture);
            });
        std::printf("\n%s: share of the empty picture marked %.4f\n", zoqtest::backdropName(backdrop),
                    empty.mean.marked);
        std::printf("height   IoU one (recall) | IoU two (recall left, right)\n");
        for (float figureHeight : kHeights) {
            const std::vector<Placement> one = {{&figures[0], figureHeight, 0.4f}};
            const std::vector<Placement> two = {{&figures[0], figureHeight, 0.3f}, {&figures[1], figureHeight, 0.68f}};
            const zoqtest::StageRunScore single =
                zoqtest::playStage(host, frame, realTime, kFrames, kCounted, [&](int index, StagePicture& picture) {
                    if (index == 0) zoqtest::composeStage(background, width, height, one, picture);
                });
            const zoqtest::StageRunScore pair =
                zoqtest::playStage(host, frame, realTime, kFrames, kCounted, [&](int index, StagePicture& picture) {
                    if (index == 0) zoqtest::composeStage(background, width, height, two, picture);
                });
            std::printf("%5.2f    %5.2f  (%4.2f)   | %5.2f   (%4.2f, %4.2f)\n", figureHeight, single.mean.iou,
                        single.mean.recall[0], pair.mean.iou, pair.mean.recall[0], pair.mean.recall[1]);
        }
    }
    frame.destroy();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "network" && argc == 3) return network(argv[2]);
    if (mode == "plugin" && (argc == 4 || argc == 5)) {
        int width = kWidth, height = kHeight;
        if (argc == 5 && std::sscanf(argv[4], "%dx%d", &width, &height) != 2) return 2;
        return plugin(argv[2], argv[3], width, height);
    }
    std::fprintf(stderr, "usage: stage-figures network PHOTOS | stage-figures plugin PLUGIN PHOTOS [WxH]\n");
    return 2;
}

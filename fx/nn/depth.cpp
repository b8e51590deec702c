#include "fx/nn/depth.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fx/gl/fullscreen.h"
#include "fx/gl/sampler.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"
#include "fx/gl/worker_readback.h"
#include "fx/nn/model.h"
#include "fx/nn/net.h"
#include "fx/platform.h"
#include "plugin/log.h"

namespace fx {

namespace {

constexpr int kSide = 224;
constexpr int kPixels = kSide * kSide;
constexpr size_t kReadbackBytes = size_t{kPixels} * 4;
constexpr double kCaptureInterval = 0.125;
constexpr int kLowRank = 1003;    // 2nd percentile of 50,176 values
constexpr int kHighRank = 49172;  // 98th percentile

// Orders NaN after every number, so that a broken output still gives the
// selection a consistent order (and lands in the non-finite fallback).
bool lessWithNanLast(float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

}  // namespace

// 4 x 4 box filter over each output pixel's footprint, straight colour, opaque.
const char* const kDepthDownBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uStep;

void main() {
    vec4 acc = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            acc += fxPicture(uIn, vUV + (vec2(float(i), float(j)) - 1.5) * 0.25 * uStep, uMax);
        }
    }
    acc *= 1.0 / 16.0;
    vec3 c = acc.a > 0.002 ? acc.rgb / acc.a : vec3(0.0);
    fragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";

void mapDepthToBytes(const float* output, float* scratch, float& rangeLow, float& rangeHigh, uint8_t* bytes) {
    std::copy(output, output + kPixels, scratch);
    std::nth_element(scratch, scratch + kLowRank, scratch + kPixels, lessWithNanLast);
    const float lo = scratch[kLowRank];
    std::nth_element(scratch, scratch + kHighRank, scratch + kPixels, lessWithNanLast);
    const float hi = scratch[kHighRank];

    float targetLow = 1.0f;
    float targetHigh = 4.0f;
    if (std::isfinite(lo) && std::isfinite(hi)) {
        targetLow = lo;
        targetHigh = std::max(lo + 0.3f, hi);
    }
    const float previousLow = rangeLow < 0.0f ? targetLow : rangeLow;
    const float previousHigh = rangeLow < 0.0f ? targetHigh : rangeHigh;
    rangeLow = previousLow + (targetLow - previousLow) * 0.3f;
    rangeHigh = previousHigh + (targetHigh - previousHigh) * 0.3f;

    const float width = rangeHigh - rangeLow;
    const float scale = width < 0.05f ? 20.0f : 1.0f / width;
    for (int row = 0; row < kSide; ++row) {
        const float* in = output + row * kSide;
        uint8_t* out = bytes + (kSide - 1 - row) * kSide;
        for (int x = 0; x < kSide; ++x) {
            const float u = in[x];
            const float v = (rangeHigh - u) * scale;
            uint8_t byte = 0;
            if (std::isfinite(u) && v > 0.0f) byte = v >= 1.0f ? 255 : static_cast<uint8_t>(std::lround(255.0f * v));
            out[x] = byte;
        }
    }
}

Depth::~Depth() { stopWorker(); }

bool Depth::init() {
    if (!program.link(kFullscreenVertexSource, buildFragmentSource(kDepthDownBody).c_str(), "depth-down")) return false;
    if (!ensureVertexArray(vertexArray)) return false;
    if (!pictureSampler.create()) return false;
    glGenBuffers(1, &readbackBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readbackBuffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(kReadbackBytes), nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!texture.create(kSide, kSide, GL_R8, true, false)) return false;
    fence = nullptr;
    ready = true;
    hasDepth = false;
    lastCapture = -1.0;
    return true;
}

void Depth::update(uint32_t inputTexture, float maxU, float maxV, double time, uint32_t hostFramebuffer) {
    if (!ready) return;
    if (!worker.joinable()) {
        pinModule();
        try {
            worker = std::thread(&Depth::workerMain, this);
        } catch (...) {
            logMessage("cannot start depth thread");
            return;
        }
    }

    if (takeSignalledFence(fence)) handOverReadback(inbox(), readbackBuffer, kReadbackBytes);

    const bool due = lastCapture < 0.0 || time - lastCapture >= kCaptureInterval || time < lastCapture;
    if (!fence && due && workerIdle(inbox())) {
        lastCapture = time;
        if (target.ensure(kSide, kSide, GL_RGBA8, true, false)) {
            target.bind(hostFramebuffer);
            preparePass();
            glViewport(0, 0, kSide, kSide);
            glUseProgram(program.id);
            bindPicture(0, inputTexture, pictureSampler.id);
            program.setSampler("uIn", 0);
            program.set("uMax", maxU, maxV);
            program.set("uStep", 1.0f / kSide, 1.0f / kSide);
            drawFullscreen(vertexArray);

            prepareReadback(readbackBuffer);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, target.fbo);
            glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            fence = finishReadback();
            glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
        }
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        if (resultSerial != uploadedSerial && result.size() == static_cast<size_t>(kPixels)) {
            uploadedSerial = resultSerial;
            glBindTexture(GL_TEXTURE_2D, texture.id);
            prepareUpload();
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RED, GL_UNSIGNED_BYTE, result.data());
            finishTransfer();
            glBindTexture(GL_TEXTURE_2D, 0);
            hasDepth = true;
        }
    }
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
}

void Depth::workerMain() {
    useDefaultFloatingPointMode();
    nameCurrentThread("zoq-depth");
    try {
        Net net;
        if (!net.load(depthModel)) {
            logMessage("depth model failed to load");
            return;
        }
        std::vector<uint8_t> picture(kPixels, 0);
        std::vector<float> outputCopy(kPixels, 0.0f);
        std::vector<uint8_t> ownFrame;

        std::unique_lock<std::mutex> lock(mutex);
        while (takePicture(inbox(), lock, ownFrame)) {
            lock.unlock();

            // Only our own read-back fills the slot; a picture of any other size
            // is a defect that must not be read past its end.
            if (ownFrame.size() < kReadbackBytes) throw std::length_error("depth picture too small");
            float* input = net.buffers[net.inputIndex].data();
            for (int row = 0; row < kSide; ++row) {
                const uint8_t* source = ownFrame.data() + static_cast<size_t>(kSide - 1 - row) * kSide * 4;
                float* destination = input + static_cast<size_t>(row) * kSide * 3;
                for (int x = 0; x < kSide; ++x) {
                    destination[x * 3 + 0] = source[x * 4 + 0] / 255.0f;
                    destination[x * 3 + 1] = source[x * 4 + 1] / 255.0f;
                    destination[x * 3 + 2] = source[x * 4 + 2] / 255.0f;
                }
            }
            net.run();
            mapDepthToBytes(net.buffers[net.outputIndex].data(), outputCopy.data(), rangeLow, rangeHigh,
                            picture.data());

            lock.lock();
            result.assign(picture.begin(), picture.end());
            ++resultSerial;
            busy = false;
        }
    } catch (...) {
        logMessage("depth analysis stopped (exception)");
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
    }
}

void Depth::stopWorker() { stopAndJoin(inbox(), worker); }

WorkerInbox Depth::inbox() { return {mutex, wake, frame, pending, busy, stop}; }

void Depth::release() {
    stopWorker();
    // The worker has ended. What it published but nobody uploaded, and its
    // smoothed range, belong to the old run: a later init starts afresh.
    result.clear();
    resultSerial = 0;
    uploadedSerial = 0;
    rangeLow = -1.0f;
    rangeHigh = -1.0f;
    if (fence) glDeleteSync(fence);
    fence = nullptr;
    if (readbackBuffer) glDeleteBuffers(1, &readbackBuffer);
    readbackBuffer = 0;
    target.destroy();
    texture.destroy();
    pictureSampler.destroy();
    program.destroy();
    deleteVertexArray(vertexArray);
    ready = false;
    hasDepth = false;
}

}  // namespace fx

/*
 * Keeps a 224 x 224 one-channel depth texture of the input picture up to date while a neural
 * network runs on a thread of its own. On the GL thread, update() draws the input small, starts a
 * read-back into a pixel buffer and, in a later call once the fence has signalled, hands the bytes
 * to the worker. The worker runs the net, maps its output to bytes and publishes them; a later
 * update() uploads them. A picture thus arrives some frames late, and the texture keeps the
 * previous one until then. init() must succeed before update() does anything.
 */
#include "fx/depth/depth.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fx/gl/fullscreen.h"
#include "fx/gl/sampler.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"
#include "fx/gl/worker_readback.h"
#include "fx/log.h"
#include "fx/nn/model.h"
#include "fx/nn/net.h"
#include "fx/platform.h"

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

// Stretches the range between two percentiles of `output` over 0 to 255, inverted: rangeLow
// becomes 255, rangeHigh 0. `output`, `scratch` and `bytes` each need kPixels elements. The
// selection reorders its data, so it works on `scratch` and leaves the pixel positions in `output`
// intact. The range is the caller's state, carried from picture to picture.
void mapDepthToBytes(const float* output, float* scratch, float& rangeLow, float& rangeHigh, uint8_t* bytes) {
    std::copy(output, output + kPixels, scratch);
    std::nth_element(scratch, scratch + kLowRank, scratch + kPixels, lessWithNanLast);
    const float lo = scratch[kLowRank];
    // The first selection left nothing smaller than `lo` behind kLowRank, so searching that tail
    // is enough; kHighRank still counts from the start.
    std::nth_element(scratch, scratch + kHighRank, scratch + kPixels, lessWithNanLast);
    const float hi = scratch[kHighRank];

    float targetLow = 1.0f;
    float targetHigh = 4.0f;
    if (std::isfinite(lo) && std::isfinite(hi)) {
        targetLow = lo;
        // A nearly flat picture keeps a width of 0.3, so that its noise isn't stretched over all
        // the bytes: lo = hi = 2.0 gives 2.0 to 2.3.
        targetHigh = std::max(lo + 0.3f, hi);
    }
    // A negative rangeLow means no history, and the target is taken at once. Otherwise each end
    // moves 30 % of the way, which damps flicker: from 1.0 towards 2.0 gives 1.3.
    const float previousLow = rangeLow < 0.0f ? targetLow : rangeLow;
    const float previousHigh = rangeLow < 0.0f ? targetHigh : rangeHigh;
    rangeLow = previousLow + (targetLow - previousLow) * 0.3f;
    rangeHigh = previousHigh + (targetHigh - previousHigh) * 0.3f;

    const float width = rangeHigh - rangeLow;
    const float scale = width < 0.05f ? 20.0f : 1.0f / width;
    for (int row = 0; row < kSide; ++row) {
        const float* in = output + row * kSide;
        // The rows are flipped: row 0 of the output lands in row 223, as GL counts texture rows
        // from the bottom.
        uint8_t* out = bytes + (kSide - 1 - row) * kSide;
        for (int x = 0; x < kSide; ++x) {
            const float u = in[x];
            const float v = (rangeHigh - u) * scale;
            uint8_t byte = 0;
            // With a range of 1 to 4, u = 1.75 gives v = 0.75 and byte 191. Without the finite
            // test, minus infinity would come out as 255.
            if (std::isfinite(u) && v > 0.0f) byte = v >= 1.0f ? 255 : static_cast<uint8_t>(std::lround(255.0f * v));
            out[x] = byte;
        }
    }
}

namespace {

// Body of the depth thread: makes a depth picture of each picture `worker`
// hands it until asked to end, or until it fails at one.
void runDepth(DepthWorker& worker) {
    useDefaultFloatingPointMode();
    nameCurrentThread("zoq-depth");
    try {
        Net net;
        net.load(depthModel);
        std::vector<uint8_t> picture;
        std::vector<float> outputCopy(kPixels, 0.0f);
        std::vector<uint8_t> bytes(kPixels, 0);
        // Negative: no history yet.
        float rangeLow = -1.0f;
        float rangeHigh = -1.0f;

        while (worker.take(picture, [](const DepthResult&) {})) {
            // Only our own read-back fills the slot; a picture of any other size
            // is a defect that must not be read past its end.
            if (picture.size() < kReadbackBytes) throw std::length_error("depth picture too small");
            unpackPicture(picture.data(), kSide, kSide, net.buffers[net.inputIndex].data(),
                          [](uint8_t byte) { return byte / 255.0f; });
            net.run();
            mapDepthToBytes(net.buffers[net.outputIndex].data(), outputCopy.data(), rangeLow, rangeHigh, bytes.data());
            worker.publish([&bytes](DepthResult& result) { result.bytes.assign(bytes.begin(), bytes.end()); });
        }
    } catch (...) {
        logMessage("depth analysis stopped (exception)");
        worker.skip();
    }
}

}  // namespace

// The thread works through `this`, so it must end before the members go.
Depth::~Depth() { depthWorker.stop(); }

// Overwrites packBuffer and fence without freeing them, so a second init() needs a release()
// before it.
bool Depth::init() {
    if (!downProgram.link(kFullscreenVertexSource, buildFragmentSource(kWorkerPictureBody).c_str(), "depth-down"))
        return false;
    if (!ensureVertexArray(vertexArray)) return false;
    glGenBuffers(1, &packBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(kReadbackBytes), nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!depthTexture.create(kSide, kSide, GL_R8, true, false)) return false;
    fence = nullptr;
    ready = true;
    uploaded = false;
    lastTime = -1.0;
    return true;
}

void Depth::update(const FrameContext& frame, double now) {
    if (!ready) return;
    if (!depthWorker.running() && !depthWorker.start([this] { runDepth(depthWorker); }, "depth thread")) return;
    const uint32_t outputFbo = frame.outputFbo;

    // Comes before the capture below, which reuses the same pack buffer and starts only when no
    // fence is pending.
    if (takeSignalledFence(fence)) handOverReadback(depthWorker, packBuffer, kReadbackBytes);

    // A clock that jumps back also makes a capture due; otherwise none would start until it had
    // caught up. At 60 frames a second, the eighth frame after a capture is the first one due.
    const bool due = lastTime < 0.0 || now - lastTime >= kCaptureInterval || now < lastTime;
    if (!fence && due && depthWorker.idle()) {
        // Set before the target is ensured, so that a failure there is retried after the interval,
        // not on the next frame.
        lastTime = now;
        if (reducedTarget.ensure(kSide, kSide, GL_RGBA8, true, false)) {
            reducedTarget.bind(outputFbo);
            preparePass();
            glViewport(0, 0, kSide, kSide);
            glUseProgram(downProgram.id);
            bindPicture(0, frame.inputTexture, frame.inputSampler);
            downProgram.setSampler("uIn", 0);
            downProgram.set("uMax", frame.maxUV[0], frame.maxUV[1]);
            downProgram.set("uRoi", 0.0f, 0.0f, 1.0f, 1.0f);
            downProgram.set("uStep", 1.0f / kSide, 1.0f / kSide);
            drawFullscreen(vertexArray);

            prepareReadback(packBuffer);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, reducedTarget.fbo);
            glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            fence = finishReadback();
            glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
        }
    }

    bool fresh = false;
    depthWorker.newResult(consumed, [this, &fresh](DepthResult& result) {
        if (result.bytes.size() != static_cast<size_t>(kPixels)) return;
        // Only the bytes' owner changes under the lock; the upload waits for
        // no one.
        takenBytes.swap(result.bytes);
        fresh = true;
    });
    if (fresh) {
        glBindTexture(GL_TEXTURE_2D, depthTexture.id);
        prepareUpload();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RED, GL_UNSIGNED_BYTE, takenBytes.data());
        finishTransfer();
        glBindTexture(GL_TEXTURE_2D, 0);
        uploaded = true;
    }
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
}

void Depth::release() {
    depthWorker.stop();
    // The worker has ended. What it published but nobody uploaded belongs to
    // the old run: a later init starts afresh.
    depthWorker.forgetResults();
    consumed = 0;
    if (fence) glDeleteSync(fence);
    fence = nullptr;
    if (packBuffer) glDeleteBuffers(1, &packBuffer);
    packBuffer = 0;
    reducedTarget.destroy();
    depthTexture.destroy();
    downProgram.destroy();
    deleteVertexArray(vertexArray);
    ready = false;
    uploaded = false;
}

}  // namespace fx

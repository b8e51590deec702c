// Depth analysis, a service for looks: an 8-bit depth picture of the input
// frame, estimated on a worker thread by the embedded depth network.
//
// Usage from a look (all on the GL thread):
//   init() in the look's init; update(...) once per frame; sample texture()
//   (224 x 224, GL_R8, red: larger = nearer) once hasDepth();
//   release() in the look's release.
// The GL thread never waits: the input is reduced to 224 x 224 on the GPU and
// read back through a pixel-pack buffer whose fence is polled with timeout 0;
// a picture is handed over only while the worker is idle, at most every
// 0.125 s. The worker maps the network's output (metres) to bytes between its
// smoothed 2nd and 98th percentiles.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"
#include "fx/gl/program.h"
#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/worker.h"

struct __GLsync;

namespace fx {

// What the depth worker publishes: 224 * 224 bytes, bottom row first.
struct DepthResult {
    std::vector<uint8_t> bytes;
};

using DepthWorker = Worker<DepthResult>;

class Depth {
  public:
    Depth() = default;
    ~Depth();
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

    bool init();
    // Of `frame`, the input (texture and used part) and the output framebuffer,
    // bound again afterwards. `now`: the caller's clock in seconds (only
    // differences and going backwards matter).
    void update(const FrameContext& frame, double now);
    // Stops the worker (a picture in hand is finished first) and deletes every
    // GL object; what the worker published is forgotten.
    void release();

    // 224 x 224 R8, red: larger = nearer; worth sampling once hasDepth.
    uint32_t texture() const { return depthTexture.id; }
    bool hasDepth() const { return uploaded; }
    // When the last picture was taken; negative before the first.
    double lastReadbackTime() const { return lastTime; }
    bool readbackInFlight() const { return fence != nullptr; }
    // The worker's result last uploaded, counted as DepthWorker::published counts.
    uint64_t consumedSerial() const { return consumed; }
    // The hand-over to the depth thread and what it publishes. It ends on the
    // first picture it fails at: a depth picture that cannot be made is not
    // tried again until the next init.
    DepthWorker& worker() { return depthWorker; }

  private:
    Program downProgram;
    uint32_t vertexArray = 0;
    Target reducedTarget;  // 224 x 224 RGBA8, the reduced picture
    Texture depthTexture;  // 224 x 224 R8, the depth picture looks sample
    uint32_t packBuffer = 0;
    __GLsync* fence = nullptr;
    double lastTime = -1.0;
    bool ready = false;
    bool uploaded = false;
    DepthWorker depthWorker;
    uint64_t consumed = 0;
    std::vector<uint8_t> takenBytes;  // the result last taken, swapped out of the worker's record
};

// The worker's mapping of one network output (224 x 224 values, top row
// first) to bytes (bottom row first): bounds at the 2nd and 98th percentiles,
// smoothed in rangeLow/rangeHigh; nearer (smaller) values are brighter.
// `scratch` holds at least 224 * 224 floats for the selection.
void mapDepthToBytes(const float* output, float* scratch, float& rangeLow, float& rangeHigh, uint8_t* bytes);

}  // namespace fx

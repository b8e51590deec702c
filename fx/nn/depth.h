// Depth analysis, a service for looks: an 8-bit depth picture of the input
// frame, estimated on a worker thread by the embedded depth network.
//
// Usage from a look (all on the GL thread):
//   init() in the look's init; update(...) once per frame; sample `texture`
//   (224 x 224, GL_R8, red: larger = nearer) once `hasDepth` is true;
//   release() in the look's release.
// The GL thread never waits: the input is reduced to 224 x 224 on the GPU and
// read back through a pixel-pack buffer whose fence is polled with timeout 0;
// a picture is handed over only while the worker is idle, at most every
// 0.125 s. The worker maps the network's output (metres) to bytes between its
// smoothed 2nd and 98th percentiles.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "fx/gl/program.h"
#include "fx/gl/sampler.h"
#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/worker_inbox.h"

struct __GLsync;

namespace fx {

extern const char* const kDepthDownBody;

class Depth {
  public:
    Depth() = default;
    ~Depth();
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

    bool init();
    // `maxU`, `maxV`: used part of the input texture; `time`: the caller's clock
    // in seconds (only differences and going backwards matter).
    void update(uint32_t inputTexture, float maxU, float maxV, double time, uint32_t hostFramebuffer);
    void release();
    // Any thread but the worker: asks the worker to end and joins it.
    void stopWorker();
    void workerMain();
    // The hand-over fields below, named for the shared helpers.
    WorkerInbox inbox();

    Program program;
    uint32_t vertexArray = 0;
    Target target;                  // 224 x 224 RGBA8, the reduced picture
    Texture texture;                // 224 x 224 R8, the depth picture looks sample
    PictureSampler pictureSampler;  // how the reduction reads the host's input
    uint32_t readbackBuffer = 0;
    __GLsync* fence = nullptr;
    double lastCapture = -1.0;
    bool ready = false;
    bool hasDepth = false;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex:
    bool stop = false;
    bool pending = false;
    bool busy = false;
    std::vector<uint8_t> frame;   // 224 * 224 RGBA, bottom row first
    std::vector<uint8_t> result;  // 224 * 224 bytes, bottom row first
    int32_t resultSerial = 0;
    // GL thread only:
    int32_t uploadedSerial = 0;
    // Worker only; negative = no history yet.
    float rangeLow = -1.0f;
    float rangeHigh = -1.0f;
};

// The worker's mapping of one network output (224 x 224 values, top row
// first) to bytes (bottom row first): bounds at the 2nd and 98th percentiles,
// smoothed in rangeLow/rangeHigh; nearer (smaller) values are brighter.
// `scratch` holds at least 224 * 224 floats for the selection.
void mapDepthToBytes(const float* output, float* scratch, float& rangeLow, float& rangeHigh, uint8_t* bytes);

}  // namespace fx

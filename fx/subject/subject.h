// The subject analysis: separates the performer from the background and
// measures them, without ever making the host's render thread wait.
//
// One object per plugin instance, with two halves that share its fields:
// - the GPU stage, on the render thread (init, update, release): each frame it
//   reduces the input to a small analysis picture, reads it back through a ring
//   of three pixel-pack buffers whose fences are polled with timeout 0, hands a
//   finished read-back to the analysis thread when that thread is idle, takes
//   the thread's newest result, smooths the measurements over time and renders
//   the mask the look samples (the network mask refined against the full-size
//   input, or the input's own alpha); the network mask and the measurements
//   are carried along by the figure's velocity for the time since their
//   picture was captured (motion.h);
// - the analysis thread (threadMain), which segments each handed-over picture
//   on the CPU and publishes a mask, the measurements and the velocity; a
//   result that loses a figure the network found a moment ago is bridged by
//   the last whole one (bridge.h).
// A frame that does not use the analysis rests it (rest): nothing of a
// picture taken before is drawn after.
// `mutex` guards the hand-over fields; the render thread holds it only for
// short copies, the analysis thread never during inference.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"
#include "fx/gl/program.h"
#include "fx/gl/sampler.h"
#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/subject/motion.h"
#include "fx/worker.h"

struct __GLsync;

namespace fx {

struct Net;

// The "Person" parameter, rounded to the nearest integer. Any value other than
// 0, 2 and 3 behaves like AiPerson.
enum class PersonMode : int32_t { Auto = 0, AiPerson = 1, InputAlpha = 2, WholeFrame = 3 };

// Size of the refined mask for an output: the output's shape, at most 1280
// pixels on the longer side.
struct MaskSize {
    int32_t width;
    int32_t height;
};
MaskSize maskSizeFor(int32_t outputWidth, int32_t outputHeight);
// The analysis picture the networks see: always kAnalysisWidth wide; its
// rows, from analysisHeightFor, are kWideAnalysisHeight for outputs at least
// 1.3 times as wide as high, else kSquareAnalysisHeight.
constexpr int32_t kAnalysisWidth = 256;
constexpr int32_t kWideAnalysisHeight = 144;
constexpr int32_t kSquareAnalysisHeight = 256;
int32_t analysisHeightFor(int32_t outputWidth, int32_t outputHeight);

// Read-backs in flight at most: the ring of pixel-pack buffers, one per slot.
constexpr int kPackSlots = 3;

// GLSL bodies of the mask passes (completed by buildFragmentSource); the
// analysis picture and the face crop are drawn with kWorkerPictureBody.
extern const char* const kSubjectRefineBody;  // joint bilateral up-sampling of the mask
extern const char* const kSubjectAlphaBody;   // the input's alpha as the mask

// What travels with a picture to the analysis thread.
struct PictureNote {
    int32_t width = 0;
    int32_t height = 0;
    bool hasFaceCrop = false;  // the kFaceCropSize x kFaceCropSize crop follows the picture
    float faceRegion[4] = {};  // x, y, w, h of the crop in input coordinates
    double captureTime = 0.0;  // `time` of the frame the picture shows
};

// What the analysis thread publishes for one picture.
struct AnalysisResult {
    std::vector<uint8_t> mask;  // one byte per analysis pixel, bottom row first
    int32_t width = 0;
    int32_t height = 0;
    SubjectInfo measured;  // the picture's measurements, as they are
    MaskMotion motion;     // how the figure in `mask` moves
    uint64_t epoch = 0;    // of the picture
};

// What the render thread and the analysis thread share, behind the worker's mutex.
struct AnalysisExchange {
    PictureNote picture;  // of the picture handed over last
    // Counts the rests of the analysis; a picture belongs to the epoch in
    // which the thread took it, and only results of the current one are drawn.
    uint64_t epoch = 0;
    float frameAspect = 16.0f / 9.0f;
    // The height of the pictures the render thread is about to send: the
    // thread loads that network before the first arrives.
    int32_t expectedHeight = kWideAnalysisHeight;
    float faceRegion[4] = {0.35f, 0.55f, 0.3f, 0.3f};  // x, y, w, h of the next face crop
    AnalysisResult result;
};

class Subject {
  public:
    Subject() = default;
    ~Subject();
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    // Render thread, GL context current. Builds programs, textures and the
    // read-back buffers; starts no thread.
    bool init();
    // Render thread, once per frame on which the look uses the analysis.
    // Leaves `outputFbo` bound and the GL state as described in subject.cpp.
    void update(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, int32_t mode,
                float edgeSoft, bool faceCrop, double time, double delta, uint32_t outputFbo);
    // Render thread: stops the analysis thread, deletes every GL object.
    void release();
    // Render thread, on a frame on which the look does not use the analysis
    // (Mix at rest, or a look that does not want it this frame). The next
    // update starts afresh: nothing of a picture taken before is drawn after.
    void rest();

    // Starts the analysis thread, which loads the network for pictures
    // `expectedHeight` rows high while the first is on its way.
    void startAnalysis(int32_t expectedHeight);
    // Asks the analysis thread to end and joins it; a picture in processing is
    // finished and published first, a pending one is dropped.
    void stop();

    Program downProgram;
    Program refineProgram;
    Program alphaProgram;
    uint32_t vertexArray = 0;
    Target analysisTarget;          // RGBA8, analysisWidth x analysisHeight
    Target faceTarget;              // RGBA8, kFaceCropSize x kFaceCropSize
    Target maskTarget;              // R8 at mask resolution: what the look samples
    Texture maskUpload;             // R8: the network mask as the thread delivered it
    PictureSampler pictureSampler;  // how every pass reads the host's input
    uint32_t packBuffers[kPackSlots] = {};
    __GLsync* fences[kPackSlots] = {};  // null = slot free
    int32_t slotWidth[kPackSlots] = {};
    int32_t slotHeight[kPackSlots] = {};
    float slotFaceRegion[kPackSlots][4] = {};
    bool slotHasFace[kPackSlots] = {};
    double slotCaptureTime[kPackSlots] = {};  // `time` of the frame each slot's picture shows
    double lastReadbackTime = -1.0;
    bool ready = false;
    int32_t analysisWidth = kAnalysisWidth;
    int32_t analysisHeight = kWideAnalysisHeight;

    // Skips a picture it fails at and goes on with the next.
    Worker<AnalysisExchange> worker;
    // Render thread only:
    SubjectInfo goal;
    uint64_t consumedSerial = 0;
    // Render thread only:
    SubjectInfo info;     // published: smoothed, then carried along with the figure; what the look sees
    SubjectInfo settled;  // the smoothing, where the figure was when the last consumed picture was captured
    MaskMotion motion;    // of the last consumed result
    float displacement[2] = {0.0f, 0.0f};  // where this frame's mask and measurements are carried, texture units
    bool haveResult = false;
    bool resting = false;  // the analysis was not used on the last frame

  private:
    void run();
    struct AnalysisState;
    static Net& personNet(AnalysisState& state, int32_t height);
    void processPicture(AnalysisState& state, const PictureNote& picture, uint64_t pictureEpoch);
    void resume();
    void collectReadbacks();
    void issueReadback(uint32_t inputTexture, float maxU, float maxV, bool inputAlphaMode, bool faceCrop, double time,
                       uint32_t outputFbo, bool workerIdle);
    enum class MaskSource { Alpha, Network, Clear };
    MaskSource maskSource(PersonMode mode) const;
    void consumeResult(PersonMode mode, double time);
    void smooth(double delta);
    void publishInfo();
    void renderMask(uint32_t inputTexture, float maxU, float maxV, MaskSource source, float edgeSoft, int32_t maskWidth,
                    int32_t maskHeight, uint32_t outputFbo);
};

}  // namespace fx

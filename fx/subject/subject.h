// The subject analysis: separates the performer from the background and
// measures them, without ever making the host's render thread wait.
//
// One object per plugin instance, in three parts:
// - the read-back ring (readback_ring.h), which reduces the input to a small
//   analysis picture on the GPU and hands finished read-backs to the worker;
// - the worker (analysis.h), a thread that segments each picture on the CPU
//   and publishes a mask, the measurements and the figure's velocity into the
//   one record it shares with the render thread;
// - the mask renderer (mask_renderer.h), which draws the mask the look
//   samples: the network's mask refined against the full-size input, or the
//   input's own alpha.
//
// Each frame that uses the analysis, update runs these steps in this order
// (subject.cpp); the order matters:
// 1. Collect: of the read-backs that have finished, the one issued last goes
//    to the worker if it is idle (ReadbackRing::collect).
// 2. Issue: this frame's picture, with the crops the last result asked for,
//    is drawn and read back, when one is due and the worker idle (feed).
//    After 1, so that a worker that just took a picture is not sent another.
// 3. Take the result: the worker's newest result of this epoch; its mask
//    bytes are uploaded and its measurements become `newest`, `smoothed`
//    moved with the figure from the old picture's capture to the new one's
//    (takeResult).
// 4. Smooth: `smoothed` approaches `newest` over the frame's time (smooth).
// 5. Carry: the network's mask is carried along the figure's velocity for the
//    time since its picture was captured, at most 0.5 s and a quarter of the
//    frame (maskDisplacement, motion.h); the input's alpha is not carried.
// 6. Show: `shown`, what the look reads, is `smoothed` carried as far (show).
// 7. Render: the mask renderer draws the mask with that carry, and leaves
//    the frame's output framebuffer bound (MaskRenderer::render).
// At Whole Frame update only drops the mask and rests the analysis.
//
// A frame that does not use the analysis rests it (rest): through
// a short rest the pictures keep coming and the results keep being taken, so
// that the figure is there, current, on the first frame after it (a strobed
// Mix, a host that bypasses every other frame); after a longer one the
// analysis starts afresh, and nothing of a picture taken before is drawn.
#pragma once

#include <cstdint>

#include "fx/effect/frame_context.h"
#include "fx/subject/analysis.h"
#include "fx/subject/mask_renderer.h"
#include "fx/subject/motion.h"
#include "fx/subject/readback_ring.h"

namespace fx {

// The "Person" parameter, rounded to the nearest integer. Any value other than
// 0, 2 and 3 behaves like AiPerson.
enum class PersonMode : int32_t { Auto = 0, AiPerson = 1, InputAlpha = 2, WholeFrame = 3 };

// The look's settings for the analysis, for one frame.
struct SubjectSettings {
    PersonMode mode = PersonMode::Auto;  // the "Person" parameter, rounded
    float edgeSoft = 0.0f;
    bool faceCrop = false;  // the look wants the face found
};

// The stages of the measurements on the render thread, from the worker's
// newest result to what the look sees.
struct SubjectStages {
    SubjectInfo newest;    // the last result taken, as measured: what the smoothing approaches
    SubjectInfo smoothed;  // approaches `newest` over time, where the figure was when its picture was captured
    SubjectInfo shown;     // `smoothed` carried along with the figure to now: what the look sees
};

// How long a rest keeps the pictures coming, seconds of the analysis clock: a
// strobed Mix or a host that bypasses some frames finds the figure current
// when the effect comes back on; a longer rest costs no analysis at all.
constexpr double kShortRest = 1.0;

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
    // `now` is the analysis clock (the host's time, seconds): pictures are
    // paced and carried by it. Leaves `frame.outputFbo` bound; every other
    // state it sets is a row of the host-state table (fx/gl/state.h), handed
    // back by the caller's guard.
    void update(const FrameContext& frame, const SubjectSettings& settings, double now);
    // Render thread: stops the analysis thread, deletes every GL object.
    void release();
    // Render thread, on a frame on which the look does not use the analysis
    // (Mix at rest, or a look that does not want it this frame). For the
    // first kShortRest seconds of a rest, read-backs are still issued and
    // collected and results taken (no mask is drawn); an update after a
    // longer rest starts afresh: nothing of a picture taken before is drawn.
    void rest(const FrameContext& frame, double now);

    // Starts the analysis thread, which loads the network for pictures
    // `expectedHeight` rows high while the first is on its way.
    void startAnalysis(int32_t expectedHeight);
    // Asks the analysis thread to end and joins it; a picture in processing is
    // finished and published first, a pending one is dropped.
    void stop();

    // What the look sees of the performer.
    const SubjectInfo& shown() const { return stages.shown; }
    // Whether a result of the current stage was taken.
    bool hasResult() const { return haveResult; }
    // Where this frame's mask and measurements were carried, texture units.
    const float* displacement() const { return carried; }
    const MaskRenderer& mask() const { return maskRenderer; }
    ReadbackRing& readbacks() { return ring; }
    // The hand-over to the analysis thread and what it publishes. Skips a
    // picture it fails at and goes on with the next.
    AnalysisWorker& worker() { return analysisWorker; }

  private:
    MaskSource maskSource(PersonMode mode) const;
    void keepPace(const FrameContext& frame, double now);
    // Issues the next read-back when it is due and the worker is idle.
    void feed(const FrameContext& frame, const SubjectSettings& settings, double now);
    void restartAnalysis();
    void takeResult(PersonMode mode, double now);
    void smooth(double delta);
    void show();

    ReadbackRing ring;
    MaskRenderer maskRenderer;
    AnalysisWorker analysisWorker;
    uint32_t vertexArray = 0;
    bool ready = false;
    // Render thread only:
    uint64_t consumed = 0;  // the worker's result last taken, counted as AnalysisWorker::published counts
    SubjectStages stages;
    MaskMotion motion;                // of the last result taken
    float carried[2] = {0.0f, 0.0f};  // where this frame's mask and measurements are carried, texture units
    AnalysisResult taken;             // the masks of the result last taken, swapped out of the worker's record
    bool haveResult = false;
    bool resting = false;          // the analysis was not used on the last frame
    double restStart = 0.0;        // the analysis clock on the first frame of the rest
    SubjectSettings lastSettings;  // of the last frame that used the analysis
};

}  // namespace fx

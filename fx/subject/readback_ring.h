// Feeding the analysis thread without stalling the render thread: the
// analysis picture (and the face crop) is drawn small on the GPU, read into
// one of kPackSlots pixel-pack buffers, and collected only once its fence has
// signalled (polled with timeout 0). Of the read-backs that have arrived, the
// newest is handed over, and only while the thread is idle; the others are
// dropped, so at most one picture ever waits. Pictures are taken at most 30
// times a second; a few times a second one of them brings the whole frame at
// the person detector's size along too (kPeopleInterval).
#pragma once

#include <cstdint>

#include "fx/gl/program.h"
#include "fx/gl/target.h"
#include "fx/subject/analysis.h"

struct __GLsync;

namespace fx {

// Read-backs in flight at most: the ring of pixel-pack buffers, one per slot.
constexpr int kPackSlots = 3;
// How often the person detector sees the whole frame, seconds of the
// analysis clock: a picture brings it its picture this often, or each of its
// two tiles of a wide frame in turn twice as often, so that a performer who
// walks on is a figure within half a second.
constexpr double kPeopleInterval = 0.2;

// One picture's read-back request for the frame.
struct ReadbackRequest {
    uint32_t inputTexture = 0;
    uint32_t inputSampler = 0;
    float maxUV[2] = {1.0f, 1.0f};
    int32_t analysisHeight = kWideAnalysisHeight;
    float frameAspect = 16.0f / 9.0f;  // the output's width over its height
    bool faceCrop = false;             // read the face crop along with the picture
    double time = 0.0;                 // the analysis clock: the picture's capture time
    uint32_t outputFbo = 0;            // drawn into instead where a target of ours could not be made
};

class ReadbackRing {
  public:
    ReadbackRing() = default;
    ReadbackRing(const ReadbackRing&) = delete;
    ReadbackRing& operator=(const ReadbackRing&) = delete;

    // Render thread, GL context current: the down-sampling program and the
    // pack buffers.
    bool create();
    void destroy();

    // Hands the newest read-back that has arrived to `worker` while it is
    // idle; every other one that has arrived is dropped.
    void collect(AnalysisWorker& worker);
    // Issues a read-back when one is `wanted` (the worker is idle and the
    // mode uses the network), is due, and a slot is free; `faceRegion` is
    // where the face crop is taken, `crops` the figures' crops drawn with the
    // picture. With `faceCrop`, keeps the crop's target ready even when
    // nothing is issued.
    void issue(const ReadbackRequest& request, const float (&faceRegion)[4], const FigureCrops& crops, bool wanted,
               uint32_t vertexArray);
    // Read-backs in flight are dropped, nothing is collected from them.
    void cancel();
    // Cancels and forgets the pacing: the next issue is due at once.
    void restart();

    // When the last picture was taken, on the analysis clock; negative before
    // the first.
    double lastReadbackTime() const { return lastTime; }
    // Read-backs issued and not yet collected.
    int inFlight() const;

  private:
    Program downProgram;
    Target analysisTarget;  // RGBA8, kAnalysisWidth x the picture's height, times 1 + kMaxCropsPerPicture
    Target peopleTarget;    // RGBA8, PersonDetector::kWidth x kHeight
    Target faceTarget;      // RGBA8, kFaceCropSize x kFaceCropSize
    uint32_t packBuffers[kPackSlots] = {};
    __GLsync* fences[kPackSlots] = {};     // null = slot free
    PictureNote notes[kPackSlots];         // what each slot's picture is
    uint64_t issueOrder[kPackSlots] = {};  // when each slot's read-back was issued, counted by `issued`
    uint64_t issued = 0;
    double lastTime = -1.0;
    double lastPeopleTime = -1.0;  // of the last picture that brought the people picture; negative = due
    int32_t nextPeopleTile = 0;    // on a frame that has two, the tile the next people picture shows
};

}  // namespace fx

// The analysis thread: one per Subject. It waits for a handed-over picture,
// segments it on the CPU, measures the person, and publishes the mask and the
// measurements.
#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "fx/fault_injection.h"
#include "fx/gl/worker_readback.h"
#include "fx/log.h"
#include "fx/nn/model.h"
#include "fx/nn/net.h"
#include "fx/people/person_detector.h"
#include "fx/platform.h"
#include "fx/subject/analysis.h"
#include "fx/subject/bridge.h"
#include "fx/subject/face.h"
#include "fx/subject/face_detect.h"
#include "fx/subject/figure_crops.h"
#include "fx/subject/measure.h"
#include "fx/subject/motion.h"

namespace fx {

namespace {

// Process-wide: a skipped picture is reported once per process, whichever
// analysis thread meets it first.
std::atomic<bool> skippedPictureLogged{false};

// A probability map (network order) with the size of its picture; empty and
// 0 x 0 when there is none.
struct ProbabilityMap {
    std::vector<float> values;
    int32_t width = 0;
    int32_t height = 0;

    // Holds a whole map of a picture of this size.
    bool fits(int32_t pictureWidth, int32_t pictureHeight, size_t pixels) const {
        return width == pictureWidth && height == pictureHeight && values.size() == pixels;
    }
    void clear() {
        values.clear();
        width = height = 0;
    }
};

// Everything the thread keeps from picture to picture; never shared.
struct AnalysisState {
    Net wideNet;    // kWideAnalysisHeight rows
    Net squareNet;  // kSquareAnalysisHeight rows
    Net faceNet;
    FaceAnchors anchors;
    std::vector<uint8_t> picture;
    std::vector<float> probability;
    // The steadied map of the last picture analysed whole, which the next is
    // steadied against: measureSubject replaces its values, and its size is
    // recorded once the picture's result is published.
    ProbabilityMap previous;
    MeasureWorkspace workspace;
    std::vector<uint8_t> mask;
    // The network's own map of the previous picture, before the temporal
    // smoothing (which pulls a moving figure back toward where it was).
    ProbabilityMap rawPrevious;
    ShiftWorkspace shiftWorkspace;
    MotionTracker tracker;
    std::vector<float> followedPrevious;  // `previous` carried along the figure's last shift
    DropoutBridge bridge;
    PersonDetector detector;
    std::vector<DetectedPerson> detected;  // in the last people picture, input texture units
    CropAnalysis crops;
    std::vector<uint8_t> cropMasks[kMaxTrackedFigures];
    uint64_t epoch = 0;  // of the pictures the state above was carried through

    // A picture taken after the analysis rested owes nothing to the ones before.
    void forgetPictures() {
        previous.clear();
        rawPrevious.clear();
        tracker = MotionTracker{};
        resetBridge(bridge);
        forgetCrops(crops);
    }
};

// The person network for pictures `height` rows high, loaded on first use.
Net& personNet(AnalysisState& state, int32_t height) {
    const bool wide = height == kWideAnalysisHeight;
    Net& net = wide ? state.wideNet : state.squareNet;
    if (net.layers.empty()) net.load(wide ? subjectWideModel : subjectSquareModel);
    return net;
}

// The persons the detector finds in the people picture `rgba` (bottom row
// first) of `picture`, into `state.detected` as boxes in input texture
// units. A person at an edge of the tile that is not the frame's is left
// out: the other tile shows them whole. The detector is loaded on first use.
void detectPersons(AnalysisState& state, const uint8_t* rgba, const PictureNote& picture) {
    if (!state.detector.loaded() && !state.detector.load()) throw std::bad_alloc();
    state.detector.fillRgbaBottomUp(rgba);
    const std::vector<PersonDetection>& found = state.detector.run();
    const float(&region)[4] = picture.peopleRegion;
    const float(&tile)[4] = picture.peopleTile;
    constexpr float kEdge = 0.01f;
    state.detected.clear();
    for (const PersonDetection& detection : found) {
        float inPicture[4];
        boxInTexture(detection, inPicture);
        DetectedPerson person;
        float inTile[4];
        for (int c = 0; c < 4; ++c) {
            inTile[c] = std::clamp((inPicture[c] - region[c % 2]) / region[2 + c % 2], 0.0f, 1.0f);
            person.box[c] = tile[c % 2] + inTile[c] * tile[2 + c % 2];
        }
        if ((tile[0] > 0.0f && inTile[0] < kEdge) || (tile[0] + tile[2] < 1.0f && inTile[2] > 1.0f - kEdge)) continue;
        person.score = detection.score;
        person.centreScore = detection.centerScore;
        state.detected.push_back(person);
    }
}

// Segments and measures one picture: W x H RGBA bytes, bottom row first,
// followed by the figures' crops (each W x H), the people picture when there
// is one and the kFaceCropSize x kFaceCropSize face crop when there is one.
// The result is published through the worker.
void processPicture(AnalysisWorker& worker, AnalysisState& state, const PictureNote& picture, uint64_t pictureEpoch) {
    if (faultHits(Fault::AnalysisAllocation)) throw std::bad_alloc();
    const int32_t width = picture.width;
    const int32_t height = picture.height;
    const bool hasFaceCrop = picture.hasFaceCrop;
    const double captureTime = picture.captureTime;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t faceBytes = hasFaceCrop ? kFaceCropBytes : 0;
    const size_t cropBytes = pixels * 4 * static_cast<size_t>(1 + picture.crops.count);
    const size_t pictureBytes = cropBytes + (picture.hasPeoplePicture ? kPeoplePictureBytes : 0);
    Net& net = personNet(state, height);
    const TensorDesc& inputShape = net.tensors[net.inputIndex];
    // Pictures come from our own read-back, sized by the same rule as the
    // nets; anything else is a defect that must not reach the engine.
    if (inputShape.h != height || inputShape.w != width || state.picture.size() < pictureBytes + faceBytes)
        throw std::logic_error("analysis picture does not fit the network");

    // Network rows run from the top; the read-back's from the bottom.
    float* input = net.buffers[net.inputIndex].data();
    const int32_t transparent =
        unpackPicture(state.picture.data(), width, height, input, [](uint8_t byte) { return byte * kByteToUnit; });
    net.run();
    const FloatBuffer& output = net.buffers[net.outputIndex];
    state.probability.assign(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(pixels));
    const bool missed = faultHits(Fault::PersonMissed);
    if (missed) std::fill(state.probability.begin(), state.probability.end(), 0.0f);

    const bool haveShift = state.rawPrevious.fits(width, height, pixels);
    MapShift shift;
    if (haveShift)
        shift = estimateShift(state.rawPrevious.values.data(), state.probability.data(), width, height,
                              state.shiftWorkspace);
    MaskMotion motion = trackMotion(state.tracker, shift, haveShift, width, height, captureTime);
    state.rawPrevious.values.assign(state.probability.begin(), state.probability.end());
    state.rawPrevious.width = width;
    state.rawPrevious.height = height;
    // measureSubject steadies `probability` in place; the bridge judges this
    // picture by what the network itself found, kept here for the next shift.
    const float* networkOutput = state.rawPrevious.values.data();

    const float* followed = nullptr;
    // measureSubject decides whether the previous map is this picture's
    // predecessor; here only that it can be read whole.
    if (shift.confidence > 0.0f && state.previous.values.size() == pixels) {
        state.followedPrevious.resize(pixels);
        followShift(state.previous.values.data(), width, height, shift, state.followedPrevious.data());
        followed = state.followedPrevious.data();
    }

    SubjectInfo result;
    measureSubject(state.probability.data(), state.previous.values, followed, state.previous.width,
                   state.previous.height, width, height, input, transparent, state.workspace, result, state.mask);
    const bool bridged = bridgeDropout(state.bridge, networkOutput, state.previous.values, input, width, height,
                                       captureTime, result, motion, state.mask);
    if (bridged) {
        // The next picture's shift is measured from where the held figure
        // stood in this one, and starts from its velocity: the first result
        // that finds the figure again is carried as the ones before the miss.
        state.rawPrevious.values.assign(state.previous.values.begin(), state.previous.values.end());
        state.tracker.velocity[0] = motion.velocity[0];
        state.tracker.velocity[1] = motion.velocity[1];
    }
    // A bridged result keeps the held figure's face with the rest of it.
    if (!bridged && result.hasPerson && hasFaceCrop) {
        detectFace(state.faceNet, state.anchors, state.picture.data() + pictureBytes, picture.faceRegion, result);
    } else if (!bridged) {
        result.hasFace = false;
        std::fill(result.face, result.face + 4, 0.0f);
        result.faceScore = 0.0f;
    }

    // Who is a person, when this picture brings the detector its picture.
    if (picture.hasPeoplePicture) detectPersons(state, state.picture.data() + cropBytes, picture);

    // The network's input is free again: the crops go through it now.
    const float frameAspect = worker.withShared([](const AnalysisExchange& shared) { return shared.frameAspect; });
    FigureCrops drawnCrops;
    MaskMotion cropMotions[kMaxTrackedFigures];
    analyseCrops(net, &state.detector, state.picture.data() + pixels * 4, picture, missed, frameAspect,
                 picture.hasPeoplePicture ? &state.detected : nullptr, state.previous.values.data(), state.mask, result,
                 state.crops, drawnCrops, state.cropMasks, cropMotions);

    worker.publish([&](AnalysisExchange& shared) {
        shared.result.mask.swap(state.mask);
        shared.result.crops = drawnCrops;
        for (int32_t crop = 0; crop < drawnCrops.count; ++crop) {
            shared.result.cropMasks[crop].swap(state.cropMasks[crop]);
            shared.result.cropMotions[crop] = cropMotions[crop];
        }
        // A picture taken before a rest must not steer the crops after it.
        if (pictureEpoch == shared.epoch) shared.nextCrops = nextCrops(state.crops);
        shared.result.width = width;
        shared.result.height = height;
        shared.result.measured = result;
        shared.result.motion = motion;
        shared.result.epoch = pictureEpoch;
        if (result.hasPerson) nextFaceRegion(result, shared.frameAspect, shared.faceRegion);
    });
}

}  // namespace

void runAnalysis(AnalysisWorker& worker) {
    useDefaultFloatingPointMode();
    nameCurrentThread("zoq-analysis");
    AnalysisState state;
    state.anchors = faceAnchors();

    // The first picture is on its way back from the GPU: load its network
    // meanwhile rather than after it arrives.
    const int32_t firstHeight = worker.withShared([](const AnalysisExchange& shared) { return shared.expectedHeight; });
    try {
        personNet(state, firstHeight);
        state.detector.load();
    } catch (...) {
        // The first picture loads it again.
        if (!skippedPictureLogged.exchange(true)) logMessage("analysis frame skipped (exception)");
    }
    PictureNote picture;
    uint64_t pictureEpoch = 0;
    while (worker.take(state.picture, [&](const AnalysisExchange& shared) {
        picture = shared.picture;
        pictureEpoch = shared.epoch;
    })) {
        if (pictureEpoch != state.epoch) {
            state.forgetPictures();
            state.epoch = pictureEpoch;
        }
        try {
            processPicture(worker, state, picture, pictureEpoch);
            state.previous.width = picture.width;
            state.previous.height = picture.height;
        } catch (...) {
            if (!skippedPictureLogged.exchange(true)) logMessage("analysis frame skipped (exception)");
            worker.skip();
        }
    }
}

}  // namespace fx

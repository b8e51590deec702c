// Motion compensation of the person mask.
//
// A result reaches the screen two to three frames after its picture was
// captured (read back one frame later, analysed while the next frame renders),
// so a moving performer's mask trails them. The analysis thread estimates how
// the figure moved between its last two probability maps, as one global shift
// (an arm going up barely moves it), and turns that into a velocity; the render
// thread samples the mask displaced by velocity x (now - capture time).
//
// A velocity that is exactly zero gives a displacement of exactly zero, so a
// still performer's mask is the one the mask alone would give, byte for byte.
#pragma once

#include <cstdint>
#include <vector>

namespace fx {

// How the figure moved from one probability map to the next, in analysis
// pixels (x to the right, y down the network's rows), and how far the
// estimate can be trusted, 0..1.
struct MapShift {
    float dx = 0.0f;
    float dy = 0.0f;
    float confidence = 0.0f;
};

// Storage of estimateShift, kept by the caller so that pictures of an
// unchanged size allocate nothing. Its contents mean nothing between calls.
struct ShiftWorkspace {
    std::vector<float> previousLevels;
    std::vector<float> currentLevels;
};

// The global shift that best carries `previous` onto `current` (both width x
// height probabilities, network order): a coarse-to-fine search over whole
// pixels of a three-level pyramid, then a parabola through the finest costs
// for the fraction. A shift that does not clearly beat standing still is
// (0, 0) with confidence 0.
MapShift estimateShift(const float* previous, const float* current, int32_t width, int32_t height,
                       ShiftWorkspace& work);

// `map` (width x height, network order) carried along `shift`: each value is
// read from (x - dx, y - dy), between the four nearest pixels, the edge
// repeated outside. The temporal smoothing of a walking figure's map steadies
// it against the previous map carried along this way: against the previous
// map as it was, each edge would be pulled back toward where it stood.
void followShift(const float* map, int32_t width, int32_t height, const MapShift& shift, float* moved);

// The velocity that goes with a result, and when its picture was captured.
struct MaskMotion {
    double captureTime = -1.0;         // update's `time` when the picture was read back; negative = none
    float velocity[2] = {0.0f, 0.0f};  // texture units per second, y up
};

// The analysis thread's velocity, carried from picture to picture.
struct MotionTracker {
    double lastCaptureTime = -1.0;
    float velocity[2] = {0.0f, 0.0f};
};

// Folds one picture's shift into the tracker and returns the velocity to
// publish with it. `shift` is in pixels of a width x height picture captured
// at `captureTime`; `haveShift` is false when there was no previous map of the
// same size to compare with. The velocity is damped when the estimate is
// unsure and on a change of direction, and is zero after a gap of more than
// a second.
MaskMotion trackMotion(MotionTracker& tracker, const MapShift& shift, bool haveShift, int32_t width, int32_t height,
                       double captureTime);

// Where the mask captured under `motion` is displaced at `now`, in texture
// units: velocity x (now - capture time), the time and the result capped.
void maskDisplacement(const MaskMotion& motion, double now, float displacement[2]);

}  // namespace fx

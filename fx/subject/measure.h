// Measurements of the performer from one output of the segmentation network:
// the steadied mask, the largest person region's box and head, coverage,
// motion, the alpha flag and the luma percentiles of the person and the frame.
//
// Plain single-threaded arithmetic on the analysis picture (256 x 144 or
// 256 x 256). Maps are in network order: row 0 at the top, rows of `width`
// pixels. The analysis thread owns every buffer passed in, so that a picture of
// an unchanged size allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"

namespace fx {

constexpr int32_t kLumaBins = 64;

// Working storage of measureSubject, kept by the caller from picture to picture.
// Its contents mean nothing between calls.
struct MeasureWorkspace {
    std::vector<int32_t> labels;  // per pixel: region label from 1, or -1 for background
    std::vector<int32_t> stack;   // pixels waiting in the region fill
    int32_t frameHistogram[kLumaBins] = {};
    int32_t personHistogram[kLumaBins] = {};
};

// Measures one picture of width x height pixels.
//  probability       the network's person probabilities; smoothed in place
//                    against `previous` when the picture size is unchanged
//  previous          the smoothed map of the previous picture; replaced by this one's
//  followedPrevious  `previous` carried along the figure's shift since then
//                    (followShift), or null when it stood still: the smoothing
//                    steadies against it, while `motion` is still the change
//                    from `previous`
//  previousWidth/Height  size of the previous picture, 0 x 0 when there was none
//  colours           R, G, B per pixel, 0..1, as given to the network
//  transparentCount  pixels whose alpha byte is below 128
//  info              receives hasPerson, box, head, coverage, motion,
//                    inputHasAlpha, personLuma and frameLuma; the face fields
//                    are left alone
//  mask              receives one byte per pixel, bottom row first (GL order)
// A size of zero or less in either direction measures as an empty picture.
void measureSubject(float* probability, std::vector<float>& previous, const float* followedPrevious,
                    int32_t previousWidth, int32_t previousHeight, int32_t width, int32_t height, const float* colours,
                    int32_t transparentCount, MeasureWorkspace& work, SubjectInfo& info, std::vector<uint8_t>& mask);

// Steadies the new map `p` against the previous one `q` (n values each). Each
// value moves from its previous one toward the new: a confident new value
// (near 0 or 1) is taken almost at once, an undecided one (near 0.5) only
// 35 % of the way, which keeps the mask's edge from flickering between
// analyses.
void smoothProbability(float* p, const float* q, int32_t n);

// The mask byte of a probability: the nearest integer to clamp(p, 0, 1) x 255,
// halves away from zero; a NaN gives 0.
uint8_t probabilityByte(float p);

// Rec. 709 luma of one pixel of a network input (R, G, B, 0..1).
float pixelLuma(const float* rgb);

}  // namespace fx

// What the plugin hands its look every frame, and the subject analysis'
// results inside it.
#pragma once

#include <cstdint>

namespace fx {

// Measurements of the performer. Coordinates are texture coordinates of the
// output frame (0..1, origin at the lower left, y up). A fresh record holds
// what every look sees before the first analysis result.
struct SubjectInfo {
    bool hasPerson = false;                   // a person region above 0.25 % of the picture
    float box[4] = {0.3f, 0.1f, 0.7f, 0.9f};  // x0, y0 (lower edge), x1, y1
    float head[3] = {0.5f, 0.8f, 0.06f};      // centre x, y; radius in picture heights
    bool hasFace = false;
    float face[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // x0, y0, x1, y1
    float faceScore = 0.0f;
    float coverage = 0.0f;                      // fraction of pixels with probability >= 0.5
    float motion = 0.0f;                        // mean absolute change since the previous analysis
    bool inputHasAlpha = false;                 // more than 0.5 % of pixels below alpha 128
    float personLuma[3] = {0.1f, 0.45f, 0.9f};  // 10 %, 50 %, 90 % points
    float frameLuma[3] = {0.1f, 0.45f, 0.9f};
};

// Built on the plugin's stack for one frame; valid only during the look's render.
struct FrameContext {
    int32_t x = 0;  // output viewport in the host's framebuffer: lower-left corner...
    int32_t y = 0;
    int32_t width = 0;  // ...and size in pixels
    int32_t height = 0;
    double time = 0.0;   // seconds since the instance's time origin
    double delta = 0.0;  // seconds since the previous frame, limited by the plugin
    int64_t frame = 0;   // frames processed before this one
    float bpm = 120.0f;
    float barPhase = 0.0f;      // [0, 1)
    uint32_t inputTexture = 0;  // premultiplied alpha
    uint32_t inputSampler = 0;  // the instance's sampler object: every read of inputTexture uses it (fx/gl/sampler.h)
    float maxUV[2] = {1.0f, 1.0f};         // used part of the input texture
    uint32_t maskTexture = 0;              // red = person; never 0
    bool personActive = false;             // the mask separates a person (else it stands for the whole frame)
    const SubjectInfo* subject = nullptr;  // never null when handed to a look
    uint32_t outputFbo = 0;
    bool outputSrgbWrites = false;  // the host's sRGB encoding, kept for the pass into outputFbo (prepareHostPass)
    const float* params = nullptr;  // parameter values in host order, the look's own first
    float mix = 1.0f;
};

}  // namespace fx

/*
 * Computes on the CPU what the look should write for each pixel and sorts the rendered pixels into
 * exact, allowed and failed. A Model is built once per frame and turns the raw parameters into
 * cell size, stripe period, luma range and colours. For each pixel compareBayer finds the cell,
 * the texel at the cell's centre, its levelled value and the cell's threshold, then has
 * Model::pixel compose the outcome. Where rounding could go either way, floorCandidates supplies a
 * second choice. The model's own choice is tried first, and that order is what separates exact
 * from allowed.
 */
#include "bayer_model.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace zoqtest {

namespace {

constexpr float kCellTolerance = 1e-3f;
constexpr float kTexelTolerance = 2e-3f;
constexpr float kBitTolerance = 1e-4f;
constexpr float kNoiseBitTolerance = 1e-2f;

float fract(float v) { return v - std::floor(v); }
float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }

struct Candidates {
    int value[2];
    int count;
};

// floor(q), plus the other side when q is within `tolerance` of an integer.
Candidates floorCandidates(float q, float tolerance) {
    const int below = int(std::floor(q));
    const int nearest = int(std::nearbyint(q));
    if (std::fabs(q - float(nearest)) >= tolerance) return {{below, 0}, 1};
    return {{below, below == nearest ? nearest - 1 : nearest}, 2};
}

void bgColour(int k, float out[3]) {
    static const float colours[6][3] = {{0.882f, 0.004f, 0.012f}, {0.05f, 0.20f, 0.85f}, {0.05f, 0.65f, 0.25f},
                                        {0.98f, 0.85f, 0.05f},    {0.02f, 0.02f, 0.02f}, {0.88f, 0.87f, 0.85f}};
    // A value outside the table falls back to entry 0, red, so 7 gives the same colour as 0.
    if (k < 1 || k > 5) k = 0;
    for (int c = 0; c < 3; ++c) out[c] = colours[k][c];
}

struct Model {
    // Held by reference, and the frame itself points to its picture and mask, so all of them must
    // outlive the model.
    const BayerFrame& f;
    int w, h;
    float ps;
    float scanPeriod;
    float range[3];
    int matrix, background;
    float bg[3];

    explicit Model(const BayerFrame& frame) : f(frame), w(frame.input->width), h(frame.input->height) {
        // Cell size scales with the shorter side, so a portrait frame gets the cells of its
        // landscape twin. Pixel Size 0.3 squares to 0.09 and gives 2.71 pixels at 1080 and 1.355
        // at 540.
        const float u = std::min(float(w), float(h)) / 1080.0f;
        ps = mixf(1.0f, 20.0f, f.params[0] * f.params[0]) * u;
        scanPeriod = std::max(2.0f, float(h) / 640.0f);
        const float fixedRange[3] = {0.05f, 0.5f, 0.95f};
        for (int i = 0; i < 3; ++i) range[i] = f.personActive ? f.personLuma[i] : fixedRange[i];
        // Options round to the nearest index: 1.4 becomes 1 and 1.5 becomes 2.
        matrix = int(f.params[1] + 0.5f);
        background = int(f.params[5] + 0.5f);
        bgColour(int(f.params[4] + 0.5f), bg);
    }

    const uint8_t* texel(int x, int y) const { return &f.input->rgba[(size_t(y) * w + x) * 4]; }

    // Texel read at the centre of `cell` along one axis of `size` pixels.
    Candidates centreTexel(int cell, int size) const {
        const float cuv = (float(cell) + 0.5f) * ps / float(size);
        const float t = clamp01(cuv) * float(size);
        Candidates c = floorCandidates(t, kTexelTolerance);
        // A centre at or past the far edge is clamped to t = size, one beyond the last texel, so
        // the index needs its own clamp.
        for (int i = 0; i < c.count; ++i) c.value[i] = std::min(std::max(c.value[i], 0), size - 1);
        return c;
    }

    float levelled(int tx, int ty) const {
        const uint8_t* t = texel(tx, ty);
        const float a = float(t[3]) / 255.0f;
        float rgb[3] = {0.0f, 0.0f, 0.0f};
        // The input is premultiplied, so colour is divided by alpha before luma is taken. At
        // almost no alpha it stays black, which avoids dividing by zero.
        if (a > 0.0001f)
            for (int c = 0; c < 3; ++c) rgb[c] = (float(t[c]) / 255.0f) / a;
        const float l = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
        // The floor of 0.08 keeps a narrow or empty luma range from dividing by zero or blowing up
        // contrast. Level then shifts the result by up to 0.3 either way.
        float v = clamp01((l - range[0]) / std::max(range[2] - range[0], 0.08f)) + (f.params[2] - 0.5f) * 0.6f;
        return clamp01((v - 0.5f) * mixf(0.6f, 2.0f, f.params[3]) + 0.5f);
    }

    float threshold(int cx, int cy) const {
        switch (matrix) {
            case 0:
                // The half step centres each threshold: 0.125, 0.375, 0.625 and 0.875 here. None
                // is 0 or 1, so a value of 0 is dark in every cell and a value of 1 light in every
                // cell.
                return (float(bayer2(cx, cy)) + 0.5f) / 4.0f;
            case 1:
                return (float(bayer4(cx, cy)) + 0.5f) / 16.0f;
            case 2:
                return (float(bayer8(cx, cy)) + 0.5f) / 64.0f;
            default: {
                const float step = std::floor(f.time * 12.0f);
                // The step wraps at 4096 to keep the seed small enough for 32-bit floats. At
                // 259200.25 seconds the step is 3110403, which wraps to 1539.
                const float seed = (step - 4096.0f * std::floor(step / 4096.0f)) * 7.1f;
                return hash12(float(cx) + seed, float(cy) + seed);
            }
        }
    }

    bool figure(int tx, int ty) const {
        if (!f.personActive) return true;
        // Byte 128 is the lowest that counts as figure: 127/255 is just under one half.
        return float((*f.mask)[size_t(ty) * w + tx]) / 255.0f >= 0.5f;
    }

    // The written pixel for one outcome, as floats 0..1.
    void pixel(int x, int y, bool light, bool isFigure, float out[4]) const {
        static const float lightTone[3] = {0.878f, 0.871f, 0.855f};
        static const float darkTone[3] = {0.035f, 0.012f, 0.035f};
        // Stripes are taken at the column index, not the pixel centre.
        const float s = 0.5f + 0.5f * std::cos(6.2831853f * float(x) / scanPeriod);
        // At full strength the darkest column keeps 0.78. With a period of 2, pixel centres would
        // put every cosine at zero and the stripes would vanish; column indices alternate between
        // 1 and -1.
        const float scan = 1.0f - f.params[6] * 0.22f * s;
        const uint8_t* own = texel(x, y);
        const float a = float(own[3]) / 255.0f;
        const float bgA = background == 2 ? 0.0f : 1.0f;
        const float al = (isFigure ? 1.0f : bgA) * a;
        const float m = clamp01(f.mix);
        for (int c = 0; c < 3; ++c) {
            float base = isFigure ? (light ? lightTone[c] : darkTone[c]) : bg[c];
            if (!isFigure && background == 1 && !light) base = 0.18f * bg[c];
            // Colour is multiplied by the output alpha, so the result stays premultiplied, and a
            // transparent background comes out as zero in all four channels.
            const float o = clamp01(base * scan * al);
            out[c] = mixf(float(own[c]) / 255.0f, o, m);
        }
        out[3] = mixf(a, clamp01(al), m);
    }
};

bool matches(const float expected[4], const uint8_t* got) {
    for (int c = 0; c < 4; ++c)
        if (std::fabs(float(got[c]) - expected[c] * 255.0f) > 1.0f) return false;
    return true;
}

}  // namespace

int bayer2(int x, int y) {
    static const int tile[2][2] = {{0, 2}, {3, 1}};  // [y][x]
    // The masks repeat the tile in both directions for any cell position.
    return tile[y & 1][x & 1];
}

// The fine position carries the larger weight, so neighbouring cells get thresholds far apart.
// Cell (2, 1) gives 4 * 3 + 2 = 14.
int bayer4(int x, int y) { return 4 * bayer2(x, y) + bayer2(x >> 1, y >> 1); }

int bayer8(int x, int y) { return 4 * bayer4(x, y) + bayer2(x >> 2, y >> 2); }

float hash12(float x, float y) {
    float p3[3] = {fract(x * 0.1031f), fract(y * 0.1031f), fract(x * 0.1031f)};
    const float d = p3[0] * (p3[1] + 33.33f) + p3[1] * (p3[2] + 33.33f) + p3[2] * (p3[0] + 33.33f);
    for (float& v : p3) v += d;
    return fract((p3[0] + p3[1]) * p3[2]);
}

Comparison compareBayer(const BayerFrame& frame, const uint8_t* rendered) {
    const Model model(frame);
    const bool noise = model.matrix < 0 || model.matrix > 2;
    const float bitTolerance = noise ? kNoiseBitTolerance : kBitTolerance;
    Comparison result;
    for (int y = 0; y < model.h; ++y) {
        const Candidates cellsY = floorCandidates((float(y) + 0.5f) / model.ps, kCellTolerance);
        for (int x = 0; x < model.w; ++x) {
            const uint8_t* got = rendered + (size_t(y) * model.w + x) * 4;
            const Candidates cellsX = floorCandidates((float(x) + 0.5f) / model.ps, kCellTolerance);
            bool primary = true, found = false;
            // Keeps the model's own outcome for the failure text, whichever alternatives are tried
            // after it.
            float first[4] = {};
            for (int iy = 0; iy < cellsY.count && !found; ++iy) {
                for (int ix = 0; ix < cellsX.count && !found; ++ix) {
                    const int cx = cellsX.value[ix], cy = cellsY.value[iy];
                    const Candidates texY = model.centreTexel(cy, model.h);
                    const Candidates texX = model.centreTexel(cx, model.w);
                    const float th = model.threshold(cx, cy);
                    for (int jy = 0; jy < texY.count && !found; ++jy) {
                        for (int jx = 0; jx < texX.count && !found; ++jx) {
                            const float v = model.levelled(texX.value[jx], texY.value[jy]);
                            const bool isFigure = model.figure(texX.value[jx], texY.value[jy]);
                            const bool light = v >= th;
                            // A hash close to 0 or 1 may have wrapped on the GPU to the opposite
                            // end, so comparing v with th says nothing there and both bits are
                            // tried.
                            const bool nearWrap = noise && (th < bitTolerance || th > 1.0f - bitTolerance);
                            const int bits = std::fabs(v - th) < bitTolerance || nearWrap ? 2 : 1;
                            for (int b = 0; b < bits && !found; ++b) {
                                float expected[4];
                                model.pixel(x, y, b == 0 ? light : !light, isFigure, expected);
                                if (primary) std::copy(expected, expected + 4, first);
                                found = matches(expected, got);
                                // Cleared at the first mismatch, so a match on a later outcome
                                // counts as allowed.
                                if (!found) primary = false;
                            }
                        }
                    }
                }
            }
            if (found && primary) {
                ++result.exact;
            } else if (found) {
                ++result.allowed;
            } else {
                // Only the first failing pixel is described; later ones just raise the count.
                if (result.failed++ == 0) {
                    std::ostringstream text;
                    text << "pixel (" << x << ", " << y << "): rendered " << int(got[0]) << " " << int(got[1]) << " "
                         << int(got[2]) << " " << int(got[3]) << ", model " << first[0] * 255.0f << " "
                         << first[1] * 255.0f << " " << first[2] * 255.0f << " " << first[3] * 255.0f;
                    result.firstFailure = text.str();
                }
            }
        }
    }
    return result;
}

}  // namespace zoqtest

#include "fx/subject/measure.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace fx {

float pixelLuma(const float* rgb) { return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]; }

void smoothProbability(float* p, const float* q, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float d = p[i] - q[i];
        const float a = std::fabs(2.0f * p[i] - 1.0f) * 0.65f + 0.35f;
        p[i] = q[i] + d * a;
    }
}

namespace {

constexpr int32_t kBackground = -1;  // label of pixels below 0.5; 0 = foreground not yet labelled

struct Region {
    int32_t label = 0;
    int32_t count = 0;
    int32_t minX = 0;
    int32_t maxX = 0;
    int32_t minY = 0;
    int32_t maxY = 0;
};

bool isForeground(float p) { return p >= 0.5f; }

// Mean absolute change from the previous map to the new one.
float meanChange(const float* p, const float* q, int32_t n) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += std::fabs(p[i] - q[i]);
    return sum / static_cast<float>(n);
}

// Labels the 4-connected foreground regions and returns the largest; on equal
// sizes the region found first in network order stays.
Region findLargestRegion(const float* p, int32_t width, int32_t height, MeasureWorkspace& work) {
    const int32_t n = width * height;
    work.labels.resize(n);
    work.stack.resize(n);  // every pixel is pushed at most once
    int32_t* labels = work.labels.data();
    int32_t* stack = work.stack.data();
    for (int32_t i = 0; i < n; ++i) labels[i] = isForeground(p[i]) ? 0 : kBackground;

    Region best;
    int32_t nextLabel = 1;
    for (int32_t start = 0; start < n; ++start) {
        if (labels[start] != 0) continue;
        Region region;
        region.label = nextLabel++;
        region.minX = width;
        region.maxX = -1;
        region.minY = height;
        region.maxY = -1;
        labels[start] = region.label;
        int32_t top = 0;
        stack[top++] = start;
        const auto reach = [&](int32_t j) {
            if (labels[j] != 0) return;
            labels[j] = region.label;
            stack[top++] = j;
        };
        while (top > 0) {
            const int32_t i = stack[--top];
            const int32_t x = i % width;
            const int32_t y = i / width;
            ++region.count;
            region.minX = std::min(region.minX, x);
            region.maxX = std::max(region.maxX, x);
            region.minY = std::min(region.minY, y);
            region.maxY = std::max(region.maxY, y);
            if (x > 0) reach(i - 1);
            if (x + 1 < width) reach(i + 1);
            if (y > 0) reach(i - width);
            if (y + 1 < height) reach(i + width);
        }
        if (region.count > best.count) best = region;
    }
    return best;
}

// Head from the region's top band: centred on the band's mean column, 1.1 radii
// below the top row (at most the band height), radius 9 % of the person's
// height but no more than half the band's widest row and at least 1.5 pixels.
void measureHead(const Region& region, const int32_t* labels, int32_t width, int32_t height, float head[3]) {
    const int32_t bh = region.maxY - region.minY + 1;
    const float f = height < width ? 0.1f : 0.08f;
    const int32_t hr = static_cast<int32_t>(f * static_cast<float>(bh)) + 2;
    const int32_t endY = std::min(region.maxY + 1, region.minY + hr);

    int64_t count = 0;
    double columnSum = 0.0;
    int32_t widest = 0;
    for (int32_t y = region.minY; y < endY; ++y) {
        const int32_t* row = labels + static_cast<int64_t>(y) * width;
        int32_t first = -1;
        int32_t last = -1;
        for (int32_t x = region.minX; x <= region.maxX; ++x) {
            if (row[x] != region.label) continue;
            ++count;
            columnSum += x;
            if (first < 0) first = x;
            last = x;
        }
        if (first >= 0) widest = std::max(widest, last - first + 1);
    }

    const float cx = static_cast<float>(columnSum / static_cast<double>(count) + 0.5) / static_cast<float>(width);
    float radius = std::min(0.09f * static_cast<float>(bh), 0.5f * static_cast<float>(widest));
    float drop;
    if (radius > 1.5f) {
        drop = 1.1f * radius;
    } else {
        radius = 1.5f;
        drop = 1.1f * 1.5f;
    }
    head[0] = cx;
    head[1] = 1.0f - (std::min(drop, static_cast<float>(hr)) + static_cast<float>(region.minY) + 0.5f) /
                         static_cast<float>(height);
    head[2] = radius / static_cast<float>(height);
}

int32_t lumaBin(const float* rgb) {
    const float l = pixelLuma(rgb);
    const float scaled = l * static_cast<float>(kLumaBins);
    // Clamped as a float: converting a NaN or out-of-range value would be undefined.
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= static_cast<float>(kLumaBins - 1)) return kLumaBins - 1;
    return static_cast<int32_t>(scaled);
}

// The centre of the first bin at which the running count reaches q of the total.
float percentile(const int32_t* histogram, int32_t total, float q) {
    const int32_t target = std::max(1, static_cast<int32_t>(static_cast<float>(total) * q));
    int32_t sum = 0;
    for (int32_t b = 0; b < kLumaBins; ++b) {
        sum += histogram[b];
        if (sum >= target) return (static_cast<float>(b) + 0.5f) * 0.015625f;
    }
    return 1.0f;
}

void percentiles(const int32_t* histogram, int32_t total, float out[3]) {
    out[0] = percentile(histogram, total, 0.1f);
    out[1] = percentile(histogram, total, 0.5f);
    out[2] = percentile(histogram, total, 0.9f);
}

}  // namespace

// Nearest byte, halves away from zero. The fraction v - whole is exact, so
// this matches rounding the product itself, without a libm call per pixel.
uint8_t probabilityByte(float p) {
    if (!(p > 0.0f)) return 0;  // also a NaN
    if (p >= 1.0f) return 255;
    const float v = p * 255.0f;
    const int32_t whole = static_cast<int32_t>(v);
    return static_cast<uint8_t>(v - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
}

void measureSubject(float* probability, std::vector<float>& previous, const float* followedPrevious,
                    int32_t previousWidth, int32_t previousHeight, int32_t width, int32_t height, const float* colours,
                    int32_t transparentCount, MeasureWorkspace& work, SubjectInfo& info, std::vector<uint8_t>& mask) {
    if (width <= 0 || height <= 0) width = height = 0;
    const int32_t n = width * height;

    // A previous map of another length cannot be this picture's predecessor,
    // whatever size the caller remembers: start afresh rather than read past it.
    const bool smooth =
        n > 0 && width == previousWidth && height == previousHeight && previous.size() == static_cast<size_t>(n);
    info.motion = smooth ? meanChange(probability, previous.data(), n) : 0.0f;
    if (smooth) smoothProbability(probability, followedPrevious ? followedPrevious : previous.data(), n);
    previous.assign(probability, probability + n);

    const Region region = findLargestRegion(probability, width, height, work);

    std::fill(std::begin(work.frameHistogram), std::end(work.frameHistogram), 0);
    std::fill(std::begin(work.personHistogram), std::end(work.personHistogram), 0);
    mask.resize(n);
    int32_t personCount = 0;
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* maskRow = mask.data() + static_cast<int64_t>(height - 1 - r) * width;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i = r * width + x;
            const float p = probability[i];
            const int32_t bin = lumaBin(colours + static_cast<int64_t>(i) * 3);
            ++work.frameHistogram[bin];
            if (isForeground(p)) {
                ++work.personHistogram[bin];
                ++personCount;
            }
            maskRow[x] = probabilityByte(p);
        }
    }

    percentiles(work.frameHistogram, n, info.frameLuma);
    if (personCount > n / 400) {
        percentiles(work.personHistogram, personCount, info.personLuma);
    } else {
        std::copy(info.frameLuma, info.frameLuma + 3, info.personLuma);
    }

    info.inputHasAlpha = transparentCount > n / 200;
    info.coverage = n > 0 ? static_cast<float>(personCount) / static_cast<float>(n) : 0.0f;
    info.hasPerson = region.count > n / 400;

    if (info.hasPerson) {
        info.box[0] = static_cast<float>(region.minX) / static_cast<float>(width);
        info.box[1] = 1.0f - static_cast<float>(region.maxY + 1) / static_cast<float>(height);
        info.box[2] = static_cast<float>(region.maxX + 1) / static_cast<float>(width);
        info.box[3] = 1.0f - static_cast<float>(region.minY) / static_cast<float>(height);
        measureHead(region, work.labels.data(), width, height, info.head);
    } else {
        const SubjectInfo none;
        std::copy(none.box, none.box + 4, info.box);
        std::copy(none.head, none.head + 3, info.head);
    }
}

}  // namespace fx

#include "support/walkway_mask.h"

#include <algorithm>

namespace walkway {

namespace {

constexpr size_t kFullFrameBytes = static_cast<size_t>(kFullWidth) * kFullHeight * 3;

// How many of the four full-size pixels over half-size pixel `pixel` the
// mask marks.
int coverage(const std::vector<uint8_t>& mask, int pixel) {
    const int y = 2 * (pixel / kWidth), x = 2 * (pixel % kWidth);
    const uint8_t* row = mask.data() + static_cast<size_t>(y) * kFullWidth + x;
    return (row[0] > 127) + (row[1] > 127) + (row[kFullWidth] > 127) + (row[kFullWidth + 1] > 127);
}

}  // namespace

FullSizeFrames::~FullSizeFrames() {
    if (file) std::fclose(file);
}

bool FullSizeFrames::open(const std::string& folder, std::string& why) {
    const std::string path = folder + "/walkway-768x576-0-399.rgb";
    file = std::fopen(path.c_str(), "rb");
    if (!file) {
        why = path +
              " is missing: the walkway clip comes from Debian's opencv-doc at test time (see the output of "
              "the test fetch_walkway_clip)";
        return false;
    }
    if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) != static_cast<long>(kFullFrameBytes * kFrames)) {
        why = path + " is not 400 frames of 768 x 576";
        std::fclose(file);
        file = nullptr;
        return false;
    }
    return true;
}

bool FullSizeFrames::read(int index, std::vector<uint8_t>& rgb) {
    if (!file || index < 0 || index >= kFrames) return false;
    rgb.resize(kFullFrameBytes);
    return std::fseek(file, static_cast<long>(kFullFrameBytes * static_cast<size_t>(index)), SEEK_SET) == 0 &&
           std::fread(rgb.data(), 1, rgb.size(), file) == rgb.size();
}

bool FullSizeFrames::median(std::vector<uint8_t>& rgb) {
    if (!file) return false;
    // A band of rows of every frame at a time, not the whole clip (530 MB).
    constexpr int kBandRows = 48;
    constexpr size_t kRowBytes = static_cast<size_t>(kFullWidth) * 3, kBandBytes = kRowBytes * kBandRows;
    static_assert(kFullHeight % kBandRows == 0);
    rgb.resize(kFullFrameBytes);
    std::vector<uint8_t> band(kBandBytes * kFrames), values(kFrames);
    for (int top = 0; top < kFullHeight; top += kBandRows) {
        for (int f = 0; f < kFrames; ++f) {
            const long at = static_cast<long>(kFullFrameBytes * static_cast<size_t>(f) + kRowBytes * top);
            if (std::fseek(file, at, SEEK_SET) != 0 ||
                std::fread(band.data() + kBandBytes * f, 1, kBandBytes, file) != kBandBytes)
                return false;
        }
        for (size_t i = 0; i < kBandBytes; ++i) {
            for (int f = 0; f < kFrames; ++f) values[static_cast<size_t>(f)] = band[kBandBytes * f + i];
            std::nth_element(values.begin(), values.begin() + kFrames / 2, values.end());
            rgb[kRowBytes * top + i] = values[kFrames / 2];
        }
    }
    return true;
}

bool isPerson(const Mover& mover) {
    return static_cast<float>(mover.bottom - mover.top + 1) >= kMinPersonHeight * static_cast<float>(kHeight);
}

void MaskTally::add(const std::vector<Mover>& movers, const std::vector<uint8_t>& mask) {
    ++frames;
    for (const Mover& mover : movers) {
        int inside = 0;
        for (int pixel : mover.pixels) inside += coverage(mask, pixel);
        const int pixels = 4 * static_cast<int>(mover.pixels.size());
        const bool isFound = 2 * inside >= pixels;
        ++allMovers;
        allMoversFound += isFound;
        if (!isPerson(mover)) continue;
        ++people;
        found += isFound;
        personPixels += pixels;
        insidePixels += inside;
        const float height = static_cast<float>(mover.bottom - mover.top + 1) / kHeight;
        int band = 0;
        while (band + 1 < kBands && height >= kHeightBands[band + 1]) ++band;
        ++peopleByHeight[band];
        foundByHeight[band] += isFound;
    }
    // Half-size rows and columns near someone: within kAwayMargin of a
    // mover's bounding box.
    std::vector<uint8_t> near(static_cast<size_t>(kWidth) * kHeight, 0);
    for (const Mover& mover : movers) {
        const int left = std::max(0, mover.left - kAwayMargin), right = std::min(kWidth - 1, mover.right + kAwayMargin);
        const int top = std::max(0, mover.top - kAwayMargin),
                  bottom = std::min(kHeight - 1, mover.bottom + kAwayMargin);
        for (int y = top; y <= bottom; ++y)
            std::fill_n(near.begin() + static_cast<long>(y) * kWidth + left, right - left + 1, uint8_t{1});
    }
    for (int y = 0; y < kFullHeight; ++y)
        for (int x = 0; x < kFullWidth; ++x) {
            if (mask[static_cast<size_t>(y) * kFullWidth + x] <= 127) continue;
            markedPixels += 1.0;
            awayPixels += near[static_cast<size_t>(y / 2) * kWidth + x / 2] ? 0.0 : 1.0;
        }
}

void MaskTally::add(const MaskTally& other) {
    frames += other.frames;
    people += other.people;
    found += other.found;
    for (int band = 0; band < kBands; ++band) {
        peopleByHeight[band] += other.peopleByHeight[band];
        foundByHeight[band] += other.foundByHeight[band];
    }
    allMovers += other.allMovers;
    allMoversFound += other.allMoversFound;
    personPixels += other.personPixels;
    insidePixels += other.insidePixels;
    awayPixels += other.awayPixels;
    markedPixels += other.markedPixels;
}

}  // namespace walkway

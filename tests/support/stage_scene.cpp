#include "support/stage_scene.h"

#include <algorithm>
#include <cmath>

namespace zoqtest {

namespace {

// Where the dark stage's floor meets the beams, frame heights from the top:
// where the figures' feet stand by default (Placement::feetY).
constexpr double kFloorLine = 0.96;

// A repeatable pseudo-random value in [0, 1) for integer coordinates.
double hashUnit(int x, int y, int seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFFFFu) / static_cast<double>(0x1000000);
}

// Smooth value noise at `cell` pixels a cell, in [0, 1).
double valueNoise(double x, double y, double cell, int seed) {
    const double u = x / cell, v = y / cell;
    const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    double fx = u - x0, fy = v - y0;
    fx = fx * fx * (3.0 - 2.0 * fx);
    fy = fy * fy * (3.0 - 2.0 * fy);
    const double top = hashUnit(x0, y0, seed) + (hashUnit(x0 + 1, y0, seed) - hashUnit(x0, y0, seed)) * fx;
    const double bottom =
        hashUnit(x0, y0 + 1, seed) + (hashUnit(x0 + 1, y0 + 1, seed) - hashUnit(x0, y0 + 1, seed)) * fx;
    return top + (bottom - top) * fy;
}

struct Spotlight {
    double sourceX, floorX;  // frame widths: the lamp above the frame, the pool's middle on the floor
    double colour[3];
};

// A dark stage: a black back wall, a floor a little lighter, two coloured
// beams through haze with their pools on the floor, and sensor grain.
void darkStagePixel(double u, double v, int x, int y, double scale, double* rgb) {
    const Spotlight lights[2] = {{0.22, 0.34, {1.0, 0.25, 0.55}}, {0.80, 0.66, {0.25, 0.55, 1.0}}};
    const double floor = std::clamp((v - 0.62) / 0.38, 0.0, 1.0);
    const double haze = 0.035 * valueNoise(x, y, 90.0 * scale, 1) + 0.02 * valueNoise(x, y, 23.0 * scale, 2);
    for (int c = 0; c < 3; ++c) rgb[c] = 0.025 + 0.05 * floor + haze;
    for (const Spotlight& light : lights) {
        // The beam runs from (sourceX, -0.1) to (floorX, kFloorLine) and widens on its way.
        const double along = std::clamp((v + 0.1) / (kFloorLine + 0.1), 0.0, 1.0);
        const double axis = light.sourceX + (light.floorX - light.sourceX) * along;
        const double halfWidth = 0.02 + 0.09 * along;
        const double beam = 0.22 * std::exp(-std::pow((u - axis) / halfWidth, 2.0)) * (0.6 + haze * 10.0);
        const double pool =
            0.55 * std::exp(-std::pow((u - light.floorX) / 0.14, 2.0) - std::pow((v - 0.93) / 0.07, 2.0));
        for (int c = 0; c < 3; ++c) rgb[c] += (beam + pool) * light.colour[c];
    }
    const double grain = (hashUnit(x, y, 3) - 0.5) * 0.03;
    for (int c = 0; c < 3; ++c) rgb[c] += grain;
}

// A wall of bricks in staggered courses, mortar between them, a dark window
// with a lighter frame and cross, lit from the upper left.
void brickWallPixel(double u, double v, int x, int y, double scale, double* rgb) {
    const double course = 30.0 * scale, brick = 84.0 * scale, mortar = 3.0 * scale;
    const int row = static_cast<int>(std::floor(y / course));
    const double shifted = x + (row % 2) * brick * 0.5;
    const int column = static_cast<int>(std::floor(shifted / brick));
    const double inRow = y - row * course, inBrick = shifted - column * brick;
    const bool isMortar = inRow < mortar || inBrick < mortar;
    const double tone = 0.8 + 0.35 * hashUnit(column, row, 4);
    const double base[3] = {0.55 * tone, 0.27 * tone, 0.18 * tone};
    const double grey[3] = {0.62, 0.6, 0.56};
    const double stain = 0.12 * valueNoise(x, y, 40.0 * scale, 5);
    const double light = 0.65 + 0.45 * (1.0 - 0.6 * u - 0.4 * v);
    for (int c = 0; c < 3; ++c) rgb[c] = (isMortar ? grey[c] : base[c] - stain) * light;
    // The window: 0.58..0.82 across, 0.12..0.5 down.
    if (u > 0.58 && u < 0.82 && v > 0.12 && v < 0.5) {
        const double fu = (u - 0.58) / 0.24, fv = (v - 0.12) / 0.38;
        const bool frame =
            fu < 0.06 || fu > 0.94 || fv < 0.05 || fv > 0.95 || std::abs(fu - 0.5) < 0.03 || std::abs(fv - 0.5) < 0.025;
        const double pane = 0.08 + 0.1 * fv;
        for (int c = 0; c < 3; ++c) rgb[c] = frame ? 0.85 - 0.05 * c : pane + 0.03 * c;
    }
    const double grain = (hashUnit(x, y, 6) - 0.5) * 0.02;
    for (int c = 0; c < 3; ++c) rgb[c] += grain;
}

}  // namespace

const char* backdropName(Backdrop backdrop) { return backdrop == Backdrop::DarkStage ? "dark stage" : "brick wall"; }

std::vector<uint8_t> stageBackdrop(Backdrop backdrop, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // Features keep their size relative to the frame at every resolution.
    const double scale = width / 1280.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width, v = (y + 0.5) / height;  // v from the top
            double rgb[3];
            if (backdrop == Backdrop::DarkStage) {
                darkStagePixel(u, v, x, y, scale, rgb);
            } else {
                brickWallPixel(u, v, x, y, scale, rgb);
            }
            uint8_t* texel = &pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) texel[c] = static_cast<uint8_t>(std::clamp(rgb[c], 0.0, 1.0) * 255.0 + 0.5);
            texel[3] = 255;
        }
    return pixels;
}

std::vector<uint8_t> photoBackdrop(const Photo& photo, int width, int height) {
    const double scale = std::max(static_cast<double>(width) / photo.width, static_cast<double>(height) / photo.height);
    const int scaledWidth = std::max(width, static_cast<int>(std::lround(photo.width * scale)));
    const int scaledHeight = std::max(height, static_cast<int>(std::lround(photo.height * scale)));
    const Photo scaled = resizePhoto(photo, scaledWidth, scaledHeight);
    const int left = (scaledWidth - width) / 2, top = (scaledHeight - height) / 2;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* from =
                &scaled.pixels[(static_cast<size_t>(top + y) * scaledWidth + left + x) * scaled.channels];
            uint8_t* texel = &pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            std::copy_n(from, 3, texel);
            texel[3] = 255;
        }
    return pixels;
}

void composeStage(const std::vector<uint8_t>& backdrop, int width, int height, const std::vector<Placement>& placements,
                  StagePicture& picture) {
    picture.width = width;
    picture.height = height;
    picture.texels = backdrop;
    picture.figureOf.assign(static_cast<size_t>(width) * height, 0);
    picture.figures = static_cast<int>(placements.size());
    for (size_t index = 0; index < placements.size(); ++index) {
        const Placement& placement = placements[index];
        const Photo& source = *placement.figure;
        const int figureHeight = std::max(1, static_cast<int>(std::lround(placement.height * height)));
        const int figureWidth = std::max(
            1, static_cast<int>(std::lround(static_cast<double>(source.width) * figureHeight / source.height)));
        const Photo figure = resizePhoto(source, figureWidth, figureHeight);
        const int top = static_cast<int>(std::lround(placement.feetY * height)) - figureHeight;
        const int left = static_cast<int>(std::lround(placement.centreX * width)) - figureWidth / 2;
        for (int fy = 0; fy < figureHeight; ++fy)
            for (int fx = 0; fx < figureWidth; ++fx) {
                const int x = left + fx, y = top + fy;
                if (x < 0 || x >= width || y < 0 || y >= height) continue;
                const uint8_t* pixel = &figure.pixels[(static_cast<size_t>(fy) * figureWidth + fx) * 4];
                const int alpha = pixel[3];
                const size_t at = static_cast<size_t>(height - 1 - y) * width + x;
                uint8_t* texel = &picture.texels[at * 4];
                for (int c = 0; c < 3; ++c)
                    texel[c] = static_cast<uint8_t>((pixel[c] * alpha + texel[c] * (255 - alpha) + 127) / 255);
                if (alpha > 127) picture.figureOf[at] = static_cast<uint8_t>(index + 1);
            }
    }
}

StageScore scoreMask(const StagePicture& picture, const std::vector<uint8_t>& output) {
    constexpr int kMaxFigures = 4;
    size_t truth[kMaxFigures + 1] = {}, hit[kMaxFigures + 1] = {};
    size_t marked = 0;
    for (size_t i = 0; i < picture.figureOf.size(); ++i) {
        const int figure = std::min<int>(picture.figureOf[i], kMaxFigures);
        const bool shown = output[i * 4 + 3] > 127;
        ++truth[figure];
        hit[figure] += shown;
        marked += shown;
    }
    StageScore score;
    size_t people = 0, found = 0;
    for (int figure = 1; figure <= kMaxFigures; ++figure) {
        people += truth[figure];
        found += hit[figure];
        score.recall[figure - 1] = truth[figure] ? static_cast<float>(hit[figure]) / truth[figure] : 0.0f;
    }
    const size_t either = people + marked - found;
    score.iou = either ? static_cast<float>(found) / static_cast<float>(either) : 1.0f;
    score.marked = static_cast<float>(marked) / static_cast<float>(picture.figureOf.size());
    return score;
}

void lightStage(StagePicture& picture, const float (&light)[3]) {
    for (size_t i = 0; i < picture.texels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            picture.texels[i + c] = static_cast<uint8_t>(std::lround(picture.texels[i + c] * light[c]));
}

int longestStraightSeam(const StagePicture& picture, const std::vector<uint8_t>& output, int slack) {
    const int width = picture.width, height = picture.height;
    const auto shown = [&](int x, int y) { return output[(static_cast<size_t>(y) * width + x) * 4 + 3] > 127; };
    const auto truth = [&](int x, int y) { return picture.figureOf[static_cast<size_t>(y) * width + x] != 0; };
    // Whether the truth changes anywhere between `from` and `to` (inclusive)
    // along one row (across) or one column.
    const auto truthChanges = [&](bool across, int line, int from, int to) {
        const int last = across ? width - 1 : height - 1;
        from = std::max(from, 0);
        to = std::min(to, last);
        for (int i = from; i < to; ++i) {
            const bool a = across ? truth(i, line) : truth(line, i);
            const bool b = across ? truth(i + 1, line) : truth(line, i + 1);
            if (a != b) return true;
        }
        return false;
    };
    int longest = 0;
    // Edges between columns x and x + 1, run along the rows; then between rows.
    for (int pass = 0; pass < 2; ++pass) {
        const bool across = pass == 0;
        const int edges = across ? width - 1 : height - 1, along = across ? height : width;
        for (int edge = 0; edge < edges; ++edge) {
            int run = 0;
            for (int line = 0; line < along; ++line) {
                const bool a = across ? shown(edge, line) : shown(line, edge);
                const bool b = across ? shown(edge + 1, line) : shown(line, edge + 1);
                const bool seam = a != b && !truthChanges(across, line, edge - slack, edge + 1 + slack);
                run = seam ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
    }
    return longest;
}

}  // namespace zoqtest

/*
 * Turns a raw RGB clip into ground truth for people boxes and scores boxes against it. load fills
 * a Clip, medianPicture reduces it to one still picture, movers compares a single frame with that
 * picture and returns the regions that differ, and Tally::add sums up over frames how boxes meet
 * those regions. Pixels pass from movers to the tally as single numbers, y x kWidth + x, which
 * Box::holds splits again. medianPicture reads kFrames full frames, so load must have succeeded
 * first.
 */
#include "support/walkway.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace walkway {

namespace {

constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// The weights add up to 256, so the shift by 8 brings the sum back to 0 to 255: white gives 255 x
// 256 >> 8 = 255.
int luma(const uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8; }

// 3 x 3 erosion (keep) or dilation (!keep) of a 0/1 mask; outside counts as 0.
std::vector<uint8_t> morph(const std::vector<uint8_t>& m, bool erode) {
    std::vector<uint8_t> out(kPixels, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool all = true, any = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    // The range tests come first so that m is not read outside the mask. Erosion
                    // clears the outermost ring of pixels, and as movers ends on an erosion, no
                    // region it returns touches the frame's edge.
                    const bool on = yy >= 0 && xx >= 0 && yy < kHeight && xx < kWidth &&
                                    m[static_cast<size_t>(yy) * kWidth + static_cast<size_t>(xx)];
                    all = all && on;
                    any = any || on;
                }
            out[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] = erode ? all : any;
        }
    return out;
}

}  // namespace

bool load(const std::string& folder, Clip& clip, std::string& why) {
    const std::string path = folder + "/walkway-384x288-0-399.rgb";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = path +
              " is missing: the walkway clip comes from Debian's opencv-doc at test time (see the output of "
              "the test fetch_walkway_clip)";
        return false;
    }
    clip.rgb.resize(kPixels * 3 * kFrames);
    const size_t got = std::fread(clip.rgb.data(), 1, clip.rgb.size(), f);
    std::fclose(f);
    // A longer file passes, read up to frame 399. After a short read clip.rgb still has its full
    // size, so only the return value tells.
    if (got != clip.rgb.size()) {
        why = path + " is shorter than 400 frames";
        return false;
    }
    return true;
}

std::vector<uint8_t> medianPicture(const Clip& clip) {
    std::vector<uint8_t> median(kPixels * 3);
    std::vector<uint8_t> values(kFrames);
    for (size_t i = 0; i < kPixels * 3; ++i) {
        for (int f = 0; f < kFrames; ++f) values[static_cast<size_t>(f)] = clip.frame(f)[i];
        // Only the wanted rank is put in place and the rest is shuffled, which is enough as values
        // is refilled for each byte. With 400 frames, rank 200 is the upper of the two middle
        // values, not their mean.
        std::nth_element(values.begin(), values.begin() + kFrames / 2, values.end());
        median[i] = values[kFrames / 2];
    }
    return median;
}

std::vector<Mover> movers(const uint8_t* frame, const std::vector<uint8_t>& median) {
    std::vector<uint8_t> moving(kPixels);
    for (size_t i = 0; i < kPixels; ++i)
        moving[i] = std::abs(luma(frame + 3 * i) - luma(median.data() + 3 * i)) > kMovingDifference;
    moving = morph(morph(moving, true), false);  // open: specks go
    moving = morph(morph(moving, false), true);  // close: a walker's parts join

    std::vector<Mover> found;
    std::vector<uint8_t> seen(kPixels, 0);
    std::vector<int> stack;
    for (size_t start = 0; start < kPixels; ++start) {
        if (!moving[start] || seen[start]) continue;
        // The box starts inside out, so the first pixel sets all four sides.
        Mover m{kWidth, kHeight, -1, -1, {}};
        stack.assign(1, static_cast<int>(start));
        // Marked when pushed, not when popped: a pixel with several moving neighbours would
        // otherwise enter the stack, and m.pixels, more than once and upset the counts.
        seen[start] = 1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            m.pixels.push_back(p);
            const int y = p / kWidth, x = p % kWidth;
            m.left = std::min(m.left, x);
            m.right = std::max(m.right, x);
            m.top = std::min(m.top, y);
            m.bottom = std::max(m.bottom, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if (yy < 0 || xx < 0 || yy >= kHeight || xx >= kWidth) continue;
                    const size_t q = static_cast<size_t>(yy) * kWidth + static_cast<size_t>(xx);
                    if (moving[q] && !seen[q]) {
                        seen[q] = 1;
                        stack.push_back(static_cast<int>(q));
                    }
                }
        }
        if (static_cast<int>(m.pixels.size()) >= kMinMoverPixels) found.push_back(std::move(m));
    }
    return found;
}

Box Box::fromUnits(float left, float top, float right, float bottom) {
    // Left 0.1 and right 0.2 give 38.4 and 76.8, so columns 38 to 76. Nothing is clamped to the
    // frame.
    return {static_cast<int>(std::floor(left * kWidth)), static_cast<int>(std::floor(top * kHeight)),
            static_cast<int>(std::ceil(right * kWidth)), static_cast<int>(std::ceil(bottom * kHeight))};
}

bool Box::holds(int pixel) const {
    const int y = pixel / kWidth, x = pixel % kWidth;
    return x >= left && x < right && y >= top && y < bottom;
}

void Tally::add(const std::vector<Mover>& movers, const std::vector<Box>& boxes) {
    ++frames;
    for (const Mover& m : movers) {
        ++walkers;
        for (const Box& b : boxes) {
            const auto inside = std::count_if(m.pixels.begin(), m.pixels.end(), [&](int p) { return b.holds(p); });
            // Doubling avoids a rounded half: of 61 pixels a box must hold 31, as 2 x 30 = 60
            // falls short.
            if (2 * inside >= static_cast<long>(m.pixels.size())) {
                ++found;
                break;
            }
        }
    }
    for (const Box& b : boxes) {
        bool onWalker = false;
        for (const Mover& m : movers)
            onWalker = onWalker || std::any_of(m.pixels.begin(), m.pixels.end(), [&](int p) { return b.holds(p); });
        // A box that touches a walker but holds less than half of it is neither false nor a find.
        // In a frame without movers every box is false.
        falseBoxes += !onWalker;
    }
}

}  // namespace walkway

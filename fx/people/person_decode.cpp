#include "fx/people/person_decode.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

namespace pd = persondetector;

struct Peak {
    float score;
    int y;
    int x;
};

// The map's values of one channel at (y, x).
class Heads {
  public:
    Heads(const float* heads, int rows, int columns) : heads_(heads), rows_(rows), columns_(columns) {}

    float at(int y, int x, int channel) const {
        return heads_[(static_cast<size_t>(y) * static_cast<size_t>(columns_) + static_cast<size_t>(x)) *
                          pd::kChannels +
                      static_cast<size_t>(channel)];
    }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

  private:
    const float* heads_;
    int rows_;
    int columns_;
};

bool isPeak(const Heads& h, int y, int x) {
    const float c = h.at(y, x, pd::kCenter);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy < 0 || xx < 0 || yy >= h.rows() || xx >= h.columns()) continue;
            if (h.at(yy, xx, pd::kCenter) > c) return false;
        }
    return true;
}

std::vector<Peak> peaks(const Heads& h, const PersonDecodeSettings& settings) {
    std::vector<Peak> found;
    for (int y = 0; y < h.rows(); ++y)
        for (int x = 0; x < h.columns(); ++x) {
            const float c = h.at(y, x, pd::kCenter);
            if (c >= settings.minCenter && isPeak(h, y, x)) found.push_back({c, y, x});
        }
    // Stable: equal scores keep the order of positions.
    std::stable_sort(found.begin(), found.end(), [](const Peak& a, const Peak& b) { return a.score > b.score; });
    if (found.size() > static_cast<size_t>(std::max(settings.maxPersons, 0)))
        found.resize(static_cast<size_t>(std::max(settings.maxPersons, 0)));
    return found;
}

// Box in map units: top, left, bottom, right.
struct MapBox {
    float top, left, bottom, right;
};

PersonDetection decodeOne(const Heads& h, const Peak& p) {
    const float cy = static_cast<float>(p.y) + h.at(p.y, p.x, pd::kBoxOffset);
    const float cx = static_cast<float>(p.x) + h.at(p.y, p.x, pd::kBoxOffset + 1);
    const float height = std::max(h.at(p.y, p.x, pd::kBoxSize), 0.0f);
    const float width = std::max(h.at(p.y, p.x, pd::kBoxSize + 1), 0.0f);
    const float rows = static_cast<float>(h.rows()), columns = static_cast<float>(h.columns());
    const MapBox box{std::clamp(cy - 0.5f * height, 0.0f, rows), std::clamp(cx - 0.5f * width, 0.0f, columns),
                     std::clamp(cy + 0.5f * height, 0.0f, rows), std::clamp(cx + 0.5f * width, 0.0f, columns)};

    PersonDetection d;
    d.centerScore = p.score;
    d.topLeft = {box.left / columns, box.top / rows};
    d.bottomRight = {box.right / columns, box.bottom / rows};

    // The cells whose position lies inside the box.
    const int y0 = static_cast<int>(std::ceil(box.top)), y1 = static_cast<int>(std::ceil(box.bottom));
    const int x0 = static_cast<int>(std::ceil(box.left)), x1 = static_cast<int>(std::ceil(box.right));
    const float spread = kKeypointSpread * std::min(rows, columns);
    float found = 0;
    int foundCount = 0;
    for (int k = 0; k < pd::kKeypoints; ++k) {
        const float ry = static_cast<float>(p.y) + h.at(p.y, p.x, pd::kKeypointRegression + 2 * k);
        const float rx = static_cast<float>(p.x) + h.at(p.y, p.x, pd::kKeypointRegression + 2 * k + 1);
        float best = -1;
        int by = -1, bx = -1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const float dy = static_cast<float>(y) - ry, dx = static_cast<float>(x) - rx;
                const float weighted = h.at(y, x, pd::kKeypointHeat + k) * std::exp(-(dy * dy + dx * dx) / spread);
                if (weighted > best) {
                    best = weighted;
                    by = y;
                    bx = x;
                }
            }
        PersonKeypoint& kp = d.keypoints[static_cast<size_t>(k)];
        if (by < 0) {
            // A box without a cell: the regressed point, unscored.
            kp.at = {rx / columns, ry / rows};
            continue;
        }
        kp.score = h.at(by, bx, pd::kKeypointHeat + k);
        kp.at = {(static_cast<float>(bx) + h.at(by, bx, pd::kKeypointOffset + 2 * k + 1)) / columns,
                 (static_cast<float>(by) + h.at(by, bx, pd::kKeypointOffset + 2 * k)) / rows};
        if (kp.score > kKeypointFound) {
            found += kp.score;
            ++foundCount;
        }
    }
    d.score = foundCount ? p.score * (found / static_cast<float>(foundCount)) : 0.0f;
    return d;
}

}  // namespace

void decodePersons(const float* heads, int rows, int columns, const PersonDecodeSettings& settings,
                   std::vector<PersonDetection>& out) {
    out.clear();
    const Heads h(heads, rows, columns);
    for (const Peak& p : peaks(h, settings)) out.push_back(decodeOne(h, p));
    std::stable_sort(out.begin(), out.end(),
                     [](const PersonDetection& a, const PersonDetection& b) { return a.score > b.score; });
}

}  // namespace fx

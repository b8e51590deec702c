#include "support/people_places.h"

#include <algorithm>

#include "support/walkway_mask.h"

namespace zoqtest {

namespace {

Photo mirrored(const Photo& photo) {
    Photo out = photo;
    const size_t row = static_cast<size_t>(photo.width) * photo.channels;
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x)
            std::copy_n(&photo.pixels[y * row + static_cast<size_t>(x) * photo.channels], photo.channels,
                        &out.pixels[y * row + static_cast<size_t>(photo.width - 1 - x) * photo.channels]);
    return out;
}

// The walkway clip's median picture at its own size, made once.
bool lawnPhoto(const std::string& walkway, Photo& photo, std::string& why) {
    static Photo lawn;
    if (lawn.width == 0) {
        walkway::FullSizeFrames frames;
        if (!frames.open(walkway, why) || !frames.median(lawn.pixels)) return false;
        lawn.width = walkway::kFullWidth;
        lawn.height = walkway::kFullHeight;
        lawn.channels = 3;
    }
    photo = lawn;
    return true;
}

}  // namespace

const char* placeName(Place place) {
    switch (place) {
        case Place::Street:
            return "Street";
        case Place::Lane:
            return "Lane";
        case Place::Flats:
            return "Flats";
        case Place::Palace:
            return "Palace";
        case Place::ForestPath:
            return "ForestPath";
        case Place::Lawn:
            return "Lawn";
    }
    return "";
}

bool placeBackdrop(Place place, const std::string& photos, const std::string& walkway, int width, int height,
                   std::vector<uint8_t>& pixels, std::string& why) {
    Photo photo;
    if (place == Place::Lawn) {
        if (!lawnPhoto(walkway, photo, why)) return false;
    } else {
        const char* names[] = {"leuvenA.jpg", "leuvenB.jpg", "building.jpg", "home.jpg", "forest-path.jpg"};
        if (!loadCutout(photos, names[static_cast<int>(place)], photo, why)) return false;
    }
    pixels = photoBackdrop(photo, width, height);
    return true;
}

bool Cutouts::load(const std::string& photos, std::string& why) {
    const char* people[] = {"fireman240a.png", "fireman200b.png"};
    for (int i = 0; i < 2; ++i) {
        if (!loadCutout(photos, people[i], this->people[i], why)) return false;
        this->people[i + 2] = mirrored(this->people[i]);
    }
    const char* things[kThings] = {"wheelie_bin.png", "garbagecan.png", "uk_post_box.png", "traffic_cone.png",
                                   "inukshuk-photo.png"};
    for (int i = 0; i < kThings; ++i)
        if (!loadCutout(photos, things[i], this->things[i], why)) return false;
    return true;
}

void standThings(const Cutouts& cutouts, int width, int height, std::vector<uint8_t>& pixels) {
    // height, middle across, feet, frame units
    const std::vector<Placement> placements = {{&cutouts.things[0], 0.16f, 0.1f, 0.93f},
                                               {&cutouts.things[1], 0.1f, 0.86f, 0.9f},
                                               {&cutouts.things[2], 0.22f, 0.7f, 0.97f},
                                               {&cutouts.things[3], 0.08f, 0.35f, 0.98f},
                                               {&cutouts.things[4], 0.3f, 0.55f, 0.85f}};
    StagePicture picture;
    composeStage(pixels, width, height, placements, picture);
    pixels = std::move(picture.texels);
}

float feetFor(float height) { return std::min(0.97f, 0.62f + 1.1f * height); }

const std::vector<PlaceCase>& placeCases() {
    static const std::vector<PlaceCase> cases = {
        // Empty places, with and without things that are not people.
        {"Street", Place::Street, false, {}},
        {"Lane", Place::Lane, false, {}},
        {"Flats", Place::Flats, false, {}},
        {"Palace", Place::Palace, false, {}},
        {"ForestPath", Place::ForestPath, false, {}},
        {"Lawn", Place::Lawn, false, {}},
        {"StreetWithThings", Place::Street, true, {}},
        {"LawnWithThings", Place::Lawn, true, {}},
        {"ForestPathWithThings", Place::ForestPath, true, {}},
        // One person.
        {"LaneAt090", Place::Lane, false, {{0, 0.9f, 0.45f}}},
        {"PalaceAt090", Place::Palace, false, {{1, 0.9f, 0.55f}}},
        {"LaneAt045", Place::Lane, false, {{2, 0.45f, 0.6f}}},
        {"LaneAt020", Place::Lane, false, {{1, 0.2f, 0.4f}}},
        {"LaneAt008", Place::Lane, false, {{0, 0.08f, 0.55f}}},
        {"ForestPathAt060", Place::ForestPath, false, {{3, 0.6f, 0.4f}}},
        {"ForestPathAt030", Place::ForestPath, false, {{0, 0.3f, 0.55f}}},
        {"ForestPathAt012", Place::ForestPath, false, {{1, 0.12f, 0.5f}}},
        {"PalaceAt030", Place::Palace, false, {{2, 0.3f, 0.3f}}},
        {"PalaceAt010", Place::Palace, false, {{0, 0.1f, 0.7f}}},
        {"LawnAt045", Place::Lawn, false, {{1, 0.45f, 0.6f}}},
        {"LawnAt015", Place::Lawn, false, {{3, 0.15f, 0.3f}}},
        {"LawnAt008", Place::Lawn, false, {{0, 0.08f, 0.65f}}},
        {"StreetWithThingsAt045", Place::Street, true, {{0, 0.45f, 0.3f}}},
        // Two, three and six people.
        {"StreetAt030And020", Place::Street, false, {{0, 0.3f, 0.3f}, {1, 0.2f, 0.7f}}},
        {"LawnAt020And012", Place::Lawn, false, {{2, 0.2f, 0.25f}, {1, 0.12f, 0.6f}}},
        {"FlatsWithThingsThreePeople", Place::Flats, true, {{0, 0.25f, 0.22f}, {3, 0.15f, 0.45f}, {1, 0.1f, 0.8f}}},
        {"PalaceSixPeople",
         Place::Palace,
         false,
         {{0, 0.3f, 0.1f}, {1, 0.25f, 0.27f}, {2, 0.2f, 0.43f}, {3, 0.15f, 0.58f}, {0, 0.1f, 0.74f}, {1, 0.08f, 0.9f}}},
        {"LawnSixPeople",
         Place::Lawn,
         false,
         {{3, 0.28f, 0.9f},
          {2, 0.22f, 0.74f},
          {1, 0.18f, 0.58f},
          {0, 0.14f, 0.42f},
          {3, 0.1f, 0.26f},
          {2, 0.08f, 0.1f}}},
    };
    return cases;
}

bool composePlace(const PlaceCase& c, const Cutouts& cutouts, const std::string& photos, const std::string& walkway,
                  int width, int height, StagePicture& picture, std::string& why) {
    std::vector<uint8_t> pixels;
    if (!placeBackdrop(c.place, photos, walkway, width, height, pixels, why)) return false;
    if (c.things) standThings(cutouts, width, height, pixels);
    std::vector<Placement> placements;
    for (const PlacedPerson& p : c.people)
        placements.push_back({&cutouts.people[p.cutout], p.height, p.centreX, feetFor(p.height)});
    composeStage(pixels, width, height, placements, picture);
    return true;
}

PeopleScore PeopleScore::mean(const std::vector<PeopleScore>& scores) {
    PeopleScore m;
    if (scores.empty()) return m;
    const float n = static_cast<float>(scores.size());
    m.people = scores.front().people;
    for (const PeopleScore& s : scores) {
        m.found += s.found / n;
        for (int i = 0; i < kMaxPeople; ++i) m.recall[i] += s.recall[i] / n;
        m.inside += s.inside / n;
        m.iou += s.iou / n;
        m.marked += s.marked / n;
        m.away += s.away / n;
    }
    return m;
}

PeopleScore scorePeople(const StagePicture& picture, const std::vector<uint8_t>& mask, int margin) {
    const int width = picture.width, height = picture.height;
    constexpr int kMax = PeopleScore::kMaxPeople;
    PeopleScore score;
    score.people = std::min(picture.figures, kMax);
    size_t truth[kMax + 1] = {}, hit[kMax + 1] = {};
    int left[kMax + 1], right[kMax + 1], bottom[kMax + 1], top[kMax + 1];  // rows counted from the bottom
    std::fill_n(left, kMax + 1, width);
    std::fill_n(bottom, kMax + 1, height);
    std::fill_n(right, kMax + 1, -1);
    std::fill_n(top, kMax + 1, -1);
    size_t marked = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const int person = std::min<int>(picture.figureOf[i], kMax);
            const bool shown = mask[i] > 127;
            ++truth[person];
            hit[person] += shown;
            marked += shown;
            left[person] = std::min(left[person], x);
            right[person] = std::max(right[person], x);
            bottom[person] = std::min(bottom[person], y);
            top[person] = std::max(top[person], y);
        }
    size_t people = 0, found = 0;
    int foundPeople = 0;
    for (int person = 1; person <= score.people; ++person) {
        people += truth[person];
        found += hit[person];
        score.recall[person - 1] = truth[person] ? static_cast<float>(hit[person]) / truth[person] : 0.0f;
        foundPeople += 2 * hit[person] >= truth[person] && truth[person] > 0;
    }
    score.found = score.people ? static_cast<float>(foundPeople) / score.people : 1.0f;
    score.inside = people ? static_cast<float>(found) / people : 1.0f;
    const size_t either = people + marked - found;
    score.iou = either ? static_cast<float>(found) / either : 1.0f;
    const float frame = static_cast<float>(width) * height;
    score.marked = marked / frame;

    std::vector<uint8_t> near(static_cast<size_t>(width) * height, 0);
    for (int person = 1; person <= score.people; ++person) {
        if (right[person] < 0) continue;
        const int x0 = std::max(0, left[person] - margin), x1 = std::min(width - 1, right[person] + margin);
        const int y0 = std::max(0, bottom[person] - margin), y1 = std::min(height - 1, top[person] + margin);
        for (int y = y0; y <= y1; ++y) std::fill_n(near.begin() + static_cast<long>(y) * width + x0, x1 - x0 + 1, 1);
    }
    size_t away = 0;
    for (size_t i = 0; i < near.size(); ++i) away += mask[i] > 127 && !near[i];
    score.away = away / frame;
    return score;
}

}  // namespace zoqtest

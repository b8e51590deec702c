// Real places without anyone, as a VJ's camera might see them, with real
// people composed into them (support/stage_scene.h), and real things that are
// not people standing in them; and the figures of a person mask against the
// people.
//
// The places are photographs from Debian packages (fetch_test_photos.sh):
// a cobbled street with gabled brick houses and an urn on a pillar, the same
// lane further along with bicycles against a wall, a block of flats behind a
// lawn and trees, a palace front with towers and birds, a forest path between
// straight trunks; and the walkway clip's lawn (its median picture at the
// clip's own size: a coat lying on the grass, a tripod, a lamp post, a van;
// fetch_walkway_clip.sh). The things are photographed cut-outs: a wheelie
// bin, a dustbin, a pillar post box, a traffic cone, and an inukshuk (stones
// stacked into a figure with legs and arms).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/photo.h"
#include "support/stage_scene.h"

namespace zoqtest {

enum class Place { Street, Lane, Flats, Palace, ForestPath, Lawn };
const char* placeName(Place place);

// The place at width x height, as photoBackdrop gives it; false, with why,
// when its photograph is missing. `photos` is the folder
// fetch_test_photos.sh fills, `walkway` the one fetch_walkway_clip.sh fills.
bool placeBackdrop(Place place, const std::string& photos, const std::string& walkway, int width, int height,
                   std::vector<uint8_t>& pixels, std::string& why);

// The cut-outs: four people (the two photographs of a firefighter walking,
// and each mirrored) and the five things.
struct Cutouts {
    static constexpr int kPeople = 4;
    static constexpr int kThings = 5;
    Photo people[kPeople];
    Photo things[kThings];

    bool load(const std::string& photos, std::string& why);
};

// The things standing in `pixels` (a backdrop, as stageBackdrop gives it):
// the bins and the post box at the left and right, the cone in front, the
// inukshuk in the middle distance.
void standThings(const Cutouts& cutouts, int width, int height, std::vector<uint8_t>& pixels);

// One person in a place: which of Cutouts::people, how tall (frame heights)
// and where across (frame widths); the further off, the higher the feet
// stand in the frame (feetFor).
struct PlacedPerson {
    int cutout;
    float height;
    float centreX;
};
float feetFor(float height);

// A still shot of a place with the people in it.
struct PlaceCase {
    const char* name;
    Place place;
    bool things;  // the bins, post box, cone and stone figure stand in it
    std::vector<PlacedPerson> people;
};
// The cases people_mask_places judges and people-mask-figures prints.
const std::vector<PlaceCase>& placeCases();

// The case's picture at width x height; false, with why, when a photograph
// is missing (folders as for placeBackdrop).
bool composePlace(const PlaceCase& c, const Cutouts& cutouts, const std::string& photos, const std::string& walkway,
                  int width, int height, StagePicture& picture, std::string& why);

// How a mask (one byte a pixel, marked above 127, bottom row first, the
// picture's size) meets the people of a picture.
struct PeopleScore {
    static constexpr int kMaxPeople = 8;
    int people = 0;
    float found = 0.0f;             // share of the people with at least half of them inside the mask
    float recall[kMaxPeople] = {};  // share of each person inside the mask
    float inside = 0.0f;            // share of all the people's pixels inside the mask
    float iou = 0.0f;               // against all the people together; 1 when there are none and nothing is marked
    float marked = 0.0f;            // share of the frame marked
    float away = 0.0f;              // share of the frame marked farther than the margin from every person's box

    // The mean of `scores`, each field on its own.
    static PeopleScore mean(const std::vector<PeopleScore>& scores);
};
// `margin`: pixels around each person's bounding box that a mask may still
// cover (its edge refined against the picture reaches a few pixels out).
PeopleScore scorePeople(const StagePicture& picture, const std::vector<uint8_t>& mask, int margin);

}  // namespace zoqtest

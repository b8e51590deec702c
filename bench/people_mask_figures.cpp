// The person mask's figures on real people, as the tests of tests/people_mask
// judge them, printed rather than asserted (for tuning and for the figures a
// change quotes).
//
//   people-mask-figures walkway DIR [--host-rate FPS] [--real-time] [--last-frame N] [--trace CSV]
//       The walkway clip (DIR as fetch_walkway_clip.sh fills it; frames 0-399
//       only) through the subject analysis at "AI Person": the share of
//       people with at least half of them inside the mask, the share of their
//       pixels inside it, the share of the frame marked away from anyone and
//       marked in all, over clip frames 30 to N (399). By default in lockstep
//       at the clip's own 10 frames a second, one result a frame, the same
//       figures on any machine (people_mask_walkway's). --host-rate plays it
//       as a host at that rate would (each clip frame held for as many host
//       frames; in lockstep still one result a host frame, so at 30 the
//       analysis sees three results a clip frame). --real-time lets the
//       frames go at the host's rate on the clock and the results come as
//       this machine gives them (figures then vary with the machine and its
//       load). --trace writes a line per judged frame: host frame, clip frame,
//       time, people, found, their pixels, inside, marked, marked away.
//       --overlays writes every tenth clip frame as DIR/walkway-NNN.ppm: the
//       mask in red (magenta where it is away from anyone), the bounding
//       boxes of the people in green and of the smaller movers in yellow.
//
//   people-mask-figures places PHOTOS WALKWAY [--case NAME] [--overlays DIR]
//       Every still shot of people_mask_places (real places, with and without
//       people and things; PHOTOS as fetch_test_photos.sh fills it, WALKWAY as
//       fetch_walkway_clip.sh does), or the one named: the people found, the
//       share of their pixels inside the mask, IoU, each person's recall, the
//       share of the frame marked and marked away from the people, the mean
//       of the shot's last frames as the test judges them. --overlays writes
//       each shot's last frame as DIR/NAME.ppm: the mask in red (magenta where
//       it is away from the people), the people's boxes in green.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fx/worker_lockstep.h"
#include "support/headless_gl.h"
#include "support/people_places.h"
#include "support/subject_drive.h"
#include "support/walkway.h"
#include "support/walkway_mask.h"
#include "support/walkway_play.h"

namespace {

// The exit code when the clip or the photographs are not there (ctest's
// brief runs skip on it).
constexpr int kMissingInput = 77;

int usage() {
    std::fprintf(stderr,
                 "usage: people-mask-figures walkway DIR [--host-rate FPS] [--real-time] [--last-frame N] "
                 "[--trace CSV] [--overlays DIR]\n"
                 "       people-mask-figures places PHOTOS WALKWAY [--case NAME] [--overlays DIR]\n");
    return 2;
}

// The judged frame as a picture to look at (see --overlays).
bool writeOverlay(const std::string& path, const walkway::JudgedFrame& judged,
                  const std::vector<walkway::Mover>& movers) {
    constexpr int w = walkway::kFullWidth, h = walkway::kFullHeight;
    std::vector<uint8_t> picture = judged.rgb;
    std::vector<uint8_t> near(static_cast<size_t>(w) * h, 0);
    for (const walkway::Mover& m : movers) {
        const int margin = walkway::kAwayMargin;
        for (int y = std::max(0, 2 * (m.top - margin)); y < std::min(h, 2 * (m.bottom + 1 + margin)); ++y)
            for (int x = std::max(0, 2 * (m.left - margin)); x < std::min(w, 2 * (m.right + 1 + margin)); ++x)
                near[static_cast<size_t>(y) * w + x] = 1;
    }
    for (size_t i = 0; i < near.size(); ++i) {
        if (judged.mask[i] <= 127) continue;
        uint8_t* p = &picture[3 * i];
        p[0] = static_cast<uint8_t>((p[0] + 255) / 2);
        p[1] = static_cast<uint8_t>(p[1] / 2);
        p[2] = static_cast<uint8_t>(near[i] ? p[2] / 2 : (p[2] + 255) / 2);
    }
    for (const walkway::Mover& m : movers) {
        const uint8_t colour[3] = {static_cast<uint8_t>(walkway::isPerson(m) ? 0 : 255), 255, 0};
        const auto put = [&](int x, int y) { std::copy_n(colour, 3, &picture[3 * (static_cast<size_t>(y) * w + x)]); };
        for (int x = 2 * m.left; x <= 2 * m.right + 1; ++x) {
            put(x, 2 * m.top);
            put(x, 2 * m.bottom + 1);
        }
        for (int y = 2 * m.top; y <= 2 * m.bottom + 1; ++y) {
            put(2 * m.left, y);
            put(2 * m.right + 1, y);
        }
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", w, h);
    const bool written = std::fwrite(picture.data(), 1, picture.size(), file) == picture.size();
    return std::fclose(file) == 0 && written;
}

int walkwayFigures(int argc, char** argv) {
    if (argc < 1) return usage();
    const std::string folder = argv[0];
    walkway::Play play;
    const char* tracePath = nullptr;
    std::string overlays;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--host-rate") && hasValue) {
            play.hostRate = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--real-time")) {
            play.lockstep = false;
        } else if (!std::strcmp(argv[i], "--last-frame") && hasValue) {
            play.lastFrame = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--trace") && hasValue) {
            tracePath = argv[++i];
        } else if (!std::strcmp(argv[i], "--overlays") && hasValue) {
            overlays = argv[++i];
        } else {
            return usage();
        }
    }
    if (!(play.hostRate >= 1.0 && play.hostRate <= 240.0) || play.lastFrame < play.firstJudged ||
        play.lastFrame >= walkway::kFrames) {
        std::fprintf(stderr, "the host's rate is 1 to 240 frames a second, the last frame %d to %d\n", play.firstJudged,
                     walkway::kFrames - 1);
        return 2;
    }

    walkway::Clip clip;
    walkway::FullSizeFrames frames;
    std::string why;
    if (!walkway::load(folder, clip, why) || !frames.open(folder, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return kMissingInput;
    }
    const auto truth = walkway::truthOf(clip);
    zoqtest::HeadlessGl gl;
    if (!gl.ok()) {
        std::fprintf(stderr, "no headless GL context: %s\n", gl.error());
        return 1;
    }
    FILE* trace = nullptr;
    if (tracePath) {
        trace = std::fopen(tracePath, "w");
        if (!trace) {
            std::fprintf(stderr, "cannot write %s\n", tracePath);
            return 1;
        }
        std::fprintf(trace, "host_frame,clip_frame,time,people,found,person_pixels,inside,marked,away\n");
    }
    int lastOverlay = -1;
    play.onJudged = [&](const walkway::JudgedFrame& judged) {
        const walkway::MaskTally& f = judged.figures;
        if (trace)
            std::fprintf(trace, "%d,%d,%.4f,%d,%d,%.0f,%.0f,%.0f,%.0f\n", judged.host, judged.clipFrame, judged.time,
                         f.people, f.found, f.personPixels, f.insidePixels, f.markedPixels, f.awayPixels);
        if (overlays.empty() || judged.clipFrame % 10 != 0 || judged.clipFrame == lastOverlay) return;
        lastOverlay = judged.clipFrame;
        char name[32];
        std::snprintf(name, sizeof name, "/walkway-%03d.ppm", judged.clipFrame);
        if (!writeOverlay(overlays + name, judged, truth[static_cast<size_t>(judged.clipFrame)]))
            std::fprintf(stderr, "cannot write %s%s\n", overlays.c_str(), name);
    };

    walkway::MaskTally tally;
    fx::setWorkersInLockstep(play.lockstep);
    const bool played = walkway::playWalkway(frames, truth, play, tally, why);
    fx::setWorkersInLockstep(false);
    if (trace) std::fclose(trace);
    if (!played) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::printf("walkway, clip frames %d-%d, host at %g fps, %s\n", play.firstJudged, play.lastFrame, play.hostRate,
                play.lockstep ? "in lockstep (one result a host frame)" : "in real time");
    std::printf("  judged host frames             %d\n", tally.frames);
    std::printf("  people (movers >= %.2f tall)   %d\n", walkway::kMinPersonHeight, tally.people);
    std::printf("  found (half of them in mask)   %.1f %%\n", 100.0 * tally.foundShare());
    for (int band = 0; band < walkway::MaskTally::kBands; ++band) {
        const int people = tally.peopleByHeight[band];
        std::printf("    %.2f-%.2f of the frame tall  %.1f %% of %d\n", walkway::MaskTally::kHeightBands[band],
                    walkway::MaskTally::kHeightBands[band + 1],
                    people ? 100.0 * tally.foundByHeight[band] / people : 0.0, people);
    }
    std::printf("  every mover, however small     %.1f %% of %d found\n",
                tally.allMovers ? 100.0 * tally.allMoversFound / tally.allMovers : 0.0, tally.allMovers);
    std::printf("  their pixels inside the mask   %.1f %%\n", 100.0 * tally.insideShare());
    std::printf("  marked away from anyone        %.3f %% of the frame (margin %d px at 384x288)\n",
                100.0 * tally.awayShare(), walkway::kAwayMargin);
    std::printf("  marked in all                  %.3f %% of the frame\n", 100.0 * tally.markedShare());
    return 0;
}

// The shot's mask over its picture (see --overlays of places).
bool writePlaceOverlay(const std::string& path, const zoqtest::StagePicture& picture, const std::vector<uint8_t>& mask,
                       int margin) {
    const int w = picture.width, h = picture.height;
    // Each person's box, rows from the bottom, grown by the margin: near them.
    std::vector<int> left(picture.figures + 1, w), right(picture.figures + 1, -1), low(picture.figures + 1, h),
        high(picture.figures + 1, -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int person = picture.figureOf[static_cast<size_t>(y) * w + x];
            left[person] = std::min(left[person], x);
            right[person] = std::max(right[person], x);
            low[person] = std::min(low[person], y);
            high[person] = std::max(high[person], y);
        }
    const auto nearPerson = [&](int x, int y) {
        for (int p = 1; p <= picture.figures; ++p)
            if (x >= left[p] - margin && x <= right[p] + margin && y >= low[p] - margin && y <= high[p] + margin)
                return true;
        return false;
    };
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            uint8_t* p = &out[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
            std::copy_n(&picture.texels[4 * i], 3, p);
            if (mask[i] > 127) {
                const bool near = nearPerson(x, y);
                p[0] = static_cast<uint8_t>((p[0] + 255) / 2);
                p[1] = static_cast<uint8_t>(p[1] / 2);
                p[2] = static_cast<uint8_t>(near ? p[2] / 2 : (p[2] + 255) / 2);
            }
            bool edge = false;
            for (int person = 1; person <= picture.figures; ++person)
                edge = edge || ((x == left[person] || x == right[person]) && y >= low[person] && y <= high[person]) ||
                       ((y == low[person] || y == high[person]) && x >= left[person] && x <= right[person]);
            if (edge) p[0] = 0, p[1] = 255, p[2] = 0;
        }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", w, h);
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}

int placeFigures(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string photos = argv[0], walkwayFolder = argv[1];
    std::string only, overlays;
    for (int i = 2; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--case") && hasValue) {
            only = argv[++i];
        } else if (!std::strcmp(argv[i], "--overlays") && hasValue) {
            overlays = argv[++i];
        } else {
            return usage();
        }
    }
    // As people_mask_places shoots and judges them.
    constexpr int kWidth = 1280, kHeight = 720, kShotFrames = 30, kJudgedFrames = 6, kMargin = 14;
    zoqtest::HeadlessGl gl;
    if (!gl.ok()) {
        std::fprintf(stderr, "no headless GL context: %s\n", gl.error());
        return 1;
    }
    zoqtest::Cutouts cutouts;
    std::string why;
    if (!cutouts.load(photos, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return kMissingInput;
    }
    std::printf("%-28s %6s %6s %6s %6s %8s %8s  %s\n", "shot (1280x720, lockstep)", "people", "found", "inside", "IoU",
                "marked", "away", "recall of each person");
    fx::setWorkersInLockstep(true);
    int shots = 0;
    for (const zoqtest::PlaceCase& c : zoqtest::placeCases()) {
        if (!only.empty() && only != c.name) continue;
        ++shots;
        zoqtest::StagePicture picture;
        if (!zoqtest::composePlace(c, cutouts, photos, walkwayFolder, kWidth, kHeight, picture, why)) {
            std::printf("%-28s skipped: %s\n", c.name, why.c_str());
            continue;
        }
        std::vector<zoqtest::PeopleScore> judged;
        std::vector<uint8_t> last;
        const bool shot = zoqtest::shootStill(
            picture, kShotFrames, kJudgedFrames,
            [&](const std::vector<uint8_t>& mask) {
                judged.push_back(zoqtest::scorePeople(picture, mask, kMargin));
                last = mask;
            },
            why);
        if (!shot) {
            std::fprintf(stderr, "%s: %s\n", c.name, why.c_str());
            fx::setWorkersInLockstep(false);
            return 1;
        }
        const zoqtest::PeopleScore s = zoqtest::PeopleScore::mean(judged);
        std::printf("%-28s %6d %6.2f %6.3f %6.3f %7.2f%% %7.3f%% ", c.name, s.people, s.found, s.inside, s.iou,
                    100.0 * s.marked, 100.0 * s.away);
        for (int i = 0; i < s.people; ++i) std::printf(" %.2f", s.recall[i]);
        std::printf("\n");
        if (!overlays.empty() && !writePlaceOverlay(overlays + "/" + c.name + ".ppm", picture, last, kMargin))
            std::fprintf(stderr, "cannot write %s/%s.ppm\n", overlays.c_str(), c.name);
    }
    fx::setWorkersInLockstep(false);
    if (shots == 0) {
        std::fprintf(stderr, "no shot is named %s\n", only.c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "walkway")) return walkwayFigures(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "places")) return placeFigures(argc - 2, argv + 2);
    return usage();
}

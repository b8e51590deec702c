// picture-diff: how far apart two renderings of the same frame are, and
// whether that is within a tolerance. scripts/windows-test.sh uses it to hold
// the Windows DLL's picture against the Linux library's.
//
//   picture-diff A.png B.png [--tolerance FRACTION] [--levels N]
//
// A pixel differs when any of its four channels differs by more than N levels
// (default 0). The exit status is 0 when at most FRACTION of the pixels
// differ (default 0), 1 when more do, 2 when the pictures cannot be compared.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <stb_image.h>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    unsigned char* pixels = nullptr;  // RGBA
};

bool load(const char* path, Picture& picture) {
    int channels = 0;
    picture.pixels = stbi_load(path, &picture.width, &picture.height, &channels, 4);
    if (!picture.pixels) std::fprintf(stderr, "picture-diff: cannot read %s: %s\n", path, stbi_failure_reason());
    return picture.pixels != nullptr;
}

bool parseNumber(const char* text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return *text != '\0' && *end == '\0' && value >= low && value <= high;
}

int usage() {
    std::fputs("usage: picture-diff A.png B.png [--tolerance FRACTION] [--levels N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    double tolerance = 0.0, levels = 0.0;
    for (int i = 3; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return usage();
        bool ok = flag == "--tolerance" ? parseNumber(argv[i + 1], 0.0, 1.0, tolerance)
                  : flag == "--levels"  ? parseNumber(argv[i + 1], 0.0, 255.0, levels)
                                        : false;
        if (!ok) return usage();
    }

    Picture a, b;
    if (!load(argv[1], a) || !load(argv[2], b)) return 2;
    if (a.width != b.width || a.height != b.height) {
        std::fprintf(stderr, "picture-diff: %s is %dx%d, %s is %dx%d\n", argv[1], a.width, a.height, argv[2], b.width,
                     b.height);
        return 2;
    }

    const long total = static_cast<long>(a.width) * a.height;
    long differing = 0, anyDifference = 0;
    int largest = 0;
    for (long i = 0; i < total; ++i) {
        int pixelLargest = 0;
        for (int c = 0; c < 4; ++c) {
            int difference = std::abs(a.pixels[i * 4 + c] - b.pixels[i * 4 + c]);
            if (difference > pixelLargest) pixelLargest = difference;
        }
        if (pixelLargest > 0) ++anyDifference;
        if (pixelLargest > levels) ++differing;
        if (pixelLargest > largest) largest = pixelLargest;
    }
    stbi_image_free(a.pixels);
    stbi_image_free(b.pixels);

    const double fraction = static_cast<double>(differing) / total;
    std::printf(
        "%dx%d: %ld pixels (%.3f %%) differ by more than %g levels (tolerance %.3f %%); "
        "%ld (%.3f %%) differ at all, by at most %d levels\n",
        a.width, a.height, differing, 100.0 * fraction, levels, 100.0 * tolerance, anyDifference,
        100.0 * anyDifference / total, largest);
    return fraction <= tolerance ? 0 : 1;
}

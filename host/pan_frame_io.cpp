#include "host/pan_frame_io.h"

#include <GL/glew.h>

#include <algorithm>
#include <iterator>

namespace fx::host {

namespace {

// Rows of the photograph (fractions of its height, from the top) that cross
// the performer's hair against the backdrop: a clean, person-only edge.
constexpr double kEdgeRows[] = {0.14, 0.16, 0.18, 0.20, 0.22};
// A figure run at least this long marks the edge.
constexpr int kEdgeRun = 8;
// Below this spread between a pixel's channels it is grey.
constexpr int kFigureChroma = 48;

// The look draws the performer in two grey dither tones and the rest in a
// saturated background colour, so a pixel of low chroma is figure.
bool isFigure(const uint8_t* p) {
    const int high = std::max({p[0], p[1], p[2]}), low = std::min({p[0], p[1], p[2]});
    return high - low < kFigureChroma;
}

int rowEdge(const std::vector<uint8_t>& row, int width) {
    int run = 0;
    for (int x = 0; x < width; ++x) {
        run = isFigure(&row[size_t(x) * 4]) ? run + 1 : 0;
        if (run == kEdgeRun) return x - kEdgeRun + 1;
    }
    return -1;
}

}  // namespace

void uploadPanned(const InputTexture& texture, const PanStrip& strip, int photoLeft) {
    const int start = strip.range - photoLeft;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, strip.width);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    &strip.pixels[size_t(start) * 4]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

int figureEdge(const OutputTarget& output, const PanStrip& strip, std::vector<uint8_t>& row) {
    std::vector<int> edges;
    row.resize(size_t(output.width) * 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (double fraction : kEdgeRows) {
        const int fromTop = strip.photoTop + int(fraction * strip.photoHeight);
        glReadPixels(0, output.height - 1 - fromTop, output.width, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        const int edge = rowEdge(row, output.width);
        if (edge >= 0) edges.push_back(edge);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (edges.size() * 2 <= std::size(kEdgeRows)) return -1;
    std::sort(edges.begin(), edges.end());
    return edges[edges.size() / 2];
}

}  // namespace fx::host

// The person mask the look samples, at the output's shape (maskSizeFor): the
// network's mask refined against the full-size input (joint bilateral
// up-sampling, carried along with the figure), the input's own alpha, or
// nothing at all before the first result.
#pragma once

#include <cstdint>

#include "fx/gl/program.h"
#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "fx/subject/analysis.h"

namespace fx {

// GLSL bodies of the mask passes (completed by buildFragmentSource).
extern const char* const kSubjectRefineBody;  // joint bilateral up-sampling of the network's maps
extern const char* const kSubjectAlphaBody;   // the input's alpha as the mask
// The refine pass's floats for each crop: its region (x, y, w, h), then its shift.
constexpr int32_t kCropPlaceFloats = 6;

// Size of the refined mask for an output: the output's shape, at most 1280
// pixels on the longer side.
struct MaskSize {
    int32_t width;
    int32_t height;
};
MaskSize maskSizeFor(int32_t outputWidth, int32_t outputHeight);

enum class MaskSource { Alpha, Network, Clear };

// One frame's mask.
struct MaskPass {
    MaskSource source = MaskSource::Clear;
    uint32_t inputTexture = 0;
    uint32_t inputSampler = 0;
    float maxUV[2] = {1.0f, 1.0f};
    MaskSize size = {1, 1};
    float edgeSoft = 0.0f;
    float shift[2] = {0.0f, 0.0f};                 // where the network's mask is carried, texture units
    float cropShifts[kMaxTrackedFigures][2] = {};  // where each crop map is carried, by its own figure's motion
    uint32_t outputFbo = 0;                        // bound again afterwards
};

class MaskRenderer {
  public:
    MaskRenderer() = default;
    MaskRenderer(const MaskRenderer&) = delete;
    MaskRenderer& operator=(const MaskRenderer&) = delete;

    // Render thread, GL context current: the three programs and the textures
    // the network's masks are uploaded to.
    bool create();
    void destroy();

    // The network's masks as the analysis thread published them.
    void upload(const AnalysisResult& result);
    void render(const MaskPass& pass, uint32_t vertexArray);
    // Deletes the mask: until the next render there is none to sample.
    void drop() { maskTarget.destroy(); }

    // R8 at mask resolution, red = person; 0 while there is none.
    uint32_t texture() const { return maskTarget.color.id; }
    // The framebuffer the mask is drawn in, to read it back; 0 while there is none.
    uint32_t framebuffer() const { return maskTarget.fbo; }

  private:
    Program refineProgram;
    Program alphaProgram;
    Target maskTarget;  // R8 at mask resolution: what the look samples
    // R8: the network's maps as the thread delivered them, one above the
    // other, each the picture's size: the whole frame's, then the figures'
    // crop maps; and where each crop lies.
    Texture mapUpload;
    int32_t mapWidth = 0;
    int32_t mapHeight = 0;
    FigureCrops crops;
};

}  // namespace fx

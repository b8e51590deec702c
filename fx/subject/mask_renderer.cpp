/*
 * Turns the newest analysis result into the person mask, drawn into a target of its own at the
 * size each pass asks for. The upload step puts the maps into one tall texture and keeps the crop
 * regions that came with them; a later network pass reads both, so the two must come from the same
 * result. Programs and map storage have to be created before either step. Other passes draw from
 * the input's alpha or clear the target, without touching the maps.
 */
#include "fx/subject/mask_renderer.h"

#include <GL/glew.h>

#include <algorithm>

#include "fx/gl/fullscreen.h"
#include "fx/gl/sampler.h"
#include "fx/gl/shader_source.h"
#include "fx/gl/state.h"

namespace fx {

namespace {

constexpr int32_t kMaskMaxSide = 1280;

}  // namespace

MaskSize maskSizeFor(int32_t outputWidth, int32_t outputHeight) {
    // 64-bit products: a host may announce absurd viewports.
    const int64_t width = outputWidth;
    const int64_t height = outputHeight;
    // The longer side sets the scale: 1920 x 1080 gives w = 1280 and h = 1080 * 1280 / 1920 = 720,
    // while 1080 x 1920 gives w = 720 and h = 1280. Smaller outputs keep their size, and 0 x 0
    // becomes 1 x 1.
    int64_t w = height > width ? std::min(width, width * kMaskMaxSide / std::max<int64_t>(height, 1))
                               : std::min<int64_t>(width, kMaskMaxSide);
    w = std::max<int64_t>(w, 1);
    const int64_t h = std::max<int64_t>(1, height * w / std::max<int64_t>(width, 1));
    return {static_cast<int32_t>(w), static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX))};
}

bool MaskRenderer::create() {
    if (!refineProgram.link(kFullscreenVertexSource, buildFragmentSource(kSubjectRefineBody).c_str(), "subject-refine"))
        return false;
    if (!alphaProgram.link(kFullscreenVertexSource, buildFragmentSource(kSubjectAlphaBody).c_str(), "subject-alpha"))
        return false;
    mapWidth = kAnalysisWidth;
    mapHeight = kWideAnalysisHeight;
    mapUpload.create(mapWidth, mapHeight * (1 + kMaxTrackedFigures), GL_R8, true, false);
    crops = FigureCrops{};
    return true;
}

void MaskRenderer::destroy() {
    maskTarget.destroy();
    mapUpload.destroy();
    refineProgram.destroy();
    alphaProgram.destroy();
}

void MaskRenderer::upload(const AnalysisResult& result) {
    // Storage is made anew only when the map size changes, always with room for the whole frame's
    // map and kMaxTrackedFigures crop maps, so a varying number of crops needs no reallocation.
    if (mapWidth != result.width || mapHeight != result.height) {
        mapWidth = result.width;
        mapHeight = result.height;
        mapUpload.create(mapWidth, mapHeight * (1 + kMaxTrackedFigures), GL_R8, true, false);
    }
    glBindTexture(GL_TEXTURE_2D, mapUpload.id);
    // The host's pixel store would have GL read past the end of the mask.
    prepareUpload();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mapWidth, mapHeight, GL_RED, GL_UNSIGNED_BYTE, result.mask.data());
    crops = result.crops;
    // Crop c starts at row mapHeight * (1 + c), below which lie the whole frame's map and the
    // earlier crops. Rows past the last crop keep old bytes, so the count must travel with the
    // maps.
    for (int32_t crop = 0; crop < crops.count; ++crop)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, mapHeight * (1 + crop), mapWidth, mapHeight, GL_RED, GL_UNSIGNED_BYTE,
                        result.cropMasks[crop].data());
    finishTransfer();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void MaskRenderer::render(const MaskPass& pass, uint32_t vertexArray) {
    // Without a target nothing can be drawn, but the caller still gets its framebuffer bound
    // again.
    if (!maskTarget.ensure(pass.size.width, pass.size.height, GL_R8, true, false)) {
        glBindFramebuffer(GL_FRAMEBUFFER, pass.outputFbo);
        return;
    }
    maskTarget.bind(pass.outputFbo);
    glViewport(0, 0, pass.size.width, pass.size.height);
    preparePass();

    switch (pass.source) {
        case MaskSource::Alpha: {
            glUseProgram(alphaProgram.id);
            bindPicture(0, pass.inputTexture, pass.inputSampler);
            alphaProgram.setSampler("uIn", 0);
            alphaProgram.set("uMax", pass.maxUV[0], pass.maxUV[1]);
            drawFullscreen(vertexArray);
            break;
        }
        case MaskSource::Network: {
            glUseProgram(refineProgram.id);
            bindOwnTexture(0, mapUpload.id);
            refineProgram.setSampler("uMaps", 0);
            bindPicture(1, pass.inputTexture, pass.inputSampler);
            refineProgram.setSampler("uIn", 1);
            refineProgram.set("uMax", pass.maxUV[0], pass.maxUV[1]);
            refineProgram.set("uMapSize", static_cast<float>(mapWidth), static_cast<float>(mapHeight));
            refineProgram.set("uSoft", pass.edgeSoft);
            refineProgram.set("uShift", pass.shift[0], pass.shift[1]);
            // One index ties a crop's map rows, region and shift together: crop 1 fills floats 6
            // to 9 with its region and 10 and 11 with its shift. Places of absent crops stay zero.
            float places[kMaxTrackedFigures * kCropPlaceFloats] = {};
            for (int32_t crop = 0; crop < crops.count; ++crop) {
                float* place = places + crop * kCropPlaceFloats;
                std::copy(crops.regions[crop], crops.regions[crop] + 4, place);
                place[4] = pass.cropShifts[crop][0];
                place[5] = pass.cropShifts[crop][1];
            }
            refineProgram.set("uCropCount", static_cast<float>(crops.count));
            refineProgram.setArray("uCropPlaces", places, kMaxTrackedFigures * kCropPlaceFloats);
            drawFullscreen(vertexArray);
            break;
        }
        case MaskSource::Clear:
            // No result yet: the look sees no person anywhere.
            clearToNothing();
            break;
    }

    bindOwnTexture(1, 0);
    bindOwnTexture(0, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, pass.outputFbo);
}

}  // namespace fx

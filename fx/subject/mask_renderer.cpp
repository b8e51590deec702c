#include "fx/subject/mask_renderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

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
    if (!cropProgram.link(kFullscreenVertexSource, buildFragmentSource(kSubjectCropBody).c_str(), "subject-crop"))
        return false;
    maskUpload.create(kAnalysisWidth, kWideAnalysisHeight, GL_R8, true, false);
    cropUpload.create(kAnalysisWidth, kWideAnalysisHeight * kMaxTrackedFigures, GL_R8, true, false);
    crops = FigureCrops{};
    return true;
}

void MaskRenderer::destroy() {
    maskTarget.destroy();
    maskUpload.destroy();
    cropUpload.destroy();
    refineProgram.destroy();
    cropProgram.destroy();
    alphaProgram.destroy();
}

void MaskRenderer::upload(const AnalysisResult& result) {
    if (maskUpload.width != result.width || maskUpload.height != result.height)
        maskUpload.create(result.width, result.height, GL_R8, true, false);
    glBindTexture(GL_TEXTURE_2D, maskUpload.id);
    // The host's pixel store would have GL read past the end of the mask.
    prepareUpload();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, result.width, result.height, GL_RED, GL_UNSIGNED_BYTE, result.mask.data());
    crops = result.crops;
    if (crops.count > 0) {
        if (cropUpload.width != result.width || cropUpload.height != result.height * kMaxTrackedFigures)
            cropUpload.create(result.width, result.height * kMaxTrackedFigures, GL_R8, true, false);
        glBindTexture(GL_TEXTURE_2D, cropUpload.id);
        for (int32_t crop = 0; crop < crops.count; ++crop)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, result.height * crop, result.width, result.height, GL_RED,
                            GL_UNSIGNED_BYTE, result.cropMasks[crop].data());
    }
    finishTransfer();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void MaskRenderer::drawCrops(const MaskPass& pass, uint32_t vertexArray) {
    glUseProgram(cropProgram.id);
    bindOwnTexture(0, cropUpload.id);
    cropProgram.setSampler("uCrops", 0);
    cropProgram.setSampler("uIn", 1);
    cropProgram.set("uMax", pass.maxUV[0], pass.maxUV[1]);
    cropProgram.set("uMaskSize", static_cast<float>(cropUpload.width),
                    static_cast<float>(cropUpload.height / kMaxTrackedFigures));
    cropProgram.set("uSoft", pass.edgeSoft);
    blendOver(true);
    const float width = static_cast<float>(pass.size.width), height = static_cast<float>(pass.size.height);
    for (int32_t crop = 0; crop < crops.count; ++crop) {
        // Only the mask's pixels inside the crop, where it lies now, are drawn.
        const float* region = crops.regions[crop];
        const float* shift = pass.cropShifts[crop];
        const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor((region[0] + shift[0]) * width)));
        const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor((region[1] + shift[1]) * height)));
        const int32_t x1 =
            std::min(pass.size.width, static_cast<int32_t>(std::ceil((region[0] + region[2] + shift[0]) * width)));
        const int32_t y1 =
            std::min(pass.size.height, static_cast<int32_t>(std::ceil((region[1] + region[3] + shift[1]) * height)));
        if (x1 <= x0 || y1 <= y0) continue;
        glViewport(x0, y0, x1 - x0, y1 - y0);
        cropProgram.set("uShift", shift[0], shift[1]);
        cropProgram.set("uMap", static_cast<float>(crop));
        cropProgram.set("uRegion", crops.regions[crop]);
        cropProgram.set("uView", x0 / width, y0 / height, (x1 - x0) / width, (y1 - y0) / height);
        drawFullscreen(vertexArray);
    }
    blendOver(false);
    glViewport(0, 0, pass.size.width, pass.size.height);
}

void MaskRenderer::render(const MaskPass& pass, uint32_t vertexArray) {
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
            bindOwnTexture(0, maskUpload.id);
            refineProgram.setSampler("uMask", 0);
            bindPicture(1, pass.inputTexture, pass.inputSampler);
            refineProgram.setSampler("uIn", 1);
            refineProgram.set("uMax", pass.maxUV[0], pass.maxUV[1]);
            refineProgram.set("uMaskSize", static_cast<float>(maskUpload.width), static_cast<float>(maskUpload.height));
            refineProgram.set("uSoft", pass.edgeSoft);
            refineProgram.set("uShift", pass.shift[0], pass.shift[1]);
            drawFullscreen(vertexArray);
            if (crops.count > 0) drawCrops(pass, vertexArray);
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

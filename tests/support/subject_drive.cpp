/*
 * Runs one subject analysis over a GL texture and reads its mask back. create must succeed first;
 * show uploads a picture that stays in place for the following frames, frame runs the analysis on
 * it, and readMask fetches the mask of the latest frame. shootStill chains these for a still
 * picture. The GL calls act on the current context, so it must be the one create ran on.
 */
#include "support/subject_drive.h"

#include <GL/glew.h>

#include "support/headless_gl.h"
#include "support/subject_lockstep.h"

namespace zoqtest {

bool SubjectDrive::create(int w, int h, bool inLockstep, std::string& why) {
    // Lets create be called again on a drive already in use.
    destroy();
    width = w;
    height = h;
    lockstep = inLockstep;
    if (!output.ensure(width, height, GL_RGBA8, true, false) || !input.create(width, height, GL_RGBA8, true, false) ||
        !subject.init()) {
        why = "the subject analysis or its textures could not be made on this context";
        destroy();
        return false;
    }
    const fx::MaskSize size = fx::maskSizeFor(width, height);
    // readMask reads width x height pixels and callers index them like the picture, so a mask of
    // another size cannot be accepted.
    if (size.width != width || size.height != height) {
        why = "the mask is not at the picture's size";
        destroy();
        return false;
    }
    rgba.resize(static_cast<size_t>(width) * height * 4);
    return true;
}

void SubjectDrive::destroy() {
    subject.release();
    input.destroy();
    output.destroy();
}

void SubjectDrive::show(const uint8_t* texels) {
    glBindTexture(GL_TEXTURE_2D, input.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void SubjectDrive::frame(double now, double delta) {
    fx::FrameContext context = subjectFrame(width, height, input.id, output.fbo);
    // Replaces the fixed 1/30 that subjectFrame fills in.
    context.delta = delta;
    fx::SubjectSettings settings;
    settings.mode = fx::PersonMode::AiPerson;
    subject.update(context, settings, now);
    // So that the read-back this frame issued has arrived when the next looks.
    if (lockstep) glFinish();
}

void SubjectDrive::readMask(std::vector<uint8_t>& mask) {
    // The mask is R8: its red is the performer.
    readRgba(subject.mask().framebuffer(), width, height, rgba.data());
    mask.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = rgba[4 * i];
}

bool shootStill(const StagePicture& picture, int frames, int judged,
                const std::function<void(const std::vector<uint8_t>& mask)>& judge, std::string& why) {
    SubjectDrive drive;
    if (!drive.create(picture.width, picture.height, true, why)) return false;
    drive.show(picture.texels.data());
    std::vector<uint8_t> mask;
    for (int index = 0; index < frames; ++index) {
        drive.frame(index / 30.0, 1.0 / 30.0);
        // The earlier frames only let the analysis settle: with 60 frames and 10 judged, indices 0
        // to 49 are skipped.
        if (index < frames - judged) continue;
        drive.readMask(mask);
        // The same buffer is refilled for the next frame, so a judge that keeps a mask must copy
        // it.
        judge(mask);
    }
    return true;
}

}  // namespace zoqtest

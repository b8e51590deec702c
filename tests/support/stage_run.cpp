#include "support/stage_run.h"

#include <GL/glew.h>

#include <algorithm>

#include "support/plugin_params.h"
#include "support/walking_clip.h"

namespace zoqtest {

StageRunScore playStage(const Host& host, HostFrame& frame, FramePace& pace, int frames, int counted,
                        const std::function<void(int, StagePicture&)>& pictureAt,
                        const std::function<void(int, const StageScore&)>& eachFrame) {
    StageRunScore run;
    enterHostDefaults(frame.outputFbo);
    StagePicture picture;
    pictureAt(0, picture);
    void* instance = host.instantiate(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height));
    if (!instance) return run;
    host.setParameter(instance, kPixelSize, 0.0f);
    host.setParameter(instance, kBackground, kTransparent);
    host.setParameter(instance, kMix, 1.0f);
    host.setParameter(instance, kPerson, kAiPerson);
    pace.restart();
    for (int index = 0; index < frames; ++index) {
        if (index > 0) pictureAt(index, picture);
        glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        picture.texels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        enterHostDefaults(frame.outputFbo);
        double seconds = static_cast<double>(index) * kClipFrameInterval;
        host.callPointer(ffgl::SetTime, &seconds, instance);
        host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance);
        const bool counts = index >= frames - counted;
        if (counts || eachFrame) {
            const StageScore score = scoreMask(picture, frame.readOutput());
            if (eachFrame) eachFrame(index, score);
            if (counts) {
                run.mean.iou += score.iou;
                run.mean.marked += score.marked;
                for (int figure = 0; figure < 4; ++figure) run.mean.recall[figure] += score.recall[figure];
                ++run.counted;
            }
        }
        pace.afterFrame();
    }
    host.deinstantiate(instance);
    if (run.counted > 0) {
        const float share = 1.0f / static_cast<float>(run.counted);
        run.mean.iou *= share;
        run.mean.marked *= share;
        for (float& recall : run.mean.recall) recall *= share;
    }
    return run;
}

}  // namespace zoqtest

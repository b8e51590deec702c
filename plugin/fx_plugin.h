// One plugin instance as the host sees it.
//
// Owns the look, the subject analysis, a passthrough program, the parameter values and its own
// clock. Each frame it either draws the input through (Mix at 0.002 or less)
// or fills a FrameContext and lets the look draw into the host's framebuffer,
// then hands the GL state back in the host's defaults.
//
// The constructor makes no GL call: the prototype instance that answers the
// host's parameter queries is constructed and destroyed only. GL objects are
// made in InitGL and deleted in DeInitGL; the destructor frees memory only.
//
// Threads: InitGL, ProcessOpenGL and DeInitGL run on the thread that has the
// host's GL context current, and only they touch the members below other than
// `values`. The parameter calls may come from any thread at the same time:
// they read the declarations (constant after the constructor) and `values`
// (atomics), and a display text is either an option's element name from the
// process-wide store of declared texts or a number formatted into the calling
// thread's own buffer (fx_plugin_params.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ffgl/plugin.h"
#include "fx/effect/effect.h"
#include "fx/gl/program.h"
#include "fx/gl/sampler.h"
#include "fx/gl/texture.h"
#include "fx/subject/subject.h"
#include "fx/effect/effect_info.h"

namespace fx {

class FxPlugin : public ffgl::CFFGLPlugin {
  public:
    // `look` describes the look this instance runs; it outlives the instance.
    explicit FxPlugin(const EffectInfo& look);
    ~FxPlugin() override;
    FxPlugin(const FxPlugin&) = delete;
    FxPlugin& operator=(const FxPlugin&) = delete;

    uint32_t InitGL(const ffgl::Viewport& viewport) override;
    uint32_t DeInitGL() override;
    uint32_t ProcessOpenGL(const ffgl::FrameRecord* frame) override;
    void SetBeatInfo(float newBpm, float newBarPhase) override;

    // Parameters (fx_plugin_params.cpp).
    const char* GetParameterDisplay(uint32_t index) override;
    uint32_t SetFloatParameter(uint32_t index, float value) override;
    uint32_t SetTextParameter(uint32_t index, const char* text) override;
    float GetFloatParameter(uint32_t index) override;
    const char* GetTextParameter(uint32_t index) override;

  private:
    void declareParameters();
    bool usesSubject() const;
    void renderFrame(const ffgl::FrameRecord& frame, const ffgl::TextureRecord& input, const ffgl::Viewport& viewport,
                     bool hostSrgbWrites, double now, double delta);
    void drawPassthrough(const FrameContext& context);

    const EffectInfo& lookInfo;
    int32_t mixIndex = -1;
    int32_t personIndex = -1;    // -1 when the look does not use the subject analysis
    int32_t edgeSoftIndex = -1;  // as personIndex
    // One per declared parameter, host order. A host may set them from a UI
    // thread while a frame runs on its render thread: relaxed atomics, which
    // cost a plain load or store on x86.
    std::vector<std::atomic<float>> values;
    std::vector<float> frameValues;  // render thread: the values as this frame read them, once
    std::vector<ParamDesc> paramDescs;
    std::unique_ptr<Effect> effect;
    Subject subject;
    Program copyProgram;
    uint32_t vertexArray = 0;
    bool wasPassthrough = false;
    Texture whiteMask;              // counts every pixel as the performer
    PictureSampler pictureSampler;  // every pass reads the host's input through it (FrameContext::inputSampler)
    bool glReady = false;
    int32_t maxViewport[2] = {0, 0};  // the context's limit, read at InitGL
    double timeOrigin = -1.0;         // clock seconds (host or process clock) at which this instance's time is 0
    double lastTime = -1.0;           // clock seconds of the previous processed frame
    int64_t frameCounter = 0;
};

}  // namespace fx

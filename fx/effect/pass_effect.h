// A look made of one full-screen fragment pass.
//
// The look supplies only a GLSL body that defines
//     vec4 effect(vec2 uv)   // premultiplied colour for uv (0..1, y up)
// and may use every uniform and helper of kPassHeader and kPrelude. The pass
// effect wraps it in the header and kPassMain, builds the program at GL
// initialisation, uploads the standard uniforms every frame and draws into the
// host's framebuffer, mixed with the input by the plugin's Mix value.
#pragma once

#include <cstdint>

#include "fx/effect/effect.h"
#include "fx/gl/program.h"

namespace fx {

// Inputs, output, the standard uniforms (uIn on unit 0, uMask on unit 1, uMax,
// uRes, uTime, uMix, uP[32], uBox, uHead, uFace, uHasFace, uHasPerson,
// uPerson, uBeat, uFrame, uPLum, uFLum) and the helpers autoLevel, srcPM,
// srcRGB, srcA, person and scanV. Begins with a line break.
extern const char* const kPassHeader;
// main(): the look's effect() mixed with the input sample by uMix.
extern const char* const kPassMain;

class PassEffect : public Effect {
  public:
    // `name` names the program in log lines; `paramCount` is how many uP
    // values the look has (the rest read zero); `name` and `body` are static
    // text. No GL work here.
    PassEffect(const char* name, int32_t paramCount, const char* body)
        : name(name), paramCount(paramCount), body(body) {}

    bool init() override;
    void release() override;
    void render(const FrameContext& frame) override;

    const char* name;
    int32_t paramCount;
    const char* body;
    Program program;
    uint32_t vertexArray = 0;

  protected:
    // Hooks for derived looks, in the order they run:
    // end of a successful init(); its result is init()'s result.
    virtual bool onInit() { return true; }
    // first thing in release(), while the program still exists.
    virtual void onRelease() {}
    // first thing in render().
    virtual void beforeRender(const FrameContext& frame) { (void)frame; }
    // after the standard uniforms, before the draw, with `pass` (the pass program) bound.
    virtual void setExtraUniforms(const FrameContext& frame, Program& pass) {
        (void)frame;
        (void)pass;
    }
};

}  // namespace fx

// A look's frame on a real headless context: an input texture, a mask, an
// off-screen output and the FrameContext that points at them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fx/effect/frame_context.h"
#include "fx/gl/target.h"
#include "fx/gl/texture.h"
#include "support/headless_gl.h"

namespace zoqtest {

// One context for the whole test binary, current on the test thread.
class GlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static HeadlessGl* gl;
};

struct PassRig {
    fx::Texture input;
    fx::Texture mask;
    fx::Target output;
    fx::SubjectInfo subject;
    std::vector<float> params = std::vector<float>(64, 0.0f);
    fx::FrameContext frame;

    // `rgba` (premultiplied) and `maskBytes` are tightly packed, bottom row
    // first, sampled with nearest filtering so that a test can tell exactly
    // which texel a look read. A null mask makes a 1x1 white one. The output
    // is outWidth x outHeight in `outputFormat`.
    bool create(int inWidth, int inHeight, const uint8_t* rgba, int maskWidth, int maskHeight, const uint8_t* maskBytes,
                int outWidth, int outHeight, uint32_t outputFormat = GL_RGBA8);
    void destroy();

    std::vector<uint8_t> readBytes() const;  // RGBA8, bottom row first
    std::vector<float> readFloats() const;   // RGBA float, bottom row first
};

}  // namespace zoqtest

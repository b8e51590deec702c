// drainGlErrors must stop even when GL keeps reporting errors. A real driver
// keeps one error at a time, so this binary puts its own glGetError in front
// of the driver's: it counts calls and, when told to, reports an error on
// every call; otherwise it asks the driver.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "fx/gl/state.h"
#include "support/headless_gl.h"

namespace {
int glGetErrorCalls = 0;
bool alwaysFailing = false;
}  // namespace

extern "C" GLenum GLAPIENTRY glGetError(void) {
    ++glGetErrorCalls;
    if (alwaysFailing) return GL_INVALID_OPERATION;
    using GetError = GLenum (*)();
    static const GetError driver = reinterpret_cast<GetError>(dlsym(RTLD_NEXT, "glGetError"));
    return driver ? driver() : GL_NO_ERROR;
}

namespace {

TEST(DrainGlErrors, StopsAfterSixteenReads) {
    zoqtest::HeadlessGl context;
    ASSERT_TRUE(context.ok()) << context.error();

    alwaysFailing = true;
    glGetErrorCalls = 0;
    EXPECT_EQ(fx::drainGlErrors(), static_cast<uint32_t>(GL_INVALID_OPERATION));
    EXPECT_EQ(glGetErrorCalls, 16);

    alwaysFailing = false;
    glGetErrorCalls = 0;
    glEnable(0xFFFF);
    EXPECT_EQ(fx::drainGlErrors(), static_cast<uint32_t>(GL_NO_ERROR));
    EXPECT_EQ(glGetErrorCalls, 2) << "one error, then the empty queue";
}

}  // namespace

// A real OpenGL 4.1 core context without a display: Mesa through EGL's
// surfaceless platform. Tests that touch GL create one per process (or per
// fixture) and make it current on the calling thread. With the environment
// variable ZOQ_TEST_GL=4.1-fc the context is forward-compatible, as on macOS
// (ctest runs a set of the GL tests a second time so).
#pragma once

#include <GL/glew.h>

namespace zoqtest {

class HeadlessGl {
  public:
    HeadlessGl();   // creates the context and makes it current; check ok()
    ~HeadlessGl();  // destroys it
    HeadlessGl(const HeadlessGl&) = delete;
    HeadlessGl& operator=(const HeadlessGl&) = delete;

    bool ok() const { return context_ != nullptr; }
    const char* error() const { return error_; }
    // Makes the context current on the calling thread (or releases it).
    bool makeCurrent();
    void release();

  private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    const char* error_ = "";
};

// The context of a test binary whose tests draw on its main thread: made
// (and made current) by the first call, kept until the process ends.
HeadlessGl& gl();

// Reads a framebuffer's colour attachment 0 as RGBA8, bottom row first.
void readRgba(GLuint framebuffer, int width, int height, unsigned char* out);

}  // namespace zoqtest

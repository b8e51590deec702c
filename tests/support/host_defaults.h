// The GL state an FFGL host hands a plugin with every call and expects back
// from it: no program, vertex array or buffer in use, no texture on the first
// eight units and unit 0 active, blending (add, one, zero), depth and scissor
// tests off, every colour channel written, and the host's framebuffer bound.
// The tests, the real-host runs and the plugMain fuzzer hold the plugin to
// this one list.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

namespace zoqtest {

// Puts the context into the host's state, with `hostFbo` bound.
void enterHostDefaults(GLuint hostFbo);

// One phrase for each item of the current state that differs from the host's
// ("blending on"); empty when none does. Leaves texture unit 0 active.
std::vector<std::string> hostDefaultsChanges(GLuint hostFbo);
// The same for everything but the framebuffer bindings, for callers that
// expect another framebuffer bound.
std::vector<std::string> hostDefaultsChangesBesideFramebuffer();

}  // namespace zoqtest

// The GL state an FFGL host hands a plugin with every call and expects back
// from it: no program, vertex array or buffer in use, no texture on the first
// eight units and unit 0 active, blending (add, one, zero), depth and scissor
// tests off, every colour channel written, and the host's framebuffer bound.
// The tests, the real-host runs and the plugMain fuzzer hold the plugin to
// this one list.
#pragma once

#include <GL/glew.h>

#include <optional>
#include <string>
#include <vector>

namespace zoqtest {

// Puts the context into the host's state, with `hostFbo` bound.
void enterHostDefaults(GLuint hostFbo);

// One phrase for each item of the current state that differs from the host's
// ("blending on"); empty when none does. The framebuffer bindings are
// compared only when `hostFbo` is given. Leaves texture unit 0 active.
std::vector<std::string> hostDefaultsChanges(std::optional<GLuint> hostFbo);

}  // namespace zoqtest

// GL entry points beyond 1.1 come from GLEW, loaded once per process before
// the first instance initialises GL (on Windows entry points are per module,
// so the plugin must load its own).
#pragma once

namespace ffgl {

// Needs the host's context current. The first call decides for the whole
// process: false then, and on every later call, when the entry points the
// plugin uses could not be loaded.
bool loadGlEntryPoints();

}  // namespace ffgl

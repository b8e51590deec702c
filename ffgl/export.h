// The one place that says how an entry point leaves the library: the host
// finds plugMain and SetLogCallback by their plain C names, and nothing else
// of ours is visible from outside.
#pragma once

#if defined(_WIN32)
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The library's only two entry points.
#include "ffgl/abi.h"
#include "ffgl/dispatch.h"
#include "ffgl/export.h"
#include "fx/log.h"

// Keeps no state of its own; arguments and result pass through unchanged.
FFGL_EXPORT ffgl::FFMixed plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceId) {
    return ffgl::dispatch(functionCode, inputValue, instanceId);
}

// Queued messages go out when InitGL or ProcessOpenGL next calls flushLog.
FFGL_EXPORT void SetLogCallback(ffgl::LogSinkFunction sink) { fx::setLogSink(sink); }

// The FFGL 2.x dispatcher behind the exported plugMain.
//
// Answers every function code from the library's registration (plugin_info.h),
// a prototype instance for parameter queries, and the live instances it made.
// Handles from the host are checked against the live instances before use, so
// a stale or foreign handle fails instead of being followed. Hosts may call
// it from several threads at once (a UI thread beside one render thread per
// output); a call on an instance that another thread is deinstantiating
// either finishes before the instance goes or fails. Nothing throws out of
// it: an exception inside a request fails that request.
#pragma once

#include <cstdint>

#include "ffgl/abi.h"

namespace ffgl {

FFMixed dispatch(uint32_t functionCode, FFMixed inputValue, void* instanceId) noexcept;

}  // namespace ffgl

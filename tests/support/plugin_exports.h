// The library's two exports, for the tests and the fuzzer that link the
// plugin's registration and exports in process and call them as a host does.
#pragma once

#include <cstdint>

#include "ffgl/abi.h"

extern "C" ffgl::FFMixed plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceId);
extern "C" void SetLogCallback(ffgl::LogSinkFunction sink);

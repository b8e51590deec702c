#include "ffgl/dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "ffgl/gl_loader.h"
#include "ffgl/instance_registry.h"
#include "ffgl/plugin.h"
#include "ffgl/plugin_info.h"

namespace ffgl {

namespace {

// Process-wide: the prototype that answers parameter queries, created on first
// need and dropped by code 2 (or when the library unloads), and the instances
// handed to the host. Hosts may call from several threads at once: the
// prototype pointer is guarded by its own lock, and a call that reads the
// prototype holds a reference, so code 2 on another thread never frees it
// under the reader; the live instances guard themselves.
struct Instances {
    std::mutex prototypeMutex;
    std::shared_ptr<const CFFGLPlugin> prototype;  // guarded by prototypeMutex
    InstanceRegistry live;
};

Instances& instances() {
    static Instances state;
    return state;
}

FFMixed fail() { return mixedUint(kFailure); }
FFMixed succeed() { return mixedUint(kSuccess); }
FFMixed number(uint32_t value) { return mixedUint(value); }
FFMixed floatResult(float value) { return mixedUint(floatBits(value)); }
FFMixed pointerOrFail(const void* pointer) { return pointer ? mixedPointer(pointer) : fail(); }

bool isTextValued(uint32_t type) { return type == TypeText || type == TypeFile; }

// Makes a new instance through the registration's factory; null when the
// factory refuses.
std::unique_ptr<CFFGLPlugin> makeInstance() {
    const CFFGLPluginInfo* registration = registeredPlugin();
    if (!registration || !registration->GetFactoryMethod()) return nullptr;
    CFFGLPlugin* instance = nullptr;
    if (registration->GetFactoryMethod()(&instance) != kSuccess) {
        delete instance;
        return nullptr;
    }
    return std::unique_ptr<CFFGLPlugin>(instance);
}

// Made outside the lock, so that no other query waits for a constructor; when
// two first queries race, one prototype is kept and the other is deleted
// again (a prototype makes no GL call and starts no thread).
std::shared_ptr<const CFFGLPlugin> prototype() {
    Instances& state = instances();
    {
        std::lock_guard<std::mutex> lock(state.prototypeMutex);
        if (state.prototype) return state.prototype;
    }
    std::shared_ptr<const CFFGLPlugin> made(makeInstance());
    if (!made) return nullptr;
    std::lock_guard<std::mutex> lock(state.prototypeMutex);
    if (!state.prototype) state.prototype = std::move(made);
    return state.prototype;
}

void dropPrototype() {
    std::shared_ptr<const CFFGLPlugin> dropped;
    Instances& state = instances();
    std::lock_guard<std::mutex> lock(state.prototypeMutex);
    dropped.swap(state.prototype);
}

// The declarations one query reads, kept alive until the query returns: the
// prototype's, or the named instance's through a lease on it.
struct Declarations {
    std::shared_ptr<const CFFGLPlugin> prototype;
    InstanceRegistry::Lease lease;

    const CFFGLPluginManager* get() const { return lease ? lease.get() : prototype.get(); }
};

// For codes that use the named instance's declarations when there is one: a
// handle that names no live instance fails rather than falling back.
Declarations declarationsFor(void* instanceId) {
    if (!instanceId) return {prototype(), {}};
    return {nullptr, instances().live.acquire(instanceId)};
}

template <typename T>
const T* record(FFMixed input) {
    return static_cast<const T*>(input.pointerValue);
}

FFMixed capability(uint32_t code) {
    const std::shared_ptr<const CFFGLPlugin> declarations = prototype();
    if (!declarations) return fail();
    switch (code) {
        case CapSetTime:
            return number(kTrue);
        case CapMinInputFrames:
            return number(declarations->GetMinInputs());
        case CapMaxInputFrames:
            return number(declarations->GetMaxInputs());
        case CapTopLeftTextureOrientation:
            return number(declarations->SupportsTopLeftTextureOrientation() ? kTrue : kFalse);
        default:
            return number(kFalse);
    }
}

// Copies min(maxToWrite, length) bytes and no terminator, as hosts expect.
FFMixed copyText(const GetStringStruct* request, const std::string& text) {
    const size_t count = std::min<size_t>(request->stringBuffer.maxToWrite, text.size());
    if (count && !request->stringBuffer.address) return fail();
    if (count) std::memcpy(request->stringBuffer.address, text.data(), count);
    return succeed();
}

FFMixed instantiate(FFMixed input) {
    const Viewport* hostViewport = record<Viewport>(input);
    const std::shared_ptr<const CFFGLPlugin> declarations = prototype();
    if (!hostViewport || !declarations) return fail();
    // The host's viewport is only valid during this call.
    const Viewport viewport = *hostViewport;

    std::unique_ptr<CFFGLPlugin> instance = makeInstance();
    if (!instance) return fail();
    for (uint32_t index = 0; index < declarations->GetNumParams(); ++index) {
        if (isTextValued(declarations->GetParamType(index))) continue;
        if (instance->SetFloatParameter(index, declarations->GetParamDefault(index)) != kSuccess) return fail();
    }
    if (!loadGlEntryPoints()) return fail();

    uint32_t result = kFailure;
    try {
        result = instance->InitGL(viewport);
    } catch (...) {
        result = kFailure;
    }
    void* const handle = result == kSuccess ? instances().live.add(instance) : nullptr;
    if (!handle) {
        // Whatever InitGL made goes now, on the GL thread.
        instance->DeInitGL();
        return fail();
    }
    return mixedPointer(handle);
}

// The handle fails for every call from here on; calls already inside the
// instance on other threads return before its GL objects and memory go.
FFMixed deinstantiate(InstanceRegistry::Lease lease) {
    const std::unique_ptr<CFFGLPlugin> owned = instances().live.retire(std::move(lease));
    if (!owned) return fail();  // another thread is deinstantiating it
    if (owned->IsConnected()) owned->Disconnect();
    owned->DeInitGL();
    return succeed();
}

// Codes about the library as a whole.
bool isLibraryRequest(uint32_t code) {
    switch (code) {
        case GetInfo:
        case GetExtendedInfo:
        case Initialise:
        case Deinitialise:
        case GetPluginCaps:
        case InstantiateGL:
        case GetPluginShortName:
        case GetThumbnail:
            return true;
        default:
            return false;
    }
}

FFMixed libraryRequest(uint32_t code, FFMixed input) {
    const CFFGLPluginInfo* registration = registeredPlugin();
    switch (code) {
        case GetInfo:
            return registration ? mixedPointer(registration->GetPluginInfo()) : fail();
        case GetExtendedInfo:
            return registration ? mixedPointer(registration->GetPluginExtendedInfo()) : fail();
        case Initialise:
            return prototype() ? succeed() : fail();
        case Deinitialise:
            dropPrototype();
            return succeed();
        case GetPluginCaps:
            return capability(input.uintValue);
        case InstantiateGL:
            return instantiate(input);
        case GetPluginShortName:
            return mixedPointer(nullptr);  // none
        default:
            return fail();  // no thumbnail
    }
}

// Codes answered from the parameter declarations.
bool isDeclarationQuery(uint32_t code) {
    switch (code) {
        case GetNumParameters:
        case GetParameterName:
        case GetParameterDefault:
        case GetParameterType:
        case GetNumParameterElements:
        case GetParameterUsage:
        case GetParameterElementName:
        case GetParameterElementValue:
        case GetRange:
        case GetNumFileParameterExtensions:
        case GetParameterVisibility:
        case GetNumElementSeparators:
        case GetParameterGroup:
            return true;
        default:
            return false;
    }
}

FFMixed declarationQuery(uint32_t code, FFMixed input, void* instanceId) {
    // A few codes read the named instance's declarations, which are the
    // prototype's by construction; the rest always read the prototype's.
    const bool namesInstance = code == GetNumParameterElements || code == GetParameterElementName ||
                               code == GetParameterElementValue || code == GetParameterVisibility;
    const Declarations held = namesInstance ? declarationsFor(instanceId) : Declarations{prototype(), {}};
    const CFFGLPluginManager* declarations = held.get();
    if (!declarations) return fail();

    switch (code) {
        case GetNumParameters:
            return number(declarations->GetNumParams());
        case GetParameterElementName:
        case GetParameterElementValue: {
            const GetParameterElementNameStruct* request = record<GetParameterElementNameStruct>(input);
            if (!request || !declarations->HasParamElement(request->parameterNumber, request->elementNumber))
                return fail();
            if (code == GetParameterElementName)
                return mixedPointer(
                    declarations->GetParamElementName(request->parameterNumber, request->elementNumber));
            return floatResult(declarations->GetParamElementValue(request->parameterNumber, request->elementNumber));
        }
        case GetRange: {
            RangeStruct* request = static_cast<RangeStruct*>(input.pointerValue);
            if (!request || !declarations->HasParam(request->parameterNumber)) return fail();
            request->min = 0.0f;  // no parameter declares a range of its own
            request->max = 1.0f;
            return succeed();
        }
        case GetParameterGroup: {
            const GetStringStruct* request = record<GetStringStruct>(input);
            if (!request || !declarations->HasParam(request->parameterNumber)) return fail();
            return copyText(request, declarations->GetParamGroup(request->parameterNumber));
        }
        default:
            break;
    }

    const uint32_t index = input.uintValue;
    if (!declarations->HasParam(index)) return fail();
    switch (code) {
        case GetParameterName:
            return mixedPointer(declarations->GetParamName(index));
        case GetParameterDefault:
            // A text-valued parameter answers with a text; none declares one.
            if (isTextValued(declarations->GetParamType(index))) return mixedPointer("");
            return floatResult(declarations->GetParamDefault(index));
        case GetParameterType:
            return number(declarations->GetParamType(index));
        case GetNumParameterElements:
            return number(declarations->GetNumParamElements(index));
        case GetParameterVisibility:
            return number(kTrue);
        default:
            return number(0);  // standard usage, no file extensions, no element separators
    }
}

// Codes that act on a live instance.
FFMixed perInstance(uint32_t code, FFMixed input, CFFGLPlugin* instance) {
    switch (code) {
        case GetParameterDisplay:
            if (!instance->HasParam(input.uintValue)) return fail();
            return pointerOrFail(instance->GetParameterDisplay(input.uintValue));
        case SetParameter: {
            const SetParameterStruct* request = record<SetParameterStruct>(input);
            if (!request || !instance->HasParam(request->parameterNumber)) return fail();
            const uint32_t index = request->parameterNumber;
            if (isTextValued(instance->GetParamType(index)))
                return number(instance->SetTextParameter(
                    index, static_cast<const char*>(request->newParameterValue.pointerValue)));
            return number(instance->SetFloatParameter(index, bitsFloat(request->newParameterValue.uintValue)));
        }
        case GetParameter: {
            const uint32_t index = input.uintValue;
            // Hosts store the answer as a float without looking: an unknown
            // index reads 0, never the failure code's NaN bits.
            if (!instance->HasParam(index)) return floatResult(0.0f);
            if (isTextValued(instance->GetParamType(index))) return pointerOrFail(instance->GetTextParameter(index));
            return floatResult(instance->GetFloatParameter(index));
        }
        case GetInputStatus:
            return input.uintValue < instance->GetMaxInputs() ? number(kTrue) : fail();
        case ProcessOpenGL: {
            if (!instance->IsConnected()) instance->Connect();
            const FrameRecord* frame = record<FrameRecord>(input);
            try {
                return number(instance->ProcessOpenGL(frame));
            } catch (...) {
                // The instance's host-state guard has handed the context back
                // on the way out of the frame.
                return fail();
            }
        }
        case SetTime: {
            const double* seconds = record<double>(input);
            if (!seconds || !std::isfinite(*seconds)) return fail();
            instance->SetTime(*seconds);
            return succeed();
        }
        case Connect:
            instance->Connect();
            return succeed();
        case Disconnect:
            instance->Disconnect();
            return succeed();
        case Resize: {
            const Viewport* viewport = record<Viewport>(input);
            if (!viewport) return fail();
            instance->Resize(*viewport);
            return succeed();
        }
        case SetParameterElementValue: {
            const SetParameterElementValueStruct* request = record<SetParameterElementValueStruct>(input);
            if (!request || !instance->HasParamElement(request->parameterNumber, request->elementNumber)) return fail();
            const float value = bitsFloat(request->newParameterValue.uintValue);
            if (!std::isfinite(value)) return fail();
            instance->SetParamElementValue(request->parameterNumber, request->elementNumber, value);
            return succeed();
        }
        case SetBeatInfo: {
            const BeatInfo* beat = record<BeatInfo>(input);
            // Tempo and bar phase are taken separately: the instance keeps the
            // old value of a half that is not a number, and only a call with
            // no usable half fails.
            if (!beat || (!std::isfinite(beat->bpm) && !std::isfinite(beat->barPhase))) return fail();
            instance->SetBeatInfo(beat->bpm, beat->barPhase);
            return succeed();
        }
        case SetHostInfo: {
            const HostInfo* host = record<HostInfo>(input);
            if (!host) return fail();
            instance->SetHostInfo(host->name, host->version);
            return succeed();
        }
        case SetSampleRate:
            instance->SetSampleRate(input.uintValue);
            return succeed();
        case GetParameterEvents: {
            GetParameterEventsStruct* request = static_cast<GetParameterEventsStruct*>(input.pointerValue);
            if (!request) return fail();
            request->numEvents = 0;  // parameters never change on their own
            return succeed();
        }
        case EnablePluginCap:
            return input.uintValue == CapTopLeftTextureOrientation && instance->SupportsTopLeftTextureOrientation()
                       ? succeed()
                       : fail();
        default:
            return fail();
    }
}

FFMixed dispatchUnchecked(uint32_t code, FFMixed input, void* instanceId) {
    if (isLibraryRequest(code)) return libraryRequest(code, input);
    if (isDeclarationQuery(code)) return declarationQuery(code, input, instanceId);
    // Everything else needs an instance the host got from us and still holds;
    // retired and unknown codes fail there too.
    InstanceRegistry::Lease lease = instances().live.acquire(instanceId);
    if (!lease) return fail();
    if (code == DeinstantiateGL) return deinstantiate(std::move(lease));
    return perInstance(code, input, lease.get());
}

}  // namespace

FFMixed dispatch(uint32_t functionCode, FFMixed inputValue, void* instanceId) noexcept {
    try {
        return dispatchUnchecked(functionCode, inputValue, instanceId);
    } catch (...) {
        return fail();
    }
}

}  // namespace ffgl

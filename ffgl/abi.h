// The FFGL 2.x host interface as it is on the wire: the entry points' types,
// function codes, records and constants that hosts and plugins share. Written
// from the interface's binary facts; layouts are those of 64-bit targets.
// Used by the plugin's dispatcher and by our command-line host alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ffgl {

// Eight bytes: a number travels in uintValue, a pointer in pointerValue. A
// numeric result must zero the whole union so the upper half is defined.
union FFMixed {
    uint32_t uintValue;
    void* pointerValue;
};
static_assert(sizeof(FFMixed) == 8, "FFMixed is 8 bytes on 64-bit targets");

using PlugMainFunction = FFMixed (*)(uint32_t functionCode, FFMixed inputValue, void* instanceId);
using LogSinkFunction = void (*)(char* text);
using SetLogCallbackFunction = void (*)(LogSinkFunction sink);

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFailure = 0xFFFFFFFFu;
constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 0;
// What a failed pointer-returning call hands back (hosts test it as well as null).
constexpr uintptr_t kFailurePointer = 0xFFFFFFFFu;

enum FunctionCode : uint32_t {
    GetInfo = 0,
    Deinitialise = 2,
    GetNumParameters = 4,
    GetParameterName = 5,
    GetParameterDefault = 6,
    GetParameterDisplay = 7,
    SetParameter = 8,
    GetParameter = 9,
    GetPluginCaps = 10,
    GetExtendedInfo = 13,
    GetParameterType = 15,
    GetInputStatus = 16,
    ProcessOpenGL = 17,
    InstantiateGL = 18,
    DeinstantiateGL = 19,
    SetTime = 20,
    Connect = 21,
    Disconnect = 22,
    Resize = 23,
    GetNumParameterElements = 31,
    GetParameterUsage = 32,
    GetPluginShortName = 33,
    Initialise = 34,
    GetParameterElementName = 35,
    GetParameterElementValue = 36,
    SetParameterElementValue = 37,
    SetBeatInfo = 38,
    SetHostInfo = 39,
    SetSampleRate = 40,
    GetRange = 41,
    GetThumbnail = 42,
    GetNumFileParameterExtensions = 43,
    GetFileParameterExtension = 44,
    GetParameterVisibility = 45,
    GetParameterEvents = 46,
    GetNumElementSeparators = 47,
    GetElementSeparator = 48,
    EnablePluginCap = 49,
    GetParameterGroup = 50,
    GetParameterDisplayName = 51,
};

enum Capability : uint32_t {
    CapSetTime = 5,
    CapMinInputFrames = 10,
    CapMaxInputFrames = 11,
    CapTopLeftTextureOrientation = 16,
};

enum ParameterType : uint32_t {
    TypeBoolean = 0,
    TypeEvent = 1,
    TypeRed = 2,
    TypeGreen = 3,
    TypeBlue = 4,
    TypeXPos = 5,
    TypeYPos = 6,
    TypeStandard = 10,
    TypeOption = 11,
    TypeBuffer = 12,
    TypeInteger = 13,
    TypeFile = 14,
    TypeText = 100,
    TypeHue = 200,
    TypeSaturation = 201,
    TypeBrightness = 202,
    TypeAlpha = 203,
};

constexpr uint32_t kPluginTypeEffect = 0;

struct PluginInfo {
    uint32_t apiMajorVersion;
    uint32_t apiMinorVersion;
    char pluginUniqueId[4];  // no terminator
    char pluginName[16];     // zero-padded
    uint32_t pluginType;
};
static_assert(sizeof(PluginInfo) == 32 && offsetof(PluginInfo, pluginType) == 28, "information record");

struct PluginExtendedInfo {
    uint32_t pluginMajorVersion;
    uint32_t pluginMinorVersion;
    const char* description;
    const char* about;
    uint32_t freeFrameExtendedDataSize;
    void* freeFrameExtendedDataBlock;
};
static_assert(sizeof(PluginExtendedInfo) == 40 && offsetof(PluginExtendedInfo, freeFrameExtendedDataBlock) == 32,
              "extended information record");

struct TextureRecord {
    uint32_t width;
    uint32_t height;
    uint32_t hardwareWidth;
    uint32_t hardwareHeight;
    uint32_t handle;  // GL texture name
};
static_assert(sizeof(TextureRecord) == 20, "texture record");

struct FrameRecord {
    uint32_t inputTextureCount;
    TextureRecord** inputTextures;
    uint32_t hostFbo;
};
static_assert(sizeof(FrameRecord) == 24 && offsetof(FrameRecord, hostFbo) == 16, "frame record");

struct Viewport {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

struct SetParameterStruct {
    uint32_t parameterNumber;
    FFMixed newParameterValue;
};
static_assert(sizeof(SetParameterStruct) == 16 && offsetof(SetParameterStruct, newParameterValue) == 8,
              "set parameter");

struct GetParameterElementNameStruct {
    uint32_t parameterNumber;
    uint32_t elementNumber;
};

struct SetParameterElementValueStruct {
    uint32_t parameterNumber;
    uint32_t elementNumber;
    FFMixed newParameterValue;
};
static_assert(sizeof(SetParameterElementValueStruct) == 16, "set option element value");

struct BeatInfo {
    float bpm;
    float barPhase;
};

struct HostInfo {
    const char* name;
    const char* version;
};

struct RangeStruct {
    uint32_t parameterNumber;
    float min;
    float max;
};

struct ThumbnailStruct {
    uint32_t width;
    uint32_t height;
    void* pixels;
};

struct ParameterEvent {
    uint32_t parameterNumber;
    uint64_t eventFlags;
};

struct GetParameterEventsStruct {
    uint32_t numEvents;
    ParameterEvent* events;
};

struct GetStringStruct {
    uint32_t parameterNumber;
    struct {
        char* address;
        uint32_t maxToWrite;
    } stringBuffer;
};
static_assert(offsetof(GetStringStruct, stringBuffer) == 8 && sizeof(GetStringStruct) == 24, "parameter group");

struct FileExtensionStruct {
    uint32_t parameterNumber;
    uint32_t extensionNumber;
};

struct ElementSeparatorStruct {
    uint32_t parameterNumber;
    uint32_t separatorIndex;
};

inline FFMixed mixedUint(uint32_t value) {
    FFMixed result;
    result.pointerValue = nullptr;
    result.uintValue = value;
    return result;
}

inline FFMixed mixedPointer(const void* pointer) {
    FFMixed result;
    result.pointerValue = const_cast<void*>(pointer);
    return result;
}

inline uint32_t floatBits(float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value, "float is 32 bits");
    __builtin_memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float bitsFloat(uint32_t bits) {
    float value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace ffgl

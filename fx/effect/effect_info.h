// The constant description of a look: everything the plugin shell needs to
// know about it before any GL work.
#pragma once

#include <cstdint>

namespace fx {

class Effect;

enum class ParamKind : int32_t { Float = 0, Bool = 1, Event = 2, Option = 3 };

struct ParamDesc {
    const char* name;
    ParamKind kind;
    float def;            // 0..1, or an element index for Option
    const char* group;    // may be null or empty: no group
    const char* options;  // Option: element names separated by '|'
    const char* range;    // Float: "min|max|format" for the display text only
};

enum EffectFlags : uint32_t {
    UsesSubject = 1u << 0,      // the look uses the subject analysis
    SubjectFaceCrop = 1u << 1,  // the look wants the analysis' face crop
};

struct EffectInfo {
    const char* id;    // four-character plugin identifier
    const char* name;  // display name, at most 16 characters
    const char* codeName;
    const char* description;
    uint32_t flags;           // EffectFlags
    const ParamDesc* params;  // the look's own parameters, host order
    int32_t paramCount;
    Effect* (*create)();  // a new look, owned by the caller
};

}  // namespace fx

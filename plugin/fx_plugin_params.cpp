// FxPlugin's parameters: the look's own, then "Mix", then the two that steer
// the subject analysis when the look uses it. Values are stored as the host
// sends them, only clamped; display units exist only in the display text.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/fx_plugin.h"

namespace fx {

namespace {

constexpr float kMixDefault = 1.0f;
constexpr float kEdgeSoftDefault = 0.25f;
const char* const kPercentRange = "0|100|%.0f %%";
const char* const kPersonOptions = "Auto|AI Person|Input Alpha|Whole Frame";
const char* const kDefaultFormat = "%.2f";

// The host reads a display text after the call has returned, and UI threads
// may ask for texts of one instance at once. So each thread formats into
// buffers of its own, one per parameter: an answer stays as the caller got it
// until that thread asks for the same parameter again. (Thread storage of
// plain bytes: nothing to construct or destroy when a host thread comes or
// goes.) A look's shader reads at most 32 parameters of its own and the plugin
// adds three; an index beyond would share a slot, never overrun one.
constexpr size_t kDisplayTextBytes = 128;
constexpr uint32_t kDisplayTextSlots = 36;
thread_local char displayTexts[kDisplayTextSlots][kDisplayTextBytes];

// Element names of an option text: every piece between bars is one element,
// empty pieces included; a missing text is one element with an empty name.
std::vector<std::string> splitOptions(const char* options) {
    std::vector<std::string> names(1);
    for (const char* c = options ? options : ""; *c; ++c) {
        if (*c == '|') {
            names.emplace_back();
        } else {
            names.back() += *c;
        }
    }
    return names;
}

// True when `format` has exactly one floating-point conversion and nothing
// else that printf would read an argument for, so formatting a float with it
// is safe whatever a look's range text says.
bool isSingleFloatFormat(const char* format) {
    int conversions = 0;
    for (const char* c = format; *c; ++c) {
        if (*c != '%') continue;
        ++c;
        if (*c == '%') continue;
        while (*c && std::strchr("-+ #0", *c)) ++c;
        while (*c >= '0' && *c <= '9') ++c;
        if (*c == '.') {
            ++c;
            while (*c >= '0' && *c <= '9') ++c;
        }
        if (!*c || !std::strchr("fFeEgGaA", *c)) return false;
        ++conversions;
    }
    return conversions == 1;
}

// The name of the option element nearest to `value`, or null when `index`
// declared no elements. The value is the element index, whatever a host has
// since made an element's own value: the look and the analysis read it that
// way, rounding halves up, and the name has to agree with what they draw.
// Names live in the process-wide store of declared texts, so the pointer
// outlives this call, the calling thread's next call and the instance.
const char* nearestElementName(const ffgl::CFFGLPluginManager& declarations, uint32_t index, float value) {
    if (!declarations.HasParamElement(index, 0)) return nullptr;
    const float last = static_cast<float>(declarations.GetNumParamElements(index) - 1);
    const auto element = static_cast<uint32_t>(std::lround(std::fmin(std::fmax(value, 0.0f), last)));
    return declarations.GetParamElementName(index, element);
}

}  // namespace

void FxPlugin::declareParameters() {
    paramDescs.assign(lookInfo.params, lookInfo.params + (lookInfo.params ? lookInfo.paramCount : 0));
    mixIndex = static_cast<int32_t>(paramDescs.size());
    paramDescs.push_back({"Mix", ParamKind::Float, kMixDefault, "Mix", nullptr, kPercentRange});
    if (lookInfo.flags & UsesSubject) {
        personIndex = static_cast<int32_t>(paramDescs.size());
        paramDescs.push_back({"Person", ParamKind::Option, 0.0f, "Person", kPersonOptions, nullptr});
        edgeSoftIndex = static_cast<int32_t>(paramDescs.size());
        paramDescs.push_back({"Edge Soft", ParamKind::Float, kEdgeSoftDefault, "Person", nullptr, kPercentRange});
    }

    values = std::vector<std::atomic<float>>(paramDescs.size());
    frameValues.assign(paramDescs.size(), 0.0f);
    for (uint32_t index = 0; index < paramDescs.size(); ++index) {
        const ParamDesc& desc = paramDescs[index];
        values[index].store(desc.def, std::memory_order_relaxed);
        switch (desc.kind) {
            case ParamKind::Float:
                SetParamInfo(index, desc.name, ffgl::TypeStandard, desc.def);
                break;
            case ParamKind::Bool:
                SetParamInfo(index, desc.name, ffgl::TypeBoolean, desc.def > 0.5f);
                break;
            case ParamKind::Event:
                SetParamInfo(index, desc.name, ffgl::TypeEvent, false);
                break;
            case ParamKind::Option: {
                const std::vector<std::string> names = splitOptions(desc.options);
                SetOptionParamInfo(index, desc.name, static_cast<uint32_t>(names.size()), desc.def);
                for (uint32_t element = 0; element < names.size(); ++element)
                    SetParamElementInfo(index, element, names[element].c_str(), static_cast<float>(element));
                break;
            }
        }
        if (desc.group && desc.group[0]) SetParamGroup(index, desc.group);
    }
}

uint32_t FxPlugin::SetFloatParameter(uint32_t index, float value) {
    if (index >= values.size() || !std::isfinite(value)) return ffgl::kFailure;
    float highest = 1.0f;
    if (paramDescs[index].kind == ParamKind::Option) {
        const uint32_t elements = HasParam(index) ? GetNumParamElements(index) : 1u;
        highest = static_cast<float>(elements > 0 ? elements - 1 : 0);
    }
    values[index].store(std::fmin(std::fmax(value, 0.0f), highest), std::memory_order_relaxed);
    return ffgl::kSuccess;
}

float FxPlugin::GetFloatParameter(uint32_t index) {
    return index < values.size() ? values[index].load(std::memory_order_relaxed) : 0.0f;
}

uint32_t FxPlugin::SetTextParameter(uint32_t, const char*) { return ffgl::kFailure; }

const char* FxPlugin::GetTextParameter(uint32_t) { return ""; }

const char* FxPlugin::GetParameterDisplay(uint32_t index) {
    char* displayText = displayTexts[index % kDisplayTextSlots];
    displayText[0] = '\0';
    if (index >= values.size()) return displayText;
    const ParamDesc& desc = paramDescs[index];
    const float value = values[index].load(std::memory_order_relaxed);
    if (desc.kind == ParamKind::Option) {
        if (const char* name = nearestElementName(*this, index, value)) return name;
    }
    if (desc.kind != ParamKind::Float || !desc.range) {
        std::snprintf(displayText, kDisplayTextBytes, kDefaultFormat, static_cast<double>(value));
        return displayText;
    }

    // The range text is "min|max|format": the display scales 0..1 to min..max.
    float low = 0.0f;
    float high = 1.0f;
    char format[48];
    std::snprintf(format, sizeof format, "%s", kDefaultFormat);
    if (std::sscanf(desc.range, "%f|%f|", &low, &high) == 2) {
        const char* firstBar = std::strchr(desc.range, '|');
        const char* secondBar = firstBar ? std::strchr(firstBar + 1, '|') : nullptr;
        if (secondBar) std::snprintf(format, sizeof format, "%s", secondBar + 1);
    }
    if (!isSingleFloatFormat(format)) std::snprintf(format, sizeof format, "%s", kDefaultFormat);
    const float shown = low + (high - low) * value;
    std::snprintf(displayText, kDisplayTextBytes, format, static_cast<double>(shown));
    return displayText;
}

}  // namespace fx

// Parameter declarations and the answers the host reads from them.
//
// Every instance declares its parameters and input counts in its constructor;
// the dispatcher answers the host's name, type, default, element and group
// queries from the declarations of the prototype instance (or, for a few
// codes, of the instance the host names, which declared the same).
//
// The host reads a returned name after the call, perhaps while another thread
// drops the prototype (code 2): names live in a process-wide store of
// declared texts (declared_text.h), never in the declaring instance. Element
// values may be set on an instance while another thread reads them: atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ffgl {

class CFFGLPluginManager {
  public:
    virtual ~CFFGLPluginManager() = default;

    uint32_t GetMinInputs() const { return minInputs; }
    uint32_t GetMaxInputs() const { return maxInputs; }
    uint32_t GetNumParams() const { return static_cast<uint32_t>(params.size()); }
    bool HasParam(uint32_t index) const { return index < params.size(); }

    // The queries below expect a declared index (HasParam).
    const char* GetParamName(uint32_t index) const { return params[index].name; }
    uint32_t GetParamType(uint32_t index) const { return params[index].type; }
    float GetParamDefault(uint32_t index) const { return params[index].defaultValue; }
    const std::string& GetParamGroup(uint32_t index) const { return params[index].group; }
    // 1 for a parameter without elements, as hosts expect.
    uint32_t GetNumParamElements(uint32_t index) const;
    bool HasParamElement(uint32_t index, uint32_t element) const {
        return index < params.size() && element < params[index].elements.size();
    }
    const char* GetParamElementName(uint32_t index, uint32_t element) const {
        return params[index].elements[element].name;
    }
    float GetParamElementValue(uint32_t index, uint32_t element) const {
        return params[index].elements[element].value.load(std::memory_order_relaxed);
    }
    void SetParamElementValue(uint32_t index, uint32_t element, float value) {
        params[index].elements[element].value.store(value, std::memory_order_relaxed);
    }

  protected:
    void SetMinInputs(uint32_t count) { minInputs = count; }
    void SetMaxInputs(uint32_t count) { maxInputs = count; }
    void SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue);
    void SetParamInfo(uint32_t index, const char* name, uint32_t type, bool defaultValue);
    // An option parameter with `elementCount` elements, named by SetParamElementInfo.
    void SetOptionParamInfo(uint32_t index, const char* name, uint32_t elementCount, float defaultValue);
    void SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value);
    void SetParamGroup(uint32_t index, const char* group);

  private:
    struct Element {
        Element() = default;
        // Declarations are copied only while the constructor builds them.
        Element(const Element& other) : name(other.name), value(other.value.load(std::memory_order_relaxed)) {}
        Element& operator=(const Element&) = delete;

        const char* name = "";  // in the store of declared texts
        std::atomic<float> value{0.0f};
    };
    struct Param {
        const char* name = "";  // in the store of declared texts
        uint32_t type = 0;
        float defaultValue = 0.0f;
        std::vector<Element> elements;
        std::string group;
    };
    Param& declared(uint32_t index);

    uint32_t minInputs = 0;
    uint32_t maxInputs = 0;
    std::vector<Param> params;
};

}  // namespace ffgl

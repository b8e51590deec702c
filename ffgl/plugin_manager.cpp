#include "ffgl/plugin_manager.h"

#include "ffgl/abi.h"
#include "ffgl/declared_text.h"

namespace ffgl {

uint32_t CFFGLPluginManager::GetNumParamElements(uint32_t index) const {
    const size_t count = params[index].elements.size();
    return count ? static_cast<uint32_t>(count) : 1u;
}

CFFGLPluginManager::Param& CFFGLPluginManager::declared(uint32_t index) {
    if (index >= params.size()) params.resize(size_t(index) + 1);
    return params[index];
}

void CFFGLPluginManager::SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue) {
    Param& param = declared(index);
    param.name = declaredText(name);
    param.type = type;
    param.defaultValue = defaultValue;
}

void CFFGLPluginManager::SetParamInfo(uint32_t index, const char* name, uint32_t type, bool defaultValue) {
    SetParamInfo(index, name, type, defaultValue ? 1.0f : 0.0f);
}

void CFFGLPluginManager::SetOptionParamInfo(uint32_t index, const char* name, uint32_t elementCount,
                                            float defaultValue) {
    SetParamInfo(index, name, TypeOption, defaultValue);
    declared(index).elements.resize(elementCount);
}

void CFFGLPluginManager::SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value) {
    std::vector<Element>& elements = declared(index).elements;
    if (element >= elements.size()) elements.resize(size_t(element) + 1);
    elements[element].name = declaredText(name);
    elements[element].value.store(value, std::memory_order_relaxed);
}

void CFFGLPluginManager::SetParamGroup(uint32_t index, const char* group) {
    declared(index).group = group ? group : "";
}

}  // namespace ffgl

#include "host/parameter_settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace fx::host {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Index of the exact match, else of the first match ignoring case, else -1.
template <typename Item, typename NameOf>
int findByName(const std::vector<Item>& items, const std::string& name, NameOf nameOf) {
    for (size_t i = 0; i < items.size(); ++i)
        if (nameOf(items[i]) == name) return static_cast<int>(i);
    for (size_t i = 0; i < items.size(); ++i)
        if (sameIgnoringCase(nameOf(items[i]), name)) return static_cast<int>(i);
    return -1;
}

template <typename Item, typename NameOf>
std::string quotedList(const std::vector<Item>& items, NameOf nameOf) {
    std::string list;
    for (const Item& item : items) list += (list.empty() ? "\"" : ", \"") + nameOf(item) + "\"";
    return list;
}

std::string formatNumber(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool resolveValue(const ParameterInfo& parameter, const std::string& text, float& value, std::string& error) {
    if (!takesNumber(parameter.type)) {
        error = "parameter \"" + parameter.name + "\" takes " + parameterTypeName(parameter.type) +
                ", which this host does not set";
        return false;
    }
    double number = 0.0;
    if (parameter.type == ffgl::TypeOption) {
        auto elementName = [](const OptionElement& element) { return element.name; };
        int element = findByName(parameter.elements, text, elementName);
        if (element < 0 && parseNumber(text, number) && number >= 0 && number == std::floor(number) &&
            number < static_cast<double>(parameter.elements.size()))
            element = static_cast<int>(number);
        if (element < 0) {
            error = "parameter \"" + parameter.name + "\" has no element \"" + text + "\"; its elements are " +
                    quotedList(parameter.elements, elementName) + " (or their index, 0 to " +
                    std::to_string(parameter.elements.size() - 1) + ")";
            return false;
        }
        value = parameter.elements[element].value;
        return true;
    }
    if (!parseNumber(text, number) || number < parameter.rangeMin || number > parameter.rangeMax) {
        error = "parameter \"" + parameter.name + "\" takes a number from " + formatNumber(parameter.rangeMin) +
                " to " + formatNumber(parameter.rangeMax) + ", not \"" + text + "\"";
        return false;
    }
    value = static_cast<float>(number);
    return true;
}

}  // namespace

bool resolveSettings(const std::vector<ParameterInfo>& parameters, const std::vector<ParameterSetting>& settings,
                     std::vector<ParameterChange>& changes, std::string& error) {
    auto parameterName = [](const ParameterInfo& parameter) { return parameter.name; };
    std::vector<ParameterChange> resolved;
    for (const ParameterSetting& setting : settings) {
        int index = findByName(parameters, setting.name, parameterName);
        if (index < 0 && parameters.empty()) {
            error = "unknown parameter \"" + setting.name + "\"; the plugin has no parameters";
            return false;
        }
        if (index < 0) {
            error = "unknown parameter \"" + setting.name + "\"; the parameters are " +
                    quotedList(parameters, parameterName);
            return false;
        }
        ParameterChange change;
        change.time = setting.time;
        change.index = parameters[index].index;
        if (!resolveValue(parameters[index], setting.value, change.value, error)) return false;
        resolved.push_back(change);
    }
    std::stable_sort(resolved.begin(), resolved.end(),
                     [](const ParameterChange& a, const ParameterChange& b) { return a.time < b.time; });
    changes = resolved;
    return true;
}

}  // namespace fx::host

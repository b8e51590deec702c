#include "host/frame_rate.h"

#include <cstdlib>

namespace fx::host {

namespace {

constexpr int64_t kMaxPart = 1000000000;

bool parseWhole(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool validFrameRate(const FrameRate& rate) {
    return rate.numerator > 0 && rate.denominator > 0 && rate.numerator <= kMaxPart && rate.denominator <= kMaxPart &&
           framesPerSecond(rate) <= 1000.0;
}

bool parseFrameRate(const std::string& text, FrameRate& rate) {
    FrameRate parsed;
    size_t slash = text.find('/');
    size_t dot = text.find('.');
    if (slash != std::string::npos) {
        if (!parseWhole(text.substr(0, slash), parsed.numerator) ||
            !parseWhole(text.substr(slash + 1), parsed.denominator))
            return false;
    } else if (dot != std::string::npos) {
        // "29.97" is 2997/100: the decimals become the denominator.
        std::string fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 6 || !parseWhole(text.substr(0, dot) + fraction, parsed.numerator))
            return false;
        parsed.denominator = 1;
        for (size_t i = 0; i < fraction.size(); ++i) parsed.denominator *= 10;
    } else if (!parseWhole(text, parsed.numerator)) {
        return false;
    }
    if (!validFrameRate(parsed)) return false;
    rate = parsed;
    return true;
}

std::string frameRateText(const FrameRate& rate) {
    return std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
}

double framesPerSecond(const FrameRate& rate) {
    return static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
}

double frameTime(const FrameRate& rate, int64_t index) {
    return static_cast<double>(index) * static_cast<double>(rate.denominator) / static_cast<double>(rate.numerator);
}

}  // namespace fx::host

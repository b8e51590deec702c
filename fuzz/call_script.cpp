#include "call_script.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zoqfuzz {

namespace {

// number(): tags below kNumberEscape are tag % 32.
constexpr uint8_t kNumberEscape = 0xF8;  // then 4 raw bytes
constexpr uint32_t kNumberSpecials[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 1000, 10, 11, 16};

// extent(): tags below kExtentEscape are tag % 65.
constexpr uint8_t kExtentEscape = 0xF0;  // then 4 raw bytes
constexpr uint32_t kExtentSpecials[] = {100000, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 1920, 1080,
                                        4096,   16384,       16385,       1280,        1281, 65536};

// real(): tags up to kRealSteps are tag / 100.
constexpr uint8_t kRealSteps = 0x7F;
constexpr uint8_t kRealEscape = 0xFF;  // then 4 raw bytes
const float kRealSpecials[] = {std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               -0.0f,
                               -1.0f,
                               2.5f,
                               3.0f,
                               5.0f,
                               1e30f,
                               -1e30f,
                               1e-40f,
                               0.002f,
                               0.003f,
                               128.0f,
                               999.0f,
                               1000.0f,
                               1e6f,
                               -0.25f,
                               2.25f,
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::lowest()};

// seconds(): tags below kSecondsEscape are tag / 10.
constexpr uint8_t kSecondsEscape = 0xFF;  // then 8 raw bytes
const double kSecondsSpecials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), -1.0, 1e300};
constexpr uint8_t kSecondsFirstSpecial = kSecondsEscape - sizeof kSecondsSpecials / sizeof kSecondsSpecials[0];

template <typename T, size_t N>
constexpr size_t countOf(const T (&)[N]) {
    return N;
}

}  // namespace

uint8_t ScriptReader::byte() { return position < size ? data[position++] : 0; }

uint32_t ScriptReader::raw32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(byte()) << shift;
    return value;
}

uint32_t ScriptReader::number() {
    const uint8_t tag = byte();
    if (tag < kNumberEscape) return tag % 32;
    if (tag == kNumberEscape) return raw32();
    return kNumberSpecials[(tag - kNumberEscape - 1) % countOf(kNumberSpecials)];
}

uint32_t ScriptReader::extent() {
    const uint8_t tag = byte();
    if (tag < kExtentEscape) return tag % 65;
    if (tag == kExtentEscape) return raw32();
    return kExtentSpecials[(tag - kExtentEscape - 1) % countOf(kExtentSpecials)];
}

float ScriptReader::real() {
    const uint8_t tag = byte();
    if (tag <= kRealSteps) return static_cast<float>(tag) / 100.0f;
    if (tag == kRealEscape) {
        const uint32_t bits = raw32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return kRealSpecials[(tag - kRealSteps - 1) % countOf(kRealSpecials)];
}

double ScriptReader::seconds() {
    const uint8_t tag = byte();
    if (tag < kSecondsFirstSpecial) return tag / 10.0;
    if (tag < kSecondsEscape) return kSecondsSpecials[tag - kSecondsFirstSpecial];
    uint64_t bits = raw32();
    bits |= static_cast<uint64_t>(raw32()) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

ScriptWriter& ScriptWriter::byte(uint8_t value) {
    bytes.push_back(value);
    return *this;
}

ScriptWriter& ScriptWriter::raw32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) byte(static_cast<uint8_t>(value >> shift));
    return *this;
}

ScriptWriter& ScriptWriter::number(uint32_t value) {
    if (value < 32) return byte(static_cast<uint8_t>(value));
    return byte(kNumberEscape).raw32(value);
}

ScriptWriter& ScriptWriter::extent(uint32_t value) {
    if (value <= 64) return byte(static_cast<uint8_t>(value));
    return byte(kExtentEscape).raw32(value);
}

ScriptWriter& ScriptWriter::real(float value) {
    const float hundredths = value * 100.0f;
    if (value >= 0.0f && hundredths <= kRealSteps && hundredths == std::floor(hundredths) &&
        static_cast<float>(static_cast<int>(hundredths)) / 100.0f == value)
        return byte(static_cast<uint8_t>(hundredths));
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return byte(kRealEscape).raw32(bits);
}

ScriptWriter& ScriptWriter::seconds(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    byte(kSecondsEscape);
    raw32(static_cast<uint32_t>(bits));
    return raw32(static_cast<uint32_t>(bits >> 32));
}

ScriptWriter& ScriptWriter::step(uint32_t code, HandleKind kind, uint8_t index) {
    byte(static_cast<uint8_t>(code));
    return byte(static_cast<uint8_t>(index << 3 | static_cast<uint8_t>(kind)));
}

}  // namespace zoqfuzz

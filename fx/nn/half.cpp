#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fx/nn/model.h"

namespace fx {

float halfToFloat(uint16_t h) {
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = h & 0x3FFu;
    float magnitude;
    if (exponent == 0) {
        // Zero and subnormals: m * 2^-24, exact in float.
        magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    } else if (exponent == 31) {
        if (mantissa != 0) {
            const uint32_t quietNan = 0x7FC00000u;
            std::memcpy(&magnitude, &quietNan, sizeof magnitude);
        } else {
            const uint32_t infinity = 0x7F800000u;
            std::memcpy(&magnitude, &infinity, sizeof magnitude);
        }
    } else {
        // (m + 1024) * 2^(e - 25), built directly as float bits: the
        // exponent moves from bias 15 to bias 127, the mantissa gains 13 bits.
        const uint32_t bits = ((exponent + 112u) << 23) | (mantissa << 13);
        std::memcpy(&magnitude, &bits, sizeof magnitude);
    }
    return (h & 0x8000u) ? -magnitude : magnitude;
}

void halvesToFloats(const uint16_t* halves, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t h = halves[i];
        const uint32_t exponent = (h >> 10) & 0x1Fu;
        const uint32_t mantissa = h & 0x3FFu;
        // The three cases of halfToFloat, each computed and one selected by
        // masks, with no branch and no integer-to-float conversion, so that
        // the compiler vectorises the loop. The subnormal's value m x 2^-24
        // comes from the float 2^23 + m, less 2^23: both steps exact.
        const uint32_t biasedBits = 0x4B000000u | mantissa;
        float biased;
        std::memcpy(&biased, &biasedBits, sizeof biased);
        const float subnormal = (biased - 0x1p23f) * 0x1p-24f;
        uint32_t subnormalBits;
        std::memcpy(&subnormalBits, &subnormal, sizeof subnormalBits);
        const uint32_t special = 0x7F800000u | (static_cast<uint32_t>(mantissa != 0) << 22);
        const uint32_t normal = ((exponent + 112u) << 23) | (mantissa << 13);
        const uint32_t zeroExponent = 0u - static_cast<uint32_t>(exponent == 0);
        const uint32_t topExponent = 0u - static_cast<uint32_t>(exponent == 31);
        const uint32_t magnitude =
            (subnormalBits & zeroExponent) | (special & topExponent) | (normal & ~(zeroExponent | topExponent));
        // Negation flips the sign bit only.
        const uint32_t bits = magnitude | ((h & 0x8000u) << 16);
        std::memcpy(out + i, &bits, sizeof bits);
    }
}

}  // namespace fx

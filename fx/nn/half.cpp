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

}  // namespace fx

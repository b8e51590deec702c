// Test-local binary16 arithmetic, written apart from the import tool so that
// the tests check its results against an independent decoding.
#pragma once

#include <cmath>
#include <cstdint>

namespace zoqtest {

// Exact value of a finite binary16 pattern (the tests never decode NaN or
// infinity: weights are finite).
inline long double halfValue(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    const long double magnitude = exponent == 0 ? std::ldexp(static_cast<long double>(mantissa), -24)
                                                : std::ldexp(static_cast<long double>(mantissa + 1024), exponent - 25);
    return (h & 0x8000) ? -magnitude : magnitude;
}

inline bool halfFinite(uint16_t h) { return ((h >> 10) & 0x1F) != 0x1F; }

// The nearest binary16 to v, ties to the even pattern, by search over the
// ordered positive patterns; |v| must not exceed 65504.
inline uint16_t nearestHalf(long double v) {
    const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    const long double a = std::fabs(v);
    uint16_t lo = 0;
    uint16_t hi = 0x7BFF;
    while (hi - lo > 1) {
        const uint16_t mid = static_cast<uint16_t>((lo + hi) / 2);
        (halfValue(mid) <= a ? lo : hi) = mid;
    }
    if (halfValue(hi) <= a) lo = hi;
    if (lo == 0x7BFF || halfValue(lo) == a) return static_cast<uint16_t>(sign | lo);
    const uint16_t up = static_cast<uint16_t>(lo + 1);
    const long double below = a - halfValue(lo);
    const long double above = halfValue(up) - a;
    const uint16_t pick = below < above ? lo : above < below ? up : ((lo & 1) ? up : lo);
    return static_cast<uint16_t>(sign | pick);
}

}  // namespace zoqtest

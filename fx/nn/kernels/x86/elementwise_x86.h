// HardSwish, Relu, Relu6, Sigmoid, Add and Mul, vectorised over consecutive
// elements (or over the channels of a position when an operand is
// broadcast). Partial vectors cover the tails.
#pragma once

#include <cmath>

#include "fx/nn/kernels/x86/vector_math.h"

namespace fx::kernels {

// Applies f to every vector of input, writing output.
template <class Ops, class F>
static inline void mapVectors(const float* input, float* output, size_t size, F f) {
    constexpr size_t W = Ops::kWidth;
    size_t i = 0;
    for (; i + W <= size; i += W) Ops::store(output + i, f(Ops::load(input + i)));
    if (i < size) {
        const int lanes = static_cast<int>(size - i);
        Ops::storePart(output + i, f(Ops::loadPart(input + i, lanes)), lanes);
    }
}

template <class Ops>
static void hardSwishX86(const float* input, float* output, size_t size) {
    mapVectors<Ops>(input, output, size, [](typename Ops::V x) { return hardSwishV<Ops>(x); });
}

template <class Ops>
static void reluX86(const float* input, float* output, size_t size) {
    mapVectors<Ops>(input, output, size, [](typename Ops::V x) { return reluV<Ops>(x); });
}

template <class Ops>
static void relu6X86(const float* input, float* output, size_t size) {
    mapVectors<Ops>(input, output, size, [](typename Ops::V x) { return relu6V<Ops>(x); });
}

// e = exp(-x) must be the C runtime's double exp rounded to float. Eight
// lanes at a time get a double exp good to a few units in the last place;
// rounded to float it is the runtime's value unless it lies within 2^12 units
// of a float rounding midpoint (about one value in 65,000), where the runtime
// is asked after all, as are arguments outside [-80, 80], whose results would
// leave the normal float range.
using Doubles8 = double __attribute__((vector_size(64)));
using Int64s8 = long long __attribute__((vector_size(64)));
using Floats8 = float __attribute__((vector_size(32)));

static inline void expRoundedToFloat(const float* x, float* e) {
    Floats8 xf;
    __builtin_memcpy(&xf, x, sizeof xf);
    const Doubles8 d = -__builtin_convertvector(xf, Doubles8);
    // d = k ln2 + r with |r| <= ln2 / 2; ln2Hi has 32 significant bits, so
    // k * ln2Hi is exact and so is d - k * ln2Hi.
    const Doubles8 shifter = Doubles8{} + 0x1.8p52;
    const Doubles8 t = d * 0x1.71547652b82fep0 + shifter;
    const Doubles8 k = t - shifter;
    const Doubles8 r = (d - k * 0x1.62e42feep-1) - k * 0x1.a39ef35793c76p-33;
    // Taylor series to r^13: truncation below 0.05 units for |r| <= 0.35.
    Doubles8 p = Doubles8{} + 0x1.6124613a86d09p-33;  // 1/13!
    p = p * r + 0x1.1eed8eff8d898p-29;                 // 1/12!
    p = p * r + 0x1.ae64567f544e4p-26;                 // 1/11!
    p = p * r + 0x1.27e4fb7789f5cp-22;                 // 1/10!
    p = p * r + 0x1.71de3a556c734p-19;                 // 1/9!
    p = p * r + 0x1.a01a01a01a01ap-16;                 // 1/8!
    p = p * r + 0x1.a01a01a01a01ap-13;                 // 1/7!
    p = p * r + 0x1.6c16c16c16c17p-10;                 // 1/6!
    p = p * r + 0x1.1111111111111p-7;                  // 1/5!
    p = p * r + 0x1.5555555555555p-5;                  // 1/4!
    p = p * r + 0x1.5555555555555p-3;                  // 1/3!
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // t's low mantissa bits hold k; 2^k is built in the exponent field.
    const Int64s8 kInt = (Int64s8)t - (Int64s8)shifter;
    const Int64s8 scaleBits = (kInt + 1023) << 52;
    const Doubles8 y = p * (Doubles8)scaleBits;
    const Int64s8 bits = (Int64s8)y;
    const Int64s8 fromMidpoint = (bits & ((1LL << 29) - 1)) - (1LL << 28);
    const Floats8 rounded = __builtin_convertvector(y, Floats8);
    __builtin_memcpy(e, &rounded, sizeof rounded);
    for (int lane = 0; lane < 8; ++lane) {
        const bool inRange = x[lane] >= -80.0f && x[lane] <= 80.0f;  // false for NaN
        const bool nearMidpoint = fromMidpoint[lane] >= -4096 && fromMidpoint[lane] <= 4096;
        if (!inRange || nearMidpoint) e[lane] = static_cast<float>(std::exp(-static_cast<double>(x[lane])));
    }
}

template <class Ops>
static void sigmoidX86(const float* input, float* output, size_t size) {
    constexpr size_t W = Ops::kWidth;
    const typename Ops::V one = Ops::set1(1.0f);
    alignas(64) float x[W > 8 ? W : 8] = {};  // lanes past the end stay harmless zeros
    alignas(64) float e[W > 8 ? W : 8] = {};
    for (size_t i = 0; i < size; i += W) {
        const size_t count = size - i < W ? size - i : W;
        for (size_t lane = 0; lane < count; ++lane) x[lane] = input[i + lane];
        for (size_t lane = 0; lane < count; lane += 8) expRoundedToFloat(x + lane, e + lane);
        const typename Ops::V r = Ops::div(one, Ops::add(Ops::load(e), one));
        if (count == W) {
            Ops::store(output + i, r);
        } else {
            Ops::storePart(output + i, r, static_cast<int>(count));
        }
    }
}

template <class Ops, class Op>
static inline void binaryX86(const BinaryArgs& args, Op op) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const int activation = args.activation;
    const auto apply = [&](V a, V b) { return activateV<Ops>(op(a, b), activation); };
    const bool aWhole = args.aSize == args.size;
    const bool bWhole = args.bSize == args.size;
    if (aWhole && bWhole) {
        size_t i = 0;
        for (; i + W <= args.size; i += W) Ops::store(args.output + i, apply(Ops::load(args.a + i), Ops::load(args.b + i)));
        if (i < args.size) {
            const int lanes = static_cast<int>(args.size - i);
            Ops::storePart(args.output + i, apply(Ops::loadPart(args.a + i, lanes), Ops::loadPart(args.b + i, lanes)),
                           lanes);
        }
        return;
    }
    // One value per channel on at least one side.
    const size_t channels = static_cast<size_t>(args.channels);
    const size_t positions = args.size / channels;
    for (size_t p = 0; p < positions; ++p) {
        const float* a = args.a + (aWhole ? p * channels : 0);
        const float* b = args.b + (bWhole ? p * channels : 0);
        float* o = args.output + p * channels;
        size_t c = 0;
        for (; c + W <= channels; c += W) Ops::store(o + c, apply(Ops::load(a + c), Ops::load(b + c)));
        if (c < channels) {
            const int lanes = static_cast<int>(channels - c);
            Ops::storePart(o + c, apply(Ops::loadPart(a + c, lanes), Ops::loadPart(b + c, lanes)), lanes);
        }
    }
}

template <class Ops>
static void addX86(const BinaryArgs& args) {
    binaryX86<Ops>(args, [](typename Ops::V a, typename Ops::V b) { return Ops::add(a, b); });
}

template <class Ops>
static void mulX86(const BinaryArgs& args) {
    binaryX86<Ops>(args, [](typename Ops::V a, typename Ops::V b) { return Ops::mul(a, b); });
}

}  // namespace fx::kernels

// HardSwish, Relu, Relu6, Sigmoid, Add and Mul, vectorised over consecutive
// elements (or over the channels of a position when an operand is
// broadcast). Partial vectors cover the tails.
#pragma once

#include <cmath>

#include "fx/nn/kernels/vector/vector_math.h"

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
static void hardSwishVector(const float* input, float* output, size_t size) {
    mapVectors<Ops>(input, output, size, [](typename Ops::V x) { return hardSwishV<Ops>(x); });
}

template <class Ops>
static void reluVector(const float* input, float* output, size_t size) {
    mapVectors<Ops>(input, output, size, [](typename Ops::V x) { return reluV<Ops>(x); });
}

template <class Ops>
static void relu6Vector(const float* input, float* output, size_t size) {
    mapVectors<Ops>(input, output, size, [](typename Ops::V x) { return relu6V<Ops>(x); });
}

// Sigmoid needs e = exp(-x), the C runtime's double exp rounded to float.
// Blocks of 64 values, as eight independent chains of eight doubles (the
// polynomial is a chain of dependent steps, and fewer chains leave the
// multipliers waiting on them), get a double exp good to 2^11
// units in the last place; rounded to float it is the runtime's value unless
// it lies within 2^16 units of a float rounding midpoint (about one value in
// 4,000). Beyond x = 87, e is below 2^-24 and 1 / (e + 1) is 1 whatever e
// is; below -89, e rounds to infinity and the result is 0. The runtime is
// asked for the midpoint cases, for x in [-89, -88) and for NaN.
using Doubles8 = double __attribute__((vector_size(64)));
using Int64s8 = long long __attribute__((vector_size(64)));
using Floats8 = float __attribute__((vector_size(32)));
using Int32s8 = int __attribute__((vector_size(32)));
constexpr int kSigmoidChains = 8;
constexpr int kSigmoidBlock = 8 * kSigmoidChains;

// 1/10! down to 1/2!: the Taylor series to r^10, whose truncation stays below
// 1,400 units for |r| <= 0.35.
constexpr double kExpSeries[] = {
    0x1.27e4fb7789f5cp-22, 0x1.71de3a556c734p-19, 0x1.a01a01a01a01ap-16,
    0x1.a01a01a01a01ap-13, 0x1.6c16c16c16c17p-10, 0x1.1111111111111p-7,
    0x1.5555555555555p-5,  0x1.5555555555555p-3,  0.5,
};

// kSigmoidBlock values from `input` to `output`; pointers rather than vectors
// in the signature keep the SSE build's calling convention out of it.
static inline void sigmoidBlock(const float* input, float* output) {
    Floats8 x[kSigmoidChains];
    Doubles8 r[kSigmoidChains], t[kSigmoidChains], p[kSigmoidChains];
    const Doubles8 shifter = Doubles8{} + 0x1.8p52;
#pragma GCC unroll 8
    for (int j = 0; j < kSigmoidChains; ++j) {
        __builtin_memcpy(&x[j], input + 8 * j, sizeof x[j]);
        const Doubles8 d = -__builtin_convertvector(x[j], Doubles8);
        // d = k ln2 + r with |r| <= ln2 / 2; ln2Hi has 33 significant bits,
        // so k * ln2Hi is exact and so is d - k * ln2Hi.
        t[j] = d * 0x1.71547652b82fep0 + shifter;
        const Doubles8 k = t[j] - shifter;
        r[j] = (d - k * 0x1.62e42feep-1) - k * 0x1.a39ef35793c76p-33;
        p[j] = Doubles8{} + kExpSeries[0];
    }
    for (size_t c = 1; c < sizeof kExpSeries / sizeof kExpSeries[0]; ++c) {
#pragma GCC unroll 8
        for (int j = 0; j < kSigmoidChains; ++j) p[j] = p[j] * r[j] + kExpSeries[c];
    }
    Floats8 e[kSigmoidChains];
    Int32s8 unsettled[kSigmoidChains];
#pragma GCC unroll 8
    for (int j = 0; j < kSigmoidChains; ++j) {
        p[j] = p[j] * r[j] + 1.0;
        p[j] = p[j] * r[j] + 1.0;
        // t's low mantissa bits hold k; 2^k is built in the exponent field.
        const Int64s8 scaleBits = (((Int64s8)t[j] - (Int64s8)shifter) + 1023) << 52;
        const Doubles8 y = p[j] * (Doubles8)scaleBits;
        const Int64s8 fromMidpoint = ((Int64s8)y & ((1LL << 29) - 1)) - (1LL << 28);
        const Int32s8 nearMidpoint = __builtin_convertvector(fromMidpoint >= -65536 && fromMidpoint <= 65536, Int32s8);
        const Int32s8 tiny = x[j] > 87.0f;
        const Int32s8 huge = x[j] < -89.0f;
        const Int32s8 computed = x[j] >= -88.0f && x[j] <= 87.0f;  // false for NaN
        e[j] = __builtin_convertvector(y, Floats8);
        e[j] = tiny ? Floats8{} : e[j];
        e[j] = huge ? Floats8{} + __builtin_huge_valf() : e[j];
        unsettled[j] = !((computed && !nearMidpoint) || tiny || huge);
    }
    Int32s8 any = unsettled[0];
    for (int j = 1; j < kSigmoidChains; ++j) any |= unsettled[j];
    bool ask = false;
    for (int lane = 0; lane < 8; ++lane) ask = ask || any[lane] != 0;
    if (ask) {
        for (int j = 0; j < kSigmoidChains; ++j) {
            for (int lane = 0; lane < 8; ++lane) {
                if (unsettled[j][lane]) e[j][lane] = static_cast<float>(std::exp(-static_cast<double>(x[j][lane])));
            }
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < kSigmoidChains; ++j) {
        const Floats8 result = 1.0f / (e[j] + 1.0f);
        __builtin_memcpy(output + 8 * j, &result, sizeof result);
    }
}

template <class Ops>
static void sigmoidVector(const float* input, float* output, size_t size) {
    size_t i = 0;
    for (; i + kSigmoidBlock <= size; i += kSigmoidBlock) sigmoidBlock(input + i, output + i);
    if (i < size) {
        float x[kSigmoidBlock] = {};  // lanes past the end stay harmless zeros
        float r[kSigmoidBlock];
        __builtin_memcpy(x, input + i, (size - i) * sizeof(float));
        sigmoidBlock(x, r);
        __builtin_memcpy(output + i, r, (size - i) * sizeof(float));
    }
}

template <class Ops, class Op>
static inline void binaryVector(const BinaryArgs& args, Op op) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const Activation activation = args.activation;
    const auto apply = [&](V a, V b) { return activateV<Ops>(op(a, b), activation); };
    const bool aWhole = args.aSize == args.size;
    const bool bWhole = args.bSize == args.size;
    if (aWhole && bWhole) {
        size_t i = 0;
        for (; i + W <= args.size; i += W)
            Ops::store(args.output + i, apply(Ops::load(args.a + i), Ops::load(args.b + i)));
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
static inline typename Ops::V addOrMulV(typename Ops::V a, typename Ops::V b, bool mul) {
    return mul ? Ops::mul(a, b) : Ops::add(a, b);
}

// Position by position, channel vector by channel vector; an operand of one
// value per channel stays at the start.
template <class Ops>
static void binaryPairVector(const BinaryPairArgs& p) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const BinaryArgs& f = p.first;
    const size_t channels = static_cast<size_t>(f.channels);
    const size_t positions = f.size / channels;
    const bool aWhole = f.aSize == f.size, bWhole = f.bSize == f.size, otherWhole = p.otherSize == f.size;
    const auto pair = [&](V a, V b, V other) {
        const V t = activateV<Ops>(addOrMulV<Ops>(a, b, p.firstMul), f.activation);
        const V r = p.intermediateFirst ? addOrMulV<Ops>(t, other, p.secondMul) : addOrMulV<Ops>(other, t, p.secondMul);
        return activateV<Ops>(r, p.secondActivation);
    };
    for (size_t position = 0; position < positions; ++position) {
        const float* a = f.a + (aWhole ? position * channels : 0);
        const float* b = f.b + (bWhole ? position * channels : 0);
        const float* other = p.other + (otherWhole ? position * channels : 0);
        float* o = p.output + position * channels;
        size_t c = 0;
        for (; c + W <= channels; c += W)
            Ops::store(o + c, pair(Ops::load(a + c), Ops::load(b + c), Ops::load(other + c)));
        if (c < channels) {
            const int lanes = static_cast<int>(channels - c);
            Ops::storePart(
                o + c, pair(Ops::loadPart(a + c, lanes), Ops::loadPart(b + c, lanes), Ops::loadPart(other + c, lanes)),
                lanes);
        }
    }
}

// Channel sums kept in registers' reach by binaryPoolVector.
constexpr int kPoolVectors = 16;

template <class Ops>
static bool binaryPoolVector(const BinaryPoolArgs& p) {
    using V = typename Ops::V;
    constexpr int W = Ops::kWidth;
    const BinaryArgs& f = p.binary;
    const size_t channels = static_cast<size_t>(f.channels);
    const size_t vectors = (channels + W - 1) / W;
    if (vectors > kPoolVectors) return false;
    const size_t positions = f.size / channels;
    const bool aWhole = f.aSize == f.size, bWhole = f.bSize == f.size;
    V sums[kPoolVectors];
    for (size_t v = 0; v < vectors; ++v) sums[v] = Ops::zero();
    for (size_t position = 0; position < positions; ++position) {
        const float* a = f.a + (aWhole ? position * channels : 0);
        const float* b = f.b + (bWhole ? position * channels : 0);
        float* o = f.output + position * channels;
        size_t v = 0;
        for (; (v + 1) * W <= channels; ++v) {
            const V r = activateV<Ops>(addOrMulV<Ops>(Ops::load(a + v * W), Ops::load(b + v * W), p.mul), f.activation);
            if (!p.outputUnread) Ops::store(o + v * W, r);
            sums[v] = Ops::add(sums[v], r);
        }
        if (v < vectors) {
            // Lanes past the channels load as zero and are never stored.
            const int lanes = static_cast<int>(channels - v * W);
            const V r = activateV<Ops>(
                addOrMulV<Ops>(Ops::loadPart(a + v * W, lanes), Ops::loadPart(b + v * W, lanes), p.mul), f.activation);
            if (!p.outputUnread) Ops::storePart(o + v * W, r, lanes);
            sums[v] = Ops::add(sums[v], r);
        }
    }
    const V count = Ops::set1(static_cast<float>(static_cast<long long>(positions)));
    for (size_t v = 0; v < vectors; ++v) {
        const size_t c = v * W;
        const int lanes = channels - c < static_cast<size_t>(W) ? static_cast<int>(channels - c) : W;
        Ops::storePart(p.pooled + c, Ops::div(sums[v], count), lanes);
    }
    return true;
}

template <class Ops>
static void addVector(const BinaryArgs& args) {
    binaryVector<Ops>(args, [](typename Ops::V a, typename Ops::V b) { return Ops::add(a, b); });
}

template <class Ops>
static void mulVector(const BinaryArgs& args) {
    binaryVector<Ops>(args, [](typename Ops::V a, typename Ops::V b) { return Ops::mul(a, b); });
}

}  // namespace fx::kernels

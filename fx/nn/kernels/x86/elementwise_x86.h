// HardSwish, Relu, Relu6, Sigmoid, Add and Mul, vectorised over consecutive
// elements (or over the channels of a position when an operand is
// broadcast). Partial vectors cover the tails.
#pragma once

#include <cmath>

#include "fx/nn/kernels/x86/vector_math.h"

namespace fx::kernels {

template <class Ops>
static inline typename Ops::V hardSwishV(typename Ops::V x) {
    const typename Ops::V limited = relu6V<Ops>(Ops::add(x, Ops::set1(3.0f)));
    return Ops::mul(Ops::mul(x, limited), Ops::set1(kOneSixth));
}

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

// exp stays the C runtime's, one double at a time (no vector exp rounds
// exactly like it); the rest of the formula runs on a vector of those
// exponentials while they are still in registers' reach.
template <class Ops>
static void sigmoidX86(const float* input, float* output, size_t size) {
    constexpr size_t W = Ops::kWidth;
    const typename Ops::V one = Ops::set1(1.0f);
    alignas(64) float e[W] = {};  // lanes past the end stay harmless zeros
    for (size_t i = 0; i < size; i += W) {
        const size_t count = size - i < W ? size - i : W;
        for (size_t lane = 0; lane < count; ++lane) {
            e[lane] = static_cast<float>(std::exp(-static_cast<double>(input[i + lane])));
        }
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

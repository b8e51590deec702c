// Vector traits that compute what the NEON traits compute, lane by lane in
// plain floats, and count every vector operation the kernel templates ask
// for. Instantiated with the NEON tile sizes, the templates then take the
// NEON path's every decision on any machine, so that nn-mix can tell what
// that path does without an ARM CPU (and without timing an emulator).
#pragma once

#include <cstdint>

#include "fx/nn/kernels/arm/neon_tiles.h"

namespace fx::bench {

struct VectorCounts {
    uint64_t multiplyAddPairs = 0;  // a product, rounded, then added: one multiply-add of each lane
    uint64_t arithmetic = 0;        // other adds, subtracts, multiplies, divides, maxima, minima
    uint64_t loads = 0;             // whole or partial vectors
    uint64_t stores = 0;
    uint64_t broadcasts = 0;  // one float into every lane
    uint64_t shuffles = 0;    // interleaves and transposes, per result vector
};

struct CountingOps : kernels::NeonTiles {
    struct V {
        float lane[kWidth];
    };

    static inline VectorCounts counts;

    template <class F>
    static V each(F f) {
        V r;
        for (int i = 0; i < kWidth; ++i) r.lane[i] = f(i);
        return r;
    }

    static V zero() {
        return each([](int) { return 0.0f; });
    }
    static V set1(float v) {
        ++counts.broadcasts;
        return each([v](int) { return v; });
    }
    static V load(const float* p) {
        ++counts.loads;
        return each([p](int i) { return p[i]; });
    }
    static V loadHeld(const float* p) { return load(p); }
    static void store(float* p, V v) {
        ++counts.stores;
        for (int i = 0; i < kWidth; ++i) p[i] = v.lane[i];
    }
    static V loadPart(const float* p, int n) {
        ++counts.loads;
        return each([p, n](int i) { return i < n ? p[i] : 0.0f; });
    }
    static void storePart(float* p, V v, int n) {
        ++counts.stores;
        for (int i = 0; i < n; ++i) p[i] = v.lane[i];
    }

    static void interleave(V a, V b, V& low, V& high) {
        counts.shuffles += 2;
        for (int i = 0; i < kWidth; ++i) {
            const V& from = i % 2 == 0 ? a : b;
            low.lane[i] = from.lane[i / 2];
            high.lane[i] = from.lane[kWidth / 2 + i / 2];
        }
    }
    static void transpose(V* rows) {
        counts.shuffles += kWidth;
        V t[kWidth];
        for (int i = 0; i < kWidth; ++i) {
            for (int j = 0; j < kWidth; ++j) t[i].lane[j] = rows[j].lane[i];
        }
        for (int i = 0; i < kWidth; ++i) rows[i] = t[i];
    }

    template <class F>
    static V arithmetic(F f) {
        ++counts.arithmetic;
        return each(f);
    }
    static V add(V a, V b) {
        return arithmetic([&](int i) { return a.lane[i] + b.lane[i]; });
    }
    static V sub(V a, V b) {
        return arithmetic([&](int i) { return a.lane[i] - b.lane[i]; });
    }
    static V mul(V a, V b) {
        return arithmetic([&](int i) { return a.lane[i] * b.lane[i]; });
    }
    static V div(V a, V b) {
        return arithmetic([&](int i) { return a.lane[i] / b.lane[i]; });
    }
    // The project builds with -ffp-contract=off: the product is rounded.
    static V mulThenAdd(V acc, V a, V b) {
        ++counts.multiplyAddPairs;
        return each([&](int i) { return acc.lane[i] + a.lane[i] * b.lane[i]; });
    }
    static V greater(V a, V b) {
        return arithmetic([&](int i) { return a.lane[i] > b.lane[i] ? a.lane[i] : b.lane[i]; });
    }
    static V less(V a, V b) {
        return arithmetic([&](int i) { return a.lane[i] < b.lane[i] ? a.lane[i] : b.lane[i]; });
    }
};

}  // namespace fx::bench

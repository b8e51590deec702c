// Activations and partial loads on vectors, for every ISA's Ops traits.
// Each lane follows the scalar definitions in kernels.h exactly, including
// what happens to -0 and NaN.
#pragma once

#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

// r > 0 ? r : 0
template <class Ops>
static inline typename Ops::V reluV(typename Ops::V r) {
    return Ops::greater(r, Ops::zero());
}

// (r < 0 ? 0 : r), then (> 6 ? 6 : itself)
template <class Ops>
static inline typename Ops::V relu6V(typename Ops::V r) {
    return Ops::less(Ops::set1(6.0f), Ops::greater(Ops::zero(), r));
}

template <class Ops>
static inline typename Ops::V activateV(typename Ops::V r, Activation activation) {
    if (activation == Activation::Relu) return reluV<Ops>(r);
    if (activation == Activation::Relu6) return relu6V<Ops>(r);
    return r;
}

template <class Ops>
static inline typename Ops::V hardSwishV(typename Ops::V x) {
    const typename Ops::V limited = relu6V<Ops>(Ops::add(x, Ops::set1(3.0f)));
    return Ops::mul(Ops::mul(x, limited), Ops::set1(kOneSixth));
}

// The HardSwish, Relu or Relu6 layer that follows a convolution, by kind.
template <class Ops>
static inline typename Ops::V followingActivationV(typename Ops::V r, LayerKind kind) {
    if (kind == LayerKind::HardSwish) return hardSwishV<Ops>(r);
    if (kind == LayerKind::Relu) return reluV<Ops>(r);
    return relu6V<Ops>(r);
}

// A full vector, or the first `lanes` values when kPart.
template <class Ops, bool kPart>
static inline typename Ops::V loadLanes(const float* p, int lanes) {
    return kPart ? Ops::loadPart(p, lanes) : Ops::load(p);
}

template <class Ops, bool kPart>
static inline void storeLanes(float* p, typename Ops::V v, int lanes) {
    if (kPart) {
        Ops::storePart(p, v, lanes);
    } else {
        Ops::store(p, v);
    }
}

// The addend of an epilogue's Add at element `at`, which is channel `channel`
// of output position `position`. A narrower addend (the input of a Pad that
// only adds channels behind) reads as zero beyond its channels, which is
// what the Pad would have written there.
template <class Ops, bool kPart>
[[gnu::always_inline]] static inline typename Ops::V loadAddend(const Epilogue& e, ptrdiff_t at, ptrdiff_t position,
                                                                int channel, int lanes) {
    if (e.addendChannels == 0) return loadLanes<Ops, kPart>(e.addend + at, lanes);
    const int have = e.addendChannels - channel;
    if (have <= 0) return Ops::zero();
    const float* p = e.addend + position * e.addendChannels + channel;
    const int n = have < lanes ? have : lanes;
    return n == Ops::kWidth ? Ops::load(p) : Ops::loadPart(p, n);
}

// Asks for the cache lines of `floats` values from p: a tile reads its
// inputs and addends in a burst of a dozen lines or more, and asked for one
// tile ahead they arrive while the tile before computes.
static inline void prefetchSpan(const float* p, ptrdiff_t floats) {
    for (ptrdiff_t f = 0; f < floats; f += 16) __builtin_prefetch(p + f);
}

// The addend values of `positions` output positions from `position` on, when
// the epilogue adds one.
static inline void prefetchAddend(const Epilogue& e, ptrdiff_t position, int positions, int channels) {
    if (!e.addend) return;
    const int perPosition = e.addendChannels > 0 ? e.addendChannels : channels;
    prefetchSpan(e.addend + position * perPosition, static_cast<ptrdiff_t>(positions) * perPosition);
}

// Stores a convolution's result r at element `at` of its output (channel
// `channel` of position `position`), and the results of the layers its
// epilogue covers. Always inlined: a call per stored vector costs more than
// the tile's arithmetic.
template <class Ops, bool kPart>
[[gnu::always_inline]] static inline void storeResult(const Epilogue& e, float* output, ptrdiff_t at,
                                                      ptrdiff_t position, int channel, typename Ops::V r, int lanes) {
    using V = typename Ops::V;
    if (e.storeOutput) storeLanes<Ops, kPart>(output + at, r, lanes);
    V last = r;
    if (e.activated) {
        last = followingActivationV<Ops>(r, e.activatedKind);
        if (e.storeActivated) storeLanes<Ops, kPart>(e.activated + at, last, lanes);
    }
    if (e.addend) {
        const V addend = loadAddend<Ops, kPart>(e, at, position, channel, kPart ? lanes : Ops::kWidth);
        const V sum = activateV<Ops>(e.addendFirst ? Ops::add(addend, last) : Ops::add(last, addend), e.addActivation);
        if (e.storeSum) storeLanes<Ops, kPart>(e.sum + at, sum, lanes);
        if (e.sumActivated) {
            storeLanes<Ops, kPart>(e.sumActivated + at, followingActivationV<Ops>(sum, e.sumActivatedKind), lanes);
        }
    }
}

// A tile's results, MR positions by NR channel vectors, and what the layers
// of its pass's epilogue make of them, stored in passes over the whole tile
// held in registers. Each pass chooses its activation or its operand order
// once for the tile: a tile of few taps (the 16- and 24-channel layers) that
// chose them vector by vector, as storeResult does, spent a quarter to a
// third of its time choosing. Every value still goes through the same
// operations in the same order as storeResult's.
template <class Ops, int MR, int NR, class F>
[[gnu::always_inline]] static inline void mapTile(typename Ops::V (&v)[MR][NR], F f) {
#pragma GCC unroll 24
    for (int m = 0; m < MR; ++m) {
#pragma GCC unroll 4
        for (int n = 0; n < NR; ++n) v[m][n] = f(v[m][n]);
    }
}

template <class Ops, int MR, int NR>
[[gnu::always_inline]] static inline void activateTile(typename Ops::V (&v)[MR][NR], Activation activation) {
    using V = typename Ops::V;
    if (activation == Activation::Relu) {
        mapTile<Ops>(v, [](V r) { return reluV<Ops>(r); });
    } else if (activation == Activation::Relu6) {
        mapTile<Ops>(v, [](V r) { return relu6V<Ops>(r); });
    }
}

template <class Ops, int MR, int NR>
[[gnu::always_inline]] static inline void followTile(typename Ops::V (&v)[MR][NR], LayerKind kind) {
    using V = typename Ops::V;
    if (kind == LayerKind::HardSwish) {
        mapTile<Ops>(v, [](V r) { return hardSwishV<Ops>(r); });
    } else if (kind == LayerKind::Relu) {
        mapTile<Ops>(v, [](V r) { return reluV<Ops>(r); });
    } else {
        mapTile<Ops>(v, [](V r) { return relu6V<Ops>(r); });
    }
}

// Position m's channel vector n is at to + m x channels + n x width; the
// last vector of each position holds `lanes` channels when kPart.
template <class Ops, int MR, int NR, bool kPart>
[[gnu::always_inline]] static inline void storeTileValues(float* to, ptrdiff_t channels,
                                                          const typename Ops::V (&v)[MR][NR], int lanes) {
#pragma GCC unroll 24
    for (int m = 0; m < MR; ++m) {
#pragma GCC unroll 4
        for (int n = 0; n < NR; ++n) {
            float* at = to + m * channels + n * Ops::kWidth;
            if (n == NR - 1) {
                storeLanes<Ops, kPart>(at, v[m][n], lanes);
            } else {
                storeLanes<Ops, false>(at, v[m][n], lanes);
            }
        }
    }
}

template <class Ops, int MR, int NR, bool kPart>
[[gnu::always_inline]] static inline void addTile(typename Ops::V (&v)[MR][NR], const float* addend, ptrdiff_t channels,
                                                  bool addendFirst, int lanes) {
    using V = typename Ops::V;
    const auto addAll = [&](auto sum) {
#pragma GCC unroll 24
        for (int m = 0; m < MR; ++m) {
#pragma GCC unroll 4
            for (int n = 0; n < NR; ++n) {
                const float* at = addend + m * channels + n * Ops::kWidth;
                const V b = n == NR - 1 ? loadLanes<Ops, kPart>(at, lanes) : Ops::load(at);
                v[m][n] = sum(v[m][n], b);
            }
        }
    };
    if (addendFirst) {
        addAll([](V r, V b) { return Ops::add(b, r); });
    } else {
        addAll([](V r, V b) { return Ops::add(r, b); });
    }
}

// The tile v of a convolution's sums, whose first value is element `first`
// of the output, through the convolution's activation and its epilogue, as
// storeResult does for each of them. False, having done nothing, for an
// addend narrower than the output (storeResult then does them one by one).
template <class Ops, int MR, int NR, bool kPart>
[[gnu::always_inline]] static inline bool storeTileResults(const Epilogue& e, float* output, ptrdiff_t first,
                                                           ptrdiff_t channels, Activation activation,
                                                           typename Ops::V (&v)[MR][NR], int lanes) {
    if (e.addend && e.addendChannels != 0) return false;
    activateTile<Ops>(v, activation);
    if (e.storeOutput) storeTileValues<Ops, MR, NR, kPart>(output + first, channels, v, lanes);
    if (e.activated) {
        followTile<Ops>(v, e.activatedKind);
        if (e.storeActivated) storeTileValues<Ops, MR, NR, kPart>(e.activated + first, channels, v, lanes);
    }
    if (e.addend) {
        addTile<Ops, MR, NR, kPart>(v, e.addend + first, channels, e.addendFirst, lanes);
        activateTile<Ops>(v, e.addActivation);
        if (e.storeSum) storeTileValues<Ops, MR, NR, kPart>(e.sum + first, channels, v, lanes);
        if (e.sumActivated) {
            followTile<Ops>(v, e.sumActivatedKind);
            storeTileValues<Ops, MR, NR, kPart>(e.sumActivated + first, channels, v, lanes);
        }
    }
    return true;
}

}  // namespace fx::kernels

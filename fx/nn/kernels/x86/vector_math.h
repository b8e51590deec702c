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
static inline typename Ops::V activateV(typename Ops::V r, int activation) {
    if (activation == 1) return reluV<Ops>(r);
    if (activation == 2) return relu6V<Ops>(r);
    return r;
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

}  // namespace fx::kernels

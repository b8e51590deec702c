#include "fx/nn/kernel_call.h"

#include <algorithm>
#include <cstring>

namespace fx {

namespace {

// Moves every output of a convolution's pass `rows` output rows on.
void skipOutputRows(kernels::WindowArgs& w, int rows) {
    const ptrdiff_t positions = static_cast<ptrdiff_t>(rows) * w.out.w;
    const ptrdiff_t elements = positions * w.out.c;
    kernels::Epilogue& e = w.epilogue;
    w.output += elements;
    if (e.activated) e.activated += elements;
    if (e.addend) e.addend += e.addendChannels > 0 ? positions * e.addendChannels : elements;
    if (e.sum) e.sum += elements;
    if (e.sumActivated) e.sumActivated += elements;
}

// The input rows that output rows [begin, end) of a convolution read.
struct RowRange {
    int begin;
    int end;
};

RowRange inputRows(const kernels::WindowArgs& whole, int begin, int end) {
    const kernels::Window& k = whole.window;
    const int first = std::max(begin * k.strideY - k.padTop, 0);
    const int last = std::min(whole.in.h, (end - 1) * k.strideY - k.padTop + k.kernelH);
    return {first, std::max(last, first)};
}

// Output rows [begin, end) of a convolution's pass as a pass of its own: the
// input cut to the rows their windows reach, the padding above moved to
// match, the outputs starting at row `begin`. Every output sums the same
// taps in the same order as in the whole pass.
kernels::WindowArgs outputRows(const kernels::WindowArgs& whole, int begin, int end) {
    kernels::WindowArgs w = whole;
    const RowRange in = inputRows(whole, begin, end);
    w.input += kernels::offsetOf(whole.in, in.begin, 0);
    w.in.h = in.end - in.begin;
    w.window.padTop = whole.window.padTop - begin * whole.window.strideY + in.begin;
    w.out.h = end - begin;
    skipOutputRows(w, begin);
    return w;
}

// The producer's last result goes to `to` instead of its buffer.
void redirectLastResult(kernels::WindowArgs& w, float* to) {
    kernels::Epilogue& e = w.epilogue;
    if (e.sumActivated) {
        e.sumActivated = to;
    } else if (e.sum) {
        e.sum = to;
    } else if (e.activated) {
        e.activated = to;
    } else {
        w.output = to;
    }
}

}  // namespace

void ConvPairCall::operator()() const {
    const ptrdiff_t rowFloats = static_cast<ptrdiff_t>(consumer.args.in.w) * consumer.args.in.c;
    RowRange held{0, 0};  // rows of the result made so far; in scratch from held.begin
    for (int begin = 0; begin < consumer.args.out.h; begin += chunkRows) {
        const int end = std::min(begin + chunkRows, consumer.args.out.h);
        const RowRange needed = inputRows(consumer.args, begin, end);
        kernels::WindowArgs rows = outputRows(consumer.args, begin, end);
        const int kept = std::max(std::min(held.end, needed.end) - needed.begin, 0);
        if (!storeProducerResult) {
            if (kept > 0 && needed.begin > held.begin) {
                std::memmove(scratch, scratch + (needed.begin - held.begin) * rowFloats,
                             static_cast<size_t>(kept * rowFloats) * sizeof(float));
            }
            rows.input = scratch;
        }
        const int makeFrom = std::max(held.end, needed.begin);
        if (makeFrom < needed.end) {
            kernels::WindowArgs made = outputRows(producer.args, makeFrom, needed.end);
            if (!storeProducerResult) redirectLastResult(made, scratch + (makeFrom - needed.begin) * rowFloats);
            producer.kernel(made);
        }
        held = storeProducerResult ? RowRange{0, std::max(held.end, needed.end)} : needed;
        consumer.kernel(rows);
    }
}

}  // namespace fx

// Concat: per position A's channels then B's, or all of A then all of B.
// What would not fit the output is left out.
#include <cstring>

#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

static size_t concatPositions(const ConcatArgs& args) {
    if (args.aChannels <= 0 || args.bChannels < 0) return 0;
    const size_t positions = args.aSize / static_cast<size_t>(args.aChannels);
    const size_t room = args.outputSize / static_cast<size_t>(args.aChannels + args.bChannels);
    return positions < room ? positions : room;
}

void concat(const ConcatArgs& args) {
    float* o = args.output;
    if (args.alongChannels) {
        const size_t positions = concatPositions(args);
        for (size_t p = 0; p < positions; ++p) {
            for (int c = 0; c < args.aChannels; ++c) *o++ = args.a[p * static_cast<size_t>(args.aChannels) + c];
            for (int c = 0; c < args.bChannels; ++c) *o++ = args.b[p * static_cast<size_t>(args.bChannels) + c];
        }
        return;
    }
    size_t written = 0;
    for (size_t i = 0; i < args.aSize && written < args.outputSize; ++i) o[written++] = args.a[i];
    for (size_t i = 0; i < args.bSize && written < args.outputSize; ++i) o[written++] = args.b[i];
}

void concatBlocks(const ConcatArgs& args) {
    if (args.alongChannels) {
        const size_t positions = concatPositions(args);
        const size_t aBytes = sizeof(float) * static_cast<size_t>(args.aChannels);
        const size_t bBytes = sizeof(float) * static_cast<size_t>(args.bChannels);
        float* o = args.output;
        for (size_t p = 0; p < positions; ++p) {
            std::memcpy(o, args.a + p * static_cast<size_t>(args.aChannels), aBytes);
            o += args.aChannels;
            std::memcpy(o, args.b + p * static_cast<size_t>(args.bChannels), bBytes);
            o += args.bChannels;
        }
        return;
    }
    const size_t aCount = args.aSize < args.outputSize ? args.aSize : args.outputSize;
    const size_t room = args.outputSize - aCount;
    const size_t bCount = args.bSize < room ? args.bSize : room;
    if (aCount > 0) std::memcpy(args.output, args.a, sizeof(float) * aCount);
    if (bCount > 0) std::memcpy(args.output + aCount, args.b, sizeof(float) * bCount);
}

}  // namespace fx::kernels

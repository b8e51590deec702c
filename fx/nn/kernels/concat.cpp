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

// `channels` floats from `from` to `to`: a copy of one to four floats made
// in place (a position of a narrow input), a call of memcpy beyond.
static inline void copyChannels(float* to, const float* from, size_t channels) {
    switch (channels) {
        case 1:
            std::memcpy(to, from, sizeof(float));
            break;
        case 2:
            std::memcpy(to, from, 2 * sizeof(float));
            break;
        case 3:
            std::memcpy(to, from, 3 * sizeof(float));
            break;
        case 4:
            std::memcpy(to, from, 4 * sizeof(float));
            break;
        default:
            std::memcpy(to, from, channels * sizeof(float));
    }
}

void concatChainBlocks(const ConcatChainArgs& args) {
    float* o = args.output;
    for (size_t p = 0; p < args.positions; ++p) {
        for (int i = 0; i < args.inputCount; ++i) {
            const size_t channels = static_cast<size_t>(args.channels[i]);
            copyChannels(o, args.inputs[i] + p * channels, channels);
            o += channels;
        }
    }
}

}  // namespace fx::kernels

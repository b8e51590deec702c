// Pad: zeros around the input, in rows, columns and channels. Only the top,
// left and front amounts are read; the rest follows from the output shape.
#include <cstring>

#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void pad(const PadArgs& args) {
    const size_t size = sizeOf(args.out);
    for (size_t i = 0; i < size; ++i) args.output[i] = 0.0f;
    for (int y = 0; y < args.in.h; ++y) {
        for (int x = 0; x < args.in.w; ++x) {
            const float* from = args.input + offsetOf(args.in, y, x);
            float* to = args.output + offsetOf(args.out, y + args.top, x + args.left) + args.front;
            for (int c = 0; c < args.in.c; ++c) to[c] = from[c];
        }
    }
}

void padBlocks(const PadArgs& args) {
    std::memset(args.output, 0, sizeof(float) * sizeOf(args.out));
    const bool wholeRows = args.in.c == args.out.c;
    for (int y = 0; y < args.in.h; ++y) {
        float* to = args.output + offsetOf(args.out, y + args.top, args.left) + args.front;
        const float* from = args.input + offsetOf(args.in, y, 0);
        if (wholeRows) {
            std::memcpy(to, from, sizeof(float) * static_cast<size_t>(args.in.w) * static_cast<size_t>(args.in.c));
            continue;
        }
        for (int x = 0; x < args.in.w; ++x) {
            std::memcpy(to + static_cast<ptrdiff_t>(x) * args.out.c, from + static_cast<ptrdiff_t>(x) * args.in.c,
                        sizeof(float) * static_cast<size_t>(args.in.c));
        }
    }
}

}  // namespace fx::kernels

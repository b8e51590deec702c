// AvgPool and MaxPool, reference: per output position and channel, the
// in-range taps of the window in row order.
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void avgPool(const WindowArgs& args) {
    const Shape in = args.in;
    const Shape out = args.out;
    const Window& k = args.window;
    for (int outY = 0; outY < out.h; ++outY) {
        for (int outX = 0; outX < out.w; ++outX) {
            for (int c = 0; c < out.c; ++c) {
                float sum = 0.0f;
                int count = 0;
                for (int filterY = 0; filterY < k.kernelH; ++filterY) {
                    const int inY = outY * k.strideY - k.padTop + filterY;
                    if (inY < 0 || inY >= in.h) continue;
                    for (int filterX = 0; filterX < k.kernelW; ++filterX) {
                        const int inX = outX * k.strideX - k.padLeft + filterX;
                        if (inX < 0 || inX >= in.w) continue;
                        sum += args.input[offsetOf(in, inY, inX) + c];
                        ++count;
                    }
                }
                const float average = sum / static_cast<float>(count > 0 ? count : 1);
                args.output[offsetOf(out, outY, outX) + c] = activate(average, args.activation);
            }
        }
    }
}

void maxPool(const WindowArgs& args) {
    const Shape in = args.in;
    const Shape out = args.out;
    const Window& k = args.window;
    for (int outY = 0; outY < out.h; ++outY) {
        for (int outX = 0; outX < out.w; ++outX) {
            for (int c = 0; c < out.c; ++c) {
                float largest = kMaxPoolStart;
                for (int filterY = 0; filterY < k.kernelH; ++filterY) {
                    const int inY = outY * k.strideY - k.padTop + filterY;
                    if (inY < 0 || inY >= in.h) continue;
                    for (int filterX = 0; filterX < k.kernelW; ++filterX) {
                        const int inX = outX * k.strideX - k.padLeft + filterX;
                        if (inX < 0 || inX >= in.w) continue;
                        const float tap = args.input[offsetOf(in, inY, inX) + c];
                        largest = tap > largest ? tap : largest;
                    }
                }
                args.output[offsetOf(out, outY, outX) + c] = activate(largest, args.activation);
            }
        }
    }
}

}  // namespace fx::kernels

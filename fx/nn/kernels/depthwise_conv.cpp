// DepthwiseConv, reference: every channel on its own, starting at its bias and
// adding the in-range taps by filter row, then filter column. Weights are
// [filter_y][filter_x][channel]; the input is read with the output's channels.
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void depthwiseConv(const WindowArgs& args) {
    const Shape out = args.out;
    const Shape in{args.in.h, args.in.w, out.c};
    const Window& k = args.window;
    for (int outY = 0; outY < out.h; ++outY) {
        for (int outX = 0; outX < out.w; ++outX) {
            float* o = args.output + offsetOf(out, outY, outX);
            for (int c = 0; c < out.c; ++c) {
                float sum = args.bias[c];
                for (int filterY = 0; filterY < k.kernelH; ++filterY) {
                    const int inY = outY * k.strideY - k.padTop + filterY;
                    if (inY < 0 || inY >= in.h) continue;
                    for (int filterX = 0; filterX < k.kernelW; ++filterX) {
                        const int inX = outX * k.strideX - k.padLeft + filterX;
                        if (inX < 0 || inX >= in.w) continue;
                        sum += args.input[offsetOf(in, inY, inX) + c] *
                               args.weights[static_cast<ptrdiff_t>(filterY * k.kernelW + filterX) * out.c + c];
                    }
                }
                o[c] = activate(sum, args.activation);
            }
        }
    }
}

}  // namespace fx::kernels

// Conv, reference: for each output position the output channels start at the
// bias, then every in-range tap adds its products in the order filter row,
// filter column, input channel. Weights are [filter_y][filter_x][in_c][out_c].
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void conv(const WindowArgs& args) {
    const Shape in = args.in;
    const Shape out = args.out;
    const Window& k = args.window;
    for (int outY = 0; outY < out.h; ++outY) {
        for (int outX = 0; outX < out.w; ++outX) {
            float* o = args.output + offsetOf(out, outY, outX);
            for (int outC = 0; outC < out.c; ++outC) o[outC] = args.bias[outC];
            for (int filterY = 0; filterY < k.kernelH; ++filterY) {
                const int inY = outY * k.strideY - k.padTop + filterY;
                if (inY < 0 || inY >= in.h) continue;
                for (int filterX = 0; filterX < k.kernelW; ++filterX) {
                    const int inX = outX * k.strideX - k.padLeft + filterX;
                    if (inX < 0 || inX >= in.w) continue;
                    const float* x = args.input + offsetOf(in, inY, inX);
                    const float* w =
                        args.weights + static_cast<ptrdiff_t>(filterY * k.kernelW + filterX) * in.c * out.c;
                    for (int inC = 0; inC < in.c; ++inC) {
                        for (int outC = 0; outC < out.c; ++outC) {
                            o[outC] += x[inC] * w[static_cast<ptrdiff_t>(inC) * out.c + outC];
                        }
                    }
                }
            }
            for (int outC = 0; outC < out.c; ++outC) o[outC] = activate(o[outC], args.activation);
        }
    }
}

}  // namespace fx::kernels

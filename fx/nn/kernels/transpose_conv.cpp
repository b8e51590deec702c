// TransposeConv, reference: every output starts at the bias; each input
// position then scatters, filter row by filter column, one dot product per
// output channel (input channels ascending, from 0) into the output it lands
// on. Weights keep their stored order [out_c][filter_y][filter_x][in_c].
#include "fx/nn/kernels/kernels.h"

namespace fx::kernels {

void transposeConv(const WindowArgs& args) {
    const Shape in = args.in;
    const Shape out = args.out;
    const Window& k = args.window;
    for (int outY = 0; outY < out.h; ++outY) {
        for (int outX = 0; outX < out.w; ++outX) {
            float* o = args.output + offsetOf(out, outY, outX);
            for (int outC = 0; outC < out.c; ++outC) o[outC] = args.bias[outC];
        }
    }
    for (int inY = 0; inY < in.h; ++inY) {
        for (int inX = 0; inX < in.w; ++inX) {
            const float* x = args.input + offsetOf(in, inY, inX);
            for (int filterY = 0; filterY < k.kernelH; ++filterY) {
                const int outY = inY * k.strideY - k.padTop + filterY;
                if (outY < 0 || outY >= out.h) continue;
                for (int filterX = 0; filterX < k.kernelW; ++filterX) {
                    const int outX = inX * k.strideX - k.padLeft + filterX;
                    if (outX < 0 || outX >= out.w) continue;
                    float* o = args.output + offsetOf(out, outY, outX);
                    for (int outC = 0; outC < out.c; ++outC) {
                        const float* w =
                            args.weights +
                            ((static_cast<ptrdiff_t>(outC) * k.kernelH + filterY) * k.kernelW + filterX) * in.c;
                        float sum = 0.0f;
                        for (int inC = 0; inC < in.c; ++inC) sum += x[inC] * w[inC];
                        o[outC] += sum;
                    }
                }
            }
        }
    }
}

}  // namespace fx::kernels

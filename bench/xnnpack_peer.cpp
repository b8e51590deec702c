#include "bench/xnnpack_peer.h"

#include <limits>
#include <utility>
#include <variant>

#include "fx/nn/layer.h"

namespace fx::bench {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

size_t elements(const TensorDesc& t) { return size_t(t.n) * size_t(t.h) * size_t(t.w) * size_t(t.c); }

std::vector<size_t> dimsOf(const TensorDesc& t) { return {size_t(t.n), size_t(t.h), size_t(t.w), size_t(t.c)}; }

// Zero padding before and after one axis of a window, from the shapes alone,
// as the engine resolves it; `Valid` windows that reach past the input see
// zeros there as well.
struct Pads {
    uint32_t before = 0;
    uint32_t after = 0;
};

Pads windowPads(int kernel, int stride, int inSize, int outSize, bool same) {
    const int total = kernel + stride * (outSize - 1) - inSize;
    Pads p;
    p.before = same && total > 0 ? uint32_t(total / 2) : 0;
    p.after = total - int(p.before) > 0 ? uint32_t(total - int(p.before)) : 0;
    return p;
}

// The activation a layer applies to its own result.
Activation activationOf(const NetLayer& layer) {
    if (const auto* w = std::get_if<WindowParams>(&layer.params)) return w->activation;
    if (const auto* b = std::get_if<BinaryParams>(&layer.params)) return b->activation;
    return Activation::None;
}

void activationBounds(Activation activation, float& low, float& high) {
    low = activation == Activation::None ? -kInf : 0.0f;
    high = activation == Activation::Relu6 ? 6.0f : kInf;
}

struct Builder {
    const Model& model;
    PeerNet& peer;
    std::vector<uint32_t> ids;  // value of each of our tensors
    std::string error;

    bool check(xnn_status status, int layer, const char* what) {
        if (status == xnn_status_success) return true;
        error = "layer " + std::to_string(layer) + ": XNNPACK refused " + what + " (status " +
                std::to_string(int(status)) + ")";
        return false;
    }

    uint32_t value(const std::vector<size_t>& dims, const float* data = nullptr,
                   uint32_t externalId = XNN_INVALID_VALUE_ID, uint32_t flags = 0) {
        uint32_t id = XNN_INVALID_VALUE_ID;
        if (xnn_define_tensor_value(peer.subgraph, xnn_datatype_fp32, dims.size(), dims.data(), data, externalId, flags,
                                    &id) != xnn_status_success)
            return XNN_INVALID_VALUE_ID;
        return id;
    }

    const float* keep(std::vector<float> data) {
        peer.constants.push_back(std::make_unique<std::vector<float>>(std::move(data)));
        return peer.constants.back()->data();
    }

    std::vector<float> decode(int offset, size_t count) {
        std::vector<float> v(count, 0.0f);
        if (offset >= 0)
            for (size_t i = 0; i < count; ++i) v[i] = halfToFloat(model.weights[size_t(offset) + i]);
        return v;
    }

    // A Conv filter by tap (FilterOrder::ByTap) back in the stored order.
    static std::vector<float> storedOrder(const std::vector<float>& byTap, size_t cout) {
        std::vector<float> stored(byTap.size());
        const size_t taps = byTap.size() / cout;
        for (size_t out = 0; out < cout; ++out)
            for (size_t tap = 0; tap < taps; ++tap) stored[out * taps + tap] = byTap[tap * cout + out];
        return stored;
    }

    // Filter (in the stored order, which is XNNPACK's) and bias of a weighted
    // layer; `byTap` when the model keeps this filter by tap.
    bool weights(const WindowParams& w, size_t count, size_t cout, uint32_t& filter, uint32_t& bias,
                 std::vector<size_t> filterDims, bool byTap = false) {
        std::vector<float> values = decode(w.weightOffset, count);
        if (byTap) values = storedOrder(values, cout);
        filter = value(filterDims, keep(std::move(values)));
        bias = value({cout}, keep(decode(w.biasOffset, cout)));
        return filter != XNN_INVALID_VALUE_ID && bias != XNN_INVALID_VALUE_ID;
    }

    bool reshape(uint32_t from, uint32_t to, const std::vector<size_t>& dims, int layer) {
        return check(xnn_define_static_reshape(peer.subgraph, dims.size(), dims.data(), from, to, 0), layer,
                     "a reshape");
    }

    // Nearest-neighbour up-sampling by whole factors has no node in this
    // XNNPACK; multiplying [H, 1, W, 1, C] by ones of [1, fy, 1, fx, 1]
    // repeats every value exactly and is one pass over the output, as ours.
    bool nearest(int layer, uint32_t x, uint32_t o, const TensorDesc& in, const TensorDesc& out) {
        if (out.h % in.h != 0 || out.w % in.w != 0) {
            error = "layer " + std::to_string(layer) + ": nearest resize by a factor that is not whole";
            return false;
        }
        const size_t fy = size_t(out.h / in.h), fx = size_t(out.w / in.w);
        const std::vector<size_t> spread{size_t(in.h), 1, size_t(in.w), 1, size_t(in.c)};
        const std::vector<size_t> repeated{size_t(in.h), fy, size_t(in.w), fx, size_t(in.c)};
        const uint32_t source = value(spread);
        const uint32_t ones = value({1, fy, 1, fx, 1}, keep(std::vector<float>(fy * fx, 1.0f)));
        const uint32_t product = value(repeated);
        return reshape(x, source, spread, layer) &&
               check(xnn_define_multiply2(peer.subgraph, -kInf, kInf, source, ones, product, 0), layer,
                     "the repeat of a nearest resize") &&
               reshape(product, o, dimsOf(out), layer);
    }

    // No concatenation node in this XNNPACK: each operand is padded with zeros
    // where the other goes and the two are added, which places every value
    // exactly.
    bool concat(int layer, const NetLayer& d, uint32_t x, uint32_t y, uint32_t o) {
        const TensorDesc& a = model.tensors[d.inputA];
        const TensorDesc& b = model.tensors[d.inputB];
        const TensorDesc& out = model.tensors[d.output];
        if (d.concat().axis == ConcatAxis::Channels) {
            if (a.h != b.h || a.w != b.w || out.c != a.c + b.c) {
                error = "layer " + std::to_string(layer) + ": channel concat of unequal positions";
                return false;
            }
            const size_t pa[4] = {0, 0, 0, 0}, qa[4] = {0, 0, 0, size_t(b.c)};
            const size_t pb[4] = {0, 0, 0, size_t(a.c)}, qb[4] = {0, 0, 0, 0};
            const uint32_t left = value(dimsOf(out)), right = value(dimsOf(out));
            return check(xnn_define_static_constant_pad(peer.subgraph, pa, qa, 0.0f, x, left, 0), layer, "a pad") &&
                   check(xnn_define_static_constant_pad(peer.subgraph, pb, qb, 0.0f, y, right, 0), layer, "a pad") &&
                   check(xnn_define_add2(peer.subgraph, -kInf, kInf, left, right, o, 0), layer, "an add");
        }
        const size_t na = elements(a), nb = elements(b);
        if (elements(out) != na + nb) {
            error = "layer " + std::to_string(layer) + ": concat output of another size";
            return false;
        }
        const uint32_t flatA = value({1, na}), flatB = value({1, nb});
        const uint32_t left = value({1, na + nb}), right = value({1, na + nb}), sum = value({1, na + nb});
        const size_t pa[2] = {0, 0}, qa[2] = {0, nb}, pb[2] = {0, na}, qb[2] = {0, 0};
        return reshape(x, flatA, {1, na}, layer) && reshape(y, flatB, {1, nb}, layer) &&
               check(xnn_define_static_constant_pad(peer.subgraph, pa, qa, 0.0f, flatA, left, 0), layer, "a pad") &&
               check(xnn_define_static_constant_pad(peer.subgraph, pb, qb, 0.0f, flatB, right, 0), layer, "a pad") &&
               check(xnn_define_add2(peer.subgraph, -kInf, kInf, left, right, sum, 0), layer, "an add") &&
               reshape(sum, o, dimsOf(out), layer);
    }

    bool layer(int i) {
        const NetLayer d = decodeLayer(model.layers[i]);
        const TensorDesc& in = model.tensors[d.inputA];
        const TensorDesc& out = model.tensors[d.output];
        const uint32_t x = ids[size_t(d.inputA)], o = ids[size_t(d.output)];
        const uint32_t y = d.inputB >= 0 ? ids[size_t(d.inputB)] : XNN_INVALID_VALUE_ID;
        float low = 0.0f, high = 0.0f;
        activationBounds(activationOf(d), low, high);
        xnn_subgraph_t g = peer.subgraph;
        uint32_t filter = 0, bias = 0;
        switch (d.kind) {
            case LayerKind::Conv: {
                const WindowParams& w = d.window();
                const bool same = w.padding == Padding::Same;
                const Pads py = windowPads(w.kernelH, w.strideY, in.h, out.h, same);
                const Pads px = windowPads(w.kernelW, w.strideX, in.w, out.w, same);
                const size_t count = size_t(out.c) * w.kernelH * w.kernelW * in.c;
                return weights(w, count, size_t(out.c), filter, bias,
                               {size_t(out.c), size_t(w.kernelH), size_t(w.kernelW), size_t(in.c)},
                               model.filterOrder == FilterOrder::ByTap) &&
                       check(xnn_define_convolution_2d(g, py.before, px.after, py.after, px.before, w.kernelH,
                                                       w.kernelW, w.strideY, w.strideX, 1, 1, 1, size_t(in.c),
                                                       size_t(out.c), low, high, x, filter, bias, o, 0),
                             i, "a convolution");
            }
            case LayerKind::DepthwiseConv: {
                const WindowParams& w = d.window();
                const bool same = w.padding == Padding::Same;
                const Pads py = windowPads(w.kernelH, w.strideY, in.h, out.h, same);
                const Pads px = windowPads(w.kernelW, w.strideX, in.w, out.w, same);
                const size_t count = size_t(w.kernelH) * w.kernelW * out.c;
                return weights(w, count, size_t(out.c), filter, bias,
                               {1, size_t(w.kernelH), size_t(w.kernelW), size_t(out.c)}) &&
                       check(xnn_define_depthwise_convolution_2d(g, py.before, px.after, py.after, px.before, w.kernelH,
                                                                 w.kernelW, w.strideY, w.strideX, 1, 1, 1,
                                                                 size_t(out.c), low, high, x, filter, bias, o, 0),
                             i, "a depthwise convolution");
            }
            case LayerKind::TransposeConv: {
                const WindowParams& w = d.window();
                // The output is cropped evenly around the full scatter; a scatter
                // smaller than the output is extended at the bottom and right.
                const int totalY = w.kernelH + w.strideY * (in.h - 1) - out.h;
                const int totalX = w.kernelW + w.strideX * (in.w - 1) - out.w;
                const uint32_t top = totalY > 0 ? uint32_t(totalY / 2) : 0,
                               left = totalX > 0 ? uint32_t(totalX / 2) : 0;
                const uint32_t bottom = totalY > 0 ? uint32_t(totalY) - top : 0;
                const uint32_t right = totalX > 0 ? uint32_t(totalX) - left : 0;
                const uint32_t adjustY = totalY < 0 ? uint32_t(-totalY) : 0,
                               adjustX = totalX < 0 ? uint32_t(-totalX) : 0;
                const size_t count = size_t(out.c) * w.kernelH * w.kernelW * in.c;
                return weights(w, count, size_t(out.c), filter, bias,
                               {size_t(out.c), size_t(w.kernelH), size_t(w.kernelW), size_t(in.c)}) &&
                       check(xnn_define_deconvolution_2d(g, top, right, bottom, left, adjustY, adjustX, w.kernelH,
                                                         w.kernelW, w.strideY, w.strideX, 1, 1, 1, size_t(in.c),
                                                         size_t(out.c), -kInf, kInf, x, filter, bias, o, 0),
                             i, "a deconvolution");
            }
            case LayerKind::HardSwish:
                return check(xnn_define_hardswish(g, x, o, 0), i, "a hardswish");
            case LayerKind::Relu:
                return check(xnn_define_clamp(g, 0.0f, kInf, x, o, 0), i, "a clamp");
            case LayerKind::Relu6:
                return check(xnn_define_clamp(g, 0.0f, 6.0f, x, o, 0), i, "a clamp");
            case LayerKind::Sigmoid:
                return check(xnn_define_sigmoid(g, x, o, 0), i, "a sigmoid");
            case LayerKind::Add:
                return check(xnn_define_add2(g, low, high, x, y, o, 0), i, "an add");
            case LayerKind::Mul:
                return check(xnn_define_multiply2(g, low, high, x, y, o, 0), i, "a multiply");
            case LayerKind::GlobalAvgPool:
                return check(xnn_define_global_average_pooling_2d(g, -kInf, kInf, x, o, 0), i, "a global average pool");
            case LayerKind::MaxPool: {
                const WindowParams& w = d.window();
                const bool same = w.padding == Padding::Same;
                const Pads py = windowPads(w.kernelH, w.strideY, in.h, out.h, same);
                const Pads px = windowPads(w.kernelW, w.strideX, in.w, out.w, same);
                return check(xnn_define_max_pooling_2d(g, py.before, px.after, py.after, px.before, w.kernelH,
                                                       w.kernelW, w.strideY, w.strideX, 1, 1, low, high, x, o, 0),
                             i, "a max pool");
            }
            case LayerKind::Resize: {
                if (d.isNearestResize()) {
                    peer.notes.push_back("layer " + std::to_string(i) +
                                         " Resize nearest: reshape, multiply by ones, reshape");
                    return nearest(i, x, o, in, out);
                }
                const BilinearResizeParams& r = d.bilinearResize();
                const uint32_t flags = r.alignCorners       ? XNN_FLAG_ALIGN_CORNERS
                                       : r.halfPixelCentres ? 0
                                                            : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
                return check(xnn_define_static_resize_bilinear_2d(g, size_t(out.h), size_t(out.w), x, o, flags), i,
                             "a bilinear resize");
            }
            case LayerKind::Pad: {
                const PadParams& p = d.pad();
                const size_t pre[4] = {0, size_t(p.top), size_t(p.left), size_t(p.front)};
                const size_t post[4] = {0, size_t(out.h - in.h - p.top), size_t(out.w - in.w - p.left),
                                        size_t(out.c - in.c - p.front)};
                return check(xnn_define_static_constant_pad(g, pre, post, 0.0f, x, o, 0), i, "a pad");
            }
            case LayerKind::Copy:
                if (elements(in) != elements(out)) break;
                return reshape(x, o, dimsOf(out), i);
            case LayerKind::Concat:
                peer.notes.push_back("layer " + std::to_string(i) + " Concat: zero-pad both operands, add");
                return concat(i, d, x, y, o);
            default:
                break;
        }
        error = "layer " + std::to_string(i) + ": kind " + std::to_string(int(d.kind)) + " has no XNNPACK mapping here";
        return false;
    }
};

}  // namespace

bool buildPeer(const Model& model, PeerNet& peer, std::string& error) {
    static const bool initialised = xnn_initialize(nullptr) == xnn_status_success;
    if (!initialised) {
        error = "xnn_initialize failed";
        return false;
    }
    if (xnn_create_subgraph(3, 0, &peer.subgraph) != xnn_status_success) {
        error = "xnn_create_subgraph failed";
        return false;
    }
    Builder b{model, peer, {}, {}};
    const int second = model.outputCount >= 2 ? model.secondOutputIndex : -1;
    for (int i = 0; i < model.tensorCount; ++i) {
        uint32_t externalId = XNN_INVALID_VALUE_ID, flags = 0;
        if (i == model.inputIndex) {
            externalId = 0;
            flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
        } else if (i == model.outputIndex || i == second) {
            externalId = i == model.outputIndex ? 1 : 2;
            flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
        }
        b.ids.push_back(b.value(dimsOf(model.tensors[i]), nullptr, externalId, flags));
        if (b.ids.back() == XNN_INVALID_VALUE_ID) {
            error = "tensor " + std::to_string(i) + ": XNNPACK refused its value";
            return false;
        }
    }
    for (int i = 0; i < model.layerCount; ++i) {
        if (!b.layer(i)) {
            error = b.error;
            return false;
        }
    }
    // No thread pool: XNNPACK runs on the calling thread, as fx::Net does.
    if (xnn_create_runtime_v2(peer.subgraph, nullptr, 0, &peer.runtime) != xnn_status_success) {
        error = "xnn_create_runtime_v2 failed";
        return false;
    }
    peer.input.assign(elements(model.tensors[model.inputIndex]) + XNN_EXTRA_BYTES / sizeof(float), 0.0f);
    peer.output.assign(elements(model.tensors[model.outputIndex]) + XNN_EXTRA_BYTES / sizeof(float), 0.0f);
    std::vector<xnn_external_value> externals{{0, peer.input.data()}, {1, peer.output.data()}};
    if (second >= 0) {
        peer.secondOutput.assign(elements(model.tensors[second]) + XNN_EXTRA_BYTES / sizeof(float), 0.0f);
        externals.push_back({2, peer.secondOutput.data()});
    }
    if (xnn_setup_runtime(peer.runtime, externals.size(), externals.data()) != xnn_status_success) {
        error = "xnn_setup_runtime failed";
        return false;
    }
    return true;
}

bool runPeer(PeerNet& peer) { return xnn_invoke_runtime(peer.runtime) == xnn_status_success; }

void destroyPeer(PeerNet& peer) {
    if (peer.runtime) xnn_delete_runtime(peer.runtime);
    if (peer.subgraph) xnn_delete_subgraph(peer.subgraph);
    peer = PeerNet{};
}

}  // namespace fx::bench

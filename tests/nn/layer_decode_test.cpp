// Decoding a stored layer record into its kind's parameters: each kind's
// fields land in the named fields of its record, the codes become enums, and
// codes outside the format become the neutral value.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "fx/nn/layer.h"
#include "model_builder.h"

namespace {

using fx::Activation;
using fx::LayerKind;

// The twelve fields, in stored order.
fx::LayerDesc stored(LayerKind kind, int strideX, int strideY, int padding, int activation, int weightOffset,
                     int biasOffset, int kernelH = 1, int kernelW = 1) {
    return fx::LayerDesc{int32_t(kind), 3,          4,       5,      strideX, strideY, padding, activation,
                         weightOffset,  biasOffset, kernelH, kernelW};
}

// Every parameter of a decoded layer as text, so that a table row states all
// of them at once.
std::string describe(const fx::NetLayer& l) {
    std::string text = "kind " + std::to_string(int(l.kind)) + " in " + std::to_string(l.inputA) + "," +
                       std::to_string(l.inputB) + " out " + std::to_string(l.output);
    if (const auto* w = std::get_if<fx::WindowParams>(&l.params)) {
        text += " window " + std::to_string(w->kernelH) + "x" + std::to_string(w->kernelW) + " stride " +
                std::to_string(w->strideY) + "," + std::to_string(w->strideX) +
                (w->padding == fx::Padding::Same ? " same" : " valid") + " act " + std::to_string(int(w->activation)) +
                " weights " + std::to_string(w->weightOffset) + " bias " + std::to_string(w->biasOffset);
    } else if (const auto* b = std::get_if<fx::BinaryParams>(&l.params)) {
        text += " act " + std::to_string(int(b->activation));
    } else if (const auto* r = std::get_if<fx::NearestResizeParams>(&l.params)) {
        text += " nearest";
        if (r->alignCorners) text += " align-corners";
        if (r->halfPixelCentres) text += " half-pixel";
    } else if (const auto* r = std::get_if<fx::BilinearResizeParams>(&l.params)) {
        text += " bilinear";
        if (r->alignCorners) text += " align-corners";
        if (r->halfPixelCentres) text += " half-pixel";
    } else if (const auto* p = std::get_if<fx::PadParams>(&l.params)) {
        text += " pad top " + std::to_string(p->top) + " bottom " + std::to_string(p->bottom) + " left " +
                std::to_string(p->left) + " right " + std::to_string(p->right) + " front " + std::to_string(p->front) +
                " behind " + std::to_string(p->behind);
    } else if (const auto* c = std::get_if<fx::ConcatParams>(&l.params)) {
        text += c->axis == fx::ConcatAxis::Channels ? " along channels" : " flat";
    }
    return text;
}

struct DecodeCase {
    fx::LayerDesc desc;
    const char* decoded;
};

const DecodeCase kCases[] = {
    {stored(LayerKind::Conv, 2, 1, 0, 1, 40, 88, 3, 5),
     "kind 1 in 3,4 out 5 window 3x5 stride 1,2 same act 1 weights 40 bias 88"},
    {stored(LayerKind::DepthwiseConv, 1, 2, 1, 2, 0, -1, 3, 3),
     "kind 2 in 3,4 out 5 window 3x3 stride 2,1 valid act 2 weights 0 bias -1"},
    // Any non-zero padding is Valid; an activation code outside the format is none.
    {stored(LayerKind::MaxPool, 2, 2, 7, 9, 0, -1, 2, 2),
     "kind 11 in 3,4 out 5 window 2x2 stride 2,2 valid act 0 weights 0 bias -1"},
    {stored(LayerKind::Add, 0, 0, 0, 2, 0, -1), "kind 7 in 3,4 out 5 act 2"},
    {stored(LayerKind::Mul, 0, 0, 0, -1, 0, -1), "kind 8 in 3,4 out 5 act 0"},
    {stored(LayerKind::Resize, 1, 0, 1, 0, 0, -1), "kind 12 in 3,4 out 5 nearest align-corners"},
    {stored(LayerKind::Resize, 0, 1, 0, 0, 0, -1), "kind 12 in 3,4 out 5 bilinear half-pixel"},
    {stored(LayerKind::Resize, 0, 0, 2, 0, 0, -1), "kind 12 in 3,4 out 5 bilinear"},
    {stored(LayerKind::Pad, 1, 2, 3, 4, 5, 6),
     "kind 13 in 3,4 out 5 pad top 1 bottom 2 left 3 right 4 front 5 behind 6"},
    {stored(LayerKind::Concat, 3, 0, 0, 0, 0, -1), "kind 15 in 3,4 out 5 along channels"},
    {stored(LayerKind::Concat, 1, 0, 0, 0, 0, -1), "kind 15 in 3,4 out 5 flat"},
    {stored(LayerKind::Sigmoid, 3, 3, 1, 2, 8, 9), "kind 6 in 3,4 out 5"},
    {stored(LayerKind(17), 3, 3, 1, 2, 8, 9), "kind 0 in 3,4 out 5"},
    {stored(LayerKind(-4), 0, 0, 0, 0, 0, -1), "kind 0 in 3,4 out 5"},
};

TEST(LayerDecode, EachKindIntoItsRecord) {
    for (const DecodeCase& c : kCases) {
        const fx::NetLayer layer = fx::decodeLayer(c.desc);
        EXPECT_EQ(describe(layer), c.decoded) << "stored kind " << c.desc.kind;
        EXPECT_TRUE(layer.weights.empty());
        EXPECT_TRUE(layer.bias.empty());
    }
}

// Reading another kind's record is a defect the record says out loud.
TEST(LayerDecode, AnotherKindsRecordIsRefused) {
    const fx::NetLayer relu = fx::decodeLayer(nntest::layerDesc(LayerKind::Relu, 0, -1, 1));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(relu.params));
    EXPECT_THROW(relu.window(), std::bad_variant_access);
    const fx::NetLayer pad = fx::decodeLayer(nntest::layerDesc(LayerKind::Pad, 0, -1, 1));
    EXPECT_THROW(pad.binary(), std::bad_variant_access);
    EXPECT_NO_THROW(pad.pad());
}

}  // namespace

// Small synthetic models for the engine's tests: tensor and layer tables and
// a binary16 weight array built in code, plus helpers to run them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fx/nn/isa.h"
#include "fx/nn/model.h"
#include "fx/nn/net.h"

namespace nntest {

// Rounds to the nearest binary16 value (ties to even).
uint16_t floatToHalf(float value);

uint32_t bitsOf(float value);
float floatFromBits(uint32_t bits);

// A layer record with the neutral defaults: strides 1, Same, no activation,
// no weights, no bias, 1x1 kernel.
fx::LayerDesc layerDesc(fx::LayerKind kind, int inputA, int inputB, int output);

struct ModelBuilder {
    std::vector<fx::TensorDesc> tensors;
    std::vector<fx::LayerDesc> layers;
    std::vector<uint16_t> weights;

    int tensor(int h, int w, int c);
    // Appends the values as binary16 and returns their offset.
    int addWeights(const std::vector<float>& values);
    int addHalves(const std::vector<uint16_t>& halves);
    // The model record; it points into this builder, which must outlive it.
    fx::Model model(int input, int output, int secondOutput = -1) const;
};

// Loads the model, copies each (tensor index, values) pair into its buffer,
// runs once and returns the buffer of tensor `result`.
std::vector<float> runModel(const fx::Model& model, const std::vector<std::pair<int, std::vector<float>>>& inputs,
                            int result);

// Every path, for parameterised tests (those this CPU lacks skip), and the
// vector paths alone.
std::vector<fx::Isa> allIsas();
std::vector<fx::Isa> vectorIsas();
std::string isaTestName(fx::Isa isa);

// Forces one kernel path for the lifetime of the object; says whether the
// CPU can run it.
class IsaScope {
  public:
    explicit IsaScope(fx::Isa isa);
    ~IsaScope();
    IsaScope(const IsaScope&) = delete;
    IsaScope& operator=(const IsaScope&) = delete;
    bool supported() const { return supported_; }

  private:
    bool supported_;
};

}  // namespace nntest

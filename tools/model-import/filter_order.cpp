#include "filter_order.h"

namespace fx::modelimport {

namespace {

struct Filter {
    size_t offset = 0;
    size_t outputs = 0;
    size_t taps = 0;  // kernel rows x kernel columns x input channels
};

// The Conv layers' filters, in layer order.
std::vector<Filter> convFilters(const Model& model) {
    std::vector<Filter> filters;
    for (int32_t i = 0; i < model.layerCount; ++i) {
        const LayerDesc& d = model.layers[i];
        if (d.kind != static_cast<int32_t>(LayerKind::Conv)) continue;
        Filter f;
        f.offset = static_cast<size_t>(d.weightOffset);
        f.outputs = static_cast<size_t>(model.tensors[d.output].c);
        f.taps = static_cast<size_t>(d.kernelH) * static_cast<size_t>(d.kernelW) *
                 static_cast<size_t>(model.tensors[d.inputA].c);
        filters.push_back(f);
    }
    return filters;
}

}  // namespace

std::vector<uint16_t> filtersByTap(const Model& model, std::vector<uint16_t> stored) {
    std::vector<uint16_t> byTap = stored;
    for (const Filter& f : convFilters(model)) {
        for (size_t out = 0; out < f.outputs; ++out) {
            for (size_t tap = 0; tap < f.taps; ++tap)
                byTap[f.offset + tap * f.outputs + out] = stored[f.offset + out * f.taps + tap];
        }
    }
    return byTap;
}

size_t byTapIndex(const Model& model, size_t storedIndex) {
    for (const Filter& f : convFilters(model)) {
        if (storedIndex < f.offset || storedIndex >= f.offset + f.outputs * f.taps) continue;
        const size_t within = storedIndex - f.offset;
        return f.offset + (within % f.taps) * f.outputs + within / f.taps;
    }
    return storedIndex;
}

}  // namespace fx::modelimport

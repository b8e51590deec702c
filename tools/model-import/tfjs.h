// The parts of a TensorFlow.js graph model that the import needs: the graph's
// nodes (model.json's "modelTopology", a TensorFlow GraphDef written as JSON)
// and the constant tensors of its weights manifest, read from the weight
// files beside it.
//
// Weight bytes are taken as the format describes them: each group's files
// joined in order, each weight's elements one after another in the group in
// the manifest's order, little-endian. A weight stored as "float16" holds
// binary16 values; one stored as "uint8" or "uint16" holds q with the value
// min + scale x q.
#pragma once

#include "flatbuffer.h"
#include "json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fx::modelimport {

// How a constant's elements are stored in its weight file.
enum class TfjsStorage { Float32, Float16, Uint8Affine, Uint16Affine, Int32 };

struct TfjsConstant {
    std::string name;
    std::vector<int64_t> shape;
    std::string dtype;  // the manifest's dtype: "float32" or "int32"
    TfjsStorage storage = TfjsStorage::Float32;
    double scale = 0;  // affine quantisation
    double min = 0;
    Bytes bytes;  // as stored

    int64_t elements() const;
    // The values as the format defines them, in float (exact for binary16
    // and float32 storage).
    std::vector<float> floats() const;
    std::vector<int32_t> ints() const;
};

struct TfjsNode {
    std::string name;
    std::string op;
    std::vector<std::string> inputs;  // as written: "node", "node:1"; control inputs ("^node") are refused
    std::vector<std::pair<std::string, JsonValue>> attrs;

    const JsonValue* attr(const std::string& key) const;
};

struct TfjsGraph {
    std::vector<TfjsNode> nodes;  // in the file's order
    std::map<std::string, size_t> byName;
    std::map<std::string, TfjsConstant> constants;  // by node name
};

// Reads model.json's text; `readWeightFile` gives the bytes of a weight file
// named by the manifest (a name relative to model.json). Throws ImportError on
// anything it cannot follow: a format other than "graph-model", functions in
// the graph's library, a weight whose bytes the files do not hold, or weight
// files with bytes no weight uses.
TfjsGraph readTfjs(const std::string& modelJson, const std::function<Bytes(const std::string&)>& readWeightFile);

}  // namespace fx::modelimport

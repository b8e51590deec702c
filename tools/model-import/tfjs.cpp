#include "tfjs.h"

#include <cmath>
#include <cstring>

namespace fx::modelimport {

namespace {

constexpr int64_t kMaxElements = int64_t{1} << 31;

float halfToFloatExact(uint16_t h) {
    const int exponent = h >> 10 & 0x1F;
    const int mantissa = h & 0x3FF;
    float magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        magnitude = mantissa ? NAN : INFINITY;
    } else {
        magnitude = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }
    return h & 0x8000 ? -magnitude : magnitude;
}

// Every member of `object` is one of `known`.
void onlyKnown(const JsonValue& object, const std::string& what, std::initializer_list<const char*> known) {
    for (const auto& m : object.members(what)) {
        bool ok = false;
        for (const char* k : known) ok = ok || m.first == k;
        if (!ok) throw ImportError(what + " has member '" + m.first + "', which the import does not know");
    }
}

TfjsNode readNode(const JsonValue& v, size_t index) {
    const std::string what = "node " + std::to_string(index);
    onlyKnown(v, what, {"name", "op", "input", "attr", "device"});
    TfjsNode n;
    n.name = v.at("name", what).string(what + " name");
    const std::string named = "node '" + n.name + "'";
    n.op = v.at("op", named).string(named + " op");
    // Where the exporting machine ran the node: no part of what it computes.
    if (const JsonValue* device = v.find("device")) device->string(named + " device");
    if (const JsonValue* inputs = v.find("input")) {
        for (const JsonValue& i : inputs->array(named + " input")) {
            const std::string& name = i.string(named + " input");
            if (name.empty() || name[0] == '^')
                throw ImportError(named + " has control input '" + name + "', which the import does not follow");
            n.inputs.push_back(name);
        }
    }
    if (const JsonValue* attrs = v.find("attr")) n.attrs = attrs->members(named + " attr");
    return n;
}

TfjsStorage storageOf(const JsonValue& w, const std::string& what, const std::string& dtype, double& scale,
                      double& min) {
    const JsonValue* q = w.find("quantization");
    if (!q) {
        if (dtype == "float32") return TfjsStorage::Float32;
        if (dtype == "int32") return TfjsStorage::Int32;
        throw ImportError(what + " has dtype '" + dtype + "'; float32 and int32 are supported");
    }
    onlyKnown(*q, what + " quantization", {"dtype", "scale", "min", "original_dtype"});
    if (dtype != "float32")
        throw ImportError(what + " is quantised with dtype '" + dtype + "'; only float32 weights are supported");
    if (const JsonValue* original = q->find("original_dtype"))
        if (original->string(what + " original_dtype") != "float32")
            throw ImportError(what + " has original dtype '" + original->string("") + "'");
    const std::string& stored = q->at("dtype", what + " quantization").string(what + " quantization dtype");
    if (stored == "float16") {
        if (q->find("scale") || q->find("min")) throw ImportError(what + ": float16 storage with a scale or min");
        return TfjsStorage::Float16;
    }
    if (stored != "uint8" && stored != "uint16")
        throw ImportError(what + " is stored as '" + stored + "'; float16, uint8 and uint16 are supported");
    scale = q->at("scale", what + " quantization").number(what + " scale");
    min = q->at("min", what + " quantization").number(what + " min");
    if (!std::isfinite(scale) || !std::isfinite(min))
        throw ImportError(what + " has a scale or min that is not finite");
    return stored == "uint8" ? TfjsStorage::Uint8Affine : TfjsStorage::Uint16Affine;
}

size_t widthOf(TfjsStorage s) {
    switch (s) {
        case TfjsStorage::Float16:
        case TfjsStorage::Uint16Affine:
            return 2;
        case TfjsStorage::Uint8Affine:
            return 1;
        default:
            return 4;
    }
}

}  // namespace

int64_t TfjsConstant::elements() const {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    return n;
}

std::vector<float> TfjsConstant::floats() const {
    if (storage == TfjsStorage::Int32) throw ImportError("constant '" + name + "' holds integers, not floats");
    const size_t count = bytes.size() / widthOf(storage);
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        switch (storage) {
            case TfjsStorage::Float32:
                std::memcpy(&out[i], bytes.data() + 4 * i, 4);
                break;
            case TfjsStorage::Float16:
                out[i] = halfToFloatExact(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
                break;
            case TfjsStorage::Uint8Affine:
                out[i] = static_cast<float>(min + scale * bytes[i]);
                break;
            case TfjsStorage::Uint16Affine:
                out[i] = static_cast<float>(min + scale * (bytes[2 * i] | bytes[2 * i + 1] << 8));
                break;
            case TfjsStorage::Int32:
                break;
        }
    }
    return out;
}

std::vector<int32_t> TfjsConstant::ints() const {
    if (storage != TfjsStorage::Int32) throw ImportError("constant '" + name + "' holds floats, not integers");
    std::vector<int32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int32_t>(
            static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
            static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    return out;
}

const JsonValue* TfjsNode::attr(const std::string& key) const {
    for (const auto& a : attrs)
        if (a.first == key) return &a.second;
    return nullptr;
}

TfjsGraph readTfjs(const std::string& modelJson, const std::function<Bytes(const std::string&)>& readWeightFile) {
    const JsonValue root = parseJson(modelJson);
    onlyKnown(root, "model.json",
              {"format", "generatedBy", "convertedBy", "signature", "modelTopology", "weightsManifest",
               "userDefinedMetadata"});
    const JsonValue* format = root.find("format");
    if (!format || format->string("format") != "graph-model")
        throw ImportError("model.json is not a TensorFlow.js graph model (format \"graph-model\")");

    const JsonValue& topology = root.at("modelTopology", "model.json");
    onlyKnown(topology, "modelTopology", {"node", "library", "versions"});
    if (const JsonValue* library = topology.find("library"))
        if (!library->members("modelTopology library").empty())
            throw ImportError("the graph has a function library, which the import does not follow");

    TfjsGraph g;
    const std::vector<JsonValue>& nodes = topology.at("node", "modelTopology").array("modelTopology node");
    for (size_t i = 0; i < nodes.size(); ++i) {
        TfjsNode n = readNode(nodes[i], i);
        if (!g.byName.emplace(n.name, g.nodes.size()).second) throw ImportError("two nodes are named '" + n.name + "'");
        g.nodes.push_back(std::move(n));
    }

    const std::vector<JsonValue>& groups = root.at("weightsManifest", "model.json").array("weightsManifest");
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const std::string what = "weight group " + std::to_string(gi);
        onlyKnown(groups[gi], what, {"paths", "weights"});
        Bytes bytes;
        for (const JsonValue& p : groups[gi].at("paths", what).array(what + " paths")) {
            const std::string& path = p.string(what + " path");
            if (path.empty() || path.find("..") != std::string::npos || path[0] == '/')
                throw ImportError(what + " names the file '" + path + "', outside the model's folder");
            const Bytes part = readWeightFile(path);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        size_t offset = 0;
        for (const JsonValue& w : groups[gi].at("weights", what).array(what + " weights")) {
            TfjsConstant c;
            c.name = w.at("name", what + " weight").string(what + " weight name");
            const std::string named = "weight '" + c.name + "'";
            onlyKnown(w, named, {"name", "shape", "dtype", "quantization"});
            c.dtype = w.at("dtype", named).string(named + " dtype");
            int64_t count = 1;
            for (const JsonValue& d : w.at("shape", named).array(named + " shape")) {
                const int64_t size = d.integer(named + " shape");
                if (size < 0) throw ImportError(named + " has a dimension of " + std::to_string(size));
                c.shape.push_back(size);
                count *= size;
                if (count > kMaxElements) throw ImportError(named + " is too large");
            }
            c.storage = storageOf(w, named, c.dtype, c.scale, c.min);
            const size_t size = static_cast<size_t>(count) * widthOf(c.storage);
            if (bytes.size() - offset < size)
                throw ImportError(named + " needs " + std::to_string(size) + " bytes at offset " +
                                  std::to_string(offset) + ", beyond the " + std::to_string(bytes.size()) +
                                  " bytes of its group's files");
            c.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
            offset += size;
            if (!g.constants.emplace(c.name, std::move(c)).second)
                throw ImportError("the manifest holds two weights named '" + w.at("name", "").string("") + "'");
        }
        if (offset != bytes.size())
            throw ImportError(what + "'s files hold " + std::to_string(bytes.size()) + " bytes, its weights use " +
                              std::to_string(offset));
    }
    return g;
}

}  // namespace fx::modelimport

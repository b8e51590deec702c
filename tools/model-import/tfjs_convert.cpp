/*
 * Turns a TensorFlow.js graph into the flat list of layers an Architecture describes, and returns
 * its weights as binary16 bit patterns in the order the layers refer to them. The converter first
 * walks back from the cut nodes to mark what they depend on. It then visits the marked nodes in
 * file order: each looks up its inputs' results in a map and records its own, usually by adding a
 * layer, and at the end the cut nodes are joined into one output. Convolutions claim their weight
 * offsets during that walk, and the weights are appended afterwards in the same sequence, so the
 * two must stay in step. An unsupported operator, attribute or shape raises ImportError.
 */
#include "tfjs_convert.h"

#include "convert.h"
#include "layer_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace fx::modelimport {

namespace {

constexpr int32_t code(LayerKind k) { return static_cast<int32_t>(k); }

// The largest height, width or channel count emit() accepts for a layer's output; 65536 itself
// still passes.
constexpr int64_t kMaxDimension = 1 << 16;

// Gathers six bits per character and writes three bytes for each four characters. "U0FNRQ=="
// decodes to "SAME": "U0FN" gives "SAM", and "RQ" leaves twelve bits, of which the upper eight are
// "E". Padding is required, white space is refused, and an empty string gives an empty result.
std::string base64Decode(const std::string& in, const std::string& what) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    size_t pad = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            ++pad;
            continue;
        } else {
            throw ImportError(what + " is not base64");
        }
        // A data character after '=' is refused, so padding can stand only at the end.
        if (pad) throw ImportError(what + " is not base64");
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16 & 0xFF);
            out += static_cast<char>(bits >> 8 & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // One leftover character carries six bits, too few for a byte. Two leftovers need exactly "=="
    // and three exactly "="; after whole groups of four no '=' may follow.
    if (count == 1 || (count == 0 && pad) || (count && pad != static_cast<size_t>(4 - count)))
        throw ImportError(what + " is not base64");
    // Two leftover characters hold 12 bits, one byte and 4 spare bits; three hold 18, two bytes
    // and 2 spare. The shifts drop the spare low bits.
    if (count == 2) out += static_cast<char>(bits >> 4 & 0xFF);
    if (count == 3) {
        out += static_cast<char>(bits >> 10 & 0xFF);
        out += static_cast<char>(bits >> 2 & 0xFF);
    }
    return out;
}

// A node's attributes, read by type. Every attribute must be one the
// operator's converter names; the file's attribute value encodings are
// TensorFlow's AttrValue written as JSON: {"type"}, {"i"}, {"f"}, {"b"},
// {"s"} (base64), {"list": {"i" | "s": [...]}}, {"shape"}.
class Attrs {
  public:
    // Refuses a node that carries an attribute outside `known`, so that a setting which might
    // change the result stops the import instead of being passed over. A known attribute that is
    // absent is not noticed here: the typed getters throw for it, and callers ask has() first
    // where it is optional. The node is held by reference and must outlive this object.
    Attrs(std::string where, const TfjsNode& node, std::initializer_list<const char*> known)
        : where_(std::move(where)), node_(node) {
        for (const auto& a : node.attrs) {
            bool ok = false;
            for (const char* k : known) ok = ok || a.first == k;
            if (!ok) fail(a.first, "is not an attribute the import knows for this operator");
        }
    }

    [[noreturn]] void fail(const std::string& key, const std::string& what) const {
        throw ImportError(where_ + ": attribute '" + key + "' " + what);
    }

    bool has(const std::string& key) const { return node_.attr(key) != nullptr; }

    // Tells a missing attribute from one that is encoded as another kind: {"i": "1"} read as "b"
    // fails with "has no 'b' value". fail() does not return, so both pointers are non-null where
    // they are dereferenced.
    const JsonValue& value(const std::string& key, const char* member) const {
        const JsonValue* a = node_.attr(key);
        if (!a) fail(key, "is missing");
        const JsonValue* v = a->find(member);
        if (!v) fail(key, std::string("has no '") + member + "' value");
        return *v;
    }

    std::string type(const std::string& key) const { return value(key, "type").string(where_ + " " + key); }

    void needType(const std::string& key, const char* want) const {
        const std::string t = type(key);
        if (t != want) fail(key, "is " + t + "; only " + want + " is supported");
    }

    // Strings arrive in base64, so {"s": "U0FNRQ=="} reads as "SAME" and callers can compare plain
    // text.
    std::string text(const std::string& key) const {
        return base64Decode(value(key, "s").string(where_ + " " + key), where_ + " attribute '" + key + "'");
    }

    bool flag(const std::string& key) const { return value(key, "b").boolean(where_ + " " + key); }

    int64_t integer(const std::string& key) const { return value(key, "i").integer(where_ + " " + key); }

    double real(const std::string& key) const { return value(key, "f").number(where_ + " " + key); }

    const JsonValue& listOf(const std::string& key) const { return value(key, "list"); }

    // A list without an "i" member gives an empty vector, because protobuf's JSON form leaves
    // empty repeated fields out. The "list" member itself must be there.
    std::vector<int64_t> ints(const std::string& key) const {
        std::vector<int64_t> v;
        if (const JsonValue* i = listOf(key).find("i"))
            for (const JsonValue& x : i->array(where_ + " " + key)) v.push_back(x.integer(where_ + " " + key));
        // Without this, a list of strings would read as an empty list of integers, and a caller
        // that accepts an empty list would take it.
        checkOnly(key, "i");
        return v;
    }

    std::vector<std::string> texts(const std::string& key) const {
        std::vector<std::string> v;
        if (const JsonValue* s = listOf(key).find("s"))
            for (const JsonValue& x : s->array(where_ + " " + key))
                v.push_back(base64Decode(x.string(where_ + " " + key), where_ + " attribute '" + key + "'"));
        checkOnly(key, "s");
        return v;
    }

  private:
    // A list holds values of one kind only.
    void checkOnly(const std::string& key, const char* member) const {
        // Empty arrays of another kind pass; one that holds values is refused.
        for (const auto& m : listOf(key).members(where_ + " " + key))
            if (m.first != member && !m.second.array(where_ + " " + key).empty())
                fail(key, "holds '" + m.first + "' values where '" + member + "' values are expected");
    }

    std::string where_;
    const TfjsNode& node_;
};

std::string listText(const std::vector<int64_t>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

// binary16 of a finite float, to nearest, ties to even.
uint16_t halfOf(float v, const std::string& what) {
    // Infinity and NaN have no fraction and exponent that the code below could split off, so they
    // stop the import.
    if (!std::isfinite(v)) throw ImportError(what + " holds a value that is not finite");
    // Zero has no leading bit to scale, so it is answered directly with its sign kept: -0.0 gives
    // 0x8000.
    if (v == 0) return std::signbit(v) ? 0x8000 : 0;
    int e;
    const double fraction = std::frexp(static_cast<double>(v), &e);
    // frexp leaves a fraction with magnitude from 0.5 up to 1, and a float has at most 24
    // significant bits, so fraction x 2^24 is a whole number and the cast loses nothing. All
    // rounding is left to halfFromScaled. For 1.5 the fraction is 0.75 and e is 1, which passes
    // 12582912 and -23.
    return halfFromScaled(static_cast<int64_t>(std::ldexp(fraction, 24)), e - 24);
}

// What the graph computes at a node, as far as the table is concerned.
struct Value {
    // Tensor 0 is the graph's input and layer i writes tensor i + 1; -1 means none has been given
    // yet.
    int32_t ours = -1;  // our tensor, once a layer or the input gives it
    TensorDesc shape{};
    // Set by placeholder() and copied along by cast() and scale(). tensor() clears it once the
    // scaling has been checked, and from then on cast() and scale() refuse this value.
    bool rawInput = false;                                     // the input before its scaling is complete
    // Each constant holds either one value for all channels or one per channel.
    std::vector<std::pair<char, std::vector<float>>> scaling;  // '-' or '*' by a constant, in order
};

// What is needed to write a convolution's weights once the whole graph has been checked. Entries
// are kept in the order in which their offsets were handed out.
struct Weighted {
    // Index into the converter's layers, used to name the layer in error messages.
    size_t layer;
    std::string filter;  // constant node names
    std::string bias;    // empty: none
    bool depthwise;
};

// Holds the architecture and the graph by reference, so both must outlive it. run() is meant for
// one call: its state is not reset, and a second call would fail on the placeholder as a second
// input. The accessors give the result only after run() has returned.
class TfjsConverter {
  public:
    TfjsConverter(const Architecture& arch, const TfjsGraph& g) : arch_(arch), g_(g) {}

    // The order matters: markNeeded() decides which nodes are converted, and join() needs the
    // results of all cut nodes. Nodes are converted in file order without sorting, so a file that
    // lists a node before one of its computed inputs is refused by value().
    void run() {
        if (arch_.cutNodes.empty()) fail("is not a TensorFlow.js model");
        markNeeded();
        // Nodes that the cut nodes do not depend on are skipped, so an unsupported operator behind
        // the cut does no harm.
        for (size_t i = 0; i < g_.nodes.size(); ++i)
            if (needed_.count(i)) convert(i);
        if (!input_) fail("the graph has no input");
        join();
    }

    const std::vector<ImportedLayer>& layers() const { return layers_; }
    const std::vector<Weighted>& weighted() const { return weighted_; }
    const TensorDesc& inputShape() const { return inputShape_; }
    int32_t output() const { return output_; }
    int64_t weightsUsed() const { return next_; }

  private:
    [[noreturn]] void fail(const std::string& what) const { throw ImportError("model '" + arch_.name + "': " + what); }

    std::string where(size_t n) const {
        return "model '" + arch_.name + "': node '" + g_.nodes[n].name + "' (" + g_.nodes[n].op + ")";
    }

    [[noreturn]] void failNode(size_t n, const std::string& what) const { throw ImportError(where(n) + ": " + what); }

    // The node an input names; only a node's first output is followed.
    size_t source(size_t n, const std::string& input) const {
        // "conv" and "conv:0" both lead to the node "conv", while "conv:1" is refused. The result
        // is an index into the graph's nodes, which lets callers compare sources without regard to
        // how the input was written.
        std::string name = input;
        const size_t colon = input.rfind(':');
        if (colon != std::string::npos) {
            if (input.substr(colon + 1) != "0")
                failNode(n, "reads output '" + input + "'; only first outputs are supported");
            name = input.substr(0, colon);
        }
        const auto it = g_.byName.find(name);
        if (it == g_.byName.end()) failNode(n, "reads '" + input + "', which no node writes");
        return it->second;
    }

    bool isConstant(size_t n) const { return g_.nodes[n].op == "Const"; }

    // Follows an input to a Const node and returns the tensor the manifest stores under that
    // node's name. The node's own "value" attribute is accepted but not read. The reference points
    // into the graph and stays valid as long as the graph does.
    const TfjsConstant& constant(size_t n, size_t input) const {
        const TfjsNode& node = g_.nodes[n];
        if (input >= node.inputs.size()) failNode(n, "has no input " + std::to_string(input));
        const size_t c = source(n, node.inputs[input]);
        if (!isConstant(c))
            failNode(n, "input " + std::to_string(input) + " ('" + node.inputs[input] + "') is not a constant");
        Attrs attrs(where(c), g_.nodes[c], {"value", "dtype"});
        const auto it = g_.constants.find(g_.nodes[c].name);
        if (it == g_.constants.end()) failNode(c, "has no weight in the manifest");
        const std::string dtype = attrs.type("dtype");
        // Each comparison asks that both sides agree: DT_FLOAT goes with "float32" and DT_INT32
        // with "int32". DT_INT32 over a "float32" weight fails.
        if ((dtype == "DT_FLOAT") != (it->second.dtype == "float32") ||
            (dtype == "DT_INT32") != (it->second.dtype == "int32"))
            attrs.fail("dtype", "is " + dtype + " but the manifest stores " + it->second.dtype);
        return it->second;
    }

    // The nodes the cut nodes depend on, through computed inputs; constants
    // and a resize's size are read where they are used.
    void markNeeded() {
        // Nodes still to be expanded, used as a stack. The visiting order does not matter, since
        // only the resulting set is used.
        std::vector<size_t> todo;
        for (const std::string& name : arch_.cutNodes) {
            const auto it = g_.byName.find(name);
            if (it == g_.byName.end()) fail("the graph has no node '" + name + "' to cut after");
            todo.push_back(it->second);
        }
        while (!todo.empty()) {
            const size_t n = todo.back();
            todo.pop_back();
            // needed_ also serves as the list of visited nodes. A node reached by two paths, as
            // with a skip connection, is expanded once, and a cycle cannot keep the loop running.
            if (!needed_.insert(n).second) continue;
            const TfjsNode& node = g_.nodes[n];
            for (size_t i = 0; i < node.inputs.size(); ++i) {
                // Following the size input would mark its Mul, StridedSlice and Shape nodes, which
                // convert() would then refuse: the Mul as something other than input scaling, the
                // others as unknown operators. resize() examines that chain itself.
                if (node.op == "ResizeBilinear" && i == 1) continue;
                const size_t s = source(n, node.inputs[i]);
                if (!isConstant(s)) todo.push_back(s);
            }
        }
    }

    // Gives the recorded result of a computed input. Constants have no entry here, so one standing
    // where a computed tensor is expected also ends in this error. The reference is mutable
    // because tensor() clears rawInput in place.
    Value& value(size_t n, size_t input) {
        const TfjsNode& node = g_.nodes[n];
        if (input >= node.inputs.size()) failNode(n, "has no input " + std::to_string(input));
        const size_t s = source(n, node.inputs[input]);
        const auto it = values_.find(s);
        if (it == values_.end())
            failNode(n, "reads '" + node.inputs[input] + "', which no earlier node the import follows gives");
        return it->second;
    }

    // Our tensor for a computed input, the input's scaling checked when the
    // first layer reads it.
    int32_t tensor(size_t n, size_t input) {
        // Layers must take their inputs through here and not from value() alone, since this is
        // where an unfinished or wrong input scaling is caught. The flag is cleared in the stored
        // value, so further readers of the same node skip the check.
        Value& v = value(n, input);
        if (v.rawInput) {
            checkScaling(n, v);
            v.rawInput = false;
        }
        return v.ours;
    }

    // Accepts exactly one multiplication by the architecture's scale followed by one subtraction
    // of its offset. With scale 2 and offset 1, Mul 2 then Sub 1 passes; Sub 0.5 then Mul 2 gives
    // the same numbers but is refused, because the steps are compared and not their combined
    // effect.
    void checkScaling(size_t n, const Value& v) const {
        std::vector<std::pair<char, std::vector<float>>> steps;
        for (const auto& s : v.scaling) {
            // Subtracting +0 changes no value, so such a step is dropped before the comparison.
            // Subtracting -0 would turn -0 into +0, so it still counts as a step.
            const bool noOp = s.first == '-' && std::all_of(s.second.begin(), s.second.end(),
                                                            [](float x) { return x == 0 && !std::signbit(x); });
            if (!noOp) steps.push_back(s);
        }
        // Compares exactly, with no tolerance. A constant with one value per channel must hold the
        // wanted value in all of them.
        auto all = [](const std::vector<float>& values, float want) {
            return std::all_of(values.begin(), values.end(), [&](float x) { return x == want; });
        };
        if (steps.size() != 2 || steps[0].first != '*' || steps[1].first != '-' ||
            !all(steps[0].second, arch_.inputScale) || !all(steps[1].second, arch_.inputOffset))
            failNode(n, "reads the input scaled otherwise than byte x " + std::to_string(arch_.inputScale) + " - " +
                            std::to_string(arch_.inputOffset));
    }

    void needInputs(size_t n, size_t count) const {
        if (g_.nodes[n].inputs.size() != count)
            failNode(n,
                     "has " + std::to_string(g_.nodes[n].inputs.size()) + " inputs, expected " + std::to_string(count));
    }

    // Adds the layer and records its result for the nodes that read it. The fresh Value has
    // rawInput false, so a later Cast, Sub or Mul on a layer's output is refused.
    void emit(size_t n, LayerDesc d, const TensorDesc& shape) {
        for (int64_t dim : {shape.h, shape.w, shape.c})
            if (dim < 1 || dim > kMaxDimension) failNode(n, "gives a tensor of shape " + shapeText(shape));
        // Tensor 0 is the input, so the first layer writes tensor 1. This has to be computed
        // before the layer is appended.
        d.output = static_cast<int32_t>(layers_.size()) + 1;
        layers_.push_back(ImportedLayer{d, shape, "node '" + g_.nodes[n].name + "' " + g_.nodes[n].op});
        Value v;
        v.ours = d.output;
        v.shape = shape;
        values_[n] = v;
    }

    // A layer with one input and the other fields zero; -1 marks the absent second input, which
    // add() and join() fill in.
    LayerDesc plain(LayerKind kind, int32_t a) const {
        LayerDesc d{};
        d.kind = code(kind);
        d.inputA = a;
        d.inputB = -1;
        return d;
    }

    // Each branch either throws or stores an entry in values_ for this node, which join() and
    // later readers count on. Sub and Mul are understood only as scaling of the input, not as
    // general arithmetic.
    void convert(size_t n) {
        const std::string& op = g_.nodes[n].op;
        if (op == "Placeholder") return placeholder(n);
        if (op == "Cast") return cast(n);
        if (op == "Sub" || op == "Mul") return scale(n);
        if (op == "_FusedConv2D" || op == "FusedDepthwiseConv2dNative" || op == "DepthwiseConv2dNative")
            return convolution(n);
        if (op == "AddV2" || op == "Add") return add(n);
        if (op == "ResizeBilinear") return resize(n);
        if (op == "Sigmoid") return unary(n, LayerKind::Sigmoid);
        if (op == "Relu") return unary(n, LayerKind::Relu);
        if (op == "Relu6") return unary(n, LayerKind::Relu6);
        failNode(n, "operator '" + op + "' is not supported");
    }

    void placeholder(size_t n) {
        if (input_) failNode(n, "is a second input; one is supported");
        Attrs attrs(where(n), g_.nodes[n], {"dtype", "shape"});
        const std::string dtype = attrs.type("dtype");
        if (dtype != "DT_INT32" && dtype != "DT_FLOAT") attrs.fail("dtype", "is " + dtype + "; DT_INT32 or DT_FLOAT");
        std::vector<int64_t> dims;
        const JsonValue& shape = attrs.value("shape", "shape");
        // A shape without "dim" leaves the list empty and fails the test for four dimensions
        // below.
        if (const JsonValue* d = shape.find("dim"))
            for (const JsonValue& x : d->array(where(n) + " shape"))
                dims.push_back(x.at("size", "dim").integer("size"));
        const TensorDesc& want = arch_.tensors[0];
        const std::vector<int64_t> wanted = {1, want.h, want.w, want.c};
        bool fits = dims.size() == 4;
        // Rows and columns may be left open as -1, in which case the architecture's size is taken.
        // Batch and channels must match: for an input of 256 x 256 x 3, [1, -1, -1, 3] fits and
        // [-1, 256, 256, 3] does not.
        for (size_t i = 0; fits && i < 4; ++i) fits = dims[i] == wanted[i] || (dims[i] == -1 && (i == 1 || i == 2));
        if (!fits) attrs.fail("shape", "is " + listText(dims) + "; the table's input is " + listText(wanted));
        input_ = true;
        inputShape_ = want;
        Value v;
        v.ours = 0;
        v.shape = want;
        v.rawInput = true;
        values_[n] = v;
    }

    // Bytes as integers to floats: exact, so the input tensor holds them.
    void cast(size_t n) {
        needInputs(n, 1);
        Attrs attrs(where(n), g_.nodes[n], {"SrcT", "DstT", "Truncate"});
        attrs.needType("SrcT", "DT_INT32");
        attrs.needType("DstT", "DT_FLOAT");
        if (attrs.has("Truncate") && attrs.flag("Truncate")) attrs.fail("Truncate", "is true; only false is supported");
        const Value& in = value(n, 0);
        // The cast has to come straight from the placeholder, before any scaling step.
        if (!in.rawInput || !in.scaling.empty()) failNode(n, "casts something other than the input bytes");
        // No layer is added; the node stands for the same tensor 0. Inserting into a std::map
        // leaves references to other entries valid, so `in` can be copied from here.
        values_[n] = in;
    }

    // The input's scaling by constants: recorded, and checked against the
    // architecture's when a layer first reads the result.
    void scale(size_t n) {
        needInputs(n, 2);
        Attrs attrs(where(n), g_.nodes[n], {"T"});
        attrs.needType("T", "DT_FLOAT");
        // The tensor must be the first operand and the constant the second. A Mul written the
        // other way round fails here, as constants have no recorded value.
        const Value in = value(n, 0);
        if (!in.rawInput) failNode(n, "is supported only in the scaling of the input");
        const TfjsConstant& c = constant(n, 1);
        if (c.elements() != 1 && c.elements() != in.shape.c)
            failNode(n, "scales the input by '" + c.name + "' of " + std::to_string(c.elements()) + " values");
        Value v = in;
        // Only the step is recorded and no layer is added, so `ours` still names the input tensor.
        // Each node gets its own copy of the list, which keeps branches that scale the input
        // differently apart.
        v.scaling.emplace_back(g_.nodes[n].op == "Sub" ? '-' : '*', c.floats());
        values_[n] = v;
    }

    // Strides [1, s, s, 1], padding SAME or VALID, NHWC, no dilation.
    void windowAttrs(const Attrs& attrs, LayerDesc& d) const {
        attrs.needType("T", "DT_FLOAT");
        const std::vector<int64_t> strides = attrs.ints("strides");
        // The length is tested first, which keeps the indexing that follows within the list.
        if (strides.size() != 4 || strides[0] != 1 || strides[3] != 1 || strides[1] != strides[2] || strides[1] < 1 ||
            strides[1] > 8)
            attrs.fail("strides", "is " + listText(strides) + "; [1, s, s, 1] is supported");
        d.strideX = d.strideY = static_cast<int32_t>(strides[1]);
        const std::string padding = attrs.text("padding");
        if (padding != "SAME" && padding != "VALID")
            attrs.fail("padding", "is '" + padding + "'; SAME and VALID are supported");
        d.padding = static_cast<int32_t>(padding == "SAME" ? Padding::Same : Padding::Valid);
        // Data format and dilations may be absent, and TensorFlow's defaults, NHWC and all ones,
        // are what is supported. Only a value that is present needs checking.
        if (attrs.has("data_format") && attrs.text("data_format") != "NHWC")
            attrs.fail("data_format", "is '" + attrs.text("data_format") + "'; only NHWC is supported");
        if (attrs.has("dilations") && attrs.ints("dilations") != std::vector<int64_t>{1, 1, 1, 1})
            attrs.fail("dilations", "is " + listText(attrs.ints("dilations")) + "; only [1, 1, 1, 1] is supported");
        if (attrs.has("explicit_paddings") && !attrs.ints("explicit_paddings").empty())
            attrs.fail("explicit_paddings", "is not empty");
    }

    // _FusedConv2D and FusedDepthwiseConv2dNative add a bias and may apply
    // Relu or Relu6; nothing else is fused.
    int32_t fusedAttrs(const Attrs& attrs) const {
        const std::vector<std::string> ops = attrs.texts("fused_ops");
        // num_args counts the inputs after the tensor and the filter, so 1 agrees with the three
        // inputs convolution() asks for.
        if (attrs.integer("num_args") != 1) attrs.fail("num_args", "is not 1 (the bias)");
        if (ops.empty() || ops[0] != "BiasAdd" || ops.size() > 2)
            attrs.fail("fused_ops", "must be BiasAdd, optionally followed by Relu or Relu6");
        // epsilon belongs to a fused batch norm and leakyrelu_alpha to a
        // fused LeakyRelu, neither of which the list above allows.
        if (attrs.has("epsilon") && !std::isfinite(attrs.real("epsilon"))) attrs.fail("epsilon", "is not finite");
        if (attrs.has("leakyrelu_alpha") && !std::isfinite(attrs.real("leakyrelu_alpha")))
            attrs.fail("leakyrelu_alpha", "is not finite");
        if (ops.size() == 1) return static_cast<int32_t>(Activation::None);
        if (ops[1] == "Relu") return static_cast<int32_t>(Activation::Relu);
        if (ops[1] == "Relu6") return static_cast<int32_t>(Activation::Relu6);
        attrs.fail("fused_ops", "applies '" + ops[1] + "'; only Relu and Relu6 are supported");
    }

    // The output size along one axis. SAME rounds in / stride up and does not depend on the
    // kernel; VALID counts the windows that fit inside. For in 7, kernel 3 and stride 2, SAME
    // gives (7 + 1) / 2 = 4 and VALID gives 4 / 2 + 1 = 3.
    static int64_t windowed(int64_t in, int64_t k, int64_t stride, int32_t padding) {
        return padding == static_cast<int32_t>(Padding::Same) ? (in + stride - 1) / stride : (in - k) / stride + 1;
    }

    // Handles all three convolution operators. The two flags decide the number of inputs, the
    // attributes allowed, whether a bias is claimed and how the filter's last dimension is read.
    // The checks come before emit(), which adds the layer.
    void convolution(size_t n) {
        const TfjsNode& node = g_.nodes[n];
        const bool depthwise = node.op != "_FusedConv2D";
        const bool fused = node.op != "DepthwiseConv2dNative";
        needInputs(n, fused ? 3 : 2);
        const Attrs attrs =
            fused ? depthwise ? Attrs(where(n), node,
                                      {"T", "strides", "padding", "data_format", "dilations", "explicit_paddings",
                                       "fused_ops", "num_args", "epsilon", "leakyrelu_alpha"})
                              : Attrs(where(n), node,
                                      {"T", "strides", "padding", "data_format", "dilations", "explicit_paddings",
                                       "fused_ops", "num_args", "epsilon", "leakyrelu_alpha", "use_cudnn_on_gpu"})
                  : Attrs(where(n), node, {"T", "strides", "padding", "data_format", "dilations", "explicit_paddings"});
        // The result is dropped on purpose; the call remains so that an attribute which is not a
        // boolean is still examined.
        if (attrs.has("use_cudnn_on_gpu")) attrs.flag("use_cudnn_on_gpu");  // a GPU's choice: any value
        const int32_t in = tensor(n, 0);
        const TensorDesc inShape = value(n, 0).shape;
        LayerDesc d = plain(depthwise ? LayerKind::DepthwiseConv : LayerKind::Conv, in);
        windowAttrs(attrs, d);
        d.activation = fused ? fusedAttrs(attrs) : static_cast<int32_t>(Activation::None);

        const TfjsConstant& filter = constant(n, 1);
        const std::vector<int64_t>& f = filter.shape;
        // TensorFlow's filter is [rows, columns, in, out], and for a depthwise convolution the
        // last number is the multiplier. Allowing only 1 there means as many channels leave as
        // enter. Kernels must be square, with sides from 1 to 7.
        if (f.size() != 4 || f[0] != f[1] || f[0] < 1 || f[0] > 7 || f[2] != inShape.c || (depthwise && f[3] != 1))
            failNode(n, "filter '" + filter.name + "' has shape " + listText(f) + "; [k, k, " +
                            std::to_string(inShape.c) + (depthwise ? ", 1]" : ", out]") + " is supported");
        d.kernelH = d.kernelW = static_cast<int32_t>(f[0]);
        const int64_t cout = depthwise ? inShape.c : f[3];
        // layers_.size() is the index this layer will have, because nothing is appended between
        // here and emit().
        Weighted w{layers_.size(), filter.name, "", depthwise};
        // Offsets count elements, not bytes, and each filter is followed directly by its bias. A
        // first 3 x 3 convolution from 3 to 16 channels puts 432 filter values at 0 and its bias
        // at 432, so the next layer starts at 448. importTfjsWeights() must append in this same
        // order.
        d.weightOffset = static_cast<int32_t>(next_);
        next_ += filter.elements();
        if (fused) {
            const TfjsConstant& bias = constant(n, 2);
            if (bias.shape != std::vector<int64_t>{cout})
                failNode(n, "bias '" + bias.name + "' has shape " + listText(bias.shape) + ", expected [" +
                                std::to_string(cout) + "]");
            w.bias = bias.name;
            d.biasOffset = static_cast<int32_t>(next_);
            next_ += cout;
        } else {
            // -1 marks a layer without a bias; w.bias stays empty, so none is written for it
            // either.
            d.biasOffset = -1;
        }
        const TensorDesc out{1, static_cast<int32_t>(windowed(inShape.h, f[0], d.strideY, d.padding)),
                             static_cast<int32_t>(windowed(inShape.w, f[1], d.strideX, d.padding)),
                             static_cast<int32_t>(cout)};
        weighted_.push_back(w);
        emit(n, d, out);
    }

    void add(size_t n) {
        needInputs(n, 2);
        Attrs attrs(where(n), g_.nodes[n], {"T"});
        attrs.needType("T", "DT_FLOAT");
        LayerDesc d = plain(LayerKind::Add, tensor(n, 0));
        d.inputB = tensor(n, 1);
        const TensorDesc a = value(n, 0).shape;
        // Both shapes must be the same, as broadcasting is not followed. A constant operand has
        // already failed in tensor().
        if (!sameShape(a, value(n, 1).shape))
            failNode(n, "adds tensors of shapes " + shapeText(a) + " and " + shapeText(value(n, 1).shape));
        emit(n, d, a);
    }

    void unary(size_t n, LayerKind kind) {
        needInputs(n, 1);
        Attrs attrs(where(n), g_.nodes[n], {"T"});
        attrs.needType("T", "DT_FLOAT");
        emit(n, plain(kind, tensor(n, 0)), value(n, 0).shape);
    }

    // The size is a constant [rows, columns], or the input's own size times
    // a constant: Mul(StridedSlice(Shape(input), [1], [3], [1]), factors),
    // as Keras' UpSampling2D writes it.
    void resize(size_t n) {
        needInputs(n, 2);
        const TfjsNode& node = g_.nodes[n];
        Attrs attrs(where(n), node, {"T", "align_corners", "half_pixel_centers"});
        attrs.needType("T", "DT_FLOAT");
        LayerDesc d = plain(LayerKind::Resize, tensor(n, 0));
        // A Resize layer has no strides, so the two fields carry flags instead: strideX is 1 for
        // align_corners and strideY is 1 for half_pixel_centers. An absent attribute counts as
        // false.
        d.strideX = attrs.has("align_corners") && attrs.flag("align_corners") ? 1 : 0;
        d.strideY = attrs.has("half_pixel_centers") && attrs.flag("half_pixel_centers") ? 1 : 0;
        const TensorDesc in = value(n, 0).shape;
        const size_t size = source(n, node.inputs[1]);
        std::vector<int32_t> rowsColumns;
        if (isConstant(size)) {
            rowsColumns = constant(n, 1).ints();
        } else {
            const std::vector<int32_t> factors = sizeFactors(n, size);
            // An input of 16 x 16 with factors [2, 2] gives 32 x 32. A layer's output is at most
            // 65536 on a side and a factor at most 64, so the product, at most 4194304, fits in
            // int32_t.
            rowsColumns = {in.h * factors[0], in.w * factors[1]};
        }
        if (rowsColumns.size() != 2 || rowsColumns[0] < 1 || rowsColumns[1] < 1)
            failNode(n, "size is not two positive values");
        emit(n, d, TensorDesc{1, rowsColumns[0], rowsColumns[1], in.c});
    }

    // Matches the chain of nodes backwards from the Mul and returns only the two constant factors.
    // Nothing is evaluated: the input's shape is already known, so it is enough to prove that the
    // chain takes rows and columns from it. Slicing [1, 16, 16, 24] from 1 to 3 gives [16, 16],
    // which factors [2, 2] turn into [32, 32].
    std::vector<int32_t> sizeFactors(size_t resize, size_t mul) const {
        const TfjsNode& m = g_.nodes[mul];
        const std::string pattern =
            "size is not a constant nor Mul(StridedSlice(Shape(input), [1], [3], [1]), factors)";
        if (m.op != "Mul" || m.inputs.size() != 2) failNode(resize, pattern);
        // The temporary does two checks: its constructor refuses attributes other than T, and
        // needType() asks for integer arithmetic.
        Attrs(where(mul), m, {"T"}).needType("T", "DT_INT32");
        const std::vector<int32_t> factors = constant(mul, 1).ints();
        if (factors.size() != 2 || factors[0] < 1 || factors[1] < 1 || factors[0] > 64 || factors[1] > 64)
            failNode(mul, "up-samples by factors other than two from 1 to 64");
        const size_t slice = source(mul, m.inputs[0]);
        const TfjsNode& s = g_.nodes[slice];
        if (s.op != "StridedSlice" || s.inputs.size() != 4) failNode(resize, pattern);
        const Attrs sa(where(slice), s,
                       {"T", "Index", "begin_mask", "end_mask", "ellipsis_mask", "new_axis_mask", "shrink_axis_mask"});
        sa.needType("T", "DT_INT32");
        sa.needType("Index", "DT_INT32");
        // A set mask bit changes how StridedSlice reads begin, end or the axes, so the constants
        // checked below would no longer describe the slice. An absent mask means 0.
        for (const char* mask : {"begin_mask", "end_mask", "ellipsis_mask", "new_axis_mask", "shrink_axis_mask"})
            if (sa.has(mask) && sa.integer(mask) != 0) sa.fail(mask, "is not 0");
        if (constant(slice, 1).ints() != std::vector<int32_t>{1} ||
            constant(slice, 2).ints() != std::vector<int32_t>{3} ||
            constant(slice, 3).ints() != std::vector<int32_t>{1})
            failNode(slice, "does not take rows and columns of a shape ([1], [3], [1])");
        const size_t shape = source(slice, s.inputs[0]);
        const TfjsNode& sh = g_.nodes[shape];
        if (sh.op != "Shape" || sh.inputs.size() != 1) failNode(resize, pattern);
        const Attrs sha(where(shape), sh, {"T", "out_type"});
        sha.needType("T", "DT_FLOAT");
        sha.needType("out_type", "DT_INT32");
        // Compares node indices, so "x" and "x:0" count as the same tensor. A different node is
        // refused even if its shape happens to be equal.
        if (source(shape, sh.inputs[0]) != source(resize, g_.nodes[resize].inputs[0]))
            failNode(resize, "size is taken from another tensor's shape");
        return factors;
    }

    // The cut nodes' results joined per position, in the architecture's order.
    void join() {
        // Builds a chain of two-input Concat layers: cut nodes A, B and C give Concat(A, B) and
        // then Concat of that with C. Height and width must agree while the channels add up. With
        // a single cut node no layer is added and its own tensor is the output.
        int32_t joined = -1;
        TensorDesc shape{};
        for (const std::string& name : arch_.cutNodes) {
            // Neither lookup can miss: markNeeded() has refused names the graph lacks, and run()
            // has converted each needed node or thrown.
            const size_t n = g_.byName.at(name);
            const Value& v = values_.at(n);
            if (v.rawInput) failNode(n, "is the input itself");
            if (joined < 0) {
                joined = v.ours;
                shape = v.shape;
                continue;
            }
            if (v.shape.h != shape.h || v.shape.w != shape.w)
                failNode(n,
                         "gives " + shapeText(v.shape) + ", which does not join " + shapeText(shape) + " per position");
            LayerDesc d = plain(LayerKind::Concat, joined);
            d.inputB = v.ours;
            d.strideX = 3;
            shape.c += v.shape.c;
            // Numbered as in emit(), but nothing is stored in values_, because the joined tensor
            // belongs to no single graph node.
            d.output = static_cast<int32_t>(layers_.size()) + 1;
            layers_.push_back(ImportedLayer{d, shape, "the heads joined after node '" + name + "'"});
            joined = d.output;
        }
        output_ = joined;
    }

    const Architecture& arch_;
    const TfjsGraph& g_;
    std::set<size_t> needed_;
    std::map<size_t, Value> values_;
    std::vector<ImportedLayer> layers_;
    std::vector<Weighted> weighted_;
    TensorDesc inputShape_{};
    bool input_ = false;
    int32_t output_ = -1;
    // The next free position in the weights, in elements. After run() it is the total number
    // claimed, which weightsUsed() hands to the check against the architecture.
    int64_t next_ = 0;
};

// Appends a constant's elements in a new order: order[j] is the stored index of the element that
// goes to place j. Other storage kinds go through floats() and are rounded by halfOf(), which
// refuses values that are not finite.
void appendHalves(std::vector<uint16_t>& out, const TfjsConstant& c, const std::vector<size_t>& order,
                  const std::string& what) {
    if (c.storage == TfjsStorage::Float16) {
        // Values already in binary16 are copied bit for bit, without rounding. The low byte comes
        // first: 0x00, 0x3C gives 0x3C00, which is 1.0.
        for (size_t i : order) out.push_back(static_cast<uint16_t>(c.bytes[2 * i] | c.bytes[2 * i + 1] << 8));
        return;
    }
    const std::vector<float> values = c.floats();
    for (size_t i : order) out.push_back(halfOf(values[i], what));
}

}  // namespace

std::vector<uint16_t> importTfjsWeights(const Architecture& arch, const TfjsGraph& graph) {
    TfjsConverter c(arch, graph);
    c.run();
    // The layers, shapes and weight total are compared with the architecture before any weight is
    // converted.
    checkAgainstArchitecture(arch, c.layers(), c.inputShape(), {c.output()}, c.weightsUsed());

    std::vector<uint16_t> weights;
    weights.reserve(static_cast<size_t>(arch.weightCount));
    // Visits the convolutions in the order they claimed offsets and appends filter, then bias, so
    // each value lands at the offset its layer holds.
    for (const Weighted& w : c.weighted()) {
        const TfjsConstant& filter = graph.constants.at(w.filter);
        const std::string what =
            "model '" + arch.name + "': layer " + std::to_string(w.layer) + " weights '" + filter.name + "'";
        const size_t kh = static_cast<size_t>(filter.shape[0]), kw = static_cast<size_t>(filter.shape[1]);
        const size_t cin = static_cast<size_t>(filter.shape[2]), cout = static_cast<size_t>(filter.shape[3]);
        // The file holds [row][column][in][out]; a convolution's table wants
        // [out][row][column][in], a depthwise one [row][column][channel],
        // which is the file's order already.
        std::vector<size_t> order;
        order.reserve(kh * kw * cin * cout);
        if (w.depthwise) {
            // The converter allows only a multiplier of 1 here, so these indices cover the whole
            // filter.
            for (size_t i = 0; i < kh * kw * cin; ++i) order.push_back(i);
        } else {
            // Position (y, x, i, o) lies at ((y * kw + x) * cin + i) * cout + o in the file.
            // Making o the outermost loop gathers each output's weights together. For a 1 x 1
            // kernel with 2 inputs and 3 outputs the order is 0, 3, 1, 4, 2, 5.
            for (size_t o = 0; o < cout; ++o)
                for (size_t y = 0; y < kh; ++y)
                    for (size_t x = 0; x < kw; ++x)
                        for (size_t i = 0; i < cin; ++i) order.push_back(((y * kw + x) * cin + i) * cout + o);
        }
        appendHalves(weights, filter, order, what);
        if (!w.bias.empty()) {
            const TfjsConstant& bias = graph.constants.at(w.bias);
            std::vector<size_t> all(static_cast<size_t>(bias.elements()));
            // A bias has one value per output channel and keeps its stored order, so the index
            // list simply counts up.
            for (size_t i = 0; i < all.size(); ++i) all[i] = i;
            appendHalves(weights, bias, all, "model '" + arch.name + "': bias '" + bias.name + "'");
        }
    }
    return weights;
}

}  // namespace fx::modelimport

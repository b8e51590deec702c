// zoq-model-import: turns a TensorFlow Lite model file, or a TensorFlow.js
// graph model (model.json with its weight files beside it), into the C++
// source of one embedded model, after checking every layer of the file
// against the model's architecture. Runs at build time; exit status 1 on any
// failure, with the reason on stderr.
#include "architecture.h"
#include "convert.h"
#include "emit.h"
#include "flatbuffer.h"
#include "tfjs.h"
#include "tfjs_convert.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace fx::modelimport;

int usage() {
    std::string names;
    for (const std::string& n : architectureNames()) names += (names.empty() ? "" : ", ") + n;
    std::fprintf(stderr,
                 "usage: zoq-model-import MODEL FILE.tflite|MODEL.json OUTPUT.cpp\n"
                 "       zoq-model-import MODEL --zero-weights OUTPUT.cpp\n"
                 "MODEL is one of: %s\n",
                 names.c_str());
    return 2;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError("cannot open " + path);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ImportError("cannot read " + path);
    return bytes;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A TensorFlow.js graph model: its weight files are named relative to it.
std::vector<uint16_t> importTfjs(const Architecture& arch, const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const Bytes json = readFile(path);
    TfjsGraph graph;
    try {
        graph = readTfjs(std::string(json.begin(), json.end()),
                         [&](const std::string& name) { return readFile(folder + name); });
    } catch (const ImportError& e) {
        throw ImportError("model '" + arch.name + "': " + e.what());
    }
    return importTfjsWeights(arch, graph);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string source = argv[2];
    const std::string output = argv[3];
    try {
        const Architecture* arch = findArchitecture(argv[1]);
        if (!arch) {
            std::fprintf(stderr, "zoq-model-import: unknown model '%s'\n", argv[1]);
            return usage();
        }
        if (source == "--zero-weights") {
            writeModelSource(output, *arch, {}, "no model file (all weights zero)");
        } else {
            const std::vector<uint16_t> weights =
                endsWith(source, ".json") ? importTfjs(*arch, source) : importWeights(*arch, readFile(source));
            writeModelSource(output, *arch, weights, baseName(source));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zoq-model-import: %s: %s\n", source.c_str(), e.what());
        return 1;
    }
    return 0;
}

// The same embedded model as an XNNPACK subgraph (fp32, one thread), built
// from our own tables and weights, so that fx::Net can be timed against a
// well-tuned CPU engine on exactly the same network.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xnnpack.h>

#include "fx/nn/model.h"

namespace fx::bench {

struct PeerNet {
    xnn_subgraph_t subgraph = nullptr;
    xnn_runtime_t runtime = nullptr;
    // Static data handed to XNNPACK, which keeps pointers to it.
    std::vector<std::unique_ptr<std::vector<float>>> constants;
    // Caller-visible buffers of the input and the one or two outputs, each
    // with XNNPACK's slack at the end.
    std::vector<float> input;
    std::vector<float> output;
    std::vector<float> secondOutput;
    // Layers mapped by something other than their obvious node, one line each.
    std::vector<std::string> notes;
};

// False with a message when XNNPACK refuses the graph or a layer kind has no
// mapping here.
bool buildPeer(const Model& model, PeerNet& peer, std::string& error);
bool runPeer(PeerNet& peer);
void destroyPeer(PeerNet& peer);

}  // namespace fx::bench

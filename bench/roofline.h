// The roofline figures of a network: the work a run does and the machine's
// limit for it, so that the distance of a measured time from that limit is a
// printed figure.
#pragma once

#include "fx/nn/isa.h"
#include "fx/nn/net.h"

namespace fx::bench {

// Nominal work of one run, layer by layer as the table lists them.
struct NetWork {
    double macs = 0.0;             // multiply-adds of Conv, DepthwiseConv and TransposeConv (whole windows)
    double weightBytes = 0.0;      // float weights and biases read
    double activationBytes = 0.0;  // every layer's inputs read and output written once, as floats
};

NetWork countWork(const Net& net);

// Separate multiply and add on the path's vectors, measured here.
struct MachinePeak {
    double ghz = 0.0;           // core clock, from a chain of dependent integer additions
    int lanes = 1;              // floats per vector
    double macsPerCycle = 0.0;  // multiply + add pairs retired per cycle by a register-only loop
    double gmacs = 0.0;         // ghz * macsPerCycle
};

MachinePeak measurePeak(Isa isa);

}  // namespace fx::bench

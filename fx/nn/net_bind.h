// Binding a loaded net's plan to its buffers and one kernel table: every
// kernel call Net::run makes, with its arguments worked out once (kernel
// addresses, buffer addresses, shapes, resolved padding, the followers a pass
// stores). A net binds at load and again only when the instruction set is
// forced (isa.h) or a caller runs it with other kernels (Net::runWith).
#pragma once

#include "fx/nn/kernels/kernels.h"
#include "fx/nn/net_plan.h"

namespace fx {

struct Net;

// Whether the table does a step of this kind in one pass; otherwise the
// step's layers run one by one, which gives the same bits.
bool runsInOnePass(const kernels::KernelTable& k, StepKind kind);

// Replaces net.calls with the calls of net.steps on table k. At most one call
// per layer: with that capacity reserved, binding never allocates.
void bindKernels(Net& net, const kernels::KernelTable& k);

}  // namespace fx

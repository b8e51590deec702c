/*
 * Decides which tensors of a loaded net can share one block of floats, and at what offset each
 * lies. It walks the layers step by step to record when each tensor is written and read, drops
 * those whose values must outlast their steps, then packs the rest greedily by size. Two tensors
 * may overlap in the block only if no step uses both, so the result holds only for the same steps
 * run in the same order.
 */
#include "fx/nn/net_memory.h"

#include <algorithm>

#include "fx/nn/layer.h"

namespace fx {

namespace {

size_t elementCount(const TensorDesc& t) {
    return static_cast<size_t>(t.n) * static_cast<size_t>(t.h) * static_cast<size_t>(t.w) * static_cast<size_t>(t.c);
}

constexpr int32_t kNever = -1;

// What the layers do with one tensor, by layer index and step index.
struct TensorUse {
    int32_t writers = 0;
    int32_t firstWrite = kNever;  // layer
    int32_t firstRead = kNever;   // layer
    int32_t firstStep = kNever;   // the steps that read or write it
    int32_t lastStep = kNever;
    bool keepsPart = false;  // written by a Copy or Concat
};

// Steps must arrive in ascending order, since the latest call sets lastStep without comparing.
void touch(TensorUse& use, int32_t step) {
    if (use.firstStep == kNever) use.firstStep = step;
    use.lastStep = step;
}

std::vector<TensorUse> usesOf(size_t tensorCount, const std::vector<NetLayer>& layers,
                              const std::vector<NetStep>& steps) {
    std::vector<TensorUse> uses(tensorCount);
    for (size_t s = 0; s < steps.size(); ++s) {
        const NetStep& step = steps[s];
        for (int32_t i = step.firstLayer; i < step.firstLayer + step.layerCount; ++i) {
            const NetLayer& layer = layers[static_cast<size_t>(i)];
            // A skipped layer counts as neither reader nor writer, so a tensor only it names ends
            // with no writers and is not shared.
            if (layer.kind == LayerKind::NoOperation) continue;
            for (const int32_t input : {layer.inputA, layer.inputB}) {
                if (input < 0) continue;
                TensorUse& use = uses[static_cast<size_t>(input)];
                if (use.firstRead == kNever) use.firstRead = i;
                touch(use, static_cast<int32_t>(s));
            }
            TensorUse& use = uses[static_cast<size_t>(layer.output)];
            ++use.writers;
            if (use.firstWrite == kNever) use.firstWrite = i;
            use.keepsPart = use.keepsPart || layer.kind == LayerKind::Copy || layer.kind == LayerKind::Concat;
            touch(use, static_cast<int32_t>(s));
        }
    }
    return uses;
}

bool sharable(const TensorUse& use) {
    // A result that nothing reads still qualifies: it needs its space during the step that writes
    // it.
    return use.writers == 1 && !use.keepsPart && (use.firstRead == kNever || use.firstRead > use.firstWrite);
}

// Rounds up to a multiple of kSharedAlignment: 1 and 16 give 16, 17 gives 32.
size_t roundedUp(size_t floats) { return (floats + kSharedAlignment - 1) / kSharedAlignment * kSharedAlignment; }

}  // namespace

TensorPlaces placeTensors(const std::vector<TensorDesc>& tensors, const std::vector<NetLayer>& layers,
                          const std::vector<NetStep>& steps, const std::vector<int32_t>& outputs) {
    const std::vector<TensorUse> uses = usesOf(tensors.size(), layers, steps);
    TensorPlaces places;
    places.sharedOffset.assign(tensors.size(), -1);
    std::vector<int32_t> shared;
    for (size_t t = 0; t < tensors.size(); ++t) {
        const bool callerReads = std::find(outputs.begin(), outputs.end(), static_cast<int32_t>(t)) != outputs.end();
        if (!callerReads && elementCount(tensors[t]) > 0 && sharable(uses[t]))
            shared.push_back(static_cast<int32_t>(t));
    }
    // Largest first, each at the lowest offset clear of every tensor already
    // placed whose steps overlap its own.
    std::stable_sort(shared.begin(), shared.end(), [&](int32_t a, int32_t b) {
        return elementCount(tensors[static_cast<size_t>(a)]) > elementCount(tensors[static_cast<size_t>(b)]);
    });
    struct Placed {
        size_t offset;
        size_t floats;
        int32_t firstStep;
        int32_t lastStep;
    };
    std::vector<Placed> placed;
    for (const int32_t t : shared) {
        const TensorUse& use = uses[static_cast<size_t>(t)];
        const size_t floats = roundedUp(elementCount(tensors[static_cast<size_t>(t)]));
        std::vector<Placed> clashes;
        for (const Placed& p : placed) {
            // Both ends are inclusive: a tensor last read in step 4 clashes with one first written
            // in step 4, because that step needs both.
            if (p.firstStep <= use.lastStep && use.firstStep <= p.lastStep) clashes.push_back(p);
        }
        std::sort(clashes.begin(), clashes.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
        size_t offset = 0;
        for (const Placed& c : clashes) {
            // The gap below this clash is big enough. With clashes at 0 to 64 and 96 to 160, 32
            // floats land at 64, while 48 do not fit there and go to 160.
            if (offset + floats <= c.offset) break;
            // Clashes may overlap one another when their own steps differ, so the maximum keeps a
            // shorter one from pulling the offset back.
            offset = std::max(offset, c.offset + c.floats);
        }
        placed.push_back({offset, floats, use.firstStep, use.lastStep});
        places.sharedOffset[static_cast<size_t>(t)] = static_cast<int64_t>(offset);
        places.sharedFloats = std::max(places.sharedFloats, offset + floats);
    }
    return places;
}

}  // namespace fx

// The byte encoding of the fuzzer's call sequences.
//
// A script is a list of steps; each step is one plugMain call (or one of the
// harness' own actions), written as a code byte, a handle byte and then the
// call's input, field by field. Every value is a tag byte that mostly picks
// something small or notable, with an escape for raw bits, so that random
// bytes make plausible calls and mutations stay local. Reading past the end
// yields zero bytes: a cut-off script still decodes.
//
// ScriptReader decodes for the fuzzer; ScriptWriter encodes the seed scripts.
// Both follow the same value grammar, below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zoqfuzz {

// Step codes above the FFGL function codes (0 to 60).
constexpr uint32_t kStepSetLogSink = 61;  // then one byte: 0 removes the sink
constexpr uint32_t kStepDestroyAll = 62;  // code 19 on every live instance
constexpr uint32_t kStepCount = 64;       // code byte modulo this; 63 does nothing

// Handle byte: the low three bits pick the kind (3 to 7 all mean Live, the
// kind that reaches the most code), the rest an index.
enum class HandleKind : uint8_t { Null = 0, Foreign = 1, Stale = 2, Live = 3 };

// Record byte of a pointer input: 0 is a null pointer, anything else a record.
// Texture names and framebuffers pick among the harness' objects.
enum class TextureChoice : uint8_t { Zero = 0, Unknown = 1, Output = 2, Input = 3 };  // >= 3: an input texture
enum class FramebufferChoice : uint8_t { Zero = 0, Unknown = 1, Host = 2 };           // >= 2: the host's

class ScriptReader {
  public:
    ScriptReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool atEnd() const { return position >= size; }
    uint8_t byte();
    uint32_t raw32();
    // Mostly 0..31 (indices, codes); escapes for raw and extreme values.
    uint32_t number();
    // Mostly 0..64 (tiny frames); escapes for 0x7FFFFFFF, 100000 and friends.
    uint32_t extent();
    // Mostly 0..1.27 in steps of 0.01; escapes for NaN, infinities, extremes.
    float real();
    double seconds();

  private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

class ScriptWriter {
  public:
    ScriptWriter& byte(uint8_t value);
    ScriptWriter& raw32(uint32_t value);
    ScriptWriter& number(uint32_t value);
    ScriptWriter& extent(uint32_t value);
    ScriptWriter& real(float value);
    ScriptWriter& seconds(double value);
    // A step's first two bytes; `index` picks among the handles of that kind.
    ScriptWriter& step(uint32_t code, HandleKind kind, uint8_t index = 0);

    std::vector<uint8_t> bytes;
};

}  // namespace zoqfuzz

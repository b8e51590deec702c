// A read-only, bounds-checked view of a FlatBuffers file.
//
// Model files come from outside the project, so every offset, vtable and
// vector length is checked against the file before it is followed: a truncated
// or corrupted file ends in an ImportError naming what was being read, never in
// a read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fx::modelimport {

// Every failure of the import tool: a message for the user, exit status 1.
struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Bytes = std::vector<uint8_t>;

class FbVector;

// One table. A default-constructed table is absent: all reads give defaults.
class FbTable {
  public:
    FbTable() = default;
    FbTable(const Bytes* bytes, size_t pos);

    bool present() const { return bytes_ != nullptr; }
    bool has(int field) const { return fieldPos(field) != 0; }

    uint8_t u8(int field, uint8_t fallback = 0) const;
    int32_t i32(int field, int32_t fallback = 0) const;
    uint32_t u32(int field, uint32_t fallback = 0) const;
    FbTable table(int field) const;    // absent table when the field is absent
    FbVector vector(int field) const;  // empty vector when the field is absent
    std::string string(int field) const;

  private:
    size_t fieldPos(int field) const;  // 0 when absent
    size_t follow(int field) const;    // target of an offset field, 0 when absent

    const Bytes* bytes_ = nullptr;
    size_t pos_ = 0;
    size_t vtable_ = 0;
    size_t vtableSize_ = 0;
};

// A vector of scalars or of table offsets. Element reads are checked.
class FbVector {
  public:
    FbVector() = default;
    FbVector(const Bytes* bytes, size_t pos);

    size_t size() const { return size_; }
    int32_t i32(size_t i) const;
    int64_t i64(size_t i) const;
    float f32(size_t i) const;
    FbTable table(size_t i) const;
    // All elements as raw bytes, checked to lie inside the file.
    const uint8_t* data(size_t elementSize) const;

  private:
    size_t at(size_t i, size_t width) const;

    const Bytes* bytes_ = nullptr;
    size_t pos_ = 0;
    size_t size_ = 0;
};

// The root table of a file; the bytes must outlive every view taken from it.
FbTable fbRoot(const Bytes& bytes);

}  // namespace fx::modelimport

#include "flatbuffer.h"

#include <cstring>

namespace fx::modelimport {

namespace {

template <typename T>
T load(const Bytes& bytes, size_t pos, const char* what) {
    if (pos > bytes.size() || bytes.size() - pos < sizeof(T))
        throw ImportError(std::string("corrupt flatbuffer: ") + what + " at byte " + std::to_string(pos) +
                          " lies outside the file of " + std::to_string(bytes.size()) + " bytes");
    T value;
    std::memcpy(&value, bytes.data() + pos,
                sizeof(T));  // files are little-endian, as is every target
    return value;
}

}  // namespace

FbTable::FbTable(const Bytes* bytes, size_t pos) : bytes_(bytes), pos_(pos) {
    const int32_t back = load<int32_t>(*bytes, pos, "table");
    const int64_t vtable = static_cast<int64_t>(pos) - back;
    if (vtable < 0 || static_cast<uint64_t>(vtable) >= bytes->size())
        throw ImportError("corrupt flatbuffer: vtable of the table at byte " + std::to_string(pos) +
                          " lies outside the file");
    vtable_ = static_cast<size_t>(vtable);
    vtableSize_ = load<uint16_t>(*bytes, vtable_, "vtable");
    if (vtableSize_ < 4 || vtableSize_ % 2 != 0)
        throw ImportError("corrupt flatbuffer: bad vtable size " + std::to_string(vtableSize_) + " at byte " +
                          std::to_string(vtable_));
    load<uint8_t>(*bytes, vtable_ + vtableSize_ - 1, "vtable");
}

size_t FbTable::fieldPos(int field) const {
    if (!bytes_) return 0;
    const size_t entry = 4 + 2 * static_cast<size_t>(field);
    if (entry + 2 > vtableSize_) return 0;
    const uint16_t offset = load<uint16_t>(*bytes_, vtable_ + entry, "vtable entry");
    return offset ? pos_ + offset : 0;
}

uint8_t FbTable::u8(int field, uint8_t fallback) const {
    const size_t pos = fieldPos(field);
    return pos ? load<uint8_t>(*bytes_, pos, "field") : fallback;
}

int32_t FbTable::i32(int field, int32_t fallback) const {
    const size_t pos = fieldPos(field);
    return pos ? load<int32_t>(*bytes_, pos, "field") : fallback;
}

uint32_t FbTable::u32(int field, uint32_t fallback) const {
    const size_t pos = fieldPos(field);
    return pos ? load<uint32_t>(*bytes_, pos, "field") : fallback;
}

size_t FbTable::follow(int field) const {
    const size_t pos = fieldPos(field);
    if (!pos) return 0;
    const uint32_t offset = load<uint32_t>(*bytes_, pos, "offset field");
    if (offset == 0 || offset >= bytes_->size() - pos)
        throw ImportError("corrupt flatbuffer: offset at byte " + std::to_string(pos) + " points outside the file");
    return pos + offset;
}

FbTable FbTable::table(int field) const {
    const size_t target = follow(field);
    return target ? FbTable(bytes_, target) : FbTable();
}

FbVector FbTable::vector(int field) const {
    const size_t target = follow(field);
    return target ? FbVector(bytes_, target) : FbVector();
}

std::string FbTable::string(int field) const {
    const FbVector chars = vector(field);
    const uint8_t* data = chars.data(1);
    return data ? std::string(reinterpret_cast<const char*>(data), chars.size()) : std::string();
}

FbVector::FbVector(const Bytes* bytes, size_t pos) : bytes_(bytes), pos_(pos + 4) {
    size_ = load<uint32_t>(*bytes, pos, "vector length");
    if (size_ > bytes->size() - pos_)
        throw ImportError("corrupt flatbuffer: vector at byte " + std::to_string(pos) + " claims " +
                          std::to_string(size_) + " elements, more than the file holds");
}

size_t FbVector::at(size_t i, size_t width) const {
    if (i >= size_)
        throw ImportError("flatbuffer vector index " + std::to_string(i) + " out of range " + std::to_string(size_));
    return pos_ + i * width;
}

const uint8_t* FbVector::data(size_t elementSize) const {
    if (size_ == 0) return nullptr;
    if (size_ * elementSize > bytes_->size() - pos_)
        throw ImportError("corrupt flatbuffer: vector at byte " + std::to_string(pos_ - 4) +
                          " runs past the end of the file");
    return bytes_->data() + pos_;
}

int32_t FbVector::i32(size_t i) const { return load<int32_t>(*bytes_, at(i, 4), "vector element"); }
int64_t FbVector::i64(size_t i) const { return load<int64_t>(*bytes_, at(i, 8), "vector element"); }
float FbVector::f32(size_t i) const { return load<float>(*bytes_, at(i, 4), "vector element"); }

FbTable FbVector::table(size_t i) const {
    const size_t pos = at(i, 4);
    const uint32_t offset = load<uint32_t>(*bytes_, pos, "vector element");
    if (offset == 0 || offset >= bytes_->size() - pos)
        throw ImportError("corrupt flatbuffer: table offset at byte " + std::to_string(pos) +
                          " points outside the file");
    return FbTable(bytes_, pos + offset);
}

FbTable fbRoot(const Bytes& bytes) {
    const uint32_t root = load<uint32_t>(bytes, 0, "root offset");
    if (root == 0 || root >= bytes.size()) throw ImportError("corrupt flatbuffer: root offset points outside the file");
    return FbTable(&bytes, root);
}

}  // namespace fx::modelimport

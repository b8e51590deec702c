// A strict reader of JSON text (RFC 8259) into a tree of values, for the
// description files of TensorFlow.js graph models.
//
// The files come from outside the project: any text that is not JSON ends
// in an ImportError naming the line and column, never in a read outside the
// text. Numbers keep their text, so that 64-bit integers written as numbers
// lose nothing; objects keep their members in the file's order.
#pragma once

#include "flatbuffer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fx::modelimport {

class JsonValue {
  public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type() const { return type_; }
    bool isObject() const { return type_ == Type::Object; }

    // Each accessor throws ImportError naming `what` when the value is of
    // another type (or the member is missing).
    const std::string& string(const std::string& what) const;
    bool boolean(const std::string& what) const;
    double number(const std::string& what) const;
    // An integer written as a number or, as TensorFlow.js writes 64-bit
    // integers, as a string of decimal digits.
    int64_t integer(const std::string& what) const;
    const std::vector<JsonValue>& array(const std::string& what) const;
    const std::vector<std::pair<std::string, JsonValue>>& members(const std::string& what) const;

    // The member `key` of an object, or null when there is none.
    const JsonValue* find(const std::string& key) const;
    const JsonValue& at(const std::string& key, const std::string& what) const;

  private:
    friend class JsonParser;
    Type type_ = Type::Null;
    bool bool_ = false;
    std::string text_;  // a string's contents, or a number as written
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

// Throws ImportError on text that is not one JSON value (surrounding white
// space allowed), or nested deeper than 64 levels.
JsonValue parseJson(const std::string& text);

}  // namespace fx::modelimport

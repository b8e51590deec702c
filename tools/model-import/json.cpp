#include "json.h"

#include <cerrno>
#include <cstdlib>

namespace fx::modelimport {

namespace {

const char* typeName(JsonValue::Type t) {
    switch (t) {
        case JsonValue::Type::Null:
            return "null";
        case JsonValue::Type::Bool:
            return "a boolean";
        case JsonValue::Type::Number:
            return "a number";
        case JsonValue::Type::String:
            return "a string";
        case JsonValue::Type::Array:
            return "an array";
        case JsonValue::Type::Object:
            return "an object";
    }
    return "?";
}

[[noreturn]] void wrongType(const std::string& what, JsonValue::Type have, const char* want) {
    throw ImportError(what + " is " + typeName(have) + ", expected " + want);
}

constexpr int kMaxDepth = 64;

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

class JsonParser {
  public:
    explicit JsonParser(const std::string& text) : t_(text) {}

    JsonValue document() {
        JsonValue v = value(0);
        space();
        if (at_ != t_.size()) fail("text after the JSON value");
        return v;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < at_ && i < t_.size(); ++i) {
            if (t_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw ImportError("JSON line " + std::to_string(line) + " column " + std::to_string(column) + ": " + what);
    }

    void space() {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
    }

    char peek() const { return at_ < t_.size() ? t_[at_] : '\0'; }

    void expect(const char* word) {
        for (const char* p = word; *p; ++p, ++at_)
            if (peek() != *p) fail(std::string("expected '") + word + "'");
    }

    JsonValue value(int depth) {
        if (depth > kMaxDepth) fail("nested too deeply");
        space();
        JsonValue v;
        const char c = peek();
        if (c == '{') {
            v.type_ = JsonValue::Type::Object;
            ++at_;
            space();
            if (peek() == '}') {
                ++at_;
                return v;
            }
            for (;;) {
                space();
                if (peek() != '"') fail("expected a member name");
                std::string key = string();
                space();
                if (peek() != ':') fail("expected ':'");
                ++at_;
                v.members_.emplace_back(std::move(key), value(depth + 1));
                space();
                if (peek() == ',') {
                    ++at_;
                } else if (peek() == '}') {
                    ++at_;
                    return v;
                } else {
                    fail("expected ',' or '}'");
                }
            }
        }
        if (c == '[') {
            v.type_ = JsonValue::Type::Array;
            ++at_;
            space();
            if (peek() == ']') {
                ++at_;
                return v;
            }
            for (;;) {
                v.items_.push_back(value(depth + 1));
                space();
                if (peek() == ',') {
                    ++at_;
                } else if (peek() == ']') {
                    ++at_;
                    return v;
                } else {
                    fail("expected ',' or ']'");
                }
            }
        }
        if (c == '"') {
            v.type_ = JsonValue::Type::String;
            v.text_ = string();
            return v;
        }
        if (c == 't' || c == 'f') {
            v.type_ = JsonValue::Type::Bool;
            v.bool_ = c == 't';
            expect(v.bool_ ? "true" : "false");
            return v;
        }
        if (c == 'n') {
            expect("null");
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.type_ = JsonValue::Type::Number;
            v.text_ = number();
            return v;
        }
        fail(at_ < t_.size() ? "unexpected character" : "unexpected end of text");
    }

    void digits() {
        if (!(peek() >= '0' && peek() <= '9')) fail("expected a digit");
        while (peek() >= '0' && peek() <= '9') ++at_;
    }

    std::string number() {
        const size_t start = at_;
        if (peek() == '-') ++at_;
        if (peek() == '0') {
            ++at_;
        } else {
            digits();
        }
        if (peek() == '.') {
            ++at_;
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            digits();
        }
        return t_.substr(start, at_ - start);
    }

    uint32_t hex4() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            const char c = peek();
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                fail("bad \\u escape");
            }
        }
        return v;
    }

    std::string string() {
        ++at_;  // the opening quote
        std::string out;
        for (;;) {
            if (at_ >= t_.size()) fail("unterminated string");
            const char c = t_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = peek();
            ++at_;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t code = hex4();
                    if (code >= 0xD800 && code < 0xDC00) {
                        if (peek() != '\\') fail("lone surrogate in a \\u escape");
                        ++at_;
                        if (peek() != 'u') fail("lone surrogate in a \\u escape");
                        ++at_;
                        const uint32_t low = hex4();
                        if (low < 0xDC00 || low >= 0xE000) fail("bad surrogate pair in a \\u escape");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        fail("lone surrogate in a \\u escape");
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    --at_;
                    fail("bad escape in a string");
            }
        }
    }

    const std::string& t_;
    size_t at_ = 0;
};

const std::string& JsonValue::string(const std::string& what) const {
    if (type_ != Type::String) wrongType(what, type_, "a string");
    return text_;
}

bool JsonValue::boolean(const std::string& what) const {
    if (type_ != Type::Bool) wrongType(what, type_, "a boolean");
    return bool_;
}

double JsonValue::number(const std::string& what) const {
    if (type_ != Type::Number) wrongType(what, type_, "a number");
    return std::strtod(text_.c_str(), nullptr);
}

int64_t JsonValue::integer(const std::string& what) const {
    if (type_ != Type::Number && type_ != Type::String) wrongType(what, type_, "an integer");
    const std::string& s = text_;
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    if (i == s.size()) throw ImportError(what + " is '" + s + "', expected an integer");
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') throw ImportError(what + " is '" + s + "', expected an integer");
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) throw ImportError(what + " is '" + s + "', beyond 64 bits");
    return v;
}

const std::vector<JsonValue>& JsonValue::array(const std::string& what) const {
    if (type_ != Type::Array) wrongType(what, type_, "an array");
    return items_;
}

const std::vector<std::pair<std::string, JsonValue>>& JsonValue::members(const std::string& what) const {
    if (type_ != Type::Object) wrongType(what, type_, "an object");
    return members_;
}

const JsonValue* JsonValue::find(const std::string& key) const {
    if (type_ != Type::Object) return nullptr;
    for (const auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

const JsonValue& JsonValue::at(const std::string& key, const std::string& what) const {
    if (type_ != Type::Object) wrongType(what, type_, "an object");
    const JsonValue* v = find(key);
    if (!v) throw ImportError(what + " has no member '" + key + "'");
    return *v;
}

JsonValue parseJson(const std::string& text) { return JsonParser(text).document(); }

}  // namespace fx::modelimport

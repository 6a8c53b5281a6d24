// A parsed JSON value that keeps what the record readers need and nlohmann's
// DOM drops: member order, repeated keys, and the raw text of every number.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace record {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

struct Value {
    enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;    // Kind::Integer (negative JSON integers)
    std::uint64_t unsigned_integer = 0;  // Kind::Unsigned
    double number = 0.0;         // Kind::Float, as a double
    std::string text;            // Kind::String, or the source text of a Kind::Float
    std::vector<Value> items;    // array elements, or object member values
    std::vector<std::string> keys;  // object member names, parallel to items

    bool is_null() const { return kind == Kind::Null; }
    bool is_number() const {
        return kind == Kind::Integer || kind == Kind::Unsigned || kind == Kind::Float;
    }
};

// Deepest nesting of arrays and objects a document may have; deeper input is
// refused so that neither parsing nor destruction can exhaust the stack.
inline constexpr std::size_t MAX_DEPTH = 128;

// Parses one JSON document; whitespace may surround it, nothing else may follow.
Result<Value> parse(std::string_view text);

// The serde-style description of a value in error texts: "integer `5`",
// "floating point `1.5`", "string \"x\"", "null", "boolean `true`", "sequence", "map".
std::string describe(const Value& value);

}  // namespace record

// A parsed JSON value that keeps what the record readers need and nlohmann's
// DOM drops: member order, repeated keys, and the raw text of every number.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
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

// Most values (numbers, strings, arrays, objects and the rest, at any depth)
// a document may hold. A value costs about a hundred bytes in memory; the
// largest engine state (seven tables of 131,072 samples and every key's own
// settings) holds about 950,000.
inline constexpr std::size_t MAX_VALUES = std::size_t{1} << 20;

// Most memory the parsed form of one document may take (values, keys and the
// texts they own): with the file's text beside it a load stays within a few
// hundred megabytes whatever the text. More gives "JSON document too large
// (more than 160 MiB once read)".
inline constexpr std::size_t MAX_PARSED_BYTES = std::size_t{160} << 20;

// Longest string a document may hold, escapes counted as written: a host
// state's engine record, the longest text anything writes, is about 16 MiB.
// Longer gives "JSON text too long (more than 32 MiB)".
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{32} << 20;

// What a number too large for a double (1e400) does: refuse the document, or
// read as null. Error positions after such a number then count its text as
// the four bytes of "null".
enum class Overflow : std::uint8_t { Refuse, AsNull };

// Parses one JSON document; whitespace may surround it, nothing else may follow.
// More than MAX_VALUES values give "too many JSON values (more than 1048576)".
Result<Value> parse(std::string_view text, Overflow overflow = Overflow::Refuse);

// The same check of the whole text, building only the members of a top-level
// object whose keys are in `keep` (the rest are read and counted, never
// stored); a top-level value that is not an object comes back as null.
Result<Value> parse_members(std::string_view text, std::span<const std::string_view> keep);

// The serde-style description of a value in error texts: "integer `5`",
// "floating point `1.5`", "string \"x\"", "null", "boolean `true`", "sequence", "map".
std::string describe(const Value& value);

}  // namespace record

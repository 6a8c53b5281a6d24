// Typed reading of record fields from a parsed JSON value, with the error
// texts every stored record shares. A null in a number slot reads as that
// slot's fallback, so a record once written with a non-finite number still loads.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "record/json_value.h"
#include "record/json_writer.h"

namespace record {

std::string invalid_type(const Value& got, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    else return "integer";
}

Result<bool> read_bool(const Value& v);
Result<std::string> read_string(const Value& v);
Result<float> read_f32(const Value& v, float fallback);
Result<double> read_f64(const Value& v, double fallback);

template <std::integral I>
Result<I> read_integer(const Value& v, I fallback) {
    using L = std::numeric_limits<I>;
    switch (v.kind) {
        case Value::Kind::Null: return fallback;
        case Value::Kind::Unsigned:
            if (v.unsigned_integer <= static_cast<std::uint64_t>(L::max())) {
                return static_cast<I>(v.unsigned_integer);
            }
            break;
        case Value::Kind::Integer:
            if constexpr (L::is_signed) {
                if (v.integer >= static_cast<std::int64_t>(L::min())) return static_cast<I>(v.integer);
            }
            break;
        default: return std::unexpected(invalid_type(v, integer_name<I>()));
    }
    return std::unexpected("invalid value: " + describe(v) + ", expected " +
                           std::string(integer_name<I>()));
}

// An enumeration of unit variants: written as its name, read from that name
// or from an object whose only member is the name with the value null.
template <class E, std::size_t N>
Result<E> read_enum(const Value& v, std::string_view enum_name,
                    const std::array<std::string_view, N>& names) {
    std::string_view given;
    if (v.kind == Value::Kind::String) {
        given = v.text;
    } else if (v.kind == Value::Kind::Object && v.items.size() == 1) {
        if (!v.items[0].is_null()) {
            return std::unexpected(invalid_type(v.items[0], "unit variant"));
        }
        given = v.keys[0];
    } else {
        return std::unexpected(invalid_type(v, "enum " + std::string(enum_name)));
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == given) return static_cast<E>(i);
    }
    std::string text = "unknown variant `" + std::string(given) + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(names[i]) + "`";
    }
    return std::unexpected(text);
}

template <class E, std::size_t N>
void write_enum(Writer& w, E e, const std::array<std::string_view, N>& names) {
    const auto i = static_cast<std::size_t>(e);
    w.string(i < N ? names[i] : names[0]);
}

// Moves a read value into its field, or passes the error on.
template <class T, class U>
Status assign(Result<U> r, T& into) {
    if (!r) return std::unexpected(std::move(r.error()));
    into = std::move(*r);
    return {};
}

// The value must be an array of exactly `length` elements.
Status expect_array(const Value& v, std::size_t length);

// One field of a record: its JSON key, and whether it must be present in the
// object form and in the array form (where only trailing fields may be left off).
struct FieldRule {
    std::string_view key;
    bool required_in_object;
    bool required_in_array;
};

// Reads a record given as an object (members in any order, unknown ones
// skipped, a repeated known key refused) or as an array of its fields in
// declaration order. `read_field(index, value)` reads one present field.
template <class Fn>
Status read_struct(const Value& v, std::string_view struct_name, std::span<const FieldRule> fields,
                   Fn&& read_field) {
    if (v.kind == Value::Kind::Object) {
        std::array<bool, 64> seen{};
        for (std::size_t m = 0; m < v.items.size(); ++m) {
            std::size_t f = 0;
            while (f < fields.size() && fields[f].key != v.keys[m]) ++f;
            if (f == fields.size()) continue;
            if (seen[f]) return std::unexpected("duplicate field `" + std::string(fields[f].key) + "`");
            seen[f] = true;
            if (Status s = read_field(f, v.items[m]); !s) return s;
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (!seen[f] && fields[f].required_in_object) {
                return std::unexpected("missing field `" + std::string(fields[f].key) + "`");
            }
        }
        return {};
    }
    if (v.kind == Value::Kind::Array) {
        const std::string expected =
            "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) + " elements";
        if (v.items.size() > fields.size()) {
            return std::unexpected(invalid_length(v.items.size(), "fewer elements in array"));
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (f < v.items.size()) {
                if (Status s = read_field(f, v.items[f]); !s) return s;
            } else if (fields[f].required_in_array) {
                return std::unexpected(invalid_length(f, expected));
            }
        }
        return {};
    }
    return std::unexpected(invalid_type(v, "struct " + std::string(struct_name)));
}

// Parses text and reads it with `T::read_json`; nothing partial is produced.
template <class T>
Result<T> from_json(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::unexpected(v.error());
    return T::read_json(*v);
}

}  // namespace record

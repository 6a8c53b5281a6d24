#include "record/field_reader.h"

#include <charconv>
#include <cmath>

namespace record {

std::string invalid_type(const Value& got, std::string_view expected) {
    return "invalid type: " + describe(got) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

Result<bool> read_bool(const Value& v) {
    if (v.kind != Value::Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
    return v.boolean;
}

Result<std::string> read_string(const Value& v) {
    if (v.kind != Value::Kind::String) return std::unexpected(invalid_type(v, "a string"));
    return v.text;
}

Result<float> read_f32(const Value& v, float fallback) {
    switch (v.kind) {
        case Value::Kind::Null: return fallback;
        case Value::Kind::Integer: return static_cast<float>(v.integer);
        case Value::Kind::Unsigned: return static_cast<float>(v.unsigned_integer);
        case Value::Kind::Float: {
            // From the source text, not the double: rounding twice could miss
            // the float that the text was written from.
            float f = 0.0f;
            const char* first = v.text.data();
            const char* last = first + v.text.size();
            auto [end, ec] = std::from_chars(first, last, f);
            if (ec == std::errc() && end == last && std::isfinite(f)) return f;
            // Underflow lands on zero or a subnormal through the double.
            if (std::isfinite(v.number) && std::fabs(v.number) < 1.0) return static_cast<float>(v.number);
            return std::unexpected("invalid value: " + describe(v) + ", expected f32");
        }
        default: return std::unexpected(invalid_type(v, "f32"));
    }
}

Result<double> read_f64(const Value& v, double fallback) {
    switch (v.kind) {
        case Value::Kind::Null: return fallback;
        case Value::Kind::Integer: return static_cast<double>(v.integer);
        case Value::Kind::Unsigned: return static_cast<double>(v.unsigned_integer);
        case Value::Kind::Float:
            if (!std::isfinite(v.number)) {
                return std::unexpected("invalid value: " + describe(v) + ", expected f64");
            }
            return v.number;
        default: return std::unexpected(invalid_type(v, "f64"));
    }
}

Status expect_array(const Value& v, std::size_t length) {
    const std::string expected = "an array of length " + std::to_string(length);
    if (v.kind != Value::Kind::Array) return std::unexpected(invalid_type(v, expected));
    if (v.items.size() != length) return std::unexpected(invalid_length(v.items.size(), expected));
    return {};
}

}  // namespace record

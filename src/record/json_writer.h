// Streaming JSON writer for records: keys come out in the order they are
// written, compact for host strings, two-space indentation for files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/json_value.h"

namespace record {

enum class Style : std::uint8_t { Compact, Pretty };

class Writer {
public:
    explicit Writer(Style style) : style_(style) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool b);
    void integer(std::int64_t n);
    void unsigned_integer(std::uint64_t n);
    void f32(float x);
    void f64(double x);
    void string(std::string_view s);
    void value(const Value& v);  // a parsed value, members in their own order

    // Shorthands for a keyed member.
    template <class Fn>
    void member(std::string_view name, Fn&& write) {
        key(name);
        write(*this);
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void close(char bracket);
    void newline_indent();

    Style style_;
    std::string out_;
    std::vector<std::size_t> counts_;  // values written so far at each open level
    bool after_key_ = false;
};

// Writes `record` with the record's own `write_json(Writer&, const T&)`.
template <class T>
std::string to_json(const T& record, Style style) {
    Writer w(style);
    write_json(w, record);
    return w.take();
}

}  // namespace record

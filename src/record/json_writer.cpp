#include "record/json_writer.h"

#include <cstdio>

#include "record/number_text.h"
#include "record/utf8.h"

namespace record {

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(counts_.size() * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_.push_back(',');
    if (style_ == Style::Pretty) newline_indent();
}

void Writer::key(std::string_view name) {
    before_value();
    after_key_ = true;  // the name is not a value of its own: no second separator
    string(name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    counts_.push_back(0);
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    counts_.push_back(0);
}

void Writer::close(char bracket) {
    const bool had_items = counts_.back() > 0;
    counts_.pop_back();
    if (had_items && style_ == Style::Pretty) newline_indent();
    out_.push_back(bracket);
}

void Writer::end_object() { close('}'); }
void Writer::end_array() { close(']'); }

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
    before_value();
    out_ += std::to_string(n);
}

void Writer::unsigned_integer(std::uint64_t n) {
    before_value();
    out_ += std::to_string(n);
}

void Writer::f32(float x) {
    before_value();
    out_ += format_f32(x);
}

void Writer::f64(double x) {
    before_value();
    out_ += format_f64(x);
}

void Writer::string(std::string_view text) {
    before_value();
    // Invalid UTF-8 (a Latin-1 file name, say) would make the whole document
    // unreadable; it is written as U+FFFD instead.
    const std::string lossy = is_valid_utf8(text) ? std::string() : to_utf8_lossy(text);
    const std::string_view s = lossy.empty() ? text : std::string_view(lossy);
    out_.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out_ += esc;
                } else {
                    out_.push_back(static_cast<char>(c));
                }
        }
    }
    out_.push_back('"');
}

void Writer::value(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: null(); break;
        case Value::Kind::Bool: boolean(v.boolean); break;
        case Value::Kind::Integer: integer(v.integer); break;
        case Value::Kind::Unsigned: unsigned_integer(v.unsigned_integer); break;
        case Value::Kind::Float: f64(v.number); break;
        case Value::Kind::String: string(v.text); break;
        case Value::Kind::Array:
            begin_array();
            for (const Value& item : v.items) value(item);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                key(v.keys[i]);
                value(v.items[i]);
            }
            end_object();
            break;
    }
}

}  // namespace record

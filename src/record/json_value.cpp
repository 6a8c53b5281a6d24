// Strict JSON parsing over nlohmann's SAX reader into record::Value.
#include "record/json_value.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace record {
namespace {

class Builder {
public:
    using json = nlohmann::json;

    bool null() { return put(Value{}); }
    bool boolean(bool b) {
        Value v;
        v.kind = Value::Kind::Bool;
        v.boolean = b;
        return put(std::move(v));
    }
    bool number_integer(json::number_integer_t n) {
        Value v;
        if (n >= 0) {
            v.kind = Value::Kind::Unsigned;
            v.unsigned_integer = static_cast<std::uint64_t>(n);
        } else {
            v.kind = Value::Kind::Integer;
            v.integer = n;
        }
        return put(std::move(v));
    }
    bool number_unsigned(json::number_unsigned_t n) {
        Value v;
        v.kind = Value::Kind::Unsigned;
        v.unsigned_integer = n;
        return put(std::move(v));
    }
    bool number_float(json::number_float_t d, const json::string_t& source) {
        Value v;
        v.kind = Value::Kind::Float;
        v.number = d;
        v.text = source;
        return put(std::move(v));
    }
    bool string(json::string_t& s) {
        Value v;
        v.kind = Value::Kind::String;
        v.text = std::move(s);
        return put(std::move(v));
    }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    bool key(json::string_t& k) {
        stack_.back().keys.push_back(std::move(k));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        if (error_.empty()) error_ = "invalid JSON at byte " + std::to_string(position);
        return false;
    }

    Result<Value> finish(bool ok) {
        if (!ok || !error_.empty()) {
            return std::unexpected(error_.empty() ? std::string("invalid JSON") : error_);
        }
        return std::move(root_);
    }

private:
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    bool put(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
        } else {
            stack_.back().items.push_back(std::move(v));
        }
        return true;
    }
    bool open(Value::Kind kind) {
        if (stack_.size() >= MAX_DEPTH) return fail("recursion limit exceeded");
        Value v;
        v.kind = kind;
        stack_.push_back(std::move(v));
        return true;
    }
    bool close() {
        Value done = std::move(stack_.back());
        stack_.pop_back();
        return put(std::move(done));
    }

    std::vector<Value> stack_;
    Value root_;
    std::string error_;
};

std::string quote_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

Result<Value> parse(std::string_view text) {
    Builder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("invalid JSON: ") + e.what());
    }
    return builder.finish(ok);
}

std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
        case Value::Kind::Integer: return "integer `" + std::to_string(value.integer) + "`";
        case Value::Kind::Unsigned: return "integer `" + std::to_string(value.unsigned_integer) + "`";
        case Value::Kind::Float: return "floating point `" + value.text + "`";
        case Value::Kind::String: return "string " + quote_text(value.text);
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return "value";
}

}  // namespace record

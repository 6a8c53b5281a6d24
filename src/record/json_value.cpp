// Strict JSON parsing over nlohmann's SAX reader into record::Value.
#include "record/json_value.h"

#include <nlohmann/json.hpp>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <new>
#include <optional>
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
        if (!count()) return false;
        if (stack_.empty()) {
            root_ = std::move(v);
        } else {
            stack_.back().items.push_back(std::move(v));
        }
        return true;
    }
    bool count() {
        if (++values_ <= MAX_VALUES) return true;
        return fail("too many JSON values (more than " + std::to_string(MAX_VALUES) + ")");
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
        // No spare capacity stays behind in a finished container.
        done.items.shrink_to_fit();
        done.keys.shrink_to_fit();
        return put(std::move(done));
    }

    std::vector<Value> stack_;
    std::size_t values_ = 0;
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

// The end of the number token starting at `at`.
std::size_t number_end(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const char c = text[at];
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
        ++at;
    }
    return at;
}

// Whether a number token is beyond the range of a double.
bool overflows(std::string_view token) {
    const bool exponent = token.find_first_of("eE") != std::string_view::npos;
    // Without an exponent, a number with fewer than 309 digits fits.
    if (!exponent && token.size() < 309) return false;
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    const std::string copy(token);
    return std::isinf(strtod_l(copy.c_str(), nullptr, c_locale));
}

// The text with every number that overflows a double replaced by null;
// nothing when there is none.
std::optional<std::string> nulls_for_overflow(std::string_view text) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\') ++at;
            }
            ++at;
            continue;
        }
        if (c != '-' && !(c >= '0' && c <= '9')) {
            ++at;
            continue;
        }
        const std::size_t end = number_end(text, at);
        if (overflows(text.substr(at, end - at))) {
            if (!out) out.emplace();
            out->append(text.substr(copied, at - copied));
            out->append("null");
            copied = end;
        }
        at = end;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

}  // namespace

Result<Value> parse(std::string_view text, Overflow overflow) {
    std::optional<std::string> replaced;
    if (overflow == Overflow::AsNull) {
        replaced = nulls_for_overflow(text);
        if (replaced) text = *replaced;
    }
    Builder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::bad_alloc&) {
        throw;  // for the reader's caller to report; not a fault of the text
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

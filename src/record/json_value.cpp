// Strict JSON parsing over nlohmann's SAX reader into record::Value.
#include "record/json_value.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <new>
#include <optional>
#include <utility>

namespace record {
namespace {

// How many members or elements each array and object of a text holds, in the
// order they open, found by one quick pass that trusts the text to be JSON:
// the builder then gives every container its exact size at once, so no
// container ever holds spare room or is copied while it grows. A text that is
// no JSON only gets less fitting sizes; the parser reports it.
struct Layout {
    std::vector<std::uint32_t> sizes;
    std::size_t longest_text = 0;  // in bytes of the document, escapes included
};

Layout container_sizes(std::string_view text) {
    struct Open {
        std::size_t index;
        std::uint32_t commas;
        bool any;
    };
    Layout layout;
    std::vector<std::uint32_t>& sizes = layout.sizes;
    std::vector<Open> open;
    const auto mark = [&] {
        if (!open.empty()) open.back().any = true;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ':': break;
            case '"': {
                mark();
                const std::size_t first = at;
                for (++at; at < text.size() && text[at] != '"'; ++at) {
                    if (text[at] == '\\') ++at;
                }
                layout.longest_text = std::max(layout.longest_text, at - first);
                break;
            }
            case '[':
            case '{':
                mark();
                // Deeper than the parser goes is never built.
                if (open.size() >= MAX_DEPTH) return layout;
                open.push_back(Open{sizes.size(), 0, false});
                sizes.push_back(0);
                break;
            case ']':
            case '}':
                if (open.empty()) return layout;
                sizes[open.back().index] = open.back().any ? open.back().commas + 1 : 0;
                open.pop_back();
                break;
            case ',':
                if (!open.empty()) ++open.back().commas;
                break;
            default:
                // A number or a literal: to the next character that ends it.
                mark();
                while (at + 1 < text.size() && std::string_view(" \t\n\r,]}:").find(text[at + 1]) == std::string_view::npos) ++at;
        }
    }
    return layout;
}

class Builder {
public:
    using json = nlohmann::json;

    // `keep` set: only the named members of a top-level object are built.
    Builder(std::string_view text, std::optional<std::span<const std::string_view>> keep)
        : keep_(keep) {
        Layout layout = container_sizes(text);
        sizes_ = std::move(layout.sizes);
        // Refused before the parser reads it: reading one text grows a buffer
        // to twice its length beside the file's own text.
        if (layout.longest_text > MAX_TEXT_BYTES) {
            fail("JSON text too long (more than " + std::to_string(MAX_TEXT_BYTES >> 20) + " MiB)");
        }
    }

    // An error found before parsing.
    const std::string& early_error() const { return error_; }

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
        if (skipping()) return put(Value{});
        Value v;
        v.kind = Value::Kind::Float;
        v.number = d;
        v.text = source;
        if (!charge_text(v.text)) return false;
        return put(std::move(v));
    }
    bool string(json::string_t& s) {
        if (skipping()) return put(Value{});
        Value v;
        v.kind = Value::Kind::String;
        v.text = std::move(s);
        // The parser's buffer grew by doubling; a long text keeps only its length.
        if (v.text.capacity() > v.text.size() + v.text.size() / 8 + 64) v.text.shrink_to_fit();
        if (!charge_text(v.text)) return false;
        return put(std::move(v));
    }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    bool key(json::string_t& k) {
        if (skip_depth_ > 0) return true;
        if (keep_ && stack_.size() == 1 &&
            std::find(keep_->begin(), keep_->end(), std::string_view(k)) == keep_->end()) {
            skip_next_ = true;
            return true;
        }
        if (!charge_text(k)) return false;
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
    // Inside a value that is counted and checked but not stored.
    bool skipping() const { return skip_depth_ > 0 || skip_next_; }

    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    bool charge(std::size_t bytes) {
        bytes_ += bytes;
        if (bytes_ <= MAX_PARSED_BYTES) return true;
        return fail("JSON document too large (more than " + std::to_string(MAX_PARSED_BYTES >> 20) +
                    " MiB once read)");
    }
    // What a text owns beyond its own record: nothing while it fits inline.
    bool charge_text(const std::string& s) {
        return s.capacity() <= std::string().capacity() || charge(s.capacity() + 1);
    }
    bool put(Value v) {
        if (!count()) return false;
        if (skip_depth_ > 0) return true;
        if (keep_ && stack_.empty() && v.kind != Value::Kind::Object) return true;
        if (skip_next_) {
            skip_next_ = false;
            return true;
        }
        if (stack_.empty()) {
            root_ = std::move(v);
        } else {
            stack_.back().items.push_back(std::move(v));
        }
        return true;
    }
    bool count() {
        if (++values_ <= MAX_VALUES) return true;
        return count_exceeded();
    }
    bool count_exceeded() { return fail("too many JSON values (more than " + std::to_string(MAX_VALUES) + ")"); }
    bool open(Value::Kind kind) {
        if (depth_ >= MAX_DEPTH) return fail("recursion limit exceeded");
        ++depth_;
        std::size_t size = next_container_ < sizes_.size() ? sizes_[next_container_] : 0;
        ++next_container_;
        // One container alone above the cap: refused before it is read.
        if (size > MAX_VALUES) return count_exceeded();
        // Of a top-level object read for a few members, room for those.
        if (keep_ && stack_.empty()) size = std::min(size, keep_->size());
        // Only the members asked for of a top-level object; nothing of any other top level.
        if (keep_ && stack_.empty() && kind != Value::Kind::Object) skip_next_ = true;
        if (skipping()) {
            skip_next_ = false;
            ++skip_depth_;
            return true;
        }
        Value v;
        v.kind = kind;
        // The whole container is paid for when it opens, before any of it is read.
        if (!charge(size * (sizeof(Value) + (kind == Value::Kind::Object ? sizeof(std::string) : 0)))) return false;
        v.items.reserve(size);
        if (kind == Value::Kind::Object) v.keys.reserve(size);
        stack_.push_back(std::move(v));
        return true;
    }
    bool close() {
        --depth_;
        if (skip_depth_ > 0) {
            --skip_depth_;
            return count();
        }
        Value done = std::move(stack_.back());
        stack_.pop_back();
        // Sized from the quick pass, so normally no spare room to give back.
        done.items.shrink_to_fit();
        done.keys.shrink_to_fit();
        return put(std::move(done));
    }

    std::vector<std::uint32_t> sizes_;
    std::size_t next_container_ = 0;
    std::optional<std::span<const std::string_view>> keep_;
    std::size_t skip_depth_ = 0;
    bool skip_next_ = false;
    std::size_t depth_ = 0;
    std::vector<Value> stack_;
    std::size_t values_ = 0;
    std::size_t bytes_ = 0;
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

namespace {

Result<Value> run(std::string_view text, std::optional<std::span<const std::string_view>> keep) {
    Builder builder(text, keep);
    if (!builder.early_error().empty()) return std::unexpected(builder.early_error());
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

}  // namespace

Result<Value> parse(std::string_view text, Overflow overflow) {
    std::optional<std::string> replaced;
    if (overflow == Overflow::AsNull) {
        replaced = nulls_for_overflow(text);
        if (replaced) text = *replaced;
    }
    return run(text, std::nullopt);
}

Result<Value> parse_members(std::string_view text, std::span<const std::string_view> keep) { return run(text, keep); }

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

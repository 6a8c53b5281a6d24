// The host-kept plug-in state: writing it, and reading it back so that a
// refused or broken blob never changes a parameter or a field.
#include "framework/state_blob.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "record/field_reader.h"
#include "record/json_writer.h"

namespace framework {
namespace {

// The body grows by what actually arrived, at most this much per read, so a
// lying length field costs no more than one chunk.
constexpr std::uint64_t READ_CHUNK = 64 * 1024;
constexpr std::size_t LENGTH_BYTES = 8;

std::string_view kind_tag(ParamKind kind) {
    switch (kind) {
        case ParamKind::Float: return "f32";
        case ParamKind::Integer:
        case ParamKind::Choice: return "i32";
        case ParamKind::Switch: return "bool";
    }
    return "f32";
}

// Ids in byte order; the first entry of an id wins, for saving and loading alike.
std::map<std::string, Param*> params_by_id(Persistable& plugin) {
    std::map<std::string, Param*> by_id;
    for (ParamEntry& e : plugin.param_map()) {
        if (e.param != nullptr) by_id.emplace(std::move(e.id), e.param);
    }
    return by_id;
}

// Appends up to `count` bytes from the stream to `out`; false on a read error
// or when the stream ends first.
bool read_exactly(const StreamRead& read, std::uint64_t count, std::string& out) {
    std::uint64_t left = count;
    while (left > 0) {
        const std::uint64_t want = std::min(left, READ_CHUNK);
        const std::size_t before = out.size();
        out.resize(before + static_cast<std::size_t>(want));
        const std::int64_t got = read(out.data() + before, want);
        if (got <= 0 || static_cast<std::uint64_t>(got) > want) return false;
        out.resize(before + static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
    }
    return true;
}

record::Value* member(record::Value& object, std::string_view key, bool& repeated) {
    record::Value* found = nullptr;
    for (std::size_t i = 0; i < object.keys.size(); ++i) {
        if (object.keys[i] != key) continue;
        if (found != nullptr) repeated = true;
        found = &object.items[i];
    }
    return found;
}

std::optional<std::int32_t> whole_i32(const record::Value& v) {
    if (v.kind == record::Value::Kind::Integer) {
        if (v.integer < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
        return static_cast<std::int32_t>(v.integer);
    }
    if (v.kind == record::Value::Kind::Unsigned) {
        if (v.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(v.unsigned_integer);
    }
    return std::nullopt;
}

// Any JSON number that fits a 32-bit float, rounded once from its text.
std::optional<float> number_f32(const record::Value& v) {
    if (!v.is_number()) return std::nullopt;
    auto f = record::read_f32(v, 0.0f);
    return f ? std::optional<float>(*f) : std::nullopt;
}

// The plain value an entry sets on `param`, when its single kind tag matches
// the parameter's kind; nothing for a malformed or mismatched entry.
std::optional<float> entry_value(const Param& param, const record::Value& entry) {
    if (entry.kind != record::Value::Kind::Object || entry.keys.size() != 1) return std::nullopt;
    const std::string& tag = entry.keys.front();
    const record::Value& v = entry.items.front();
    if (tag != kind_tag(param.kind())) return std::nullopt;
    switch (param.kind()) {
        case ParamKind::Float: return number_f32(v);
        case ParamKind::Integer:
        case ParamKind::Choice:
            if (auto n = whole_i32(v)) return static_cast<float>(*n);
            return std::nullopt;
        case ParamKind::Switch:
            if (v.kind != record::Value::Kind::Bool) return std::nullopt;
            return v.boolean ? 1.0f : 0.0f;
    }
    return std::nullopt;
}

struct Restore {
    std::vector<std::pair<Param*, float>> params;
    PersistedFields fields;
};

record::Result<Restore> read_blob(Persistable& plugin, const StreamRead& read) {
    std::string length_bytes;
    if (!read_exactly(read, LENGTH_BYTES, length_bytes)) {
        return std::unexpected(std::string("state blob: the length is cut short"));
    }
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < LENGTH_BYTES; ++i) {
        length |= static_cast<std::uint64_t>(static_cast<unsigned char>(length_bytes[i])) << (8 * i);
    }
    if (length > MAX_STATE_BYTES) {
        return std::unexpected("state blob: " + std::to_string(length) + " bytes is above the limit of " +
                               std::to_string(MAX_STATE_BYTES));
    }
    std::string text;
    if (!read_exactly(read, length, text)) {
        return std::unexpected("state blob: fewer than " + std::to_string(length) + " bytes");
    }

    auto root = record::parse(text);
    std::string().swap(text);  // the parsed tree holds what is needed
    if (!root) return std::unexpected("state blob: " + root.error());
    if (root->kind != record::Value::Kind::Object) {
        return std::unexpected(std::string("state blob: not a JSON object"));
    }
    bool repeated = false;
    member(*root, "version", repeated);
    const record::Value* params = member(*root, "params", repeated);
    record::Value* fields = member(*root, "fields", repeated);
    if (repeated) return std::unexpected(std::string("state blob: a key is given twice"));
    if (params == nullptr || params->kind != record::Value::Kind::Object) {
        return std::unexpected(std::string("state blob: \"params\" is not an object"));
    }
    if (fields == nullptr || fields->kind != record::Value::Kind::Object) {
        return std::unexpected(std::string("state blob: \"fields\" is not an object"));
    }

    Restore restore;
    for (std::size_t i = 0; i < fields->keys.size(); ++i) {
        record::Value& v = fields->items[i];
        if (v.kind != record::Value::Kind::String) {
            return std::unexpected("state blob: field \"" + fields->keys[i] + "\" is not a string");
        }
        // Moved, not copied: a field may be most of the blob.
        restore.fields.insert_or_assign(fields->keys[i], std::move(v.text));
    }

    const auto by_id = params_by_id(plugin);
    for (std::size_t i = 0; i < params->keys.size(); ++i) {
        const auto it = by_id.find(params->keys[i]);
        if (it == by_id.end()) continue;
        if (auto plain = entry_value(*it->second, params->items[i])) restore.params.emplace_back(it->second, *plain);
    }
    return restore;
}

}  // namespace

std::string save_state(Persistable& plugin, std::string_view version) {
    record::Writer w(record::Style::Compact);
    w.begin_object();
    w.key("version");
    w.string(version);
    w.key("params");
    w.begin_object();
    for (const auto& [id, param] : params_by_id(plugin)) {
        w.key(id);
        w.begin_object();
        w.key(kind_tag(param->kind()));
        switch (param->kind()) {
            case ParamKind::Float: w.f32(param->plain()); break;
            case ParamKind::Integer:
            case ParamKind::Choice: w.integer(param->int_value()); break;
            case ParamKind::Switch: w.boolean(param->is_on()); break;
        }
        w.end_object();
    }
    w.end_object();
    w.key("fields");
    w.begin_object();
    for (const auto& [key, text] : plugin.serialize_fields()) {
        w.key(key);
        w.string(text);
    }
    w.end_object();
    w.end_object();

    const std::string& json = w.text();
    std::string blob(LENGTH_BYTES, '\0');
    const auto length = static_cast<std::uint64_t>(json.size());
    for (std::size_t i = 0; i < LENGTH_BYTES; ++i) blob[i] = static_cast<char>((length >> (8 * i)) & 0xffu);
    blob += json;
    return blob;
}

record::Status load_state(Persistable& plugin, const StreamRead& read) {
    try {
        auto restore = read_blob(plugin, read);
        if (!restore) return std::unexpected(std::move(restore.error()));
        // Everything is checked; from here on the blob is applied whole.
        for (const auto& [param, plain] : restore->params) {
            param->set_plain(plain);
            param->request_snap();
        }
        plugin.deserialize_fields(restore->fields);
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string("state blob: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("state blob: unreadable"));
    }
}

}  // namespace framework

/*
 * Writes new presets from the current sound and edits the metadata or thumbnail of existing ones.
 * save copies the engine state, turns its custom tables into wavetable entries, stamps the
 * metadata and replaces the file. update_meta and embed_thumb supply an edit to rewrite, which
 * reads, checks, changes and writes the file as a value tree, so members outside the edit are
 * carried over. All three take the same per-path lock around the replacement, which orders them
 * within this process.
 */
#include "preset/save.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>

#include "ovp/in_place.h"
#include "paths/paths.h"
#include "preset/base64.h"

namespace preset {
namespace fs = std::filesystem;

namespace {

using audio::state::TesseluneState;
using record::Value;

// Rewrites of one file run one at a time, so a metadata edit and a thumbnail
// store never read the same old text and lose each other's change. Striped:
// two files may share a lock, which only serialises a little more.
std::mutex& file_lock(const fs::path& path) {
    static std::array<std::mutex, 64> locks;
    std::error_code ec;
    // Resolving links and relative parts gives two spellings of one path the same mutex. The weak
    // form also accepts a file that does not exist yet, as on a first save; if it fails, the path
    // is made absolute and tidied by text alone.
    fs::path key = fs::weakly_canonical(path, ec);
    if (ec) key = fs::absolute(path, ec).lexically_normal();
    return locks[std::hash<std::string>{}(key.string()) % locks.size()];
}

std::string embed_samples(const std::vector<float>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A non-finite sample would make the slot unloadable; it is stored as silence.
        const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        // Shifting the bits out fixes the byte order as little-endian on any host: 1.0f is
        // 0x3F800000 and is stored as 00 00 80 3F.
        const auto bits = std::bit_cast<std::uint32_t>(x);
        for (std::size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return base64_encode(bytes);
}

// Searches from the back to find the same one of several equal keys that sort_members keeps. The
// pointer leads into object.items and is valid only until a member is added.
Value* member(Value& object, std::string_view key) {
    for (std::size_t i = object.keys.size(); i-- > 0;) {
        if (object.keys[i] == key) return &object.items[i];
    }
    return nullptr;
}

// Replaces the last member of that name, or appends to both vectors in step. Appending may
// reallocate the items, so pointers from member() must be fetched again afterwards.
void set_member(Value& object, std::string_view key, Value value) {
    if (Value* m = member(object, key)) {
        *m = std::move(value);
    } else {
        object.keys.emplace_back(key);
        object.items.push_back(std::move(value));
    }
}

Value string_value(std::string text) {
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::move(text);
    return v;
}

// Reads a V2 file, lets `change` edit its value, and writes it back sorted.
template <class Change>
record::Status rewrite(const fs::path& path, std::string_view not_v2, Change&& change) {
    // Held from the read to the replacement. The mutex is not recursive, so `change` must not call
    // save or another rewriter.
    const std::lock_guard lock(file_lock(path));
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = record::parse(*text);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!is_v2(*value)) return std::unexpected(std::string(not_v2));
    // An error here, as in the checks above, returns before anything is written, so the file stays
    // as it was.
    if (auto s = change(*value); !s) return s;
    sort_members(*value);
    record::Writer w(record::Style::Pretty);
    w.value(*value);
    return paths::replace_file(path, w.text());
}

}  // namespace

record::Status save(const TesseluneState& engine, const std::optional<params::VisualSettings>& visual,
                    const std::optional<HostSnapshot>& host, const std::optional<record::Value>& liquid_lab,
                    const fs::path& path, PresetMeta meta) {
    return save(engine, visual, host, liquid_lab, path, std::move(meta), content_places());
}

record::Status save(const TesseluneState& engine, const std::optional<params::VisualSettings>& visual,
                    const std::optional<HostSnapshot>& host, const std::optional<record::Value>& liquid_lab,
                    const fs::path& path, PresetMeta meta, const ContentPlaces& places) {
    // What the reader would refuse is never written as if it were saved.
    if (auto fault = audio::state::unwritable(engine)) return std::unexpected("non salvabile: " + *fault);
    PresetFile file;
    // The tables are moved out below, so this works on a copy and leaves the caller's state whole.
    file.engine = engine.clone();
    ovp::FactoryRootCache cache;
    for (std::size_t k = 0; k < audio::state::CUSTOM_WAVE_SLOTS; ++k) {
        std::optional<std::vector<float>> samples = std::move(file.engine.custom_wavetables[k]);
        // A moved-from optional still counts as holding a value. Without the reset the engine
        // state would be written as if the slot still had a table.
        file.engine.custom_wavetables[k].reset();
        if (!samples) continue;
        WavetableEntry entry;
        // Index 0 becomes slot 4, with "custom_1" as its name when none is stored.
        entry.slot = FIRST_SLOT + k;
        entry.name = file.engine.custom_wavetable_names[k].value_or("custom_" + std::to_string(k + 1));
        if (const auto& stored = file.engine.custom_wavetable_paths[k]) {
            // A package reference is kept even when the package is not here;
            // a library path only when its file still exists.
            if (ovp::parse_pack_ref(*stored) ||
                ovp::resolve_wavetable_ref(*stored, places.wavetables, places.packages, cache)) {
                entry.ref = *stored;
            }
        }
        // An entry carries either a reference or its samples. A table whose library file is gone
        // is embedded, so the preset still holds its sound.
        if (!entry.ref) entry.embedded = embed_samples(*samples);
        file.wavetables.push_back(std::move(entry));
    }
    // A blank name is taken from the file, so "Dawn.tsl2" becomes "Dawn". The date and program
    // version are overwritten whatever the caller passed.
    if (is_blank(meta.name)) meta.name = path_stem(path);
    meta.created = today_iso();
    meta.app_version = std::string(APP_VERSION);
    file.meta = std::move(meta);
    file.visual = visual;
    file.host = host;
    file.liquid_lab = liquid_lab;

    // The text is built before locking; no old content is read, so the lock need only cover the
    // replacement.
    const std::string text = record::to_json(file, record::Style::Pretty);
    const std::lock_guard lock(file_lock(path));
    return paths::replace_file(path, text);
}

record::Status update_meta(const fs::path& path, const PresetMeta& meta) {
    return rewrite(path, "Metadata can only be edited on V2 presets", [&](Value& file) -> record::Status {
        std::optional<Value> old_thumb;
        if (Value* m = member(file, "meta"); m && m->kind == Value::Kind::Object) {
            // Copied, because the object that holds it is replaced below.
            if (Value* t = member(*m, "thumb"); t && !t->is_null()) old_thumb = *t;
        }
        // Going through the record's own writer and the parser turns the metadata into a value
        // without a second list of its field names. Unlike save, this keeps the caller's date and
        // version.
        auto fresh = record::parse(record::to_json(meta, record::Style::Compact));
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        if (!meta.thumb && old_thumb) set_member(*fresh, "thumb", std::move(*old_thumb));
        set_member(file, "meta", std::move(*fresh));
        return {};
    });
}

record::Status embed_thumb(const fs::path& path, std::span<const std::uint8_t> png) {
    return rewrite(path, "non è un preset V2", [&](Value& file) -> record::Status {
        Value* m = member(file, "meta");
        // A missing or null "meta" is created below, but one of another type is refused, not
        // overwritten.
        if (m && !m->is_null() && m->kind != Value::Kind::Object) {
            return std::unexpected(std::string("\"meta\" non è un oggetto: miniatura non salvata"));
        }
        if (!m || m->is_null()) {
            Value fresh;
            fresh.kind = Value::Kind::Object;
            set_member(file, "meta", std::move(fresh));
            // Looked up again, since set_member may have appended and moved the items.
            m = member(file, "meta");
        }
        set_member(*m, "thumb", string_value(base64_encode(png)));
        return {};
    });
}

std::string iso_date_of(std::int64_t unix_seconds) {
    // Civil from days: eras of 400 years from 0000-03-01, March-based months.
    const std::int64_t days = std::max<std::int64_t>(unix_seconds, 0) / 86400;
    // Day 0 moves from 1970-01-01 to 0000-03-01. Starting years in March puts the leap day last,
    // so it does not shift the months before it.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // For 2024-02-29, z is 739250, which gives era 5 and day 8765 of it. That yields yoe 23, doy
    // 365 and mp 11, hence day 29.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp 0 is March, so 10 and 11 are January and February, which belong to the next civil year.
    // For mp 11 the month is 2 and the year 23 + 2000 + 1 = 2024.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day));
    return buf;
}

std::string today_iso() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return iso_date_of(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace preset

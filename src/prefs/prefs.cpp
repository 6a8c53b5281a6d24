// Reading, normalising and writing the preferences file.
#include "prefs/prefs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <system_error>
#include <tuple>
#include <type_traits>

#include "paths/file_guards.h"

namespace prefs {
namespace {

template <class M>
struct Field {
    std::string_view key;
    M Prefs::*member;
};

template <class M>
constexpr Field<M> field(std::string_view key, M Prefs::*member) {
    return {key, member};
}

// One list drives both directions, so the file's key order is the table's.
constexpr auto FIELDS = std::make_tuple(
    field("show_v1_presets", &Prefs::show_v1_presets), field("preset_thumbnails", &Prefs::preset_thumbnails),
    field("theme_navy", &Prefs::theme_navy), field("library_grid", &Prefs::library_grid),
    field("bench_pulse", &Prefs::bench_pulse), field("render_half_rate", &Prefs::render_half_rate),
    field("snapshot_size", &Prefs::snapshot_size), field("video_quality", &Prefs::video_quality),
    field("photo_size", &Prefs::photo_size), field("video_size", &Prefs::video_size),
    field("video_fps", &Prefs::video_fps), field("keep_bounce_data", &Prefs::keep_bounce_data),
    field("first_run_done", &Prefs::first_run_done), field("units_imperial", &Prefs::units_imperial),
    field("freq_decimals", &Prefs::freq_decimals), field("note_stack", &Prefs::note_stack),
    field("note_choke", &Prefs::note_choke), field("bend_range", &Prefs::bend_range),
    field("dice_forge", &Prefs::dice_forge), field("key_hover_info", &Prefs::key_hover_info),
    field("audio_sample_rate", &Prefs::audio_sample_rate), field("audio_period", &Prefs::audio_period),
    field("audio_output", &Prefs::audio_output), field("audio_input", &Prefs::audio_input),
    field("midi_input", &Prefs::midi_input), field("bpm", &Prefs::bpm),
    field("preset_fade_ms", &Prefs::preset_fade_ms), field("drawers_open", &Prefs::drawers_open),
    field("update_check", &Prefs::update_check), field("update_notice_shown", &Prefs::update_notice_shown),
    field("update_dismissed", &Prefs::update_dismissed), field("author", &Prefs::author));

constexpr std::size_t FIELD_COUNT = std::tuple_size_v<decltype(FIELDS)>;
static_assert(FIELD_COUNT == 32);

constexpr std::array<record::FieldRule, FIELD_COUNT> RULES = std::apply(
    [](auto... f) { return std::array<record::FieldRule, FIELD_COUNT>{record::FieldRule{f.key, false, false}...}; },
    FIELDS);

// A null number reads as the field's default, as in every stored record.
template <class M>
record::Status read_member(const record::Value& v, M& into, const M& fallback) {
    if constexpr (std::is_same_v<M, bool>) return record::assign(record::read_bool(v), into);
    else if constexpr (std::is_same_v<M, std::string>) return record::assign(record::read_string(v), into);
    else if constexpr (std::is_same_v<M, float>) return record::assign(record::read_f32(v, fallback), into);
    else return record::assign(record::read_integer<M>(v, fallback), into);
}

template <class M>
void write_member(record::Writer& w, const M& value) {
    if constexpr (std::is_same_v<M, bool>) w.boolean(value);
    else if constexpr (std::is_same_v<M, std::string>) w.string(value);
    else if constexpr (std::is_same_v<M, float>) w.f32(value);
    else w.unsigned_integer(value);
}

// The photo sizes the export page offers; a stored one is held to them.
constexpr std::uint32_t MIN_PHOTO_SIZE = 512;
constexpr std::uint32_t MAX_PHOTO_SIZE = 4096;

void normalise(Prefs& p) {
    if (p.photo_size == 0) p.photo_size = std::max<std::uint32_t>(p.snapshot_size, 512);
    // A hand-edited size beyond the offered ones would ask the photo thread
    // for gigabytes; below them the photo is the live frame all the same.
    p.photo_size = std::clamp(p.photo_size, MIN_PHOTO_SIZE, MAX_PHOTO_SIZE);
    if (p.video_size == 0) p.video_size = 512;
    if (p.video_fps == 0) p.video_fps = 30;
    p.freq_decimals = std::clamp<std::uint8_t>(p.freq_decimals, 1, 3);
}

// The record is a few hundred bytes; anything near this is not ours.
constexpr std::uint64_t MAX_FILE_BYTES = 1u << 20;

// What stands where the file belongs.
struct FileRead {
    enum class Kind : std::uint8_t { Missing, Good, Broken, Refused } kind = Kind::Missing;
    Prefs prefs;
    std::string why;  // Broken and Refused
};

FileRead read_file(const paths::Path& path) {
    // A folder, a named pipe or a link to a device where the file belongs is
    // refused without blocking and without reading it.
    auto text = paths::read_own_file(path, MAX_FILE_BYTES, "larger than 1 MiB");
    if (!text) return {FileRead::Kind::Refused, {}, std::move(text.error())};
    if (!*text) return {};
    record::Result<Prefs> read = record::from_json<Prefs>(**text);
    if (!read) return {FileRead::Kind::Broken, {}, std::move(read.error())};
    return {FileRead::Kind::Good, std::move(*read), {}};
}

}  // namespace

record::Result<Prefs> Prefs::read_json(const record::Value& v) {
    if (v.kind != record::Value::Kind::Object) return std::unexpected(record::invalid_type(v, "struct Prefs"));
    const Prefs defaults;
    Prefs p;
    // The sizes' missing-key value is 0, which the loader's normalisation replaces.
    p.photo_size = 0;
    p.video_size = 0;
    record::Status s = record::read_struct(v, "Prefs", RULES, [&](std::size_t index, const record::Value& item) {
        record::Status r;
        std::size_t i = 0;
        std::apply([&](auto... f) { ((i++ == index ? (r = read_member(item, p.*f.member, defaults.*f.member), 0) : 0), ...); },
                   FIELDS);
        return r;
    });
    if (!s) return std::unexpected(std::move(s.error()));
    return p;
}

void write_json(record::Writer& w, const Prefs& p) {
    w.begin_object();
    std::apply([&](auto... f) { ((w.key(f.key), write_member(w, p.*f.member)), ...); }, FIELDS);
    w.end_object();
}

std::optional<paths::Path> prefs_path() {
    std::optional<paths::Path> root = paths::company_root();
    if (!root) return std::nullopt;
    return *root / paths::PRODUCT_FOLDER / "preferences.json";
}

Prefs load() {
    Prefs p;
    if (std::optional<paths::Path> path = prefs_path()) {
        FileRead read = read_file(*path);
        switch (read.kind) {
            case FileRead::Kind::Missing: break;
            case FileRead::Kind::Good:
                p = std::move(read.prefs);
                normalise(p);
                break;
            case FileRead::Kind::Broken:
                paths::say_once("Preferences not read, using the defaults: " + path->string() + ": " + read.why +
                                "; the file will be kept as preferences.json.bad");
                break;
            case FileRead::Kind::Refused:
                paths::say_once("Preferences not read, using the defaults: " + path->string() + ": " + read.why +
                                "; the file is left as it is");
                break;
        }
    }
    UNITS_IMPERIAL.store(p.units_imperial, std::memory_order_relaxed);
    return p;
}

void save(const Prefs& p) {
    UNITS_IMPERIAL.store(p.units_imperial, std::memory_order_relaxed);
    std::optional<paths::Path> path = prefs_path();
    if (!path) return;
    // A file the loader refused stays as it is; the settings then live in
    // memory only. One that does not parse is kept aside before it goes.
    // Every change saves: a failure is told once per reason, not per click.
    const auto not_saved = [&](const std::string& why) {
        paths::say_once("Preferences not saved: " + path->string() + ": " + why);
    };
    const FileRead there = read_file(*path);
    if (there.kind == FileRead::Kind::Refused) return;  // told when it was read
    if (there.kind == FileRead::Kind::Broken && !paths::keep_aside(*path)) {
        not_saved(there.why + "; it could not be kept as preferences.json.bad");
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) {
        not_saved(ec.message());
        return;
    }
    if (auto written = paths::replace_file(*path, record::to_json(p, record::Style::Pretty)); !written) {
        not_saved(written.error());
    }
}

}  // namespace prefs

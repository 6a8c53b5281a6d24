// The ".tsl2" preset file: its records, the test that tells a current
// preset from a bare engine state, and the texts they are written with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "lib/params/visual_settings.h"
#include "preset/host_snapshot.h"
#include "record/field_reader.h"
#include "record/json_writer.h"
#include "version/version.h"

namespace preset {

inline constexpr std::string_view FORMAT = "tesselune-preset";
inline constexpr std::uint32_t FORMAT_VERSION = 1;
inline constexpr std::string_view APP_VERSION = version::APP_VERSION;
inline constexpr std::string_view EXTENSION = "tsl2";
inline constexpr std::string_view V1_EXTENSION = "tlj";
// Wave ids of the four imported-table slots.
inline constexpr std::uint64_t FIRST_SLOT = 4;
inline constexpr std::uint64_t LAST_SLOT = 7;

struct PresetMeta {
    std::string name;
    std::string author;
    std::string category;
    std::vector<std::string> tags;
    std::string description;
    std::string created;      // UTC date of the last save, "2024-02-29"
    std::string app_version;  // of the program that saved
    std::optional<std::string> thumb;  // PNG bytes in Base64

    bool operator==(const PresetMeta&) const = default;
    static record::Result<PresetMeta> read_json(const record::Value& v);
};

struct WavetableEntry {
    std::uint64_t slot = 0;  // 4..7
    std::string name;
    std::optional<std::string> ref;       // "pack:{id}/{path}" or library-relative
    std::optional<std::string> embedded;  // little-endian f32 samples in Base64

    bool operator==(const WavetableEntry&) const = default;
    static record::Result<WavetableEntry> read_json(const record::Value& v);
};

struct PresetFile {
    std::string format{FORMAT};
    std::uint32_t version = FORMAT_VERSION;  // kept, never compared
    PresetMeta meta;
    audio::state::TesseluneState engine;
    std::optional<params::VisualSettings> visual;
    std::optional<HostSnapshot> host;
    std::optional<record::Value> liquid_lab;  // opaque: the visual field builds and applies it
    std::vector<WavetableEntry> wavetables;

    static record::Result<PresetFile> read_json(const record::Value& v);
    // With the engine state's warnings (tables left out) added to `warnings`.
    static record::Result<PresetFile> read_json(const record::Value& v, std::vector<std::string>& warnings);
};

void write_json(record::Writer& w, const PresetMeta& m);
void write_json(record::Writer& w, const WavetableEntry& e);
void write_json(record::Writer& w, const PresetFile& f);

// A current-generation preset: an object whose "format" is exactly the format
// text; "version" plays no part.
bool is_v2(const record::Value& v);

// Sorts the members of every object in `v` by key in byte order and keeps
// one member per key: of a key written twice, the last value.
void sort_members(record::Value& v);

// A preset file's text as every reader of the file sees it: parsed, with its
// members sorted as above, so records meet their members in byte order of
// the keys and never a repeated one.
record::Result<record::Value> parse_file_text(std::string_view text);

// The last path component without its last extension, invalid UTF-8 replaced;
// empty when the path has none.
std::string path_stem(const std::filesystem::path& path);

// Blank means empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace preset

// The user's preferences: one record in "preferences.json" in the product
// folder, read leniently (anything wrong gives the defaults) and written whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "paths/paths.h"
#include "prefs/units.h"
#include "record/field_reader.h"
#include "record/json_writer.h"

namespace prefs {

// Field order is the key order of the file.
struct Prefs {
    bool show_v1_presets = false;
    bool preset_thumbnails = true;
    bool theme_navy = false;
    bool library_grid = false;
    bool bench_pulse = true;
    bool render_half_rate = false;
    std::uint32_t snapshot_size = 1024;
    std::uint8_t video_quality = 2;  // 0 low, 1 medium, 2 high
    std::uint32_t photo_size = 512;
    std::uint32_t video_size = 512;
    std::uint32_t video_fps = 30;
    bool keep_bounce_data = true;
    bool first_run_done = false;
    bool units_imperial = false;
    std::uint8_t freq_decimals = 2;  // 1 to 3 after loading
    bool note_stack = true;
    bool note_choke = false;
    std::uint8_t bend_range = 2;  // semitones
    bool dice_forge = true;
    bool key_hover_info = true;
    std::uint32_t audio_sample_rate = 0;  // hertz; 0 = the runner's default
    std::uint32_t audio_period = 0;       // samples; 0 = the runner's default
    std::string audio_output;
    std::string audio_input;
    std::string midi_input;
    float bpm = 120.0f;
    float preset_fade_ms = 100.0f;
    std::uint32_t drawers_open = 257;  // one bit per drawer: oscillator (0) and filter (8)
    bool update_check = true;
    bool update_notice_shown = false;
    std::string update_dismissed;
    // The name the user saves presets under: the Author a preset made from
    // a package's one starts with (the last one saved with SAVE PRESET).
    std::string author;

    bool operator==(const Prefs&) const = default;

    // Strict reading of one JSON object: keys not in the record are skipped,
    // a missing key takes its missing-key value (photo_size and video_size 0),
    // no normalisation. Any wrong value or a repeated key fails.
    static record::Result<Prefs> read_json(const record::Value& v);
};

void write_json(record::Writer& w, const Prefs& p);

// company_root / "Tesselune V2" / "preferences.json"; nothing without a home folder.
std::optional<paths::Path> prefs_path();

// Never fails: a missing, unreadable or invalid file gives the defaults, and
// all but a missing one a line on standard error saying why, once per
// process. Only a regular file of at most 1 MiB is read, so a folder, a named
// pipe or a link to a device in its place neither blocks nor throws; such a
// file is left as it is, and one that does not parse stays until a save
// moves it aside. Sets UNITS_IMPERIAL.
Prefs load();

// Sets UNITS_IMPERIAL, then writes the whole record (pretty, no final newline)
// through a temporary file. A file load() would refuse is not written over,
// and one that does not parse is first moved to "preferences.json.bad"
// beside it. A failure is a line on standard error, once per reason.
void save(const Prefs& p);

}  // namespace prefs

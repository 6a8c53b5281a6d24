// AnaMark .tun tuning maps (format version 200): an absolute frequency for
// each of the 128 MIDI keys, read and written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "audio/state/tuning_table.h"
#include "record/json_value.h"

namespace scala {

// MIDI key 0 of twelve-tone equal temperament at 440 Hz, as the format fixes
// the decimal; .tun cents are measured from it.
inline constexpr double TUN_BASE_HZ = 8.1757989156437;

// Note lines a file may hold: a map sets 128 keys in each of a few sections,
// so a file past this is refused before it costs the editor seconds.
inline constexpr std::size_t MAX_TUN_NOTES = 4096;

struct TunTable {
    std::string name;  // [Info] Name without its quotes, or the caller's fallback
    audio::state::TuningTable frequencies;  // every entry finite and above zero
};

// Reads .tun text; "[Exact Tuning]" entries override "[Tuning]" ones.
record::Result<TunTable> parse_tun(std::string_view text, std::string_view fallback_name);

// Reads a whole file and parses it with the file stem as fallback name.
record::Result<TunTable> load_tun(const std::filesystem::path& path);

// The complete .tun text for the 128 frequencies. Cannot fail: a frequency
// that is not a finite number above zero is written as 1e-9 Hz.
std::string write_tun(std::string_view name, const audio::state::TuningTable& frequencies);

}  // namespace scala

// A take folder: the inputs of every recorded frame and the captured sound,
// kept so a recording can be rendered again offline at a larger size.
// timeline.bin is a JSON header line followed by tagged records; cym.f32
// and audio.f32 are raw little-endian floats; take.json describes the take.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cymatics/field_uniforms.h"
#include "lab_genesis/handed_off.h"
#include "lib/params/visual_settings.h"
#include "record/json_value.h"

namespace lab_genesis {

inline constexpr std::uint8_t TAG_FRAME = 0;
inline constexpr std::uint8_t TAG_SETTINGS = 1;
// Tag, time, view-projection, world selector and scope point count.
inline constexpr std::size_t FRAME_RECORD_FIXED_BYTES = 78;
inline constexpr std::size_t FRAME_RECORD_BYTES = FRAME_RECORD_FIXED_BYTES + cymatics::FIELD_UNIFORMS_BYTES;
inline constexpr std::size_t SETTINGS_RECORD_FIXED_BYTES = 5;
// Below this the bounce's grain and the audio clock make no sense.
inline constexpr double MIN_TAKE_SAMPLE_RATE = 8000.0;
// The highest rate the engine is run at (the standalone's own limit): a
// take declaring more is no recording of this program, and its rate would
// scale every read of its sound.
inline constexpr double MAX_TAKE_SAMPLE_RATE = 768000.0;
// What a take.json without a rate is read as.
inline constexpr double DEFAULT_TAKE_SAMPLE_RATE = 44100.0;
// A take shorter than this has nothing worth rendering again.
inline constexpr double MIN_TAKE_DURATION = 0.2;
inline constexpr std::size_t CYM_FRAME_BYTES = 12;   // X, Y, Z
inline constexpr std::size_t AUDIO_FRAME_BYTES = 8;  // left, right

// The largest files read whole. A description is a few hundred bytes; an hour
// of timeline at 120 frames a second is under 2 GiB.
inline constexpr std::uint64_t TAKE_JSON_MAX_BYTES = 1ull << 20;
inline constexpr std::uint64_t TIMELINE_MAX_BYTES = 2ull << 30;
// The most frames a timeline within that size holds in today's layout. A
// legacy record is a quarter of the size but decodes to the same frame, so
// without this a legacy file would decode to four times as much.
inline constexpr std::size_t TIMELINE_MAX_FRAMES = TIMELINE_MAX_BYTES / FRAME_RECORD_BYTES;
// A legacy timeline's file is held to as many frames, each with a settings
// record of up to 1 KiB beside it, by its size before any of it is read.
inline constexpr std::uint64_t LEGACY_TIMELINE_MAX_BYTES = 1ull << 30;
static_assert(TIMELINE_MAX_FRAMES * (FRAME_RECORD_FIXED_BYTES + cymatics::LEGACY_FIELD_UNIFORMS_BYTES +
                                     SETTINGS_RECORD_FIXED_BYTES + 1024) <=
              LEGACY_TIMELINE_MAX_BYTES);
// A declared duration past a day is no recording of this program: refused
// rather than rendered for ever.
inline constexpr double MAX_TAKE_DURATION = 86400.0;

inline constexpr std::string_view TIMELINE_FILE = "timeline.bin";
inline constexpr std::string_view CYM_FILE = "cym.f32";
inline constexpr std::string_view AUDIO_FILE = "audio.f32";
inline constexpr std::string_view TAKE_FILE = "take.json";

// One recorded GUI frame: what the renderer was handed.
struct TakeFrame {
    double t = 0.0;  // seconds from RECORD on the GUI clock
    std::array<float, 16> view_proj{};
    std::uint8_t world = 0;  // 0 plate world, any other the scope world
    std::uint32_t scope_count = 0;
    cymatics::FieldUniforms uniforms;
    std::size_t settings = 0;  // index into Timeline::settings
};

struct Timeline {
    double sample_rate = MIN_TAKE_SAMPLE_RATE;  // from take.json; the header's is not read back
    std::vector<params::VisualSettings> settings;
    // Up to gigabytes: freed without waiting for the system to take it back.
    std::vector<TakeFrame, HandedOffAllocator<TakeFrame>> frames;
};

struct TakeInfo {
    double sample_rate = DEFAULT_TAKE_SAMPLE_RATE;
    double duration = 0.0;
};

// The engine's rate as a take stores it: never below 8000 Hz.
double take_sample_rate(double engine_rate);

// The first line of timeline.bin, line feed included.
std::string timeline_header(double sample_rate);

void append_frame_record(std::string& out, double t, const std::array<float, 16>& view_proj, std::uint8_t world,
                         std::uint32_t scope_count, const cymatics::FieldUniforms& uniforms);
void append_settings_record(std::string& out, const params::VisualSettings& settings);

// The take description; `preview` is the live MP4's file name, nothing when
// it is not valid UTF-8.
std::string take_json_text(double duration, const std::optional<std::string>& preview, double sample_rate);

// The description's rate and duration; a duration missing or below 0.2 s
// gives "take too short (or empty)", one above a day "take too long (more
// than 24 h)", a rate that is written but is no number from 8000 to 768000
// "sample rate of <r> Hz not supported (8000 to 768000 Hz)" with <r> as the
// file writes it.
record::Result<TakeInfo> read_take_json(std::string_view text);
// Only the duration, as RECORD stop shows it; nothing when missing.
std::optional<double> take_duration(std::string_view text);

// The whole timeline.bin. A record cut by the end of the file ends the
// reading; the frames before it are kept. More frames than
// TIMELINE_MAX_FRAMES are refused before any is decoded. A set `stop` ends
// the decoding with "cancelled".
record::Result<Timeline> read_timeline(std::span<const std::byte> bytes, const std::atomic<bool>* stop = nullptr);

// A take's timeline.bin read and decoded as above. Its header decides the
// size it may have (TIMELINE_MAX_BYTES, a legacy one LEGACY_TIMELINE_MAX_BYTES):
// a larger file is refused before the rest of it is read.
record::Result<Timeline> read_timeline_file(const std::filesystem::path& path, const std::atomic<bool>* stop = nullptr);

// A file of a take folder read whole: regular files only, at most
// `max_bytes` ("<name> is larger than <n> MiB"); other failures are the
// system's error text. A set `stop` ends the read with "cancelled".
record::Result<std::string> read_file_text(const std::filesystem::path& path,
                                           std::uint64_t max_bytes = TAKE_JSON_MAX_BYTES,
                                           const std::atomic<bool>* stop = nullptr);

}  // namespace lab_genesis

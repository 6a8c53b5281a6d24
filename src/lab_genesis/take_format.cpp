/*
 * Writes and reads a recorded take: a JSON description and a binary timeline. A timeline is one
 * JSON header line followed by tagged records, settings as length-prefixed JSON and frames as raw
 * bytes; a frame belongs to the last readable settings before it. The append functions and the
 * reader rely on the same byte offsets, so a change to one needs the other changed too.
 * read_timeline_file picks a size limit from the header, loads the file and passes the bytes to
 * read_timeline, which counts the frames before it decodes them.
 */
#include "lab_genesis/take_format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "paths/file_guards.h"
#include "record/json_writer.h"
#include "record/utf8.h"

namespace lab_genesis {

namespace {

// Copies the object's bytes as they lie in memory, so T must be trivially copyable and the file
// has the byte order of the machine that wrote it.
template <class T>
void append_raw(std::string& out, const T& value) {
    const auto* bytes = reinterpret_cast<const char*>(&value);
    out.append(bytes, sizeof(T));
}

// Uses memcpy because fields fall on unaligned offsets, such as a double one byte into a record.
// Nothing is checked here: the caller makes sure that sizeof(T) bytes follow `at`.
template <class T>
T read_raw(std::span<const std::byte> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

}  // namespace

// Both writers pass their rate through this, so an engine rate of 4000 is stored as 8000 and
// read_take_json does not refuse it as too low.
double take_sample_rate(double engine_rate) { return std::max(engine_rate, MIN_TAKE_SAMPLE_RATE); }

std::string timeline_header(double sample_rate) {
    record::Writer w(record::Style::Compact);
    w.begin_object();
    w.key("field_bytes");
    w.unsigned_integer(cymatics::FIELD_UNIFORMS_BYTES);
    w.key("sample_rate");
    w.f64(take_sample_rate(sample_rate));
    w.key("version");
    w.integer(1);
    w.end_object();
    // read_timeline ends the header at the first newline, so the JSON before it has to stay on one
    // line.
    return w.take() + '\n';
}

// The order of the fields is the layout read_timeline decodes by fixed offsets: tag at 0, t at 1,
// view_proj at 9, world at 73, scope_count at 74, uniforms from 78. They are appended one by one
// because a struct written whole could bring padding with it.
void append_frame_record(std::string& out, double t, const std::array<float, 16>& view_proj, std::uint8_t world,
                         std::uint32_t scope_count, const cymatics::FieldUniforms& uniforms) {
    out.reserve(out.size() + FRAME_RECORD_BYTES);
    append_raw(out, TAG_FRAME);
    append_raw(out, t);
    append_raw(out, view_proj);
    append_raw(out, world);
    append_raw(out, scope_count);
    append_raw(out, uniforms);
}

void append_settings_record(std::string& out, const params::VisualSettings& settings) {
    const std::string text = record::to_json(settings, record::Style::Compact);
    append_raw(out, TAG_SETTINGS);
    // The length is in bytes and comes before the text, so a reader can step over settings it
    // cannot parse.
    append_raw(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

std::string take_json_text(double duration, const std::optional<std::string>& preview, double sample_rate) {
    record::Writer w(record::Style::Pretty);
    w.begin_object();
    w.key("audio_format");
    w.string("f32le x2 interleaved");
    w.key("cym_format");
    w.string("f32le x3 interleaved");
    w.key("duration");
    w.f64(duration);
    w.key("preview");
    // A missing preview is written as null, so the key is there in either case.
    if (preview)
        w.string(*preview);
    else
        w.null();
    w.key("sample_rate");
    w.f64(take_sample_rate(sample_rate));
    w.key("version");
    w.integer(1);
    w.end_object();
    return w.take();
}

namespace {

// Null when the key is missing or the value is no object; of equal keys the first wins. The
// pointer reaches into `object` and is valid only as long as that is.
const record::Value* member_value(const record::Value& object, std::string_view name) {
    if (object.kind != record::Value::Kind::Object) return nullptr;
    for (std::size_t i = 0; i < object.keys.size(); ++i) {
        if (object.keys[i] == name) return &object.items[i];
    }
    return nullptr;
}

// Only JSON numbers count: a string such as "48000" gives nothing, and neither does null.
std::optional<double> number_of(const record::Value& v) {
    switch (v.kind) {
    case record::Value::Kind::Unsigned: return static_cast<double>(v.unsigned_integer);
    case record::Value::Kind::Integer: return static_cast<double>(v.integer);
    case record::Value::Kind::Float: return v.number;
    default: return std::nullopt;
    }
}

std::optional<double> number_member(const record::Value& object, std::string_view name) {
    const record::Value* v = member_value(object, name);
    return v ? number_of(*v) : std::nullopt;
}

// The header line's "field_bytes", which names the record layout; 0 when it
// has none.
record::Result<std::uint64_t> header_field_bytes(std::string_view header_text) {
    auto header = record::parse(header_text);
    if (!header) return std::unexpected("timeline header: " + header.error());
    // Stays 0 when the header is no object or the field is not an unsigned integer; that is no
    // error here, as read_timeline compares the result with the sizes it knows.
    std::uint64_t field_bytes = 0;
    if (header->kind == record::Value::Kind::Object) {
        for (std::size_t i = 0; i < header->keys.size(); ++i) {
            if (header->keys[i] == "field_bytes" && header->items[i].kind == record::Value::Kind::Unsigned)
                field_bytes = header->items[i].unsigned_integer;
        }
    }
    return field_bytes;
}

// The frame records after the first settings record, walking the records
// without decoding them: an upper bound on the frames kept.
std::size_t frame_records(std::span<const std::byte> bytes, std::size_t at, std::size_t record_bytes) {
    const std::size_t end = bytes.size();
    std::size_t frames = 0;
    bool settings_seen = false;
    while (at < end) {
        const auto tag = static_cast<std::uint8_t>(bytes[at]);
        if (tag == TAG_SETTINGS) {
            if (end - at < SETTINGS_RECORD_FIXED_BYTES) break;
            const auto n = read_raw<std::uint32_t>(bytes, at + 1);
            // Compared by subtraction, which the check above keeps from going below zero, so `at`
            // never moves past the end. With 100 bytes left, 5 of them tag and length, n = 95 fits
            // and n = 96 ends the count.
            if (end - at - SETTINGS_RECORD_FIXED_BYTES < n) break;
            at += SETTINGS_RECORD_FIXED_BYTES + n;
            // Set for unreadable settings too, which read_timeline skips. Frames after them may be
            // counted here and dropped there, hence an upper bound.
            settings_seen = true;
        } else if (tag == TAG_FRAME) {
            if (end - at < record_bytes) break;
            if (settings_seen) ++frames;
            at += record_bytes;
        } else {
            // An unknown tag just ends the count; naming the error is left to read_timeline.
            break;
        }
    }
    return frames;
}

// The value as take.json wrote it, cut short and kept on one line: a
// refusal names what the file says, not what a double made of it.
std::string written_value(const record::Value& v) {
    using Kind = record::Value::Kind;
    constexpr std::size_t MAX_SHOWN = 40;
    std::string out;
    switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "true" : "false";
    case Kind::Unsigned: return std::to_string(v.unsigned_integer);
    case Kind::Integer: return std::to_string(v.integer);
    case Kind::Array: return "[\u2026]";
    case Kind::Object: return "{\u2026}";
    case Kind::Float: out = v.text; break;
    case Kind::String: out = v.text; break;
    }
    // The text is cut before it is cleaned, and the ellipsis is added last, so it appears only
    // when something was dropped.
    const std::size_t keep = record::prefix_bytes(out, MAX_SHOWN);
    const bool cut = keep < out.size();
    out = record::to_utf8_lossy(std::string_view(out).substr(0, keep));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    if (cut) out += "\u2026";
    return v.kind == Kind::String ? "\"" + out + "\"" : out;
}

}  // namespace

// The duration is checked before the rate, so a take wrong in both is refused for its duration.
// Other keys, the version among them, are not looked at.
record::Result<TakeInfo> read_take_json(std::string_view text) {
    auto parsed = record::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    TakeInfo info;
    const auto duration = number_member(*parsed, "duration");
    // Written so a NaN duration is refused as well.
    if (!duration || !(*duration >= MIN_TAKE_DURATION)) return std::unexpected("take too short (or empty)");
    if (*duration > MAX_TAKE_DURATION) return std::unexpected("take too long (more than 24 h)");
    info.duration = *duration;
    // A description without a rate (an older take's) is read at the engine's
    // default rate. A rate that is written must be one the engine runs at:
    // the writer never stores less than 8000 Hz, so less is no take of ours.
    const record::Value* written = member_value(*parsed, "sample_rate");
    // Only a missing key falls back to the default. A rate written as null or as a string is
    // present, gives no number below and is refused.
    if (written == nullptr) {
        info.sample_rate = DEFAULT_TAKE_SAMPLE_RATE;
        return info;
    }
    const auto rate = number_of(*written);
    if (!rate || !(*rate >= MIN_TAKE_SAMPLE_RATE && *rate <= MAX_TAKE_SAMPLE_RATE)) {
        char range[48];
        std::snprintf(range, sizeof range, " Hz not supported (%.0f to %.0f Hz)", MIN_TAKE_SAMPLE_RATE,
                      MAX_TAKE_SAMPLE_RATE);
        return std::unexpected("sample rate of " + written_value(*written) + range);
    }
    info.sample_rate = *rate;
    return info;
}

// Applies no limits: a take too short for read_take_json still reports its duration.
std::optional<double> take_duration(std::string_view text) {
    auto parsed = record::parse(text);
    if (!parsed) return std::nullopt;
    return number_member(*parsed, "duration");
}

record::Result<Timeline> read_timeline(std::span<const std::byte> bytes, const std::atomic<bool>* stop) {
    const auto* begin = bytes.data();
    const auto* newline = std::find(begin, begin + bytes.size(), std::byte{'\n'});
    if (newline == begin + bytes.size()) return std::unexpected("timeline: no header");
    const std::string_view header_text(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(newline - begin));
    auto field_bytes_read = header_field_bytes(header_text);
    if (!field_bytes_read) return std::unexpected(field_bytes_read.error());
    const std::uint64_t field_bytes = *field_bytes_read;
    // The size of the uniforms block tells the layouts apart: current blocks are copied as they
    // are, legacy ones widened.
    if (field_bytes != cymatics::FIELD_UNIFORMS_BYTES && field_bytes != cymatics::LEGACY_FIELD_UNIFORMS_BYTES) {
        return std::unexpected("timeline from a different build (FieldUniforms " + std::to_string(field_bytes) + " vs " +
                               std::to_string(cymatics::FIELD_UNIFORMS_BYTES) + " or legacy " +
                               std::to_string(cymatics::LEGACY_FIELD_UNIFORMS_BYTES) + ")");
    }

    Timeline timeline;
    std::optional<std::size_t> current;  // index of the settings in force
    std::size_t at = static_cast<std::size_t>(newline - begin) + 1;
    const std::size_t end = bytes.size();
    // Room for the frames there are, counted before any is decoded.
    const std::size_t frames = frame_records(bytes, at, FRAME_RECORD_FIXED_BYTES + field_bytes);
    // Checked before the reserve, so the file's contents cannot make it ask for room beyond the
    // limit.
    if (frames > TIMELINE_MAX_FRAMES) {
        return std::unexpected("timeline: more than " + std::to_string(TIMELINE_MAX_FRAMES) + " frames");
    }
    timeline.frames.reserve(frames);
    // Half a million legacy frames take tens of seconds to decode; a cancel
    // or a closing editor must not wait for them.
    constexpr std::size_t RECORDS_PER_STOP_CHECK = 1024;
    for (std::size_t records = 0; at < end; ++records) {
        // Settings and frames both count as records, and the check falls on 0, 1024, 2048 and so
        // on, so a stop that is already set is seen before anything is decoded. With a null `stop`
        // the reading cannot be cancelled.
        if (stop && records % RECORDS_PER_STOP_CHECK == 0 && stop->load(std::memory_order_relaxed)) {
            return std::unexpected("cancelled");
        }
        const auto tag = static_cast<std::uint8_t>(bytes[at]);
        if (tag == TAG_SETTINGS) {
            // A record cut off by the end of the bytes ends the walk without an error, and the
            // frames before it are kept.
            if (end - at < SETTINGS_RECORD_FIXED_BYTES) break;
            const auto n = read_raw<std::uint32_t>(bytes, at + 1);
            if (end - at - SETTINGS_RECORD_FIXED_BYTES < n) break;
            const std::string_view text(reinterpret_cast<const char*>(begin + at + SETTINGS_RECORD_FIXED_BYTES), n);
            // Moved on before the parsing, so that each `continue` below goes to the next record
            // and does not meet this one again.
            at += SETTINGS_RECORD_FIXED_BYTES + n;
            auto value = record::parse(text);
            if (!value) continue;
            auto settings = params::VisualSettings::read_json(*value);
            if (!settings) continue;  // the previous settings stay in force
            timeline.settings.push_back(*settings);
            // Frames hold this index and not a pointer, because the vector may move its elements
            // as it grows. Unreadable settings take no index: if the second of three cannot be
            // read, the third gets 1.
            current = timeline.settings.size() - 1;
        } else if (tag == TAG_FRAME) {
            const std::size_t record_bytes = FRAME_RECORD_FIXED_BYTES + field_bytes;
            if (end - at < record_bytes) break;
            // A frame before the first readable settings has none to refer to; it is stepped over,
            // not refused.
            if (current) {
                TakeFrame& f = timeline.frames.emplace_back();
                f.t = read_raw<double>(bytes, at + 1);
                f.view_proj = read_raw<std::array<float, 16>>(bytes, at + 9);
                f.world = static_cast<std::uint8_t>(bytes[at + 73]);
                f.scope_count = read_raw<std::uint32_t>(bytes, at + 74);
                const auto block = bytes.subspan(at + FRAME_RECORD_FIXED_BYTES, field_bytes);
                if (field_bytes == cymatics::FIELD_UNIFORMS_BYTES)
                    std::memcpy(&f.uniforms, block.data(), field_bytes);
                else
                    f.uniforms = cymatics::widen_legacy_frame(block.first<cymatics::LEGACY_FIELD_UNIFORMS_BYTES>());
                f.settings = *current;
            }
            at += record_bytes;
        } else {
            // Without a known tag the record's length is unknown too, so the next one cannot be
            // found. Unlike a cut-off end, this refuses the whole timeline.
            return std::unexpected("timeline: unknown record");
        }
    }
    // Also reached when there are frames but no settings before them could be read.
    if (timeline.frames.empty()) return std::unexpected("timeline: no frames");
    return timeline;
}

namespace {

// The shift divides by 1048576 and drops the remainder, so the limit shows in whole MiB.
std::string larger_than(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return record::to_utf8_lossy(path.filename().string()) + " is larger than " + std::to_string(max_bytes >> 20) +
           " MiB";
}

}  // namespace

record::Result<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes,
                                           const std::atomic<bool>* stop) {
    return paths::read_regular_file(path, max_bytes, larger_than(path, max_bytes), stop);
}

record::Result<Timeline> read_timeline_file(const std::filesystem::path& path, const std::atomic<bool>* stop) {
    // The header line alone first: a legacy file is held to a smaller size,
    // which must refuse it before gigabytes are read.
    std::uint64_t max_bytes = TIMELINE_MAX_BYTES;
    {
        auto file = paths::open_regular_file(path);
        if (!file) return std::unexpected(std::move(file.error()));
        std::array<char, 4096> head{};
        const std::int64_t got = file->read(head.data(), head.size());
        if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
        const std::string_view text(head.data(), static_cast<std::size_t>(got));
        // A header that does not end within the bytes read, or cannot be parsed, is not refused
        // here: the larger limit stays and read_timeline reports what is wrong with it.
        if (const std::size_t newline = text.find('\n'); newline != std::string_view::npos) {
            const auto field_bytes = header_field_bytes(text.substr(0, newline));
            if (field_bytes && *field_bytes == cymatics::LEGACY_FIELD_UNIFORMS_BYTES) max_bytes = LEGACY_TIMELINE_MAX_BYTES;
        }
    }
    // Its bytes are freed as the frames are: without waiting.
    std::vector<char, HandedOffAllocator<char>> bytes;
    // Reserving the size first spares the buffer from growing step by step, where each growth
    // would copy what is already there and free another block.
    auto read = paths::read_regular_file_into(
        path, max_bytes, larger_than(path, max_bytes), stop, [&](std::size_t size) { bytes.reserve(size); },
        [&](std::string_view step) { bytes.insert(bytes.end(), step.begin(), step.end()); });
    if (!read) return std::unexpected(std::move(read.error()));
    // The frames are copied out of `bytes`, so the buffer may go when this returns.
    return read_timeline(std::as_bytes(std::span(bytes.data(), bytes.size())), stop);
}

}  // namespace lab_genesis

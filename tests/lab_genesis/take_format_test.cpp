/*
 * Pins the bytes of a recorded take and what the readers make of them. A take has a JSON
 * description and a timeline: one JSON header line, then tagged records, where a settings record
 * governs the frames after it until the next good one. The append functions add to a string, so
 * the tests build a timeline record by record, then damage or cut it. Readers return a value or an
 * error text, and each test asserts which one it has before opening it.
 */
#include "lab_genesis/take_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "record/json_writer.h"
#include "support/scratch.h"

namespace lab_genesis {
namespace {

// Values depend on the seed and the index, so a mixed-up frame or a shifted entry shows. With seed
// 7, mode_a[3] starts with 10 and mode_b[3] ends with 4.
cymatics::FieldUniforms sample_block(float seed) {
    cymatics::FieldUniforms u;
    u.shape = 3;
    u.num_modes = 127;
    u.time = seed;
    u.sand_tint = {0.1f, 0.2f, 0.3f, seed};
    for (std::size_t i = 0; i < cymatics::MAX_FIELD_MODES; ++i) {
        u.mode_a[i] = {seed + static_cast<float>(i), 1.0f, 2.0f, 3.0f};
        u.mode_b[i] = {4.0f, 5.0f, 6.0f, seed - static_cast<float>(i)};
    }
    return u;
}

// Sixteen different values from -2.0 to 5.5 in steps of 0.5, all exact in a float, so a swapped or
// transposed entry cannot go unnoticed.
std::array<float, 16> sample_matrix() {
    std::array<float, 16> m{};
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(i) * 0.5f - 2.0f;
    return m;
}

params::VisualSettings look(float exposure) {
    params::VisualSettings s;
    s.exposure = exposure;
    return s;
}

// The span only borrows the string. Passing a temporary, as the cut tests do, works because it
// lives until read_timeline returns; the timeline is used after that, so it must not point into
// these bytes.
std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A whole frame record of world 0 and scope count 512; only the time and the block's seed vary.
std::string frame_record(double t, float seed) {
    std::string out;
    append_frame_record(out, t, sample_matrix(), 0, 512, sample_block(seed));
    return out;
}

TEST(TakeFormat, HeaderLineIsCompactSortedAndNeverBelow8000Hz) {
    EXPECT_EQ(timeline_header(48000.0), "{\"field_bytes\":4304,\"sample_rate\":48000.0,\"version\":1}\n");
    EXPECT_EQ(timeline_header(44100.0), "{\"field_bytes\":4304,\"sample_rate\":44100.0,\"version\":1}\n");
    // 4000 is under the floor and is written as 8000.0. Whole rates keep their ".0", so the file
    // shows a real number, not an integer.
    EXPECT_EQ(timeline_header(4000.0), "{\"field_bytes\":4304,\"sample_rate\":8000.0,\"version\":1}\n");
    EXPECT_EQ(timeline_header(22050.5), "{\"field_bytes\":4304,\"sample_rate\":22050.5,\"version\":1}\n");
}

// The layout is packed: tag at 0, time at 1, matrix at 9, world at 73, scope count at 74, block at
// 78. That is 1 + 8 + 64 + 1 + 4 + 4304 = 4382 bytes.
TEST(TakeFormat, FrameRecordHoldsEveryFieldAtItsOffset) {
    const cymatics::FieldUniforms block = sample_block(7.0f);
    const std::array<float, 16> m = sample_matrix();
    std::string out;
    // Four different bytes in the scope count make its byte order visible: D4 must come first and
    // A1 last.
    append_frame_record(out, 1.25, m, 2, 0xA1B2C3D4u, block);
    ASSERT_EQ(out.size(), 4382u);
    EXPECT_EQ(out[0], '\0');
    double t = 0.0;
    // Copied out, not cast: offset 1 is not aligned for a double.
    std::memcpy(&t, out.data() + 1, 8);
    EXPECT_EQ(t, 1.25);
    EXPECT_EQ(std::memcmp(out.data() + 9, m.data(), 64), 0);
    EXPECT_EQ(static_cast<unsigned char>(out[73]), 2u);
    // Little-endian u32.
    EXPECT_EQ(static_cast<unsigned char>(out[74]), 0xD4u);
    EXPECT_EQ(static_cast<unsigned char>(out[77]), 0xA1u);
    EXPECT_EQ(std::memcmp(out.data() + 78, &block, 4304), 0);
}

TEST(TakeFormat, SettingsRecordIsTagLengthAndCompactJson) {
    const params::VisualSettings s = look(0.5f);
    std::string out;
    append_settings_record(out, s);
    const std::string text = record::to_json(s, record::Style::Compact);
    // Five bytes stand before the text: one for the tag, four for the length. The length lets a
    // reader step over the JSON without parsing it.
    ASSERT_EQ(out.size(), 5 + text.size());
    EXPECT_EQ(out[0], '\1');
    std::uint32_t n = 0;
    std::memcpy(&n, out.data() + 1, 4);
    EXPECT_EQ(n, text.size());
    EXPECT_EQ(out.substr(5), text);
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
}

TEST(TakeFormat, TakeJsonByteForByte) {
    EXPECT_EQ(take_json_text(2.5, "tesselune_1700000000.mp4", 48000.0),
              "{\n"
              "  \"audio_format\": \"f32le x2 interleaved\",\n"
              "  \"cym_format\": \"f32le x3 interleaved\",\n"
              "  \"duration\": 2.5,\n"
              "  \"preview\": \"tesselune_1700000000.mp4\",\n"
              "  \"sample_rate\": 48000.0,\n"
              "  \"version\": 1\n"
              "}");
    // With no preview the key stays and holds null, and the rate is raised to the floor just as in
    // the timeline header.
    EXPECT_EQ(take_json_text(0.0, std::nullopt, 4000.0),
              "{\n"
              "  \"audio_format\": \"f32le x2 interleaved\",\n"
              "  \"cym_format\": \"f32le x3 interleaved\",\n"
              "  \"duration\": 0.0,\n"
              "  \"preview\": null,\n"
              "  \"sample_rate\": 8000.0,\n"
              "  \"version\": 1\n"
              "}");
}

TEST(TakeFormat, TakeJsonReading) {
    // `rate` decides the branch taken below; `error` is compared only when it is NaN.
    struct Case {
        const char* text;
        double rate;  // NaN: refused
        const char* error;
    };
    // The shortest length accepted is 0.2, and a missing or non-numeric duration gets the same
    // message as a short one. Rates are compared as doubles, fine enough to tell 768000.0000001
    // from 768000. In an error the rate is quoted from the file: an array shrinks to its brackets,
    // and a long string keeps 40 characters with its line break turned into a space.
    const Case cases[] = {
        {R"({"duration":1.5,"sample_rate":96000.0})", 96000.0, ""},
        {R"({"duration":1.5,"sample_rate":96000})", 96000.0, ""},
        // No rate at all: a take of an older build, at the engine's default.
        {R"({"duration":1.5})", 44100.0, ""},
        {R"({"duration":0.2,"sample_rate":48000.0})", 48000.0, ""},
        {R"({"duration":0.19,"sample_rate":48000.0})", NAN, "take too short (or empty)"},
        {R"({"duration":0.0})", NAN, "take too short (or empty)"},
        {R"({"sample_rate":48000.0})", NAN, "take too short (or empty)"},
        {R"({"duration":"5"})", NAN, "take too short (or empty)"},
        // Only the rates the engine runs: a rate scales every read of the sound.
        {R"({"duration":1,"sample_rate":192000.0})", 192000.0, ""},
        {R"({"duration":1,"sample_rate":768000})", 768000.0, ""},
        {R"({"duration":1,"sample_rate":8000})", 8000.0, ""},
        {R"({"duration":1,"sample_rate":44100.5})", 44100.5, ""},
        // A rate that is written but is none the engine runs is refused, named
        // as the file writes it.
        {R"({"duration":1,"sample_rate":768001})", NAN, "sample rate of 768001 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":768000.0000001})", NAN,
         "sample rate of 768000.0000001 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":1e308})", NAN, "sample rate of 1e308 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":-1e308})", NAN, "sample rate of -1e308 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":4000})", NAN, "sample rate of 4000 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":7999.999})", NAN, "sample rate of 7999.999 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":0})", NAN, "sample rate of 0 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":-48000})", NAN, "sample rate of -48000 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":4.9e-324})", NAN, "sample rate of 4.9e-324 Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":"48000"})", NAN,
         "sample rate of \"48000\" Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":null})", NAN, "sample rate of null Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":true})", NAN, "sample rate of true Hz not supported (8000 to 768000 Hz)"},
        {R"({"duration":1,"sample_rate":[48000]})", NAN,
         "sample rate of [\u2026] Hz not supported (8000 to 768000 Hz)"},
        // A long or many-line text is cut and kept on one line.
        {R"({"duration":1,"sample_rate":"48\n000 Hz, recorded on the big machine in the hall"})", NAN,
         "sample rate of \"48 000 Hz, recorded on the big machine i\u2026\" Hz not supported (8000 to 768000 Hz)"},
    };
    for (const Case& c : cases) {
        const auto info = read_take_json(c.text);
        // NaN is unequal even to itself, so the marker has to be tested with isnan.
        if (std::isnan(c.rate)) {
            // The text after << is built only when the assertion fails, which is just when `info`
            // holds a value to print. The other branch reads error() on the same terms.
            ASSERT_FALSE(info) << c.text << " read as " << info->sample_rate;
            EXPECT_EQ(info.error(), c.error) << c.text;
        } else {
            ASSERT_TRUE(info) << c.text << ": " << info.error();
            EXPECT_EQ(info->sample_rate, c.rate) << c.text;
        }
    }
    EXPECT_FALSE(read_take_json("{\"duration\":"));
    EXPECT_EQ(take_duration(take_json_text(3.25, "x.mp4", 48000.0)), 3.25);
    // A missing duration is no value here, whereas read_take_json reports it as a take too short.
    EXPECT_EQ(take_duration("{}"), std::nullopt);
}

TEST(TakeFormat, ReaderMessages) {
    std::string settings;
    append_settings_record(settings, look(0.5f));
    const std::string frame = frame_record(0.1, 1.0f);
    const std::string header = timeline_header(48000.0);
    struct Case {
        std::string bytes;
        std::string error;
    };
    // Without a line break there is no header at all; with one, the line must parse. An absent
    // field_bytes and the non-integer 4304.0 both count as 0. Tag 2 is unknown and fails the whole
    // read, even after a good frame. In the last case the only frame comes before any settings, so
    // it is skipped and none are left.
    const Case cases[] = {
        {"{\"field_bytes\":4304}", "timeline: no header"},
        {"{\"field_bytes\":4304\n", "timeline header: "},
        {"{\"sample_rate\":48000.0}\n",
         "timeline from a different build (FieldUniforms 0 vs 4304 or legacy 976)"},
        {"{\"field_bytes\":4304.0}\n",
         "timeline from a different build (FieldUniforms 0 vs 4304 or legacy 976)"},
        {"{\"field_bytes\":1000}\n",
         "timeline from a different build (FieldUniforms 1000 vs 4304 or legacy 976)"},
        {header + settings + frame + "\x02", "timeline: unknown record"},
        {header, "timeline: no frames"},
        {header + frame + settings, "timeline: no frames"},
    };
    for (const Case& c : cases) {
        const auto timeline = read_timeline(bytes_of(c.bytes));
        // This must stop the test on failure, as error() may be read only when there is no
        // timeline.
        ASSERT_FALSE(timeline) << c.error;
        // The JSON reader's own text follows the prefix.
        if (c.error.ends_with(": "))
            EXPECT_TRUE(timeline.error().starts_with(c.error) && timeline.error().size() > c.error.size())
                << timeline.error();
        else
            EXPECT_EQ(timeline.error(), c.error);
    }
}

TEST(TakeFormat, RoundTripAndCutLastRecord) {
    std::string bytes = timeline_header(48000.0);
    append_settings_record(bytes, look(0.5f));
    bytes += frame_record(0.0, 1.0f);
    bytes += frame_record(0.033, 2.0f);
    append_settings_record(bytes, look(0.9f));
    bytes += frame_record(0.066, 3.0f);
    // The end of the third frame. The cuts below are counted from here, so three frames are
    // complete in each of them.
    const std::size_t whole = bytes.size();
    bytes += frame_record(0.1, 4.0f);

    const auto all = read_timeline(bytes_of(bytes));
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->frames.size(), 4u);
    ASSERT_EQ(all->settings.size(), 2u);
    EXPECT_EQ(all->settings[1], look(0.9f));
    EXPECT_EQ(all->frames[1].t, 0.033);
    EXPECT_EQ(all->frames[1].view_proj, sample_matrix());
    EXPECT_EQ(all->frames[1].scope_count, 512u);
    EXPECT_EQ(all->frames[1].uniforms, sample_block(2.0f));
    // `settings` is an index into the timeline's list: the first two frames share entry 0, and the
    // one after the second settings record has entry 1.
    EXPECT_EQ(all->frames[1].settings, 0u);
    EXPECT_EQ(all->frames[2].settings, 1u);

    // A crash mid-record, in the frame and in a settings record.
    for (std::size_t cut : {whole + 1, whole + 77, whole + 4381}) {
        const auto timeline = read_timeline(bytes_of(bytes.substr(0, cut)));
        ASSERT_TRUE(timeline) << cut;
        EXPECT_EQ(timeline->frames.size(), 3u) << cut;
    }
    std::string cut_settings = bytes.substr(0, whole);
    append_settings_record(cut_settings, look(0.1f));
    const std::size_t settings_bytes = cut_settings.size() - whole;
    // Dropping 1 cuts the JSON. Dropping settings_bytes - 4 leaves the tag and three of the four
    // length bytes, and settings_bytes - 1 leaves only the tag. The unfinished record must not be
    // added to the list.
    for (std::size_t drop : {std::size_t{1}, std::size_t{10}, settings_bytes - 4, settings_bytes - 1}) {
        const auto timeline = read_timeline(bytes_of(cut_settings.substr(0, cut_settings.size() - drop)));
        ASSERT_TRUE(timeline) << drop;
        EXPECT_EQ(timeline->frames.size(), 3u);
        EXPECT_EQ(timeline->settings.size(), 2u);
    }
}

TEST(TakeFormat, BadSettingsBetweenGoodOnesLeavesTheFirstInForce) {
    std::string bytes = timeline_header(48000.0);
    bytes += frame_record(0.0, 9.0f);  // before any settings: skipped
    append_settings_record(bytes, look(0.5f));
    bytes += frame_record(0.1, 1.0f);
    const std::string bad = "{\"exposure\":";
    bytes += '\1';
    // The length is correct though the JSON is not, so the reader can step over the bad record and
    // find the next frame where it should be.
    const auto n = static_cast<std::uint32_t>(bad.size());
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    bytes += bad;
    bytes += frame_record(0.2, 2.0f);
    append_settings_record(bytes, look(0.9f));
    bytes += frame_record(0.3, 3.0f);

    const auto timeline = read_timeline(bytes_of(bytes));
    ASSERT_TRUE(timeline) << timeline.error();
    ASSERT_EQ(timeline->frames.size(), 3u);
    EXPECT_EQ(timeline->frames[0].t, 0.1);
    // Looked up through the frame's index: the bad record changes nothing, so 0.5 still holds at
    // 0.2 s and gives way to 0.9 only at 0.3 s.
    EXPECT_EQ(timeline->settings[timeline->frames[1].settings], look(0.5f));
    EXPECT_EQ(timeline->settings[timeline->frames[2].settings], look(0.9f));
}

TEST(TakeFormat, LegacyBlockWidensIntoTheCurrentLayout) {
    const cymatics::FieldUniforms source = sample_block(5.0f);
    // The older block: header, 24 mode_a, 24 mode_b.
    std::string legacy(reinterpret_cast<const char*>(&source), cymatics::FIELD_HEADER_BYTES);
    legacy.append(reinterpret_cast<const char*>(source.mode_a.data()), 24 * 16);
    legacy.append(reinterpret_cast<const char*>(source.mode_b.data()), 24 * 16);
    // Two arrays of 24 modes at 16 bytes make 768, which leaves 208 for the header.
    ASSERT_EQ(legacy.size(), 976u);

    std::string bytes = "{\"field_bytes\":976,\"sample_rate\":48000.0,\"version\":1}\n";
    append_settings_record(bytes, look(0.5f));
    std::string record;
    // Only the first 78 bytes of this record are used; its current-size block is replaced by the
    // legacy one.
    append_frame_record(record, 0.5, sample_matrix(), 1, 7, cymatics::FieldUniforms{});
    bytes += record.substr(0, 78) + legacy;
    // 900 of the 976 bytes: a cut legacy frame is dropped like a current one, leaving a single
    // frame.
    bytes += record.substr(0, 78) + legacy.substr(0, 900);  // cut

    const auto timeline = read_timeline(bytes_of(bytes));
    ASSERT_TRUE(timeline) << timeline.error();
    ASSERT_EQ(timeline->frames.size(), 1u);
    const TakeFrame& f = timeline->frames[0];
    EXPECT_EQ(f.t, 0.5);
    EXPECT_EQ(f.world, 1u);
    EXPECT_EQ(f.scope_count, 7u);
    EXPECT_EQ(std::memcmp(&f.uniforms, &source, cymatics::FIELD_HEADER_BYTES), 0);
    for (std::size_t i = 0; i < cymatics::MAX_FIELD_MODES; ++i) {
        const cymatics::FieldVec4 zero{};
        // Modes from 24 up must be zero. A plain copy of the 976 bytes would fail here, since the
        // old mode_b starts right after 24 entries of mode_a.
        EXPECT_EQ(f.uniforms.mode_a[i], i < 24 ? source.mode_a[i] : zero) << i;
        EXPECT_EQ(f.uniforms.mode_b[i], i < 24 ? source.mode_b[i] : zero) << i;
    }
}

// Half a million legacy frames take the decoder tens of seconds: a stop ends
// it, and a legacy file too large for the frames it may hold is refused by
// its size before the rest of it is read.
TEST(TakeFormat, LegacyTimelinesStopWhenAskedAndAreHeldToTheirSize) {
    std::string bytes = "{\"field_bytes\":976,\"sample_rate\":48000.0,\"version\":1}\n";
    append_settings_record(bytes, look(0.5f));
    const std::size_t frames = 4096;
    // Zero bytes are valid frames, as the frame tag is 0. At 78 + 976 bytes each, 4096 of them
    // take about 4.3 MB.
    bytes.append(frames * (FRAME_RECORD_FIXED_BYTES + cymatics::LEGACY_FIELD_UNIFORMS_BYTES), '\0');
    std::atomic<bool> stop{false};
    const auto all = read_timeline(bytes_of(bytes), &stop);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->frames.size(), frames);
    // The bytes are the same as before, so only the flag can account for the different result.
    stop = true;
    const auto stopped = read_timeline(bytes_of(bytes), &stop);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "cancelled");

    const auto folder = std::filesystem::path(::testing::TempDir()) / "take_format_legacy.take";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / TIMELINE_FILE;
    // The unnamed stream is closed at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(file, std::ios::binary) << bytes;
    // Still set from the cancelled read; left so, the file read would be cancelled as well.
    stop = false;
    const auto read = read_timeline_file(file, &stop);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->frames.size(), frames);
    // Sparse: nothing of it is on the disk, and nothing of it may be read.
    std::filesystem::resize_file(file, LEGACY_TIMELINE_MAX_BYTES + 1);
    const auto refused = read_timeline_file(file, &stop);
    ASSERT_FALSE(refused);
    // Read, it would be refused by its frames.
    EXPECT_EQ(refused.error(), "timeline.bin is larger than 1024 MiB");
    std::filesystem::remove_all(folder);
}

// A take folder's files as the bounce reads them: whole, regular files only,
// within their size limit, and stopped when asked.
TEST(TakeFormat, TakeFilesAreReadWholeWithinTheirLimit) {
    const auto folder = test_support::scratch_path("take_format_folder.take");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sub.bin");
    std::ofstream(folder / TAKE_FILE, std::ios::binary) << take_json_text(1.0, "a.mp4", 96000.0);
    // One byte more than 1 MiB. The same file serves the stopped case under a larger limit, where
    // the flag is the only reason to refuse it.
    std::ofstream(folder / TIMELINE_FILE, std::ios::binary) << std::string((1u << 20) + 1, 'x');
    const std::atomic<bool> stop{true};
    // A null `stop` means the read cannot be cancelled; an empty `error` means it must succeed.
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::uint64_t max_bytes;
        const std::atomic<bool>* stop;
        std::optional<std::string> error;
    } cases[] = {
        {"the description", TAKE_FILE, TAKE_JSON_MAX_BYTES, nullptr, std::nullopt},
        {"a missing file", "audio.f32", TAKE_JSON_MAX_BYTES, nullptr, std::strerror(ENOENT)},
        {"a folder", "sub.bin", TAKE_JSON_MAX_BYTES, nullptr, "Is a directory"},
        {"one byte over", TIMELINE_FILE, 1u << 20, nullptr, "timeline.bin is larger than 1 MiB"},
        {"stopped", TIMELINE_FILE, TIMELINE_MAX_BYTES, &stop, "cancelled"},
    };
    for (const Case& c : cases) {
        const auto text = read_file_text(folder / c.file, c.max_bytes, c.stop);
        if (c.error) {
            ASSERT_FALSE(text) << c.name;
            EXPECT_EQ(text.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(text) << c.name << ": " << text.error();
            // The text must match what was written, so a short read fails too.
            EXPECT_EQ(*text, take_json_text(1.0, "a.mp4", 96000.0)) << c.name;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lab_genesis

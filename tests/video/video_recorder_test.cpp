/*
 * Encodes real mp4 files with VideoRecorder and has ffprobe and ffmpeg read them back, with tables
 * for the functions that choose bit rate, presentation time and audio rate. An encoding test
 * creates a recorder, pushes RGBA frames with their times in seconds, adds interleaved stereo
 * floats where sound matters, and calls finish before a tool opens the file. sine makes the sound,
 * decode_mono brings it back as one channel and tone_frequency measures its pitch, so a wrong
 * sample rate along the way shows as a wrong frequency. Both tools must be on the PATH.
 */
#include "video/video_recorder.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace video::platform {
namespace {

// Output of a shell command; the FFmpeg tools judge the files.
std::string run(const std::string& command) {
    // The bytes are appended by count and not as a C string, because raw pictures and samples
    // contain zero bytes.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::filesystem::path temp_file(const std::string& name) {
    return test_support::scratch_path(name);
}

// ffprobe prints the fields in its own order, whatever order was asked for; the expected texts
// follow the printed order, with pix_fmt after height.
std::string probe(const std::filesystem::path& file, const std::string& what) {
    return run("ffprobe -v error " + what + " -of default=nw=1 '" + file.string() + "'");
}

// Frequency of a mono signal from its rising zero crossings.
double tone_frequency(const std::vector<float>& mono, double rate) {
    // N crossings enclose N - 1 whole periods. At 48000 Hz a 1000 Hz tone crosses every 48
    // samples, so 1500 crossings span 1499 * 48 = 71952 samples, and 1499 * 48000 / 71952 gives
    // 1000.
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < mono.size(); ++i) {
        // Strictly below zero before and at or above zero after, so a sample of exactly zero is
        // counted once.
        if (mono[i - 1] < 0.0f && mono[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // Fewer than two crossings hold no whole period, and last - first would be a zero divisor.
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

std::vector<float> decode_mono(const std::filesystem::path& file, int rate) {
    // -ac 1 mixes both channels into one, and f32le writes bare floats with no header, so the
    // output can be copied straight into a vector.
    const std::string raw = run("ffmpeg -v error -i '" + file.string() + "' -ac 1 -ar " + std::to_string(rate) +
                                " -f f32le -");
    std::vector<float> mono(raw.size() / 4);
    std::memcpy(mono.data(), raw.data(), mono.size() * 4);
    return mono;
}

// Stereo sine at `rate`, `seconds` long, level 0.5.
std::vector<float> sine(double rate, double seconds, double hz) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        // Both channels carry the same value, so the later mix to mono keeps the tone.
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

void push_sine(VideoRecorder& recorder, const std::vector<float>& samples) {
    // In the engine's chunks of 1024 stereo frames.
    for (std::size_t at = 0; at < samples.size(); at += 2048) {
        // The last piece may be shorter: one second at 192 kHz is 384000 floats, 187 full pieces
        // and one of 1024.
        const std::size_t n = std::min<std::size_t>(2048, samples.size() - at);
        ASSERT_TRUE(recorder.push_audio(std::span(samples).subspan(at, n)));
    }
}

TEST(VideoRecorder, BitRateTable) {
    struct Case {
        double quality;
        std::size_t w, h;
        std::int64_t rate;
    };
    // The 512 x 512 rows fit 250,000 bits per unit of quality, and four times the pixels give four
    // times the rate: 5.5 million becomes 22 million. At 4096 x 4096, quality 40 would reach 640
    // million and is held at 240 million, while a single pixel is raised to 1.5 million. NaN gives
    // 0, not the lower limit.
    for (const Case c : {Case{10, 512, 512, 2'500'000}, Case{22, 512, 512, 5'500'000}, Case{40, 512, 512, 10'000'000},
                         Case{22, 1024, 1024, 22'000'000}, Case{40, 4096, 4096, 240'000'000},
                         Case{40, 1, 1, 1'500'000}, Case{10, 1, 1, 1'500'000}, Case{NAN, 512, 512, 0}})
        EXPECT_EQ(video_bit_rate(c.quality, c.w, c.h), c.rate) << c.quality << " " << c.w;
}

TEST(VideoRecorder, PresentationTimeTable) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        double t;
        std::int64_t last, p;
    };
    // Times count in steps of 1/600 s, so 1/30 s is 20 and 0.00084 s, or 0.504 steps, rounds to 1.
    // A result must lie above the last one: 0.4 s is 240, but after 300 it becomes 301. NaN counts
    // as time 0, and a huge time stops at the largest integer, where adding one more would
    // overflow.
    for (const Case c : {Case{0.0, -1, 0}, Case{0.0008, -1, 0}, Case{0.00084, -1, 1}, Case{1.0 / 30.0, 0, 20},
                         Case{0.5, 300, 301}, Case{0.5, 301, 302}, Case{0.4, 300, 301},
                         Case{-1.0 / 1200.0, -2, -1},  // -0.5 rounds away from zero
                         Case{NAN, -1, 0}, Case{NAN, 5, 6}, Case{1e300, -1, max}, Case{1e300, max, max}})
        EXPECT_EQ(presentation_time(c.t, c.last), c.p) << c.t << " after " << c.last;
}

TEST(VideoRecorder, AudioRateTable) {
    for (const double rate : {44100.0, 48000.0, 96000.0, 22050.0})
        EXPECT_EQ(mp4_audio_rate(rate), static_cast<int>(rate));
    // The first two lie above 96000 Hz, the highest rate in AAC's table; 44100.5 is no whole
    // number, and 50000 is not in the table.
    for (const double rate : {176400.0, 192000.0, 44100.5, 50000.0}) EXPECT_EQ(mp4_audio_rate(rate), 48000) << rate;
}

TEST(VideoRecorder, RefusalsAreTexts) {
    const auto bad_path = VideoRecorder::create("/nonexistent-folder/x.mp4", 64, 64, 48000.0, 22.0);
    ASSERT_FALSE(bad_path);
    EXPECT_TRUE(bad_path.error().starts_with("avio_open = ")) << bad_path.error();

    const auto file = temp_file("video_short_frame.mp4");
    auto recorder = VideoRecorder::create(file, 64, 64, 48000.0, 22.0);
    ASSERT_TRUE(recorder) << recorder.error();
    // One byte less than the 16384 that a 64 x 64 RGBA frame needs.
    const std::vector<std::uint8_t> short_frame(64 * 64 * 4 - 1);
    const auto status = (*recorder)->push_frame(short_frame, 0.0);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "frame too short");
    // A refused frame uses up no time: the value stays at -1, so the next frame can still get 0.
    EXPECT_EQ((*recorder)->last_video_time(), -1);
    // Still usable after an error; a burst of equal times keeps every frame.
    const std::vector<std::uint8_t> frame(64 * 64 * 4, 200);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE((*recorder)->push_frame(frame, 0.0));
    // Five frames at time 0 get 0, 1, 2, 3 and 4, each pushed one step past the one before.
    EXPECT_EQ((*recorder)->last_video_time(), 4);
    ASSERT_TRUE((*recorder)->finish());
    EXPECT_EQ(probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames"), "nb_read_frames=5\n");
    std::filesystem::remove(file);
}

TEST(VideoRecorder, ColoursAndToneSurviveTheRoundTrip) {
    constexpr std::size_t side = 64;
    constexpr int fps = 30;
    const auto file = temp_file("video_colours.mp4");
    auto recorder = VideoRecorder::create(file, side, side, 48000.0, 22.0);
    ASSERT_TRUE(recorder) << recorder.error();
    // Red, green, blue for 20 frames each, alpha 0.
    std::vector<std::uint8_t> frame(side * side * 4);
    const std::vector<float> tone = sine(48000.0, 2.0, 1000.0);
    for (int i = 0; i < 2 * fps; ++i) {
        for (std::size_t p = 0; p < side * side; ++p) {
            // i / 20 is the channel that is lit: frames 0 to 19 red, 20 to 39 green, 40 to 59
            // blue.
            for (int c = 0; c < 3; ++c) frame[p * 4 + static_cast<std::size_t>(c)] = c == i / 20 ? 255 : 0;
            frame[p * 4 + 3] = 0;
        }
        ASSERT_TRUE((*recorder)->push_frame(frame, static_cast<double>(i) / fps));
        // 192000 floats over 60 frames are 3200 each, or 1600 stereo frames. That divides evenly,
        // so the whole tone goes in, and it is no multiple of AAC's 1024, so the recorder has to
        // regroup the samples.
        const std::size_t chunk = tone.size() / (2 * fps);
        ASSERT_TRUE((*recorder)->push_audio(std::span(tone).subspan(static_cast<std::size_t>(i) * chunk, chunk)));
    }
    ASSERT_TRUE((*recorder)->finish());

    EXPECT_EQ(probe(file, "-select_streams v -show_entries stream=codec_name,pix_fmt,width,height"),
              "codec_name=h264\nwidth=64\nheight=64\npix_fmt=yuv420p\n");
    EXPECT_EQ(probe(file, "-select_streams a -show_entries stream=codec_name,sample_rate,channels"),
              "codec_name=aac\nsample_rate=48000\nchannels=2\n");
    const std::string bit_rate = probe(file, "-select_streams a -show_entries stream=bit_rate");
    ASSERT_TRUE(bit_rate.starts_with("bit_rate=")) << bit_rate;
    EXPECT_NEAR(std::stod(bit_rate.substr(9)), 192000.0, 25000.0);
    const std::string duration = probe(file, "-show_entries format=duration");
    ASSERT_TRUE(duration.starts_with("duration=")) << duration;
    EXPECT_NEAR(std::stod(duration.substr(9)), 2.0, 0.1);

    // Decoded opaque, each colour in its own channel.
    const std::string rgba = run("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgba -");
    constexpr std::size_t frame_bytes = side * side * 4;
    ASSERT_EQ(rgba.size(), 60 * frame_bytes);
    for (int colour = 0; colour < 3; ++colour) {
        // Takes the middle pixel of frames 10, 30 and 50, far from a colour change and from the
        // picture's edge. For green that is 30 * 16384 + 8320 = byte 499840.
        const std::size_t centre = (static_cast<std::size_t>(colour) * 20 + 10) * frame_bytes + (side / 2 * side + side / 2) * 4;
        for (int c = 0; c < 4; ++c) {
            // Without the cast a byte of 255 would read as -1 where char is signed.
            const int v = static_cast<unsigned char>(rgba[centre + static_cast<std::size_t>(c)]);
            // The margin of 10 leaves room for rounding in the YUV conversion and for the loss in
            // H.264.
            if (c == 3 || c == colour)
                EXPECT_GE(v, 245) << "colour " << colour << " channel " << c;
            else
                EXPECT_LE(v, 10) << "colour " << colour << " channel " << c;
        }
    }
    const std::vector<float> mono = decode_mono(file, 48000);
    ASSERT_GT(mono.size(), 48000u);
    // Leaves out the first quarter second and what follows 1.75 s, where the codec's start and end
    // could disturb the crossings.
    const std::vector<float> middle(mono.begin() + 12000, mono.begin() + 84000);
    EXPECT_NEAR(tone_frequency(middle, 48000.0), 1000.0, 2.0);
    std::filesystem::remove(file);
}

TEST(VideoRecorder, RateTheEncoderRefusesIsResampledTo48k) {
    const auto file = temp_file("video_192k.mp4");
    auto recorder = VideoRecorder::create(file, 32, 32, 192000.0, 10.0);
    ASSERT_TRUE(recorder) << recorder.error();
    // The recorder reports the rate of the encoded track, not the 192000 it was given.
    EXPECT_EQ((*recorder)->audio_rate(), 48000);
    const std::vector<std::uint8_t> frame(32 * 32 * 4, 90);
    for (int i = 0; i < 15; ++i) ASSERT_TRUE((*recorder)->push_frame(frame, i / 30.0));
    push_sine(**recorder, sine(192000.0, 1.0, 1000.0));
    ASSERT_TRUE((*recorder)->finish());
    EXPECT_EQ(probe(file, "-select_streams a -show_entries stream=sample_rate,channels"),
              "sample_rate=48000\nchannels=2\n");
    // Read back at the track's own rate, so the check sees the file's pitch.
    const std::vector<float> mono = decode_mono(file, 48000);
    ASSERT_GT(mono.size(), 40000u);
    const std::vector<float> middle(mono.begin() + 6000, mono.begin() + 42000);
    // Samples passed on without resampling would play four times too slowly and measure 250 Hz.
    EXPECT_NEAR(tone_frequency(middle, 48000.0), 1000.0, 2.0);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace video::platform

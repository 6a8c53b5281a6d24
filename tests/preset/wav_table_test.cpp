#include "preset/wav_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "preset/preset_fixture.h"
#include "support/bounded_child.h"

namespace {

using namespace preset_test;

// Ramp of n samples whose value names its index: sample i = i + 1 (never 0).
std::vector<float> ramp(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(i + 1);
    return out;
}

struct FrameCase {
    const char* name;
    std::size_t samples;
    std::size_t frames;
    std::vector<std::size_t> source_frames;  // the source frame of each output frame checked, first ones
    std::size_t last_source_frame;
};

TEST(WavetableWav, WholeFramesArePickedOrInterpolated) {
    const std::vector<FrameCase> cases{
        {"4096 samples: two copied frames", 4096, 2, {0, 1}, 1},
        {"10000 samples: four frames, tail ignored", 10000, 4, {0, 1, 2, 3}, 3},
        {"97 whole frames: 64 picked evenly", 200000, 64, {0, 1, 3, 4}, 96},
    };
    TempDir tmp;
    for (const FrameCase& c : cases) {
        const std::vector<float> src = ramp(c.samples);
        const fs::path file = tmp.path() / "t.wav";
        write_file(file, float_wav(src));
        auto out = preset::load_wavetable_wav(file);
        ASSERT_TRUE(out) << c.name << ": " << out.error();
        ASSERT_EQ(out->size(), c.frames * 2048) << c.name;
        // Normalised by the largest kept sample, the last sample of the last frame.
        const float peak = static_cast<float>((c.last_source_frame + 1) * 2048);
        for (std::size_t k = 0; k < c.source_frames.size(); ++k) {
            const float first = static_cast<float>(c.source_frames[k] * 2048 + 1) * (1.0f / peak);
            EXPECT_FLOAT_EQ((*out)[k * 2048], first) << c.name << " frame " << k;
        }
        EXPECT_FLOAT_EQ(out->back(), 1.0f) << c.name;
    }
}

TEST(WavetableWav, ShortFilesBecomeOneInterpolatedFrame) {
    TempDir tmp;
    for (std::size_t n : {std::size_t{8}, std::size_t{4095}}) {
        const fs::path file = tmp.path() / "short.wav";
        write_file(file, float_wav(ramp(n)));
        auto out = preset::load_wavetable_wav(file);
        ASSERT_TRUE(out) << n << ": " << out.error();
        ASSERT_EQ(out->size(), 2048u) << n;
        const float peak = static_cast<float>(n);
        EXPECT_FLOAT_EQ(out->front(), 1.0f / peak) << n;
        EXPECT_FLOAT_EQ(out->back(), 1.0f) << n;
        // Linear between neighbours: the middle lands half way along the ramp.
        EXPECT_NEAR((*out)[1024 - 1] * peak, 1.0f + static_cast<float>(1023 * (n - 1)) / 2047.0f, 1e-3f * peak) << n;
    }
}

TEST(WavetableWav, FormatsChannelsAndFailures) {
    TempDir tmp;
    const fs::path stereo = tmp.path() / "stereo.wav";
    std::vector<std::int16_t> inter;
    for (int i = 0; i < 4096; ++i) {
        inter.push_back(static_cast<std::int16_t>(i == 5 ? 16384 : 100));  // left
        inter.push_back(-32768);                                            // right, louder
    }
    write_file(stereo, pcm16_wav(inter, 2));
    auto s = preset::load_wavetable_wav(stereo);
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->size(), 4096u);
    EXPECT_EQ((*s)[5], 1.0f);  // the left channel's loudest, normalised
    EXPECT_FLOAT_EQ((*s)[0], 100.0f / 16384.0f);

    const fs::path silent = tmp.path() / "silent.wav";
    write_file(silent, pcm16_wav(std::vector<std::int16_t>(4096, 0)));
    auto z = preset::load_wavetable_wav(silent);
    ASSERT_TRUE(z) << z.error();
    for (float x : *z) ASSERT_EQ(x, 0.0f);

    const fs::path seven = tmp.path() / "seven.wav";
    write_file(seven, pcm16_wav(std::vector<std::int16_t>(7, 1000)));
    auto short_file = preset::load_wavetable_wav(seven);
    ASSERT_FALSE(short_file);
    EXPECT_EQ(short_file.error(), "file troppo corto");

    const fs::path nan_file = tmp.path() / "nan.wav";
    std::vector<float> with_nan(4096, 0.25f);
    with_nan[3] = std::numeric_limits<float>::quiet_NaN();
    write_file(nan_file, float_wav(with_nan));
    auto n = preset::load_wavetable_wav(nan_file);
    ASSERT_TRUE(n) << n.error();
    EXPECT_TRUE(std::isnan((*n)[3]));  // kept; preset loading refuses it later
    EXPECT_EQ((*n)[0], 1.0f);          // peak taken over the other samples

    // A readable Sun/NeXT audio file under a ".wav" name: the container decides.
    std::string au = ".snd";
    for (std::uint32_t word : {24u, 8192u, 3u, 48000u, 1u}) {
        for (int b = 3; b >= 0; --b) au += static_cast<char>((word >> (8 * b)) & 0xFF);
    }
    au += std::string(8192, '\x10');
    const fs::path not_wav = tmp.path() / "x.wav";
    write_file(not_wav, au);
    auto refused = preset::load_wavetable_wav(not_wav);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not a WAV file");
    EXPECT_FALSE(preset::load_wavetable_wav(tmp.path() / "absent.wav"));
    EXPECT_FALSE(preset::load_wavetable_wav(tmp.path()));
}

// The audio library looks for resource-fork companions of a file it does not
// recognise ("._" and ".AppleDouble/" beside the name it is given, in the
// working folder when it has none) and reads them. Named pipes planted there
// would block any open of them: the load ends, with the same error as in a
// clean folder.
TEST(WavetableWav, OpensNothingButTheNamedFile) {
    TempDir tmp;
    const fs::path clean = tmp.path() / "clean";
    const fs::path planted = tmp.path() / "planted";
    fs::create_directories(clean);
    fs::create_directories(planted / ".AppleDouble");
    for (const fs::path& pipe : {planted / "._", planted / "._x.wav", planted / ".AppleDouble" / "x.wav"}) {
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string riff_avi = "RIFF";
    put_u32(riff_avi, 4092);
    riff_avi += "AVI " + std::string(4088, 'z');
    const std::vector<Case> cases{
        {"text", std::string(4096, 'z')},
        {"RIFF of another kind", riff_avi},
        {"shorter than a header", "RIFF"},
    };
    for (const Case& c : cases) {
        const fs::path file = planted / "x.wav";
        write_file(file, c.bytes);
        for (const fs::path& cwd : {clean, planted}) {
            const auto o = bounded::run(
                [&] {
                    if (::chdir(cwd.c_str()) != 0) return std::string("chdir failed");
                    auto r = preset::load_wavetable_wav(file);
                    return r ? std::string("loaded") : r.error();
                },
                std::chrono::seconds(5), 256);
            EXPECT_EQ(o.end, bounded::End::Exited) << c.name << " in " << cwd << ": " << bounded::describe(o);
            EXPECT_EQ(o.out, "not a WAV file") << c.name << " in " << cwd;
        }
    }
}

// A descriptor handed in stays the caller's: neither a failed open nor a
// read closes it.
TEST(WavetableWav, DescriptorStaysTheCallers) {
    TempDir tmp;
    const fs::path not_audio = tmp.path() / "x.wav";
    write_file(not_audio, std::string(4096, 'z'));
    const fs::path audio = tmp.path() / "a.wav";
    write_file(audio, float_wav(ramp(4096)));
    for (const fs::path& file : {not_audio, audio}) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        (void)preset::load_wavetable_wav_fd(fd);
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << file << ": the loader closed the caller's descriptor";
        ::close(fd);
    }
    auto read = [&] {
        const int fd = ::open(audio.c_str(), O_RDONLY | O_CLOEXEC);
        auto r = preset::load_wavetable_wav_fd(fd);
        ::close(fd);
        return r;
    }();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), 4096u);
}

// A file above the size limit is refused before a byte of it is decoded; the
// large file is sparse, made here.
TEST(WavetableWav, FilesAboveTheSizeLimitAreRefusedUnread) {
    TempDir tmp;
    const fs::path big = tmp.path() / "big.wav";
    // A float WAV header claiming the whole file as samples.
    const std::uint64_t size = preset::WT_MAX_FILE_BYTES + 1;
    std::string header = wav_bytes(3, 1, 32, "");
    header.resize(header.size() - 4);
    put_u32(header, static_cast<std::uint32_t>(size - 44));
    write_file(big, header);
    fs::resize_file(big, size);
    const auto o = bounded::run(
        [&] {
            auto r = preset::load_wavetable_wav(big);
            return r ? std::string("loaded") : r.error();
        },
        std::chrono::seconds(2), 64);
    EXPECT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    EXPECT_EQ(o.out, "file troppo grande");
}

}  // namespace

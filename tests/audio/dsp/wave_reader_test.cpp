// Reading band-limited waves: which level a frequency reads and how far it
// fades to the richer one, cubic interpolation and the wrap of negative
// phases, the choice between built-in, imported and noise waves, frame
// morphing, LFO tables, the wave-change fade, and no allocation per read.
#include "audio/dsp/wave_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "audio/dsp/engine.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

constexpr std::size_t N = 2048;
constexpr std::size_t LEVELS = 20;
constexpr double SR = 48000.0;
constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Harmonic counts of the 20 levels, as the level table gives them.
constexpr std::array<double, LEVELS> LADDER{1024, 724, 512, 362, 256, 181, 128, 91, 64, 45,
                                            32,   23,  16,  11,  8,   6,   4,   3,  2,  1};

// A mip set whose level L holds the constant `base + L`: a read at any phase
// returns base + level - richer weight, so both can be seen from outside.
std::vector<float> marked_levels(float base = 0.0f) {
    std::vector<float> m(LEVELS * N);
    for (std::size_t l = 0; l < LEVELS; ++l) {
        for (std::size_t i = 0; i < N; ++i) m[l * N + i] = base + static_cast<float>(l);
    }
    return m;
}

// Reproducible values in -1..1, different at every index.
std::vector<float> scattered(std::size_t count, std::uint32_t seed) {
    std::vector<float> v(count);
    std::uint32_t x = seed;
    for (float& s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

MipSet mip(const std::vector<float>& v) { return MipSet(v.data(), LEVELS * N); }

// Catmull-Rom through x1..x2 in its textbook form.
double catmull_rom(double x0, double x1, double x2, double x3, double t) {
    return 0.5 * (2.0 * x1 + (-x0 + x2) * t + (2.0 * x0 - 5.0 * x1 + 4.0 * x2 - x3) * t * t +
                  (-x0 + 3.0 * x1 - 3.0 * x2 + x3) * t * t * t);
}

// The cubic of one level at position p (0 <= p < 2048) of a cycle.
double cubic_of(const std::vector<float>& m, std::size_t level, double p) {
    const auto i = static_cast<std::size_t>(std::floor(p));
    const auto at = [&](std::size_t k) { return static_cast<double>(m[level * N + (k % N)]); };
    return catmull_rom(at(i + N - 1), at(i), at(i + 1), at(i + 2), p - std::floor(p));
}

TEST(WaveLevel, FrequencyChoosesTheLevelAndTheFadeTowardsTheRicherOne) {
    struct Case {
        const char* name;
        double freq_hz;
        double sample_rate;
        std::size_t level;
        double weight;
    };
    const Case cases[] = {
        {"20 Hz allows 1200", 20.0, SR, 0, 0.0},
        {"23.4 Hz allows 1025.6", 23.4, SR, 0, 0.0},
        {"exactly 1024", SR / 2 / 1024, SR, 0, 0.0},
        {"1023.5 nearly at level 0", SR / 2 / 1023.5, SR, 1, (1023.5 - 919.0) / (1024.0 - 919.0)},
        {"40 Hz allows 600, below the fade", 40.0, SR, 2, 0.0},
        {"35 Hz allows 685.71", 35.0, SR, 2, 0.48402},
        {"22.9 harmonics", SR / 2 / 22.9, SR, 12, (22.9 - 20.55) / (23.0 - 20.55)},
        {"2.9 harmonics", SR / 2 / 2.9, SR, 18, (2.9 - 2.65) / (3.0 - 2.65)},
        {"2.5 harmonics, before the fade", SR / 2 / 2.5, SR, 18, 0.0},
        {"440 Hz at 44.1 kHz allows 50.1", 440.0, 44100.0, 9, 0.0},
        {"at Nyquist", 24000.0, SR, 19, 0.0},
        {"above Nyquist", 30000.0, SR, 19, 0.0},
        {"zero", 0.0, SR, 0, 0.0},
        {"minus zero", -0.0, SR, 0, 0.0},
        {"tiny", 1e-300, SR, 0, 0.0},
        {"negative", -5.0, SR, 19, 0.0},
        {"infinite", std::numeric_limits<double>::infinity(), SR, 19, 0.0},
        {"NaN frequency", NAN_D, SR, 19, 0.0},
        {"NaN sample rate", 440.0, NAN_D, 19, 0.0},
    };
    const std::vector<float> marked = marked_levels();
    for (const Case& c : cases) {
        const MipChoice choice = choose_mip_level(c.freq_hz, c.sample_rate);
        EXPECT_EQ(choice.level, c.level) << c.name;
        EXPECT_NEAR(choice.richer_weight, c.weight, 1e-5) << c.name;
        const float y = read_mipset_bandlimited(mip(marked), 0.37, c.freq_hz, c.sample_rate);
        EXPECT_NEAR(y, static_cast<double>(c.level) - c.weight, 1e-5) << c.name << ": the levels actually read";
    }
}

TEST(WaveLevel, EachLevelStartsExactlyAtItsHarmonicCount) {
    // Playing 1 Hz at twice a count allows exactly that many harmonics.
    for (std::size_t level = 0; level < LEVELS; ++level) {
        const MipChoice at = choose_mip_level(1.0, 2.0 * LADDER[level]);
        EXPECT_EQ(at.level, level) << "level " << level << " at its own count";
        EXPECT_EQ(at.richer_weight, 0.0f) << "level " << level << " has not begun to fade";
        if (level + 1 < LEVELS) {
            const MipChoice below = choose_mip_level(1.0, 2.0 * (LADDER[level] - 0.01));
            EXPECT_EQ(below.level, level + 1) << "just under the count of level " << level;
            // The last 35 % before the count is the fade, almost complete here.
            const double fade_width = 0.35 * (LADDER[level] - LADDER[level + 1]);
            EXPECT_NEAR(below.richer_weight, 1.0 - 0.01 / fade_width, 1e-4) << "level " << level + 1;
        }
    }
}

// A guess only shortens the search: every guess, right or wrong or out of
// range, gives the choice made without one.
TEST(WaveLevel, GuessedLevelNeverChangesTheChoice) {
    std::vector<double> freqs{0.0, -0.0, -5.0, 1e-9, 20.0, 23.4375, 24000.0, 47999.0, 1e9,
                              std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (std::size_t level = 0; level < LEVELS; ++level) {
        // Each level's start and its fade zone, from both sides.
        const double at = 24000.0 / static_cast<double>(LADDER[level]);
        for (const double f : {at, std::nextafter(at, 0.0), std::nextafter(at, 1e9), at * 1.2, at * 1.4}) {
            freqs.push_back(f);
        }
    }
    for (const double f : freqs) {
        const MipChoice plain = choose_mip_level(f, 48000.0);
        for (std::size_t guess = 0; guess <= LEVELS + 1; ++guess) {
            const MipChoice guessed = choose_mip_level(f, 48000.0, guess);
            ASSERT_EQ(guessed.level, plain.level) << f << " Hz, guess " << guess;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(guessed.richer_weight), std::bit_cast<std::uint32_t>(plain.richer_weight))
                << f << " Hz, guess " << guess;
        }
    }
}

TEST(WaveLevel, FadeMixesTheSamePositionOfBothLevels) {
    // Level 2 and level 1 hold different shapes; 35 Hz reads 0.484 of level 1.
    std::vector<float> m(LEVELS * N, 0.0f);
    const std::vector<float> a = scattered(N, 1);
    const std::vector<float> b = scattered(N, 2);
    std::copy(a.begin(), a.end(), m.begin() + 2 * N);
    std::copy(b.begin(), b.end(), m.begin() + 1 * N);
    const double w = (SR / 2 / 35.0 - 649.8) / (724.0 - 649.8);
    for (double phase : {0.0, 0.1234, 0.5001, 0.99987}) {
        const double p = phase * N;
        const double y = cubic_of(m, 2, p);
        const double expected = y + (cubic_of(m, 1, p) - y) * w;
        EXPECT_NEAR(read_mipset_bandlimited(mip(m), phase, 35.0, SR), expected, 2e-6) << "phase " << phase;
    }
}

TEST(WaveInterpolation, TablePointsReadExactlyAndMidpointsByTheCubic) {
    std::vector<float> m(LEVELS * N, 0.0f);
    const std::vector<float> s = scattered(N, 7);
    std::copy(s.begin(), s.end(), m.begin());
    for (std::size_t i : {0u, 1u, 2u, 511u, 1024u, 2046u, 2047u}) {
        const double exact = static_cast<double>(i) / N;
        for (double whole : {0.0, 3.0, -1.0, -7.0}) {
            EXPECT_EQ(read_mipset_bandlimited(mip(m), exact + whole, 20.0, SR), s[i])
                << "sample " << i << ", cycle " << whole;
        }
        // Halfway between i and i + 1: (-x0 + 9 x1 + 9 x2 - x3) / 16.
        const double mid = (-s[(i + N - 1) % N] + 9.0 * s[i] + 9.0 * s[(i + 1) % N] - s[(i + 2) % N]) / 16.0;
        EXPECT_NEAR(read_mipset_bandlimited(mip(m), (static_cast<double>(i) + 0.5) / N, 20.0, SR), mid, 1e-6)
            << "after sample " << i;
    }
}

TEST(WaveInterpolation, NegativePhasesWrapToTheEndOfTheCycle) {
    std::vector<float> m(LEVELS * N, 0.0f);
    const std::vector<float> s = scattered(N, 11);
    std::copy(s.begin(), s.end(), m.begin());
    const auto sample = [&](std::size_t k) { return static_cast<double>(s[k % N]); };
    struct Case {
        const char* name;
        double phase;
        double expected;
    };
    const double t = 0.99999 * N - 2047.0;  // between samples 2047 and 0
    const double near_end = catmull_rom(sample(2046), sample(2047), sample(0), sample(1), t);
    const Case cases[] = {
        {"0.99999", 0.99999, near_end},
        {"-0.00001", -0.00001, near_end},
        {"-1.00001", -1.00001, near_end},
        {"half a sample before 0", -0.5 / N, (-sample(2046) + 9 * sample(2047) + 9 * sample(0) - sample(1)) / 16},
        {"-1.25", -1.25, sample(1536)},
        {"-3", -3.0, sample(0)},
        {"-1e-20 rounds up to a whole cycle", -1e-20, sample(0)},
        {"5.5", 5.5, sample(1024)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(read_mipset_bandlimited(mip(m), c.phase, 20.0, SR), c.expected, 1e-5) << c.name;
    }
    // The start of the cycle is far from its end in this table.
    ASSERT_GT(std::fabs(near_end - catmull_rom(sample(N - 1), sample(0), sample(1), sample(2), t)), 0.01);
}

TEST(WaveInterpolation, NonFinitePhasesStayInsideTheTable) {
    const std::vector<float> m = marked_levels(1.0f);
    for (double phase : {NAN_D, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         1e300, -1e300}) {
        const float y = read_mipset_bandlimited(mip(m), phase, 20.0, SR);
        EXPECT_TRUE(std::isnan(y) || y == 1.0f) << "phase " << phase << " gave " << y;
    }
}

TEST(NoiseWave, FollowsTheXorshiftFromThePublishedSeed) {
    ASSERT_EQ(NOISE_RNG_SEED, 0x123456789ABCDEF0ULL);
    EXPECT_EQ(std::make_unique<DspEngine>()->voices.noise_rng, 1311768467463790320ULL) << "the engine starts there";

    std::uint64_t x = 0x123456789ABCDEF0ULL;  // Marsaglia's xorshift64, shifts 13, 7, 17
    std::uint64_t state = NOISE_RNG_SEED;
    double sum = 0.0;
    double low = 1.0;
    double high = -1.0;
    constexpr int DRAWS = 100000;
    for (int n = 0; n < DRAWS; ++n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double expected = static_cast<double>(x >> 40) / 8388607.5 - 1.0;
        const float y = noise_sample(state);
        ASSERT_EQ(state, x) << "draw " << n;
        ASSERT_EQ(y, static_cast<float>(expected)) << "draw " << n;
        sum += y;
        low = std::min(low, static_cast<double>(y));
        high = std::max(high, static_cast<double>(y));
    }
    EXPECT_NEAR(sum / DRAWS, 0.0, 0.01) << "centred";
    EXPECT_GE(low, -1.0);
    EXPECT_LE(high, 1.0);
    EXPECT_LT(low, -0.999) << "reaches the whole range";
    EXPECT_GT(high, 0.999) << "reaches the whole range";
}

class WaveChoice : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_ = new WavetableSet(WavetableSet::with_builtin_waves()); }
    static void TearDownTestSuite() {
        delete set_;
        set_ = nullptr;
    }
    static const WavetableSet& builtin() { return *set_; }

    // A set whose frame f, level L holds 10 f + L + base everywhere.
    static std::unique_ptr<WtFrameSet> marked_frames(std::size_t count, float base = 0.0f) {
        auto set = std::make_unique<WtFrameSet>();
        for (std::size_t f = 0; f < count; ++f) {
            set->frames.push_back(marked_levels(base + 10.0f * static_cast<float>(f)));
            set->profiles.push_back({1.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        }
        return set;
    }

    std::array<std::unique_ptr<WtFrameSet>, IMPORT_SLOTS> slots;
    std::uint64_t noise = NOISE_RNG_SEED;
    OscWaveSources sources{builtin(), slots, noise};

private:
    static inline WavetableSet* set_ = nullptr;
};

TEST_F(WaveChoice, BuiltInWavesReadTheirOwnSlot) {
    for (std::uint32_t wave = 0; wave < 4; ++wave) {
        for (double freq : {20.0, 35.0, 440.0, 5000.0}) {
            for (double phase : {0.0, 0.3, -0.2}) {
                EXPECT_EQ(read_osc_wave(sources, wave, 0.5f, phase, freq, SR),
                          read_mipset_bandlimited(builtin().mip_set(wave), phase, freq, SR))
                    << "wave " << wave << " at " << freq << " Hz, phase " << phase;
            }
        }
    }
    // A quarter cycle of the sine, at a level where it is the same sine.
    EXPECT_NEAR(read_osc_wave(sources, 0, 0.0f, 0.25, 440.0, SR), 1.0, 1e-5);
    EXPECT_EQ(noise, NOISE_RNG_SEED) << "only the noise wave draws";
}

TEST_F(WaveChoice, ImportSlotsReadTheirSetOrTheSilentBuiltInSlot) {
    slots[1] = marked_frames(1, 100.0f);  // wave 5
    slots[2] = std::make_unique<WtFrameSet>();  // wave 6: a set without frames
    slots[3] = marked_frames(1, 300.0f);  // wave 7
    struct Case {
        const char* name;
        std::uint32_t wave;
        float expected;  // at 20 Hz: level 0
    };
    const Case cases[] = {
        {"4 without a set", 4, 0.0f},  {"5 with one frame", 5, 100.0f}, {"6 with an empty set", 6, 0.0f},
        {"7 with one frame", 7, 300.0f}, {"9 reads built-in slot 7", 9, 0.0f}, {"1000", 1000, 0.0f},
        {"largest id", 0xFFFFFFFFu, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_osc_wave(sources, c.wave, 0.5f, 0.3, 20.0, SR), c.expected) << c.name;
    }
}

TEST_F(WaveChoice, SingleFrameIgnoresThePosition) {
    slots[0] = marked_frames(1, 50.0f);
    for (float pos : {0.0f, 0.3f, 1.0f, -4.0f, 9.0f, NAN_F}) {
        // 35 Hz: level 2 faded 0.484 towards level 1.
        EXPECT_NEAR(read_osc_wave(sources, 4, pos, 0.6, 35.0, SR), 52.0 - 0.48402, 1e-4) << "position " << pos;
    }
}

TEST_F(WaveChoice, PositionMorphsBetweenNeighbouringFrames) {
    slots[0] = marked_frames(3);  // frames hold 0, 10 and 20 at level 0
    struct Case {
        const char* name;
        float position;
        double expected;  // at 20 Hz
    };
    const Case cases[] = {
        {"start", 0.0f, 0.0},     {"a quarter", 0.25f, 5.0},  {"middle frame", 0.5f, 10.0},
        {"three quarters", 0.75f, 15.0}, {"end", 1.0f, 20.0}, {"above 1", 3.0f, 20.0},
        {"below 0", -1.0f, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(read_osc_wave(sources, 4, c.position, 0.1, 20.0, SR), c.expected, 1e-5) << c.name;
    }
    // Each frame is read at the level the frequency chooses.
    EXPECT_NEAR(read_osc_wave(sources, 4, 0.25f, 0.1, 35.0, SR), 5.0 + 2.0 - 0.48402, 1e-4);
    EXPECT_TRUE(std::isnan(read_osc_wave(sources, 4, NAN_F, 0.1, 20.0, SR))) << "a NaN position passes the clamp";

    const std::optional<float> direct = read_frame_set(*slots[0], 0.75f, 0.1, 20.0, SR);
    ASSERT_TRUE(direct.has_value());
    EXPECT_NEAR(*direct, 15.0, 1e-5);
    EXPECT_FALSE(read_frame_set(WtFrameSet{}, 0.5f, 0.1, 20.0, SR).has_value());
}

TEST_F(WaveChoice, NoiseVoicesShareOneGenerator) {
    std::uint64_t reference = NOISE_RNG_SEED;
    for (int n = 0; n < 10; ++n) {
        const float expected = noise_sample(reference);
        // Phase and frequency play no part; every read draws.
        EXPECT_EQ(read_osc_wave(sources, WAVE_NOISE, 0.5f, 0.1 * n, 100.0 * n, SR), expected) << "read " << n;
    }
    EXPECT_EQ(noise, reference);
}

TEST_F(WaveChoice, LfoTablesAreReadAsIfPlayedAtThirtyHertz) {
    const auto lfo = marked_frames(2);  // frames hold 10 f + level
    struct Case {
        const char* name;
        double sample_rate;
        float morph;
        double expected;
    };
    const Case cases[] = {
        {"48 kHz allows 800: level 1", SR, 0.0f, 1.0},
        {"192 kHz allows 3200: level 0", 192000.0, 0.0f, 0.0},
        {"8 kHz allows 133.3: level 6", 8000.0, 0.0f, 6.0},
        {"44.1 kHz allows 735: level 1", 44100.0, 0.0f, 1.0},
        {"58.8 kHz allows 980: level 1, fading", 58800.0, 0.0f, 1.0 - (980.0 - 919.0) / (1024.0 - 919.0)},
        {"morph halfway", SR, 0.5f, 6.0},
        {"morph to the last frame", SR, 1.0f, 11.0},
    };
    for (const Case& c : cases) {
        const std::optional<float> y = read_lfo_wave(lfo.get(), c.morph, 0.42, c.sample_rate);
        ASSERT_TRUE(y.has_value()) << c.name;
        EXPECT_NEAR(*y, c.expected, 1e-5) << c.name;
    }
    EXPECT_FALSE(read_lfo_wave(nullptr, 0.5f, 0.42, SR).has_value()) << "no table: the shape stays";
}

TEST_F(WaveChoice, WaveChangeFadesWithConstantPowerOverSixMilliseconds) {
    slots[0] = marked_frames(1, 0.6f);  // previous wave: 0.6 at level 0
    slots[1] = marked_frames(1, 0.8f);  // new wave: 0.8
    WaveChange change{4, 0, 1.0f};
    follow_wave_change(change, 4, SR);
    EXPECT_EQ(change.wave_fade, 1.0f) << "the same wave starts nothing";
    EXPECT_EQ(read_voice_wave(sources, change, 0.0f, 0.2, 20.0, SR), 0.6f);

    follow_wave_change(change, 5, SR);
    EXPECT_EQ(change.wave_current, 5u);
    EXPECT_EQ(change.wave_previous, 4u);
    int frames = 1;
    while (true) {
        const double f = change.wave_fade;
        ASSERT_NEAR(f, std::min(frames / 288.0, 1.0), 1e-5) << "frame " << frames;  // 1 / (0.006 x 48000) per frame
        const double expected = 0.8 * std::sin(std::numbers::pi / 2 * f) + 0.6 * std::cos(std::numbers::pi / 2 * f);
        ASSERT_NEAR(read_voice_wave(sources, change, 0.0f, 0.2, 20.0, SR), expected, 1e-6) << "frame " << frames;
        if (f >= 1.0) break;
        ASSERT_LT(frames, 300) << "the fade never ends";
        follow_wave_change(change, 5, SR);
        ++frames;
    }
    // 6 ms at 48 kHz; a 32-bit running sum of 1/288 may fall just short on frame 288.
    EXPECT_GE(frames, 288);
    EXPECT_LE(frames, 289);
    EXPECT_EQ(change.wave_fade, 1.0f) << "capped at 1";
    EXPECT_EQ(read_voice_wave(sources, change, 0.0f, 0.2, 20.0, SR), 0.8f) << "afterwards only the new wave";
}

TEST_F(WaveChoice, WaveChangeReadsBothWavesOnlyWhileFading) {
    WaveChange change{0, 0, 1.0f};
    follow_wave_change(change, WAVE_NOISE, SR);
    std::uint64_t reference = NOISE_RNG_SEED;
    read_voice_wave(sources, change, 0.0f, 0.2, 440.0, SR);
    noise_sample(reference);
    EXPECT_EQ(noise, reference) << "fading in from the sine: one draw";

    follow_wave_change(change, 1, SR);  // noise fades out: still drawn
    EXPECT_EQ(change.wave_previous, WAVE_NOISE);
    read_voice_wave(sources, change, 0.0f, 0.2, 440.0, SR);
    noise_sample(reference);
    EXPECT_EQ(noise, reference) << "fading out the noise: one draw";

    for (int n = 0; n < 300; ++n) follow_wave_change(change, 1, SR);
    read_voice_wave(sources, change, 0.0f, 0.2, 440.0, SR);
    EXPECT_EQ(noise, reference) << "the fade is over: no draw";

    WaveChange instant{0, 0, 1.0f};
    follow_wave_change(instant, 2, 0.0);
    EXPECT_EQ(instant.wave_fade, 1.0f) << "a rate below 1/6 ms fades in one frame";
}

TEST_F(WaveChoice, ReadingAllocatesNothing) {
    slots[0] = marked_frames(3);
    slots[1] = marked_frames(1);
    const auto lfo = marked_frames(2);
    WaveChange change{1, 0, 1.0f};
    float sink = 0.0f;
    const std::size_t before = test_support::thread_alloc_count().allocations;
    for (int n = 0; n < 2000; ++n) {
        const double phase = n * 0.0137 - 3.0;
        const double freq = 15.0 + n * 11.0;
        for (std::uint32_t wave = 0; wave < 10; ++wave) sink += read_osc_wave(sources, wave, 0.3f, phase, freq, SR);
        follow_wave_change(change, static_cast<std::uint32_t>(n / 400 + 3), SR);
        sink += read_voice_wave(sources, change, 0.6f, phase, freq, SR);
        sink += read_lfo_wave(lfo.get(), 0.4f, phase, SR).value_or(0.0f);
        sink += read_mipset_bandlimited(builtin().mip_set(1), phase, freq, SR);
    }
    const std::size_t after = test_support::thread_alloc_count().allocations;
    EXPECT_EQ(after, before);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace audio::dsp

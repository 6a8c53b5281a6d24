/*
 * Runs the importer for .tlj presets on stored fixture files and checks the converted state, the
 * motion and reverb snapshots, and the warnings. The fixture class first fills a wavetable
 * library, because wave names in a preset are looked up there. What cannot be carried over leaves
 * a warning, while a file that cannot be read or holds no oscillators gives an error. Several
 * tests compare the whole warning list, so order and number count too.
 */
#include "preset/v1_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "preset/preset_fixture.h"

namespace {

using namespace preset_test;
using audio::state::ChannelTarget;
using audio::state::OscConfig;
using follow_engine::FollowMode;
using follow_engine::MathOp;

const fs::path V1_DATA = fs::path(TSL2_TEST_DATA) / "preset" / "v1";

// A readable Sun/NeXT audio file: a real container that is not WAV.
std::string au_file() {
    std::string au = ".snd";
    // Each word is written most significant byte first, so 8192 becomes 00 00 20 00. The magic and
    // five words make 24 bytes, which is the data offset in the first word, and 8192 matches the
    // bytes appended below.
    for (std::uint32_t word : {24u, 8192u, 3u, 48000u, 1u}) {
        for (int b = 3; b >= 0; --b) au += static_cast<char>((word >> (8 * b)) & 0xFF);
    }
    return au + std::string(8192, '\x10');
}

class V1Importing : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"A.wav", "B.wav", "C.wav", "Sub/D.wav", "E square.wav", "F.wav"}) {
            // 4096 equal samples make two frames of 2048. Loading scales the peak to 1, so 0.5
            // comes back as 1.0, which the slot test relies on.
            write_file(p.library / name, float_wav(std::vector<float>(2048 * 2, 0.5f)));
        }
        write_file(p.library / "Bad.wav", au_file());
    }

    record::Result<preset::V1Import> import(const char* fixture) { return preset::load_v1(V1_DATA / fixture, p.places); }

    Places p;
};

TEST_F(V1Importing, TuningOscillatorsAndMotion) {
    auto im = import("tuning_and_osc.tlj");
    ASSERT_TRUE(im) << im.error();
    EXPECT_EQ(im->warnings, std::vector<std::string>{"Filtro V1 di tipo 7 (allpass/none) senza equivalente \u2014 passa-basso"});
    const auto& st = im->state;
    EXPECT_EQ(st.base_freq, 432.0);  // a zero base frequency keeps the default
    EXPECT_EQ(st.base_note, 60);
    // Doubling until the next key would pass the highest usable frequency: held there.
    for (std::size_t k = 0; k < 128; ++k) {
        // Key 0 is 100 Hz and key 9 is 100 * 2^9 = 51200 Hz; key 10 would be 102400, so keys 10 to
        // 127 repeat 51200.
        EXPECT_EQ(st.tuning[0].hz[k], std::ldexp(100.0, static_cast<int>(std::min<std::size_t>(k, 9)))) << k;
    }
    // Zeros and texts are no entries: the standard start continues by its own ratio.
    const auto standard = audio::state::TuningTable::standard();
    for (std::size_t k = 0; k < 128; ++k) EXPECT_NEAR(st.tuning[1].hz[k] / standard.hz[k], 1.0, 1e-9) << k;
    // 1e300 Hz is no entry; the step from 1e-300 to the standard key 1
    // overflows and holds; so does one that underflows.
    for (std::size_t k = 1; k < 128; ++k) EXPECT_EQ(st.tuning[2].hz[k], standard.hz[1]) << k;
    for (std::size_t k = 1; k < 128; ++k) EXPECT_EQ(st.tuning[3].hz[k], 1e-320) << k;
    for (const auto& table : st.tuning) {
        // This covers 1e-320 too, a subnormal double, so the check has to accept values below the
        // smallest normal one.
        for (double hz : table.hz) EXPECT_TRUE(audio::state::is_physical_hz(hz)) << hz;
    }
    EXPECT_EQ(im->fixed_mode, true);

    const OscConfig& o1 = st.quick[0];
    EXPECT_EQ(o1.wavetable_idx, 1u);
    EXPECT_EQ(o1.phase, 0.25f);
    EXPECT_EQ(o1.phase_target, ChannelTarget::Both);
    EXPECT_EQ(o1.delay, 0.25f);
    EXPECT_EQ(o1.delay_r, 0.25f);
    EXPECT_TRUE(o1.delay_linked);
    EXPECT_NEAR(o1.gain, 0.5f, 1e-5f);
    EXPECT_EQ(o1.octave, std::numeric_limits<std::int32_t>::min());
    EXPECT_TRUE(o1.enabled);
    const OscConfig& o2 = st.quick[1];
    EXPECT_EQ(o2.wavetable_idx, 0u);  // "" guesses the sine
    EXPECT_EQ(o2.phase, 0.75f);
    EXPECT_EQ(o2.phase_target, ChannelTarget::Right);
    EXPECT_EQ(o2.follow.mode, FollowMode::None);
    EXPECT_EQ(o2.gain, 0.5f);  // a gain that does not fit a float is not taken
    EXPECT_FALSE(o2.enabled);
    const OscConfig& o3 = st.quick[2];
    EXPECT_EQ(o3.phase, 0.0f);  // no "fftState": phases ignored
    EXPECT_EQ(o3.follow.mode, FollowMode::Ratio);
    EXPECT_EQ(o3.follow.ratio_num, 1u);
    EXPECT_EQ(o3.follow.ratio_den, 1u);
    EXPECT_EQ(o3.follow.math_op, MathOp::Div);
    EXPECT_EQ(o3.follow.math_constant, 2.5);
    EXPECT_EQ(o3.osc_mod_mode, (std::array<std::uint8_t, 4>{0, 1, 1, 1}));
    EXPECT_EQ(o3.osc_mod_amount[2], -1.0f);
    EXPECT_EQ(st.quick[3], OscConfig::for_oscillator(3));

    const preset::MotusSnapshot& m = im->motus;
    EXPECT_TRUE(m.filter_on);
    // Kind 0 is the low-pass named in the warning, taken in place of type 7.
    EXPECT_EQ(m.filter_kind, 0u);
    EXPECT_EQ(m.filter_cutoff, 20.0f);
    EXPECT_EQ(m.filter_res, 10.0f);
    // Positional values follow the struct's declaration order; swapping two neighbours of the same
    // type would still compile and change what is checked.
    EXPECT_EQ(m.lfo[0], (preset::LfoSnapshot{false, 3, 20.0f, false, 1, 32, 2, 0.75f, true, false}));
    EXPECT_EQ(m.lfo[1], preset::LfoSnapshot{});
    EXPECT_EQ(m.env[0], preset::DEFAULT_ENV1);
    EXPECT_FLOAT_EQ(m.env[1].attack_ms, 40.0f);
    EXPECT_FLOAT_EQ(m.env[1].decay_ms, 400.0f);
    EXPECT_EQ(m.env[1].release_ms, 15000.0f);
    EXPECT_FLOAT_EQ(m.env[1].sustain, 0.4f);
    EXPECT_EQ(m.env[2], preset::EnvSnapshot{});
    EXPECT_EQ(m.env[3], preset::EnvSnapshot{});
    EXPECT_EQ(im->reverb, (preset::ReverbSnapshot{false, 1.0f, 0.3f, 0.7f, 0.0f, 0.0f, 0.0f, 20.0f, true}));
}

TEST_F(V1Importing, WavetableSlotsAndKeys) {
    auto im = import("slots.tlj");
    ASSERT_TRUE(im) << im.error();
    const std::vector<std::string> warnings{
        "Wavetable V1 \"My Saw 01.wav\" non trovata nella libreria Orvenmark/Wavetables \u2014 uso una forma base simile",
        "Wavetable V1 \"Bad.wav\": not a WAV file",  // found: not "not found" as well
        "Wavetable V1 \"E square.wav\": slot esauriti, uso forma base",
    };
    EXPECT_EQ(im->warnings, warnings);
    const auto& st = im->state;
    const std::array<std::optional<std::string>, 4> names{"A", "B", "C", "D"};
    // Paths are relative to the library and keep the subfolder, while names drop both folder and
    // extension: Sub/D.wav is named D.
    const std::array<std::optional<std::string>, 4> paths{"A.wav", "B.wav", "C.wav", "Sub/D.wav"};
    EXPECT_EQ(st.custom_wavetable_names, names);
    EXPECT_EQ(st.custom_wavetable_paths, paths);
    for (const auto& t : st.custom_wavetables) {
        ASSERT_TRUE(t);
        EXPECT_EQ(t->size(), 4096u);
        EXPECT_EQ(t->front(), 1.0f);
    }
    // Indexes 0 to 3 are the built-in waves, so custom slot s is index 4 + s: 4 is slot 0 and 5 is
    // slot 1.
    EXPECT_EQ(st.quick[0].wavetable_idx, 4u);
    EXPECT_EQ(st.quick[1].wavetable_idx, 5u);
    EXPECT_EQ(st.quick[2].wavetable_idx, 4u);  // the same file shares its slot
    EXPECT_EQ(st.quick[3].wavetable_idx, 1u);  // "My Saw 01" guesses the saw
    EXPECT_TRUE(st.quick[1].enabled);
    EXPECT_FALSE(st.quick[0].enabled);

    ASSERT_EQ(st.custom_keys.size(), 3u);  // 60, 61, 62; key 200 is skipped
    // Key 60 must match the quick set in everything but one wave index, so a copy is changed in
    // that field and compared whole.
    auto expected_60 = st.quick;
    expected_60[3].wavetable_idx = 3;  // the later element for key 60 replaces the earlier
    EXPECT_EQ(st.custom_keys.at(60), expected_60);
    // A, B, C and D hold the four slots, so this further file finds none left and only its name is
    // used.
    EXPECT_EQ(st.custom_keys.at(61)[0].wavetable_idx, 2u);  // "E square" guesses the square
    EXPECT_EQ(st.custom_keys.at(62), st.quick);
    EXPECT_TRUE(im->reverb.on);
    EXPECT_EQ(im->reverb.mix, 0.5f);
    EXPECT_FALSE(im->fixed_mode);
}

TEST_F(V1Importing, ModulationRoutesAndTheirWarnings) {
    auto im = import("mods.tlj");
    ASSERT_TRUE(im) << im.error();
    const std::vector<std::string> warnings{
        "Modulatore V1 sconosciuto (tipo 2, indice 0) \u2014 ignorato",
        "Modulatore V1 sconosciuto (tipo 1, indice 3) \u2014 ignorato",
        "Parametro V1 \"waveType\" non modulabile in V2 \u2014 collegamento ignorato",
        "Modulazioni per-tasto V1 applicate globalmente (la matrice V2 \u00e8 per oscillatore)",
        "Modulazione V1 del filtro su \"drive\" non supportata \u2014 ignorata",
        "Modulazione V1 dell'LFO 2 su \"shape\" non supportata \u2014 ignorata",
    };
    EXPECT_EQ(im->warnings, warnings);
    using modulation::ModRouting;
    const std::vector<ModRouting> routes{
        {1, 0, 0.5f, true, 0},  {4, 32, -1.0f, true, 0}, {3, 13, 0.25f, true, 0},
        {3, 40, 0.75f, true, 0}, {2, 48, 0.3f, true, 0}, {5, 82, 0.2f, true, 0},
    };
    // Accepted links are packed from entry 0 in order, with no gap where one was ignored.
    for (std::size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(im->state.mod_matrix[i], routes[i]) << i;
    // Source 0 marks a free entry: the six routes fill entries 0 to 5, so entry 6 is the first
    // unused one.
    EXPECT_EQ(im->state.mod_matrix[routes.size()].source, 0);
}

TEST_F(V1Importing, FullMatrixDropsTheRest) {
    auto im = import("matrix_full.tlj");
    ASSERT_TRUE(im) << im.error();
    // ASSERT stops the test on a wrong count, since the next line reads warnings[0]. The expected
    // text takes its destination from dest_name, so renaming a destination does not break it.
    ASSERT_EQ(im->warnings.size(), 20u);
    EXPECT_EQ(im->warnings[0], "Matrice piena: collegamento V1 ENV 2 \u2192 " + modulation::dest_name(13) + " scartato");
    for (const auto& r : im->state.mod_matrix) EXPECT_NE(r.source, 0);
}

TEST_F(V1Importing, UnusableFilesFail) {
    auto none = import("no_oscillators.tlj");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "oscSet_quick mancante: non sembra un preset Tesselune V1");
    auto cut = import("truncated.tlj");
    ASSERT_FALSE(cut);
    // Only the start is compared, as the byte position depends on where the fixture is cut.
    EXPECT_TRUE(cut.error().starts_with("invalid JSON at byte")) << cut.error();
    auto absent = import("absent.tlj");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "No such file or directory");
}

TEST(V1Guess, BuiltInWaveFromAName) {
    // Matching ignores case and accepts part of a word: Triad is enough for the triangle, and
    // PulseWidth counts as a square. Saw wins over square, so "square saw" gives 1. A name without
    // a match, empty or not, gives the sine, 0.
    const std::vector<std::pair<const char*, std::uint32_t>> cases{
        {"Big SAW lead", 1}, {"PulseWidth", 2}, {"square saw", 1}, {"Triad", 3}, {"", 0}, {"Organ", 0}};
    for (const auto& [text, id] : cases) EXPECT_EQ(preset::v1_builtin_guess(text), id) << text;
}

}  // namespace

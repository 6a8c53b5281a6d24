// The oscillator panel's pure tables: key names, the drawers' summaries and
// non-default tests, the persist rule, the wave samples, the live morph
// position and its frames, the FM / AM toggles, the controls' destinations
// and the tabs' light-up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gui/oscillators/osc_tables.h"
#include "gui/widgets/drawer.h"
#include "gui/state/gui_state.h"

namespace {

using audio::state::OscConfig;
using audio::state::SampleBuffer;
using Slots = std::array<std::optional<SampleBuffer>, 4>;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The octave is the key divided by 12, less one: 60 / 12 - 1 gives C4, and 127 is 10 whole octaves
// plus 7, hence G9. Dark keys go by the remainder, which is why 61 counts as dark, just like 1.
TEST(OscTables, KeyNames) {
    EXPECT_EQ(gui::key_name(60), "C4");
    EXPECT_EQ(gui::key_name(0), "C-1");
    EXPECT_EQ(gui::key_name(127), "G9");
    EXPECT_EQ(gui::key_name(61), "C#4");
    for (std::uint32_t k : {1u, 3u, 6u, 8u, 10u, 61u}) EXPECT_TRUE(gui::is_dark_key(k)) << k;
    for (std::uint32_t k : {0u, 2u, 4u, 5u, 7u, 9u, 11u, 60u}) EXPECT_FALSE(gui::is_dark_key(k)) << k;
}

// An untouched config must light no dot, so the expected texts here double as a record of the
// defaults. The results come back in drawer order, and drawer i carries bit 1 << i, the same bit
// that the stored open mask uses.
TEST(OscTables, DefaultSummariesAndNoDots) {
    const OscConfig c = OscConfig::for_oscillator(0);
    const auto d = gui::drawer_texts(c, "SINE", 261.6256, {});
    const std::array<std::string, 7> summaries{"SINE \u00b7 morph 0.00", "261.63 Hz", "gain 0.50 \u00b7 env 1",
                                               "0.00 \u00b7 L", "off", "empty", "XY \u00b7 none"};
    const std::array<std::uint32_t, 7> bits{1, 2, 4, 8, 16, 32, 64};
    const std::array<float, 7> gaps{4, 4, 4, 2, 4, 4, 8};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(d[i].summary, summaries[i]) << i;
        EXPECT_EQ(d[i].bit, bits[i]) << i;
        EXPECT_EQ(d[i].gap_after, gaps[i]) << i;
        EXPECT_FALSE(d[i].non_default) << d[i].title;
    }
}

// Each case changes one thing in a default config and names the drawer that should notice. A case
// passes only if that drawer's dot is as expected and the other six stay dark.
TEST(OscTables, NonDefaultTestsAndSummaries) {
    struct Case {
        const char* what;
        void (*edit)(OscConfig&);
        std::size_t drawer;
        bool dot;
        const char* summary;  // nullptr: not checked
    };
    // The less obvious rows: fine 3 and offset 4 add up to "+7c", while 0.2 + 0.2 = 0.4 rounds to
    // nothing, so the suffix goes but the dot stays. Envelope source 9 is held at index 3 and
    // shown as 4. Amounts 0.3 and -0.3 tie in size, so the lower oscillator is named. Changes of
    // 0.00005 fall inside the tolerance and light no dot.
    const Case cases[] = {
        {"wave", [](OscConfig& c) { c.wavetable_idx = 2; }, 0, true, nullptr},
        {"morph tiny", [](OscConfig& c) { c.wt_pos = 0.00005f; }, 0, false, nullptr},
        {"morph", [](OscConfig& c) { c.wt_pos = 0.25f; }, 0, true, "SINE \u00b7 morph 0.25"},
        {"unison voices", [](OscConfig& c) { c.unison_voices = 2; }, 1, true, nullptr},
        {"detune within tolerance", [](OscConfig& c) { c.unison_detune = 12.00005f; }, 1, false, nullptr},
        {"fine and offset", [](OscConfig& c) { c.fine_tuning = 3.0f; c.pitch_offset = 4.0f; }, 1, true,
         "261.63 Hz \u00b7 +7c"},
        {"below half a cent", [](OscConfig& c) { c.fine_tuning = 0.2f; c.pitch_offset = 0.2f; }, 1, true, "261.63 Hz"},
        {"fixed", [](OscConfig& c) { c.fixed = true; }, 1, true, nullptr},
        {"override", [](OscConfig& c) { c.frequency_override = 432.0; }, 1, true, nullptr},
        {"env above 3", [](OscConfig& c) { c.env_src = 9; }, 2, true, "gain 0.50 \u00b7 env 4"},
        {"pan", [](OscConfig& c) { c.pan = -0.5f; }, 2, true, nullptr},
        {"unlinked", [](OscConfig& c) { c.delay_linked = false; }, 3, true, "0.00 \u00b7 L"},
        {"target both", [](OscConfig& c) { c.phase_target = audio::state::ChannelTarget::Both; }, 3, true,
         "0.00 \u00b7 L+R"},
        {"tie goes low", [](OscConfig& c) { c.osc_mod_amount = {0.0f, 0.3f, -0.3f, 0.0f}; }, 4, true, "OSC2 AM 0.30"},
        {"FM source", [](OscConfig& c) { c.osc_mod_amount[1] = -0.3f; c.osc_mod_mode[1] = 0; }, 4, true,
         "OSC2 FM -0.30"},
        {"both", [](OscConfig& c) { c.osc_mod_amount[3] = 1.0f; c.osc_mod_mode[3] = 2; }, 4, true, "OSC4 FM+AM 1.00"},
        {"parked", [](OscConfig& c) { c.osc_mod_amount[0] = 0.5f; c.osc_mod_mode[0] = 3; }, 4, true,
         "OSC1 parked 0.50"},
        {"bypass alone", [](OscConfig& c) { c.osc_mod_bypass = true; }, 4, true, "off"},
        {"feed off", [](OscConfig& c) { c.cymatics_source = audio::state::CymaticsSource::None; }, 6, true,
         "off \u00b7 none"},
        {"feed Z", [](OscConfig& c) { c.cymatics_source = audio::state::CymaticsSource::Z; }, 6, true, "Z \u00b7 none"},
        {"ratio", [](OscConfig& c) { c.follow.mode = follow_engine::FollowMode::Ratio; }, 6, true, "XY \u00b7 ratio"},
        {"ratio den", [](OscConfig& c) { c.follow.ratio_den = 2; }, 6, true, nullptr},
        {"math op", [](OscConfig& c) { c.follow.math_op = follow_engine::MathOp::Mul; }, 6, true, nullptr},
        {"NaN constant", [](OscConfig& c) { c.follow.math_constant = std::nan(""); }, 6, true, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh config per case, so that one edit can't hide or cause the dot of the next.
        OscConfig cfg = OscConfig::for_oscillator(0);
        c.edit(cfg);
        const auto d = gui::drawer_texts(cfg, "SINE", 261.6256, {});
        EXPECT_EQ(d[c.drawer].non_default, c.dot) << c.what;
        if (c.summary != nullptr) {
            EXPECT_EQ(d[c.drawer].summary, c.summary) << c.what;
        }
        // Guards against a field being tested by two drawers, or by the wrong one.
        for (std::size_t i = 0; i < 7; ++i) {
            if (i != c.drawer) {
                EXPECT_FALSE(d[i].non_default) << c.what << " leaks into " << d[i].title;
            }
        }
    }
}

// The matrix belongs to the whole patch, so its drawer shows the same count on each oscillator's
// panel. A slot counts as used once its source is not 0; target, depth and the enabled flag play
// no part.
TEST(OscTables, MatrixCountReadsTheWholeTable) {
    modulation::ModMatrix routes{};
    const OscConfig c = OscConfig::for_oscillator(2);
    EXPECT_EQ(gui::drawer_texts(c, "SINE", 0.0, routes)[5].summary, "empty");
    routes[40] = {5, 7, 0.0f, false, 0};  // another oscillator's, disabled, no depth: still used
    auto d = gui::drawer_texts(c, "SINE", 0.0, routes);
    EXPECT_EQ(d[5].summary, "1 routing");
    EXPECT_TRUE(d[5].non_default);
    // A source alone is enough to count, with the rest of the slot at its defaults. The text then
    // changes from singular to plural.
    routes[0].source = 1;
    EXPECT_EQ(gui::drawer_texts(c, "SINE", 0.0, routes)[5].summary, "2 routings");
    EXPECT_EQ(gui::drawer_texts(c, "SINE", 0.0, routes)[1].summary, "0.00 Hz") << "a zero frequency prints as such";
}

// drawer_persist gives the new mask to store, or nothing when no save is due. It must touch only
// the drawer's own bit: 257 with bit 64 opened becomes 321, keeping bits 1 and 256.
TEST(OscTables, DrawerPersistRule) {
    struct Case {
        std::uint32_t open_mask, forced, bit;
        bool open;
        std::optional<std::uint32_t> stored;
    };
    const Case cases[] = {
        {0, 0, 4, true, 4u},         // opened
        {4, 0, 4, false, 0u},        // closed
        {4, 0, 4, true, std::nullopt},  // unchanged: no save
        {0, 1, 1, false, std::nullopt}, // forced: nothing stored
        {0, 1, 1, true, std::nullopt},
        {257, 0, 64, true, 321u},    // other bits kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui::drawer_persist(c.open_mask, c.forced, c.bit, c.open), c.stored)
            << c.open_mask << " " << c.forced << " " << c.bit << " " << c.open;
    }
}

// Waves 0 to 3 are computed shapes, 4 to 7 read the four custom slots and 8 is noise; 9 gives
// silence. The triangle climbs from 0 to 1 in the first quarter, so x = 0.1 gives 0.4. The square
// has already flipped at exactly 0.5.
TEST(OscTables, WaveSamples) {
    Slots slots;
    struct Case {
        std::uint32_t wave;
        float x;
        float want;
    };
    const Case cases[] = {
        {2, 0.5f, -1.0f}, {2, 0.49f, 1.0f}, {3, 0.25f, 1.0f}, {3, 0.75f, -1.0f}, {3, 0.1f, 0.4f},
        {1, 0.0f, 1.0f},  {1, 1.0f, -1.0f}, {8, 0.0f, -1.0f}, {0, 0.25f, 1.0f},  {9, 0.3f, 0.0f},
        {4, 0.3f, 0.0f},  // empty slot
    };
    for (const Case& c : cases) EXPECT_NEAR(gui::wave_sample(c.wave, slots, 0, c.x), c.want, 1e-6f) << c.wave << " " << c.x;
    // Noise holds its value over each 1/96 of the cycle.
    EXPECT_EQ(gui::wave_sample(8, slots, 0, 0.01f), gui::wave_sample(8, slots, 0, 0.0f));
    // 0.011 * 96 = 1.06 lies in the second step, while 0.01 * 96 = 0.96 above is still in the
    // first.
    EXPECT_NE(gui::wave_sample(8, slots, 0, 0.011f), gui::wave_sample(8, slots, 0, 0.0f));

    // An imported table: frame f, sample floor(x * 2047); the last frame for
    // a frame past the end; no interpolation; past a partial table's end 0.
    SampleBuffer t(2 * 2048 + 100);
    // Each sample holds its own index, so the value read back tells exactly which sample was
    // picked.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i);
    slots[1] = t;
    // 0.5 * 2047 = 1023.5 is floored to 1023; interpolation would have given 1023.5 here.
    EXPECT_EQ(gui::wave_sample(5, slots, 0, 0.5f), 1023.0f);
    EXPECT_EQ(gui::wave_sample(5, slots, 1, 0.0f), 2048.0f);
    // The 100 samples after the second frame are no frame of their own, so frame 7 falls back to
    // frame 1 and its last sample, 4095.
    EXPECT_EQ(gui::wave_sample(5, slots, 7, 1.0f), 2048.0f + 2047.0f) << "frames past the end read the last whole one";
    EXPECT_EQ(gui::wave_sample(5, slots, 0, -0.5f), 0.0f) << "a negative phase reads index 0";
    EXPECT_EQ(gui::wave_sample(5, slots, 0, NaN), 0.0f) << "NaN reads index 0";
    // With 100 samples, phase 0.01 reads index 20 and finds data, whereas 0.9 reads index 1842 and
    // must give 0 instead of reading beyond the buffer.
    slots[2] = SampleBuffer(100, 0.5f);
    EXPECT_EQ(gui::wave_sample(6, slots, 0, 0.01f), 0.5f);
    EXPECT_EQ(gui::wave_sample(6, slots, 0, 0.9f), 0.0f) << "past a short table's end";
}

// Source n of a routing reads values[n - 1] and source 0 marks an empty slot. Thus source 1 is the
// LFO at -1, 8 the velocity at 0 and 11 the mod wheel at 1.
TEST(OscTables, LiveMorphPosition) {
    std::array<float, 13> values{};
    values[0] = -1.0f;  // LFO 1
    values[7] = 0.0f;   // velocity
    values[10] = 1.0f;  // mod wheel
    struct Case {
        const char* what;
        modulation::ModRouting route;
        float base;
        float want;
        bool modulated;
    };
    // Full depth moves the position by half its range: the wheel at 1 with depth 0.5 gives 0.5 + 1
    // * 0.5 * 0.5 = 0.75. Mode 2 maps -1..1 to 0..1, so the LFO's -1 adds nothing. Mode 1 maps
    // 0..1 to -1..1 and so pulls velocity 0 down to -1, but leaves sources that are already
    // bipolar. The flag says that an active route exists, even where the position doesn't move.
    const Case cases[] = {
        {"depth 0 alone", {11, 1, 0.0f, true, 0}, 0.5f, 0.5f, false},
        {"native", {11, 1, 0.5f, true, 0}, 0.5f, 0.75f, true},
        {"disabled", {11, 1, 0.5f, false, 0}, 0.5f, 0.5f, false},
        {"other oscillator", {11, 13, 0.5f, true, 0}, 0.5f, 0.5f, false},
        {"empty slot", {0, 1, 0.5f, true, 0}, 0.5f, 0.5f, false},
        {"UNI LFO -1 gives 0", {1, 1, 1.0f, true, 2}, 0.5f, 0.5f, true},
        {"MIRROR velocity 0 gives -1", {8, 1, 1.0f, true, 1}, 0.5f, 0.0f, true},
        {"MIRROR leaves an LFO", {1, 1, 1.0f, true, 1}, 0.5f, 0.0f, true},
        {"clamped", {11, 1, 1.0f, true, 0}, 0.9f, 1.0f, true},
        {"NaN depth keeps the base", {11, 1, NaN, true, 0}, 0.3f, 0.3f, true},
        {"source above 13 reads 0", {20, 1, 1.0f, true, 0}, 0.4f, 0.4f, true},
    };
    for (const Case& c : cases) {
        modulation::ModMatrix routes{};
        // Slot 9 instead of 0 makes sure that the whole table is searched.
        routes[9] = c.route;
        const auto [pos, modulated] = gui::wt_pos_live(c.base, routes, values, 0);
        EXPECT_FLOAT_EQ(pos, c.want) << c.what;
        EXPECT_EQ(modulated, c.modulated) << c.what;
    }
    // Without routes the base passes unclamped.
    EXPECT_EQ(gui::wt_pos_live(1.5f, {}, values, 0).first, 1.5f);
}

// morph_frames gives the two neighbouring frames and the blend between them.
TEST(OscTables, MorphFramesAndCyclePoints) {
    using gui::MorphFrames;
    struct Case {
        std::size_t frames;
        float pos;
        MorphFrames want;
    };
    // The position is scaled by the frame count less one: 0.75 * 2 = 1.5 means halfway between
    // frames 1 and 2. At 1.0 the pair stays on the last two frames with blend 1, so the second
    // index never runs past the table. NaN and negative positions read as 0.
    const Case cases[] = {
        {3, 0.75f, {1, 2, 0.5f}}, {3, 1.0f, {1, 2, 1.0f}}, {3, 0.0f, {0, 1, 0.0f}}, {1, 0.7f, {0, 0, 0.0f}},
        {0, 0.7f, {0, 0, 0.0f}},  {3, NaN, {0, 1, 0.0f}},  {3, -2.0f, {0, 1, 0.0f}}, {64, 1.0f, {62, 63, 1.0f}},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::morph_frames(c.frames, c.pos), c.want) << c.frames << " " << c.pos;

    Slots slots;
    slots[0] = SampleBuffer(2048 * 2 + 5);
    EXPECT_EQ(gui::frame_count(4, slots), 2u) << "a partial frame does not count";
    // Wave 5 reads slot 1, which is empty here. It still counts as one frame, as the computed
    // shapes do.
    EXPECT_EQ(gui::frame_count(5, slots), 1u);
    EXPECT_EQ(gui::frame_count(0, slots), 1u);

    // The live strip's 72 points over 2 cycles end at phase 1.0 of the saw.
    const auto saw = gui::wave_cycle_points(72, 2.0f, 1, slots, {});
    // An assertion, since front() and back() on an empty list would be undefined.
    ASSERT_EQ(saw.size(), 72u);
    EXPECT_FLOAT_EQ(saw.front(), 1.0f);
    EXPECT_FLOAT_EQ(saw.back(), -1.0f);
    // A single point leaves no interval to divide the cycles by, so this count needs its own
    // handling.
    EXPECT_EQ(gui::wave_cycle_points(1, 2.0f, 1, slots, {}).size(), 1u);
}

// Each toggle flips its own half and keeps the other: FM off from mode 0 leaves nothing on, which
// is 3, and FM on from 1 gives both, which is 2.
TEST(OscTables, FmAmToggleMap) {
    // mode: 0 FM, 1 AM, 2 both, 3 parked; anything else reads as parked.
    const std::array<std::uint8_t, 5> fm_after{3, 2, 1, 0, 0};
    const std::array<std::uint8_t, 5> am_after{2, 3, 0, 1, 1};
    const std::array<std::uint8_t, 5> modes{0, 1, 2, 3, 7};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        // The cast makes a failure print the mode as a number, because a std::uint8_t would print
        // as a character.
        EXPECT_EQ(gui::toggle_fm(modes[i]), fm_after[i]) << int(modes[i]);
        EXPECT_EQ(gui::toggle_am(modes[i]), am_after[i]) << int(modes[i]);
    }
    EXPECT_TRUE(gui::fm_on(2));
    EXPECT_FALSE(gui::am_on(0));
}

// Each oscillator owns 12 consecutive destinations, so OSC 3 starts at 24. The modulation amounts
// lie in a later block of four per oscillator, starting at 87: OSC 3's first is 87 + 2 * 4 = 95.
TEST(OscTables, ControlDestinationsAndArcValues) {
    OscConfig c = OscConfig::for_oscillator(2);
    c.gain = 0.8f;
    c.pan = -1.0f;
    c.unison_detune = 50.0f;
    c.pitch_offset = 1200.0f;
    c.fine_tuning = -100.0f;
    c.osc_mod_amount[1] = 0.5f;
    struct Case {
        const char* control;
        std::uint16_t dest;
        float arc;
    };
    // Arc values run from 0 to 1, with bipolar controls resting at 0.5. An offset of 1200 within
    // -2400..2400 gives 3600 / 4800 = 0.75, and amount 0.5 within -1..1 gives 0.75 as well.
    const Case cases[] = {
        {"GAIN", 24, 0.8f},   {"MORPH", 25, 0.0f},  {"FINE", 26, 0.0f},     {"DELAY", 27, 0.5f},
        {"DEL R", 27, 0.5f},  {"PHASE", 28, 0.0f},  {"PAN", 29, 0.0f},      {"DETUNE", 30, 1.0f},
        {"SPREAD", 31, 0.7f}, {"OFFSET", 32, 0.75f}, {"FM", 33, 0.5f},      {"AM", 34, 0.5f},
        {"AMOUNT 1", 95, 0.5f}, {"AMOUNT 2", 96, 0.75f}, {"AMOUNT 4", 98, 0.5f},
    };
    for (const Case& k : cases) {
        const gui::ControlDest d = gui::control_dest(c, 2, k.control);
        EXPECT_EQ(d.dest, k.dest) << k.control;
        EXPECT_FLOAT_EQ(d.arc_value, k.arc) << k.control;
    }
    EXPECT_EQ(gui::control_dest(OscConfig{}, 0, "AMOUNT 2").dest, 88);
}

// Without a running animation the tabs are fully lit. Otherwise tab i starts at 0.12 + 0.09 * i
// seconds and settles 0.35 s later. At 0.24 s the first tab is 0.12 s in, at about 1.39 on the
// line that falls from 1.6 to 1.0.
TEST(OscTables, TabLightUp) {
    EXPECT_EQ(gui::tab_light(std::nullopt, 2), 1.0f);
    EXPECT_EQ(gui::tab_light(0.12, 0), 0.0f);
    EXPECT_NEAR(gui::tab_light(0.24, 0), 1.6f - 0.6f * 0.12f / 0.35f, 1e-5f) << "the flare at 0.12 s";
    EXPECT_EQ(gui::tab_light(0.24, 3), 0.0f) << "the fourth tab waits 0.27 s more";
    EXPECT_EQ(gui::tab_light(0.47, 0), 1.0f);
    EXPECT_EQ(gui::tab_light(0.35 + 0.12 + 0.27, 3), 1.0f);
}

// A zero in a ratio is read as 1, so 0:5 becomes 1:5. 6:4 is divided by its common factor 2.
TEST(OscTables, RatiosAndOctaveTexts) {
    EXPECT_EQ(gui::reduced_ratio(6, 4), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
    EXPECT_EQ(gui::reduced_ratio(0, 5), (std::pair<std::uint32_t, std::uint32_t>{1, 5}));
    EXPECT_EQ(gui::octave_text(3), "+3");
    EXPECT_EQ(gui::octave_text(0), "0");
    EXPECT_EQ(gui::octave_text(-3), "-3");
}

}  // namespace

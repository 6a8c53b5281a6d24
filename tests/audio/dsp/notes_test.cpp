// Note handling: key slots in STACK and RESTART, the choke of other keys'
// tails, the count of keys down that keeps the global envelopes up, pitch
// bend, pressure and the soft pedal, the note-on modulation sources, the
// quick-parameter restarts, all-notes-off, and fixed mode's note rules.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/dsp/engine.h"
#include "audio/dsp/engine_take.h"
#include "framework/note_event.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

using framework::NoteEvent;
using Kind = framework::NoteEvent::Kind;

// At this rate 1 ms is 48 samples, so the tables below turn 20 ms into 960 samples and 500 ms into
// 24000.
constexpr float RATE = 48000.0f;
// Default ENV 1 release, 80 ms at 48 kHz.
constexpr std::uint32_t ENV1_RELEASE = 3840;
// No comparison with NaN is true, not even with itself, so the tests that feed it check that an
// earlier value survived or ask isnan.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The golden-ratio unison spread every new instance starts with.
constexpr std::array<double, 7> SPREAD{0.0,         0.61803398875, 0.2360679775, 0.85410196625,
                                       0.472135955, 0.09016994375, 0.7082039325};

// Drives a whole engine through its events and then reads the engine's own fields. No test here
// renders a frame, so envelopes and countdowns move only when an event or the test itself writes
// them, and the exact values can be compared.
class Notes : public ::testing::Test {
protected:
    // The table-driven tests also call this by hand to start each case on a new engine. The
    // assignment destroys the previous engine, so a reference taken from inst() before the call
    // must not be used after it.
    void SetUp() override { e = test_support::make_engine(RATE); }

    // The note and controller helpers below go through here, so they take the same path as a
    // played event.
    void send(Kind kind, std::uint8_t number, float value) { test_support::send_event(*e, kind, number, value); }
    void on(std::uint8_t key, float velocity = 0.8f) { send(Kind::NoteOn, key, velocity); }
    void off(std::uint8_t key) { send(Kind::NoteOff, key, 0.0f); }
    void cc(std::uint8_t controller, float value) { send(Kind::ControlChange, controller, value); }

    // Hands out a reference into the engine, so a test can plant a state as well as read one.
    // Indices count from 0 and are not checked: oscillator 1 of the messages is osc 0 here.
    VoiceState& inst(std::size_t key, std::size_t osc, std::size_t i) { return e->key_slots()[key].osc[osc][i]; }
    // The 128 keys lie in four 32-bit words: key 60 is word 1, bit 28. This reads only the keys
    // physically down; a key kept by the sustain pedal is in sustained_mask instead.
    bool held(std::size_t key) const { return ((e->notes.held_mask[key / 32] >> (key % 32)) & 1u) != 0; }
    // Reads the copy of the key state shared through gpu_data(), which also stays set for a key
    // that only the pedal holds, where held() is already false.
    bool shared_held(std::size_t key) const { return e->gpu_data()->held_key_flags()[key]; }
    // Counts the keys down from the masks, as an independent check on held_count. The two masks
    // are joined before the bits are counted, so a key present in both would count once.
    int keys_down() const {
        int n = 0;
        for (std::size_t w = 0; w < 4; ++w) n += std::popcount(e->notes.held_mask[w] | e->notes.sustained_mask[w]);
        return n;
    }

    std::unique_ptr<DspEngine> e;
};

// A key sounds up to three instances per oscillator in STACK. A fourth strike takes over the one
// with the lowest rating: its level, times release_left / 3840 if it is releasing, times
// choke_left / choke_len if it is choking.
TEST_F(Notes, StackFillsThreeInstancesThenRestartsTheQuietest) {
    // A countdown of 0 means not releasing or not choking, so a row that gives only a level
    // describes a held instance rated at that level.
    struct Level {
        float env_level;
        std::uint32_t release_left = 0;
        std::uint32_t choke_left = 0;
        std::uint32_t choke_len = 0;
    };
    // `restarted` is the index of the instance the fourth strike must take.
    struct Case {
        const char* name;
        std::array<Level, 3> levels;
        std::size_t restarted;
    };
    // The NaN rows pin the search itself. A scan that starts with instance 0 and looks for
    // something lower would stay on a NaN there, since nothing compares below it; the rule is that
    // a NaN rating loses to a number, and instance 0 is the answer only when all three are NaN.
    const Case cases[] = {
        {"held instances: lowest level", {{{0.9f}, {0.3f}, {0.6f}}}, 1},
        // 0.8 x 960/3840 = 0.2 is below the held 0.4.
        {"a release counts what is left of it", {{{0.8f, 960}, {0.5f}, {0.4f}}}, 0},
        // 1.0 x 3840/3840 x 100/1000 = 0.1.
        {"a choke scales by what is left of it", {{{0.9f}, {0.9f}, {1.0f, 3840, 100, 1000}}}, 2},
        // 0.5 x 7680/3840 = 1.0: a release longer than ENV 1's weighs above its level.
        {"a long release is not capped", {{{0.5f, 7680}, {0.7f}, {0.6f}}}, 2},
        {"a tie goes to the lower instance", {{{0.5f}, {0.5f}, {0.5f}}}, 0},
        {"a tie of the last two", {{{0.9f}, {0.4f}, {0.4f}}}, 1},
        {"NaN on instance 0 never wins", {{{NaN}, {0.7f}, {0.9f}}}, 1},
        {"NaN on instance 1 never wins", {{{0.5f}, {NaN}, {0.6f}}}, 0},
        {"all NaN keeps instance 0", {{{NaN}, {NaN}, {NaN}}}, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // The strikes fill the instances in order: after strike n, instances 0 to n are active and
        // the rest are not.
        for (std::size_t n = 0; n < 3; ++n) {
            on(60, 0.5f);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(inst(60, 0, i).active, i <= n) << c.name << ": note " << n << ", instance " << i;
            }
        }
        // The ratings are planted rather than reached by rendering, so they are exact. Every field
        // is written, zeros included, so that nothing the three strikes left behind enters the
        // rating.
        for (std::size_t i = 0; i < 3; ++i) {
            VoiceState& v = inst(60, 0, i);
            v.env_level = c.levels[i].env_level;
            v.release_left = c.levels[i].release_left;
            v.choke_left = c.levels[i].choke_left;
            v.choke_len = c.levels[i].choke_len;
            // A stage other than 0 marks the instance as under way; a restart puts it back to 0.
            v.env_stage = 2;
        }
        // The new velocity, 0.25 against the 0.5 of the first three strikes, shows which instance
        // was taken.
        on(60, 0.25f);
        for (std::size_t i = 0; i < 3; ++i) {
            const VoiceState& v = inst(60, 0, i);
            EXPECT_TRUE(v.active) << c.name << ", instance " << i;
            if (i == c.restarted) {
                EXPECT_EQ(v.velocity, 0.25f) << c.name << ": instance " << i << " restarts";
                EXPECT_EQ(v.env_level, 0.0f) << c.name;
                EXPECT_EQ(v.env_stage, 0) << c.name;
                EXPECT_EQ(v.release_left, 0u) << c.name;
                EXPECT_EQ(v.choke_left, 0u) << c.name;
            } else {
                EXPECT_EQ(v.velocity, 0.5f) << c.name << ": instance " << i << " keeps sounding";
                EXPECT_EQ(v.env_stage, 2) << c.name << ", instance " << i;
            }
        }
    }
}

TEST_F(Notes, StackMeasuresReleasesAgainstEnvOneWhateverTheOscillatorFollows) {
    // Oscillator 1 follows ENV 4, whose release is ten times longer. Rated
    // against ENV 1's 3840 samples, instance 0 is at 0.5 x 1920/3840 = 0.25,
    // louder than instance 1's 0.2; against ENV 4 it would be 0.025.
    ModParams p;
    // 800 ms is 38400 samples, which gives the 0.025 above: 0.5 x 1920/38400.
    p.env[3].release_ms = 800.0f;
    e->set_mod_params(p);
    // env_src counts from 0, so 3 selects ENV 4.
    e->quick[0].env_src = 3;
    for (int n = 0; n < 3; ++n) on(60, 0.5f);
    inst(60, 0, 0).env_level = 0.5f;
    inst(60, 0, 0).release_left = 1920;
    inst(60, 0, 1).env_level = 0.2f;
    inst(60, 0, 2).env_level = 0.4f;
    on(60, 0.25f);
    EXPECT_EQ(inst(60, 0, 1).velocity, 0.25f);
    EXPECT_EQ(inst(60, 0, 0).velocity, 0.5f);
}

// In RESTART a strike always goes to instance 0 and stops instances 1 and 2 outright, in every
// oscillator that plays, whatever state they were in.
TEST_F(Notes, RestartSilencesTheOtherInstancesAtOnce) {
    // Stacking is on unless switched off; the STACK tests rely on that default.
    e->gpu_data()->note_stack.store(false);
    e->quick[1].enabled = true;
    // The rounds repeat on the same engine, so the second and third start from what a restart left
    // behind rather than from a new key.
    for (int n = 0; n < 3; ++n) {
        on(60, 0.5f);
        inst(60, 0, 1).active = true;  // left over from an earlier stacked note
        inst(60, 0, 2).active = true;
        inst(60, 0, 2).release_left = 100;
        // A level above 0 is needed here, or the check for 0 after the second strike would prove
        // nothing.
        inst(60, 0, 0).env_level = 0.7f;
        on(60, 0.9f);
        for (std::size_t osc = 0; osc < 2; ++osc) {
            EXPECT_TRUE(inst(60, osc, 0).active) << "note " << n << ", oscillator " << osc;
            EXPECT_EQ(inst(60, osc, 0).velocity, 0.9f) << "note " << n;
            EXPECT_EQ(inst(60, osc, 0).env_level, 0.0f) << "note " << n << ": instance 0 restarts";
            EXPECT_FALSE(inst(60, osc, 1).active) << "note " << n;
            EXPECT_FALSE(inst(60, osc, 2).active) << "note " << n;
            EXPECT_EQ(inst(60, osc, 2).choke_left, 0u) << "note " << n << ": no fade, stopped";
        }
    }
}

TEST_F(Notes, NoteOnStartsEnabledOscillatorsAndModulationSourcesOnly) {
    // 1 enabled; 2 disabled but feeds oscillator 1; 3 disabled and unused; 4 enabled.
    e->quick[1].enabled = false;
    // The index of osc_mod_amount is the source: this is the amount of oscillator 2 in oscillator
    // 1.
    e->quick[0].osc_mod_amount[1] = 0.4f;
    e->quick[2].enabled = false;
    e->quick[3].enabled = true;
    on(64, 0.7f);
    const std::array<bool, 4> expected{true, true, false, true};
    for (std::size_t osc = 0; osc < 4; ++osc) {
        EXPECT_EQ(inst(64, osc, 0).active, expected[osc]) << "oscillator " << osc;
    }
    // A key with its own settings plays those, not the quick set.
    e->key_has_own[65] = true;
    // The copy comes before the edits, so whatever is not changed below, such as oscillator 4
    // being enabled, carries over from the quick set.
    e->key_configs[65] = e->quick;
    e->key_configs[65][0].enabled = false;
    // With the amount gone, nothing listens to the disabled oscillator 2, so it stays silent on
    // this key although the quick set would start it.
    e->key_configs[65][0].osc_mod_amount[1] = 0.0f;
    e->key_configs[65][2].enabled = true;
    on(65, 0.7f);
    const std::array<bool, 4> own{false, false, true, true};
    for (std::size_t osc = 0; osc < 4; ++osc) {
        EXPECT_EQ(inst(65, osc, 0).active, own[osc]) << "key 65, oscillator " << osc;
    }
}

// Plants leftovers of an earlier note in the fields a strike must reset, then checks each against
// its start value. Without the leftovers, a reset that was dropped could pass unnoticed.
TEST_F(Notes, NewInstanceStartsFromTheStartStateWithFreshRandomness) {
    VoiceState& v = inst(60, 0, 0);
    v.env_level = 0.4f;
    v.env_counter = 99;
    v.env_smoothed = 0.3f;
    v.freq_cache_hz = 440.0;
    v.level_cache = 3;
    v.unison_phase.fill(0.9);
    v.unison_phase_r.fill(0.9);
    on(60, 1.3f);  // a velocity above 1 is kept for the instance

    // By hand from the golden-ratio seed 11400714819323198485 and the MMIX
    // constants: the note-on draws RANDOM first, (s >> 40) / 16777215, then
    // three bipolar values (s >> 33) x 2^-30 - 1; the noise seed is bits
    // 16..47 of the state after them, with bit 0 set.
    const double random_source = 0.175459753;
    // The shift by 33 leaves 31 bits, so a draw runs from -1 to just under 1, while RANDOM keeps
    // 24 bits and runs from 0 to 1. The order of the draws matters: one more or one fewer shifts
    // all the values after it, the noise seed included.
    const std::array<double, 3> draws{0.332045233, 0.404436146, 0.471979053};
    const std::uint32_t seed = 3477239429u;

    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.velocity, 1.3f);
    EXPECT_EQ(v.env_stage, 0);
    EXPECT_EQ(v.env_counter, 0u);
    EXPECT_EQ(v.env_level, 0.0f);
    EXPECT_EQ(v.env_smoothed, 0.0f);
    // NaN equals no frequency, so the stale 440 Hz cannot be matched by the first frequency worked
    // out.
    EXPECT_TRUE(std::isnan(v.freq_cache_hz)) << "caches start not computed";
    EXPECT_EQ(v.level_cache, 0xFFFF'FFFFu);
    // Voice k starts at the fractional part of k x 0.61803398875: for k = 2 that is 1.2360679775,
    // so 0.2360679775. The left and right phases start alike.
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_NEAR(v.unison_phase[k], SPREAD[k], 1e-12) << "voice " << k;
        EXPECT_NEAR(v.unison_phase_r[k], SPREAD[k], 1e-12) << "voice " << k;
    }
    EXPECT_NEAR(e->notes.last_random, random_source, 1e-7);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(v.voice_random[i], draws[i], 1e-7) << "draw " << i;
    EXPECT_EQ(v.noise_seed, seed);
    // Already implied by the value above, but it states the rule by itself: bit 0 is forced on, so
    // a seed is never 0.
    EXPECT_EQ(v.noise_seed & 1u, 1u);
    EXPECT_EQ(e->notes.last_velocity, 1.0f) << "the VELOCITY source is clamped";
}

// Keytrack is (key - 60) / 64, capped at 1: key 72 gives 12/64 = 0.1875, key 0 gives -60/64 =
// -0.9375, and key 127 would give 67/64 but stays at 1. The quotients are exact in binary, so they
// are compared for equality.
TEST_F(Notes, NoteOnSetsKeytrackFromTheKey) {
    struct Case {
        std::uint8_t key;
        float keytrack;
    };
    const Case cases[] = {{60, 0.0f}, {124, 1.0f}, {0, -0.9375f}, {72, 0.1875f}, {127, 1.0f}, {48, -0.1875f}};
    for (const Case& c : cases) {
        on(c.key);
        EXPECT_EQ(e->notes.last_keytrack, c.keytrack) << "key " << int{c.key};
    }
}

// The stamp holds a running count of note-ons above the last key in its low byte. The count makes
// two strikes of the same key give different stamps, which the key alone could not.
TEST_F(Notes, NoteOnWritesTheSharedKeyMaskAndStamp) {
    on(5);
    on(100);
    on(5);
    EXPECT_TRUE(shared_held(5));
    EXPECT_TRUE(shared_held(100));
    EXPECT_FALSE(shared_held(6));
    // Three note-ons: counter 3 above the low byte, last key 5.
    EXPECT_EQ(e->gpu_data()->last_note_on.load(), (3u << 8) | 5u);
    // One note-off clears the key although it was struck twice: the flag follows the key, not the
    // number of strikes.
    off(5);
    EXPECT_FALSE(shared_held(5));
    EXPECT_TRUE(shared_held(100));
}

// A key number is a byte and can reach 255, while the masks and key slots cover 0 to 127. Anything
// above must be dropped before it touches any state.
TEST_F(Notes, KeysOutOfRangeAreIgnored) {
    // The random state is the most sensitive witness: a stray draw would change the random values
    // of every later note.
    const std::uint64_t rng_before = e->notes.note_rng;
    on(128);
    on(200);
    off(130);
    send(Kind::PolyPressure, 128, 0.5f);
    EXPECT_EQ(e->notes.note_rng, rng_before) << "no random draw for an ignored key";
    EXPECT_EQ(e->notes.held_count, 0);
    EXPECT_EQ(e->gpu_data()->last_note_on.load(), 0u);
    // Key 128 must be dropped, not clamped onto the last valid key.
    EXPECT_EQ(e->notes.key_pressure[127], 0.0f);
}

// The envelopes ENV 1..4 stay up exactly while some key is down (held, or
// pedal-held): the count follows keys, not note events.
TEST_F(Notes, HeldCountFollowsKeysNotNoteEvents) {
    struct Step {
        char what;  // 'n' note-on, 'f' note-off, 'd' sustain down, 'u' sustain up
        std::uint8_t key = 0;
    };
    // `count` and `envs_released` describe the engine after the last step; the two must agree, the
    // envelopes being released exactly when the count is 0.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int count;
        bool envs_released;
    };
    // The last row traces the full path: the note-off moves key 60 from held to pedal-held, the
    // second strike makes it held again, so lifting the pedal must not drop it, and only the final
    // note-off brings the count to 0.
    const std::vector<Case> cases = {
        {"one key on and off", {{'n', 60}, {'f', 60}}, 0, true},
        {"struck again while held, one note-off", {{'n', 60}, {'n', 60}, {'f', 60}}, 0, true},
        {"struck three times while another is down", {{'n', 62}, {'n', 60}, {'n', 60}, {'n', 60}, {'f', 60}}, 1, false},
        {"note-off of a key never struck", {{'n', 60}, {'f', 61}}, 1, false},
        {"note-off twice while another is down", {{'n', 60}, {'n', 62}, {'f', 60}, {'f', 60}}, 1, false},
        {"stray note-off first, then a key", {{'f', 61}, {'n', 60}, {'f', 60}}, 0, true},
        {"pedal-held key counts until the pedal lifts", {{'d'}, {'n', 60}, {'f', 60}}, 1, false},
        {"second note-off of a pedal-held key", {{'d'}, {'n', 60}, {'f', 60}, {'f', 60}}, 1, false},
        {"pedal lifted", {{'d'}, {'n', 60}, {'f', 60}, {'u'}}, 0, true},
        {"pedal-held key struck again", {{'d'}, {'n', 60}, {'f', 60}, {'n', 60}}, 1, false},
        {"pedal-held key struck again and lifted", {{'d'}, {'n', 60}, {'f', 60}, {'n', 60}, {'u'}, {'f', 60}}, 0, true},
    };
    for (const Case& c : cases) {
        SetUp();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& st = c.steps[i];
            switch (st.what) {
                case 'n': on(st.key); break;
                case 'f': off(st.key); break;
                case 'd': cc(64, 1.0f); break;
                default: cc(64, 0.0f); break;
            }
            // Compared after every step, since a count that goes wrong and later comes right again
            // would pass a check at the end.
            EXPECT_EQ(e->notes.held_count, keys_down()) << c.name << ", after step " << i;
        }
        EXPECT_EQ(e->notes.held_count, c.count) << c.name;
        // All four envelopes go together: each must be in release when the last key is up, and in
        // some other stage while one is down.
        for (std::size_t g = 0; g < 4; ++g) {
            EXPECT_EQ(e->envelopes.global_envs[g].state == ENV_RELEASE, c.envs_released) << c.name << ", ENV " << g + 1;
        }
    }
}

// The second note-off finds key 60 no longer held but still kept by the pedal. It must neither
// start the release nor take the key out of sustained_mask, or lifting the pedal would find
// nothing to release.
TEST_F(Notes, NoteOffOfAKeyNotDownLeavesOtherVoicesAlone) {
    cc(64, 1.0f);
    on(60);
    off(60);  // pedal-held
    off(60);  // stray: the pedal still holds the key
    EXPECT_EQ(inst(60, 0, 0).release_left, 0u);
    EXPECT_TRUE(((e->notes.sustained_mask[60 / 32] >> (60 % 32)) & 1u) != 0);
}

TEST_F(Notes, NoteOffReleasesWithTheSelectedEnvelopeOrWaitsForThePedal) {
    ModParams p;
    p.env[2].release_ms = 500.0f;  // ENV 3: 24000 samples
    e->set_mod_params(p);
    e->quick[1].enabled = true;
    // Oscillator 2 follows ENV 3, so one note-off must give the two oscillators of the key
    // different countdowns.
    e->quick[1].env_src = 2;
    on(60);
    off(60);
    EXPECT_FALSE(held(60));
    EXPECT_EQ(inst(60, 0, 0).release_left, ENV1_RELEASE);
    EXPECT_EQ(inst(60, 1, 0).release_left, 24000u);

    // With the pedal down, a note-off only moves the key from held to pedal-held and leaves the
    // voice without a countdown.
    cc(64, 1.0f);
    on(62);
    off(62);
    EXPECT_EQ(inst(62, 0, 0).release_left, 0u) << "the sustain pedal holds it";
    EXPECT_FALSE(held(62));
    EXPECT_TRUE(shared_held(62)) << "the editor still sees a pedal-held key";
    // Instance 0 is still sounding under the pedal, so the new note goes to instance 1 while the
    // old one starts its release.
    on(62, 0.3f);
    EXPECT_EQ(inst(62, 0, 0).release_left, ENV1_RELEASE) << "striking it again releases the old voice";
    EXPECT_TRUE(inst(62, 0, 1).active);
    EXPECT_EQ(inst(62, 0, 1).velocity, 0.3f);
    EXPECT_EQ(inst(62, 0, 1).release_left, 0u);
    EXPECT_TRUE(shared_held(62));
}

// With the choke on, a strike starts a short fade on the releasing voices of other keys. The fade
// time is clamped to 1..500 ms, a non-finite one counts as 20 ms, and the result is cut to whole
// samples: 1.01 x 48 = 48.48 gives 48.
TEST_F(Notes, ChokeFadesOtherKeysReleasingTails) {
    struct Case {
        const char* name;
        float choke_ms;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {"20 ms", 20.0f, 960},
        {"NaN counts as 20 ms", NaN, 960},
        {"infinite counts as 20 ms", std::numeric_limits<float>::infinity(), 960},
        {"below 1 ms", 0.25f, 48},
        {"above 500 ms", 9000.0f, 24000},
        {"fraction of a sample truncated", 1.01f, 48},
    };
    for (const Case& c : cases) {
        SetUp();
        e->gpu_data()->note_choke.store(true);
        e->gpu_data()->choke_fade_ms.store(c.choke_ms);
        on(50);
        off(50);  // releasing
        on(52);   // held
        on(54);
        off(54);
        // The planted 5 of 7 matches none of the fade lengths in the table, so a fade started
        // afresh on this voice would show.
        inst(54, 0, 0).choke_left = 5;  // already choking
        inst(54, 0, 0).choke_len = 7;
        // This first strike already starts the fade of key 50. The second strike below finds it
        // running and leaves it, and as no frame is rendered in between, choke_left still equals
        // the full length.
        on(60);
        off(60);  // the struck key's own tail
        on(60);
        EXPECT_EQ(inst(50, 0, 0).choke_left, c.samples) << c.name;
        EXPECT_EQ(inst(50, 0, 0).choke_len, c.samples) << c.name;
        EXPECT_EQ(inst(52, 0, 0).choke_left, 0u) << c.name << ": held voices are never choked";
        EXPECT_EQ(inst(54, 0, 0).choke_left, 5u) << c.name << ": a running choke keeps its countdown";
        EXPECT_EQ(inst(54, 0, 0).choke_len, 7u) << c.name;
        EXPECT_EQ(inst(60, 0, 0).choke_left, 0u) << c.name << ": the struck key is untouched";
    }
    SetUp();
    on(50);
    off(50);
    on(60);
    EXPECT_EQ(inst(50, 0, 0).choke_left, 0u) << "choke off by default";
}

TEST_F(Notes, NoteOnRestartsGlobalEnvelopesAndRetriggeredLfos) {
    ModParams p;
    // Only the second LFO is set to retrigger; the three different phases below show that the
    // strike resets that one alone.
    p.lfo[1].retrig = true;
    e->set_mod_params(p);
    e->lfos.lfo_phase = {0.3, 0.4, 0.5};
    // Puts ENV 3 in the middle of a release. A strike must begin a new attack from its present
    // level; starting from 0 instead would make the envelope jump.
    e->envelopes.global_envs[2].state = ENV_RELEASE;
    e->envelopes.global_envs[2].level = 0.35f;
    e->envelopes.global_envs[2].counter = 10;
    on(60);
    EXPECT_EQ(e->lfos.lfo_phase[0], 0.3);
    EXPECT_EQ(e->lfos.lfo_phase[1], 0.0);
    EXPECT_EQ(e->lfos.lfo_phase[2], 0.5);
    for (std::size_t g = 0; g < 4; ++g) EXPECT_EQ(e->envelopes.global_envs[g].state, ENV_ATTACK) << "ENV " << g + 1;
    EXPECT_EQ(e->envelopes.global_envs[2].attack_start, 0.35f) << "the attack rises from where the envelope was";
    EXPECT_EQ(e->envelopes.global_envs[2].level, 0.35f);
    EXPECT_EQ(e->envelopes.global_envs[2].counter, 0u);
}

// The two halves have different widths: the 14-bit centre is 8192 of 0..16383, with 8192 steps
// below and 8191 above. Each half is divided by its own width so that both ends reach exactly one.
TEST_F(Notes, PitchBendMapsBothHalvesToPlusMinusOne) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> midi;  // empty: use `value`
        float value;
        float bend;
        float tolerance;
    };
    // A bend message carries the low seven bits first, so 00 40 is 0x40 x 128 = 8192. The constant
    // 0.500030517578125 is 8192/16383 in single precision. One step up is only 0.000061 before
    // scaling but 0.000122 after it, so the 0.0001 limit must apply to the scaled bend or the
    // smallest step would be lost.
    const std::vector<Case> cases = {
        {"bytes 00 00 is full down", {0xE0, 0x00, 0x00}, 0, -1.0f, 0.0f},
        {"bytes 7F 7F is full up", {0xE0, 0x7F, 0x7F}, 0, 1.0f, 1e-6f},
        {"bytes 00 40 is the centre", {0xE0, 0x00, 0x40}, 0, 0.0f, 0.0f},
        // One step above the centre: (1/16383) / (8191/16383) = 1/8191.
        {"one step up survives the dead zone", {0xE3, 0x01, 0x40}, 0, 1.0f / 8191.0f, 1e-6f},
        {"one step down", {0xE0, 0x7F, 0x3F}, 0, -1.0f / 8192.0f, 1e-6f},
        {"quarter value", {}, 0.25f, (0.25f - 0.500030517578125f) / 0.500030517578125f, 1e-6f},
        {"three quarters", {}, 0.75f, (0.75f - 0.500030517578125f) / 0.499969482421875f, 1e-6f},
        {"within 0.0001 of the centre is exactly 0", {}, 0.50007f, 0.0f, 0.0f},
        {"above 1 is clamped", {}, 1.5f, 1.0f, 1e-6f},
        {"below 0 is clamped", {}, -0.5f, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        NoteEvent ev;
        if (c.midi.empty()) {
            ev.kind = Kind::PitchBend;
            ev.value = c.value;
        } else {
            const std::optional<NoteEvent> parsed = framework::note_event_from_midi(c.midi, 0);
            // An ASSERT, as the next line reads the parsed event and must not do so when there is
            // none.
            ASSERT_TRUE(parsed.has_value()) << c.name;
            ev = *parsed;
        }
        // No row expects 0.5, so an event that leaves the bend untouched fails in every row, the
        // centre ones included.
        e->controllers.pitch_bend = 0.5f;
        e->process_midi_event(ev);
        // A tolerance of 0 asks for the exact value, which matters for the centre and full down.
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(e->controllers.pitch_bend, c.bend) << c.name;
        } else {
            EXPECT_NEAR(e->controllers.pitch_bend, c.bend, c.tolerance) << c.name;
        }
    }
    e->controllers.pitch_bend = 0.5f;
    send(Kind::PitchBend, 0, NaN);
    // Infinity is dropped like NaN; clamping it would have given a full bend up.
    send(Kind::PitchBend, 0, std::numeric_limits<float>::infinity());
    EXPECT_EQ(e->controllers.pitch_bend, 0.5f) << "a non-finite bend is ignored";
}

// Aftertouch is the maximum of the channel pressure and the pressures of all keys, worked out
// again on each change. It is not a peak that is kept, so it also falls.
TEST_F(Notes, AftertouchIsTheLargestPressure) {
    send(Kind::PolyPressure, 10, 0.3f);
    send(Kind::ChannelPressure, 0, 0.5f);
    EXPECT_EQ(e->controllers.aftertouch, 0.5f);
    // The channel drops below key 10, whose 0.3 now leads.
    send(Kind::ChannelPressure, 0, 0.2f);
    EXPECT_EQ(e->controllers.aftertouch, 0.3f);
    send(Kind::PolyPressure, 20, 1.7f);
    EXPECT_EQ(e->notes.key_pressure[20], 1.0f) << "clamped to 0..1";
    EXPECT_EQ(e->controllers.aftertouch, 1.0f);
    // Clamped to 0, which takes key 20 out of the maximum again.
    send(Kind::PolyPressure, 20, -0.4f);
    EXPECT_EQ(e->notes.key_pressure[20], 0.0f);
    send(Kind::PolyPressure, 10, NaN);
    send(Kind::ChannelPressure, 0, NaN);
    EXPECT_EQ(e->notes.key_pressure[10], 0.3f) << "a non-finite pressure is ignored";
    EXPECT_EQ(e->notes.channel_pressure, 0.2f);
    // A note-off clears its key's pressure, even for a key never struck.
    off(10);
    EXPECT_EQ(e->notes.key_pressure[10], 0.0f);
    // With key 10 cleared, the channel's 0.2 is the largest that remains.
    EXPECT_EQ(e->controllers.aftertouch, 0.2f);
}

// While CC 67 is at 0.5 or above, a strike's velocity is multiplied by 0.6: 0.5 becomes 0.3. Just
// below the threshold nothing is scaled.
TEST_F(Notes, SoftPedalScalesTheVelocity) {
    struct Case {
        const char* name;
        float pedal;  // CC 67 value
        float velocity;
        float instance;
        float source;
    };
    const Case cases[] = {
        {"pedal up", 0.0f, 1.0f, 1.0f, 1.0f},
        {"pedal down", 1.0f, 1.0f, 0.6f, 0.6f},
        {"pedal at the threshold", 0.5f, 0.5f, 0.3f, 0.3f},
        {"pedal just below", 0.49f, 0.5f, 0.5f, 0.5f},
        // The instance keeps the scaled value unclamped; only the source clamps.
        {"velocity above 1", 1.0f, 2.0f, 1.2f, 1.0f},
    };
    for (const Case& c : cases) {
        SetUp();
        // The pedal goes down before the strike because the scaling is applied as the note starts.
        cc(67, c.pedal);
        on(60, c.velocity);
        EXPECT_FLOAT_EQ(inst(60, 0, 0).velocity, c.instance) << c.name;
        EXPECT_FLOAT_EQ(e->notes.last_velocity, c.source) << c.name;
    }
}

TEST_F(Notes, ControlChangeClampsAndSkipsNonFiniteValues) {
    cc(1, 0.25f);
    EXPECT_EQ(e->controllers.mod_wheel, 0.25f);
    cc(1, 3.0f);
    EXPECT_EQ(e->controllers.mod_wheel, 1.0f);
    cc(11, -1.0f);
    EXPECT_EQ(e->controllers.expression, 0.0f);
    // The last good value, 1.0, has to stay.
    cc(1, NaN);
    EXPECT_EQ(e->controllers.mod_wheel, 1.0f);
}

// Sets up every kind of hold and every controller first, so that each field checked after the call
// has something to reset.
TEST_F(Notes, AllNotesOffReleasesEverythingAndResetsThePerformance) {
    ModParams p;
    p.env[3].release_ms = 1000.0f;  // ENV 4: 48000 samples
    e->set_mod_params(p);
    e->quick[1].enabled = true;
    e->quick[1].env_src = 9;  // above 3 counts as ENV 4
    // With the pedal down, key 60 ends up held and key 61 only pedal-held; both must be released,
    // each oscillator by its own envelope.
    cc(64, 1.0f);
    on(60);
    on(61);
    off(61);
    send(Kind::PolyPressure, 60, 0.4f);
    send(Kind::ChannelPressure, 0, 0.6f);
    send(Kind::PitchBend, 0, 1.0f);
    // The sostenuto goes down while keys are down, so the empty sostenuto_mask below is checked
    // after the pedal had keys to catch.
    cc(66, 1.0f);
    cc(67, 1.0f);
    // Plants a tail close to its end. Starting its release again would make it ring for the full
    // 3840 samples.
    inst(60, 0, 1).active = true;
    inst(60, 0, 1).release_left = 7;  // already releasing: keeps its countdown

    e->all_notes_off();
    EXPECT_EQ(e->notes.held_count, 0);
    EXPECT_EQ(e->controllers.pitch_bend, 0.0f);
    EXPECT_FALSE(e->notes.sustain_on);
    EXPECT_FALSE(e->notes.sostenuto_on);
    EXPECT_FALSE(e->notes.soft_pedal_on);
    EXPECT_EQ(e->notes.channel_pressure, 0.0f);
    EXPECT_EQ(e->controllers.aftertouch, 0.0f);
    EXPECT_EQ(e->notes.key_pressure[60], 0.0f);
    EXPECT_EQ(keys_down(), 0);
    EXPECT_EQ(e->notes.sostenuto_mask, (std::array<std::uint32_t, 4>{}));
    EXPECT_FALSE(shared_held(60));
    for (std::size_t g = 0; g < 4; ++g) EXPECT_EQ(e->envelopes.global_envs[g].state, ENV_RELEASE) << "ENV " << g + 1;
    for (std::size_t key : {60, 61}) {
        EXPECT_EQ(inst(key, 0, 0).release_left, ENV1_RELEASE) << "key " << key;
        EXPECT_EQ(inst(key, 1, 0).release_left, 48000u) << "key " << key;
    }
    EXPECT_EQ(inst(60, 0, 1).release_left, 7u);
}

// A quick-parameter change that makes an oscillator needed, by enabling it or by giving it an
// amount as a source, must start its voice on keys already down, without waiting for the next
// strike.
TEST_F(Notes, QuickParamChangesStartVoicesOnHeldKeys) {
    struct Case {
        const char* name;
        std::size_t osc;
        state::OscParam change;
        std::size_t started;  // 4: none
    };
    // NaN compares unequal to 0, so a plain nonzero test on the amount would start oscillator 2 in
    // the NaN row.
    const Case cases[] = {
        {"enabling oscillator 3", 2, state::OscParam::Enabled{true}, 2},
        {"disabling starts nothing", 2, state::OscParam::Enabled{false}, 4},
        {"an amount makes oscillator 2 a source", 0, state::OscParam::OscModAmount{1, 0.5f}, 1},
        {"a NaN amount is never stored", 0, state::OscParam::OscModAmount{1, NaN}, 4},
        {"a zero amount starts nothing", 0, state::OscParam::OscModAmount{1, 0.0f}, 4},
        {"another field starts nothing", 2, state::OscParam::Gain{0.9f}, 4},
    };
    for (const Case& c : cases) {
        SetUp();
        on(60, 0.7f);
        e->apply_quick_param(c.osc, c.change);
        // Begins at 1 because oscillator 1 has been sounding since the strike in every case.
        for (std::size_t osc = 1; osc < 4; ++osc) {
            EXPECT_EQ(inst(60, osc, 0).active, osc == c.started) << c.name << ", oscillator " << osc;
        }
        // Keeps the value 4, which stands for none, from being used as an oscillator index.
        if (c.started < 4) {
            EXPECT_EQ(inst(60, c.started, 0).velocity, 0.7f) << c.name << ": the key's sounding velocity";
        }
    }
}

// A source runs only if three things hold at once: it has an amount, its mode is not 3, and the
// listening oscillator is not bypassed. The steps clear the obstacles one at a time, and the voice
// may start only with the last.
TEST_F(Notes, QuickParamModulationSwitchesStartTheSourcesTheyUnpark) {
    // Oscillator 1 holds an amount for source 3, parked (mode 3) and bypassed.
    e->quick[0].osc_mod_amount[2] = 0.5f;
    e->quick[0].osc_mod_mode[2] = 3;
    e->quick[0].osc_mod_bypass = true;
    on(60, 0.7f);
    EXPECT_FALSE(inst(60, 2, 0).active);
    e->apply_quick_param(0, state::OscParam::OscModMode{2, 3});
    EXPECT_FALSE(inst(60, 2, 0).active) << "mode 3 parks the source";
    e->apply_quick_param(0, state::OscParam::OscModMode{2, 0});
    EXPECT_FALSE(inst(60, 2, 0).active) << "still bypassed";
    e->apply_quick_param(0, state::OscParam::OscModBypass{false});
    EXPECT_TRUE(inst(60, 2, 0).active) << "unbypassed: source 3 carries an amount";
    EXPECT_FALSE(inst(60, 1, 0).active) << "source 2 carries none";
    e->apply_quick_param(7, state::OscParam::Enabled{true});  // out of range: ignored
}

// In fixed mode the continuous voices live in the slot of key 69. A strike updates the velocity
// and keytrack sources but starts no voice and leaves the masks, the count and the stamp alone.
TEST_F(Notes, FixedModeNotesOnlyFeedTheSources) {
    e->set_fixed_mode(true);
    // The checks below are about this voice, so the test stops here if fixed mode did not start
    // it.
    ASSERT_TRUE(inst(69, 0, 0).active);
    // Taken after the switch to fixed mode, so only the strike that follows could change it.
    const std::uint32_t stamp = e->gpu_data()->last_note_on.load();
    on(60, 0.5f);
    EXPECT_EQ(e->notes.last_velocity, 0.5f);
    EXPECT_EQ(e->notes.last_keytrack, 0.0f);
    EXPECT_FALSE(held(60));
    EXPECT_FALSE(shared_held(60));
    EXPECT_EQ(e->notes.held_count, 0);
    EXPECT_EQ(e->gpu_data()->last_note_on.load(), stamp);
    EXPECT_FALSE(inst(60, 0, 0).active);
    off(69);
    EXPECT_EQ(inst(69, 0, 0).release_left, 0u) << "a note-off changes nothing";

    e->apply_quick_param(1, state::OscParam::Enabled{true});
    EXPECT_TRUE(inst(69, 1, 0).active);
    // No strike stands behind a fixed voice, so it gets set values, full velocity, seed 1 and no
    // random offsets, in place of draws.
    EXPECT_EQ(inst(69, 1, 0).velocity, 1.0f);
    EXPECT_EQ(inst(69, 1, 0).noise_seed, 1u);
    EXPECT_EQ(inst(69, 1, 0).voice_random, (std::array<float, 3>{}));

    // A releasing fixed voice is revived from where it is.
    inst(69, 1, 0).release_left = 50;
    inst(69, 1, 0).env_level = 0.4f;
    inst(69, 1, 0).env_stage = 2;
    inst(69, 1, 0).velocity = 0.2f;
    e->apply_quick_param(1, state::OscParam::Enabled{true});
    EXPECT_EQ(inst(69, 1, 0).release_left, 0u);
    EXPECT_EQ(inst(69, 1, 0).env_stage, 0);
    // The level is kept, unlike a restart by a strike, which sets it to 0; only the stage and the
    // release countdown begin again.
    EXPECT_EQ(inst(69, 1, 0).env_level, 0.4f);
    EXPECT_EQ(inst(69, 1, 0).velocity, 1.0f);

    // An amount revives its source; other changes do nothing.
    e->apply_quick_param(0, state::OscParam::OscModAmount{3, 0.3f});
    EXPECT_TRUE(inst(69, 3, 0).active);
    e->apply_quick_param(2, state::OscParam::Gain{0.1f});
    EXPECT_FALSE(inst(69, 2, 0).active);
}

// Only instance 0 of an oscillator that is in use counts as a continuous voice. Everything else
// sounding in the slot of key 69 is released as usual.
TEST_F(Notes, AllNotesOffInFixedModeKeepsTheContinuousVoices) {
    e->quick[1].enabled = true;
    on(60);
    e->set_fixed_mode(true);
    // Neither of these two voices is one fixed mode would keep, so they show that the release
    // still reaches the rest of the slot.
    inst(69, 0, 1).active = true;  // a stacked instance from before
    inst(69, 2, 0).active = true;  // disabled oscillator: not a fixed voice
    // A known stage other than release, so that a release of the global envelopes would show.
    e->envelopes.global_envs[0].state = ENV_SUSTAIN;
    e->all_notes_off();
    EXPECT_EQ(inst(69, 0, 0).release_left, 0u);
    EXPECT_EQ(inst(69, 1, 0).release_left, 0u);
    EXPECT_EQ(inst(69, 0, 1).release_left, ENV1_RELEASE);
    EXPECT_EQ(inst(69, 2, 0).release_left, ENV1_RELEASE);
    EXPECT_EQ(e->envelopes.global_envs[0].state, ENV_SUSTAIN) << "fixed mode keeps the envelopes";
}

// Runs every path a note can take and demands that the heap stays untouched: strikes, stacking,
// choke, pedal, pressure, bend, quick parameters and all-notes-off.
TEST_F(Notes, NoteHandlingAllocatesNothing) {
    e->gpu_data()->note_choke.store(true);
    e->quick[1].enabled = true;
    // Read after the engine is built and set up, since those steps may allocate.
    const auto before = test_support::thread_alloc_count();
    // No frame is rendered, so from the second round on the strikes meet the releasing tails of
    // the round before and the choke has voices to fade.
    for (int round = 0; round < 3; ++round) {
        for (std::uint8_t k = 40; k < 80; ++k) on(k, 0.6f);
        // Together with the strike in the loop above this makes five on key 60, enough to fill its
        // three instances and restart some.
        for (int n = 0; n < 4; ++n) on(60, 0.9f);
        send(Kind::PolyPressure, 50, 0.4f);
        send(Kind::ChannelPressure, 0, 0.3f);
        send(Kind::PitchBend, 0, 0.7f);
        cc(64, 1.0f);
        // Keys 40 to 69 go over to the pedal and are released when it lifts. The later loop then
        // sends them a stray second note-off and keys 70 to 79 their first.
        for (std::uint8_t k = 40; k < 70; ++k) off(k);
        cc(64, 0.0f);
        for (std::uint8_t k = 40; k < 80; ++k) off(k);
        e->apply_quick_param(2, state::OscParam::Enabled{true});
        e->apply_quick_param(2, state::OscParam::Enabled{false});
        e->all_notes_off();
    }
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    // Frees are compared as well, since giving memory back also goes through the allocator.
    EXPECT_EQ(after.frees, before.frees);
}

}  // namespace
}  // namespace audio::dsp

// Controllers, key release and tail shedding on hand-built key sets: which
// pedal lifts release which keys, what the reset controllers clear and keep,
// how a release takes its length from the oscillator's envelope group, and
// which release tails a late block cuts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/dsp/engine.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

// Release lengths of ENV 1..4, apart so that a release shows its group.
constexpr std::array<std::uint32_t, ENV_GROUPS> RELEASE = {1000, 2000, 3000, 4000};

class Controllers : public ::testing::Test {
public:
    void SetUp() override {
        e = std::make_unique<DspEngine>();
        e->set_sample_rate(48'000.0f);
        for (std::size_t g = 0; g < ENV_GROUPS; ++g) e->envelopes.env_timings[g].release_samples = RELEASE[g];
    }

    VoiceState& voice(std::uint8_t key, std::size_t osc = 0, std::size_t instance = 0) {
        return e->key_slots()[key].osc[osc][instance];
    }

    // A key that sounds on oscillator 0, instance 0.
    void sound(std::uint8_t key) {
        voice(key).active = true;
        voice(key).env_level = 1.0f;
    }

    // A key down: sounding, in the held set, counted and shown to the editor.
    void hold(std::uint8_t key) {
        sound(key);
        set_bit(e->notes.held_mask, key);
        e->gpu_data()->set_held_key(key);
        ++e->notes.held_count;
    }

    // A key whose note-off a pedal caught: it still counts as down.
    void pedal_held(std::uint8_t key) {
        sound(key);
        set_bit(e->notes.sustained_mask, key);
        ++e->notes.held_count;
    }

    static void set_bit(std::array<std::uint32_t, 4>& m, std::uint8_t key) { m[key / 32] |= 1u << (key % 32); }
    static bool has_bit(const std::array<std::uint32_t, 4>& m, std::uint8_t key) {
        return (m[key / 32] >> (key % 32) & 1u) != 0;
    }
    bool releasing(std::uint8_t key) { return voice(key).release_left != 0; }

    std::unique_ptr<DspEngine> e;
};

// ---- release_key ----

TEST_F(Controllers, ReleaseTakesTheLengthOfTheEnvelopeGroupOfTheKeysOwnSettings) {
    // Quick set: ENV 1, ENV 3, "ENV 10" (counts as ENV 4), ENV 2. Key 61 has
    // its own set that picks ENV 4 for oscillator 0.
    e->quick[0].env_src = 0;
    e->quick[1].env_src = 2;
    e->quick[2].env_src = 9;
    e->quick[3].env_src = 1;
    e->key_has_own[61] = true;
    e->key_configs[61] = e->quick;
    e->key_configs[61][0].env_src = 3;
    for (std::uint8_t key : {60, 61}) {
        for (std::size_t o = 0; o < OSC_COUNT; ++o) voice(key, o, 1).active = true;
    }
    voice(60, 0, 2).active = true;
    voice(60, 0, 2).release_left = 7;  // already releasing: keeps its countdown

    e->release_key(60);
    e->release_key(61);

    const std::uint32_t expected_60[] = {1000, 3000, 4000, 2000};
    for (std::size_t o = 0; o < OSC_COUNT; ++o) {
        EXPECT_EQ(voice(60, o, 1).release_left, expected_60[o]) << "key 60 oscillator " << o;
        EXPECT_EQ(voice(60, o, 0).release_left, 0u) << "an inactive instance is not released, oscillator " << o;
    }
    EXPECT_EQ(voice(60, 0, 2).release_left, 7u);
    EXPECT_EQ(voice(61, 0, 1).release_left, 4000u) << "key 61 reads its own envelope choice";
    EXPECT_EQ(voice(61, 1, 1).release_left, 3000u);
}

TEST_F(Controllers, ReleaseIsAtLeastOneSample) {
    e->envelopes.env_timings[0].release_samples = 0;
    sound(60);
    e->release_key(60);
    EXPECT_EQ(voice(60).release_left, 1u);
}

TEST_F(Controllers, ReleaseClearsTheSharedKeyBitButNotTheEnginesSets) {
    hold(60);
    hold(61);
    set_bit(e->notes.sustained_mask, 60);
    e->voices.live_keys_stale = false;
    e->release_key(60);
    const auto shown = e->gpu_data()->held_key_flags();
    EXPECT_FALSE(shown[60]);
    EXPECT_TRUE(shown[61]);
    EXPECT_TRUE(has_bit(e->notes.held_mask, 60)) << "the caller owns the held set";
    EXPECT_TRUE(has_bit(e->notes.sustained_mask, 60)) << "the caller owns the sustained set";
    EXPECT_TRUE(e->voices.live_keys_stale);
}

TEST_F(Controllers, LastKeyUpReleasesTheGlobalEnvelopesAndTheCountStopsAtZero) {
    hold(60);
    hold(61);
    // ENV 1 in attack, ENV 2 in sustain, ENV 3 idle, ENV 4 already releasing.
    const std::uint8_t states[] = {ENV_ATTACK, ENV_SUSTAIN, ENV_IDLE, ENV_RELEASE};
    for (std::size_t g = 0; g < ENV_GROUPS; ++g) {
        e->envelopes.global_envs[g].state = states[g];
        e->envelopes.global_envs[g].level = 0.1f * static_cast<float>(g + 1);
        e->envelopes.global_envs[g].counter = 50;
        e->envelopes.global_envs[g].release_start = 0.9f;
    }
    e->release_key(60);
    EXPECT_EQ(e->notes.held_count, 1);
    EXPECT_EQ(e->envelopes.global_envs[0].state, ENV_ATTACK) << "a key is still down";

    e->release_key(61);
    EXPECT_EQ(e->notes.held_count, 0);
    for (std::size_t g : {0u, 1u}) {
        EXPECT_EQ(e->envelopes.global_envs[g].state, ENV_RELEASE) << "envelope " << g;
        EXPECT_EQ(e->envelopes.global_envs[g].release_start, e->envelopes.global_envs[g].level) << "envelope " << g;
        EXPECT_EQ(e->envelopes.global_envs[g].counter, 0u) << "envelope " << g;
    }
    EXPECT_EQ(e->envelopes.global_envs[2].state, ENV_IDLE);
    EXPECT_EQ(e->envelopes.global_envs[3].release_start, 0.9f) << "a release under way is not restarted";
    EXPECT_EQ(e->envelopes.global_envs[3].counter, 50u);

    e->release_key(62);  // never pressed
    EXPECT_EQ(e->notes.held_count, 0);
}

// ---- Pedals ----

struct PedalCase {
    const char* name;
    std::function<void(Controllers&, DspEngine&)> setup;
    std::vector<std::pair<std::uint8_t, float>> controllers;
    std::vector<std::uint8_t> released;  // keys whose voice now releases
    std::vector<std::uint8_t> still_sounding;
    std::vector<std::uint8_t> sustained_after;
    bool sustain_after;
    bool sostenuto_after;
    int held_count_after;  // keys still down, pedal-held ones included
};

class Pedals : public Controllers {
public:
    void run(const PedalCase& c) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this, *e);
        for (const auto& [cc, v] : c.controllers) e->process_midi_cc(cc, v);
        for (std::uint8_t k : c.released) EXPECT_EQ(voice(k).release_left, RELEASE[0]) << "key " << int(k);
        for (std::uint8_t k : c.still_sounding) EXPECT_EQ(voice(k).release_left, 0u) << "key " << int(k);
        std::array<std::uint32_t, 4> expected{};
        for (std::uint8_t k : c.sustained_after) set_bit(expected, k);
        EXPECT_EQ(e->notes.sustained_mask, expected);
        EXPECT_EQ(e->notes.sustain_on, c.sustain_after);
        EXPECT_EQ(e->notes.sostenuto_on, c.sostenuto_after);
        EXPECT_EQ(e->notes.held_count, c.held_count_after);
    }
};

TEST_F(Pedals, LiftingAPedalReleasesOnlyTheKeysNoOtherPedalHolds) {
    const std::vector<PedalCase> cases = {
        {"sustain up releases pedal-held keys, not held ones",
         [](Controllers& t, DspEngine& d) {
             d.notes.sustain_on = true;
             t.pedal_held(60);
             t.pedal_held(62);
             t.hold(64);
         },
         {{64, 0.0f}}, {60, 62}, {64}, {}, false, false, 1},
        {"sustain up keeps what the sostenuto pedal holds",
         [](Controllers& t, DspEngine& d) {
             d.notes.sustain_on = true;
             d.notes.sostenuto_on = true;
             Controllers::set_bit(d.notes.sostenuto_mask, 60);
             t.pedal_held(60);
             t.pedal_held(62);
         },
         {{64, 0.0f}}, {62}, {60}, {60}, false, true, 1},
        {"sostenuto up releases its keys",
         [](Controllers& t, DspEngine& d) {
             d.notes.sostenuto_on = true;
             Controllers::set_bit(d.notes.sostenuto_mask, 60);
             t.pedal_held(60);
         },
         {{66, 0.0f}}, {60}, {}, {}, false, false, 0},
        {"sostenuto up keeps everything while sustain is down",
         [](Controllers& t, DspEngine& d) {
             d.notes.sustain_on = true;
             d.notes.sostenuto_on = true;
             Controllers::set_bit(d.notes.sostenuto_mask, 60);
             t.pedal_held(60);
         },
         {{66, 0.0f}}, {}, {60}, {60}, true, false, 1},
        {"sustain then sostenuto lifted releases a sostenuto key last",
         [](Controllers& t, DspEngine& d) {
             d.notes.sustain_on = true;
             d.notes.sostenuto_on = true;
             Controllers::set_bit(d.notes.sostenuto_mask, 60);
             t.pedal_held(60);
         },
         {{64, 0.0f}, {66, 0.0f}}, {60}, {}, {}, false, false, 0},
        {"a pedal already up does not release",
         [](Controllers& t, DspEngine&) { t.pedal_held(60); },
         {{64, 0.0f}, {66, 0.2f}}, {}, {60}, {60}, false, false, 1},
        {"0.5 counts as down",
         [](Controllers&, DspEngine&) {}, {{64, 0.5f}, {66, 0.5f}}, {}, {}, {}, true, true, 0},
        {"0.49 counts as up",
         [](Controllers& t, DspEngine& d) {
             d.notes.sustain_on = true;
             t.pedal_held(60);
         },
         {{64, 0.49f}}, {60}, {}, {}, false, false, 0},
        {"in fixed mode a lifted pedal only forgets its keys",
         [](Controllers& t, DspEngine& d) {
             d.fixed_mode = true;
             d.notes.sustain_on = true;
             t.pedal_held(60);
         },
         {{64, 0.0f}}, {}, {60}, {}, false, false, 1},
        {"in fixed mode sostenuto up only forgets its keys",
         [](Controllers& t, DspEngine& d) {
             d.fixed_mode = true;
             d.notes.sostenuto_on = true;
             t.pedal_held(60);
         },
         {{66, 0.0f}}, {}, {60}, {}, false, false, 1},
    };
    for (const PedalCase& c : cases) run(c);
}

// Through the note handling, as a player would: the pedals decide when a
// key's note-off turns into a release.
TEST_F(Controllers, PedalsDelayReleasesOfPlayedNotesUntilLifted) {
    using Kind = framework::NoteEvent::Kind;
    const auto note = [this](Kind kind, std::uint8_t key) {
        e->process_midi_event(framework::NoteEvent{kind, 0, key, 1.0f, 0});
    };
    // Sustain: the note-off is caught, the lift releases it.
    e->process_midi_cc(64, 1.0f);
    note(Kind::NoteOn, 50);
    note(Kind::NoteOff, 50);
    EXPECT_FALSE(releasing(50));
    e->process_midi_cc(64, 0.0f);
    EXPECT_TRUE(releasing(50));

    // Sostenuto: only the key held when it went down is caught.
    note(Kind::NoteOn, 60);
    e->process_midi_cc(66, 1.0f);
    note(Kind::NoteOff, 60);
    note(Kind::NoteOn, 62);
    note(Kind::NoteOff, 62);
    EXPECT_TRUE(releasing(62)) << "played after the pedal went down";
    EXPECT_FALSE(releasing(60));
    EXPECT_EQ(e->notes.held_count, 1) << "key 60 still counts until the pedal lets it go";
    e->process_midi_cc(66, 0.0f);
    EXPECT_TRUE(releasing(60));
    EXPECT_EQ(e->notes.held_count, 0);
    EXPECT_EQ(e->envelopes.global_envs[0].state, ENV_RELEASE);
}

TEST_F(Controllers, SostenutoDownCapturesTheKeysHeldAtThatMoment) {
    hold(60);
    hold(64);
    e->process_midi_cc(66, 1.0f);
    EXPECT_EQ(e->notes.sostenuto_mask, e->notes.held_mask);
    hold(67);
    e->process_midi_cc(66, 0.9f);  // still down: no new capture
    EXPECT_FALSE(has_bit(e->notes.sostenuto_mask, 67));
    EXPECT_FALSE(releasing(60));
    EXPECT_FALSE(releasing(64));
}

TEST_F(Controllers, SoftPedalFollowsTheHalfwayPoint) {
    const struct {
        float value;
        bool down;
    } cases[] = {{0.7f, true}, {0.2f, false}, {0.5f, true}, {0.49f, false}};
    for (const auto& c : cases) {
        e->process_midi_cc(67, c.value);
        EXPECT_EQ(e->notes.soft_pedal_on, c.down) << "value " << c.value;
    }
}

TEST_F(Controllers, ModWheelAndExpressionSetTheirTargetsAndOtherControllersAreIgnored) {
    e->process_midi_cc(1, 0.25f);
    e->process_midi_cc(11, 0.75f);
    EXPECT_EQ(e->controllers.mod_wheel, 0.25f);
    EXPECT_EQ(e->controllers.expression, 0.75f);
    hold(60);
    e->notes.sustain_on = true;
    for (std::uint8_t cc : {0, 2, 7, 10, 65, 122, 124, 127}) e->process_midi_cc(cc, 0.0f);
    EXPECT_EQ(e->controllers.mod_wheel, 0.25f);
    EXPECT_EQ(e->controllers.expression, 0.75f);
    EXPECT_TRUE(e->notes.sustain_on);
    EXPECT_FALSE(releasing(60));
}

// ---- All off and reset ----

class AllOff : public Controllers, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(AllOff, ReleasesEverythingAndClearsThePerformanceStateButKeepsWheelAndExpression) {
    hold(60);
    pedal_held(62);
    e->quick[0].env_src = 2;
    set_bit(e->notes.sostenuto_mask, 60);
    e->notes.sustain_on = e->notes.sostenuto_on = e->notes.soft_pedal_on = true;
    e->controllers.pitch_bend = 0.5f;
    e->notes.channel_pressure = 0.4f;
    e->notes.key_pressure[60] = 0.3f;
    e->controllers.aftertouch = 0.4f;
    e->controllers.mod_wheel = 0.6f;
    e->controllers.expression = 0.8f;

    e->process_midi_cc(GetParam(), 1.0f);

    EXPECT_EQ(voice(60).release_left, RELEASE[2]);
    EXPECT_EQ(voice(62).release_left, RELEASE[2]);
    EXPECT_EQ(e->notes.held_count, 0);
    EXPECT_EQ(e->notes.held_mask, (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(e->notes.sustained_mask, (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(e->notes.sostenuto_mask, (std::array<std::uint32_t, 4>{}));
    for (const auto& w : e->gpu_data()->held_keys) EXPECT_EQ(w.load(), 0u);
    EXPECT_FALSE(e->notes.sustain_on || e->notes.sostenuto_on || e->notes.soft_pedal_on);
    EXPECT_EQ(e->controllers.pitch_bend, 0.0f);
    EXPECT_EQ(e->notes.channel_pressure, 0.0f);
    EXPECT_EQ(e->notes.key_pressure[60], 0.0f);
    EXPECT_EQ(e->controllers.aftertouch, 0.0f);
    EXPECT_EQ(e->controllers.mod_wheel, 0.6f);
    EXPECT_EQ(e->controllers.expression, 0.8f);
}

TEST_P(AllOff, InFixedModeTheFixedVoiceKeepsSounding) {
    e->fixed_mode = true;
    voice(FIXED_KEY, 0, 0).active = true;  // the continuous voice of enabled oscillator 1
    voice(FIXED_KEY, 0, 1).active = true;
    voice(60, 0, 0).active = true;
    e->process_midi_cc(GetParam(), 1.0f);
    EXPECT_EQ(voice(FIXED_KEY, 0, 0).release_left, 0u);
    EXPECT_EQ(voice(FIXED_KEY, 0, 1).release_left, RELEASE[0]);
    EXPECT_EQ(voice(60, 0, 0).release_left, RELEASE[0]);
}

std::string controller_name(const ::testing::TestParamInfo<std::uint8_t>& p) { return "cc" + std::to_string(p.param); }

INSTANTIATE_TEST_SUITE_P(AllSoundAndAllNotesOff, AllOff, ::testing::Values(std::uint8_t{120}, std::uint8_t{123}),
                         controller_name);

TEST_F(Controllers, ResetAllControllersDropsPedalHeldKeysButLeavesHeldNotes) {
    hold(60);
    pedal_held(62);
    set_bit(e->notes.sostenuto_mask, 62);
    e->notes.sustain_on = e->notes.sostenuto_on = e->notes.soft_pedal_on = true;
    e->controllers.pitch_bend = -0.5f;
    e->controllers.mod_wheel = 0.6f;
    e->controllers.expression = 0.8f;
    e->controllers.aftertouch = 0.9f;
    e->notes.channel_pressure = 0.4f;
    e->notes.key_pressure[60] = 0.9f;

    e->process_midi_cc(121, 1.0f);

    EXPECT_FALSE(releasing(60)) << "a held note keeps sounding";
    EXPECT_TRUE(has_bit(e->notes.held_mask, 60));
    EXPECT_EQ(e->notes.held_count, 1);
    EXPECT_EQ(voice(62).release_left, RELEASE[0]);
    EXPECT_EQ(e->notes.sustained_mask, (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(e->notes.sostenuto_mask, (std::array<std::uint32_t, 4>{}));
    EXPECT_FALSE(e->notes.sustain_on || e->notes.sostenuto_on || e->notes.soft_pedal_on);
    for (float v : {e->controllers.pitch_bend, e->controllers.mod_wheel, e->controllers.expression, e->controllers.aftertouch, e->notes.channel_pressure, e->notes.key_pressure[60]}) {
        EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(Controllers, ResetAllControllersInFixedModeForgetsPedalHeldKeysWithoutReleasing) {
    e->fixed_mode = true;
    pedal_held(62);
    e->notes.sustain_on = true;
    e->process_midi_cc(121, 0.0f);
    EXPECT_EQ(e->notes.sustained_mask, (std::array<std::uint32_t, 4>{}));
    EXPECT_FALSE(releasing(62));
}

// ---- Aftertouch and the live-key list ----

TEST_F(Controllers, AftertouchIsTheLargestPressureAndSkipsNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float key10, key90, channel, expected;
    } cases[] = {
        {"channel above key", 0.3f, 0.0f, 0.5f, 0.5f},
        {"key above channel", 0.3f, 0.7f, 0.5f, 0.7f},
        {"all zero", 0.0f, 0.0f, 0.0f, 0.0f},
        {"NaN key pressure skipped", nan, 0.2f, 0.1f, 0.2f},
        {"NaN channel pressure skipped", 0.2f, 0.0f, nan, 0.2f},
        {"negative never below 0", -0.5f, 0.0f, -0.2f, 0.0f},
    };
    for (const auto& c : cases) {
        e->notes.key_pressure[10] = c.key10;
        e->notes.key_pressure[90] = c.key90;
        e->notes.channel_pressure = c.channel;
        e->refresh_aftertouch();
        EXPECT_EQ(e->controllers.aftertouch, c.expected) << c.name;
    }
}

TEST_F(Controllers, LiveKeysListKeysWithAnyActiveInstanceInAscendingOrder) {
    voice(100, 3, 2).active = true;
    voice(3, 0, 0).active = true;
    voice(64, 1, 1).active = true;
    voice(64, 2, 0).active = true;
    voice(127, 0, 0).release_left = 5;  // not active: not live
    e->voices.live_key_count = 99;
    e->rebuild_live_keys();
    ASSERT_EQ(e->voices.live_key_count, 3u);
    EXPECT_EQ(e->voices.live_keys[0], 3);
    EXPECT_EQ(e->voices.live_keys[1], 64);
    EXPECT_EQ(e->voices.live_keys[2], 100);
    EXPECT_FALSE(e->voices.live_keys_stale);
}

// ---- Tail shedding ----

// Makes `n` releasing instances spread over keys and instances.
void make_releasing(DspEngine& d, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        VoiceState& v = d.key_slots()[i / 12].osc[(i % 12) / 3][i % 3];
        v.active = true;
        v.release_left = 500;
        v.env_level = 0.5f;
    }
    d.voices.live_keys_stale = true;
}

std::size_t count_choking(DspEngine& d) {
    std::size_t n = 0;
    for (const KeySlot& slot : d.key_slots()) {
        for (const auto& instances : slot.osc) {
            for (const VoiceState& v : instances) n += v.choke_left != 0 ? 1 : 0;
        }
    }
    return n;
}

TEST_F(Controllers, ALateBlockCutsAQuarterOfTheReleasingInstancesAtMost32) {
    const struct {
        std::size_t releasing, cut;
    } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {10, 3}, {128, 32}, {129, 32}, {200, 32}};
    for (const auto& c : cases) {
        SetUp();
        make_releasing(*e, c.releasing);
        e->shed_tails();
        EXPECT_EQ(count_choking(*e), c.cut) << c.releasing << " releasing";
    }
}

TEST_F(Controllers, SheddingCutsTheQuietestTailsAndNeverHeldOrChokingOnes) {
    // Level = min(release left / release length, 1) x envelope level, with
    // ENV 1 (1000 samples) for oscillator 0 and ENV 2 (2000) for oscillator 1.
    e->quick[1].env_src = 1;
    struct Tail {
        std::uint8_t key;
        std::size_t osc, instance;
        std::uint32_t release_left;
        float env_level;
    };
    const Tail tails[] = {
        {10, 0, 0, 1000, 0.5f},  // 0.5
        {11, 0, 0, 250, 0.8f},   // 0.2
        {12, 0, 0, 5000, 0.1f},  // 1 x 0.1 = 0.1: longer than its release counts as 1
        {13, 1, 0, 1000, 0.3f},  // 0.5 x 0.3 = 0.15 with ENV 2
        {14, 0, 0, 900, 0.9f},   // 0.81
        {15, 0, 2, 1000, 0.6f},  // 0.6
        {16, 0, 1, 600, 1.0f},   // 0.6
        {17, 0, 0, 1000, 0.7f},  // 0.7
    };
    for (const Tail& t : tails) {
        VoiceState& v = voice(t.key, t.osc, t.instance);
        v.active = true;
        v.release_left = t.release_left;
        v.env_level = t.env_level;
    }
    voice(20).active = true;  // held and silent: never a candidate
    voice(21).active = true;  // already choking, silent: neither counted nor cut again
    voice(21).release_left = 10;
    voice(21).choke_left = 3;
    voice(21).choke_len = 4;
    e->voices.live_keys_stale = true;

    e->shed_tails();  // 8 candidates: 2 cuts

    const std::size_t cut_keys[] = {12, 13};
    for (const Tail& t : tails) {
        const VoiceState& v = voice(t.key, t.osc, t.instance);
        const bool expected_cut = t.key == cut_keys[0] || t.key == cut_keys[1];
        EXPECT_EQ(v.choke_left != 0, expected_cut) << "key " << int(t.key);
        if (expected_cut) {
            EXPECT_EQ(v.choke_left, 960u) << "20 ms at 48 kHz";
            EXPECT_EQ(v.choke_len, 960u);
        }
    }
    EXPECT_EQ(voice(20).choke_left, 0u);
    EXPECT_EQ(voice(21).choke_left, 3u);
    EXPECT_EQ(voice(21).choke_len, 4u);
}

TEST_F(Controllers, SheddingFadeLengthFollowsTheChokeTime) {
    const struct {
        const char* name;
        float choke_ms;
        std::uint32_t samples;
    } cases[] = {
        {"20 ms", 20.0f, 960},
        {"NaN is 20 ms", std::numeric_limits<float>::quiet_NaN(), 960},
        {"infinity is 20 ms", std::numeric_limits<float>::infinity(), 960},
        {"0.2 ms is 1 ms", 0.2f, 48},
        {"1000 ms is 500 ms", 1000.0f, 24'000},
    };
    for (const auto& c : cases) {
        SetUp();
        e->gpu_data()->choke_fade_ms.store(c.choke_ms);
        make_releasing(*e, 1);
        e->shed_tails();
        EXPECT_EQ(voice(0).choke_left, c.samples) << c.name;
        EXPECT_EQ(voice(0).choke_len, c.samples) << c.name;
    }
}

TEST_F(Controllers, EqualTailsAreCutInKeyOrder) {
    for (std::uint8_t k : {90, 30, 60}) {
        voice(k).active = true;
        voice(k).release_left = 1000;
        voice(k).env_level = 0.5f;
    }
    e->voices.live_keys_stale = true;
    e->shed_tails();  // 3 candidates: 1 cut
    EXPECT_NE(voice(30).choke_left, 0u);
    EXPECT_EQ(voice(60).choke_left, 0u);
    EXPECT_EQ(voice(90).choke_left, 0u);
}

// ---- Allocation ----

TEST_F(Controllers, ControllersReleaseAndSheddingAllocateNothing) {
    for (std::uint8_t k = 40; k < 80; ++k) hold(k);
    make_releasing(*e, 300);
    const auto before = test_support::thread_alloc_count();
    e->process_midi_cc(1, 0.3f);
    e->process_midi_cc(11, 0.3f);
    e->process_midi_cc(64, 1.0f);
    e->process_midi_cc(66, 1.0f);
    e->process_midi_cc(67, 1.0f);
    e->release_key(41);
    e->process_midi_cc(64, 0.0f);
    e->process_midi_cc(66, 0.0f);
    e->process_midi_cc(121, 0.0f);
    e->refresh_aftertouch();
    e->shed_tails();
    e->process_midi_cc(123, 0.0f);
    e->process_midi_cc(120, 0.0f);
    e->shed_tails();
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

}  // namespace
}  // namespace audio::dsp

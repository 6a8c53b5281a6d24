// Per-block control of the engine: envelope timing from the parameter block,
// fixed mode on and off with its continuous voices, whole-state installs,
// the oscillator-as-modulator rule and restarts on held keys.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "audio/dsp/engine.h"
#include "audio/dsp/engine_take.h"
#include "framework/note_event.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t ENV1_RELEASE = 3840;  // 80 ms at 48 kHz

class Control : public ::testing::Test {
protected:
    void SetUp() override { e = test_support::make_engine(48000.0f); }
    void on(std::uint8_t key, float velocity = 0.8f) {
        test_support::send_event(*e, framework::NoteEvent::Kind::NoteOn, key, velocity);
    }
    VoiceState& inst(std::size_t key, std::size_t osc, std::size_t i) { return e->key_slots()[key].osc[osc][i]; }

    std::unique_ptr<DspEngine> e;
};

TEST_F(Control, EnvelopeStagesBecomeSamples) {
    struct Case {
        const char* name;
        float rate_hz;
        float ms;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {"0 ms is one sample", 48000.0f, 0.0f, 1},
        {"10 s at 48 kHz", 48000.0f, 10000.0f, 480000},
        {"5 ms at 48 kHz", 48000.0f, 5.0f, 240},
        {"under one sample", 48000.0f, 0.01f, 1},
        {"fraction truncated", 48000.0f, 1.01f, 48},
        {"negative", 48000.0f, -5.0f, 1},
        {"NaN", 48000.0f, NaN, 1},
        {"beyond 32 bits saturates", 48000.0f, 1e9f, 4294967295u},
        {"infinite saturates", 48000.0f, std::numeric_limits<float>::infinity(), 4294967295u},
        {"80 ms at 44.1 kHz", 44100.0f, 80.0f, 3528},
        {"5 ms at 44.1 kHz", 44100.0f, 5.0f, 220},
    };
    for (const Case& c : cases) {
        e->set_sample_rate(c.rate_hz);
        for (std::size_t g = 0; g < 4; ++g) {
            ModParams p;
            p.env[g].attack_ms = c.ms;
            p.env[g].decay_ms = c.ms;
            p.env[g].release_ms = c.ms;
            e->set_mod_params(p);
            const EnvTiming& t = e->envelopes.env_timings[g];
            EXPECT_EQ(t.attack_samples, c.samples) << c.name << ", ENV " << g + 1 << " attack";
            EXPECT_EQ(t.decay_samples, c.samples) << c.name << ", ENV " << g + 1 << " decay";
            EXPECT_EQ(t.release_samples, c.samples) << c.name << ", ENV " << g + 1 << " release";
        }
    }
}

TEST_F(Control, EnvelopeShapesAndSustainAreClamped) {
    struct Case {
        const char* name;
        float curve;
        float exponent;
    };
    // 2^(2.5 c): 2^2.5 = 5.656854, 2^-2.5 = 0.1767767, 2^1 = 2, 2^-1.25 = 0.4204482.
    const Case cases[] = {
        {"straight", 0.0f, 1.0f},         {"curve 1", 1.0f, 5.656854f},     {"curve 7 clamps to 1", 7.0f, 5.656854f},
        {"curve -3 clamps to -1", -3.0f, 0.1767767f}, {"curve 0.4", 0.4f, 2.0f}, {"curve -0.5", -0.5f, 0.4204482f},
        {"NaN draws a straight line", NaN, 1.0f},
    };
    for (const Case& c : cases) {
        ModParams p;
        p.env[1].curve_a = c.curve;
        p.env[1].curve_d = c.curve;
        p.env[1].curve_r = c.curve;
        e->set_mod_params(p);
        const EnvTiming& t = e->envelopes.env_timings[1];
        EXPECT_NEAR(t.exp_a, c.exponent, 1e-6f) << c.name;
        EXPECT_NEAR(t.exp_d, c.exponent, 1e-6f) << c.name;
        EXPECT_NEAR(t.exp_r, c.exponent, 1e-6f) << c.name;
        if (std::isnan(c.curve)) {
            EXPECT_TRUE(std::isnan(t.curve_a)) << c.name << ": the raw value is kept";
        } else {
            EXPECT_EQ(t.curve_a, c.curve) << c.name << ": the raw value is kept";
            EXPECT_EQ(t.curve_r, c.curve) << c.name;
        }
    }
    struct Sustain {
        float in;
        float out;
    };
    for (const Sustain& s : {Sustain{0.4f, 0.4f}, Sustain{1.5f, 1.0f}, Sustain{-0.2f, 0.0f}}) {
        ModParams p;
        p.env[3].sustain = s.in;
        e->set_mod_params(p);
        EXPECT_EQ(e->envelopes.env_timings[3].sustain, s.out) << "sustain " << s.in;
    }
}

TEST_F(Control, ParameterBlockIsKeptWholeAndFeedsTheVoiceEnvelope) {
    ModParams p;
    p.tempo_bpm = 93.0f;
    p.lfo[2].retrig = true;
    p.delay.time_ms = 123.0f;
    p.env[0] = {10.0f, 20.0f, 0.3f, 40.0f, 0.0f, 0.0f, 0.0f, true};
    p.env[1].attack_ms = 1000.0f;
    e->set_mod_params(p);
    EXPECT_EQ(e->params.tempo_bpm, 93.0f);
    EXPECT_TRUE(e->params.lfo[2].retrig);
    EXPECT_EQ(e->params.delay.time_ms, 123.0f);
    EXPECT_EQ(e->voices.voice_env.attack_samples, 480u);
    EXPECT_EQ(e->voices.voice_env.decay_samples, 960u);
    EXPECT_EQ(e->voices.voice_env.release_samples, 1920u);
    EXPECT_EQ(e->voices.voice_env.sustain, 0.3f);
}

TEST_F(Control, FixedModeStartsOneContinuousVoicePerSoundingOscillator) {
    // Oscillator 3 is off but feeds oscillator 1; oscillator 4 is off and unused.
    e->quick[1].enabled = true;
    e->quick[0].osc_mod_amount[2] = 0.5f;
    ModParams p;
    p.lfo[0].retrig = true;
    e->set_mod_params(p);
    e->lfos.lfo_phase = {0.3, 0.4, 0.5};
    e->envelopes.global_envs[1].level = 0.25f;
    e->envelopes.global_envs[1].state = ENV_RELEASE;

    EXPECT_FALSE(e->gpu_data()->fixed_mode.load());
    e->set_fixed_mode(true);
    EXPECT_TRUE(e->fixed_mode);
    EXPECT_TRUE(e->gpu_data()->fixed_mode.load()) << "the editor sees the mode";
    const std::array<bool, 4> started{true, true, true, false};
    for (std::size_t o = 0; o < 4; ++o) {
        const VoiceState& v = inst(69, o, 0);
        EXPECT_EQ(v.active, started[o]) << "oscillator " << o;
        if (!started[o]) continue;
        EXPECT_EQ(v.velocity, 1.0f) << "oscillator " << o;
        EXPECT_EQ(v.env_stage, 0) << "oscillator " << o;
        EXPECT_EQ(v.release_left, 0u) << "oscillator " << o;
        EXPECT_NEAR(v.unison_phase[3], 0.85410196625, 1e-12) << "oscillator " << o;
        EXPECT_NEAR(v.unison_phase_r[6], 0.7082039325, 1e-12) << "oscillator " << o;
        EXPECT_FALSE(inst(69, o, 1).active) << "oscillator " << o;
    }
    EXPECT_EQ(e->lfos.lfo_phase[0], 0.0);
    EXPECT_EQ(e->lfos.lfo_phase[1], 0.4);
    EXPECT_EQ(e->envelopes.global_envs[1].state, ENV_ATTACK);
    EXPECT_EQ(e->envelopes.global_envs[1].attack_start, 0.25f);

    // Switching on again only marks the live keys.
    inst(69, 0, 0).env_level = 0.6f;
    inst(69, 0, 0).env_stage = 2;
    e->voices.live_keys_stale = false;
    e->set_fixed_mode(true);
    EXPECT_EQ(inst(69, 0, 0).env_stage, 2);
    EXPECT_EQ(inst(69, 0, 0).env_level, 0.6f);
    EXPECT_TRUE(e->voices.live_keys_stale);
}

TEST_F(Control, FixedModeOnRevivesAReleasingVoice) {
    VoiceState& v = inst(69, 0, 0);
    v.active = true;
    v.release_left = 300;
    v.env_level = 0.3f;
    v.env_stage = 2;
    v.velocity = 0.4f;
    e->set_fixed_mode(true);
    EXPECT_EQ(v.release_left, 0u);
    EXPECT_EQ(v.env_stage, 0);
    EXPECT_EQ(v.env_level, 0.3f) << "the attack resumes from the current level";
    EXPECT_EQ(v.velocity, 1.0f);
}

TEST_F(Control, FixedModeOffReleasesEveryVoice) {
    struct Case {
        const char* name;
        bool key_held;
    };
    for (const Case& c : {Case{"no key held", false}, Case{"a key held", true}}) {
        SetUp();
        ModParams p;
        p.env[2].release_ms = 100.0f;  // ENV 3: 4800 samples
        e->set_mod_params(p);
        e->quick[1].enabled = true;
        e->quick[1].env_src = 2;
        if (c.key_held) on(60);
        e->set_fixed_mode(true);
        inst(69, 0, 1).active = true;
        inst(69, 0, 1).release_left = 9;  // already releasing
        e->set_fixed_mode(false);
        EXPECT_FALSE(e->fixed_mode) << c.name;
        EXPECT_EQ(inst(69, 0, 0).release_left, ENV1_RELEASE) << c.name;
        EXPECT_EQ(inst(69, 1, 0).release_left, 4800u) << c.name;
        EXPECT_EQ(inst(69, 0, 1).release_left, 9u) << c.name;
        if (c.key_held) {
            EXPECT_EQ(inst(60, 0, 0).release_left, ENV1_RELEASE) << c.name << ": held keys release too";
        }
        for (std::size_t g = 0; g < 4; ++g) {
            EXPECT_EQ(e->envelopes.global_envs[g].state == ENV_RELEASE, !c.key_held) << c.name << ", ENV " << g + 1;
        }
    }
}

TEST_F(Control, WholeStateIsCopiedAndPerKeySetsInstalled) {
    state::TesseluneState s;
    s.quick[2].enabled = true;
    s.quick[2].gain = 0.25f;
    state::OscSet own = s.quick;
    own[0].pan = -0.5f;
    s.custom_keys[5] = own;
    own[0].pan = 0.5f;
    s.custom_keys[127] = own;
    s.tuning[3].hz[10] = 1234.5;
    s.mod_matrix[63] = {7, 90, 0.5f, true, modulation::POL_MIRROR};
    s.lfo_mode = {2, 0, 3};
    s.base_freq = 440.0;

    e->key_has_own[6] = true;  // an earlier own set that the new state drops
    e->wave_slot_sets[1] = std::make_unique<WtFrameSet>();
    const WtFrameSet* installed = e->wave_slot_sets[1].get();
    e->voices.live_keys_stale = false;
    e->apply_full_state(s);

    EXPECT_TRUE(e->voices.live_keys_stale);
    EXPECT_EQ(e->quick, s.quick);
    EXPECT_EQ(e->tuning, s.tuning);
    EXPECT_EQ(e->mod_matrix, s.mod_matrix);
    EXPECT_EQ(e->lfos.lfo_mode, s.lfo_mode);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        const bool has_own = k == 5 || k == 127;
        EXPECT_EQ(e->key_has_own[k], has_own) << "key " << k;
        if (has_own) {
            EXPECT_EQ(e->key_configs[k], s.custom_keys.at(static_cast<std::uint8_t>(k))) << "key " << k;
        } else {
            EXPECT_EQ(e->key_configs[k], s.quick) << "key " << k;
        }
    }
    EXPECT_EQ(e->wave_slot_sets[1].get(), installed) << "imported tables stay";
}

TEST_F(Control, WholeStateSetsFrequencyOverridesWithoutGlide) {
    state::TesseluneState s;
    s.quick[0].frequency_override = 256.0;
    s.quick[1].frequency_override = -3.0;  // log2 of at least 0.001
    s.quick[2].fixed = true;
    e->freq_overrides[2].current_hz = 99.0;
    e->freq_overrides[2].target_log2 = 5.0;
    e->freq_overrides[2].reset = false;
    e->apply_full_state(s);

    EXPECT_EQ(e->freq_overrides[0].target_hz, 256.0);
    EXPECT_EQ(e->freq_overrides[0].current_hz, 256.0);
    EXPECT_EQ(e->freq_overrides[0].target_log2, 8.0);
    EXPECT_EQ(e->freq_overrides[0].current_log2, 8.0);
    EXPECT_FALSE(e->freq_overrides[0].voice_fixed);
    EXPECT_NEAR(e->freq_overrides[1].target_log2, -9.965784284662087, 1e-12);
    EXPECT_EQ(e->freq_overrides[1].current_hz, -3.0);
    // No override: target and current log2 unset, the rest left as it was.
    EXPECT_TRUE(std::isnan(e->freq_overrides[2].target_hz));
    EXPECT_TRUE(std::isnan(e->freq_overrides[2].current_log2));
    EXPECT_EQ(e->freq_overrides[2].current_hz, 99.0);
    EXPECT_EQ(e->freq_overrides[2].target_log2, 5.0);
    EXPECT_TRUE(e->freq_overrides[2].voice_fixed) << "the oscillator's own fixed flag";
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(e->freq_overrides[i].reset) << "oscillator " << i;

    e->set_fixed_mode(true);
    e->apply_full_state(s);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(e->freq_overrides[i].voice_fixed) << "fixed mode, oscillator " << i;
}

TEST_F(Control, WholeStateStartsNewlyEnabledOscillatorsOnHeldKeys) {
    on(60, 0.7f);
    state::TesseluneState s;
    s.quick[3].enabled = true;
    e->apply_full_state(s);
    EXPECT_TRUE(inst(60, 3, 0).active);
    EXPECT_EQ(inst(60, 3, 0).velocity, 0.7f);
    EXPECT_FALSE(inst(61, 3, 0).active) << "keys not held get nothing";
    EXPECT_FALSE(inst(60, 1, 0).active);
}

TEST_F(Control, WholeStateInFixedModeFollowsTheNewQuickSet) {
    e->quick[1].enabled = true;
    e->set_fixed_mode(true);
    inst(69, 0, 0).unison_phase.fill(0.9);
    inst(69, 0, 0).env_level = 0.7f;
    inst(69, 0, 0).release_left = 20;
    state::TesseluneState s;  // oscillator 1 on, 2 off
    s.quick[3].enabled = true;
    e->apply_full_state(s);
    EXPECT_EQ(inst(69, 0, 0).release_left, 0u) << "the release is cancelled";
    EXPECT_EQ(inst(69, 0, 0).env_level, 0.7f);
    EXPECT_NEAR(inst(69, 0, 0).unison_phase[1], 0.61803398875, 1e-12) << "phases respread";
    EXPECT_EQ(inst(69, 1, 0).release_left, ENV1_RELEASE) << "switched off by the state";
    EXPECT_TRUE(inst(69, 3, 0).active);
    EXPECT_EQ(inst(69, 3, 0).velocity, 1.0f);
}

TEST_F(Control, OscillatorIsAModulationSourceOnlyForAListeningPartner) {
    struct Case {
        const char* name;
        void (*setup)(DspEngine&);
        std::size_t osc;
        bool expected;
    };
    using E = DspEngine;
    const Case cases[] = {
        {"nobody listens", [](E&) {}, 1, false},
        {"an amount from oscillator 1", [](E& x) { x.quick[0].osc_mod_amount[1] = 0.5f; }, 1, true},
        {"a negative amount", [](E& x) { x.quick[0].osc_mod_amount[1] = -0.1f; }, 1, true},
        {"an amount for another source", [](E& x) { x.quick[0].osc_mod_amount[1] = 0.5f; }, 2, false},
        {"the listener is disabled",
         [](E& x) {
             x.quick[0].osc_mod_amount[1] = 0.5f;
             x.quick[0].enabled = false;
         },
         1, false},
        {"the listener is bypassed",
         [](E& x) {
             x.quick[0].osc_mod_amount[1] = 0.5f;
             x.quick[0].osc_mod_bypass = true;
         },
         1, false},
        {"the source is parked (mode 3)",
         [](E& x) {
             x.quick[0].osc_mod_amount[1] = 0.5f;
             x.quick[0].osc_mod_mode[1] = 3;
         },
         1, false},
        {"FM mode", [](E& x) {
             x.quick[0].osc_mod_amount[1] = 0.5f;
             x.quick[0].osc_mod_mode[1] = 0;
         },
         1, true},
        {"NaN amount", [](E& x) { x.quick[0].osc_mod_amount[1] = std::numeric_limits<float>::quiet_NaN(); }, 1, true},
        {"an oscillator never modulates itself", [](E& x) { x.quick[0].osc_mod_amount[0] = 0.5f; }, 0, false},
        // Destination 87 + 4 m + n: oscillator m = 0 from n = 1 is 88.
        {"a route to the pair's amount", [](E& x) { x.mod_matrix[10] = {3, 88, 0.4f, true, 0}; }, 1, true},
        {"a route with NaN depth",
         [](E& x) { x.mod_matrix[10] = {3, 88, std::numeric_limits<float>::quiet_NaN(), true, 0}; }, 1, true},
        {"a disabled route", [](E& x) { x.mod_matrix[10] = {3, 88, 0.4f, false, 0}; }, 1, false},
        {"a route of depth 0", [](E& x) { x.mod_matrix[10] = {3, 88, 0.0f, true, 0}; }, 1, false},
        {"a route without source", [](E& x) { x.mod_matrix[10] = {0, 88, 0.4f, true, 0}; }, 1, false},
        // 91 is oscillator 1 modulated by oscillator 0: oscillator 1 is off.
        {"a route to the reverse pair", [](E& x) { x.mod_matrix[10] = {3, 91, 0.4f, true, 0}; }, 1, false},
        {"a route but the listener is parked",
         [](E& x) {
             x.mod_matrix[10] = {3, 88, 0.4f, true, 0};
             x.quick[0].osc_mod_mode[1] = 3;
         },
         1, false},
        {"a second listener (oscillator 3 to oscillator 2)",
         [](E& x) {
             x.quick[2].enabled = true;
             x.quick[2].osc_mod_amount[1] = 0.2f;
         },
         1, true},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setup(*e);
        EXPECT_EQ(e->osc_is_mod_source(60, c.osc), c.expected) << c.name;
    }
    // A key with its own set answers from that set.
    SetUp();
    e->key_has_own[70] = true;
    e->key_configs[70] = e->quick;
    e->key_configs[70][0].osc_mod_amount[1] = 0.5f;
    EXPECT_TRUE(e->osc_is_mod_source(70, 1));
    EXPECT_FALSE(e->osc_is_mod_source(71, 1));
}

TEST_F(Control, RetriggerRestartsAnOscillatorOnlyWhereNothingSounds) {
    struct Case {
        const char* name;
        std::array<std::uint32_t, 3> release;  // per instance; UINT32_MAX: inactive
        std::size_t started;                    // 3: none
    };
    constexpr std::uint32_t IDLE = std::numeric_limits<std::uint32_t>::max();
    const Case cases[] = {
        {"all releasing restarts instance 0", {5, 6, 7}, 0},
        {"first idle instance", {5, IDLE, 7}, 1},
        {"all idle", {IDLE, IDLE, IDLE}, 0},
        {"one sounding: nothing", {5, 0, IDLE}, 3},
    };
    for (const Case& c : cases) {
        SetUp();
        on(60, 0.6f);  // oscillator 1 sounds at 0.6
        e->quick[1].enabled = true;
        for (std::size_t i = 0; i < 3; ++i) {
            VoiceState& v = inst(60, 1, i);
            v.active = c.release[i] != IDLE;
            v.release_left = c.release[i] == IDLE ? 0 : c.release[i];
            v.velocity = 0.1f;
        }
        e->retrigger_enabled_osc(1);
        for (std::size_t i = 0; i < 3; ++i) {
            const VoiceState& v = inst(60, 1, i);
            if (i == c.started) {
                EXPECT_TRUE(v.active) << c.name << ", instance " << i;
                EXPECT_EQ(v.release_left, 0u) << c.name << ", instance " << i;
                EXPECT_EQ(v.velocity, 0.6f) << c.name << ": the key's sounding velocity";
                EXPECT_EQ(v.noise_seed, 1u) << c.name;
            } else {
                EXPECT_EQ(v.velocity, 0.1f) << c.name << ", instance " << i << " untouched";
            }
        }
    }
}

TEST_F(Control, RetriggerTakesVelocityFromTheFirstSoundingInstance) {
    on(60, 0.6f);
    inst(60, 0, 0).release_left = 10;  // releasing: skipped
    inst(60, 2, 1).active = true;
    inst(60, 2, 1).velocity = 0.3f;
    e->quick[3].enabled = true;
    e->retrigger_enabled_osc(3);
    EXPECT_EQ(inst(60, 3, 0).velocity, 0.3f);

    inst(60, 2, 1).release_left = 10;
    inst(60, 3, 0).release_left = 10;
    e->quick[1].enabled = true;
    e->retrigger_enabled_osc(1);
    EXPECT_EQ(inst(60, 1, 0).velocity, 0.8f) << "nothing sounds: 0.8";
}

TEST_F(Control, RetriggerDoesNothingInFixedModeOrOnKeysNotHeld) {
    e->quick[1].enabled = true;
    e->retrigger_enabled_osc(1);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) EXPECT_FALSE(inst(k, 1, 0).active) << "key " << k;
    on(60);
    e->set_fixed_mode(true);
    e->quick[2].enabled = true;
    e->retrigger_enabled_osc(2);
    EXPECT_FALSE(inst(60, 2, 0).active);
    EXPECT_FALSE(inst(69, 2, 0).active);
}

TEST_F(Control, ManualTempoComesFromTheSharedBlock) {
    EXPECT_EQ(e->manual_bpm(), 120.0f);
    e->gpu_data()->manual_bpm.store(87.5f);
    EXPECT_EQ(e->manual_bpm(), 87.5f);
}

TEST_F(Control, PerBlockControlAllocatesNothing) {
    ModParams p;
    p.env[2].curve_r = 0.3f;
    state::TesseluneState s;
    s.custom_keys[40] = s.quick;
    s.quick[2].enabled = true;
    s.quick[1].frequency_override = 300.0;
    on(60);
    const auto before = test_support::thread_alloc_count();
    for (int i = 0; i < 4; ++i) {
        e->set_mod_params(p);
        e->set_fixed_mode(i % 2 == 0);
        e->apply_full_state(s);
        e->retrigger_enabled_osc(3);
        (void)e->manual_bpm();
    }
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

}  // namespace
}  // namespace audio::dsp

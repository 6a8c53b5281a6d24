// The engine as built and as prepared for a sample rate: start values of every
// group, rate-dependent coefficients from their formulas, effect sizes and
// silenced tails after a new rate, finiteness across rates, and the shared
// handles that outlive the engine.
#include "audio/dsp/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace audio::dsp {
namespace {

// One engine for the read-only checks; building one band-limits every wave.
class NewEngine : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. GoogleTest builds a fresh fixture object for
    // each test, so the shared engine has to be static to survive from one test to the next.
    static void SetUpTestSuite() { engine_ = new DspEngine(); }
    // Setting the pointer back to null after the delete leaves no dangling address in the static
    // member once the suite has ended.
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    // Hands out a const reference, so a test cannot assign to the shared engine's fields and the
    // tests give the same result in whatever order they run. A test that needs to change an engine
    // builds its own, as the suites further down do.
    static const DspEngine& engine() { return *engine_; }

private:
    // Owned by the suite: allocated in SetUpTestSuite, freed in TearDownTestSuite, and valid only
    // between the two.
    static inline DspEngine* engine_ = nullptr;
};

// A new engine has one oscillator switched on, the first; the other three carry the same settings
// but stay off. Each key starts with a copy of that set and with its own-settings flag clear.
TEST_F(NewEngine, OscillatorSettingsStartFromTheDefaultState) {
    const DspEngine& e = engine();
    ASSERT_TRUE(e.quick[0].enabled);
    for (std::size_t osc = 0; osc < 4; ++osc) {
        const state::OscConfig& c = e.quick[osc];
        EXPECT_EQ(c.enabled, osc == 0) << "oscillator " << osc;
        EXPECT_EQ(c.gain, 0.5f) << "oscillator " << osc;
        EXPECT_EQ(c.unison_voices, 1u) << "oscillator " << osc;
        EXPECT_EQ(c.unison_detune, 12.0f) << "oscillator " << osc;
        EXPECT_EQ(c.unison_spread, 0.7f) << "oscillator " << osc;
        EXPECT_TRUE(c.delay_linked) << "oscillator " << osc;
        EXPECT_EQ(c.cymatics_source, state::CymaticsSource::Mix) << "oscillator " << osc;
        EXPECT_FALSE(c.frequency_override.has_value()) << "oscillator " << osc;
    }
    for (std::size_t key = 0; key < KEY_COUNT; ++key) {
        EXPECT_EQ(e.key_configs[key], e.quick) << "key " << key << " holds a copy of the quick set";
        EXPECT_FALSE(e.key_has_own[key]) << "key " << key;
    }
    // Source 0 marks a route as empty, so a new engine modulates nothing through the matrix.
    for (std::size_t i = 0; i < e.mod_matrix.size(); ++i) {
        EXPECT_EQ(e.mod_matrix[i].source, 0) << "route " << i << " is empty";
    }
    // The loop above would pass on an empty matrix without checking anything; the size check rules
    // that out.
    ASSERT_EQ(e.mod_matrix.size(), 64u);
}

// Key 69 is the reference at 432 Hz and twelve keys make a factor of two: key 81 gives 432 x
// 2^(12/12) = 864 Hz, key 57 gives 216 Hz. The tolerance scales with the frequency, so low and
// high keys are held to the same relative precision.
TEST_F(NewEngine, TuningTablesAreEqualTemperamentAt432) {
    for (std::size_t osc = 0; osc < 4; ++osc) {
        for (std::size_t n = 0; n < KEY_COUNT; ++n) {
            const double expected = 432.0 * std::pow(2.0, (static_cast<double>(n) - 69.0) / 12.0);
            ASSERT_NEAR(engine().tuning[osc].hz[n], expected, expected * 1e-14) << "oscillator " << osc << " key " << n;
        }
    }
    // Exact equality is fair here because the exponent is (69 - 69) / 12 = 0 and 2^0 is exactly 1.
    EXPECT_EQ(engine().tuning[2].hz[69], 432.0);
}

// Walks the instances key by key, then oscillator by oscillator, then voice by voice, and counts
// them on the way so that a missing level of the nesting cannot go unnoticed.
TEST_F(NewEngine, EveryVoiceInstanceIsIdleWithUnsetCaches) {
    const auto slots = engine().key_slots();
    ASSERT_EQ(slots.size(), 128u);
    std::size_t instances = 0;
    for (const KeySlot& slot : slots) {
        for (const auto& osc : slot.osc) {
            for (const VoiceState& v : osc) {
                ++instances;
                ASSERT_FALSE(v.active);
                ASSERT_EQ(v.release_left, 0u);
                ASSERT_EQ(v.choke_left, 0u);
                // An unset cache holds NaN, which compares unequal to everything, itself included.
                // That is why these two lines use isnan: an equality check would fail even on the
                // right value.
                ASSERT_TRUE(std::isnan(v.freq_cache_hz));
                ASSERT_TRUE(std::isnan(v.wt_pos_cache));
                ASSERT_EQ(v.level_cache, 0xFFFF'FFFFu);
            }
        }
    }
    // 128 keys x 4 oscillators x 3 voices = 1536 instances; the pointer distance below is one
    // less, 1535, because it runs from the first instance to the last. A further member in KeySlot
    // beside the voices would widen that distance and fail the check.
    EXPECT_EQ(instances, 128u * 4u * 3u);
    // One block: the last instance lies right after the first, slot by slot.
    EXPECT_EQ(&slots[127].osc[3][2] - &slots[0].osc[0][0], 128 * 12 - 1);
}

// Pins each default by exact float comparison, which works because the stored value and the
// literal round to the same float. The f suffix matters: 0.3f widened to double is not equal to
// 0.3, so a literal without it would fail. A changed default must be changed here too.
TEST_F(NewEngine, ParameterBlockHoldsTheHostDefaults) {
    const ModParams& p = engine().params;
    EXPECT_EQ(p.tempo_bpm, 120.0f);
    EXPECT_EQ(p.reverb.size, 0.5f);
    EXPECT_EQ(p.reverb.damp, 0.3f);
    EXPECT_EQ(p.reverb.width, 0.7f);
    EXPECT_EQ(p.reverb.mix, 0.25f);
    EXPECT_EQ(p.reverb.predelay_ms, 20.0f);
    EXPECT_EQ(p.reverb.move, 0.35f);
    EXPECT_EQ(p.reverb.lowcut_hz, 80.0f);
    EXPECT_EQ(p.chorus_rate, 0.35f);
    EXPECT_EQ(p.chorus_depth, 0.5f);
    EXPECT_EQ(p.chorus_mix, 0.5f);
    EXPECT_EQ(p.filter_cutoff_hz, 2000.0f);
    EXPECT_EQ(p.filter_res, 0.71f);
    EXPECT_EQ(p.tone, 0.5f);
    EXPECT_EQ(p.viva_amount, 0.0f);
    EXPECT_EQ(p.viva_drift, 0.0f);
    for (std::size_t g = 0; g < 4; ++g) {
        // The messages number envelopes and LFOs from 1, while the arrays and the group messages
        // of the next test count from 0.
        const EnvParams& env = p.env[g];
        EXPECT_EQ(env.attack_ms, 5.0f) << "envelope " << g + 1;
        EXPECT_EQ(env.decay_ms, 1.0f) << "envelope " << g + 1;
        EXPECT_EQ(env.sustain, 1.0f) << "envelope " << g + 1;
        EXPECT_EQ(env.release_ms, 80.0f) << "envelope " << g + 1;
        EXPECT_EQ(env.curve_a, 0.0f) << "envelope " << g + 1;
        EXPECT_EQ(env.curve_d, 0.0f) << "envelope " << g + 1;
        EXPECT_EQ(env.curve_r, 0.0f) << "envelope " << g + 1;
        EXPECT_TRUE(env.on) << "envelope " << g + 1;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const LfoParams& l = p.lfo[i];
        EXPECT_EQ(l.rate_hz, 1.0f) << "LFO " << i + 1;
        EXPECT_EQ(l.num, 1u) << "LFO " << i + 1;
        EXPECT_EQ(l.den, 4u) << "LFO " << i + 1;
        EXPECT_EQ(l.note_factor, 1.0f) << "LFO " << i + 1;
        EXPECT_EQ(l.phase, 0.0f) << "LFO " << i + 1;
        EXPECT_EQ(l.morph, 0.5f) << "LFO " << i + 1;
        EXPECT_EQ(l.shape, 0) << "LFO " << i + 1;
        EXPECT_TRUE(l.on) << "LFO " << i + 1;
        // The three switches share one check, so a failure says that one of them is on but not
        // which.
        EXPECT_FALSE(l.sync || l.retrig || l.invert) << "LFO " << i + 1;
    }
    const DelayParams& d = p.delay;
    EXPECT_EQ(d.mix, 0.3f);
    EXPECT_EQ(d.time_ms, 350.0f);
    EXPECT_EQ(d.den, 4u);
    EXPECT_EQ(d.feedback, 0.35f);
    EXPECT_EQ(d.width, 1.0f);
    EXPECT_EQ(d.offset, 0.0f);
    EXPECT_EQ(d.color, 0.42f);
    EXPECT_EQ(d.diffusion, 0.0f);
    EXPECT_EQ(d.duck, 0.0f);
    EXPECT_EQ(d.mod_rate, 0.4f);
    EXPECT_EQ(d.mod_depth, 0.12f);
    EXPECT_EQ(d.inertia, 0.5f);
    EXPECT_EQ(d.note, 0);
    EXPECT_TRUE(d.sync);
    EXPECT_FALSE(d.pingpong);
    EXPECT_FALSE(d.freeze);
    EXPECT_TRUE(d.repitch);
    EXPECT_EQ(p.filter_kind, 0);
    EXPECT_FALSE(p.reverb_on);
    EXPECT_TRUE(p.reverb_previs);
    EXPECT_FALSE(p.delay_on);
    EXPECT_TRUE(p.delay_previs);
    EXPECT_FALSE(p.chorus_on);
    EXPECT_TRUE(p.chorus_previs);
    EXPECT_FALSE(p.filter_on);
}

// Two sets of timings are told apart here. The group timings start at one sample per stage with
// flat curves, and the per-voice envelope already holds real lengths for 44.1 kHz.
TEST_F(NewEngine, EnvelopesStartNeutralWithPerVoiceDefaultsOf5And1And80Ms) {
    const DspEngine& e = engine();
    for (std::size_t g = 0; g < 4; ++g) {
        const EnvTiming& t = e.envelopes.env_timings[g];
        EXPECT_EQ(t.attack_samples, 1u) << "group " << g;
        EXPECT_EQ(t.decay_samples, 1u) << "group " << g;
        EXPECT_EQ(t.release_samples, 1u) << "group " << g;
        EXPECT_EQ(t.sustain, 1.0f) << "group " << g;
        EXPECT_EQ(t.curve_a + t.curve_d + t.curve_r, 0.0f) << "group " << g;
        EXPECT_EQ(t.exp_a, 1.0f) << "group " << g;
        EXPECT_EQ(t.exp_d, 1.0f) << "group " << g;
        EXPECT_EQ(t.exp_r, 1.0f) << "group " << g;
        const GlobalEnv& env = e.envelopes.global_envs[g];
        EXPECT_EQ(env.state, ENV_IDLE) << "envelope " << g;
        EXPECT_EQ(env.level, 0.0f) << "envelope " << g;
        EXPECT_EQ(env.counter, 0u) << "envelope " << g;
    }
    // Milliseconds become samples by truncation: 5 ms x 44.1 = 220.5 gives 220, 1 ms gives 44 from
    // 44.1, and 80 ms gives 3528.
    EXPECT_EQ(e.voices.voice_env.attack_samples, 220u);
    EXPECT_EQ(e.voices.voice_env.decay_samples, 44u);
    EXPECT_EQ(e.voices.voice_env.release_samples, 3528u);
    EXPECT_EQ(e.voices.voice_env.sustain, 1.0f);
    EXPECT_EQ(e.notes.held_count, 0);
}

// Fixed seeds let two new engines draw the same random sequence, so a render can be repeated. The
// LFO and note generators begin at the same value but keep separate states; drift has a seed of
// its own.
TEST_F(NewEngine, RandomSourcesStartFromFixedSeeds) {
    const DspEngine& e = engine();
    EXPECT_EQ(e.lfos.rng_state, 0x9e3779b97f4a7c15u);
    EXPECT_EQ(e.notes.note_rng, 0x9e3779b97f4a7c15u);
    EXPECT_EQ(e.drift_rng, 0xb5ad4eceda1ce2a9u);
    // Each row is the x, y, z start of one LFO's chaos state. The rows differ so that the three
    // LFOs do not set out from the same point.
    const double lorenz[3][3] = {{1, 1, 20}, {2, 1, 21}, {1, 2, 22}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e.lfos.chaos[i].lorenz_x, lorenz[i][0]) << "LFO " << i + 1;
        EXPECT_EQ(e.lfos.chaos[i].lorenz_y, lorenz[i][1]) << "LFO " << i + 1;
        EXPECT_EQ(e.lfos.chaos[i].lorenz_z, lorenz[i][2]) << "LFO " << i + 1;
        EXPECT_EQ(e.lfos.lfo_phase[i], 0.0) << "LFO " << i + 1;
        EXPECT_EQ(e.lfos.lfo_mode[i], 0) << "LFO " << i + 1;
        EXPECT_EQ(e.lfos.chaos[i].step_value, 0.0f) << "LFO " << i + 1;
    }
}

// Covers what playing changes: controllers, held keys, overrides, wave sets and fades. Most of it
// starts at zero or null, so the values that do not are the ones to watch when a field is added or
// moved.
TEST_F(NewEngine, PlayingStateStartsEmpty) {
    const DspEngine& e = engine();
    for (float v : e.source_values) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(e.controllers.pitch_bend, 0.0f);
    EXPECT_EQ(e.controllers.mod_wheel_smoothed, 0.0f);
    EXPECT_EQ(e.controllers.bend_range_used, 2.0f);
    for (std::size_t osc = 0; osc < 4; ++osc) {
        const FreqOverride& f = e.freq_overrides[osc];
        // NaN stands for no frequency override, both as target and as current value, and in Hz as
        // well as in log2. Zero would not do for the log2 pair, where it is a real value, 1 Hz.
        EXPECT_TRUE(std::isnan(f.target_hz) && std::isnan(f.current_hz)) << "oscillator " << osc;
        EXPECT_TRUE(std::isnan(f.target_log2) && std::isnan(f.current_log2)) << "oscillator " << osc;
        EXPECT_FALSE(f.voice_fixed) << "oscillator " << osc;
        EXPECT_TRUE(f.reset) << "oscillator " << osc;
    }
    EXPECT_EQ(e.glide_ms, 20.0f);
    for (std::size_t w = 0; w < 4; ++w) {
        EXPECT_EQ(e.notes.held_mask[w], 0u);
        EXPECT_EQ(e.notes.sustained_mask[w], 0u);
    }
    EXPECT_EQ(e.voices.live_key_count, 0u);
    for (const auto& set : e.wave_slot_sets) EXPECT_EQ(set, nullptr);
    for (const auto& set : e.lfos.lfo_wave_sets) EXPECT_EQ(set, nullptr);
    for (const Partial& p : e.saved_partials) EXPECT_EQ(p.freq_hz + p.level, 0.0f);
    EXPECT_EQ(e.summary_level, 0.0f);
    // Unlike the summary level above, this starts slightly over zero.
    EXPECT_EQ(e.hold_reference, 0.0001f);
    EXPECT_EQ(e.pending_state, nullptr);
    EXPECT_EQ(e.fade_level, 1.0f);
    // At this step size the fade level needs 2400 steps to cross the whole range between 0 and 1;
    // it starts at the top, fully faded in.
    EXPECT_EQ(e.fade_step, 1.0f / 2400.0f);
    EXPECT_FALSE(e.fixed_mode);
    // Key 69 is the 432 Hz reference of the tuning tables.
    EXPECT_EQ(e.fixed_key, 69);
    EXPECT_EQ(e.mix_mod, 0.0f);
    EXPECT_EQ(e.excite_level, 0.0f);
}

// An engine is usable before any call to set_sample_rate: it is built as if for 44.1 kHz, and the
// shared visual data already reports that rate.
TEST_F(NewEngine, EffectsAreSizedFor44100AndSilent) {
    const DspEngine& e = engine();
    EXPECT_EQ(e.sample_rate(), 44100.0f);
    EXPECT_EQ(e.gpu_data()->sample_rate.load(), 44100.0f);
    for (std::size_t bus = 0; bus < 3; ++bus) {
        EXPECT_EQ(e.effects.reverb_buses[bus].comb_l[0].line.size(), 1116u) << "bus " << bus;
        EXPECT_EQ(e.effects.reverb_buses[bus].comb_r[7].line.size(), 1640u) << "bus " << bus;
        // A negative start value, outside the range of a real feedback amount; a new rate puts it
        // back, as the resize test below checks.
        EXPECT_EQ(e.effects.reverb_buses[bus].feedback_smoothed, -1.0f) << "bus " << bus;
        // Three seconds at 44.1 kHz are 132300 samples, so the line is 1242 samples longer than
        // that.
        EXPECT_EQ(e.effects.delay_buses[bus].line_l.size(), 133542u) << "bus " << bus;
    }
    for (const CombState& c : e.effects.comb_lanes) {
        // The size is asserted first because all_of is true for an empty range, which would let a
        // missing line pass as silent.
        ASSERT_EQ(c.line.size(), 8192u);
        EXPECT_TRUE(std::all_of(c.line.begin(), c.line.end(), [](float x) { return x == 0.0f; }));
    }
    ASSERT_EQ(e.effects.chorus.lines.size(), 5u);
    for (const auto& l : e.effects.chorus.lines) EXPECT_EQ(l.size(), 4096u);
}

TEST_F(NewEngine, WaveSetHoldsTheBuiltInWaves) {
    // Sample 512 is a quarter cycle: the top of the sine.
    EXPECT_NEAR(engine().waves().level(WAVE_SINE, 0)[512], 1.0f, 1e-6);
    // 8 / pi^2, about 0.81, is the peak of a unit triangle's fundamental alone. Finding it at
    // level 19 shows that band-limiting has removed the higher harmonics there; the full triangle
    // would come close to 1 at this sample.
    EXPECT_NEAR(engine().waves().level(WAVE_TRIANGLE, 19)[512], 8.0 / (std::numbers::pi * std::numbers::pi), 1e-5);
    // Set 4 is the place for an imported wave and holds only zeros in a new engine.
    const auto imported = engine().waves().mip_set(4);
    EXPECT_TRUE(std::all_of(imported.begin(), imported.end(), [](float x) { return x == 0.0f; }));
}

TEST(EngineHandles, QueuesStartEmptyAndTheReturnQueueHoldsSixteenSets) {
    DspEngine e;
    EXPECT_FALSE(e.meta_queue()->pop().has_value());
    FrameSetReturnQueue& returns = *e.frame_set_returns();
    EXPECT_FALSE(returns.pop().has_value());
    // ASSERT stops at the first refused set, so the message names the exact point where the
    // capacity falls short of sixteen.
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(returns.push(std::make_unique<WtFrameSet>())) << "set " << i;
    }
    // Kept in a named variable so it can be looked at after the call. A push that took its
    // argument by value would leave this pointer null even when refused, and the set would be
    // lost; the check below therefore pins that ownership moves only on success.
    auto seventeenth = std::make_unique<WtFrameSet>();
    EXPECT_FALSE(returns.push(std::move(seventeenth)));
    EXPECT_NE(seventeenth, nullptr) << "a refused set stays with the caller";
}

// Other holders may keep these three objects after the engine is gone, so the engine must share
// them and not hold them as plain members. The test takes the handles first, destroys the engine,
// then uses each one.
TEST(EngineHandles, SharedHandlesOutliveTheEngine) {
    auto e = std::make_unique<DspEngine>();
    std::shared_ptr<GpuData> gpu = e->gpu_data();
    std::shared_ptr<state::MetaTuningQueue> queue = e->meta_queue();
    std::shared_ptr<FrameSetReturnQueue> returns = e->frame_set_returns();
    e->set_sample_rate(48000.0f);
    // The dot calls reset on the unique_ptr, which destroys the engine; it is not a method of the
    // engine.
    e.reset();
    EXPECT_EQ(gpu->sample_rate.load(), 48000.0f);
    queue->push(state::MetaTuningMessage::ClearKey{5});
    EXPECT_TRUE(queue->pop().has_value());
    EXPECT_TRUE(returns->push(std::make_unique<WtFrameSet>()));
}

// Each frame puts three floats, x, y and z, into the block. Frame i carries i, -i and 0.5, so the
// last frame, i = 511, must fill the final three places with 511, -511 and 0.5. The differing
// signs would reveal swapped axes.
TEST(EngineHandles, ScopeSamplesReachTheVisualBlock) {
    DspEngine e;
    // 512 frames make one publication; the block ends with the newest frame.
    for (int i = 0; i < 512; ++i) e.push_scope_sample(static_cast<float>(i), -static_cast<float>(i), 0.5f);
    auto block = e.gpu_data()->scope_ready.pop();
    ASSERT_TRUE(block.has_value());
    // The first star opens the optional, the second follows the pointer inside. The reference is
    // valid only while block lives.
    const ScopeBlock& b = **block;
    EXPECT_EQ(b[SCOPE_FLOATS - 3], 511.0f);
    EXPECT_EQ(b[SCOPE_FLOATS - 2], -511.0f);
    EXPECT_EQ(b[SCOPE_FLOATS - 1], 0.5f);
    // Exactly one publication may come from 512 frames, so a second pop finds nothing.
    EXPECT_FALSE(e.gpu_data()->scope_ready.pop().has_value());
}

// The coefficients, from their formulas, for one rate.
// The coefficients 1 - e^(-1/(t x sr)) (and 1 - e^(-2 pi 700 / sr) for the
// tone split) of the engine's time constants, worked out by hand for three rates.
struct Expected {
    // Key of the row: a test looks for its own rate here and skips the pinned comparison when
    // there is no match.
    float rate;
    // 15 ms smoothing; at 44.1 kHz, 1 - e^(-1/661.5) = 0.0015106.
    double c15;
    // Tone split at 700 Hz; at 44.1 kHz, 2 pi 700 / 44100 = 0.09973 and 1 - e^(-0.09973) =
    // 0.09492.
    double c700;
    double c2_5;
    double c6;
    double c10;
    double glide;  // the default 20 ms glide
};

// The 44.1 kHz row must stay first, since the as-built check takes it by index. The 15 ms and
// glide columns carry more digits because those two coefficients are doubles and the others
// floats.
constexpr Expected PINNED[] = {
    {44100.0f, 0.001510573730669984, 0.0949210487, 0.00902928375, 0.00377215697, 0.00226500469, 0.0011331443546039877},
    {48000.0f, 0.001387924829091669, 0.0875571136, 0.00829870736, 0.00346620103, 0.0020811647, 0.0010411243202754772},
    {96000.0f, 0.00069420337370784679, 0.0447812364, 0.00415799815, 0.00173460494, 0.00104112432,
     0.00052069772319718322},
};

// Tolerances are relative to the expected value: 1e-12 for the two double coefficients, 1e-6 for
// the float ones, whose own rounding is already near 6e-8.
void expect_coefficients(const DspEngine& e, const Expected& x, const std::string& name) {
    const RateCoefficients& c = e.coefficients();
    EXPECT_NEAR(c.smooth_15ms, x.c15, x.c15 * 1e-12) << name;
    EXPECT_NEAR(c.tone_700hz, x.c700, x.c700 * 1e-6) << name;
    EXPECT_NEAR(c.env_2_5ms, x.c2_5, x.c2_5 * 1e-6) << name;
    EXPECT_NEAR(c.bend_6ms, x.c6, x.c6 * 1e-6) << name;
    EXPECT_NEAR(c.controller_10ms, x.c10, x.c10 * 1e-6) << name;
    EXPECT_NEAR(e.glide_coef, x.glide, x.glide * 1e-12) << name;
}

// One engine goes through all the rates in turn, up and down, so a value left over from the
// previous rate would show up in the next case.
TEST(EngineSampleRate, CoefficientsFollowTheirTimeConstants) {
    DspEngine e;
    expect_coefficients(e, PINNED[0], "as built");
    // 15 ms is 661.5 samples at 44.1 kHz, and 1 - e^(-1/n) is close to 1 / (n + 0.5).
    EXPECT_NEAR(e.coefficients().smooth_15ms, 1.0 / 662.0, 1e-8);

    struct Case {
        float rate;
        std::uint32_t attack;   // trunc(0.005 x rate), by hand
        std::uint32_t release;  // trunc(0.08 x rate), by hand
    };
    // The last rows are the edge cases. 44100.5 Hz gives 220.5025 and 3528.04, truncated to the
    // same lengths as 44100. For -100 Hz the release product is -8, which an unsigned count cannot
    // hold, so both lengths must come out as 0.
    const Case cases[] = {{48000.0f, 240, 3840},     {44100.0f, 220, 3528},  {96000.0f, 480, 7680},
                          {22050.0f, 110, 1764},     {8000.0f, 40, 640},     {44100.5f, 220, 3528},
                          {384000.0f, 1920, 30720},  {-100.0f, 0, 0}};
    for (const Case& c : cases) {
        const std::string name = "rate " + std::to_string(c.rate);
        e.set_sample_rate(c.rate);
        // The rate is kept exactly as passed, the negative one included.
        EXPECT_EQ(e.sample_rate(), c.rate) << name;
        EXPECT_EQ(e.gpu_data()->sample_rate.load(), c.rate) << name;
        for (const Expected& x : PINNED) {
            if (x.rate == c.rate) expect_coefficients(e, x, name);
        }
        // The ordering is asked of positive rates only; for -100 Hz just the stored rate and the
        // envelope lengths are checked.
        if (c.rate > 0.0f) {
            // Every coefficient lies in (0, 1), and a longer time constant gives a smaller one.
            const RateCoefficients& k = e.coefficients();
            EXPECT_GT(k.smooth_15ms, 0.0) << name;
            EXPECT_LT(k.smooth_15ms, k.controller_10ms) << name;
            EXPECT_LT(k.controller_10ms, k.bend_6ms) << name;
            EXPECT_LT(k.bend_6ms, k.env_2_5ms) << name;
            EXPECT_LT(k.env_2_5ms, 1.0f) << name;
            EXPECT_GT(k.tone_700hz, 0.0f) << name;
            EXPECT_LT(k.tone_700hz, 1.0f) << name;
            EXPECT_LT(e.glide_coef, k.smooth_15ms) << name << ": the 20 ms glide is slower than 15 ms";
        }
        EXPECT_EQ(e.voices.voice_env.attack_samples, c.attack) << name;
        // At 48 kHz 1 ms would be 48 samples, but the count stays at the 44 set when the engine
        // was built.
        EXPECT_EQ(e.voices.voice_env.decay_samples, 44u) << name << ": the decay default does not follow the rate";
        EXPECT_EQ(e.voices.voice_env.release_samples, c.release) << name;
    }
}

// The time in samples is ms x rate / 1000, so 2000 ms at 1 Hz is 2 samples and 0.1 ms at 48 kHz is
// 4.8. The floor on the rate also keeps a rate of 0 from giving a division by zero.
TEST(EngineSampleRate, GlideCoefficientFloorsTimeAndRate) {
    // By hand: 1 - e^(-1/2), 1 - e^(-1/4.8) and 1 - e^(-1/96000).
    EXPECT_NEAR(glide_coefficient(2000.0f, 1.0f), 0.39346934028736658, 1e-15);
    EXPECT_EQ(glide_coefficient(2000.0f, 0.5f), glide_coefficient(2000.0f, 1.0f)) << "rates below 1 Hz count as 1 Hz";
    EXPECT_EQ(glide_coefficient(2000.0f, 0.0f), glide_coefficient(2000.0f, 1.0f));
    EXPECT_EQ(glide_coefficient(0.01f, 48000.0f), glide_coefficient(0.1f, 48000.0f)) << "glides below 0.1 ms count as 0.1";
    // Looser than the 2000 ms check because 0.1f is not exactly 0.1, and that error alone moves
    // the result by some 2.5e-9.
    EXPECT_NEAR(glide_coefficient(0.1f, 48000.0f), 0.18806365384936508, 1e-8);

    DspEngine e;
    // Written straight to the field, so the coefficient is still the old one until set_sample_rate
    // recomputes it. Had that call used the 20 ms default, the result would be about 0.00104, a
    // hundred times larger.
    e.glide_ms = 2000.0f;
    e.set_sample_rate(48000.0f);
    EXPECT_NEAR(e.glide_coef, 1.0416612413410853e-05, 1e-15) << "uses the glide in effect";
}

// Finite times are clamped to 0.1 to 2000 ms, but NaN and infinity are dropped: 5000 becomes 2000,
// while infinity leaves the 20 ms in place. A change of 0.0009 ms is too small to count, so
// 20.0009 also leaves 20.
TEST(EngineGlide, EditorGlideTimeIsClampedAndMovesTheCoefficient) {
    const struct {
        const char* name;
        float sent_ms;
        float glide_ms;  // in use afterwards; the start is 20 ms
    } cases[] = {
        {"a new time", 150.0f, 150.0f},
        {"above the longest", 5000.0f, 2000.0f},
        {"below the shortest", 0.01f, 0.1f},
        {"NaN is ignored", std::numeric_limits<float>::quiet_NaN(), 20.0f},
        {"infinity is ignored", std::numeric_limits<float>::infinity(), 20.0f},
        {"within 0.001 ms is no change", 20.0009f, 20.0f},
    };
    for (const auto& c : cases) {
        // A new engine for each case, since the ignored values are recognised by the starting 20
        // ms still being there.
        DspEngine e;
        e.set_sample_rate(48000.0f);
        e.set_glide_ms(c.sent_ms);
        EXPECT_EQ(e.glide_ms, c.glide_ms) << c.name;
        EXPECT_EQ(e.glide_coef, glide_coefficient(c.glide_ms, 48000.0f)) << c.name;
    }
}

TEST(EngineSampleRate, ANewRateResizesTheEffectsAndSilencesTheirTails) {
    DspEngine e;
    e.set_sample_rate(44100.0f);
    // Fills the lines with 0.5 and moves the indices and the smoothed feedback off their start
    // values, so that the silence check has something to detect. The sizes stay as the current
    // rate set them.
    auto scribble = [&e] {
        for (ReverbState& r : e.effects.reverb_buses) {
            for (ReverbComb& c : r.comb_l) std::fill(c.line.begin(), c.line.end(), 0.5f);
            for (ReverbAllpass& a : r.allpass_r) std::fill(a.line.begin(), a.line.end(), 0.5f);
            std::fill(r.predelay_l.begin(), r.predelay_l.end(), 0.5f);
            r.predelay_index = 10;
            r.feedback_smoothed = 0.7f;
        }
        for (DelayState& d : e.effects.delay_buses) {
            std::fill(d.line_l.begin(), d.line_l.end(), 0.5f);
            std::fill(d.line_r.begin(), d.line_r.end(), 0.5f);
            d.write_index = 100;
        }
    };
    // Looks at the same lines and indices that scribble wrote to; extend both together, or the
    // added part is not tested.
    auto expect_silent = [&e](const std::string& name) {
        auto zero = [](const std::vector<float>& v) { return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; }); };
        for (std::size_t bus = 0; bus < 3; ++bus) {
            const ReverbState& r = e.effects.reverb_buses[bus];
            for (const ReverbComb& c : r.comb_l) EXPECT_TRUE(zero(c.line)) << name << ", reverb bus " << bus;
            for (const ReverbAllpass& a : r.allpass_r) EXPECT_TRUE(zero(a.line)) << name << ", reverb bus " << bus;
            EXPECT_TRUE(zero(r.predelay_l)) << name << ", reverb bus " << bus;
            EXPECT_EQ(r.predelay_index, 0u) << name << ", reverb bus " << bus;
            EXPECT_EQ(r.feedback_smoothed, -1.0f) << name << ", reverb bus " << bus;
            const DelayState& d = e.effects.delay_buses[bus];
            EXPECT_TRUE(zero(d.line_l) && zero(d.line_r)) << name << ", delay bus " << bus;
            EXPECT_EQ(d.write_index, 0u) << name << ", delay bus " << bus;
        }
    };

    scribble();
    // Going up in rate lengthens the lines. Resizing a vector keeps its old elements, so without
    // an explicit clear the 0.5 values would still be there.
    e.set_sample_rate(48000.0f);
    expect_silent("after 48 kHz");
    for (std::size_t bus = 0; bus < 3; ++bus) {
        // 1116 x 48000 / 44100 = 1214.69, truncated to 1214.
        EXPECT_EQ(e.effects.reverb_buses[bus].comb_l[0].line.size(), 1214u) << "bus " << bus;
        EXPECT_EQ(e.effects.reverb_buses[bus].comb_r[0].line.size(), 1239u) << "bus " << bus;
        EXPECT_EQ(e.effects.delay_buses[bus].line_l.size(), 145352u) << "bus " << bus;
    }
    scribble();
    // The sizes do not change here, yet the tails must still go, so set_sample_rate may not return
    // early when the rate is the one already in use.
    e.set_sample_rate(48000.0f);
    expect_silent("after the same rate again");
    scribble();
    e.set_sample_rate(6000.0f);
    expect_silent("after 6 kHz");
    // The effects do not go below 8 kHz. The delay line confirms it: 3 s at 8000 Hz is 24000
    // samples, plus 232, whereas 6000 Hz would need only 18000 for the same time.
    EXPECT_EQ(e.effects.reverb_buses[0].sample_rate, 8000.0f);
    EXPECT_EQ(e.effects.delay_buses[2].line_r.size(), 24232u);
    EXPECT_EQ(e.sample_rate(), 6000.0f) << "the engine keeps the real rate";
}

TEST(EngineSampleRate, EveryRateFromLowToVeryHighLeavesEverythingFinite) {
    DspEngine e;
    const float rates[] = {8000.0f,  11025.0f, 16000.0f,  22050.0f,  32000.0f,  44100.0f,   48000.0f,
                           88200.0f, 96000.0f, 176400.0f, 192000.0f, 384000.0f, 44099.5f, 47999.99f, 12345.678f};
    auto finite = [](double x) { return std::isfinite(x); };
    for (float sr : rates) {
        const std::string name = "rate " + std::to_string(sr);
        e.set_sample_rate(sr);
        const RateCoefficients& c = e.coefficients();
        // A braced list in a range-for needs a single element type, hence the casts on the four
        // float coefficients.
        for (double k : {c.smooth_15ms, static_cast<double>(c.tone_700hz), static_cast<double>(c.env_2_5ms),
                         static_cast<double>(c.bend_6ms), static_cast<double>(c.controller_10ms), e.glide_coef}) {
            // Outside this range a smoother of this kind breaks: at 0 it never moves, and above 1
            // it overshoots its target.
            EXPECT_TRUE(finite(k) && k > 0.0 && k <= 1.0) << name << ": coefficient " << k;
        }
        EXPECT_GT(e.voices.voice_env.attack_samples, 0u) << name;
        EXPECT_GT(e.voices.voice_env.release_samples, e.voices.voice_env.attack_samples) << name;
        for (std::size_t bus = 0; bus < 3; ++bus) {
            const ReverbState& r = e.effects.reverb_buses[bus];
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_TRUE(finite(r.allpass_l[i].delay_samples) && r.allpass_l[i].delay_samples > 0.0f) << name;
                // Reading d samples back takes at least d + 1 places, so a delay of 100.7 samples,
                // truncated to 100, needs a line of 101 or more.
                EXPECT_GT(r.allpass_l[i].line.size(), static_cast<std::size_t>(r.allpass_l[i].delay_samples)) << name;
            }
            for (const ReverbAllpass& a : e.effects.delay_buses[bus].diffusion) {
                EXPECT_TRUE(finite(a.delay_samples) && a.delay_samples > 0.0f) << name;
                EXPECT_GT(a.line.size(), static_cast<std::size_t>(a.delay_samples)) << name;
            }
            // Equality holds because the lowest rate in the list is 8000 Hz, the effects' own
            // floor; a lower entry would fail here.
            EXPECT_EQ(r.sample_rate, sr) << name;
            EXPECT_EQ(e.effects.delay_buses[bus].sample_rate, sr) << name;
            EXPECT_GE(e.effects.delay_buses[bus].line_l.size(), static_cast<std::size_t>(3.0 * sr)) << name << ": room for 3 s";
        }
    }
}

}  // namespace
}  // namespace audio::dsp

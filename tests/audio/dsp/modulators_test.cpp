// Global envelope stages and curves, the feedback comb's fractional read, and
// the LFO chaos sources: values worked out by hand from the published seed and
// constants, and a Lorenz stepper written out here.
#include "audio/dsp/modulators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/dsp/engine.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

// The exponent is passed in next to the curve amount instead of being worked out per tick, so the
// expected values below depend on both. For example, a quarter of the way through an attack,
// 0.25^5.656854 = 0.000393.
constexpr float POW_UP = 5.656854f;     // 2^2.5, the exponent of curve +1
constexpr float POW_DOWN = 0.1767767f;  // 2^-2.5, the exponent of curve -1

// Leaves the curve fields at the defaults of EnvTiming, which the straight-line cases rely on: 0
// to 1 over 4 samples gives 0.25, 0.5, 0.75, 1.
EnvTiming timing(std::uint32_t attack, std::uint32_t decay, float sustain, std::uint32_t release) {
    EnvTiming t;
    t.attack_samples = attack;
    t.decay_samples = decay;
    t.sustain = sustain;
    t.release_samples = release;
    return t;
}

// Takes the timing by value, so a shared base such as `flat` stays unchanged. Nothing here ties a
// curve to its exponent, so a caller has to pass a matching pair, such as 1 with POW_UP or -1 with
// POW_DOWN.
EnvTiming with_curves(EnvTiming t, float a, float exp_a, float d, float exp_d, float r, float exp_r) {
    t.curve_a = a;
    t.exp_a = exp_a;
    t.curve_d = d;
    t.exp_d = exp_d;
    t.curve_r = r;
    t.exp_r = exp_r;
    return t;
}

// Builds an envelope as if its stage had begun at `level`. Both start fields get that level
// because attack and release interpolate from their own stored start, not from the running level.
GlobalEnv env_at(std::uint8_t state, float level, std::uint32_t counter = 0) {
    GlobalEnv e;
    e.state = state;
    e.level = level;
    e.counter = counter;
    e.attack_start = level;
    e.release_start = level;
    return e;
}

// The length of `expected` also sets how many ticks run. The end state and counter are compared
// after the last of them.
struct EnvCase {
    const char* name;
    GlobalEnv start;
    EnvTiming timing;
    std::vector<float> expected;  // one value per tick
    std::uint8_t end_state;
    std::uint32_t end_counter;
};

// With p the elapsed fraction of a stage, attack gives start + (1 - start) x p^exp, decay gives 1
// - (1 - sustain) x p^exp, and release gives start x (1 - p)^exp. Release raises the remaining
// fraction, which is why curve +1 makes an attack start slowly but a release fall fast.
TEST(GlobalEnvelope, StagesFollowTheirLengthsAndCurves) {
    const EnvTiming flat = timing(4, 4, 0.2f, 4);
    // Two worked rows: the attack from 0.2 with curve -1 is halfway after one of its 2 ticks, so
    // 0.2 + 0.8 x 0.5^0.1767767 = 0.90774. The release from 0.8 with curve -1 gives 0.8 x
    // 0.75^0.1767767 = 0.76033 on its first tick. The counter goes back to 0 when attack hands
    // over to decay, but keeps its value on entering sustain or idle.
    const EnvCase cases[] = {
        {"one-sample attack reaches 1 at once", env_at(ENV_ATTACK, 0.0f), timing(1, 4, 0.5f, 4), {1.0f}, ENV_DECAY, 0},
        {"attack of 0 samples counts as one", env_at(ENV_ATTACK, 0.3f), timing(0, 4, 0.5f, 4), {1.0f}, ENV_DECAY, 0},
        {"straight attack from 0.4 over 4", env_at(ENV_ATTACK, 0.4f), flat, {0.55f, 0.7f, 0.85f, 1.0f}, ENV_DECAY, 0},
        {"attack with curve +1 starts slowly", env_at(ENV_ATTACK, 0.0f),
         with_curves(flat, 1.0f, POW_UP, 0.0f, 1.0f, 0.0f, 1.0f),
         {0.000392857f, 0.0198206f, 0.1964445f, 1.0f}, ENV_DECAY, 0},
        {"attack with curve -1 from 0.2 starts fast", env_at(ENV_ATTACK, 0.2f),
         with_curves(timing(2, 4, 0.5f, 4), -1.0f, POW_DOWN, 0.0f, 1.0f, 0.0f, 1.0f), {0.9077419f, 1.0f}, ENV_DECAY,
         0},
        {"curve within 0.001 of zero ignores the exponent", env_at(ENV_ATTACK, 0.0f),
         with_curves(flat, 0.0005f, 3.0f, -0.0009f, 3.0f, 0.0f, 1.0f),
         {0.25f, 0.5f, 0.75f, 1.0f, 0.8f, 0.6f, 0.4f, 0.2f}, ENV_SUSTAIN, 4},
        {"straight decay to sustain 0.2 keeps its count", env_at(ENV_DECAY, 1.0f), flat, {0.8f, 0.6f, 0.4f, 0.2f},
         ENV_SUSTAIN, 4},
        {"decay with curve +1 leaves 1 slowly", env_at(ENV_DECAY, 1.0f),
         with_curves(timing(4, 2, 0.5f, 4), 0.0f, 1.0f, 1.0f, POW_UP, 0.0f, 1.0f), {0.9900897f, 0.5f}, ENV_SUSTAIN,
         2},
        {"sustain holds the level and the count", env_at(ENV_SUSTAIN, 0.2f, 7), timing(4, 4, 0.3f, 4),
         {0.3f, 0.3f, 0.3f}, ENV_SUSTAIN, 7},
        {"straight release from 0.8 over 4", env_at(ENV_RELEASE, 0.8f), flat, {0.6f, 0.4f, 0.2f, 0.0f}, ENV_IDLE, 4},
        {"release with curve +1 falls fast first", env_at(ENV_RELEASE, 1.0f),
         with_curves(timing(4, 4, 0.5f, 2), 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, POW_UP), {0.0198206f, 0.0f}, ENV_IDLE, 2},
        {"release with curve -1 falls slowly first", env_at(ENV_RELEASE, 0.8f),
         with_curves(flat, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f, POW_DOWN), {0.7603328f, 0.7077419f, 0.6261232f, 0.0f},
         ENV_IDLE, 4},
        {"idle keeps its level", env_at(ENV_IDLE, 0.25f), flat, {0.25f, 0.25f}, ENV_IDLE, 0},
        {"attack, decay and sustain in a row", env_at(ENV_ATTACK, 0.0f), timing(2, 2, 0.5f, 4),
         {0.5f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f}, ENV_SUSTAIN, 2},
    };
    for (const EnvCase& c : cases) {
        // Ticking changes the envelope, so it runs on a copy of the const table row.
        GlobalEnv env = c.start;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const float v = tick_global_env(env, c.timing);
            EXPECT_NEAR(v, c.expected[i], 2e-6f) << c.name << ", tick " << i + 1;
            // Compared exactly: the returned value has to be the stored level itself, because a
            // later retrigger or release starts from that field.
            EXPECT_EQ(env.level, v) << c.name << ", tick " << i + 1;
        }
        EXPECT_EQ(env.state, c.end_state) << c.name;
        EXPECT_EQ(env.counter, c.end_counter) << c.name;
    }
}

// Lengths of 4 and a sustain of 0.5 keep these levels exact in binary, so many checks can use
// plain equality. The path is 0.5 x 3/4 = 0.375 on release, 0.375 + 0.625/4 = 0.53125 on
// retrigger, 1 - 0.5/4 = 0.875 in decay, then 0.875 x 3/4 = 0.65625.
TEST(GlobalEnvelope, RetriggerAndReleaseStartFromTheCurrentLevel) {
    const EnvTiming t = timing(4, 4, 0.5f, 4);
    GlobalEnv env;
    start_attack(env);
    EXPECT_EQ(env.state, ENV_ATTACK);
    EXPECT_EQ(tick_global_env(env, t), 0.25f);
    EXPECT_EQ(tick_global_env(env, t), 0.5f);

    // A stage change stores the current level as the new start and zeroes the counter. The level
    // itself moves on the next tick, so there is no click at the switch.
    start_release(env);  // mid-attack
    EXPECT_EQ(env.state, ENV_RELEASE);
    EXPECT_EQ(env.level, 0.5f) << "starting a release does not move the level";
    EXPECT_EQ(env.release_start, 0.5f);
    EXPECT_EQ(env.counter, 0u);
    EXPECT_EQ(tick_global_env(env, t), 0.375f);

    start_attack(env);  // a note during the release
    EXPECT_EQ(env.level, 0.375f) << "starting an attack does not move the level";
    EXPECT_EQ(env.attack_start, 0.375f);
    EXPECT_EQ(env.counter, 0u);
    // The retriggered attack still takes its full 4 samples. It covers the remaining 0.625 in
    // steps of 0.15625 instead of keeping the slope of an attack from 0.
    const float rise[] = {0.53125f, 0.6875f, 0.84375f, 1.0f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(tick_global_env(env, t), rise[i]) << "retriggered attack, tick " << i + 1;
    }
    EXPECT_EQ(env.state, ENV_DECAY) << "the attack still ends at 1";

    EXPECT_EQ(tick_global_env(env, t), 0.875f);
    start_release(env);  // mid-decay
    EXPECT_EQ(env.release_start, 0.875f);
    EXPECT_EQ(tick_global_env(env, t), 0.65625f);
}

TEST(GlobalEnvelope, ReleaseRequestIsIgnoredWhileIdleOrReleasing) {
    GlobalEnv idle = env_at(ENV_IDLE, 0.0f);
    // A marker that differs from the level of 0: if the request were accepted, release_start would
    // be overwritten with 0.
    idle.release_start = 0.7f;
    start_release(idle);
    EXPECT_EQ(idle.state, ENV_IDLE);
    EXPECT_EQ(idle.release_start, 0.7f);

    const EnvTiming t = timing(4, 4, 0.5f, 4);
    GlobalEnv falling = env_at(ENV_RELEASE, 0.8f);
    EXPECT_FLOAT_EQ(tick_global_env(falling, t), 0.6f);
    // The level is 0.6 here. Restarting the release from it would give 0.6 x 3/4 = 0.45 on the
    // next tick, while carrying on from 0.8 gives 0.8 x 2/4 = 0.4.
    start_release(falling);
    EXPECT_EQ(falling.release_start, 0.8f) << "the release keeps falling from where it began";
    EXPECT_EQ(falling.counter, 1u);
    EXPECT_FLOAT_EQ(tick_global_env(falling, t), 0.4f);
}

TEST(GlobalEnvelope, SustainChangeAppliesOnTheNextTick) {
    EnvTiming t = timing(4, 4, 0.2f, 4);
    GlobalEnv held = env_at(ENV_SUSTAIN, 0.2f, 4);
    EXPECT_EQ(tick_global_env(held, t), 0.2f);
    t.sustain = 0.9f;
    EXPECT_EQ(tick_global_env(held, t), 0.9f) << "in sustain";

    t.sustain = 0.2f;
    GlobalEnv decaying = env_at(ENV_DECAY, 1.0f);
    EXPECT_FLOAT_EQ(tick_global_env(decaying, t), 0.8f);
    // Decay is recomputed from 1 on every tick, not stepped from the last level. Two of 4 ticks
    // in, the new target gives 1 - 1 x 0.5 = 0.5, where the old one would have given 1 - 0.8 x 0.5
    // = 0.6.
    t.sustain = 0.0f;
    EXPECT_FLOAT_EQ(tick_global_env(decaying, t), 0.5f) << "the decay heads for the new level";
}

// The rising ramp makes each stored value reveal its age, so a read that is off by one sample or
// wraps wrongly shows up as a wrong number.
struct CombCase {
    const char* name;
    std::size_t ramp_len;  // the values 1..ramp_len written first, so k back holds ramp_len + 1 - k
    float x;
    float delay;
    float feedback;
    float expected_out;
    float expected_written;
};

// The value written is x + feedback x delayed, and the output is that value times 1 - 0.35 x
// |feedback|. With x = 1, feedback 0.5 and 200.75 read from the line, 1 + 100.375 = 101.375 is
// written and 101.375 x 0.825 = 83.634375 comes out.
TEST(FeedbackComb, ReadsBetweenSamplesAndFeedsBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The delay is held between 2 and 8190 samples, and NaN ends up at the lower limit. In the
    // wrapped rows the ramp has overwritten the first 10 slots, so the write index is 10: a delay
    // of 20.5 lands at -10.5, which is position 8181.5 in the line and reads 8182.5.
    const CombCase cases[] = {
        {"no feedback passes the input", 300, 0.3f, 50.0f, 0.0f, 0.3f, 0.3f},
        // 100 back holds 201, 101 back holds 200: 0.75 x 201 + 0.25 x 200.
        {"delay 100.25 mixes 100 and 101 back", 300, 0.0f, 100.25f, 1.0f, 130.4875f, 200.75f},
        {"input plus half feedback", 300, 1.0f, 100.25f, 0.5f, 83.634375f, 101.375f},
        {"negative feedback", 300, 0.0f, 10.0f, -1.0f, -189.15f, -291.0f},
        {"delay 1 reads 2 back", 300, 0.0f, 1.0f, 1.0f, 194.35f, 299.0f},
        {"NaN delay reads 2 back", 300, 0.0f, nan, 1.0f, 194.35f, 299.0f},
        {"delay 100000 reads 8190 back", 8192, 0.0f, 100000.0f, 1.0f, 1.95f, 3.0f},
        {"read before the line's start wraps to its end", 8202, 0.0f, 20.5f, 1.0f, 5318.625f, 8182.5f},
        {"read between the line's last and first sample", 8202, 0.0f, 10.5f, 1.0f, 5325.125f, 8192.5f},
        {"write at the last sample wraps the index", 8191, 0.5f, 50.0f, 0.0f, 0.5f, 0.5f},
    };
    for (const CombCase& c : cases) {
        CombState comb;
        // The modulo arithmetic below and the wrapped rows hold for this line length alone.
        ASSERT_EQ(comb.line.size(), 8192u);
        for (std::size_t k = 1; k <= c.ramp_len; ++k) {
            const auto v = static_cast<float>(k);
            // Zero feedback stores the input unchanged, whatever the delay, so the line holds the
            // exact ramp. Whole numbers up to 8202 are exact in a float.
            ASSERT_EQ(comb_process(comb, v, 2.0f, 0.0f), v) << c.name << ": no feedback, output is input";
        }
        // Taken before the measured call, because that call writes this slot and then moves
        // write_index on.
        const std::size_t at = c.ramp_len % 8192;
        ASSERT_EQ(comb.write_index, at) << c.name;

        const float out = comb_process(comb, c.x, c.delay, c.feedback);
        // The tolerance grows with the expected output. Near 5325 neighbouring floats are about
        // 0.0005 apart, so a fixed 2e-6 would demand an exact match.
        const float tol = 2e-6f * std::max(1.0f, std::fabs(c.expected_out));
        EXPECT_NEAR(out, c.expected_out, tol) << c.name;
        EXPECT_NEAR(comb.line[at], c.expected_written, tol) << c.name << ": input plus feedback is written";
        EXPECT_EQ(comb.write_index, (at + 1) % 8192) << c.name;
    }
}

// The renderer's phase accumulator: advanced, then wrapped by subtracting 1.
struct Phase {
    double value = 0.0;
    // Returns true on the sample where a new cycle begins. One subtraction keeps the value in [0,
    // 1) as long as the rate is below the sample rate.
    bool advance(double rate_hz, double sample_rate_hz) {
        value += rate_hz / sample_rate_hz;
        if (value >= 1.0) {
            value -= 1.0;
            return true;
        }
        return false;
    }
};

float clamp_bipolar(float x) { return std::min(std::max(x, -1.0f), 1.0f); }

// Holds one engine whose generator state and LFO memory carry over from call to call. Tests that
// compare several cases call fresh_engine() before each one, so that every case starts from the
// same seed.
class ChaosSources : public ::testing::Test {
protected:
    void SetUp() override { fresh_engine(); }
    void fresh_engine() {
        // Replaces the engine and destroys the old one, so a reference taken from engine() earlier
        // dangles. Callers fetch it again after this call.
        engine_ = std::make_unique<DspEngine>();
        engine_->set_sample_rate(48000.0f);
    }
    DspEngine& engine() { return *engine_; }

    // One sample of LFO `lfo` as the renderer drives it.
    float step(std::size_t lfo, Phase& phase, float rate_hz, float sr) {
        const bool wrapped = phase.advance(rate_hz, sr);
        // The phase is stored before the chaos call because the smooth noise derives its fine
        // layer from it. `wrapped` reports the end of a whole cycle and says nothing about the
        // quarter cycles.
        engine_->lfos.lfo_phase[lfo] = phase.value;
        return engine_->chaos_value(lfo, wrapped, rate_hz, sr);
    }

private:
    std::unique_ptr<DspEngine> engine_;
};

TEST_F(ChaosSources, FirstDrawsFromTheSeedAreUniformBipolar) {
    DspEngine& e = engine();
    e.lfos.lfo_mode[0] = 1;
    // With morph 0 the slew fraction is 1 / (0.04 x 0.35), about 71, which is limited to 1.
    e.params.lfo[0].morph = 0.0f;
    // Rate = sample rate makes the slew complete, so the value is the draw.
    const float first_draws[] = {-0.6490805f, 0.3320452f, 0.4044361f, 0.4719791f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(e.chaos_value(0, true, 48000.0f, 48000.0f), first_draws[i], 1e-6f) << "draw " << i + 1;
    }
    float lowest = 0.0f;
    float highest = 0.0f;
    // The sequence is fixed by the seed, so the range checks give the same result on every run.
    // The interval is half open: -1 may occur, 1 may not.
    for (int i = 0; i < 400; ++i) {
        const float v = e.chaos_value(0, true, 48000.0f, 48000.0f);
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_LT(lowest, -0.9f);
    EXPECT_GT(highest, 0.9f) << "the random sources swing both ways";
}

// Values worked out by hand from the seed 11400714819323198485, the MMIX
// constants and the bipolar draw: the first four targets are -0.6490805,
// 0.3320452, 0.4044361 and 0.4719791. At 17.3 Hz and 48 kHz the phase wraps
// on samples 2774, 5549, 8323 and 11098 (0-based) of 13000.
constexpr float CHAOS_SR = 48000.0f;
constexpr float CHAOS_RATE = 17.3f;  // off the sample grid: a wrap sample is never borderline
// Ends well after the fourth wrap at 11098, so with morph 0 the last sample has settled on the
// fourth target.
constexpr int CHAOS_SAMPLES = 13000;

// An expected output at one 0-based sample. Pins sit just before, on and after a wrap, where an
// off-by-one in the draw would show.
struct ChaosPin {
    int sample;
    float value;
};

struct ChaosCase {
    const char* name;
    float morph;
    std::vector<ChaosPin> pins;
};

TEST_F(ChaosSources, RandomStepsGlideToANewTargetEachCycle) {
    // Each sample covers k = min(rate / (sr x (0.96 m^2 + 0.04) x 0.35), 1) of
    // the way to the target: k = 0.0257440 for m = 0, 0.0036777 for m = 0.5,
    // 0.0010298 for m = 1. Sample 2774 is k x the first target; with m = 0 the
    // value has arrived by the end of the cycle, with m = 1 it is still
    // 1 - (1 - k)^2775 = 0.943 of the way there.
    const std::vector<ChaosPin> m0{{2773, 0.0f}, {2774, -0.0167100f}, {2775, -0.0329897f}, {5548, -0.6490805f},
                                   {5549, -0.6238213f}, {12999, 0.4719791f}};
    const std::vector<ChaosPin> m1{{2773, 0.0f}, {2774, -0.0006684f}, {2775, -0.0013361f}, {5548, -0.6118739f},
                                   {5549, -0.6109018f}, {12999, 0.4614390f}};
    const ChaosCase cases[] = {
        {"morph 0", 0.0f, m0},
        {"morph 0.5", 0.5f,
         {{2773, 0.0f}, {2774, -0.0023871f}, {2775, -0.0047655f}, {5548, -0.6490570f}, {5549, -0.6454488f},
          {12999, 0.4719180f}}},
        {"morph 1", 1.0f, m1},
        {"morph 1.7 as 1", 1.7f, m1},
        {"morph -0.3 as 0", -0.3f, m0},
    };
    for (const ChaosCase& c : cases) {
        // Without a new engine the next case would go on from the last generator state and value,
        // and both the pins and the final state check would fail.
        fresh_engine();
        DspEngine& e = engine();
        e.lfos.lfo_mode[1] = 1;
        e.params.lfo[1].morph = c.morph;
        Phase phase;
        std::vector<float> out;
        int wraps = 0;
        for (int i = 0; i < CHAOS_SAMPLES; ++i) {
            const double before = phase.value;
            out.push_back(step(1, phase, CHAOS_RATE, CHAOS_SR));
            // step() does not pass on the wrap flag, so a wrap is recognised by the phase going
            // down.
            if (phase.value < before) ++wraps;
        }
        for (const ChaosPin& pin : c.pins) {
            const float v = out[static_cast<std::size_t>(pin.sample)];
            EXPECT_NEAR(v, pin.value, 2e-5f) << c.name << ", sample " << pin.sample;
        }
        // Between two wraps the value glides one way only, never past its target.
        const int wrap_samples[] = {2774, 5549, 8323, 11098, CHAOS_SAMPLES};
        int from = 0;
        for (const int to : wrap_samples) {
            // Starts one past the wrap, because the step into a wrap sample already heads for the
            // new target and may turn round. A negative product of two neighbouring steps would
            // mean a change of direction within the cycle.
            for (int i = from + 1; i < to; ++i) {
                const auto at = static_cast<std::size_t>(i);
                const float step_now = out[at] - out[at - 1];
                const float step_next = i + 1 < to ? out[at + 1] - out[at] : 0.0f;
                ASSERT_GE(step_now * step_next, 0.0f) << c.name << ", sample " << i;
            }
            from = to;
        }
        for (const float v : out) ASSERT_LE(std::fabs(v), 1.0f) << c.name;
        EXPECT_EQ(wraps, 4) << c.name << ": 13000 x 17.3 / 48000 = 4.69 cycles";
        // The final generator state pins the number of draws: one extra or missing draw would
        // leave a different value, even if the output still looked plausible.
        EXPECT_EQ(e.lfos.rng_state, 13576610436048252185ULL) << c.name << ": one draw per wrap, four in all";
    }
}

// Worked pin, morph 1 at sample 1000: the fine phase is 0.4431, its smoothstep 0.4150, and its
// first target -0.6490805, giving -0.2694. The coarse layer is still 0, so the result is -0.2694 x
// 0.5 / 1.5 = -0.0898. By the first whole wrap the fine layer has drawn three times, so the coarse
// layer's first target is the fourth draw, 0.4719791.
TEST_F(ChaosSources, SmoothNoiseBlendsACoarseAndAFourTimesFasterLayer) {
    // Two layers start at 0 and draw at each wrap (coarse first) and at each
    // quarter cycle (fine); each glides with the smoothstep (3 - 2x)x^2 and the
    // fine one is weighted m x 0.5, the sum divided by 1 + m x 0.5. Before the
    // first quarter wrap (sample 693) both layers are 0; with m = 0 only the
    // coarse layer sounds, still 0 until the first wrap.
    const std::vector<ChaosPin> m0{{692, 0.0f}, {1000, 0.0f}, {2774, 0.0f}, {4000, 0.1951304f}, {9000, 0.0111346f},
                                   {12999, 0.7575137f}};
    const std::vector<ChaosPin> m1{{692, 0.0f}, {1000, -0.0897961f}, {2774, 0.1348117f}, {4000, 0.0432572f},
                                   {9000, 0.0861395f}, {12999, 0.5095508f}};
    const ChaosCase cases[] = {
        {"morph 0", 0.0f, m0},
        {"morph 0.5", 0.5f,
         {{692, 0.0f}, {1000, -0.0538777f}, {2774, 0.0808870f}, {4000, 0.1040065f}, {9000, 0.0561375f},
          {12999, 0.6087359f}}},
        {"morph 1", 1.0f, m1},
        {"morph 1.7 as 1", 1.7f, m1},
        {"morph -0.3 as 0", -0.3f, m0},
    };
    for (const ChaosCase& c : cases) {
        fresh_engine();
        DspEngine& e = engine();
        e.lfos.lfo_mode[2] = 2;
        e.params.lfo[2].morph = c.morph;
        Phase phase;
        std::vector<float> out;
        for (int i = 0; i < CHAOS_SAMPLES; ++i) out.push_back(step(2, phase, CHAOS_RATE, CHAOS_SR));
        for (const ChaosPin& pin : c.pins) {
            const float v = out[static_cast<std::size_t>(pin.sample)];
            EXPECT_NEAR(v, pin.value, 2e-5f) << c.name << ", sample " << pin.sample;
        }
        // Smooth: no jumps, not even where a layer draws a new value.
        for (std::size_t i = 1; i < out.size(); ++i) {
            // The smoothstep is flat at both ends, so a layer leaves its old target gently.
            // Jumping straight to a new one, such as from 0 to 0.472 at the first coarse draw with
            // morph 0, would break this limit at once.
            ASSERT_LT(std::fabs(out[i] - out[i - 1]), 0.01f) << c.name << ", sample " << i;
            ASSERT_LE(std::fabs(out[i]), 1.0f) << c.name;
        }
        // The same state is expected for every morph, so the fine layer has to keep drawing even
        // at morph 0, where its weight is zero. Skipping it would shift the later coarse targets.
        EXPECT_EQ(e.lfos.rng_state, 10254016703754804995ULL) << c.name << ": 4 coarse and 18 fine draws in 4.69 cycles";
    }
}

// Two LFOs in different modes run on one engine, and the calls must advance a single generator in
// call order.
TEST_F(ChaosSources, RandomSourcesShareTheSampleAndHoldGenerator) {
    DspEngine& e = engine();
    e.lfos.lfo_mode[0] = 1;
    e.lfos.lfo_mode[1] = 2;
    e.lfos.rng_state = 12345;  // wherever the sample-and-hold draws left it
    // By hand: 12345 x 6364136223846793005 + 1442695040888963407 (mod 2^64)
    // = 2021368500568277588, whose draw is -0.7808428.
    e.params.lfo[0].morph = 0.0f;
    EXPECT_NEAR(e.chaos_value(0, true, 48000.0f, 48000.0f), -0.7808428f, 1e-6f);
    EXPECT_EQ(e.lfos.rng_state, 2021368500568277588ULL);
    e.lfos.lfo_phase[1] = 0.225;
    e.chaos_value(1, false, 1.0f, 48000.0f);  // fine phase 0.9, no wrap: no draw
    EXPECT_EQ(e.lfos.rng_state, 2021368500568277588ULL);
    // The fine phase goes from 0.9 to 4 x 0.001 = 0.004, so it has passed its own wrap together
    // with the coarse one.
    e.lfos.lfo_phase[1] = 0.001;
    e.chaos_value(1, true, 1.0f, 48000.0f);  // a new coarse value, and the fine layer wraps too
    EXPECT_EQ(e.lfos.rng_state, 16336879138292273062ULL) << "two more steps of the same generator";
}

struct LorenzCase {
    const char* name;
    std::size_t lfo;
    std::uint8_t mode;
    float rate_hz;
    float sample_rate_hz;
    float morph;
    float expected;  // first value, by hand from the starting point
};

// For LFO 1 the first Euler step leaves x at 1 and moves y to 1 + 7 dt. The second then adds 10 dt
// x 7 dt, hence 70 dt^2. At the cap this is 1.028, and the output is x / 20 = 0.0514. A single
// step would give 0.05, so the pins also show that two steps run per sample.
TEST_F(ChaosSources, LorenzStartsFromEachLfosOwnPoint) {
    // dt = min(rate x (12 m^2 + 0.5) / sr, 0.02); from (x0, y0, z0) two Euler
    // steps give, for the starts (1, 1, 20), (2, 1, 21), (1, 2, 22):
    // x = 1 + 70 dt^2, 2 - 20 dt + 230 dt^2, 1 + 20 dt - 60 dt^2.
    const LorenzCase cases[] = {
        {"LFO 1, dt 250/44100", 0, 3, 20.0f, 44100.0f, 1.0f, 0.05011248f},
        {"LFO 1, dt capped at 0.02", 0, 3, 20.0f, 1000.0f, 1.0f, 0.0514f},
        {"LFO 2, dt capped at 0.02", 1, 3, 20.0f, 1000.0f, 1.0f, 0.0846f},
        {"LFO 3, dt capped at 0.02", 2, 3, 20.0f, 1000.0f, 1.0f, 0.0688f},
        {"morph above 1 counts as 1", 0, 3, 20.0f, 44100.0f, 4.0f, 0.05011248f},
        {"a mode past 3 also runs the attractor", 2, 9, 20.0f, 1000.0f, 1.0f, 0.0688f},
    };
    for (const LorenzCase& c : cases) {
        fresh_engine();
        DspEngine& e = engine();
        e.lfos.lfo_mode[c.lfo] = c.mode;
        e.params.lfo[c.lfo].morph = c.morph;
        const std::uint64_t rng_before = e.lfos.rng_state;
        // No phase is set and no wrap is reported: the attractor moves by its own time step, which
        // comes from the rate.
        EXPECT_NEAR(e.chaos_value(c.lfo, false, c.rate_hz, c.sample_rate_hz), c.expected, 1e-6f) << c.name;
        EXPECT_EQ(e.lfos.rng_state, rng_before) << c.name << ": the attractor draws nothing";
    }
}

TEST_F(ChaosSources, LorenzFollowsTwoEulerStepsPerSample) {
    constexpr float SR = 48000.0f;
    constexpr float RATE = 5.0f;
    DspEngine& e = engine();
    e.lfos.lfo_mode[1] = 3;
    e.params.lfo[1].morph = 0.5f;
    // The starting point of the second LFO, in double because the system magnifies small
    // differences. Over 20000 samples it covers about 14.6 time units, enough for float rounding
    // to grow past the 1e-5 tolerance.
    double x = 2.0, y = 1.0, z = 21.0;
    // This is about 0.000365, far below the 0.02 cap, so the reference stepper leaves the cap out.
    const double dt = 5.0 * (12.0 * 0.25 + 0.5) / 48000.0;
    Phase phase;
    float lowest = 0.0f;
    float highest = 0.0f;
    for (int i = 0; i < 20000; ++i) {
        for (int k = 0; k < 2; ++k) {
            // The three new values are computed from the old point before any is stored. Updating
            // x in place would feed it into y and z and follow a different path.
            const double nx = x + dt * 10.0 * (y - x);
            const double ny = y + dt * ((28.0 - z) * x - y);
            const double nz = z + dt * (x * y - 8.0 / 3.0 * z);
            x = nx;
            y = ny;
            z = nz;
        }
        const float expected = clamp_bipolar(static_cast<float>(x / 20.0));
        const float v = step(1, phase, RATE, SR);
        ASSERT_NEAR(v, expected, 1e-5f) << "sample " << i;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    // An output of 0.3 corresponds to x = 6, so passing both limits means the path has crossed
    // from one side of the attractor to the other.
    EXPECT_LT(lowest, -0.3f);
    EXPECT_GT(highest, 0.3f) << "the attractor visits both wings";
}

TEST_F(ChaosSources, ModulatorsAllocateNothingPerSample) {
    DspEngine& e = engine();
    e.lfos.lfo_mode = {1, 2, 3};
    // All three curves are well away from zero, so the attack, decay and release here take the
    // curved path and not the straight one.
    const EnvTiming t = with_curves(timing(100, 200, 0.4f, 300), 0.5f, 2.0f, -0.5f, 0.5f, 0.3f, 1.5f);
    GlobalEnv env;
    start_attack(env);
    // This comb belongs to the engine built in SetUp, so any storage for its line was obtained
    // before counting starts.
    CombState& comb = e.effects.comb_lanes[0];
    Phase phases[3];
    float sink = 0.0f;
    const auto before = test_support::thread_alloc_count();
    for (int i = 0; i < 2000; ++i) {
        // Attack and decay are over after 300 samples, so sustain holds until here. The 300-sample
        // release then leaves time in idle, and the loop passes through every stage.
        if (i == 1000) start_release(env);
        sink += tick_global_env(env, t);
        sink += comb_process(comb, sink * 1e-3f, 37.5f, 0.7f);
        for (std::size_t lfo = 0; lfo < 3; ++lfo) sink += step(lfo, phases[lfo], 7.0f, 48000.0f);
    }
    // Read before the checks, so that nothing the test framework allocates for them is counted.
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
    // Using the sum also keeps the processing calls from being dropped as unused work.
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace audio::dsp

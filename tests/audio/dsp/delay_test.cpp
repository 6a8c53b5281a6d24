// The stereo delay: echo times (free, synced, offset, modulated), the mix,
// freeze, ping-pong, the feedback limit, ducking, TAPE glides and CLEAN
// crossfades, and clearing in slices.
#include "audio/dsp/delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/dsp/effect_state.h"
#include "audio/dsp/mod_params.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

// Drives delay_process one stereo sample at a time through a DelayState, then checks the output or
// what the state holds. plain_params supplies a neutral setting in which an echo is nearly a bare
// copy of its input, and tests change the fields they study. Expected delays, crossfade lengths
// and gains are worked out by hand, mostly in samples at 48 kHz. The state carries its lines,
// smoothed values and read positions from call to call, so cases build a new one and size it
// before processing. The last tests compare two delays fed the same signal, to show that clearing
// in slices and skipping silence change nothing audible.
constexpr float RATE = 48000.0f;
constexpr std::size_t LINE_48K = 145352;   // trunc(3.028 x 48000) + 8
constexpr std::size_t IMPULSE_AT = 1000;   // after the 5 ms input fade-in
constexpr float PI = 3.14159265358979f;

// An echo that is easy to find: no feedback, no read modulation, no
// diffusion, the colour at its most open (a 20 Hz high-pass), all wet.
DelayParams plain_params() {
    // Tests overwrite the fields they study and rely on the rest staying neutral, so a changed
    // value here moves expected numbers across the file.
    DelayParams p;
    p.mix = 1.0f;
    p.time_ms = 500.0f;
    // Used for the echo time when sync is on; with sync off, time_ms decides it. The same goes for
    // note, where 0 is straight, 1 triplet and 2 dotted.
    p.den = 4;
    p.feedback = 0.0f;
    p.width = 1.0f;
    p.offset = 0.0f;
    p.color = 0.5f;
    p.diffusion = 0.0f;
    p.duck = 0.0f;
    p.mod_rate = 0.0f;
    p.mod_depth = 0.0f;
    p.inertia = 0.0f;
    p.note = 0;
    p.sync = false;
    p.pingpong = false;
    p.freeze = false;
    // True selects the TAPE glide towards a new time, false the CLEAN crossfade. With the time
    // constant in these tests nothing glides, so the choice matters once time_ms changes.
    p.repitch = true;
    return p;
}

struct Outputs {
    std::vector<float> left;
    std::vector<float> right;
};

// An impulse on the chosen inputs at IMPULSE_AT, silence elsewhere.
Outputs run_impulse(DelayState& d, const DelayParams& p, std::size_t samples, float tempo = 120.0f,
                    float time_mod = 0.0f, float imp_l = 1.0f, float imp_r = 1.0f) {
    // Processes exactly the requested number of samples, so index i of either vector is the output
    // for input sample i and an echo's index minus IMPULSE_AT is its delay. The caller must ask
    // for enough samples to reach the echo it indexes.
    Outputs o;
    o.left.reserve(samples);
    o.right.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const bool hit = i == IMPULSE_AT;
        const StereoFrame f = delay_process(d, p, tempo, hit ? imp_l : 0.0f, hit ? imp_r : 0.0f, time_mod, 0.0f, 0.0f);
        o.left.push_back(f.left);
        o.right.push_back(f.right);
    }
    return o;
}

// The strict comparison keeps the earliest of equal peaks. Silence or an empty vector gives index
// 0, which cannot pass for an echo because the expected ones lie beyond IMPULSE_AT.
std::size_t loudest(const std::vector<float>& v) {
    std::size_t at = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (std::fabs(v[i]) > std::fabs(v[at])) at = i;
    }
    return at;
}

// A linear congruential generator: the unsigned product wraps modulo 2^32, so a given seed yields
// the same sequence on each run. The top 24 bits fit a float exactly and map to -1 up to, but not
// including, 1. From seed 0 the next state is 1013904223, shifted to 3960563, which gives about
// -0.528.
float noise(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
}

TEST(DelayEcho, EchoArrivesAfterTheRequestedTime) {
    struct Case {
        const char* name;
        bool sync;
        float tempo;
        std::uint32_t den;
        std::uint8_t note;
        float time_ms;
        float offset;
        float time_mod;
        std::size_t left;   // echo delay in samples at 48 kHz, by hand
        std::size_t right;
    };
    // A beat at 120 bpm lasts 500 ms, or 24000 samples; a triplet takes 2/3 of that and a dotted
    // note 3/2. At the 20 bpm floor a whole note is 12 s, so 1/16 is 750 ms. Time modulation
    // counts in octaves: -2 turns 24000 into 6000. In the last row 2000 ms x 4 would need 384000
    // samples, so the read stops 6 short of the line's length.
    const Case cases[] = {
        {"1/4 straight at 120 bpm: 500 ms", true, 120.0f, 4, 0, 50.0f, 0.0f, 0.0f, 24000, 24000},
        {"1/4 triplet at 120 bpm: 333.3 ms", true, 120.0f, 4, 1, 50.0f, 0.0f, 0.0f, 16000, 16000},
        {"1/4 dotted at 120 bpm: 750 ms", true, 120.0f, 4, 2, 50.0f, 0.0f, 0.0f, 36000, 36000},
        {"10 bpm counts as 20: 1/16 is 750 ms", true, 10.0f, 16, 0, 50.0f, 0.0f, 0.0f, 36000, 36000},
        {"den 0 counts as 1: whole note at 240 bpm", true, 240.0f, 0, 0, 50.0f, 0.0f, 0.0f, 48000, 48000},
        {"free 250 ms ignores the tempo", false, 120.0f, 4, 0, 250.0f, 0.0f, 0.0f, 12000, 12000},
        {"free 3000 ms is limited to 2000", false, 120.0f, 4, 0, 3000.0f, 0.0f, 0.0f, 96000, 96000},
        {"offset +0.5: right at 1.5 x left", false, 120.0f, 4, 0, 500.0f, 0.5f, 0.0f, 24000, 36000},
        {"offset -0.5: right at half the left", false, 120.0f, 4, 0, 500.0f, -0.5f, 0.0f, 24000, 12000},
        {"offset 0.9 counts as 0.5", false, 120.0f, 4, 0, 500.0f, 0.9f, 0.0f, 24000, 36000},
        {"time modulation -1 octave halves", false, 120.0f, 4, 0, 500.0f, 0.0f, -1.0f, 12000, 12000},
        {"time modulation -5 counts as -2", false, 120.0f, 4, 0, 500.0f, 0.0f, -5.0f, 6000, 6000},
        {"2000 ms x 4 is limited by the line", false, 120.0f, 4, 0, 2000.0f, 0.0f, 2.0f, LINE_48K - 6, LINE_48K - 6},
    };
    for (const Case& c : cases) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.sync = c.sync;
        p.den = c.den;
        p.note = c.note;
        p.time_ms = c.time_ms;
        p.offset = c.offset;
        // The two sides can differ by the offset, so the run must outlast the later one; the extra
        // 500 samples keep the peak away from the end of the recording.
        const std::size_t longest = std::max(c.left, c.right);
        const Outputs o = run_impulse(d, p, IMPULSE_AT + longest + 500, c.tempo, c.time_mod);
        EXPECT_EQ(loudest(o.left), IMPULSE_AT + c.left) << c.name;
        EXPECT_EQ(loudest(o.right), IMPULSE_AT + c.right) << c.name;
        // The 20 Hz high-pass barely touches an impulse.
        EXPECT_GT(o.left[IMPULSE_AT + c.left], 0.99f) << c.name;
        EXPECT_GT(o.right[IMPULSE_AT + c.right], 0.99f) << c.name;
        EXPECT_EQ(o.left[IMPULSE_AT], 0.0f) << c.name << ": all wet, no dry";
    }
}

TEST(DelayMix, MixZeroIsTheInputAndWidthZeroIsMono) {
    struct Case {
        const char* name;
        float mix;
        float width;
    };
    const Case cases[] = {{"mix 0", 0.0f, 1.0f}, {"mix -1 counts as 0", -1.0f, 0.3f}, {"mix 1 width 0", 1.0f, 0.0f}};
    for (const Case& c : cases) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.mix = c.mix;
        p.width = c.width;
        p.time_ms = 20.0f;
        p.feedback = 0.7f;
        p.diffusion = 0.6f;
        p.color = 0.2f;
        p.mod_depth = 0.5f;
        p.mod_rate = 3.0f;
        p.pingpong = true;
        // The noise differs left to right, so equal outputs at width 0 cannot come from equal
        // inputs. Restarting the seed gives the cases the same signal.
        std::uint32_t seed = 7;
        float max_out = 0.0f;
        for (int i = 0; i < 10000; ++i) {
            const float a = noise(seed);
            const float b = noise(seed);
            const StereoFrame f = delay_process(d, p, 120.0f, a, b, 0.0f, 0.0f, 0.0f);
            // Exact equality is meant: with the mix at or below 0 not even a rounding error of the
            // busy echo loop may reach the output, and at width 0 both sides must be the same
            // value.
            if (c.mix <= 0.0f) {
                ASSERT_EQ(f.left, a) << c.name << " at " << i;
                ASSERT_EQ(f.right, b) << c.name << " at " << i;
            } else {
                ASSERT_EQ(f.left, f.right) << c.name << " at " << i;
            }
            // Without this peak a delay that returned nothing but zeros would satisfy the
            // left-equals-right check. The 20 ms echo is due after 960 samples, well inside the
            // 10000.
            max_out = std::fmax(max_out, std::fabs(f.left));
        }
        EXPECT_GT(max_out, 0.1f) << c.name << ": something came out";
    }
}

TEST(DelayFreeze, FrozenLoopRepeatsUnchangedAndTakesNoInput) {
    DelayState d;
    d.resize(RATE);
    DelayParams p = plain_params();
    p.color = 0.0f;      // a 400 Hz low-pass that a frozen loop must bypass
    p.diffusion = 1.0f;  // likewise
    p.feedback = 0.0f;   // the frozen loop runs at unity whatever this is
    std::uint32_t seed = 3;
    std::vector<float> out_l;
    std::vector<float> out_r;
    // The freeze begins after the impulse has entered at 1000 and long before its first echo at
    // 25000, so the loop closes around a line that already holds it.
    constexpr std::size_t FREEZE_AT = 2000;
    constexpr std::size_t NOISE_FROM = 10000;  // once the 20 ms freeze fade has settled
    // Runs 100 samples past the fourth repeat: 1000 + 4 x 24000 = 97000.
    for (std::size_t i = 0; i < IMPULSE_AT + 4 * 24000 + 100; ++i) {
        p.freeze = i >= FREEZE_AT;
        float a = i == IMPULSE_AT ? 1.0f : 0.0f;
        float b = a;
        if (i >= NOISE_FROM) {
            a = noise(seed);
            b = noise(seed);
        }
        const StereoFrame f = delay_process(d, p, 120.0f, a, b, 0.0f, 0.0f, 0.0f);
        out_l.push_back(f.left);
        out_r.push_back(f.right);
    }
    for (std::size_t k = 1; k <= 4; ++k) {
        const std::size_t at = IMPULSE_AT + k * 24000;
        EXPECT_NEAR(out_l[at], 1.0f, 1e-5f) << "repeat " << k;
        EXPECT_NEAR(out_r[at], 1.0f, 1e-5f) << "repeat " << k;
        // The neighbours of the peak show whether a filter or the diffusion touched the loop:
        // either would spread the single-sample impulse over nearby samples, and more so on later
        // repeats.
        EXPECT_NEAR(out_l[at - 1], 0.0f, 1e-5f) << "repeat " << k << ", unfiltered";
        EXPECT_NEAR(out_l[at + 1], 0.0f, 1e-5f) << "repeat " << k << ", unfiltered";
    }
    float stray = 0.0f;
    for (std::size_t i = NOISE_FROM; i < out_l.size(); ++i) {
        // Skips the indexes where the impulse is due, 25000, 49000 and so on. The scan starts
        // above IMPULSE_AT, so the unsigned subtraction cannot wrap. With the mix at 1 there is no
        // dry noise in the output, and whatever is found here came through the loop.
        if ((i - IMPULSE_AT) % 24000 != 0) stray = std::fmax(stray, std::fabs(out_l[i]));
    }
    EXPECT_LT(stray, 1e-5f) << "the noise fed while frozen never reached the loop";
}

TEST(DelayPingPong, EchoesStartLeftAndChangeSides) {
    struct Case {
        const char* name;
        float imp_l;
        float imp_r;
    };
    // Both rows expect the same echoes, because the inputs are averaged before the left line: (0 +
    // 1) / 2 and (1 + 0) / 2 are both 0.5. The side the input came from must leave no trace.
    const Case cases[] = {{"input on the right only", 0.0f, 1.0f}, {"input on the left only", 1.0f, 0.0f}};
    for (const Case& c : cases) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.pingpong = true;
        p.feedback = 0.5f;
        const Outputs o = run_impulse(d, p, IMPULSE_AT + 48000 + 100, 120.0f, 0.0f, c.imp_l, c.imp_r);
        const std::size_t first = IMPULSE_AT + 24000;
        const std::size_t second = IMPULSE_AT + 48000;
        // The inputs are averaged into the left line: half the impulse.
        EXPECT_NEAR(o.left[first], 0.5f, 0.01f) << c.name;
        EXPECT_NEAR(o.right[first], 0.0f, 1e-6f) << c.name;
        // tanh(0.5 x 0.5) comes back on the right.
        EXPECT_NEAR(o.right[second], std::tanh(0.25f), 0.01f) << c.name;
        EXPECT_NEAR(o.left[second], 0.0f, 1e-3f) << c.name;
    }
}

TEST(DelayFeedback, FeedbackStopsAt115AndTheLoopStaysBounded) {
    struct Case {
        const char* name;
        float feedback;
        float feedback_mod;
    };
    // The order matters: the checks after the loop pick runs by index, with run 1, feedback 1.15,
    // as the reference the others are compared to.
    const Case cases[] = {{"1.0 + 0.5", 1.0f, 0.5f}, {"1.15", 1.15f, 0.0f}, {"3.0", 3.0f, 0.0f}, {"1.0", 1.0f, 0.0f}};
    std::vector<std::vector<float>> runs;
    for (const Case& c : cases) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.time_ms = 100.0f;
        p.feedback = c.feedback;
        std::uint32_t seed = 11;
        std::vector<float> out;
        float peak = 0.0f;
        for (int i = 0; i < 5 * 48000; ++i) {
            // The burst lasts 4800 samples, exactly one 100 ms echo, so it fills the loop once and
            // what follows is feedback alone.
            const float a = i < 4800 ? noise(seed) : 0.0f;
            const StereoFrame f = delay_process(d, p, 120.0f, a, a, 0.0f, c.feedback_mod, 0.0f);
            out.push_back(f.left);
            peak = std::fmax(peak, std::fabs(f.left));
        }
        EXPECT_LT(peak, 1.5f) << c.name << ": tanh bounds the loop";
        runs.push_back(out);
    }
    EXPECT_EQ(runs[0], runs[1]) << "1.0 + 0.5 acts as 1.15";
    EXPECT_EQ(runs[2], runs[1]) << "3.0 acts as 1.15";
    // Guards the two equalities above, which would also hold if the feedback setting had no effect
    // at all.
    EXPECT_NE(runs[3], runs[1]) << "1.0 is below the limit";
    float late = 0.0f;
    // The last 4800 samples are one full trip round the 100 ms loop, so the peak covers all that
    // still circulates after 5 s.
    for (std::size_t i = runs[1].size() - 4800; i < runs[1].size(); ++i) late = std::fmax(late, std::fabs(runs[1][i]));
    EXPECT_GT(late, 0.1f) << "above unity the echoes do not die away";
}

TEST(DelayDuck, LoudInputPushesTheEchoesDownAndTheyRecover) {
    // Same loop in both runs; ducking only scales the wet output.
    auto run = [](float duck) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.time_ms = 100.0f;
        p.feedback = 0.6f;
        p.duck = duck;
        std::vector<float> out;
        // Long enough for the window searched 0.4 s after the input stops.
        for (int i = 0; i < 28800 + 19200 + 4800; ++i) {
            const float a = i < 28800 ? std::sin(2.0f * PI * 440.0f * static_cast<float>(i) / RATE) : 0.0f;
            out.push_back(delay_process(d, p, 120.0f, a, a, 0.0f, 0.0f, 0.0f).left);
        }
        return out;
    };
    const std::vector<float> plain = run(0.0f);
    const std::vector<float> ducked = run(1.0f);
    float plain_peak = 0.0f;
    float ducked_peak = 0.0f;
    // The window starts about 0.4 s into the tone, when echoes are well under way and the ducking
    // has had time to close, and ends where the input stops.
    for (std::size_t i = 20000; i < 28800; ++i) {
        plain_peak = std::fmax(plain_peak, std::fabs(plain[i]));
        ducked_peak = std::fmax(ducked_peak, std::fabs(ducked[i]));
    }
    EXPECT_GT(plain_peak, 0.5f);
    EXPECT_LT(ducked_peak, 0.05f * plain_peak) << "while the input plays";
    // 0.4 s after the input stops the envelope has fallen to about 1/e.
    std::size_t at = 28800 + 19200;
    for (std::size_t i = at - 50; i < at + 50; ++i) {
        if (std::fabs(plain[i]) > std::fabs(plain[at])) at = i;
    }
    // The envelope falls as exp(-2.5 t) with t in seconds. At 19200 samples after the stop, t is
    // 0.4 and the envelope exp(-1), about 0.368, so the expected gain at full ducking is about
    // 0.632.
    const double released = std::exp(-2.5 * static_cast<double>(at - 28800) / RATE);
    // Both runs hold the same echo at this index, so the quotient is the ducking gain alone. It
    // needs a loud sample of the plain run, since near a zero crossing the division would magnify
    // rounding.
    EXPECT_NEAR(ducked[at] / plain[at], 1.0 - released, 0.01);
}

// A sine whose period divides the jump from 300 to 500 ms (9600 samples =
// 200 periods): a crossfade between the two reads keeps the pitch, a glide
// bends it. Zero crossings of the output tell which.
TEST(DelayTimeChange, CleanCrossfadesWithoutPitchGlideTapeGlides) {
    struct Case {
        const char* name;
        bool repitch;
        bool expect_glide;
    };
    const Case cases[] = {{"CLEAN", false, false}, {"TAPE", true, true}};
    for (const Case& c : cases) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.time_ms = 300.0f;
        p.repitch = c.repitch;
        p.inertia = 0.3f;
        std::vector<float> out;
        // Later than the new time of 24000 samples, so the read at 500 ms finds sine already
        // recorded and not the silence before the start.
        constexpr int CHANGE_AT = 30000;
        for (int i = 0; i < CHANGE_AT + 24000; ++i) {
            if (i == CHANGE_AT) p.time_ms = 500.0f;
            // Taking i modulo the 48-sample period keeps the argument small, so the sine repeats
            // exactly and loses no precision as i grows.
            const float a = std::sin(2.0f * PI * static_cast<float>(i % 48) / 48.0f);
            const StereoFrame f = delay_process(d, p, 120.0f, a, a, 0.0f, 0.0f, 0.0f);
            if (i >= CHANGE_AT) out.push_back(f.left);
        }
        float worst = 0.0f;
        double last_cross = -1.0;
        for (std::size_t i = 1; i < out.size(); ++i) {
            if ((out[i - 1] < 0.0f) != (out[i] < 0.0f)) {
                // Places the crossing between two samples by a straight line: from 0.1 to -0.3 it
                // lies a quarter of a sample after the first. The signs differ, so the divisor is
                // not zero. Crossings of a steady tone are 24 samples apart, half its period, and
                // worst keeps the largest departure from that.
                const double cross = static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]);
                // The first crossing has no predecessor to measure from; the starting -1 marks
                // that.
                if (last_cross >= 0.0) worst = std::fmax(worst, static_cast<float>(std::fabs(cross - last_cross - 24.0)));
                last_cross = cross;
            }
        }
        if (c.expect_glide) {
            EXPECT_GT(worst, 5.0f) << c.name << ": the pitch bends";
        } else {
            EXPECT_LT(worst, 0.1f) << c.name << ": the pitch holds";
        }
        EXPECT_NEAR(d.read_l, 24000.0, 0.01) << c.name << ": the new time is reached";
    }
}

TEST(DelayTimeChange, TapeFollowsWithItsInertiaTimeConstant) {
    struct Case {
        const char* name;
        float inertia;
        int tau_samples;  // 3 ms x 400^inertia at 48 kHz
    };
    const Case cases[] = {{"inertia 0: 3 ms", 0.0f, 144}, {"inertia 0.5: 60 ms", 0.5f, 2880}, {"inertia 1: 1.2 s", 1.0f, 57600}};
    for (const Case& c : cases) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.time_ms = 300.0f;
        p.inertia = c.inertia;
        // The expected value assumes a read that starts at 14400 samples, so this first call has
        // to take up 300 ms at once. Only the later change is meant to glide.
        delay_process(d, p, 120.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        p.time_ms = 500.0f;
        for (int i = 0; i < c.tau_samples; ++i) delay_process(d, p, 120.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        // One time constant covers 1 - 1/e of the 9600-sample jump.
        const double expected = 24000.0 - 9600.0 * std::exp(-1.0);
        EXPECT_NEAR(d.read_l, expected, 0.5) << c.name;
        EXPECT_FALSE(d.is_crossfading) << c.name;
    }
}

// What a test saw of one crossfade.
struct Crossfade {
    // The negative start and shape lie outside what a crossfade can report, so a case in which
    // none begins fails its checks.
    long start = -1;
    long length = 0;
    float shape = -1.0f;
};

TEST(DelayTimeChange, CleanCrossfadeLengthAndShapeFollowInertiaAndJump) {
    struct Case {
        const char* name;
        float inertia;
        float to_ms;
        long length;  // 10 ms x 40^inertia at 48 kHz
        float shape;  // (jump in ms - 0.5) x 0.25, within 0..1
    };
    // The shape for 303 ms is (3 - 0.5) x 0.25 = 0.625. A jump of 0.3 ms gives -0.05, held at 0,
    // and one of 200 ms gives far more than 1, held at 1.
    const Case cases[] = {
        {"300 -> 500 ms at inertia 0: 10 ms equal-power", 0.0f, 500.0f, 480, 1.0f},
        {"300 -> 500 ms at inertia 1: 400 ms", 1.0f, 500.0f, 19200, 1.0f},
        {"300 -> 303 ms: a mixed shape", 0.0f, 303.0f, 480, 0.625f},
        {"300 -> 300.3 ms: linear", 0.0f, 300.3f, 480, 0.0f},
    };
    for (const Case& c : cases) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.time_ms = 300.0f;
        p.repitch = false;
        p.inertia = c.inertia;
        delay_process(d, p, 120.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        p.time_ms = c.to_ms;
        Crossfade x;
        for (long i = 0; i < 30000; ++i) {
            delay_process(d, p, 120.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            if (d.is_crossfading) {
                // Start and shape are taken on the first sample of the crossfade, while length
                // counts on; a second crossfade would make it too long.
                if (x.start < 0) {
                    x.start = i;
                    x.shape = d.xfade_shape;
                }
                ++x.length;
                ASSERT_NEAR(d.read_l, 14400.0, 0.01) << c.name << ": the old read holds during the crossfade";
            }
        }
        EXPECT_EQ(x.start, 0) << c.name << ": long after the last crossfade it starts at once";
        EXPECT_NEAR(static_cast<double>(x.length), static_cast<double>(c.length), 2.0) << c.name;
        EXPECT_NEAR(x.shape, c.shape, 1e-3f) << c.name;
        EXPECT_NEAR(d.read_l, c.to_ms * 48.0, 0.02) << c.name;
    }
}

TEST(DelayTimeChange, CleanWaitsForTheTimeToSettleOrHalfASecond) {
    struct Case {
        const char* name;
        bool keeps_moving;
        long wait;  // samples from the second change to the crossfade
    };
    // Still: 100 ms of no movement. Moving: 0.5 s since the last crossfade
    // ended, counted from its end, which is 100 samples before the change.
    const Case cases[] = {{"held still", false, 4800}, {"keeps moving", true, 24000 - 100}};
    for (const Case& c : cases) {
        DelayState d;
        d.resize(RATE);
        DelayParams p = plain_params();
        p.time_ms = 300.0f;
        p.repitch = false;
        delay_process(d, p, 120.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        p.time_ms = 500.0f;
        // The state is tested after the call, because the crossfade begins during the first call
        // with the new time; a test before it would leave the loop at once.
        while (true) {  // the first crossfade, 480 samples
            delay_process(d, p, 120.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            if (!d.is_crossfading) break;
        }
        // With the call that ended the crossfade these make 100 samples, the amount taken off the
        // 24000 in the moving case.
        for (int i = 0; i < 99; ++i) delay_process(d, p, 120.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        long started = -1;
        for (long i = 0; i < 30000 && started < 0; ++i) {
            // A step of 0.001 ms per sample is about 0.05 samples of delay, tiny but enough that
            // the time never counts as still, so the half-second limit has to start the crossfade.
            p.time_ms = c.keeps_moving ? 400.0f + 0.001f * static_cast<float>(i) : 400.0f;
            delay_process(d, p, 120.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            if (d.is_crossfading) {
                started = i;
            } else {
                ASSERT_NEAR(d.read_l, 24000.0, 0.01) << c.name << ": the current echoes stay while waiting";
            }
        }
        EXPECT_NEAR(static_cast<double>(started), static_cast<double>(c.wait), 2.0) << c.name;
    }
}

TEST(DelayLifecycle, UnsizedDelayPassesItsInputThrough) {
    DelayState d;
    d.line_l.clear();
    d.line_r.clear();
    // plain_params is all wet, so a working delay would return silence here. Getting the input
    // back unchanged shows that empty lines bypass the mix too.
    const StereoFrame f = delay_process(d, plain_params(), 120.0f, 0.25f, -0.5f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(f.left, 0.25f);
    EXPECT_EQ(f.right, -0.5f);
}

// A delay with a loud tail, the same in every call.
void dirty(DelayState& d) {
    DelayParams p = plain_params();
    p.time_ms = 37.0f;
    p.feedback = 0.9f;
    p.diffusion = 0.7f;
    p.color = 0.3f;
    p.mod_depth = 0.4f;
    p.mod_rate = 2.0f;
    p.duck = 0.2f;
    // The fixed seed makes two dirtied delays equal, which the comparison of slice clearing with a
    // full clear depends on.
    std::uint32_t seed = 5;
    for (int i = 0; i < 3 * 48000; ++i) {
        const float a = noise(seed);
        delay_process(d, p, 120.0f, a, -a, 0.3f, 0.1f, 0.1f);
    }
}

TEST(DelayLifecycle, SliceClearingEndsAsCleanAsAFullClear) {
    constexpr std::size_t BUDGET = 50000;
    // Both lines and the four diffusion allpasses at 48 kHz.
    constexpr std::size_t TOTAL = 2 * LINE_48K + 246 + 473 + 322 + 571;
    // Rounds up: 292316 values at 50000 a call take 6 calls. Had the interrupted clearing resumed
    // where it stopped, 242316 would be left and 5 calls would do, so the count also proves the
    // restart.
    constexpr std::size_t CALLS = (TOTAL + BUDGET - 1) / BUDGET;
    DelayState sliced;
    sliced.resize(RATE);
    DelayState full;
    full.resize(RATE);
    dirty(sliced);
    dirty(full);
    full.clear();

    const auto before = test_support::thread_alloc_count();
    // A process call in the middle starts the clearing over.
    EXPECT_FALSE(clear_slice(sliced, BUDGET));
    delay_process(sliced, plain_params(), 120.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f);
    std::size_t calls = 0;
    while (!clear_slice(sliced, BUDGET)) {
        ++calls;
        ASSERT_LT(calls, 100u);
    }
    // Counts the final call, the one that returned true and so ended the loop before its
    // increment.
    ++calls;
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(calls, CALLS);
    EXPECT_TRUE(clear_slice(sliced, 0)) << "a clean delay stays clean";

    DelayParams p = plain_params();
    p.feedback = 0.5f;
    p.time_ms = 30.0f;
    p.mod_depth = 0.3f;
    p.mod_rate = 1.0f;
    std::uint32_t seed = 9;
    // The same noise goes through both delays with feedback and modulation on, so a difference
    // left in the lines or the modulation can show up as unequal samples.
    for (int i = 0; i < 20000; ++i) {
        const float a = noise(seed);
        const StereoFrame s = delay_process(sliced, p, 120.0f, a, a, 0.0f, 0.0f, 0.0f);
        const StereoFrame f = delay_process(full, p, 120.0f, a, a, 0.0f, 0.0f, 0.0f);
        ASSERT_EQ(s.left, f.left) << "at " << i;
        ASSERT_EQ(s.right, f.right) << "at " << i;
    }
    EXPECT_FALSE(clear_slice(sliced, 1)) << "processing dirties it again";
}

TEST(DelayLifecycle, ProcessingAllocatesNothing) {
    DelayState d;
    d.resize(RATE);
    DelayParams p = plain_params();
    p.repitch = false;
    p.freeze = false;
    const auto before = test_support::thread_alloc_count();
    std::uint32_t seed = 1;
    for (int i = 0; i < 48000; ++i) {
        // The settings are moved to reach different paths while allocations are counted: a CLEAN
        // time change halfway, ping-pong flipping on alternate samples and a freeze near the end.
        // Sizing comes before the count because it may allocate.
        p.time_ms = i < 24000 ? 200.0f : 300.0f;
        p.pingpong = i % 2 == 0;
        p.freeze = i > 40000;
        // The language leaves open which noise call runs first; that does no harm here, as no
        // output value is checked.
        delay_process(d, p, 120.0f, noise(seed), noise(seed), 0.1f, 0.1f, 0.1f);
    }
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

// Silence into a silent delay skips its lines: against the same delay made
// to take its full path every sample, the outputs and what carries on (the
// ramp, the duck, the freeze, the feedback, the read times) are the same
// bits, through a burst, a tail into signed zeros, changes made during the
// silence and a clear.
TEST(DelayExactness, SilenceIntoSilentLinesIsTheFullPathBitForBit) {
    struct Case {
        const char* name;
        float rate_hz;
        std::size_t silent_first;
        bool repitch;
        bool pingpong;
        bool is_negative_zero_tail;
    };
    const Case cases[] = {{"tape, silence before the burst", 48000.0f, 3000, true, false, false},
                          {"clean, the time changed in the silence", 44100.0f, 9000, false, false, false},
                          {"ping-pong, -0 between bursts", 96000.0f, 0, true, true, true},
                          {"clean, at once", 48000.0f, 0, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelayState fast;
        DelayState full;
        fast.resize(c.rate_hz);
        full.resize(c.rate_hz);
        DelayParams p = plain_params();
        p.time_ms = 80.0f;
        p.feedback = 0.6f;
        p.diffusion = 0.5f;
        p.mod_depth = 0.3f;
        p.mod_rate = 2.0f;
        p.duck = 0.6f;
        p.mix = 0.7f;
        p.repitch = c.repitch;
        p.pingpong = c.pingpong;
        std::uint32_t seed = 11;
        const std::size_t total = c.silent_first + 40000;
        for (std::size_t i = 0; i < total; ++i) {
            // Stays 0 through the opening silence and then counts from the first burst, without
            // the wrap a plain unsigned subtraction would give.
            const std::size_t t = i - std::min(i, c.silent_first);
            float a = 0.0f;
            float b = 0.0f;
            // Being 0 during the opening silence, t would pass as the first burst, hence the
            // separate test on i. The bursts cover t from 0 to 2999 and from 30000 to 30999.
            if (i >= c.silent_first && (t < 3000 || (t >= 30000 && t < 31000))) {
                a = noise(seed);
                b = noise(seed) * 0.5f;
            } else if (i >= c.silent_first && c.is_negative_zero_tail) {
                b = -0.0f;
            }
            // In the first silence: a new time, the freeze on and off.
            if (i == c.silent_first / 3) p.time_ms = 130.0f;
            // With 3000 silent samples the time changes at 1000 and the freeze holds from 1500 to
            // 1999. With none the range is empty, and the 130 ms apply from the first sample.
            p.freeze = i >= c.silent_first / 2 && i < c.silent_first * 2 / 3;
            // The tail wiped, and silence again before the second burst.
            if (t == 20000) {
                fast.clear();
                full.clear();
            }
            // Lowered before each call and after any clear, so a flag raised by either cannot let
            // the reference skip its lines.
            full.is_silent = false;
            const StereoFrame f = delay_process(fast, p, 120.0f, a, b, 0.0f, 0.0f, 0.0f);
            const StereoFrame e = delay_process(full, p, 120.0f, a, b, 0.0f, 0.0f, 0.0f);
            // Compared as bits because 0.0f == -0.0f is true, and a lost sign of zero would go
            // unnoticed.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(f.left), std::bit_cast<std::uint32_t>(e.left)) << "at " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(f.right), std::bit_cast<std::uint32_t>(e.right)) << "at " << i;
        }
        // Outputs can agree while the inner state has drifted, which would surface on later input,
        // so the values that carry on are compared as well.
        EXPECT_EQ(fast.ramp_count, full.ramp_count);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.duck_env), std::bit_cast<std::uint32_t>(full.duck_env));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.freeze_smoothed), std::bit_cast<std::uint32_t>(full.freeze_smoothed));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.feedback_smoothed),
                  std::bit_cast<std::uint32_t>(full.feedback_smoothed));
        EXPECT_EQ(fast.read_l, full.read_l);
        EXPECT_EQ(fast.read_r, full.read_r);
    }
}

}  // namespace
}  // namespace audio::dsp

// The batch reader of unison voices: with AVX2 it must give the bits of the
// one-voice path (phase step, wrap, cubic read, fade to the richer level, the
// terms of the sum) for every lane that runs, leave the others alone, and
// read the ends of a cycle as the one-voice reader wraps them.
#include "audio/dsp/unison_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audio/dsp/wave_reader.h"
#include "audio/dsp/wavetable_set.h"

namespace audio::dsp {
namespace {

// The last factor of every term. The tests multiply in the order taper, fade, gain, then this,
// because another order can round to other bits.
constexpr float SQRT_HALF = 0.70710677f;

// Everything a reader changes, held by value: copying a Stack gives a second path the same start.
// Eight doubles fill two AVX2 registers of four, so a vector store that ignores the lane mask
// would reach the guard at index 7.
struct Stack {
    UnisonLanes lanes;
    std::array<double, 8> phase{};  // seven voices and a guard that must stay untouched
    std::array<double, 8> phase_r{};
};

// Stricter than ==: 0.0 and -0.0 count as different, and a NaN equals a NaN of the same bits. A
// tolerance would hide a changed order of operations.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Where the lanes read, and for how many frames.
struct ReadCase {
    const char* name;
    double offset;
    double delay;
    std::size_t frames = 1;
};

// Seven lanes with random settings; lane `idle` does not run.
Stack random_stack(std::mt19937& random, std::size_t idle) {
    // The caller's generator starts from a constant seed and moves on with each call, so every
    // round gets new settings and a failing round can be repeated.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Stack s;
    for (std::size_t k = 0; k < 7; ++k) {
        const bool runs = k != idle;
        // A running lane has all bits set, which can serve directly as a vector mask; 0 marks a
        // lane that stands still.
        s.lanes.active[k] = runs ? -1 : 0;
        s.phase[k] = unit(random);
        // A running lane gets equal phases here, though a test may move the left one afterwards.
        // The idle lane's phases lie 0.25 apart, so copying one over the other would be noticed.
        s.phase_r[k] = s.phase[k] + (runs ? 0.0 : 0.25);
        // Up to 0.05 of a cycle per frame, so a run of 64 frames can pass through as many as 3.2
        // cycles and wrap several times.
        s.lanes.step[k] = unit(random) * 0.05;
        const auto level = static_cast<std::int32_t>(random() % WT_LEVELS);
        // Level 0 has no richer level below it and so can't fade. For the others a coin toss
        // decides, which gives stacks where fading and plain lanes stand side by side.
        const bool fades = level > 0 && random() % 2 == 0;
        // Levels are kept as sample offsets into the ladder, not as numbers. Level 3 with a fade
        // gives 3 x GUARDED_STRIDE here and 2 x GUARDED_STRIDE for the richer one; without a fade
        // both offsets are equal and the weight is 0.
        s.lanes.level[k] = level * static_cast<std::int32_t>(GUARDED_STRIDE);
        s.lanes.weight[k] = fades ? static_cast<float>(unit(random)) : 0.0f;
        s.lanes.richer[k] = (fades ? level - 1 : level) * static_cast<std::int32_t>(GUARDED_STRIDE);
        s.lanes.taper_l[k] = static_cast<float>(unit(random));
        s.lanes.taper_r[k] = static_cast<float>(unit(random));
        s.lanes.fade[k] = static_cast<float>(unit(random));
        s.lanes.gain_l[k] = static_cast<float>(unit(random) * 1.4);
        s.lanes.gain_r[k] = static_cast<float>(unit(random) * 1.4);
    }
    // Both guard values are exact in binary, so a plain equality check finds any write to them.
    s.phase[7] = 0.5;
    s.phase_r[7] = 0.75;
    return s;
}

// Three readings of each voice are compared: the batch, the one-by-one path from the same start,
// and read_mipset_at at a position worked out in the test. The first two must agree on phases,
// terms and sums, the last confirms the left term.
TEST(UnisonBatch, EveryLaneGivesTheBitsOfTheOneVoicePath) {
    const auto waves = WavetableSet::shared_builtin_waves();
    // The same saw in two forms: the one-voice reader takes the mip set and a level number, the
    // lanes take the ladder and an offset. Equal bits therefore also show that both hold the same
    // samples.
    const MipSet saw = waves->mip_set(WAVE_SAW);
    const float* ladder = waves->guarded_ladder(WAVE_SAW);
    std::mt19937 random(7);
    for (const ReadCase& c : {ReadCase{"no offsets", 0.0, 0.0}, ReadCase{"phase offset", 0.3, 0.0},
                              ReadCase{"offset and wave delay", 0.1, -0.45}}) {
        for (int round = 0; round < 200; ++round) {
            // With 7 no lane matches in random_stack, since it fills lanes 0 to 6 only, and index
            // 7 is the guard.
            const std::size_t idle = static_cast<std::size_t>(round % 8);  // 7: every voice runs
            Stack batch = random_stack(random, idle);
            // Both ends of the cycle, where the four neighbours wrap.
            if (round % 3 == 0) batch.phase[0] = 1.0 - batch.lanes.step[0] - 1e-9;
            // This lane's step lands on exactly 0, where the neighbour before the read point is at
            // the end of the cycle. Lane 0 above lands 1e-9 below 1, where the neighbours after it
            // are at the start. The case without offsets reads right at these ends; the others
            // shift the read point away.
            if (round % 3 == 1) batch.phase[1] = -batch.lanes.step[1];
            // The readers change phases and terms in place, so the start has to be kept for
            // checking the idle lane afterwards.
            const Stack before = batch;
            Stack one = batch;
            // Tells the batch whether any weight is set; the idle lane's weight counts too. The
            // one-by-one path gets no such flag, so the flag must not change any result here.
            bool has_richer = false;
            for (std::size_t k = 0; k < 7; ++k) has_richer = has_richer || batch.lanes.weight[k] != 0.0f;

            const std::array<float, 2> sums = read_unison_batch(batch.lanes, batch.phase.data(), batch.phase_r.data(),
                                                                ladder, c.offset, c.delay, has_richer);
            read_unison_batch_one_by_one(one.lanes, one.phase.data(), one.phase_r.data(), ladder, c.offset,
                                         c.delay);
            // The stack's sums: the running lanes' terms added in voice order.
            const std::array<float, 2> expected = sum_terms(one.lanes);
            // Float addition depends on its order, so equal terms alone would not give equal sums.
            // The batch has to add its lanes in the same order as sum_terms.
            ASSERT_TRUE(same_bits(sums[0], expected[0])) << c.name << ", left sum";
            ASSERT_TRUE(same_bits(sums[1], expected[1])) << c.name << ", right sum";

            for (std::size_t k = 0; k < 8; ++k) {
                ASSERT_TRUE(same_bits(batch.phase[k], one.phase[k])) << c.name << ", lane " << k;
                ASSERT_TRUE(same_bits(batch.phase_r[k], one.phase_r[k])) << c.name << ", lane " << k;
                // Terms are compared for running lanes only. The phases above are compared for all
                // eight, which covers the idle lane and the guard.
                if (k == 7 || batch.lanes.active[k] == 0) continue;
                ASSERT_TRUE(same_bits(batch.lanes.term_l[k], one.lanes.term_l[k])) << c.name << ", lane " << k;
                ASSERT_TRUE(same_bits(batch.lanes.term_r[k], one.lanes.term_r[k])) << c.name << ", lane " << k;

                // And the one-by-one lane is the one-voice reader's sample.
                double read = one.phase[k] + c.offset;
                // Offset and delay are added one at a time, since adding their sum could round
                // differently. A phase of 0.2 with offset 0.1 and delay -0.45 gives -0.15, which
                // the floor below turns into 0.85.
                if (c.delay != 0.0) read += c.delay;
                // Dividing by the stride turns the ladder offset back into the level number that
                // the one-voice reader expects.
                const MipChoice choice{static_cast<std::size_t>(one.lanes.level[k]) / GUARDED_STRIDE, one.lanes.weight[k]};
                const float y = read_mipset_at(saw, read - std::floor(read), choice);
                const float term = y * one.lanes.taper_l[k] * one.lanes.fade[k] * one.lanes.gain_l[k] * SQRT_HALF;
                ASSERT_TRUE(same_bits(one.lanes.term_l[k], term)) << c.name << ", lane " << k;
            }
            // A lane that does not run keeps both its phases; the guard is never written.
            if (idle < 7) {
                // Skipped when idle is 7, because then every voice runs and index 7 is the guard,
                // checked below.
                EXPECT_TRUE(same_bits(batch.phase[idle], before.phase[idle])) << c.name;
                EXPECT_TRUE(same_bits(batch.phase_r[idle], before.phase_r[idle])) << c.name;
            }
            EXPECT_EQ(batch.phase[7], 0.5) << c.name;
            EXPECT_EQ(batch.phase_r[7], 0.75) << c.name;
        }
    }
}

// A run of frames keeps the phases in registers: every frame's sums, and
// the phases and terms the run leaves, must be those of frame after frame.
TEST(UnisonBatch, RunOfFramesGivesTheBitsOfFrameAfterFrame) {
    const auto waves = WavetableSet::shared_builtin_waves();
    const float* ladder = waves->guarded_ladder(WAVE_SAW);
    std::mt19937 random(11);
    // The lengths cover the full 64 frames of the sums array, an odd 37, a single frame and none.
    // With no frames the comparison loop is empty, and the run must leave phases and terms exactly
    // as the untouched copy has them.
    for (const ReadCase& c :
         {ReadCase{"no offsets, a long run", 0.0, 0.0, 64}, ReadCase{"phase offset, one frame", 0.3, 0.0, 1},
          ReadCase{"offset and wave delay", 0.1, -0.45, 37}, ReadCase{"no frames", 0.2, 0.1, 0}}) {
        for (int round = 0; round < 40; ++round) {
            const std::size_t idle = static_cast<std::size_t>(round % 8);
            Stack run = random_stack(random, idle);
            // Half a step before the end: with a step of 0.04 the phase goes from 0.98 to 1.02 and
            // wraps to 0.02. The run has to carry the wrapped value into its second frame.
            if (round % 2 == 0) run.phase[2] = 1.0 - run.lanes.step[2] * 0.5;  // wraps in the first frame
            Stack frames = run;
            bool has_richer = false;
            for (std::size_t k = 0; k < 7; ++k) has_richer = has_richer || run.lanes.weight[k] != 0.0f;

            std::array<std::array<float, 2>, 64> sums{};
            read_unison_batch_run(run.lanes, run.phase.data(), run.phase_r.data(), ladder, c.offset, c.delay,
                                  has_richer, std::span(sums).first(c.frames));
            for (std::size_t f = 0; f < c.frames; ++f) {
                // Each call steps the same Stack by one frame, so the frames must be read in
                // rising order, with none left out, to stay level with the run.
                const std::array<float, 2> expected =
                    read_unison_batch(frames.lanes, frames.phase.data(), frames.phase_r.data(), ladder, c.offset,
                                      c.delay, has_richer);
                ASSERT_TRUE(same_bits(sums[f][0], expected[0])) << c.name << ", frame " << f;
                ASSERT_TRUE(same_bits(sums[f][1], expected[1])) << c.name << ", frame " << f;
            }
            // Both sides are batch reads, so the terms of every lane can be compared, the idle
            // one's included. After a run they must be those of its last frame.
            for (std::size_t k = 0; k < 8; ++k) {
                ASSERT_TRUE(same_bits(run.phase[k], frames.phase[k])) << c.name << ", lane " << k;
                ASSERT_TRUE(same_bits(run.phase_r[k], frames.phase_r[k])) << c.name << ", lane " << k;
                ASSERT_TRUE(same_bits(run.lanes.term_l[k], frames.lanes.term_l[k])) << c.name << ", lane " << k;
                ASSERT_TRUE(same_bits(run.lanes.term_r[k], frames.lanes.term_r[k])) << c.name << ", lane " << k;
            }
        }
    }
}

// A lone running voice reads eight frames side by side: every frame's sums,
// and the phases and every lane's terms the run leaves, must be those of
// frame after frame, from the built-in ladder and from an imported table's
// frames, faded towards a richer level or not.
TEST(UnisonBatch, LoneVoiceRunGivesTheBitsOfFrameAfterFrame) {
    const auto waves = WavetableSet::shared_builtin_waves();
    const float* ladder = waves->guarded_ladder(WAVE_SAW);
    std::mt19937 random(31);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    // Two frames of noise: neighbouring samples and neighbouring levels have nothing in common, so
    // a read that is one sample or one level off shows at once, which a smooth wave might hide.
    std::array<std::vector<float>, 2> table;
    for (std::vector<float>& frame : table) {
        frame.resize(MIP_SET_SAMPLES);
        for (float& x : frame) x = sample(random);
    }
    // First a single frame with no second to morph to, then two frames with a share of 0.37 for
    // the second. Both hold plain pointers into table, which must not be resized from here on.
    const FramePair pairs[] = {{table[0].data(), nullptr, 0.0f}, {table[0].data(), table[1].data(), 0.37f}};
    // Chosen around the group of eight: 64 is eight whole groups, 17 two groups and one frame
    // over, 9 one group and one over, 8 exactly one. The frames left over must continue from the
    // phase where the group stopped.
    for (const ReadCase& c : {ReadCase{"a whole run", 0.0, 0.0, 64}, ReadCase{"offset and delay, 17 frames", 0.3, -0.45, 17},
                              ReadCase{"nine frames", 0.1, 0.0, 9}, ReadCase{"eight frames", 0.0, 0.2, 8}}) {
        for (int round = 0; round < 24; ++round) {
            Stack run = random_stack(random, 1);
            // Lanes 1 to 6 stop but keep their random levels, weights and gains. Only the active
            // flag tells that they are silent, so a path that overlooks it adds their sound.
            for (std::size_t k = 1; k < 7; ++k) run.lanes.active[k] = 0;
            if (round % 2 == 0) run.lanes.weight[0] = 0.0f;  // no fade, with other lanes' weights set
            if (round % 3 == 0) run.phase[0] = 1.0 - run.lanes.step[0] * 0.5;  // wraps in the first frame
            if (round == 23) {
                // A standing lane just below 0: its first step rounds up to a phase of 1.
                run.phase[0] = -1e-300;
                // With a wrap of x - floor(x), -1e-300 has floor -1, and -1e-300 + 1 rounds to
                // exactly 1.0. The next frame wraps that to 0. So the phase changes between the
                // first two frames although the step is 0, and a group of eight must follow it.
                run.lanes.step[0] = 0.0;
            }
            // Set without regard to the weights, so flag and weight can disagree: every fourth
            // round passes false although lane 0 may have a weight, and even rounds pass true with
            // a weight of 0. Run and single frames get the same flag and must treat it alike.
            const bool has_richer = round % 4 != 3;
            const int source = round % 3;  // the ladder, one frame, two frames
            Stack frames = run;
            std::array<std::array<float, 2>, 64> sums{};
            // The length of this span is what tells the run how many frames to read.
            const std::span<std::array<float, 2>> out = std::span(sums).first(c.frames);
            if (source == 0) {
                read_unison_batch_run(run.lanes, run.phase.data(), run.phase_r.data(), ladder, c.offset, c.delay,
                                      has_richer, out);
            } else {
                read_unison_frames_run(run.lanes, run.phase.data(), run.phase_r.data(), pairs[source - 1], c.offset,
                                       c.delay, has_richer, out);
            }
            const std::string name = std::string(c.name) + ", source " + std::to_string(source);
            for (std::size_t f = 0; f < c.frames; ++f) {
                // The single-frame reader has to match the source: the ladder for 0, otherwise the
                // same frame pair that the run was given.
                const std::array<float, 2> expected =
                    source == 0 ? read_unison_batch(frames.lanes, frames.phase.data(), frames.phase_r.data(), ladder,
                                                    c.offset, c.delay, has_richer)
                                : read_unison_frames(frames.lanes, frames.phase.data(), frames.phase_r.data(),
                                                     pairs[source - 1], c.offset, c.delay, has_richer);
                ASSERT_TRUE(same_bits(sums[f][0], expected[0])) << name << ", frame " << f;
                ASSERT_TRUE(same_bits(sums[f][1], expected[1])) << name << ", frame " << f;
            }
            for (std::size_t k = 0; k < 8; ++k) {
                ASSERT_TRUE(same_bits(run.phase[k], frames.phase[k])) << name << ", lane " << k;
                ASSERT_TRUE(same_bits(run.phase_r[k], frames.phase_r[k])) << name << ", lane " << k;
                ASSERT_TRUE(same_bits(run.lanes.term_l[k], frames.lanes.term_l[k])) << name << ", lane " << k;
                ASSERT_TRUE(same_bits(run.lanes.term_r[k], frames.lanes.term_r[k])) << name << ", lane " << k;
            }
        }
    }
}

// An imported table's frames read together: every running lane must give
// the one-voice reader's sample of the frame set at the same position (both
// neighbouring frames at the lane's level, faded to the richer one, then
// morphed), on the vector path and without it.
TEST(UnisonBatch, ImportedFramesGiveTheBitsOfTheOneVoiceReader) {
    const auto waves = WavetableSet::shared_builtin_waves();
    // Here the ladder only serves to step phases through the one-by-one path; the expected samples
    // come from the imported frames.
    const float* ladder = waves->guarded_ladder(WAVE_SAW);
    std::mt19937 random(23);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    struct Case {
        const char* name;
        std::size_t frames;
        float position;
        double offset;
        double delay;
    };
    // A position runs from 0 at the first frame to 1 at the last. With one frame it has no effect,
    // and 1.7 must read like 1.
    const Case cases[] = {{"one frame", 1, 0.6f, 0.0, 0.0},
                          {"two frames, at the first", 2, 0.0f, 0.2, 0.0},
                          {"two frames, between", 2, 0.37f, 0.0, -0.3},
                          {"two frames, at the last", 2, 1.0f, 0.0, 0.0},
                          {"five frames, between", 5, 0.55f, 0.45, 0.1},
                          {"five frames, past the end", 5, 1.7f, 0.0, 0.0}};
    for (const bool is_vector : {true, false}) {
        // The switch holds for the whole process, so it is turned back on at the end for the tests
        // that follow. Its result is ignored here: without AVX2 both rounds read one by one.
        use_vector_lanes(is_vector);
        for (const Case& c : cases) {
            auto set = std::make_unique<WtFrameSet>();
            for (std::size_t f = 0; f < c.frames; ++f) {
                std::vector<float> frame(MIP_SET_SAMPLES);
                for (float& x : frame) x = sample(random);
                set->frames.push_back(std::move(frame));
            }
            // Where the reader stands: the neighbouring frames and the share of the second.
            FramePair pair{set->frames[0].data(), nullptr, 0.0f};
            // Five frames at 0.55 give pos 2.2: frames 2 and 3, with a share of about 0.2. At 1.7
            // the clamp gives pos 4, k is held at 3 and the share is 1, so k + 1 stays inside the
            // set. A single frame must skip this, as c.frames - 2 would wrap around below zero.
            if (c.frames > 1) {
                const float pos = static_cast<float>(c.frames - 1) * std::clamp(c.position, 0.0f, 1.0f);
                const std::size_t k = std::min(static_cast<std::size_t>(pos), c.frames - 2);
                pair = FramePair{set->frames[k].data(), set->frames[k + 1].data(), pos - static_cast<float>(k)};
            }
            std::array<std::unique_ptr<WtFrameSet>, IMPORT_SLOTS> slots;
            // Moving the unique_ptr hands over ownership but leaves the set where it is, so the
            // sample pointers in pair stay valid.
            slots[0] = std::move(set);
            std::uint64_t noise = NOISE_RNG_SEED;
            OscWaveSources sources{*waves, ImportSlotSets(slots), noise};
            const std::string name = std::string(c.name) + (is_vector ? ", vector" : ", one by one");
            for (int round = 0; round < 60; ++round) {
                const std::size_t idle = static_cast<std::size_t>(round % 8);
                Stack batch = random_stack(random, idle);
                if (round % 3 == 0) batch.phase[0] = 1.0 - batch.lanes.step[0] - 1e-9;
                if (round % 3 == 1) batch.phase[1] = -batch.lanes.step[1];
                // The phases as a lane steps them alone.
                Stack stepped = batch;
                // Only the phases of this call are used. Its terms are read from the saw and play
                // no part in the comparison.
                read_unison_batch_one_by_one(stepped.lanes, stepped.phase.data(), stepped.phase_r.data(), ladder,
                                             c.offset, c.delay);
                bool has_richer = false;
                for (std::size_t k = 0; k < 7; ++k) has_richer = has_richer || batch.lanes.weight[k] != 0.0f;
                const std::array<float, 2> sums = read_unison_frames(batch.lanes, batch.phase.data(),
                                                                     batch.phase_r.data(), pair, c.offset, c.delay,
                                                                     has_richer);
                std::array<float, 2> expected{};
                for (std::size_t k = 0; k < 7; ++k) {
                    // Checked before the skip below, so the idle lane is held to its old phases as
                    // well.
                    ASSERT_TRUE(same_bits(batch.phase[k], stepped.phase[k])) << name << ", lane " << k;
                    ASSERT_TRUE(same_bits(batch.phase_r[k], stepped.phase_r[k])) << name << ", lane " << k;
                    if (batch.lanes.active[k] == 0) continue;
                    double read = stepped.phase[k] + c.offset;
                    if (c.delay != 0.0) read += c.delay;
                    const MipChoice choice{static_cast<std::size_t>(batch.lanes.level[k]) / GUARDED_STRIDE,
                                           batch.lanes.weight[k]};
                    // This reader picks the neighbouring frames from c.position on its own, while
                    // the batch was handed pair. Equal bits therefore also confirm the choice of
                    // frames and share made above.
                    const float y = read_osc_wave_at(sources, FIRST_IMPORT_WAVE, c.position, read - std::floor(read), choice);
                    const float term_l = y * batch.lanes.taper_l[k] * batch.lanes.fade[k] * batch.lanes.gain_l[k] * SQRT_HALF;
                    const float term_r = y * batch.lanes.taper_r[k] * batch.lanes.fade[k] * batch.lanes.gain_r[k] * SQRT_HALF;
                    ASSERT_TRUE(same_bits(batch.lanes.term_l[k], term_l)) << name << ", lane " << k;
                    ASSERT_TRUE(same_bits(batch.lanes.term_r[k], term_r)) << name << ", lane " << k;
                    // Adds up in voice order from 0, leaving out the idle lane, as the batch's
                    // sums must.
                    expected[0] += term_l;
                    expected[1] += term_r;
                }
                ASSERT_TRUE(same_bits(sums[0], expected[0])) << name << ", left sum";
                ASSERT_TRUE(same_bits(sums[1], expected[1])) << name << ", right sum";
                EXPECT_EQ(batch.phase[7], 0.5) << name;
            }
        }
    }
    use_vector_lanes(true);
}

}  // namespace
}  // namespace audio::dsp

namespace audio::dsp {
namespace {

// The taper of one voice: 1 with room for the span below half the rate,
// else room / span clamped to 0..1.
float one_voice_taper(double hz, double sr) {
    // At 48000 Hz the span is 1200 Hz, so the taper is 1 up to 22800 Hz. At 23300 Hz the room is
    // 700 and the taper 700 / 1200, about 0.58; at 30000 Hz the room is negative and the clamp
    // gives 0. The work is done in double and rounded to float once, at the end, which the lanes
    // must match.
    const double room = sr * 0.5 - hz;
    const double span = 0.025 * sr;
    if (room >= span && span > 0.0) return 1.0f;
    return static_cast<float>(std::clamp(room / span, 0.0, 1.0));
}

// The lanes start with the levels for from_hz and are then moved to the two target frequencies,
// both multiplied by pitch. The rate sr applies to the move alone. When is_taken is false, the
// move must refuse and write nothing.
struct MoveCase {
    const char* name;
    double from_hz, to_hz_l, to_hz_r, pitch, sr;
    bool is_taken;
};

// Lanes that follow a moving frequency together choose what each voice
// alone would: step, both tapers, level, richer level and weight.
TEST(UnisonBatch, MovingLanesChooseAsEveryVoiceAlone) {
    if (!use_vector_lanes(true)) GTEST_SKIP() << "no AVX2 here: the lanes are worked out one by one";
    constexpr std::size_t IDLE = 2;
    // 0 Hz is accepted but -0.0 is not, although the two are equal under ==, so a plain test for
    // hz >= 0 would not be enough to tell them apart. The refused cases have the bad value on the
    // left, on the right, and in the rate.
    for (const MoveCase& c : {MoveCase{"a small move within every level", 440.0, 441.5, 441.5, 1.0, 48000.0, true},
                              MoveCase{"an octave up, every level changes", 220.0, 440.0, 440.0, 1.0, 48000.0, true},
                              MoveCase{"into the fade towards the richer level", 440.0, 400.0, 400.0, 1.0, 48000.0, true},
                              MoveCase{"far down across many levels", 8000.0, 30.0, 30.0, 1.0, 48000.0, true},
                              MoveCase{"near half the rate, tapering", 20000.0, 23300.0, 23900.0, 1.0, 48000.0, true},
                              MoveCase{"beating channels under a bend", 300.0, 299.0, 302.0, 1.12, 44100.0, true},
                              MoveCase{"above half the rate", 1000.0, 30000.0, 30000.0, 1.0, 48000.0, true},
                              MoveCase{"held at 0 Hz, the richest level", 440.0, 0.0, 0.0, 1.0, 48000.0, true},
                              MoveCase{"one channel held at 0 Hz", 440.0, 0.0, 60.0, 1.0, 48000.0, true},
                              MoveCase{"a negative zero is refused", 440.0, -0.0, 450.0, 1.0, 48000.0, false},
                              MoveCase{"a negative frequency is refused", 440.0, 450.0, -3.0, 1.0, 48000.0, false},
                              MoveCase{"no rate is refused", 440.0, 450.0, 450.0, 1.0, 0.0, false}}) {
        UnisonLanes lanes;
        LaneSteps steps;
        for (std::size_t k = 0; k < BATCH_LANES; ++k) {
            // Detunes the lanes around lane 3, whose ratio is exactly 1: lane 0 gets 2^-0.012,
            // about 0.9917, and lane 6 about 1.0084. Close to a level's edge or in the taper,
            // neighbouring lanes can so end up with different choices.
            steps.ratio[k] = std::exp2(0.004 * (static_cast<double>(k) - 3.0));
            lanes.active[k] = k < 7 && k != IDLE ? -1 : 0;
            const MipChoice m = choose_mip_level(c.from_hz * steps.ratio[k], 48000.0);
            lanes.level[k] = static_cast<std::int32_t>(m.level * GUARDED_STRIDE);
            lanes.weight[k] = m.richer_weight;
            lanes.richer[k] = lanes.level[k] - (m.richer_weight != 0.0f ? static_cast<std::int32_t>(GUARDED_STRIDE) : 0);
            // Step and tapers start at values unrelated to from_hz. A running lane that the move
            // leaves out then fails the comparison, and the idle lane must still hold them
            // afterwards.
            lanes.step[k] = 0.125;
            lanes.taper_l[k] = 0.5f;
            lanes.taper_r[k] = 0.5f;
        }
        const UnisonLanes before = lanes;
        bool has_richer = false;
        ASSERT_EQ(move_lane_steps(lanes, steps, c.to_hz_l, c.to_hz_r, c.pitch, c.sr, has_richer), c.is_taken) << c.name;
        if (!c.is_taken) {
            // Compares the whole struct, idle lanes included. With a good left and a bad right
            // frequency this means that both have to be checked before the first write.
            EXPECT_EQ(std::memcmp(&lanes, &before, sizeof lanes), 0) << c.name << ": refused, yet written";
            continue;
        }
        bool any_fades = false;
        for (std::size_t k = 0; k < 7; ++k) {
            if (k == IDLE) {
                EXPECT_TRUE(same_bits(lanes.step[k], before.step[k]) && lanes.level[k] == before.level[k] &&
                            same_bits(lanes.taper_l[k], before.taper_l[k]))
                    << c.name << ": a lane that does not run was written";
                continue;
            }
            // Multiplied in the order ratio, frequency, pitch; another order may round to a
            // different last bit and fail the comparison.
            const double hz_l = steps.ratio[k] * c.to_hz_l * c.pitch;
            const double hz_r = steps.ratio[k] * c.to_hz_r * c.pitch;
            // Level and step follow the left channel alone; the right frequency only decides its
            // own taper. For 23300 and 23900 Hz lane 3 has tapers of about 0.58 and 0.08 but a
            // single level and step.
            const MipChoice m = choose_mip_level(hz_l, c.sr);
            const auto level = static_cast<std::int32_t>(m.level * GUARDED_STRIDE);
            EXPECT_TRUE(same_bits(lanes.step[k], hz_l / c.sr)) << c.name << ", lane " << k;
            EXPECT_TRUE(same_bits(lanes.taper_l[k], one_voice_taper(hz_l, c.sr))) << c.name << ", lane " << k;
            EXPECT_TRUE(same_bits(lanes.taper_r[k], one_voice_taper(hz_r, c.sr))) << c.name << ", lane " << k;
            EXPECT_EQ(lanes.level[k], level) << c.name << ", lane " << k;
            EXPECT_TRUE(same_bits(lanes.weight[k], m.richer_weight)) << c.name << ", lane " << k;
            EXPECT_EQ(lanes.richer[k], m.richer_weight != 0.0f ? level - static_cast<std::int32_t>(GUARDED_STRIDE) : level)
                << c.name << ", lane " << k;
            // Only running lanes count, so has_richer must not be set on account of a weight left
            // in the idle lane.
            any_fades = any_fades || m.richer_weight != 0.0f;
        }
        EXPECT_EQ(has_richer, any_fades) << c.name;
    }
}

// A moving run reads every frame as move_lane_steps and then
// read_unison_batch would, one frame after another: the sums, and what the
// run leaves in the lanes, their steps and phases. The paths take the quiet
// frames (every lane well inside its level, far below half the rate) apart
// from those where a lane changes level, fades or tapers, so each case
// mixes the two.
struct MovingRunCase {
    const char* name;
    double from_hz, to_hz;  // the left channel glides from one to the other
    double beat_hz;         // the right channel this far above
    double sr;
    std::size_t frames;
};

TEST(UnisonBatch, MovingRunGivesTheBitsOfFrameAfterFrame) {
    if (!use_vector_lanes(true)) GTEST_SKIP() << "no AVX2 here: the lanes are worked out one by one";
    const auto waves = WavetableSet::shared_builtin_waves();
    const float* ladder = waves->guarded_ladder(WAVE_SAW);
    constexpr std::size_t IDLE = 5;
    // The lengths are 64, 70, 129, 130 and 150 frames. Only 64 is a multiple of eight; the others
    // leave one, two or six frames over, so the end of a run is tested too.
    for (const MovingRunCase& c : {MovingRunCase{"a slow drift within every level", 440.0, 441.0, 0.0, 48000.0, 150},
                                   MovingRunCase{"an octave up, across levels", 220.0, 440.0, 0.0, 48000.0, 150},
                                   MovingRunCase{"down into the richer level's fade", 470.0, 380.0, 1.5, 48000.0, 130},
                                   MovingRunCase{"up to half the rate, tapering", 21000.0, 23500.0, 40.0, 48000.0, 70},
                                   MovingRunCase{"out of the taper again", 23400.0, 20000.0, 0.0, 44100.0, 64},
                                   MovingRunCase{"a bass sweep", 30.0, 90.0, 0.5, 96000.0, 129}}) {
        UnisonLanes lanes;
        LaneSteps steps;
        for (std::size_t k = 0; k < BATCH_LANES; ++k) {
            steps.ratio[k] = std::exp2(0.004 * (static_cast<double>(k) - 3.0));
            lanes.active[k] = k < 7 && k != IDLE ? -1 : 0;
            // The lanes start out as from_hz at the case's own rate demands, which is also the
            // path's first left frequency before the pitch wobble.
            const MipChoice m = choose_mip_level(c.from_hz * steps.ratio[k], c.sr);
            lanes.level[k] = static_cast<std::int32_t>(m.level * GUARDED_STRIDE);
            lanes.weight[k] = m.richer_weight;
            lanes.richer[k] = lanes.level[k] - (m.richer_weight != 0.0f ? static_cast<std::int32_t>(GUARDED_STRIDE) : 0);
            lanes.step[k] = c.from_hz * steps.ratio[k] / c.sr;
            lanes.taper_l[k] = 0.75f;  // the lane that does not run keeps these
            lanes.taper_r[k] = 0.25f;
            // Fade and gains differ from lane to lane, and the left gain falls while the right one
            // rises. Mixing up lanes or channels therefore changes the sums.
            lanes.fade[k] = 0.5f + 0.07f * static_cast<float>(k);
            lanes.gain_l[k] = 1.0f - 0.1f * static_cast<float>(k);
            lanes.gain_r[k] = 0.4f + 0.1f * static_cast<float>(k);
        }
        Stack run{lanes, {}, {}};
        for (std::size_t k = 0; k < 8; ++k) {
            // Phases from 0 to 0.7, so the lanes read at different places and wrap in different
            // frames. The last one is the guard.
            run.phase[k] = 0.1 * static_cast<double>(k);
            run.phase_r[k] = run.phase[k];
        }
        Stack frames = run;
        // Each path gets its own copy, so whatever one of them may leave in its steps can't reach
        // the other.
        LaneSteps frame_steps = steps;
        std::vector<MovingFrame> path(c.frames);
        for (std::size_t f = 0; f < c.frames; ++f) {
            // Dividing by the frame count stops the glide one step short of the target: from 440
            // to 441 Hz over 150 frames the last value is about 440.993.
            const double hz = c.from_hz + (c.to_hz - c.from_hz) * static_cast<double>(f) / static_cast<double>(c.frames);
            // The pitch ratio sways by one part in ten thousand with a period of about 63 frames,
            // so the lanes' frequencies keep moving even where the glide is slow.
            path[f] = {hz, hz + c.beat_hz, 1.0 + 1e-4 * std::sin(0.1 * static_cast<double>(f))};
        }

        std::vector<std::array<float, 2>> sums(c.frames);
        bool has_richer = false;
        // The return value is the number of frames read. It must be all of them, otherwise the
        // comparison below would look at sums that were never filled.
        ASSERT_EQ(read_unison_batch_moving(run.lanes, steps, run.phase.data(), run.phase_r.data(), ladder, 0.0, 0.0,
                                           path, c.sr, sums, has_richer),
                  c.frames)
            << c.name;
        bool frame_richer = false;
        for (std::size_t f = 0; f < c.frames; ++f) {
            // The move comes before the read, so each frame already sounds with its own step,
            // level and tapers. The other order would lag one frame behind the run.
            ASSERT_TRUE(move_lane_steps(frames.lanes, frame_steps, path[f].hz_l, path[f].hz_r, path[f].pitch_ratio,
                                        c.sr, frame_richer))
                << c.name;
            const std::array<float, 2> expected = read_unison_batch(frames.lanes, frames.phase.data(),
                                                                    frames.phase_r.data(), ladder, 0.0, 0.0, frame_richer);
            ASSERT_TRUE(same_bits(sums[f][0], expected[0]) && same_bits(sums[f][1], expected[1]))
                << c.name << ", frame " << f;
        }
        // Describes the lanes after the last frame only: a fade that came and went during the run
        // must not leave the flag set.
        EXPECT_EQ(has_richer, frame_richer) << c.name;
        for (std::size_t k = 0; k < 8; ++k) {
            EXPECT_TRUE(same_bits(run.phase[k], frames.phase[k]) && same_bits(run.phase_r[k], frames.phase_r[k]))
                << c.name << ", lane " << k;
        }
        // Covers steps, levels, weights, tapers and terms in one comparison, including the idle
        // lane, which must still have its tapers of 0.75 and 0.25.
        EXPECT_EQ(std::memcmp(&run.lanes, &frames.lanes, sizeof run.lanes), 0) << c.name << ": the lanes differ";
    }
}

}  // namespace
}  // namespace audio::dsp

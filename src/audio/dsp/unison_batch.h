// The unison voices of one instance read together: their phases stepped, the
// band-limited table read with cubic interpolation and each voice's term of
// the stack's sum formed, eight lanes at once in vector registers where the
// processor has AVX2. Every lane does the operations of the one-voice reader
// in the same order, so the results are the same bits.
// Audio thread: nothing here allocates or locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace audio::dsp {

inline constexpr std::size_t BATCH_LANES = 8;  // lane k is unison voice k; lane 7 never runs

// What the lanes read with, kept with the instance and written only when a
// value moves, so that the reads find it settled in memory. Lanes that do
// not run still read, so every field holds a harmless value from the start.
struct alignas(32) UnisonLanes {
    std::int64_t active[BATCH_LANES]{};  // -1 where the voice runs this frame
    double step[BATCH_LANES]{};          // cycles per sample
    std::int32_t level[BATCH_LANES]{};   // first sample of the level read, in a guarded ladder (level x GUARDED_STRIDE)
    std::int32_t richer[BATCH_LANES]{};  // of the richer level, or `level` again without a fade
    float weight[BATCH_LANES]{};         // share of the richer level
    float taper_l[BATCH_LANES]{};
    float taper_r[BATCH_LANES]{};
    float fade[BATCH_LANES]{};
    float gain_l[BATCH_LANES]{};
    float gain_r[BATCH_LANES]{};
    float term_l[BATCH_LANES]{};  // out: sample x taper x fade x spread gain x sqrt(1/2)
    float term_r[BATCH_LANES]{};
    bool is_valid = false;  // false until the batch path has written every lane
};

// What a stack whose voices stand (fades, positions, detune and spread as
// they were) needs to follow a moving frequency alone: each lane's detune
// ratio, and the bounds of the level it reads (see MipBounds).
struct alignas(32) LaneSteps {
    double ratio[BATCH_LANES]{};
    double lo[BATCH_LANES]{};
    double hi[BATCH_LANES]{};
    double fade_start[BATCH_LANES]{};
    double fade_span[BATCH_LANES]{};
    // Frequencies between which a lane certainly keeps its level and does
    // not fade, at the rate `quiet_rate` (0: not worked out).
    double quiet_lo[BATCH_LANES]{};
    double quiet_hi[BATCH_LANES]{};
    double quiet_rate = 0.0;
    bool has_bounds = false;  // the bounds belong to the lanes' levels
};

// The step, tapers, level and richer weight of every running lane for the
// frequencies ratio x hz_l x pitch_ratio (and x hz_r for the right taper),
// the same bits as the one-voice path's choice lane by lane; `has_richer`
// tells whether a running lane fades towards a richer level. A lane whose
// harmonics left its level's bounds chooses again. False, with nothing
// written, without AVX2, when a frequency is neither +0 nor a positive
// finite number or when the rate is not a positive finite number: the
// caller then works the lanes out one by one.
bool move_lane_steps(UnisonLanes& lanes, LaneSteps& steps, double hz_l, double hz_r, double pitch_ratio,
                     double sample_rate_hz, bool& has_richer);

// One frame's frequencies for read_unison_batch_moving.
struct MovingFrame {
    double hz_l = 0.0;
    double hz_r = 0.0;
    double pitch_ratio = 1.0;
};

// Frame after frame, move_lane_steps with frames[f] and then
// read_unison_batch, the sums into sums[f], `has_richer` as the last frame
// done left it. Returns the frames done: the first frame that
// move_lane_steps refuses, and every one after it, is left to the caller
// (all of them without AVX2).
std::size_t read_unison_batch_moving(UnisonLanes& lanes, LaneSteps& steps, double* phase, double* phase_r,
                                     const float* table, double offset, double delay,
                                     std::span<const MovingFrame> frames, double sample_rate_hz,
                                     std::span<std::array<float, 2>> sums, bool& has_richer);

// Steps the phases of the running lanes (`phase`, seven voices and a spare
// eighth slot that keeps its value; `phase_r`
// takes the same values), reads `table` (a whole guarded ladder, see
// WavetableSet::guarded_ladder) at each
// stepped phase plus `offset`, then `delay` when it is not 0, and forms the
// two terms of each lane. `has_richer`: some lane fades towards a richer level.
// Returns the sums of the running lanes' terms, left and right, each taken
// in voice order from +0.
std::array<float, 2> read_unison_batch(UnisonLanes& lanes, double* phase, double* phase_r, const float* table,
                                       double offset, double delay, bool has_richer);
// Two neighbouring frames of an imported table, each a ladder of 20 levels
// of one 2048-sample cycle without guard samples, and how far the reading
// morphs from the first towards the second. A one-frame table has no second.
struct FramePair {
    const float* first = nullptr;
    const float* second = nullptr;
    float share = 0.0f;
};

// read_unison_batch for an imported table: each lane reads both frames at
// its level (and its richer one) and morphs between them as the one-voice
// reader of a frame set does, the same bits.
std::array<float, 2> read_unison_frames(UnisonLanes& lanes, double* phase, double* phase_r, const FramePair& frames,
                                        double offset, double delay, bool has_richer);
// read_unison_batch_moving for an imported table: each frame move_lane_steps
// with frames[f], then read_unison_frames of `pair`, which stands while the
// table position does. The same return and fallback.
std::size_t read_unison_frames_moving_pitch(UnisonLanes& lanes, LaneSteps& steps, double* phase, double* phase_r,
                                            const FramePair& pair, double offset, double delay,
                                            std::span<const MovingFrame> frames, double sample_rate_hz,
                                            std::span<std::array<float, 2>> sums, bool& has_richer);
// sums.size() frames of read_unison_frames with the same lanes, frames,
// offset and delay, frame f's sums into sums[f].
void read_unison_frames_run(UnisonLanes& lanes, double* phase, double* phase_r, const FramePair& frames,
                            double offset, double delay, bool has_richer, std::span<std::array<float, 2>> sums);
// sums.size() frames of read_unison_frames with the same lanes, the two
// frames `first` and `second`, offset and delay, frame f morphing by
// shares[f]: a position that moves between the same two frames.
void read_unison_frames_moving(UnisonLanes& lanes, double* phase, double* phase_r, const float* first,
                               const float* second, std::span<const float> shares, double offset, double delay,
                               bool has_richer, std::span<std::array<float, 2>> sums);
// sums.size() frames of read_unison_batch with the same lanes, table,
// offset and delay, frame f's sums into sums[f]: the same bits, with the
// phases and the lanes' settings kept in registers from frame to frame.
void read_unison_batch_run(UnisonLanes& lanes, double* phase, double* phase_r, const float* table, double offset,
                           double delay, bool has_richer, std::span<std::array<float, 2>> sums);
// Tests only, never while audio runs: takes the AVX2 paths (where the
// processor has AVX2; the library chooses them when it loads) or the x86-64
// baseline's, so that the two can be set side by side on one machine.
// Returns whether the AVX2 paths are now taken.
bool use_vector_lanes(bool on);
// Those sums from the terms in `lanes`.
std::array<float, 2> sum_terms(const UnisonLanes& lanes);
// The same one lane after another with the one-voice arithmetic, whatever
// the processor: what machines without AVX2 run, and what the vector path
// must equal bit for bit.
void read_unison_batch_one_by_one(UnisonLanes& lanes, double* phase, double* phase_r, const float* table,
                                  double offset, double delay);

}  // namespace audio::dsp

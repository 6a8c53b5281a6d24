// The unison voices of one instance read together: their phases stepped, the
// band-limited table read with cubic interpolation and each voice's term of
// the stack's sum formed, up to eight voices at once in vector registers
// where the processor has AVX2. Every lane does the operations of the
// one-voice reader in the same order, so the results are the same bits.
// Audio thread: nothing here allocates or locks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio::dsp {

inline constexpr std::size_t BATCH_LANES = 8;

// Lanes past `count` are read too, so they must hold harmless values
// (clear() gives them).
struct alignas(32) UnisonBatch {
    double phase[BATCH_LANES];  // in: the last phase; out: the stepped one
    double step[BATCH_LANES];   // cycles per sample
    std::int32_t level[BATCH_LANES];   // first sample of the level read
    std::int32_t richer[BATCH_LANES];  // of the richer level, or `level` again without a fade
    float weight[BATCH_LANES];         // share of the richer level
    float taper_l[BATCH_LANES];
    float taper_r[BATCH_LANES];
    float fade[BATCH_LANES];
    float gain_l[BATCH_LANES];
    float gain_r[BATCH_LANES];
    float term_l[BATCH_LANES];  // out: sample x taper x fade x spread gain x sqrt(1/2)
    float term_r[BATCH_LANES];
    std::size_t count = 0;
    bool has_richer = false;

    void clear();
};

// Steps every lane's phase, reads `table` (a whole ladder of levels) at the
// stepped phase plus `offset`, then `delay` when it is not 0, and forms the
// two terms of each lane.
void read_unison_batch(UnisonBatch& b, const float* table, double offset, double delay);

}  // namespace audio::dsp

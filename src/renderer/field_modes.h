// The field pass's table of modes, made on the CPU once a frame. What a mode
// adds to the field is the same at every texel but for its shape, so its
// phase terms (the cosine and sine of where it stands in its cycle and of
// its starting phase) and the frequency group its energy joins are worked
// out here once instead of at each of the field's 262,144 texels. The modes
// are listed group by group (the plate's envelope sums each group before it
// squares it), the travelling ripples last; within a group the modes of one
// shape come together, so that the pass works each shape out once.
#pragma once

#include <array>
#include <cstdint>

#include "cymatics/field_uniforms.h"

namespace renderer {

struct FieldModeTable {
    std::uint32_t plain = 0;  // modes before the ripples
    std::uint32_t count = 0;  // all modes
    std::uint32_t unused[2] = {};
    // The block's own lanes, but for two of the modes before the ripples:
    // b.y is 1 on the last mode of its group, else 0; a.w is the number of
    // modes of the run of one shape that the mode starts, else 0.
    std::array<cymatics::FieldVec4, cymatics::MAX_FIELD_MODES> a{};
    std::array<cymatics::FieldVec4, cymatics::MAX_FIELD_MODES> b{};
    // cos and sin of the phase now, cos and sin of the starting phase.
    std::array<cymatics::FieldVec4, cymatics::MAX_FIELD_MODES> phase{};
};
static_assert(sizeof(FieldModeTable) == 16 + 3 * 16 * cymatics::MAX_FIELD_MODES);

// At most this many frequency groups; later frequencies join the last.
inline constexpr std::size_t FIELD_GROUPS = 8;

// The table for the block as the field pass reads it at `u.time`.
FieldModeTable field_mode_table(const cymatics::FieldUniforms& u);

}  // namespace renderer

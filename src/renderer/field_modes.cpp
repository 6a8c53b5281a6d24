#include "renderer/field_modes.h"

#include <algorithm>
#include <cmath>

namespace renderer {

namespace {

// The travelling ripples: their phase varies over the field, and their
// energy joins no group.
bool is_ripple(const cymatics::FieldVec4& b) { return !(b.x < 3.5f); }

}  // namespace

FieldModeTable field_mode_table(const cymatics::FieldUniforms& u) {
    FieldModeTable table;
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(u.num_modes, cymatics::MAX_FIELD_MODES));
    // Each mode joins the first group whose frequency lies within 1e-4 of its
    // own, else opens the next one while there are fewer than eight; the
    // liquids' field keeps no groups.
    std::array<std::uint32_t, cymatics::MAX_FIELD_MODES> group{};
    std::array<float, FIELD_GROUPS> keys{};
    std::uint32_t groups = 0;
    if (u.substance == cymatics::SUBSTANCE_PLATE) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (is_ripple(u.mode_b[i])) continue;
            const float frequency = u.mode_a[i].w;
            std::uint32_t slot = FIELD_GROUPS;
            for (std::uint32_t k = 0; k < groups && slot == FIELD_GROUPS; ++k) {
                if (std::fabs(keys[k] - frequency) < 1e-4f) slot = k;
            }
            if (slot == FIELD_GROUPS) {
                if (groups < FIELD_GROUPS) {
                    slot = groups;
                    keys[groups++] = frequency;
                } else {
                    slot = FIELD_GROUPS - 1;
                }
            }
            group[i] = slot;
        }
    }
    std::uint32_t at = 0;
    const auto put = [&](std::uint32_t i) {
        const cymatics::FieldVec4& a = u.mode_a[i];
        const cymatics::FieldVec4& b = u.mode_b[i];
        const float phi = a.w * u.time + b.y;
        table.a[at] = a;
        table.b[at] = b;
        table.phase[at] = {std::cos(phi), std::sin(phi), std::cos(b.y), std::sin(b.y)};
        ++at;
    };
    for (std::uint32_t g = 0; g < std::max(groups, 1u); ++g) {
        const std::uint32_t first = at;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!is_ripple(u.mode_b[i]) && group[i] == g) put(i);
        }
        for (std::uint32_t k = first; k < at; ++k) table.b[k].y = k + 1 == at ? 1.0f : 0.0f;
    }
    table.plain = at;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (is_ripple(u.mode_b[i])) put(i);
    }
    table.count = at;
    return table;
}

}  // namespace renderer

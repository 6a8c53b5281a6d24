#include "renderer/field_modes.h"

#include <algorithm>
#include <cmath>

namespace renderer {

namespace {

// The travelling ripples: their phase varies over the field, and their
// energy joins no group.
bool is_ripple(const cymatics::FieldVec4& b) { return !(b.x < 3.5f); }

int family(const cymatics::FieldVec4& b) { return b.x < 0.5f ? 0 : b.x < 1.5f ? 1 : 2; }

// Whether two modes share the part of their shape the pass works out once
// for a run: a polar mode's radial part (its angle comes with each mode), a
// plate mode's factors along its first number (p0), a plane wave's whole.
bool same_shape(const cymatics::FieldVec4& a0, const cymatics::FieldVec4& b0, const cymatics::FieldVec4& a1,
                const cymatics::FieldVec4& b1) {
    const int f = family(b0);
    if (f != family(b1) || a0.x != a1.x) return false;
    if (f == 1) return true;
    if (a0.y != a1.y) return false;
    return f == 2 ? b0.z == b1.z : b0.w == b1.w;
}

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
    std::array<bool, cymatics::MAX_FIELD_MODES> placed{};
    const auto put = [&](std::uint32_t i) {
        placed[i] = true;
        const cymatics::FieldVec4& a = u.mode_a[i];
        const cymatics::FieldVec4& b = u.mode_b[i];
        const float phi = a.w * u.time + b.y;
        table.a[at] = a;
        table.b[at] = b;
        table.phase[at] = {std::cos(phi), std::sin(phi), std::cos(b.y), std::sin(b.y)};
        ++at;
    };
    // Within a group, the modes of one shape follow each other as a run,
    // which the pass works that shape out once for; a.w of a run's first mode
    // holds its length (the frequency is in the phase terms already).
    for (std::uint32_t g = 0; g < std::max(groups, 1u); ++g) {
        const std::uint32_t first = at;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (is_ripple(u.mode_b[i]) || group[i] != g || placed[i]) continue;
            const std::uint32_t run = at;
            put(i);
            for (std::uint32_t k = i + 1; k < count; ++k) {
                if (!is_ripple(u.mode_b[k]) && group[k] == g && !placed[k] &&
                    same_shape(u.mode_a[i], u.mode_b[i], u.mode_a[k], u.mode_b[k]))
                    put(k);
            }
            for (std::uint32_t k = run; k < at; ++k) table.a[k].w = k == run ? static_cast<float>(at - run) : 0.0f;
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

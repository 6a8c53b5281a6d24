// Ring-down of released plate modes.
#include "cymatics/ring_down.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "cymatics/mode_frequency.h"

namespace cymatics {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2.0f * PI;

bool near(float a, float b) { return std::fabs(a - b) < 1e-4f; }

// Removing the nearest whole turn leaves a distance between 0 and pi. Phases 6.2 and 0.1 differ by
// 6.1, which becomes about 0.18.
float wrapped_phase_distance(float a, float b) {
    const float delta = a - b;
    return std::fabs(delta - TWO_PI * std::round(delta / TWO_PI));  // round: half away from zero
}

}  // namespace

// At 0.345 kg/m^2 and 800 N/m both powers are 1 and the result is 180; the default plate gives
// about 208.
float plate_quality_factor(const PhysicalParams& p) {
    const float rho_h = std::fmax(p.density * p.thickness, 1e-6f);
    return 180.0f * std::pow(rho_h / 0.345f, 0.4f) * std::pow(p.tension / 800.0f, -0.2f);
}

// Works in two passes, because each mode's rate is scaled from the lowest frequency present, which
// must be known first. The rate is pi * f_min * (f / f_min)^exponent / q: exponent 0 fades all
// these modes alike, exponent 1 gives pi * f / q.
void decay_modes(const PhysicalParams& p, FieldUniforms& held, float dt, float damping, float exponent) {
    if (held.num_modes == 0 || !(dt > 0.0f)) return;
    const std::size_t count = std::min<std::size_t>(held.num_modes, MAX_FIELD_MODES);
    std::array<float, MAX_FIELD_MODES> freq{};
    float f_min = INFINITY;
    for (std::size_t i = 0; i < count; ++i) {
        freq[i] = uniform_mode_frequency(p, held.mode_b[i].x, held.mode_a[i].x, held.mode_a[i].y).value_or(0.0f);
        if (freq[i] > 20.0f) f_min = std::fmin(f_min, freq[i]);
    }
    // With no mode above 20 Hz, f_min is still infinite and the second test leaves the weights
    // untouched.
    if (!(f_min >= 20.0f) || !(f_min < 20000.0f)) return;
    const float exp_p = std::fmax(exponent, 0.0f);
    const float q = std::fmax(std::fmax(damping, 0.05f) * plate_quality_factor(p), 1.0f);
    for (std::size_t i = 0; i < count; ++i) {
        // Modes without a frequency were entered as 0 and keep their weight here.
        if (!(freq[i] > 20.0f)) continue;
        held.mode_a[i].z *= std::exp(-dt * PI * f_min * std::pow(freq[i] / f_min, exp_p) / q);
    }
}

void ring_down_superpose(const PhysicalParams& p, FieldUniforms& held, const FieldUniforms& current, float dt,
                         float damping, float exponent) {
    // The lanes of a mode only compare within one shape and substance, so after a change of either
    // the held modes are dropped at once.
    if (held.shape != current.shape || held.substance != current.substance) {
        held = current;
        return;
    }
    decay_modes(p, held, dt, damping, exponent);

    FieldUniforms merged = current;
    std::size_t count = std::min<std::size_t>(current.num_modes, MAX_FIELD_MODES);
    // Marks slots already matched to or filled by a held mode. A claimed slot can neither absorb a
    // second held mode nor be evicted for one.
    std::array<bool, MAX_FIELD_MODES> claimed{};
    const std::size_t held_count = std::min<std::size_t>(held.num_modes, MAX_FIELD_MODES);
    for (std::size_t j = 0; j < held_count; ++j) {
        const FieldVec4& ha = held.mode_a[j];
        const FieldVec4& hb = held.mode_b[j];
        // Modes that have faded this far are left out of the merge, which frees their slots.
        if (std::fabs(ha.z) < 1e-5f) continue;
        std::size_t found = count;
        float best = INFINITY;
        for (std::size_t k = 0; k < count; ++k) {
            if (claimed[k]) continue;
            const FieldVec4& ma = merged.mode_a[k];
            const FieldVec4& mb = merged.mode_b[k];
            if (!(std::fabs(mb.x - hb.x) < 0.5f) || !near(ma.x, ha.x) || !near(ma.y, ha.y) || !near(mb.z, hb.z) ||
                !near(mb.w, hb.w)) {
                continue;
            }
            // The phase is not part of the match, so several slots may qualify; the one nearest in
            // phase is taken.
            const float d = wrapped_phase_distance(mb.y, hb.y);
            if (d < best) {
                best = d;
                found = k;
            }
        }
        if (found < count) {
            claimed[found] = true;
            // The stronger mode takes the whole slot, phase and speed included. Weights are not
            // summed, so a sustained note does not grow from frame to frame: held 0.4 against
            // current 0.3 stays 0.4.
            if (std::fabs(ha.z) > std::fabs(merged.mode_a[found].z)) {
                merged.mode_a[found] = ha;
                merged.mode_b[found] = hb;
            }
        } else if (count < MAX_FIELD_MODES) {
            merged.mode_a[count] = ha;
            merged.mode_b[count] = hb;
            claimed[count] = true;
            ++count;
        } else {
            // The block is full, so a held mode can only replace the weakest unclaimed current
            // mode, and only when it is stronger. MAX_FIELD_MODES stands for none found.
            std::size_t weakest = MAX_FIELD_MODES;
            for (std::size_t k = 0; k < count; ++k) {
                if (claimed[k]) continue;
                if (weakest == MAX_FIELD_MODES || std::fabs(merged.mode_a[k].z) < std::fabs(merged.mode_a[weakest].z)) {
                    weakest = k;
                }
            }
            if (weakest < MAX_FIELD_MODES && std::fabs(ha.z) > std::fabs(merged.mode_a[weakest].z)) {
                merged.mode_a[weakest] = ha;
                merged.mode_b[weakest] = hb;
                claimed[weakest] = true;
            }
        }
    }
    merged.num_modes = static_cast<std::uint32_t>(count);
    // Excitation and drive gain must follow the merged weights, since those copied from the
    // current block leave out the ringing modes. Weights 0.5 and 0.3 give 0.8 and a gain of
    // 0.0136.
    float sum = 0.0f;
    for (std::size_t k = 0; k < count; ++k) sum += std::fabs(merged.mode_a[k].z);
    merged.excitation = std::fmin(sum, 1.0f);
    merged.drive_gain = 0.017f * merged.excitation;
    held = merged;
}

}  // namespace cymatics

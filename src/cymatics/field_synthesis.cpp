// Modal field synthesis: partials in, one field block out, every frame from
// scratch.
#include "cymatics/field_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "cymatics/mode_frequency.h"
#include "cymatics/ring_down.h"
#include "free_disc/free_disc.h"
#include "free_plate/free_plate.h"

namespace cymatics {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2.0f * PI;
constexpr float HALF_PI = PI / 2.0f;
constexpr float GRAVITY = 9.806f;
// The largest wavenumber the search in faraday_wavenumber tries; a drive too fast for it gets this
// value back unchanged.
constexpr float MAX_WAVENUMBER = 60000.0f;
// The cut for every case but the free-edge square plate, liquids included.
constexpr std::size_t MAX_PLATE_MODES = 24;

// A partial after the cleaning of step 1. Its omega is the speed of the drawn motion, not TWO_PI
// times f, and its phase carries the beat against a close neighbour. The field order matters: the
// structured bindings below unpack it by position.
struct KeptPartial {
    float f;
    float amplitude;
    float omega = 0.0f;
    float phase = 0.0f;
};

// Keeps the sign, so -1.25 gives -0.25; times TWO_PI that is still the right angle for a sine or
// cosine.
float frac(float x) { return x - std::trunc(x); }

float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Abramowitz-Stegun 9.4.1 and 9.4.3.
float bessel_j0(float x) {
    const float ax = std::fabs(x);
    // Up to 3 the polynomial in (x/3)^2 holds; beyond it the amplitude and phase form in 3/|x|
    // takes over. J0 is even, so the sign of x can be dropped for both.
    if (ax <= 3.0f) {
        const float y = (x / 3.0f) * (x / 3.0f);
        return 1.0f + y * (-2.2499997f + y * (1.2656208f + y * (-0.3163866f +
                      y * (0.0444479f + y * (-0.0039444f + y * 0.0002100f)))));
    }
    const float y = 3.0f / ax;
    const float f0 = 0.79788456f + y * (-0.00000077f + y * (-0.00552740f + y * (-0.00009512f +
                     y * (0.00137237f + y * (-0.00072805f + y * 0.00014476f)))));
    const float t0 = ax - 0.78539816f + y * (-0.04166397f + y * (-0.00003954f + y * (0.00262573f +
                     y * (-0.00054125f + y * (-0.00029333f + y * 0.00013558f)))));
    return f0 * std::cos(t0) / std::sqrt(ax);
}

// Abramowitz-Stegun 9.4.4 and 9.4.6.
float bessel_j1(float x) {
    const float ax = std::fabs(x);
    if (ax <= 3.0f) {
        const float y = (x / 3.0f) * (x / 3.0f);
        return x * (0.5f + y * (-0.56249985f + y * (0.21093573f + y * (-0.03954289f +
                    y * (0.00443319f + y * (-0.00031761f + y * 0.00001109f))))));
    }
    const float y = 3.0f / ax;
    const float f1 = 0.79788456f + y * (0.00000156f + y * (0.01659667f + y * (0.00017105f +
                     y * (-0.00249511f + y * (0.00113653f + y * -0.00020033f)))));
    const float t1 = ax - 2.35619449f + y * (0.12499612f + y * (0.00005650f + y * (-0.00637879f +
                     y * (0.00074348f + y * (0.00079824f + y * -0.00029166f)))));
    const float j = f1 * std::cos(t1) / std::sqrt(ax);
    // J1 is odd and the far form was computed from |x|, so the sign has to be put back here; the
    // near form gets it from its factor x.
    return x < 0.0f ? -j : j;
}

// Largest |J_n| over x, for the exciter's focus.
float bessel_peak(std::uint32_t n) {
    constexpr float PEAKS[8] = {1.0f, 0.5819f, 0.4865f, 0.4344f, 0.3997f, 0.3741f, 0.3541f, 0.3379f};
    // The formula continues the table: n = 8 gives 0.337, just under the last entry of 0.3379.
    return n < 8 ? PEAKS[n] : 0.6749f / std::cbrt(static_cast<float>(n));
}

// Resonance of a mode at f_mode against a partial at f with half-width
// gamma, (gamma^2 / (d^2 + gamma^2))^2.2, written so that a partial near the
// top of the float range cannot overflow gamma^2 into inf / inf.
float resonance(float f_mode, float f, float gamma) {
    // A mode one gamma away answers with 0.5^2.2, about 0.22: for a partial at 1000 Hz, gamma is
    // 12 Hz, so that is a mode at 988 or 1012 Hz.
    const float u = (f_mode - f) / gamma;
    return std::pow(1.0f / (u * u + 1.0f), 2.2f);
}

// float -> count with saturation: the bounds are small, the inputs may not be.
int clamp_count(float v, int lo, int hi) {
    // The negated test also sends NaN to the lower bound. Both bounds are checked before the cast
    // because converting a float outside the range of int is undefined.
    if (!(v >= static_cast<float>(lo))) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int>(v);
}

// Angular frequency of a surface wave with wavenumber k, from surface tension, gravity and finite
// depth. It rises with k, which the bisection in faraday_wavenumber relies on.
float omega_of_k(const PhysicalParams& p, float k) {
    const float s = p.surface_tension / p.liquid_density;
    return std::sqrt((s * k * k * k + GRAVITY * k) * std::tanh(k * p.liquid_depth));
}

float vessel_radius(const PhysicalParams& p) { return effective_radius(p.plate_size, p.vessel_shape); }

// An absolute tolerance, tied to the grid of cell_index: a wider one would let equal modes lie
// more than one cell apart, where ModeList::add does not look.
bool near(float a, float b) { return std::fabs(a - b) < 1e-4f; }

// The frame's constants of the resonance branches (membrane modes of the
// polar shapes, Chladni modes of the square and the rectangle).
struct ResonanceFrame {
    // Held by reference, so the frame must not outlive the parameters it was built from. ex and ey
    // are clamped per axis for the box shapes, while r_e and theta_e come from the position
    // limited to the disc.
    const PhysicalParams& p;
    float plate_l;
    float plate_w;
    float c_m;
    float g;  // exciter focus
    float ex, ey;
    float r_e, theta_e;
};

// Calls sink(candidate, f_mode, focus) for every mode the branch weighs
// against the partial, before the threshold: the candidate's weight is
// amplitude x resonance x focus in float, as the figure uses it.
template <class Sink>
void resonant_modes(const ResonanceFrame& r, const KeptPartial& partial, Sink&& sink) {
    const PhysicalParams& p = r.p;
    const auto [f, amp, omega, phi] = partial;
    // The width is 1.2 % of the frequency, but at least 1.5 Hz; the two meet at 125 Hz.
    const float gamma = std::fmax(0.012f * f, 1.5f);
    if (p.plate_shape == SHAPE_SQUARE || p.plate_shape == SHAPE_RECTANGLE) {
        const bool square = p.plate_shape == SHAPE_SQUARE;
        // On a membrane, m half waves along side L sound at m c / (2 L), so 2 f L / c is the
        // highest index the partial reaches, with two to spare. With f = 1000, L = 0.25 and c = 20
        // that is 25 + 2 = 27. A zero c_m ends at one of the bounds through clamp_count.
        const int count = clamp_count(std::ceil(2.0f * f * std::fmax(r.plate_l, r.plate_w) / r.c_m) + 2.0f, 13, 44);
        // From -1..1 across the plate to 0..1 along each side, the argument the cosines below
        // expect.
        const float hx = (r.ex + 1.0f) / 2.0f;
        const float hy = (r.ey + 1.0f) / 2.0f;
        for (int m = 0; m <= count; ++m) {
            // On the square (m, n) and (n, m) have the same frequency and are joined in one
            // candidate through c, so only n >= m is visited. The rectangle needs both orders.
            for (int n = square ? m : 0; n <= count; ++n) {
                // Index 0, 0 is a constant without nodal lines.
                if (m == 0 && n == 0) continue;
                const float mf = static_cast<float>(m);
                const float nf = static_cast<float>(n);
                const float k =
                    PI * std::sqrt((mf / r.plate_l) * (mf / r.plate_l) + (nf / r.plate_w) * (nf / r.plate_w));
                const float f_mode = frequency_of_wavenumber(p, k);
                float w = amp * resonance(f_mode, f, gamma);
                float focus = 1.0f;
                // The reduction goes into focus as well as w, because far_response rebuilds the
                // weight from focus alone.
                if (m % 2 == 0 && n % 2 == 0) {
                    w *= 0.3f;
                    focus = 0.3f;
                }
                float c = 0.0f;
                // The sign with which the swapped mode is added: 1, 3 sums to 4 and gives +1,
                // while 1, 2 sums to 3 and gives -1. With m = n there is nothing to swap and c
                // stays 0.
                if (square && m != n) c = (m + n) % 4 <= 1 ? 1.0f : -1.0f;
                if (r.g > 0.0f) {
                    // The mode's deflection at the exciter. Dividing by |c| + 1, its largest
                    // possible value, brings it to 0..1, and g blends it with 1: an exciter on a
                    // nodal line at g = 0.5 leaves half the weight, at g = 1 none.
                    const float psi = std::cos(mf * PI * hx) * std::cos(nf * PI * hy) +
                                      c * std::cos(nf * PI * hx) * std::cos(mf * PI * hy);
                    const float position = r.g * std::fmin(std::fabs(psi) / (std::fabs(c) + 1.0f), 1.0f) + 1.0f - r.g;
                    w *= position;
                    focus *= position;
                }
                // Layout shared by the candidates: a holds the two mode numbers, weight and speed;
                // b holds family, temporal phase, spatial phase and partner sign. The index term
                // in the temporal phase keeps the modes of one partial from moving in step.
                sink(WeightedMode{{mf, nf, w, omega}, {FAMILY_CHLADNI, 0.5f * (mf + nf) + phi, 0.0f, c}}, f_mode,
                     focus);
            }
        }
        return;
    }
    // Polar: circle on the Perno rig (or without stiffness), hexagon, triangle.
    const float a = effective_radius(r.plate_l, p.plate_shape);
    // The partial's membrane wavenumber times the radius, which is the Bessel argument at the rim.
    const float x = a * TWO_PI * f / r.c_m;
    // Zeros of a Bessel function lie about PI apart, so x / PI estimates how many fit below x;
    // three more are added as margin.
    const int radial = clamp_count(std::trunc(x / PI) + 3.0f, 13, 40);
    const int angular = clamp_count(std::trunc(x / 2.0f), 12, 24);
    const bool triangle = p.plate_shape == SHAPE_TRIANGLE;
    for (int n = 0; n < angular; ++n) {
        // Only orders that repeat under a third of a turn suit the triangle.
        if (triangle && n % 3 != 0) continue;
        const auto nu = static_cast<std::uint32_t>(n);
        const float nf = static_cast<float>(n);
        for (int m = 1; m <= radial; ++m) {
            const float j = bessel_zero(nu, static_cast<std::uint32_t>(m));
            const float f_mode = frequency_of_wavenumber(p, j / a);
            float w = resonance(f_mode, f, gamma) * amp;
            float focus = 1.0f;
            if (r.g > 0.0f) {
                // Deflection at the exciter's radius relative to the peak of J_n. With the exciter
                // at the centre and g = 1, orders above 0 get focus 0 and only the rings remain.
                const float v = std::fabs(bessel_jn_approx(nu, j * r.r_e));
                focus = r.g * std::fmin(v / bessel_peak(nu), 1.0f) + 1.0f - r.g;
                w *= focus;
            }
            // The spatial phase turns the lobes towards the exciter's angle in proportion to g, so
            // without focus the figure keeps its own orientation.
            sink(WeightedMode{{j, nf, w, omega}, {FAMILY_POLAR, 0.7f * nf + phi, -nf * r.theta_e * r.g, 0.0f}}, f_mode,
                 focus);
        }
    }
}

// A plate driven far from every mode answers weakly: when no partial reaches
// a mode, the figure is drawn from the nearest modes at this share of the
// sounding level.
constexpr float FAR_LEVEL = 0.5f;

// Resonance x focus of a mode in double, which stays comparable for modes
// many widths away, where the float resonance has long lost every digit.
double far_response(const KeptPartial& partial, float f_mode, float focus) {
    // The amplitude is left out: step 5b divides by the strongest response of the same partial and
    // multiplies by the amplitude afterwards.
    const double gamma = std::fmax(0.012f * partial.f, 1.5f);
    const double u = (static_cast<double>(f_mode) - partial.f) / gamma;
    return focus * std::pow(1.0 / (u * u + 1.0), 2.2);
}

}  // namespace

namespace {

// Ends a chain. As the largest index value it also starts the search for the smallest match in
// ModeList::add.
constexpr std::uint32_t NO_MODE = 0xFFFF'FFFFu;
// Lanes beyond this (or not finite) share one cell, searched linearly.
constexpr double CELLED_LIMIT = 1e9;
// Key reserved for the shared cell; cell_key steps aside when its hash lands on it.
constexpr std::int64_t WIDE_CELL = INT64_MIN;

// Values within 1e-4 of each other fall in the same or a neighbouring cell.
std::int64_t cell_index(float x) { return static_cast<std::int64_t>(std::floor(static_cast<double>(x) * 1e4)); }

// NaN fails the comparison and goes to the shared cell. The limit also keeps the product in
// cell_index within 64 bits, since a cast beyond them would be undefined.
bool is_celled(float x) { return std::fabs(static_cast<double>(x)) < CELLED_LIMIT; }

// One key per (a.x, a.y) cell; two cells sharing a key only lengthen a chain.
std::int64_t cell_key(std::int64_t cx, std::int64_t cy) {
    // Multiplied as unsigned, where overflow wraps; in signed arithmetic it would be undefined.
    const auto key = static_cast<std::int64_t>(static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ull ^
                                               static_cast<std::uint64_t>(cy));
    return key == WIDE_CELL ? WIDE_CELL + 1 : key;
}

// Weight and speed are not compared, so two partials on one mode merge even when their speeds
// differ. Phases are compared as plain numbers: a full turn apart counts as different.
bool same_mode(const WeightedMode& m, const WeightedMode& c) {
    return m.b.x == c.b.x && near(m.a.x, c.a.x) && near(m.a.y, c.a.y) && near(m.b.y, c.b.y) &&
           near(m.b.z, c.b.z) && near(m.b.w, c.b.w);
}

}  // namespace

void ModeList::reserve(std::size_t n) {
    modes_.reserve(n);
    previous_in_cell_.reserve(n);
}

// Merges a candidate into the earliest equal mode or appends it. The result matches a linear
// search from the front, but only the cells that can hold a match are visited. The earliest match
// is needed because closeness within a tolerance is not transitive, so another choice could change
// the sums.
void ModeList::add(const WeightedMode& c) {
    const bool celled = is_celled(c.a.x) && is_celled(c.a.y);
    const std::int64_t cx = celled ? cell_index(c.a.x) : 0;
    const std::int64_t cy = celled ? cell_index(c.a.y) : 0;
    const std::int64_t cell = celled ? cell_key(cx, cy) : WIDE_CELL;
    std::uint32_t first = NO_MODE;
    const auto search = [&](std::int64_t key) {
        const auto it = last_in_cell_.find(key);
        if (it == last_in_cell_.end()) return;
        // Chains run from the newest mode to the oldest, hence the test for a smaller index
        // instead of stopping at the first match. If two neighbour cells share a key, the chain is
        // walked twice with the same outcome.
        for (std::uint32_t i = it->second; i != NO_MODE; i = previous_in_cell_[i]) {
            if (i < first && same_mode(modes_[i], c)) first = i;
        }
    };
    if (!celled) {
        search(WIDE_CELL);
    } else {
        // Values within the tolerance can straddle a cell border, as 2.00009 and 2.00011 do with
        // cells 20000 and 20001, so the neighbours in both directions are searched too.
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) search(cell_key(cx + dx, cy + dy));
        }
    }
    if (first != NO_MODE) {
        // Only the weight adds up; speed and phases stay those of the mode found first.
        modes_[first].a.z += c.a.z;
        return;
    }
    const auto index = static_cast<std::uint32_t>(modes_.size());
    modes_.push_back(c);
    // The new mode becomes the head of its cell's chain and links to the former head.
    // previous_in_cell_ must grow with each push to modes_, as both are read with the same index.
    auto [it, inserted] = last_in_cell_.try_emplace(cell, index);
    previous_in_cell_.push_back(inserted ? NO_MODE : it->second);
    it->second = index;
}

// Hands the modes over and leaves the list empty. The chains must go too, or a later add would
// follow indices into modes that are no longer there.
std::vector<WeightedMode> ModeList::take() {
    previous_in_cell_.clear();
    last_in_cell_.clear();
    return std::move(modes_);
}

// Turns per second grow with pitch in octaves above 55 Hz, from 0.25 to 1.8 eight octaves up at
// 14080 Hz. 440 Hz is three octaves up: 0.25 + 1.55 x 3/8 = 0.83 turns per second, returned in
// radians.
float visual_speed(float f) {
    return TWO_PI * (0.25f + 1.55f * std::clamp(std::log2(std::fmax(f / 55.0f, 1.0f)) / 8.0f, 0.0f, 1.0f));
}

float bessel_jn_approx(std::uint32_t n, float x) {
    if (n == 0) return bessel_j0(x);
    if (n == 1) return bessel_j1(x);
    const float nf = static_cast<float>(n);
    // The upward recurrence below amplifies rounding errors when x is well under n, where the true
    // value is tiny anyway. This exit also keeps x = 0 out of the division. For n = 10 the result
    // is 0 below 3.5, fades in, and is unaltered from 8.
    if (x < 0.35f * nf) return 0.0f;
    float prev = bessel_j0(x);
    float cur = bessel_j1(x);
    for (std::uint32_t k = 1; k < n; ++k) {
        const float next = 2.0f * static_cast<float>(k) / x * cur - prev;
        prev = cur;
        cur = next;
    }
    return cur * smoothstep(0.35f * nf, 0.8f * nf, x);
}

// Inverts omega_of_k by bisection for a surface that answers at half the driving frequency, as
// Faraday waves do.
float faraday_wavenumber(const PhysicalParams& p, float f) {
    const float omega_d = TWO_PI * std::fmax(f / 2.0f, 0.5f);
    // Beyond the upper end there is no root to bracket.
    if (omega_d > omega_of_k(p, MAX_WAVENUMBER)) return MAX_WAVENUMBER;
    float lo = 0.5f;
    float hi = MAX_WAVENUMBER;
    // Keeps the wanted frequency between those of lo and hi; 48 halvings shrink the bracket below
    // float resolution.
    for (int i = 0; i < 48; ++i) {
        const float mid = (lo + hi) / 2.0f;
        if (omega_of_k(p, mid) < omega_d) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2.0f;
}

// Turns k times the vessel radius into the scale that is drawn. Up to 12 it is unchanged, then it
// grows with the logarithm so high tones stay readable: 24 becomes 12 + 8 ln 2 = 17.5, and the cap
// of 44 is reached near 655.
float pattern_scale(const PhysicalParams& p, float k) {
    const float x = std::fmax(k * vessel_radius(p), 2.0f);
    if (x <= 12.0f) return x;
    return std::fmin(12.0f + 8.0f * std::log(x / 12.0f), 44.0f);
}

// Adds one partial's waves according to the vessel. In each shape the weights sum to the
// amplitude: 0.4 + 0.3 + 0.3 in the circle, four quarters in the boxes, six sixths otherwise.
void liquid_modes(const PhysicalParams& p, ModeList& list, float f, float amplitude, float omega, float phase) {
    const float x = pattern_scale(p, faraday_wavenumber(p, f));
    // Adds the same wave twice, the second a quarter turn back in both phases; since the phases
    // differ, ModeList keeps them as two modes.
    const auto wave_pair = [&](float w, float alpha, float temporal, float spatial) {
        add_candidate(list, {{x, alpha, w, omega}, {FAMILY_PLANE_WAVE, temporal, spatial, 0.0f}});
        add_candidate(list, {{x, alpha, w, omega}, {FAMILY_PLANE_WAVE, temporal - HALF_PI, spatial - HALF_PI, 0.0f}});
    };
    switch (p.vessel_shape) {
        case SHAPE_CIRCLE: {
            const float w0 = 0.4f * amplitude;
            // The ring pattern has order 0 and speed 0, unlike the lobed pair below.
            if (std::fabs(w0) >= 1e-5f) add_candidate(list, {{x, 0.0f, w0, 0.0f}, {FAMILY_POLAR, phase, 0.0f, 0.0f}});
            const float w1 = 0.3f * amplitude;
            if (std::fabs(w1) < 1e-5f) return;
            // The number of lobes follows the scale: x = 20 gives 11.
            const float n = std::clamp(std::round(0.55f * x), 3.0f, 26.0f);
            add_candidate(list, {{x, n, w1, omega}, {FAMILY_POLAR, phase, 0.0f, 0.0f}});
            add_candidate(list, {{x, n, w1, omega}, {FAMILY_POLAR, phase - HALF_PI, -HALF_PI, 0.0f}});
            return;
        }
        case SHAPE_SQUARE:
        case SHAPE_RECTANGLE: {
            const float w = amplitude / 4.0f;
            if (std::fabs(w) < 1e-5f) return;
            wave_pair(w, 0.0f, phase, 0.0f);
            wave_pair(w, HALF_PI, phase + 0.7f, 2.1f);
            return;
        }
        default: {  // hexagon, triangle, and what the shaders draw as the triangle
            const float w = amplitude / 6.0f;
            if (std::fabs(w) < 1e-5f) return;
            for (int i = 0; i < 3; ++i) {
                const float fi = static_cast<float>(i);
                wave_pair(w, fi * TWO_PI / 3.0f, phase + 0.7f * fi, 2.1f * fi);
            }
            return;
        }
    }
}

// Decides between the free-edge solvers and the membrane model; a plate without enough stiffness
// counts as a membrane even on the Excitator rig.
bool drives_free_edge(const PhysicalParams& p) {
    return p.plate_rig == PlateRig::Excitator && p.youngs_modulus >= 1e6f;
}

// Candidates from all partials meet in one list, are cut to the strongest and scaled, and only
// then is the block cleared and filled. Nothing is read from out, so its earlier content does not
// matter. The time enters through the beat phases.
void build_field_uniforms(FieldUniforms& out, std::span<const audio::dsp::Partial> partials,
                          const PhysicalParams& p, const params::VisualSettings& look, std::uint32_t frame,
                          float time) {
    // 1. Clean: drop the inaudible and the non-finite, fold near-unisons.
    std::vector<KeptPartial> kept;
    kept.reserve(partials.size());
    for (const audio::dsp::Partial& in : partials) {
        const float f = in.freq_hz;
        const float a = in.level;
        if (!std::isfinite(f) || !(f > 10.0f) || !std::isfinite(a) || !(a > 1e-4f)) continue;
        // Partials within 0.5 % are one tone: 1000 and 1004 Hz fold into the first, which keeps
        // its frequency while the levels add up to at most 1.
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const KeptPartial& k) { return std::fabs(k.f - f) / std::fmax(f, 1.0f) < 0.005f; });
        if (same != kept.end()) {
            same->amplitude = std::fmin(same->amplitude + a, 1.0f);
        } else {
            kept.push_back({f, a});
        }
    }

    // 2. Visual speeds; close partials share one and beat through the phase.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        kept[i].omega = visual_speed(kept[i].f);
        for (std::size_t j = 0; j < i; ++j) {
            // The speed is taken from the first earlier partial within 14 Hz and so passes along a
            // chain: with 440, 450 and 460 Hz all three share that of 440. The phase counts
            // against the direct neighbour only. 440 and 443 Hz are half a turn apart after 0.5 s.
            if (std::fabs(kept[j].f - kept[i].f) < 14.0f) {
                kept[i].omega = kept[j].omega;
                kept[i].phase = TWO_PI * frac((kept[i].f - kept[j].f) * time);
                break;
            }
        }
    }

    // 3. Dominant partial: the loudest, the later on a tie.
    std::size_t dom = 0;
    for (std::size_t i = 1; i < kept.size(); ++i) {
        if (kept[i].amplitude >= kept[dom].amplitude) dom = i;
    }
    // With no partial left, dom is 0 but points at nothing, so kept[dom] must not be read without
    // this check.
    const float f_dom = kept.empty() ? 0.0f : kept[dom].f;

    // 4. Per-frame constants.
    const float ex = std::clamp(p.exciter_x, -1.0f, 1.0f);
    const float ey = std::clamp(p.exciter_y, -1.0f, 1.0f);
    const float e_len = std::hypot(ex, ey);
    // Pulls the exciter inside a disc of radius 0.98 for the round treatment: the corner 1, 1 has
    // length 1.414 and becomes 0.693, 0.693.
    const float e_scale = e_len > 0.98f ? 0.98f / e_len : 1.0f;
    const float ex_limited = ex * e_scale;
    const float ey_limited = ey * e_scale;
    const float theta_e = std::atan2(ey_limited, ex_limited);
    const float r_e = std::fmin(std::hypot(ex_limited, ey_limited), 1.0f);
    const float g = std::clamp(p.exciter_focus, 0.0f, 1.0f);
    const float plate_l = p.plate_size;
    // The ratio 0.75 appears again in aspect_y and rot_fit; all must agree for the rectangle to be
    // drawn as it was computed.
    const float plate_w = p.plate_shape == SHAPE_RECTANGLE ? 0.75f * plate_l : plate_l;
    // The floor keeps a plate without mass from dividing by zero in c_m.
    const float rho_h = std::fmax(p.density * p.thickness, 1e-6f);
    const float c_m = std::sqrt(p.tension / rho_h);
    const bool free_edge = drives_free_edge(p);
    const bool natura = p.liquid && p.engine == LiquidEngine::Natura;
    const bool square_excitator = !p.liquid && p.plate_shape == SHAPE_SQUARE && free_edge;
    // Must select the same plates as the last branch of step 5, because step 5b runs
    // resonant_modes only under this flag. Hexagon, triangle and rectangle take it on either rig.
    const bool resonance_branch =
        !p.liquid && !(free_edge && (p.plate_shape == SHAPE_CIRCLE || p.plate_shape == SHAPE_SQUARE));
    const ResonanceFrame frame_r{p, plate_l, plate_w, c_m, g, ex, ey, r_e, theta_e};

    // 5. Candidates.
    ModeList list;
    list.reserve(192);
    float a_sum = 0.0f;
    float f_sum = 0.0f;
    float a_far = 0.0f;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto [f, amp, omega, phi] = kept[i];
        a_sum += amp;
        f_sum += amp * f;
        if (p.liquid) {
            if (!natura) {
                liquid_modes(p, list, f, amp, omega, phi);
            } else if (i != dom && std::fabs(f - f_dom) >= 14.0f) {
                liquid_modes(p, list, f, amp, omega, phi);
                a_far += amp;
            }
            continue;
        }
        if (p.plate_shape == SHAPE_CIRCLE && free_edge) {
            const ResponseSlots r = free_disc::response_slots(p, f, r_e);
            for (std::size_t s = 0; s < r.count; ++s) {
                const ResponseSlot& slot = r.slots[s];
                const float w = slot.weight * amp;
                if (std::fabs(w) < 1e-5f) continue;
                add_candidate(list, {{slot.p0, slot.p1, w, omega},
                                     {FAMILY_POLAR, slot.phase + phi, -slot.p1 * theta_e, slot.partner}});
            }
        } else if (p.plate_shape == SHAPE_SQUARE && free_edge) {
            // The focus moves the drive point from the centre to the exciter: ex = 0.5 with g =
            // 0.5 gives 0.625, and g = 0 gives 0.5, the middle.
            const float x_d = 0.5f + 0.5f * g * ex;
            const float y_d = 0.5f + 0.5f * g * ey;
            const ResponseSlots r = free_plate::response_slots(p, f, x_d, y_d);
            for (std::size_t s = 0; s < r.count; ++s) {
                const ResponseSlot& slot = r.slots[s];
                const float w = slot.weight * amp;
                if (std::fabs(w) < 1e-5f) continue;
                add_candidate(list, {{slot.p0, slot.p1, w, omega}, {FAMILY_CHLADNI, slot.phase + phi, 0.0f, slot.partner}});
            }
        } else {  // the resonance branches
            resonant_modes(frame_r, kept[i], [&](const WeightedMode& candidate, float, float) {
                if (!(std::fabs(candidate.a.z) < 1e-5f)) add_candidate(list, candidate);
            });
        }
    }

    // 5b. Nothing within reach of any partial: each partial draws the modes
    // nearest to it, its resonances taken relative to its strongest one.
    bool far = false;
    if (list.size() == 0 && resonance_branch) {
        std::vector<std::pair<WeightedMode, double>> nearest;
        for (const KeptPartial& partial : kept) {
            nearest.clear();
            double strongest = 0.0;
            // All modes are collected first because the strongest response has to be known before
            // any weight can be set. A mode with half that response gets half the partial's
            // amplitude, however small both are.
            resonant_modes(frame_r, partial, [&](const WeightedMode& candidate, float f_mode, float focus) {
                nearest.emplace_back(candidate, far_response(partial, f_mode, focus));
                strongest = std::fmax(strongest, nearest.back().second);
            });
            // When every response is 0, the division below would give NaN, so this partial adds
            // nothing.
            if (!(strongest > 0.0)) continue;
            for (auto [candidate, response] : nearest) {
                candidate.a.z = static_cast<float>(partial.amplitude * (response / strongest));
                if (std::fabs(candidate.a.z) >= 1e-5f) add_candidate(list, candidate);
            }
        }
        far = list.size() > 0;
    }

    // 6. Keep the strongest.
    std::vector<WeightedMode> modes = list.take();
    // Sorted by magnitude, since weights may be negative. Equal ones keep the order in which they
    // were found, which decides who survives the cut.
    std::stable_sort(modes.begin(), modes.end(), [](const WeightedMode& x, const WeightedMode& y) {
        return std::fabs(x.a.z) > std::fabs(y.a.z);
    });
    const std::size_t limit = square_excitator ? MAX_FIELD_MODES : MAX_PLATE_MODES;
    if (modes.size() > limit) modes.resize(limit);

    // 7. Normalise to the sounding level.
    float s = 0.0f;
    // With s as the sum of magnitudes, the scaled weights add up to exactly the level.
    for (const WeightedMode& m : modes) s += std::fabs(m.a.z);
    if (square_excitator) {
        float e = 0.0f;
        for (const WeightedMode& m : modes) {
            if (m.b.x != FAMILY_CHLADNI) continue;
            const float w = m.a.z;
            const float c = m.b.w;
            // Mean of a squared cosine over a side: 1/2, or 1 for index 0, where the cosine is
            // constant.
            const float o = (std::fabs(m.a.x) < 0.5f ? 1.0f : 0.5f) * (std::fabs(m.a.y) < 0.5f ? 1.0f : 0.5f);
            // With different indices the mode and its swapped partner are orthogonal and their
            // squares add; with equal indices they are the same shape and the amplitudes add
            // before squaring.
            if (!near(m.a.x, m.a.y)) {
                e += o * w * w * (1.0f + c * c);
            } else if (std::fabs(c) > 1e-6f) {
                e += o * (w * (1.0f + c)) * (w * (1.0f + c));
            } else {
                e += o * w * w;
            }
        }
        // Here the level sets the root mean square, 0.34 at full level. A single mode 1, 3 with w
        // = 1 and c = 1 has e = 0.5 and s = 2.08, so its weight becomes 0.48 and 0.48 x 0.707 =
        // 0.34. If e vanishes, the sum of magnitudes stays in use.
        if (std::sqrt(e) > 1e-6f) s = std::sqrt(e) / 0.34f;
    }
    float level = std::fmin(a_sum, 1.0f);
    if (far) level *= FAR_LEVEL;
    // The modes get only the share of the partials they represent: a dominant 0.6 and a distant
    // 0.2 give 0.9 x 0.8 x 0.25 = 0.18.
    if (natura) level = 0.9f * level * a_far / std::fmax(a_sum, 1e-6f);
    // Without modes s is 0, and the scale must not become infinite.
    const float scale = s > 1e-6f ? level / s : 0.0f;
    for (WeightedMode& m : modes) m.a.z *= scale;

    // Has to precede the first write to out. Fields not set below and the mode slots past
    // num_modes rely on being zero.
    std::memset(static_cast<void*>(&out), 0, sizeof out);

    // 8. The emergent liquid pattern of the dominant partial.
    out.sh_amp = 1.0f;
    if (natura) {
        if (kept.empty()) {
            out.sh_eps = -0.6f;
            out.sh_q = 0.5f;
            out.sh_g2 = 0.0f;
            out.sh_arg = 12.0f;
            out.sh_amp = 0.15f;
        } else {
            // Adds the close partials as arrows turning at their distance from the dominant one,
            // so the pattern's drive beats. Two of level 0.4 that are 2 Hz apart reach 0.8 at time
            // 0 and cancel at 0.25 s.
            float zx = 0.0f;
            float zy = kept[dom].amplitude;
            for (std::size_t j = 0; j < kept.size(); ++j) {
                if (j == dom || !(std::fabs(kept[j].f - f_dom) < 14.0f)) continue;
                const float phi = TWO_PI * frac((kept[j].f - f_dom) * time);
                zx += kept[j].amplitude * std::sin(phi);
                zy += kept[j].amplitude * std::cos(phi);
            }
            const float r_z = std::fmin(std::hypot(zx, zy), 1.0f);
            // The same half frequency and floor as in faraday_wavenumber; k and omega_d must
            // describe one wave.
            const float omega_d = TWO_PI * std::fmax(f_dom / 2.0f, 0.5f);
            const float k = faraday_wavenumber(p, f_dom);
            const float nu = p.viscosity / p.liquid_density;
            const float d = p.liquid_depth;
            out.sh_arg = pattern_scale(p, k);
            // Viscous damping relative to the wave's own frequency.
            const float gamma = 2.0f * nu * k * k / omega_d;
            // The drive needed before the pattern grows. The inner floors cover very shallow
            // liquid and zero viscosity; at the floor thr is about 2.51, so eps changes sign at
            // r_z near 0.042.
            const float thr = 7.0794582f *
                std::pow(std::fmax(8.0f * nu * k * omega_d / std::fmax(std::tanh(k * d), 0.001f), 0.001f), 0.14999998f);
            const float eps = std::tanh(2.2f * (60.0f * r_z / thr - 1.0f));
            const float cap = (p.surface_tension / p.liquid_density) * k * k * k;
            // Share of surface tension in the restoring force: near 0 for long gravity waves, near
            // 1 for short ripples.
            const float c = cap / (cap + GRAVITY * k);
            const float q0 = 0.95f / (std::pow(gamma / 0.72600007f, 1.5f) + 1.0f);
            // Stays 1 until gamma passes a limit that falls from 0.82 in shallow liquid to 0.32 in
            // deep, and reaches 0 a quarter above it.
            const float sv = 1.0f - 4.0f * std::fmax(gamma / (0.5f * std::exp(-0.5f * k * d) + 0.32f) - 1.0f, 0.0f);
            // A window over c: 0 up to 0.04, full from 0.14 to 0.38, 0 again from 0.48. sh_q fades
            // in from 0.4 to 0.55, so the two overlap only briefly.
            const float g0 = 0.7f * std::clamp((c - 0.04f) / 0.1f, 0.0f, 1.0f) * std::clamp((0.48f - c) / 0.1f, 0.0f, 1.0f);
            out.sh_eps = 0.42f * eps;
            out.sh_q = std::clamp((c - 0.4f) / 0.15f, 0.0f, 1.0f) * q0;
            out.sh_g2 = std::clamp(sv, 0.0f, 1.0f) * g0;
            // Below the threshold sh_eps is negative, so the inner floor is needed for the square
            // root.
            out.sh_amp = std::fmax(1.1f * std::sqrt(std::fmax(out.sh_eps, 0.02f)), 0.15f);
            out.sh_omega = visual_speed(f_dom);
        }
    }

    // 9. Header.
    out.shape = p.liquid ? p.vessel_shape : p.plate_shape;
    out.num_modes = static_cast<std::uint32_t>(modes.size());
    out.substance = p.liquid ? SUBSTANCE_LIQUID : SUBSTANCE_PLATE;
    out.frame = frame;
    out.time = time;
    out.aspect_y = out.shape == SHAPE_RECTANGLE ? 0.75f : 1.0f;
    out.excitation = std::fmin(a_sum, 1.0f);
    out.drive_gain = 0.017f * out.excitation;
    const float mean_f = a_sum > 1e-6f ? f_sum / a_sum : 0.0f;
    out.grain_jitter = 0.5f + 1.5f * std::clamp(mean_f / 2000.0f, 0.0f, 1.0f);
    // Depth slows the waves: 0.05 or more gives 0.33, and the lower clamp leaves about 0.09 for
    // the thinnest layer.
    out.wave_speed2 = std::fmin(0.28f * std::sqrt(std::clamp(p.liquid_depth / 0.05f, 0.02f, 1.0f)) + 0.05f, 0.33f);
    out.damping = std::fmin(4000.0f * p.viscosity / p.liquid_density, 0.28f) + 0.004f;
    if (p.liquid) {
        // Maps density onto 0..1: 2000 and below give 0, 10000 and above give 1.
        out.material = std::clamp((p.liquid_density / 1000.0f - 2.0f) * 0.125f, 0.0f, 1.0f);
    } else {
        out.material = look.multi_tone_morph ? 1.0f : 0.0f;
    }
    const float theta = p.bench_angle * 0.017453292f;
    const float cs = std::cos(theta);
    const float sn = std::sin(theta);
    out.rot_cos = cs;
    out.rot_sin = sn;
    if (out.shape == SHAPE_SQUARE) {
        // Shrinks a turned box until its corners fit the view again: a square at 45 degrees gets
        // 0.707. The outer maximum keeps it from ever being enlarged.
        out.rot_fit = 1.0f / std::fmax(std::fabs(cs) + std::fabs(sn), 1.0f);
    } else if (out.shape == SHAPE_RECTANGLE) {
        out.rot_fit = 1.0f / std::fmax(std::fmax(std::fabs(cs) + 0.75f * std::fabs(sn),
                                                 0.75f * std::fabs(cs) + std::fabs(sn)), 1.0f);
    } else {
        out.rot_fit = 1.0f;
    }
    out.bench_pulse = 1.0f;
    out.rot_delta_cos = 1.0f;
    out.rot_delta_sin = 0.0f;
    out.sh_breath = 0.7f;
    out.micro_detail = std::clamp(look.liquid_detail, 0.0f, 1.0f);
    const bool box = out.shape == SHAPE_SQUARE || out.shape == SHAPE_RECTANGLE;
    // The box shapes use the position up to their corners, the others the one limited to the disc.
    out.excite_x = box ? ex : ex_limited;
    out.excite_y = box ? ey : ey_limited;
    // On the resonance branches the focus is already part of the mode weights.
    out.excite_focus = (p.liquid || square_excitator) ? g : 0.0f;
    out.excite_sigma = 0.16f;
    out.sh_noise = 3e-5f;
    out.sh_dt = 0.009f;
    out.sh_flags = p.liquid && p.engine == LiquidEngine::Figura ? 1.0f : 0.0f;
    out.sh_res0 = std::clamp(p.refractive_index, 1.0f, 2.5f);
    out.sh_res1 = std::clamp(p.liquid_depth / std::fmax(plate_l / 2.0f, 1e-4f), 0.005f, 2.0f);
    out.sh_res2 = p.rheology == Rheology::Suspension ? 1.0f : 0.0f;
    // The fourth components carry unrelated values: the light position in the first two tints, the
    // specular strength in the third.
    out.sand_tint = {look.sand_tint[0], look.sand_tint[1], look.sand_tint[2], look.light_pos[0]};
    out.fluid_tint = {look.liquid_tint[0], look.liquid_tint[1], look.liquid_tint[2], look.light_pos[1]};
    out.light_tint = {look.liquid_light[0], look.liquid_light[1], look.liquid_light[2], look.specular};
    float fx_w = 0.0f;
    if (p.liquid) {
        fx_w = look.photo_mode ? 1.0f : 0.0f;
    } else {
        // Q / (PI f) is the time in seconds in which a ringing amplitude falls to 1/e: Q = 300 at
        // 200 Hz gives 0.48. The fixed value covers silence, where mean_f is 0 and the division
        // would fail. For a liquid the same slot holds the photo switch instead.
        fx_w = mean_f <= 20.0f ? 0.4f : std::clamp(plate_quality_factor(p) / (PI * mean_f), 0.15f, 2.0f);
    }
    out.fx = {look.caustics, look.exposure, look.plate_brightness, fx_w};

    // 10. Modes.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        out.mode_a[i] = modes[i].a;
        out.mode_b[i] = modes[i].b;
    }
}

}  // namespace cymatics

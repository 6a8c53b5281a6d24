/*
 * Works out one scope frame as plain numbers: the shader blocks, the points to draw, the draw
 * counts and the blur passes. Without a conus block the plan draws the incoming points directly.
 * With one, it builds a curve in conus_vertices, either from the parameters alone or from the
 * stored points, scales it by the signal's strength, and adds rulings and beads. The caller owns
 * scope_drawn, which carries over from frame to frame, and conus_vertices, which plan.points
 * refers to and which must stay unchanged until the plan has been carried out.
 */
#include "renderer/scope_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "conus/directrix.h"

namespace renderer {

namespace {

void put_mvp(std::array<float, 24>& block, const std::array<float, 16>& mvp) {
    std::copy(mvp.begin(), mvp.end(), block.begin());
}

// The matrix fills floats 0 to 15, so callers write the colour at 16 and the parameters at 20, the
// last position that fits.
void put4(std::array<float, 24>& block, std::size_t at, float a, float b, float c, float d) {
    block[at] = a;
    block[at + 1] = b;
    block[at + 2] = c;
    block[at + 3] = d;
}

// Clamped into [lo, hi] with NaN as 0, so that the value converts to an integer safely.
float finite_in(float v, float lo, float hi) { return std::isnan(v) ? 0.0f : std::clamp(v, lo, hi); }

}  // namespace

ScopePlan plan_scope(const FrameInputs& inputs, std::uint32_t size, bool& scope_drawn,
                     std::vector<float>& conus_vertices) {
    const params::VisualSettings defaults{};
    const params::VisualSettings& settings = inputs.settings ? *inputs.settings : defaults;
    ScopePlan plan;
    const float t = std::clamp(settings.lissajous_thickness, 0.3f, 8.0f);
    const float g = finite_in(settings.lissajous_glow, 0.0f, 1.0f);  // sets a pass count
    const float cr = settings.lissajous_color[0], cg = settings.lissajous_color[1], cb = settings.lissajous_color[2];
    const std::uint32_t levels = std::max(1u, size / 512);
    // Blur widths add as squares, so more passes with a shorter step keep the same spread. At size
    // 2048 levels is 4: the step halves and the pairs quadruple, and glow 0.5 then gives 4 x 4 =
    // 16 pairs.
    const float blur_step = (0.2f * t + 1.1f) / 512.0f / std::sqrt(static_cast<float>(levels));
    const auto iterations = static_cast<std::uint32_t>(std::round(5.0f * g + 1.0f));
    const float p = std::clamp(settings.lissajous_persistence, 0.0f, 0.95f);
    // Reads scope_drawn before the next line sets it, so the first frame clears instead of fading
    // over a picture that does not exist yet.
    plan.keep = p > 0.001f && scope_drawn;
    scope_drawn = true;
    plan.bloom = g > 0.01f;
    plan.blur_pairs = plan.bloom ? levels * iterations : 0;
    plan.blur_a = {blur_step, 0.0f, 0.0f, 0.0f};
    plan.blur_b = {0.0f, blur_step, 0.0f, 0.0f};
    plan.composite = {0.85f * g + 0.3f, 0.0f, 0.0f, 0.0f};
    // Persistence stops at 0.95, so the fade keeps a strength of at least 0.05 and old traces do
    // not stay for good.
    plan.fade = {0.05f, 0.06f, 0.07f, 1.0f - p};
    put_mvp(plan.liss, inputs.view_projection);
    put4(plan.liss, 16, cr, cg, cb, 0.95f);

    const cymatics::FieldUniforms* u = inputs.uniforms;
    if (u == nullptr || !cymatics::has_conus_block(*u)) {
        plan.points = inputs.points;
        const std::uint32_t n = std::max(inputs.count, 2u);
        // The newest points sit at the end of the buffer, so a smaller count skips from the front:
        // of 4096 points, count 100 starts at 3996 and draws 99 segments.
        const std::uint32_t first = n <= SCOPE_POINTS ? SCOPE_POINTS - n : 0;
        put4(plan.liss, 20, t / 512.0f, static_cast<float>(SCOPE_POINTS), g, static_cast<float>(first));
        plan.core_first = first;
        plan.core_count = SCOPE_POINTS - 1 - first;
        return plan;
    }

    const auto a6 = u->mode_a[126], a7 = u->mode_a[127], b6 = u->mode_b[126], b7 = u->mode_b[127];
    plan.is_conus = true;
    // a6.y decides what a6.z and a6.w mean. From 0.5 up they shape a curve that needs no signal;
    // below that a6.z selects how the curve is built from the points, and a6.w is the delay of the
    // embedded kind.
    const bool free = a6.y >= 0.5f;
    const conus::ConusParams record{a6.y, free ? a6.z : 0.0f, free ? a6.w : 0.0f, b6.y, a7.x, a7.y,
                                    a7.z, a7.w, b6.z, b6.w, b7.z, b7.w, free ? 0.0f : a6.z,
                                    free ? 0.0f : a6.w, 0.0f, 0.0f, 0.0f};
    const std::span<const float> points = inputs.points;
    const std::size_t stored = points.size() / 3;
    float amp = 0.0f;
    std::uint32_t vertex_count = 0;
    if (free) {
        conus::fill_directrix(conus_vertices, SCOPE_POINTS, record);
        const std::uint32_t n = std::max(inputs.count, 2u);
        const std::uint32_t first = n <= SCOPE_POINTS ? SCOPE_POINTS - n : 0;
        for (std::size_t i = first; i < std::min<std::size_t>(SCOPE_POINTS, stored); ++i)
            amp = std::max(amp, std::hypot(points[3 * i], points[3 * i + 1], points[3 * i + 2]));
        amp = std::min(amp, 1.0f);
        // The curve reaches full size at a peak of 0.3 and shrinks with the square root below it:
        // 0.075 gives half size, and silence collapses it to a point.
        const float f = std::sqrt(std::clamp(amp / 0.3f, 0.0f, 1.0f));
        if (f < 1.0f)
            for (float& v : conus_vertices) v *= f;
        if (b7.w >= 4.0f && amp > 0.0001f && conus_vertices.size() >= 3 && stored >= SCOPE_POINTS) {
            const float ripples = std::min(std::max(b6.y / (2.0f * std::numbers::pi_v<float>), 1.0f) * b7.w, 4095.0f);
            const std::size_t v_count = conus_vertices.size() / 3;
            for (std::size_t j = 0; j < v_count; ++j) {
                // Runs from ripples at the first vertex down to 0 at the last, counting points
                // back from the newest. With ripples at 4, vertex 0 reads point 4091 and the last
                // vertex reads 4095, so new sound enters at the curve's end. Each vertex moves by
                // at most 18 percent.
                const float along = (1.0f - static_cast<float>(j) / static_cast<float>(std::max<std::size_t>(v_count - 1, 1))) * ripples;
                const std::uint32_t i = along > 0.0f ? static_cast<std::uint32_t>(along) : 0u;
                const std::uint32_t h = i < 4095 ? 4095 - i : 0;
                const float w = std::clamp((points[3 * h] + points[3 * h + 1]) / 2.0f, -1.0f, 1.0f);
                for (int k = 0; k < 3; ++k) conus_vertices[3 * j + static_cast<std::size_t>(k)] *= 1.0f + 0.18f * w;
            }
        }
        vertex_count = SCOPE_POINTS;
    } else {
        const std::uint32_t n = std::clamp(inputs.count, 2u, SCOPE_POINTS);
        const std::size_t available = std::min<std::size_t>(stored, SCOPE_POINTS);
        if (a6.z >= 1.5f) {
            // A take file can hold any number here; no delay beyond the stored points can be used.
            const auto e = 2 * static_cast<std::int64_t>(finite_in(a6.w, 0.0f, static_cast<float>(SCOPE_POINTS)));
            // The window holds the n points plus two delays before them, cut off at the oldest
            // stored point. With 4096 points, n 1000 and a delay of 100, it starts at 2896 and
            // spans 1200 points.
            const std::int64_t start = std::max<std::int64_t>(static_cast<std::int64_t>(available) - n - e, 0);
            amp = conus::fill_directrix_embed(conus_vertices, points.subspan(3 * static_cast<std::size_t>(start), 3 * (available - static_cast<std::size_t>(start))), n, record);
        } else {
            const std::size_t from = available > n ? available - n : 0;
            const auto window = points.subspan(3 * from, 3 * (available - from));
            amp = a6.z >= 0.5f ? conus::fill_directrix_sphere(conus_vertices, window, record)
                               : conus::fill_directrix_chart(conus_vertices, window, record);
        }
        // Below 0.05 the curve shrinks in proportion to the signal, so 0.025 draws it at half size
        // instead of letting it vanish at a threshold.
        if (amp < 0.05f && !conus_vertices.empty())
            for (float& v : conus_vertices) v *= amp / 0.05f;
        vertex_count = n;
    }
    plan.points = conus_vertices;
    const auto N = static_cast<float>(vertex_count);
    put4(plan.liss, 20, t / 512.0f, N, g, 0.0f);
    plan.core_first = 0;
    plan.core_count = vertex_count >= 2 ? vertex_count - 1 : 0;

    // A silent signal gets no rulings. The limits also turn NaN into 0 before the value becomes an
    // instance count.
    const float rulings = amp <= 0.0001f ? 0.0f : finite_in(a7.z, 0.0f, 512.0f);
    put_mvp(plan.conus, inputs.view_projection);
    put4(plan.conus, 16, cr, cg, cb, std::clamp(a7.w, 0.0f, 1.0f));
    put4(plan.conus, 20, std::clamp(0.45f * t, 0.25f, 4.0f) / 512.0f, rulings, a7.y, N);
    plan.rulings = static_cast<std::uint32_t>(rulings);

    const float spacing = free ? 0.0f : b6.y;
    if (spacing >= 4.0f && b6.z + b6.w > 0.001f && amp > 0.0001f) {
        // One bead at the first vertex and one for each full spacing after it: 1000 vertices at
        // spacing 100 give 9 + 1 = 10. The check for a spacing of at least 4 also keeps this
        // division away from zero.
        const auto m = static_cast<std::uint32_t>(std::floor((N - 1.0f) / spacing)) + 1;
        plan.beads = std::min(m, 24u);
        put_mvp(plan.bead, inputs.view_projection);
        put4(plan.bead, 16, 0.55f * cr + 0.45f, 0.55f * cg + 0.45f, 0.55f * cb + 0.45f, 0.85f);
        put4(plan.bead, 20, std::clamp(2.6f * t, 1.0f, 24.0f) / 512.0f, static_cast<float>(plan.beads), spacing, N);
    }
    return plan;
}

}  // namespace renderer

/*
 * Lays out, draws and edits an attack, decay, sustain and release envelope in one immediate-mode
 * pass. adsr_editor eases the caller's seven values into a shown copy, and adsr_geometry turns the
 * shown times into the segment widths that place the curve, the handles and the live dot. The
 * handle under the pointer, or the one already held, passes its mouse movement through
 * adsr_apply_drag into a second copy, which goes back to the caller's references before anything
 * is painted. The same level functions bend both the curve and the dot.
 */
#include "gui/modulation/adsr_editor.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/widgets/draw.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"

namespace gui {

float adsr_curve_exponent(float c) { return std::exp2(2.5f * std::clamp(c, -1.0f, 1.0f)); }

// 0 maps to 0 and 1 to 1 for each bend, so only the path between a segment's ends changes and
// neighbouring segments still meet. For example, t = 0.5 with c = 0.4 has the exponent 2 and gives
// 0.25.
float adsr_curve_shape(float t, float c) {
    t = std::clamp(t, 0.0f, 1.0f);
    if (std::fabs(c) < 0.001f) return t;
    return std::pow(t, adsr_curve_exponent(c));
}

float adsr_attack_level(float t, float curve_a) { return adsr_curve_shape(t, curve_a); }
float adsr_decay_level(float t, float curve_d, float sustain) {
    return 1.0f - adsr_curve_shape(t, curve_d) * (1.0f - sustain);
}
// The shape runs on the time left, so the level starts at the sustain and ends at 0. Halfway with
// c = 0.4 and sustain 0.6 it is 0.25 × 0.6 = 0.15.
float adsr_release_level(float t, float curve_r, float sustain) {
    return adsr_curve_shape(1.0f - t, curve_r) * sustain;
}

float AdsrGeometry::y(float level) const { return bottom - std::clamp(level, 0.0f, 1.0f) * h; }

AdsrGeometry adsr_geometry(const Rect& rect, float attack, float decay, float release) {
    AdsrGeometry g;
    g.left = rect.left() + 5.0f;
    g.right = rect.right() - 5.0f;
    g.top = rect.top() + 5.0f;
    g.bottom = rect.bottom() - 5.0f;
    g.w = g.right - g.left;
    g.h = g.bottom - g.top;
    // Square roots keep short times visible: 10, 300 and 200 ms take about 9, 50 and 41 % of the
    // shared width, where plain proportion would leave the attack 2 %. The floor of 0.5 also keeps
    // the sum above zero for the divisions.
    const float ra = std::sqrt(std::max(attack, 0.5f));
    const float rd = std::sqrt(std::max(decay, 0.5f));
    const float rr = std::sqrt(std::max(release, 0.5f));
    const float sum = ra + rd + rr;
    const float shared = 0.84f * g.w;
    g.wa = shared * ra / sum;
    g.wd = shared * rd / sum;
    g.wr = shared * rr / sum;
    g.xa = g.left + g.wa;
    g.xd = g.xa + g.wd;
    // The plateau takes the 0.16 that the shared width leaves, so xs + wr lands on the right edge,
    // where the release handle sits.
    g.xs = g.xd + 0.16f * g.w;
    return g;
}

// The count is 1 + 22 + 22 + 1 + 22 = 68, and the mesh arrays in adsr_editor are sized to match.
// Each loop starts at 1 because the point before it already is the segment's start.
std::array<ImVec2, 68> adsr_curve_points(const AdsrGeometry& g, const AdsrValues& v) {
    std::array<ImVec2, 68> pts{};
    std::size_t n = 0;
    pts[n++] = {g.left, g.bottom};
    for (int i = 1; i <= 22; ++i) {
        const float t = static_cast<float>(i) / 22.0f;
        pts[n++] = {g.left + t * g.wa, g.y(adsr_attack_level(t, v.curve_a))};
    }
    for (int i = 1; i <= 22; ++i) {
        const float t = static_cast<float>(i) / 22.0f;
        pts[n++] = {g.xa + t * g.wd, g.y(adsr_decay_level(t, v.curve_d, v.sustain))};
    }
    pts[n++] = {g.xs, g.y(v.sustain)};
    for (int i = 1; i <= 22; ++i) {
        const float t = static_cast<float>(i) / 22.0f;
        pts[n++] = {g.xs + t * g.wr, g.y(adsr_release_level(t, v.curve_r, v.sustain))};
    }
    return pts;
}

namespace {

// The curve's value at the segment's middle.
float half_shape(float c) { return std::fabs(c) < 0.001f ? 0.5f : std::pow(0.5f, adsr_curve_exponent(c)); }

constexpr std::size_t index_of(AdsrHandle h) { return static_cast<std::size_t>(h); }

}  // namespace

// The order must match AdsrHandle and ADSR_HANDLE_KEYS, since one index serves all three. With
// sustain 0.6 and no bend the decay diamond sits at level 1 − 0.4 × 0.5 = 0.8.
std::array<ImVec2, 6> adsr_handle_points(const AdsrGeometry& g, float sustain, float curve_a, float curve_d,
                                         float curve_r) {
    return {{{g.xa, g.top},
             {g.xd, g.y(sustain)},
             {g.right, g.bottom},
             {g.left + g.wa / 2.0f, g.y(half_shape(curve_a))},
             {g.xa + g.wd / 2.0f, g.y(1.0f - (1.0f - sustain) * half_shape(curve_d))},
             {g.xs + g.wr / 2.0f, g.y(half_shape(curve_r) * sustain)}}};
}

std::optional<AdsrHandle> adsr_handle_at(const std::array<ImVec2, 6>& points, ImVec2 pointer) {
    std::optional<AdsrHandle> hit;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (Rect::from_center_size(points[i], {ADSR_HANDLE_BOX, ADSR_HANDLE_BOX}).contains(pointer)) {
            hit = static_cast<AdsrHandle>(i);
        }
    }
    return hit;
}

// Scaling by a ratio makes a movement act alike on short and long times: 21 points right at speed
// 1 turn 100 ms into about 141.
float adsr_time_drag(float time_ms, float dx, float speed) {
    return std::clamp(time_ms * std::exp2(dx * speed / 42.0f), ADSR_MIN_MS, ADSR_MAX_MS);
}

void adsr_apply_drag(AdsrHandle handle, AdsrValues& v, float eased_sustain, float height, ImVec2 delta,
                     float speed) {
    switch (handle) {
        case AdsrHandle::Attack: v.attack = adsr_time_drag(v.attack, delta.x, speed); break;
        case AdsrHandle::DecaySustain:
            v.decay = adsr_time_drag(v.decay, delta.x, speed);
            // Starts from the eased sustain because the disc is drawn there. With a height of 74,
            // moving 7.4 points up adds 0.1; a strip without height keeps its sustain instead of
            // dividing by zero.
            if (height > 0.0f) v.sustain = std::clamp(eased_sustain - delta.y / height, 0.0f, 1.0f);
            break;
        case AdsrHandle::Release: v.release = adsr_time_drag(v.release, delta.x, speed); break;
        // The exponent grows with the curve value: for the rising attack a
        // larger one lowers the midpoint, for the falling decay it raises it.
        case AdsrHandle::CurveA: v.curve_a = std::clamp(v.curve_a + delta.y / 55.0f, -1.0f, 1.0f); break;
        case AdsrHandle::CurveD: v.curve_d = std::clamp(v.curve_d - delta.y / 55.0f, -1.0f, 1.0f); break;
        // The release is shaped from the time left, so a larger exponent lowers its midpoint and
        // the sign matches the attack's.
        case AdsrHandle::CurveR: v.curve_r = std::clamp(v.curve_r + delta.y / 55.0f, -1.0f, 1.0f); break;
    }
}

// The whole part of the position is the stage and the fraction the progress in it, so 1.5 is
// halfway through the decay. From 4 upwards the dot stays at the release's end.
std::optional<ImVec2> adsr_live_point(const AdsrGeometry& g, float sustain, const AdsrValues& curves,
                                      float position) {
    // Written as a negation so that a NaN position gives no dot either.
    if (!(position >= 0.0f)) return std::nullopt;
    const float p = position;
    if (p < 1.0f) return ImVec2{g.left + p * g.wa, g.y(adsr_attack_level(p, curves.curve_a))};
    if (p < 2.0f) return ImVec2{g.xa + (p - 1.0f) * g.wd, g.y(adsr_decay_level(p - 1.0f, curves.curve_d, sustain))};
    if (p < 3.0f) return ImVec2{g.xd + 0.5f * 0.16f * g.w, g.y(sustain)};
    const float u = std::clamp(p - 3.0f, 0.0f, 1.0f);
    return ImVec2{g.xs + u * g.wr, g.y(adsr_release_level(u, curves.curve_r, sustain))};
}

bool adsr_editor(Context& context, std::string_view id, float& attack, float& decay, float& sustain, float& release,
                 float& curve_a, float& curve_d, float& curve_r, Color32 colour, std::optional<float> live_position) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    const ImGuiID base = ImGui::GetID(id.data(), id.data() + id.size());
    std::array<ImGuiID, 6> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = id_with(base, ADSR_HANDLE_KEYS[i]);
    const ImGuiID active = GImGui->ActiveId;
    // Read from ImGui's active id before the handles are submitted, so the easing and the pointer
    // test below already know of a handle held since an earlier pass.
    const bool any_dragged = std::find(ids.begin(), ids.end(), active) != ids.end() && active != 0;

    const Response area = allocate_hover(context, {ImGui::GetContentRegionAvail().x, ADSR_HEIGHT});
    const float ease = any_dragged ? 0.0f : ADSR_EASE_S;
    const auto eased = [&](std::string_view key, float value) {
        return context.animate_value(id_with(id_with(base, "ease"), key), value, ease);
    };
    AdsrValues shown{eased("a", attack),  eased("d", decay),   eased("s", sustain), eased("r", release),
                     eased("ca", curve_a), eased("cd", curve_d), eased("cr", curve_r)};
    const AdsrGeometry g = adsr_geometry(area.rect, shown.attack, shown.decay, shown.release);

    // The handles: only the one on top under the pointer (or the one held)
    // senses, so a later handle wins where boxes overlap.
    AdsrValues values{attack, decay, sustain, release, curve_a, curve_d, curve_r};
    const AdsrValues passed = values;
    const ImGuiIO& io = ImGui::GetIO();
    std::array<ImVec2, 6> points = adsr_handle_points(g, shown.sustain, curve_a, curve_d, curve_r);
    std::optional<AdsrHandle> on_top;
    // While another widget is held, no handle may light up or take the pointer.
    if (ImGui::IsMousePosValid(&io.MousePos) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        (active == 0 || any_dragged)) {
        on_top = adsr_handle_at(points, io.MousePos);
    }
    std::array<bool, 6> lit{};
    bool dragged = false;
    bool hovered = false;
    const float speed = modifier_factor(context);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto handle = static_cast<AdsrHandle>(i);
        if (handle == AdsrHandle::CurveD || handle == AdsrHandle::CurveR) {
            // A sustain dragged this pass moves the diamonds that hang on it.
            points = adsr_handle_points(g, shown.sustain, curve_a, curve_d, curve_r);
        }
        // The held handle is submitted even when the pointer has left its box; otherwise ImGui
        // would drop the active id and end the drag.
        if (on_top != handle && active != ids[i]) continue;
        const Response r =
            interact_rect(context, ids[i], Rect::from_center_size(points[i], {ADSR_HANDLE_BOX, ADSR_HANDLE_BOX}));
        lit[i] = r.hovered || r.dragged;
        hovered = hovered || r.hovered;
        if (!r.dragged) continue;
        dragged = true;
        adsr_apply_drag(handle, values, shown.sustain, g.h, io.MouseDelta, speed);
        // The new sustain shows in this same pass, while a dragged time reaches the layout on the
        // next one, because g is already fixed.
        if (handle == AdsrHandle::DecaySustain) shown.sustain = values.sustain;
    }
    attack = values.attack;
    decay = values.decay;
    sustain = values.sustain;
    release = values.release;
    curve_a = values.curve_a;
    curve_d = values.curve_d;
    curve_r = values.curve_r;

    Painter p = Painter::current(context);
    p.rect_filled(area.rect, 3.0f, Color32::from_black_alpha(80));
    p.rect_stroke_inside(area.rect, 3.0f, {1.0f, pal.border});
    const auto curve = adsr_curve_points(g, shown);
    // The quadrilaterals under each pair of points as one mesh: drawn one by
    // one, their anti-aliased edges would stripe the narrow segments.
    const Color32 fill = colour.linear_multiply(0.1f);
    // Even vertices lie on the curve and odd ones straight below them on the bottom edge. Quad 1
    // has a = 2 and becomes the triangles 2, 4, 5 and 2, 5, 3.
    std::array<MeshVertex, 2 * 68> under{};
    std::array<std::uint32_t, 6 * 67> tris{};
    for (std::size_t i = 0; i < curve.size(); ++i) {
        under[2 * i] = {curve[i], {}, fill};
        under[2 * i + 1] = {{curve[i].x, g.bottom}, {}, fill};
    }
    for (std::uint32_t i = 0; i + 1 < curve.size(); ++i) {
        const std::uint32_t a = 2 * i;
        const std::array<std::uint32_t, 6> quad{a, a + 2, a + 3, a, a + 3, a + 1};
        std::copy(quad.begin(), quad.end(), tris.begin() + 6 * i);
    }
    p.mesh(under, tris);
    polyline(p, curve, {1.6f, colour});
    if (live_position) {
        if (const auto dot = adsr_live_point(g, shown.sustain, passed, *live_position)) {
            p.circle_filled(*dot, 4.4f, colour.linear_multiply(0.3f));
            p.circle_filled(*dot, 2.5f, colour);
        }
    }
    const Color32 ring = Color32::from_black_alpha(160);
    for (std::size_t i = 0; i < 3; ++i) {
        const float radius = lit[i] ? 4.0f : 3.2f;
        p.circle_filled(points[i], radius, lit[i] ? pal.yellow : colour);
        p.circle_stroke(points[i], radius, {1.0f, ring});
    }
    for (std::size_t i = 3; i < 6; ++i) {
        const float h = lit[i] ? 3.4f : 2.6f;
        const ImVec2 c = points[i];
        const std::array<ImVec2, 4> diamond{{{c.x, c.y - h}, {c.x + h, c.y}, {c.x, c.y + h}, {c.x - h, c.y}}};
        p.convex_polygon(diamond, lit[i] ? pal.yellow : colour.linear_multiply(0.8f), {0.8f, ring});
    }
    if (hovered) context.set_cursor(CursorIcon::Grab);
    return dragged;
}

}  // namespace gui

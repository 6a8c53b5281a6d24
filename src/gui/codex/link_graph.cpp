/*
 * Draws four oscillators as nodes with threads for their follow links, and turns clicks and drags
 * on them into edits. Each frame moves the thread springs on, computes the frequencies, handles
 * the pointer, and then paints threads, nodes, the link popup and a text list. Edits go through
 * GuiState::modify with the message ring, and the drawing reads the edited set back from osc_edit.
 * Drawing and hit testing use the same curve functions, so a click meets the thread where it is
 * seen. A follow target of -1 means no leader, and targets are range-checked before they serve as
 * an index.
 */
#include "gui/codex/link_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "audio/dsp/engine_parts.h"
#include "gui/context.h"
#include "gui/memory.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/draw.h"
#include "gui/widgets/response.h"
#include "gui/widgets/term_box.h"
#include "gui_theme/theme.h"

namespace gui {

using follow_engine::FollowConfig;
using follow_engine::FollowMode;
using follow_engine::MathOp;

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// The largest term of a link's ratio, dragged or typed.
constexpr std::uint64_t LINK_RATIO_MAX = 999;

float length(ImVec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
float dot(ImVec2 a, ImVec2 b) { return a.x * b.x + a.y * b.y; }
// A zero vector comes back unchanged, which avoids a division by zero when two points coincide.
ImVec2 unit_or_self(ImVec2 v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// The gate before a target is used as an index: -1 stands for no leader, and anything else outside
// 0 to 3 is turned away too.
bool leader_index(std::int32_t t) { return t >= 0 && t <= 3; }

// Normal of chord k through midpoint m, turned towards the graph's centre.
ImVec2 chord_normal(ImVec2 k, ImVec2 m, ImVec2 centre) {
    // For k = (10, 0) the first normal is (0, 1). With the centre at a smaller y than m the dot
    // product is negative and the normal flips to (0, -1). A chord of zero length gives a zero
    // normal.
    const float l = length(k);
    ImVec2 n{-k.y, k.x};
    if (l > 0.0f) n = n * (1.0f / l);
    if (dot(n, centre - m) < 0.0f) n = n * -1.0f;
    return n;
}

// s = 0 gives the first point and s = 1 the last. For a thread that means from the leader to the
// follower, which also sets the direction of the moving dots.
ImVec2 bezier(const std::array<ImVec2, 4>& p, float s) {
    const float u = 1.0f - s;
    return p[0] * (u * u * u) + p[1] * (3.0f * u * u * s) + p[2] * (3.0f * u * s * s) + p[3] * (s * s * s);
}

Color32 mode_colour(FollowMode mode) {
    const auto& pal = gui_theme::palette();
    switch (mode) {
        case FollowMode::Math: return pal.orange;
        case FollowMode::Ratio: return pal.gold;
        case FollowMode::Bwe: return pal.cyan;
        default: return pal.ink_dim;
    }
}

void text_label(std::string_view text, float size, Color32 colour, Context& context) {
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(IM_COL32(colour.r, colour.g, colour.b, colour.a)));
    // Passing both ends lets the view come without a terminating zero, and percent signs are not
    // read as a format.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// The graph's background. It takes neither hover nor the press, so the
// nodes and medallions laid over it keep theirs; a click is a press and a
// release inside it while no item held the pointer.
Response background_response(Context& context, ImVec2 size) {
    context.make_current();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Reserves the space in the layout. Adding the item with id 0 below registers its area without
    // making it something that can become active.
    ImGui::ItemSize(size);
    Response r;
    r.rect = Rect::from_min_size(pos, size);
    ImGui::ItemAdd(ImRect(r.rect.min, r.rect.max), 0);
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiContext& g = *GImGui;
    // The item that was held up to the release is found in the previous frame's active id.
    // Pressing empty window space may activate the window's own move id, so that counts as a free
    // press too.
    const ImGuiID held = g.ActiveIdPreviousFrame;
    const bool free_press = held == 0 || held == ImGui::GetCurrentWindow()->MoveId;
    r.hovered = ImGui::IsWindowHovered() && r.rect.contains(io.MousePos);
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && free_press && r.hovered &&
        r.rect.contains(io.MouseClickedPos[ImGuiMouseButton_Left])) {
        r.clicked = true;
        if (ImGui::IsMousePosValid(&io.MousePos)) r.click_pos = io.MousePos;
    }
    return r;
}

}  // namespace

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[256];
    // vsnprintf returns the length it wanted, which can exceed the buffer, or a negative number on
    // an error. A text of 300 characters is cut to 255, and an error gives an empty string.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(buffer, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
}

ImVec2 node_centre(const Rect& graph, std::size_t osc) {
    static const std::array<ImVec2, 4> FRACTIONS{{{0.25f, 0.20f}, {0.75f, 0.20f}, {0.25f, 0.64f}, {0.75f, 0.64f}}};
    // The mask wraps the index into the table. In a graph at (100, 50) measuring 400 by 200, index
    // 0 lands at (200, 90).
    const ImVec2 f = FRACTIONS[osc & 3];
    return {graph.min.x + f.x * graph.width(), graph.min.y + f.y * graph.height()};
}

// The mode plays no part: a link set to None keeps its thread, which is drawn dashed. A target
// naming the oscillator itself gives no thread.
bool has_thread(const audio::state::OscSet& set, std::size_t follower) {
    const std::int32_t t = set[follower].follow.target;
    return leader_index(t) && static_cast<std::size_t>(t) != follower;
}

bool node_clickable(const audio::state::OscConfig& config) {
    // A beat needs no leader, so an oscillator in Bwe mode has something to edit even without a
    // thread.
    return leader_index(config.follow.target) || config.follow.mode == FollowMode::Bwe;
}

// Walks from the proposed leader along the stored targets and reports a loop when it meets the
// follower. If index 0 already follows 1, letting 1 follow 0 walks 0, then 1, and is refused.
// Modes are ignored, so dormant threads count as well. The leader must be below 4, since it
// indexes the set directly.
bool link_makes_loop(const audio::state::OscSet& set, std::size_t follower, std::size_t leader) {
    std::array<bool, 4> visited{};
    visited[leader & 3] = true;
    std::int32_t k = static_cast<std::int32_t>(leader);
    for (;;) {
        if (k == static_cast<std::int32_t>(follower)) return true;
        k = set[static_cast<std::size_t>(k)].follow.target;
        if (!leader_index(k)) return false;
        // A cycle that does not contain the follower would otherwise keep the walk going for ever.
        if (visited[static_cast<std::size_t>(k)]) return false;
        visited[static_cast<std::size_t>(k)] = true;
    }
}

ThreadCurve thread_curve(ImVec2 follower, ImVec2 leader, ImVec2 graph_centre) {
    const ImVec2 u = unit_or_self(follower - leader);
    // Both ends are moved from the node centres to their rims, so the thread does not run beneath
    // the circles.
    const ImVec2 a = follower - u * NODE_R;
    const ImVec2 b = leader + u * NODE_R;
    const ImVec2 k = a - b;
    const ImVec2 n = chord_normal(k, b + k * 0.5f, graph_centre);
    // The bow is 14 per cent of the chord, held between 8 and 22: a chord of 100 gives 14, one of
    // 200 gives 22 instead of 28. The curve itself bulges three quarters of that at its middle,
    // 10.5 for the first case.
    const float h = std::clamp(0.14f * length(k), 8.0f, 22.0f);
    return {{b, b + k * 0.33f + n * h, b + k * 0.66f + n * h, a}, n};
}

ImVec2 thread_point(const ThreadCurve& curve, float wobble, float s) {
    // The sine is zero at both ends and one in the middle, so a swinging thread stays attached to
    // its nodes.
    return bezier(curve.p, s) + curve.normal * (wobble * std::sin(PI * s));
}

void step_wobble(std::pair<float, float>& wobble, float dt) {
    auto& [x, v] = wobble;
    if (std::abs(x) <= 0.001f && std::abs(v) <= 0.001f) return;
    // The pair holds displacement and velocity. The velocity is updated first and the new value
    // moves the displacement; using the old one would feed energy into the spring and make it less
    // stable.
    const float v2 = v + (-SPRING_K * x - SPRING_DAMP * v) * dt;
    const float x2 = std::clamp(x + v2 * dt, -WOBBLE_X_MAX, WOBBLE_X_MAX);
    if (std::abs(x2) < 0.001f && std::abs(v2) < 0.001f) {
        // Snaps to exact zero. render_node_graph compares with 0.0f to decide whether it may stop
        // asking for repaints, so a tiny remainder would keep the window redrawing.
        x = 0.0f;
        v = 0.0f;
    } else {
        x = x2;
        v = v2;
    }
}

float pluck_velocity(float v, float e) {
    // The floor of 0.15 lets a pluck close to a node still show: 24.75 there against 165 in the
    // middle.
    const float kick = std::max(e, 0.15f) * 165.0f;
    // A thread already moving faster than 8 is pushed the way it is going, so repeated plucks add
    // up. From -20 a full pluck aims for -185 before the limit applies; a slower thread is kicked
    // in the positive direction.
    const float signed_kick = std::abs(v) > 8.0f ? std::copysign(kick, v) : kick;
    return std::clamp(v + signed_kick, -WOBBLE_V_MAX, WOBBLE_V_MAX);
}

std::optional<std::pair<std::size_t, float>> pluck_hit(const audio::state::OscSet& set, const Rect& graph,
                                                       const std::array<std::pair<float, float>, 4>& wobble,
                                                       ImVec2 click) {
    // Starting from the hit radius makes one comparison do two jobs: it rejects distant threads
    // and keeps the nearest sample. On a tie the earlier one stays.
    float best = PLUCK_HIT;
    std::optional<std::pair<std::size_t, float>> hit;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!has_thread(set, i)) continue;
        const auto curve = thread_curve(node_centre(graph, i),
                                        node_centre(graph, static_cast<std::size_t>(set[i].follow.target)),
                                        graph.center());
        // Tests 21 points along the thread as currently displaced, not its rest shape.
        for (int m = 0; m <= 20; ++m) {
            const float s = static_cast<float>(m) / 20.0f;
            const float d = length(thread_point(curve, wobble[i].first, s) - click);
            if (d < best) {
                best = d;
                // The strength is the same sine that shapes the swing: 1 for a hit in the middle,
                // falling towards 0 at the nodes.
                hit = {i, std::sin(PI * s)};
            }
        }
    }
    return hit;
}

// Does not look for loops itself; drop_thread does that before calling. It also opens the popup on
// the new link and starts the spark along its thread.
void make_link(GuiState& state, std::size_t follower, std::size_t leader, audio::state::MetaTuningQueue& ring,
               bool fixed_mode, bool meta_mode, double now) {
    state.modify(follower, {OscParam::FollowTarget{static_cast<std::int32_t>(leader)}}, ring, fixed_mode, meta_mode);
    // An oscillator that already has a follow mode keeps it. From None it becomes a 1:1 ratio, and
    // the terms are sent before the mode so that an old ratio is not switched on first.
    if (state.osc_edit[follower].follow.mode == FollowMode::None) {
        state.modify(follower, {OscParam::FollowRatio{1, 1}}, ring, fixed_mode, meta_mode);
        state.modify(follower, {OscParam::FollowMode{FollowMode::Ratio}}, ring, fixed_mode, meta_mode);
    }
    state.nexus_popup_open = true;
    state.nexus_popup_osc = follower;
    state.nexus_pulse = std::pair{follower, now};
    state.selected_osc = follower;
}

void unlink(GuiState& state, std::size_t follower, audio::state::MetaTuningQueue& ring, bool fixed_mode,
            bool meta_mode) {
    // Ends the following before the leader is taken away, so the mode is not left active with a
    // target of -1.
    state.modify(follower, {OscParam::FollowMode{FollowMode::None}}, ring, fixed_mode, meta_mode);
    state.modify(follower, {OscParam::FollowTarget{-1}}, ring, fixed_mode, meta_mode);
    state.nexus_popup_open = false;
}

bool drop_thread(GuiState& state, const Rect& graph, std::size_t from, std::optional<ImVec2> pointer,
                 audio::state::MetaTuningQueue& ring, bool fixed_mode, bool meta_mode, double now) {
    // The drag ends here whatever follows, including a drop on empty space, outside the window or
    // on a refused node.
    state.nexus_drag.reset();
    if (!pointer) return false;
    for (std::size_t j = 0; j < 4; ++j) {
        if (j == from) continue;
        // The first node within DROP_SNAP decides the outcome. If linking to it would close a
        // loop, the drop is refused without trying the others.
        if (length(node_centre(graph, j) - *pointer) > DROP_SNAP) continue;
        if (link_makes_loop(state.osc_edit, from, j)) return false;
        make_link(state, from, j, ring, fixed_mode, meta_mode, now);
        return true;
    }
    return false;
}

namespace {

// The engine's resolver: the oscillator's own frequency, then along its
// follow chain (a target already on the chain is not followed again, which
// cuts every cycle), each oscillator's octave on its own result.
double resolved_hz(const audio::state::OscSet& set, const std::array<audio::state::TuningTable, 4>& tables,
                   std::size_t k, std::size_t osc, FreqScope scope, std::uint8_t visited) {
    const auto& c = set[osc];
    // An override is heard only in FIXED mode, when the key has its own set, or when the
    // oscillator is marked fixed. Otherwise the key's entry in the tuning table is used.
    const bool sounds = scope.fixed_mode || scope.own_set || c.fixed;
    double hz = c.frequency_override && sounds ? *c.frequency_override : tables[osc].hz[k];
    const FollowConfig& f = c.follow;
    if (f.mode != FollowMode::None && leader_index(f.target)) {
        const auto t = static_cast<std::size_t>(f.target);
        const auto bit = static_cast<std::uint8_t>(1u << t);
        // Each leader entered takes one of four bits, so the recursion ends after at most four
        // further calls, even when the stored links form a ring. A leader already marked leaves
        // the oscillator on its own frequency.
        if ((visited & bit) == 0) {
            const double a = resolved_hz(set, tables, k, t, scope, static_cast<std::uint8_t>(visited | bit));
            // As the engine plays it: a stored constant beyond its bounds counts as the bound.
            const double m = follow_engine::bounded_math_constant(f.math_op, f.math_constant);
            switch (f.mode) {
                case FollowMode::Math:
                    // A subtraction stops at 0 Hz, and dividing by a constant within 1e-9 of zero
                    // passes the leader's frequency on unchanged.
                    switch (f.math_op) {
                        case MathOp::Add: hz = a + m; break;
                        case MathOp::Sub: hz = std::max(a - m, 0.0); break;
                        case MathOp::Mul: hz = a * m; break;
                        case MathOp::Div: hz = std::abs(m) > 1e-9 ? a / m : a; break;
                    }
                    break;
                case FollowMode::Ratio:
                    // A zero term counts as 1. With a leader at 440 Hz, 3:2 gives 660.
                    hz = a * static_cast<double>(f.ratio_num == 0 ? 1 : f.ratio_num) /
                         static_cast<double>(f.ratio_den == 0 ? 1 : f.ratio_den);
                    break;
                default: hz = a; break;
            }
        }
    }
    // The octave is applied at every level, so a leader's shift carries over to its followers. A
    // leader at 220 with octave 1 gives 440; a 3:2 follower with octave -1 gets 660 and ends at
    // 330.
    return std::ldexp(hz, c.octave);
}

}  // namespace

std::pair<double, double> effective_frequency(const audio::state::OscSet& set,
                                              const std::array<audio::state::TuningTable, 4>& tables,
                                              std::uint32_t key, std::size_t osc, FreqScope scope) {
    // FIXED mode plays one drone on the engine's own key, whatever key is selected.
    const std::size_t k = scope.fixed_mode ? audio::dsp::FIXED_KEY : std::min<std::uint32_t>(key, 127);
    const auto& c = set[osc];
    // Half the beat, so that the pair reads as centre and spread: a delta of 8 Hz shows as plus or
    // minus 4.
    const double half = c.follow.mode == FollowMode::Bwe ? c.follow.bwe_delta_hz / 2.0 : 0.0;
    // The cents are the shown oscillator's own, summed as the voices sum them.
    const float cents = c.pitch_offset + c.fine_tuning;
    // 1200 cents double the frequency. The leaders' own cents do not enter, because resolved_hz
    // leaves them out.
    return {resolved_hz(set, tables, k, osc, scope, 0) * std::exp2(static_cast<double>(cents) / 1200.0), half};
}

FreqScope edit_freq_scope(const GuiState& state, bool fixed_mode, bool meta_scope) {
    // The selected key's set counts only in META and outside FIXED, and only if one is stored.
    // Without one, the key sounds with the quick set, where an override needs the fixed flag.
    const bool own = meta_scope && !fixed_mode && state.engine.custom_keys.contains(state.selected_meta_key);
    return {fixed_mode, own};
}

const char* math_sign(MathOp op) {
    switch (op) {
        case MathOp::Add: return "+";
        case MathOp::Sub: return "\u2212";
        case MathOp::Mul: return "\u00d7";
        case MathOp::Div: return "\u00f7";
    }
    // Reached only by a value outside the enumeration; it keeps the result a valid string.
    return "+";
}

std::string frequency_text(double hz, double half) {
    // A beat takes precedence over the size test, so it shows one decimal at any pitch. Without a
    // beat, 440 reads as 440.00 Hz and 1234.5 as 1234.5 Hz.
    if (half > 0.0) return format_text("%.1f \u00b1%.1f Hz", hz, half);
    if (hz >= 1000.0) return format_text("%.1f Hz", hz);
    return format_text("%.2f Hz", hz);
}

std::string mode_text(const FollowConfig& f) {
    switch (f.mode) {
        case FollowMode::Math: return format_text("%s %.2f", math_sign(f.math_op), f.math_constant);
        case FollowMode::Ratio: return format_text("ratio %u:%u", f.ratio_num, f.ratio_den);
        case FollowMode::Bwe: return format_text("\u0394f %.2f Hz", static_cast<double>(f.bwe_delta_hz));
        default: return "dormant";
    }
}

std::string medallion_glyph(const FollowConfig& f) {
    switch (f.mode) {
        case FollowMode::Math: return math_sign(f.math_op);
        case FollowMode::Ratio:
            // Terms of three digits give way to a placeholder: 3:2 is written out, 100:3 becomes
            // n:m.
            if (f.ratio_num < 100 && f.ratio_den < 100) return format_text("%u:%u", f.ratio_num, f.ratio_den);
            return "n:m";
        case FollowMode::Bwe: return "\u0394";
        default: return "\u00b7";
    }
}

std::string node_hover_text(std::size_t osc, const FollowConfig& f) {
    if (f.mode == FollowMode::None || f.target < 0)
        return format_text("OSC %zu \u2014 free. Drag a thread to another oscillator to follow its frequency.", osc + 1);
    return format_text("OSC %zu \u2014 click it to open its link and shape the bond.", osc + 1);
}

std::optional<std::string> link_line(std::size_t osc, const FollowConfig& f, const std::string& freq) {
    // Oscillators without a valid leader get no line, and render_node_graph skips them.
    if (!leader_index(f.target)) return std::nullopt;
    return format_text("OSC %zu \u27f5 OSC %d   \u00b7   %s   \u00b7   %s", osc + 1, f.target + 1, mode_text(f).c_str(), freq.c_str());
}

const char* interval_name(std::uint32_t num, std::uint32_t den) {
    struct Name {
        std::uint32_t n, d;
        const char* text;
    };
    static constexpr Name NAMES[] = {
        {1, 1, "  \u00b7  unison"},          {1, 2, "  \u00b7  octave below"},   {2, 1, "  \u00b7  octave"},
        {2, 3, "  \u00b7  fifth below"},     {3, 2, "  \u00b7  perfect fifth"},  {3, 4, "  \u00b7  fourth below"},
        {4, 3, "  \u00b7  perfect fourth"},  {5, 4, "  \u00b7  major third"},    {5, 3, "  \u00b7  major sixth"},
        {6, 5, "  \u00b7  minor third"},     {8, 5, "  \u00b7  minor sixth"},    {9, 8, "  \u00b7  major second"},
        {15, 8, "  \u00b7  major seventh"},  {16, 9, "  \u00b7  minor seventh"}, {16, 15, "  \u00b7  minor second"},
    };
    // Pairs are compared as they stand, without reducing them: 3:2 has a name, 6:4 has none
    // although it sounds the same.
    for (const Name& n : NAMES)
        if (n.n == num && n.d == den) return n.text;
    return "";
}

std::string ratio_label(std::uint32_t num, std::uint32_t den) {
    // A zero denominator is shown as 1, matching the way resolved_hz plays it.
    const float r = static_cast<float>(num) / static_cast<float>(den == 0 ? 1 : den);
    return format_text("= %.4f%s", static_cast<double>(r), interval_name(num, den));
}

ImVec2 popup_position(ImVec2 anchor, const Rect& graph) {
    // Centres the popup on the anchor and keeps it inside the graph. In a graph narrower than the
    // popup the upper bound would drop below the lower one, which std::clamp does not allow; the
    // inner max prevents that.
    const float x = std::clamp(anchor.x - POPUP_W * 0.5f, graph.left(), std::max(graph.left(), graph.right() - POPUP_W));
    // Only the top edge is limited, to 10 above the graph's bottom, so the popup may reach below
    // the graph.
    const float y = std::min(anchor.y + 12.0f, graph.bottom() - 10.0f);
    return {x, y};
}

namespace {

bool schumann(float hz) { return std::abs(hz - 7.83f) < 0.3f; }

void render_link_popup(Context& context, GuiState& state, const Rect& graph, std::optional<ImVec2> medallion,
                       MetaTuningQueue& ring, bool fixed_mode, bool meta_mode) {
    const auto& pal = gui_theme::palette();
    const std::size_t j = state.nexus_popup_osc;
    // A snapshot for the heading and the mode buttons, so they stay consistent within the frame
    // even if one of them is clicked. The caller has checked that the index is below 4 and that
    // there is something to edit.
    const FollowConfig start = state.osc_edit[j].follow;
    const bool has_leader = leader_index(start.target);
    // The popup hangs from the thread's medallion; a beat without a leader has none and uses the
    // node instead.
    const ImVec2 anchor = medallion ? *medallion : node_centre(graph, j);
    auto edit = [&](OscParam::Change change) { state.modify(j, {change}, ring, fixed_mode, meta_mode); };

    ImGui::SetNextWindowPos(popup_position(anchor, graph));
    ImGui::SetNextWindowSize({POPUP_W, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 8.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(IM_COL32(pal.bg_panel.r, pal.bg_panel.g, pal.bg_panel.b, pal.bg_panel.a)));
    const Color32 border = pal.gold.linear_multiply(0.5f);
    ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(IM_COL32(border.r, border.g, border.b, border.a)));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoCollapse;
    if (ImGui::Begin("##nexus_link_popup", nullptr, flags)) {
        const std::string head = has_leader ? format_text("LINK  OSC %zu \u27f5 OSC %d", j + 1, start.target + 1)
                                            : format_text("BINAURAL  OSC %zu", j + 1);
        text_label(head, 9.5f, pal.gold, context);
        ImGui::SameLine(176.0f - 8.0f);
        if (ImGui::SmallButton("\u2715##nexus_close")) state.nexus_popup_open = false;
        ImGui::Dummy({0.0f, 2.0f});
        struct ModeButton {
            const char* label;
            FollowMode mode;
        };
        static constexpr ModeButton WITH[] = {{"None", FollowMode::None}, {"Math", FollowMode::Math},
                                              {"Ratio", FollowMode::Ratio}, {"BWE", FollowMode::Bwe}};
        static constexpr ModeButton WITHOUT[] = {{"None", FollowMode::None}, {"BWE", FollowMode::Bwe}};
        // Math and Ratio compute from a leader's frequency, so they are offered only when there is
        // one.
        const std::span<const ModeButton> buttons = has_leader ? std::span<const ModeButton>(WITH)
                                                               : std::span<const ModeButton>(WITHOUT);
        for (std::size_t b = 0; b < buttons.size(); ++b) {
            if (b > 0) ImGui::SameLine();
            if (outline_button(context, buttons[b].label, start.mode == buttons[b].mode, pal.gold).clicked)
                edit(OscParam::FollowMode{buttons[b].mode});
        }
        ImGui::Dummy({0.0f, 4.0f});
        // Read again after the mode buttons, so the controls below follow the stored mode and not
        // the snapshot.
        FollowConfig f = state.osc_edit[j].follow;
        switch (f.mode) {
            case FollowMode::Math: {
                static constexpr MathOp OPS[] = {MathOp::Add, MathOp::Sub, MathOp::Mul, MathOp::Div};
                for (std::size_t o = 0; o < 4; ++o) {
                    if (o > 0) ImGui::SameLine();
                    if (outline_button(context, math_sign(OPS[o]), f.math_op == OPS[o], pal.orange).clicked) {
                        // The bounds depend on the operation, so a constant that was valid for the
                        // old one is bounded again for the new one. The copy is then refreshed for
                        // the number field.
                        edit(OscParam::FollowMath{OPS[o], follow_engine::bounded_math_constant(OPS[o], f.math_constant)});
                        f = state.osc_edit[j].follow;
                    }
                }
                ImGui::SameLine();
                double c = f.math_constant;
                ImGui::SetNextItemWidth(52.0f);
                // Typed text is not limited by the field: a number beyond the
                // operation's bounds is sent as the bound, and a non-number not at all.
                if (ImGui::DragScalar("##nexus_math", ImGuiDataType_Double, &c, 1.0f) && std::isfinite(c))
                    edit(OscParam::FollowMath{f.math_op, follow_engine::bounded_math_constant(f.math_op, c)});
                break;
            }
            case FollowMode::Ratio: {
                // Typed terms past the range are refused aloud, as the
                // composer's are; they were clamped, or wrapped at 32 bits.
                std::uint64_t num = f.ratio_num, den = f.ratio_den;
                // The box works on 64-bit copies, and an edit is sent only when it reports a
                // change. Only then are the terms narrowed to 32 bits.
                const TermOutcome n = term_box(context, "##nexus_num", num, LINK_RATIO_MAX);
                if (n.changed) edit(OscParam::FollowRatio{static_cast<std::uint32_t>(num), f.ratio_den});
                ImGui::SameLine();
                text_label(":", 9.5f, pal.ink_dim, context);
                ImGui::SameLine();
                const TermOutcome d = term_box(context, "##nexus_den", den, LINK_RATIO_MAX);
                // Sends the local numerator, not the one in f, so a numerator changed earlier in
                // the same frame is not put back.
                if (d.changed) edit(OscParam::FollowRatio{static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den)});
                // If both boxes refuse at once, the numerator's message is the one shown.
                if (n.refusal || d.refusal) state.toast_request = n.refusal ? n.refusal : d.refusal;
                ImGui::SameLine();
                if (outline_button(context, "\u21c4", false, pal.orange).clicked) {
                    // Reads the stored terms again so that the swap includes edits made just
                    // above; 3:2 becomes 2:3.
                    const auto cur = state.osc_edit[j].follow;
                    edit(OscParam::FollowRatio{cur.ratio_den, cur.ratio_num});
                }
                const auto cur = state.osc_edit[j].follow;
                text_label(ratio_label(cur.ratio_num, cur.ratio_den), 8.5f, pal.cyan, context);
                break;
            }
            case FollowMode::Bwe: {
                text_label("\u0394f", 9.5f, pal.ink_dim, context);
                ImGui::SameLine();
                float hz = f.bwe_delta_hz;
                ImGui::SetNextItemWidth(110.0f);
                if (ImGui::SliderFloat("##nexus_bwe", &hz, 0.5f, 30.0f, "%.2f Hz")) edit(OscParam::FollowBweDelta{hz});
                ImGui::SameLine();
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(IM_COL32(pal.bronze.r, pal.bronze.g, pal.bronze.b, 255)));
                const bool remove = ImGui::SmallButton("\u2715##nexus_beat");
                ImGui::PopStyleColor();
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove the beat (the thread goes dormant)");
                // Only the mode is cleared. With a leader the thread stays and turns dormant;
                // without one the node has nothing left to edit, and the next frame closes the
                // popup.
                if (remove) edit(OscParam::FollowMode{FollowMode::None});
                if (schumann(hz))
                    text_label("Schumann resonance \u00b7 7.83 Hz \u2014 theta beating.", 8.0f, pal.gold.linear_multiply(0.8f), context);
                break;
            }
            default:
                ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 176.0f);
                text_label("Dormant \u2014 the thread rests, OSC uses its own frequency.", 8.5f, pal.ink_dim, context);
                ImGui::PopTextWrapPos();
                break;
        }
        ImGui::Dummy({0.0f, 4.0f});
        if (outline_button(context, has_leader ? "UNLINK" : "REMOVE BEAT", false, pal.bronze).clicked)
            unlink(state, j, ring, fixed_mode, meta_mode);
    }
    // ImGui needs End even when Begin returned false, so it stands outside the condition. The pops
    // match the two colours and three style values pushed above.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
}

}  // namespace

// The order of the steps matters. Springs move before any hit test or drawing, so both see the
// same curve, and input is handled before painting, so links made or dropped in this frame are
// already in the picture. The frequency texts are computed before the input and show an edit one
// frame later.
void render_node_graph(Context& context, GuiState& state, MetaTuningQueue& ring, bool fixed_mode, bool meta_mode) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // 1. The graph's area and background response.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const Response bg = background_response(context, {width, GRAPH_H});
    const Rect graph = bg.rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const Rect clip = graph.expand(6.0f);
    // Limits painting to the graph plus a margin of 6, and is undone by the PopClipRect after the
    // nodes.
    list->PushClipRect(clip.min, clip.max, true);
    Painter p(context, list);

    // 2, 3. Clock and springs.
    const double now = context.time();
    const float dt = context.frame_step();
    // Threads that are not shown are stepped as well, so a swing runs out even after its link is
    // gone.
    for (auto& w : state.nexus_wobble) step_wobble(w, dt);

    // 4. Nodes and frequencies.
    const ImVec2 centre = graph.center();
    std::array<ImVec2, 4> nodes{};
    std::array<std::string, 4> freq;
    for (std::size_t i = 0; i < 4; ++i) {
        nodes[i] = node_centre(graph, i);
        const auto [hz, half] = effective_frequency(state.osc_edit, state.engine.tuning, state.selected_meta_key, i,
                                                    edit_freq_scope(state, fixed_mode, meta_mode));
        freq[i] = frequency_text(hz, half);
    }
    // 5. Node interaction.
    std::array<Response, 4> resp;
    for (std::size_t i = 0; i < 4; ++i)
        resp[i] = interact_rect(context, make_id("nexus_node", i), Rect::from_center_size(nodes[i], {46.0f, 46.0f}));
    // 6. Pointer.
    std::optional<ImVec2> pointer;
    // Stays empty when ImGui has no valid mouse position; a drop then links nothing and the
    // preview is not drawn.
    if (ImGui::IsMousePosValid()) pointer = ImGui::GetIO().MousePos;
    // 7. Each node.
    for (std::size_t i = 0; i < 4; ++i) {
        const Response& r = resp[i];
        if (r.clicked) {
            state.selected_osc = i;
            if (node_clickable(state.osc_edit[i])) {
                // Clicking the node whose popup is open closes it; any other node opens or takes
                // it over. With the popup on OSC 2, a click on OSC 3 moves it there and a second
                // click closes it.
                state.nexus_popup_open = i != state.nexus_popup_osc || !state.nexus_popup_open;
                state.nexus_popup_osc = i;
            }
        }
        // A press only becomes a drag once the pointer moves past the
        // toolkit's threshold, so a plain click never closes the popup.
        if (r.dragged && !state.nexus_drag && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            // One drag at a time: the test for an empty nexus_drag keeps another node from taking
            // over, and only the node that began the drag may finish it below.
            state.nexus_drag = i;
            state.nexus_popup_open = false;
        }
        if (r.drag_stopped && state.nexus_drag == i)
            drop_thread(state, graph, i, pointer, ring, fixed_mode, meta_mode, now);
        if (!state.nexus_drag && r.hovered) context.set_cursor(CursorIcon::Grab);
    }
    // 8..10.
    if (state.nexus_drag) context.set_cursor(CursorIcon::Grabbing);
    if (bg.clicked) {
        if (bg.click_pos) {
            // A background click on a thread plucks it and selects its follower, leaving the popup
            // as it is. A click beside the threads closes the popup.
            if (auto hit = pluck_hit(state.osc_edit, graph, state.nexus_wobble, *bg.click_pos)) {
                float& v = state.nexus_wobble[hit->first].second;
                v = pluck_velocity(v, hit->second);
                state.selected_osc = hit->first;
            } else {
                state.nexus_popup_open = false;
            }
        } else {
            state.nexus_popup_open = false;
        }
    }
    // Escape in a ratio box's typed entry drops the entry, not the popup.
    if (context.key_pressed(Key::Escape) && !is_typing_term(context)) state.nexus_popup_open = false;

    // Per-frame factors.
    const float b = std::min(state.view_excitation, 1.0f);
    const float line_factor = 0.75f + 0.25f * b;
    const float node_glow = 0.1f + 0.16f * b;
    // The sine is mapped to 0 to 1 first, so the preview pulses between 0.45 and 0.75 and the ring
    // below between 0.25 and 0.75.
    const float preview_pulse = 0.45f + 0.3f * (0.5f + 0.5f * static_cast<float>(std::sin(5.0 * now)));
    const float ring_pulse = 0.25f + 0.5f * (0.5f + 0.5f * static_cast<float>(std::sin(2.4 * now)));

    // 11. Threads and medallions.
    std::array<std::optional<ImVec2>, 4> medallions{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!has_thread(state.osc_edit, i)) continue;
        const FollowConfig& f = state.osc_edit[i].follow;
        const auto curve = thread_curve(nodes[i], nodes[static_cast<std::size_t>(f.target)], centre);
        const float w = state.nexus_wobble[i].first;
        auto q = [&](float s) { return thread_point(curve, w, s); };
        const Color32 m = mode_colour(f.mode);
        if (f.mode != FollowMode::None) {
            // The line is drawn twice over the same 31 points: wide and faint for a glow, then
            // thin and stronger on top.
            std::vector<ImVec2> pts(31);
            for (int k = 0; k <= 30; ++k) pts[static_cast<std::size_t>(k)] = q(static_cast<float>(k) / 30.0f);
            polyline(p, pts, {3.5f, m.linear_multiply(0.14f)});
            polyline(p, pts, {1.4f, m.linear_multiply(line_factor)});
            for (int k = 0; k < 3; ++k) {
                // Three dots a third of the thread apart travel from leader to follower. Taking
                // the fractional part sends each back to the start on arrival, and the sine dims
                // them near the ends, where the jump happens.
                const double raw = static_cast<double>(k) / 3.0 + 0.22 * now;
                const float s = static_cast<float>(raw - std::floor(raw));
                p.circle_filled(q(s), 1.8f, pal.gold_bright.linear_multiply(0.35f + 0.5f * std::sin(PI * s)));
            }
        } else {
            // Draws every second one of 24 short pieces, which gives the dormant thread its 12
            // dashes.
            for (int k = 1; k <= 24; k += 2)
                p.line_segment(q(static_cast<float>(k - 1) / 24.0f), q(static_cast<float>(k) / 24.0f), {1.0f, m.linear_multiply(0.5f)});
        }
        // Arrowhead at the follower's end.
        const ImVec2 dir = unit_or_self(q(0.97f) - q(0.88f));
        const ImVec2 perp{-dir.y, dir.x};
        // The tip sits 1.5 past the thread's end and the head is 9 long and 11 wide. Its direction
        // comes from two points near the end of the displaced curve, so it turns with the swing.
        const ImVec2 tip = curve.p[3] + dir * 1.5f;
        const ImVec2 base = tip - dir * 9.0f;
        const std::array<ImVec2, 3> head{tip, base + perp * 5.5f, base - perp * 5.5f};
        p.convex_polygon(head, pal.gold_bright.linear_multiply(0.95f), {1.0f, Color32::from_rgb(0x14, 0x0e, 0x06)});
        // The spark along a new thread.
        if (state.nexus_pulse && state.nexus_pulse->first == i) {
            // Runs from 0 to 1 over PULSE_S and carries the spark from the leader to the new
            // follower; at 1 the pulse is cleared.
            const double u = (now - state.nexus_pulse->second) / PULSE_S;
            if (u >= 1.0) {
                state.nexus_pulse.reset();
            } else {
                const float uf = static_cast<float>(u);
                p.circle_filled(q(uf), 3.2f, pal.gold_bright.linear_multiply(1.0f - 0.6f * uf));
                // Four trailing dots, each 0.05 further back and smaller, with radii from 2.0 down
                // to 0.8. The lower limit of 0 gathers them at the leader while the spark sets
                // out.
                for (int k = 1; k <= 4; ++k)
                    p.circle_filled(q(std::max(uf - 0.05f * static_cast<float>(k), 0.0f)), 2.4f - 0.4f * static_cast<float>(k),
                                    pal.gold_bright.linear_multiply((1.0f - 0.2f * static_cast<float>(k)) * (1.0f - uf)));
            }
        }
        // Medallion.
        const ImVec2 mp = q(0.5f);
        // Kept for the popup below, which is anchored here. Oscillators without a thread leave
        // their entry empty.
        medallions[i] = mp;
        const Response med = interact_rect(context, make_id("nexus_med", i), Rect::from_center_size(mp, {18.0f, 18.0f}));
        const bool lit = med.hovered || (state.nexus_popup_open && state.nexus_popup_osc == i);
        if (med.clicked) {
            // The same toggle as a node click. The background reacts only when no item held the
            // pointer, so this click does not also pluck the thread; the small push below makes it
            // swing instead.
            state.nexus_popup_open = i != state.nexus_popup_osc || !state.nexus_popup_open;
            state.nexus_popup_osc = i;
            state.selected_osc = i;
            float& v = state.nexus_wobble[i].second;
            v = std::clamp(v + 95.0f, -WOBBLE_V_MAX, WOBBLE_V_MAX);
        }
        if (med.hovered) context.set_cursor(CursorIcon::PointingHand);
        p.circle_filled(mp, 9.0f, pal.bg_raised);
        p.circle_stroke(mp, 9.0f, lit ? Stroke{1.6f, m} : Stroke{1.0f, m.linear_multiply(0.8f)});
        const float glyph_size = f.mode == FollowMode::Ratio ? 7.5f : 10.0f;
        p.text(mp, Align2::CENTER_CENTER(), medallion_glyph(f), {glyph_size, PROPORTIONAL}, pal.ink);
    }

    // 12. Drag preview.
    if (state.nexus_drag && pointer) {
        const std::size_t d = *state.nexus_drag;
        const ImVec2 s0 = nodes[d];
        const ImVec2 dir = unit_or_self(*pointer - s0);
        const ImVec2 start = s0 + dir * NODE_R;
        const ImVec2 k = *pointer - start;
        const ImVec2 n = chord_normal(k, start + k * 0.5f, centre);
        // The same bow as in thread_curve, so the wire already has the shape of a finished thread.
        // Here it starts at the follower's rim and ends freely at the pointer.
        const float h = std::clamp(0.14f * length(k), 8.0f, 22.0f);
        const std::array<ImVec2, 4> cp{start, start + k * 0.33f + n * h, start + k * 0.66f + n * h, *pointer};
        std::array<ImVec2, 25> wire{};
        for (std::size_t w = 0; w < wire.size(); ++w) wire[w] = bezier(cp, static_cast<float>(w) / 24.0f);
        polyline(p, wire, {1.4f, pal.gold_bright.linear_multiply(0.9f)});
        p.circle_filled(*pointer, 3.0f, pal.gold_bright);
        for (std::size_t j = 0; j < 4; ++j) {
            if (j == d) continue;
            // Uses the same loop test and snap distance as drop_thread, so the ring's colour and
            // width announce what releasing the button would do.
            const bool loop = link_makes_loop(state.osc_edit, d, j);
            const bool near = length(*pointer - nodes[j]) <= DROP_SNAP;
            const Color32 c = (loop ? pal.red : pal.gold_bright).linear_multiply(near ? 1.0f : preview_pulse);
            p.circle_stroke(nodes[j], 27.0f, {near ? 2.0f : 1.0f, c});
            if (loop && near)
                p.text({nodes[j].x, nodes[j].y - 35.0f}, Align2::CENTER_CENTER(), "loop \u2014 not allowed", {8.0f, PROPORTIONAL}, pal.red);
        }
    }

    // 13. Nodes.
    const bool meta_scope = meta_mode && !fixed_mode;
    const auto key_set = state.engine.custom_keys.find(state.selected_meta_key);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& cfg = state.osc_edit[i];
        // The map's end is ruled out before the entry is read. As in keys_overriding, a stored set
        // marks an oscillator only where it differs from the quick one.
        const bool overridden = meta_scope && key_set != state.engine.custom_keys.end() &&
                                !(key_set->second[i] == state.engine.quick[i]);
        const Color32 node = overridden ? pal.yellow : pal.gold;
        // Dims a disabled oscillator to 0.35. The small texts below have higher floors of 0.5 and
        // 0.6, so they stay readable.
        const float e = cfg.enabled ? 1.0f : 0.35f;
        const ImVec2 c = nodes[i];
        if (leader_index(cfg.follow.target))
            p.circle_stroke(c, 28.5f, {1.2f, mode_colour(cfg.follow.mode).linear_multiply(ring_pulse)});
        const float level = ((resp[i].hovered ? 0.12f : 0.0f) + node_glow) * e;
        // Three discs with radii 26, 30 and 34 and falling strength build a soft halo; the solid
        // node is painted over them.
        for (int k = 0; k < 3; ++k)
            p.circle_filled(c, 26.0f + 4.0f * static_cast<float>(k),
                            node.linear_multiply((1.0f - 0.32f * static_cast<float>(k)) * level * 0.22f));
        p.circle_filled(c, NODE_R, pal.bg_raised);
        p.circle_stroke(c, NODE_R, {i == state.selected_osc ? 1.8f : 1.2f, node.linear_multiply(e)});
        if (cfg.follow.mode == FollowMode::Bwe) p.circle_stroke(c, 19.5f, {0.8f, pal.cyan.linear_multiply(0.55f * e)});
        if (i == state.selected_osc) p.circle_filled(c + ImVec2{-16.0f, -16.0f}, 3.0f, pal.orange);
        p.text(c + ImVec2{0.0f, -6.5f}, Align2::CENTER_CENTER(), "OSC", {7.0f, PROPORTIONAL}, pal.ink_dim.linear_multiply(std::max(e, 0.5f)));
        p.text(c + ImVec2{0.0f, 4.0f}, Align2::CENTER_CENTER(), std::to_string(i + 1), {15.0f, PROPORTIONAL}, pal.ink.linear_multiply(e));
        const Color32 fc = cfg.follow.mode == FollowMode::Bwe ? pal.cyan : pal.ink_dim;
        p.text(c + ImVec2{0.0f, 32.0f}, Align2::CENTER_CENTER(), freq[i], {8.5f, PROPORTIONAL}, fc.linear_multiply(std::max(e, 0.6f)));
        const std::string hover = node_hover_text(i, cfg.follow);
        hover_text(context, resp[i], hover.c_str());
    }
    list->PopClipRect();

    // 14. Popup.
    if (state.nexus_popup_open) {
        const std::size_t j = state.nexus_popup_osc;
        // Checked every frame, because an edit or another selected key can take away the link or
        // beat the popup was opened for. It then closes instead of showing empty controls.
        if (j < 4 && node_clickable(state.osc_edit[j]))
            render_link_popup(context, state, graph, medallions[j], ring, fixed_mode, meta_mode);
        else
            state.nexus_popup_open = false;
    }

    // 15. Line list.
    ImGui::Dummy({0.0f, 2.0f});
    for (std::size_t i = 0; i < 4; ++i)
        if (auto line = link_line(i, state.osc_edit[i].follow, freq[i])) text_label(*line, 8.5f, pal.ink_dim, context);

    // 16. Keep moving while anything can.
    const bool resting = std::all_of(state.nexus_wobble.begin(), state.nexus_wobble.end(),
                                     [](const auto& w) { return w.first == 0.0f && w.second == 0.0f; }) &&
                         std::none_of(state.osc_edit.begin(), state.osc_edit.end(),
                                      [](const auto& c) { return c.follow.target >= 0; }) &&
                         !state.nexus_pulse && !state.nexus_drag;
    // Without this request the dots, springs, pulse and drag preview would stand still until the
    // next input. A graph with no targets and no motion asks for nothing.
    if (!resting) context.request_repaint();
}

}  // namespace gui

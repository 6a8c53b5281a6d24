#include "gui/oscillators/osc_controls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/oscillators/osc_tables.h"
#include "gui/widgets/knob.h"
#include "gui_theme/theme.h"
#include "prefs/prefs.h"

namespace gui {

void send_control(OscCtx& x, const Response& control, const OscParam& change, bool moved) {
    Memory& memory = x.context.memory();
    const ImGuiID open_id = id_with(control.id, "osc_gesture");
    const std::optional<OscHostWrite> host =
        x.meta_edit() ? std::nullopt : osc_host_write(x.params.osc[x.osc], change);
    const bool open = memory.get<bool>(open_id).value_or(false);
    if (moved) {
        x.state.modify(x.osc, change, x.ring, x.fixed_mode, x.meta_mode);
        if (host) {
            // The gesture opens with the first move of a press and closes
            // with its release, so a long drag is one gesture.
            if (!open) x.setter.begin_set_parameter(*host->param);
            x.setter.set_parameter_normalized(*host->param, host->normalized);
            if (control.dragged) {
                memory.insert_temp<bool>(open_id, true);
                memory.insert_temp<framework::Param*>(id_with(control.id, "osc_gesture_param"), host->param);
            } else if (!open) {
                x.setter.end_set_parameter(*host->param);
            }
        }
    }
    if (memory.get<bool>(open_id).value_or(false) && !control.dragged) {
        if (auto p = memory.get<framework::Param*>(id_with(control.id, "osc_gesture_param"))) {
            x.setter.end_set_parameter(**p);
        }
        memory.remove<bool>(open_id);
        memory.remove<framework::Param*>(id_with(control.id, "osc_gesture_param"));
    }
}

Response osc_knob(OscCtx& x, std::string_view label, float current, float min, float max, float default_value,
                  Color32 accent, std::optional<unsigned> decimals, const std::function<OscParam(float)>& make) {
    float value = current;
    Response r = knob_widget_dr(x.context, label, value, min, max, default_value, 16.0f, accent, true, false,
                                decimals);
    send_control(x, r, make(value), r.changed && !(value == current));
    return r;
}

Response osc_drag_field(OscCtx& x, std::string_view id_text, float current, const DragFieldSettings& settings,
                        const std::function<OscParam(float)>& make) {
    float value = current;
    Response r = drag_field(x.context, id_text, value, settings);
    send_control(x, r, make(value), r.changed && !(value == current));
    return r;
}

bool small_button(Context& context, std::string_view label, float size, ImVec2 min_size, bool enabled) {
    context.make_current();
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    if (!enabled) ImGui::BeginDisabled();
    const std::string text(label);
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 button{std::max(min_size.x, text_size.x + 2.0f * pad.x), std::max(min_size.y, text_size.y + 2.0f * pad.y)};
    const bool clicked = ImGui::Button(text.c_str(), button);
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopFont();
    return clicked && enabled;
}

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string fit_text(Context& context, std::string_view text, FontId font, float max_width, bool* cut) {
    if (cut != nullptr) *cut = false;
    if (context.fonts().text_size(font, text).x <= max_width) return std::string(text);
    if (cut != nullptr) *cut = true;
    std::size_t n = text.size();
    while (n > 0) {
        // Back to the start of a code point.
        do {
            --n;
        } while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80);
        std::string candidate = std::string(text.substr(0, n)) + "\u2026";
        if (context.fonts().text_size(font, candidate).x <= max_width) return candidate;
    }
    return "\u2026";
}

ColumnScope::ColumnScope(float x, float width) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    saved_content_max_ = w->ContentRegionRect.Max.x;
    saved_work_max_ = w->WorkRect.Max.x;
    ImGui::SetCursorScreenPos({x, ImGui::GetCursorScreenPos().y});
    ImGui::BeginGroup();
    w->ContentRegionRect.Max.x = x + width;
    w->WorkRect.Max.x = x + width;
}

ColumnScope::~ColumnScope() {
    ImGui::EndGroup();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->ContentRegionRect.Max.x = saved_content_max_;
    w->WorkRect.Max.x = saved_work_max_;
}

float ColumnScope::bottom() const { return ImGui::GetItemRectMax().y; }

void equal_columns(std::size_t n, const std::function<void(std::size_t)>& draw) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    const float w = std::max((avail - spacing * static_cast<float>(n - 1)) / static_cast<float>(n), 1.0f);
    float bottom = start.y;
    for (std::size_t i = 0; i < n; ++i) {
        ImGui::SetCursorScreenPos({start.x + static_cast<float>(i) * (w + spacing), start.y});
        {
            ColumnScope column(start.x + static_cast<float>(i) * (w + spacing), w);
            draw(i);
        }
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    ImGui::SetCursorScreenPos({start.x, bottom + ImGui::GetStyle().ItemSpacing.y});
}

void drawer(Context& context, GuiState& state, std::string_view title, std::uint32_t bit, std::string_view summary,
            bool non_default, const std::function<void()>& body) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    bool open = ((state.drawer_force | state.prefs.drawers_open) & bit) != 0;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const Response h = interact(context, id_with(make_id("osc_drawer"), bit), {width, 26.0f});
    if (h.clicked) open = !open;
    if (non_default) hover_text(context, h, "This section holds values other than the factory default");

    Painter p = Painter::current(context);
    const Rect& r = h.rect;
    const float cy = r.center().y;
    p.rect_filled(r, 6.0f, h.hovered ? pal.bg_raised : pal.bg_widget);
    p.rect_stroke_inside(r, 6.0f, {1.0f, h.hovered ? pal.bronze : pal.border});
    const ImVec2 c{r.min.x + 15.0f, cy};
    if (open) {
        const std::array<ImVec2, 3> tri{ImVec2{c.x - 4.0f, c.y - 2.0f}, ImVec2{c.x + 4.0f, c.y - 2.0f},
                                        ImVec2{c.x, c.y + 3.5f}};
        p.convex_polygon(tri, pal.orange, {});
    } else {
        const std::array<ImVec2, 3> tri{ImVec2{c.x - 2.0f, c.y - 4.0f}, ImVec2{c.x + 3.5f, c.y},
                                        ImVec2{c.x - 2.0f, c.y + 4.0f}};
        p.convex_polygon(tri, pal.orange, {});
    }
    const Rect t = p.text({r.min.x + 28.0f, cy}, Align2::LEFT_CENTER(), upper(title), {10.0f, gui_theme::LAPIDARY},
                          pal.ink);
    if (non_default) p.circle_filled({r.max.x - 14.0f, cy}, 3.0f, pal.yellow);
    if (!summary.empty()) {
        const float right = r.max.x - 30.0f;
        const float room = right - t.max.x - 8.0f;
        if (room > 16.0f) {
            const FontId mono{9.5f, MONOSPACE};
            p.text({right, cy}, Align2::RIGHT_CENTER(), fit_text(context, summary, mono, room), mono, pal.ink_dim);
        }
    }

    if (open) {
        const float x0 = r.min.x + 5.0f;
        const float x1 = r.max.x - 5.0f;
        const float y0 = r.max.y + 2.0f;
        ImDrawList* list = p.draw_list();
        ImDrawListSplitter splitter;
        splitter.Split(list, 2);
        splitter.SetCurrentChannel(list, 1);
        ImGui::SetCursorScreenPos({x0 + 8.0f, y0 + 6.0f});
        float bottom = y0 + 6.0f;
        {
            ColumnScope column(x0 + 8.0f, std::max(x1 - x0 - 16.0f, 1.0f));
            ImGui::PushID(static_cast<int>(bit));
            body();
            ImGui::PopID();
        }
        bottom = std::max(bottom, ImGui::GetItemRectMax().y) + 8.0f;
        splitter.SetCurrentChannel(list, 0);
        const Rect frame{{x0, y0}, {x1, bottom}};
        p.rect_filled(frame, 6.0f, pal.bg_deep);
        p.rect_stroke_inside(frame, 6.0f, {1.0f, pal.border.linear_multiply(0.75f)});
        splitter.Merge(list);
        ImGui::SetCursorScreenPos({r.min.x, bottom + ImGui::GetStyle().ItemSpacing.y});
    }

    if (const auto next = drawer_persist(state.prefs.drawers_open, state.drawer_force, bit, open)) {
        state.prefs.drawers_open = *next;
        prefs::save(state.prefs);
    }
}

}  // namespace gui

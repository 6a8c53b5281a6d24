#include "gui/shell/overlays.h"

#include <algorithm>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "record/utf8.h"

namespace gui {
namespace {

// A window of its own above the panels, covering the screen, so that its
// drawing and its clicks sit over everything drawn before.
template <class Draw>
void layer(const char* name, Context& context, Draw&& draw, bool to_front = false) {
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(context.screen_size());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(3);
    // A panel clicked while the layer was down would otherwise stay above it.
    if (to_front) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    draw();
    ImGui::End();
}

}  // namespace

void drop_overlay(Context& context) {
    if (context.hovered_files().empty()) return;
    context.make_current();
    Painter p = Painter::foreground(context);
    const Rect window{{0.0f, 0.0f}, context.screen_size()};
    p.rect_filled(window, 0.0f, Color32::from_black_alpha(120));
    p.text(window.center(), Align2::CENTER_CENTER(), "Drop the .wav to import it as a wavetable", {16.0f, PROPORTIONAL},
           gui_theme::palette().gold);
}

std::optional<std::string> bounce_toast_text(const BounceOutcome& outcome) {
    switch (outcome.kind) {
        case BounceOutcome::Kind::Running: return std::nullopt;
        case BounceOutcome::Kind::Cancelled: return std::string("BOUNCE cancelled");
        case BounceOutcome::Kind::Failed: return "BOUNCE failed — " + outcome.error;
        case BounceOutcome::Kind::Finished: break;
    }
    // The file's name, or "saved" when it has none or it is not UTF-8.
    std::string name = "saved";
    if (outcome.output.has_filename()) {
        std::string candidate = outcome.output.filename().string();
        if (record::is_valid_utf8(candidate)) name = std::move(candidate);
    }
    if (outcome.achieved_px >= outcome.requested_px) return "BOUNCE complete ✓  ·  " + name;
    const std::string achieved = std::to_string(outcome.achieved_px);
    const std::string requested = std::to_string(outcome.requested_px);
    return "BOUNCE complete ✓  ·  " + name + "  ·  " + achieved + "²: this computer's video encoder refused " + requested +
           "²";
}

bool toast_step(Context& context, Toast& toast, std::optional<std::string>& toast_request, bool has_note_or_bounce) {
    const double now = context.time();
    if (toast_request) {
        toast = std::make_pair(now, std::move(*toast_request));
        toast_request.reset();
    }
    if (toast && now - toast->first > TOAST_LIFETIME_S) toast.reset();
    if (toast) context.request_repaint_after(TOAST_REPAINT_S);
    return toast.has_value() || has_note_or_bounce;
}

void draw_toast(Context& context, const Toast& toast) {
    if (!toast) return;
    context.make_current();
    const auto& pal = gui_theme::palette();
    Painter p = Painter::foreground(context);
    const ImVec2 screen = context.screen_size();
    const FontId font{11.0f, PROPORTIONAL};
    const ImVec2 size = context.fonts().text_size(font, toast->second);
    const Rect box = Rect::from_center_size({screen.x * 0.5f, screen.y - 120.0f}, {size.x + 24.0f, size.y + 12.0f});
    p.rect_filled(box, 5.0f, pal.bg_raised);
    p.rect_stroke_inside(box, 5.0f, {1.0f, pal.gold.linear_multiply(0.5f)});
    p.text(box.center(), Align2::CENTER_CENTER(), toast->second, font, pal.ink);
}

void frame_toast(Context& context, GuiState& state) {
    const bool has_note_or_bounce = state.last_take.has_value() || state.bounce != nullptr;
    if (toast_step(context, state.toast, state.toast_request, has_note_or_bounce)) draw_toast(context, state.toast);
}

Rect options_window_rect(ImVec2 window) {
    const float mx = std::max(window.x * 0.14f, 60.0f);
    const float my = std::max(window.y * 0.10f, 44.0f);
    return {{mx, my}, {window.x - mx, window.y - my}};
}

void options_window_step(Context& context, bool& options_open,
                         const std::function<void(Context&, const Rect&, float t, bool& open)>& content) {
    context.make_current();
    const float t = context.animate_bool(make_id("options_window_fade"), options_open, OPTIONS_FADE_S);
    if (t <= 0.01f) {
        context.memory().insert_temp<bool>(make_id("options_window_was_open"), options_open);
        return;
    }
    const ImVec2 screen = context.screen_size();
    const Rect rect = options_window_rect(screen);
    layer("##options_veil", context, [&] {
        Painter p = Painter::current(context);
        const auto alpha = static_cast<std::uint8_t>(std::clamp(165.0f * t, 0.0f, 255.0f));
        p.rect_filled({{0.0f, 0.0f}, screen}, 0.0f, Color32::from_black_alpha(alpha));
        const Color32 mote = gui_theme::palette().gold.linear_multiply(0.05f * t);
        std::uint32_t x = 24301;
        const auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return static_cast<float>(x >> 8) / 16777216.0f;
        };
        for (int i = 0; i < 90; ++i) {
            const float a = next();
            const float b = next();
            p.circle_filled({a * screen.x, b * screen.y}, 0.7f, mote);
        }
    }, true);

    const ImGuiIO& io = ImGui::GetIO();
    // A popup opened inside the window (a help text, a device list) may
    // reach past its frame: a click on it is not a click outside.
    const ImGuiWindow* hovered = GImGui->HoveredWindow;
    const bool over_popup = hovered != nullptr && (hovered->Flags & ImGuiWindowFlags_Popup) != 0;
    const bool clicked_outside = ImGui::IsMouseClicked(0) && ImGui::IsMousePosValid(&io.MousePos) &&
                                 !rect.contains(io.MousePos) && !over_popup;
    const ImGuiID was_open_id = make_id("options_window_was_open");
    const bool was_open = context.memory().get<bool>(was_open_id).value_or(false);
    if (was_open && options_open) {
        if (clicked_outside || context.key_pressed(Key::Escape)) options_open = false;
    }
    context.memory().insert_temp<bool>(was_open_id, options_open);

    layer("##options_window", context, [&] {
        bool open = options_open;
        content(context, rect, t, open);
        if (!open) options_open = false;
    }, true);
    context.request_repaint();
}

}  // namespace gui

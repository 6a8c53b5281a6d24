/*
 * Runs the guided tour as a small state machine kept in GuiState, one frame at a time. render_tour
 * draws the dimmed spotlight and the card, gathers Escape and the card's buttons into a TourInput
 * and hands it to tour_outcome, which moves the step on. tour_mode is 0 while running, 1 while
 * paused and 2 once closed. tour_clock has to run before tour_outcome, because a timed step ends
 * on the elapsed time just added. A lever step looks only at the FIXED parameter, so it ends
 * whoever flipped it.
 */
#include "gui/tour/tour.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/context.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

constexpr std::array<TourStepData, 5> STEPS{{
    {"I \u00b7 THE LEVER",
     "This lever chooses what plays: KEYS listens to your keyboard and MIDI; FIXED makes the bench drone by itself. "
     "Flip it to FIXED.",
     0, true, true},
    {"II \u00b7 THE MIRROR",
     "Hear the 432 Hz drone? The plate is drawing it. Everything you hear shapes everything you see \u2014 sound made "
     "visible.",
     1, false, false},
    {"III \u00b7 BACK TO KEYS", "Flip the lever back to KEYS: the drone yields to your hands (and unlocks META).", 0,
     true, false},
    {"IV \u00b7 THE KEYBOARD OF WORLDS",
     "On the keyboard's right cheek: QUICK edits the whole instrument, META makes every key its own synth \u2014 128 "
     "instruments in one.",
     2, false, false},
    {"V \u00b7 THE LIBRARY", "LOAD opens the presets, the die rolls a surprise, Ctrl+S saves yours. Enjoy the bench.", 3,
     false, false},
}};

ImVec4 colour(Color32 c) { return ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a)); }

// The wrap position is local to the window: 320 past the cursor, which is the card's 344 less its
// two paddings of 12.
void card_text(Context& context, const char* text, float size, std::string_view family, Color32 c) {
    ImGui::PushFont(context.fonts().font({size, family}));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace

const TourStepData& tour_step_data(std::uint8_t step) { return STEPS[std::min<std::size_t>(step, 4)]; }

// The last time moves on even when paused, so a pause is not added on resuming: paused at 5 s for
// half a minute, the step goes on from 5 s. A clock that steps back adds nothing.
void tour_clock(GuiState& state, double now) {
    if (state.tour_mode == 0) state.tour_elapsed += std::max(0.0, now - state.tour_last_time);
    state.tour_last_time = now;
}

// Leaving comes first, then the pause toggle, then an advance of at most one step. NEXT also works
// during a pause and leaves the tour paused.
void tour_outcome(GuiState& state, const TourInput& input, bool was_running, framework::ParamSetter& setter,
                  framework::Param& fixed_param) {
    const TourStepData& step = tour_step_data(state.tour_step);
    const bool fixed_on = fixed_param.is_on();
    // Judged before NEXT writes the parameter. If FIXED is already on at step I, the step is done
    // in its first running frame.
    const bool done = step.lever ? fixed_on == step.wants_fixed : state.tour_elapsed >= TOUR_STEP_S;
    if (input.escape || input.exit) {
        state.tour_mode = 2;
        return;
    }
    if (input.pause) state.tour_mode = state.tour_mode == 0 ? 1 : 0;
    // Begin, set and end form one complete gesture; nothing is written when the lever already
    // stands right. Step III wants false, so NEXT sends 0.0 there.
    if (input.next && step.lever && fixed_on != step.wants_fixed) {
        setter.begin_set_parameter(fixed_param);
        setter.set_parameter_normalized(fixed_param, step.wants_fixed ? 1.0f : 0.0f);
        setter.end_set_parameter(fixed_param);
    }
    if (input.next || (done && was_running)) {
        if (state.tour_step >= 4) {
            state.tour_mode = 2;
        } else {
            ++state.tour_step;
            // Time also gathers during lever steps, so without this a timed step would start
            // partly used up.
            state.tour_elapsed = 0.0;
        }
    }
}

// On a 1000 by 700 screen, a target from (400, 10) to (500, 40) grows to a hole ending at y 46.
// Its centre lies in the upper half, so the card goes below, at (290, 62).
ImVec2 tour_card_position(const Rect& screen, const std::optional<Rect>& target) {
    if (!target) return {screen.center().x - 160.0f, screen.center().y - 90.0f};
    const Rect hole = target->expand(6.0f);
    const float x = hole.center().x - 160.0f;
    const float y = hole.center().y < screen.center().y ? hole.bottom() + 16.0f : hole.top() - 190.0f;
    // The inner max keeps the upper bound from falling under the lower one on a small screen,
    // where std::clamp would be undefined.
    return {std::clamp(x, screen.left() + 12.0f, std::max(screen.left() + 12.0f, screen.right() - 332.0f)),
            std::clamp(y, screen.top() + 12.0f, std::max(screen.top() + 12.0f, screen.bottom() - 190.0f))};
}

void render_tour(Context& context, GuiState& state, framework::ParamSetter& setter, framework::Param& fixed_param) {
    if (state.tour_mode == 2) return;
    context.make_current();
    const auto& pal = gui_theme::palette();
    const double now = context.time();
    // Taken before this frame's input, so a click on RESUME does not itself let a finished step
    // advance until the next frame.
    const bool was_running = state.tour_mode == 0;
    tour_clock(state, now);
    const TourStepData& step = tour_step_data(state.tour_step);
    const ImVec2 size = context.screen_size();
    const Rect screen{{0.0f, 0.0f}, size};
    const TourTarget& target = state.tour_targets[step.target];
    const std::optional<Rect> target_rect = target.present ? std::optional<Rect>(target.rect) : std::nullopt;

    // Spotlight, in a layer of its own over the editor.
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    // NoInputs lets the pointer through the dimming, so the user can work the real controls
    // beneath.
    ImGui::Begin("##tour_spotlight", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoNav);
    ImGui::PopStyleVar();
    // The tour runs before the layout: keep its layers above the editor's.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    {
        Painter p = Painter::current(context);
        const Color32 dim = Color32::from_black_alpha(150);
        if (target_rect) {
            const Rect hole = target_rect->expand(6.0f);
            // Clamped to the screen so that a target partly outside it cannot give the bands below
            // a negative size.
            const Rect h{{std::clamp(hole.min.x, 0.0f, size.x), std::clamp(hole.min.y, 0.0f, size.y)},
                         {std::clamp(hole.max.x, 0.0f, size.x), std::clamp(hole.max.y, 0.0f, size.y)}};
            // Four bands around the hole, above, below, left and right. They must not overlap,
            // since the translucent black would show darker there.
            p.rect_filled({{0.0f, 0.0f}, {size.x, h.min.y}}, 0.0f, dim);
            p.rect_filled({{0.0f, h.max.y}, size}, 0.0f, dim);
            p.rect_filled({{0.0f, h.min.y}, {h.min.x, h.max.y}}, 0.0f, dim);
            p.rect_filled({{h.max.x, h.min.y}, {size.x, h.max.y}}, 0.0f, dim);
            p.rect_stroke(h, 6.0f, {1.5f, pal.gold});
            p.rect_stroke(h.expand(3.0f), 8.0f, {3.0f, pal.gold.linear_multiply(0.25f)});
        } else {
            p.rect_filled(screen, 0.0f, dim);
        }
    }
    ImGui::End();

    // The button flags stay false when the card is not drawn, yet tour_outcome still runs, so the
    // clock, the lever and Escape keep working behind a popup.
    TourInput input;
    input.escape = context.key_pressed(Key::Escape);
    // The card, unless a popup menu is open.
    if (!ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
        ImGui::SetNextWindowPos(tour_card_position(screen, target_rect));
        ImGui::SetNextWindowSize({320.0f + 24.0f, 0.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12.0f, 12.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
        const Color32 w = pal.bg_widget;
        auto scale = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.97)); };
        ImGui::PushStyleColor(ImGuiCol_WindowBg, colour({scale(w.r), scale(w.g), scale(w.b), scale(w.a)}));
        ImGui::PushStyleColor(ImGuiCol_Border, colour(pal.gold.linear_multiply(0.55f)));
        ImGui::Begin("##tour_card", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_AlwaysAutoResize);
        // Comes after the spotlight's own raise, which puts the card above the dimming.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        card_text(context, step.title, 10.5f, gui_theme::LAPIDARY, pal.gold);
        ImGui::Dummy({0.0f, 4.0f});
        card_text(context, step.text, 9.5f, PROPORTIONAL, pal.ink);
        if (step.lever) {
            ImGui::Dummy({0.0f, 3.0f});
            card_text(context, "do it on the bench \u2014 or NEXT does it for you", 8.0f, PROPORTIONAL, pal.ink_dim);
        }
        ImGui::Dummy({0.0f, 8.0f});
        {
            const Rect bar = Rect::from_min_size(ImGui::GetCursorScreenPos(), {320.0f, 4.0f});
            ImGui::Dummy(bar.size());
            Painter p = Painter::current(context);
            p.rect_filled(bar, 2.0f, pal.gold.linear_multiply(0.12f));
            if (step.lever) {
                // A lever step has no time limit, so the whole bar pulses between 0.25 and 0.60
                // instead of filling; paused, it rests at 0.25.
                const float i = state.tour_mode == 1
                                    ? 0.25f
                                    : 0.25f + 0.35f * (0.5f + 0.5f * static_cast<float>(std::sin(2.2 * now)));
                p.rect_filled(bar, 2.0f, pal.gold.linear_multiply(i));
            } else {
                // After 3 of the 12 seconds f is 0.25, which fills 80 of the 320 points.
                const float f = static_cast<float>(std::clamp(state.tour_elapsed / TOUR_STEP_S, 0.0, 1.0));
                if (f > 0.0f)
                    p.rect_filled(Rect::from_min_size(bar.min, {bar.width() * f, bar.height()}), 2.0f,
                                  pal.gold.linear_multiply(0.8f));
            }
        }
        ImGui::Dummy({0.0f, 8.0f});
        {
            const ImVec2 dots = ImGui::GetCursorScreenPos();
            ImGui::Dummy({50.0f, 10.0f});
            Painter p = Painter::current(context);
            for (std::uint8_t k = 0; k < 5; ++k) {
                const std::uint8_t cur = std::min<std::uint8_t>(state.tour_step, 4);
                const Color32 c = k == cur ? pal.gold : k < cur ? pal.gold.linear_multiply(0.45f)
                                                                 : pal.ink_dim.linear_multiply(0.4f);
                p.circle_filled({dots.x + 5.0f + 10.0f * k, dots.y + 5.0f}, 2.4f, c);
            }
            ImGui::SameLine(0.0f, 8.0f);
        }
        const bool paused = state.tour_mode == 1;
        const Response pause = outline_button(context, paused ? "\u25b6 RESUME" : "\u23f8 PAUSE", paused, pal.bronze);
        hover_text(context, pause, "Freezes the tour where it is");
        input.pause = pause.clicked;
        ImGui::SameLine();
        input.next = outline_button(context, state.tour_step >= 4 ? "FINISH" : "NEXT", false, pal.gold).clicked;
        ImGui::SameLine();
        const Response exit = outline_button(context, "\u2715 EXIT", false, pal.ink_dim);
        hover_text(context, exit, "Leave the tour (replay it anytime from Options)");
        input.exit = exit.clicked;
        ImGui::End();
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar(3);
    }
    // Last, so the card shows one step throughout the frame; a change appears in the next, which
    // the repaint request brings about.
    tour_outcome(state, input, was_running, setter, fixed_param);
    context.request_repaint();
}

}  // namespace gui

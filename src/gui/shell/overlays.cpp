/*
 * Draws what lies above the panels: the file-drop notice, the toast strip for bounces and
 * messages, and the fading Options layer with its veil. bounce_toast drives the strip: it turns an
 * ended job into a toast, ages or replaces the toast, then shows a running job, a toast or a saved
 * take, in that order of preference. The text and timing rules are functions that draw nothing.
 * Stacking is settled on each pass by bringing windows to the front, so the order of the calls
 * decides what ends on top.
 */
#include "gui/shell/overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/options/export_tab.h"
#include "gui/state/gui_state.h"
#include "bounce/bounce_plan.h"
#include "gui_theme/theme.h"
#include "record/utf8.h"

namespace gui {
namespace {

// A window of its own above the panels, covering the screen, so that its
// drawing and its clicks sit over everything drawn before.
template <class Draw>
void layer(const char* name, Context& context, Draw&& draw, bool to_front = false) {
    // Position and size are set on each pass, so the layer follows a resized screen. Padding,
    // border and rounding are zero to let the content reach the corners.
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
    // Runs between Begin and End, so this layer is ImGui's current window while `draw` works.
    draw();
    ImGui::End();
}

}  // namespace

void drop_overlay(Context& context) {
    // Shown only while files hover over the editor; the drop itself is not handled here.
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
        // A job still at work has no outcome to report, so it gives no text.
        case BounceOutcome::Kind::Running: return std::nullopt;
        case BounceOutcome::Kind::Cancelled: return std::string("BOUNCE cancelled");
        case BounceOutcome::Kind::Failed: return "BOUNCE failed — " + outcome.error;
        // Leaves the switch for the longer text built below; the other kinds have already
        // returned.
        case BounceOutcome::Kind::Finished: break;
    }
    // The file's name, or "saved" when it has none or it is not UTF-8.
    std::string name = "saved";
    if (outcome.output.has_filename()) {
        std::string candidate = outcome.output.filename().string();
        if (record::is_valid_utf8(candidate)) name = std::move(candidate);
    }
    // Reaching the requested size gives the plain message. A job asked for 2160 that ended at 1440
    // names both, as "1440²: this computer's video encoder refused 2160²".
    if (outcome.achieved_px >= outcome.requested_px) return "BOUNCE complete ✓  ·  " + name;
    const std::string achieved = std::to_string(outcome.achieved_px);
    const std::string requested = std::to_string(outcome.requested_px);
    return "BOUNCE complete ✓  ·  " + name + "  ·  " + achieved + "²: this computer's video encoder refused " + requested +
           "²";
}

// Adds one second for each started group of 18 bytes beyond 108: 109 to 126 bytes add 1 s, and 127
// add 2 s. The length is in bytes, so a sign such as ✓ counts as three.
double toast_lifetime_s(std::string_view text) {
    constexpr std::size_t SHORT = 108, PER_SECOND = 18;
    if (text.size() <= SHORT) return TOAST_LIFETIME_S;
    return TOAST_LIFETIME_S + static_cast<double>((text.size() - SHORT + PER_SECOND - 1) / PER_SECOND);
}

bool toast_step(Context& context, Toast& toast, std::optional<std::string>& toast_request, bool has_note_or_bounce) {
    // The order matters: the old toast is aged first, then a request replaces it, then expiry is
    // tested, so a new toast starts at age zero. Ageing moves the start forward by the part of the
    // pass gap beyond TOAST_COUNTED_GAP_S, so a long pause without passes does not use up the
    // toast's time.
    const double now = context.time();
    // Only a toast an earlier pass showed has aged since.
    if (toast && toast->first < now) toast->first += std::fmax(context.pass_gap() - TOAST_COUNTED_GAP_S, 0.0);
    if (toast_request) {
        toast = std::make_pair(now, std::move(*toast_request));
        // Moving the text out leaves the optional engaged; without this reset the request would
        // replace the toast again on the next pass.
        toast_request.reset();
    }
    if (toast && now - toast->first > toast_lifetime_s(toast->second)) toast.reset();
    // Without input an idle editor might run no further pass, and the toast would stay up past its
    // time.
    if (toast) context.request_repaint_after(TOAST_REPAINT_S);
    return toast.has_value() || has_note_or_bounce;
}

// Returns true once, in the pass that finds the job ended; a running job is left alone. All that
// is needed from the job must be read before the reset destroys it.
bool retire_bounce(double now, GuiState& state) {
    if (!state.bounce) return false;
    // Read once, so the kind, path and error used below come from the same state.
    const ::bounce::BounceState job = state.bounce->state();
    BounceOutcome outcome;
    switch (job.kind) {
        case ::bounce::BounceState::Kind::Running: return false;
        case ::bounce::BounceState::Kind::Done:
            outcome.kind = BounceOutcome::Kind::Finished;
            outcome.output = job.path;
            outcome.achieved_px = state.bounce->shared->actual_size.load(std::memory_order_relaxed);
            outcome.requested_px = state.bounce->size;
            break;
        case ::bounce::BounceState::Kind::Failed:
            outcome.kind = BounceOutcome::Kind::Failed;
            outcome.error = job.error;
            break;
        case ::bounce::BounceState::Kind::Cancelled: outcome.kind = BounceOutcome::Kind::Cancelled; break;
    }
    // Keeps the earlier pace when this job gives none.
    if (auto pace = measured_pace(*state.bounce)) state.bounce_pace = pace;
    state.bounce.reset();
    // Set directly and not as a request. bounce_toast runs toast_step right afterwards, so a
    // request already pending replaces this text in the same pass.
    if (auto text = bounce_toast_text(outcome)) state.toast = std::make_pair(now, std::move(*text));
    return true;
}

// The unknown mark shares the type of real values and so is tested first. Seconds are shown up to
// 89, then minutes rounded up: 90 and 120 both give "~2 min left", and 121 gives "~3 min left".
std::string eta_text(std::uint32_t eta_secs) {
    if (eta_secs == ::bounce::ETA_UNKNOWN) return "measuring…";
    if (eta_secs < 90) return "~" + std::to_string(eta_secs) + " s left";
    return "~" + std::to_string((eta_secs + 59) / 60) + " min left";
}

std::string bounce_progress_text(std::uint32_t actual_size, std::uint32_t progress, std::uint32_t eta_secs) {
    char percent[32];
    // `progress` counts tenths of a percent: 437 is 43.7 and prints as 44.
    std::snprintf(percent, sizeof percent, "%.0f", static_cast<double>(static_cast<float>(progress) / 10.0f));
    return "BOUNCE " + std::to_string(actual_size) + "²  ·  " + percent + "%  ·  " + eta_text(eta_secs);
}

std::string bounce_prompt_text(std::uint32_t video_size, double duration) {
    char seconds[64];
    // Rounded to whole seconds, so 12.6 prints as 13.
    std::snprintf(seconds, sizeof seconds, "%.0f", duration);
    return "Video take saved (512 preview) — render the full " + std::to_string(video_size) + "² video (" + seconds +
           " s)?";
}

namespace {

constexpr float TOAST_TEXT = 10.5f;
constexpr float TOAST_TOP = 44.0f;
// Five passes a second while a job runs, so the progress moves without any input.
constexpr double BOUNCE_REPAINT_S = 0.2;
constexpr const char* LATER_NOTICE = "The take waits in OPTIONS → EXPORT · Takes";

// Takes at least the height of a button and centres the text in it, so a label and the buttons
// that follow it by SameLine line up.
void toast_label(Context& context, std::string_view text, Color32 colour) {
    const FontId font{TOAST_TEXT, PROPORTIONAL};
    const ImVec2 extent = context.fonts().text_size(font, text);
    const float height = std::max(extent.y, ImGui::GetFrameHeight());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({extent.x, height});
    Painter::current(context).text({at.x, at.y + height * 0.5f}, Align2::LEFT_CENTER(), text, font, colour);
}

// A message wider than this wraps at its blanks, so a sentence that names
// folders stays inside the window.
constexpr float TOAST_WRAP_WIDTH = 720.0f;

// Fills each line with as many words as fit and draws it as a label of its own. `start` and `end`
// are byte offsets, and lines end only at a blank or at the end of the text, so a character of
// several bytes is never split.
void toast_text(Context& context, std::string_view text, Color32 colour) {
    const FontId font{TOAST_TEXT, PROPORTIONAL};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.size();
        if (context.fonts().text_size(font, text.substr(start)).x > TOAST_WRAP_WIDTH) {
            // The longest run of whole words that fits; one word alone when none does.
            std::size_t fits = std::string_view::npos;
            // Tries each blank as the line's end, measuring from `start`, and keeps the last one
            // that fit. The first that is too wide ends the search.
            for (std::size_t blank = text.find(' ', start); blank != std::string_view::npos; blank = text.find(' ', blank + 1)) {
                if (context.fonts().text_size(font, text.substr(start, blank - start)).x > TOAST_WRAP_WIDTH) break;
                fits = blank;
            }
            // With no blank that fits, the line runs to the next blank even if that is too wide.
            // When there is none, find returns npos and min turns it into the text's end.
            end = fits != std::string_view::npos ? fits : std::min(text.size(), text.find(' ', start + 1));
        }
        toast_label(context, text.substr(start, end - start), colour);
        start = end;
        while (start < text.size() && text[start] == ' ') ++start;
    }
}

// The colour is popped under the same condition as it was pushed, which keeps ImGui's stack
// balanced, and before the tooltip, so the tooltip keeps the normal text colour.
bool toast_button(const char* text, const char* hover, std::optional<Color32> colour = std::nullopt) {
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, colour->to_vec4());
    const bool clicked = ImGui::Button(text);
    if (colour) ImGui::PopStyleColor();
    if (hover != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
    return clicked;
}

}  // namespace

void bounce_toast(Context& context, GuiState& state) {
    const double now = context.time();
    // Comes first, so a job that has just ended shows its result in this pass, and `has_job` below
    // means a job still to be shown.
    retire_bounce(now, state);
    toast_step(context, state.toast, state.toast_request, false);
    const bool has_job = state.bounce.has_value();
    if (!has_job && !state.toast && !state.last_take) return;

    context.make_current();
    const auto& pal = gui_theme::palette();
    // The window sizes itself to its content, so the pivot of 0.5 is what keeps it centred at any
    // width.
    ImGui::SetNextWindowPos({context.screen_size().x * 0.5f, TOAST_TOP}, ImGuiCond_Always, {0.5f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12.0f, 7.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, pal.bg_widget.to_vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, pal.gold.linear_multiply(0.55f).to_vec4());
    ImGui::Begin("##bounce_toast", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // Above the panels and the Options window.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // A window that fits its content shows from its second pass: ask for it,
    // or a prompt that appears in an idle editor would wait for input.
    if (ImGui::IsWindowAppearing()) context.request_repaint();
    ImGui::PushFont(context.fonts().font({TOAST_TEXT, PROPORTIONAL}));
    if (has_job) {
        // Each value is loaded on its own with relaxed order, so the three may come from slightly
        // different moments; they only feed the text.
        const ::bounce::BounceShared& job = *state.bounce->shared;
        toast_label(context,
                    bounce_progress_text(job.actual_size.load(std::memory_order_relaxed),
                                         job.progress.load(std::memory_order_relaxed),
                                         job.eta_secs.load(std::memory_order_relaxed)),
                    pal.gold_bright);
        ImGui::SameLine();
        if (toast_button("✕##bounce_cancel", "Cancel — the take stays; you can bounce again anytime.")) {
            // Only asks the job to stop. It stays in `state.bounce`, and on screen, until
            // retire_bounce finds it ended.
            state.bounce->shared->cancel.store(true);
        }
        context.request_repaint_after(BOUNCE_REPAINT_S);
    } else if (state.toast) {
        toast_text(context, state.toast->second, pal.gold_bright);
    } else {
        // These names refer into `last_take`, so neither may be used after the resets below.
        const auto& [folder, duration] = *state.last_take;
        const prefs::Prefs& prefs = state.prefs;
        toast_label(context, bounce_prompt_text(prefs.video_size, duration), pal.ink);
        ImGui::SameLine();
        if (toast_button("BOUNCE##bounce_now", "Reproducible render (same take → same grain). Alt-click: fresh grain.",
                         pal.gold)) {
            // Alt is read in the pass that reports the click.
            const bool fresh_grain = ImGui::GetIO().KeyAlt;
            state.bounce.reset();
            state.bounce = ::bounce::start_bounce(state.bounce_threads, folder, prefs.video_size, prefs.video_fps,
                                                  fresh_grain, ::bounce::quality_factor(prefs.video_quality));
            // Comes after start_bounce, which still needs `folder`. The next pass shows the job in
            // place of the prompt.
            state.last_take.reset();
        } else {
            ImGui::SameLine();
            if (toast_button("LATER##bounce_later", nullptr)) {
                state.last_take.reset();
                // The prompt is gone for good once the take is reset, so this notice tells where
                // to find it.
                state.toast = std::make_pair(now, std::string(LATER_NOTICE));
            }
        }
    }
    ImGui::PopFont();
    ImGui::End();
}

void raise_bounce_toast(Context& context) {
    context.make_current();
    // Looked up by the name that bounce_toast gives to Begin, so the two strings must match.
    // `Active` is false when the strip was not drawn in this frame, and the order is then left
    // alone.
    ImGuiWindow* toast = ImGui::FindWindowByName("##bounce_toast");
    if (toast != nullptr && toast->Active) ImGui::BringWindowToDisplayFront(toast);
}

// Margins are 14% of the width and 10% of the height, but at least 60 and 44. A window of 1000 by
// 700 gives a rectangle from (140, 70) to (860, 630).
Rect options_window_rect(ImVec2 window) {
    const float mx = std::max(window.x * 0.14f, 60.0f);
    const float my = std::max(window.y * 0.10f, 44.0f);
    return {{mx, my}, {window.x - mx, window.y - my}};
}

void options_window_step(Context& context, bool& options_open,
                         const std::function<void(Context&, const Rect&, float t, bool& open)>& content) {
    context.make_current();
    // Follows options_open with a delay, so after closing the window is still drawn while `t`
    // falls.
    const float t = context.animate_bool(make_id("options_window_fade"), options_open, OPTIONS_FADE_S);
    // Too faint to draw, but the flag is still recorded, because the next pass compares against
    // it.
    if (t <= 0.01f) {
        context.memory().insert_temp<bool>(make_id("options_window_was_open"), options_open);
        return;
    }
    const ImVec2 screen = context.screen_size();
    const Rect rect = options_window_rect(screen);
    layer("##options_veil", context, [&] {
        Painter p = Painter::current(context);
        // Full fade gives an alpha of 165, and half gives 82. The clamp keeps the value in range
        // for the cast to eight bits.
        const auto alpha = static_cast<std::uint8_t>(std::clamp(165.0f * t, 0.0f, 255.0f));
        p.rect_filled({{0.0f, 0.0f}, screen}, 0.0f, Color32::from_black_alpha(alpha));
        const Color32 mote = gui_theme::palette().gold.linear_multiply(0.05f * t);
        // The fixed seed yields the same 90 points on each pass, so the motes stand still instead
        // of flickering.
        std::uint32_t x = 24301;
        // A xorshift step. Dropping the low 8 bits leaves 24, and dividing by 2 to the 24th gives
        // a fraction from 0 up to but not including 1, which is then scaled to the screen.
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
    // Closing needs the window to have been open on the pass before: otherwise the click that
    // opened it, if outside the rectangle, could close it at once.
    if (was_open && options_open) {
        if (clicked_outside || context.key_pressed(Key::Escape)) options_open = false;
    }
    context.memory().insert_temp<bool>(was_open_id, options_open);

    // Brought to the front after the veil, and so ends above it.
    layer("##options_window", context, [&] {
        // The content works on a copy that can only close the window; setting it to true during
        // the fade-out has no effect.
        bool open = options_open;
        content(context, rect, t, open);
        if (!open) options_open = false;
    }, true);
    // Reached while anything is still visible, so the fade runs to its end without input.
    context.request_repaint();
}

}  // namespace gui

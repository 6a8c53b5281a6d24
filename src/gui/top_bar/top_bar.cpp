/*
 * Draws the top bar and the about window and carries out what their buttons ask for.
 * render_top_bar lays out the symbol, title, engine lever and keyboard button from the left, then
 * hands the remaining width to centre_part, which fills it from the right edge inwards. Most
 * clicks change GuiState or call a preset, undo or reset function; parameter changes go through
 * the ParamSetter, while engine state is written under its lock and followed by a revision bump.
 * The public helpers below cover link opening, factory reset and the random pick.
 */
#include "gui/top_bar/top_bar.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

#include "audio/dsp/gpu_data.h"
#include "gui/context.h"
#include "gui/memory.h"
#include "gui/top_bar/forge.h"
#include "gui/presets/preset_actions.h"
#include "gui/state/brand_textures.h"
#include "gui/state/undo.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drawer.h"
#include "gui/widgets/response.h"
#include "gui/widgets/vector_icons.h"
#include "gui_theme/theme.h"
#include "lib/params/osc_quick_params.h"
#include "preset/load.h"
#include "updates/updates.h"
#include "updates/version_rules.h"

namespace gui {
namespace {

constexpr Color32 DARK_INK{24, 17, 6, 255};
// Used both to measure and to draw the plain buttons and the update notice; if the two differed,
// text would no longer fit the width that plain_size reserves.
constexpr FontId BUTTON_FONT{10.5f, PROPORTIONAL};
// Shared by die, which takes this width from the row, and by centre_part, which subtracts it in
// advance when it works out how much room the preset name may fill.
constexpr float DIE_WIDTH = 26.0f;

// Shifts A to Z by 32, so 'A' (65) becomes 'a' (97). Other bytes pass through unchanged, which
// keeps multi-byte UTF-8 characters intact and makes the result independent of the locale.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// The extension is compared in lower case, so "x.TLJ" counts too. The Save button uses this to
// tell when its hover text should promise a new preset instead of an overwrite.
bool is_tlj(const std::filesystem::path& p) { return lower_ascii(p.extension().string()) == ".tlj"; }

// Lays items out from the right edge leftwards, each centred on the row.
struct RightToLeft {
    // The right edge of the next item. After each call to next it already lies one spacing to the
    // left of the item just placed, so space() adds to that gap.
    float x;
    float centre_y;
    float spacing;

    // With x = 1000, centre_y = 20 and spacing 8, a size of 86 by 22 gives the rectangle 914..1000
    // by 9..31 and leaves x at 906. Nothing stops x from running past the left end of the bar;
    // callers that care must check the room themselves.
    Rect next(ImVec2 size) {
        const Rect r{{x - size.x, centre_y - size.y * 0.5f}, {x, centre_y + size.y * 0.5f}};
        x -= size.x + spacing;
        return r;
    }
    void space(float points) { x -= points; }
};

// The toolkit's plain text button, at `r`.
Response plain_button(Context& context, std::string_view id_text, std::string_view text, const Rect& r,
                      bool enabled = true) {
    ImGui::SetCursorScreenPos(r.min);
    Response resp = interact(context, make_id(id_text), r.size());
    // Only the clicks are dropped for a disabled button. The hovered flag survives, so callers can
    // still show the hover text of a greyed-out Undo or Redo.
    if (!enabled) {
        resp.clicked = false;
        resp.double_clicked = false;
    }
    const auto& pal = gui_theme::palette();
    Painter p = Painter::current(context);
    const Color32 fill = enabled && resp.hovered ? pal.bg_widget.linear_multiply(1.4f) : pal.bg_widget;
    p.rect_filled(r, 3.0f, fill);
    p.rect_stroke(r, 3.0f, {1.0f, pal.gold.linear_multiply(enabled ? 0.35f : 0.15f)});
    p.text(r.center(), Align2::CENTER_CENTER(), text, BUTTON_FONT, enabled ? pal.gold_bright : pal.ink_dim);
    return resp;
}

// The extra 14 leaves 7 on either side, because plain_button centres its text. A text 30 wide
// gives a button 44 wide.
ImVec2 plain_size(Context& context, std::string_view text, float height) {
    return {context.fonts().text_size(BUTTON_FONT, text).x + 14.0f, height};
}

// Returns nothing both when no release is known and when the known one is not newer than the
// running program. The null test must come first, since the version is read through the optional.
// The snapshot is a local value, so its content can be moved out.
std::optional<updates::Latest> newer_version() {
    updates::Snapshot snap = updates::snapshot();
    if (!snap.latest || !updates::is_newer(snap.latest->version, PROGRAM_VERSION)) return std::nullopt;
    return std::move(snap.latest);
}

// Falls back to the general release page when the release carries no address of its own, so the
// result still goes through the same check in open_https_link.
std::string page_of(const updates::Latest& latest) {
    return latest.url.empty() ? std::string(RELEASE_PAGE) : latest.url;
}

// Rotates the four corners about c and draws them as two triangles sharing the diagonal 0-2.
// Screen y points down, so a positive angle turns clockwise: at a quarter turn with half = 8, the
// corner (-8, -8) lands at (8, -8), the upper right. The texture coordinates stay with their
// corners and turn the picture along.
void draw_rotated_image(Painter& p, const TextureHandle& tex, ImVec2 c, float half, float angle, Color32 tint) {
    const float cs = std::cos(angle);
    const float sn = std::sin(angle);
    const auto corner = [&](float x, float y) { return ImVec2{c.x + x * cs - y * sn, c.y + x * sn + y * cs}; };
    const MeshVertex v[4] = {{corner(-half, -half), {0, 0}, tint},
                             {corner(half, -half), {1, 0}, tint},
                             {corner(half, half), {1, 1}, tint},
                             {corner(-half, half), {0, 1}, tint}};
    const std::uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    p.mesh(v, idx, tex.id());
}

// Takes its place in the row in both modes, but can be dragged only when standalone; in a host the
// box merely shows the tempo. The text is drawn after the drag has been handled, so it shows the
// new value in the same frame.
void tempo_box(Context& context, RightToLeft& row, GuiState& state, const TopBarShared& shared) {
    const auto& pal = gui_theme::palette();
    const Rect r = row.next({86.0f, 22.0f});
    ImGui::SetCursorScreenPos(r.min);
    Painter p = Painter::current(context);
    if (shared.standalone) {
        const Response resp = interact(context, make_id("top_bar_tempo"), r.size());
        // Only a drag that moved saves at its end; a plain click writes nothing.
        bool& moved = context.memory().get_or_insert<bool>(make_id("top_bar_tempo_moved"), false);
        if (resp.dragged) {
            const ImVec2 d = ImGui::GetIO().MouseDelta;
            // Right and up both raise the tempo, as screen y grows downwards. Moving 10 right and
            // 4 down gives 6, which is 1.8 BPM at 0.3 per point. The result is clamped to 20..300
            // on each frame of the drag.
            const float amount = d.x - d.y;
            if (amount != 0.0f) {
                state.prefs.bpm = std::clamp(state.prefs.bpm + 0.3f * amount, 20.0f, 300.0f);
                moved = true;
            }
        }
        if (resp.double_clicked) {
            // Clearing the flag keeps the end of this same gesture from saving a second time after
            // the reset to 120 has been saved.
            moved = false;
            state.prefs.bpm = 120.0f;
            prefs::save(state.prefs);
        } else if (resp.drag_stopped && std::exchange(moved, false)) {
            // std::exchange reads and clears the flag in one step, so one drag saves once and the
            // next gesture starts with a clean flag. Saving here and not during the drag avoids a
            // write for each frame of movement.
            prefs::save(state.prefs);
        }
        // Stored on each standalone frame, not just on a change, so the tempo kept in the
        // preferences is published before anyone drags the box.
        if (shared.gpu_data != nullptr) shared.gpu_data->manual_bpm.store(state.prefs.bpm, std::memory_order_relaxed);
        if (resp.hovered) context.set_cursor(CursorIcon::ResizeHorizontal);
        p.rect_filled(r, 4.0f, pal.bg_widget);
        p.rect_stroke(r, 4.0f, {1.0f, pal.gold.linear_multiply(resp.hovered || resp.dragged ? 0.7f : 0.3f)});
        hover_text(context, resp,
                   "Tempo (standalone): drag to change \u00B7 double-click = 120.\nDrives delay & LFO tempo-sync.");
    } else {
        const Response resp = allocate_hover(context, r.size());
        p.rect_filled(r, 4.0f, pal.bg_widget);
        p.rect_stroke(r, 4.0f, {1.0f, pal.gold.linear_multiply(0.3f)});
        hover_text(context, resp, "Song tempo (from the DAW).");
    }
    // The host's tempo is used only in plug-in mode and when the shared block exists; otherwise
    // the preference value stands in, so the pointer is never read while null.
    const float bpm = shared.standalone || shared.gpu_data == nullptr
                          ? state.prefs.bpm
                          : shared.gpu_data->tempo_bpm.load(std::memory_order_relaxed);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bpm));
    p.text({r.max.x - 8.0f, r.center().y}, Align2::RIGHT_CENTER(), "BPM", {7.5f, PROPORTIONAL}, pal.ink_dim);
    p.text({r.min.x + 8.0f, r.center().y}, Align2::LEFT_CENTER(), text, {11.0f, gui_theme::LAPIDARY},
           pal.gold_bright);
}

// Returns before touching the row when there is nothing to announce, so the neighbouring buttons
// close up and leave no gap.
void update_notice(Context& context, RightToLeft& row, GuiState& state, float h) {
    const std::optional<updates::Latest> latest = newer_version();
    if (!latest || latest->version == state.prefs.update_dismissed) return;
    const auto& pal = gui_theme::palette();
    row.space(4.0f);
    const std::string text = "\u2191 " + latest->version;
    const Rect r = row.next(plain_size(context, text, h));
    ImGui::SetCursorScreenPos(r.min);
    const Response resp = interact(context, make_id("top_bar_update"), r.size());
    Painter p = Painter::current(context);
    p.rect_filled(r, 4.0f, pal.gold);
    p.rect_stroke(r, 4.0f, {1.0f, pal.gold});
    p.text(r.center(), Align2::CENTER_CENTER(), text, BUTTON_FONT, DARK_INK);
    const std::string hover = "Tesselune " + latest->version +
                              " is available \u2014 click to open the download page. Details in OPTIONS \u2192 "
                              "GENERAL \u2192 UPDATES.";
    hover_text(context, resp, hover.c_str());
    if (resp.clicked) {
        open_https_link(context, page_of(*latest));
        // The version itself is remembered, not a plain yes or no: dismissing one release hides
        // the notice for that release, and a different newer version brings it back. The about
        // window does not look at this value and goes on listing the release.
        state.prefs.update_dismissed = latest->version;
        prefs::save(state.prefs);
    }
}

// One click either loads a random preset or opens a menu of forging modes, depending on the
// dice_forge preference. The popup is drawn from here on each frame in which it is open, so this
// function must keep running for the menu to stay visible.
void die(Context& context, RightToLeft& row, GuiState& state, const TopBarShared& shared) {
    const auto& pal = gui_theme::palette();
    const Rect r = row.next({DIE_WIDTH, 22.0f});
    ImGui::SetCursorScreenPos(r.min);
    const Response resp = interact(context, make_id("top_bar_die"), r.size());
    // Covers the die alone at this point. centre_part widens the rectangle to include Load
    // afterwards, so it has to call die before it places that button.
    state.tour_targets[3] = {true, r};
    const Color32 c = resp.hovered ? pal.gold : pal.ink_dim;
    Painter p = Painter::current(context);
    p.rect_stroke(r, 4.0f, {1.0f, c.linear_multiply(0.7f)});
    const ImVec2 m = r.center();
    p.rect_stroke(Rect::from_center_size(m, {13.0f, 13.0f}), 3.0f, {1.1f, c});
    for (const ImVec2 d : {ImVec2{0, 0}, ImVec2{-3.2f, -3.2f}, ImVec2{3.2f, -3.2f}, ImVec2{-3.2f, 3.2f},
                           ImVec2{3.2f, 3.2f}}) {
        p.circle_filled({m.x + d.x, m.y + d.y}, 1.0f, c);
    }
    hover_text(context, resp,
               state.prefs.dice_forge
                   ? "Surprise me \u2014 FORGES a brand-new preset from just-intonation rules (432-based). Switch to "
                     "PICK in Options."
                   : "Surprise me \u2014 loads a random preset from \u2605 VESPERA, the signed collection. Switch to "
                     "FORGE in Options.");
    const ImGuiID popup = make_id("top_bar_die_forge");
    if (resp.clicked) {
        if (!state.prefs.dice_forge) {
            pick_random_preset(state, shared.params, context.time());
        } else if (ImGui::IsPopupOpen(popup, 0)) {
            ImGui::ClosePopupToLevel(0, true);
        } else {
            ImGui::OpenPopupEx(popup);
        }
    }
    // Tested after the click handling, so a menu opened by this click is already drawn in this
    // frame, and one just closed is not.
    if (!ImGui::IsPopupOpen(popup, 0)) return;
    if (context.key_pressed(Key::Escape)) {
        ImGui::ClosePopupToLevel(0, true);
        return;
    }
    ImGui::SetNextWindowPos({r.min.x, r.max.y});
    ImGui::SetNextWindowSizeConstraints({230.0f, 0.0f}, {FLT_MAX, FLT_MAX});
    // When this returns false the popup was not begun, and ImGui then forbids the matching
    // EndPopup; hence the plain return.
    if (!ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
        return;
    }
    struct Kind {
        const char* glyph;
        const char* name;
        const char* description;
    };
    // The index is the mode handed to forge_preset: 0, 1 and 2 must stay in the order weave,
    // figure, entrain. Index 3 is not a mode and is replaced by a draw below.
    static constexpr Kind KINDS[4] = {{"\u2726", "WEAVE", "a Lissajous figure, guaranteed"},
                                      {"\u25C9", "FIGURE", "a Chladni pattern from plate physics"},
                                      {"\u263E", "ENTRAIN", "an entrainment drone (binaural/isochronic)"},
                                      {"\u2684", "FATE", "let the die choose the way"}};
    std::optional<std::uint8_t> chosen;
    for (std::uint8_t k = 0; k < 4; ++k) {
        const std::string text = std::string(KINDS[k].glyph) + "  " + KINDS[k].name + " \u2014 " + KINDS[k].description;
        // Each entry is at least as wide as the popup's minimum inner width: with a window padding
        // of 8 that is 230 - 16 = 214. A longer text widens its entry, with 6 on either side, and
        // the auto-resizing popup follows.
        const ImVec2 size{std::max(230.0f - ImGui::GetStyle().WindowPadding.x * 2.0f,
                                   context.fonts().text_size({9.5f, PROPORTIONAL}, text).x + 12.0f),
                          ImGui::GetFrameHeight()};
        const Response item = interact(context, make_id("top_bar_die_kind", k), size);
        Painter p2 = Painter::current(context);
        if (item.hovered) p2.rect_filled(item.rect, 3.0f, pal.bg_widget);
        p2.text({item.rect.min.x + 6.0f, item.rect.center().y}, Align2::LEFT_CENTER(), text, {9.5f, PROPORTIONAL},
                pal.gold_bright);
        // Only noted here and acted on after the loop, so the remaining entries are still drawn in
        // the frame of the click.
        if (item.clicked) chosen = k;
    }
    if (chosen) {
        // Seeded once per thread and kept between clicks, so later choices continue one random
        // sequence.
        thread_local std::mt19937_64 fate{std::random_device{}()};
        const std::uint8_t mode =
            *chosen < 3 ? *chosen : static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 2)(fate));
        forge_preset(*shared.params, state, context.time(), mode);
        ImGui::CloseCurrentPopup();
    } else if (ImGui::IsMouseReleased(0) && ImGui::IsWindowHovered()) {
        // Any click closes the menu, also one between its entries.
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Places items from right to left, so the source order is the reverse of the screen order: tempo
// comes first here and stands rightmost, Load comes last and stands leftmost. Moving a block moves
// its button, and an item that is skipped lets those after it shift right.
void centre_part(Context& context, const Rect& area, framework::ParamSetter& setter, GuiState& state,
                 const TopBarShared& shared) {
    params::TesseluneParams& params = *shared.params;
    const auto& pal = gui_theme::palette();
    const float h = ImGui::GetFrameHeight();
    RightToLeft row{area.max.x, area.center().y, ImGui::GetStyle().ItemSpacing.x};

    row.space(8.0f);
    tempo_box(context, row, state, shared);
    row.space(4.0f);

    {
        const ImVec2 size = plain_size(context, "\u2699", h);
        const Rect r = row.next(size);
        ImGui::SetCursorScreenPos(r.min);
        const Response resp = outline_button(context, "\u2699", state.options_open, pal.gold);
        hover_text(context, resp, "OPTIONS \u00B7 preferences");
        if (resp.clicked) state.options_open = !state.options_open;
        // The kit's button may be wider than estimated.
        row.x = std::min(row.x, resp.rect.min.x - row.spacing);
    }

    update_notice(context, row, state, h);
    row.space(6.0f);

    {
        const Response resp = plain_button(context, "top_bar_reset", "Reset", row.next(plain_size(context, "Reset", h)));
        hover_text(context, resp,
                   "Factory reset \u2014 EVERYTHING back to the default preset: oscillators, tuning, META keys, "
                   "matrix, FX, MOD, physics, look.\nAlt-click: only the oscillators (QUICK set); tuning, META, "
                   "matrix and FX stay.");
        // The modifier is read in the frame of the click, so Alt has to be held at that moment to
        // limit the reset to the oscillators.
        if (resp.clicked) reset_to_defaults(setter, params, state, context.modifiers().alt);
    }
    row.space(4.0f);
    {
        // The cursor is the index of the current step. With 5 steps, cursor 4 has nothing to redo
        // and cursor 3 has one step. Adding 1 on the left, instead of subtracting from size(),
        // keeps an empty history from wrapping around.
        const bool can_redo = state.undo_cursor + 1 < state.undo_history.size();
        const Response resp =
            plain_button(context, "top_bar_redo", "\u21B7", row.next(plain_size(context, "\u21B7", h)), can_redo);
        hover_text(context, resp, "Redo (Ctrl+Shift+Z)");
        if (resp.clicked) redo_step(state, params);
    }
    {
        const bool can_undo = state.undo_cursor > 0;
        const Response resp =
            plain_button(context, "top_bar_undo", "\u21B6", row.next(plain_size(context, "\u21B6", h)), can_undo);
        hover_text(context, resp, "Undo (Ctrl+Z)");
        if (resp.clicked) undo_step(state, params);
    }
    {
        const Response resp = plain_button(context, "top_bar_save", "Save", row.next(plain_size(context, "Save", h)));
        const std::string hover = state.loaded_preset && !is_tlj(state.loaded_preset->first)
                                      ? "Overwrites \"" + state.loaded_preset->second + "\" (Ctrl+S)"
                                      : std::string("Save as a new preset\u2026 (Ctrl+S)");
        hover_text(context, resp, hover.c_str());
        if (resp.clicked) quick_save_preset(state, shared.params);
    }
    {
        const Response resp =
            plain_button(context, "top_bar_save_as", "Save as", row.next(plain_size(context, "Save as", h)));
        hover_text(context, resp, "Save as a new preset\u2026 (Ctrl+Shift+S)");
        if (resp.clicked) state.save_open = true;
    }
    if (state.loaded_preset) {
        const FontId font{9.0f, PROPORTIONAL};
        // The name keeps to the room the die and Load leave it: a long one is
        // cut, the modified mark stays.
        const std::string mark = state.preset_modified ? " \u25CF" : "";
        // The sum must mirror what die and Load take further down: the gap after the name, the
        // die, its gap, the extra 2 and the Load button. With spacing 8 and Load 36 wide that is
        // 26 + 8 + 2 + 36 + 8 = 80. Change it together with the layout there.
        const float others = DIE_WIDTH + row.spacing + 2.0f + plain_size(context, "Load", h).x + row.spacing;
        // With row.x = 500, area.min.x = 300 and 80 for the others, 120 remain before the mark's
        // width comes off. The value goes negative in a narrow window, which is why it is raised
        // to 0 before the name is fitted.
        const float room = row.x - area.min.x - others - context.fonts().text_size(font, mark).x;
        bool cut = false;
        const std::string name =
            fit_text(context, state.loaded_preset->second, font, std::max(room, 0.0f), &cut) + mark;
        const ImVec2 size = context.fonts().text_size(font, name);
        const Rect r = row.next(size);
        ImGui::SetCursorScreenPos(r.min);
        const Response resp = allocate_hover(context, r.size());
        Painter::current(context).text(r.min, Align2::LEFT_TOP(), name, font, pal.ink_dim);
        std::string hover = state.preset_modified ? "Loaded preset, MODIFIED \u2014 Save will overwrite it"
                                                  : "Loaded preset \u2014 Save will overwrite it";
        // A shortened name is spelled out in full in the hover text, so it can still be read.
        if (cut) hover = state.loaded_preset->second + "\n" + hover;
        hover_text(context, resp, hover.c_str());
    }
    die(context, row, state, shared);
    row.space(2.0f);
    {
        const Rect r = row.next(plain_size(context, "Load", h));
        const Response resp = plain_button(context, "top_bar_load", "Load", r);
        hover_text(context, resp, "Load a preset\u2026 (Ctrl+O)");
        if (resp.clicked) open_load_dialog(state, shared.params);
        // Grows the die's tour target into the union of both rectangles, so the tour points at the
        // die and Load as one area.
        Rect& t = state.tour_targets[3].rect;
        t = {{std::min(t.min.x, r.min.x), std::min(t.min.y, r.min.y)},
             {std::max(t.max.x, r.max.x), std::max(t.max.y, r.max.y)}};
    }
}

}  // namespace

// Keeps just the fraction of a turn, so the result stays within one circle however long the
// program runs: t = 300 is 1.25 turns and gives 0.25 of a circle, or pi/2. The reduction is done
// in double, before the narrowing to float could cost precision at large t.
float sigillum_angle(double t) {
    const double turns = t / 240.0;
    return static_cast<float>(2.0 * std::numbers::pi * (turns - std::floor(turns)));
}

bool open_https_link(Context& context, std::string_view url) {
    if (!url.starts_with("https://")) return false;
    context.open_link(std::string(url));
    return true;
}

// Has two depths. The short one replaces just the quick oscillator set and keeps the loaded
// preset, now marked as modified. The full one replaces engine state, visual settings and host
// parameters, then forgets the loaded preset and empties the save fields.
void reset_to_defaults(framework::ParamSetter& setter, params::TesseluneParams& params, GuiState& state,
                       bool oscillators_only) {
    if (oscillators_only) {
        const audio::state::TesseluneState fresh;
        params.state.with_write([&](audio::state::TesseluneState& s) { s.quick = fresh.quick; });
        // Raised after the write has finished, so a reader that sees the new revision also finds
        // the new state. Bumping first could let it pick up the old content and consider itself up
        // to date.
        params.state_revision.fetch_add(1, std::memory_order_acq_rel);
        state.preset_modified = true;
        return;
    }
    params.state.with_write([](audio::state::TesseluneState& s) { s = audio::state::TesseluneState{}; });
    params.state_revision.fetch_add(1, std::memory_order_acq_rel);
    params.visual_settings.with_write([](params::VisualSettings& v) { v = params::VisualSettings{}; });
    // Values already at their default are not written again: the host would
    // only mark its project changed.
    for (const framework::ParamEntry& entry : params.param_map()) {
        framework::Param* p = entry.param;
        if (p == nullptr || p->normalized() == p->default_normalized()) continue;
        setter.set_with_gesture(*p, p->default_normalized());
    }
    // With no preset loaded, the bar stops showing a name and the Save button's hover text offers
    // a new preset instead of an overwrite.
    state.loaded_preset.reset();
    state.preset_modified = false;
    state.save_name.clear();
    state.save_author.clear();
    state.save_category.clear();
    state.save_tags.clear();
    state.save_description.clear();
}

// Accepts a leading star or one of three exact names in any ASCII case: "Vespera" matches,
// "Vespera 2" does not. The star is tested on the raw bytes of the name.
bool is_collection(std::string_view name) {
    if (name.starts_with("\u2605")) return true;
    const std::string l = lower_ascii(name);
    return l == "vespera" || l == "reroror" || l == "varovurid";
}

// Depth first: a folder's own files come before those of its subfolders. Paths are appended to
// out, so repeated calls gather several folders into one list.
void collect_all(const preset::FolderNode& node, std::vector<std::filesystem::path>& out) {
    for (const auto& file : node.files) out.push_back(file.second);
    for (const preset::FolderNode& child : node.children) collect_all(child, out);
}

// Looks for collections among the direct children of the root only, then takes their whole
// subtrees. If there are none, or they hold no files, the entire library is used, including files
// in the root itself. The result is empty only when the library has no files.
std::vector<std::filesystem::path> pick_candidates(const preset::FolderNode& root) {
    std::vector<std::filesystem::path> out;
    for (const preset::FolderNode& child : root.children) {
        if (is_collection(child.name)) collect_all(child, out);
    }
    if (out.empty()) collect_all(root, out);
    return out;
}

void pick_random_preset(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params, double now) {
    const std::vector<std::filesystem::path> candidates = pick_candidates(preset::scan_folders(state.prefs.show_v1_presets));
    // This return also protects the draw below: with no candidates, size() - 1 would wrap to the
    // largest size_t and the index would fall outside the vector.
    if (candidates.empty()) {
        state.toast = std::pair{now, std::string("No presets in the library to pick from \u2014 switch the die to FORGE in Options")};
        return;
    }
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Both bounds are inclusive, so 12 candidates give 0 to 11. Draws are independent of each
    // other, and the same preset can come up twice in a row.
    std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
    const std::filesystem::path path = candidates[pick(rng)];
    // Named after the file until the applying worker hands back its metadata.
    preset::PresetMeta named;
    named.name = preset::path_stem(path);
    state.picked_preset = std::pair{path, std::move(named)};
    start_preset_apply(state, params, path);
}

// Lays out the left part with x as the running left edge; each block moves it past itself. The
// context is made current before any drawing, and the theme is stored before the palette is
// fetched, so a changed preference is in place for this frame.
void render_top_bar(Context& context, const Rect& area, framework::ParamSetter& setter, GuiState& state,
                    const TopBarShared& shared) {
    context.make_current();
    gui_theme::THEME_ACTIVE.store(state.prefs.theme_navy ? 1 : 0, std::memory_order_relaxed);
    params::FREQ_READOUT_DECIMALS.store(state.prefs.freq_decimals, std::memory_order_relaxed);
    ensure_brand_textures(context, state);

    const auto& pal = gui_theme::palette();
    params::TesseluneParams& params = *shared.params;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float cy = area.center().y;
    float x = area.min.x;
    Painter p = Painter::current(context);

    // The maker's symbol, turning once every 240 seconds.
    {
        const Rect r = Rect::from_min_size({x, cy - 10.0f}, {20.0f, 20.0f});
        ImGui::SetCursorScreenPos(r.min);
        const Response resp = interact(context, make_id("top_bar_sigillum"), r.size());
        const Color32 c = resp.hovered ? pal.gold_bright : pal.gold;
        if (!state.tex_brand_symbol) {
            p.text(r.center(), Align2::CENTER_CENTER(), "\u2609", {14.0f, PROPORTIONAL}, c);
        } else {
            // A turn in 240 s is too slow to ask frames for: the symbol
            // moves on frames drawn for other reasons.
            draw_rotated_image(p, state.tex_brand_symbol, r.center(), 8.0f, sigillum_angle(context.time()), c);
        }
        hover_text(context, resp, "SIGILLUM \u00B7 about");
        if (resp.clicked) state.about_open = !state.about_open;
        x = r.max.x + spacing;
    }
    // The engraved title and motto.
    {
        const FontId title{14.0f, gui_theme::LAPIDARY};
        const FontId motto{6.0f, PROPORTIONAL};
        constexpr std::string_view TITLE = "TESSELUNE V2";
        constexpr std::string_view MOTTO = "T H E   G E O M E T R Y   O F   S O U N D";
        const ImVec2 ts = context.fonts().text_size(title, TITLE);
        const ImVec2 ms = context.fonts().text_size(motto, MOTTO);
        // Centres title and motto as one block that includes 2 of space above. With heights 14 and
        // 6 the block is 22, so the title starts at cy - 9 and the motto ends at cy + 11.
        const float top = cy - (2.0f + ts.y + ms.y) * 0.5f + 2.0f;
        p.text({x, top}, Align2::LEFT_TOP(), TITLE, title, pal.gold_bright);
        p.text({x, top + ts.y}, Align2::LEFT_TOP(), MOTTO, motto, pal.ink_dim);
        x += std::max(ts.x, ms.x) + spacing + 16.0f;
    }
    // The engine-mode lever.
    {
        ImGui::SetCursorScreenPos({x, cy - ImGui::GetFrameHeight() * 0.5f});
        const bool fixed = params.fixed_mode.is_on();
        const auto chosen = lever_switch(context, "engine_mode", {"KEYS", 0, pal.gold}, {"FIXED", 1, pal.orange},
                                         fixed, false);
        // Written only when the lever reports a choice. Setting the parameter on each frame would
        // keep sending the host a value that has not changed.
        if (chosen) setter.set_parameter_normalized(params.fixed_mode, *chosen ? 1.0f : 0.0f);
        // Refers to the last ImGui item, which must still be the lever: another item submitted in
        // between would shift both the tour target and the start of what follows.
        const ImVec2 lo = ImGui::GetItemRectMin();
        const ImVec2 hi = ImGui::GetItemRectMax();
        state.tour_targets[0] = {true, {{x, lo.y}, {hi.x, hi.y}}};
        x = hi.x + spacing + 6.0f;
    }
    // The computer-keyboard button, standalone only.
    if (shared.standalone) {
        const Rect r = Rect::from_min_size({x, cy - 11.0f}, {26.0f, 22.0f});
        ImGui::SetCursorScreenPos(r.min);
        const Response resp = interact(context, make_id("top_bar_qwerty"), r.size());
        const Color32 c = state.qwerty_on ? pal.cyan : (resp.hovered ? pal.gold : pal.ink_dim);
        const float k = state.qwerty_on ? 1.0f : 0.7f;
        p.rect_stroke(r, 4.0f, {1.0f, c.linear_multiply(k)});
        draw_nav_icon(p, r, 13, c);
        hover_text(context, resp,
                   "Play with the computer keyboard: A W S E D F T G Y H U J K\u2026 \u00B7 Z/X = octave");
        if (resp.clicked) state.qwerty_on = !state.qwerty_on;
        x = r.max.x + spacing;
    }
    // Whatever width is left goes to the right-hand part, so hiding the keyboard button in a host
    // gives the preset name more room.
    centre_part(context, {{x, area.min.y}, area.max}, setter, state, shared);
}

// Paints the content by hand, with y as the running top edge, and places ImGui items only where
// something can be clicked. Fonts are nested around Begin and End, so the pops at the bottom must
// keep their order.
void render_about_window(Context& context, GuiState& state) {
    if (!state.about_open) return;
    context.make_current();
    const auto& pal = gui_theme::palette();
    // A local flag that ImGui clears when the title bar's close button is pressed; it is copied to
    // the state after End, so the window is finished properly in its last frame.
    bool open = true;
    ImGui::SetNextWindowSize({230.0f, 0.0f}, ImGuiCond_FirstUseEver);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(pal.gold.r / 255.0f, pal.gold.g / 255.0f, pal.gold.b / 255.0f, 1.0f));
    // The title takes the font current at Begin; the content the base font.
    ImFont* const base_font = ImGui::GetFont();
    ImGui::PushFont(context.fonts().font({11.0f, PROPORTIONAL}));
    // ImGui derives the window's identity from the part after "###", so the visible title can
    // change without losing its stored position.
    const bool shown = ImGui::Begin("SIGILLUM###about_window", &open,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PushFont(base_font);
    ImGui::PopStyleColor();
    // Drawn last of the windows, so above Options and SAVE PRESET.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (shown) {
        const float width = 230.0f - ImGui::GetStyle().WindowPadding.x * 2.0f;
        const float left = ImGui::GetCursorScreenPos().x;
        float y = ImGui::GetCursorScreenPos().y;
        Painter p = Painter::current(context);
        const float cx = left + width * 0.5f;
        // A centred label; returns its rectangle and moves down past it.
        const auto label = [&](std::string_view text, FontId font, Color32 colour) {
            const ImVec2 s = context.fonts().text_size(font, text);
            const Rect r = Rect::from_min_size({cx - s.x * 0.5f, y}, s);
            p.text(r.min, Align2::LEFT_TOP(), text, font, colour);
            y = r.max.y + ImGui::GetStyle().ItemSpacing.y;
            return r;
        };
        y += 12.0f;
        if (state.tex_brand_symbol) {
            p.image(state.tex_brand_symbol.id(), Rect::from_center_size({cx, y + 22.0f}, {44.0f, 44.0f}),
                    {{0, 0}, {1, 1}}, Color32::WHITE());
            y += 44.0f + ImGui::GetStyle().ItemSpacing.y;
        } else {
            label("\u2609", {34.0f, PROPORTIONAL}, pal.gold);
        }
        y += 8.0f;
        label("TESSELUNE", {19.0f, gui_theme::LAPIDARY}, pal.gold_bright);
        label(std::string("v") + std::string(PROGRAM_VERSION), {9.0f, PROPORTIONAL}, pal.ink_dim);
        if (const std::optional<updates::Latest> latest = newer_version()) {
            const Rect r = label("\u2191 " + latest->version + " available", {9.0f, PROPORTIONAL}, pal.gold);
            // The label is only painted and takes no input, so the cursor goes back to its corner
            // and an item of the same size is laid over it to catch the click.
            ImGui::SetCursorScreenPos(r.min);
            const Response resp = interact(context, make_id("about_update_line"), r.size());
            if (resp.hovered) context.set_cursor(CursorIcon::PointingHand);
            hover_text(context, resp, "Open the download page");
            if (resp.clicked) open_https_link(context, page_of(*latest));
        }
        y += 10.0f;
        label("\u00B7 SICUT SUPERIUS \u00B7 ITA INFERIUS \u00B7", {8.5f, PROPORTIONAL}, pal.gold.linear_multiply(0.5f));
        y += 12.0f;
        label("un istrumento", {8.5f, PROPORTIONAL}, pal.ink_dim);
        y += 2.0f;
        Rect mark;
        if (state.tex_brand_wordmark) {
            // Scales the height with the width: 180 * 193 / 560 is about 62. Starting 90 to the
            // left of cx centres the image.
            mark = Rect::from_min_size({cx - 90.0f, y}, {180.0f, 180.0f * 193.0f / 560.0f});
            p.image(state.tex_brand_wordmark.id(), mark, {{0, 0}, {1, 1}}, Color32::WHITE());
        } else {
            mark = label("ORVENMARK", {13.0f, PROPORTIONAL}, pal.gold);
        }
        ImGui::SetCursorScreenPos(mark.min);
        const Response resp = interact(context, make_id("about_wordmark"), mark.size());
        if (resp.hovered) context.set_cursor(CursorIcon::PointingHand);
        if (state.tex_brand_wordmark) hover_text(context, resp, std::string(MAKER_SITE).c_str());
        if (resp.clicked) open_https_link(context, MAKER_SITE);
        // The image branch leaves y at the top of the mark, while label has already moved it
        // below. Taking the larger value suits both: an image from 300 to 362 continues at 370.
        y = std::max(y, mark.max.y) + 8.0f;
        ImGui::SetCursorScreenPos({left, y});
        // Painted shapes do not count towards the window's size. This empty item at the final y
        // tells the auto-resize how wide and how tall the content is.
        ImGui::Dummy({width, 0.0f});
    }
    ImGui::PopFont();
    // ImGui requires End after each Begin, even one that returned false, so this stays outside the
    // shown block.
    ImGui::End();
    ImGui::PopFont();
    if (!open) state.about_open = false;
}

}  // namespace gui

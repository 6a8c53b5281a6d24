/*
 * Asks what to do about a preset whose packages are not installed, and records the answer in the
 * flags of MissingDialogInputs rather than acting on it. Each frame with a pending preset,
 * missing_content_frame_step gathers the places a load writes to and passes them, with
 * missing_content_modal as the dialog to draw, to missing_content_step. The dialog lists one row
 * per package, with a link built by pack_page_url.
 */
#include "gui/library/missing_modal.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/library/library_widgets.h"
#include "gui/state/gui_state.h"
#include "gui/top_bar/top_bar.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "liquid_plateau/liquid_lab.h"

namespace gui {

namespace {

// ImGui makes the popup's id from the part starting at ###, so the title before it can change
// without making it another popup.
constexpr const char* POPUP = "Missing package content###missing_package_content";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string pack_page_url(std::string_view id) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string url = std::string(MAKER_SITE) + "/packs/";
    for (const char ch : id) {
        // Made unsigned first: a byte above 127 in a signed char would be negative and give an
        // index outside HEX.
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            url += ch;
        } else {
            // The byte's high four bits give the first digit and its low four the second: "/" is
            // 0x2F and becomes "%2F", and a two-byte UTF-8 letter becomes two such groups.
            url += '%';
            url += HEX[c >> 4];
            url += HEX[c & 15];
        }
    }
    return url;
}

std::string missing_names_line(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : " \u00b7 ") + n;
    return joined;
}

void missing_content_modal(Context& context, MissingDialogInputs& inputs) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // Runs every frame, so the popup is opened only while it is not open yet.
    if (!ImGui::IsPopupOpen(POPUP)) ImGui::OpenPopup(POPUP);
    const ImVec2 screen = context.screen_size();
    ImGui::SetNextWindowPos({screen.x * 0.5f, screen.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    // The full content width from the first pass: a window that fits its
    // content starts narrow and cuts the title while its wrapped texts settle.
    const float width = 430.0f + 2.0f * ImGui::GetStyle().WindowPadding.x;
    // Equal least and greatest widths fix the width; the height still follows the content, up to
    // the screen's.
    ImGui::SetNextWindowSizeConstraints({width, 0.0f}, {width, screen.y});
    const bool shown = ImGui::BeginPopupModal(POPUP, nullptr,
                                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    // ImGui wants EndPopup only after a BeginPopupModal that returned true, so this path leaves
    // without it and counts as a cancel.
    if (!shown) {
        inputs.close = true;
        return;
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 430.0f);
    library_text(context, "Missing package content", 14.0f, pal.gold);
    ImGui::Dummy({0.0f, 4.0f});
    library_text(context,
                 "The preset \u201c" + inputs.preset_stem +
                     "\u201d uses content from Orvenmark packages you don't have installed:",
                 10.0f, pal.ink, true);
    ImGui::Dummy({0.0f, 8.0f});
    for (const auto& [id, names] : inputs.names_by_pack) {
        // Every row's button has the same label; the package id on the ID stack keeps their ImGui
        // ids apart.
        ImGui::PushID(id.c_str());
        const std::string url = pack_page_url(id);
        const Response get = outline_button(context, "Get on Orvenmark", false, pal.gold);
        hover_text(context, get, url.c_str());
        if (get.clicked) open_https_link(context, url);
        ImGui::SameLine();
        // The group makes the id and the names below it one item, so both lines stand to the right
        // of the button.
        ImGui::BeginGroup();
        library_text(context, id, 10.0f, pal.ink);
        library_text(context, missing_names_line(names), 8.5f, pal.ink_dim, true);
        ImGui::EndGroup();
        ImGui::Dummy({0.0f, 4.0f});
        ImGui::PopID();
    }
    ImGui::Dummy({0.0f, 4.0f});
    ImGui::Separator();
    ImGui::Dummy({0.0f, 4.0f});
    const Response load = outline_button(context, "Load anyway", false, pal.gold);
    hover_text(context, load,
               "Load the preset now: missing slots get a neutral waveform and are marked 'missing'. The reference is "
               "kept \u2014 reinstall the package and reload to restore it.");
    if (load.clicked) inputs.load_anyway = true;
    ImGui::SameLine();
    const Response cancel = outline_button(context, "Cancel", false, pal.ink_dim);
    hover_text(context, cancel, "Don't load: the current sound stays exactly as it is.");
    if (cancel.clicked) inputs.close = true;
    ImGui::PopTextWrapPos();
    // Escape or a click beside the dialog asks it to close.
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    // The click is tested against the window's own rectangle because IsMouseClicked reports a
    // press anywhere. A click on one of the buttons lies inside it and so does not count as a
    // cancel.
    const bool outside_click = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMousePosValid() &&
                               !window->Rect().Contains(ImGui::GetIO().MousePos);
    if (context.key_pressed(Key::Escape) || outside_click) inputs.close = true;
    // Either answer also closes ImGui's own popup, which would otherwise stay on its stack after
    // the caller stops drawing the dialog.
    if (inputs.close || inputs.load_anyway) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void missing_content_frame_step(Context& context, GuiState& state, params::TesseluneParams& params) {
    if (!state.pending_missing) return;
    LoadAnywayTargets targets;
    // These lambdas refer to `params` and the mailboxes pointer below owns nothing, so `targets`
    // must not be kept longer than the objects it points into.
    targets.store_engine = [&](audio::state::TesseluneState engine) { params.state.replace(std::move(engine)); };
    targets.store_visual = [&](params::VisualSettings visual) { params.visual_settings.replace(std::move(visual)); };
    targets.apply_liquid_lab = [](const record::Value& v) { liquid_plateau::apply_json(v); };
    targets.mailboxes = state.mailboxes.get();
    targets.state_revision = &params.state_revision;
    missing_content_step(context, state, missing_content_modal, targets);
}

}  // namespace gui

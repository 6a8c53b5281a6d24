/*
 * Draws the tuning panel anew each frame: a header, a scrolling body of collapsible sections, and
 * an apply bar below it. Widgets put selections, the oscillator mask and requests into `GuiState`,
 * while the functions of `gui/tuning/tables.h` do the applying, writing and deleting. `library`
 * and `your_tables` set one selection and clear the other, and `apply_bar`, drawn after them,
 * reads the result through `chosen_table`, so a click takes effect within its frame. Two questions
 * outlast a frame: `tuning_replace`, when a write would land on a file with other bytes, and
 * `delete_armed`, which a press elsewhere withdraws. `render_tabulae_panel` fixes the order these
 * steps rely on.
 */
#include "gui/tuning/tabulae_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "gui/context.h"
#include "gui/painter.h"
#include "gui/state/gui_state.h"
#include "gui/state/worker_failure.h"
#include "gui/tuning/composer.h"
#include "gui/tuning/scriptorium.h"
#include "gui/tuning/tables.h"
#include "gui/tuning/viva.h"
#include "gui/tuning/viva_page.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"
#include "ovp/in_place.h"
#include "paths/paths.h"
#include "scala/tun.h"
#include "scale_db/scale_db.h"

namespace gui {

namespace {

// Height held back for the apply bar, so it stays in view while the sections above it scroll.
constexpr float APPLY_BAR_H = 200.0f;

ImVec4 vec(Color32 c) { return ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a)); }

void coloured(Context& context, std::string_view text, float size, Color32 colour,
              std::string_view family = PROPORTIONAL) {
    ImGui::PushFont(context.fonts().font({size, family}));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    // Passed as a begin and end pointer, since a `string_view` need not end in a NUL. The text is
    // not read as a format either, so a percent sign in a scale's name is drawn as it stands.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// The house hover text on the last toolkit item.
void item_tip(Context& context, const char* text) {
    // Builds the house `Response` from the toolkit's last item, so a call has to come straight
    // after the item it describes; anything drawn between them would get the hover text instead.
    Response r;
    r.rect = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    r.hovered = ImGui::IsItemHovered();
    hover_text(context, r, text);
}


// A full-width list entry: gold on a fill while selected.
struct EntryClick {
    bool clicked = false;
    // Set just together with `clicked`, so a caller that handles `clicked` first has already
    // selected the row when it acts on the double click.
    bool double_clicked = false;
};
EntryClick entry_button(Context& context, std::string_view label, bool selected, const char* hover) {
    const auto& pal = gui_theme::palette();
    ImGui::PushFont(context.fonts().font({9.0f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(selected ? pal.gold_bright : pal.ink));
    ImGui::PushStyleColor(ImGuiCol_Header, vec(pal.bg_widget));
    const std::string text(label);
    EntryClick out;
    // The double-click flag makes the second press report as a click too; without it
    // `double_clicked` below could miss that press. A width of 0 stretches the row across the
    // space available.
    out.clicked = ImGui::Selectable(text.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick, {0.0f, 16.0f});
    out.double_clicked = out.clicked && ImGui::IsMouseDoubleClicked(0);
    if (hover != nullptr) item_tip(context, hover);
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    return out;
}

// `shown` replaces the label's text while the label stays the id.
bool open_section(const char* label, bool open_at_first, std::uint8_t request, Context& context,
                  const std::string& shown = {}, Rect* header = nullptr) {
    // A request of 1 opens the section and 0 closes it, over whatever the user had set. Other
    // values leave the fold alone, and `open_at_first` then counts just for a section the toolkit
    // has no stored state for.
    if (request <= 1) {
        ImGui::SetNextItemOpen(request == 1, ImGuiCond_Always);
    } else {
        ImGui::SetNextItemOpen(open_at_first, ImGuiCond_FirstUseEver);
    }
    // The face and ink of the view drawers' headers: the engraved face in
    // muted ink could not be read on the header's fill. The fill is the
    // selection's bronze, darker: the small face's thin strokes reach only
    // part of the ink's brightness, and on the brighter fill read at 3.3 : 1.
    ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Header, gui_theme::palette().bronze.linear_multiply(0.18f).to_vec4());
    ImGui::PushID("tabvlae_section");
    // After "###" the toolkit takes the id from `label` and not from the text before it. A header
    // whose shown text changes, such as one with a count, therefore keeps its fold state.
    const std::string text = shown.empty() ? std::string(label) : shown + "###" + label;
    // The overlap flag lets a control laid on top of the header take the mouse;
    // `render_tabulae_panel` hands this header's rectangle to `viva_meta_switch`.
    const bool open = ImGui::CollapsingHeader(text.c_str(), ImGuiTreeNodeFlags_AllowItemOverlap);
    // Read before the spacer below, which would become the last item and give its own rectangle.
    if (header != nullptr) *header = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    ImGui::PopID();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy({0.0f, 2.0f});
    return open;
}

void header_strip(Context& context, GuiState& state) {
    const auto& pal = gui_theme::palette();
    // When `BeginTable` returns false, `EndTable` must not be called, so the whole strip is left
    // out.
    if (!ImGui::BeginTable("##tabvlae_header", 2, ImGuiTableFlags_NoPadOuterX)) return;
    ImGui::TableSetupColumn("title", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("tools", ImGuiTableColumnFlags_WidthFixed, 150.0f);
    ImGui::TableNextColumn();
    section_label(context, "TVNING TABLES", pal.orange);
    ImGui::TableNextColumn();
    ImGui::Dummy({0.0f, 3.0f});
    Response expand = outline_button(context, "\u23F7", false, pal.bronze);
    hover_text(context, expand, "Expand all sections");
    // The header is drawn before the sections, and they read the request after it, so the folds
    // move in the same frame as the click.
    if (expand.clicked) state.tuning_section_request = 1;
    ImGui::SameLine();
    Response studium = outline_button(context, "STVDIVM", state.studium_open, pal.gold);
    hover_text(context, studium,
               "The tuning room \u2014 browse the scale library by sector, tag and source; apply to the masked "
               "oscillators.");
    if (studium.clicked) state.studium_open = !state.studium_open;
    ImGui::SameLine();
    Response collapse = outline_button(context, "\u23F6", false, pal.bronze);
    hover_text(context, collapse, "Collapse all sections");
    if (collapse.clicked) state.tuning_section_request = 0;
    ImGui::SameLine();
    info_dot(context, "Microtonal scales for the four oscillators: pick a table, choose the root, then apply from the "
                      "bar at the bottom.");
    ImGui::EndTable();
}

void root_row(Context& context, GuiState& state) {
    // Changing the key or the frequency here retunes nothing by itself. The pair is stored and
    // read when a table is applied, exported as a map or compared with the built-in cards for its
    // name.
    const auto& pal = gui_theme::palette();
    coloured(context, "Root", 9.5f, pal.ink_dim);
    ImGui::SameLine();
    ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(pal.gold_bright));
    ImGui::PushStyleColor(ImGuiCol_Button, vec(pal.bg_widget));
    ImGui::PushStyleColor(ImGuiCol_Border, vec(pal.gold.linear_multiply(0.3f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const std::string key = root_key_name(state.tuning_ref_key);
    if (ImGui::Button((key + "##root_key").c_str(), {52.0f, 16.0f})) {
        // Each opening starts with an empty filter, so the full range of 128 keys is listed.
        state.tuning_root_filter.clear();
        ImGui::OpenPopup("root_note_pick");
    }
    item_tip(context, "Root key: click to pick a note (type to filter)");
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
    if (ImGui::BeginPopup("root_note_pick")) {
        // An invisible spacer that gives the popup its least width.
        ImGui::Dummy({118.0f, 0.0f});
        ImGui::SetNextItemWidth(110.0f);
        // The toolkit edits a fixed character buffer, so the filter is copied in each frame and
        // copied back when it was changed. Text beyond 63 bytes would be cut.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", state.tuning_root_filter.c_str());
        if (ImGui::InputTextWithHint("##root_filter", "filter (e.g. C#4)", buffer, sizeof buffer)) {
            state.tuning_root_filter = buffer;
        }
        ImGui::BeginChild("##root_keys", {0.0f, 200.0f});
        ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
        for (const std::uint8_t k : root_picker_keys(state.tuning_root_filter)) {
            if (ImGui::Selectable(root_key_name(k).c_str(), k == state.tuning_ref_key)) {
                state.tuning_ref_key = k;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::PopFont();
        ImGui::EndChild();
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    coloured(context, "at", 9.0f, pal.ink_dim);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(64.0f);
    // The drag works on a copy, and the state is written just when the value changed. The flag
    // holds typed numbers to 20 to 2000 Hz as well as dragged ones.
    double hz = state.tuning_ref_hz;
    const double lo = 20.0;
    const double hi = 2000.0;
    if (ImGui::DragScalar("##root_hz", ImGuiDataType_Double, &hz, 0.5f, &lo, &hi, "%.2f Hz",
                          ImGuiSliderFlags_AlwaysClamp)) {
        state.tuning_ref_hz = std::clamp(hz, lo, hi);
    }
    ImGui::SameLine();
    // Lit within 0.01 Hz, the smallest step the field shows, so a value dragged to 432 counts
    // without being exactly equal.
    Response house = outline_button(context, "432", std::fabs(state.tuning_ref_hz - 432.0) < 0.01, pal.gold);
    hover_text(context, house, "The house tuning: A = 432 Hz");
    if (house.clicked) state.tuning_ref_hz = 432.0;
}

void inspector(Context& context, GuiState& state, bool fixed_mode, const std::vector<VivaGroup>& groups) {
    const auto& pal = gui_theme::palette();
    for (std::size_t i = 0; i < 4; ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string label = osc_scale_label(state, i);
        std::size_t meta = 0;
        // Counts the custom keys that carry a frequency override for this oscillator; keys
        // customised in other ways do not add to it.
        for (const auto& [key, set] : state.engine.custom_keys) meta += set[i].frequency_override ? 1 : 0;
        const auto& quick = state.engine.quick[i];
        // True when this oscillator is the one target: for the third the mask must be exactly 4,
        // and a mask of 6 does not count.
        const bool alone = state.tuning_osc_mask == (1u << i);
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const float row_w = ImGui::GetContentRegionAvail().x;
        const Rect row{start, {start.x + row_w, start.y + 16.0f}};
        // The living tuning's two buttons at the row's right end.
        ImGui::SetCursorScreenPos({row.max.x - 34.0f, start.y});
        // The buttons are placed first, at the right end, and the cursor is then put back so that
        // the texts begin at the left of the same row.
        viva_inspector_buttons(context, state, groups, i, ImGui::IsMouseHoveringRect(row.min, row.max));
        ImGui::SetCursorScreenPos(start);
        coloured(context, "OSC " + std::to_string(i + 1), 9.5f,
                 !quick.enabled ? pal.ink_dim : alone ? pal.gold_bright : pal.gold);
        // `SameLine` measures from the window's left edge, so the screen position is converted
        // first. The fixed 40 pixels line the scale names up, however wide the text before them
        // is.
        ImGui::SameLine(start.x - ImGui::GetWindowPos().x + 40.0f);
        coloured(context, label, 9.0f, pal.ink);
        if (meta > 0) {
            ImGui::SameLine();
            coloured(context, "\u00B7 " + std::to_string(meta) + " meta", 8.0f, pal.cyan);
        }
        // Only a fixed frequency that sounds, by the engine's rule.
        if (osc_locked(state, i, fixed_mode)) {
            ImGui::SameLine();
            char fixed[48];
            // Reading the override directly is fine here: `osc_locked` is true just when it holds
            // a value.
            std::snprintf(fixed, sizeof fixed, "\u00B7 fixed %.0f Hz", *quick.frequency_override);
            coloured(context, fixed, 8.0f, pal.orange);
            item_tip(context, "Osc Fixed: locked to a fixed frequency \u2014 this oscillator IGNORES the loaded scale. "
                              "Turn off 'Osc Fixed' (or use Release below) to let the scale reach it.");
        }
        // Measured while the last text is still the latest item. The frame drawn further down hugs
        // the texts, which vary in width, and not the whole row.
        const Rect texts{start, {ImGui::GetItemRectMax().x, start.y + 16.0f}};
        // The click area ends 36 pixels before the row's right edge, and the buttons begin 34
        // before it. In a row 300 wide that is 264 against 266, so a press on a button does not
        // also retarget the oscillator.
        Response r = interact_rect(context, ImGui::GetID("tabvlae_osc_inspect"),
                                   Rect{row.min, {row.max.x - 36.0f, row.max.y}});
        std::string tip = "OSC " + std::to_string(i + 1) + ": " + label;
        if (meta > 0) tip += " (+" + std::to_string(meta) + " META keys)";
        tip += "\nClick to target only this oscillator for SET TVNING.";
        hover_text(context, r, tip.c_str());
        // Replaces the mask and does not toggle a bit: a click on the third row gives 4 whatever
        // was chosen before.
        if (r.clicked) state.tuning_osc_mask = static_cast<std::uint8_t>(1u << i);
        if (alone) {
            Painter p = Painter::current(context);
            p.rect_stroke(Rect{{texts.min.x - 2.0f, texts.min.y}, {texts.max.x + 2.0f, texts.max.y}}, 3.0f,
                          {1.0f, pal.gold.linear_multiply(0.4f)});
        }
        ImGui::PopID();
    }
    ImGui::Dummy({0.0f, 6.0f});
}

// A new selection withdraws an export's question: it was asked for another table.
void selection_changed(GuiState& state) {
    // Kind 0 is CREATE's question, which depends on the number of divisions and not on the
    // selected table, so it is kept.
    if (state.tuning_replace && state.tuning_replace->first != 0) state.tuning_replace.reset();
}

void library(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring) {
    const auto& stock = scale_db::stock_scales();
    // Each list keeps its rows' ids apart: a file named like the built-in
    // entry at its position must not share that entry's id.
    ImGui::PushID("bibliotheca");
    for (std::size_t i = 0; i < stock.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string tip(stock[i].description);
        const EntryClick c = entry_button(context, stock[i].title, state.sel_builtin == i, tip.c_str());
        if (c.clicked) {
            // Compared before the assignment below; a second click on the same entry is no change
            // and leaves an open question standing.
            if (state.sel_builtin != i) selection_changed(state);
            state.sel_builtin = i;
            // The two lists show one selection between them; left set, this would keep a row lit
            // in YOUR TABLES next to the card the apply bar works on.
            state.sel_user.reset();
        }
        if (c.double_clicked) apply_builtin(state, ring, i);
        ImGui::PopID();
    }
    ImGui::PopID();
    ImGui::Dummy({0.0f, 4.0f});
}

void your_tables(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool& delete_touched) {
    const auto& pal = gui_theme::palette();
    // Dropping the cache is enough: `scale_files` below scans the folder again in this same frame.
    if (icon_button(context, 2, "Rescan the Scales folder").clicked) state.scale_files_cache.reset();
    ImGui::SameLine();
    if (icon_button(context, 5, "Open the Scales folder in the file manager").clicked) {
        if (auto dir = paths::ensure(paths::scales_dir())) paths::reveal(*dir, failure_teller(state.mailboxes));
    }
    // Taken as a copy. `scale_files` returns a reference into the cache, and `click_delete` can
    // drop that cache while a row's name and path are still in use.
    const ScaleFileList list = scale_files(state);
    if (list.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        coloured(context,
                 "No tables yet \u2014 drop .scl (Scala) or .tun (AnaMark) files in the Scales folder, or compose one "
                 "below.",
                 8.0f, pal.ink_dim);
        ImGui::PopTextWrapPos();
        return;
    }
    ImGui::PushID("your_tables");
    for (std::size_t i = 0; i < list.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const auto& [name, path] = list[i];
        const bool package = ovp::is_pack_content_path(path);
        // Package files are never shown as armed, in keeping with `click_delete`, which refuses to
        // arm them.
        const bool armed = !package && state.delete_armed && *state.delete_armed == path;
        ImGui::PushStyleColor(ImGuiCol_Text, vec(armed ? pal.orange : pal.ink_dim));
        ImGui::PushStyleColor(ImGuiCol_Button, {0, 0, 0, 0});
        const bool remove = ImGui::Button("\u2715", {16.0f, 16.0f});
        ImGui::PopStyleColor(2);
        // The press of the confirming click must not disarm the file.
        if (armed && ImGui::IsItemHovered()) delete_touched = true;
        {
            item_tip(context, armed     ? "Click again to PERMANENTLY delete this file from the Scales folder "
                                                "\u2014 click anywhere else to cancel"
                                    : package ? "From an Orvenmark package \u2014 read in place (not deletable)"
                                              : "Delete this table file (asks a second click)");
        }
        // On a package row the button is drawn for its hover text, and a click on it does nothing.
        if (remove && !package) {
            delete_touched = true;
            click_delete(state, i);
            // The row's id is popped here because leaving the loop skips the pop at its end; the
            // list's own id is still popped after the loop.
            ImGui::PopID();
            break;  // the list may have changed
        }
        ImGui::SameLine();
        const bool tun = is_tun_path(path);
        // The pencil is for the user's own .scl files. A map holds frequencies and no degrees to
        // edit, and package files are read in place.
        if (!tun && !package) {
            // Measured from the cursor, which now stands after the delete button, so the pencil
            // lights up over the rest of the row but not over that button.
            const bool over_row = ImGui::IsMouseHoveringRect(ImGui::GetCursorScreenPos(),
                                                             {ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x,
                                                              ImGui::GetCursorScreenPos().y + 16.0f});
            ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
            ImGui::PushStyleColor(ImGuiCol_Text, vec(over_row ? pal.gold : pal.ink_dim.linear_multiply(0.35f)));
            ImGui::PushStyleColor(ImGuiCol_Button, {0, 0, 0, 0});
            const bool edit = ImGui::Button("\u270E", {16.0f, 16.0f});
            ImGui::PopStyleColor(2);
            ImGui::PopFont();
            item_tip(context, "Edit this scale in the SCRIPTORIVM \u2014 SAVE there overwrites this file (change the "
                              "Name to keep both)");
            if (edit) open_composer_file(state, path);
            ImGui::SameLine();
        }
        // The listed name leaves out the extension, so without the suffix "x.scl" and "x.tun"
        // would read the same.
        const std::string label = tun ? name + " \u00B7 tun" : name;
        const std::string tip = path.string();
        const EntryClick c = entry_button(context, label, state.sel_user == i, tip.c_str());
        if (c.clicked) {
            if (state.sel_user != i) selection_changed(state);
            state.sel_user = i;
            state.sel_builtin.reset();
        }
        if (c.double_clicked) {
            // As with a built-in card, a double click goes to all four oscillators and leaves the
            // mask that way, even if the file then turns out to be unreadable.
            state.tuning_osc_mask = 15;
            // The table the click chose, read once for both clicks.
            if (const auto table = chosen_table(state)) {
                // A map is applied as it is, because its keys are absolute; a scale is first laid
                // on the current root.
                if (const auto* map = std::get_if<AnamarkMap>(&*table)) {
                    apply_table_to(state, ring, map->hz, 15, map->name);
                } else {
                    const auto& scale = std::get<scala::Scale>(*table);
                    apply_table_to(state, ring, scale.to_tuning_table(state.tuning_ref_key, state.tuning_ref_hz), 15,
                                   scale.name);
                }
            }
        }
        ImGui::PopID();
    }
    ImGui::PopID();
    ImGui::Dummy({0.0f, 4.0f});
}

// The file a write of `what` (0 New EDO, 1 .scl, 2 .tun) goes to now.
std::optional<std::filesystem::path> replace_target(GuiState& state, std::uint8_t what,
                                                    const std::optional<ChosenTable>& chosen) {
    // Works out the path anew from the current number of divisions or the chosen table's name. It
    // writes nothing, so it can be asked each frame.
    const auto dir = paths::scales_dir();
    if (!dir) return std::nullopt;
    // Has to give the same path as `create_edo` writes. If the two drifted apart, the question
    // would name one file while REPLACE wrote another.
    if (what == 0) return *dir / (edo_scale(state.tabulae.divisions).name + ".scl");
    if (!chosen) return std::nullopt;
    // Built the same way as in `export_table`, with the cleaned name and not the raw one, for the
    // same reason.
    return *dir / export_file_name(table_of(state, *chosen).second, what == 2);
}

// The question binds the whole path it names.
void ask_replace(GuiState& state, WriteOutcome outcome, std::uint8_t what, const std::optional<ChosenTable>& chosen) {
    // Other outcomes leave `tuning_replace` as it is, so a successful write does not by itself
    // take back an earlier question.
    if (outcome != WriteOutcome::NeedsConfirm) return;
    if (const auto file = replace_target(state, what, chosen)) state.tuning_replace = {what, file->string()};
}

void new_edo_row(Context& context, GuiState& state) {
    const auto& pal = gui_theme::palette();
    coloured(context, "New EDO", 9.5f, pal.ink_dim);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(42.0f);
    std::uint32_t n = state.tabulae.divisions;
    const std::uint32_t lo = 2;
    const std::uint32_t hi = 96;
    // At a speed of 0.25 the number moves by one for each four pixels dragged, and typed values
    // are held to 2 to 96 too.
    if (ImGui::DragScalar("##edo", ImGuiDataType_U32, &n, 0.25f, &lo, &hi, "%u", ImGuiSliderFlags_AlwaysClamp)) {
        const std::uint32_t divisions = std::clamp(n, lo, hi);
        // CREATE's question was asked for the old number.
        if (divisions != state.tabulae.divisions && state.tuning_replace && state.tuning_replace->first == 0) {
            state.tuning_replace.reset();
        }
        state.tabulae.divisions = divisions;
    }
    ImGui::SameLine();
    Response create = outline_button(context, "CREATE", false, pal.gold);
    hover_text(context, create, "Writes an equal-division-of-the-octave scale into the Scales folder and selects it");
    // The first attempt is made without consent. When "12-EDO.scl" exists with other bytes nothing
    // is written, and the outcome becomes the question that `replace_row` draws.
    if (create.clicked) ask_replace(state, create_edo(state, state.tabulae.divisions, false), 0, std::nullopt);
}

// REPLACE / CANCEL for a file in the Scales folder that holds other bytes.
// The question stands only while the write would still go to the file it
// names.
void replace_row(Context& context, GuiState& state, const std::optional<ChosenTable>& chosen) {
    if (!state.tuning_replace) return;
    // Both parts are copied out, because REPLACE clears the stored question before it writes.
    const std::uint8_t what = state.tuning_replace->first;
    const std::filesystem::path named = state.tuning_replace->second;
    // An empty target, as when no table is chosen any more, also differs from the named path and
    // withdraws the question. A renamed table or a changed number of divisions does the same.
    if (replace_target(state, what, chosen) != named) {
        state.tuning_replace.reset();
        return;
    }
    const auto& pal = gui_theme::palette();
    coloured(context, "\u201C" + named.filename().string() + "\u201D already holds another table", 8.5f, pal.orange);
    if (outline_button(context, "REPLACE", false, pal.orange).clicked) {
        // Cleared before the write, so the question is gone even if the write fails; the failure
        // is told by a toast instead.
        state.tuning_replace.reset();
        if (what == 0) {
            create_edo(state, state.tabulae.divisions, true);
        } else if (chosen) {
            WriteOutcome outcome = WriteOutcome::Failed;
            // Consent is passed on as true, so the existing file no longer stops the write. A path
            // comes back when the file was written, and just then is it revealed.
            if (auto path = export_table(state, *chosen, what == 2, true, outcome)) {
                paths::reveal(*path, failure_teller(state.mailboxes));
            }
        }
    }
    ImGui::SameLine();
    if (outline_button(context, "CANCEL", false, pal.bronze).clicked) state.tuning_replace.reset();
}

void apply_bar(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode) {
    const auto& pal = gui_theme::palette();
    // Fetched once and held as a copy, so the texts, the question and the buttons of this frame
    // all work on the same table.
    const std::optional<ChosenTable> chosen = chosen_table(state);
    // Drawn outside the check for a chosen table, since CREATE can ask its question while nothing
    // is selected.
    replace_row(context, state, chosen);
    if (chosen) {
        ImGui::Separator();
        const auto [first, second] = apply_bar_lines(*chosen);
        coloured(context, first, 9.0f, pal.ink);
        coloured(context, second, 8.0f, pal.ink_dim);
        ImGui::Dummy({0.0f, 4.0f});
        coloured(context, "To oscillators", 9.5f, pal.ink_dim);
        for (std::uint8_t i = 0; i < 4; ++i) {
            ImGui::SameLine();
            ImGui::PushID(i);
            const auto bit = static_cast<std::uint8_t>(1u << i);
            if (outline_button(context, std::to_string(i + 1), (state.tuning_osc_mask & bit) != 0, pal.gold).clicked) {
                // Flips one oscillator: with 1 and 3 chosen the mask is 5, a click on 2 makes it
                // 7, and another makes it 5 again. It can reach 0, where SET TVNING does nothing
                // and JUST → ROOT takes all four.
                state.tuning_osc_mask ^= bit;
            }
            ImGui::PopID();
        }
        ImGui::SameLine();
        if (outline_button(context, "ALL", state.tuning_osc_mask == 15, pal.gold).clicked) state.tuning_osc_mask = 15;
        ImGui::Dummy({0.0f, 4.0f});
        // Locked oscillators outside the mask are not counted, so the warning and the release
        // button speak just of those this table would be sent to.
        if (const std::size_t locked = locked_count(state, state.tuning_osc_mask, fixed_mode); locked > 0) {
            coloured(context,
                     "\u26A0 " + std::to_string(locked) +
                         " of the targeted oscillators are Osc Fixed and will ignore this scale.",
                     8.5f, pal.orange);
            Response release = outline_button(context, "Release to scale", false, pal.orange);
            hover_text(context, release,
                       "Turns off Osc Fixed on the targeted oscillators so the scale reaches them (undo-able).");
            if (release.clicked) release_osc_locks(state, ring, state.tuning_osc_mask, fixed_mode);
            ImGui::Dummy({0.0f, 3.0f});
        }
        ImGui::PushFont(context.fonts().font({10.5f, PROPORTIONAL}));
        ImGui::PushStyleColor(ImGuiCol_Button, vec(pal.gold));
        ImGui::PushStyleColor(ImGuiCol_Text, vec(gui_theme::DARK_INK));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
        // The result needs no check here: a table with a key that is not finite is refused with a
        // toast and changes nothing.
        if (ImGui::Button("SET TVNING")) set_tuning(state, ring, *chosen);
        item_tip(context, "Applies the table to the chosen oscillators (undo-able)");
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
        ImGui::PopFont();
        // A map has no degrees, so EDIT COPY and the .scl export are left out for it.
        const bool is_scale = std::holds_alternative<scala::Scale>(*chosen);
        if (is_scale) {
            ImGui::SameLine();
            Response copy = outline_button(context, "EDIT COPY", false, pal.gold);
            hover_text(context, copy,
                       "Opens a COPY of this scale in the SCALE COMPOSER (it scrolls into view). The original is "
                       "untouched; reshape the copy and SAVE it under its own name.");
            if (copy.clicked) open_composer_copy(state, std::get<scala::Scale>(*chosen));
        }
        // The export row under the apply row.
        bool first_export = true;
        for (const bool as_tun : {false, true}) {
            if (!as_tun && !is_scale) continue;
            // The first button of the row must start a new one. For a map that is EXPORT .TUN,
            // which would otherwise end up beside SET TVNING.
            if (!first_export) ImGui::SameLine();
            first_export = false;
            Response r = outline_button(context, as_tun ? "EXPORT .TUN" : "EXPORT .SCL", false, pal.gold);
            hover_text(context, r,
                       as_tun ? "Writes this table as an AnaMark .tun map (all 128 keys; scales are baked on the "
                                "current Root)"
                              : "Writes this scale as a .scl file into the Scales folder");
            if (r.clicked) {
                WriteOutcome outcome = WriteOutcome::Failed;
                // Tried without consent first. An empty path can mean that the file holds other
                // bytes, and `ask_replace` sorts that case out by the outcome.
                if (auto path = export_table(state, *chosen, as_tun, false, outcome)) {
                    paths::reveal(*path, failure_teller(state.mailboxes));
                }
                ask_replace(state, outcome, as_tun ? 2 : 1, chosen);
            }
        }
    }
    ImGui::Dummy({0.0f, 6.0f});
    // Stands outside the check for a chosen table because it brings its own scale and needs
    // nothing selected.
    Response just = outline_button(context, "JUST \u2192 ROOT", false, pal.gold);
    hover_text(context, just,
               "Retunes the chosen oscillators to 5-limit just intonation around the current root (undo-able)");
    if (just.clicked) just_to_root(state, ring);
    if (!chosen) {
        ImGui::Dummy({0.0f, 8.0f});
        coloured(context, "Pick a table above (BIBLIOTHECA or YOUR TABLES) to apply it here.", 8.5f, pal.ink_dim);
    }
}

}  // namespace

std::string osc_scale_label(const GuiState& state, std::size_t osc) {
    // The stored name comes first: `apply_table_to` sets it, and reading it is far cheaper than
    // the search below, which parses the built-in cards and compares whole tables.
    if (state.engine.tuning_label[osc]) return *state.engine.tuning_label[osc];
    if (auto name = detect_scale_name(state.engine.tuning[osc], state.tuning_ref_key, state.tuning_ref_hz)) {
        return *name;
    }
    // Reached for a table with no stored name that equals none of the built-in cards at the
    // current root or at key 69 = 432 Hz.
    return "Custom";
}

void render_tabulae_panel(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode) {
    // Remembers which file was armed before this frame's widgets run, so the check at the end can
    // tell an old question from one asked just now.
    const std::optional<std::filesystem::path> armed = state.delete_armed;
    const bool pressed = ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1) || ImGui::IsMouseClicked(2);
    bool delete_touched = false;

    header_strip(context, state);
    // The body takes what the bar leaves, with a floor of 40 pixels: 600 available give 400, while
    // 220 would leave 20 and are raised to 40.
    const float body_h = std::max(ImGui::GetContentRegionAvail().y - APPLY_BAR_H, 40.0f);
    ImGui::BeginChild("##tabvlae_scroll", {0.0f, body_h}, false, ImGuiWindowFlags_NoBackground);
    ImGui::Dummy({0.0f, 6.0f});
    ImGui::Indent(6.0f);
    root_row(context, state);
    ImGui::Dummy({0.0f, 4.0f});
    // Read after `header_strip`, which may just have set it, and held in a local so that each
    // section gets the same request.
    const std::uint8_t request = state.tuning_section_request;
    // Computed once, before the sections, so the inspector's rows, the living table's header count
    // and its body show the same groups.
    const auto groups = viva_recompute(state, fixed_mode);
    if (open_section("LOADED PER OSC", false, request, context)) inspector(context, state, fixed_mode, *groups);
    Rect viva_header_rect;
    const bool viva_open =
        open_section("TABVLA VIVA", false, request, context, viva_header(groups->size()), &viva_header_rect);
    // Drawn whether or not the section is open, since it sits on the header and not in the body.
    // The rectangle is drawn in by 2 pixels at each side.
    viva_meta_switch(context, state, Rect{{viva_header_rect.min.x + 2.0f, viva_header_rect.min.y},
                                          {viva_header_rect.max.x - 2.0f, viva_header_rect.max.y}});
    if (viva_open) viva_section_body(context, state, *groups);
    if (open_section("BIBLIOTHECA TABVLARVM", true, request, context)) library(context, state, ring);
    if (open_section("YOUR TABLES", true, request, context)) your_tables(context, state, ring, delete_touched);
    if (open_section("COMPOSE", true, request, context)) {
        new_edo_row(context, state);
        ImGui::Dummy({0.0f, 6.0f});
        const bool shown = state.composer && state.composer->open;
        Response compose = outline_button(context, "\u270E SCRIPTORIVM \u2014 compose a scale", shown, gui_theme::palette().gold);
        hover_text(context, compose,
                   "Opens the SCRIPTORIVM: build a new scale or reshape a copy, degree by degree. A private draft in a "
                   "focused modal \u2014 nothing is applied or written until you SAVE.");
        if (compose.clicked) open_composer(state);
        ImGui::Dummy({0.0f, 2.0f});
    }
    ImGui::Unindent(6.0f);
    ImGui::EndChild();
    // Comes after the lists so that it sees a selection made in this frame, and outside the
    // scrolling child so that it stays in place.
    apply_bar(context, state, ring, fixed_mode);
    // Puts the request back to neutral, so it acts for one frame. Left at 0 or 1, it would force
    // the folds each frame and the user could no longer open or close a section alone.
    state.tuning_section_request = 2;
    viva_popups(context, state);

    // Disarms when the file armed at the start is still the armed one, its button was not
    // involved, and a mouse button or Escape was pressed. A file armed in this very frame differs
    // from the remembered one and stays armed.
    if (armed && state.delete_armed == armed && !delete_touched &&
        (pressed || context.key_pressed(Key::Escape))) {
        disarm_delete(state);
    }
    // Drawn last, and tested again here, so a composer opened by a click further up appears in the
    // same frame.
    if (state.composer && state.composer->open) scale_composer_modal(context, state);
}

}  // namespace gui

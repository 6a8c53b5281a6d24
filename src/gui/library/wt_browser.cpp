/*
 * Draws the wave popups of an oscillator and of an LFO and turns a click into a state change or an
 * import. Both bodies take the same path: the search row gives a lower-cased query, the scroll
 * area draws the built-in waves, library tree and packages that pass it, and a clicked file is
 * noted as a PickedFile and handed to the importer once its list has been walked. The lists come
 * from caches in GuiState, which also holds the one search text both popups share.
 */
#include "gui/library/wt_browser.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <imgui.h>

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/library/library_widgets.h"
#include "gui/library/text.h"
#include "gui/library/wt_import.h"
#include "gui/library/wt_library.h"
#include "gui/memory.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/labels.h"
#include "gui_theme/theme.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// Limit for tree rows and for the oscillator's package rows; the tooltip still gives the full
// name.
constexpr std::size_t NAME_CUT = 30;
// Also the height assumed on the first frame, before any content has been measured.
constexpr float SCROLL_MAX = 320.0f;

// Only the name is lower-cased here, so `query` must already be: "pad" finds "Warm Pad", "Pad"
// would not.
bool matches(const std::string& name, const std::string& query) {
    return query.empty() || lower_full(name).find(query) != std::string::npos;
}

// A clicked file, acted on after the list is drawn. `pack_ref` is set for package files alone;
// without it the import works out a library-relative reference from the path.
struct PickedFile {
    fs::path path;
    std::optional<std::string> pack_ref;
};

// The search row; the query is the lower-cased text.
std::string search_row(Context& context, GuiState& state) {
    // The 22 left free at the right hold the clear button.
    library_text_field("##wt_search", state.wt_search, ImGui::GetContentRegionAvail().x - 22.0f,
                       "search the library\u2026");
    if (!state.wt_search.empty()) {
        ImGui::SameLine();
        ImGui::PushFont(context.fonts().font({10.0f, PROPORTIONAL}));
        if (ImGui::SmallButton("\u00d7##wt_search_clear")) state.wt_search.clear();
        ImGui::PopFont();
    }
    ImGui::Dummy({0.0f, 4.0f});
    // Read after the button, so a click on clear already gives an empty query in this frame.
    return lower_full(state.wt_search);
}

bool header(Context& context, const std::string& label, ImGuiID id, bool force_open) {
    const auto& pal = gui_theme::palette();
    // Repeated each frame while a search runs, so a header closed by hand opens again and no match
    // stays hidden.
    if (force_open) ImGui::SetNextItemOpen(true);
    ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(pal.gold));
    ImGui::PushID(static_cast<int>(id));
    // ImGui takes the ID from "###h" on and ignores the label before it, so the pushed `id` alone
    // tells headers apart and two equal titles keep separate open states.
    const bool open = ImGui::CollapsingHeader((label + "###h").c_str());
    ImGui::PopID();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    return open;
}

// A file row never shown selected (unless `selected`), with its hover text.
bool file_row(Context& context, const std::string& shown, bool selected, const std::string& hover) {
    const bool clicked = wt_browser_row(context, shown, selected, gui_theme::palette().gold);
    // The "%s" keeps a percent sign in a file name from being read as a format.
    if (!hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover.c_str());
    return clicked;
}

// Draws a folder's matching files, then its child folders by recursion, and leaves the clicked
// file in `picked`. Under a query only file names count: a folder "PADS" holding just "Warm" is
// hidden for "pad".
void tree(Context& context, const preset::FolderNode& folder, const std::string& query, std::string_view id_kind,
          const std::function<bool(const std::string&)>& selected, std::optional<PickedFile>& picked) {
    for (const auto& [name, path] : folder.files) {
        if (!matches(name, query)) continue;
        // The path serves as ID because two long names can be shortened to the same text.
        ImGui::PushID(path.string().c_str());
        if (file_row(context, shorten_name(name, NAME_CUT), selected(name), name)) picked = PickedFile{path, std::nullopt};
        ImGui::PopID();
    }
    for (const preset::FolderNode& child : folder.children) {
        if (!query.empty() && !folder_matches_wt(child, query)) continue;
        // Hashing the path keeps the open state with the folder even where names repeat; `id_kind`
        // separates the oscillator's tree from the LFO's.
        if (header(context, child.name, make_id(id_kind, std::hash<std::string>{}(slash_text(child.path))), !query.empty())) {
            ImGui::Indent(8.0f);
            tree(context, child, query, id_kind, selected, picked);
            ImGui::Unindent(8.0f);
        }
    }
}

void packages(Context& context, GuiState& state, const std::string& query, std::string_view id_kind, bool lfo,
              std::optional<PickedFile>& picked) {
    // A copy: a pick may empty the cache while the list is drawn.
    const std::vector<PackWtCategory> packs = scan_pack_wavetables(state);
    for (const PackWtCategory& pack : packs) {
        const bool any_file = std::any_of(pack.files.begin(), pack.files.end(),
                                          [&](const PackWtFile& f) { return matches(f.name, query); });
        // A pack stays for its title or for one matching file, yet each row below must still match
        // by its own name.
        if (!query.empty() && !matches(pack.title, query) && !any_file) continue;
        if (!header(context, "\u27e1 " + pack.title, make_id(id_kind, std::hash<std::string>{}(pack.id)), !query.empty())) {
            continue;
        }
        ImGui::Indent(8.0f);
        for (const PackWtFile& f : pack.files) {
            if (!matches(f.name, query)) continue;
            ImGui::PushID(f.path.string().c_str());
            // The LFO list shows full names without a tooltip; the oscillator list shortens them
            // and gives name and package on hover.
            const std::string shown = lfo ? f.name : shorten_name(f.name, NAME_CUT);
            const std::string hover = lfo ? std::string() : f.name + "\nfrom package \u27e1 " + pack.title;
            if (file_row(context, shown, false, hover)) picked = PickedFile{f.path, ovp::make_pack_ref(pack.id, f.relative)};
            ImGui::PopID();
        }
        ImGui::Unindent(8.0f);
    }
}

// The scrolled sections, at most 320 high (the last frame's content height).
template <class Body>
void scroll_area(Context& context, ImGuiID id, Body&& body) {
    // The height must be given before the body runs, so it comes from the previous frame: content
    // 200 high gets a 200 high area one frame later, content 900 high gets 320 and scrolls.
    float& last = context.memory().get_or_insert<float>(id_with(id, "content_h"), SCROLL_MAX);
    ImGui::BeginChild(id, {0.0f, std::min(last, SCROLL_MAX)}, false);
    body();
    // The cursor position counts from the top of the content, scrolled or not, so scrolling does
    // not change the measured height.
    last = ImGui::GetCursorPosY() + ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
}

void footnote(Context& context, std::string_view text) {
    ImGui::Dummy({0.0f, 2.0f});
    library_text(context, text, 8.0f, gui_theme::palette().ink_dim, true);
}

// Last in the list, so the rows above keep their places.
void factory_note(Context& context, GuiState& state) {
    const auto& note = wt_factory_note(state);
    if (!note) return;
    ImGui::Dummy({0.0f, 4.0f});
    library_text(context, *note, 8.5f, gui_theme::palette().orange, true);
}

}  // namespace

void wave_popup_constraints() {
    ImGui::SetNextWindowSizeConstraints({WAVE_POPUP_WIDTH, 0.0f}, {WAVE_POPUP_WIDTH, WAVE_POPUP_MAX_HEIGHT});
}

bool wt_browser_row(Context& context, std::string_view text, bool selected, Color32 accent) {
    const auto& pal = gui_theme::palette();
    ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(selected ? accent : pal.ink));
    // ImGui needs a terminated string, which a string_view does not promise. The text is also the
    // row's ID, so callers with repeating texts must push an ID of their own.
    const std::string label(text);
    const bool clicked = ImGui::Selectable(label.c_str(), selected);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    return clicked;
}

// An empty query matches as soon as one file exists, but a library without files gives false;
// callers therefore test for an empty query first.
bool folder_matches_wt(const preset::FolderNode& folder, const std::string& query) {
    for (const auto& f : folder.files) {
        if (lower_full(f.first).find(query) != std::string::npos) return true;
    }
    return std::any_of(folder.children.begin(), folder.children.end(),
                       [&](const preset::FolderNode& c) { return folder_matches_wt(c, query); });
}

bool wt_browser_ui(Context& context, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                   audio::state::MetaTuningQueue& ring, std::size_t osc, bool quick_only, bool meta_mode) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    if (osc >= state.osc_edit.size()) return false;
    const std::string query = search_row(context, state);
    bool pick = false;
    std::optional<PickedFile> picked;
    scroll_area(context, make_id("wt_browser_scroll"), [&] {
        section_label(context, "BASIC SHAPES", pal.ink_dim);
        // The numbers are wavetable ids, not row positions: NOISE is 8 because 4..7 are the slots
        // for imported tables.
        static constexpr std::pair<const char*, std::uint32_t> SHAPES[] = {
            {"SINE", 0}, {"SAW", 1}, {"SQUARE", 2}, {"TRIANGLE", 3}, {"NOISE", 8}};
        const std::uint32_t current = state.osc_edit[osc].wavetable_idx;
        for (const auto& [name, id] : SHAPES) {
            if (!matches(name, query)) continue;
            if (wt_browser_row(context, name, current == id, id == 8 ? pal.orange : pal.gold)) {
                state.modify(osc, OscParam{OscParam::WavetableIdx{id}}, ring, quick_only, meta_mode);
                pick = true;
            }
        }
        section_label(context, "LIBRARY", pal.ink_dim);
        // A copy, since the scan returns a reference into the cache and a pick is handled while
        // this list is still in use.
        const preset::FolderNode library = scan_wt_library(state);
        std::optional<PickedFile> from_tree;
        if (query.empty() || folder_matches_wt(library, query)) {
            tree(context, library, query, "wt_dir", [](const std::string&) { return false; }, from_tree);
        }
        if (from_tree) {
            start_wavetable_import(state, params, ring, osc, from_tree->path, std::nullopt, quick_only, meta_mode);
            pick = true;
        }
        packages(context, state, query, "wt_pack", false, picked);
        factory_note(context, state);
    });
    // Package picks wait until the scroll area is closed; tree picks were already started inside
    // it.
    if (picked) {
        start_wavetable_import(state, params, ring, osc, picked->path, picked->pack_ref, quick_only, meta_mode);
        pick = true;
    }
    footnote(context, "One click loads the file into the oscillator slot.");
    return pick;
}

bool lfo_wave_browser_ui(Context& context, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                         framework::ParamSetter& setter, audio::state::MetaTuningQueue& ring, std::size_t lfo,
                         framework::Param& shape) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    if (lfo >= 3) return false;
    const std::uint8_t mode = state.engine.lfo_mode[lfo];  // as the drawing began
    const std::string query = search_row(context, state);
    bool pick = false;
    std::optional<PickedFile> picked;
    // The LFO index is part of the ID, so each LFO keeps its own measured height.
    scroll_area(context, make_id("lfo_wave_browser", lfo), [&] {
        section_label(context, "BASIC SHAPES", pal.ink_dim);
        static constexpr std::pair<const char*, std::uint32_t> SHAPES[] = {
            {"SINE", 0}, {"TRIANGLE", 1}, {"SAW", 2}, {"SQUARE", 3}, {"S&H", 4}};
        const float v = shape.plain();
        // The fraction is cut off, so 2.7 selects row 2, SAW. Anything outside 1..4, NaN included,
        // falls back to SINE.
        const std::uint32_t value = v >= 1.0f && v <= 4.0f ? static_cast<std::uint32_t>(v) : 0;
        for (const auto& [name, row] : SHAPES) {
            if (!matches(name, query)) continue;
            // The shape parameter keeps its value while a chaos mode or a table is active, so a
            // shape row is lit in mode 0 only.
            if (wt_browser_row(context, name, mode == 0 && value == row, pal.gold)) {
                set_lfo_shape(state, setter, ring, lfo, shape, row);
                pick = true;
            }
        }
        static constexpr std::pair<const char*, std::uint8_t> CHAOS[] = {{"DRUNK", 1}, {"PERLIN", 2}, {"LORENZ", 3}};
        section_label(context, "CHAOS", pal.ink_dim);
        for (const auto& [name, m] : CHAOS) {
            if (!matches(name, query)) continue;
            if (wt_browser_row(context, name, mode == m, pal.cyan)) {
                set_lfo_chaos(state, ring, lfo, m);
                pick = true;
            }
        }
        section_label(context, "LIBRARY", pal.ink_dim);
        const preset::FolderNode library = scan_wt_library(state);
        const std::optional<std::string> table_name = state.engine.lfo_wavetable_names[lfo];
        // Mode 4 plays the loaded table. The tree hands over file names, so the comparison is with
        // the table's stored name, not its path.
        const auto selected = [&](const std::string& name) { return mode == 4 && table_name && *table_name == name; };
        std::optional<PickedFile> from_tree;
        if (query.empty() || folder_matches_wt(library, query)) tree(context, library, query, "lfo_wt_dir", selected, from_tree);
        if (from_tree) {
            start_lfo_wavetable_import(state, params, lfo, from_tree->path, std::nullopt);
            pick = true;
        }
        packages(context, state, query, "lfo_wt_pack", true, picked);
        factory_note(context, state);
    });
    if (picked) {
        start_lfo_wavetable_import(state, params, lfo, picked->path, picked->pack_ref);
        pick = true;
    }
    footnote(context, "One click sets the LFO wave. Library files load with MORPH.");
    return pick;
}

}  // namespace gui

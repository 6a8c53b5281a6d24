/*
 * Draws the preset library page anew on each pass from GuiState, with a column of groups on the
 * left, the chosen group's presets on the right and a card or metadata editor below. Header and
 * search changes are made before the group rows are built, so the columns already follow them.
 * Rows, tiles and the card only note select, reveal, edit and load requests in a LibraryActions,
 * which the page carries out after drawing. Group clicks and drops write to the state at once.
 * Thumbnails are requested a few per pass and gathered at the start of a later one.
 */
#include "gui/library/bibliotheca_panel.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "gui/context.h"
#include "gui/fonts.h"
#include <imgui_internal.h>
#include "gui/library/library_jobs.h"
#include "gui/library/library_widgets.h"
#include "gui/library/text.h"
#include "gui/library/thumbnails.h"
#include "gui/presets/preset_actions.h"
#include "gui/state/gui_state.h"
#include "gui/state/worker_failure.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drawer.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/response.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"
#include "paths/paths.h"
#include "preset/load.h"
#include "prefs/prefs.h"
#include "record/utf8.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// The left column ends at 96 and the right one starts at 104, which leaves the divider at 100 with
// 4 units clear on both sides. The three values have to change together.
constexpr float LEFT_COLUMN = 96.0f;
constexpr float DIVIDER_X = 100.0f;
constexpr float RIGHT_COLUMN_X = 104.0f;

// A row's id from every byte of its path: a lossy text form would give two
// names that differ only in invalid UTF-8 one id, and the toolkit reads "###"
// in an id as a restart, so the bytes go in as hex.
void push_path_id(const fs::path& p) {
    static constexpr char HEX[] = "0123456789abcdef";
    const std::string& bytes = p.native();
    std::string id;
    id.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be signed, and a byte from 0x80 up would then give a negative index
        // into HEX. Byte 0xE9 becomes "e9": 0xE9 >> 4 is 14 and 0xE9 & 15 is 9.
        const auto b = static_cast<unsigned char>(c);
        id += HEX[b >> 4];
        id += HEX[b & 15];
    }
    // The id stays on ImGui's stack, so each caller has to match it with a PopID after its last
    // use of the row's ids.
    ImGui::PushID(id.data(), id.data() + id.size());
}

// Text clipped to `rect`, left-centre anchored.
// A row's text from `x`, cut with "…" where it would pass the row's right
// end, as the top bar cuts the preset's name.
void clipped_text(Context& context, const Rect& rect, float x, std::string_view text, float size, Color32 colour) {
    const FontId font{size, PROPORTIONAL};
    Painter p = Painter::current(context);
    // The last argument intersects this clip with the current one, so a row scrolled partly out of
    // its column cannot draw past the column's edge.
    p.draw_list()->PushClipRect(rect.min, rect.max, true);
    p.text({x, rect.center().y}, Align2::LEFT_CENTER(), fit_text(context, text, font, std::max(rect.max.x - x, 0.0f)),
           font, colour);
    p.draw_list()->PopClipRect();
}

// The drag label beside the pointer while a preset is dragged.
void drag_label(Context& context, const std::string& name) {
    // The cursor changes even when there is no valid mouse position; only the label needs a place
    // to stand and is skipped then.
    context.set_cursor(CursorIcon::Grabbing);
    if (!ImGui::IsMousePosValid()) return;
    const ImVec2 m = ImGui::GetIO().MousePos;
    // A window of the tooltip layer, above every other window.
    ImGui::SetNextWindowPos({m.x + 14.0f, m.y}, ImGuiCond_Always, {0.0f, 0.5f});
    // Begin reads the padding, so it is pushed before and popped right after. With no padding the
    // auto-sized window is just as large as its text.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::Begin("##preset_drag_label", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_Tooltip);
    ImGui::PopStyleVar();
    library_text(context, "\u21e2 " + name, 9.0f, gui_theme::palette().gold);
    ImGui::End();
}

// Has to be called while the row or tile is still ImGui's last item, since the drag source
// attaches to that. ImGui copies the payload, so the local string may go out of scope. The path
// travels without a terminator, and `group_list` rebuilds it from the payload's size. ImGui's own
// preview is turned off because `drag_label` draws one.
void drag_source(Context& context, const PresetEntry& entry) {
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        const std::string text = entry.second.string();
        ImGui::SetDragDropPayload(PRESET_DRAG_PAYLOAD, text.data(), text.size());
        ImGui::EndDragDropSource();
        drag_label(context, entry.first);
    }
}

// ImGui gives a null payload when nothing is being dragged. The type check keeps drags of other
// kinds from lighting up the folder rows.
bool preset_drag_active() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    return payload != nullptr && payload->IsDataType(PRESET_DRAG_PAYLOAD);
}

// Opens on a right click on the last item, so it too must follow the row or tile directly. The
// popup's fixed name is made distinct by the path id the caller has pushed; without that, all
// entries would share one menu. Choices are only noted in `actions`.
void entry_menu(Context& context, const PresetEntry& entry, bool v1, bool tile, LibraryActions& actions) {
    if (!ImGui::BeginPopupContextItem("##entry_menu")) return;
    if (ImGui::MenuItem("Load")) actions.load = entry.second;
    if (v1) {
        if (!tile) {
            library_text(context, "V1 preset (read-only) \u2014 load and re-save to convert it", 8.5f,
                         gui_theme::palette().ink_dim);
        }
    } else if (ImGui::MenuItem("Edit metadata\u2026")) {
        actions.edit = entry.second;
    }
    if (ImGui::MenuItem("Show in the file manager")) actions.reveal = entry.second;
    ImGui::EndPopup();
}

// Draws one line per group with its name, cut to fit, and its preset count. A click stores the key
// in the category or the folder choice, depending on the open tab, so each tab remembers its own
// selection. In the folder view the lines also take dropped presets.
void group_list(Context& context, const std::vector<LibraryGroupRow>& rows, const std::string& selected,
                GuiState& state, const std::optional<fs::path>& presets) {
    const auto& pal = gui_theme::palette();
    const bool dragging = preset_drag_active();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LibraryGroupRow& row = rows[i];
        const bool is_selected = row.key == selected;
        const bool collection = row.key == ALL_KEY || library_is_collection(row.key);
        // The room left of the scroll bar, even below 88: a wider row would
        // put its count under the bar ("2000" read "200").
        const float width = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
        const Response resp = interact(context, make_id("library_group", i), {width, 18.0f});
        Painter p = Painter::current(context);
        if (is_selected) p.rect_filled(resp.rect, 3.0f, pal.bg_widget);
        const Color32 colour = is_selected ? pal.gold_bright : collection ? pal.gold : pal.ink;
        const float w = badge_width(row.presets.size());
        // The name stops 2 units before the badge. For a row ending at 96 and a badge width of 20,
        // the name may run to 71 and the badge starts at 73.
        const Rect text_rect{resp.rect.min, {resp.rect.max.x - 3.0f - w - 2.0f, resp.rect.max.y}};
        clipped_text(context, text_rect, resp.rect.min.x + 4.0f, shown_group_text(row.key), 9.0f, colour);
        const Rect badge{{resp.rect.max.x - 3.0f - w, resp.rect.min.y + 2.0f}, {resp.rect.max.x, resp.rect.max.y - 2.0f}};
        p.rect_filled(badge, 2.0f, pal.bg_panel.gamma_multiply(0.85f));
        // At the page's label size and in full ink: smaller or dimmer, its
        // strokes read at under 3:1 on the badge.
        p.text({resp.rect.max.x - 3.0f, resp.rect.center().y}, Align2::RIGHT_CENTER(), std::to_string(row.presets.size()),
               FontId{10.0f, PROPORTIONAL}, pal.ink);
        // The tooltip gives the full key, since the drawn name may be cut.
        hover_text(context, resp, row.key.c_str());
        if (resp.clicked) {
            state.library_pick = true;
            (state.library_by_category ? state.library_category : state.library_folder) = row.key;
        }
        // Categories and the row for all presets name no single folder to move a file into, so
        // only the rows of the folder view get past this point.
        if (state.library_by_category || row.key == ALL_KEY) continue;
        if (dragging) {
            // Tested by position, because ImGui normally withholds hover from other items while
            // the dragged one is held.
            const bool over = ImGui::IsMousePosValid() && resp.rect.contains(ImGui::GetIO().MousePos);
            p.rect_stroke(resp.rect.expand(1.0f), 3.0f,
                          Stroke{1.4f, over ? pal.yellow : pal.gold.linear_multiply(0.35f)});
        }
        if (ImGui::BeginDragDropTarget()) {
            // With no flags given, the payload is returned only when the button is released over
            // the row, so one drag leads to one drop.
            if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(PRESET_DRAG_PAYLOAD)) {
                const fs::path dragged(std::string(static_cast<const char*>(payload->Data),
                                                   static_cast<std::size_t>(payload->DataSize)));
                // Without a presets folder the drop is taken but has no effect.
                if (presets) drop_preset(state, *presets, row.key, dragged);
            }
            ImGui::EndDragDropTarget();
        }
    }
}

// The mark of a preset that came with the factory package, so that a user's
// preset of the same name, or in a category of the same name, is told apart.
constexpr const char* FACTORY_MARK = "FACTORY";
constexpr FontId FACTORY_MARK_FONT{7.0f, PROPORTIONAL};

// The mark's badge with its top-left corner at `at`; its width.
float factory_badge(Context& context, Painter& p, ImVec2 at) {
    const auto& pal = gui_theme::palette();
    // The 6 units are 3 of padding on either side of the text. `entry_row` repeats this sum to
    // place the badge, so the two must agree.
    const float width = context.fonts().text_size(FACTORY_MARK_FONT, FACTORY_MARK).x + 6.0f;
    const Rect badge = Rect::from_min_size(at, {width, 10.0f});
    p.rect_filled(badge, 2.0f, pal.bg_deep);
    p.rect_stroke(badge, 2.0f, Stroke{1.0f, pal.bronze});
    p.text(badge.center(), Align2::CENTER_CENTER(), FACTORY_MARK, FACTORY_MARK_FONT, pal.gold_bright);
    return width;
}

// Draws one line of the list view and notes what was asked of it. The path id is pushed for the
// whole row, so the item, its drag and its menu belong to this file even when another preset has
// the same name.
void entry_row(Context& context, const PresetEntry& entry, bool selected, bool v1, bool factory,
               LibraryActions& actions) {
    const auto& pal = gui_theme::palette();
    // Keeps room for the V1 badge that follows on the same line: 20 units for the badge and 6 for
    // the gap before it.
    const float badge_room = v1 ? 26.0f : 0.0f;
    const float width = std::max(ImGui::GetContentRegionAvail().x - badge_room, 40.0f);
    push_path_id(entry.second);
    // One id per file: a drag carries the row it started on.
    const Response resp = interact(context, ImGui::GetID("library_entry"), {width, 16.0f});
    Painter p = Painter::current(context);
    if (selected) p.rect_filled(resp.rect, 3.0f, pal.bg_widget);
    Rect text_rect = resp.rect;
    if (factory) {
        // The badge is placed by its left edge, so its width is needed before it is drawn. A text
        // width of 30 gives 36: the badge runs from 38 to 2 units before the row's end, and the
        // name stops 42 before it, 4 short of the badge.
        const float mark = context.fonts().text_size(FACTORY_MARK_FONT, FACTORY_MARK).x + 6.0f;
        factory_badge(context, p, {resp.rect.max.x - mark - 2.0f, resp.rect.center().y - 5.0f});
        text_rect.max.x -= mark + 6.0f;
    }
    clipped_text(context, text_rect, resp.rect.min.x + 4.0f, entry.first, 9.5f, selected ? pal.gold_bright : pal.ink);
    // The joined string is a temporary that lives until the end of this statement, so its pointer
    // is good for the call but must not be kept beyond it.
    hover_text(context, resp, factory ? (entry.first + "  \u00B7  factory preset").c_str() : entry.first.c_str());
    // The drag source and the menu attach to the last item, so both come before the V1 badge is
    // laid out as an item of its own. V1 presets cannot be dragged.
    if (!v1) drag_source(context, entry);
    entry_menu(context, entry, v1, false, actions);
    if (v1) {
        ImGui::SameLine();
        const Response badge = allocate_hover(context, {20.0f, 12.0f});
        Painter b = Painter::current(context);
        b.rect_filled(badge.rect, 3.0f, pal.violet.linear_multiply(0.2f));
        b.rect_stroke(badge.rect, 3.0f, Stroke{1.0f, pal.violet.linear_multiply(0.7f)});
        b.text(badge.rect.center(), Align2::CENTER_CENTER(), "V1", FontId{8.0f, PROPORTIONAL}, pal.violet);
    }
    // The double click is tested first, so that the second click of a pair loads the preset
    // instead of merely selecting it again.
    if (resp.double_clicked) {
        actions.load = entry.second;
    } else if (resp.clicked) {
        actions.select = entry.second;
    }
    ImGui::PopID();
}

// Stands in for a missing picture: a ring of radius 5.5 around a half disc of radius 4. The 13
// points go from -90 to 90 degrees in steps of 15, so k = 0 is the top, k = 6 the rightmost point
// and k = 12 the bottom; closing the polygon makes the flat left side.
void emblem(Painter& p, ImVec2 c) {
    const Color32 colour = gui_theme::palette().bronze.linear_multiply(0.5f);
    p.circle_stroke(c, 5.5f, Stroke{1.0f, colour});
    std::vector<ImVec2> half;
    for (int k = 0; k <= 12; ++k) {
        const float a = static_cast<float>(k) * static_cast<float>(M_PI) / 12.0f - static_cast<float>(M_PI) / 2.0f;
        half.push_back({c.x + 4.0f * std::cos(a), c.y + 4.0f * std::sin(a)});
    }
    p.convex_polygon(half, colour, Stroke{0.0f, Color32::TRANSPARENT()});
}

// The grid's counterpart of `entry_row`, with the same push and pop of the path id, the same click
// order and the same menu. It also asks for its own picture, and shows the emblem until there is
// one.
void entry_tile(Context& context, const PresetEntry& entry, bool selected, bool v1, bool factory,
                LibraryActions& actions, GuiState& state, int& budget) {
    const auto& pal = gui_theme::palette();
    push_path_id(entry.second);
    const Response resp = interact(context, ImGui::GetID("library_tile"), {70.0f, 86.0f});
    if (!v1) drag_source(context, entry);
    // Spends from the same budget as the loop in `entry_list`, so tiles in view and those out of
    // view together send no more than that budget's requests in a pass.
    fetch_thumbnail(state, entry.second, budget);
    const auto& thumbs = state.thumb_cache;
    Painter p = Painter::current(context);
    // The 64-unit square is centred in the 70-unit tile, 3 units in from each side. The 22 units
    // left below it hold the name.
    const Rect square = Rect::from_min_size({resp.rect.center().x - 32.0f, resp.rect.min.y}, {64.0f, 64.0f});
    p.rect_filled(square, 4.0f, pal.bg_widget);
    const auto it = thumbs.find(entry.second);
    // A cache entry may exist without a picture. It shows the emblem as a missing one does, but
    // `fetch_thumbnail` does not ask for it again, because it tests only whether the path is
    // present.
    if (it != thumbs.end() && it->second) {
        p.image(it->second->id(), square.shrink(1.0f), Rect{{0.0f, 0.0f}, {1.0f, 1.0f}}, Color32::from_rgb(255, 255, 255));
    } else {
        emblem(p, square.center());
    }
    const Stroke outline = selected        ? Stroke{1.5f, pal.gold}
                           : resp.hovered ? Stroke{1.0f, pal.gold.linear_multiply(0.5f)}
                                          : Stroke{1.0f, pal.border};
    p.rect_stroke(square, 4.0f, outline);
    if (v1) {
        const Rect badge = Rect::from_min_size({square.max.x - 18.0f, resp.rect.min.y + 2.0f}, {16.0f, 10.0f});
        p.rect_filled(badge, 2.0f, pal.violet.linear_multiply(0.25f));
        p.text(badge.center(), Align2::CENTER_CENTER(), "V1", FontId{7.0f, PROPORTIONAL}, pal.violet);
    }
    if (factory) factory_badge(context, p, {square.min.x + 2.0f, square.min.y + 2.0f});
    // A name wider than the tile is cut with "…", as the list's rows are.
    const FontId name_font{8.5f, PROPORTIONAL};
    p.draw_list()->PushClipRect(resp.rect.min, resp.rect.max, true);
    p.text({resp.rect.center().x, resp.rect.max.y - 9.0f}, Align2::CENTER_CENTER(),
           fit_text(context, entry.first, name_font, resp.rect.width() - 2.0f), name_font,
           selected ? pal.gold_bright : pal.ink);
    p.draw_list()->PopClipRect();
    hover_text(context, resp, factory ? (entry.first + "  \u00B7  factory preset").c_str() : entry.first.c_str());
    entry_menu(context, entry, v1, true, actions);
    if (resp.double_clicked) {
        actions.load = entry.second;
    } else if (resp.clicked) {
        actions.select = entry.second;
    }
    ImGui::PopID();
}

void entry_list(Context& context, const std::shared_ptr<const std::vector<LibraryGroupRow>>& rows,
                const std::string& selected, const std::string& needle, bool is_scanning, GuiState& state,
                LibraryActions& actions);

void entries(Context& context, const std::shared_ptr<const std::vector<LibraryGroupRow>>& rows,
             const std::string& selected, const std::string& needle, bool is_scanning,
             const std::optional<std::string>& factory_note, GuiState& state, LibraryActions& actions) {
    entry_list(context, rows, selected, needle, is_scanning, state, actions);
    // Below the list, so the rows keep their places.
    if (factory_note) {
        ImGui::Dummy({0.0f, 6.0f});
        library_text(context, *factory_note, 9.0f, gui_theme::palette().orange, true);
    }
}

// Filters the selected group's presets, keeps the result between passes and draws the visible part
// as rows or tiles. The list view is treated as a grid of one column, so both share the same line
// arithmetic.
void entry_list(Context& context, const std::shared_ptr<const std::vector<LibraryGroupRow>>& rows,
                const std::string& selected, const std::string& needle, bool is_scanning, GuiState& state,
                LibraryActions& actions) {
    const auto& pal = gui_theme::palette();
    const auto row =
        std::find_if(rows->begin(), rows->end(), [&](const LibraryGroupRow& r) { return r.key == selected; });
    static const PresetList NONE;
    const PresetList& presets = row != rows->end() ? row->presets : NONE;
    LibraryJobs::ShownEntries& cache = library_jobs(state)->shown_entries;
    // The cached entries are pointers into the rows, and holding `cache.rows` keeps those rows
    // alive. It also makes the pointer comparison reliable, since a new set of rows cannot reuse
    // the address of one still held. `thumbs_asked` is an index into the filtered list, so it
    // starts over with each new list.
    if (cache.rows != rows || cache.key != selected || cache.needle != needle) {
        cache.entries = filter_entries(presets, needle);
        cache.rows = rows;
        cache.key = selected;
        cache.needle = needle;
        cache.thumbs_asked = 0;
    }
    const std::vector<const PresetEntry*>& shown = cache.entries;
    if (shown.empty()) {
        // The count passed is the one before filtering, which tells an empty group from a search
        // that matched nothing.
        library_text(context, empty_entries_text(presets.size(), state.library_search, is_scanning), 9.0f, pal.ink_dim,
                     true);
        return;
    }
    const auto is_selected = [&](const PresetEntry& e) {
        return state.picked_preset && same_path(state.picked_preset->first, e.second);
    };
    // The local copy keeps this set alive for the whole pass even if the jobs replace theirs.
    // While it is null, no entry is marked as a factory preset.
    const std::shared_ptr<const std::unordered_set<std::string>> factory = library_jobs(state)->factory_presets;
    const auto is_factory = [&](const PresetEntry& e) { return factory && factory->contains(e.second.native()); };
    // Only the lines in view are drawn: 100,000 presets would cost a pass
    // seconds for rows nobody sees. The grid's thumbnails are still asked
    // for in the entries' order, four a frame, out of view too.
    const bool grid = state.prefs.library_grid;
    // A tile takes 70 units and 8 for the gap. A width of 250 gives 3 columns; a width under 78
    // would give 0, and the lower bound of 1 prevents a division by zero in the line count.
    const auto columns =
        grid ? std::max<std::size_t>(1, static_cast<std::size_t>(ImGui::GetContentRegionAvail().x / 78.0f)) : 1;
    // Rounds up so that a partly filled last line counts: 10 presets in 3 columns give (10 + 2) /
    // 3 = 4 lines.
    const std::size_t lines = (shown.size() + columns - 1) / columns;
    int budget = 4;
    if (grid) {
        // A picture cache emptied or thinned asks again from the top.
        if (state.thumb_cache.size() < cache.thumbs_cached) cache.thumbs_asked = 0;
        // Goes on from where the last pass stopped. Presets already cached or on their way use no
        // budget and are passed over at once, so ten new ones take three passes of 4, 4 and 2.
        for (; cache.thumbs_asked < shown.size() && budget > 0; ++cache.thumbs_asked) {
            fetch_thumbnail(state, shown[cache.thumbs_asked]->second, budget);
        }
        // Noted after the requests, for the next pass to compare with; a smaller cache by then
        // means pictures were dropped.
        cache.thumbs_cached = state.thumb_cache.size();
    }
    ImGuiListClipper clipper;
    // The clipper counts in int, hence the cap. No line height is given, so ImGui measures the
    // first line and takes the others to be equal; rows or tiles of differing heights would break
    // the scrolling.
    clipper.Begin(static_cast<int>(std::min<std::size_t>(lines, INT_MAX)));
    while (clipper.Step()) {
        const auto first = static_cast<std::size_t>(clipper.DisplayStart);
        const auto last = static_cast<std::size_t>(clipper.DisplayEnd);
        for (std::size_t line = first; line < last; ++line) {
            for (std::size_t i = line * columns; i < std::min(shown.size(), (line + 1) * columns); ++i) {
                const PresetEntry& e = *shown[i];
                if (grid) {
                    if (i % columns != 0) ImGui::SameLine();
                    entry_tile(context, e, is_selected(e), is_v1_preset(e.second), is_factory(e), actions, state,
                               budget);
                } else {
                    entry_row(context, e, is_selected(e), is_v1_preset(e.second), is_factory(e), actions);
                }
            }
        }
    }
}

// Needs a picked preset, which it dereferences unchecked. The request goes out without touching
// the tiles' budget, so the card does not wait behind the grid.
std::optional<TextureHandle> preview_texture(GuiState& state) {
    // The tiles' picture, read and decoded on a worker like theirs.
    const fs::path& path = state.picked_preset->first;
    request_thumbnail(state, path);
    const auto it = state.thumb_cache.find(path);
    if (it == state.thumb_cache.end() || !it->second) return std::nullopt;
    return it->second;
}

void preview_card(Context& context, GuiState& state, LibraryActions& actions) {
    const auto& pal = gui_theme::palette();
    // Both names refer into `state.picked_preset`, so nothing may replace it while the card is
    // drawn. LOAD and EDIT therefore only note the path in `actions`.
    const auto& [path, meta] = *state.picked_preset;
    const std::optional<TextureHandle> texture = preview_texture(state);
    // A picture on its way keeps its place, so LOAD and EDIT do not move
    // under the pointer when it arrives.
    if (texture || library_jobs(state)->thumb_pending.contains(path)) {
        const Response img = allocate_hover(context, {56.0f, 56.0f});
        Painter p = Painter::current(context);
        if (texture) {
            p.image(texture->id(), img.rect, Rect{{0.0f, 0.0f}, {1.0f, 1.0f}}, Color32::from_rgb(255, 255, 255));
        }
        p.rect_stroke(img.rect, 3.0f, Stroke{1.0f, pal.gold.linear_multiply(0.4f)});
        ImGui::SameLine();
    }
    // The group keeps the text and buttons stacked to the right of the picture; without it, every
    // line after the first would return to the left margin.
    ImGui::BeginGroup();
    std::string title = meta.name;
    if (!meta.author.empty()) title += " \u2014 " + meta.author;
    if (!meta.tags.empty()) {
        std::string tags;
        for (const std::string& t : meta.tags) tags += (tags.empty() ? "" : ", ") + t;
        title += "  \u00b7  " + tags;
    }
    library_text(context, title, 8.5f, pal.ink_dim, true);
    if (!meta.description.empty()) library_text(context, meta.description, 8.0f, pal.ink_dim, true);
    if (filled_button(context, "LOAD")) actions.load = path;
    if (!is_v1_preset(path)) {
        ImGui::SameLine();
        const Response edit = outline_button(context, "EDIT", false, pal.bronze);
        hover_text(context, edit, "Edit the metadata (and optionally the file name)");
        if (edit.clicked) actions.edit = path;
    }
    ImGui::EndGroup();
}

// The fields edit the draft's strings in place through pointers, and nothing goes to
// `save_meta_edit` before SAVE. The outcome is returned rather than acted on, because the caller
// owns the draft and must not drop it while `edit` still refers to it.
MetaSaveOutcome meta_editor(Context& context, MetaEditState& edit, const std::optional<fs::path>& presets) {
    const auto& pal = gui_theme::palette();
    const std::pair<const char*, std::string*> fields[] = {
        {"Name", &edit.name},        {"Author", &edit.author},           {"Category", &edit.category},
        {"Tags", &edit.tags},        {"Description", &edit.description}, {"File", &edit.file},
    };
    for (const auto& [label, text] : fields) {
        // All the inputs are named "##field", so the label's id is what keeps them apart.
        ImGui::PushID(label);
        ImGui::AlignTextToFramePadding();
        library_text(context, label, 8.5f, pal.ink_dim);
        ImGui::SameLine(64.0f);
        library_text_field("##field", *text, std::max(ImGui::GetContentRegionAvail().x, 40.0f));
        ImGui::PopID();
    }
    // Drawn before the buttons are handled, so an error set by a save appears on the next pass.
    if (edit.error) library_text(context, *edit.error, 8.5f, pal.red, true);
    MetaSaveOutcome out;
    if (filled_button(context, "SAVE")) out = save_meta_edit(edit, presets);
    ImGui::SameLine();
    if (outline_button(context, "CANCEL", false, pal.ink_dim).clicked) out.close = true;
    return out;
}

}  // namespace

void load_library_preset(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params, const fs::path& path) {
    select_preset(state, path);
    start_preset_apply(state, params, path);
}

void fetch_thumbnail(GuiState& state, const fs::path& path, int& budget) {
    // One on its way costs nothing more: the budget goes to the next ones.
    if (state.thumb_cache.contains(path) || library_jobs(state)->thumb_pending.contains(path) || budget <= 0) return;
    // Spent only when a request really goes out.
    --budget;
    request_thumbnail(state, path);
}

void render_bibliotheca_panel(Context& context, const Rect& area, GuiState& state,
                              const std::shared_ptr<params::TesseluneParams>& params) {
    (void)area;
    context.make_current();
    collect_thumbnails(context, state);
    const auto& pal = gui_theme::palette();
    const std::optional<fs::path> presets = paths::product("Presets");
    LibraryActions actions;

    // Header: the two tabs, then reveal, rescan and the view switch from the right.
    if (gui_theme::codex_tab(context, "Folders", !state.library_by_category)) {
        state.library_by_category = false;
        state.preset_tree_cache.reset();
    }
    ImGui::SameLine();
    if (gui_theme::codex_tab(context, "Categories", state.library_by_category)) {
        state.library_by_category = true;
        drop_preset_scans(state);
    }
    // Leaves room at the right edge for three buttons of 24 and two gaps; with a spacing of 8 that
    // is 72 + 16 = 88. The maximum keeps the buttons from sliding over the tabs in a narrow
    // window.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 3.0f * 24.0f -
                                                         2.0f * ImGui::GetStyle().ItemSpacing.x));
    const bool grid = state.prefs.library_grid;
    if (icon_button(context, grid ? 12 : 11, grid ? "List view" : "Grid view (thumbnails)").clicked) {
        // `entry_list` reads the preference itself, so the new view already appears in this pass.
        state.prefs.library_grid = !grid;
        prefs::save(state.prefs);
    }
    ImGui::SameLine();
    if (icon_button(context, 2, "Rescan the library").clicked) {
        drop_preset_scans(state);
        // The smaller cache also makes `entry_list` start its thumbnail requests again from the
        // first preset.
        state.thumb_cache.clear();
    }
    ImGui::SameLine();
    if (icon_button(context, 5, "Open the Orvenmark Presets folder in the file manager").clicked && presets) {
        paths::reveal(*presets, failure_teller(state.mailboxes));
    }

    // The search row.
    ImGui::Dummy({0.0f, 3.0f});
    library_text_field("##library_search", state.library_search, std::max(ImGui::GetContentRegionAvail().x - 90.0f, 60.0f),
                       "search\u2026");
    if (!state.library_search.empty()) {
        ImGui::SameLine();
        ImGui::PushFont(context.fonts().font({10.0f, PROPORTIONAL}));
        if (ImGui::SmallButton("\u00d7##clear_library_search")) state.library_search.clear();
        ImGui::PopFont();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Clear the search");
    }
    ImGui::Dummy({0.0f, 4.0f});

    const GroupRowsResult groups = build_group_rows(state);
    // Asks for another pass in 50 ms, so a scan's result shows up without waiting for the user's
    // next input.
    if (groups.scanning) context.request_repaint_after(0.05);
    // Lowered here once, and compared by `entry_list` in this form, so changing only the case of
    // the search does not filter again.
    const std::string needle = lower_full(state.library_search);

    // The browsing area: two scrolled columns and the divider between them.
    const float avail_h = ImGui::GetContentRegionAvail().y;
    // The space below the columns goes to the editor or the card. With 500 available the columns
    // get 265 beside an open editor and 404 otherwise, and never less than 60.
    const float height = std::max(avail_h - (state.meta_edit ? 235.0f : 96.0f), 60.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float full_w = ImGui::GetContentRegionAvail().x;
    Painter::current(context).line_segment({origin.x + DIVIDER_X, origin.y + 2.0f},
                                           {origin.x + DIVIDER_X, origin.y + height - 2.0f}, Stroke{1.0f, pal.border});
    ImGui::BeginChild("##library_groups", {LEFT_COLUMN, height}, false);
    group_list(context, *groups.rows, groups.selected, state, presets);
    ImGui::EndChild();
    // Ending a child moves the cursor below it, so the second column is placed by hand at the
    // height of the first.
    ImGui::SetCursorScreenPos({origin.x + RIGHT_COLUMN_X, origin.y});
    ImGui::BeginChild("##library_entries", {std::max(full_w - RIGHT_COLUMN_X, 10.0f), height}, false);
    entries(context, groups.rows, groups.selected, needle, groups.scanning, groups.factory_note, state, actions);
    ImGui::EndChild();
    ImGui::SetCursorScreenPos({origin.x, origin.y + height});

    ImGui::Dummy({0.0f, 4.0f});
    ImGui::Separator();
    // An open editor takes the card's place, even when another preset is picked meanwhile.
    if (state.meta_edit) {
        ImGui::Dummy({0.0f, 4.0f});
        ImGui::Separator();
        section_label(context, "EDIT PRESET", pal.bronze);
        const MetaSaveOutcome out = meta_editor(context, *state.meta_edit, presets);
        if (out.saved) after_meta_save(state, *out.saved);
        // Only now is the draft no longer in use by `meta_editor`, so it can be released.
        if (out.close) state.meta_edit.reset();
    } else if (state.picked_preset) {
        preview_card(context, state, actions);
    } else {
        library_text(context, "Select a preset; double-click to load it.", 8.5f, pal.ink_dim);
    }

    // The requests, in their order.
    if (actions.select) select_preset(state, *actions.select);
    // Opens the folder that holds the preset, and skips a path that has no parent.
    if (actions.reveal && actions.reveal->has_parent_path()) {
        paths::reveal(actions.reveal->parent_path(), failure_teller(state.mailboxes));
    }
    // A draft already open is replaced, and its unsaved text goes with it.
    if (actions.edit) state.meta_edit = std::make_shared<MetaEditState>(open_meta_edit(*actions.edit));
    if (actions.load) load_library_preset(state, params, *actions.load);

    render_move_confirmation(context, state);
}

void render_move_confirmation(Context& context, GuiState& state) {
    if (!state.library_pending_move) return;
    const auto& pal = gui_theme::palette();
    const fs::path presets = paths::product("Presets").value_or(fs::path());
    const ImVec2 screen = context.screen_size();
    // Applied only when the window appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos({screen.x * 0.5f, screen.y * 0.4f}, ImGuiCond_Appearing, {0.5f, 0.5f});
    bool open = true;
    // The title takes the window's own font: a font pushed around Begin
    // would set the window's texture before the atlas holds that size.
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(pal.gold));
    // ImGui takes the id from "###" on, so the title can be reworded without making it a different
    // window. The close button reports through `open`.
    const bool shown = ImGui::Begin("MOVE PRESET###library_move_preset", &open,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    if (shown) {
        // Raised on every pass, so a click on another window cannot bury the question.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindowRead());
        library_text(context, move_confirm_text(state.library_pending_move->second, presets), 9.5f, pal.orange);
        library_text(context, "Overwrite it with the dragged preset?", 9.0f, pal.ink_dim);
        ImGui::Dummy({0.0f, 6.0f});
        // CANCEL is not drawn in the pass that overwrites, so the two answers cannot both be acted
        // on here.
        if (outline_button(context, "OVERWRITE", true, pal.orange).clicked) {
            overwrite_pending_move(state);
        } else {
            ImGui::SameLine();
            if (outline_button(context, "CANCEL", false, pal.ink_dim).clicked) cancel_pending_move(state);
        }
    }
    // ImGui requires End even when Begin returned false, as it does for a collapsed window.
    ImGui::End();
    // Closing the window counts as CANCEL; otherwise the move would stay pending and the window
    // would come back on the next pass.
    if (!open) cancel_pending_move(state);
}

}  // namespace gui

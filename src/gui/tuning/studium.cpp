/*
 * Draws a window that searches a database of scales, shows the chosen one, and writes it into the
 * tuning tables of selected oscillators over a range of keys. Everything is redrawn each frame
 * from GuiState, which holds the query, the filter, the chosen card, the key range and the
 * oscillator mask. Within a frame the filter rows run first, then the search, which also repairs
 * the selection, then the list and the card page. The apply button leads to studium_apply, which
 * builds one table per oscillator and hands it over with the caller's queue.
 */
#include "gui/tuning/studium.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/painter.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/tables.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drag_field.h"
#include "gui/widgets/response.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"
#include "scale_db/scale_db.h"

namespace gui {

namespace {

// Cards 15 to 28 are absolute frequency sets: the root frequency plays no part.
constexpr std::size_t FIRST_ABSOLUTE = 15;
// Both ends are inclusive, and the numbers are positions in scale_db::cards(), so reordering that
// list means changing them. Here they only choose the wording in studium_root_line; studium_apply
// passes the root key and frequency to realize for every card.
constexpr std::size_t LAST_ABSOLUTE = 28;

ImVec4 vec(Color32 c) { return ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a)); }

// Both pointers go to TextUnformatted because a string_view need not end in a null, and because a
// percent sign in card text must not be read as a format. Each push needs its pop here, or the
// font and colour leak into later widgets.
void coloured(Context& context, std::string_view text, float size, Color32 colour) {
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// A wrap position of 0 means the right edge of the current window or table column, so the text
// follows a resize.
void wrapped(Context& context, std::string_view text, float size, Color32 colour) {
    ImGui::PushTextWrapPos(0.0f);
    coloured(context, text, size, colour);
    ImGui::PopTextWrapPos();
}

// Works on the last submitted item, so call it straight after the widget it explains. The hover
// flag lets the tip appear on a disabled button too, which is how the greyed apply button can say
// why it is off.
void item_tip(Context& context, const char* text) {
    Response r;
    r.rect = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    hover_text(context, r, text);
}

Color32 kind_colour(std::uint8_t kind) {
    const auto& pal = gui_theme::palette();
    return kind == 0 ? pal.cyan : kind == 1 ? pal.bronze : pal.gold;
}

const char* kind_word(std::uint8_t kind) { return kind == 0 ? "MISVRA" : kind == 1 ? "TRADITIO" : "CALCVLVS"; }

void search_row(Context& context, GuiState& state) {
    const auto& pal = gui_theme::palette();
    coloured(context, "\u2315", 12.0f, pal.gold);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200.0f);
    // ImGui edits this copy, and the query changes only when the field reports an edit. The buffer
    // holds at most 255 bytes plus the terminator, so a longer query is cut in the field.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s", state.studium_query.c_str());
    if (ImGui::InputTextWithHint("##studium_query", "search name, tag, story, source\u2026", buffer, sizeof buffer)) {
        state.studium_query = buffer;
    }
    if (!state.studium_query.empty()) {
        ImGui::SameLine();
        if (ImGui::SmallButton("\u2715##studium_clear")) state.studium_query.clear();
        item_tip(context, "Clear");
    }
    ImGui::Dummy({0.0f, 3.0f});
}

// An empty studium_sector means no sector filter, which is what lights the first chip. At most one
// sector is held at a time, and clicking the lit chip clears it again.
void sector_row(Context& context, GuiState& state) {
    const auto& pal = gui_theme::palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {3.0f, 3.0f});
    if (outline_button(context, "OMNIA", !state.studium_sector, pal.bronze).clicked) state.studium_sector.reset();
    for (const std::string_view word : STUDIUM_SECTORS) {
        // Chips wrap onto a new line when the window is narrow.
        const float w = context.fonts().text_size({9.0f, PROPORTIONAL}, word).x + 16.0f;
        if (ImGui::GetContentRegionAvail().x > w) {
            ImGui::SameLine();
        }
        ImGui::PushID(word.data(), word.data() + word.size());
        const bool lit = state.studium_sector == word;
        if (outline_button(context, word, lit, pal.bronze).clicked) {
            if (lit) {
                state.studium_sector.reset();
            } else {
                state.studium_sector = std::string(word);
            }
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy({0.0f, 4.0f});
    gui_theme::hairline(context);
    ImGui::Dummy({0.0f, 4.0f});
}

void card_list(Context& context, GuiState& state, const std::vector<std::size_t>& results) {
    const auto& cards = scale_db::cards();
    ImGui::BeginChild("##studium_cards", {0.0f, 260.0f}, false, ImGuiWindowFlags_NoBackground);
    if (results.empty()) coloured(context, "Nothing sings under this filter.", 9.0f, gui_theme::palette().ink_dim);
    for (const std::size_t i : results) {
        // The ID is the card's index in the whole database, not its row in the results, so a card
        // keeps its ImGui identity while the filter changes and cards with equal names stay
        // distinct.
        ImGui::PushID(static_cast<int>(i));
        coloured(context, "\u25CF", 7.0f, kind_colour(cards[i].sector));
        ImGui::SameLine();
        ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
        // Selectable needs a null-terminated string, hence the copy.
        const std::string name(cards[i].name);
        if (ImGui::Selectable(name.c_str(), state.studium_card == i)) state.studium_card = i;
        ImGui::PopFont();
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void key_field(Context& context, const char* id, std::uint8_t& key, const char* tip) {
    float value = key;
    const DragFieldSettings settings{.min = 0.0f, .max = 127.0f, .speed = 0.25f, .decimals = 0, .size = {34.0f, 14.0f},
                                     .integer = true};
    const Response r = drag_field(context, id, value, settings);
    hover_text(context, r, tip);
    // Adding 0.5 before the cast rounds to the nearest key: 59.6 becomes 60.1 and is stored as 60.
    // Clamping first keeps the top at 127.5, which still truncates to 127. Without a change the
    // key is left untouched.
    if (r.changed) key = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 127.0f) + 0.5f);
}

void card_page(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode) {
    const auto& pal = gui_theme::palette();
    const scale_db::ScaleCard& card = scale_db::cards()[state.studium_card];
    const Color32 kc = kind_colour(card.sector);
    coloured(context, card.name, 12.0f, pal.gold_bright);
    coloured(context, kind_word(card.sector), 8.0f, kc);
    for (const std::string_view sector : card.tags) {
        ImGui::SameLine();
        coloured(context, "\u00B7 " + std::string(sector), 8.0f, pal.ink);
    }
    ImGui::Dummy({0.0f, 2.0f});
    wrapped(context, card.description, 8.5f, pal.ink_dim);
    ImGui::Dummy({0.0f, 2.0f});
    wrapped(context, "fons: " + std::string(card.source), 8.0f, kc.linear_multiply(0.8f));
    ImGui::Dummy({0.0f, 4.0f});

    const std::vector<std::string> degrees = scale_db::degrees_preview(card);
    coloured(context, std::to_string(degrees.size()) + " gradVs", 8.0f, pal.ink);
    // The height assumes six degrees to a row, rounded up: 12 degrees give 2 rows and 14 + 24 = 38
    // pixels. From 25 degrees on, 5 rows would need 74, so the cap of 70 applies and the rest
    // scrolls. The real wrapping below goes by text width.
    ImGui::BeginChild("##studium_degrees", {0.0f, std::min(70.0f, 14.0f + 12.0f * static_cast<float>((degrees.size() + 5) / 6))},
                      false, ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 2.0f});
    // Taken once, before any text is placed, as a fixed screen position against which each degree
    // is measured.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < degrees.size(); ++i) {
        const float w = context.fonts().text_size({8.0f, PROPORTIONAL}, degrees[i]).x;
        if (i > 0) {
            ImGui::SameLine();
            // SameLine has already moved the cursor to where this degree would start, so its right
            // end can be tested before drawing; if it would stick out, the row is broken first.
            if (ImGui::GetCursorScreenPos().x + w > right) ImGui::NewLine();
        }
        coloured(context, degrees[i], 8.0f, pal.ink_dim.linear_multiply(0.9f));
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::Dummy({0.0f, 4.0f});
    gui_theme::hairline(context);
    ImGui::Dummy({0.0f, 3.0f});

    coloured(context, studium_root_line(state, state.studium_card), 7.5f, pal.ink);
    ImGui::Dummy({0.0f, 2.0f});

    coloured(context, "CLAVES", 8.0f, pal.ink);
    ImGui::SameLine();
    key_field(context, "studium_first", state.tuning_key_lo, "First key of the split (MIDI note)");
    ImGui::SameLine();
    coloured(context, "\u2013", 9.0f, pal.ink);
    ImGui::SameLine();
    key_field(context, "studium_last", state.tuning_key_hi, "Last key of the split (MIDI note)");
    if (!(state.tuning_key_lo == 0 && state.tuning_key_hi == 127)) {
        ImGui::SameLine();
        if (ImGui::SmallButton("\u27F2##studium_whole")) {
            state.tuning_key_lo = 0;
            state.tuning_key_hi = 127;
        }
        item_tip(context, "Whole keyboard (0\u2013127)");
    }
    ImGui::SameLine();
    coloured(context, "polytonal split: only these keys take the scale", 7.0f, pal.ink_dim.linear_multiply(0.8f));
    ImGui::Dummy({0.0f, 2.0f});

    for (std::uint8_t i = 0; i < 4; ++i) {
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(i);
        // Bit i stands for oscillator i, so OSC 3 is mask value 4. The click flips that bit alone,
        // and studium_apply reads the mask the same way.
        const auto bit = static_cast<std::uint8_t>(1u << i);
        if (outline_button(context, "OSC " + std::to_string(i + 1), (state.tuning_osc_mask & bit) != 0, pal.gold)
                .clicked) {
            state.tuning_osc_mask ^= bit;
        }
        ImGui::PopID();
    }
    ImGui::Dummy({0.0f, 3.0f});

    // Only oscillators in the mask are counted, and the release button passes the same mask and
    // mode, so it acts on the set the warning speaks of.
    if (const std::size_t locked = locked_count(state, state.tuning_osc_mask, fixed_mode); locked > 0) {
        wrapped(context,
                "\u26A0 " + std::to_string(locked) +
                    " of the targeted oscillators are Osc Fixed and will ignore this scale.",
                8.5f, pal.orange);
        Response release = outline_button(context, "Release to scale", false, pal.orange);
        hover_text(context, release,
                   "Turns off Osc Fixed on the targeted oscillators so the scale reaches them (undo-able).");
        if (release.clicked) release_osc_locks(state, ring, state.tuning_osc_mask, fixed_mode);
        ImGui::Dummy({0.0f, 3.0f});
    }

    const bool enabled = state.tuning_osc_mask != 0;
    ImGui::BeginDisabled(!enabled);
    const Response apply = outline_button(context, "APPLICA \u00B7 SET TVNING", false, pal.gold);
    ImGui::EndDisabled();
    if (!enabled) item_tip(context, "Pick at least one oscillator.");
    if (apply.clicked && enabled) studium_apply(state, ring);
}

}  // namespace

// Call this before drawing the card page: it moves a selection that the filter has hidden to the
// first result. With no results the selection falls back to 0, and studium_window then skips the
// page.
std::vector<std::size_t> studium_results(GuiState& state) {
    std::optional<std::string_view> sector;
    if (state.studium_sector) sector = *state.studium_sector;
    std::vector<std::size_t> results = scale_db::search(state.studium_query, sector, scale_db::ANY_SECTOR);
    if (std::find(results.begin(), results.end(), state.studium_card) == results.end()) {
        state.studium_card = results.empty() ? 0 : results.front();
    }
    return results;
}

// The full range 0 to 127 gives the bare card name; a split adds its bounds, as in "Name · 48–72".
// studium_apply also compares this text with the engine's label, so it is more than display text.
std::string studium_label(std::string_view card, std::uint8_t lo, std::uint8_t hi) {
    if (lo == 0 && hi == 127) return std::string(card);
    return std::string(card) + " \u00B7 " + std::to_string(lo) + "\u2013" + std::to_string(hi);
}

std::string studium_root_line(const GuiState& state, std::size_t card) {
    char line[160];
    if (card >= FIRST_ABSOLUTE && card <= LAST_ABSOLUTE) {
        std::snprintf(line, sizeof line, "root key %u \u2014 absolute set: the Hz ARE the point (root Hz ignored)",
                      static_cast<unsigned>(state.tuning_ref_key));
    } else {
        std::snprintf(line, sizeof line, "root: key %u \u00B7 %.2f Hz (set in TABV\u00C6)",
                      static_cast<unsigned>(state.tuning_ref_key), state.tuning_ref_hz);
    }
    return line;
}

// Returns false without touching any table when the card index is out of range, none of the four
// oscillator bits is set, or the scale cannot be realized. Otherwise the result tells whether a
// targeted oscillator carries the new label afterwards.
bool studium_apply(GuiState& state, audio::state::MetaTuningQueue& ring) {
    if (state.studium_card >= scale_db::CARD_COUNT || (state.tuning_osc_mask & 15) == 0) return false;
    const scale_db::ScaleCard& card = scale_db::cards()[state.studium_card];
    const auto realized = scale_db::realize(card, state.tuning_ref_key, state.tuning_ref_hz);
    if (!realized) return false;
    // The two key fields are edited independently and may be crossed, so the bounds are sorted
    // here: 72 and 48 give 48 to 72.
    const std::uint8_t lo = std::min(state.tuning_key_lo, state.tuning_key_hi);
    const std::uint8_t hi = std::min<std::uint8_t>(std::max(state.tuning_key_lo, state.tuning_key_hi), 127);
    const std::string label = studium_label(card.name, lo, hi);
    bool applied = false;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((state.tuning_osc_mask & (1u << i)) == 0) continue;
        // Starts from a copy of the oscillator's present table so that keys outside the split keep
        // their pitch.
        audio::state::TuningTable table = state.engine.tuning[i];
        // The end of a copy range is exclusive, so the + 1 includes the last key: 48 to 72 copies
        // 25 entries.
        std::copy(realized->hz.begin() + lo, realized->hz.begin() + hi + 1, table.hz.begin() + lo);
        // One oscillator at a time: the keys outside the split are each its own.
        apply_table_to(state, ring, table, static_cast<std::uint8_t>(1u << i), label);
        applied = applied || state.engine.tuning_label[i] == label;
    }
    return applied;
}

void studium_window(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode) {
    search_row(context, state);
    sector_row(context, state);
    const std::vector<std::size_t> results = studium_results(state);
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("##studium_columns", 2, ImGuiTableFlags_SizingStretchSame)) return;
    ImGui::TableNextColumn();
    card_list(context, state, results);
    ImGui::TableNextColumn();
    if (!results.empty()) card_page(context, state, ring, fixed_mode);
    ImGui::EndTable();
}

void studium_window_step(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode) {
    if (!state.studium_open) return;
    context.make_current();
    bool open = true;
    ImGui::SetNextWindowPos({120.0f, 80.0f}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize({620.0f, 420.0f}, ImGuiCond_FirstUseEver);
    // ImGui takes the window's identity from the part after ###, so the visible title can change
    // without losing the saved position and size.
    const bool shown = ImGui::Begin("STVDIVM \u00B7 the tuning room###studium", &open, ImGuiWindowFlags_NoCollapse);
    // Above the panels, which are drawn after this step.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (shown) studium_window(context, state, ring, fixed_mode);
    // End must follow Begin even when Begin returned false, as it does for a collapsed or fully
    // clipped window; only the content is skipped.
    ImGui::End();
    // Begin clears the flag when the close button is pressed, and the next call then returns at
    // the top.
    state.studium_open = open;
}

}  // namespace gui

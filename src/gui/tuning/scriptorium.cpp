/*
 * Draws the SCRIPTORIVM window and turns the user's actions into calls on the composer's draft.
 * scale_composer_modal lays a backdrop over the editor, opens the window on top and calls
 * scale_composer_ui, which draws from the header down to the save row. The draft in GuiState is
 * the only model: widgets read it afresh each frame and write back to it. Reordering and removing
 * are the exception, since degree_list only reports them and the caller applies them once the list
 * is closed. Refused ratio terms travel up as text and end as a toast.
 */
#include "gui/tuning/scriptorium.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/painter.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/composer.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/response.h"
#include "gui/widgets/term_box.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

// Source and targets must use the same type string, which Dear ImGui limits to 32 characters.
constexpr const char* DEGREE_DRAG_PAYLOAD = "tsl2_degree_drag";

ImVec4 vec(Color32 c) { return ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a)); }

// No italic face is installed; the slanted lines use the text face.
void coloured(Context& context, std::string_view text, float size, Color32 colour) {
    // The font, colour and wrap pushes are undone in reverse before returning. A wrap position of
    // 0 wraps at the window's content edge, and the explicit end pointer lets the view go without
    // a terminating zero.
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// Describes the item submitted last, so it must follow its widget directly, before anything else
// is submitted.
void item_tip(Context& context, const char* text) {
    Response r;
    r.rect = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    r.hovered = ImGui::IsItemHovered();
    hover_text(context, r, text);
}

// Dear ImGui calls this when the text needs another length. Resizing may move the string's
// storage, so the buffer pointer has to be handed back or the widget would go on writing to the
// old place.
int resize_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

void text_field(const char* id, std::string& text, float width) {
    ImGui::SetNextItemWidth(width);
    // The size passed counts the terminating zero, which a std::string holds beyond its capacity,
    // hence the + 1. The string itself travels as user data to resize_callback.
    ImGui::InputText(id, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, resize_callback, &text);
}

// Gives the index of the row being dragged, or nothing when no drag is under way. Type and size
// are both checked before the cast, as the payload is raw bytes that another drag source could
// have set.
std::optional<std::size_t> dragged_degree() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    if (payload == nullptr || !payload->IsDataType(DEGREE_DRAG_PAYLOAD) || payload->DataSize != sizeof(DegreeDrag)) {
        return std::nullopt;
    }
    return static_cast<const DegreeDrag*>(payload->Data)->index;
}

// The payload released over `rect` this frame.
std::optional<std::size_t> dropped_on(const Rect& rect, ImGuiID id) {
    std::optional<std::size_t> out;
    // The rectangle is given explicitly because a row is made of several items, and the default
    // target would cover only the last one.
    if (ImGui::BeginDragDropTargetCustom(ImRect(rect.min, rect.max), id)) {
        // Without the flag for accepting before delivery, the payload comes back only in the frame
        // the button is released. The default frame is turned off because degree_list draws its
        // own insertion line.
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(DEGREE_DRAG_PAYLOAD, ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
            if (p->DataSize == sizeof(DegreeDrag)) out = static_cast<const DegreeDrag*>(p->Data)->index;
        }
        ImGui::EndDragDropTarget();
    }
    return out;
}

// Puts the close button down first, then paints the title around it, and at the end reserves the
// row as one item. Closing only clears the open flag, so the draft's content is still there on the
// next opening.
void header_row(Context& context, ComposerDraft& draft) {
    const auto& pal = gui_theme::palette();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const Rect row = Rect::from_min_size(at, {width, 20.0f});
    // The close button at the right end.
    ImGui::SetCursorScreenPos({row.max.x - 16.0f, at.y + 2.0f});
    ImGui::PushFont(context.fonts().font({10.0f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(pal.ink_dim));
    ImGui::PushStyleColor(ImGuiCol_Button, {0, 0, 0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    if (ImGui::Button("\u2715##scriptorium_close", {16.0f, 16.0f})) draft.open = false;
    item_tip(context, "Close \u2014 the draft stays (Esc)");
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    // Leaves 18 points at the right for the close button, so the title is centred in what remains
    // and not in the full row.
    const Rect title_area{row.min, {row.max.x - 18.0f, row.max.y}};
    Painter p = Painter::current(context);
    const FontId font{13.0f, gui_theme::LAPIDARY};
    const ImVec2 size = context.fonts().text_size(font, "SCRIPTORIVM");
    const float cx = (title_area.min.x + title_area.max.x) * 0.5f;
    const float cy = (title_area.min.y + title_area.max.y) * 0.5f;
    p.text({cx, cy}, Align2::CENTER_CENTER(), "SCRIPTORIVM", font, pal.gold);
    const Stroke rule{1.0f, pal.gold.linear_multiply(0.3f)};
    const float left_end = cx - size.x * 0.5f - 10.0f;
    const float right_end = cx + size.x * 0.5f + 10.0f;
    // A rule is drawn only if there is room for it between the margin and the title; in a narrow
    // row it would otherwise run backwards.
    if (left_end > title_area.min.x + 4.0f) {
        p.line_segment({title_area.min.x + 4.0f, cy}, {left_end, cy}, rule);
        p.circle_filled({left_end, cy}, 1.4f, pal.gold.linear_multiply(0.3f));
    }
    if (right_end < title_area.max.x - 4.0f) {
        p.line_segment({right_end, cy}, {title_area.max.x - 4.0f, cy}, rule);
        p.circle_filled({right_end, cy}, 1.4f, pal.gold.linear_multiply(0.3f));
    }
    // The close button moved the cursor, so it goes back to the row's start and the Dummy claims
    // the full 20 points for the layout.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy({width, 20.0f});
}

void centred(Context& context, std::string_view text, float size, Color32 colour) {
    const FontId font{size, PROPORTIONAL};
    const float w = context.fonts().text_size(font, text).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Text wider than the space gets no shift and starts at the left, where coloured wraps it.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) * 0.5f));
    coloured(context, text, size, colour);
}

// One invisible button takes up the space and the pointer, and the band, the ticks and the
// captions are painted over it. Drawing and picking use the same left and length, so a click
// always finds the tick where it is seen.
void pitch_strip(Context& context, ComposerDraft& draft) {
    const auto& pal = gui_theme::palette();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##pitch_strip", {width, 30.0f});
    const Rect band = Rect::from_min_size(at, {width, 30.0f});
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(0);
    Painter p = Painter::current(context);
    p.rect_filled(band, 4.0f, Color32::from_rgba_unmultiplied(0, 0, 0, 120));
    p.rect_stroke(band, 4.0f, {1.0f, pal.gold.linear_multiply(0.22f)});
    const float base_y = band.max.y - 6.0f;
    const float left = band.min.x + 10.0f;
    // At least 1, so a very narrow window cannot turn the baseline round.
    const float length = std::max(band.width() - 20.0f, 1.0f);
    p.line_segment({left, base_y}, {left + length, base_y}, {1.0f, pal.gold.linear_multiply(0.45f)});
    // The root at 0 cents; it is not in the degree list and cannot be selected.
    p.circle_filled({left, base_y}, 2.0f, pal.cyan.linear_multiply(0.9f));
    const auto& degrees = draft.degrees;
    const std::size_t n = degrees.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float x = strip_x(degrees, i, left, length);
        const bool last = i + 1 == n;
        // An empty selection equals no index, so nothing lights up then.
        const bool selected = draft.selected == i;
        const float len = last ? 16.0f : 11.0f;
        const Color32 colour = selected ? pal.yellow : last ? pal.gold_bright : pal.gold.linear_multiply(0.8f);
        const float w = selected ? 1.8f : last ? 1.6f : 1.0f;
        if (selected) p.line_segment({x, base_y}, {x, base_y - len - 2.0f}, {3.6f, pal.yellow.linear_multiply(0.25f)});
        p.line_segment({x, base_y}, {x, base_y - len}, {w, colour});
        if (last || selected) p.circle_filled({x, base_y - len}, 2.0f, colour);
    }
    p.text({band.max.x - 6.0f, band.min.y + 2.0f}, Align2{1.0f, 0.0f}, "f = f\u2080 \u00B7 2^(\u00A2/1200)",
           {7.0f, PROPORTIONAL}, pal.ink_dim.linear_multiply(0.7f));
    if (n == 0) {
        p.text(band.center(), Align2::CENTER_CENTER(), "\u2014 an empty octave, waiting \u2014", {8.0f, PROPORTIONAL},
               pal.ink_dim.linear_multiply(0.8f));
    }
    if (hovered) {
        const float mx = ImGui::GetIO().MousePos.x;
        // Only the horizontal distance counts, so a tick can be picked at any height of the band.
        // A click 9 points or more from every tick leaves the selection alone, and a new one shows
        // in the next frame because the ticks are already drawn.
        if (const auto pick = strip_pick(degrees, left, length, mx)) {
            context.set_cursor(CursorIcon::PointingHand);
            if (clicked) draft.selected = *pick;
        }
    }
}

// What the rows asked for during one frame. It is applied after drawing, so that the list keeps
// its length and its indices while degree_list walks over it.
struct PendingList {
    std::optional<std::size_t> removal;
    std::optional<std::pair<std::size_t, std::size_t>> move;
};

void drag_handle(Context& context, std::size_t i, const Rect& cell) {
    const auto& pal = gui_theme::palette();
    ImGui::SetCursorScreenPos(cell.min);
    ImGui::InvisibleButton("##handle", cell.size());
    // Active covers the time when the pointer has left the handle with the button still down, so
    // the handle stays lit during the drag.
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (hot) context.set_cursor(ImGui::IsItemActive() ? CursorIcon::Grabbing : CursorIcon::Grab);
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        const DegreeDrag payload{i};
        // Dear ImGui copies the payload, so the local may go out of scope. With the Once condition
        // the index is stored when the drag starts and is not overwritten while it lasts.
        ImGui::SetDragDropPayload(DEGREE_DRAG_PAYLOAD, &payload, sizeof payload, ImGuiCond_Once);
        ImGui::EndDragDropSource();
    }
    Painter p = Painter::current(context);
    const Color32 colour = hot ? pal.gold : pal.ink_dim.linear_multiply(0.6f);
    for (const float dy : {3.5f, 7.1f, 10.7f}) {
        for (const float dx : {4.0f, 8.5f}) p.circle_filled({cell.min.x + dx, cell.min.y + dy}, 0.9f, colour);
    }
}

}  // namespace

// Edits one degree in place according to which kind it holds, and never turns cents into a ratio
// or back. The result carries only the text of a refused term; the caller decides how to show it.
std::optional<std::string> degree_value_editor(Context& context, scala::Degree& degree) {
    std::optional<std::string> refusal;
    const auto& pal = gui_theme::palette();
    ImGui::PushFont(context.fonts().font({8.5f, PROPORTIONAL}));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {3.0f, 0.5f});
    if (auto* c = std::get_if<scala::Cents>(&degree)) {
        ImGui::SetNextItemWidth(76.0f);
        // Works on a copy and writes back only after an edit, so a value from a file that lies
        // outside 0.01 to 4800 is not altered by merely being shown.
        double v = c->value;
        const double lo = 0.01;
        const double hi = 4800.0;
        // Dragging moves the value by 0.5 cents a point. AlwaysClamp extends the limits to numbers
        // typed into the field.
        if (ImGui::DragScalar("##cents", ImGuiDataType_Double, &v, 0.5f, &lo, &hi, "%.2f \u00A2",
                              ImGuiSliderFlags_AlwaysClamp)) {
            c->value = std::clamp(v, lo, hi);
        }
    } else {
        auto& r = std::get<scala::Ratio>(degree);
        // A drag of one term leaves the other untouched (a stored 0
        // denominator included).
        std::uint64_t num = r.numerator;
        std::uint64_t den = r.denominator;
        const TermOutcome n = term_box(context, "##num", num, MAX_RATIO_TERM);
        ImGui::SameLine(0.0f, 3.0f);
        coloured(context, "/", 9.5f, pal.ink_dim);
        ImGui::SameLine(0.0f, 3.0f);
        const TermOutcome d = term_box(context, "##den", den, MAX_RATIO_TERM);
        // One message a frame is enough for the toast; if both boxes refuse, the numerator's is
        // kept.
        refusal = n.refusal ? n.refusal : d.refusal;
        if (n.changed || d.changed) {
            r.numerator = std::max<std::uint64_t>(num, 1);
            r.denominator = std::max<std::uint64_t>(den, 1);
        }
        ImGui::SameLine();
        char readout[40];
        // Read after the terms are stored, so it follows a drag at once: 3/2 shows as 702.0.
        std::snprintf(readout, sizeof readout, "= %.1f \u00A2", degree_cents(degree));
        coloured(context, readout, 8.0f, pal.ink_dim);
    }
    ImGui::PopStyleVar();
    ImGui::PopFont();
    return refusal;
}

namespace {

// Draws each row as a full-width invisible button with its controls laid on top, and notes drops
// and removals for the caller. Value edits and the selection go straight into the draft, since
// neither changes the number of rows.
PendingList degree_list(Context& context, GuiState& state, ComposerDraft& draft) {
    const auto& pal = gui_theme::palette();
    PendingList pending;
    const std::size_t n = draft.degrees.size();
    const std::optional<std::size_t> dragged = dragged_degree();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (std::size_t i = 0; i < n; ++i) {
        // The row number enters every ID below, which lets all rows use the same labels for their
        // handle, fields and remove button.
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const Rect row = Rect::from_min_size(at, {width, 18.0f});
        Painter p = Painter::current(context);
        if (draft.selected == i) {
            p.rect_filled(row, 3.0f, pal.gold.linear_multiply(0.1f));
            p.rect_filled(Rect::from_min_size(row.min, {2.0f, row.height()}), 1.0f, pal.gold.linear_multiply(0.8f));
        }
        // The row itself: a click outside its controls selects it.
        ImGui::InvisibleButton("##row", row.size());
        // Lets the controls placed over this button take the pointer; otherwise the row would
        // claim their clicks.
        ImGui::SetItemAllowOverlap();
        if (ImGui::IsItemClicked(0)) draft.selected = i;
        // ✕ at the right end.
        ImGui::SetCursorScreenPos({row.max.x - 14.0f, at.y + 2.0f});
        ImGui::PushFont(context.fonts().font({8.5f, PROPORTIONAL}));
        ImGui::PushStyleColor(ImGuiCol_Text, vec(pal.ink_dim));
        ImGui::PushStyleColor(ImGuiCol_Button, {0, 0, 0, 0});
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0.0f, 0.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        if (ImGui::Button("\u2715##remove", {14.0f, 14.0f})) pending.removal = i;
        item_tip(context, "Remove this degree");
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
        ImGui::PopFont();
        drag_handle(context, i, Rect::from_min_size({at.x, at.y + 2.0f}, {12.0f, 14.0f}));
        char number[24];
        std::snprintf(number, sizeof number, "%2zu", i + 1);
        // The handle takes 12 points and the number column 18: the number ends at 27 and the value
        // editor starts at 34.
        p.text({at.x + 12.0f + 18.0f - 3.0f, at.y + 9.0f}, Align2::RIGHT_CENTER(), number, {8.5f, PROPORTIONAL},
               pal.ink_dim);
        ImGui::SetCursorScreenPos({at.x + 12.0f + 18.0f + 4.0f, at.y + 2.0f});
        // Assigned only when there is a refusal, so a toast requested earlier in the frame is not
        // wiped by the rows that follow.
        if (auto refused = degree_value_editor(context, draft.degrees[i])) state.toast_request = std::move(refused);
        if (i + 1 == n) {
            ImGui::SameLine();
            coloured(context, "\u2014 formal octave", 8.0f, pal.gold);
        }
        // The line sits on the row's top edge because a drop lands in front of that row. The
        // dragged row shows none for itself.
        if (dragged && *dragged != i && row.contains(mouse)) {
            p.line_segment(row.min, {row.max.x, row.min.y}, {1.5f, pal.yellow});
        }
        if (const auto from = dropped_on(row, ImGui::GetID("##drop"))) pending.move = std::pair{*from, i};
        // The controls leave the cursor at differing places, so it is set to the row's lower edge.
        // The empty item after it makes the layout take the new position in.
        ImGui::SetCursorScreenPos({at.x, row.max.y});
        ImGui::Dummy({width, 0.0f});
        ImGui::PopID();
    }
    // A drop on a row always lands in front of it, so the end of the list needs a zone of its own.
    // With three rows, dropping row 0 here passes 0 and 3 to move_degree, which inserts it at 2.
    if (n > 0) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const Rect zone = Rect::from_min_size(at, {ImGui::GetContentRegionAvail().x, 10.0f});
        ImGui::Dummy(zone.size());
        if (dragged && zone.contains(mouse)) {
            Painter::current(context).line_segment(zone.min, {zone.max.x, zone.min.y}, {1.5f, pal.yellow});
        }
        if (const auto from = dropped_on(zone, ImGui::GetID("##drop_end"))) pending.move = std::pair{*from, n};
    }
    return pending;
}

// The values being prepared live in GuiState's tabulae, not in the draft, so they outlast a frame
// and stay ready for the next degree.
void add_rows(Context& context, GuiState& state, ComposerDraft& draft) {
    const auto& pal = gui_theme::palette();
    std::optional<scala::Degree> queued;
    ImGui::SetNextItemWidth(64.0f);
    double cents = state.tabulae.span_cents;
    const double lo = 0.01;
    const double hi = 4800.0;
    if (ImGui::DragScalar("##add_cents", ImGuiDataType_Double, &cents, 1.0f, &lo, &hi, "%.2f \u00A2",
                          ImGuiSliderFlags_AlwaysClamp)) {
        state.tabulae.span_cents = std::clamp(cents, lo, hi);
    }
    ImGui::SameLine();
    if (outline_button(context, "ADD CENTS", false, pal.gold).clicked) {
        // Uses the stored value, which already holds an edit made in the same frame.
        queued = scala::Cents{state.tabulae.span_cents};
    }
    // Bound by reference, so the two boxes edit the stored ratio directly and ADD RATIO takes up
    // what they hold.
    auto& [num, den] = state.tabulae.ratio;
    const TermOutcome n = term_box(context, "##ratio_num", num, MAX_RATIO_TERM);
    ImGui::SameLine(0.0f, 3.0f);
    coloured(context, "/", 10.0f, pal.ink_dim);
    ImGui::SameLine(0.0f, 3.0f);
    const TermOutcome d = term_box(context, "##ratio_den", den, MAX_RATIO_TERM);
    // The check keeps a frame without a refusal from clearing a toast that something else asked
    // for.
    if (n.refusal || d.refusal) state.toast_request = n.refusal ? n.refusal : d.refusal;
    ImGui::SameLine();
    if (outline_button(context, "ADD RATIO", false, pal.gold).clicked) queued = scala::Ratio{num, den};
    ImGui::SameLine();
    Response sort = outline_button(context, "SORT BY PITCH", false, pal.bronze);
    hover_text(context, sort, "Reorders the degrees from lowest to highest \u2014 the classic ascending scale.");
    if (sort.clicked) sort_by_pitch(draft);
    // Appended after any sorting, so a new degree comes last and thereby becomes the formal octave
    // until it is moved or the list is sorted.
    if (queued) draft.degrees.push_back(*queued);
}

void save_row(Context& context, GuiState& state, ComposerDraft& draft) {
    const auto& pal = gui_theme::palette();
    // Worked out anew each frame, which includes a look at the disk once the draft is ready. The
    // button's label and colour therefore follow the name as it is typed.
    const ComposerSaveTarget target = composer_save_target(draft);
    if (target.ready) {
        Response save = outline_button(context, target.exists ? "OVERWRITE .SCL" : "SAVE .SCL", false,
                                       target.exists ? pal.orange : pal.gold);
        hover_text(context, save,
                   "Writes this draft as a .scl into the Scales folder (the list rescans). It does NOT change your "
                   "sound: apply it with SET TVNING.");
        // save_composer works out its target again, so it does not depend on the one used for the
        // label.
        if (save.clicked) save_composer(state);
    } else {
        ImGui::PushFont(context.fonts().font({8.0f, PROPORTIONAL}));
        ImGui::PushStyleColor(ImGuiCol_Text, vec(pal.ink_dim));
        ImGui::TextUnformatted("Name + at least one degree to save");
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    ImGui::SameLine();
    Response discard = outline_button(context, "DISCARD", false, pal.bronze);
    hover_text(context, discard,
               "Throws this draft away and closes the SCRIPTORIVM. Saved files and your sound are untouched.");
    if (discard.clicked) discard_composer(state);
}

}  // namespace

// Lays out the window's content from top to bottom; the caller must have begun the window. The
// save row comes last, so nothing after it still draws from a draft that DISCARD has just emptied.
void scale_composer_ui(Context& context, GuiState& state) {
    const auto& pal = gui_theme::palette();
    ComposerDraft& draft = composer_draft(state);
    // An invisible item that holds the content at 330 points or more, as the window fits itself to
    // what it contains.
    ImGui::Dummy({330.0f, 0.0f});
    header_row(context, draft);
    centred(context, "\u00B7 the scale composer \u00B7", 8.0f, pal.ink_dim);
    ImGui::Dummy({0.0f, 4.0f});
    pitch_strip(context, draft);
    ImGui::Dummy({0.0f, 4.0f});
    coloured(context, composer_subtitle(draft), 8.5f, pal.cyan);
    info_dot(context,
             "This is a private draft: neither the sound nor any file is touched until you press SAVE, which writes "
             "a .scl into the Scales folder. From there, pick it in YOUR TABLES and press SET TVNING to put it on "
             "the oscillators.");
    ImGui::Dummy({0.0f, 4.0f});
    // Both fields share the ID "##field"; the pushed label tells them apart. The pointers lead to
    // the draft's own strings, so typing changes it directly.
    for (const auto& [label, text] : {std::pair<const char*, std::string*>{"Name", &draft.name}, {"Story", &draft.story}}) {
        ImGui::PushID(label);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        Painter::current(context).text({at.x, at.y + 8.0f}, Align2::LEFT_CENTER(), label, {9.0f, PROPORTIONAL},
                                       pal.ink_dim);
        ImGui::SetCursorScreenPos({at.x + 40.0f, at.y});
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4.0f, 1.5f});
        text_field("##field", *text, ImGui::GetContentRegionAvail().x - 4.0f);
        ImGui::PopStyleVar();
        ImGui::PopID();
    }
    ImGui::Dummy({0.0f, 4.0f});
    section_label(context, "DEGREES", pal.ink_dim);
    coloured(context,
             "Drag \u283F to reorder \u2014 the order IS the scale: degree N is step N, the LAST one is the formal "
             "octave.",
             7.5f, pal.ink_dim);
    if (draft.degrees.empty()) {
        coloured(context, "Empty \u2014 add degrees below (cents or ratios); add 2/1 last for a classic octave.", 8.0f,
                 pal.ink_dim);
    }
    // Each row takes 18 points and a spacing, and the drop zone 10. With a spacing of 4, three
    // degrees need 54 + 10 + 16 = 80, and from eleven on the list stays at 240 and scrolls. For an
    // empty draft a spacing remains, which matters because BeginChild reads a height of 0 as all
    // the space left.
    const float list_h = std::min(240.0f, 18.0f * static_cast<float>(draft.degrees.size()) +
                                              (draft.degrees.empty() ? 0.0f : 10.0f) +
                                              ImGui::GetStyle().ItemSpacing.y * static_cast<float>(draft.degrees.size() + 1));
    ImGui::BeginChild("##degree_list", {0.0f, list_h}, false, ImGuiWindowFlags_NoBackground);
    const PendingList pending = degree_list(context, state, draft);
    ImGui::EndChild();
    // Applied only now that no row is being drawn; done inside the loop, either call would shift
    // the indices of the rows still to come.
    if (pending.move) move_degree(draft, pending.move->first, pending.move->second);
    if (pending.removal) remove_degree(draft, *pending.removal);
    ImGui::Dummy({0.0f, 4.0f});
    add_rows(context, state, draft);
    ImGui::Dummy({0.0f, 8.0f});
    save_row(context, state, draft);
}

// Builds two windows each frame, a backdrop over the whole screen and the composer above it. Both
// are raised to the front every time, backdrop first, and that order keeps the composer on top.
void scale_composer_modal(Context& context, GuiState& state) {
    ComposerDraft& draft = composer_draft(state);
    if (!draft.open) return;
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    const Rect whole{{0.0f, 0.0f}, screen};
    // The backdrop: dims everything and takes every pointer input outside
    // the window, without closing it.
    ImGui::SetNextWindowPos({0.0f, 0.0f}, ImGuiCond_Always);
    ImGui::SetNextWindowSize(screen, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##scriptorium_backdrop", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
    // Begin has already read both values, so they are popped here and do not carry over to the
    // composer's window.
    ImGui::PopStyleVar(2);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    {
        Painter p = Painter::current(context);
        p.rect_filled(whole, 0.0f, Color32::from_rgba_unmultiplied(0, 0, 0, 140));
        gui_theme::vignette(p, whole, 160, 0.45f, 0.6f, 0.5f);
    }
    // Covers the whole screen, so a click beside the composer ends here and not in the editor
    // below.
    ImGui::InvisibleButton("##scriptorium_catch", screen);
    ImGui::End();

    // Escape in a ratio box's typed entry drops the entry, not the composer.
    if (context.key_pressed(Key::Escape) && !is_typing_term(context)) draft.open = false;

    const auto& pal = gui_theme::palette();
    // The border's strength swings between 0.40 and 0.62, about once in 5.7 seconds.
    const float pulse = 0.40f + 0.22f * (0.5f + 0.5f * std::sin(1.1f * static_cast<float>(context.time())));
    // The pivot of one half places the window by its own centre, 14 points above the middle of the
    // screen, whatever height its content gives it.
    ImGui::SetNextWindowPos({screen.x * 0.5f, screen.y * 0.5f - 14.0f}, ImGuiCond_Always, {0.5f, 0.5f});
    // 348 wide at first; the content's 330 and the margins may widen it.
    ImGui::SetNextWindowSize({348.0f, 0.0f}, ImGuiCond_Appearing);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {14.0f, 14.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    // The palette's widget fill, as the Options window's.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, vec(pal.bg_widget));
    ImGui::PushStyleColor(ImGuiCol_Border, vec(pal.gold.linear_multiply(pulse)));
    // End must follow whether or not Begin returns true; only the content depends on the result.
    const bool shown = ImGui::Begin("##scriptorium", nullptr,
                                    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::BringWindowToDisplayFront(window);
    // The shadow beneath the window, on the backdrop's layer.
    {
        // The backdrop was begun earlier in this same call, so the lookup finds it. Its draw list
        // still takes shapes after its End, and there the shadow lies over the dimming but under
        // the composer.
        Painter behind(context, ImGui::FindWindowByName("##scriptorium_backdrop")->DrawList);
        behind.shadow(Rect{window->Pos, {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y}}, 10.0f,
                      Shadow{{0.0f, 8.0f}, 40.0f, 2.0f, Color32::from_rgba_unmultiplied(0, 0, 0, 170)});
    }
    if (shown) scale_composer_ui(context, state);
    ImGui::End();
    // Keeps frames coming for the border's pulse. It also brings the frame in which the window is
    // gone after Escape, the close button or DISCARD, since this one was still drawn in full.
    context.request_repaint();
}

}  // namespace gui

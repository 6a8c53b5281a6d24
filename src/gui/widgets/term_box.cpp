/*
 * Draws a ratio term as a drag box that turns into a text field after a click. The open entry
 * lives in the context's temporary memory under one key shared by every box, so at most one box
 * types at a time. The click stores the entry, and the next call for that box finds it and draws
 * the field instead of the drag. What is typed goes through parse_term before it reaches the
 * caller's term, and the entry is removed whether the text was taken, refused or dropped.
 */
#include "gui/widgets/term_box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"

namespace gui {

namespace {

// The one typed entry a term box may have open: the box's id and its text.
struct OpenTerm {
    ImGuiID box = 0;
    // Room for the 20 digits of the largest 64-bit value and the closing zero.
    std::array<char, 32> text{};
    bool focus = true;  // to take the keyboard in its first pass
    bool was_active = false;
};

ImGuiID open_term_key() { return make_id("open_term_box"); }

std::string_view without_blanks(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Signs, points and inner blanks are refused since each character has to be a digit. Leading zeros
// pass: "007" gives 7. With a max of 16384, "16385" stands at 1638 after four digits and is
// refused on the fifth.
std::expected<std::uint64_t, std::string> parse_term(std::string_view text, std::uint64_t max) {
    const std::string_view digits = without_blanks(text);
    const auto refuse = [&] {
        return std::unexpected("Not taken  \u00B7  " + std::string(digits) + ": a ratio term is a whole number from 1 to " +
                               std::to_string(max));
    };
    if (digits.empty()) return refuse();
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return refuse();
        // Past the limit before the next digit could wrap the sum.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max) return refuse();
    }
    // Zero is judged on the whole number, so the first digit of "05" does not refuse it.
    if (value == 0) return refuse();
    return value;
}

TermOutcome term_box(Context& context, const char* id, std::uint64_t& term, std::uint64_t max) {
    TermOutcome out;
    const std::string shown = std::to_string(term);
    // One zero for each digit of max, five at most: a max of 16384 measures "00000".
    const std::string widest(std::min<std::size_t>(std::to_string(max).size(), 5), '0');
    const float text = std::max(ImGui::CalcTextSize(widest.c_str()).x, ImGui::CalcTextSize(shown.c_str()).x);
    ImGui::SetNextItemWidth(std::ceil(text) + 2.0f * ImGui::GetStyle().FramePadding.x + 2.0f);
    const ImGuiID box = ImGui::GetID(id);
    Memory& memory = context.memory();
    if (OpenTerm* open = memory.get_temp<OpenTerm>(open_term_key()); open != nullptr && open->box == box) {
        ImGui::PushID(id);
        if (open->focus) {
            // Cleared at once, or the field would seize the keyboard in every pass.
            open->focus = false;
            ImGui::SetKeyboardFocusHere();
        }
        const bool enter = ImGui::InputText("##entry", open->text.data(), open->text.size(),
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        // Asks about the item drawn last, so it has to follow the field directly.
        const bool left = ImGui::IsItemDeactivated();
        // An entry that lost the keyboard while its box was not drawn ends
        // with nothing taken.
        const bool stale = open->was_active && !ImGui::IsItemActive() && !left;
        // Updated after the stale test, which needs the state of the earlier passes.
        open->was_active = open->was_active || ImGui::IsItemActive();
        ImGui::PopID();
        const bool dropped = context.key_pressed(Key::Escape) || stale;
        // Return takes the text even in a pass that also counts as dropped.
        if (enter || (left && !dropped)) {
            if (const auto typed = parse_term(open->text.data(), max)) {
                out.changed = *typed != term;
                term = *typed;
            } else {
                out.refusal = typed.error();
            }
        }
        // Comes last because the text above is read in place from the stored entry.
        if (enter || left || dropped) memory.remove<OpenTerm>(open_term_key());
        return out;
    }
    std::uint64_t v = term;
    const std::uint64_t lo = 1;
    // The floor gives way to the growing speed at a term of 1024.
    const float speed = std::max(0.25f, static_cast<float>(term) / 4096.0f);
    if (ImGui::DragScalar(id, ImGuiDataType_U64, &v, speed, &lo, &max, "%llu", ImGuiSliderFlags_NoInput)) {
        // std::clamp needs its bounds in order, so max has to be at least 1.
        term = std::clamp<std::uint64_t>(v, lo, max);
        out.changed = true;
    }
    // The toolkit's drag moves the value once the pointer went half its drag
    // threshold: a release short of that was a click.
    if (ImGui::IsItemDeactivated() && !ImGui::IsMouseDragPastThreshold(0, ImGui::GetIO().MouseDragThreshold * 0.5f)) {
        OpenTerm entry{box};
        std::snprintf(entry.text.data(), entry.text.size(), "%llu", static_cast<unsigned long long>(term));
        memory.insert_temp<OpenTerm>(open_term_key(), entry);
        context.hold_typing();
        context.request_repaint();
    }
    return out;
}

bool is_typing_term(Context& context) { return context.memory().get_temp<OpenTerm>(open_term_key()) != nullptr; }

}  // namespace gui

/*
 * Wraps the ImGui calls for the library's labels, text fields and gold buttons. Each helper pops
 * every font, colour and style variable it pushed before it returns, so the caller's style is
 * untouched.
 */
#include "gui/library/library_widgets.h"

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

// ImGui calls this when the typed text needs another length. Resizing may move the string's
// storage, so `Buf` has to be pointed at it again or ImGui would go on writing to the old place.
int resize_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

}  // namespace

ImVec4 im_colour(Color32 c) { return ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a)); }

void library_text(Context& context, std::string_view text, float size, Color32 colour, bool wrap) {
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(colour));
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

bool library_text_field(const char* id, std::string& text, float width, const char* hint) {
    ImGui::SetNextItemWidth(width);
    // The size passed counts the terminating zero, hence one more than the capacity: a string with
    // room for 15 characters offers 16 bytes.
    return ImGui::InputTextWithHint(id, hint != nullptr ? hint : "", text.data(), text.capacity() + 1,
                                    ImGuiInputTextFlags_CallbackResize, resize_callback, &text);
}

bool filled_button(Context& context, const char* label) {
    const auto& pal = gui_theme::palette();
    ImGui::PushStyleColor(ImGuiCol_Button, im_colour(pal.gold));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, im_colour(pal.gold));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, im_colour(pal.gold));
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(gui_theme::DARK_INK));
    ImGui::PushStyleColor(ImGuiCol_Border, im_colour(pal.gold));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushFont(context.fonts().font({10.5f, PROPORTIONAL}));
    const bool clicked = ImGui::Button(label);
    ImGui::PopFont();
    // The counts must match the pushes above, two variables and five colours, or ImGui's style
    // stacks go out of step.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    return clicked;
}

}  // namespace gui

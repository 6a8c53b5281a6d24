// A headless editor that draws one panel over its whole window in the
// instrument's look: the panels' frame tests share it and add what their
// panel needs.
#pragma once

#include <optional>

#include <imgui.h>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui_theme/theme.h"

namespace gui_test {

struct PanelWindowEditor : framework::Editor {
    // `padding`: the window's inner padding; none keeps the style's.
    PanelWindowEditor(framework::WindowSize initial, std::optional<ImVec2> padding)
        : size(initial), padding_(padding) {}

    framework::WindowSize window_size() const override { return size; }
    void window_resized(framework::WindowSize s) override { size = s; }
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(context.screen_size());
        if (padding_) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, *padding_);
        ImGui::Begin("##panel_window", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        if (padding_) ImGui::PopStyleVar();
        draw(context);
        ImGui::End();
        after(context);
    }
    void window_closed() override {}

    // The panel, inside the window.
    virtual void draw(gui::Context& context) = 0;
    // What the test draws over the window, after it.
    virtual void after(gui::Context&) {}

    framework::WindowSize size;

private:
    std::optional<ImVec2> padding_;
};

}  // namespace gui_test

// The view panel drawn in scripted passes without a window: the centre
// region's size at 1180 x 760, the theme's fonts, a recording parameter
// setter, the command ring and a live renderer on a fake GPU.
#pragma once

#include <memory>

#include <imgui.h>

#include "gui/context.h"
#include "gui/shell/main_layout.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/view/fake_gpu.h"
#include "gui/view/view_geometry.h"
#include "gui/view/view_panel.h"
#include "gui/widgets/widget_harness.h"
#include "gui_theme/theme.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace view_test {

inline const ImVec2 CENTRE_SIZE{576.0f, 632.0f};

struct ViewRig {
    gui_test::EditorHome home;
    std::shared_ptr<FakeGpu> fake = std::make_shared<FakeGpu>();
    params::TesseluneParams params;
    audio::dsp::GpuData gpu;
    // The data block the panel reads: the rig's own, or one a test lends.
    audio::dsp::GpuData* data = &gpu;
    audio::state::MetaTuningQueue ring;
    test_support::RecordingParamSetter setter;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<renderer::LiveRenderer> live = fake_live_renderer(fake);
    widget_test::Harness h;
    // Through the main layout (the plate-only view and its Escape).
    bool layout = false;
    gui::ViewCaptures* captures = &gui::no_view_captures();

    explicit ViewRig(ImVec2 screen = CENTRE_SIZE, bool delivers = true) : h(screen), screen_(screen) {
        fake->delivers = delivers;
        gui_theme::install_fonts(h.context);
        pass();
        pass();
    }
    ~ViewRig() { live.reset(); }

    gui::ViewPanelState& view() { return gui::view_panel_state(*state); }

    // One pass of the panel over the whole screen (the plate-only view goes
    // through the main layout, which takes Escape).
    gui::FullOutput pass() {
        const gui::ViewShared shared{setter, params, *data, *live, ring, *captures, {}};
        return h.pass([&](gui::Context& c) {
            if (layout) {
                gui::LayoutPanels panels;
                panels.centre = [&](gui::Context& cc, const gui::Rect& area, bool plate_only) {
                    gui::render_center_panel(cc, area, *state, shared, plate_only);
                };
                std::optional<framework::WindowSize> requested;
                gui::render_main_layout(c, state->plate_only, {}, panels, requested);
                return;
            }
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::SetNextWindowSize(screen_);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
            ImGui::Begin("##view_rig", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBackground);
            ImGui::PopStyleVar();
            gui::render_center_panel(c, gui::Rect{{0.0f, 0.0f}, screen_}, *state, shared, false);
            ImGui::End();
        });
    }
    void move(ImVec2 p) {
        h.move(p);
        pass();
    }
    void press(ImVec2 p) {
        move(p);
        h.button(true);
        pass();
    }
    void release() {
        h.button(false);
        pass();
    }
    void click(ImVec2 p) {
        press(p);
        release();
    }
    void double_click(ImVec2 p) {
        click(p);
        h.button(true);
        pass();
        release();
    }
    // A press at `from`, moves in `steps`, a release at `to`.
    void drag(ImVec2 from, ImVec2 to, int steps = 6) {
        press(from);
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            move({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
        }
        release();
    }
    int begins(const framework::Param& p) const {
        int n = 0;
        for (const auto& c : setter.calls) n += c.op == test_support::RecordingParamSetter::Op::Begin && c.param == &p;
        return n;
    }
    int ends(const framework::Param& p) const {
        int n = 0;
        for (const auto& c : setter.calls) n += c.op == test_support::RecordingParamSetter::Op::End && c.param == &p;
        return n;
    }

private:
    ImVec2 screen_;
};

}  // namespace view_test

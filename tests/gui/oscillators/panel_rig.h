// The oscillator panel or the keyboard panel drawn in a headless frame
// against a recording parameter setter and the command ring, and a way to
// find a control by moving the pointer until it is hovered.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/keyboard/keyboard_panel.h"
#include "gui/memory.h"
#include "gui/oscillators/osc_panel.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/window_rig.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace gui_test {

struct PanelRig : WindowRig {
    EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    bool keyboard = false;

    PanelRig() : WindowRig({250.0f, 900.0f}) {
        state->prefs.drawers_open = 0;
        state->reload_osc_edit(false);
    }

    bool fixed() const { return params->fixed_mode.is_on(); }
    bool meta() const { return params->meta_mode.is_on() && !fixed(); }

    void draw(gui::Context& c) override {
        // The frame reloads the edit copy before the panels every pass.
        state->reload_osc_edit(meta());
        if (keyboard) {
            gui::render_keyboard_panel(c, setter, *state, *params, ring, fixed(), meta());
        } else {
            gui::render_left_panel(c, {{0.0f, 0.0f}, size}, setter, *state, params, {}, ring, fixed(), meta());
        }
    }

    // The first pointer position along x from y0 to y1 where `found` holds.
    std::optional<ImVec2> scan(float x, float y0, float y1, const std::function<bool()>& found, float step = 3.0f) {
        for (float y = y0; y <= y1; y += step) {
            move({x, y});
            if (found()) return ImVec2{x, y};
        }
        return std::nullopt;
    }
    std::optional<ImVec2> find_id(float x, float y0, float y1, ImGuiID id) {
        return scan(x, y0, y1, [&] { return hovered_id() == id; });
    }
    // A drawer's header, by its bit.
    std::optional<ImVec2> drawer_header(std::uint32_t bit) {
        return find_id(120.0f, 0.0f, size.y, gui::id_with(gui::make_id("osc_drawer"), bit));
    }
    // A knob below `y0` on the vertical line x (knobs show the vertical resize pointer).
    std::optional<ImVec2> knob_below(float x, float y0) {
        return scan(x, y0, y0 + 200.0f, [&] { return last.platform.cursor == gui::CursorIcon::ResizeVertical; });
    }
    std::vector<audio::state::MetaTuningMessage> sent() { return test_support::drain(ring); }
};

}  // namespace gui_test

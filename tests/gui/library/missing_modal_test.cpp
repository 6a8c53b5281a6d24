// The missing-content dialog through the frame's steps: shown while a
// preset is held back, its package link opening the encoded address,
// Escape and a click beside it cancelling with the shared state untouched,
// and "Load anyway" handing the preset over.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>

#include "audio/state/tesselune_state.h"
#include "framework/editor.h"
#include "gui/context.h"
#include "gui_theme/theme.h"
#include "platform/headless_host.h"
#include "gui/library/missing_modal.h"
#include "gui/shell/frame.h"
#include "record/json_writer.h"
#include "../shell/frame_rig.h"

namespace {

// Serialises a snapshot of the shared state to compact JSON, so that two moments can be compared
// as plain strings. A field that write_json leaves out would not show in such a comparison.
std::string state_text(params::TesseluneParams& p) {
    record::Writer w(record::Style::Compact);
    audio::state::write_json(w, p.state.read());
    return w.take();
}

// The third member of each missing entry is a wavetable index, and custom slots start at 4: 5
// means slot 1 and 6 means slot 2. Two entries share index 5, so one slot has two missing names.
// Slot 1 also has a table and a package path, which lets a test see that the path survives
// loading.
gui::PendingMissingPreset held_back() {
    gui::PendingMissingPreset p;
    p.path = "/presets/Glass Harp.tsl2";
    p.engine.base_note = 57;
    p.engine.custom_wavetables[1] = std::vector<float>(2048, 0.5f);
    p.engine.custom_wavetable_paths[1] = "pack:dusk tables/a b.wav";
    p.missing = {{"dusk tables", "Bell", 5}, {"dusk tables", "Wind", 5}, {"aa.pack", "Reed", 6}};
    return p;
}

// The move comes first, so the pointer is already at the spot when the button event is handled.
// Without `pressed` the input only hovers; true adds a press and false a release, both at the same
// position because `e` is reused.
gui::RawInput pointer(ImVec2 at, std::optional<bool> pressed = std::nullopt) {
    gui::RawInput input;
    gui::InputEvent e;
    e.type = gui::InputEvent::Type::PointerMoved;
    e.pos = at;
    input.events.push_back(e);
    if (pressed) {
        e.type = gui::InputEvent::Type::PointerButton;
        e.pressed = *pressed;
        input.events.push_back(e);
    }
    return input;
}

// FindWindowByName searches the current ImGui context, hence make_current first. ImGui takes the
// window's id from the part after ###. The result is null until the window has been created once,
// and a window that is no longer shown is still found, so callers check Active as well.
ImGuiWindow* dialog_window(gui::Context& context) {
    context.make_current();
    return ImGui::FindWindowByName("Missing package content###missing_package_content");
}

TEST(MissingModal, PageAddressesAreEncoded) {
    EXPECT_EQ(gui::pack_page_url("orvenmark.dusk-tables_2"), "https://orvenmark.example/packs/orvenmark.dusk-tables_2");
    // The slashes become %2F, so "../" in a package name stays inside one path segment, and ? and
    // # cannot start a query or fragment.
    EXPECT_EQ(gui::pack_page_url("a b/../?x#y"), "https://orvenmark.example/packs/a%20b%2F..%2F%3Fx%23y");
    // Encoding works byte by byte: this one character is two bytes in UTF-8 and gives two escapes.
    EXPECT_EQ(gui::pack_page_url("\u00e9"), "https://orvenmark.example/packs/%C3%A9");
}

TEST(MissingModal, OnePackagesNamesShareALine) {
    EXPECT_EQ(gui::missing_names_line({"Wind", "Bell"}), "Wind \u00b7 Bell") << "list order";
    EXPECT_EQ(gui::missing_names_line({"Reed"}), "Reed");
    EXPECT_EQ(gui::missing_names_line({}), "");
}

// The dialog alone in a headless window, its width noted after each pass.
struct DialogEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {1180, 760}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        gui::missing_content_modal(context, inputs);
        const ImGuiWindow* w = dialog_window(context);
        // A window that exists but is inactive or hidden counts as not shown, because ImGui can
        // keep a new window hidden while it measures its content.
        widths.push_back(w != nullptr && w->Active && !w->Hidden ? w->Size.x : -1.0f);
        // Worked out after apply_style, since the padding comes from the style: 430 of content
        // plus the padding on both sides.
        full_width = 430.0f + 2.0f * ImGui::GetStyle().WindowPadding.x;
    }
    void window_closed() override {}

    gui::MissingDialogInputs inputs = [] {
        gui::MissingDialogInputs in;
        in.preset_stem = "Glass Harp";
        in.names_by_pack = {{"dusk tables", {"Bell", "Wind"}}, {"aa.pack", {"Reed"}}};
        return in;
    }();
    std::vector<float> widths;  // -1 where the pass showed no dialog
    float full_width = 0.0f;
};

TEST(MissingModal, TheDialogIsFullWidthFromItsFirstPass) {
    DialogEditor editor;
    // The editor is declared before the host, so it is destroyed after it.
    auto host = platform::HeadlessHost::create(editor, {1180.0f, 760.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    int shown = 0;
    for (int pass = 0; pass < 4; ++pass) {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
        // Exactly one update per tick, so the last width belongs to this pass.
        ASSERT_EQ(editor.widths.size(), static_cast<std::size_t>(pass + 1));
        if (editor.widths.back() < 0.0f) continue;
        if (shown++ == 0) {
            const auto saved = (*host)->save_png((folder / "missing_dialog_first_pass.png").string());
            ASSERT_TRUE(saved) << saved.error();
        }
        EXPECT_FLOAT_EQ(editor.widths.back(), editor.full_width)
            << "pass " << pass;
    }
    // Passes without the dialog are skipped above, so this keeps the test from succeeding when it
    // never appeared.
    EXPECT_GE(shown, 2);
}

// Windows that first show in the dialog's first pass (About and Options,
// opened in that pass) go behind it. Drawn after the dialog, they made the
// toolkit abort: a new window looks for the modal it goes behind, and a
// modal in its first pass is not found.
TEST(MissingModal, WindowsOpeningInItsFirstPassGoBehindIt) {
    gui_test::FrameRig rig;
    const auto pass = [&] {
        rig.time += 1.0 / 60.0;
        gui::RawInput input;
        input.time_s = rig.time;
        input.screen_size_points = {1180.0f, 760.0f};
        (void)rig.context.run(input, [&](gui::Context& c) { gui::render(c, rig.setter, *rig.state, rig.shared); });
    };
    // These passes run before anything is opened, so the dialog and the two windows all first show
    // in the same later pass.
    pass();
    pass();
    rig.state->mailboxes->preset_missing_pending.put(held_back());
    rig.state->about_open = true;
    rig.state->options_open = true;
    pass();
    pass();
    ASSERT_TRUE(rig.state->pending_missing);
    ImGuiWindow* dialog = dialog_window(rig.context);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Active);
    const ImGuiWindow* options = ImGui::FindWindowByName("OPTIONS \u00B7 PR\u00C6FERENTIA###options_window");
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->Active);
    const ImVector<ImGuiWindow*>& order = ImGui::GetCurrentContext()->Windows;  // back to front
    // A higher index is nearer the front. Both windows were checked for null above, so both
    // searches find an entry.
    EXPECT_GT(order.index_from_ptr(std::find(order.begin(), order.end(), dialog)),
              order.index_from_ptr(std::find(order.begin(), order.end(), options)))
        << "the dialog is in front";
}

TEST(MissingModal, LinksOpenAndEscapeOrABesideClickCancel) {
    for (const bool by_escape : {true, false}) {
        SCOPED_TRACE(by_escape ? "Escape" : "a click beside it");
        gui_test::FrameRig rig;
        // Taken before the preset is put in the mailbox, so the later comparison covers the whole
        // time it was held back.
        const std::string before = state_text(rig.params());
        rig.state->mailboxes->preset_missing_pending.put(held_back());
        rig.frame();
        rig.frame();
        ASSERT_TRUE(rig.state->pending_missing);
        ImGuiWindow* w = dialog_window(rig.context);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->Active);

        // The first control from the top is the first package's link ("aa.pack").
        std::optional<ImVec2> link;
        // Walks down in steps of 3, just inside the left padding, until a control reports hover.
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && !link; y += 3.0f) {
            const ImVec2 at{w->Pos.x + ImGui::GetStyle().WindowPadding.x + 12.0f, y};
            rig.frame(pointer(at));
            rig.context.make_current();
            // ImGui fills HoveredIdPreviousFrame when the next frame starts, so the point kept can
            // lie a step beyond the first one that hovered.
            if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame != 0) link = at;
        }
        ASSERT_TRUE(link);
        rig.frame(pointer(*link, true));
        // Press and release go in separate frames, and the open request is read from the output of
        // the release frame.
        const gui::FullOutput out = rig.frame(pointer(*link, false));
        ASSERT_EQ(out.platform.open.size(), 1u);
        // The held preset lists "aa.pack" last, yet its link is on top: the dialog does not follow
        // the order of the missing entries.
        EXPECT_EQ(out.platform.open[0].target, "https://orvenmark.example/packs/aa.pack");
        EXPECT_TRUE(rig.state->pending_missing) << "links leave the dialog open";

        if (by_escape) {
            rig.stroke(gui::Key::Escape, {});
        } else {
            // A point 20 up and left of the dialog's corner is outside it.
            rig.frame(pointer({w->Pos.x - 20.0f, w->Pos.y - 20.0f}, true));
            rig.frame(pointer({w->Pos.x - 20.0f, w->Pos.y - 20.0f}, false));
        }
        EXPECT_FALSE(rig.state->pending_missing);
        // One more frame gives a wrongly handed-over preset the chance to reach the shared state
        // before it is compared.
        rig.frame();
        EXPECT_EQ(state_text(rig.params()), before);
        EXPECT_FALSE(rig.state->mailboxes->preset_loaded.has_value());
        EXPECT_EQ(rig.state->wt_labels, (gui::MissingMarks{}));
    }
}

TEST(MissingModal, LoadAnywayPlaysTheHeldPresetAndMarksItsSlot) {
    gui_test::FrameRig rig;
    rig.state->mailboxes->preset_missing_pending.put(held_back());
    rig.frame();
    rig.frame();
    ImGuiWindow* w = dialog_window(rig.context);
    ASSERT_NE(w, nullptr);
    // "Load anyway" is the first control from the bottom.
    std::optional<ImVec2> load;
    // The same search as for the link, but upwards from just above the bottom edge.
    for (float y = w->Pos.y + w->Size.y - 2.0f; y > w->Pos.y && !load; y -= 3.0f) {
        const ImVec2 at{w->Pos.x + ImGui::GetStyle().WindowPadding.x + 12.0f, y};
        rig.frame(pointer(at));
        rig.context.make_current();
        if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame != 0) load = at;
    }
    ASSERT_TRUE(load);
    rig.frame(pointer(*load, true));
    rig.frame(pointer(*load, false));
    // After the release, one more frame runs before the hand-over is checked.
    rig.frame();
    EXPECT_FALSE(rig.state->pending_missing);
    EXPECT_EQ(rig.params().state.read().base_note, 57);
    EXPECT_EQ(rig.state->engine.custom_wavetable_paths[1], "pack:dusk tables/a b.wav");
    // Index 5 marks slot 1 and index 6 slot 2, each with its package's name; the two entries for
    // slot 1 leave a single mark.
    EXPECT_EQ(rig.state->wt_labels, (gui::MissingMarks{std::nullopt, "dusk tables", "aa.pack", std::nullopt}));
    ASSERT_TRUE(rig.state->loaded_preset);
    // The name is the stem of the held path: "/presets/Glass Harp.tsl2" gives "Glass Harp".
    EXPECT_EQ(rig.state->loaded_preset->second, "Glass Harp");
}

}  // namespace

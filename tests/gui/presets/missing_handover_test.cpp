// The missing-content dialog's hand-over: what the dialog is given, and
// what "Load anyway" and closing do with the held-back preset.
#include "gui/presets/missing_handover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/state/gui_state.h"
#include "../state/editor_home.h"
#include "../widgets/widget_harness.h"

namespace {

// The home comes first, so it goes last: the editor state's own workers
// write into it until the state has joined them.
struct Rig {
    // The number in each entry is its slot. Slots 5 and 7 come out as marks 1 and 3, so the marks
    // begin at slot 4, and slot 2 gets none. Slot 5 is listed twice to show which entry wins.
    void hold_back() {
        gui::PendingMissingPreset p;
        p.path = "/presets/Glass Harp.tslpreset";
        p.engine.base_note = 57;
        p.missing = {{"pack.a", "Bell", 5}, {"pack.b", "Reed", 5}, {"pack.c", "Choir", 2}, {"pack.a", "Wind", 7}};
        state.pending_missing = std::move(p);
    }

    // Runs one pass of the step with a callback in place of the drawn dialog; `load` and `close`
    // are the buttons pressed in that frame.
    gui::FullOutput frame(bool load, bool close) {
        return h.pass([&](gui::Context& c) {
            gui::missing_content_step(
                c, state,
                [&](gui::Context&, gui::MissingDialogInputs& in) {
                    // Copied before the answers are written, so `seen` holds only what the step
                    // handed over.
                    seen = in;
                    in.open_urls.push_back("https://example.invalid/pack.a");
                    in.load_anyway = load;
                    in.close = close;
                },
                targets());
        });
    }

    // The targets point at this rig's own members, so they are valid only while the rig lives.
    gui::LoadAnywayTargets targets() {
        gui::LoadAnywayTargets t;
        t.store_engine = [&](audio::state::TesseluneState s) { stored = std::move(s); };
        t.mailboxes = &mailboxes;
        t.state_revision = &revision;
        return t;
    }

    gui_test::EditorHome home;
    gui::GuiState state;
    widget_test::Harness h;
    gui::Mailboxes mailboxes;
    // Starts at 4 so that one step (5) differs both from no change and from a counter reset to 1.
    std::atomic<std::uint64_t> revision{4};
    std::optional<audio::state::TesseluneState> stored;
    gui::MissingDialogInputs seen;
};

TEST(MissingContentHandover, LoadAnywayLoadsThePresetAndMarksTheSlots) {
    Rig rig;
    rig.hold_back();
    const gui::FullOutput out = rig.frame(true, false);
    EXPECT_EQ(rig.seen.preset_stem, "Glass Harp");
    // Bell (slot 5) and Wind (slot 7) stand apart in the list, yet are grouped under their shared
    // pack in list order.
    EXPECT_EQ(rig.seen.names_by_pack.at("pack.a"), (std::vector<std::string>{"Bell", "Wind"}));
    ASSERT_EQ(out.platform.open.size(), 1u);
    EXPECT_EQ(out.platform.open[0].target, "https://example.invalid/pack.a");

    EXPECT_FALSE(rig.state.pending_missing.has_value());
    ASSERT_TRUE(rig.stored.has_value());
    EXPECT_EQ(rig.stored->base_note, 57);
    EXPECT_EQ(rig.revision.load(), 5u);
    EXPECT_EQ(rig.mailboxes.preset_loaded.take()->path, std::filesystem::path("/presets/Glass Harp.tslpreset"));
    const auto marks = rig.mailboxes.preset_missing_marks.take();
    ASSERT_TRUE(marks.has_value());
    EXPECT_EQ((*marks)[1], std::optional<std::string>("pack.b")) << "the later entry for slot 5 wins";
    EXPECT_EQ((*marks)[3], std::optional<std::string>("pack.a"));
    EXPECT_FALSE((*marks)[0].has_value());
    EXPECT_FALSE((*marks)[2].has_value());
}

TEST(MissingContentHandover, CloseDropsThePresetAndWaitingKeepsIt) {
    Rig rig;
    rig.hold_back();
    rig.frame(false, false);
    EXPECT_TRUE(rig.state.pending_missing.has_value()) << "the dialog stays while nothing is chosen";
    // The same held-back preset is still there for this second frame, which now closes the dialog.
    // Nothing is stored and the revision stays at 4.
    rig.frame(false, true);
    EXPECT_FALSE(rig.state.pending_missing.has_value());
    EXPECT_FALSE(rig.stored.has_value());
    EXPECT_EQ(rig.revision.load(), 4u);
    EXPECT_FALSE(rig.mailboxes.preset_loaded.has_value());
}

}  // namespace

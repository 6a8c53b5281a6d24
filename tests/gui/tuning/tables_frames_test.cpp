// Tables applied inside running editor frames: the shared state, the undo
// history and the command ring see them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../shell/frame_rig.h"
#include "gui/tuning/tables.h"
#include "gui/tuning/tabulae_page.h"
#include "paths/paths.h"

namespace {

using audio::state::MetaTuningMessage;
using audio::state::TuningTable;
using gui::Key;
using gui::Modifiers;

// Key k gets start + k Hz, so no two keys are alike and a shifted or swapped key shows up;
// ramp(100.0) holds 169 Hz at key 69.
TuningTable ramp(double start) {
    TuningTable t;
    for (std::size_t k = 0; k < t.hz.size(); ++k) t.hz[k] = start + static_cast<double>(k);
    return t;
}

std::vector<MetaTuningMessage::SetTuningTable> tables_in(std::vector<MetaTuningMessage> messages) {
    std::vector<MetaTuningMessage::SetTuningTable> out;
    for (auto& m : messages) {
        if (auto* t = std::get_if<MetaTuningMessage::SetTuningTable>(&m.payload)) out.push_back(*t);
    }
    return out;
}

audio::state::TesseluneState shared_state(gui_test::FrameRig& rig) {
    audio::state::TesseluneState copy;
    rig.params().state.with_read([&](const audio::state::TesseluneState& s) { copy = s.clone(); });
    return copy;
}

TEST(TablesInFrames, NamesReachTheSharedStateAndSurviveUndoAndARestore) {
    gui_test::FrameRig rig;
    rig.frame();
    // Mask 0b0101 sets bits 0 and 2. Oscillator 1 is checked too, since it must stay unnamed.
    gui::apply_table_to(*rig.state, *rig.shared.ring, ramp(100.0), 0b0101, "First");
    rig.frame();
    rig.frame();
    auto shared = shared_state(rig);
    EXPECT_EQ(shared.tuning_label[0], "First");
    EXPECT_EQ(shared.tuning_label[1], std::nullopt);
    EXPECT_EQ(shared.tuning_label[2], "First");
    EXPECT_EQ(shared.tuning[2], ramp(100.0));

    gui::apply_table_to(*rig.state, *rig.shared.ring, ramp(200.0), 0b0001, "Second");
    rig.frame();
    rig.frame();
    EXPECT_EQ(shared_state(rig).tuning_label[0], "Second");
    rig.stroke(Key::Z, Modifiers{.ctrl = true});
    rig.frame();
    EXPECT_EQ(rig.state->engine.tuning_label[0], "First");
    EXPECT_EQ(rig.state->engine.tuning[0], ramp(100.0));
    EXPECT_EQ(shared_state(rig).tuning_label[0], "First");

    // The host restores a state: the working copy takes its names too.
    rig.params().state.with_write([](audio::state::TesseluneState& s) { s.tuning_label[3] = "Restored"; });
    // The revision goes up after the write, so a frame that notices the new number finds the new
    // label already in place.
    rig.params().state_revision.fetch_add(1);
    rig.frame();
    EXPECT_EQ(rig.state->engine.tuning_label[3], "Restored");
    EXPECT_EQ(rig.state->engine.tuning_label[2], "First");
}

TEST(TablesInFrames, ATableTheFullRingRefusedArrivesOnceItDrains) {
    gui_test::FrameRig rig;
    rig.frame();
    rig.sent();
    // Fills the ring until it refuses a push. ClearKey messages are used because tables_in skips
    // them, which leaves only real tables to count.
    while (rig.shared.ring->push(MetaTuningMessage{MetaTuningMessage::ClearKey{1}})) {
    }
    gui::apply_table_to(*rig.state, *rig.shared.ring, ramp(60.0), 0b0010, "Late");
    rig.frame();  // still full
    // This drain does two jobs: it shows that no table got in while the ring was full, and it
    // makes room for the next frame to deliver the one still owed.
    EXPECT_TRUE(tables_in(rig.sent()).empty());
    rig.frame();
    auto tables = tables_in(rig.sent());
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].osc, 1u);
    EXPECT_EQ(tables[0].hz, ramp(60.0).hz);
    // A further frame must send nothing: a delivered table is no longer owed.
    rig.frame();
    EXPECT_TRUE(tables_in(rig.sent()).empty()) << "sent once";
}

}  // namespace

// The undo history: one entry per drag, at most 64, the redo tail dropped by
// a new edit, what an undo restores (and what it keeps), and the six
// settling steps after it.
#include "gui/state/undo.h"

#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "gui/state/editor_home.h"
#include "support/recording_ring.h"

namespace {

// These tests play editor frames against the undo history: a test edits the host parameters or the
// engine's working copy, runs frame(), and then reads the entries and the cursor. The first
// frame() of a test stores the starting entry, so later edits have something to differ from. Host
// edits are noticed on their own, while engine edits count only if undo_check_engine is set before
// the frame. undo_step and redo_step move the cursor and write an entry back, and the six frames
// after that settle the values instead of recording new entries.
class Undo : public ::testing::Test {
protected:
    // Declared first, so it is constructed before state and params and destroyed after them.
    gui_test::EditorHome home;
    gui::GuiState state;
    params::TesseluneParams params;

    // A bare frame() has the pointer released, which lets a change become an entry; frame(true)
    // holds the change back, as during a drag.
    void frame(bool pointer_held = false) { gui::undo_commit(state, params, pointer_held); }
    // A change of the host snapshot, as a panel's knob makes it.
    void move_reverb_mix(float v) { params.reverb_mix.set_plain(v); }
};

TEST_F(Undo, OneEntryPerDragAndNoneWithoutChange) {
    frame();
    ASSERT_EQ(state.undo_history.size(), 1u) << "the first frame stores the first entry";
    EXPECT_EQ(state.undo_cursor, 0u);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(state.undo_history.size(), 1u);

    // The mix climbs from 0.01 to 0.20 with the knob held. An entry per changed frame would make
    // 21 of them.
    for (int i = 1; i <= 20; ++i) {
        move_reverb_mix(0.01f * static_cast<float>(i));
        frame(true);  // the knob is held
    }
    EXPECT_EQ(state.undo_history.size(), 1u);
    // Two released frames but one new entry: the drag is stored once, with its last value, 20 *
    // 0.01 = 0.2.
    frame();  // released
    frame();
    ASSERT_EQ(state.undo_history.size(), 2u);
    EXPECT_EQ(state.undo_cursor, 1u);
    EXPECT_FLOAT_EQ(state.undo_history[1].host.reverb->mix, 0.2f);
}

TEST_F(Undo, EngineEditsCountOnlyWhileTheCheckIsAsked) {
    frame();
    state.engine.quick[0].gain = 0.125f;
    frame();
    EXPECT_EQ(state.undo_history.size(), 1u) << "without the check the engine state counts as equal";
    state.undo_check_engine = true;
    frame();
    EXPECT_EQ(state.undo_history.size(), 2u);
    // The commit clears the request, so each later engine edit has to set it again.
    EXPECT_FALSE(state.undo_check_engine);
    EXPECT_EQ(state.undo_history[1].state.quick[0].gain, 0.125f);
}

TEST_F(Undo, HistoryKeeps64AndANewEditDropsTheRedoTail) {
    frame();
    // The starting entry and 64 edits make 65 states. Dropping the oldest leaves the edit with i =
    // 1 in front, hence 0.01 there and index 63 for the newest.
    for (int i = 1; i <= 64; ++i) {
        move_reverb_mix(static_cast<float>(i) / 100.0f);
        frame();
    }
    ASSERT_EQ(state.undo_history.size(), 64u) << "65 distinct states, the oldest dropped";
    EXPECT_EQ(state.undo_cursor, 63u);
    EXPECT_FLOAT_EQ(state.undo_history.front().host.reverb->mix, 0.01f);

    gui::undo_step(state, params);
    // Six frames use up the settling countdown before the next undo. The cursor goes from 63 to 62
    // to 61 and the frames themselves don't move it.
    for (int i = 0; i < 6; ++i) frame();
    gui::undo_step(state, params);
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(state.undo_cursor, 61u);
    EXPECT_EQ(state.undo_history.size(), 64u) << "undo keeps the newer entries for redo";
    // Undo wrote the host values back through the next frame's list.
    ASSERT_TRUE(state.pending_param_values.has_value());

    move_reverb_mix(0.9f);
    frame();
    // Entries 0 to 61 stay, 62 and 63 go, and the new edit becomes entry 62, which makes 63 in
    // all.
    EXPECT_EQ(state.undo_history.size(), 63u) << "two redo entries dropped, one added";
    EXPECT_EQ(state.undo_cursor, 62u);
    gui::redo_step(state, params);
    EXPECT_EQ(state.undo_cursor, 62u) << "nothing to redo";
}

TEST_F(Undo, ApplyRestoresTheStateWithTheTablesItsEntrySaw) {
    frame();
    // Entry 1: slot 6 holds "glass" and oscillator 2 plays it.
    state.engine.custom_wavetables[2] = std::vector<float>(2048, 0.5f);
    state.engine.custom_wavetable_names[2] = "glass";
    state.engine.custom_wavetable_paths[2] = "pads/glass.wav";
    state.engine.lfo_wavetables[1] = std::vector<float>(2048, 0.125f);
    // Index 6 selects custom_wavetables[2]; the two numberings are 4 apart.
    state.engine.quick[1].wavetable_idx = 6;
    state.engine.quick[1].gain = 0.33f;
    state.engine.mod_matrix[0].source = 3;
    state.undo_check_engine = true;
    frame();
    ASSERT_EQ(state.undo_history.size(), 2u);
    // Entry 2: the slot imported again with other samples, the LFO table gone.
    state.engine.custom_wavetables[2] = std::vector<float>(4096, -0.25f);
    state.engine.custom_wavetable_names[2] = "reed";
    state.engine.custom_wavetable_paths[2] = "reed.wav";
    state.engine.lfo_wavetables[1].reset();
    state.engine.quick[1].gain = 0.66f;
    state.undo_check_engine = true;
    frame();
    ASSERT_EQ(state.undo_history.size(), 3u);
    // The shared state now holds the newest edit, gain 0.66 and "reed", so the older values read
    // after the undo must have come from the entry.
    params.state.replace(state.engine.clone());

    const std::uint64_t revision = params.state_revision.load();
    gui::undo_step(state, params);
    // A single undo publishes the engine state exactly once.
    EXPECT_EQ(params.state_revision.load(), revision + 1);
    audio::state::TesseluneState shared = params.state.read();
    EXPECT_EQ(shared.quick[1].gain, 0.33f);
    EXPECT_EQ(shared.quick[1].wavetable_idx, 6u);
    EXPECT_EQ(shared.mod_matrix[0].source, 3);
    EXPECT_EQ(shared.custom_wavetables[2], std::vector<float>(2048, 0.5f)) << "the samples slot 6 held then";
    EXPECT_EQ(shared.custom_wavetable_names[2], "glass");
    EXPECT_EQ(shared.custom_wavetable_paths[2], "pads/glass.wav");
    EXPECT_EQ(shared.lfo_wavetables[1], std::vector<float>(2048, 0.125f));
    EXPECT_TRUE(state.preset_modified);
    EXPECT_EQ(state.undo_countdown, 6);
    EXPECT_TRUE(state.mailboxes->preset_host_pending.has_value());
    // Each parameter in the map gets a pending value, not just those that differ from the present.
    EXPECT_EQ(state.pending_param_values->size(), params.param_map().size());
    // The entry's state holds no samples of its own; the entry keeps them apart.
    EXPECT_FALSE(state.undo_history[1].state.custom_wavetables[2].has_value());

    // No frame has run since the last undo, so this one steps from entry 1 to entry 0 while the
    // countdown is still at 6.
    gui::undo_step(state, params);
    shared = params.state.read();
    EXPECT_FALSE(shared.custom_wavetables[2].has_value()) << "the first entry saw an empty slot";
    EXPECT_FALSE(shared.custom_wavetable_names[2].has_value());
    EXPECT_FALSE(shared.lfo_wavetables[1].has_value());
    // Two redos lead from entry 0 back to entry 2. With no frames in between, no entry has been
    // captured again, so the 4096 imported samples must come back as stored.
    gui::redo_step(state, params);
    gui::redo_step(state, params);
    EXPECT_EQ(params.state.read().custom_wavetables[2], std::vector<float>(4096, -0.25f));
    EXPECT_EQ(params.state.read().custom_wavetable_names[2], "reed");
}

TEST_F(Undo, EntriesShareTheTablesTheySawInsteadOfCopyingThem) {
    // 131072 floats are 512 KiB at four bytes each, so 64 entries with copies of their own would
    // take 32 MiB.
    const std::vector<float> full(64 * 2048, 0.25f);
    state.engine.custom_wavetables[1] = full;
    std::vector<float> with_nan(2048, 0.5f);
    // NaN is unequal to itself, so comparing the samples with == would take this table for a new
    // one at each check.
    with_nan[7] = std::numeric_limits<float>::quiet_NaN();  // still the same table as itself
    state.engine.lfo_wavetables[0] = with_nan;
    frame();
    // 71 states pass through, so the front entry ends up as i = 7, captured before the first
    // reload at i = 10. The shared buffer therefore has to survive all seven reloads.
    for (int i = 1; i <= 70; ++i) {
        move_reverb_mix(static_cast<float>(i) / 100.0f);
        if (i % 10 == 0) {
            // A reload gives the working copy buffers of its own with the same samples.
            state.engine = state.engine.clone();
            state.undo_check_engine = true;
        }
        frame();
    }
    ASSERT_EQ(state.undo_history.size(), 64u) << "the bound holds";
    const gui::SharedSamples table = state.undo_history.front().custom_wavetables[1];
    const gui::SharedSamples lfo = state.undo_history.front().lfo_wavetables[0];
    ASSERT_TRUE(table && lfo);
    for (const gui::UndoSnapshot& entry : state.undo_history) {
        // This compares pointers, so equal samples in a second buffer would fail.
        EXPECT_EQ(entry.custom_wavetables[1], table) << "one buffer for every entry";
        EXPECT_EQ(entry.lfo_wavetables[0], lfo);
        EXPECT_FALSE(entry.custom_wavetables[0]);
    }
    // The loop above takes entries by reference and adds no owner. A count of 65 also shows that
    // nothing else holds on to the buffer.
    EXPECT_EQ(table.use_count(), 65) << "64 entries and this test";
    // With separate buffers, writing to the working copy can't change what the entries hold.
    EXPECT_NE(table->data(), state.engine.custom_wavetables[1]->data()) << "never the working copy's own buffer";

    // Other samples in the slot, under the same name, are a step of their own.
    state.engine.custom_wavetables[1] = std::vector<float>(2048, -1.0f);
    state.undo_check_engine = true;
    frame();
    ASSERT_EQ(state.undo_history.size(), 64u);
    EXPECT_NE(state.undo_history.back().custom_wavetables[1], table);
    EXPECT_EQ(*state.undo_history.back().custom_wavetables[1], std::vector<float>(2048, -1.0f));
    // Sharing works per slot: a new custom table leaves the LFO table's buffer shared.
    EXPECT_EQ(state.undo_history.back().lfo_wavetables[0], lfo);

    // Undo, then the re-capture after the settling steps, keep the buffer the entry had.
    gui::undo_step(state, params);
    // The working copy takes the restored table in a buffer of its own. Without this line it would
    // still hold the -1.0 samples when the entry is captured again.
    state.engine = params.state.read();
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(state.undo_history[state.undo_cursor].custom_wavetables[1], table);
    EXPECT_EQ(*params.state.read().custom_wavetables[1], full);
}

TEST_F(Undo, SixSettlingStepsAfterAnUndoThenTheEntryIsTakenAgain) {
    frame();
    move_reverb_mix(0.4f);
    frame();
    ASSERT_EQ(state.undo_history.size(), 2u);
    gui::undo_step(state, params);
    EXPECT_EQ(state.undo_cursor, 0u);
    // The mix runs from 0.50 to 0.54, a new value on each frame, which would add five entries if
    // settling didn't hold them back. The countdown falls from 6 to 1.
    for (int i = 0; i < 5; ++i) {
        move_reverb_mix(0.5f + 0.01f * static_cast<float>(i));  // values still travelling
        frame();
        EXPECT_EQ(state.undo_history.size(), 2u) << "step " << i;
        EXPECT_EQ(state.undo_countdown, 5 - i);
    }
    state.undo_check_engine = true;
    frame();  // the sixth: the entry at the cursor is captured afresh
    EXPECT_EQ(state.undo_countdown, 0);
    EXPECT_EQ(state.undo_history.size(), 2u);
    // Entry 0 now holds 0.54, the last value the loop set, instead of the mix it was first stored
    // with.
    EXPECT_FLOAT_EQ(state.undo_history[0].host.reverb->mix, 0.54f);
    EXPECT_FALSE(state.undo_check_engine);
    // The countdown is over, so this frame compares again. A stale entry 0 would differ from 0.54
    // and be followed by a new one.
    frame();
    EXPECT_EQ(state.undo_history.size(), 2u) << "the present equals the re-captured entry";
}

TEST_F(Undo, CameraIsNoPartOfUndo) {
    frame();
    state.view_yaw = 1.0f;
    state.view_lissajous = true;
    frame();
    EXPECT_EQ(state.undo_history.size(), 1u);
    // The snapshot has a field for the view, but an undo entry leaves it empty.
    EXPECT_FALSE(state.undo_history[0].host.view.has_value());
}

}  // namespace

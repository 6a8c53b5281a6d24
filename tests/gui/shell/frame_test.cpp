// The frame driver's order of steps, frame by frame: the first frame's
// reload with its wavetable messages, the mailboxes, host automation
// mirrored into the working copy, the shared-state sync, undo through the
// frame, and dropped WAV files.
#include "gui/shell/frame.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/shell/frame_rig.h"
#include "gui/state/undo.h"
#include "gui/top_bar/top_bar.h"
#include "preset/host_snapshot_base.h"
#include "preset/save.h"
#include "gui/presets/preset_actions.h"
#include "gui/presets/save_window.h"
#include "paths/paths.h"
#include "preset/load.h"

namespace {

namespace fs = std::filesystem;
using audio::state::MetaTuningMessage;
using audio::state::OscParam;
using Msg = MetaTuningMessage;
using Kinds = std::vector<std::uint8_t>;
using test_support::kinds;

constexpr std::uint8_t SET_QUICK = 0, SET_KEY = 1, RELOAD = 3, SET_OSC_WT = 9, SET_LFO_MODE = 11, SET_LFO_WT = 12;

TEST(Frame, FirstFrameReloadsAndSendsTheTablesInOrder) {
    gui_test::FrameRig rig;
    rig.params().state.with_write([](audio::state::TesseluneState& s) {
        s.custom_wavetables[1] = std::vector<float>(2048, 0.25f);  // slot 5
        s.custom_wavetables[2] = std::vector<float>(3000, 0.25f);  // slot 6: not whole frames, never sent
        s.custom_wavetables[3] = std::vector<float>(4096, 0.5f);   // slot 7
        s.lfo_wavetables[2] = std::vector<float>(2048, 0.1f);
        s.quick[0].gain = 0.3f;
    });
    rig.state->pending_lfo_wt_mode = 2;
    // Oscillator 1 waits for slot 5, whose import has just ended.
    rig.state->pending_wt_assign[1] = 1;
    rig.state->mailboxes->wt_imports_done = 0b0010;
    rig.frame();
    auto sent = rig.sent();
    // The tables are band-limited on a worker and follow once built: after
    // the reload, in this frame when the worker was quick, else in a later one.
    const Kinds first = kinds(sent);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(Kinds(first.begin(), first.begin() + 3), (Kinds{SET_LFO_MODE, SET_QUICK, RELOAD}));
    rig.state->workers.join_all();
    rig.frame();
    for (auto& m : rig.sent()) sent.push_back(std::move(m));
    ASSERT_EQ(kinds(sent), (Kinds{SET_LFO_MODE, SET_QUICK, RELOAD, SET_OSC_WT, SET_OSC_WT, SET_LFO_WT}));
    EXPECT_EQ(std::get<Msg::SetLfoMode>(sent[0].payload).lfo, 2);
    EXPECT_EQ(std::get<Msg::SetLfoMode>(sent[0].payload).mode, 4);
    EXPECT_EQ(std::get<Msg::SetQuick>(sent[1].payload).osc, 1u);
    const auto& whole = *std::get<Msg::ReloadFullState>(sent[2].payload).state;
    EXPECT_EQ(whole.quick[1].wavetable_idx, 5u) << "the assignment travels with the reload";
    EXPECT_EQ(whole.quick[0].gain, 0.3f);
    EXPECT_EQ(whole.lfo_mode[2], 4);
    EXPECT_FALSE(whole.custom_wavetables[1].has_value()) << "tables only through their own messages";
    EXPECT_EQ(std::get<Msg::SetOscWavetable>(sent[3].payload).slot, 5u);
    EXPECT_EQ(std::get<Msg::SetOscWavetable>(sent[4].payload).slot, 7u);
    EXPECT_EQ(std::get<Msg::SetLfoWavetable>(sent[5].payload).lfo, 2u);
    EXPECT_EQ(rig.state->engine.quick[0].gain, 0.3f);
    EXPECT_EQ(rig.state->last_state_revision, 0u);
    EXPECT_FALSE(rig.state->pending_wt_assign[1].has_value());
    EXPECT_FALSE(rig.state->sync_pending) << "the frame after the reload synced it";
    // The host's oscillator values now show the working copy.
    EXPECT_FLOAT_EQ(rig.params().osc[0].gain.plain(), 0.3f);
    ASSERT_TRUE(rig.state->applied_host_values.has_value());

    // The LFO mode and the assignment reached the shared state with the next frame.
    EXPECT_EQ(rig.params().state.read().quick[1].wavetable_idx, 5u);
    EXPECT_EQ(rig.params().state.read().lfo_mode[2], 4);

    // Reopening the window does not reload unless the revision moved.
    rig.frame();
    EXPECT_TRUE(rig.sent().empty());
    rig.params().state_revision.fetch_add(1);
    rig.frame();
    EXPECT_EQ(kinds(rig.sent()), Kinds{RELOAD});
    // A newer reload before the tables are sent makes them stale: only the
    // newest reload's tables reach the engine.
    rig.params().state.with_write([](audio::state::TesseluneState& s) { s.custom_wavetables[3].reset(); });
    rig.params().state_revision.fetch_add(1);
    rig.frame();
    rig.state->workers.join_all();
    rig.frame();
    const auto again = rig.sent();
    ASSERT_EQ(kinds(again), (Kinds{RELOAD, SET_OSC_WT, SET_LFO_WT}));
    EXPECT_EQ(std::get<Msg::SetOscWavetable>(again[1].payload).slot, 5u);
}

TEST(Frame, ReloadFrameDoesNotWaitForTheBandLimiting) {
    gui_test::FrameRig rig;
    rig.params().state.with_write([](audio::state::TesseluneState& s) {
        for (auto& t : s.custom_wavetables) t = std::vector<float>(64 * 2048, 0.5f);  // four full tables
    });
    rig.frame();
    EXPECT_EQ(kinds(rig.sent()), Kinds{RELOAD});
    rig.state->workers.join_all();
    rig.frame();
    EXPECT_EQ(kinds(rig.sent()), (Kinds{SET_OSC_WT, SET_OSC_WT, SET_OSC_WT, SET_OSC_WT}));
}

TEST(Frame, AReloadWinsOverAnEditOfTheSameFrame) {
    gui_test::FrameRig rig;
    rig.frame();
    rig.sent();
    rig.state->modify(0, OscParam::Gain{0.9f}, *rig.shared.ring, false, false);
    rig.params().state_revision.fetch_add(1);
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[0].gain, rig.params().state.read().quick[0].gain);
    EXPECT_NE(rig.params().state.read().quick[0].gain, 0.9f);
    EXPECT_FALSE(rig.state->sync_pending);
}

// A toast posted for the frame shows for six seconds, then goes, and the
// editor stops asking for frames for it.
TEST(Frame, ToastGoesAfterSixSecondsAndStopsAskingForFrames) {
    gui_test::FrameRig rig;
    rig.frame();
    rig.state->toast_request = "No free wavetable slot";
    gui::FullOutput out = rig.frame();
    ASSERT_TRUE(rig.state->toast.has_value());
    EXPECT_EQ(rig.state->toast->second, "No free wavetable slot");
    EXPECT_TRUE(out.repaint_after_s.has_value());

    // Frames as the toast asks for them, 0.3 s apart, for six seconds and more.
    for (int i = 0; i < 20; ++i) {
        rig.time += 0.3;
        rig.frame();
    }
    EXPECT_FALSE(rig.state->toast.has_value()) << "gone after six seconds";
    rig.time += 0.5;
    out = rig.frame();
    EXPECT_FALSE(out.repaint_after_s.has_value()) << "no more frames asked for a gone toast";
}

TEST(Frame, MailboxesAreTakenOnce) {
    gui_test::FrameRig rig;
    rig.frame();
    rig.setter.calls.clear();
    rig.sent();

    auto& p = rig.params();
    p.plate_shape.set_plain(2.0f);
    p.liquid_engine.set_plain(1.0f);
    p.plate_rig.set_plain(1.0f);
    preset::HostSnapshot host = preset::host_snapshot_base(p);
    host.motus.reset();
    host.delay.reset();
    host.fixed_mode = true;
    host.plate_shape = 7;
    host.container_shape = 3;
    host.liquid_engine = 2;
    host.plate_rig = 2;
    host.reverb->mix = 0.75f;
    host.view = preset::ViewSnapshot{true, 0.5f, 0.25f, 2.0f, 0.0f, true};
    rig.state->mailboxes->preset_host_pending.put(host);

    const fs::path file = rig.home.path / "Dusk.tsl2";
    preset::PresetMeta meta;
    meta.name = "Dusk at sea";
    meta.author = "R.";
    meta.tags = {"calm", "low"};
    meta.description = "slow";
    // The applying worker hands the metadata over; the frame reads no file
    // (there is none here).
    rig.state->mailboxes->preset_loaded.put(gui::AppliedPreset{file, meta});
    rig.state->mailboxes->preset_missing_marks.put(gui::MissingMarks{std::nullopt, std::string("pack.a")});
    rig.state->library_pick = true;
    rig.state->preset_modified = true;
    rig.frame();

    const auto writes = rig.setter.gestures();
    // Only the values that change are written, in the fixed order.
    const std::vector<const framework::Param*> changed = {&p.fixed_mode,  &p.liquid_engine,    &p.plate_rig,
                                                          &p.plate_shape, &p.container_shape, &p.reverb_mix};
    std::vector<const framework::Param*> written;
    for (const auto& w : writes) written.push_back(w.param);
    EXPECT_EQ(written, changed);
    EXPECT_EQ(p.plate_shape.index(), 0u) << "a shape of 7 writes index 0";
    EXPECT_EQ(p.container_shape.index(), 3u);
    EXPECT_EQ(p.liquid_engine.index(), 0u) << "a two-valued 2 writes index 0";
    EXPECT_EQ(p.plate_rig.index(), 0u);
    EXPECT_TRUE(p.fixed_mode.is_on());
    EXPECT_FLOAT_EQ(p.reverb_mix.plain(), 0.75f);
    EXPECT_TRUE(rig.state->view_lissajous);
    EXPECT_EQ(rig.state->view_zoom, 2.0f);

    ASSERT_TRUE(rig.state->loaded_preset.has_value());
    EXPECT_EQ(rig.state->loaded_preset->first, file);
    EXPECT_EQ(rig.state->loaded_preset->second, "Dusk");
    EXPECT_EQ(rig.state->save_name, "Dusk at sea");
    EXPECT_EQ(rig.state->save_author, "R.");
    EXPECT_EQ(rig.state->save_tags, "calm, low");
    EXPECT_EQ(rig.state->save_description, "slow");
    EXPECT_FALSE(rig.state->library_pick);
    EXPECT_FALSE(rig.state->preset_modified);
    EXPECT_TRUE(rig.state->preset_flash.has_value());
    EXPECT_EQ(rig.state->wt_labels[1], "pack.a");

    rig.setter.calls.clear();
    rig.state->preset_modified = true;
    rig.frame();
    EXPECT_TRUE(rig.setter.calls.empty()) << "a mailbox value is taken once";
    EXPECT_TRUE(rig.state->preset_modified);
}

// A preset's host values arrive as the file stores them, bit for bit: a
// value passed through its normalised form could come back a rounding away
// (2 ms as 1.9999996 ms) and a saved preset would drift with every save.
TEST(Frame, APresetsHostValuesArriveExactly) {
    gui_test::FrameRig rig;
    rig.frame();
    auto& p = rig.params();
    preset::HostSnapshot host = preset::host_snapshot_base(p);
    host.motus->env[0].attack_ms = 2.0f;
    host.motus->env[0].decay_ms = 300.0f;
    host.motus->env[1].release_ms = 80.0f;
    host.motus->filter_cutoff = 260.0f;
    host.motus->filter_res = 4.5f;
    host.motus->lfo[0].rate_hz = 5.5f;
    host.liquid_viscosity = 1.0f;
    host.membrane_tension = 2974.0f;
    host.reverb->predelay_ms = 20.0f;
    host.delay->time_ms = 350.0f;
    rig.state->mailboxes->preset_host_pending.put(host);
    rig.frame();
    for (int round = 0; round < 3; ++round) {
        const preset::HostSnapshot back = preset::host_snapshot_base(p);
        EXPECT_EQ(back.motus->env[0].attack_ms, 2.0f);
        EXPECT_EQ(back.motus->env[0].decay_ms, 300.0f);
        EXPECT_EQ(back.motus->env[1].release_ms, 80.0f);
        EXPECT_EQ(back.motus->filter_cutoff, 260.0f);
        EXPECT_EQ(back.motus->filter_res, 4.5f);
        EXPECT_EQ(back.motus->lfo[0].rate_hz, 5.5f);
        EXPECT_EQ(back.liquid_viscosity, 1.0f);
        EXPECT_EQ(back.membrane_tension, 2974.0f);
        EXPECT_EQ(back.reverb->predelay_ms, 20.0f);
        EXPECT_EQ(back.delay->time_ms, 350.0f);
        // Applied again, as a reload of the saved file is: nothing moves.
        rig.state->mailboxes->preset_host_pending.put(back);
        rig.frame();
    }
}

// A preset of an installed package is the maker's: a preset saved from it
// starts with the user's name from the preferences, not the package's author.
TEST(Frame, APackagesPresetOffersTheUsersName) {
    gui_test::FrameRig rig;
    rig.frame();
    const auto presets = paths::product("Presets");
    ASSERT_TRUE(presets);
    rig.state->prefs.author = "Ada Quill";
    preset::PresetMeta meta;
    meta.name = "Acid Worm";
    meta.author = "Orvenmark";
    for (const auto& [file, author] : std::vector<std::pair<fs::path, std::string>>{
             {*presets / "\u27e1 FACTORY" / "Bass" / "Acid Worm.tsl2", "Ada Quill"},
             {*presets / "Bass" / "Acid Worm.tsl2", "Orvenmark"},
             {rig.home.path / "Acid Worm.tsl2", "Orvenmark"}}) {
        rig.state->mailboxes->preset_loaded.put(gui::AppliedPreset{file, meta});
        rig.frame();
        EXPECT_EQ(rig.state->save_author, author) << file;
        EXPECT_EQ(rig.state->save_name, "Acid Worm");
    }
}

// Load A, save as B, turn a knob, Ctrl+S: B gets the change, A stays as it
// was, and the bar names B without the modified mark.
TEST(Frame, SaveAsThenQuickSaveWritesTheNewFile) {
    gui_test::FrameRig rig;
    rig.frame();
    const auto presets = paths::product("Presets");
    ASSERT_TRUE(presets);
    const fs::path a = *presets / "A.tsl2";
    preset::PresetMeta meta;
    meta.name = "A";
    ASSERT_TRUE(preset::save(rig.state->engine, std::nullopt, std::nullopt, std::nullopt, a, meta));
    const auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string a_bytes = bytes(a);
    gui::start_preset_apply(*rig.state, rig.shared.params, a);
    rig.state->workers.join_all();
    rig.frame();
    ASSERT_TRUE(rig.state->loaded_preset);
    ASSERT_EQ(rig.state->loaded_preset->first, a);

    // SAVE PRESET as B: what the window's save worker does.
    rig.state->save_name = "B";
    rig.state->preset_tree_cache.emplace();
    const auto payload = gui::prepare_save(*rig.state, rig.params(), *presets);
    ASSERT_TRUE(payload);
    ASSERT_TRUE(gui::write_saved_preset(*payload, *rig.state->mailboxes));
    rig.frame();
    const fs::path b = *presets / "B.tsl2";
    ASSERT_TRUE(rig.state->loaded_preset);
    EXPECT_EQ(rig.state->loaded_preset->first, b);
    EXPECT_EQ(rig.state->loaded_preset->second, "B");
    EXPECT_FALSE(rig.state->preset_modified);
    EXPECT_FALSE(rig.state->preset_tree_cache) << "the library reads its folders again";

    rig.state->modify_h(0, OscParam::Gain{0.125f}, *rig.shared.ring, false, false, rig.setter, rig.params().osc);
    rig.frame();
    EXPECT_TRUE(rig.state->preset_modified);
    rig.stroke(gui::Key::S, {.ctrl = true, .command = true});
    rig.state->workers.join_all();
    rig.frame();

    EXPECT_EQ(bytes(a), a_bytes) << "A is never rewritten";
    const auto loaded_b = preset::load(b);
    ASSERT_TRUE(loaded_b) << loaded_b.error();
    EXPECT_EQ(loaded_b->engine.quick[0].gain, 0.125f);
    ASSERT_TRUE(rig.state->loaded_preset);
    EXPECT_EQ(rig.state->loaded_preset->first, b);
    EXPECT_FALSE(rig.state->preset_modified) << "no mark after the save";
}

TEST(Frame, HostAutomationIsMirroredAfterTheFirstFrame) {
    gui_test::FrameRig rig;
    auto& gain = rig.params().osc[2].gain;
    gain.set_plain(0.2f);  // differs from the working copy before the first frame
    rig.frame();
    rig.setter.calls.clear();
    EXPECT_EQ(rig.state->engine.quick[2].gain, rig.params().state.read().quick[2].gain);

    gain.set_plain(0.8f);  // the host automates
    rig.params().osc[2].uni_voices.set_plain(0.0f);
    rig.state->preset_modified = false;
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[2].gain, 0.8f);
    EXPECT_EQ(rig.state->engine.quick[2].unison_voices, 1u) << "a host value below 2 is one voice";
    EXPECT_EQ(rig.state->osc_edit[2].gain, 0.8f);
    EXPECT_EQ(rig.params().state.read().quick[2].gain, 0.8f) << "copied into the shared state";
    EXPECT_TRUE(rig.state->preset_modified);
    EXPECT_TRUE(rig.setter.calls.empty()) << "nothing is echoed back to the host";

    // Automation in the same frame as a reload is not applied.
    rig.sent();
    gain.set_plain(0.1f);
    rig.params().state_revision.fetch_add(1);
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[2].gain, 0.8f);
    EXPECT_FLOAT_EQ(gain.plain(), 0.8f) << "the reload wrote the working copy back";
}

TEST(Frame, UndoThroughTheFrameSendsOneWholeState) {
    gui_test::FrameRig rig;
    rig.frame();
    rig.state->modify_h(0, OscParam::Gain{0.125f}, *rig.shared.ring, false, false, rig.setter, rig.params().osc);
    rig.frame();  // sync into the shared state
    rig.frame();  // commit
    ASSERT_EQ(rig.state->undo_history.size(), 2u);
    rig.sent();
    rig.setter.calls.clear();

    gui::RawInput input;
    gui::InputEvent z;
    z.type = gui::InputEvent::Type::Key;
    z.key = gui::Key::Z;
    z.pressed = true;
    z.modifiers.ctrl = true;
    z.modifiers.command = true;
    input.modifiers = z.modifiers;
    input.events = {z};
    rig.frame(input);  // the undo happens at the commit step of this frame
    EXPECT_EQ(rig.state->undo_cursor, 0u);
    EXPECT_TRUE(rig.sent().empty()) << "the restored state is taken by the next frame";
    rig.frame();
    const auto sent = rig.sent();
    ASSERT_EQ(kinds(sent), Kinds{RELOAD});
    EXPECT_EQ(std::get<Msg::ReloadFullState>(sent[0].payload).state->quick[0].gain,
              rig.state->undo_history[0].state.quick[0].gain);
    EXPECT_EQ(rig.state->engine.quick[0].gain, rig.state->undo_history[0].state.quick[0].gain);
    // The host value the edit changed is written back, one gesture; the
    // unchanged ones are left alone.
    const auto writes = rig.setter.gestures();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].param, &rig.params().osc[0].gain);
    EXPECT_FLOAT_EQ(writes[0].value, 0.5f);
    for (int i = 0; i < 8; ++i) rig.frame();
    EXPECT_EQ(rig.state->undo_history.size(), 2u) << "undo changes no history";
}

// Ctrl+Z, or with Shift Ctrl+Shift+Z, as one pass's input.
gui::RawInput undo_keys(bool redo = false) {
    gui::RawInput input;
    gui::InputEvent z;
    z.type = gui::InputEvent::Type::Key;
    z.key = gui::Key::Z;
    z.pressed = true;
    z.modifiers.ctrl = true;
    z.modifiers.command = true;
    z.modifiers.shift = redo;
    input.modifiers = z.modifiers;
    input.events = {z};
    return input;
}

// The imported table a dropped file became, once its import has landed.
void drop_and_land(gui_test::FrameRig& rig, const fs::path& file) {
    rig.drop(file.string());
    rig.state->workers.join_all();
    rig.frame();
    rig.frame();
}

// The samples of the frame set the engine was sent for `slot`, counted in frames.
std::vector<std::size_t> frame_counts_sent(std::vector<MetaTuningMessage> sent, std::size_t slot) {
    std::vector<std::size_t> out;
    for (const auto& m : sent) {
        if (const auto* wt = std::get_if<Msg::SetOscWavetable>(&m.payload); wt && wt->slot == slot)
            out.push_back(wt->frames->frames.size());
    }
    return out;
}

TEST(Frame, ResetThenUndoBringsBackTheImportedTableAndItsOscillator) {
    gui_test::FrameRig rig;
    const fs::path glass = rig.home.path / "Orvenmark" / "Wavetables" / "Glass.wav";
    gui_test::write_wav(glass, 4096);
    rig.frame();
    drop_and_land(rig, glass);
    ASSERT_EQ(rig.state->engine.quick[0].wavetable_idx, 4u);
    const audio::state::SampleBuffer samples = *rig.state->engine.custom_wavetables[0];

    // Nothing but the oscillators and their table differ from the defaults,
    // so the reset moves no host value the history compares.
    gui::reset_to_defaults(rig.setter, rig.params(), *rig.state, false);
    rig.frame();
    rig.frame();
    ASSERT_FALSE(rig.state->engine.custom_wavetables[0].has_value());
    ASSERT_EQ(rig.state->engine.quick[0].wavetable_idx, 0u);
    rig.sent();

    rig.frame(undo_keys());
    rig.frame();
    rig.state->workers.join_all();
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 4u) << "the oscillator is back on its slot";
    ASSERT_TRUE(rig.state->engine.custom_wavetables[0].has_value()) << "and the slot holds its table";
    EXPECT_EQ(*rig.state->engine.custom_wavetables[0], samples);
    EXPECT_EQ(rig.state->engine.custom_wavetable_names[0], "Glass");
    EXPECT_EQ(frame_counts_sent(rig.sent(), 4), std::vector<std::size_t>{2}) << "the engine gets the table to play";
}

TEST(Frame, UndoAfterAReImportGivesTheSlotItsOldSamplesBack) {
    gui_test::FrameRig rig;
    const fs::path library = rig.home.path / "Orvenmark" / "Wavetables";
    gui_test::write_wav(library / "Glass.wav", 2048);
    gui_test::write_wav(library / "Reed.wav", 4096);
    rig.frame();
    drop_and_land(rig, library / "Glass.wav");
    const audio::state::SampleBuffer glass = *rig.state->engine.custom_wavetables[0];
    drop_and_land(rig, library / "Reed.wav");
    ASSERT_EQ(rig.state->engine.custom_wavetables[0]->size(), 4096u) << "the same slot, imported again";
    ASSERT_EQ(rig.state->engine.quick[0].wavetable_idx, 4u);
    rig.sent();

    rig.frame(undo_keys());
    rig.frame();
    rig.state->workers.join_all();
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 4u);
    EXPECT_EQ(*rig.state->engine.custom_wavetables[0], glass) << "the old index plays the old samples";
    EXPECT_EQ(rig.state->engine.custom_wavetable_names[0], "Glass");
    EXPECT_EQ(rig.state->engine.custom_wavetable_paths[0], "Glass.wav");
    EXPECT_EQ(frame_counts_sent(rig.sent(), 4), std::vector<std::size_t>{1});

    for (int i = 0; i < 8; ++i) rig.frame();
    rig.frame(undo_keys(true));
    rig.frame();
    rig.state->workers.join_all();
    rig.frame();
    EXPECT_EQ(rig.state->engine.custom_wavetables[0]->size(), 4096u) << "redo brings the new samples back";
    EXPECT_EQ(rig.state->engine.custom_wavetable_names[0], "Reed");
    EXPECT_EQ(frame_counts_sent(rig.sent(), 4), std::vector<std::size_t>{2});
}

TEST(Frame, DroppedWavFiles) {
    gui_test::FrameRig rig;
    const fs::path library = rig.home.path / "Orvenmark" / "Wavetables";
    const fs::path glass = library / "pads" / "Glass.WAV";
    const fs::path reed = library / "Reed.wav";
    gui_test::write_wav(glass, 2048);
    gui_test::write_wav(reed, 4096);
    rig.frame();
    rig.sent();

    const auto waiting = [&] {
        std::vector<int> out;
        for (const auto& osc : rig.state->pending_wt_assign) out.push_back(osc ? static_cast<int>(*osc) : -1);
        return out;
    };
    rig.drop((library / "notes.txt").string());
    EXPECT_EQ(waiting(), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(rig.state->workers.running(), 0u);

    // A new file: the slot is assigned only once the import has arrived.
    rig.state->selected_osc = 2;
    // (An import may land within the frame that started it.)
    const auto waits_or_plays = [&](std::size_t osc, std::uint32_t slot) {
        return waiting()[slot - 4] == static_cast<int>(osc) || rig.state->engine.quick[osc].wavetable_idx == slot;
    };
    rig.drop(glass.string());
    EXPECT_TRUE(waits_or_plays(2, 6)) << "the oscillator's own slot";
    // A second drop before the first import is taken never gets the same slot.
    rig.state->selected_osc = 3;
    rig.drop(reed.string());
    EXPECT_TRUE(waits_or_plays(3, 7));
    EXPECT_TRUE(waits_or_plays(2, 6));
    rig.state->workers.join_all();
    rig.frame();
    rig.state->workers.join_all();
    rig.frame();
    const auto sent = rig.sent();
    std::vector<std::pair<std::size_t, std::uint32_t>> switched;
    std::vector<std::uint32_t> tables;
    for (const Msg& m : sent) {
        if (const auto* q = std::get_if<Msg::SetQuick>(&m.payload)) {
            if (const auto* w = std::get_if<OscParam::WavetableIdx>(&q->change.change)) switched.emplace_back(q->osc, w->value);
        }
        if (const auto* t = std::get_if<Msg::SetOscWavetable>(&m.payload)) tables.push_back(t->slot);
    }
    std::sort(switched.begin(), switched.end());
    EXPECT_EQ(switched, (std::vector<std::pair<std::size_t, std::uint32_t>>{{2, 6}, {3, 7}}));
    ASSERT_GE(tables.size(), 2u);
    EXPECT_EQ((std::vector<std::uint32_t>(tables.end() - 2, tables.end())), (std::vector<std::uint32_t>{6, 7}))
        << "the last reload's tables, in slot order";
    EXPECT_EQ(rig.state->engine.quick[2].wavetable_idx, 6u) << "each drop keeps its own assignment";
    EXPECT_EQ(rig.state->engine.quick[3].wavetable_idx, 7u);
    EXPECT_EQ(waiting(), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(rig.state->engine.custom_wavetable_names[2], "Glass");
    EXPECT_EQ(rig.state->engine.custom_wavetable_paths[2], "pads/Glass.WAV");
    EXPECT_EQ(rig.state->engine.custom_wavetable_paths[3], "Reed.wav");

    // The same file again: its slot at once, and no file is read.
    fs::remove(glass);
    rig.state->selected_osc = 0;
    rig.drop(glass.string());
    EXPECT_EQ(kinds(rig.sent()), Kinds{SET_QUICK});
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 6u);
    EXPECT_EQ(rig.state->workers.running(), 0u);
}

// The first import lands while the second is still being read: the reload
// it brings keeps the second one's assignment waiting.
TEST(Frame, AnImportLandingFirstKeepsTheOtherWaiting) {
    gui_test::FrameRig rig;
    const fs::path a = rig.home.path / "a.wav";
    const fs::path b = rig.home.path / "b.wav";
    gui_test::write_wav(a, 2048);
    gui_test::write_wav(b, 4096);
    rig.frame();
    rig.state->selected_osc = 0;
    rig.drop(a.string());
    rig.state->workers.join_all();
    rig.state->selected_osc = 1;
    rig.drop(b.string());  // a's table arrives in this frame
    rig.state->workers.join_all();
    rig.frame();
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 4u);
    EXPECT_EQ(rig.state->engine.quick[1].wavetable_idx, 5u);
    EXPECT_EQ(rig.params().state.read().quick[0].wavetable_idx, 4u) << "written back to the shared state";
    EXPECT_EQ(rig.params().state.read().quick[1].wavetable_idx, 5u);
}

TEST(Frame, DropOverlayDimsTheWindowOnlyWhileFilesHover) {
    gui_test::FrameRig rig;
    const auto dims = [&](std::vector<std::string> hovering) {
        gui::RawInput input;
        input.hovered_files = std::move(hovering);
        const gui::FullOutput out = rig.frame(std::move(input));
        const ImU32 veil = gui::Color32::from_black_alpha(120).to_imgui();
        for (int l = 0; l < out.draw_data->CmdListsCount; ++l)
            for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer)
                if (v.col == veil && v.pos.x == 1180.0f && v.pos.y == 760.0f) return true;
        return false;
    };
    EXPECT_FALSE(dims({}));
    EXPECT_TRUE(dims({"/tmp/table.wav"}));
    EXPECT_FALSE(dims({}));
}

TEST(Frame, DroppedWavThatFailsLeavesTheSlotFree) {
    gui_test::FrameRig rig;
    const fs::path tiny = rig.home.path / "tiny.wav";
    gui_test::write_wav(tiny, 4);
    rig.frame();
    ::testing::internal::CaptureStderr();
    rig.drop(tiny.string());
    rig.state->workers.join_all();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Import wavetable (drop) failed: file troppo corto\n");
    rig.frame();
    EXPECT_EQ(rig.state->wt_slots_in_flight, 0);
    EXPECT_FALSE(rig.params().state.read().custom_wavetables[0].has_value());
    EXPECT_FALSE(rig.state->pending_wt_assign[0].has_value());

    // Into a slot holding an older table: the failed import switches nothing.
    const std::uint32_t shape = rig.state->engine.quick[0].wavetable_idx;
    rig.params().state.with_write([](audio::state::TesseluneState& s) { s.custom_wavetables[0] = std::vector<float>(2048, 0.5f); });
    rig.params().state_revision.fetch_add(1);
    rig.frame();
    ::testing::internal::CaptureStderr();
    rig.drop(tiny.string());
    rig.state->workers.join_all();
    ::testing::internal::GetCapturedStderr();
    rig.frame();
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, shape);
}

// Whether a pass drew the Options veil at full strength over the window.
bool full_veil(const gui::FullOutput& out) {
    const ImU32 veil = gui::Color32::from_black_alpha(165).to_imgui();
    for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer) {
            if (v.col == veil && v.pos.x == 1180.0f && v.pos.y == 760.0f) return true;
        }
    }
    return false;
}

TEST(Frame, TheOptionsWindowComesWithItsVeilAndEscapeFadesBoth) {
    gui_test::FrameRig rig;
    const auto pass = [&](gui::RawInput input = {}) {
        rig.time += 1.0 / 60.0;
        input.time_s = rig.time;
        input.screen_size_points = {1180.0f, 760.0f};
        return rig.context.run(input, [&](gui::Context& c) { gui::render(c, rig.setter, *rig.state, rig.shared); });
    };
    pass();
    EXPECT_FALSE(full_veil(pass()));
    rig.state->options_open = true;
    gui::FullOutput out;
    for (int i = 0; i < 20; ++i) out = pass();  // 0.33 s: faded in
    EXPECT_TRUE(full_veil(out));
    EXPECT_EQ(out.repaint_after_s, std::optional<double>(0.0)) << "frames follow while it shows";

    gui::RawInput escape;
    gui::InputEvent key;
    key.type = gui::InputEvent::Type::Key;
    key.pressed = true;
    key.key = gui::Key::Escape;
    escape.events.push_back(key);
    pass(std::move(escape));
    EXPECT_FALSE(rig.state->options_open);
    EXPECT_FALSE(full_veil(pass())) << "fading";
    for (int i = 0; i < 20; ++i) out = pass();
    EXPECT_FALSE(full_veil(out));
}

}  // namespace


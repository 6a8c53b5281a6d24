// The single edit path and the META-key helpers: where an edit goes in each
// edit scope, the message it sends, the flags it sets, the limits it
// applies, the host writes of modify_h, and the import-slot choice.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace {

using audio::state::MetaTuningMessage;
using audio::state::OscConfig;
using audio::state::OscParam;
using Msg = MetaTuningMessage;

// These are compared with what kind() returns for a message, so renumbering the kinds there breaks
// the tests here even when the payloads are right.
constexpr std::uint8_t SET_QUICK = 0, SET_KEY = 1, CLEAR_KEY = 2, SET_KEY_ALL = 5;

// is_meta is the scope that results from the two switches: true only with the META lever on and
// FIXED mode off. The four rows below are all the combinations, and the last shows that FIXED wins
// over the lever.
struct Scope {
    const char* name;
    bool fixed_mode;
    bool meta_mode;
    bool is_meta;
};
const Scope SCOPES[] = {
    {"quick", false, false, false},
    {"META", false, true, true},
    {"FIXED", true, false, false},
    {"FIXED and META lever", true, true, false},
};

// The state is held by pointer so that a test can replace it for each row. The home is declared
// before it and so is built earlier and destroyed later than any state.
class EditPath : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<gui::GuiState>();
        state->reload_osc_edit(false);
    }
    // Starts again from a new state whose osc_edit shows the set of that scope. The ring is not
    // renewed, so every row has to drain its own messages or the next row would count them.
    void use_scope(const Scope& s) {
        state = std::make_unique<gui::GuiState>();
        state->reload_osc_edit(s.is_meta);
    }
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state;
    audio::state::MetaTuningQueue ring;
};

TEST_F(EditPath, EachScopeEditsItsSetAndSendsItsMessage) {
    // One edit to try in every scope, with a check on the oscillator as it is stored afterwards,
    // which can differ from the value asked for.
    struct Change {
        const char* name;
        OscParam change;
        // The stored value as the engine's own apply gives it.
        std::function<bool(const OscConfig&)> stored;
    };
    // Values outside a range are pulled to its nearest end: voices to 1..7, detune to 0..50,
    // spread to at most 1. An index past the four modulation entries leaves the values alone, yet
    // the loop still expects a message and both flags for it.
    const std::vector<Change> changes = {
        {"gain", OscParam::Gain{0.25f}, [](const OscConfig& c) { return c.gain == 0.25f; }},
        {"voices 0 is 1", OscParam::UnisonVoices{0}, [](const OscConfig& c) { return c.unison_voices == 1; }},
        {"voices 12 is 7", OscParam::UnisonVoices{12}, [](const OscConfig& c) { return c.unison_voices == 7; }},
        {"detune 80 is 50", OscParam::UnisonDetune{80.0f}, [](const OscConfig& c) { return c.unison_detune == 50.0f; }},
        {"detune -5 is 0", OscParam::UnisonDetune{-5.0f}, [](const OscConfig& c) { return c.unison_detune == 0.0f; }},
        {"spread 1.5 is 1", OscParam::UnisonSpread{1.5f}, [](const OscConfig& c) { return c.unison_spread == 1.0f; }},
        {"morph -1 is 0", OscParam::WtPos{-1.0f}, [](const OscConfig& c) { return c.wt_pos == 0.0f; }},
        {"mod mode 9 is 3", OscParam::OscModMode{1, 9}, [](const OscConfig& c) { return c.osc_mod_mode[1] == 3; }},
        {"mod mode index 4 changes nothing", OscParam::OscModMode{4, 0},
         [](const OscConfig& c) { return c.osc_mod_mode == std::array<std::uint8_t, 4>{1, 1, 1, 1}; }},
        {"mod amount -3 is -1", OscParam::OscModAmount{2, -3.0f},
         [](const OscConfig& c) { return c.osc_mod_amount[2] == -1.0f; }},
        {"mod amount index 7 changes nothing", OscParam::OscModAmount{7, 0.5f},
         [](const OscConfig& c) { return c.osc_mod_amount == std::array<float, 4>{}; }},
        {"env source 9 is 3", OscParam::EnvSrc{9}, [](const OscConfig& c) { return c.env_src == 3; }},
        {"wave", OscParam::WavetableIdx{2}, [](const OscConfig& c) { return c.wavetable_idx == 2; }},
        {"fixed frequency", OscParam::FrequencyOverride{220.0},
         [](const OscConfig& c) { return c.frequency_override == 220.0; }},
    };
    for (const Scope& scope : SCOPES) {
        for (const Change& ch : changes) {
            use_scope(scope);
            const std::string label = std::string(scope.name) + ": " + ch.name;
            // A copy, not a reference, since it has to show later that a META edit left the quick
            // set alone.
            const OscConfig quick_before = state->engine.quick[2];
            // Key 64 has no entry in the new state, so a META edit has to create one. It is set in
            // the other scopes too, where the edit must ignore it.
            state->selected_meta_key = 64;
            state->modify(2, ch.change, ring, scope.fixed_mode, scope.meta_mode);
            const auto sent = test_support::drain(ring);
            // An ASSERT because the first message is read below without another check.
            ASSERT_EQ(sent.size(), 1u) << label;
            EXPECT_TRUE(state->sync_pending) << label;
            EXPECT_TRUE(state->preset_modified) << label;
            EXPECT_TRUE(ch.stored(state->osc_edit[2])) << label;
            if (scope.is_meta) {
                ASSERT_EQ(sent[0].kind(), SET_KEY) << label;
                const auto& m = std::get<Msg::SetKey>(sent[0].payload);
                EXPECT_EQ(m.key, 64) << label;
                EXPECT_EQ(m.osc, 2u) << label;
                EXPECT_EQ(m.change.tag(), ch.change.tag()) << label;
                ASSERT_EQ(state->engine.custom_keys.count(64), 1u) << label;
                // The engine's copy and the one being edited must agree after each edit, including
                // any limit applied to the value.
                EXPECT_EQ(state->engine.custom_keys.at(64)[2], state->osc_edit[2]) << label;
                // The other oscillators of the new key keep the quick set.
                EXPECT_EQ(state->engine.custom_keys.at(64)[0], state->engine.quick[0]) << label;
                EXPECT_EQ(state->engine.quick[2], quick_before) << label;
            } else {
                ASSERT_EQ(sent[0].kind(), SET_QUICK) << label;
                const auto& m = std::get<Msg::SetQuick>(sent[0].payload);
                EXPECT_EQ(m.osc, 2u) << label;
                EXPECT_EQ(m.change.tag(), ch.change.tag()) << label;
                EXPECT_EQ(state->engine.quick[2], state->osc_edit[2]) << label;
                // With FIXED mode on, even the META lever must not create a key entry.
                EXPECT_TRUE(state->engine.custom_keys.empty()) << label;
            }
        }
    }
}

TEST_F(EditPath, OscillatorAboveThreeChangesNothing) {
    // Oscillators are numbered 0 to 3 in these calls, so 4 is the first invalid one. Editing,
    // asking and reverting must each ignore it without sending or setting anything.
    state->modify(4, OscParam::Gain{0.1f}, ring, false, false);
    EXPECT_TRUE(test_support::drain(ring).empty());
    EXPECT_FALSE(state->sync_pending);
    EXPECT_FALSE(state->preset_modified);
    EXPECT_FALSE(state->field_overridden(4, 1));
    state->reset_param_to_quick(4, 1, ring);
    EXPECT_TRUE(test_support::drain(ring).empty());
}

TEST_F(EditPath, ModifyHWritesOneGesturePerHostValueInTheQuickScopeOnly) {
    params::TesseluneParams host;
    // The cases point at the parameters of this host object, and the writes are compared by
    // address, so it has to live as long as the table.
    auto& g = host.osc[1];
    struct Case {
        const char* name;
        OscParam change;
        const framework::Param* param;  // null: no write
        float normalized;
    };
    // The voice count reaches the host after its limit, so 12 is written as 7, while detune is
    // written as asked: 80 goes through the host range although the engine stores 50. Clearing the
    // fixed frequency leaves no number to write.
    const Case cases[] = {
        {"on", OscParam::Enabled{true}, &g.on, 1.0f},
        {"off", OscParam::Enabled{false}, &g.on, 0.0f},
        {"gain", OscParam::Gain{0.25f}, &g.gain, 0.25f},
        {"pan", OscParam::Pan{-0.5f}, &g.pan, g.pan.range().normalize(-0.5f)},
        {"phase", OscParam::Phase{0.5f}, &g.phase, 0.5f},
        {"wave delay", OscParam::Delay{0.5f}, &g.wavedelay, g.wavedelay.range().normalize(0.5f)},
        {"octave", OscParam::Octave{-2}, &g.octave, g.octave.range().normalize(-2.0f)},
        {"fine", OscParam::FineTuning{50.0f}, &g.fine, g.fine.range().normalize(50.0f)},
        {"offset", OscParam::PitchOffset{1200.0f}, &g.offset, g.offset.range().normalize(1200.0f)},
        {"fixed frequency", OscParam::FrequencyOverride{880.0}, &g.freq, g.freq.range().normalize(880.0f)},
        {"fixed frequency cleared", OscParam::FrequencyOverride{std::nullopt}, nullptr, 0.0f},
        {"voices 0 writes 1", OscParam::UnisonVoices{0}, &g.uni_voices, g.uni_voices.range().normalize(1.0f)},
        {"voices 12 writes 7", OscParam::UnisonVoices{12}, &g.uni_voices, g.uni_voices.range().normalize(7.0f)},
        {"detune before its limit", OscParam::UnisonDetune{80.0f}, &g.uni_detune,
         g.uni_detune.range().normalize(80.0f)},
        {"spread", OscParam::UnisonSpread{0.3f}, &g.uni_spread, 0.3f},
        {"morph", OscParam::WtPos{0.75f}, &g.morph, 0.75f},
        {"wave (no host parameter)", OscParam::WavetableIdx{3}, nullptr, 0.0f},
        {"delay right (no host parameter)", OscParam::DelayR{0.1f}, nullptr, 0.0f},
    };
    for (const Scope& scope : SCOPES) {
        for (const Case& c : cases) {
            use_scope(scope);
            // A new recorder for each row, so its list holds the writes of that one edit.
            test_support::RecordingParamSetter setter;
            state->modify_h(1, c.change, ring, scope.fixed_mode, scope.meta_mode, setter, host.osc);
            const std::string label = std::string(scope.name) + ": " + c.name;
            // The engine gets its message in every scope, even when the host has no parameter for
            // the change.
            EXPECT_EQ(test_support::drain(ring).size(), 1u) << label;
            // A META edit belongs to one key, while the host parameters stand for the quick set,
            // so nothing may be written to them.
            if (scope.is_meta || c.param == nullptr) {
                EXPECT_TRUE(setter.calls.empty()) << label;
                continue;
            }
            const auto writes = setter.gestures();
            ASSERT_EQ(writes.size(), 1u) << label;
            EXPECT_EQ(writes[0].param, c.param) << label;
            EXPECT_FLOAT_EQ(writes[0].value, c.normalized) << label;
        }
    }
}

TEST_F(EditPath, SelectKeyAndClearingAKeysOverrides) {
    state->reload_osc_edit(true);
    state->select_key(50, false, true);
    EXPECT_EQ(state->selected_meta_key, 50);
    EXPECT_EQ(state->osc_edit, state->engine.quick) << "a key without an entry shows the quick set";
    // The calls count oscillators from 0, so these two edits give key 50 an entry in which
    // oscillators 1 and 2 differ from the quick set.
    state->modify(0, OscParam::Gain{0.1f}, ring, false, true);
    state->modify(1, OscParam::Gain{0.2f}, ring, false, true);
    test_support::drain(ring);
    state->select_key(60, false, true);
    // Key 60 has no entry, so the edits made for key 50 must disappear from view.
    EXPECT_EQ(state->osc_edit, state->engine.quick);
    state->select_key(50, false, false);
    EXPECT_EQ(state->osc_edit, state->engine.quick) << "a quick scope always shows the quick set";
    state->select_key(50, false, true);
    // The entry of key 50 was kept while other sets were shown; selecting changes what is
    // displayed, not what is stored.
    EXPECT_EQ(state->osc_edit[0].gain, 0.1f);
    EXPECT_TRUE(test_support::drain(ring).empty()) << "selecting sends nothing";

    // Reverting oscillator 1 of key 50 leaves oscillator 2 differing: the key's set is sent whole.
    state->sync_pending = state->undo_check_engine = state->preset_modified = false;
    state->selected_osc = 0;
    // Works on the selected oscillator of the selected key, so both have to be set before the
    // call.
    state->clear_key_override(ring, false, true);
    auto sent = test_support::drain(ring);
    ASSERT_EQ(test_support::kinds(sent), std::vector<std::uint8_t>{SET_KEY_ALL});
    // The set that is sent already carries the quick values for the cleared oscillator.
    EXPECT_EQ(std::get<Msg::SetKeyAll>(sent[0].payload).configs[0], state->engine.quick[0]);
    EXPECT_TRUE(state->sync_pending);
    EXPECT_TRUE(state->undo_check_engine);
    EXPECT_FALSE(state->preset_modified);
    // The last differing oscillator removes the key.
    state->selected_osc = 1;
    // Now no oscillator of key 50 differs from the quick set, so the whole entry goes and the
    // message names only the key.
    state->clear_key_override(ring, false, true);
    sent = test_support::drain(ring);
    ASSERT_EQ(test_support::kinds(sent), std::vector<std::uint8_t>{CLEAR_KEY});
    EXPECT_EQ(std::get<Msg::ClearKey>(sent[0].payload).key, 50);
    EXPECT_EQ(state->engine.custom_keys.count(50), 0u);

    // Clearing a key without an entry sends nothing and sets no flag.
    state->sync_pending = state->undo_check_engine = state->preset_modified = false;
    state->clear_key_meta(50, ring, false, true);
    state->clear_key_override(ring, false, true);
    EXPECT_TRUE(test_support::drain(ring).empty());
    EXPECT_FALSE(state->sync_pending || state->undo_check_engine || state->preset_modified);

    // Key 50 is still selected, so this edit creates its entry again.
    state->modify(3, OscParam::Pan{0.5f}, ring, false, true);
    test_support::drain(ring);
    state->sync_pending = state->undo_check_engine = state->preset_modified = false;
    // Removes the whole key in one call, whichever oscillator is selected. As it is the key on
    // display, osc_edit has to return to the quick set too.
    state->clear_key_meta(50, ring, false, true);
    EXPECT_EQ(test_support::kinds(test_support::drain(ring)), std::vector<std::uint8_t>{CLEAR_KEY});
    EXPECT_TRUE(state->sync_pending && state->undo_check_engine && state->preset_modified);
    EXPECT_EQ(state->osc_edit, state->engine.quick);
}

TEST_F(EditPath, OverriddenFieldGroupsAndTheirRevert) {
    state->reload_osc_edit(true);
    // No key was selected, so the edits go to the one a new state starts with, key 60 as the
    // checks below show.
    state->modify(2, OscParam::DelayR{0.3f}, ring, false, true);
    state->modify(2, OscParam::Gain{0.9f}, ring, false, true);
    test_support::drain(ring);
    // The number names a group, not a single value: changing only the right delay marks group 5 as
    // overridden.
    EXPECT_TRUE(state->field_overridden(2, 5)) << "delay group";
    EXPECT_TRUE(state->field_overridden(2, 1)) << "gain";
    EXPECT_FALSE(state->field_overridden(2, 2)) << "pan";
    // The enabled setting was not edited, so the answer for its group is no.
    EXPECT_FALSE(state->field_overridden(2, 200)) << "above 16 is the enabled group";
    state->sync_pending = false;
    state->reset_param_to_quick(2, 5, ring);
    EXPECT_FALSE(state->field_overridden(2, 5));
    EXPECT_TRUE(state->field_overridden(2, 1)) << "only the group given reverts";
    // Reverting must update the stored entry of the key as well as the displayed set. The entry
    // stays, since its gain still differs.
    EXPECT_EQ(state->engine.custom_keys.at(60)[2], state->osc_edit[2]);
    const auto sent = test_support::drain(ring);
    ASSERT_EQ(test_support::kinds(sent), std::vector<std::uint8_t>{SET_KEY});
    const auto& m = std::get<Msg::SetKey>(sent[0].payload);
    EXPECT_EQ(m.key, 60);
    // The message says which field to revert and does not carry the quick value itself.
    EXPECT_EQ(std::get<OscParam::RevertToQuick>(m.change.change).field, audio::state::OscField::Delay);
    EXPECT_TRUE(state->sync_pending);
    // In a quick scope nothing is ever overridden.
    state->reload_osc_edit(false);
    // The entry of key 60 still has its own gain, so the answer changes only because the quick set
    // is now the one shown.
    EXPECT_FALSE(state->field_overridden(2, 1));
}

TEST_F(EditPath, ImportSlotChoice) {
    using Kind = gui::WtSlotClaim::Kind;
    // Custom tables occupy slots 4 to 7 and the engine's arrays start at 0, hence slot - 4: slot 6
    // is stored at index 2.
    const auto with_table = [](gui::GuiState& s, std::size_t slot, const char* path) {
        s.engine.custom_wavetables[slot - 4] = std::vector<float>(2048, 0.0f);
        s.engine.custom_wavetable_paths[slot - 4] = path;
    };
    // A file already in a slot is held there.
    with_table(*state, 6, "pads/glass.wav");
    EXPECT_EQ(state->claim_wt_slot(0, false, std::string("pads/glass.wav")), (gui::WtSlotClaim{Kind::Holds, 6}));
    // Paths are compared exactly, so a different case is another file. It is sent to the
    // oscillator's own slot, 4 + 0 = 4, which is free.
    EXPECT_EQ(state->claim_wt_slot(0, false, std::string("pads/glass.WAV")), (gui::WtSlotClaim{Kind::Load, 4}));

    // Oscillator 2 is the only user of slot 6: it loads into 6 again...
    state->engine.quick[1].wavetable_idx = 6;
    state->reload_osc_edit(false);
    // Slot 6 already holds a table, but its only user is the oscillator that is importing, so the
    // table may be replaced.
    EXPECT_EQ(state->claim_wt_slot(1, false, std::nullopt), (gui::WtSlotClaim{Kind::Load, 6}));
    // ...until a META key's oscillator 4 uses slot 6 too: then its own slot 5.
    state->engine.custom_keys[70] = state->engine.quick;
    state->engine.custom_keys[70][3].wavetable_idx = 6;
    // Loading into slot 6 would now change the sound of key 70. The oscillator's own slot is 4 + 1
    // = 5, and nobody uses it yet.
    EXPECT_EQ(state->claim_wt_slot(1, false, std::nullopt), (gui::WtSlotClaim{Kind::Load, 5}));
    // Own slot taken: the lowest free one.
    state->engine.quick[3].wavetable_idx = 5;
    EXPECT_EQ(state->claim_wt_slot(1, false, std::nullopt), (gui::WtSlotClaim{Kind::Load, 4}));
    // A slot an import is still filling counts as used.
    state->wt_slots_in_flight = 1;  // slot 4
    // Bit 0 stands for slot 4. With 4 being filled, 5 used by oscillator 4 and 6 shared with key
    // 70, slot 7 is the one left.
    EXPECT_EQ(state->claim_wt_slot(1, false, std::nullopt), (gui::WtSlotClaim{Kind::Load, 7}));
    // None of the claims so far failed, so no message may be waiting.
    EXPECT_FALSE(state->toast_request.has_value());
    // All four used: none, and the message waits for the next frame's toast.
    state->engine.quick[0].wavetable_idx = 7;
    state->wt_slots_in_flight = 0;
    // The quick set now uses 7, 6, 4 and 5, and slot 6 is also used by key 70, so it can't be
    // reused either. The mask was cleared above to show that users alone can fill the slots.
    state->engine.quick[2].wavetable_idx = 4;
    const auto engine_before = state->engine;
    EXPECT_EQ(state->claim_wt_slot(1, false, std::nullopt), gui::WtSlotClaim{});
    EXPECT_EQ(state->toast_request,
              "No free wavetable slot  \u00B7  all 4 are in use by other keys or oscillators. Switch one of them to a "
              "basic shape to free a slot.");
    // A claim that finds no slot must leave the engine as it was, so the copy taken before the
    // call has to match.
    EXPECT_EQ(state->engine, engine_before);
}

TEST_F(EditPath, MetaScopeSlotReuseExemptsTheSelectedKeysOwnOscillator) {
    using Kind = gui::WtSlotClaim::Kind;
    // The key is chosen before the reload, so that the set being edited is the one of key 62.
    state->selected_meta_key = 62;
    state->reload_osc_edit(true);
    state->modify(1, OscParam::WavetableIdx{6}, ring, false, true);
    // The user of slot 6 is the very oscillator of the very key that is importing, so it doesn't
    // count against the slot.
    EXPECT_EQ(state->claim_wt_slot(1, true, std::nullopt), (gui::WtSlotClaim{Kind::Load, 6}));
    // The same oscillator of another key is another user.
    state->engine.custom_keys[63] = state->engine.custom_keys.at(62);
    // The copied entry makes oscillator 2 of key 63 a user of slot 6 as well. Reuse would change
    // that key, so the choice falls to the oscillator's own slot, 4 + 1 = 5.
    EXPECT_EQ(state->claim_wt_slot(1, true, std::nullopt), (gui::WtSlotClaim{Kind::Load, 5}));
}

}  // namespace

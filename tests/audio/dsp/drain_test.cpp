// The command drain: each message kind pushed through the real ring changes
// the engine as the message says, out-of-range indices change nothing, a
// whole-state reload waits for a crossfade only while something sounds, and
// replaced frame sets always reach the editor, never freed on the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/dsp/engine.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

using state::MetaTuningMessage;
using state::OscParam;

// The sets all have the same contents, so tests tell them apart by address. Each is a heap block
// of its own, so destroying one inside a counted stretch shows up in the thread's free count.
std::unique_ptr<WtFrameSet> small_frame_set() {
    auto set = std::make_unique<WtFrameSet>();
    set->frames.assign(1, std::vector<float>(8, 0.25f));
    set->profiles.assign(1, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    return set;
}

// Tests push messages and call drain_updates on the same thread, so the engine can be inspected as
// soon as the drain returns. The per-thread allocation counts also cover just the drain for the
// same reason.
class Drain : public ::testing::Test {
protected:
    // Table tests call this again for each row to get a fresh engine. The old engine is destroyed
    // then, so no pointer or reference into it may be kept from one row to the next. The 48 kHz
    // rate is what the expected fade steps are worked out from.
    void SetUp() override {
        e = std::make_unique<DspEngine>();
        e->set_sample_rate(48'000.0f);
    }

    // Taken by value and moved on, because some messages own a frame set or a state through a
    // unique_ptr. After the push the caller no longer owns it and can only compare an address
    // saved earlier.
    void push(MetaTuningMessage m) { e->meta_queue()->push(std::move(m)); }

    // Sets the active flag directly instead of playing a note, so a test can pick the exact
    // instance that sounds and silence it again by clearing the same flag.
    void sound(std::uint8_t key, std::size_t osc = 0, std::size_t instance = 0) {
        e->key_slots()[key].osc[osc][instance].active = true;
    }

    std::unique_ptr<DspEngine> e;
};

// ---- One case per message kind, in kind order. ----

struct KindCase {
    const char* name;
    // Compared with kind() before the push, so a row that builds the wrong message fails there and
    // not in its check.
    std::uint8_t kind;
    // Runs on the fresh engine before the message is made, and writes engine fields directly
    // without going through the ring.
    std::function<void(DspEngine&)> setup;
    std::function<MetaTuningMessage(DspEngine&)> make;
    std::function<void(const DspEngine&)> check;
};

// Changes a different field in each of the four oscillators, so a copy that skips or swaps one of
// them does not compare equal.
state::OscSet distinct_set() {
    state::OscSet s = state::default_osc_set();
    s[0].gain = 0.11f;
    s[1].enabled = true;
    s[2].pan = -0.5f;
    s[3].octave = 2;
    return s;
}

const state::OscSet DISTINCT = distinct_set();
// Written by a row's make and read by its check, so rows must run one at a time in that order.
// Moving a unique_ptr keeps the address, so the set can still be recognised after it has passed
// through the ring. The pointer is only compared, never followed.
WtFrameSet* installed_wave = nullptr;  // the set a case sent, by identity

// The table is built on the first call, when a test is already running, so DISTINCT has been
// initialised by then.
const std::vector<KindCase>& kind_cases() {
    static const std::vector<KindCase> cases = {
        {"SetQuick changes the quick oscillator", 0, [](DspEngine&) {},
         [](DspEngine&) { return MetaTuningMessage(MetaTuningMessage::SetQuick{1, OscParam::Gain{0.25f}}); },
         [](const DspEngine& d) {
             EXPECT_EQ(d.quick[1].gain, 0.25f);
             EXPECT_FALSE(d.key_has_own[60]);
         }},
        {"SetKey gives the key its own copy of the quick set first", 1,
         [](DspEngine& d) { d.quick[3].gain = 0.9f; },
         [](DspEngine&) { return MetaTuningMessage(MetaTuningMessage::SetKey{60, 2, OscParam::Gain{0.3f}}); },
         [](const DspEngine& d) {
             EXPECT_TRUE(d.key_has_own[60]);
             EXPECT_EQ(d.key_configs[60][2].gain, 0.3f);
             // The message names oscillator 2 only. Oscillators 0 and 1 matching the quick set
             // shows that the whole set was copied before the one edit was made.
             EXPECT_EQ(d.key_configs[60][0], d.quick[0]);
             EXPECT_EQ(d.key_configs[60][1], d.quick[1]);
             EXPECT_EQ(d.key_configs[60][3].gain, 0.9f) << "the quick set as it is now, not the start one";
             EXPECT_EQ(d.quick[2].gain, 0.5f) << "the quick set is untouched";
         }},
        {"ClearKey returns the key to the quick set", 2,
         [](DspEngine& d) {
             d.key_has_own[60] = true;
             d.key_configs[60] = DISTINCT;
         },
         [](DspEngine&) { return MetaTuningMessage(MetaTuningMessage::ClearKey{60}); },
         [](const DspEngine& d) {
             EXPECT_FALSE(d.key_has_own[60]);
             // The stored set is overwritten too, not just the flag cleared, so the DISTINCT
             // values put there by the setup are gone.
             EXPECT_EQ(d.key_configs[60], d.quick);
         }},
        {"ReloadFullState applies at once while silent", 3, [](DspEngine&) {},
         [](DspEngine&) {
             auto s = std::make_unique<state::TesseluneState>();
             s->quick = DISTINCT;
             // Key 5 gets DISTINCT with one gain changed to 0.77, so its own set cannot be
             // mistaken for the quick set, which is DISTINCT itself.
             s->custom_keys[5] = DISTINCT;
             s->custom_keys[5][0].gain = 0.77f;
             s->tuning[2].hz[69] = 440.0;
             s->lfo_mode = {1, 2, 3};
             return MetaTuningMessage(MetaTuningMessage::ReloadFullState{std::move(s)});
         },
         [](const DspEngine& d) {
             EXPECT_EQ(d.quick, DISTINCT);
             EXPECT_TRUE(d.key_has_own[5]);
             EXPECT_EQ(d.key_configs[5][0].gain, 0.77f);
             EXPECT_FALSE(d.key_has_own[6]);
             EXPECT_EQ(d.tuning[2].hz[69], 440.0);
             EXPECT_EQ(d.lfos.lfo_mode[2], 3);
             // With nothing sounding there is no fade to wait for, so the state must not be left
             // pending after the drain.
             EXPECT_EQ(d.pending_state, nullptr);
         }},
        {"SetQuickAll replaces the quick set", 4, [](DspEngine&) {},
         [](DspEngine&) { return MetaTuningMessage(MetaTuningMessage::SetQuickAll{DISTINCT}); },
         [](const DspEngine& d) { EXPECT_EQ(d.quick, DISTINCT); }},
        {"SetKeyAll gives the key its own set", 5, [](DspEngine&) {},
         [](DspEngine&) { return MetaTuningMessage(MetaTuningMessage::SetKeyAll{10, DISTINCT}); },
         [](const DspEngine& d) {
             EXPECT_TRUE(d.key_has_own[10]);
             EXPECT_EQ(d.key_configs[10], DISTINCT);
             EXPECT_EQ(d.quick, state::default_osc_set());
         }},
        {"SetTuningEntry replaces one entry of one table", 6, [](DspEngine&) {},
         [](DspEngine&) { return MetaTuningMessage(MetaTuningMessage::SetTuningEntry{2, 69, 440.0}); },
         [](const DspEngine& d) {
             EXPECT_EQ(d.tuning[2].hz[69], 440.0);
             // The tables start out alike, with 432 at key 69, so table 1 serves as the reference:
             // entry 69 shows that the other table was left alone, and entry 70 that the neighbour
             // in table 2 was.
             EXPECT_EQ(d.tuning[1].hz[69], 432.0);
             EXPECT_EQ(d.tuning[2].hz[70], d.tuning[1].hz[70]);
         }},
        {"SetTuningTable replaces one whole table", 7, [](DspEngine&) {},
         [](DspEngine&) {
             MetaTuningMessage::SetTuningTable t{3, {}};
             t.hz.fill(100.0);
             return MetaTuningMessage(t);
         },
         [](const DspEngine& d) {
             for (std::size_t k = 0; k < KEY_COUNT; ++k) ASSERT_EQ(d.tuning[3].hz[k], 100.0) << "key " << k;
             EXPECT_EQ(d.tuning[0].hz[69], 432.0);
         }},
        {"PreviewNote on plays the key", 8, [](DspEngine&) {},
         [](DspEngine&) { return MetaTuningMessage(MetaTuningMessage::PreviewNote{64, true, 0.8f}); },
         [](const DspEngine& d) {
             // The mask words hold 32 keys each: 64 / 32 is word 2 and 64 % 32 is bit 0.
             EXPECT_NE(d.notes.held_mask[2] & (1u << 0), 0u) << "key 64 is bit 0 of word 2";
             EXPECT_TRUE(d.key_slots()[64].osc[0][0].active);
             EXPECT_EQ(d.key_slots()[64].osc[0][0].velocity, 0.8f);
         }},
        {"SetOscWavetable installs into its slot", 9, [](DspEngine&) {},
         [](DspEngine&) {
             auto set = small_frame_set();
             // The address must be read before the set is moved into the message, since the local
             // pointer is null afterwards.
             installed_wave = set.get();
             return MetaTuningMessage(MetaTuningMessage::SetOscWavetable{5, std::move(set)});
         },
         [](const DspEngine& d) {
             // Imported waves are numbered from 4, so wave 5 lands at index 5 - 4 = 1 and index 0
             // stays empty.
             EXPECT_EQ(d.wave_slot_sets[1].get(), installed_wave) << "wave 5 is the second imported slot";
             EXPECT_EQ(d.wave_slot_sets[0], nullptr);
         }},
        {"SetModMatrix replaces the routes", 10, [](DspEngine&) {},
         [](DspEngine&) {
             MetaTuningMessage::SetModMatrix m{};
             m.routes[7] = {1, 5, 0.5f, true, modulation::POL_NATIVE};
             return MetaTuningMessage(m);
         },
         [](const DspEngine& d) {
             EXPECT_EQ(d.mod_matrix[7].source, 1);
             EXPECT_EQ(d.mod_matrix[7].dest, 5);
             EXPECT_EQ(d.mod_matrix[7].depth, 0.5f);
         }},
        {"SetLfoMode caps the mode at 4", 11, [](DspEngine&) {},
         [](DspEngine&) { return MetaTuningMessage(MetaTuningMessage::SetLfoMode{1, 9}); },
         [](const DspEngine& d) {
             // A mode that is too large is stored as 4, while an LFO index that is too large drops
             // the whole message, as the out-of-range test below shows.
             EXPECT_EQ(d.lfos.lfo_mode[1], 4);
             EXPECT_EQ(d.lfos.lfo_mode[0], 0);
         }},
        {"SetLfoWavetable installs into the LFO", 12, [](DspEngine&) {},
         [](DspEngine&) {
             auto set = small_frame_set();
             installed_wave = set.get();
             return MetaTuningMessage(MetaTuningMessage::SetLfoWavetable{2, std::move(set)});
         },
         [](const DspEngine& d) { EXPECT_EQ(d.lfos.lfo_wave_sets[2].get(), installed_wave); }},
    };
    return cases;
}

TEST_F(Drain, EveryMessageKindChangesTheEngineAsItSays) {
    // Kinds 0 to 12 have one row each, so a row lost from the table fails here.
    ASSERT_EQ(kind_cases().size(), 13u);
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(c.name);
        // Rows need separate engines: SetQuickAll leaves DISTINCT in the quick set, for example,
        // and the SetKeyAll row after it expects the default one.
        SetUp();
        c.setup(*e);
        MetaTuningMessage m = c.make(*e);
        // The kind has to be read here, because the next line moves the message away.
        ASSERT_EQ(m.kind(), c.kind);
        push(std::move(m));
        e->drain_updates();
        c.check(*e);
        EXPECT_FALSE(e->meta_queue()->pop().has_value()) << "the ring is empty after the drain";
    }
}

// Both pairs write the same field twice, so only the later value survives. Applied in the opposite
// order they would leave a gain of 0.1 and mode 2.
TEST_F(Drain, MessagesApplyInRingOrderIncludingOnesPushedEarlierInTheSameBlock) {
    push(MetaTuningMessage::SetQuick{0, OscParam::Gain{0.1f}});
    push(MetaTuningMessage::SetQuick{0, OscParam::Gain{0.2f}});
    push(MetaTuningMessage::SetLfoMode{0, 2});
    push(MetaTuningMessage::SetLfoMode{0, 3});
    e->drain_updates();
    EXPECT_EQ(e->quick[0].gain, 0.2f);
    EXPECT_EQ(e->lfos.lfo_mode[0], 3);
}

// ---- Indices out of range ----

struct IgnoredCase {
    const char* name;
    // A function and not a stored message, because messages that own a frame set can only be
    // moved, and the table is const.
    std::function<MetaTuningMessage()> make;
};

TEST_F(Drain, MessagesWithIndicesOutOfRangeChangeNothing) {
    // Most indices are the first one past the end: 4 for the four oscillators, 128 for the keys, 3
    // for the three LFOs. Wave slots have a lower bound as well, since imported waves start at 4,
    // so 3 is tried along with 8.
    const std::vector<IgnoredCase> cases = {
        {"SetQuick oscillator 4", [] { return MetaTuningMessage(MetaTuningMessage::SetQuick{4, OscParam::Gain{0.2f}}); }},
        {"SetKey oscillator 4", [] { return MetaTuningMessage(MetaTuningMessage::SetKey{60, 4, OscParam::Gain{0.2f}}); }},
        {"SetKey key 128", [] { return MetaTuningMessage(MetaTuningMessage::SetKey{128, 0, OscParam::Gain{0.2f}}); }},
        {"ClearKey key 200", [] { return MetaTuningMessage(MetaTuningMessage::ClearKey{200}); }},
        {"SetKeyAll key 128", [] { return MetaTuningMessage(MetaTuningMessage::SetKeyAll{128, DISTINCT}); }},
        {"SetTuningEntry oscillator 4",
         [] { return MetaTuningMessage(MetaTuningMessage::SetTuningEntry{4, 60, 1.0}); }},
        {"SetTuningEntry key 128", [] { return MetaTuningMessage(MetaTuningMessage::SetTuningEntry{0, 128, 1.0}); }},
        {"SetTuningTable oscillator 4",
         [] { return MetaTuningMessage(MetaTuningMessage::SetTuningTable{4, {}}); }},
        {"SetLfoMode LFO 3", [] { return MetaTuningMessage(MetaTuningMessage::SetLfoMode{3, 1}); }},
        {"SetOscWavetable slot 3",
         [] { return MetaTuningMessage(MetaTuningMessage::SetOscWavetable{3, small_frame_set()}); }},
        {"SetOscWavetable slot 8",
         [] { return MetaTuningMessage(MetaTuningMessage::SetOscWavetable{8, small_frame_set()}); }},
        {"SetLfoWavetable LFO 3",
         [] { return MetaTuningMessage(MetaTuningMessage::SetLfoWavetable{3, small_frame_set()}); }},
    };
    for (const IgnoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Give the key one own set, so an edit through a wrapped index would show.
        e->key_has_own[0] = true;
        // Key 128 cut to seven bits would be key 0. With an own set there, a wrapped ClearKey,
        // SetKey or edit has something to damage.
        e->key_configs[0] = DISTINCT;
        // These are copies, not references, and are taken after key 0 was prepared, so the
        // comparisons below see just what the drain did.
        const auto quick = e->quick;
        const auto key_configs = e->key_configs;
        const auto has_own = e->key_has_own;
        const auto tuning = e->tuning;
        const auto lfo_mode = e->lfos.lfo_mode;
        push(c.make());
        e->drain_updates();
        EXPECT_EQ(e->quick, quick);
        EXPECT_TRUE(e->key_configs == key_configs);
        EXPECT_EQ(e->key_has_own, has_own);
        for (std::size_t o = 0; o < OSC_COUNT; ++o) EXPECT_EQ(e->tuning[o].hz, tuning[o].hz) << "table " << o;
        EXPECT_EQ(e->lfos.lfo_mode, lfo_mode);
        // A fresh engine has no imported sets, so a pointer in any slot would mean that the
        // rejected set was installed somewhere.
        for (const auto& w : e->wave_slot_sets) EXPECT_EQ(w, nullptr);
        for (const auto& w : e->lfos.lfo_wave_sets) EXPECT_EQ(w, nullptr);
    }
}

// The audio thread frees nothing: a set sent for no slot goes back to the
// editor with the replaced ones.
TEST_F(Drain, FrameSetForAnInvalidSlotGoesBackUnfreed) {
    // The unary plus turns each lambda into a plain function pointer. That gives all three the
    // same type, which the braced list needs for the loop to deduce it.
    for (const auto& make : {+[] { return MetaTuningMessage(MetaTuningMessage::SetOscWavetable{3, small_frame_set()}); },
                             +[] { return MetaTuningMessage(MetaTuningMessage::SetOscWavetable{8, small_frame_set()}); },
                             +[] { return MetaTuningMessage(MetaTuningMessage::SetLfoWavetable{3, small_frame_set()}); }}) {
        MetaTuningMessage message = make();
        // Finds the set in whichever payload has a frames member and gives null for the others.
        // This must come before the push, which moves the set out of the message.
        const WtFrameSet* sent = std::visit(
            [](const auto& m) -> const WtFrameSet* {
                if constexpr (requires { m.frames; }) return m.frames.get();
                return nullptr;
            },
            message.payload);
        push(std::move(message));
        // Counted from here, after the message is built and pushed, so only the work of the drain
        // is measured.
        const auto before = test_support::thread_alloc_count();
        e->drain_updates();
        EXPECT_EQ(test_support::thread_alloc_count().frees, before.frees);
        // Popping in every round keeps the queue empty for the next message, so the set that comes
        // back is the one just sent.
        auto back = e->frame_set_returns()->pop();
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->get(), sent);
    }
}

TEST_F(Drain, EngineStatesItIsDoneWithGoBackUnfreed) {
    // Silent engine: the state is installed at once and comes back.
    auto first = std::make_unique<state::TesseluneState>();
    // Only the address is kept, to recognise the record when it returns. The engine owns it in
    // between.
    const state::TesseluneState* first_ptr = first.get();
    push(MetaTuningMessage::ReloadFullState{std::move(first)});
    auto before = test_support::thread_alloc_count();
    e->drain_updates();
    EXPECT_EQ(test_support::thread_alloc_count().frees, before.frees);
    auto back = e->state_returns()->pop();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->get(), first_ptr);

    // Sounding engine: a second reload replaces the one still waiting.
    e->note_on(60, 1.0f);
    push(MetaTuningMessage::ReloadFullState{std::make_unique<state::TesseluneState>()});
    e->drain_updates();
    ASSERT_TRUE(e->pending_state);
    // Saved before the next drain, because the second reload takes over pending_state and pushes
    // this record out.
    const state::TesseluneState* waiting = e->pending_state.get();
    push(MetaTuningMessage::ReloadFullState{std::make_unique<state::TesseluneState>()});
    before = test_support::thread_alloc_count();
    e->drain_updates();
    EXPECT_EQ(test_support::thread_alloc_count().frees, before.frees);
    back = e->state_returns()->pop();
    ASSERT_TRUE(back.has_value());
    // The replaced record is the one returned, while the newer one stays pending. The earlier
    // record was already popped above, so it cannot be mistaken for this one.
    EXPECT_EQ(back->get(), waiting);
}

// ---- Per-key edits ----

TEST_F(Drain, RevertToQuickCopiesTheWholeDelayGroupAndKeepsTheOverride) {
    e->key_has_own[60] = true;
    e->key_configs[60] = e->quick;
    state::OscConfig& own = e->key_configs[60][1];
    // All three delay fields are set by hand, though the message names only Delay. If the revert
    // copied that one field alone, the right-hand delay and the link flag would keep these values.
    own.delay = 0.3f;
    own.delay_r = 0.4f;
    own.delay_linked = false;
    own.gain = 0.9f;
    push(MetaTuningMessage::SetKey{60, 1, OscParam::RevertToQuick{state::OscField::Delay}});
    e->drain_updates();
    const state::OscConfig& after = e->key_configs[60][1];
    EXPECT_EQ(after.delay, e->quick[1].delay);
    EXPECT_EQ(after.delay_r, e->quick[1].delay_r);
    EXPECT_EQ(after.delay_linked, e->quick[1].delay_linked);
    EXPECT_EQ(after.gain, 0.9f) << "other groups keep the key's own values";
    EXPECT_TRUE(e->key_has_own[60]);
}

// With fixed_mode on, both per-key messages land in the quick set, and no key ends up with a set
// of its own.
TEST_F(Drain, FixedModeSendsPerKeyEditsToTheQuickSet) {
    e->fixed_mode = true;
    push(MetaTuningMessage::SetKey{60, 1, OscParam::Gain{0.2f}});
    e->drain_updates();
    EXPECT_EQ(e->quick[1].gain, 0.2f);
    // Key 200 would make the drain ignore this message outside fixed mode. Here it still edits
    // oscillator 2 of the quick set.
    push(MetaTuningMessage::SetKey{200, 2, OscParam::Gain{0.3f}});
    e->drain_updates();
    EXPECT_EQ(e->quick[2].gain, 0.3f) << "in fixed mode the key is not looked at";
    push(MetaTuningMessage::SetKeyAll{60, DISTINCT});
    e->drain_updates();
    EXPECT_EQ(e->quick, DISTINCT);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) EXPECT_FALSE(e->key_has_own[k]) << "key " << k;
}

TEST_F(Drain, BypassOffOnAKeyStartsTheSourcesNamedByTheKeysOwnAmounts) {
    // Key 60 is held; in its own set oscillator 0 takes FM/AM from oscillator
    // 2, which is off itself and so sounds only as a modulation source. The
    // quick set's amounts are all 0, so reading them would start nothing.
    const auto held = framework::NoteEvent{framework::NoteEvent::Kind::NoteOn, 0, 60, 1.0f, 0};
    e->process_midi_event(held);
    ASSERT_FALSE(e->key_slots()[60].osc[2][0].active);
    // The own set is written after the note has started, so the note began with the quick set and
    // oscillator 2 is still silent when the message arrives.
    e->key_has_own[60] = true;
    e->key_configs[60] = e->quick;
    // Bypass has to be on beforehand, so that the message really switches it from on to off while
    // the key is held.
    e->key_configs[60][0].osc_mod_bypass = true;
    e->key_configs[60][0].osc_mod_amount[2] = 0.5f;
    push(MetaTuningMessage::SetKey{60, 0, OscParam::OscModBypass{false}});
    e->drain_updates();
    EXPECT_FALSE(e->key_configs[60][0].osc_mod_bypass);
    EXPECT_TRUE(e->key_slots()[60].osc[2][0].active);
    EXPECT_FALSE(e->key_slots()[60].osc[1][0].active) << "oscillator 1 feeds nothing";
}

// ---- Whole-state crossfade ----

struct FadeCase {
    const char* name;
    float preset_fade_ms;
    bool sounding;
    bool waits;              // pending, else applied at once
    // Change in fade level per sample: 1 divided by the number of samples in half the fade time.
    float expected_step;     // when it waits
};

TEST_F(Drain, WholeStateReloadWaitsForTheFadeOnlyWhileSomethingSounds) {
    // At 48 kHz a fade of t ms takes t * 24 samples each way. So 1 ms gives 24, and 5000 ms, first
    // cut to 2000, gives 48,000. Times below 1 ms and values that are not finite start no fade.
    const std::vector<FadeCase> cases = {
        // Half of t each way: 100 ms at 48 kHz is 2400 samples out and 2400 back.
        {"100 ms while a note sounds", 100.0f, true, true, 1.0f / 2400.0f},
        {"5000 ms counts as 2000", 5000.0f, true, true, 1.0f / 48'000.0f},
        {"1 ms is the shortest fade", 1.0f, true, true, 1.0f / 24.0f},
        {"0.5 ms applies at once", 0.5f, true, false, 0.0f},
        {"negative applies at once", -30.0f, true, false, 0.0f},
        {"NaN applies at once", std::numeric_limits<float>::quiet_NaN(), true, false, 0.0f},
        {"infinity applies at once", std::numeric_limits<float>::infinity(), true, false, 0.0f},
        {"100 ms with nothing sounding applies at once", 100.0f, false, false, 0.0f},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Must be stored before the drain, which reads the fade time when it handles the reload.
        e->gpu_data()->preset_fade_ms.store(c.preset_fade_ms);
        if (c.sounding) sound(100, 3, 2);  // the last instance of all, so the whole walk counts
        // Arbitrary level and step values that no row expects as a result, so it shows whether the
        // drain wrote to either of them.
        e->fade_level = 0.7f;
        e->fade_step = 0.125f;
        auto s = std::make_unique<state::TesseluneState>();
        s->quick = DISTINCT;
        const state::TesseluneState* sent = s.get();
        push(MetaTuningMessage::ReloadFullState{std::move(s)});
        e->drain_updates();
        EXPECT_EQ(e->fade_level, 0.7f) << "the block processing runs the level";
        if (c.waits) {
            EXPECT_EQ(e->pending_state.get(), sent);
            // The step comes from a float division, so a few units in the last place are allowed.
            // The untouched step in the other branch is compared exactly.
            EXPECT_FLOAT_EQ(e->fade_step, c.expected_step);
            EXPECT_EQ(e->quick, state::default_osc_set()) << "nothing applied before the fade-out ends";
        } else {
            EXPECT_EQ(e->pending_state, nullptr);
            EXPECT_EQ(e->fade_step, 0.125f);
            EXPECT_EQ(e->quick, DISTINCT);
        }
    }
}

TEST_F(Drain, CrossfadeFallsInstallsAtZeroAndRisesAtTheSameStep) {
    sound(60);
    e->gpu_data()->preset_fade_ms.store(1.0f);  // 24 samples each way at 48 kHz
    auto s = std::make_unique<state::TesseluneState>();
    s->quick = DISTINCT;
    push(MetaTuningMessage::ReloadFullState{std::move(s)});
    e->drain_updates();
    ASSERT_NE(e->pending_state, nullptr);
    // Kept from the engine instead of being worked out as 1/24, so the replay of the rise below
    // rounds just as the engine does.
    const float step = e->fade_step;

    std::vector<float> gains;
    // The pending record doubles as the end mark of the fall: advance_state_fade gives it up in
    // the frame where the level reaches 0. The size check inside stops the test if that never
    // happens.
    while (e->pending_state) {
        ASSERT_LT(gains.size(), 100u) << "the fade-out never ends";
        EXPECT_EQ(e->quick, state::default_osc_set()) << "installed before the level reached 0";
        gains.push_back(e->advance_state_fade());
    }
    // Taking 1/24 away 24 times may leave a tiny rest above 0 in float arithmetic, and then one
    // more frame is needed.
    EXPECT_GE(gains.size(), 24u);
    EXPECT_LE(gains.size(), 25u) << "1/24 per frame, as far as float steps reach";
    EXPECT_EQ(gains.back(), 0.0f) << "the installing frame is silent";
    EXPECT_EQ(e->quick, DISTINCT);
    EXPECT_EQ(e->state_returns()->pop().has_value(), true) << "the installed record goes back to the main thread";
    float level = 0.0f;
    // Replays the rise next to the engine: the level grows by one step per frame, is capped at 1,
    // and the gain is its square. A level of 0.5 gives a gain of 0.25. Both sides do the same
    // float operations, so exact equality holds.
    while (level < 1.0f) {
        ASSERT_LT(gains.size(), 200u) << "the fade-in never ends";
        level = std::fmin(level + step, 1.0f);
        gains.push_back(e->advance_state_fade());
        EXPECT_EQ(gains.back(), level * level) << "frame " << gains.size();
    }
    // Once the level is at 1, further calls leave it there and return full gain.
    EXPECT_EQ(e->advance_state_fade(), 1.0f) << "settled";
    EXPECT_EQ(e->fade_level, 1.0f);
}

TEST_F(Drain, SecondReloadDuringTheFadeReplacesTheWaitingRecord) {
    sound(60);
    auto first = std::make_unique<state::TesseluneState>();
    first->quick[0].gain = 0.1f;
    push(MetaTuningMessage::ReloadFullState{std::move(first)});
    e->drain_updates();
    // Changed between the two reloads, so the step shows that the second one set it anew: 200 ms
    // is 100 ms each way, or 4800 samples.
    e->gpu_data()->preset_fade_ms.store(200.0f);
    auto second = std::make_unique<state::TesseluneState>();
    second->quick[0].gain = 0.2f;
    const state::TesseluneState* sent = second.get();
    push(MetaTuningMessage::ReloadFullState{std::move(second)});
    e->drain_updates();
    EXPECT_EQ(e->pending_state.get(), sent);
    EXPECT_FLOAT_EQ(e->fade_step, 1.0f / 4800.0f);
}

TEST_F(Drain, ReloadThatAppliesAtOnceDropsTheWaitingRecord) {
    sound(60);
    auto first = std::make_unique<state::TesseluneState>();
    first->quick[0].gain = 0.1f;
    push(MetaTuningMessage::ReloadFullState{std::move(first)});
    e->drain_updates();
    ASSERT_NE(e->pending_state, nullptr);
    // Silences the only active instance while the first record is still waiting. Nothing has
    // advanced the fade, so that record is still pending when the second reload arrives.
    e->key_slots()[60].osc[0][0].active = false;
    auto second = std::make_unique<state::TesseluneState>();
    second->quick[0].gain = 0.2f;
    push(MetaTuningMessage::ReloadFullState{std::move(second)});
    e->drain_updates();
    // If the first record stayed pending, the end of its fade would later install a gain of 0.1
    // over the newer 0.2.
    EXPECT_EQ(e->pending_state, nullptr);
    EXPECT_EQ(e->quick[0].gain, 0.2f);
}

// ---- Frame-set returns ----

// The editor's side: pops every returned set and remembers which came back.
std::size_t pop_returned(FrameSetReturnQueue& q, std::set<const WtFrameSet*>& seen,
                         std::vector<std::unique_ptr<WtFrameSet>>& keep) {
    std::size_t n = 0;
    while (auto set = q.pop()) {
        seen.insert(set->get());
        // Keeping the sets alive stops the allocator from reusing their addresses, so each address
        // in seen stands for one set. The count covers every pop, so a set returned twice would
        // raise it without adding to seen.
        keep.push_back(std::move(*set));
        ++n;
    }
    return n;
}

TEST_F(Drain, ReplacedSetGoesBackToTheEditor) {
    auto first = small_frame_set();
    const WtFrameSet* first_ptr = first.get();
    push(MetaTuningMessage::SetOscWavetable{5, std::move(first)});
    // The first message fills an empty slot and returns nothing. This one displaces that set,
    // which makes it the first entry in the queue.
    push(MetaTuningMessage::SetOscWavetable{5, small_frame_set()});
    e->drain_updates();
    auto back = e->frame_set_returns()->pop();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->get(), first_ptr);
}

TEST_F(Drain, ReplacedSetsThatFindTheQueueFullComeBackLaterWithoutBeingFreed) {
    // 1 installed, then 16 replacements fill the queue and 5 more must wait.
    constexpr std::size_t SENT = 1 + FRAME_SET_RETURNS + 5;
    // Addresses in sending order. The last set sent stays installed, so every one before it should
    // come back.
    std::vector<const WtFrameSet*> sent;
    for (std::size_t i = 0; i < SENT; ++i) {
        auto set = small_frame_set();
        sent.push_back(set.get());
        push(MetaTuningMessage::SetLfoWavetable{1, std::move(set)});
    }
    const auto before = test_support::thread_alloc_count();
    e->drain_updates();
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.frees, before.frees) << "the drain frees no replaced set";
    // Sets that do not fit in the queue are held without allocating, so the place for them must
    // exist before the drain runs.
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(e->lfos.lfo_wave_sets[1].get(), sent.back());

    std::set<const WtFrameSet*> seen;
    std::vector<std::unique_ptr<WtFrameSet>> keep;
    // The queue gives back only as many as it can hold. The other five are still with the engine
    // until a later drain finds room.
    EXPECT_EQ(pop_returned(*e->frame_set_returns(), seen, keep), FRAME_SET_RETURNS);
    const auto before_second = test_support::thread_alloc_count();
    e->drain_updates();  // nothing new in the ring: only the held sets move
    EXPECT_EQ(test_support::thread_alloc_count().frees, before_second.frees);
    EXPECT_EQ(pop_returned(*e->frame_set_returns(), seen, keep), 5u);
    e->drain_updates();
    EXPECT_EQ(pop_returned(*e->frame_set_returns(), seen, keep), 0u) << "each set comes back once";

    // Leaves out the last set, which is still installed in the LFO and was never replaced.
    const std::set<const WtFrameSet*> expected(sent.begin(), sent.end() - 1);
    EXPECT_EQ(seen, expected) << "every replaced set, and only those";
}

TEST_F(Drain, WavetableMessageWaitsInOrderWhenNoPlaceIsLeftForTheSetItReplaces) {
    // Queue and hold both full; the next replacement and everything behind it wait.
    constexpr std::size_t FILL = 1 + FRAME_SET_RETURNS + FRAME_SET_HOLD;
    // With FILL messages, every replaced set finds a place in the queue or in the hold. The loop
    // sends one more, and installing it would leave the set it displaces with nowhere to go.
    std::vector<const WtFrameSet*> sent;
    for (std::size_t i = 0; i < FILL + 1; ++i) {
        auto set = small_frame_set();
        sent.push_back(set.get());
        push(MetaTuningMessage::SetOscWavetable{4, std::move(set)});
    }
    push(MetaTuningMessage::SetLfoMode{0, 2});
    const auto before = test_support::thread_alloc_count();
    e->drain_updates();
    EXPECT_EQ(test_support::thread_alloc_count().frees, before.frees);
    // The last set whose predecessor still found a place. The final message has not been applied,
    // and its set has not been lost either.
    EXPECT_EQ(e->wave_slot_sets[0].get(), sent[FILL - 1]);
    EXPECT_EQ(e->lfos.lfo_mode[0], 0) << "a later message does not overtake the waiting one";

    std::set<const WtFrameSet*> seen;
    std::vector<std::unique_ptr<WtFrameSet>> keep;
    // Emptying the queue is what lets the next drain go on: held sets move into it, the hold gets
    // room, the waiting wavetable is installed and the LFO mode behind it follows.
    pop_returned(*e->frame_set_returns(), seen, keep);
    e->drain_updates();
    EXPECT_EQ(e->wave_slot_sets[0].get(), sent.back());
    EXPECT_EQ(e->lfos.lfo_mode[0], 2);
    // The hold empties through the queue, so its sets may arrive in several batches. Each round
    // clears the queue and lets the drain fill it again.
    for (int round = 0; round < 3; ++round) {
        pop_returned(*e->frame_set_returns(), seen, keep);
        e->drain_updates();
    }
    const std::set<const WtFrameSet*> expected(sent.begin(), sent.end() - 1);
    EXPECT_EQ(seen, expected);
}

// ---- Allocation ----

TEST_F(Drain, DrainAllocatesAndFreesNothingForMessagesThatOwnNothingToFree) {
    // Two of each kind that neither frees a record nor a set for no slot.
    for (int round = 0; round < 2; ++round) {
        // The second round matters for the wavetables: in the first their slots are empty, and
        // only in the second does each message displace a set. ReloadFullState is left out.
        push(MetaTuningMessage::SetQuick{1, OscParam::Enabled{true}});
        push(MetaTuningMessage::SetKey{60, 2, OscParam::Enabled{true}});
        push(MetaTuningMessage::ClearKey{61});
        push(MetaTuningMessage::SetQuickAll{DISTINCT});
        push(MetaTuningMessage::SetKeyAll{62, DISTINCT});
        push(MetaTuningMessage::SetTuningEntry{0, 60, 261.0});
        push(MetaTuningMessage::SetTuningTable{1, {}});
        // On in the first round and off in the second, so both starting and releasing a key are
        // measured.
        push(MetaTuningMessage::PreviewNote{64, round == 0, 0.8f});
        push(MetaTuningMessage::SetOscWavetable{6, small_frame_set()});
        push(MetaTuningMessage::SetModMatrix{});
        push(MetaTuningMessage::SetLfoMode{2, 1});
        push(MetaTuningMessage::SetLfoWavetable{0, small_frame_set()});
    }
    // The sets were allocated while the messages were being built, so the count starts after the
    // last push.
    const auto before = test_support::thread_alloc_count();
    e->drain_updates();
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
    EXPECT_EQ(e->frame_set_returns()->pop().has_value(), true) << "the replaced sets went to the editor";
}

}  // namespace
}  // namespace audio::dsp

// The tuning room inside running editor frames: a card laid over a key
// range reaches the engine, the shared state and the undo history, and only
// those keys change.
#include "gui/tuning/studium.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "../shell/frame_rig.h"
#include "gui/state/gui_state.h"
#include "scale_db/scale_db.h"

namespace {

using audio::state::MetaTuningMessage;
using audio::state::TuningTable;

// Positions in scale_db::cards(). The label checks below expect "Pythagorean" at 1 and
// "Werckmeister III" at 4, so reordering the cards means changing these two as well.
constexpr std::size_t PYTHAGOREAN = 1;
constexpr std::size_t WERCKMEISTER = 4;

// Keeps the order of sending, so index 0 is the table sent first. The payloads are copied out
// because callers pass the temporary vector that rig.sent() returns.
std::vector<MetaTuningMessage::SetTuningTable> tables_in(const std::vector<MetaTuningMessage>& messages) {
    std::vector<MetaTuningMessage::SetTuningTable> out;
    for (const auto& m : messages) {
        if (const auto* t = std::get_if<MetaTuningMessage::SetTuningTable>(&m.payload)) out.push_back(*t);
    }
    return out;
}

// The expected table uses the root key and Hz the state holds at the call, so a test must set its
// root first. The card has to be realizable: the result is dereferenced unchecked.
TuningTable realized(std::size_t card, const gui::GuiState& state) {
    return *scale_db::realize(scale_db::cards()[card], state.tuning_ref_key, state.tuning_ref_hz);
}

struct StudiumFrames : ::testing::Test {
    gui_test::FrameRig rig;
    gui::GuiState& state() { return *rig.state; }
    // Draining after the first frame leaves the ring empty, so each test counts only what its own
    // steps send.
    void SetUp() override {
        rig.frame();
        rig.sent();
    }
    audio::state::TesseluneState shared() {
        audio::state::TesseluneState copy;
        rig.params().state.with_read([&](const audio::state::TesseluneState& s) { copy = s.clone(); });
        return copy;
    }
};

// Low 72 and high 60 must act as 60 to 72 with both ends included, 13 keys. Mask 0b1010 picks
// oscillators 1 and 3; 0 and 2 show that the others stay as they were.
TEST_F(StudiumFrames, ASplitGivenBackwardsChangesOnlyItsKeysAndNamesThem) {
    state().studium_open = true;
    state().studium_card = PYTHAGOREAN;
    state().tuning_key_lo = 72;
    state().tuning_key_hi = 60;
    state().tuning_osc_mask = 0b1010;
    const auto before = state().engine.tuning;
    ASSERT_TRUE(gui::studium_apply(state(), *rig.shared.ring));
    rig.frame();
    rig.frame();

    const TuningTable card = realized(PYTHAGOREAN, state());
    const auto tables = tables_in(rig.sent());
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].osc, 1u);
    EXPECT_EQ(tables[1].osc, 3u);
    const auto now = shared();
    for (std::size_t i = 0; i < 4; ++i) {
        const bool hit = i == 1 || i == 3;
        for (std::size_t k = 0; k < 128; ++k) {
            const bool inside = hit && k >= 60 && k <= 72;
            EXPECT_EQ(state().engine.tuning[i].hz[k], inside ? card.hz[k] : before[i].hz[k]) << i << " key " << k;
        }
        EXPECT_EQ(now.tuning[i], state().engine.tuning[i]) << "the shared state took oscillator " << i;
        EXPECT_EQ(now.tuning_label[i], hit ? std::optional<std::string>("Pythagorean \u00B7 60\u201372") : std::nullopt);
    }
    // The message carries the merged table of all 128 keys, old pitches outside the split
    // included, not only the keys that changed.
    EXPECT_EQ(tables[0].hz, state().engine.tuning[1].hz);
    // Key 59 lies just below the split. If the card and the old table agreed there, the loop above
    // could not tell a split from a card written over the whole keyboard.
    EXPECT_NE(card.hz[59], before[1].hz[59]) << "the fixture must tell the keys apart";
}

// The second split is laid over the result of the first: keys 0 to 59 keep the first card, 60 to
// 127 take the second, and the label names only the later one.
TEST_F(StudiumFrames, TwoSplitsMakeOneTableNamedAfterTheLastAndUndoTakesThemBackInTurn) {
    state().tuning_osc_mask = 0b0001;
    state().studium_card = PYTHAGOREAN;
    state().tuning_key_lo = 0;
    state().tuning_key_hi = 59;
    gui::studium_apply(state(), *rig.shared.ring);
    rig.frame();
    rig.frame();
    const auto first = state().engine.tuning[0];
    state().studium_card = WERCKMEISTER;
    state().tuning_key_lo = 60;
    state().tuning_key_hi = 127;
    gui::studium_apply(state(), *rig.shared.ring);
    rig.frame();
    rig.frame();

    const TuningTable a = realized(PYTHAGOREAN, state());
    const TuningTable b = realized(WERCKMEISTER, state());
    for (std::size_t k = 0; k < 128; ++k) EXPECT_EQ(state().engine.tuning[0].hz[k], k < 60 ? a.hz[k] : b.hz[k]) << k;
    EXPECT_EQ(shared().tuning_label[0], "Werckmeister III \u00B7 60\u2013127");
    EXPECT_EQ(tables_in(rig.sent()).size(), 2u);

    // One undo takes back the second split alone, and table and label must return together.
    rig.stroke(gui::Key::Z, gui::Modifiers{.ctrl = true});
    rig.frame();
    EXPECT_EQ(state().engine.tuning[0], first);
    EXPECT_EQ(state().engine.tuning_label[0], "Pythagorean \u00B7 0\u201359");
}

TEST_F(StudiumFrames, TheWholeKeyboardIsNamedAfterTheCardAloneAndNoTargetAppliesNothing) {
    state().studium_card = WERCKMEISTER;
    state().tuning_osc_mask = 0;
    EXPECT_FALSE(gui::studium_apply(state(), *rig.shared.ring));
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_FALSE(state().sync_pending);

    // The key range is left at its default, the whole keyboard, so the label carries no range. The
    // messages are counted without a frame in between: the apply itself fills the ring.
    state().tuning_osc_mask = 15;
    ASSERT_TRUE(gui::studium_apply(state(), *rig.shared.ring));
    EXPECT_EQ(tables_in(rig.sent()).size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(state().engine.tuning[i], realized(WERCKMEISTER, state()));
        EXPECT_EQ(state().engine.tuning_label[i], "Werckmeister III");
    }
}

TEST_F(StudiumFrames, AnAbsoluteSetIgnoresTheRootFrequency) {
    std::size_t om = 0;
    for (std::size_t i = 0; i < scale_db::CARD_COUNT; ++i) {
        if (scale_db::cards()[i].name == "Om \u00B7 the year in octaves") om = i;
    }
    // om stays 0 when no card has that name, so this also stops the test if the lookup failed.
    ASSERT_GE(om, 15u);
    state().studium_card = om;
    state().tuning_osc_mask = 1;
    state().tuning_ref_hz = 440.0;
    gui::studium_apply(state(), *rig.shared.ring);
    const auto at_440 = state().engine.tuning[0];
    state().tuning_ref_hz = 300.0;
    gui::studium_apply(state(), *rig.shared.ring);
    EXPECT_EQ(state().engine.tuning[0], at_440);
    EXPECT_EQ(gui::studium_root_line(state(), om),
              "root key 69 \u2014 absolute set: the Hz ARE the point (root Hz ignored)");
    EXPECT_EQ(gui::studium_root_line(state(), PYTHAGOREAN), "root: key 69 \u00B7 300.00 Hz (set in TABV\u00C6)");
}

// Listing the results also corrects the choice: a chosen card outside the filter gives way to the
// first match, one inside it is kept, and an empty result leaves it alone.
TEST(Studium, TheChosenCardFollowsTheFilter) {
    gui::GuiState state;
    state.studium_query = "no card sings this";
    EXPECT_TRUE(gui::studium_results(state).empty());
    EXPECT_EQ(state.studium_card, 0u);

    state.studium_query.clear();
    state.studium_sector = "planets";
    const auto planets = gui::studium_results(state);
    ASSERT_GE(planets.size(), 2u);
    EXPECT_EQ(state.studium_card, planets.front()) << "card 0 is no planet card";
    state.studium_card = planets[1];
    state.studium_sector.reset();  // OMNIA
    EXPECT_EQ(gui::studium_results(state).size(), scale_db::CARD_COUNT);
    EXPECT_EQ(state.studium_card, planets[1]);

    EXPECT_EQ(gui::studium_label("Card", 0, 127), "Card");
    EXPECT_EQ(gui::studium_label("Card", 0, 126), "Card \u00B7 0\u2013126");
}

TEST(Studium, TheFrameShowsTheWindowOnlyWhileItIsOpen) {
    gui_test::FrameRig rig;
    rig.frame();
    rig.state->studium_open = true;
    rig.frame();
    // FindWindowByName searches the current ImGui context, so the rig's own must be current first.
    rig.context.make_current();
    ImGuiWindow* w = ImGui::FindWindowByName("STVDIVM \u00B7 the tuning room###studium");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
    EXPECT_FLOAT_EQ(w->Pos.x, 120.0f);
    EXPECT_FLOAT_EQ(w->Pos.y, 80.0f);
    EXPECT_FLOAT_EQ(w->Size.x, 620.0f);
    rig.state->studium_open = false;
    rig.frame();
    rig.frame();
    // ImGui keeps a window's record after it is no longer drawn, so the pointer can still be read
    // here.
    EXPECT_FALSE(w->Active);
}

}  // namespace

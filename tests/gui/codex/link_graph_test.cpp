// The oscillator link graph's rules: which links the loop walk allows, the
// messages a link, a re-link and an unlink send, the spring, pluck and
// medallion numbers, the texts and the popup's placement.
#include <cmath>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gui/codex/link_graph.h"
#include "gui/codex/right_panel.h"
#include "gui/memory.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/draw.h"
#include "gui_theme/theme.h"
#include "support/recording_ring.h"
#include "../widgets/widget_harness.h"

namespace {

using gui::operator+;

// Exercises the link graph's logic at two levels. The LinkGraph tests call the rule, geometry and
// text functions directly on a GuiState's osc_edit and drain the queue to see what was sent, so a
// check covers both the edited copy and the messages. PopupRig instead draws the graph in scripted
// passes, finds a popup field by hovering and types into it, which covers the bounds applied
// between the keyboard and the queue. The remaining tests check the right panel's tab switching,
// cache clearing and small display rules.
bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

using audio::state::MetaTuningMessage;
using follow_engine::FollowMode;
using follow_engine::MathOp;

constexpr std::uint8_t SET_QUICK = 0;

class LinkGraph : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<gui::GuiState>();
        state->reload_osc_edit(false);
    }
    // Edits the panel's copy directly and sends nothing, so a test can set up links without
    // filling the queue.
    void follows(std::size_t i, std::int32_t t, FollowMode mode = FollowMode::Ratio) {
        state->osc_edit[i].follow.target = t;
        state->osc_edit[i].follow.mode = mode;
    }
    // The follow kinds the quick-scope messages carried, in order.
    std::vector<std::size_t> change_tags() {
        // Draining empties the queue, so a second call reports just what was sent since the first.
        // The index is the position of the change's type in its variant.
        std::vector<std::size_t> out;
        for (const auto& m : test_support::drain(ring)) {
            EXPECT_EQ(m.kind(), SET_QUICK);
            if (const auto* q = std::get_if<audio::state::MetaTuningMessage::SetQuick>(&m.payload))
                out.push_back(q->change.change.index());
        }
        return out;
    }
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state;
    audio::state::MetaTuningQueue ring;
    const gui::Rect graph{{0.0f, 0.0f}, {276.0f, gui::GRAPH_H}};
};

// Variant positions as change_tags returns them; reordering the alternatives of that variant
// changes these numbers.
constexpr std::size_t TAG_TARGET = 13, TAG_MODE = 14, TAG_RATIO = 15;

TEST_F(LinkGraph, LoopRuleTable) {
    struct Case {
        const char* name;
        std::array<std::int32_t, 4> targets;
        std::size_t follower, leader;
        bool refused;
    };
    // The walk starts at the leader and goes from target to target; reaching the follower means
    // refusal. With targets {-1, 2, 0, -1}, follower 0 and leader 1 it goes 1, 2, 0 and is
    // refused. With {-1, 2, 1, -1} it circles between 1 and 2 without meeting 0, so it has to stop
    // by itself and allow the link.
    const Case cases[] = {
        {"free leader", {-1, -1, -1, -1}, 0, 1, false},
        {"direct back-link", {-1, 0, -1, -1}, 0, 1, true},
        {"1 to 2 while 2 follows 3 and 3 follows 1", {-1, 2, 0, -1}, 0, 1, true},
        {"loop 2-3 not through 1", {-1, 2, 1, -1}, 0, 1, false},
        {"chain of three back to the follower", {-1, 2, 3, 0}, 0, 1, true},
        {"leader follows itself", {-1, 1, -1, -1}, 0, 1, false},
        {"target 4 counts as none", {-1, 4, -1, -1}, 0, 1, false},
        {"leader follows a third", {-1, 3, -1, -1}, 0, 1, false},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < 4; ++i) state->osc_edit[i].follow.target = c.targets[i];
        EXPECT_EQ(gui::link_makes_loop(state->osc_edit, c.follower, c.leader), c.refused) << c.name;
    }
}

TEST_F(LinkGraph, DropMessagesAndRefusals) {
    const ImVec2 at1 = gui::node_centre(graph, 1);
    // A free oscillator becomes a 1:1 ratio follower: target, ratio, mode.
    EXPECT_TRUE(gui::drop_thread(*state, graph, 0, at1 + ImVec2{33.0f, 0.0f}, ring, false, false, 5.0));
    // The mode goes last, so that following starts when the target and the ratio have already been
    // sent.
    EXPECT_EQ(change_tags(), (std::vector<std::size_t>{TAG_TARGET, TAG_RATIO, TAG_MODE}));
    EXPECT_EQ(state->osc_edit[0].follow.target, 1);
    EXPECT_EQ(state->osc_edit[0].follow.mode, FollowMode::Ratio);
    EXPECT_TRUE(state->nexus_popup_open);
    EXPECT_EQ(state->nexus_popup_osc, 0u);
    EXPECT_EQ(state->nexus_pulse, (std::pair<std::size_t, double>{0, 5.0}));
    EXPECT_FALSE(state->nexus_drag);

    // A Math follower re-linked keeps its operation: only the target moves.
    state->osc_edit[2].follow.mode = FollowMode::Math;
    state->osc_edit[2].follow.math_op = MathOp::Mul;
    state->osc_edit[2].follow.math_constant = 1.5;
    EXPECT_TRUE(gui::drop_thread(*state, graph, 2, gui::node_centre(graph, 3), ring, false, false, 6.0));
    // An oscillator that already has a mode gets no ratio or mode message, as those would
    // overwrite the Math settings.
    EXPECT_EQ(change_tags(), (std::vector<std::size_t>{TAG_TARGET}));
    EXPECT_EQ(state->osc_edit[2].follow.math_op, MathOp::Mul);

    // Refused or missed drops send nothing and end the drag.
    struct Miss {
        const char* name;
        std::size_t from;
        std::optional<ImVec2> pointer;
    };
    // Oscillator 0 follows 1 since the first drop, so dragging 1 onto 0 would close a loop. The
    // snap distance is pinned from both sides: 33.0 from the centre linked above, 33.5 misses
    // here.
    const Miss misses[] = {
        {"loop back to 0", 1, gui::node_centre(graph, 0)},
        {"own node", 3, gui::node_centre(graph, 3)},
        {"empty space", 3, ImVec2{138.0f, 100.0f}},
        {"just beyond the snap", 3, at1 + ImVec2{0.0f, 33.5f}},
        {"no pointer", 3, std::nullopt},
    };
    for (const Miss& m : misses) {
        // Set by hand so that the check for an ended drag below has something to clear.
        state->nexus_drag = m.from;
        const auto before = state->osc_edit;
        EXPECT_FALSE(gui::drop_thread(*state, graph, m.from, m.pointer, ring, false, false, 7.0)) << m.name;
        EXPECT_TRUE(test_support::drain(ring).empty()) << m.name;
        EXPECT_EQ(state->osc_edit, before) << m.name;
        EXPECT_FALSE(state->nexus_drag) << m.name;
    }
}

TEST_F(LinkGraph, UnlinkSendsModeThenTarget) {
    follows(1, 0, FollowMode::Bwe);
    state->nexus_popup_open = true;
    gui::unlink(*state, 1, ring, false, false);
    // The reverse of linking: the mode is switched off first, so the oscillator is never left
    // following without a leader.
    EXPECT_EQ(change_tags(), (std::vector<std::size_t>{TAG_MODE, TAG_TARGET}));
    EXPECT_EQ(state->osc_edit[1].follow.mode, FollowMode::None);
    EXPECT_EQ(state->osc_edit[1].follow.target, -1);
    EXPECT_FALSE(state->nexus_popup_open);
}

TEST_F(LinkGraph, SpringOnAFakeClock) {
    // Velocity first, then position, at 60 frames a second.
    std::pair<float, float> w{0.0f, 100.0f};
    const float dt = 1.0f / 60.0f;
    gui::step_wobble(w, dt);
    // At displacement 0 the spring's pull is zero, so damping alone changes the velocity. The
    // position then advances by the new velocity, not by the old 100.
    const float v1 = 100.0f + (-gui::SPRING_DAMP * 100.0f) * dt;
    EXPECT_FLOAT_EQ(w.second, v1);
    EXPECT_FLOAT_EQ(w.first, v1 * dt);
    // The displacement never passes 20, and the spring comes to rest exactly.
    std::pair<float, float> big{0.0f, 260.0f};
    int frames = 0;
    // The test is for exact zeros, which damping alone would approach very slowly, so step_wobble
    // has to snap a small motion to rest. The frame limit turns a string that never settles into a
    // failure and not an endless loop.
    while ((big.first != 0.0f || big.second != 0.0f) && frames < 20000) {
        gui::step_wobble(big, dt);
        EXPECT_LE(std::abs(big.first), 20.0f);
        ++frames;
    }
    EXPECT_LT(frames, 20000) << "the string never rests";
    EXPECT_GT(frames, 60);
    // At rest nothing moves.
    std::pair<float, float> rest{0.0005f, -0.0005f};
    // Both values are already below the rest threshold, so the step leaves them as they are and
    // does not even set them to zero.
    gui::step_wobble(rest, dt);
    EXPECT_EQ(rest, (std::pair<float, float>{0.0005f, -0.0005f}));
}

TEST_F(LinkGraph, PluckAndMedallionNumbers) {
    // The second argument weights the kick from 15 % at a thread's end to 100 % at its middle:
    // 0.15 * 165 = 24.75 against 165. The kick is added in the direction of the present swing, so
    // -50 becomes -215.
    EXPECT_FLOAT_EQ(gui::pluck_velocity(0.0f, 0.0f), 0.15f * 165.0f);   // thread end
    EXPECT_FLOAT_EQ(gui::pluck_velocity(0.0f, 1.0f), 165.0f);           // middle
    EXPECT_FLOAT_EQ(gui::pluck_velocity(-50.0f, 1.0f), -215.0f);        // follows the swing
    EXPECT_FLOAT_EQ(gui::pluck_velocity(5.0f, 1.0f), 170.0f);           // slow swing: positive
    float v = 0.0f;
    // The first pluck gives 165, the second would give 330 and is held at 260, where the rest
    // stay. The limit works the same way downwards.
    for (int k = 0; k < 10; ++k) v = gui::pluck_velocity(v, 1.0f);
    EXPECT_FLOAT_EQ(v, 260.0f);
    v = -250.0f;
    EXPECT_FLOAT_EQ(gui::pluck_velocity(v, 1.0f), -260.0f);

    // A click on the thread's middle hits it with sin = 1; far away misses.
    follows(1, 0);
    const auto curve = gui::thread_curve(gui::node_centre(graph, 1), gui::node_centre(graph, 0), graph.center());
    const ImVec2 mid = gui::thread_point(curve, 0.0f, 0.5f);
    auto hit = gui::pluck_hit(state->osc_edit, graph, state->nexus_wobble, mid + ImVec2{0.0f, 8.9f});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first, 1u);
    EXPECT_FLOAT_EQ(hit->second, 1.0f);
    // The hit distance is exclusive: 8.9 from the middle still hits, 9.0 does not.
    EXPECT_FALSE(gui::pluck_hit(state->osc_edit, graph, state->nexus_wobble, mid + ImVec2{0.0f, 9.0f}));
    // A follower that names itself has no thread to pluck.
    follows(1, 1);
    EXPECT_FALSE(gui::pluck_hit(state->osc_edit, graph, state->nexus_wobble, mid));

    // The bow points towards the graph's centre and the wobble moves the
    // medallion along the normal.
    const ImVec2 bent = gui::thread_point(curve, 20.0f, 0.5f);
    // At the middle the wobble counts in full, so a displacement of 20, the largest the spring
    // allows, moves the point 20 along the normal.
    EXPECT_NEAR(bent.x - mid.x, curve.normal.x * 20.0f, 1e-4f);
    EXPECT_NEAR(bent.y - mid.y, curve.normal.y * 20.0f, 1e-4f);
    EXPECT_GT(curve.normal.y, 0.0f) << "threads between the top nodes bow downwards, to the centre";
}

TEST_F(LinkGraph, TextsAndMedallionGlyphs) {
    follow_engine::FollowConfig f;
    struct Case {
        FollowMode mode;
        std::uint32_t num, den;
        const char* glyph;
        const char* mode_text;
    };
    // The medallion has room for two digits per term: 99:98 is written out, while a 100 on either
    // side turns the glyph into n:m. The mode text keeps the full numbers.
    const Case cases[] = {
        {FollowMode::None, 1, 1, "\u00b7", "dormant"},
        {FollowMode::Ratio, 3, 2, "3:2", "ratio 3:2"},
        {FollowMode::Ratio, 99, 98, "99:98", "ratio 99:98"},
        {FollowMode::Ratio, 100, 1, "n:m", "ratio 100:1"},
        {FollowMode::Ratio, 1, 100, "n:m", "ratio 1:100"},
    };
    for (const Case& c : cases) {
        f.mode = c.mode;
        f.ratio_num = c.num;
        f.ratio_den = c.den;
        EXPECT_EQ(gui::medallion_glyph(f), c.glyph);
        EXPECT_EQ(gui::mode_text(f), c.mode_text);
    }
    f.mode = FollowMode::Math;
    f.math_op = MathOp::Sub;
    f.math_constant = 2.5;
    EXPECT_EQ(gui::medallion_glyph(f), "\u2212");
    EXPECT_EQ(gui::mode_text(f), "\u2212 2.50");
    f.mode = FollowMode::Bwe;
    f.bwe_delta_hz = 7.83f;
    EXPECT_EQ(gui::mode_text(f), "\u0394f 7.83 Hz");
    EXPECT_EQ(gui::medallion_glyph(f), "\u0394");

    EXPECT_EQ(gui::frequency_text(432.0, 0.0), "432.00 Hz");
    EXPECT_EQ(gui::frequency_text(1728.04, 0.0), "1728.0 Hz");
    // With a split the text drops to one decimal and shows the half width, so 3.915 becomes 3.9.
    EXPECT_EQ(gui::frequency_text(432.0, 3.915), "432.0 \u00b13.9 Hz");

    f.target = 0;
    f.mode = FollowMode::Ratio;
    f.ratio_num = 3;
    f.ratio_den = 2;
    EXPECT_EQ(gui::link_line(1, f, "648.00 Hz"), "OSC 2 \u27f5 OSC 1   \u00b7   ratio 3:2   \u00b7   648.00 Hz");
    f.target = 1;
    EXPECT_TRUE(gui::link_line(1, f, "x")) << "a follower naming itself is still listed";
    f.target = 4;
    // Target 4 is outside 0 to 3 and yields no line at all, unlike the self-follower above.
    EXPECT_FALSE(gui::link_line(1, f, "x"));
    EXPECT_EQ(gui::node_hover_text(1, f), "OSC 2 \u2014 click it to open its link and shape the bond.");
    // The target is still 4 here, so with the mode gone nothing counts as a link and the text
    // changes to that of a free oscillator.
    f.mode = FollowMode::None;
    EXPECT_EQ(gui::node_hover_text(1, f),
              "OSC 2 \u2014 free. Drag a thread to another oscillator to follow its frequency.");

    EXPECT_EQ(gui::ratio_label(3, 2), "= 1.5000  \u00b7  perfect fifth");
    EXPECT_EQ(gui::ratio_label(7, 4), "= 1.7500");
    // Equal in value to 3:2 but without the interval's name: names go by the terms as given, not
    // by the reduced ratio.
    EXPECT_EQ(gui::ratio_label(6, 4), "= 1.5000");
    // A denominator of 0 counts as 1, so the label shows 5 and nothing is divided by zero.
    EXPECT_EQ(gui::ratio_label(5, 0), "= 5.0000");
    EXPECT_EQ(gui::ratio_label(16, 15), "= 1.0667  \u00b7  minor second");
}

TEST_F(LinkGraph, ClickableNodes) {
    auto cfg = state->osc_edit[0];
    cfg.follow = {};
    EXPECT_FALSE(gui::node_clickable(cfg));
    cfg.follow.mode = FollowMode::Bwe;
    EXPECT_TRUE(gui::node_clickable(cfg)) << "a split without leader";
    cfg.follow = {};
    cfg.follow.target = 2;
    EXPECT_TRUE(gui::node_clickable(cfg)) << "a dormant thread";
    // A target outside 0 to 3 is no leader, and without a mode there is nothing to open.
    cfg.follow.target = 4;
    EXPECT_FALSE(gui::node_clickable(cfg));
}

// The popup is 196 wide and starts 12 below its anchor: x = 138 - 98 = 40 and y = 100 + 12 = 112.
// Anchor x = 20 would give -78 and is held at 0; x = 270 would give 172 and is held at 276 - 196 =
// 80. Anchor y = 235 would give 247 and is held at 228.
TEST_F(LinkGraph, PopupPlacementClamps) {
    // Centred under the anchor, kept inside the graph's width, and its top
    // never lower than 10 points above the graph's bottom.
    EXPECT_TRUE(same(gui::popup_position({138.0f, 100.0f}, graph), ImVec2{40.0f, 112.0f}));
    EXPECT_TRUE(same(gui::popup_position({20.0f, 100.0f}, graph), ImVec2{0.0f, 112.0f}));
    EXPECT_TRUE(same(gui::popup_position({270.0f, 100.0f}, graph), ImVec2{80.0f, 112.0f}));
    EXPECT_TRUE(same(gui::popup_position({138.0f, 235.0f}, graph), ImVec2{40.0f, 228.0f}));
}

TEST_F(LinkGraph, EffectiveFrequency) {
    auto tables = state->engine.tuning;
    // Zeroed so that reading a wrong key or oscillator shows up as 0 instead of a plausible
    // frequency.
    for (auto& t : tables) t.hz.fill(0.0);
    tables[0].hz[60] = 200.0;
    tables[1].hz[60] = 300.0;
    tables[1].hz[127] = 999.0;
    auto set = state->osc_edit;
    for (auto& c : set) c = gui::initial_osc_edit_config();
    // Fields in order: mode, leader, operation, constant, numerator, denominator, split in Hz.
    // With leader 0 at 200 Hz, 3 over 0 is taken as 3 over 1 and gives 600.
    set[1].follow = {FollowMode::Ratio, 0, MathOp::Add, 0.0, 3, 0, 0.0f};
    EXPECT_DOUBLE_EQ(gui::effective_frequency(set, tables, 60, 1, {}).first, 600.0) << "a 0 term counts as 1";
    set[1].follow = {FollowMode::Math, 0, MathOp::Sub, 500.0, 1, 1, 0.0f};
    // 200 - 500 would be negative, so the result stops at 0.
    EXPECT_DOUBLE_EQ(gui::effective_frequency(set, tables, 60, 1, {}).first, 0.0);
    set[1].follow = {FollowMode::Math, 0, MathOp::Div, 0.0, 1, 1, 0.0f};
    // Dividing by 0 leaves the leader's 200 unchanged.
    EXPECT_DOUBLE_EQ(gui::effective_frequency(set, tables, 60, 1, {}).first, 200.0);
    set[1].follow = {FollowMode::Math, 0, MathOp::Add, 1e30, 1, 1, 0.0f};
    // The constant is held at 20000 before it is added to the leader's 200.
    EXPECT_DOUBLE_EQ(gui::effective_frequency(set, tables, 60, 1, {}).first, 20200.0) << "shown as the engine plays it";
    set[1].follow = {FollowMode::Bwe, -1, MathOp::Add, 0.0, 1, 1, 8.0f};
    set[1].octave = 1;
    // Without a leader the split sits on the oscillator's own pitch: 999 Hz at key 127, doubled by
    // octave 1 to 1998. The second value is half of the 8 Hz split.
    const auto [hz, half] = gui::effective_frequency(set, tables, 200, 1, {});
    EXPECT_DOUBLE_EQ(hz, 1998.0) << "key clamps to 127, octave doubles";
    EXPECT_DOUBLE_EQ(half, 4.0);
    set[1].follow = {FollowMode::None, 0, MathOp::Add, 0.0, 2, 1, 0.0f};
    set[1].octave = 0;
    EXPECT_DOUBLE_EQ(gui::effective_frequency(set, tables, 60, 1, {}).first, 300.0) << "dormant keeps its own";
    // A fixed frequency sounds where the engine plays it: FIXED mode, a key's
    // own set, or the quick set's locked oscillator; the leader's counts too.
    set[1].follow = {};
    set[0].frequency_override = 100.0;
    set[1].frequency_override = 150.0;
    struct Case {
        gui::FreqScope scope;
        bool locked;
        double own;
    };
    // Any one of the three conditions, the lock, fixed_mode or own_set, selects the override of
    // 150; with none of them the table's 300 counts.
    for (const Case& c : {Case{{}, false, 300.0}, Case{{}, true, 150.0}, Case{{true, false}, false, 150.0},
                          Case{{false, true}, false, 150.0}}) {
        set[1].fixed = c.locked;
        EXPECT_DOUBLE_EQ(gui::effective_frequency(set, tables, 60, 1, c.scope).first, c.own)
            << c.scope.fixed_mode << c.scope.own_set << c.locked;
    }
    set[1].fixed = false;
    set[1].follow = {FollowMode::Ratio, 0, MathOp::Add, 0.0, 2, 1, 0.0f};
    EXPECT_DOUBLE_EQ(gui::effective_frequency(set, tables, 60, 1, {}).first, 400.0) << "an unlocked leader's table";
    // In FIXED mode the leader's override of 100 replaces its table value of 200, so the 2:1 ratio
    // gives 200 where the line above gives 400.
    EXPECT_DOUBLE_EQ(gui::effective_frequency(set, tables, 60, 1, {true, false}).first, 200.0);
}

// The graph drawn by scripted passes, with the link popup open on a Math
// follower, and the popup's constant field found by hovering for it.
struct PopupRig {
    widget_test::Harness h{{276.0f, 400.0f}};
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    audio::state::MetaTuningQueue ring;

    // Follows oscillator 0 with a constant of 5.0, the value that refused input must leave in
    // place.
    explicit PopupRig(MathOp op) : PopupRig(follow_engine::FollowConfig{FollowMode::Math, 0, op, 5.0, 1, 1, 0.0f}) {}
    explicit PopupRig(const follow_engine::FollowConfig& follow) {
        // Written to the engine and then reloaded, so the engine and the edit copy agree before
        // the popup opens on oscillator 1.
        state->engine.quick[1].follow = follow;
        state->reload_osc_edit(false);
        state->nexus_popup_open = true;
        state->nexus_popup_osc = 1;
    }
    void frame() {
        h.pass([&](gui::Context& c) {
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::SetNextWindowSize({276.0f, 400.0f});
            ImGui::Begin("##graph_test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            gui::render_node_graph(c, *state, ring, false, false);
            ImGui::End();
        });
    }
    std::optional<ImVec2> find_constant_field() { return find_field("##nexus_math"); }
    // Moves the pointer over the popup in steps of 8 by 5 and draws a frame at each point until
    // ImGui reports the wanted item as hovered. The result is empty if the popup is not there or
    // no point hits.
    std::optional<ImVec2> find_field(const char* id) {
        frame();
        const ImGuiWindow* popup = ImGui::FindWindowByName("##nexus_link_popup");
        if (popup == nullptr) return std::nullopt;
        // ImGui derives an item's id from its label with the window's id as seed; the same hash
        // here finds the item without access to the popup's code.
        const ImGuiID field = ImHashStr(id, 0, popup->ID);
        for (float y = popup->Pos.y + 2.0f; y < popup->Pos.y + popup->Size.y; y += 5.0f) {
            for (float x = popup->Pos.x + 2.0f; x < popup->Pos.x + popup->Size.x; x += 8.0f) {
                h.move({x, y});
                frame();
                if (ImGui::GetCurrentContext()->HoveredId == field) return ImVec2{x, y};
            }
        }
        return std::nullopt;
    }
    // A double-click opens the field for typing; the typed text replaces it.
    void type_into(ImVec2 field, const char* text) {
        h.move(field);
        for (int i = 0; i < 3; ++i) frame();  // the popup sizes itself unseen first
        for (int i = 0; i < 2; ++i) {
            h.button(true);
            frame();
            h.button(false);
            frame();
        }
        // Clears the text that the double-click selected, so the new text does not join the old
        // value.
        h.tap(gui::Key::Backspace);
        frame();
        h.text(text);
        frame();
        h.tap(gui::Key::Enter);
        frame();
        frame();
    }
    // The constants the Math changes sent to the engine carried.
    std::vector<double> sent_constants() {
        std::vector<double> out;
        // Empties the whole queue but keeps the Math constants alone, so other changes do not
        // disturb the comparison.
        for (const auto& m : test_support::drain(ring)) {
            const auto* q = std::get_if<audio::state::MetaTuningMessage::SetQuick>(&m.payload);
            if (q == nullptr) continue;
            if (const auto* math = std::get_if<audio::state::OscParam::FollowMath>(&q->change.change))
                out.push_back(math->constant);
        }
        return out;
    }
};

TEST(LinkPopup, ATypedMathConstantIsBoundedBeforeItIsSent) {
    struct Case {
        const char* name;
        MathOp op;
        const char* typed;
        std::optional<double> sent;  // absent: nothing is sent
        double stored;
    };
    // Shifts are held within -20000 to 20000 and a factor of 1e30 at 1000. Text that reads as
    // infinity is not clamped but dropped, so the rig's 5.0 stays and nothing is sent.
    const Case cases[] = {
        {"a shift of 1e30", MathOp::Add, "1e30", 20000.0, 20000.0},
        {"a shift of -1e30", MathOp::Sub, "-1e30", -20000.0, -20000.0},
        {"a shift too large for a double reads as infinity", MathOp::Add, "1e400", std::nullopt, 5.0},
        {"a negative infinity", MathOp::Add, "-1e400", std::nullopt, 5.0},
        {"an ordinary shift", MathOp::Add, "440", 440.0, 440.0},
        {"a factor of 1e30", MathOp::Mul, "1e30", 1000.0, 1000.0},
        {"an ordinary divisor", MathOp::Div, "2.5", 2.5, 2.5},
    };
    std::optional<ImVec2> field;
    for (const Case& c : cases) {
        PopupRig rig(c.op);
        // The scan costs many frames, so it runs for the first case and its point is reused; this
        // relies on the field lying at the same place for each operation.
        if (!field) field = rig.find_constant_field();
        ASSERT_TRUE(field.has_value()) << "the popup shows its constant field";
        // Discards whatever the search may have queued, so that the next call returns the effect
        // of the typing alone.
        rig.sent_constants();
        rig.type_into(*field, c.typed);
        const std::vector<double> sent = rig.sent_constants();
        if (c.sent) {
            // The field applies its text as it is typed and again on Enter.
            EXPECT_FALSE(sent.empty()) << c.name;
            for (const double v : sent) EXPECT_EQ(v, *c.sent) << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
        EXPECT_EQ(rig.state->osc_edit[1].follow.math_constant, c.stored) << c.name;
        EXPECT_EQ(rig.state->osc_edit[1].follow.math_op, c.op) << c.name;
    }
}

// The popup's ratio boxes take typing after one click, as the composer's
// do. A typed term outside 1 to 999 is refused with its message and the
// ratio stays; it was clamped to 999 without a word, and 2^32 + 1 wrapped.
TEST(LinkPopup, ATypedRatioTermOutsideItsRangeIsRefusedAloud) {
    const std::string why = ": a ratio term is a whole number from 1 to 999";
    struct Case {
        const char* typed;
        std::uint32_t numerator;
        std::optional<std::string> refusal;
    };
    // The numerator starts at 3, so a 3 in the table means the typed text was refused. Surrounding
    // spaces are accepted, as in the 999 case, but a whole ratio such as 3/2 does not fit one box.
    const Case cases[] = {
        {"7", 7, std::nullopt},
        {" 999 ", 999, std::nullopt},
        {"1000", 3, "Not taken  \u00B7  1000" + why},
        {"4294967297", 3, "Not taken  \u00B7  4294967297" + why},
        {"0", 3, "Not taken  \u00B7  0" + why},
        {"3/2", 3, "Not taken  \u00B7  3/2" + why},
    };
    std::optional<ImVec2> field;
    for (const Case& c : cases) {
        PopupRig rig(follow_engine::FollowConfig{FollowMode::Ratio, 0, MathOp::Add, 0.0, 3, 2, 0.0f});
        if (!field) field = rig.find_field("##nexus_num");
        ASSERT_TRUE(field.has_value()) << "the popup shows its numerator box";
        rig.h.move(*field);
        for (int i = 0; i < 3; ++i) rig.frame();
        rig.h.button(true);
        rig.frame();
        rig.h.button(false);
        rig.frame();  // the click opens the typed entry
        rig.frame();
        rig.frame();
        // No Backspace comes first: the text has to replace the old 3, otherwise typing 7 would
        // give 37.
        rig.h.text(c.typed);
        rig.frame();
        rig.h.key(gui::Key::Enter, true);
        rig.frame();
        rig.h.key(gui::Key::Enter, false);
        rig.frame();
        EXPECT_EQ(rig.state->osc_edit[1].follow.ratio_num, c.numerator) << c.typed;
        EXPECT_EQ(rig.state->osc_edit[1].follow.ratio_den, 2u) << c.typed;
        // Accepted terms must leave no message, so the request is compared in those cases too.
        EXPECT_EQ(rig.state->toast_request, c.refusal) << c.typed;
        EXPECT_TRUE(rig.state->nexus_popup_open) << c.typed << ": the popup stays";
    }
}

TEST(RightPanelTabs, HoverSwitchNeedsARestingModDrag) {
    gui::Memory memory;
    const ImGuiID tab = gui::make_id("right_tab", 2);
    bool repaint = false;
    // Without a drag, resting does nothing.
    EXPECT_FALSE(gui::tab_hover_step(memory, tab, 0.0, false, true, repaint));
    EXPECT_FALSE(gui::tab_hover_step(memory, tab, 1.0, false, true, repaint));
    EXPECT_FALSE(repaint);
    // With a drag: switches just after a quarter second.
    EXPECT_FALSE(gui::tab_hover_step(memory, tab, 2.0, true, true, repaint));
    // A resting pointer produces no events, so the step has to ask for another frame or the wait
    // would not be noticed as over.
    EXPECT_TRUE(repaint);
    // Exactly 0.25 s after the start at 2.0 is still too early; the limit has to be passed.
    EXPECT_FALSE(gui::tab_hover_step(memory, tab, 2.25, true, true, repaint));
    EXPECT_TRUE(gui::tab_hover_step(memory, tab, 2.2501, true, true, repaint));
    // Leaving before the time restarts the wait.
    EXPECT_FALSE(gui::tab_hover_step(memory, tab, 3.0, true, true, repaint));
    EXPECT_FALSE(gui::tab_hover_step(memory, tab, 3.2, true, false, repaint));
    EXPECT_FALSE(gui::tab_hover_step(memory, tab, 3.3, true, true, repaint));
    // 0.5 s after the first touch at 3.0 but 0.2 s after the return at 3.3, so the wait counts
    // from the return. At 3.56 it has lasted 0.26 s and the tab switches.
    EXPECT_FALSE(gui::tab_hover_step(memory, tab, 3.5, true, true, repaint));
    EXPECT_TRUE(gui::tab_hover_step(memory, tab, 3.56, true, true, repaint));
}

TEST(RightPanelTabs, BibliothecaClickEmptiesTheLibraryCaches) {
    gui_test::EditorHome home;
    gui::GuiState state;
    // Starting from tab 1 as well shows that a click on the tab already open also empties the
    // caches.
    for (std::uint8_t from : {std::uint8_t{0}, std::uint8_t{1}}) {
        state.right_tab = from;
        state.preset_tree_cache = preset::FolderNode{};
        state.preset_category_cache = preset::CategoryListing{};
        gui::select_right_tab(state, 1);
        EXPECT_EQ(state.right_tab, 1);
        EXPECT_FALSE(state.preset_tree_cache) << "from tab " << int(from);
        EXPECT_FALSE(state.preset_category_cache) << "from tab " << int(from);
    }
    state.preset_tree_cache = preset::FolderNode{};
    gui::select_right_tab(state, 3);
    EXPECT_TRUE(state.preset_tree_cache) << "other tabs keep the caches";
}

TEST(RightPanelTabs, ConsonanceAndSchumann) {
    const auto& pal = gui_theme::palette();
    const auto full = gui::consonance_fill(0.0f);
    EXPECT_EQ(full.fraction, 1.0f);
    EXPECT_EQ(full.colour, gui::Color32::from_rgb(pal.cyan.r, pal.cyan.g, pal.cyan.b));
    EXPECT_EQ(gui::consonance_fill(1.0f).fraction, 0.0f);
    // Input outside 0 to 1 is clamped before it is inverted: -3 fills the bar like 0, and 7 leaves
    // it empty like 1.
    EXPECT_EQ(gui::consonance_fill(-3.0f).fraction, 1.0f);
    EXPECT_EQ(gui::consonance_fill(7.0f).fraction, 0.0f);
    for (float hz : {7.6f, 7.83f, 8.1f}) EXPECT_TRUE(gui::schumann_line(hz)) << hz;
    for (float hz : {7.5f, 8.2f}) EXPECT_FALSE(gui::schumann_line(hz)) << hz;
}

}  // namespace

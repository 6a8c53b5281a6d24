// The field pass's table of modes: the modes regrouped by frequency as the
// plate's envelope sums them, each group's last marked, the ripples last,
// and the phase terms of the frame's time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "renderer/field_modes.h"

namespace renderer {
namespace {

struct Mode {
    float family;
    float frequency;
    float phase = 0.0f;
    float weight = 1.0f;
};

cymatics::FieldUniforms block(std::uint32_t substance, const std::vector<Mode>& modes, float time = 0.0f) {
    cymatics::FieldUniforms u{};
    u.substance = substance;
    u.time = time;
    u.num_modes = static_cast<std::uint32_t>(modes.size());
    for (std::size_t i = 0; i < modes.size(); ++i) {
        u.mode_a[i] = {static_cast<float>(i), 2.0f, modes[i].weight, modes[i].frequency};
        u.mode_b[i] = {modes[i].family, modes[i].phase, 0.25f, 0.5f};
    }
    return u;
}

// Which of the block's modes (by its a.x) the table lists, in order, and
// where it marks a group's end.
std::vector<int> order(const FieldModeTable& t) {
    std::vector<int> out;
    for (std::uint32_t i = 0; i < t.count; ++i) out.push_back(static_cast<int>(t.a[i].x));
    return out;
}
std::vector<int> ends(const FieldModeTable& t) {
    std::vector<int> out;
    for (std::uint32_t i = 0; i < t.plain; ++i) {
        if (t.b[i].y == 1.0f) out.push_back(static_cast<int>(i));
    }
    return out;
}

TEST(FieldModeTable, PlateModesComeGroupByGroupInTheOrderTheirFrequenciesFirstAppear) {
    constexpr float POLAR = cymatics::FAMILY_POLAR, CHLADNI = cymatics::FAMILY_CHLADNI;
    constexpr float RIPPLE = cymatics::FAMILY_TRAVELLING, WAVE = cymatics::FAMILY_PLANE_WAVE;
    struct Case {
        const char* what;
        std::vector<Mode> modes;
        std::vector<int> order;
        std::vector<int> ends;
    };
    const Case cases[] = {
        {"interleaved frequencies", {{CHLADNI, 3.0f}, {CHLADNI, 5.0f}, {CHLADNI, 3.0f}, {POLAR, 5.0f}}, {0, 2, 1, 3},
         {1, 3}},
        // Within 1e-4 of a group's first frequency is the same group; further is another.
        {"near frequencies", {{CHLADNI, 3.0f}, {CHLADNI, 3.00005f}, {CHLADNI, 3.0002f}}, {0, 1, 2}, {1, 2}},
        {"ripples last, in no group", {{RIPPLE, 3.0f}, {CHLADNI, 4.0f}, {WAVE, 3.0f}, {RIPPLE, 4.0f}}, {1, 2, 0, 3},
         {0, 1}},
        // The ninth frequency and later join the eighth group.
        {"more than eight frequencies",
         {{CHLADNI, 1.0f}, {CHLADNI, 2.0f}, {CHLADNI, 3.0f}, {CHLADNI, 4.0f}, {CHLADNI, 5.0f}, {CHLADNI, 6.0f},
          {CHLADNI, 7.0f}, {CHLADNI, 8.0f}, {CHLADNI, 9.0f}, {CHLADNI, 1.0f}, {CHLADNI, 10.0f}},
         {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 10},
         {1, 2, 3, 4, 5, 6, 7, 10}},
        {"no modes", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FieldModeTable t = field_mode_table(block(cymatics::SUBSTANCE_PLATE, c.modes));
        EXPECT_EQ(order(t), c.order);
        EXPECT_EQ(ends(t), c.ends);
        EXPECT_EQ(t.count, c.modes.size());
        std::uint32_t ripples = 0;
        for (const Mode& m : c.modes) ripples += m.family == RIPPLE ? 1u : 0u;
        EXPECT_EQ(t.plain, t.count - ripples);
    }
}

TEST(FieldModeTable, TheLiquidsKeepTheBlocksOrderAndOnlyTheFirst128ModesCount) {
    std::vector<Mode> modes{{cymatics::FAMILY_PLANE_WAVE, 3.0f}, {cymatics::FAMILY_PLANE_WAVE, 5.0f},
                            {cymatics::FAMILY_PLANE_WAVE, 3.0f}};
    const FieldModeTable liquid = field_mode_table(block(cymatics::SUBSTANCE_LIQUID, modes));
    EXPECT_EQ(order(liquid), (std::vector<int>{0, 1, 2}));

    cymatics::FieldUniforms many = block(cymatics::SUBSTANCE_PLATE, modes);
    many.num_modes = 1000;
    EXPECT_EQ(field_mode_table(many).count, cymatics::MAX_FIELD_MODES);
}

TEST(FieldModeTable, PhaseTermsAreThoseOfTheModeAtTheFramesTime) {
    // A travelling ripple keeps its starting phase in b.y; the others' b.y
    // marks the group's end, their phases moved to the phase lanes.
    const std::vector<Mode> modes{{cymatics::FAMILY_CHLADNI, 7.5f, 0.3f}, {cymatics::FAMILY_TRAVELLING, 2.0f, -1.2f}};
    const float time = 12.25f;
    const FieldModeTable t = field_mode_table(block(cymatics::SUBSTANCE_PLATE, modes, time));
    ASSERT_EQ(t.count, 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        const Mode& m = modes[i];
        SCOPED_TRACE(i);
        const float phi = m.frequency * time + m.phase;
        EXPECT_FLOAT_EQ(t.phase[i].x, std::cos(phi));
        EXPECT_FLOAT_EQ(t.phase[i].y, std::sin(phi));
        EXPECT_FLOAT_EQ(t.phase[i].z, std::cos(m.phase));
        EXPECT_FLOAT_EQ(t.phase[i].w, std::sin(m.phase));
        EXPECT_EQ(t.b[i].z, 0.25f);
    }
    EXPECT_EQ(t.b[1].y, -1.2f);
    EXPECT_EQ(t.a[1].w, 2.0f) << "a ripple keeps its frequency";
}

TEST(FieldModeTable, ModesOfOneShapeComeAsARunWithinTheirGroup) {
    cymatics::FieldUniforms u{};
    u.substance = cymatics::SUBSTANCE_PLATE;
    // (family, p0, p1, lane z, lane w, frequency): a polar mode's run shares
    // its radial part (p0, p1, lane w), the angle in lane z its own; a
    // plate's run its factors along p0; a plane wave's run the whole mode
    // (p0, p1, lane z).
    struct M {
        float family, p0, p1, z, w, frequency;
    };
    const M modes[] = {
        {0.0f, 3.8f, 1.0f, 0.1f, 0.5f, 2.0f},  // 0: polar A
        {1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 2.0f},  // 1: plate B
        {0.0f, 3.8f, 1.0f, 0.7f, 0.5f, 2.0f},  // 2: polar A at another angle
        {0.0f, 3.8f, 1.0f, 0.1f, 0.0f, 2.0f},  // 3: polar, another edge
        {0.0f, 3.8f, 1.0f, 0.9f, 0.5f, 5.0f},  // 4: polar A, another group
        {1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 2.0f},  // 5: plate B again
        {3.0f, 2.0f, 0.4f, 0.2f, 0.0f, 2.0f},  // 6: wave C
        {3.0f, 2.0f, 0.4f, 0.3f, 0.0f, 2.0f},  // 7: wave at another offset
        {0.0f, 3.8f, 1.0f, 0.3f, 0.5f, 2.0f},  // 8: polar A
        {1.0f, 2.0f, 5.0f, 0.0f, 0.0f, 2.0f},  // 9: plate of B's first number
    };
    u.num_modes = std::size(modes);
    for (std::size_t i = 0; i < std::size(modes); ++i) {
        const M& m = modes[i];
        u.mode_a[i] = {m.p0, m.p1, static_cast<float>(i), m.frequency};
        u.mode_b[i] = {m.family, 0.0f, m.z, m.w};
    }
    const FieldModeTable t = field_mode_table(u);
    std::vector<int> listed, runs;
    for (std::uint32_t i = 0; i < t.count; ++i) {
        listed.push_back(static_cast<int>(t.a[i].z));
        runs.push_back(static_cast<int>(t.a[i].w));
    }
    EXPECT_EQ(listed, (std::vector<int>{0, 2, 8, 1, 5, 9, 3, 6, 7, 4}));
    EXPECT_EQ(runs, (std::vector<int>{3, 0, 0, 3, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(ends(t), (std::vector<int>{8, 9}));
}

}  // namespace
}  // namespace renderer

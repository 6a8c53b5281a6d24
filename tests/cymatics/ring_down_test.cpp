// Ring-down of released plate modes: decay at each mode's own rate, the
// merge of held and current modes, and the restart on a new shape.
#include "cymatics/ring_down.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cymatics/mode_frequency.h"

namespace cymatics {
namespace {

// Each test builds small mode blocks by hand, advances the held one in place through
// ring_down_superpose or decay_modes, and compares it with a closed-form decay, with the current
// block or with a copy taken beforehand. The held block carries the state from frame to frame, so
// the order of calls matters, while the current block is only read.
constexpr float PI = std::numbers::pi_v<float>;

PhysicalParams square_plate() {
    PhysicalParams p;
    p.plate_shape = SHAPE_SQUARE;
    p.plate_size = 0.3f;
    return p;
}

// Modes land in slots in list order because num_modes doubles as the write index, so a test can
// address them by position. The list must fit the block's arrays. Excitation and drive gain keep
// their defaults.
FieldUniforms block_with(std::initializer_list<std::pair<FieldVec4, FieldVec4>> modes) {
    FieldUniforms b;
    b.shape = SHAPE_SQUARE;
    for (const auto& [a, m] : modes) {
        b.mode_a[b.num_modes] = a;
        b.mode_b[b.num_modes] = m;
        ++b.num_modes;
    }
    return b;
}

TEST(RingDown, ReleasedModesFallAtTheirOwnRate) {
    const PhysicalParams p = square_plate();
    FieldUniforms held = block_with({{{1, 2, 0.5f, 1}, {1, 0, 0, 1}}, {{3, 4, -0.4f, 1}, {1, 0, 0, -1}},
                                     {{10, 0.5f, 0.3f, 1}, {3, 0, 0, 0}}});
    // Empty but still square: a block of another shape would restart the held one instead of
    // letting it ring down.
    const FieldUniforms silent = block_with({});
    const float q = std::fmax(plate_quality_factor(p), 1.0f);
    const float f12 = *uniform_mode_frequency(p, 1, 1, 2);
    const float f34 = *uniform_mode_frequency(p, 1, 3, 4);
    for (int frame = 1; frame <= 30; ++frame) {
        ring_down_superpose(p, held, silent, 1.0f / 60, 1.0f, 1.0f);
        const float t = static_cast<float>(frame) / 60;
        ASSERT_EQ(held.num_modes, 3u);
        // The expected value comes straight from the total time t, while the held weight is the
        // product of up to 30 separate steps, so the tolerance covers accumulated rounding.
        EXPECT_NEAR(held.mode_a[0].z, 0.5f * std::exp(-PI * f12 * t / q), 1e-5f) << frame;
        EXPECT_NEAR(held.mode_a[1].z, -0.4f * std::exp(-PI * f34 * t / q), 1e-5f) << frame;
        EXPECT_EQ(held.mode_a[2].z, 0.3f);  // a plane wave has no frequency and does not decay
        // Magnitudes are summed, so the negative weight adds rather than cancels. The starting
        // weights give 0.5 + 0.4 + 0.3 = 1.2, which the next check caps at 1.
        const float sum = std::fabs(held.mode_a[0].z) + std::fabs(held.mode_a[1].z) + 0.3f;
        EXPECT_NEAR(held.excitation, std::fmin(sum, 1.0f), 1e-6f);
        EXPECT_NEAR(held.drive_gain, 0.017f * held.excitation, 1e-7f);
    }
}

TEST(RingDown, SustainedModesKeepTheLargerWeight) {
    const PhysicalParams p = square_plate();
    const FieldUniforms current = block_with({{{1, 2, 0.5f, 1}, {1, 0, 0, 1}}, {{2, 2, 0.1f, 1}, {1, 0, 0, 0}}});
    FieldUniforms held = current;
    for (int frame = 0; frame < 20; ++frame) {
        ring_down_superpose(p, held, current, 1.0f / 60, 1.0f, 1.0f);
        EXPECT_EQ(held.num_modes, 2u);
        // Exact equality holds because the undecayed current weight outweighs the decayed held one
        // in every frame.
        EXPECT_EQ(held.mode_a[0], current.mode_a[0]);
        EXPECT_EQ(held.mode_a[1], current.mode_a[1]);
    }
}

TEST(RingDown, NewShapeRestartsFromTheCurrentBlock) {
    const PhysicalParams p = square_plate();
    FieldUniforms held = block_with({{{1, 2, 0.5f, 1}, {1, 0, 0, 1}}});
    FieldUniforms circle = block_with({{{2.4048f, 0, 0.2f, 1}, {0, 0, 0, 0}}});
    circle.shape = SHAPE_CIRCLE;
    ring_down_superpose(p, held, circle, 1.0f / 60, 1.0f, 1.0f);
    EXPECT_EQ(held, circle);
}

TEST(RingDown, FullBlockReplacesOnlyWeakerUnclaimedModes) {
    const PhysicalParams p = square_plate();
    FieldUniforms current;
    current.shape = SHAPE_SQUARE;
    current.num_modes = 128;
    for (std::size_t i = 0; i < 128; ++i) {
        // Weights climb from 0.01 in slot 0 to 0.137 in slot 127, and the shared second index of
        // 50 keeps any of them from matching a released mode.
        current.mode_a[i] = {static_cast<float>(i), 50, 0.01f + 0.001f * static_cast<float>(i), 1};
        current.mode_b[i] = {1, 0, 0, 0};
    }
    // Two released modes not among the current ones: one strong, one weak.
    FieldUniforms held = block_with({{{40, 41, 0.5f, 1}, {1, 0, 0, 0}}, {{42, 43, 0.001f, 1}, {1, 0, 0, 0}}});
    // The tiny time step makes decay negligible, leaving slot replacement as the only visible
    // effect.
    ring_down_superpose(p, held, current, 1e-9f, 1.0f, 1.0f);
    EXPECT_EQ(held.num_modes, 128u);
    // The strong one took the weakest slot (mode 0); the weak one changed nothing.
    EXPECT_EQ(held.mode_a[0].x, 40.0f);
    EXPECT_NEAR(held.mode_a[0].z, 0.5f, 1e-4f);
    for (std::size_t i = 1; i < 128; ++i) EXPECT_EQ(held.mode_a[i], current.mode_a[i]) << i;
}

TEST(RingDown, NoDecayWithoutTimeOrModes) {
    const PhysicalParams p = square_plate();
    FieldUniforms held = block_with({{{1, 2, 0.5f, 1}, {1, 0, 0, 1}}});
    const FieldUniforms before = held;
    decay_modes(p, held, 0.0f, 1.0f, 1.0f);
    decay_modes(p, held, -1.0f, 1.0f, 1.0f);
    EXPECT_EQ(held, before);
    FieldUniforms empty = block_with({});
    empty.mode_a[0] = {1, 2, 0.5f, 1};  // beyond num_modes: not a mode
    const FieldUniforms empty_before = empty;
    // A full second would visibly shrink the 0.5 if the slot were treated as a mode.
    decay_modes(p, empty, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(empty, empty_before);
}

}  // namespace
}  // namespace cymatics

// The per-block synthesis summary as the visual field reads it from GpuData:
// partials of sines and saws with their levels, the 12 kHz limit, roughness,
// the envelope playhead and voice count, and the pre-visual tail hold.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/dsp/engine.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

constexpr float RATE = 48000.0f;
// At 48000 Hz this is 100 ms, so the same wait also outlasts the 80 ms release in the tail test.
constexpr std::size_t SETTLE = 4800;  // past the 5 ms attack: envelope level 1

// Every test starts from a fresh engine with default modulation parameters. Tests that loop over
// cases call SetUp again, which replaces the engine, so no voice or tail of one case reaches the
// next; tuning and oscillator settings must then be made anew.
class Summary : public ::testing::Test {
protected:
    void SetUp() override {
        e = std::make_unique<DspEngine>();
        e->set_sample_rate(RATE);
        e->set_mod_params(ModParams{});
        e->excite_level = 1.0f;
    }

    // Only advances the engine and drops the samples. What GpuData holds is checked after a
    // publish_gpu_data call, so a test has to publish again after skipping.
    void skip(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) e->render_sample();
    }
    // The slots are loaded one after another, not as a whole. The copy belongs to a single publish
    // because the tests publish and read on the same thread.
    std::array<Partial, PARTIAL_SLOTS> partials() const {
        std::array<Partial, PARTIAL_SLOTS> out{};
        for (std::size_t i = 0; i < PARTIAL_SLOTS; ++i) out[i] = unpack_partial(e->gpu_data()->partials[i].load());
        return out;
    }
    float roughness() const { return e->gpu_data()->roughness.load(); }

    std::unique_ptr<DspEngine> e;
};

TEST_F(Summary, SingleSineGivesOnePartialAtItsLevel) {
    // Retuned before note_on, so that 440 Hz is expected and not the 432 Hz that key 69 has in the
    // tail test, which leaves the tuning alone.
    e->tuning[0].hz[69] = 440.0;
    e->note_on(69, 1.0f);
    skip(SETTLE);
    e->publish_gpu_data(0.25f, -0.5f);
    const auto p = partials();
    // Envelope 1 x gain 0.5 x velocity 1 x level factors 1.
    EXPECT_FLOAT_EQ(p[0].freq_hz, 440.0f);
    EXPECT_FLOAT_EQ(p[0].level, 0.5f);
    for (std::size_t i = 1; i < PARTIAL_SLOTS; ++i) EXPECT_EQ(p[i].level + p[i].freq_hz, 0.0f) << i;
    EXPECT_EQ(roughness(), 0.0f);
    const GpuData& g = *e->gpu_data();
    EXPECT_EQ(g.voice_count.load(), 1u);
    EXPECT_EQ(g.last_out_left.load(), 0.25f);
    EXPECT_EQ(g.last_out_right.load(), -0.5f);
    EXPECT_EQ(g.env_positions[0].load(), 2.5f) << "envelope 1 playhead in sustain";
    EXPECT_EQ(g.source_values[7].load(), 1.0f) << "velocity";
}

TEST_F(Summary, SawStopsAtTwelveKilohertz) {
    e->tuning[0].hz[69] = 3000.0;
    e->quick[0].wavetable_idx = 1;
    e->note_on(69, 1.0f);
    skip(SETTLE);
    e->publish_gpu_data(0.0f, 0.0f);
    const auto p = partials();
    // Partial v sits at v x 3000 Hz with level 0.5 / v. The fourth is at exactly 12000 Hz with
    // level 0.125 and must still be there, so the limit is inclusive.
    for (std::size_t v = 1; v <= 4; ++v) {
        EXPECT_FLOAT_EQ(p[v - 1].freq_hz, 3000.0f * static_cast<float>(v)) << v;
        EXPECT_FLOAT_EQ(p[v - 1].level, 0.5f / static_cast<float>(v)) << v;
    }
    EXPECT_EQ(p[4].level, 0.0f) << "15 kHz is never computed";
}

TEST_F(Summary, RoughnessFollowsTheDissonanceCurve) {
    struct Case {
        const char* name;
        double second_hz;
        float lo, hi;
    };
    const Case cases[] = {{"20 Hz apart", 460.0, 0.95f, 1.0f}, {"an octave apart", 880.0, 0.0f, 0.05f}};
    for (const Case& c : cases) {
        SetUp();
        e->tuning[0].hz[69] = 440.0;
        // Each oscillator has its own tuning table, so the one key 69 sounds 440 Hz and the case's
        // second frequency together.
        e->tuning[1].hz[69] = c.second_hz;
        e->quick[1].enabled = true;
        e->note_on(69, 1.0f);
        skip(SETTLE);
        e->publish_gpu_data(0.0f, 0.0f);
        EXPECT_GE(roughness(), c.lo) << c.name;
        EXPECT_LE(roughness(), c.hi) << c.name;
    }
}

TEST_F(Summary, InvisibleOscillatorCountsButGivesNoPartial) {
    e->quick[0].cymatics_source = state::CymaticsSource::None;
    e->note_on(69, 1.0f);
    // Ten samples are about 0.2 ms of the 5 ms attack, so the playhead is still in its first
    // stage, between 0 and 1.
    skip(10);
    e->publish_gpu_data(0.0f, 0.0f);
    EXPECT_EQ(e->gpu_data()->voice_count.load(), 1u);
    EXPECT_EQ(partials()[0].level, 0.0f);
    const float playhead = e->gpu_data()->env_positions[0].load();
    EXPECT_GE(playhead, 0.0f) << "the attack moves the playhead";
    EXPECT_LT(playhead, 1.0f);
}

TEST_F(Summary, PreVisualTailHoldsTheLastLoudPattern) {
    for (const bool previs : {true, false}) {
        SetUp();
        ModParams p;
        p.reverb_on = true;
        p.reverb_previs = previs;
        e->set_mod_params(p);
        e->note_on(69, 1.0f);
        skip(SETTLE);
        e->effects.visual_tail_level = 0.4f;
        // This publish, made while the note sounds, supplies the pattern and the tail level of 0.4
        // that the second one scales from: 0.5 x 0.2 / 0.4 = 0.25. Without it there would be no
        // loud pattern to hold.
        e->publish_gpu_data(0.0f, 0.0f);
        e->note_off(69);
        skip(SETTLE);  // the 80 ms release is over
        e->effects.visual_tail_level = 0.2f;  // the tail has halved
        e->publish_gpu_data(0.0f, 0.0f);
        const Partial first = partials()[0];
        if (previs) {
            EXPECT_FLOAT_EQ(first.freq_hz, 432.0f);
            EXPECT_FLOAT_EQ(first.level, 0.25f) << "0.5 scaled by 0.2 / 0.4";
        } else {
            EXPECT_EQ(first.level, 0.0f) << "post-visual: the list empties at once";
        }
    }
}

TEST_F(Summary, PublishingAllocatesNothing) {
    // Keys 40 to 79 make the 40 voices counted below. They start before the allocation count is
    // taken, so only the publish itself is measured.
    for (std::uint8_t k = 40; k < 80; ++k) e->note_on(k, 0.5f);
    skip(100);
    const std::size_t before = test_support::thread_alloc_count().allocations;
    e->publish_gpu_data(0.0f, 0.0f);
    EXPECT_EQ(test_support::thread_alloc_count().allocations, before);
    EXPECT_EQ(e->gpu_data()->voice_count.load(), 40u);
}

}  // namespace
}  // namespace audio::dsp

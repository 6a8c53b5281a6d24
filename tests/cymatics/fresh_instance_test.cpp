// A fresh instance playing a note: the parameter set's defaults (a circle
// plate on the Excitator rig at 0 GPa) and the engine's own summary of a
// held note reach the field, and the field draws a figure for every key.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "audio/dsp/engine.h"
#include "cymatics/field_inputs.h"
#include "cymatics/field_synthesis.h"
#include "cymatics/mode_frequency.h"
#include "free_disc/free_disc.h"
#include "lib/params/tesselune_params.h"
#include "liquid_plateau/liquid_lab.h"

namespace cymatics {
namespace {

struct FreshInstance {
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    params::VisualSettings look = params->visual_settings.read();
    PhysicalParams plate = field_params(field_host_values(*params), FieldModulation{},
                                        liquid_plateau::LiquidLabState{}, look.max_sand_size_cm,
                                        look.max_liquid_size_cm);

    // The engine's summary after `key` has been held for `samples` samples.
    std::array<audio::dsp::Partial, audio::dsp::PARTIAL_SLOTS> partials_of(int key, int samples = 4800) const {
        audio::dsp::DspEngine engine;
        engine.set_sample_rate(48000.0f);
        engine.set_mod_params(audio::dsp::ModParams{});
        engine.excite_level = params->excite.plain();
        engine.note_on(key, 1.0f);
        for (int i = 0; i < samples; ++i) engine.render_sample();
        engine.publish_gpu_data(0.0f, 0.0f);
        std::array<audio::dsp::Partial, audio::dsp::PARTIAL_SLOTS> partials{};
        for (std::size_t i = 0; i < partials.size(); ++i) {
            partials[i] = audio::dsp::unpack_partial(engine.gpu_data()->partials[i].load());
        }
        return partials;
    }
};

// The default plate's lowest membrane mode sounds near 178 Hz, and the keys
// below it, or between its first modes, reach none of them: those keys draw
// the nearest modes at a reduced level. Keys within reach keep the figure of
// their resonances at the full sounding level.
TEST(FreshInstance, EveryKeyFromC2ToC7DrawsAFigure) {
    const FreshInstance fresh;
    const float lowest = membrane_mode_frequency(fresh.plate, 0, 1);
    EXPECT_NEAR(lowest, 178.0f, 1.0f);
    int far_keys = 0;
    std::string blank;
    for (int key = 36; key <= 96; ++key) {
        const auto partials = fresh.partials_of(key, 480);
        ASSERT_GT(partials[0].level, 0.0f) << key;
        FieldUniforms block;
        build_field_uniforms(block, partials, fresh.plate, fresh.look, 0, 0.0f);
        if (block.num_modes == 0) {
            blank += " " + std::to_string(key);
            continue;
        }
        float sum = 0.0f;
        for (std::size_t i = 0; i < block.num_modes; ++i) {
            EXPECT_EQ(block.mode_b[i].x, FAMILY_POLAR) << key;
            sum += std::fabs(block.mode_a[i].z);
        }
        // The strongest mode is the one nearest to the note's loudest partial.
        std::size_t loudest = 0;
        for (std::size_t i = 1; i < partials.size(); ++i) {
            if (partials[i].level > partials[loudest].level) loudest = i;
        }
        const float f = partials[loudest].freq_hz;
        const float strongest = *uniform_mode_frequency(fresh.plate, block.mode_b[0].x, block.mode_a[0].x,
                                                        block.mode_a[0].y);
        if (f < lowest) {
            EXPECT_EQ(strongest, lowest) << "key " << key;
        }
        const float level = std::fmin(block.excitation, 1.0f);
        if (sum < 0.75f * level) {
            ++far_keys;
            EXPECT_NEAR(sum, 0.5f * level, 1e-4f) << "key " << key;
        } else {
            EXPECT_NEAR(sum, level, 1e-4f) << "key " << key;
        }
    }
    EXPECT_EQ(blank, "") << "keys that draw nothing";
    // C2 to D#3 and A3 to B3 lie beyond every mode's reach; nothing else does.
    EXPECT_EQ(far_keys, 19);
}

TEST(FreshInstance, PlayingANoteDrawsAFigure) {
    const auto params = std::make_shared<params::TesseluneParams>();
    const FieldHostValues host = field_host_values(*params);
    EXPECT_EQ(host.plate_shape, 0u);
    EXPECT_EQ(host.plate_rig, 1u);
    EXPECT_EQ(host.membrane_elasticity, 0.0f);
    EXPECT_EQ(host.substance_type, 0u);
    const params::VisualSettings look = params->visual_settings.read();
    const PhysicalParams p = field_params(host, FieldModulation{}, liquid_plateau::LiquidLabState{},
                                          look.max_sand_size_cm, look.max_liquid_size_cm);

    audio::dsp::DspEngine engine;
    engine.set_sample_rate(48000.0f);
    engine.set_mod_params(audio::dsp::ModParams{});
    engine.excite_level = params->excite.plain();
    engine.note_on(69, 1.0f);
    for (int i = 0; i < 4800; ++i) engine.render_sample();
    engine.publish_gpu_data(0.0f, 0.0f);
    std::array<audio::dsp::Partial, audio::dsp::PARTIAL_SLOTS> partials{};
    for (std::size_t i = 0; i < partials.size(); ++i) {
        partials[i] = audio::dsp::unpack_partial(engine.gpu_data()->partials[i].load());
    }
    ASSERT_GT(partials[0].level, 0.0f);
    EXPECT_NEAR(partials[0].freq_hz, 432.0f, 0.01f);

    // The free-edge disc alone gives nothing at 0 GPa.
    EXPECT_EQ(free_disc::response_slots(p, partials[0].freq_hz, 0.0f).count, 0u);

    FieldUniforms block;
    build_field_uniforms(block, partials, p, look, 0, 0.0f);
    HeldField held;
    finish_plate_frame(block, p, held, true);
    EXPECT_GT(block.num_modes, 0u);
    EXPECT_GT(block.excitation, 0.0f);
    EXPECT_TRUE(held.is_valid);
    for (std::size_t i = 0; i < block.num_modes; ++i) {
        EXPECT_EQ(block.mode_b[i].x, FAMILY_POLAR) << i;
        EXPECT_GT(block.mode_a[i].z, 0.0f) << i;
    }
}

}  // namespace
}  // namespace cymatics

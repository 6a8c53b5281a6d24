// A fresh instance playing a note: the parameter set's defaults (a circle
// plate on the Excitator rig at 0 GPa) and the engine's own summary of a
// held A4 reach the field, and the field draws a figure.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "audio/dsp/engine.h"
#include "cymatics/field_inputs.h"
#include "cymatics/field_synthesis.h"
#include "free_disc/free_disc.h"
#include "lib/params/tesselune_params.h"
#include "liquid_plateau/liquid_lab.h"

namespace cymatics {
namespace {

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

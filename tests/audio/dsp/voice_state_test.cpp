// Unison start phases: golden-ratio spacing from a start phase, wrapped into 0..1.
#include "audio/dsp/voice_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

namespace audio::dsp {
namespace {

TEST(SpreadPhases, SpacesSevenVoicesByTheGoldenRatio) {
    struct Case {
        const char* name;
        double start;
        std::array<double, 7> phases;
    };
    const Case cases[] = {
        {"start 0", 0.0, {0.0, 0.61803398875, 0.2360679775, 0.85410196625, 0.472135955, 0.09016994375, 0.7082039325}},
        {"start 0.5", 0.5, {0.5, 0.11803398875, 0.7360679775, 0.35410196625, 0.972135955, 0.59016994375, 0.2082039325}},
        {"start 0.9", 0.9, {0.9, 0.51803398875, 0.1360679775, 0.75410196625, 0.372135955, 0.99016994375, 0.6082039325}},
    };
    for (const Case& c : cases) {
        VoiceState v;
        v.unison_phase_r.fill(0.3);
        v.spread_phases(c.start);
        for (std::size_t k = 0; k < 7; ++k) {
            EXPECT_NEAR(v.unison_phase[k], c.phases[k], 1e-12) << c.name << ", voice " << k;
            EXPECT_EQ(v.unison_phase_r[k], 0.3) << c.name << ": the second set is left alone";
        }
    }
}

}  // namespace
}  // namespace audio::dsp

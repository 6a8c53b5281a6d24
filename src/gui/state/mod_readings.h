// The live modulation readings the right panel's pages show, taken from the
// engine's visual-data block once per pass.
#pragma once

#include <array>

namespace audio::dsp {
struct GpuData;
}

namespace gui {

// The four envelope stage positions, modulation sources 1 to 7 (three LFOs,
// four envelopes) and the three LFO phases.
using ModReadings = std::array<float, 14>;
ModReadings modulation_readings(const audio::dsp::GpuData& gpu);

}  // namespace gui

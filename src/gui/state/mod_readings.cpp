/*
 * Copies fourteen floats out of the engine's shared block with relaxed atomic loads, so each value
 * is whole but together they need not belong to one instant.
 */
#include "gui/state/mod_readings.h"

#include <cstddef>

#include "audio/dsp/gpu_data.h"

namespace gui {

ModReadings modulation_readings(const audio::dsp::GpuData& gpu) {
    ModReadings out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) out[n++] = gpu.env_positions[i].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < 7; ++i) out[n++] = gpu.source_values[i].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < 3; ++i) out[n++] = gpu.lfo_phases[i].load(std::memory_order_relaxed);
    return out;
}

}  // namespace gui

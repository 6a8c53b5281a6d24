// What a scope frame (Lissajous or Conus) draws: the uploaded points, the
// uniform blocks and the pass counts.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/gpu_renderer.h"
#include "renderer/gpu_state.h"

namespace renderer {

inline constexpr std::uint32_t SCOPE_POINTS = 4096;

// Decides one scope frame; sets `scope_drawn` and refills `conus_vertices`
// (kept by the caller so that its storage is reused).
ScopePlan plan_scope(const FrameInputs& inputs, std::uint32_t size, bool& scope_drawn,
                     std::vector<float>& conus_vertices);

}  // namespace renderer

// Reads back what an editor pushed into the engine's command ring.
#pragma once

#include <vector>

#include "audio/state/command_ring.h"

namespace test_support {

inline std::vector<audio::state::MetaTuningMessage> drain(audio::state::MetaTuningQueue& ring) {
    std::vector<audio::state::MetaTuningMessage> out;
    while (auto m = ring.pop()) out.push_back(std::move(*m));
    return out;
}

inline std::vector<std::uint8_t> kinds(const std::vector<audio::state::MetaTuningMessage>& messages) {
    std::vector<std::uint8_t> out;
    for (const auto& m : messages) out.push_back(m.kind());
    return out;
}

}  // namespace test_support

// Frames come back from the GPU through a ring of three staging buffers, each
// with at most one map in flight; finished maps are collected into one
// latest frame that only moves forward in sequence.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace renderer {

class GpuState;

// One frame handed back by the renderer. Rows are padded to a multiple of 256
// bytes; every receiver strips the padding.
struct ReadbackFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t padded_bytes_per_row = 0;
};

// size x 4 rounded up to a multiple of 256.
constexpr std::uint32_t padded_bytes_per_row(std::uint32_t size) {
    const std::uint32_t row = size * 4u;
    return row % 256u == 0 ? row : (size / 64u + 1u) * 256u;
}

// The receiving end of one map request: the GPU layer's callback writes the
// outcome; a callback that never comes leaves it pending, and a request the
// layer dropped without answering reads as closed.
struct MapChannel {
    enum class Outcome { pending, success, failed, closed };
    Outcome outcome = Outcome::pending;
};

struct PendingReadback {
    std::shared_ptr<MapChannel> channel;
    std::uint64_t seq = 0;
};

using ReadbackSlots = std::array<std::optional<PendingReadback>, 3>;

// Polls the device (waiting for all work when `wait`), then takes every slot
// whose map has an outcome: a success becomes the latest frame unless a newer
// one is already there, a failure frees the slot with a line on stderr.
void collect_readbacks(GpuState& state, ReadbackSlots& slots, std::optional<ReadbackFrame>& latest_frame,
                       std::uint64_t& latest_seq, bool wait);

}  // namespace renderer

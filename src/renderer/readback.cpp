/*
 * Turns finished staging maps into the one latest frame, polling first so that fresh outcomes are
 * seen in the same call.
 */
#include "renderer/readback.h"

#include <cstdio>

#include "renderer/gpu_state.h"

namespace renderer {

void collect_readbacks(GpuState& state, ReadbackSlots& slots, std::optional<ReadbackFrame>& latest_frame,
                       std::uint64_t& latest_seq, bool wait) {
    state.poll(wait);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        const auto outcome = slots[i]->channel->outcome;
        if (outcome == MapChannel::Outcome::pending) continue;
        const std::uint64_t seq = slots[i]->seq;
        // Success and failure both free the slot, so its outcome and sequence number are copied
        // out first.
        slots[i].reset();
        if (outcome != MapChannel::Outcome::success) {
            std::fprintf(stderr, "GPU readback map failed for staging slot %zu\n", i);
            continue;
        }
        // Read even when the frame proves outdated, because reading also unmaps the buffer.
        std::vector<std::uint8_t> bytes = state.read_staging(static_cast<int>(i));
        // An older frame that finished late never replaces a newer one.
        if (latest_frame && seq < latest_seq) continue;
        latest_frame = ReadbackFrame{std::move(bytes), padded_bytes_per_row(state.size())};
        latest_seq = seq;
    }
}

}  // namespace renderer

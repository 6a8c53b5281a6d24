// The engine's side of the scope stream and the visual capture stream: the
// last 4096 visual frames in a ring, handed to the editor oldest first every
// 512 frames, and packed into chunks for the recorder while a take records.
#pragma once

#include <cstddef>
#include <memory>

#include "audio/dsp/gpu_data.h"

namespace audio::dsp {

class ScopeFeed {
public:
    static constexpr std::size_t PUBLISH_EVERY_FRAMES = 512;

    // The ring starts as 4096 zero frames, with no capture chunk held.
    ScopeFeed();

    // Audio thread, once per output frame. Never waits and never allocates:
    // without a free box the data of that moment is skipped. It frees a box
    // only when a consumer has stopped draining and the box fits nowhere.
    void push(float x, float y, float z, GpuData& gpu);

private:
    void capture(float x, float y, float z, GpuData& gpu);
    void publish(GpuData& gpu);

    std::unique_ptr<ScopeBlock> scope_ring_;
    std::size_t scope_pos_ = 0;  // next frame to write, 0..4095
    std::size_t scope_since_publish_ = 0;
    std::unique_ptr<CaptureChunk> capture_chunk_;
    std::size_t capture_frames_ = 0;
};

}  // namespace audio::dsp

#include "audio/dsp/scope_feed.h"

#include <algorithm>
#include <utility>

namespace audio::dsp {

ScopeFeed::ScopeFeed() : scope_ring_(std::make_unique<ScopeBlock>()) {}

void ScopeFeed::push(float x, float y, float z, GpuData& gpu) {
    float* frame = scope_ring_->data() + scope_pos_ * 3;
    frame[0] = x;
    frame[1] = y;
    frame[2] = z;
    scope_pos_ = (scope_pos_ + 1) % SCOPE_FRAMES;
    ++scope_since_publish_;

    if (gpu.capture_visual.load(std::memory_order_relaxed)) {
        capture(x, y, z, gpu);
    } else if (capture_chunk_) {
        // A stopped take drops its partial chunk unsent.
        if (!gpu.visual_capture_free.push(std::move(capture_chunk_))) capture_chunk_.reset();
        capture_frames_ = 0;
    }

    if (scope_since_publish_ >= PUBLISH_EVERY_FRAMES) {
        scope_since_publish_ = 0;
        publish(gpu);
    }
}

void ScopeFeed::capture(float x, float y, float z, GpuData& gpu) {
    if (!capture_chunk_) {
        auto chunk = gpu.visual_capture_free.pop();
        if (!chunk || !*chunk) return;  // nothing free: this frame is not captured
        capture_chunk_ = std::move(*chunk);
        capture_frames_ = 0;
    }
    float* frame = capture_chunk_->data() + capture_frames_ * 3;
    frame[0] = x;
    frame[1] = y;
    frame[2] = z;
    if (++capture_frames_ < VISUAL_CHUNK_FRAMES) return;

    FilledChunk filled{std::move(capture_chunk_), VISUAL_CHUNK_FRAMES};
    capture_frames_ = 0;
    // When the recorder has stopped draining, the refused chunk is freed here
    // and the pool shrinks by one.
    gpu.visual_capture_full.push(std::move(filled));
}

void ScopeFeed::publish(GpuData& gpu) {
    auto popped = gpu.scope_free.pop();
    if (!popped || !*popped) return;  // the panel holds every block: skip this one
    std::unique_ptr<ScopeBlock> block = std::move(*popped);

    // scope_pos_ is the oldest frame, so the block starts there.
    const auto split = static_cast<std::ptrdiff_t>(scope_pos_ * 3);
    const auto rest = std::copy(scope_ring_->begin() + split, scope_ring_->end(), block->begin());
    std::copy(scope_ring_->begin(), scope_ring_->begin() + split, rest);

    if (gpu.scope_ready.push(std::move(block))) return;
    if (gpu.scope_free.push(std::move(block))) return;
    // Neither queue has room: `block` is freed as it leaves scope.
}

}  // namespace audio::dsp

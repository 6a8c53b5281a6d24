#include "audio/dsp/gpu_data.h"

#include <cmath>
#include <new>

namespace audio::dsp {

GpuData::GpuData() noexcept {
    // Value-initialised boxes start zeroed. The free queues have room for
    // every box, so these pushes cannot fail.
    for (std::size_t i = 0; i < SCOPE_BLOCKS; ++i) scope_free.push(std::make_unique<ScopeBlock>());
    for (std::size_t i = 0; i < CAPTURE_CHUNKS; ++i) {
        audio_capture_free.push(std::make_unique<CaptureChunk>());
        visual_capture_free.push(std::make_unique<CaptureChunk>());
    }
}

namespace {

// Adds boxes to `free` until `made` reaches `wanted`.
void grow_pool(ChunkQueue& free, std::atomic<std::size_t>& made, std::size_t wanted) noexcept {
    wanted = std::min(wanted, CAPTURE_CELLS);
    try {
        while (made.load(std::memory_order_relaxed) < wanted) {
            auto box = std::make_unique<CaptureChunk>();
            if (!free.push(std::move(box))) return;  // cannot happen: the queue has room for every box
            made.fetch_add(1, std::memory_order_relaxed);
        }
    } catch (const std::bad_alloc&) {
        // The take records with the boxes there are.
    }
}

std::size_t chunks_for(double seconds, double sample_rate, std::uint32_t frames_per_chunk) {
    const double chunks = std::ceil(seconds * sample_rate / frames_per_chunk);
    if (!(chunks > 0.0)) return 0;
    return chunks >= static_cast<double>(CAPTURE_CELLS) ? CAPTURE_CELLS : static_cast<std::size_t>(chunks);
}

}  // namespace

void GpuData::reserve_capture(double seconds, double take_rate) noexcept {
    grow_pool(audio_capture_free, audio_boxes_, chunks_for(seconds, take_rate, AUDIO_CHUNK_FRAMES));
    grow_pool(visual_capture_free, visual_boxes_, chunks_for(seconds, take_rate, VISUAL_CHUNK_FRAMES));
}

void GpuData::set_held_key(std::uint8_t key) {
    if (key >= HELD_KEY_COUNT) return;
    held_keys[key / 32].fetch_or(std::uint32_t{1} << (key % 32), std::memory_order_relaxed);
}

void GpuData::clear_held_key(std::uint8_t key) {
    if (key >= HELD_KEY_COUNT) return;
    held_keys[key / 32].fetch_and(~(std::uint32_t{1} << (key % 32)), std::memory_order_relaxed);
}

void GpuData::clear_held_keys() {
    for (auto& word : held_keys) word.store(0, std::memory_order_relaxed);
}

std::array<bool, HELD_KEY_COUNT> GpuData::held_key_flags() const {
    std::array<bool, HELD_KEY_COUNT> flags{};
    for (std::size_t w = 0; w < HELD_KEY_WORDS; ++w) {
        const std::uint32_t bits = held_keys[w].load(std::memory_order_relaxed);
        for (std::size_t b = 0; b < 32; ++b) flags[w * 32 + b] = ((bits >> b) & 1u) != 0;
    }
    return flags;
}

void GpuData::record_note_on(std::uint8_t key) {
    last_note_on.store(next_note_on_word(last_note_on.load(std::memory_order_relaxed), key),
                       std::memory_order_relaxed);
}

}  // namespace audio::dsp

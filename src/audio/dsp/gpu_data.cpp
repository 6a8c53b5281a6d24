#include "audio/dsp/gpu_data.h"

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

// The visual data block: the one block of memory the audio thread shares with
// the editor's threads and the recorder. Never locked: every field is a bounded
// queue of boxes made once at construction, or a single atomic word.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/dsp/bounded_queue.h"

namespace audio::dsp {

inline constexpr std::size_t SCOPE_FRAMES = 4096;
inline constexpr std::size_t SCOPE_FLOATS = SCOPE_FRAMES * 3;  // interleaved x, y, z
inline constexpr std::size_t SCOPE_BLOCKS = 8;
inline constexpr std::size_t CAPTURE_CHUNK_FLOATS = 2048;
inline constexpr std::size_t CAPTURE_CHUNKS = 32;  // boxes per stream made with the block
// Room per stream for the boxes a take adds (see reserve_capture): 32 boxes
// hold 0.68 s of sound at 48 kHz but only 0.17 s at 192 kHz, less than a
// loaded machine can keep the recorder's drainer waiting.
inline constexpr std::size_t CAPTURE_CELLS = 2048;
// What a take's pools hold before the audio thread has to skip frames. A
// busy machine kept the drainer waiting over 1.5 s, and 2 s lost sound
// from a 192 kHz take; five cost 19 MB at 192 kHz, 5 MB at 48.
inline constexpr double CAPTURE_RESERVE_S = 5.0;
// A full chunk of each stream: stereo frames, and (x, y, z) triples with the
// last two floats left empty.
inline constexpr std::uint32_t AUDIO_CHUNK_FRAMES = 1024;
inline constexpr std::uint32_t VISUAL_CHUNK_FRAMES = 682;

inline constexpr std::size_t PARTIAL_SLOTS = 8;
inline constexpr std::size_t ENV_POSITION_SLOTS = 4;
inline constexpr std::size_t SOURCE_VALUE_SLOTS = 13;
inline constexpr std::size_t LFO_PHASE_SLOTS = 3;
inline constexpr std::size_t HELD_KEY_COUNT = 128;
inline constexpr std::size_t HELD_KEY_WORDS = HELD_KEY_COUNT / 32;

// Element 0 is the oldest frame.
using ScopeBlock = std::array<float, SCOPE_FLOATS>;
using CaptureChunk = std::array<float, CAPTURE_CHUNK_FLOATS>;

// A chunk on its way to the recorder; `frames` counts stereo frames for the
// audio stream and triples for the visual one.
struct FilledChunk {
    std::unique_ptr<CaptureChunk> chunk;
    std::uint32_t frames = 0;
};

using ScopeQueue = BoundedQueue<std::unique_ptr<ScopeBlock>, SCOPE_BLOCKS>;
using ChunkQueue = BoundedQueue<std::unique_ptr<CaptureChunk>, CAPTURE_CELLS>;
using FilledChunkQueue = BoundedQueue<FilledChunk, CAPTURE_CELLS>;

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);

// One partial in one word, so that a reader never sees a frequency with the
// level of another block: the frequency's float bits in the upper half, the
// level's in the lower. An empty slot is 0.
struct Partial {
    float freq_hz = 0.0f;
    float level = 0.0f;
};

constexpr std::uint64_t pack_partial(Partial p) {
    return (std::uint64_t{std::bit_cast<std::uint32_t>(p.freq_hz)} << 32) | std::bit_cast<std::uint32_t>(p.level);
}

constexpr Partial unpack_partial(std::uint64_t word) {
    return {std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32)),
            std::bit_cast<float>(static_cast<std::uint32_t>(word))};
}

// The note-on sequence word after a note-on of `key`: the key in the low 8
// bits, the upper 24 bits counting note-ons and wrapping, so that a repeated
// note on the same key still changes the word.
constexpr std::uint32_t next_note_on_word(std::uint32_t word, std::uint8_t key) {
    return ((word & 0xFFFF'FF00u) + 0x100u) | key;
}

// The key an editor takes from the word; never above 127.
constexpr std::uint8_t note_on_word_key(std::uint32_t word) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(word & 0xFFu, HELD_KEY_COUNT - 1));
}

struct GpuData {
    // Makes every box the queues will ever carry. Running out of memory here
    // ends the process: the block cannot work with only some of its boxes.
    GpuData() noexcept;

    GpuData(const GpuData&) = delete;
    GpuData& operator=(const GpuData&) = delete;

    ScopeQueue scope_ready;  // published by the audio thread, oldest first
    ScopeQueue scope_free;
    ChunkQueue audio_capture_free;
    FilledChunkQueue audio_capture_full;
    ChunkQueue visual_capture_free;
    FilledChunkQueue visual_capture_full;

    std::array<std::atomic<std::uint64_t>, PARTIAL_SLOTS> partials{};  // pack_partial words
    // -1 idle, 0..1 attack, 1..2 decay, 2.5 sustain, 3..4 release.
    std::array<std::atomic<float>, ENV_POSITION_SLOTS> env_positions{-1.0f, -1.0f, -1.0f, -1.0f};
    // Key k is bit k mod 32 of word k div 32; change only through the helpers below.
    std::array<std::atomic<std::uint32_t>, HELD_KEY_WORDS> held_keys{};
    std::atomic<std::uint64_t> voice_count{0};
    std::atomic<float> last_out_left{0.0f};
    std::atomic<float> last_out_right{0.0f};
    std::atomic<float> sample_rate{44'100.0f};
    std::array<std::atomic<float>, SOURCE_VALUE_SLOTS> source_values{};  // sources 1..13 in id order
    std::atomic<float> roughness{0.0f};
    std::atomic<float> tempo_bpm{120.0f};
    std::atomic<float> manual_bpm{120.0f};
    std::atomic<float> preset_fade_ms{100.0f};
    std::atomic<float> glide_ms{20.0f};
    std::array<std::atomic<float>, LFO_PHASE_SLOTS> lfo_phases{};
    std::atomic<std::uint32_t> last_note_on{0};  // see next_note_on_word
    // While the sound is captured: the stereo frame of the take (as its
    // audio.f32 counts them) at which the latest note began or ended, plus
    // one; 0 before any and without a capture. Stored after the block's
    // field inputs, so an editor that loads it (acquire) before reading them
    // reads inputs that already include that note.
    std::atomic<std::uint64_t> note_change_frame{0};
    std::atomic<float> choke_fade_ms{20.0f};
    std::atomic<float> bend_range{2.0f};          // semitones
    std::atomic<float> gain_reduction_db{0.0f};   // 0 or positive
    std::atomic<bool> capture_audio{false};
    std::atomic<bool> capture_visual{false};
    std::atomic<bool> note_stack{true};
    std::atomic<bool> note_choke{false};
    std::atomic<bool> fixed_mode{false};  // mirror of the engine's fixed mode

    // Audio thread. Bits change by read-modify-write because the editor reads
    // whole words meanwhile; keys above 127 are ignored.
    void set_held_key(std::uint8_t key);
    void clear_held_key(std::uint8_t key);
    // The all-notes-off operations.
    void clear_held_keys();
    // Editor, once per frame: the four words expanded into one flag per key.
    std::array<bool, HELD_KEY_COUNT> held_key_flags() const;

    // The thread that starts a take, before it records: adds boxes until each
    // stream's pool holds `seconds` at `take_rate` (at most CAPTURE_CELLS
    // boxes). Boxes are never taken back, so later takes find them; a failed
    // allocation leaves a pool as large as it got.
    void reserve_capture(double seconds, double take_rate) noexcept;
    // Boxes made so far per stream, wherever they are.
    std::size_t audio_capture_boxes() const { return audio_boxes_.load(std::memory_order_relaxed); }
    std::size_t visual_capture_boxes() const { return visual_boxes_.load(std::memory_order_relaxed); }

    // Audio thread, the only writer of the word: one more note-on of `key`.
    void record_note_on(std::uint8_t key);

private:
    std::atomic<std::size_t> audio_boxes_{CAPTURE_CHUNKS};
    std::atomic<std::size_t> visual_boxes_{CAPTURE_CHUNKS};
};

}  // namespace audio::dsp

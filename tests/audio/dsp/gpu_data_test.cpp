// The visual data block as the editor and the recorder find it: starting
// values, the boxes it makes, queue capacities, the held-key mask, the
// note-on sequence word and the packed partials.
#include "audio/dsp/gpu_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace audio::dsp {
namespace {

class GpuDataTest : public ::testing::Test {
protected:
    std::unique_ptr<GpuData> gpu = std::make_unique<GpuData>();
};

TEST_F(GpuDataTest, NewBlockStartsWithTheDocumentedValues) {
    struct Case {
        const char* name;
        double actual;
        double expected;
    };
    const Case cases[] = {
        {"env_positions[0]", gpu->env_positions[0], -1.0},
        {"env_positions[1]", gpu->env_positions[1], -1.0},
        {"env_positions[2]", gpu->env_positions[2], -1.0},
        {"env_positions[3]", gpu->env_positions[3], -1.0},
        {"voice_count", static_cast<double>(gpu->voice_count), 0.0},
        {"last_out_left", gpu->last_out_left, 0.0},
        {"last_out_right", gpu->last_out_right, 0.0},
        {"sample_rate", gpu->sample_rate, 44100.0},
        {"roughness", gpu->roughness, 0.0},
        {"tempo_bpm", gpu->tempo_bpm, 120.0},
        {"manual_bpm", gpu->manual_bpm, 120.0},
        {"preset_fade_ms", gpu->preset_fade_ms, 100.0},
        {"glide_ms", gpu->glide_ms, 20.0},
        {"last_note_on", static_cast<double>(gpu->last_note_on), 0.0},
        {"choke_fade_ms", gpu->choke_fade_ms, 20.0},
        {"bend_range", gpu->bend_range, 2.0},
        {"gain_reduction_db", gpu->gain_reduction_db, 0.0},
        {"capture_audio", gpu->capture_audio ? 1.0 : 0.0, 0.0},
        {"capture_visual", gpu->capture_visual ? 1.0 : 0.0, 0.0},
        {"note_stack", gpu->note_stack ? 1.0 : 0.0, 1.0},
        {"note_choke", gpu->note_choke ? 1.0 : 0.0, 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(gpu->partials.at(i).load(), 0u) << "partials[" << i << "]";
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(gpu->held_keys.at(i).load(), 0u) << "held_keys[" << i << "]";
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(gpu->source_values.at(i).load(), 0.0f) << "source_values[" << i << "]";
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(gpu->lfo_phases.at(i).load(), 0.0f) << "lfo_phases[" << i << "]";
}

// Pops until empty; checks each box is zeroed and counts them.
template <class Queue>
std::size_t drain_zeroed(Queue& q, const std::string& name) {
    std::size_t n = 0;
    while (auto box = q.pop()) {
        EXPECT_NE(*box, nullptr) << name << ": box " << n;
        if (*box != nullptr) {
            EXPECT_TRUE(std::all_of((*box)->begin(), (*box)->end(), [](float v) { return v == 0.0f; }))
                << name << ": box " << n << " not zeroed";
        }
        ++n;
    }
    return n;
}

TEST_F(GpuDataTest, NewBlockHoldsEightZeroedScopeBlocksAndThirtyTwoZeroedChunksPerStream) {
    EXPECT_EQ(drain_zeroed(gpu->scope_free, "scope_free"), 8u);
    EXPECT_EQ(drain_zeroed(gpu->audio_capture_free, "audio_capture_free"), 32u);
    EXPECT_EQ(drain_zeroed(gpu->visual_capture_free, "visual_capture_free"), 32u);
    EXPECT_FALSE(gpu->scope_ready.pop().has_value()) << "scope_ready";
    EXPECT_FALSE(gpu->audio_capture_full.pop().has_value()) << "audio_capture_full";
    EXPECT_FALSE(gpu->visual_capture_full.pop().has_value()) << "visual_capture_full";
}

TEST_F(GpuDataTest, BoxesHaveTheDocumentedSizes) {
    auto block = gpu->scope_free.pop();
    auto chunk = gpu->visual_capture_free.pop();
    ASSERT_TRUE(block && *block && chunk && *chunk);
    EXPECT_EQ((*block)->size(), 4096u * 3u);
    EXPECT_EQ((*chunk)->size(), 2048u);
}

template <class Queue, class Make>
std::size_t fill_until_refused(Queue& q, Make make) {
    std::size_t n = 0;
    while (n < 5000 && q.push(make())) ++n;
    return n;
}

TEST_F(GpuDataTest, EachQueueTakesExactlyItsCapacity) {
    // Boxes made by the test; the free queues are drained first.
    while (gpu->scope_free.pop()) {}
    while (gpu->audio_capture_free.pop()) {}
    while (gpu->visual_capture_free.pop()) {}
    auto block = [] { return std::make_unique<ScopeBlock>(); };
    auto chunk = [] { return std::make_unique<CaptureChunk>(); };
    auto filled = [] { return FilledChunk{std::make_unique<CaptureChunk>(), 1}; };
    EXPECT_EQ(fill_until_refused(gpu->scope_ready, block), 8u) << "scope_ready";
    EXPECT_EQ(fill_until_refused(gpu->scope_free, block), 8u) << "scope_free";
    EXPECT_EQ(fill_until_refused(gpu->audio_capture_free, chunk), CAPTURE_CELLS) << "audio_capture_free";
    EXPECT_EQ(fill_until_refused(gpu->audio_capture_full, filled), CAPTURE_CELLS) << "audio_capture_full";
    EXPECT_EQ(fill_until_refused(gpu->visual_capture_free, chunk), CAPTURE_CELLS) << "visual_capture_free";
    EXPECT_EQ(fill_until_refused(gpu->visual_capture_full, filled), CAPTURE_CELLS) << "visual_capture_full";
}

// With nobody draining, the audio thread fills chunks until the free pool is
// empty: what a take can lose while its drainer is kept waiting.
std::size_t frames_captured_undrained(GpuData& gpu, bool audio_stream) {
    auto& free_queue = audio_stream ? gpu.audio_capture_free : gpu.visual_capture_free;
    auto& full_queue = audio_stream ? gpu.audio_capture_full : gpu.visual_capture_full;
    const std::uint32_t frames = audio_stream ? AUDIO_CHUNK_FRAMES : VISUAL_CHUNK_FRAMES;
    std::size_t captured = 0;
    while (auto chunk = free_queue.pop()) {
        if (!full_queue.push(FilledChunk{std::move(*chunk), frames})) break;
        captured += frames;
    }
    while (auto filled = full_queue.pop()) free_queue.push(std::move(filled->chunk));
    return captured;
}

TEST_F(GpuDataTest, ATakesReserveHoldsItsSecondsAtEveryRateAndStopsAtTheQueuesRoom) {
    struct Case {
        double rate;
        std::size_t audio_boxes;
        std::size_t visual_boxes;
    };
    const Case cases[] = {
        {44100.0, 216, 324},     // 5 s: 215.3 and 323.3 chunks, rounded up
        {192000.0, 938, 1408},   // what 32 boxes held for 0.17 s
        {384000.0, 1875, 2048},  // the visual pool stops at the queue's room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        gpu = std::make_unique<GpuData>();
        gpu->reserve_capture(CAPTURE_RESERVE_S, c.rate);
        EXPECT_EQ(gpu->audio_capture_boxes(), c.audio_boxes);
        EXPECT_EQ(gpu->visual_capture_boxes(), c.visual_boxes);
        EXPECT_GE(static_cast<double>(frames_captured_undrained(*gpu, true)),
                  std::min(CAPTURE_RESERVE_S * c.rate, static_cast<double>(CAPTURE_CELLS * AUDIO_CHUNK_FRAMES)))
            << "stereo frames the audio pool takes undrained";
        EXPECT_EQ(frames_captured_undrained(*gpu, false), c.visual_boxes * VISUAL_CHUNK_FRAMES);
        EXPECT_EQ(drain_zeroed(gpu->audio_capture_free, "reserved audio boxes"), c.audio_boxes)
            << "every box is back in its free queue";

        // A later take, a lower rate: the pool keeps what it has.
        gpu->reserve_capture(CAPTURE_RESERVE_S, 22050.0);
        EXPECT_EQ(gpu->visual_capture_boxes(), c.visual_boxes);
    }
    // A rate that is not one reserves nothing.
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        gpu = std::make_unique<GpuData>();
        gpu->reserve_capture(CAPTURE_RESERVE_S, rate);
        EXPECT_EQ(gpu->audio_capture_boxes(), CAPTURE_CHUNKS) << rate;
    }
}

TEST_F(GpuDataTest, FullQueueCarriesTheChunkWithItsFrameCount) {
    auto chunk = std::make_unique<CaptureChunk>();
    (*chunk)[5] = 0.25f;
    const CaptureChunk* at = chunk.get();
    ASSERT_TRUE(gpu->audio_capture_full.push(FilledChunk{std::move(chunk), 1024}));
    auto got = gpu->audio_capture_full.pop();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->chunk.get(), at);
    EXPECT_EQ(got->frames, 1024u);
    EXPECT_EQ(got->chunk->at(5), 0.25f);
}

TEST_F(GpuDataTest, HeldKeyIsBitKeyMod32OfWordKeyDiv32) {
    struct Case {
        std::uint8_t key;
        std::size_t word;
        std::uint32_t bit;
    };
    const Case cases[] = {{0, 0, 0x1u},         {1, 0, 0x2u},  {31, 0, 0x8000'0000u}, {32, 1, 0x1u},
                          {63, 1, 0x8000'0000u}, {64, 2, 0x1u}, {100, 3, 0x10u},       {127, 3, 0x8000'0000u}};
    for (const Case& c : cases) {
        gpu->set_held_key(c.key);
        for (std::size_t w = 0; w < 4; ++w) {
            EXPECT_EQ(gpu->held_keys.at(w).load(), w == c.word ? c.bit : 0u) << "key " << int{c.key} << " word " << w;
        }
        const auto flags = gpu->held_key_flags();
        for (std::size_t k = 0; k < 128; ++k) EXPECT_EQ(flags.at(k), k == c.key) << "key " << int{c.key} << " flag " << k;
        gpu->clear_held_key(c.key);
        for (std::size_t w = 0; w < 4; ++w) EXPECT_EQ(gpu->held_keys.at(w).load(), 0u) << "key " << int{c.key} << " cleared";
    }
}

TEST_F(GpuDataTest, ReleasingOneKeyKeepsTheOthersAndAllNotesOffClearsEveryWord) {
    for (std::uint8_t k : {std::uint8_t{0}, std::uint8_t{5}, std::uint8_t{33}, std::uint8_t{96}, std::uint8_t{127}}) {
        gpu->set_held_key(k);
    }
    gpu->set_held_key(5);  // holding twice is still one bit
    gpu->clear_held_key(5);
    gpu->clear_held_key(6);  // not held: no change
    EXPECT_EQ(gpu->held_keys[0].load(), 0x1u);
    EXPECT_EQ(gpu->held_keys[1].load(), 0x2u);
    EXPECT_EQ(gpu->held_keys[2].load(), 0x0u);
    EXPECT_EQ(gpu->held_keys[3].load(), 0x8000'0001u);

    gpu->clear_held_keys();
    for (std::size_t w = 0; w < 4; ++w) EXPECT_EQ(gpu->held_keys.at(w).load(), 0u) << "word " << w;
}

TEST_F(GpuDataTest, KeysAbove127LeaveTheMaskAlone) {
    gpu->set_held_key(127);
    gpu->set_held_key(128);
    gpu->set_held_key(255);
    gpu->clear_held_key(128 + 127);  // would alias key 127 if wrapped
    EXPECT_EQ(gpu->held_keys[0].load(), 0u);
    EXPECT_EQ(gpu->held_keys[3].load(), 0x8000'0000u);
}

TEST(NoteOnWord, KeyGoesInTheLowByteAndTheCounterCountsInTheUpper24Bits) {
    struct Case {
        const char* name;
        std::uint32_t before;
        std::uint8_t key;
        std::uint32_t after;
    };
    const Case cases[] = {
        {"first note-on", 0x0000'0000u, 60, 0x0000'013Cu},
        {"same key again still changes the word", 0x0000'013Cu, 60, 0x0000'023Cu},
        {"another key replaces the low byte", 0x0000'023Cu, 7, 0x0000'0307u},
        {"counter carries", 0x0000'FF40u, 127, 0x0001'007Fu},
        {"counter wraps to 0", 0xFFFF'FF05u, 9, 0x0000'0009u},
    };
    for (const Case& c : cases) EXPECT_EQ(next_note_on_word(c.before, c.key), c.after) << c.name;
}

TEST(NoteOnWord, CounterReturnsToZeroAfter2To24NoteOnsAndEveryStepChangesTheWord) {
    std::uint32_t word = 0;
    std::uint32_t changed = 0;
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        const std::uint32_t next = next_note_on_word(word, 42);
        changed += next != word ? 1u : 0u;
        word = next;
    }
    EXPECT_EQ(changed, 1u << 24);
    EXPECT_EQ(word, 42u);
}

TEST(NoteOnWord, EditorNeverTakesAKeyAbove127) {
    EXPECT_EQ(note_on_word_key(0x0000'0100u | 127u), 127);
    EXPECT_EQ(note_on_word_key(0x1234'5600u), 0);
    EXPECT_EQ(note_on_word_key(0x0000'01FFu), 127);
}

TEST_F(GpuDataTest, RecordingNoteOnsAdvancesTheSharedWord) {
    gpu->record_note_on(60);
    gpu->record_note_on(60);
    EXPECT_EQ(gpu->last_note_on.load(), 0x0000'023Cu);
}

TEST(PartialWord, FrequencyBitsAreInTheUpperHalfAndLevelInTheLower) {
    // 440.0f is 0x43DC0000 and 0.5f is 0x3F000000 in IEEE single precision.
    EXPECT_EQ(pack_partial({440.0f, 0.5f}), 0x43DC'0000'3F00'0000u);
    const Partial back = unpack_partial(0x43DC'0000'3F00'0000u);
    EXPECT_EQ(back.freq_hz, 440.0f);
    EXPECT_EQ(back.level, 0.5f);
    const Partial empty = unpack_partial(0);
    EXPECT_EQ(empty.freq_hz, 0.0f);
    EXPECT_EQ(empty.level, 0.0f);
}

}  // namespace
}  // namespace audio::dsp

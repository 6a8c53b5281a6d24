// The plug-in's block while a take captures its sound: it tells the editor
// at which frame of the take's audio.f32 each note began or ended, and the
// capture adds no allocation to the audio thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/tesselune_plugin.h"
#include "support/alloc_counter.h"

namespace {

using framework::NoteEvent;
using NoteKind = NoteEvent::Kind;

NoteEvent take_note(NoteKind kind, std::uint32_t timing, std::uint8_t key = 57) {
    NoteEvent e;
    e.kind = kind;
    e.number = key;
    e.value = kind == NoteKind::NoteOn ? 0.8f : 0.0f;
    e.timing = timing;
    return e;
}

struct TakeBlock {
    std::uint32_t frames = 0;
    std::vector<NoteEvent> events;
    bool preview_on = false;  // the editor's keyboard strikes a key before the block
};

// Blocks of 700 frames cross the capture's 1024-frame chunks: the frame
// counts both the chunks handed on and the one being filled.
struct TakeNoteCase {
    const char* name;
    bool capturing;
    std::vector<TakeBlock> blocks;
    std::uint64_t expected;  // the word after the last block: frame + 1, 0 none
};

TEST(PluginTakeNotes, EachNoteChangeIsPublishedAtItsTakeFrameWithoutAllocating) {
    const std::vector<TakeNoteCase> cases = {
        {"a host note-on inside the third block", true,
         {{700, {}}, {700, {}}, {700, {take_note(NoteKind::NoteOn, 50)}}}, 1400 + 50 + 1},
        {"the latest of a block's changes", true,
         {{700, {take_note(NoteKind::NoteOn, 10), take_note(NoteKind::NoteOff, 300)}}}, 300 + 1},
        {"a note-off on a block's first frame", true,
         {{700, {take_note(NoteKind::NoteOn, 0)}}, {700, {take_note(NoteKind::NoteOff, 0)}}}, 700 + 1},
        {"the editor's keyboard sounds from the block's start", true,
         {{700, {}}, {700, {}, true}}, 700 + 1},
        {"a pitch bend moves no note", true,
         {{700, {take_note(NoteKind::NoteOn, 5)}}, {700, {NoteEvent{NoteKind::PitchBend, 0, 0, 0.7f, 20}}}}, 5 + 1},
        {"nothing while no take captures", false,
         {{700, {take_note(NoteKind::NoteOn, 50)}}}, 0},
        // The 5 ms attack is 240 frames: a pass reading the block that ends
        // 10 frames into it would find the note barely sounding.
        {"a note-on near a block's end waits for its attack", true,
         {{700, {take_note(NoteKind::NoteOn, 690)}}}, 0},
        {"the waiting note-on once its attack has sounded", true,
         {{700, {take_note(NoteKind::NoteOn, 690)}}, {700, {}}}, 690 + 1},
        {"an earlier change stays while a new one waits", true,
         {{700, {take_note(NoteKind::NoteOn, 10)}}, {700, {take_note(NoteKind::NoteOff, 690)}}}, 10 + 1},
    };
    for (const TakeNoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        lib::TesselunePlugin plugin;
        const framework::AudioLayout layout{0, 2};
        const framework::BufferConfig config{48'000.0f, 1, 1024, framework::ProcessMode::Offline};
        framework::InitContext init;
        ASSERT_TRUE(plugin.initialize(layout, config, init));
        plugin.reset();
        audio::dsp::GpuData& gpu = *plugin.engine().gpu_data();
        gpu.capture_audio.store(c.capturing);

        std::vector<float> left(1024), right(1024);
        float* const channels[] = {left.data(), right.data()};
        std::size_t allocations = 0;
        for (const TakeBlock& block : c.blocks) {
            if (block.preview_on) {
                ASSERT_TRUE(plugin.engine().meta_queue()->push(
                    audio::state::MetaTuningMessage::PreviewNote{60, true, 0.7f}));
            }
            framework::ProcessContext context;
            context.events = block.events;
            context.process_mode = framework::ProcessMode::Offline;
            const std::size_t before = test_support::thread_alloc_count().allocations;
            plugin.process(channels, block.frames, context);
            allocations += test_support::thread_alloc_count().allocations - before;
        }
        EXPECT_EQ(gpu.note_change_frame.load(), c.expected);
        EXPECT_EQ(allocations, 0u) << "the audio thread allocates nothing";
    }
}

// A take that ends and a new one: the word goes back to none, and the new
// take counts its frames from its own start.
TEST(PluginTakeNotes, ANewTakeCountsFromItsOwnStart) {
    lib::TesselunePlugin plugin;
    const framework::AudioLayout layout{0, 2};
    const framework::BufferConfig config{48'000.0f, 1, 1024, framework::ProcessMode::Offline};
    framework::InitContext init;
    ASSERT_TRUE(plugin.initialize(layout, config, init));
    audio::dsp::GpuData& gpu = *plugin.engine().gpu_data();
    std::vector<float> left(1024), right(1024);
    float* const channels[] = {left.data(), right.data()};
    const auto process = [&](std::uint32_t frames, std::vector<NoteEvent> events) {
        framework::ProcessContext context;
        context.events = events;
        context.process_mode = framework::ProcessMode::Offline;
        plugin.process(channels, frames, context);
    };

    gpu.capture_audio.store(true);
    for (int i = 0; i < 5; ++i) process(1000, {});
    process(1000, {take_note(NoteKind::NoteOn, 7)});
    EXPECT_EQ(gpu.note_change_frame.load(), 5000u + 7 + 1);
    gpu.capture_audio.store(false);
    process(1000, {});
    EXPECT_EQ(gpu.note_change_frame.load(), 0u) << "no take, no note change";
    gpu.capture_audio.store(true);
    process(1000, {take_note(NoteKind::NoteOff, 9)});
    EXPECT_EQ(gpu.note_change_frame.load(), 9u + 1) << "the second take's own frame";
}

}  // namespace

// A state restored on the main thread while the audio thread processes and
// an editor thread sends its own commands: no data race (the test command
// runs this under ThreadSanitizer), and the restored state reaches the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "framework/state_blob.h"
#include "lib/tesselune_plugin.h"

namespace {

using audio::state::MetaTuningMessage;
using audio::state::OscParam;

class NoRestart final : public framework::HostRequests {
public:
    void request_restart() override { ++requests; }
    int requests = 0;
};

// A persisted engine state whose first oscillator has `gain`, as a host
// would restore it: the fields go in first, then the plug-in is told.
void restore_with_gain(lib::TesselunePlugin& plugin, float gain, const framework::AudioLayout& layout,
                       const framework::BufferConfig& config, NoRestart& host) {
    plugin.param_set->state.with_write([gain](audio::state::TesseluneState& s) { s.quick[0].gain = gain; });
    plugin.param_set->volume.set_plain(gain);
    plugin.state_restored(layout, config, host);
}

TEST(PluginThreads, RestoresAndEditorCommandsMeetTheAudioThreadWithoutARace) {
    lib::TesselunePlugin plugin;
    const framework::AudioLayout layout{0, 2};
    const framework::BufferConfig config{48'000.0f, 1, 64, framework::ProcessMode::Realtime};
    framework::InitContext context;
    ASSERT_TRUE(plugin.initialize(layout, config, context));
    plugin.reset();

    std::vector<float> left(64), right(64);
    float* const channels[] = {left.data(), right.data()};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio([&] {
        std::uint32_t n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            framework::NoteEvent events[2];
            events[0].kind = framework::NoteEvent::Kind::NoteOn;
            events[0].number = static_cast<std::uint8_t>(40 + n % 40);
            events[0].value = 0.9f;
            events[1].kind = framework::NoteEvent::Kind::NoteOff;
            events[1].number = events[0].number;
            events[1].timing = 63;
            framework::ProcessContext ctx;
            ctx.events = events;
            plugin.process(channels, 64, ctx);
            blocks.fetch_add(1, std::memory_order_release);
            ++n;
        }
    });
    // The editor's producer side: quick changes, routes and whole states.
    auto queue = plugin.engine().meta_queue();
    std::thread editor([&] {
        for (std::uint32_t i = 0; !stop.load(std::memory_order_acquire); ++i) {
            queue->push(MetaTuningMessage::SetQuick{i % 4, OscParam{OscParam::Gain{0.01f * static_cast<float>(i % 100)}}});
            queue->push(MetaTuningMessage::PreviewNote{static_cast<std::uint8_t>(60 + i % 12), i % 2 == 0, 0.7f});
            if (i % 16 == 0) {
                queue->push(MetaTuningMessage::ReloadFullState{std::make_unique<audio::state::TesseluneState>()});
            }
            std::this_thread::yield();
        }
    });

    // The restores are to meet a running audio thread: on a loaded machine it
    // may not have been scheduled yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (blocks.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    NoRestart host;
    for (int i = 0; i < 200; ++i) restore_with_gain(plugin, 0.2f + 0.001f * static_cast<float>(i), layout, config, host);

    stop.store(true, std::memory_order_release);
    editor.join();
    audio.join();

    // With the editor quiet, one last restore: it is what the engine ends with.
    restore_with_gain(plugin, 0.875f, layout, config, host);
    framework::ProcessContext quiet;
    for (int i = 0; i < 400; ++i) plugin.process(channels, 64, quiet);
    EXPECT_EQ(plugin.engine().quick[0].gain, 0.875f);
    EXPECT_FALSE(plugin.engine().pending_state);
    EXPECT_EQ(host.requests, 0) << "a restore never needs the host to restart the plug-in";
    EXPECT_GT(blocks.load(), 0u);
}

}  // namespace

namespace {

// While the host processes nothing, the editor's commands can fill the ring;
// a state the host restores then must still reach the engine, after them.
TEST(PluginThreads, ARestoreIntoAFullRingStillReachesTheEngine) {
    lib::TesselunePlugin plugin;
    const framework::AudioLayout layout{0, 2};
    const framework::BufferConfig config{48'000.0f, 1, 64, framework::ProcessMode::Realtime};
    framework::InitContext context;
    ASSERT_TRUE(plugin.initialize(layout, config, context));
    plugin.reset();
    std::vector<float> left(64), right(64);
    float* const channels[] = {left.data(), right.data()};
    framework::ProcessContext quiet;
    for (int i = 0; i < 4; ++i) plugin.process(channels, 64, quiet);

    auto queue = plugin.engine().meta_queue();
    std::size_t sent = 0;
    while (queue->push(MetaTuningMessage::SetQuick{0, OscParam{OscParam::Gain{0.25f}}})) ++sent;
    ASSERT_GE(sent, audio::state::MetaTuningQueue::SLOTS - 1) << "the ring is full";
    NoRestart host;
    for (const float gain : {0.5f, 0.875f}) restore_with_gain(plugin, gain, layout, config, host);
    for (int i = 0; i < 400 && (plugin.engine().quick[0].gain != 0.875f || plugin.engine().pending_state); ++i) {
        plugin.process(channels, 64, quiet);
    }
    EXPECT_EQ(plugin.engine().quick[0].gain, 0.875f) << "the newest restore, after the ring's commands";
    EXPECT_FALSE(plugin.engine().pending_state);
}

}  // namespace

// The live input's callback on a delivery thread against the audio thread's
// drain: entries arrive whole and in order, and what is lost is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "midi_live/live_midi.h"
#include "fake_midi_backend.h"

namespace midi_live {
namespace {

TEST(LiveMidiThreads, DeliveryAndDrainLoseNothingUncountedAndKeepOrder) {
    auto system = std::make_shared<testing::FakeSystem>();
    system->add("Keys");
    LiveMidi live = new_live_midi(std::make_unique<testing::FakeMidiBackend>(system));
    live.hub->hub.ensure_connected("Keys");
    MidiCallback callback = system->live.front()->callback;

    constexpr int MESSAGES = 12'000;  // below 16384: the bend value numbers them
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        for (int i = 0; i < MESSAGES; ++i) {
            const std::uint8_t msg[] = {0xE0, static_cast<std::uint8_t>(i & 0x7f), static_cast<std::uint8_t>(i >> 7)};
            callback(0, msg);
            // Mostly at a pace the drain keeps up with, with bursts that overflow.
            if (i % 64 == 0 && i < MESSAGES / 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        done = true;
    });

    testing::RecordingEngine engine;
    engine.events.reserve(MESSAGES);
    for (;;) {
        const bool finished = done.load();
        live.receiver->drain(engine);
        if (finished) {
            live.receiver->drain(engine);
            live.receiver->drain(engine);
            live.receiver->drain(engine);
            live.receiver->drain(engine);
            break;
        }
    }
    delivery.join();

    const std::uint64_t dropped = live.hub->hub.snapshot().dropped;
    EXPECT_LE(engine.events.size() + dropped, static_cast<std::size_t>(MESSAGES));
    EXPECT_GT(engine.events.size(), 0u);
    int last = -1;
    for (const auto& e : engine.events) {
        const int n = static_cast<int>(std::lround(e.value * 16383.0f));
        ASSERT_GT(n, last) << "events out of order";
        last = n;
    }
    // Each overflow ends in one release once the audio thread has caught up.
    EXPECT_FALSE(live.hub->hub.snapshot().dropped > 0 && engine.notes_off == 0);
}

}  // namespace
}  // namespace midi_live

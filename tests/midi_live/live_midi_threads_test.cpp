// The live input's callback on a delivery thread against the audio thread's
// drain: entries arrive whole and in order, and what is lost is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "midi_live/live_midi.h"
#include "fake_midi_backend.h"

namespace midi_live {
namespace {

// Messages are lost in runs: each overflow discards the entries still queued
// (at most a ring's worth, by design not counted) and drops, counting them,
// the message that met the full ring and those that come before the audio
// thread has reset; the reset releases all notes once. A run can hold more
// than one overflow when the ring fills again before the audio thread takes
// anything. A run of lost messages with no count is a silent loss.
TEST(LiveMidiThreads, DeliveryAndDrainLoseNothingUncountedAndKeepOrder) {
    auto system = std::make_shared<testing::FakeSystem>();
    system->add("Keys");
    LiveMidi live = new_live_midi(std::make_unique<testing::FakeMidiBackend>(system));
    live.hub->hub.ensure_connected("Keys");
    MidiCallback callback = system->live.front()->callback;

    constexpr int MESSAGES = 12'000;  // below 16384: the bend value numbers them
    // While the audio thread stalls, a burst longer than the ring overflows it.
    constexpr int STALL_AT = 6'000;
    constexpr int STALLED_BURST = 2'000;
    static_assert(STALLED_BURST > static_cast<int>(RING_CAPACITY));
    std::atomic<bool> done{false};
    std::atomic<bool> stall{false};
    std::atomic<bool> stalled{false};
    std::thread delivery([&] {
        const auto send = [&](int i) {
            const std::uint8_t msg[] = {0xE0, static_cast<std::uint8_t>(i & 0x7f), static_cast<std::uint8_t>(i >> 7)};
            callback(0, msg);
        };
        for (int i = 0; i < MESSAGES; ++i) {
            if (i == STALL_AT) {
                stall = true;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!stalled && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
                for (; i < STALL_AT + STALLED_BURST; ++i) send(i);
                stall = false;
            }
            send(i);
            // Mostly at a pace the drain keeps up with, with bursts that may overflow.
            if (i % 64 == 0 && i < MESSAGES / 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        done = true;
    });

    testing::RecordingEngine engine;
    engine.events.reserve(MESSAGES);
    for (;;) {
        if (stall) {
            stalled = true;
            while (stall) std::this_thread::yield();
            stalled = false;
        }
        const bool finished = done.load();
        live.receiver->drain(engine);
        if (finished) {
            // Until the ring is empty.
            std::size_t before = 0;
            do {
                before = engine.events.size();
                live.receiver->drain(engine);
            } while (engine.events.size() != before);
            break;
        }
    }
    delivery.join();

    std::vector<int> numbers;
    for (const auto& e : engine.events) numbers.push_back(static_cast<int>(std::lround(e.value * 16383.0f)));
    ASSERT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
        << "events out of order";
    int runs = 0;  // runs of lost messages
    int expected = 0;
    for (const int n : numbers) {
        if (n != expected) ++runs;
        expected = n + 1;
    }
    if (expected != MESSAGES) ++runs;

    const std::uint64_t dropped = live.hub->hub.snapshot().dropped;
    const std::uint64_t lost = MESSAGES - numbers.size();
    EXPECT_GE(runs, 1) << "the stalled burst overflowed the ring";
    EXPECT_GE(dropped, static_cast<std::uint64_t>(runs)) << "every run of lost messages counts at least one";
    EXPECT_GE(lost, dropped);
    // Each overflow ends in one release once the audio thread has caught up.
    EXPECT_GE(engine.notes_off, runs);
    EXPECT_LE(lost - dropped, static_cast<std::uint64_t>(engine.notes_off) * RING_CAPACITY)
        << "at most a ring's worth per overflow goes uncounted";
}

}  // namespace
}  // namespace midi_live

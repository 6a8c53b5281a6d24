// A host that restores states on its main thread while its audio thread keeps
// processing: no data race between the two (run under ThreadSanitizer), and
// every restore reaches the audio path through the plug-in's hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/clap_host.h"
#include "support/test_plugin_probe.h"

namespace {

using test_support::EventList;
using test_support::PluginInstance;
using test_support::TestHost;

constexpr const char* PLUGIN_ID = "org.orvenmark.adapter-test";
constexpr clap_id GAIN = 3165055;     // host number of "gain"
constexpr clap_id VOICES = 1336493441;  // host number of "voices"

// Opens the plug-in library on first use and shares that one copy with all instances. A failed
// open aborts the process, since there is no library to return a reference to.
const test_support::ClapLibrary& library() {
    static const auto opened = [] {
        auto lib = test_support::ClapLibrary::open(TSL2_TEST_PLUGIN);
        if (!lib) {
            ADD_FAILURE() << lib.error();
            std::abort();
        }
        return std::move(*lib);
    }();
    return *opened;
}

test_support::TestPluginProbe& probe_of(const PluginInstance& instance) {
    const auto* handle = instance.extension<test_support::TestProbeHandle>(test_support::TEST_PROBE_EXTENSION);
    if (handle == nullptr) std::abort();
    return *handle->probe;
}

std::unique_ptr<PluginInstance> make(TestHost& host) {
    auto instance = PluginInstance::create(*library().factory(), host, PLUGIN_ID);
    if (instance == nullptr || !instance->init()) std::abort();
    return instance;
}

// Builds a saved state in a throwaway instance: the gain arrives as a parameter event through
// flush, the memo is set directly on the probe, and both must be in place before save_state.
std::string state_with_gain(TestHost& host, double gain, const char* memo) {
    auto source = make(host);
    EventList events;
    events.param(0, GAIN, gain);
    source->flush(events);
    probe_of(*source).set_memo(memo);
    return *source->save_state();
}

// Stops and joins the audio thread however the test ends.
class AudioThread {
public:
    template <class Fn>
    explicit AudioThread(Fn&& block) : thread_([this, block] {
        while (!stop_.load(std::memory_order_acquire)) {
            block();
            // Counts a block only once it has finished, so a reader that sees the new count knows
            // that block is complete.
            blocks_.fetch_add(1, std::memory_order_release);
        }
    }) {}
    ~AudioThread() { stop(); }
    // Can be called repeatedly: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing more.
    void stop() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t blocks() const { return blocks_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> blocks_{0};
    // Declared last so that both atomics are initialised before the thread starts reading them.
    std::thread thread_;
};

TEST(AdapterHostThreads, StatesRestoredWhileProcessingReachTheAudioPath) {
    TestHost host;
    const std::string quiet = state_with_gain(host, 0.25, "quiet");
    const std::string loud = state_with_gain(host, 0.75, "loud");

    auto instance = make(host);
    ASSERT_TRUE(instance->activate(48'000.0, 1, 256));
    ASSERT_TRUE(instance->start_processing());

    constexpr int LOADS = 200;
    {
        // Declared before the audio thread so it outlives it; only that thread touches it.
        std::uint32_t n = 0;
        AudioThread audio([&instance, &n] {
            EventList events;
            events.note_on(n % 64, static_cast<std::int16_t>(n % 128), 1.0);
            events.note_off(63, static_cast<std::int16_t>(n % 128), 0.0);
            events.param(n % 64, VOICES, n % 16);
            instance->process(64, events);
            ++n;
        });
        // Even passes load quiet and odd ones loud, so the last pass, 199, leaves loud in place.
        for (int i = 0; i < LOADS; ++i) ASSERT_TRUE(instance->load_state(i % 2 == 0 ? quiet : loud)) << i;
        // Two more blocks, so the last restore has surely been seen.
        const std::uint64_t after_loads = audio.blocks();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (audio.blocks() < after_loads + 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_GE(audio.blocks(), after_loads + 2) << "the audio thread stopped processing";
        // Joins the thread before the probe is read below, so those reads cannot overlap a block.
        audio.stop();
    }

    test_support::TestPluginProbe& probe = probe_of(*instance);
    EXPECT_EQ(probe.restore_calls(), static_cast<std::uint32_t>(LOADS));
    ASSERT_TRUE(probe.last_block());
    EXPECT_EQ(probe.last_block()->restores_seen, static_cast<std::uint32_t>(LOADS));
    // A gain of 0.75 sent by the host is expected to reach the audio path as 1.5.
    EXPECT_EQ(probe.last_block()->gain_seen, 1.5f) << "the last state loaded is the loud one";
    EXPECT_EQ(probe.memo(), "loud");
}

}  // namespace

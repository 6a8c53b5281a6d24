// What the test plug-in (test_plugin.clap) lets a test host see of itself,
// offered as a CLAP extension of its own: every event it was handed, its
// last configuration and block, and how often each hook ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.h"

namespace test_support {

inline constexpr const char* TEST_PROBE_EXTENSION = "org.orvenmark.test-probe";

struct ProbeEvent {
    std::uint32_t block = 0;  // blocks counted from 0 since activation
    framework::NoteEvent event;
};

struct ProbeBlock {
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    std::uint32_t events = 0;
    std::optional<double> tempo_bpm;
    bool is_playing = false;
    framework::ProcessMode mode = framework::ProcessMode::Realtime;
    std::uint32_t restores_seen = 0;  // restore-hook calls the audio path had been handed
    float gain_seen = 0.0f;           // the "gain" value the block used
    float detune_smoothed = 0.0f;     // the smoothed "detune" at the block's last sample
};

// Main thread, never while a block runs (except the counters).
class TestPluginProbe {
public:
    virtual ~TestPluginProbe() = default;
    virtual std::vector<ProbeEvent> events() const = 0;
    virtual void clear_events() = 0;
    virtual std::optional<ProbeBlock> last_block() const = 0;
    virtual std::uint32_t blocks() const = 0;
    virtual std::optional<framework::BufferConfig> last_config() const = 0;
    virtual std::optional<framework::AudioLayout> last_layout() const = 0;
    virtual std::uint32_t initialize_calls() const = 0;
    virtual std::uint32_t reset_calls() const = 0;
    virtual std::uint32_t restore_calls() const = 0;
    // The persisted field "memo"; a restored memo of "restart" makes the
    // restore hook ask the host for a restart.
    virtual std::string memo() const = 0;
    virtual void set_memo(std::string memo) = 0;
    // The plug-in's editor writes "gain" `gestures` times, one complete
    // gesture each, the i-th to the normalised value (i % 100) / 100.
    // False when the framework gave the editor no parameter setter.
    virtual bool editor_writes(std::uint32_t gestures) = 0;
};

// What the extension pointer points at.
struct TestProbeHandle {
    TestPluginProbe* probe = nullptr;
};

}  // namespace test_support

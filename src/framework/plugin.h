// What a plug-in object gives the framework and what the framework gives it:
// its description, initialisation with the audio configuration, reset, the
// audio block with its note events and transport, and the state-restore hook.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/editor.h"
#include "framework/note_event.h"
#include "framework/state_blob.h"

namespace framework {

// The channels of the main ports; 0 means the port does not exist.
struct AudioLayout {
    std::uint32_t main_input_channels = 0;
    std::uint32_t main_output_channels = 2;

    bool has_main_input() const { return main_input_channels > 0; }
    bool operator==(const AudioLayout&) const = default;
};

// Realtime: a live performance with a deadline. Buffered: a deadline the
// host can absorb. Offline: a render with no deadline at all.
enum class ProcessMode : std::uint8_t { Realtime, Buffered, Offline };

struct BufferConfig {
    float sample_rate = 44'100.0f;
    std::uint32_t min_buffer_size = 0;  // frames; 0 when the host gives no lower bound
    std::uint32_t max_buffer_size = 0;  // frames; no block is longer
    ProcessMode process_mode = ProcessMode::Realtime;
};

// What the plug-in reports back from an initialisation.
class InitContext {
public:
    void set_latency_samples(std::uint32_t samples) { latency_samples_ = samples; }
    std::uint32_t latency_samples() const { return latency_samples_; }

private:
    std::uint32_t latency_samples_ = 0;
};

// Requests a plug-in may make of the host from the main thread.
class HostRequests {
public:
    virtual ~HostRequests() = default;
    // The host deactivates and reactivates the plug-in when it can, so the
    // next initialisation starts from scratch.
    virtual void request_restart() = 0;
};

// What the audio block carries besides the buffers.
struct ProcessContext {
    // Sorted by timing (host order kept among equal timings), each timing
    // below the block's frame count.
    std::span<const NoteEvent> events;
    // The host transport's tempo, when the host gives one.
    std::optional<double> tempo_bpm;
    bool is_playing = false;
    // The host's current processing mode; may differ from the one the last
    // initialisation was given when the host switched to an offline render.
    ProcessMode process_mode = ProcessMode::Realtime;
};

enum class ProcessStatus : std::uint8_t { Normal, Error };

// Identity and shape of a plug-in, known before any instance exists. The
// strings live as long as the library that registers them.
struct PluginDescriptor {
    std::string id;  // reverse-domain, fixed for all releases
    std::string name;
    std::string vendor;
    std::string url;
    std::string manual_url;
    std::string support_url;
    std::string version;  // also the "version" of the saved state
    std::string description;
    std::vector<std::string> features;
    AudioLayout layout;         // the only layout the plug-in takes
    bool accepts_notes = true;  // one note input, CLAP and MIDI dialects
};

// The plug-in object the framework creates (main thread) and drives.
//
// Threads: construction, `initialize`, `state_restored` and the Persistable
// calls run on the main thread; `reset` and `process` on the audio thread,
// never at the same time as `initialize`. `extension` on any thread.
class Plugin : public Persistable {
public:
    // Prepares for the configuration and reports the latency through
    // `context`. Runs before processing starts and again at every
    // re-activation; never while `process` runs. False refuses the
    // configuration, and the host is told the activation failed.
    virtual bool initialize(const AudioLayout& layout, const BufferConfig& config, InitContext& context) = 0;

    // Clears what the audio path carries over between blocks. Audio thread,
    // before the first block after the host starts processing.
    virtual void reset() = 0;

    // The audio block: `outputs` holds up to the layout's output channels of
    // `frames` samples each; a block may be empty. Audio thread: no lock, no
    // allocation, no I/O.
    virtual ProcessStatus process(std::span<float* const> outputs, std::uint32_t frames,
                                  const ProcessContext& context) = 0;

    // Main thread, right after the host restored a saved state (parameters
    // and persisted fields) while the plug-in is active. `process` may be
    // running on the audio thread at the same time: hand what the restored
    // state means for the audio path over without making the audio thread
    // wait, or ask the host for a restart. An inactive plug-in is not told;
    // its next `initialize` sees the restored state.
    virtual void state_restored(const AudioLayout& layout, const BufferConfig& config, HostRequests& host) {
        (void)layout;
        (void)config;
        (void)host;
    }

    // The editor, asked for once on the main thread right after
    // construction; it lives as long as the instance. Null: no editor.
    virtual std::unique_ptr<Editor> editor() { return nullptr; }

    // A count that moves whenever the persisted fields change other than
    // through a host parameter or a restore (an edit in the editor, a preset
    // or a table it loads), so the host can be told its project changed.
    // Main thread; cheap, as it is asked on every display tick.
    virtual std::uint64_t saved_state_revision() { return 0; }

    // A plug-in-specific CLAP extension by id; null when there is none.
    virtual const void* extension(std::string_view id) {
        (void)id;
        return nullptr;
    }
};

}  // namespace framework

// The audio backends of the standalone runner: each one opens a device (or
// a server, or nothing), says at which rate and period it runs, and calls
// the renderer from its own audio thread until it is stopped.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/audio_devices.h"
#include "framework/note_event.h"

namespace framework {

// Audio thread: no lock, no allocation.
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    // `outputs` holds the output channels of `frames` samples each; `events`
    // are sorted by timing, each timing below `frames`.
    virtual void render(std::span<float* const> outputs, std::uint32_t frames,
                        std::span<const NoteEvent> events) = 0;
};

struct BackendRequest {
    std::uint32_t output_channels = 2;
    std::uint32_t sample_rate = 48'000;  // ignored by JACK, which follows its server
    std::uint32_t period_size = 512;     // ignored by JACK
    std::string input_device;            // empty: none
    std::string output_device;           // empty: the system's default
    std::string midi_input;              // the runner's own MIDI input (ALSA backend)
    std::string connect_jack_inputs;     // comma-separated JACK port names
    std::string connect_jack_midi_input;
    std::string connect_jack_midi_output;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual const char* name() const = 0;
    virtual float sample_rate() const = 0;
    // The most frames one call of the renderer gets.
    virtual std::uint32_t period_size() const = 0;
    // Starts calling `renderer`, which must outlive the backend's stop.
    virtual std::expected<void, std::string> start(AudioRenderer& renderer) = 0;
    // Returns once the renderer is no longer called. Idempotent.
    virtual void stop() = 0;
    // Set when the backend ended on its own (a JACK server that went away).
    virtual bool has_failed() const { return false; }
};

using BackendResult = std::expected<std::unique_ptr<AudioBackend>, std::string>;

BackendResult open_jack_backend(const BackendRequest& request);
BackendResult open_alsa_backend(const BackendRequest& request);
BackendResult open_dummy_backend(const BackendRequest& request);

// The ALSA devices (through RtAudio) that can play and that can record, by
// the names "--output-device" and "--input-device" take.
AudioDeviceNames list_alsa_devices();

}  // namespace framework

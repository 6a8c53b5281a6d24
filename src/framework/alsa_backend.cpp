// The ALSA backend through RtAudio: a device by name (or the default one),
// the requested rate and period, and the runner's own MIDI input through
// the ALSA sequencer.
#include <alsa/asoundlib.h>
#include <rtaudio/RtAudio.h>
#include <rtmidi/RtMidi.h>

#include <array>
#include <atomic>

#include "framework/alsa_port_name.h"
#include "framework/audio_backend.h"

namespace framework {
namespace {

// The ALSA library prints its own diagnostics for every device it probes;
// the backend reports one line of its own instead.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// The counters in EventRing run freely and wrap with size_t; a power of two keeps the slot
// sequence unbroken across that wrap.
constexpr std::size_t MIDI_RING = 1024;  // power of two
// As large as the ring, so one block can take everything a full ring holds.
constexpr std::size_t MAX_EVENTS = 1024;

// Events from the MIDI thread to the audio thread; a full ring drops.
class EventRing {
public:
    // For one producer thread only: write_ is loaded relaxed because no other thread stores it.
    bool push(const NoteEvent& e) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        // The unsigned difference is the number of unread events. As the counters are not reduced
        // to slot numbers, a full ring (1024) differs from an empty one (0) and every slot is
        // usable.
        if (w - read_.load(std::memory_order_acquire) >= MIDI_RING) return false;
        slots_[w % MIDI_RING] = e;
        // The release store comes after the slot is written, so a consumer that sees the new count
        // also sees the event.
        write_.store(w + 1, std::memory_order_release);
        return true;
    }
    // For one consumer thread only. The slot is copied out before read_ advances, since the
    // producer may overwrite it from then on.
    bool pop(NoteEvent& out) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        out = slots_[r % MIDI_RING];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<NoteEvent, MIDI_RING> slots_{};
    std::atomic<std::size_t> write_{0};
    std::atomic<std::size_t> read_{0};
};

// Returns the index of the first probed device whose name matches exactly and which has channels
// in the wanted direction, so a capture-only entry is passed over when output is asked for.
std::optional<unsigned> find_device(RtAudio& audio, const std::string& name, bool output) {
    const unsigned count = audio.getDeviceCount();
    for (unsigned i = 0; i < count; ++i) {
        const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
        if (!info.probed || info.name != name) continue;
        if ((output ? info.outputChannels : info.inputChannels) > 0) return i;
    }
    return std::nullopt;
}

// Owns the audio stream and the optional MIDI input, and links their two callback threads through
// the ring. Both callbacks hold a raw pointer to this object, so it must stay at one address while
// they can run. The stream has to be opened before start.
class AlsaBackend final : public AudioBackend {
public:
    AlsaBackend(std::unique_ptr<RtAudio> audio, std::uint32_t channels, std::uint32_t rate, std::uint32_t period)
        : audio_(std::move(audio)), channels_(channels), rate_(rate), period_(period), buffers_(channels) {}

    // Both callback sources are shut down before any member goes. Members die in reverse order, so
    // without the explicit close the ring would be destroyed while the MIDI input still existed.
    ~AlsaBackend() override {
        stop();
        if (midi_) midi_->closePort();
        try {
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (const std::exception&) {
        }
    }

    const char* name() const override { return "alsa"; }
    float sample_rate() const override { return static_cast<float>(rate_); }
    std::uint32_t period_size() const override { return period_; }

    std::expected<void, std::string> open(unsigned device) {
        RtAudio::StreamParameters out;
        out.deviceId = device;
        out.nChannels = channels_;
        RtAudio::StreamOptions options;
        // Each channel arrives as one contiguous run of samples, the layout that callback relies
        // on when it sets the channel pointers.
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = "Tesselune V2";
        unsigned frames = period_;
        try {
            audio_->openStream(&out, nullptr, RTAUDIO_FLOAT32, rate_, &frames, &AlsaBackend::callback, this, &options);
        } catch (const std::exception& e) {
            return std::unexpected(std::string("could not open the audio device: ") + e.what());
        }
        // The device may settle on another period or rate than requested; the values stored here
        // are what period_size and sample_rate report afterwards.
        period_ = frames;
        rate_ = audio_->getStreamSampleRate();
        return {};
    }

    std::expected<void, std::string> open_midi(const std::string& port) {
        try {
            midi_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "Tesselune V2 runner");
            const unsigned count = midi_->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                if (alsa_port_display_name(midi_->getPortName(i)) != port) continue;
                midi_->ignoreTypes(true, true, true);
                // The callback is set before the port opens, so that no early message lands in
                // RtMidi's own queue, which nothing here reads.
                midi_->setCallback(&AlsaBackend::midi_callback, this);
                midi_->openPort(i, "midi_in");
                return {};
            }
        } catch (const std::exception& e) {
            return std::unexpected(std::string("could not open the MIDI input: ") + e.what());
        }
        return std::unexpected("no MIDI input named \"" + port + "\"");
    }

    std::expected<void, std::string> start(AudioRenderer& renderer) override {
        // Must be set before the stream starts, because the audio callback uses the pointer
        // without a check. The renderer is not owned and has to outlive the running stream.
        renderer_ = &renderer;
        try {
            audio_->startStream();
        } catch (const std::exception& e) {
            return std::unexpected(std::string("could not start the audio device: ") + e.what());
        }
        return {};
    }

    // Does nothing on a stream that is not running, so an explicit stop followed by the
    // destructor's is harmless. Exceptions end here because the destructor calls this.
    void stop() override {
        try {
            if (audio_->isStreamRunning()) audio_->stopStream();
        } catch (const std::exception&) {
        }
    }

private:
    // RtAudio's audio thread.
    static int callback(void* output, void*, unsigned frames, double, RtAudioStreamStatus, void* self_ptr) {
        auto& self = *static_cast<AlsaBackend*>(self_ptr);
        auto* out = static_cast<float*>(output);
        // With 256 frames, channel 1 starts at out + 256. The frame count of this very call is
        // used, not the stored period.
        for (std::uint32_t c = 0; c < self.channels_; ++c) self.buffers_[c] = out + std::size_t{c} * frames;
        // Live events take effect at the start of the block that finds them.
        std::size_t count = 0;
        NoteEvent e;
        while (count < MAX_EVENTS && self.ring_.pop(e)) self.events_[count++] = e;
        // Events beyond MAX_EVENTS stay in the ring for the next block.
        self.renderer_->render(self.buffers_, frames, std::span(self.events_.data(), count));
        return 0;
    }

    // RtMidi's input thread.
    static void midi_callback(double, std::vector<unsigned char>* message, void* self_ptr) {
        auto& self = *static_cast<AlsaBackend*>(self_ptr);
        // Messages that yield no note event are skipped. A failed push is ignored: the input
        // thread drops the event rather than wait for the audio thread.
        if (const auto e = note_event_from_midi(*message, 0)) (void)self.ring_.push(*e);
    }

    std::unique_ptr<RtAudio> audio_;
    std::unique_ptr<RtMidiIn> midi_;
    std::uint32_t channels_;
    std::uint32_t rate_;
    std::uint32_t period_;
    // Sized once in the constructor, so the audio thread only rewrites the pointers and does not
    // allocate.
    std::vector<float*> buffers_;
    EventRing ring_;
    std::array<NoteEvent, MAX_EVENTS> events_{};
    AudioRenderer* renderer_ = nullptr;
};

}  // namespace

// Any exception gives two empty lists, even if some names were already collected. A device with
// both directions appears in both lists.
AudioDeviceNames list_alsa_devices() {
    snd_lib_error_set_handler(quiet_alsa);
    AudioDeviceNames names;
    try {
        RtAudio audio(RtAudio::LINUX_ALSA);
        audio.showWarnings(false);
        const unsigned count = audio.getDeviceCount();
        for (unsigned i = 0; i < count; ++i) {
            // The same test as find_device, so every listed name opens.
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (!info.probed || info.name.empty()) continue;
            if (info.outputChannels > 0) names.outputs.push_back(info.name);
            if (info.inputChannels > 0) names.inputs.push_back(info.name);
        }
    } catch (const std::exception&) {
        return {};
    }
    return names;
}

// Looks up devices by name on the same RtAudio instance that later opens the stream, so the index
// found stays meaningful. An empty output name selects the default device, and every failure is
// returned as a message.
BackendResult open_alsa_backend(const BackendRequest& request) {
    snd_lib_error_set_handler(quiet_alsa);
    std::unique_ptr<RtAudio> audio;
    try {
        audio = std::make_unique<RtAudio>(RtAudio::LINUX_ALSA);
        audio->showWarnings(false);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("ALSA is not available: ") + e.what());
    }
    unsigned device = 0;
    if (!request.output_device.empty()) {
        const auto d = find_device(*audio, request.output_device, true);
        if (!d) return std::unexpected("no audio output device named \"" + request.output_device + "\"");
        device = *d;
    } else {
        if (audio->getDeviceCount() == 0) return std::unexpected(std::string("no audio output device found"));
        device = audio->getDefaultOutputDevice();
    }
    // The instrument takes no audio input; the name is still checked so a
    // typing error does not pass unnoticed.
    if (!request.input_device.empty() && !find_device(*audio, request.input_device, false)) {
        return std::unexpected("no audio input device named \"" + request.input_device + "\"");
    }
    // Ownership of the RtAudio object moves here, so all device lookups have to be finished by
    // this point.
    auto backend = std::make_unique<AlsaBackend>(std::move(audio), request.output_channels, request.sample_rate,
                                                 request.period_size);
    if (auto r = backend->open(device); !r) return std::unexpected(r.error());
    if (!request.midi_input.empty()) {
        // A missing MIDI input fails the whole request; the backend is destroyed on return, which
        // closes the audio stream opened just before.
        if (auto r = backend->open_midi(request.midi_input); !r) return std::unexpected(r.error());
    }
    return backend;
}

}  // namespace framework

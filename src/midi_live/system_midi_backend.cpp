/*
 * Lists, opens and watches ALSA sequencer inputs through RtMidi. Listing and health checks each
 * use a short-lived client, while an opened input keeps its client inside the connection. Inputs
 * are chosen by display name, but the address noted at opening is what later tells whether the
 * same port still exists. Messages arrive on RtMidi's thread in a static function, which passes
 * them to the callback the connection owns.
 */
#include "midi_live/system_midi_backend.h"

#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <cmath>
#include <limits>

#include "framework/alsa_port_name.h"
#include "midi_live/standalone_midi.h"

namespace midi_live {
namespace {

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Whether the ALSA sequencer can be opened at all. Asked first because the
// MIDI library prints its own report before it fails.
bool sequencer_exists() {
    // The handler is process-wide and is not put back, so ALSA's error reports stay silent from
    // here on.
    snd_lib_error_set_handler(quiet_alsa);
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0) < 0) return false;
    snd_seq_close(seq);
    return true;
}

// RtMidi holds only a raw pointer to the callback, so the callback lives on the heap and keeps its
// address when its owner moves. Members are destroyed in reverse order, callback_ before input_,
// so the port has to be closed in the destructor's body.
class SystemMidiConnection final : public MidiConnection {
public:
    SystemMidiConnection(std::unique_ptr<RtMidiIn> input, std::unique_ptr<MidiCallback> callback,
                         std::string address)
        : input_(std::move(input)), callback_(std::move(callback)), address_(std::move(address)) {}

    ~SystemMidiConnection() override {
        // Joins the delivery thread, so the callback is not running after this.
        try {
            input_->closePort();
            input_->cancelCallback();
        } catch (const std::exception&) {
        }
    }

    // Looks through a fresh port list for the stored address. If the client cannot be made or the
    // listing throws, the source counts as gone, and the hub's refresh then closes and reopens it.
    bool is_available() override {
        auto health = SystemMidiBackend::new_input(HEALTH_CLIENT_NAME);
        if (!health) return false;
        try {
            const unsigned count = (*health)->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = (*health)->getPortName(i);
                const auto address = framework::alsa_port_address(name);
                if (address && *address == address_) return true;
            }
        } catch (const std::exception&) {
        }
        return false;
    }

    // The input library's delivery thread.
    static void deliver(double delta_s, std::vector<unsigned char>* message, void* user) {
        // Seconds become whole microseconds: 0.0025 gives 2500. A negative or NaN value becomes 0,
        // and the bound, just under 2^64 (about 1.845e19), keeps the cast in range, since casting
        // a larger double would be undefined.
        const double us = std::fmax(delta_s, 0.0) * 1e6;
        const std::uint64_t stamp = us >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(us);
        (*static_cast<MidiCallback*>(user))(stamp, std::span<const std::uint8_t>(message->data(), message->size()));
    }

private:
    std::unique_ptr<RtMidiIn> input_;
    std::unique_ptr<MidiCallback> callback_;
    std::string address_;
};

}  // namespace

std::expected<std::unique_ptr<RtMidiIn>, std::string> SystemMidiBackend::new_input(const std::string& client_name) {
    if (!sequencer_exists()) return std::unexpected(std::string(MIDI_UNAVAILABLE_TEXT));
    try {
        auto input = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, client_name);
        // Leaves out system exclusive, timing and active sensing messages before they reach the
        // callback.
        input->ignoreTypes(true, true, true);
        return input;
    } catch (const std::exception&) {
        return std::unexpected(std::string(MIDI_UNAVAILABLE_TEXT));
    }
}

std::expected<std::vector<std::string>, std::string> SystemMidiBackend::input_names() {
    auto scan = new_input(SCAN_CLIENT_NAME);
    if (!scan) return std::unexpected(scan.error());
    std::vector<std::string> names;
    // If the listing throws midway, the names read so far are returned as a success.
    try {
        const unsigned count = (*scan)->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            const std::string name = (*scan)->getPortName(i);
            if (name.empty()) continue;  // unreadable
            names.emplace_back(framework::alsa_port_display_name(name));
        }
    } catch (const std::exception&) {
    }
    return names;
}

std::expected<std::unique_ptr<MidiConnection>, MidiConnectError> SystemMidiBackend::connect(const std::string& name,
                                                                                          MidiCallback callback) {
    // Declared before the client, so on a failed return the client is destroyed first and cannot
    // call a freed callback.
    auto handler = std::make_unique<MidiCallback>(std::move(callback));
    auto input = new_input(CLIENT_NAME);
    if (!input) return std::unexpected(MidiConnectError{MidiConnectError::Kind::Other, input.error()});
    RtMidiIn& in = **input;
    std::optional<unsigned> port;
    std::string address;
    try {
        const unsigned count = in.getPortCount();
        // The port is looked up again with the client that will open it, as numbers from an
        // earlier scan may have shifted. Of several inputs with the same display name, the first
        // is taken.
        for (unsigned i = 0; i < count && !port; ++i) {
            const std::string full = in.getPortName(i);
            if (full.empty() || framework::alsa_port_display_name(full) != name) continue;
            port = i;
            address = std::string(framework::alsa_port_address(full).value_or(""));
        }
    } catch (const std::exception&) {
    }
    if (!port) return std::unexpected(MidiConnectError{MidiConnectError::Kind::NotFound, {}});
    try {
        // Set before the port opens, so the first message already goes to the callback and not to
        // RtMidi's own queue.
        in.setCallback(&SystemMidiConnection::deliver, handler.get());
        in.openPort(*port, INPUT_PORT_NAME);
    } catch (const RtMidiError& e) {
        // The two failures are told apart only by a word in the library's message; one without it
        // is reported as a connecting error.
        const bool creating = e.getMessage().find("creating") != std::string::npos;
        return std::unexpected(MidiConnectError{
            MidiConnectError::Kind::Other, creating ? "error creating MIDI input port" : "error connecting MIDI input port"});
    }
    return std::make_unique<SystemMidiConnection>(std::move(*input), std::move(handler), std::move(address));
}

std::unique_ptr<MidiBackend> make_rtmidi_backend() { return std::make_unique<SystemMidiBackend>(); }

}  // namespace midi_live

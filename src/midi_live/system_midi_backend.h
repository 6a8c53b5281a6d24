// The live input's system backend: ALSA sequencer ports through RtMidi. A
// port is chosen by its name without the "client:port" address; an open
// connection is identified by that address while it exists.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "midi_live/midi_backend.h"

class RtMidiIn;

namespace midi_live {

inline constexpr const char* CLIENT_NAME = "Tesselune V2";
inline constexpr const char* SCAN_CLIENT_NAME = "Tesselune V2 MIDI scan";
inline constexpr const char* HEALTH_CLIENT_NAME = "Tesselune V2 MIDI health";
inline constexpr const char* INPUT_PORT_NAME = "tesselune-midi-in";

class SystemMidiBackend final : public MidiBackend {
public:
    // A client of that name that ignores system-exclusive, timing and
    // active-sensing messages; the error is the device layer's text.
    static std::expected<std::unique_ptr<RtMidiIn>, std::string> new_input(const std::string& client_name);

    std::expected<std::vector<std::string>, std::string> input_names() override;
    std::expected<std::unique_ptr<MidiConnection>, MidiConnectError> connect(const std::string& name,
                                                                             MidiCallback callback) override;
};

std::unique_ptr<MidiBackend> make_rtmidi_backend();

}  // namespace midi_live

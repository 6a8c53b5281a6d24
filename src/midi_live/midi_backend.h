// How the live MIDI hub reaches the system: a backend that lists inputs and
// opens one by name, and the open connection. The system implementation
// lives with the standalone program; the tests bring their own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace midi_live {

// Called on the input's delivery thread for every message, one call at a
// time, with the library's time stamp and the message bytes.
using MidiCallback = std::function<void(std::uint64_t timestamp, std::span<const std::uint8_t> bytes)>;

class MidiConnection {
public:
    // Destruction closes the input; no call of the callback starts after it.
    virtual ~MidiConnection() = default;
    // Whether the connected source still exists (by its identity, not its name).
    virtual bool is_available() = 0;
};

struct MidiConnectError {
    enum class Kind : std::uint8_t { NotFound, Other };
    Kind kind = Kind::NotFound;
    std::string text;  // Other only
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    // The input names in the system's order, or the device layer's error text.
    virtual std::expected<std::vector<std::string>, std::string> input_names() = 0;
    // Opens the first input named exactly `name`; the callback moves into the
    // connection (a failed attempt frees it before returning).
    virtual std::expected<std::unique_ptr<MidiConnection>, MidiConnectError> connect(const std::string& name,
                                                                                     MidiCallback callback) = 0;
};

}  // namespace midi_live

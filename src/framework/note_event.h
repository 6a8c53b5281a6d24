// The note and controller events a plug-in receives with its audio block:
// one small value type for every dialect (CLAP notes, MIDI bytes), with the
// sample at which the event is due and its values normalised to 0..1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace framework {

struct NoteEvent {
    enum class Kind : std::uint8_t { NoteOn, NoteOff, PolyPressure, ChannelPressure, PitchBend, ControlChange };

    Kind kind = Kind::NoteOn;
    std::uint8_t channel = 0;  // 0..15
    // The key of a note or poly pressure event; the controller of a control
    // change; 0 for channel pressure and pitch bend.
    std::uint8_t number = 0;
    // Velocity, pressure or controller value, 0..1; pitch bend 0..1 with its
    // centre at 8192/16383.
    float value = 0.0f;
    std::uint32_t timing = 0;  // sample offset within the block

    bool operator==(const NoteEvent&) const = default;
};

// A three-byte (two for channel pressure) channel voice message as an event
// due at `timing`; nothing for other messages, data bytes above 127 or too
// few bytes. A note-on with velocity 0 is a note-off with value 0.
constexpr std::optional<NoteEvent> note_event_from_midi(std::span<const std::uint8_t> bytes, std::uint32_t timing) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t status = bytes[0];
    const std::uint8_t type = status & 0xf0u;
    const auto channel = static_cast<std::uint8_t>(status & 0x0fu);
    const std::size_t needed = type == 0xd0u ? 2 : 3;
    if (type < 0x80u || type > 0xe0u || type == 0xc0u || bytes.size() < needed) return std::nullopt;
    for (std::size_t i = 1; i < needed; ++i) {
        if (bytes[i] > 0x7fu) return std::nullopt;
    }
    const std::uint8_t d1 = bytes[1];
    const std::uint8_t d2 = needed == 3 ? bytes[2] : 0;
    const auto per_127 = [](std::uint8_t v) { return static_cast<float>(v) / 127.0f; };

    NoteEvent e;
    e.channel = channel;
    e.timing = timing;
    switch (type) {
        case 0x90u:
            if (d2 > 0) {
                e.kind = NoteEvent::Kind::NoteOn;
                e.number = d1;
                e.value = per_127(d2);
                return e;
            }
            e.kind = NoteEvent::Kind::NoteOff;
            e.number = d1;
            e.value = 0.0f;
            return e;
        case 0x80u:
            e.kind = NoteEvent::Kind::NoteOff;
            e.number = d1;
            e.value = per_127(d2);
            return e;
        case 0xa0u:
            e.kind = NoteEvent::Kind::PolyPressure;
            e.number = d1;
            e.value = per_127(d2);
            return e;
        case 0xb0u:
            e.kind = NoteEvent::Kind::ControlChange;
            e.number = d1;
            e.value = per_127(d2);
            return e;
        case 0xd0u:
            e.kind = NoteEvent::Kind::ChannelPressure;
            e.value = per_127(d1);
            return e;
        case 0xe0u:
            e.kind = NoteEvent::Kind::PitchBend;
            e.value = static_cast<float>(d2 * 128 + d1) / 16383.0f;
            return e;
        default: return std::nullopt;
    }
}

}  // namespace framework

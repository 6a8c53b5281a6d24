// MIDI bytes as note events where the host path cannot show it: messages of
// two bytes, short or empty buffers, and the timing carried along.
#include "framework/note_event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace framework {
namespace {

TEST(NoteEventFromMidi, TakesExactlyTheBytesEachMessageNeeds) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<NoteEvent::Kind> kind;
    } cases[] = {
        {"channel pressure in two bytes", {0xd2, 64}, NoteEvent::Kind::ChannelPressure},
        {"note on in two bytes", {0x90, 60}, std::nullopt},
        {"controller in two bytes", {0xb0, 1}, std::nullopt},
        {"bend in two bytes", {0xe0, 0}, std::nullopt},
        {"status only", {0x90}, std::nullopt},
        {"nothing", {}, std::nullopt},
        {"channel pressure with a bad data byte", {0xd0, 0x80}, std::nullopt},
        {"note on with a bad velocity", {0x90, 60, 0x80}, std::nullopt},
        {"system exclusive", {0xf0, 1, 2}, std::nullopt},
        {"four bytes: the fourth is not read", {0x80, 60, 0, 0xff}, NoteEvent::Kind::NoteOff},
    };
    for (const auto& c : cases) {
        const auto e = note_event_from_midi(c.bytes, 0);
        EXPECT_EQ(e.has_value(), c.kind.has_value()) << c.name;
        if (e && c.kind) {
            EXPECT_EQ(e->kind, *c.kind) << c.name;
        }
    }
}

TEST(NoteEventFromMidi, ChannelPressureReadsItsOnlyDataByte) {
    const std::uint8_t bytes[] = {0xdb, 127};
    const auto e = note_event_from_midi(bytes, 93);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->channel, 11);
    EXPECT_EQ(e->number, 0);
    EXPECT_EQ(e->value, 1.0f);
    EXPECT_EQ(e->timing, 93u);
}

}  // namespace
}  // namespace framework

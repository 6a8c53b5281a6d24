// The system MIDI backend on a machine without an ALSA sequencer.
#include "midi_live/system_midi_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/alsa_port_name.h"

namespace midi_live {
namespace {

TEST(SystemMidiBackend, WithoutSequencerEveryOperationSaysMidiIsUnavailable) {
    struct stat st;
    if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    SystemMidiBackend backend;
    const auto names = backend.input_names();
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error(), "MIDI support could not be initialized");
    bool called = false;
    const auto opened = backend.connect("Keys", [&](std::uint64_t, std::span<const std::uint8_t>) { called = true; });
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, MidiConnectError::Kind::Other);
    EXPECT_EQ(opened.error().text, "MIDI support could not be initialized");
    EXPECT_FALSE(called);
}

TEST(AlsaPortName, NameAndAddressAreSplitAtTheTrailingNumbers) {
    struct Case {
        const char* full;
        const char* name;
        std::optional<std::string_view> address;
    };
    const Case cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0", "14:0"},
        {"USB Keys:USB Keys MIDI 1 24:0", "USB Keys:USB Keys MIDI 1", "24:0"},
        {"Keys 128:10", "Keys", "128:10"},
        {"Keys", "Keys", std::nullopt},
        {"Keys 14:", "Keys 14:", std::nullopt},
        {"Keys :0", "Keys :0", std::nullopt},
        {"Keys 1a:0", "Keys 1a:0", std::nullopt},
        {"Keys 14", "Keys 14", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framework::alsa_port_display_name(c.full), c.name) << c.full;
        EXPECT_EQ(framework::alsa_port_address(c.full), c.address) << c.full;
    }
}

}  // namespace
}  // namespace midi_live

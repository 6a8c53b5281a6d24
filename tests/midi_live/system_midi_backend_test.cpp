// The system MIDI backend: with an ALSA sequencer, a source is found by its
// name and its notes arrive; without one, every operation says MIDI is
// unavailable. The port names' split.
#include "midi_live/system_midi_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/alsa_port_name.h"

namespace midi_live {
namespace {

void expect_unavailable(SystemMidiBackend& backend) {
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

// A virtual source of the test's own: listed under its name without the
// address, a connection to it hears a note on and off, in order; an unknown
// name is not found.
void expect_notes_arrive(SystemMidiBackend& backend) {
    RtMidiOut source(RtMidi::LINUX_ALSA, "Tesselune test source");
    source.openVirtualPort("test keys");
    const std::string name = "Tesselune test source:test keys";
    const auto names = backend.input_names();
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_NE(std::find(names->begin(), names->end(), name), names->end()) << "the source is listed by its name";

    const auto unknown = backend.connect("No such keys", [](std::uint64_t, std::span<const std::uint8_t>) {});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, MidiConnectError::Kind::NotFound);

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::uint8_t>> heard;
    auto connection = backend.connect(name, [&](std::uint64_t, std::span<const std::uint8_t> bytes) {
        const std::lock_guard lock(mutex);
        heard.emplace_back(bytes.begin(), bytes.end());
        arrived.notify_all();
    });
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    EXPECT_TRUE((*connection)->is_available()) << "the source is there while it is open";

    const std::vector<std::vector<std::uint8_t>> sent{{0x90, 60, 100}, {0x80, 60, 0}};
    for (std::vector<std::uint8_t> message : sent) source.sendMessage(&message);
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(20), [&] { return heard.size() >= sent.size(); });
    EXPECT_EQ(heard, sent);
}

// The sequencer's device, as the backend's ALSA library opens it.
bool sequencer_opens() {
    const int fd = ::open("/dev/snd/seq", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TEST(SystemMidiBackend, NotesOfASourceArriveOrEveryOperationSaysMidiIsUnavailable) {
    SystemMidiBackend backend;
    if (sequencer_opens()) {
        expect_notes_arrive(backend);
    } else {
        expect_unavailable(backend);
    }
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

// The plug-in object in the standalone with its own live input selected: the
// input plays the engine and the host's notes are ignored.
#include <gtest/gtest.h>

#include "lib/tesselune_plugin.h"
#include "midi_live/standalone_midi.h"
#include "midi_live/fake_midi_backend.h"  // tests/midi_live

namespace {

std::shared_ptr<midi_live::testing::FakeSystem>& fake_system() {
    static auto system = std::make_shared<midi_live::testing::FakeSystem>();
    return system;
}

std::unique_ptr<midi_live::MidiBackend> make_fake() {
    return std::make_unique<midi_live::testing::FakeMidiBackend>(fake_system());
}

TEST(LiveMidiPlugin, OwnInputPlaysAndHostNotesAreIgnoredWhileItIsSelected) {
    fake_system()->add("Keys");
    midi_live::install_system_backend(&make_fake);
    midi_live::enable_standalone_midi(std::string("Keys"));

    lib::TesselunePlugin plugin(lib::Deliverable::Standalone);
    framework::InitContext init;
    ASSERT_TRUE(plugin.initialize({}, framework::BufferConfig{48'000.0f, 1, 64}, init));
    plugin.reset();
    {
        const std::lock_guard lock(plugin.midi_hub->mutex);
        EXPECT_EQ(plugin.midi_hub->hub.status(), midi_live::MidiStatus{midi_live::MidiStatus::Connected{}});
    }

    std::vector<float> left(64), right(64);
    float* outs[] = {left.data(), right.data()};
    const framework::NoteEvent host_note{framework::NoteEvent::Kind::NoteOn, 0, 61, 0.8f, 0};
    framework::ProcessContext context;
    context.events = std::span(&host_note, 1);

    fake_system()->send({0x90, 60, 100});
    plugin.process(outs, 64, context);
    const auto held = plugin.engine().gpu_data()->held_key_flags();
    EXPECT_TRUE(held[60]) << "the live note plays";
    EXPECT_FALSE(held[61]) << "the host's note is ignored";

    // Switching the own input off hands the engine back to the host.
    {
        const std::lock_guard lock(plugin.midi_hub->mutex);
        plugin.midi_hub->hub.apply_selection("", true);
    }
    plugin.process(outs, 64, context);
    const auto after = plugin.engine().gpu_data()->held_key_flags();
    EXPECT_FALSE(after[60]) << "leaving the live input released its notes";
    EXPECT_TRUE(after[61]) << "the host's note plays again";
}

}  // namespace

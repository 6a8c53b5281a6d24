// The live MIDI hub, its callback and the audio thread's drain, over a
// backend in memory.
#include "midi_live/live_midi.h"

#include <gtest/gtest.h>

#include "fake_midi_backend.h"

namespace midi_live {
namespace {

using framework::NoteEvent;
using testing::FakeMidiBackend;
using testing::FakeSystem;
using testing::RecordingEngine;

// A hub on a fake system, its receiver and a recording engine.
struct LiveRig {
    // The rig keeps its own reference to the system, so a test can still change sources and errors
    // after the backend has moved into the hub.
    LiveRig() : system(std::make_shared<FakeSystem>()) {
        LiveMidi live = new_live_midi(std::make_unique<FakeMidiBackend>(system));
        shared = std::move(live.hub);
        receiver = std::move(live.receiver);
    }
    MidiHub& hub() { return shared->hub; }
    // Stands for one audio block. The result is true while a name is selected, even if that input
    // is missing, and false when the host's notes are to be played.
    bool drain() { return receiver->drain(engine); }
    std::uint64_t dropped() { return hub().snapshot().dropped; }
    // Status 0x90 is a note on for the first channel, here with velocity 100. The key must stay
    // below 128 to be a valid data byte, and with no open connection the message goes nowhere.
    void note_on(std::uint8_t key) { system->send({0x90, key, 100}); }

    std::shared_ptr<FakeSystem> system;
    std::shared_ptr<SharedMidiHub> shared;
    std::unique_ptr<MidiReceiver> receiver;
    RecordingEngine engine;
};

// GoogleTest builds a new fixture for each test, so each starts with a new hub, an empty system
// and a zero release count.
class LiveMidiTest : public ::testing::Test, protected LiveRig {};

TEST_F(LiveMidiTest, SelectionGivesTheStatusOfWhatTheSystemOffers) {
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::string list_error;
        std::string connect_error;
        std::string selection;
        MidiStatus status;
        std::optional<std::string> connected;
    };
    const Case cases[] = {
        {"no name selected", {"Keys"}, "", "", "", {MidiStatus::NoInput{}}, std::nullopt},
        {"listed input opens", {"Pads", "Keys"}, "", "", "Keys", {MidiStatus::Connected{}}, "Keys"},
        {"absent input waits", {"Pads"}, "", "", "Keys", {MidiStatus::Waiting{}}, std::nullopt},
        {"letter case matters", {"keys"}, "", "", "Keys", {MidiStatus::Waiting{}}, std::nullopt},
        {"trailing space matters", {"Keys "}, "", "", "Keys", {MidiStatus::Waiting{}}, std::nullopt},
        {"listing fails", {"Keys"}, "MIDI support could not be initialized", "", "Keys",
         {MidiStatus::Error{"MIDI support could not be initialized"}}, std::nullopt},
        {"opening fails", {"Keys"}, "", "error connecting MIDI input port", "Keys",
         {MidiStatus::Error{"error connecting MIDI input port"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case needs its own hub, because only the first ensure_connected on a hub has an
        // effect.
        LiveRig t;
        for (const auto& s : c.sources) t.system->add(s);
        // Both errors must be in place before ensure_connected, since that is the call that lists
        // the inputs and opens one.
        t.system->list_error = c.list_error;
        t.system->connect_error = c.connect_error;
        t.hub().ensure_connected(c.selection);
        const MidiStatusSnapshot s = t.hub().snapshot();
        EXPECT_EQ(s.status, c.status) << c.name;
        EXPECT_EQ(s.connected, c.connected) << c.name;
        EXPECT_EQ(s.selected, c.selection) << c.name;
        // A selected name silences the host's notes even while it is missing.
        EXPECT_EQ(t.drain(), !c.selection.empty()) << c.name;
    }
}

TEST_F(LiveMidiTest, OnlyTheFirstEnsureConnectedActs) {
    system->add("Keys");
    system->add("Pads");
    hub().ensure_connected("Keys");
    hub().ensure_connected("Pads");
    EXPECT_EQ(hub().snapshot().connected, "Keys");
    // Pads was available too, so a second call that acted would have raised this count to 2.
    EXPECT_EQ(system->connects, 1);
}

TEST_F(LiveMidiTest, TheFirstBlockAfterStartReleasesNothing) {
    hub().ensure_connected("");
    // With no name selected the host's notes were in use from the start, so there is no change of
    // input to release notes for. Selecting a missing name, by contrast, does release once on the
    // first drain.
    EXPECT_FALSE(drain());
    EXPECT_EQ(engine.notes_off, 0);
}

TEST_F(LiveMidiTest, RefreshFollowsAnInputThatComesAndGoes) {
    hub().ensure_connected("Keys");
    EXPECT_EQ(hub().status(), MidiStatus{MidiStatus::Waiting{}});

    const int keys = system->add("Keys");
    ASSERT_TRUE(hub().refresh().has_value());
    EXPECT_EQ(hub().status(), MidiStatus{MidiStatus::Connected{}});
    drain();
    note_on(60);
    drain();
    ASSERT_EQ(engine.events.size(), 1u);
    // Read after the drains that follow the opening, so any release caused by opening is already
    // in the baseline and the one added below belongs to the closing alone.
    const int released_before = engine.notes_off;

    // This only takes the source off the list. The fake leaves the connection open until refresh
    // finds the source gone and closes it.
    system->remove(keys);
    ASSERT_TRUE(hub().refresh().has_value());
    EXPECT_EQ(hub().status(), MidiStatus{MidiStatus::Waiting{}});
    EXPECT_EQ(hub().connected(), std::nullopt);
    // The count falls in the connection's destructor, so zero shows that the hub has destroyed the
    // connection and not merely changed its status.
    EXPECT_EQ(system->open_connections, 0);
    drain();
    EXPECT_EQ(engine.notes_off, released_before + 1) << "closing the input releases its notes once";
}

TEST_F(LiveMidiTest, ListedButVanishedInputIsReopened) {
    const int first = system->add("Keys");
    hub().ensure_connected("Keys");
    // Unplugged and plugged in again between two refreshes: same name, new identity.
    system->remove(first);
    system->add("Keys");
    ASSERT_TRUE(hub().refresh().has_value());
    // The listing looks the same as before, with one input called Keys. Only is_available gives
    // the change away: the connection holds id 1 while the new source has id 2. One attempt for
    // each id makes 2.
    EXPECT_EQ(system->connects, 2);
    EXPECT_EQ(system->open_connections, 1);
    EXPECT_EQ(hub().status(), MidiStatus{MidiStatus::Connected{}});
}

TEST_F(LiveMidiTest, RefreshErrorShowsOnlyWhileNothingIsOpen) {
    system->add("Keys");
    hub().ensure_connected("Keys");
    system->list_error = "MIDI support could not be initialized";
    // The caller gets the listing error, but a failed listing says nothing about the open
    // connection, so that one is kept and the status stays Connected.
    EXPECT_FALSE(hub().refresh().has_value());
    EXPECT_EQ(hub().status(), MidiStatus{MidiStatus::Connected{}});

    // The listing still fails, so Pads cannot be opened in place of Keys. With nothing open, the
    // error becomes the status.
    hub().apply_selection("Pads", false);
    EXPECT_EQ(hub().status(), MidiStatus{MidiStatus::Error{"MIDI support could not be initialized"}});
}

TEST_F(LiveMidiTest, ForcedSelectionReopensAndReleasesUnforcedOnlyConfirms) {
    system->add("Keys");
    hub().ensure_connected("Keys");
    drain();
    const int released = engine.notes_off;

    // Without force, choosing the input that is already open neither reconnects nor cuts off
    // sounding notes.
    hub().apply_selection("Keys", false);
    drain();
    EXPECT_EQ(system->connects, 1);
    EXPECT_EQ(engine.notes_off, released);
    EXPECT_EQ(hub().status(), MidiStatus{MidiStatus::Connected{}});

    // With force, the same name is closed and opened again, which costs one more attempt and one
    // release.
    hub().apply_selection("Keys", true);
    drain();
    EXPECT_EQ(system->connects, 2);
    // Two attempts with one connection left open show that the old connection was destroyed.
    EXPECT_EQ(system->open_connections, 1);
    EXPECT_EQ(engine.notes_off, released + 1);
}

TEST_F(LiveMidiTest, SwitchingBetweenHostAndOwnInputReleasesNotes) {
    hub().ensure_connected("Keys");  // missing: Waiting, nothing opened
    drain();
    EXPECT_EQ(engine.notes_off, 1) << "leaving the host's notes";
    hub().apply_selection("", true);
    // The drain does two things at once here: it reports that the host's notes count again and
    // performs the second release.
    EXPECT_FALSE(drain());
    EXPECT_EQ(engine.notes_off, 2) << "back to the host's notes";
    EXPECT_EQ(hub().status(), MidiStatus{MidiStatus::NoInput{}});
}

TEST_F(LiveMidiTest, ReplacedConnectionNoLongerReachesTheRing) {
    system->add("Keys");
    hub().ensure_connected("Keys");
    // Copied before the forced selection, because the record holding it leaves the live list
    // together with its connection, and front() would then give the new callback.
    const MidiCallback old = system->live.front()->callback;
    hub().apply_selection("Keys", true);
    drain();
    const std::uint8_t msg[] = {0x90, 61, 100};
    // Plays the part of a message delivered late by the replaced connection. Key 61 must vanish,
    // while key 62, sent through the new connection, arrives as the only event.
    old(0, msg);
    note_on(62);
    drain();
    ASSERT_EQ(engine.events.size(), 1u);
    EXPECT_EQ(engine.events[0].number, 62);
}

TEST_F(LiveMidiTest, CallbackQueuesOnlyWhatTheEnginePlays) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<NoteEvent> event;
    };
    using K = NoteEvent::Kind;
    // The low four bits of the status byte are the channel counted from 0, so 0xB5 means channel
    // index 5. Seven-bit values are scaled so that 127 becomes 1.0. Pitch bend joins two data
    // bytes, low one first: 0x7f and 0x7f make 127 + 127 * 128 = 16383, the top of the range,
    // which is also 1.0.
    const Case cases[] = {
        {"note on", {0x92, 60, 127}, NoteEvent{K::NoteOn, 2, 60, 1.0f, 0}},
        {"note on with velocity 0 is a note off", {0x90, 60, 0}, NoteEvent{K::NoteOff, 0, 60, 0.0f, 0}},
        {"note off keeps its velocity", {0x80, 60, 127}, NoteEvent{K::NoteOff, 0, 60, 1.0f, 0}},
        {"poly pressure", {0xA1, 64, 127}, NoteEvent{K::PolyPressure, 1, 64, 1.0f, 0}},
        {"sustain on channel 6", {0xB5, 64, 127}, NoteEvent{K::ControlChange, 5, 64, 1.0f, 0}},
        {"all notes off", {0xB0, 123, 0}, NoteEvent{K::ControlChange, 0, 123, 0.0f, 0}},
        {"channel pressure needs two bytes", {0xD3, 127}, NoteEvent{K::ChannelPressure, 3, 0, 1.0f, 0}},
        {"pitch bend top", {0xE0, 0x7f, 0x7f}, NoteEvent{K::PitchBend, 0, 0, 1.0f, 0}},
        {"controller 7 is not played", {0xB0, 7, 100}, std::nullopt},
        {"controller 10 is not played", {0xB0, 10, 100}, std::nullopt},
        {"program change", {0xC0, 5}, std::nullopt},
        {"system exclusive", {0xF0, 0x7E, 0xF7}, std::nullopt},
        {"clock", {0xF8}, std::nullopt},
        {"running status data byte", {60, 100}, std::nullopt},
        {"short note on", {0x90, 60}, std::nullopt},
    };
    for (const Case& c : cases) {
        LiveRig t;
        t.system->add("Keys");
        t.hub().ensure_connected("Keys");
        t.drain();
        // Called directly because send takes only a braced list, while the bytes of a case are a
        // vector.
        t.system->live.front()->callback(0, c.bytes);
        t.drain();
        if (c.event) {
            ASSERT_EQ(t.engine.events.size(), 1u) << c.name;
            EXPECT_EQ(t.engine.events[0], *c.event) << c.name;
        } else {
            EXPECT_TRUE(t.engine.events.empty()) << c.name;
        }
        EXPECT_EQ(t.dropped(), 0u) << c.name << ": filtered messages are not counted";
    }
}

TEST_F(LiveMidiTest, FullRingStartsNewGenerationAndDropsUntilTheNextBlock) {
    system->add("Keys");
    hub().ensure_connected("Keys");
    drain();
    // Opening the input may itself release notes, so the baseline is taken after the first drain.
    const int released = engine.notes_off;
    const std::uint64_t generation = receiver->last_generation();

    // The audio thread stalls while 2000 messages arrive.
    for (int i = 0; i < 2000; ++i) note_on(static_cast<std::uint8_t>(i % 128));
    // The ring holds 1024 entries, so the first 1024 messages queue and the other 976 are counted
    // as dropped. The queued ones are lost as well, but they never enter this count.
    EXPECT_EQ(dropped(), 2000u - RING_CAPACITY);

    drain();
    EXPECT_EQ(engine.notes_off, released + 1) << "all notes released once";
    EXPECT_TRUE(engine.events.empty()) << "the 1024 queued entries are stale";
    EXPECT_NE(receiver->last_generation(), generation);

    // The reset is done: messages queue and play again.
    note_on(70);
    drain();
    ASSERT_EQ(engine.events.size(), 1u);
    EXPECT_EQ(engine.events[0].number, 70);
    // Neither count moves after the reset, so a single overflow leads to one release and playing
    // resumes without further loss.
    EXPECT_EQ(engine.notes_off, released + 1);
    EXPECT_EQ(dropped(), 2000u - RING_CAPACITY);
}

TEST_F(LiveMidiTest, BlockPlaysAtMost256EventsAndTheRestNext) {
    system->add("Keys");
    hub().ensure_connected("Keys");
    drain();
    // 300 messages fit into the ring, so none is dropped and only the limit per block holds them
    // back: 256 come out in the first drain and 44 in the second.
    for (int i = 0; i < 300; ++i) note_on(static_cast<std::uint8_t>(i % 128));
    drain();
    EXPECT_EQ(engine.events.size(), EVENTS_PER_BLOCK);
    drain();
    ASSERT_EQ(engine.events.size(), 300u);
    for (std::size_t i = 0; i < engine.events.size(); ++i) {
        // The keys wrap at 128, so the expected order is 0 to 127 twice and then 0 to 43.
        ASSERT_EQ(engine.events[i].number, i % 128) << "event " << i << " out of order";
    }
}

TEST_F(LiveMidiTest, SnapshotCopiesSelectionConnectionStatusAndDropCount) {
    system->add("Keys");
    hub().ensure_connected("Keys");
    // No drain runs in this test. The ring fills up and the three messages beyond it are counted
    // as they arrive, so the snapshot shows them without help from the audio thread.
    for (std::size_t i = 0; i < RING_CAPACITY + 3; ++i) note_on(60);
    const MidiStatusSnapshot s = hub().snapshot();
    EXPECT_EQ(s.selected, "Keys");
    EXPECT_EQ(s.connected, "Keys");
    EXPECT_EQ(s.status, MidiStatus{MidiStatus::Connected{}});
    EXPECT_EQ(s.dropped, 3u);
}

TEST(MidiRtControl, GenerationsAreFreshAndIncreasing) {
    MidiRtControl c;
    const std::uint64_t a = c.take_generation();
    const std::uint64_t b = c.take_generation();
    // A new control already has generation 1 in force, so the first number handed out is 2.
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 3u);
    EXPECT_EQ(c.generation.load(), 1u) << "taking is not publishing";
}

TEST(MidiRtControlDeath, ExhaustedCounterStopsTheProgram) {
    MidiRtControl c;
    // At the maximum another increment would wrap to 0 and hand out old generations again, which
    // could make stale entries look current. EXPECT_DEATH runs the call in a child process, so the
    // test program itself survives.
    c.next_generation.store(std::numeric_limits<std::uint64_t>::max());
    EXPECT_DEATH(c.take_generation(), "MIDI generation counter exhausted");
}

}  // namespace
}  // namespace midi_live

// The standalone's own live MIDI input: the hub that selects, opens and
// watches one input (main thread, behind a mutex), the callback that queues
// its messages, and the audio thread's end of the 1024-entry event ring.
// A generation number tells the audio thread when the source changed, so
// it releases every note once and drops what an earlier source queued.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/note_event.h"
#include "midi_live/midi_backend.h"

namespace midi_live {

inline constexpr std::size_t RING_CAPACITY = 1024;
// Events handed to the engine per block; the rest wait for the next block.
inline constexpr std::size_t EVENTS_PER_BLOCK = 256;

struct MidiRtControl {
    std::atomic<std::uint64_t> generation{1};
    std::atomic<std::uint64_t> next_generation{2};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> reset_pending{false};
    std::atomic<bool> own_input_selected{false};

    // A fresh, never used generation; ends the program when the counter is
    // used up (it cannot silently wrap back to a live value).
    std::uint64_t take_generation();
};

struct QueuedMidi {
    std::uint64_t generation = 0;
    framework::NoteEvent event;
};

// Single producer, single consumer, exactly RING_CAPACITY entries. The
// positions count up forever, so full and empty need no spare slot.
class MidiRing {
public:
    bool push(const QueuedMidi& entry);
    std::optional<QueuedMidi> pop();

private:
    std::array<QueuedMidi, RING_CAPACITY> slots_{};
    alignas(64) std::atomic<std::uint64_t> write_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

// The ring's producer end; the mutex keeps it single-producer while an old
// and a new connection's callbacks briefly coexist.
struct MidiProducer {
    std::mutex mutex;
    std::shared_ptr<MidiRing> ring;
};

// Whether a converted message is one the engine plays.
bool is_accepted(const framework::NoteEvent& event);

// The callback of one connection, tagged with `generation`.
MidiCallback make_callback(std::shared_ptr<MidiRtControl> control, std::shared_ptr<MidiProducer> producer,
                           std::uint64_t generation);

struct MidiStatus {
    struct NoInput {
        bool operator==(const NoInput&) const = default;
    };
    struct Connected {
        bool operator==(const Connected&) const = default;
    };
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    struct Error {
        std::string text;
        bool operator==(const Error&) const = default;
    };
    std::variant<NoInput, Connected, Waiting, Error> value;

    bool operator==(const MidiStatus&) const = default;
};

struct MidiStatusSnapshot {
    std::string selected;
    std::optional<std::string> connected;
    MidiStatus status;
    std::uint64_t dropped = 0;
};

// Every operation expects the caller to hold the mutex of the SharedMidiHub
// it lives in (main and editor thread).
class MidiHub {
public:
    MidiHub(std::unique_ptr<MidiBackend> backend, std::shared_ptr<MidiProducer> producer,
            std::shared_ptr<MidiRtControl> control);
    ~MidiHub();
    MidiHub(const MidiHub&) = delete;
    MidiHub& operator=(const MidiHub&) = delete;

    // Only the first call acts: it selects `name` without forcing a reopen.
    void ensure_connected(const std::string& name);
    // `force` closes and reopens an input that is already open.
    void apply_selection(const std::string& name, bool force);
    std::expected<std::vector<std::string>, std::string> refresh();
    MidiStatusSnapshot snapshot() const;

    const std::string& selected() const { return selected_; }
    const std::vector<std::string>& inputs() const { return inputs_; }
    const std::optional<std::string>& connected() const { return connected_; }
    const MidiStatus& status() const { return status_; }
    bool started() const { return started_; }
    // A choice made in the editor: the start-up selection no longer applies.
    void mark_started() { started_ = true; }

private:
    void connect_selected();
    bool disconnect_active();
    void publish_new_generation();

    std::string selected_;
    std::vector<std::string> inputs_;
    std::optional<std::string> connected_;
    MidiStatus status_;
    std::unique_ptr<MidiBackend> backend_;
    std::shared_ptr<MidiProducer> producer_;
    std::shared_ptr<MidiRtControl> control_;
    std::unique_ptr<MidiConnection> connection_;
    bool started_ = false;
};

struct SharedMidiHub {
    SharedMidiHub(std::unique_ptr<MidiBackend> backend, std::shared_ptr<MidiProducer> producer,
                  std::shared_ptr<MidiRtControl> control)
        : hub(std::move(backend), std::move(producer), std::move(control)) {}

    std::mutex mutex;
    MidiHub hub;
};

// The audio thread's end of the ring. Audio thread only: no lock, no
// allocation, bounded work.
class MidiReceiver {
public:
    MidiReceiver(std::shared_ptr<MidiRing> ring, std::shared_ptr<MidiRtControl> control)
        : ring_(std::move(ring)), control_(std::move(control)) {}

    // Start of every block. `engine` takes process_midi_event(NoteEvent) and
    // all_notes_off(). Returns whether the program's own input is selected,
    // in which case the block ignores the host's note events.
    template <class Engine>
    bool drain(Engine& engine);

    std::uint64_t last_generation() const { return last_generation_; }

private:
    // Releases every note once per change of source.
    template <class Engine>
    bool follow_generation(Engine& engine) {
        const std::uint64_t g = control_->generation.load(std::memory_order_acquire);
        if (g == last_generation_) return false;
        last_generation_ = g;
        engine.all_notes_off();
        return true;
    }

    std::shared_ptr<MidiRing> ring_;
    std::shared_ptr<MidiRtControl> control_;
    std::uint64_t last_generation_ = 1;
};

template <class Engine>
bool MidiReceiver::drain(Engine& engine) {
    bool changed = follow_generation(engine);
    std::size_t handled = 0;
    for (std::size_t taken = 0; taken < RING_CAPACITY && handled < EVENTS_PER_BLOCK; ++taken) {
        const std::optional<QueuedMidi> entry = ring_->pop();
        if (!entry) break;
        changed = follow_generation(engine) || changed;
        if (entry->generation != last_generation_) continue;  // queued by a source that is gone
        engine.process_midi_event(entry->event);
        ++handled;
    }
    // Callbacks drop everything while a reset is pending; once this thread
    // has acted on the change they may queue again.
    if (changed && control_->generation.load(std::memory_order_acquire) == last_generation_) {
        control_->reset_pending.store(false, std::memory_order_release);
    }
    return control_->own_input_selected.load(std::memory_order_acquire);
}

struct LiveMidi {
    std::shared_ptr<SharedMidiHub> hub;
    std::unique_ptr<MidiReceiver> receiver;
};

// Creates the ring, the control and a hub on `backend`; opens nothing.
LiveMidi new_live_midi(std::unique_ptr<MidiBackend> backend);

}  // namespace midi_live

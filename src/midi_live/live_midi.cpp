/*
 * Carries MIDI messages from an input's delivery thread to the audio thread and keeps notes of
 * different sources apart. The hub picks and opens an input through the backend; that input's
 * callback filters, tags and queues its messages in the ring, and the receiver empties the ring
 * block by block. The generation number in the shared control joins the two sides: a new number
 * silences callbacks that carry another one, and makes the receiver release held notes and skip
 * stale entries. Both the hub and an overflowing callback may publish one, so the callback must
 * check that it is not undoing the hub's change.
 */
#include "midi_live/live_midi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace midi_live {

std::uint64_t MidiRtControl::take_generation() {
    std::uint64_t g = next_generation.load(std::memory_order_relaxed);
    // A failed exchange reloads g, so the limit is tested again on each round. With the counter at
    // 5, two threads racing here get 5 and 6, never the same number.
    for (;;) {
        if (g == std::numeric_limits<std::uint64_t>::max()) {
            std::fputs("MIDI generation counter exhausted\n", stderr);
            std::abort();
        }
        if (next_generation.compare_exchange_weak(g, g + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            return g;
        }
    }
}

bool MidiRing::push(const QueuedMidi& entry) {
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    // Positions are never wrapped, so their difference is the fill level: w = 1030 and read = 6
    // give 1024, which is full. The acquire pairs with the release in pop, so a slot is reused
    // only after its entry was copied out.
    if (w - read_.load(std::memory_order_acquire) >= RING_CAPACITY) return false;
    slots_[w % RING_CAPACITY] = entry;
    // Released after the slot is written; in the other order the consumer could read a
    // half-written entry.
    write_.store(w + 1, std::memory_order_release);
    return true;
}

std::optional<QueuedMidi> MidiRing::pop() {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return std::nullopt;
    // Copied before the read position moves on, because from then on the producer may overwrite
    // the slot.
    const QueuedMidi out = slots_[r % RING_CAPACITY];
    read_.store(r + 1, std::memory_order_release);
    return out;
}

bool is_accepted(const framework::NoteEvent& event) {
    using Kind = framework::NoteEvent::Kind;
    if (event.kind != Kind::ControlChange) return true;
    switch (event.number) {
        case 1:    // modulation wheel
        case 11:   // expression
        case 64:   // sustain
        case 66:   // sostenuto
        case 67:   // soft
        case 120:  // all sound off
        case 121:  // reset all controllers
        case 123:  // all notes off
            return true;
        default: return false;
    }
}

MidiCallback make_callback(std::shared_ptr<MidiRtControl> control, std::shared_ptr<MidiProducer> producer,
                           std::uint64_t generation) {
    return [control = std::move(control), producer = std::move(producer), own = generation](
               std::uint64_t, std::span<const std::uint8_t> bytes) mutable {
        const std::optional<framework::NoteEvent> event = framework::note_event_from_midi(bytes, 0);
        if (!event || !is_accepted(*event)) return;
        // A replaced connection's messages never reach the ring.
        if (control->generation.load(std::memory_order_acquire) != own) return;
        const std::lock_guard lock(producer->mutex);
        // Asked again because the hub may have changed the source while this thread waited for the
        // mutex. The hub does not take that mutex, so a change can still slip in before the push;
        // the entry then carries the old number and the receiver skips it.
        if (control->generation.load(std::memory_order_acquire) != own) return;
        if (control->reset_pending.load(std::memory_order_acquire)) {
            control->dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (producer->ring->push(QueuedMidi{own, *event})) return;
        // Full ring: a note-off may be lost, so nothing queued can be trusted.
        // A new generation makes the audio thread release every note and
        // discard the stale entries; until it has, everything is dropped.
        control->dropped.fetch_add(1, std::memory_order_relaxed);
        bool expected = false;
        if (!control->reset_pending.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
        const std::uint64_t g = control->take_generation();
        std::uint64_t current = own;
        // Takes effect only if the generation is still this callback's own. With own = 5 and g =
        // 7, a hub that has meanwhile published 6 makes the exchange fail: 7 stays unused, and
        // this callback keeps 5 and is silent from the next message on.
        if (control->generation.compare_exchange_strong(current, g, std::memory_order_acq_rel)) {
            own = g;
        } else {
            // The hub changed the source meanwhile; its change does the reset.
            control->reset_pending.store(false, std::memory_order_release);
        }
    };
}

MidiHub::MidiHub(std::unique_ptr<MidiBackend> backend, std::shared_ptr<MidiProducer> producer,
                 std::shared_ptr<MidiRtControl> control)
    : backend_(std::move(backend)), producer_(std::move(producer)), control_(std::move(control)) {}

MidiHub::~MidiHub() { disconnect_active(); }

// Numbers are compared for equality only, so it does no harm if this store replaces a higher
// number that a callback has just published.
void MidiHub::publish_new_generation() {
    control_->generation.store(control_->take_generation(), std::memory_order_release);
}

void MidiHub::ensure_connected(const std::string& name) {
    if (started_) return;
    // Set before the attempt, so a failed start is not repeated here; refresh is what tries again.
    started_ = true;
    apply_selection(name, false);
}

void MidiHub::apply_selection(const std::string& name, bool force) {
    control_->own_input_selected.store(!name.empty(), std::memory_order_release);
    bool disconnected = false;
    // The same name without force keeps the open connection. A disconnect already publishes a new
    // generation, which is why the step below skips its own.
    if (connection_ && (name != selected_ || force)) disconnected = disconnect_active();
    const bool was_empty = selected_.empty();
    selected_ = name;
    // Leaving the host's notes for the own input (or back) releases what the
    // old source held.
    if (was_empty != name.empty() && !disconnected) publish_new_generation();

    if (name.empty()) {
        status_.value = MidiStatus::NoInput{};
        return;
    }
    if (connection_) {
        status_.value = MidiStatus::Connected{};
        return;
    }
    auto names = backend_->input_names();
    if (!names) {
        status_.value = MidiStatus::Error{names.error()};
        return;
    }
    // The list is replaced only by a successful listing; after a failure the previous names stay.
    inputs_ = std::move(*names);
    if (std::ranges::find(inputs_, selected_) != inputs_.end()) {
        connect_selected();
    } else {
        status_.value = MidiStatus::Waiting{};
    }
}

// Called only when no connection is open. The number is taken before opening because the callback
// needs its tag from the start; if opening fails, that number is dropped and the current
// generation stays in force.
void MidiHub::connect_selected() {
    const std::uint64_t g = control_->take_generation();
    auto opened = backend_->connect(selected_, make_callback(control_, producer_, g));
    if (opened) {
        // Published only now: messages the new input sends before this are
        // dropped by its callback rather than mixed into the old source's.
        control_->generation.store(g, std::memory_order_release);
        connected_ = selected_;
        connection_ = std::move(*opened);
        status_.value = MidiStatus::Connected{};
        return;
    }
    connected_.reset();
    // The input can vanish between listing and opening. That counts as waiting, and a later
    // refresh connects once the name is listed again.
    if (opened.error().kind == MidiConnectError::Kind::NotFound) {
        status_.value = MidiStatus::Waiting{};
    } else {
        status_.value = MidiStatus::Error{opened.error().text};
    }
}

// The new generation goes out before the input is closed, so messages delivered during the closing
// are dropped by the callback. Returns false, and publishes nothing, if no connection was open.
bool MidiHub::disconnect_active() {
    std::unique_ptr<MidiConnection> old = std::move(connection_);
    if (!old) return false;
    publish_new_generation();
    connected_.reset();
    old.reset();
    return true;
}

std::expected<std::vector<std::string>, std::string> MidiHub::refresh() {
    auto names = backend_->input_names();
    if (!names) {
        // A failed listing says nothing about an input that is already open, so its status is left
        // alone.
        if (!connection_ && !selected_.empty()) status_.value = MidiStatus::Error{names.error()};
        return std::unexpected(names.error());
    }
    inputs_ = *names;
    if (selected_.empty()) {
        status_.value = MidiStatus::NoInput{};
        return names;
    }
    const bool listed = std::ranges::find(inputs_, selected_) != inputs_.end();
    if (listed && connection_) {
        // A listed name is not enough: a device unplugged and plugged in again can have the same
        // name while the old connection is dead. Such a connection is closed and opened anew.
        if (connection_->is_available()) {
            status_.value = MidiStatus::Connected{};
        } else {
            disconnect_active();
            connect_selected();
        }
    } else if (listed) {
        connect_selected();
    } else {
        if (connection_) disconnect_active();
        status_.value = MidiStatus::Waiting{};
    }
    return names;
}

MidiStatusSnapshot MidiHub::snapshot() const {
    return MidiStatusSnapshot{selected_, connected_, status_, control_->dropped.load(std::memory_order_relaxed)};
}

LiveMidi new_live_midi(std::unique_ptr<MidiBackend> backend) {
    auto ring = std::make_shared<MidiRing>();
    auto producer = std::make_shared<MidiProducer>();
    producer->ring = ring;
    auto control = std::make_shared<MidiRtControl>();
    LiveMidi live;
    live.hub = std::make_shared<SharedMidiHub>(std::move(backend), producer, control);
    // The hub and the producer hold their own references by now, so the local ones can be moved
    // into the receiver.
    live.receiver = std::make_unique<MidiReceiver>(std::move(ring), std::move(control));
    return live;
}

}  // namespace midi_live

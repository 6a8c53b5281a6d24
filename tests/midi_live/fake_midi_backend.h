// A MIDI backend in memory: the test adds and removes sources, makes the
// listing or opening fail, and plays messages into the open connections.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi_live/midi_backend.h"

namespace midi_live::testing {

// Models a MIDI system as plain state that the test and the backend share. Opening an input looks
// a source up by name, records its id together with the callback, and returns a connection whose
// destructor takes that record out again. A sent message walks the records, so it reaches a
// callback only from the moment of opening until its connection is destroyed. Nothing here locks,
// so the list of open records must not change while a message is being sent.
struct FakeSystem {
    struct Source {
        std::string name;
        // Tells apart two sources with one name: a source removed and added again gets a new id,
        // so a connection to the old one stays unavailable.
        int id = 0;
    };
    std::vector<Source> sources;
    std::string list_error;     // non-empty: input_names fails with it
    std::string connect_error;  // non-empty: connect fails with it
    int next_id = 1;
    // Counts attempts, including those that fail, so a test can tell a reopened input from one
    // that was left alone.
    int connects = 0;
    int open_connections = 0;

    struct Open {
        int source_id;
        MidiCallback callback;
    };
    std::vector<std::shared_ptr<Open>> live;

    int add(const std::string& name) {
        sources.push_back({name, next_id});
        return next_id++;
    }
    void remove(int id) {
        std::erase_if(sources, [&](const Source& s) { return s.id == id; });
    }
    // Delivers a message through every connection still open, as the
    // delivery thread would.
    void send(std::initializer_list<std::uint8_t> bytes) {
        const std::vector<std::uint8_t> msg(bytes);
        for (const auto& o : live) o->callback(0, msg);
    }
};

class FakeConnection final : public MidiConnection {
public:
    FakeConnection(std::shared_ptr<FakeSystem> system, std::shared_ptr<FakeSystem::Open> open)
        : system_(std::move(system)), open_(std::move(open)) {}
    ~FakeConnection() override {
        // Shared pointers compare by address, so only this connection's own record goes, even when
        // another one is open on the same source.
        std::erase(system_->live, open_);
        --system_->open_connections;
    }
    bool is_available() override {
        // Compares ids and not names, so a replugged source with the same name does not make this
        // connection look alive.
        return std::ranges::any_of(system_->sources, [&](const auto& s) { return s.id == open_->source_id; });
    }
    MidiCallback& callback() { return open_->callback; }

private:
    std::shared_ptr<FakeSystem> system_;
    std::shared_ptr<FakeSystem::Open> open_;
};

class FakeMidiBackend final : public MidiBackend {
public:
    explicit FakeMidiBackend(std::shared_ptr<FakeSystem> system) : system_(std::move(system)) {}

    std::expected<std::vector<std::string>, std::string> input_names() override {
        if (!system_->list_error.empty()) return std::unexpected(system_->list_error);
        std::vector<std::string> names;
        for (const auto& s : system_->sources) names.push_back(s.name);
        return names;
    }

    std::expected<std::unique_ptr<MidiConnection>, MidiConnectError> connect(const std::string& name,
                                                                             MidiCallback callback) override {
        ++system_->connects;
        if (!system_->connect_error.empty()) {
            return std::unexpected(MidiConnectError{MidiConnectError::Kind::Other, system_->connect_error});
        }
        // The match is exact, and of several sources with the same name the first one added wins.
        const auto it = std::ranges::find(system_->sources, name, &FakeSystem::Source::name);
        if (it == system_->sources.end()) return std::unexpected(MidiConnectError{});
        auto open = std::make_shared<FakeSystem::Open>(FakeSystem::Open{it->id, std::move(callback)});
        system_->live.push_back(open);
        ++system_->open_connections;
        return std::make_unique<FakeConnection>(system_, std::move(open));
    }

private:
    std::shared_ptr<FakeSystem> system_;
};

// Stands in for the engine: what the drain hands on.
struct RecordingEngine {
    std::vector<framework::NoteEvent> events;
    int notes_off = 0;
    void process_midi_event(const framework::NoteEvent& e) { events.push_back(e); }
    void all_notes_off() { ++notes_off; }
};

}  // namespace midi_live::testing

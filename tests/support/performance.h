// A played performance kept as text (tests/data/played_performance.txt):
// note, MIDI and parameter events at frames of a loop, replayed block by
// block into the host's event lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/clap_host.h"

namespace test_support {

struct PerformanceEvent {
    enum Kind { NoteOn, NoteOff, Bend, Controller, Param } kind;
    std::uint32_t frame = 0;  // within the loop
    int number = 0;           // key, bend value (0..16383) or controller number
    double value = 0.0;       // velocity, controller value, or the parameter's value once resolved
    std::string id;           // parameter id
    clap_id param = 0;        // its host number, once resolved
    std::string text;         // parameter value as typed
};

struct Performance {
    std::uint32_t length = 0;  // frames of one loop
    std::vector<PerformanceEvent> events;  // in frame order
};

// Reads a performance file; nothing on a missing file or a malformed line.
std::optional<Performance> read_performance(const std::string& path);

// Every parameter event's text turned into its host value by `instance`;
// false when an id or a text is refused.
bool resolve_performance(Performance& p, PluginInstance& instance, std::uint32_t (*host_id)(const std::string&));

// The events of the block that starts `start` frames into the looped
// performance and lasts `frames` frames, timed within the block.
void add_performance_block(EventList& out, const Performance& p, std::uint64_t start, std::uint32_t frames);

}  // namespace test_support

/*
 * Turns a text script of timed events into per-block event lists that repeat it as an endless
 * loop. Reading checks the whole script and leaves parameter events with only their id and text.
 * Resolving then fills in their host number and value through a plugin instance, so it has to run
 * before blocks are built from a script with parameters. Building a block keeps no position of its
 * own: the caller passes the running start frame.
 */
#include "support/performance.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace test_support {

std::optional<Performance> read_performance(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Performance p;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string first;
        s >> first;
        if (first == "length") {
            s >> p.length;
            if (!s) return std::nullopt;
            continue;
        }
        PerformanceEvent e{};
        std::string kind;
        try {
            e.frame = static_cast<std::uint32_t>(std::stoul(first));
        } catch (...) {
            return std::nullopt;
        }
        s >> kind;
        if (kind == "on") {
            e.kind = PerformanceEvent::NoteOn;
            s >> e.number >> e.value;
        } else if (kind == "off") {
            e.kind = PerformanceEvent::NoteOff;
            s >> e.number;
        } else if (kind == "bend") {
            e.kind = PerformanceEvent::Bend;
            s >> e.number;
        } else if (kind == "cc") {
            e.kind = PerformanceEvent::Controller;
            s >> e.number >> e.value;
        } else if (kind == "param") {
            e.kind = PerformanceEvent::Param;
            s >> e.id >> e.text;
        } else {
            return std::nullopt;
        }
        // One check for all kinds: a missing or non-numeric field above leaves the stream failed.
        if (!s) return std::nullopt;
        // Equal frames are allowed, so a chord can share one frame and keeps its order in the
        // file.
        if (!p.events.empty() && e.frame < p.events.back().frame) return std::nullopt;
        p.events.push_back(std::move(e));
    }
    // The events are in order, so checking the last one proves that all lie within the loop.
    if (p.length == 0 || (!p.events.empty() && p.events.back().frame >= p.length)) return std::nullopt;
    return p;
}

bool resolve_performance(Performance& p, PluginInstance& instance, std::uint32_t (*host_id)(const std::string&)) {
    for (PerformanceEvent& e : p.events) {
        if (e.kind != PerformanceEvent::Param) continue;
        e.param = host_id(e.id);
        const std::optional<double> v = instance.text_to_value(e.param, e.text.c_str());
        // Events before the refused one stay resolved.
        if (!v) return false;
        e.value = *v;
    }
    return true;
}

void add_performance_block(EventList& out, const Performance& p, std::uint64_t start, std::uint32_t frames) {
    if (p.length == 0) return;
    // A block may run over the loop's end into its start.
    for (std::uint32_t done = 0; done < frames;) {
        // With length 1000, start 900 and 256 frames, the first pass covers loop frames 900 to 999
        // and the second 0 to 155; an event at frame 20 then lands at 100 + 20 = 120 in the block.
        const auto at = static_cast<std::uint32_t>((start + done) % p.length);
        const std::uint32_t span = std::min(frames - done, p.length - at);
        for (const PerformanceEvent& e : p.events) {
            // The end is exclusive, so an event on the border of two spans goes out once, in the
            // later one.
            if (e.frame < at || e.frame >= at + span) continue;
            const std::uint32_t t = done + (e.frame - at);
            switch (e.kind) {
                case PerformanceEvent::NoteOn: out.note_on(t, static_cast<std::int16_t>(e.number), e.value); break;
                case PerformanceEvent::NoteOff: out.note_off(t, static_cast<std::int16_t>(e.number), 0.0); break;
                case PerformanceEvent::Bend:
                    // The 14-bit bend goes out low seven bits first: 8192 becomes 0 and 64.
                    out.midi(t, 0xe0, static_cast<std::uint8_t>(e.number & 0x7f),
                             static_cast<std::uint8_t>((e.number >> 7) & 0x7f));
                    break;
                case PerformanceEvent::Controller:
                    out.midi(t, 0xb0, static_cast<std::uint8_t>(e.number), static_cast<std::uint8_t>(e.value));
                    break;
                case PerformanceEvent::Param: out.param(t, e.param, e.value); break;
            }
        }
        done += span;
    }
}

}  // namespace test_support

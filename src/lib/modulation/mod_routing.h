// One route of the 64-slot modulation matrix, and the display names of
// modulation sources and destinations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "record/field_reader.h"
#include "record/json_writer.h"

namespace modulation {

inline constexpr std::size_t ROUTE_COUNT = 64;

// How a source's value is used: as it comes, mirrored around the base value,
// or pushed one way only.
inline constexpr std::uint8_t POL_NATIVE = 0;
inline constexpr std::uint8_t POL_MIRROR = 1;
inline constexpr std::uint8_t POL_UNIPOLAR = 2;

struct ModRouting {
    std::uint8_t source = 0;  // 0 marks an empty slot
    std::uint16_t dest = 0;   // 0..102
    float depth = 0.0f;
    bool enabled = true;
    std::uint8_t pol = POL_NATIVE;

    bool operator==(const ModRouting&) const = default;

    static record::Result<ModRouting> read_json(const record::Value& v);
};

using ModMatrix = std::array<ModRouting, ROUTE_COUNT>;

void write_json(record::Writer& w, const ModRouting& r);

// "LFO 1" .. "EXPRESSION" for ids 1..13, "—" for any other.
std::string source_name(std::uint8_t id);

// "Osc 2 · WT Pos", "Filter · Cutoff", "Osc 1 · FM/AM ← Osc 2", "Dest 103", ...
std::string dest_name(std::uint16_t id);

}  // namespace modulation

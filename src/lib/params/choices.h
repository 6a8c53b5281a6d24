// The choice types of the host parameters; a choice value is its variant index.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace params {

enum class NoteKind : std::uint8_t { Straight, Triplet, Dotted };
inline constexpr std::array<std::string_view, 3> NOTE_KIND_NAMES{"Straight", "Triplet", "Dotted"};

enum class FilterKind : std::uint8_t { Lp12, Hp12, Bp12, Lp24, Hp24, Notch, Peak12, LadderLp24, Acid18, CombPlus, CombMinus, Formant };
// The eleventh name ends in U+2212 MINUS SIGN, not a hyphen.
inline constexpr std::array<std::string_view, 12> FILTER_KIND_NAMES{
    "LP 12", "HP 12", "BP 12", "LP 24", "HP 24", "Notch", "Peak 12", "Ladder LP 24", "Acid 18", "Comb +", "Comb \u2212", "Formant"};

enum class LfoShape : std::uint8_t { Sine, Triangle, Saw, Square, SampleHold };
inline constexpr std::array<std::string_view, 5> LFO_SHAPE_NAMES{"Sine", "Triangle", "Saw", "Square", "S&H"};

enum class PlateShape : std::uint8_t { Circle, Square, Rectangle, Hexagon, Triangle };
inline constexpr std::array<std::string_view, 5> PLATE_SHAPE_NAMES{"Circle", "Square", "Rectangle", "Hexagon", "Triangle"};

enum class SubstanceKind : std::uint8_t { Sand, Liquid };
inline constexpr std::array<std::string_view, 2> SUBSTANCE_KIND_NAMES{"Sand", "Liquid"};

enum class LiquidEngine : std::uint8_t { Natura, Figura };
inline constexpr std::array<std::string_view, 2> LIQUID_ENGINE_NAMES{"Natura", "Figura"};

enum class LiquidRheology : std::uint8_t { Newtonian, Suspension };
inline constexpr std::array<std::string_view, 2> LIQUID_RHEOLOGY_NAMES{"Newtonian", "Suspension"};

enum class PlateRig : std::uint8_t { Perno, Excitator };
inline constexpr std::array<std::string_view, 2> PLATE_RIG_NAMES{"Perno", "Excitator"};

}  // namespace params

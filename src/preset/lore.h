// The forge's constant tables: roots on 432 Hz, Lissajous figures, curated
// plate modes, entrainment points, carrier tones and the name words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lore {

inline constexpr std::array<double, 11> Root432{108, 144, 162, 216, 288, 324, 432, 540, 648, 720, 864};

struct WeaveFigure {
    std::string_view name;
    std::string_view description;
    std::uint32_t a;
    std::uint32_t b;
    std::optional<std::uint32_t> c;
};
extern const std::array<WeaveFigure, 10> WEAVE_FIGURES;

struct ChladniMode {
    std::string_view name;
    std::string_view description;
    std::uint32_t n;
    std::uint32_t m;
    bool polar;
};
extern const std::array<ChladniMode, 14> CHLADNI_MODES;

struct EntrainPoint {
    std::string_view name;
    std::string_view band;
    std::string_view description;
    float beat;
};
extern const std::array<EntrainPoint, 10> ENTRAIN_POINTS;

inline constexpr std::array<float, 10> CosmicTone{194.18f, 136.10f, 172.06f, 210.42f, 126.22f,
                                                  141.27f, 221.23f, 144.72f, 183.58f, 147.85f};
inline constexpr std::array<float, 9> SolfeggioTone{174, 285, 396, 417, 528, 639, 741, 852, 963};

inline constexpr std::array<std::string_view, 6> WEAVE_WORDS{"Weave", "Knot", "Orbit", "Braid", "Ribbon", "Thread"};
inline constexpr std::array<std::string_view, 6> FIGURE_WORDS{"Mandala", "Rose", "Star", "Corolla", "Rosette", "Bloom"};
inline constexpr std::array<std::string_view, 6> CURE_WORDS{"Tide", "Vigil", "Breath", "Haven", "Ember", "Stillness"};

// "δ", "θ", "α", "β", "γ" for the five bands, "·" for any other text.
std::string_view band_glyph(std::string_view band);
// For example "Tide θ 7.83 · 216".
std::string cure_name(std::uint32_t number, std::string_view band, float beat, double carrier);

}  // namespace lore

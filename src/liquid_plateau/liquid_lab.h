// The Liquid Plateau: the advanced settings of the liquid view, one record
// per process behind one mutex, stored in presets under "liquid_lab".
#pragma once

#include <array>
#include <cstdint>

#include "record/json_value.h"

namespace liquid_plateau {

struct LiquidLabState {
    std::uint32_t optics = 0;   // 0..2
    std::uint32_t intent = 0;   // 0..2
    std::uint32_t quality = 0;  // 0..2
    // 0 Faraday, 1 automatic quasipattern, 2 eight-fold, 3 ten-fold,
    // 4 twelve-fold, 5 travelling ring source.
    std::uint32_t pattern = 0;
    std::uint32_t reference = 0;  // 0..8
    float dispersion = 0.0f;
    float persistence = 0.88f;
    float ripple_strength = 0.72f;
    float source_blur = 0.35f;
    float strobe_hz = 12.0f;
    float vessel_fidelity = 0.35f;
    float boundary_loss = 0.08f;
    float nonlinearity = 0.18f;
    float streaming = 0.05f;
    float multi_ring = 0.0f;
    float contact_angle = 0.5f;
    float topology = 0.0f;
    float suspension_concentration = 0.0f;
    float light_size = 0.35f;
    float aperture = 0.28f;
    float focus = 0.7f;
    float bloom = 0.1f;
    float spectral = 0.1f;
    float calibration_strength = 0.0f;
    float reference_scale = 0.5f;
    float reference_order = 0.0f;
    float reference_defect = 0.0f;
    std::array<float, 3> reference_tint{1.0f, 1.0f, 1.0f};
    std::uint8_t approach = 0;  // 0 "next", 1 "legacy"
    std::uint8_t engine = 0;    // 0 "inherit", 1 "natura", 2 "figura"
    std::uint8_t look = 0;      // 0 "inherit", 1 "classic", 2 "photo"

    bool operator==(const LiquidLabState&) const = default;
};

inline constexpr std::uint8_t APPROACH_NEXT = 0;
inline constexpr std::uint8_t APPROACH_LEGACY = 1;
inline constexpr std::uint8_t ENGINE_INHERIT = 0;
inline constexpr std::uint8_t ENGINE_NATURA = 1;
inline constexpr std::uint8_t ENGINE_FIGURA = 2;
inline constexpr std::uint8_t LOOK_INHERIT = 0;
inline constexpr std::uint8_t LOOK_CLASSIC = 1;
inline constexpr std::uint8_t LOOK_PHOTO = 2;

// The record as a "liquid_lab" object: 31 members in byte order of their keys.
record::Value state_to_json(const LiquidLabState& state);
// Applies the members of `value` to `state`: a missing or mistyped member
// leaves its field, numbers are clamped to their ranges, other keys ignored.
void apply_json_to(LiquidLabState& state, const record::Value& value);

// The process-wide record, each operation holding the lock for the whole
// copy or update.
LiquidLabState snapshot();
record::Value to_json();
void apply_json(const record::Value& value);

}  // namespace liquid_plateau

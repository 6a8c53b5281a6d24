// How one oscillator takes its frequency from another oscillator of the same key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "record/field_reader.h"
#include "record/json_writer.h"

namespace follow_engine {

enum class FollowMode : std::uint8_t { None, Math, Ratio, Bwe };
enum class MathOp : std::uint8_t { Add, Sub, Mul, Div };

inline constexpr std::array<std::string_view, 4> FOLLOW_MODE_NAMES{"None", "Math", "Ratio", "Bwe"};
inline constexpr std::array<std::string_view, 4> MATH_OP_NAMES{"Add", "Sub", "Mul", "Div"};

// The variant name, also shown in the editor's mode selectors.
std::string_view to_text(FollowMode mode);
std::string_view to_text(MathOp op);

struct FollowConfig {
    FollowMode mode = FollowMode::None;
    std::int32_t target = -1;  // 0..3 names an oscillator; anything else names none
    MathOp math_op = MathOp::Add;
    double math_constant = 0.0;  // hertz for Add and Sub, a factor for Mul and Div
    std::uint32_t ratio_num = 1;  // a stored 0 acts as 1
    std::uint32_t ratio_den = 1;  // a stored 0 acts as 1
    float bwe_delta_hz = 0.0f;

    // Floats compare as numbers: NaN is never equal, 0.0 equals -0.0.
    bool operator==(const FollowConfig&) const = default;

    static record::Result<FollowConfig> read_json(const record::Value& v);
};

void write_json(record::Writer& w, const FollowConfig& f);

// The bounds of a Math constant. An oscillator's own frequency lies within
// 20..20000 Hz (the fixed frequency's range; 20 kHz is also the highest
// fundamental the engine plays untapered at every rate it runs, the taper
// beginning at 20947 Hz at 44.1 kHz). A shift beyond 20000 Hz, or a factor
// beyond 1000 (20000 / 20), takes every leader in that range out of it.
inline constexpr double MATH_SHIFT_MAX_HZ = 20000.0;
inline constexpr double MATH_FACTOR_MAX = 1000.0;
inline constexpr double MATH_FACTOR_MIN = 1.0 / MATH_FACTOR_MAX;

// `c` held within the bounds of `op`: Add and Sub shift by at most
// ±20000 Hz; Mul scales by 0..1000; Div divides by 1/1000..1000, or not at
// all for a divisor of at most 1e-9 (the engine skips those, so they
// become 0). A NaN becomes 0.
double bounded_math_constant(MathOp op, double c);

}  // namespace follow_engine

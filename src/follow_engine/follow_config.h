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

}  // namespace follow_engine

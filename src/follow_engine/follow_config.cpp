/*
 * Converts follow settings to and from JSON records and limits the constant used by the Math mode.
 * Reading dispatches on positions in a field table, and writing emits the same keys in the same
 * order, so table, reader and writer have to change together. Reading keeps the constant as
 * stored; the limits apply only where bounded_math_constant is called.
 */
#include "follow_engine/follow_config.h"

#include <algorithm>
#include <cmath>

namespace follow_engine {
namespace {

// The position of a rule is the index that the switch in read_json receives, so reordering the
// table would send values to the wrong members.
constexpr std::array<record::FieldRule, 7> FIELDS{{
    {"mode", true, true},
    {"target", true, true},
    {"math_op", true, true},
    {"math_constant", true, true},
    {"ratio_num", true, true},
    {"ratio_den", true, true},
    {"bwe_delta_hz", true, true},
}};

}  // namespace

// The mask keeps the index within the four names even for a value outside the enum.
std::string_view to_text(FollowMode mode) { return FOLLOW_MODE_NAMES[static_cast<std::size_t>(mode) & 3]; }
std::string_view to_text(MathOp op) { return MATH_OP_NAMES[static_cast<std::size_t>(op) & 3]; }

// Members are filled one at a time into a local copy, which is returned only if the whole read
// succeeds; on failure the caller gets just the error.
record::Result<FollowConfig> FollowConfig::read_json(const record::Value& v) {
    const FollowConfig d;
    FollowConfig f;
    auto status = record::read_struct(v, "FollowConfig", FIELDS, [&](std::size_t i, const record::Value& x) -> record::Status {
        switch (i) {
            case 0: return record::assign(record::read_enum<FollowMode>(x, "FollowMode", FOLLOW_MODE_NAMES), f.mode);
            case 1: return record::assign(record::read_integer<std::int32_t>(x, d.target), f.target);
            case 2: return record::assign(record::read_enum<MathOp>(x, "MathOp", MATH_OP_NAMES), f.math_op);
            case 3: return record::assign(record::read_f64(x, d.math_constant), f.math_constant);
            case 4: return record::assign(record::read_integer<std::uint32_t>(x, d.ratio_num), f.ratio_num);
            case 5: return record::assign(record::read_integer<std::uint32_t>(x, d.ratio_den), f.ratio_den);
            default: return record::assign(record::read_f32(x, d.bwe_delta_hz), f.bwe_delta_hz);
        }
    });
    if (!status) return std::unexpected(status.error());
    return f;
}

// NaN is handled first because clamp would pass it through. Add turns 25000 into 20000, Mul turns
// -2 into 0, and Div turns 0.0005 into 0.001.
double bounded_math_constant(MathOp op, double c) {
    if (std::isnan(c)) return 0.0;
    switch (op) {
        case MathOp::Add:
        case MathOp::Sub: return std::clamp(c, -MATH_SHIFT_MAX_HZ, MATH_SHIFT_MAX_HZ);
        case MathOp::Mul: return std::clamp(c, 0.0, MATH_FACTOR_MAX);
        // The small-divisor test must precede the clamp, which would otherwise lift 0 or a
        // negative divisor to 0.001, a multiplication by 1000.
        case MathOp::Div: return c <= 1e-9 ? 0.0 : std::clamp(c, MATH_FACTOR_MIN, MATH_FACTOR_MAX);
    }
    return 0.0;
}

void write_json(record::Writer& w, const FollowConfig& f) {
    w.begin_object();
    w.key("mode");
    record::write_enum(w, f.mode, FOLLOW_MODE_NAMES);
    w.key("target");
    w.integer(f.target);
    w.key("math_op");
    record::write_enum(w, f.math_op, MATH_OP_NAMES);
    w.key("math_constant");
    w.f64(f.math_constant);
    w.key("ratio_num");
    w.unsigned_integer(f.ratio_num);
    w.key("ratio_den");
    w.unsigned_integer(f.ratio_den);
    w.key("bwe_delta_hz");
    w.f32(f.bwe_delta_hz);
    w.end_object();
}

}  // namespace follow_engine

// Host parameter objects: float, integer, switch and choice parameters with
// their ranges, normalisation, smoothing, unit suffix and text conversions.
// Values live in atomics, so the host, the editor and the audio thread read
// and write them without locks; only the audio thread steps the smoother.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

enum class ParamKind : std::uint8_t { Float, Integer, Switch, Choice };

// Plain value <-> normalised value (0..1) that the host automates.
struct Range {
    enum class Kind : std::uint8_t { Linear, Skewed, Integer, Choice, Switch };
    Kind kind = Kind::Linear;
    float min = 0.0f;
    float max = 1.0f;
    float factor = 1.0f;  // skew: below 1 gives more travel to the low end

    static Range linear(float min, float max) { return {Kind::Linear, min, max, 1.0f}; }
    static Range skewed(float min, float max, float factor) { return {Kind::Skewed, min, max, factor}; }
    static Range integer(std::int32_t min, std::int32_t max) {
        return {Kind::Integer, static_cast<float>(min), static_cast<float>(max), 1.0f};
    }
    static Range choice(std::size_t count) { return {Kind::Choice, 0.0f, static_cast<float>(count - 1), 1.0f}; }
    static Range on_off() { return {Kind::Switch, 0.0f, 1.0f, 1.0f}; }

    // The plain value clamped into the range (whole numbers for stepped kinds).
    float clamp(float plain) const;
    float normalize(float plain) const;
    float unnormalize(float normalized) const;
    // Steps between min and max for stepped kinds; 0 for continuous ones.
    std::uint32_t step_count() const;
};

enum class SmoothingStyle : std::uint8_t { None, Linear, Logarithmic };

struct Smoothing {
    SmoothingStyle style = SmoothingStyle::None;
    float time_ms = 0.0f;
};

// Follows a target over a fixed time: equal steps (linear) or a constant
// ratio per sample (logarithmic). Audio thread only.
class Smoother {
public:
    explicit Smoother(Smoothing smoothing = {}) : smoothing_(smoothing) {}

    void set_sample_rate(float sample_rate) { sample_rate_ = sample_rate; }
    void reset(float value);
    void set_target(float target);
    float next();
    float current() const { return current_; }
    std::uint32_t steps_left() const { return steps_left_; }

private:
    Smoothing smoothing_;
    float sample_rate_ = 44100.0f;
    float current_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;  // added (linear) or multiplied (logarithmic) per sample
    std::uint32_t steps_left_ = 0;
};

// Plain value -> text without the unit suffix, and text -> plain value.
using Formatter = std::function<std::string(float)>;
using Parser = std::function<std::optional<float>(std::string_view)>;

class Param {
public:
    struct Definition {
        ParamKind kind = ParamKind::Float;
        std::string name;
        Range range;
        float default_plain = 0.0f;
        std::string unit;  // appended directly to the value text
        Smoothing smoothing;
        Formatter formatter;  // empty: the kind's default text
        Parser parser;        // empty: the kind's default parser
        std::vector<std::string> choices;  // display names of a choice, index order
    };

    explicit Param(Definition definition);

    ParamKind kind() const { return def_.kind; }
    const std::string& name() const { return def_.name; }
    const std::string& unit() const { return def_.unit; }
    const Range& range() const { return def_.range; }
    const Smoothing& smoothing() const { return def_.smoothing; }
    const std::vector<std::string>& choices() const { return def_.choices; }
    float default_plain() const { return def_.default_plain; }
    float default_normalized() const { return def_.range.normalize(def_.default_plain); }

    float plain() const { return plain_.load(std::memory_order_relaxed); }
    float normalized() const { return def_.range.normalize(plain()); }
    // Both clamp: nothing out of range is ever stored. A NaN is refused.
    void set_plain(float plain);
    void set_normalized(float normalized);

    std::int32_t int_value() const { return static_cast<std::int32_t>(plain()); }
    bool is_on() const { return plain() > 0.5f; }
    std::size_t index() const { return static_cast<std::size_t>(plain()); }

    // Text of a plain value, as the host shows it (with the unit) or as the
    // editor may ask for it (without).
    std::string text(float plain, bool with_unit = true) const;
    // The plain value typed text stands for, clamped into the range; nothing
    // when the text is refused. Surrounding white space is ignored.
    std::optional<float> parse(std::string_view text) const;

    // Audio thread: the smoothed value, one sample further. Unsmoothed
    // parameters give their plain value.
    void set_sample_rate(float sample_rate);
    float next_smoothed() {
        // A settled smoother with no snap asked and its target unchanged
        // returns its value: inline, spared the call on nearly every sample.
        // Otherwise the full step reads the flag and the value afresh.
        if (!snap_requested_.load(std::memory_order_relaxed) && smoother_.steps_left() == 0 &&
            !(plain() != last_target_)) {
            return smoother_.current();
        }
        return step_smoothed();
    }
    // Any thread: the smoother jumps to the value at its next step.
    void request_snap() { snap_requested_.store(true, std::memory_order_release); }

private:
    float step_smoothed();

    Definition def_;
    std::atomic<float> plain_;
    std::atomic<bool> snap_requested_{true};
    Smoother smoother_;  // audio thread only, like last_target_
    float last_target_ = 0.0f;
};

// One parameter as the framework presents it to the host.
struct ParamEntry {
    std::string id;
    Param* param = nullptr;
    std::string group;  // empty for top-level parameters
};

// The framework's standard conversions, by the texts they produce and accept.
namespace text {

// x to n decimals, halves away from zero, never "-0".
std::string fixed(double x, int decimals);
Formatter decimals(int n);
Formatter percent();
Parser percent_parser();
Formatter gain_db();
Parser gain_db_parser();
Formatter pan();
Parser pan_parser();
// The number a text reads as (optional sign, decimals, exponent), finite only.
std::optional<float> read_number(std::string_view text);
// Removes white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace text

}  // namespace framework

namespace framework {

// The number a CLAP host knows a parameter by: h = h * 31 + byte over the
// id's bytes with 32-bit wrap-around, top bit cleared. Never changes for an id.
constexpr std::uint32_t host_id(std::string_view id) {
    std::uint32_t h = 0;
    for (char c : id) h = h * 31u + static_cast<std::uint8_t>(c);
    return h & 0x7fffffffu;
}

}  // namespace framework

#include "framework/param.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace framework {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";

bool is_stepped(Range::Kind k) {
    return k == Range::Kind::Integer || k == Range::Kind::Choice || k == Range::Kind::Switch;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

std::string_view strip_trailing(std::string_view t, std::string_view chars) {
    while (!t.empty() && chars.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
    return t;
}

// The default text of a float: its value as the shortest text that reads back.
std::string plain_float_text(float x) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    (void)ec;
    return std::string(buf, end);
}

std::optional<std::int32_t> read_integer(std::string_view t) {
    if (t.starts_with('+')) {
        t.remove_prefix(1);
        if (t.starts_with('-')) return std::nullopt;
    }
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

// --- Range ---------------------------------------------------------------

float Range::clamp(float plain) const {
    float v = std::clamp(plain, min, max);
    if (is_stepped(kind)) v = std::round(v);  // halves away from zero
    return v;
}

float Range::normalize(float plain) const {
    if (kind == Kind::Switch) return plain > 0.5f ? 1.0f : 0.0f;
    if (max <= min) return 0.0f;
    const float n = (clamp(plain) - min) / (max - min);
    return kind == Kind::Skewed ? std::pow(n, factor) : n;
}

float Range::unnormalize(float normalized) const {
    const float n = std::isnan(normalized) ? 0.0f : std::clamp(normalized, 0.0f, 1.0f);
    switch (kind) {
        case Kind::Linear: return min + n * (max - min);
        case Kind::Skewed: return min + (max - min) * std::pow(n, 1.0f / factor);
        case Kind::Integer:
        case Kind::Choice: return std::round(min + n * (max - min));
        case Kind::Switch: return n > 0.5f ? 1.0f : 0.0f;
    }
    return min;
}

std::uint32_t Range::step_count() const {
    return is_stepped(kind) ? static_cast<std::uint32_t>(max - min) : 0u;
}

// --- Smoother ------------------------------------------------------------

void Smoother::reset(float value) {
    current_ = value;
    target_ = value;
    steps_left_ = 0;
}

void Smoother::set_target(float target) {
    target_ = target;
    const double steps = std::round(static_cast<double>(sample_rate_) * smoothing_.time_ms / 1000.0);
    const bool log_ok = current_ > 0.0f && target > 0.0f;
    if (smoothing_.style == SmoothingStyle::None || steps < 1.0 ||
        (smoothing_.style == SmoothingStyle::Logarithmic && !log_ok)) {
        reset(target);
        return;
    }
    steps_left_ = static_cast<std::uint32_t>(steps);
    if (smoothing_.style == SmoothingStyle::Linear) {
        step_ = static_cast<float>((static_cast<double>(target) - current_) / steps);
    } else {
        step_ = static_cast<float>(std::pow(static_cast<double>(target) / current_, 1.0 / steps));
    }
}

float Smoother::next() {
    if (steps_left_ == 0) return current_;
    if (--steps_left_ == 0) {
        current_ = target_;  // land exactly, whatever the rounding on the way
    } else if (smoothing_.style == SmoothingStyle::Linear) {
        current_ += step_;
    } else {
        current_ *= step_;
    }
    return current_;
}

// --- Param ---------------------------------------------------------------

Param::Param(Definition definition)
    : def_(std::move(definition)), plain_(def_.range.clamp(def_.default_plain)), smoother_(def_.smoothing) {
    smoother_.reset(plain_.load());
}

void Param::set_plain(float plain) {
    if (std::isnan(plain)) return;
    plain_.store(def_.range.clamp(plain), std::memory_order_relaxed);
}

void Param::set_normalized(float normalized) {
    if (std::isnan(normalized)) return;
    plain_.store(def_.range.unnormalize(normalized), std::memory_order_relaxed);
}

std::string Param::text(float plain, bool with_unit) const {
    if (std::isnan(plain) && def_.kind != ParamKind::Float) plain = def_.default_plain;
    std::string t;
    if (def_.formatter) {
        t = def_.formatter(plain);
    } else {
        switch (def_.kind) {
            case ParamKind::Float: t = plain_float_text(plain); break;
            case ParamKind::Integer: t = std::to_string(static_cast<std::int32_t>(def_.range.clamp(plain))); break;
            case ParamKind::Switch: t = plain > 0.5f ? "On" : "Off"; break;
            case ParamKind::Choice: {
                const auto i = static_cast<std::size_t>(def_.range.clamp(plain));
                t = i < def_.choices.size() ? def_.choices[i] : std::string();
                break;
            }
        }
    }
    if (with_unit) t += def_.unit;
    return t;
}

std::optional<float> Param::parse(std::string_view typed) const {
    const std::string_view t = text::trim(typed);
    std::optional<float> v;
    if (def_.parser) {
        v = def_.parser(t);
    } else {
        switch (def_.kind) {
            case ParamKind::Float: {
                std::string_view rest = t;
                // The unit exactly as written, leading space included, as often as it repeats.
                while (!def_.unit.empty() && rest.ends_with(def_.unit)) rest.remove_suffix(def_.unit.size());
                v = text::read_number(rest);
                break;
            }
            case ParamKind::Integer: {
                std::string_view rest = strip_trailing(t, WHITE_SPACE);
                if (!def_.unit.empty() && rest.ends_with(def_.unit)) rest.remove_suffix(def_.unit.size());
                if (auto i = read_integer(text::trim(rest))) v = static_cast<float>(*i);
                break;
            }
            case ParamKind::Switch:
                v = (equals_ignoring_case(t, "on") || equals_ignoring_case(t, "true")) ? 1.0f : 0.0f;
                break;
            case ParamKind::Choice:
                for (std::size_t i = 0; i < def_.choices.size(); ++i) {
                    if (def_.choices[i] == t) v = static_cast<float>(i);
                }
                break;
        }
    }
    if (!v || std::isnan(*v)) return std::nullopt;
    return def_.range.clamp(*v);
}

void Param::set_sample_rate(float sample_rate) {
    smoother_.set_sample_rate(sample_rate);
    request_snap();
}

float Param::step_smoothed() {
    // The flag first: its acquire pairs with request_snap's release, so the
    // value read next is the one the snap was requested for. A plain load
    // spares the locked exchange on the samples (nearly all) without a snap.
    const bool snap = snap_requested_.load(std::memory_order_relaxed) &&
                      snap_requested_.exchange(false, std::memory_order_acquire);
    const float target = plain();
    if (snap) {
        smoother_.reset(target);
        last_target_ = target;
        return target;
    }
    if (target != last_target_) {
        smoother_.set_target(target);
        last_target_ = target;
    }
    return smoother_.next();
}

// --- Standard texts --------------------------------------------------------

namespace text {

std::string_view trim(std::string_view t) {
    const auto first = t.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return {};
    const auto last = t.find_last_not_of(WHITE_SPACE);
    return t.substr(first, last - first + 1);
}

std::optional<float> read_number(std::string_view t) {
    if (t.starts_with('+')) {
        t.remove_prefix(1);
        if (t.starts_with('-')) return std::nullopt;
    }
    if (t.empty()) return std::nullopt;
    float v = 0.0f;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string fixed(double x, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double r = std::round(x * scale) / scale;  // halves away from zero
    if (r == 0.0) r = 0.0;                     // never "-0"
    // to_chars, not printf: a host's locale must not turn the point into a comma.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "NaN";
    return std::string(buf, end);
}

Formatter decimals(int n) {
    return [n](float x) { return fixed(x, n); };
}

Formatter percent() {
    return [](float x) { return fixed(100.0 * static_cast<double>(x), 0); };
}

Parser percent_parser() {
    return [](std::string_view t) -> std::optional<float> {
        auto v = read_number(strip_trailing(t, "% "));
        if (!v) return std::nullopt;
        return *v / 100.0f;
    };
}

Formatter gain_db() {
    return [](float x) -> std::string {
        if (x < 0.00001f) return "-inf";
        return fixed(20.0 * std::log10(static_cast<double>(x)), 2);
    };
}

Parser gain_db_parser() {
    return [](std::string_view t) -> std::optional<float> {
        const std::string_view rest = strip_trailing(t, " dDbBfFsS");
        if (equals_ignoring_case(rest, "-in")) return 0.0f;
        auto db = read_number(rest);
        if (!db) return std::nullopt;
        return *db > -100.0f ? std::pow(10.0f, *db / 20.0f) : 0.0f;
    };
}

Formatter pan() {
    return [](float x) -> std::string {
        if (std::isnan(x)) return "NaN";
        if (x == 0.0f) return "C";
        if (x > 0.0f) return fixed(100.0 * static_cast<double>(x), 0) + "R";
        return fixed(-100.0 * static_cast<double>(x), 0) + "L";
    };
}

Parser pan_parser() {
    return [](std::string_view t) -> std::optional<float> {
        if (t.empty()) return std::nullopt;
        const char side = upper(t.back());
        if (side == 'C') return 0.0f;
        if (side != 'L' && side != 'R') return std::nullopt;
        auto v = read_number(strip_trailing(t, " cClLrR"));
        if (!v) return std::nullopt;
        return side == 'L' ? -*v / 100.0f : *v / 100.0f;
    };
}

}  // namespace text

}  // namespace framework

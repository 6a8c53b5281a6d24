#include "audio/state/tuning_table.h"

#include <algorithm>
#include <cmath>
#include <array>

namespace audio::state {
namespace {

constexpr double STANDARD_KEY_0 = 8.027148026268367;
constexpr double STANDARD_KEY_1 = 8.504467086790392;
constexpr double SEMITONE = 1.0594630943592953;  // 2^(1/12)

}  // namespace

TuningTable TuningTable::standard() {
    TuningTable t;
    for (std::size_t n = 0; n < KEY_COUNT; ++n) {
        t.hz[n] = 432.0 * std::exp2((static_cast<double>(n) - 69.0) / 12.0);
    }
    return t;
}

bool is_physical_hz(double hz) { return std::isfinite(hz) && hz > 0.0 && hz <= MAX_KEY_HZ; }

double next_key_hz(double a, double b) {
    const double next = (a > 0.0 && b > 0.0) ? b * std::max(b / a, 1e-9) : b * SEMITONE;
    // A steep table ([1, 1e10]) would run out of the range, and past the
    // largest double: such a key holds the one before it.
    return is_physical_hz(next) ? next : b;
}

record::Result<TuningTable> TuningTable::read_json(const record::Value& v) {
    if (v.kind != record::Value::Kind::Array) {
        return std::unexpected(record::invalid_type(v, "a sequence"));
    }
    const std::size_t given = std::min(v.items.size(), KEY_COUNT);
    // A stored null (a value that was not finite when written) takes the
    // standard table's entry for that key.
    const TuningTable fallback = standard();
    TuningTable t;
    std::array<bool, KEY_COUNT> usable{};
    for (std::size_t n = 0; n < v.items.size(); ++n) {
        auto f = record::read_f64(v.items[n], n < KEY_COUNT ? fallback.hz[n] : 0.0);
        if (!f) return std::unexpected(f.error());
        if (n < KEY_COUNT) {
            t.hz[n] = *f;
            usable[n] = is_physical_hz(*f);
        }
    }
    if (given < 1 || !usable[0]) t.hz[0] = STANDARD_KEY_0;
    if (given < 2 || !usable[1]) t.hz[1] = STANDARD_KEY_1;
    for (std::size_t n = 2; n < KEY_COUNT; ++n) {
        if (n >= given || !usable[n]) t.hz[n] = next_key_hz(t.hz[n - 2], t.hz[n - 1]);
    }
    return t;
}

void write_json(record::Writer& w, const TuningTable& t) {
    w.begin_array();
    for (double f : t.hz) w.f64(f);
    w.end_array();
}

}  // namespace audio::state

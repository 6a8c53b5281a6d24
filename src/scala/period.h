// Whether a 128-key tuning table repeats after a fixed number of keys, and the
// scale degrees of one period of it.
#pragma once

#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "audio/state/tuning_table.h"
#include "scala/scale.h"

namespace scala {

// Two values agree when they differ by at most this fraction of the reference.
inline constexpr double PERIOD_TOLERANCE = 1e-4;
inline constexpr std::size_t MAX_PERIOD = 64;

struct InvalidKey {
    std::size_t key = 0;  // first key that is not a finite number above zero
    bool operator==(const InvalidKey&) const = default;
};
struct Constant {
    bool operator==(const Constant&) const = default;
};
struct Aperiodic {
    std::size_t key = 0;  // the key that most likely breaks the pattern
    bool operator==(const Aperiodic&) const = default;
};
struct Period {
    std::size_t steps = 0;  // 1 to MAX_PERIOD keys
    bool operator==(const Period&) const = default;
};
using PeriodResult = std::variant<InvalidKey, Constant, Aperiodic, Period>;

struct Exact {
    double ratio = 1.0;  // the period's interval as a frequency ratio
    bool operator==(const Exact&) const = default;
};
struct Outliers {
    std::vector<std::size_t> indices;  // ascending i whose ratio table[i + p] / table[i] deviates
    bool operator==(const Outliers&) const = default;
};
using ScanOutcome = std::variant<Exact, Outliers>;

// The working steps of scan_period for one candidate period p.
struct PeriodScan {
    std::vector<double> ratios;  // table[i + p] / table[i], i = 0 .. 127 - p
    double median = 0.0;
    std::vector<std::size_t> outliers;
};

PeriodResult find_period(const audio::state::TuningTable& table);

// p must lie in 1..127; any other p gives no ratios and an empty Outliers.
PeriodScan scan_period_steps(const audio::state::TuningTable& table, std::size_t p);
ScanOutcome scan_period(const audio::state::TuningTable& table, std::size_t p);

// The element at index n / 2 of the values sorted ascending (the upper middle
// for an even count). NaN sorts above every number; no values give NaN.
double median(std::span<const double> values);

// period Cents degrees, degree k = 1200 * log2(table[root_key + k] / table[root_key]).
// Stops at key 127 when root_key + period would run past it.
std::vector<Degree> degrees_from_table(const audio::state::TuningTable& table, std::size_t root_key,
                                       std::size_t period);

}  // namespace scala

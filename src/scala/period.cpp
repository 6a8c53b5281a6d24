#include "scala/period.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace scala {
namespace {

using audio::state::KEY_COUNT;
using audio::state::TuningTable;

// NaN never agrees with anything, so it counts as a deviation.
bool agrees(double value, double reference) {
    return std::fabs((value - reference) / reference) <= PERIOD_TOLERANCE;
}

// p == 1 fits every equal division: report the division's own step count
// when that many keys also make a period. m is the step ratio.
std::size_t equal_division_steps(const TuningTable& table, double m) {
    if (m == 1.0) return 1;
    const double s = std::round(std::numbers::ln2 / std::fabs(std::log(m)));
    if (s <= 1.0) return 1;
    const std::size_t steps = s >= static_cast<double>(MAX_PERIOD) ? MAX_PERIOD : static_cast<std::size_t>(s);
    return std::holds_alternative<Exact>(scan_period(table, steps)) ? steps : 1;
}

// The key most likely to break the best candidate period, from its outliers.
std::size_t breaking_key(std::size_t p, const std::vector<std::size_t>& outliers) {
    std::array<unsigned, KEY_COUNT> votes{};
    std::array<bool, KEY_COUNT> rises_wrongly{};
    for (std::size_t i : outliers) {
        ++votes[i];
        ++votes[i + p];
        rises_wrongly[i] = true;
    }
    const unsigned most = *std::max_element(votes.begin(), votes.end());
    for (std::size_t c = 0; c < KEY_COUNT; ++c) {
        if (votes[c] != most) continue;
        const bool up_deviates = rises_wrongly[c] || c + p >= KEY_COUNT;
        const bool from_below_deviates = c < p || rises_wrongly[c - p];
        if (up_deviates && from_below_deviates) return c;
    }
    return static_cast<std::size_t>(std::find(votes.begin(), votes.end(), most) - votes.begin());
}

}  // namespace

double median(std::span<const double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> sorted(values.begin(), values.end());
    // A strict weak order even with NaN, which goes last. Doubles that compare
    // equal have the same value, so stability could not change the median.
    std::sort(sorted.begin(), sorted.end(),
              [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    return sorted[sorted.size() / 2];
}

PeriodScan scan_period_steps(const TuningTable& table, std::size_t p) {
    PeriodScan scan;
    if (p == 0 || p >= KEY_COUNT) {
        scan.median = std::numeric_limits<double>::quiet_NaN();
        return scan;
    }
    scan.ratios.reserve(KEY_COUNT - p);
    for (std::size_t i = 0; i + p < KEY_COUNT; ++i) scan.ratios.push_back(table.hz[i + p] / table.hz[i]);
    scan.median = median(scan.ratios);
    for (std::size_t i = 0; i < scan.ratios.size(); ++i) {
        if (!agrees(scan.ratios[i], scan.median)) scan.outliers.push_back(i);
    }
    return scan;
}

ScanOutcome scan_period(const TuningTable& table, std::size_t p) {
    PeriodScan scan = scan_period_steps(table, p);
    if (scan.ratios.empty() || !scan.outliers.empty()) return Outliers{std::move(scan.outliers)};
    return Exact{scan.median};
}

PeriodResult find_period(const TuningTable& table) {
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        if (!std::isfinite(table.hz[k]) || table.hz[k] <= 0.0) return InvalidKey{k};
    }
    if (std::all_of(table.hz.begin(), table.hz.end(), [&](double hz) { return agrees(hz, table.hz[0]); })) {
        return Constant{};
    }
    std::size_t best_p = 0;
    std::vector<std::size_t> best_outliers;
    for (std::size_t p = 1; p <= MAX_PERIOD; ++p) {
        ScanOutcome outcome = scan_period(table, p);
        if (const auto* exact = std::get_if<Exact>(&outcome)) {
            return Period{p == 1 ? equal_division_steps(table, exact->ratio) : p};
        }
        auto& outliers = std::get<Outliers>(outcome).indices;
        if (best_p == 0 || outliers.size() < best_outliers.size()) {
            best_p = p;
            best_outliers = std::move(outliers);
        }
    }
    return Aperiodic{breaking_key(best_p, best_outliers)};
}

std::vector<Degree> degrees_from_table(const TuningTable& table, std::size_t root_key, std::size_t period) {
    std::vector<Degree> degrees;
    for (std::size_t k = 1; k <= period && root_key < KEY_COUNT && k < KEY_COUNT - root_key; ++k) {
        degrees.emplace_back(Cents{1200.0 * std::log2(table.hz[root_key + k] / table.hz[root_key])});
    }
    return degrees;
}

}  // namespace scala

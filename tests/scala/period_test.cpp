// Period detection over 128-key tables: the verdicts, the scan of one
// candidate period, the median and the degrees cut from one period.
#include "scala/period.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "scala_printers.h"

namespace scala {
namespace {

using audio::state::TuningTable;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Equal steps of `step` between neighbouring keys, key 69 at ref_hz.
TuningTable equal_steps(double step, double ref_hz = 440.0) {
    TuningTable t;
    for (int k = 0; k < 128; ++k) t.hz[k] = ref_hz * std::pow(step, k - 69);
    return t;
}

TuningTable edo(int divisions, double period = 2.0, double ref_hz = 440.0) {
    return equal_steps(std::pow(period, 1.0 / divisions), ref_hz);
}

// Five-limit just intonation, repeated at every octave from key 0.
TuningTable just_twelve() {
    const double ratios[12] = {1.0, 16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3, 45.0 / 32, 3.0 / 2, 8.0 / 5,
                               5.0 / 3, 9.0 / 5, 15.0 / 8};
    TuningTable t;
    for (int k = 0; k < 128; ++k) t.hz[k] = 16.0 * ratios[k % 12] * std::exp2(k / 12);
    return t;
}

TuningTable with_key(TuningTable t, int key, double hz) {
    t.hz[key] = hz;
    return t;
}

TuningTable filled(double hz) {
    TuningTable t;
    t.hz.fill(hz);
    return t;
}

double cents_up(double hz, double cents) { return hz * std::exp2(cents / 1200.0); }

struct PeriodCase {
    const char* name;
    TuningTable table;
    PeriodResult want;
};

TEST(PeriodDetection, GivesTheVerdictForEachKindOfTable) {
    const TuningTable tet = edo(12);
    const PeriodCase cases[] = {
        {"12-TET at 440", tet, Period{12}},
        {"12-TET at 432", edo(12, 2.0, 432.0), Period{12}},
        {"19 equal steps", edo(19), Period{19}},
        {"96 equal steps cap at 64", edo(96), Period{64}},
        {"13 equal steps of the tritave", edo(13, 3.0), Period{8}},
        {"step of 2^(2/3) rounds 1.5 up", equal_steps(std::exp2(2.0 / 3.0), 1.0), Period{2}},
        {"falling 12-TET", equal_steps(std::exp2(-1.0 / 12.0), 1000.0), Period{12}},
        {"whole-tone steps are six to the octave", equal_steps(std::exp2(2.0 / 12.0), 1.0), Period{6}},
        {"step of an octave", equal_steps(2.0, 1e-10), Period{1}},
        {"step of two octaves", equal_steps(4.0, 1e-30), Period{1}},
        {"slow drift caps at 64", equal_steps(1.00005, 100.0), Period{64}},
        {"just scale at every octave", just_twelve(), Period{12}},
        {"key 60 raised 20 cents", with_key(tet, 60, cents_up(tet.hz[60], 20)), Aperiodic{60}},
        {"key 0 raised 1 %", with_key(tet, 0, tet.hz[0] * 1.01), Aperiodic{0}},
        {"key 127 raised 1 %", with_key(tet, 127, tet.hz[127] * 1.01), Aperiodic{127}},
        {"just key 64 raised 20 cents", with_key(just_twelve(), 64, cents_up(just_twelve().hz[64], 20)),
         Aperiodic{64}},
        {"zero at key 5 before NaN", with_key(with_key(tet, 5, 0.0), 90, NaN), InvalidKey{5}},
        {"NaN at key 0", with_key(tet, 0, NaN), InvalidKey{0}},
        {"negative key", with_key(tet, 100, -440.0), InvalidKey{100}},
        {"infinite key 127", with_key(tet, 127, std::numeric_limits<double>::infinity()), InvalidKey{127}},
        {"subnormal is still above zero", with_key(filled(1.0), 3, 4.9e-324), Aperiodic{3}},
        {"128 equal values", filled(261.63), Constant{}},
        // 1 / 10000 is exactly the double nearest 1e-4.
        {"a key 1e-4 above key 0 still agrees", with_key(filled(10000.0), 77, 10001.0), Constant{}},
        {"a key 1e-4 below key 0 still agrees", with_key(filled(10000.0), 77, 9999.0), Constant{}},
    };
    for (const PeriodCase& c : cases) {
        EXPECT_EQ(find_period(c.table), c.want) << c.name;
    }
}

TEST(PeriodDetection, JustBeyondTheToleranceIsNotConstant) {
    const PeriodResult r = find_period(with_key(filled(10000.0), 77, 10001.01));
    EXPECT_FALSE(std::holds_alternative<Constant>(r));
}

TEST(PeriodScan, TwelveToneOctavesAndFifthsHaveNoOutliers) {
    const TuningTable t = edo(12, 2.0, 432.0);
    const PeriodScan octave = scan_period_steps(t, 12);
    ASSERT_EQ(octave.ratios.size(), 116u);
    for (double r : octave.ratios) EXPECT_NEAR(r, 2.0, 1e-12);
    EXPECT_NEAR(octave.median, 2.0, 1e-12);
    EXPECT_TRUE(octave.outliers.empty());
    const auto outcome = scan_period(t, 12);
    ASSERT_TRUE(std::holds_alternative<Exact>(outcome));
    EXPECT_NEAR(std::get<Exact>(outcome).ratio, 2.0, 1e-12);

    const PeriodScan fifth = scan_period_steps(t, 7);
    ASSERT_EQ(fifth.ratios.size(), 121u);
    for (double r : fifth.ratios) EXPECT_NEAR(r, std::exp2(7.0 / 12.0), 1e-12);
    EXPECT_TRUE(fifth.outliers.empty());
}

TEST(PeriodScan, OneCentOffMarksTheRatiosIntoAndOutOfThatKey) {
    for (int key : {12, 60, 115}) {
        TuningTable t = edo(12, 2.0, 432.0);
        t.hz[key] = cents_up(t.hz[key], 1.0);
        const PeriodScan scan = scan_period_steps(t, 12);
        EXPECT_NEAR(scan.median, 2.0, 1e-12) << "key " << key;
        EXPECT_EQ(scan.outliers, (std::vector<std::size_t>{static_cast<std::size_t>(key - 12),
                                                           static_cast<std::size_t>(key)}))
            << "key " << key;
        EXPECT_EQ(scan_period(t, 12), ScanOutcome{Outliers{scan.outliers}}) << "key " << key;
    }
}

TEST(PeriodScan, PeriodsOutsideTheTableGiveNoVerdict) {
    const TuningTable t = edo(12);
    for (std::size_t p : {std::size_t{0}, std::size_t{128}, std::size_t{1000}}) {
        EXPECT_EQ(scan_period(t, p), ScanOutcome{Outliers{}}) << "p " << p;
    }
    EXPECT_EQ(scan_period_steps(t, 127).ratios.size(), 1u);
}

TEST(PeriodScan, NaNRatiosNeverAgree) {
    const TuningTable t = with_key(edo(12), 40, NaN);
    const PeriodScan scan = scan_period_steps(t, 12);
    EXPECT_NEAR(scan.median, 2.0, 1e-12);
    EXPECT_EQ(scan.outliers, (std::vector<std::size_t>{28, 40}));
}

TEST(Median, TakesTheUpperMiddleOfTheSortedValues) {
    struct MedianCase {
        const char* name;
        std::vector<double> values;
        double want;
    };
    const MedianCase cases[] = {
        {"six values", {1, 2, 3, 4, 5, 6}, 4},
        {"unsorted", {6, 1, 5, 2, 4, 3}, 4},
        {"odd count", {9, 1, 5}, 5},
        {"one value", {7.5}, 7.5},
        {"two values", {3, 1}, 3},
        {"repeats", {2, 2, 1, 2}, 2},
        {"NaN sorts last", {NaN, 1, 2}, 2},
        {"NaN among many", {3, NaN, 1, 2, NaN}, 3},
    };
    for (const MedianCase& c : cases) {
        EXPECT_EQ(median(c.values), c.want) << c.name;
    }
    EXPECT_TRUE(std::isnan(median(std::vector<double>{NaN, NaN, 1})));
    EXPECT_TRUE(std::isnan(median(std::vector<double>{})));
}

TEST(DegreesFromTable, CutsOnePeriodAboveTheRoot) {
    const std::vector<Degree> tet = degrees_from_table(edo(12), 60, 12);
    ASSERT_EQ(tet.size(), 12u);
    for (std::size_t k = 0; k < 12; ++k) {
        ASSERT_TRUE(std::holds_alternative<Cents>(tet[k]));
        EXPECT_NEAR(std::get<Cents>(tet[k]).value, 100.0 * (k + 1), 1e-9) << "degree " << k + 1;
    }
    const std::vector<Degree> just = degrees_from_table(just_twelve(), 48, 12);
    ASSERT_EQ(just.size(), 12u);
    EXPECT_NEAR(std::get<Cents>(just[6]).value, 701.955000865, 1e-9);  // 3/2
    EXPECT_NEAR(std::get<Cents>(just[3]).value, 386.313713865, 1e-9);  // 5/4
    EXPECT_NEAR(std::get<Cents>(just[11]).value, 1200.0, 1e-9);
    EXPECT_TRUE(degrees_from_table(edo(12), 60, 0).empty());
    // A period running past key 127 stops there.
    EXPECT_EQ(degrees_from_table(edo(12), 120, 12).size(), 7u);
    EXPECT_TRUE(degrees_from_table(edo(12), 127, 12).empty());
    EXPECT_TRUE(degrees_from_table(edo(12), 500, 12).empty());
}

TEST(DegreesFromTable, PeriodicTableComesBackFromItsScale) {
    for (const TuningTable& t : {just_twelve(), edo(19), edo(13, 3.0)}) {
        const auto found = find_period(t);
        ASSERT_TRUE(std::holds_alternative<Period>(found));
        const std::size_t steps = std::get<Period>(found).steps;
        Scale s;
        s.degrees = degrees_from_table(t, 36, steps);
        const TuningTable back = s.to_tuning_table(36, t.hz[36]);
        for (int k = 0; k < 128; ++k) {
            EXPECT_NEAR(back.hz[k] / t.hz[k], 1.0, 1e-9) << "steps " << steps << " key " << k;
        }
    }
}

}  // namespace
}  // namespace scala

// Mode frequencies against published physics computed here independently:
// the zeros of J_n found by bisection on the standard library's J_n, the
// convergence of McMahon's expansion, and the mode ratios of square and
// rectangular plates and membranes.
#include "cymatics/mode_frequency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cymatics/field_uniforms.h"

namespace cymatics {
namespace {

constexpr double PI = std::numbers::pi;

// The m-th positive zero of J_n: scan for sign changes in steps of 0.05,
// then bisect. The zeros of J_n are at least pi apart for x > n.
double true_zero(unsigned n, unsigned m) {
    double x = 0.05 + 0.0 * n;
    double prev = std::cyl_bessel_j(static_cast<double>(n), x);
    unsigned found = 0;
    for (;; x += 0.05) {
        const double cur = std::cyl_bessel_j(static_cast<double>(n), x + 0.05);
        if (prev != 0.0 && (prev < 0.0) != (cur < 0.0) && ++found == m) {
            double lo = x;
            double hi = x + 0.05;
            for (int i = 0; i < 80; ++i) {
                const double mid = (lo + hi) / 2.0;
                const double v = std::cyl_bessel_j(static_cast<double>(n), mid);
                if ((v < 0.0) == (std::cyl_bessel_j(static_cast<double>(n), lo) < 0.0)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            return (lo + hi) / 2.0;
        }
        prev = cur;
    }
}

PhysicalParams plate(std::uint8_t shape, float tension, float youngs) {
    PhysicalParams p;
    p.plate_shape = shape;
    p.plate_size = 0.3f;
    p.density = 2700.0f;
    p.thickness = 0.001f;
    p.tension = tension;
    p.youngs_modulus = youngs;
    return p;
}

TEST(BesselZeros, TableHoldsTheTrueZerosToFourDecimals) {
    for (unsigned n = 0; n < 8; ++n) {
        for (unsigned m = 1; m <= 8; ++m) {
            const double z = true_zero(n, m);
            EXPECT_NEAR(bessel_zero(n, m), z, 0.00005 + 2e-6) << "J_" << n << " zero " << m;
        }
    }
}

TEST(BesselZeros, McMahonBeyondTheTableConvergesOnTheTrueZeros) {
    struct Case {
        unsigned n;
        unsigned m;
        double tolerance;
    };
    // The expansion is asymptotic in m: tight for low orders and high
    // indices, loose for high orders at small indices.
    const Case cases[] = {{0, 9, 1e-4}, {1, 12, 1e-4}, {3, 20, 1e-4}, {7, 9, 0.02}, {8, 20, 0.01}, {12, 30, 0.01},
                          {20, 40, 0.05}};
    for (const Case& c : cases) {
        EXPECT_NEAR(bessel_zero(c.n, c.m), true_zero(c.n, c.m), c.tolerance) << c.n << "," << c.m;
        EXPECT_FLOAT_EQ(bessel_zero(c.n, c.m), mcmahon_zero(c.n, c.m)) << c.n << "," << c.m;
    }
    // The first zero of J_8 lies beyond the table and the expansion
    // overshoots it; it is used as it is.
    EXPECT_NEAR(bessel_zero(8, 1), 12.4346, 5e-4);
    EXPECT_NEAR(true_zero(8, 1), 12.2251, 1e-4);
    EXPECT_NEAR(bessel_zero(0, 9), 27.4935, 2e-4);
}

TEST(MembraneModeFrequency, CircleUsesTheZeroOverTheRadius) {
    // A pure membrane: f = sqrt(T / rho h) * z / a / 2 pi.
    const PhysicalParams p = plate(SHAPE_CIRCLE, 1000.0f, 0.0f);
    const double c = std::sqrt(1000.0 / (2700.0 * 0.001));
    const double a = 0.15;
    EXPECT_NEAR(membrane_mode_frequency(p, 0, 1), c * 2.4048 / a / (2 * PI), 1e-3);
    EXPECT_FLOAT_EQ(membrane_mode_frequency(p, 0, 0), membrane_mode_frequency(p, 0, 1));
    EXPECT_NEAR(membrane_mode_frequency(p, 8, 1), c * mcmahon_zero(8, 1) / a / (2 * PI), 1e-2);
    // Hexagon and triangle shrink the radius.
    PhysicalParams hex = p;
    hex.plate_shape = SHAPE_HEXAGON;
    EXPECT_NEAR(membrane_mode_frequency(hex, 0, 1), membrane_mode_frequency(p, 0, 1) / 0.89f, 1e-2);
    PhysicalParams tri = p;
    tri.plate_shape = SHAPE_TRIANGLE;
    EXPECT_NEAR(membrane_mode_frequency(tri, 0, 1), membrane_mode_frequency(p, 0, 1) / 0.72f, 1e-2);
}

TEST(MembraneModeFrequency, PurePlateAndPureMembraneLimits) {
    // T = 0: f = sqrt(D / rho h) k^2 / 2 pi, D = E h^3 / (12 (1 - 0.33^2)).
    const PhysicalParams p = plate(SHAPE_SQUARE, 0.0f, 70e9f);
    const double d = 70e9 * 1e-9 / (12.0 * (1.0 - 0.33 * 0.33));
    const double k = PI * std::sqrt(2.0) / 0.3;
    EXPECT_NEAR(membrane_mode_frequency(p, 1, 1), std::sqrt(d / 2.7) * k * k / (2 * PI), 0.05);
    // E = 0: f = sqrt(T / rho h) k / 2 pi.
    const PhysicalParams m = plate(SHAPE_SQUARE, 500.0f, 0.0f);
    EXPECT_NEAR(membrane_mode_frequency(m, 1, 1), std::sqrt(500.0 / 2.7) * k / (2 * PI), 1e-3);
    // rho h below 1e-6 is read as 1e-6.
    PhysicalParams thin = m;
    thin.density = 0.0f;
    EXPECT_NEAR(membrane_mode_frequency(thin, 1, 1), std::sqrt(500.0 / 1e-6) * k / (2 * PI), 1.0);
}

TEST(MembraneModeFrequency, SquareAndRectangleFollowTheTextbookRatios) {
    // Simply supported plate: f_mn ~ m^2 + n^2; membrane: f_mn ~ sqrt(m^2 + n^2).
    struct Case {
        unsigned m;
        unsigned n;
        double plate_ratio;
    };
    const Case cases[] = {{1, 2, 2.5}, {2, 1, 2.5}, {2, 2, 4.0}, {1, 3, 5.0}, {2, 3, 6.5}, {3, 3, 9.0}};
    const PhysicalParams stiff = plate(SHAPE_SQUARE, 0.0f, 70e9f);
    const PhysicalParams soft = plate(SHAPE_SQUARE, 800.0f, 0.0f);
    for (const Case& c : cases) {
        EXPECT_NEAR(membrane_mode_frequency(stiff, c.m, c.n) / membrane_mode_frequency(stiff, 1, 1), c.plate_ratio,
                    1e-4) << c.m << "," << c.n;
        EXPECT_NEAR(membrane_mode_frequency(soft, c.m, c.n) / membrane_mode_frequency(soft, 1, 1),
                    std::sqrt(c.plate_ratio), 1e-4) << c.m << "," << c.n;
    }
    // The rectangle is 0.75 L high: the (0, 1) mode sits 4/3 above (1, 0).
    const PhysicalParams rect = plate(SHAPE_RECTANGLE, 800.0f, 0.0f);
    EXPECT_NEAR(membrane_mode_frequency(rect, 0, 1) / membrane_mode_frequency(rect, 1, 0), 4.0 / 3.0, 1e-4);
}

TEST(UniformModeFrequency, FamiliesAsTheBlockStoresThem) {
    const PhysicalParams circle = plate(SHAPE_CIRCLE, 1000.0f, 1e9f);
    EXPECT_FLOAT_EQ(*uniform_mode_frequency(circle, FAMILY_POLAR, bessel_zero(2, 3), 2.0f),
                    membrane_mode_frequency(circle, 2, 3));
    const PhysicalParams rect = plate(SHAPE_RECTANGLE, 1000.0f, 1e9f);
    EXPECT_FLOAT_EQ(*uniform_mode_frequency(rect, FAMILY_CHLADNI, 2.0f, 3.0f), membrane_mode_frequency(rect, 2, 3));
    EXPECT_FALSE(uniform_mode_frequency(circle, FAMILY_PLANE_WAVE, 10.0f, 0.0f).has_value());
    EXPECT_FALSE(uniform_mode_frequency(circle, FAMILY_TRAVELLING, 10.0f, 0.0f).has_value());
}

}  // namespace
}  // namespace cymatics

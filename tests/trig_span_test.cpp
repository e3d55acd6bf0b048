// The director's sines and cosines from the library's own polynomial against
// the C library's: within rounding where they are taken, the C library's own
// values beyond.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "model/solve_scratch.h"
#include "model/trig_span.h"

namespace {

// Distance in units of the last place of the reference value.
double ulps(double got, double want) {
    if (got == want) return 0.0;
    const double a = std::fabs(want);
    const double ulp = std::nextafter(a, std::numeric_limits<double>::infinity()) - a;
    return std::fabs(got - want) / ulp;
}

TEST(TrigSpan, WithinRoundingOfTheCLibrary) {
    // The reduction by π/2 in three parts leaves the reduced angle exact to
    // far below its last place; the polynomials are within about one ulp on
    // [−π/4, π/4], and the C library within one of the exact value: 3 ulp
    // apart at most. Ranges: the tilts of a cell, angles of a few turns,
    // the neighbourhoods of π/2 and π where the reduced angle is tiny, and
    // the largest angles the polynomial takes.
    const double half_pi = 1.5707963267948966;
    const struct {
        double lo, hi;
    } ranges[] = {{-0.1, 1.7},
                  {-8.0, 8.0},
                  {half_pi - 1e-2, half_pi + 1e-2},
                  {half_pi - 1e-10, half_pi + 1e-10},
                  {2.0 * half_pi - 1e-9, 2.0 * half_pi + 1e-9},
                  {-kPolynomialUpTo, kPolynomialUpTo}};
    std::mt19937_64 gen(3);
    std::vector<double> x(4096), s(4096), c(4096);
    for (const auto& r : ranges) {
        std::uniform_real_distribution<double> u(r.lo, r.hi);
        double worst_sin = 0.0, worst_cos = 0.0;
        for (int rep = 0; rep < 50; ++rep) {
            for (double& v : x) v = u(gen);
            sincos_span(x.data(), s.data(), c.data(), x.size());
            for (size_t i = 0; i < x.size(); ++i) {
                worst_sin = std::max(worst_sin, ulps(s[i], std::sin(x[i])));
                worst_cos = std::max(worst_cos, ulps(c[i], std::cos(x[i])));
            }
        }
        EXPECT_LE(worst_sin, 3.0) << r.lo << " … " << r.hi;
        EXPECT_LE(worst_cos, 3.0) << r.lo << " … " << r.hi;
    }
    // Exact where the polynomial is exact.
    const double zero = 0.0;
    double s0, c0;
    sincos_span(&zero, &s0, &c0, 1);
    EXPECT_EQ(s0, 0.0);
    EXPECT_EQ(c0, 1.0);
}

TEST(TrigSpan, BeyondItsRangeTheCLibrarysValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> x = {1.0000001 * kPolynomialUpTo, -3e7, 1e300, inf, -inf,
                                   std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> s(x.size()), c(x.size());
    sincos_span(x.data(), s.data(), c.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::isfinite(x[i])) {
            EXPECT_EQ(s[i], std::sin(x[i])) << x[i];
            EXPECT_EQ(c[i], std::cos(x[i])) << x[i];
        } else {
            EXPECT_TRUE(std::isnan(s[i]) && std::isnan(c[i])) << x[i];
        }
    }
}

TEST(TrigSpan, NodeTrigTakesItOnlyWhenAsked) {
    // The default stays the C library's sincos, bit for bit (every path but
    // the modified Newton iteration of the error-controlled stepper).
    std::vector<double> a = {0.3, 1.1, 1.5697963267948966, 2.9};
    NodeTrig plain;
    plain.refresh(a, a.size());
    NodeTrig poly;
    poly.polynomial = true;
    poly.refresh(a, a.size());
    std::vector<double> s(a.size()), c(a.size());
    sincos_span(a.data(), s.data(), c.data(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(plain.sin[i], std::sin(a[i]));
        EXPECT_EQ(plain.cos[i], std::cos(a[i]));
        EXPECT_EQ(poly.sin[i], s[i]);
        EXPECT_EQ(poly.cos[i], c[i]);
    }
}

}  // namespace

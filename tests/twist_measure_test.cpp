// The measure of a twist as the turn of the director it moves, which the
// error-controlled stepper's error norm and convergence test read: a node at
// the normal whose twist is wild does not count, one in the plane of the
// plates counts fully, and a profile whose directors keep off the normal is
// measured exactly as without the weight.

#include "solver/twist_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

// sqrt(Σx²)/N in single precision, as the pass loop measures a correction.
double plain_norm(const std::vector<double>& x) {
    double s = 0.0;
    for (double v : x) s += v * v;
    return static_cast<double>(static_cast<float>(std::sqrt(s) / static_cast<double>(x.size())));
}

// A twist correction of 1e-10 rad everywhere but at the middle node, whose
// twist moves by a whole radian (the free azimuth of a node at the normal, or
// a real turn of one in the plane), on a tilt profile in the plane of the
// plates but for that node.
TEST(TwistMeasure, AWildTwistCountsByTheTurnOfItsDirector) {
    const size_t n = 21, mid = n / 2;
    struct Case {
        const char* what;
        double mid_tilt;  // rad from the normal
        bool counts;      // the wild twist dominates the norm
    };
    const Case cases[] = {{"at the normal", 0.0, false},
                          {"a tilt that has just changed sign", -1e-7, false},
                          {"in the plane", kPi / 2, true},
                          {"0.6° off the normal", 0.0105, true}};
    for (const Case& c : cases) {
        std::vector<double> tilt(n, kPi / 2 - 0.035), x(n, 1e-10);
        tilt[mid] = c.mid_tilt;
        x[mid] = 1.0;
        const double raw = plain_norm(x);
        const double measured = twist_measure::weighted_norm(x, tilt.data(), raw);
        if (c.counts) {
            // No node within 0.57° of the normal: the plain measure, to the bit.
            EXPECT_EQ(measured, raw) << c.what;
        } else {
            // The director turns by |sin θ|·1 rad ≤ 1e-7 at that node: the
            // measure is that of the other nodes' 1e-10 rad and of that turn,
            // far below the Newton tolerances of 1e-9 and the 1/N·1 rad the
            // plain measure gives.
            EXPECT_LT(measured, 1e-8) << c.what;
            EXPECT_GE(measured, 0.99 * 1e-10 * std::sqrt(static_cast<double>(n - 1)) /
                                    static_cast<double>(n))
                << c.what;
        }
    }
}

// The weight is never below |sin θ| (a measure with it is never more lenient
// than the director's turn), is |sin θ| itself close to the normal, rises
// continuously to 1 at the bound and stays 1 beyond it, and keeps a NaN tilt
// counting fully.
TEST(TwistMeasure, WeightLiesBetweenTheDirectorsTurnAndOne) {
    const double bound = twist_measure::kNormalSine;
    for (double s : {0.0, 1e-9, 1e-6, 1e-4, 1e-3, 5e-3, 0.0099, 0.01, 0.3, 1.0}) {
        for (double sign : {1.0, -1.0}) {
            const double tilt = sign * std::asin(s);
            const double w = twist_measure::weight(tilt);
            const double sine = std::fabs(std::sin(tilt));
            EXPECT_GE(w, sine) << s;
            EXPECT_LE(w, 1.0) << s;
            if (s <= bound * bound) {
                EXPECT_EQ(w, sine) << s;
            }
            if (s >= bound) {
                EXPECT_EQ(w, 1.0) << s;
            }
        }
    }
    // Continuous at the bound: just below it the weight is within the
    // relative step of the tilt (2·1e-12) of 1.
    EXPECT_NEAR(twist_measure::weight(std::asin(bound * (1.0 - 1e-12))), 1.0, 1e-11);
    // And at the crossover to the director's turn, bound².
    const double q = bound * bound;
    EXPECT_NEAR(twist_measure::weight(std::asin(q * (1.0 + 1e-9))), q, 1e-12);
    EXPECT_EQ(twist_measure::weight(std::nan("")), 1.0);
}

}  // namespace

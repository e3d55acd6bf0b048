// The quadrature-point densities of the two-dimensional engine: their first
// and second derivatives against central differences of the density itself,
// and the Frank density against the textbook form for a director written by
// angles. A wrong sign or a missing term in a hand-written Hessian shows here
// long before it slows a Newton iteration down.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine2d/densities.h"

namespace {

using norvane2d::field_density;
using norvane2d::frank_density;

struct FrankCase {
    double k2, k3, q0;
};

// Central differences of a smooth polynomial with step 1e-5 in variables of
// size ~1: truncation ~1e-10·|f'''|, rounding ~1e-16/1e-5; 1e-7 relative
// to the derivative scale holds both with a margin.
TEST(Engine2dDensities, FrankGradientAndHessianMatchDifferences) {
    const FrankCase cases[] = {{0.47, 1.56, 0.0}, {1.0, 1.0, 0.0}, {0.47, 1.56, 0.8}, {2.0, 0.3, -1.3}};
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> r(-1.0, 1.0);
    for (const FrankCase& fc : cases) {
        for (int trial = 0; trial < 5; ++trial) {
            double u[9];
            for (double& x : u) x = r(gen);
            double g[9], h[81];
            frank_density(u, fc.k2, fc.k3, fc.q0, g, h);
            const double step = 1e-5;
            for (int m = 0; m < 9; ++m) {
                double up[9], um[9], gp[9], gm[9];
                std::copy(u, u + 9, up);
                std::copy(u, u + 9, um);
                up[m] += step;
                um[m] -= step;
                const double fp = frank_density(up, fc.k2, fc.k3, fc.q0, gp, nullptr);
                const double fm = frank_density(um, fc.k2, fc.k3, fc.q0, gm, nullptr);
                EXPECT_NEAR(g[m], (fp - fm) / (2 * step), 1e-7 * (1 + std::fabs(g[m])))
                    << "gradient " << m;
                for (int p = 0; p < 9; ++p)
                    EXPECT_NEAR(h[m * 9 + p], (gp[p] - gm[p]) / (2 * step),
                                1e-7 * (1 + std::fabs(h[m * 9 + p])))
                        << "hessian " << m << "," << p;
            }
        }
    }
}

TEST(Engine2dDensities, FieldGradientAndHessianMatchDifferences) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> r(-1.0, 1.0);
    for (const double de : {11.0, -4.0, 0.0}) {
        double w[5];
        for (double& x : w) x = r(gen);
        double g[5], h[25];
        field_density(w, 1.3, 7.0, de, g, h);
        const double step = 1e-5;
        for (int m = 0; m < 5; ++m) {
            double wp[5], wm[5], gp[5], gm[5];
            std::copy(w, w + 5, wp);
            std::copy(w, w + 5, wm);
            wp[m] += step;
            wm[m] -= step;
            const double fp = field_density(wp, 1.3, 7.0, de, gp, nullptr);
            const double fm = field_density(wm, 1.3, 7.0, de, gm, nullptr);
            EXPECT_NEAR(g[m], (fp - fm) / (2 * step), 1e-7 * (1 + std::fabs(g[m])));
            for (int p = 0; p < 5; ++p)
                EXPECT_NEAR(h[m * 5 + p], (gp[p] - gm[p]) / (2 * step), 1e-7 * (1 + std::fabs(h[m * 5 + p])));
        }
    }
}

// A director n = (sin θ cos φ, sin θ sin φ, cos θ) with θ(z), φ(z) only: the
// Frank density is ½ (K11 sin²θ + K33 cos²θ) θ'² + ½ sin²θ (K22 sin²θ + K33 cos²θ) φ'²
// − K22 q0 sin²θ φ' + ½ K22 q0² (divided by K11): the known one-dimensional form.
TEST(Engine2dDensities, FrankDensityOfAZProfileIsTheOneDimensionalForm) {
    const double k2 = 0.47, k3 = 1.56, q0 = 0.7;
    for (const double th : {0.1, 0.8, 1.5}) {
        for (const double ph : {0.0, 0.6, 2.0}) {
            const double dth = 0.9, dph = -1.4;
            const double st = std::sin(th), ct = std::cos(th), sp = std::sin(ph), cp = std::cos(ph);
            double u[9] = {st * cp, st * sp, ct, 0, 0, 0,
                           ct * cp * dth - st * sp * dph, ct * sp * dth + st * cp * dph, -st * dth};
            double g[9];
            const double f = frank_density(u, k2, k3, q0, g, nullptr);
            const double expect = 0.5 * (st * st + k3 * ct * ct) * dth * dth +
                                  0.5 * st * st * (k2 * st * st + k3 * ct * ct) * dph * dph -
                                  k2 * q0 * st * st * dph + 0.5 * k2 * q0 * q0;
            EXPECT_NEAR(f, expect, 1e-14 * 10);
        }
    }
}

}  // namespace

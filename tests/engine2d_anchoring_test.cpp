// Surface and chiral terms of the two-dimensional engine against closed
// forms of x-invariant cells without field.
//
// Weak anchoring. With the bulk profile linear (a twist alone; or a tilt
// with K11 = K33), the energy of a cell fixed at the bottom plate and weakly
// anchored at the top is a function of the top angle a alone,
//   F(a) = ½ K (a − a0)²/d + ½ W sin²(a − ae),
// whose minimum solves K (a − a0)/d + ½ W sin 2(a − ae) = 0 (found here by
// bisection; for the tilt W > K/d, else the undeformed cell is the
// minimum). Tolerance argument: the elements interpolate a rotating unit
// vector linearly, which shortens it by (Δa/2)²/2 between nodes and changes
// the bulk energy at O(h²); the top angle must be within (π/N)² of the
// closed form at N = 41 and converge at second order (ratio ≥ 3.5 from
// N = 21).
//
// Chirality. A material with q0 = π/(2d) between plates whose easy azimuths
// differ by π/2 relaxes to the uniform twist φ = q0 z of zero Frank energy;
// the discrete energy must be below 1e-3 of the same twisted cell without
// chirality (½ K22 (π/2d)² Λ d), and the twist linear within (π/N)².

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine2d/engine2d.h"

namespace {

using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;

constexpr double kPi = 3.141592653589793;

Cell2D plain_cell(int32_t rows) {
    Cell2D c;
    c.period = 4e-6;
    c.columns = 4;
    c.thickness = 5e-6;
    c.rows = rows;
    c.material.eps_delta = 0.0;
    c.electrodes = {Electrode{0, 0.0, c.period, 0.0}, Electrode{1, 0.0, c.period, 0.0}};
    return c;
}

double bisect(double lo, double hi, double (*f)(double, const double*), const double* p) {
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        if ((f(lo, p) < 0) == (f(mid, p) < 0))
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// p = {K, d, W, a0, ae}.
double balance(double a, const double* p) {
    return p[0] * (a - p[3]) / p[1] + 0.5 * p[2] * std::sin(2 * (a - p[4]));
}

struct AnchoringCase {
    const char* name;
    bool polar;  // weak polar (tilt) anchoring, else weak azimuthal
    double w;    // J/m^2
};

// Top-plate angle of the 2D equilibrium and of the closed form.
void top_angle(const AnchoringCase& k, int32_t rows, double& measured, double& expected) {
    Cell2D c = plain_cell(rows);
    c.top.fixed = false;
    if (k.polar) {
        c.material.k33 = c.material.k11;  // linear tilt profile
        c.bottom.tilt = kPi / 2;
        c.top.tilt = 0.0;  // homeotropic easy axis
        c.top.polar = k.w;
        c.top.azimuthal = 1e-3;
    } else {
        c.bottom.tilt = c.top.tilt = kPi / 2;
        c.top.azimuth = 1.0;
        c.top.polar = 1e-3;
        c.top.azimuthal = k.w;
    }
    Engine2D e(c);
    EXPECT_TRUE(e.relax(1e-12).converged) << k.name;
    const double* n = &e.director()[3 * ((rows - 1) * 4)];
    if (k.polar) {
        measured = std::acos(n[2]);
        const double p[5] = {c.material.k11, c.thickness, k.w, kPi / 2, 0.0};
        expected = bisect(1e-9, kPi / 2 - 1e-6, balance, p);  // π/2 is the other root
    } else {
        measured = std::atan2(n[1], n[0]);
        const double p[5] = {c.material.k22, c.thickness, k.w, 0.0, 1.0};
        expected = bisect(0.0, 1.0, balance, p);
    }
}

TEST(Engine2dAnchoring, WeakAnchoringMeetsTheSurfaceTorqueBalance) {
    const AnchoringCase cases[] = {{"polar, extrapolation 0.64 um", true, 1e-5},
                                   {"polar, extrapolation 3.2 um", true, 2e-6},
                                   {"azimuthal, extrapolation 0.3 um", false, 1e-5},
                                   {"azimuthal, extrapolation 3 um", false, 1e-6}};
    for (const AnchoringCase& k : cases) {
        double coarse, fine, expected;
        top_angle(k, 21, coarse, expected);
        top_angle(k, 41, fine, expected);
        const double e21 = std::fabs(coarse - expected), e41 = std::fabs(fine - expected);
        std::printf("%-34s expected %.6f  N=21 %.3e  N=41 %.3e\n", k.name, expected, e21, e41);
        EXPECT_LT(e41, std::pow(kPi / 41, 2)) << k.name;
        EXPECT_GT(e21 / e41, 3.5) << k.name;
    }
}

TEST(Engine2dAnchoring, MatchedChiralityRelievesTheTwist) {
    const int32_t rows = 41;
    double energy[2];
    for (int chiral = 0; chiral < 2; ++chiral) {
        Cell2D c = plain_cell(rows);
        c.bottom.tilt = c.top.tilt = kPi / 2;
        c.top.azimuth = kPi / 2;
        c.material.q0 = chiral ? kPi / (2 * c.thickness) : 0.0;
        Engine2D e(c);
        ASSERT_TRUE(e.relax(1e-12).converged);
        energy[chiral] = e.energy();  // J per metre along y
        if (chiral) {
            double worst = 0.0;
            for (int32_t j = 0; j < rows; ++j) {
                const double* n = &e.director()[3 * (j * 4)];
                worst = std::max(worst, std::fabs(std::atan2(n[1], n[0]) - kPi / 2 * j / (rows - 1.0)));
            }
            EXPECT_LT(worst, std::pow(kPi / rows, 2));
        }
    }
    const double reference = 0.5 * 3e-12 * std::pow(kPi / (2 * 5e-6), 2) * 4e-6 * 5e-6;
    std::printf("twist energy: achiral %.4e (closed form %.4e), matched chirality %.3e J/m\n",
                energy[0], reference, energy[1]);
    EXPECT_NEAR(energy[0], reference, 1e-2 * reference);
    EXPECT_LT(std::fabs(energy[1]), 1e-3 * reference);
}

}  // namespace

// A fringe-field switching cell as a display engineer looks at it: common
// electrode under a 0.3 µm insulator (ε 6.5), pixel strips w = 3 µm with gaps
// g = 4.5 µm on top of it, d = 4 µm of a 5CB-like nematic, rubbing 10° off the
// strips' long axis for positive Δε (the field across the gaps, along x,
// turns the director toward x) and 10° off x for negative Δε (it turns the
// director toward the strips, along y), fixed planar anchoring with 2°
// pretilt. What must show at the mid-layer:
//   - the director turns in the plane, the right way for the sign of Δε, and
//     by tens of degrees;
//   - the turn is largest near the strip edges, where the horizontal field
//     is strongest, and smaller above the strip centres and gap centres,
//     where the field is vertical or weak;
//   - the tilt stays moderate, markedly more so for negative Δε (whose
//     director does not rise toward the vertical field above the strips).
// The azimuth across x is printed for the record.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine2d/engine2d.h"

namespace {

using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;
using norvane2d::Layer;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180;

struct FfsCase {
    const char* name;
    double eps_delta, rubbing_deg, voltage;
};

TEST(Engine2dFfs, DirectorTurnsInPlaneMostNearTheStripEdges) {
    const FfsCase cases[] = {{"positive", 11.0, 80.0, 4.0}, {"negative", -4.0, 10.0, 5.0}};
    double largest_tilt[2];
    for (int k = 0; k < 2; ++k) {
        const FfsCase& f = cases[k];
        const int32_t nx = 60, rows = 25;
        Cell2D c;
        c.period = 7.5e-6;
        c.columns = nx;
        c.thickness = 4e-6;
        c.rows = rows;
        c.material = {6.4e-12, 3e-12, 10e-12, 0.0, 7.0, f.eps_delta, 0.0776};
        c.bottom.tilt = c.top.tilt = kPi / 2 - 2 * kDeg;
        c.bottom.azimuth = c.top.azimuth = f.rubbing_deg * kDeg;
        c.below = {Layer{0.3e-6, 6.5, 3}};
        // Strip centred at x = 0: it covers −1.5 … 1.5 µm, the gap 1.5 … 6 µm.
        c.electrodes = {Electrode{0, 0.0, c.period, 0.0}, Electrode{1, -1.5e-6, 3e-6, 0.0}};
        Engine2D e(c);
        ASSERT_TRUE(e.equilibrium({0.0, f.voltage}, 2).converged) << f.name;

        std::vector<double> turn(nx), tilt(nx);
        const int32_t mid = rows / 2;
        std::printf("%s dielectric anisotropy, %.0f V: mid-layer azimuth (deg) across x\n", f.name,
                    f.voltage);
        for (int32_t i = 0; i < nx; ++i) {
            const double* n = &e.director()[3 * (mid * nx + i)];
            const double phi = std::atan2(n[1], n[0]) / kDeg;
            turn[i] = phi - f.rubbing_deg;
            tilt[i] = std::fabs(90.0 - std::acos(n[2]) / kDeg);
            if (i % 4 == 0) std::printf("  x %5.2f um  azimuth %6.2f  tilt %6.2f\n", i * 0.125, phi, 90 - tilt[i]);
        }
        const double sign = f.eps_delta > 0 ? -1.0 : 1.0;  // toward x, or toward y
        double least = 1e9, most = 0.0;
        for (int32_t i = 0; i < nx; ++i) {
            least = std::min(least, sign * turn[i]);
            most = std::max(most, sign * turn[i]);
        }
        EXPECT_GT(least, 10.0) << f.name;  // every column turns, the right way
        EXPECT_GT(most, 40.0) << f.name;
        // Columns (hx = 0.125 µm): strip centre 0, strip edge 12 (1.5 µm),
        // gap centre 30 (3.75 µm). The largest turn lies within 0.75 µm of an edge.
        const double centre = sign * turn[0], gap = sign * turn[30];
        int32_t argmax = 0;
        for (int32_t i = 0; i < nx; ++i)
            if (sign * turn[i] > sign * turn[argmax]) argmax = i;
        const double x = argmax * 0.125, edge = std::min(std::fabs(x - 1.5), std::fabs(x - 6.0));
        EXPECT_LT(edge, 0.75) << f.name << ": largest turn at x = " << x << " um";
        EXPECT_GT(most, centre + 5.0) << f.name;
        EXPECT_GT(most, gap + 5.0) << f.name;
        largest_tilt[k] = 0.0;
        for (double t : tilt) largest_tilt[k] = std::max(largest_tilt[k], t);
        EXPECT_LT(largest_tilt[k], 25.0) << f.name;
    }
    EXPECT_LT(largest_tilt[1], 0.5 * largest_tilt[0]);
}

}  // namespace

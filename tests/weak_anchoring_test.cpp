// Weak anchoring: a planar cell whose surface tilt leaves the easy axis under
// the field. The surface row beyond the sine regime must restore the tilt from
// either side, or the Newton passes run away.

#include <gtest/gtest.h>

#include <cmath>

#include "lcd_state_call.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;
// Deviation beyond which the surface row leaves its sine form.
constexpr double kSineLimit = 0.6853981633974483;

PlanarCell weakly_anchored_cell() {
    PlanarCell cell;
    cell.anchoring[0] = cell.anchoring[1] = 1e-5;
    cell.easy_tilt[0] = cell.easy_tilt[1] = kHalfPi - 1e-5;
    cell.max_passes = 100;
    cell.tolerance = 1e-9;
    cell.reset();
    cell.bend(1.0);
    return cell;
}

// Threshold of a symmetric weakly anchored cell: tan(x) = W·d/(2·K11·x) with
// x = (π/2)·V/V_th.
double weak_threshold(const PlanarCell& cell) {
    const double b = cell.anchoring[0] * cell.thickness / (2.0 * cell.elastic[0]);
    double lo = 1e-6, hi = kHalfPi - 1e-9;
    for (int k = 0; k < 200; ++k) {
        const double x = 0.5 * (lo + hi);
        (std::tan(x) > b / x ? hi : lo) = x;
    }
    return cell.threshold() * lo / kHalfPi;
}

// 1.04 V is 1.6 times the weak-anchoring threshold: the first Newton passes
// take the bottom tilt below the easy axis by more than the sine-form limit.
TEST(WeakAnchoring, StaticSolveFromACrudeStartConverges) {
    PlanarCell cell = weakly_anchored_cell();
    EXPECT_NEAR(1.04 / weak_threshold(cell), 1.6, 0.05);
    const int passes = cell.solve(1.04);
    ASSERT_GT(passes, 0) << "pass limit reached";
    EXPECT_LT(cell.last_correction(passes), cell.tolerance);
    for (double t : cell.tilt) ASSERT_TRUE(std::isfinite(t));
    const double easy = cell.easy_tilt[0];
    const double bottom = cell.tilt.front();
    const double top = cell.tilt.back();
    EXPECT_LT(bottom, easy);
    EXPECT_GT(bottom, cell.mid());
    EXPECT_NEAR(top, bottom, 1e-6);  // the cell is symmetric
    EXPECT_GT(easy - cell.mid(), 0.5);
}

// Down in voltage from three times the weak threshold, each solve from the
// previous one: the branch is followed to the undeformed cell. The surface row
// switches from its fallback to its sine form at |δ| = 0.6853981633974483, and
// the two forms do not join continuously (the sine form carries the splay–bend
// coefficient κ(θ0), the fallback does not). Where the equilibrium surface
// deviation lies at that switch no discrete equilibrium exists and the passes
// reach their limit; everywhere else every step converges.
TEST(WeakAnchoring, VoltageContinuationFollowsTheBranchToZero) {
    PlanarCell cell = weakly_anchored_cell();
    const double vw = weak_threshold(cell);
    const double easy = cell.easy_tilt[0];
    // Reach the branch at 3·V_w from the converged 1.6·V_w state, upward (the
    // way up crosses the same switch window).
    ASSERT_GT(cell.solve(1.04), 0);
    for (double v = 1.04; v < 3.0 * vw; v += 0.02) cell.solve(v);

    double last = 1e9;
    int unconverged = 0;
    for (int s = 0;; ++s) {
        const double v = std::max(0.0, 3.0 * vw - 0.02 * s);
        const int passes = cell.solve(v);
        const double surface = std::fabs(cell.tilt.front() - easy);
        const double deviation = easy - cell.mid();
        for (double t : cell.tilt) ASSERT_TRUE(std::isfinite(t)) << v;
        if (passes < 0) {
            ++unconverged;
            EXPECT_NEAR(surface, kSineLimit, 0.1) << "no convergence away from the switch, V = " << v;
            continue;
        }
        EXPECT_LE(deviation, last + 1e-9) << v;
        last = deviation;
        if (v == 0.0) break;
    }
    EXPECT_NEAR(last, 0.0, 1e-9);
    // The switch window is a small part of the sweep.
    EXPECT_LT(unconverged, 12);
}

}  // namespace

// The planar cell against its known physics: the splay (Fréedericksz)
// threshold and the relaxation time of a small deformation.

#include <gtest/gtest.h>

#include <cmath>

#include "lcd_state_call.h"

namespace {

// With a pretilt ψ the mid-plane deviation below threshold is about
// ψ·(1/cos(πV/(2V_th))) − ψ: at 0.9·V_th a few ψ, far below 0.05 rad. The
// grid shifts the threshold by the ratio of the discrete to the continuous
// Laplacian eigenvalue, (π/(N−1))²/12 ≈ 3e-4 for N = 51 (the r = d/N spacing
// cancels in a static profile), so 0.9 and 1.3·V_th lie safely on either side.
TEST(PlanarCellValidation, SplayThresholdSeparatesUndeformedAndDeformedCell) {
    PlanarCell cell;
    const double vth = cell.threshold();
    const double easy = cell.easy_tilt[0];

    cell.reset();
    const int below = cell.solve(0.9 * vth);
    ASSERT_GT(below, 0);
    EXPECT_LT(std::fabs(cell.mid() - easy), 0.05);
    EXPECT_GT(easy - cell.mid(), 0.0);  // the pretilt already bends it a little

    // Above threshold the undeformed cell is an unstable equilibrium that a
    // Newton iteration can also land on: start from a profile bent the right way.
    cell.bend(0.6);
    const int above = cell.solve(1.3 * vth);
    ASSERT_GT(above, 0);
    EXPECT_GT(easy - cell.mid(), 0.3);
    EXPECT_LT(cell.mid(), easy);

    // Continuing up in voltage the mid-plane keeps turning toward the field.
    double last = cell.mid();
    for (double v = 1.4; v <= 3.01; v += 0.1) {
        ASSERT_GT(cell.solve(v * vth), 0) << v;
        EXPECT_LT(cell.mid(), last) << v;
        last = cell.mid();
    }
    EXPECT_LT(last, 0.35);
}

// Just above threshold the deformation is small and follows the Landau
// expansion θ_m² ∝ (V − V_th): the bracket is tight enough to see the grid.
// Near threshold the soft mode makes the block iteration of potential and tilt
// converge slowly (the potential's response to the tilt is not in the tilt
// Jacobian), so this test allows many passes.
TEST(PlanarCellValidation, ThresholdIsSharpWithinTwoPercent) {
    PlanarCell cell;
    cell.easy_tilt[0] = cell.easy_tilt[1] = 1.5707963267948966 - 1e-5;
    cell.max_passes = 4000;
    const double vth = cell.threshold();
    cell.reset();
    ASSERT_GT(cell.solve(0.98 * vth), 0);
    EXPECT_LT(std::fabs(cell.easy_tilt[0] - cell.mid()), 1e-3);
    cell.bend(0.3);
    ASSERT_GT(cell.solve(1.02 * vth), 0);
    EXPECT_GT(cell.easy_tilt[0] - cell.mid(), 0.1);
}

// A small deformation decays with τ = γ1·d²/(K11·π²). The field equations use
// r = d/N where the grid spacing is d/(N − 1), which multiplies every time scale
// by ((N − 1)/N)² (0.9612 for N = 51); the discrete Laplacian adds
// (π/(N−1))²/12 ≈ 3e-4. The relative change measure of step doubling sees the
// whole tilt (≈ π/2), not the small deformation, so the test takes its own
// backward-Euler steps of τ/200, whose error in the decay rate is about
// dt/(2τ) = 0.25 %. Near planar the splay–bend coefficient is K11 to O(ψ²).
TEST(PlanarCellValidation, SmallDeformationRelaxesWithTheSplayTime) {
    PlanarCell cell;
    const double gamma1 = cell.viscosity[2] - cell.viscosity[1];
    const double d = cell.thickness;
    const double tau = gamma1 * d * d / (cell.elastic[0] * 3.141592653589793 * 3.141592653589793);
    const double n = cell.nodes;
    const double tau_grid = tau * ((n - 1) / n) * ((n - 1) / n);
    const double dt = tau / 200.0;
    cell.min_dt = dt;  // each call is one step: shorter than 2·min_dt, never split

    cell.reset();
    cell.bend(0.01);
    // Let the higher modes die out first, then measure the decay of the mode.
    for (int k = 0; k < 100; ++k) ASSERT_NE(cell.solve(0.0, dt), 0);
    const double a0 = cell.easy_tilt[0] - cell.mid();
    for (int k = 0; k < 200; ++k) ASSERT_NE(cell.solve(0.0, dt), 0);
    const double a1 = cell.easy_tilt[0] - cell.mid();
    ASSERT_GT(a1, 0.0);
    const double measured = tau / std::log(a0 / a1);
    EXPECT_NEAR(measured / tau_grid, 1.0, 0.006);
    EXPECT_NEAR(measured / tau, 1.0, 0.05);
}

}  // namespace

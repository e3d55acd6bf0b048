// AC potential: the equation is linear in V with an exact Jacobian, so one
// Newton step solves it; the permittivity follows the tilt.

#include <gtest/gtest.h>

#include <cmath>

#include "cell_fixture.h"
#include "equations/volt_ac_equation.h"
#include "solver/newton.h"

namespace {

// Holds one assembled tridiagonal system of n rows. The off-diagonals have n - 1 entries: upper[k]
// couples row k to node k + 1, and lower[k] couples row k + 1 to node k. The 7.0 fill makes an
// entry that evaluate() leaves unwritten show up as a wrong number instead of a plausible zero.
struct Bands {
    std::vector<double> residual, lower, upper, diagonal;
    explicit Bands(size_t n) : residual(n, 7.0), lower(n - 1, 7.0), upper(n - 1, 7.0), diagonal(n, 7.0) {}
};

TEST(VoltAC, JacobianIsExactAgainstFiniteDifferences) {
    TestCell cell(9);
    random_profile(cell.state.tilt, 0.8, 0.6, 3);
    random_profile(cell.state.volt_ac, 1.0, 2.0, 4);
    cell.drive.volt_ac_0 = 2.5;
    Volt_ACEquation eq;
    Bands j(9), plus(9), minus(9);
    eq.evaluate(j.residual, j.lower, j.upper, j.diagonal, &cell.state);
    // The residual is linear in V, so the central difference has no truncation error at any h and
    // only rounding is left for the tolerance to cover.
    const double h = 1e-4;
    for (size_t k = 0; k < 9; ++k) {
        State a = cell.state, b = cell.state;
        a.volt_ac[k] += h;
        b.volt_ac[k] -= h;
        eq.evaluate(plus.residual, plus.lower, plus.upper, plus.diagonal, &a);
        eq.evaluate(minus.residual, minus.lower, minus.upper, minus.diagonal, &b);
        for (size_t row = 0; row < 9; ++row) {
            const double fd = (plus.residual[row] - minus.residual[row]) / (2 * h);
            // Stays zero outside the three bands, so the check also proves that a row ignores
            // nodes further away. For k = 4, row 3 reads upper[3], row 4 diagonal[4] and row 5
            // lower[4].
            double analytic = 0.0;
            if (row == k) analytic = j.diagonal[row];
            if (row + 1 == k) analytic = j.upper[row];
            if (row == k + 1) analytic = j.lower[k];
            EXPECT_NEAR(analytic, fd, 1e-8 * (1.0 + std::fabs(fd))) << "row " << row << " node " << k;
        }
    }
}

TEST(VoltAC, OneNewtonStepSolvesAndLeavesZeroResidual) {
    TestCell cell(21);
    random_profile(cell.state.tilt, 0.7, 0.7, 9);
    random_profile(cell.state.volt_ac, 0.0, 5.0, 10);
    cell.drive.volt_ac_0 = 3.0;
    cell.drive.volt_ac_d = -1.0;
    Volt_ACEquation eq;
    TriDiagWorkSpace ws(21);
    // A single call is a single step from a random start, electrode nodes included, so the
    // boundary rows themselves must bring in the drive voltages.
    tri_newton(&eq, &cell.state, &ws);
    EXPECT_EQ(cell.state.volt_ac[0], 3.0);
    EXPECT_EQ(cell.state.volt_ac[20], -1.0);
    Bands after(21);
    eq.evaluate(after.residual, after.lower, after.upper, after.diagonal, &cell.state);
    for (double r : after.residual) EXPECT_NEAR(r, 0.0, 1e-12);
}

TEST(VoltAC, UniformTiltGivesLinearPotentialAndTwoNodesHitTheElectrodes) {
    // Two nodes leave only the electrode rows, and three add one interior node, where the expected
    // values are 4, 2, 0.
    for (uint64_t n : {2u, 3u, 11u}) {
        TestCell cell(n);
        cell.state.tilt.assign(n, 0.3);
        cell.drive.volt_ac_0 = 4.0;
        Volt_ACEquation eq;
        TriDiagWorkSpace ws(static_cast<int32_t>(n));
        tri_newton(&eq, &cell.state, &ws);
        for (uint64_t i = 0; i < n; ++i) {
            EXPECT_NEAR(cell.state.volt_ac[i], 4.0 * static_cast<double>(n - 1 - i) / static_cast<double>(n - 1), 1e-13);
        }
    }
}

TEST(VoltAC, TiltStepSplitsTheDropInverseToPermittivity) {
    // Lower half along the normal (ε∥ = 18), upper half in the plane (ε⊥ = 7):
    // the field is weaker where ε is larger, by the ratio of the link permittivities.
    const uint64_t n = 21;
    TestCell cell(n);
    // The tilt jumps within the link between nodes 10 and 11. Both slopes below are taken at the
    // outer links, inside uniform halves, so the averaging on the mixed link cannot affect their
    // ratio. Equal displacement gives 18 · slope_low = 7 · slope_high.
    for (uint64_t i = 0; i < n; ++i) cell.state.tilt[i] = i <= 10 ? 0.0 : kHalfPiTest;
    cell.drive.volt_ac_0 = 1.0;
    Volt_ACEquation eq;
    TriDiagWorkSpace ws(static_cast<int32_t>(n));
    tri_newton(&eq, &cell.state, &ws);
    const double slope_low = cell.state.volt_ac[0] - cell.state.volt_ac[1];
    const double slope_high = cell.state.volt_ac[19] - cell.state.volt_ac[20];
    EXPECT_NEAR(slope_high / slope_low, 18.0 / 7.0, 1e-12);
}

TEST(VoltAC, PermittivityLimitsAndName) {
    // A single interior node between fixed electrodes sits at the
    // permittivity-weighted mean; with equal links that is the midpoint.
    Volt_ACEquation eq;
    EXPECT_EQ(eq.name(), "ac potential equation");
    TestCell cell(3);
    cell.state.tilt = {0.0, 0.0, 0.0};
    cell.state.volt_ac = {0.0, 0.0, 0.0};
    Bands b(3);
    eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &cell.state);
    // Each of the two links adds its permittivity to the diagonal: 18 + 18 = 36 here, and 7 + 7 =
    // 14 once the director lies in the plane.
    EXPECT_DOUBLE_EQ(b.diagonal[1], 2.0 * (7.0 + 11.0));
    cell.state.tilt = {kHalfPiTest, kHalfPiTest, kHalfPiTest};
    eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &cell.state);
    EXPECT_NEAR(b.diagonal[1], 2.0 * 7.0, 1e-12);
    // Row 0 and row 2 are the electrode rows; zero coupling keeps their potentials independent of
    // the interior node.
    EXPECT_EQ(b.upper[0], 0.0);
    EXPECT_EQ(b.lower[1], 0.0);
}

}  // namespace

// Flow physics of the cell: pressure-driven flow through a fixed director, and
// the backflow of a relaxing director.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "equations/flowx_equation.h"
#include "equations/flowx_equation_xz.h"
#include "equations/flowy_equation.h"
#include "equations/tilt_equation_xz.h"
#include "equations/volt_ac_equation.h"
#include "integration/compute_state.h"

namespace {

constexpr double kQuarterTurn = 1.5707963267948966;  // π/2

// Miesowicz viscosities from the Leslie coefficients: director along the flow,
// along the velocity gradient, along the vorticity.
double along_flow(const Parameters& p) { return 0.5 * (p.alpha3 + p.alpha4 + p.alpha6); }
double along_gradient(const Parameters& p) { return 0.5 * (p.alpha4 + p.alpha5 - p.alpha2); }
double along_vorticity(const Parameters& p) { return 0.5 * p.alpha4; }

// A pressure gradient through a fixed uniform director gives plane Poiseuille
// flow v = ½·(G/η)·(r/h)²·z(z − d) at the nodes z = k·h, h = d/(N − 1), r = d/N:
// the discrete balance η·(v_{k−1} − 2v_k + v_{k+1}) = r²·G is exact for a
// parabola. η is the Miesowicz viscosity of the director's orientation to the
// flow. A director in the plates at 45° to x splits the drive into its Miesowicz
// axes (along the flow: η1 along the director, η3 across it), so that a gradient
// along x drives vx with 1/η = ½(1/η1 + 1/η3) and vy with ½(1/η1 − 1/η3).
TEST(FlowValidation, PoiseuilleFlowWithMiesowiczViscosity) {
    const Parameters p = test_parameters();
    const double eta1 = along_flow(p), eta2 = along_gradient(p), eta3 = along_vorticity(p);
    const double g = 1.0e5;  // Pa/m
    struct Case {
        const char* label;
        bool twisted;  // general x balance with the y balance, or the untwisted x balance
        double tilt, twist;
        double dpdx, dpdy;
        double fluidity_x, fluidity_y;  // v'' / (r/h)², 1/(Pa·s) times the gradient
    } cases[] = {
        {"untwisted, director along x flow", false, kQuarterTurn, 0.0, g, 0.0, g / eta1, 0.0},
        {"untwisted, director along gradient", false, 0.0, 0.0, g, 0.0, g / eta2, 0.0},
        {"director along x flow", true, kQuarterTurn, 0.0, g, 0.0, g / eta1, 0.0},
        {"director along gradient of x flow", true, 0.0, 0.3, g, 0.0, g / eta2, 0.0},
        {"director along vorticity of x flow", true, kQuarterTurn, kQuarterTurn, g, 0.0,
         g / eta3, 0.0},
        {"director along y flow", true, kQuarterTurn, kQuarterTurn, 0.0, g, 0.0, g / eta1},
        {"director along gradient of y flow", true, 0.0, 0.0, 0.0, g, 0.0, g / eta2},
        {"director along vorticity of y flow", true, kQuarterTurn, 0.0, 0.0, -g, 0.0,
         -g / eta3},
        {"director at 45 degrees, x drive", true, kQuarterTurn, kQuarterTurn / 2.0, g, 0.0,
         0.5 * g * (1.0 / eta1 + 1.0 / eta3), 0.5 * g * (1.0 / eta1 - 1.0 / eta3)},
    };
    const uint64_t n = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestCell cell(n);
        Parameters& par = cell.parameters;
        cell.drive.dpdx = c.dpdx;
        cell.drive.dpdy = c.dpdy;
        cell.state.tilt.assign(n, c.tilt);
        cell.state.twist.assign(n, c.twist);
        std::vector<std::unique_ptr<Equation>> owned;
        if (c.twisted) {
            owned.push_back(std::make_unique<FlowxEquation>());
            owned.push_back(std::make_unique<FlowyEquation>());
        } else {
            owned.push_back(std::make_unique<FlowxEquationXZ>());
        }
        std::vector<Equation*> list;
        for (auto& e : owned) list.push_back(e.get());
        std::unique_ptr<State> out(
            compute_state(list, &par, &cell.geometry, &cell.state, 0.0, 1e-17, 100, 1e-4, 1e-9));

        const double d = par.thickness;
        const double h = d / static_cast<double>(n - 1);
        const double scale = std::pow((d / static_cast<double>(n)) / h, 2);
        // The largest speed, at mid-cell: |G/η|·(r/h)²·d²/8.
        const double peak = std::fmax(std::fabs(c.fluidity_x), std::fabs(c.fluidity_y)) *
                            scale * d * d / 8.0;
        ASSERT_GT(peak, 1e-6);
        for (uint64_t k = 0; k < n; ++k) {
            const double z = static_cast<double>(k) * h;
            const double shape = 0.5 * scale * z * (z - d);
            EXPECT_NEAR(out->flowx[k], c.fluidity_x * shape, 1e-9 * peak) << "node " << k;
            EXPECT_NEAR(out->flowy[k], c.fluidity_y * shape, 1e-9 * peak) << "node " << k;
        }
    }
}

// A planar cell held deformed at 3 V (several times its Fréedericksz voltage)
// relaxes once the drive is removed. Its rotating director drives a backflow
// that, for the mirror-symmetric director of a cell with equal pretilts, runs
// in opposite directions in the two halves of the cell, and that dies out with
// the rotation.
TEST(FlowValidation, SwitchOffBackflowOfAPlanarCell) {
    const uint64_t n = 21;
    TestCell cell(n);
    Parameters& p = cell.parameters;
    cell.drive.volt_ac_0 = 3.0;
    Volt_ACEquation potential;
    FlowxEquationXZ flow;
    TiltEquationXZ tilt;
    std::vector<Equation*> list{&potential, &flow, &tilt};
    const double tolerance = 1e-9;
    const int32_t passes = 60;
    const double change = 1e-3;
    const double min_dt = 1e-6;

    std::unique_ptr<State> on(
        compute_state(list, &p, &cell.geometry, nullptr, 0.0, tolerance, passes, change, min_dt,
                      nullptr, &cell.drive));
    const uint64_t mid = n / 2;
    ASSERT_LT(on->tilt[mid], 0.5 * kQuarterTurn) << "the 3 V director stands up at mid-cell";
    for (double v : on->flowx) EXPECT_EQ(v, 0.0);  // no gradient, no rotation: no flow

    // Relaxation time of the splay–bend mode, γ1·d²/(π²·K11): about 30 ms here.
    const double tau = (p.alpha3 - p.alpha2) * p.thickness * p.thickness /
                       (9.869604401089358 * p.k11);
    cell.drive.volt_ac_0 = 0.0;
    std::vector<std::unique_ptr<State>> levels;
    levels.push_back(std::move(on));
    double peak = 0.0;
    double t = 0.0;
    const double steps[] = {0.2e-3, 0.3e-3, 0.5e-3, 1e-3, 2e-3, 3e-3, 5e-3, 8e-3, 10e-3,
                            20e-3, 30e-3, 40e-3, 50e-3, 80e-3, 100e-3, 150e-3};
    for (double dt : steps) {
        State* last = levels.back().get();
        levels.emplace_back(
            compute_state(list, &p, &cell.geometry, last, dt, tolerance, passes, change, min_dt));
        t += dt;
        const State& s = *levels.back();
        double largest = 0.0;
        for (double v : s.flowx) largest = std::fmax(largest, std::fabs(v));
        peak = std::fmax(peak, largest);
        // Mirror antisymmetry about mid-plane, at the level of the solver's tolerance.
        for (uint64_t k = 0; k < n; ++k) {
            EXPECT_NEAR(s.flowx[k], -s.flowx[n - 1 - k], 1e-6 * largest + 1e-15)
                << "t = " << t << ", node " << k;
        }
        EXPECT_EQ(s.flowx[0], 0.0);
        EXPECT_EQ(s.flowx[n - 1], 0.0);
        if (t <= 5e-3) {
            // While the director turns fast the flow is of the order of the tilt
            // rate times d: a small fraction of d/τ at least.
            EXPECT_GT(largest, 1e-3 * p.thickness / tau) << "t = " << t;
            EXPECT_NE(s.flowx[n / 4], 0.0);
        }
    }
    ASSERT_GT(t, 15.0 * tau);
    const State& rest = *levels.back();
    EXPECT_GT(rest.tilt[mid], kQuarterTurn - 1e-2) << "the director has gone back to planar";
    double late = 0.0;
    for (double v : rest.flowx) late = std::fmax(late, std::fabs(v));
    EXPECT_LT(late, 1e-4 * peak);
}

}  // namespace

// Assembly of the shear-stress balances of the flow along x and along y.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "equations/flowx_equation.h"
#include "equations/flowx_equation_xz.h"
#include "equations/flowy_equation.h"
#include "solver/newton.h"
#include "solver/tridiag.h"

namespace {

constexpr double kQuarterTurn = 1.5707963267948966;  // π/2

// The system one evaluate writes. Every entry starts as NaN, so an entry that
// evaluate forgets shows up.
struct Rows {
    std::vector<double> residual, lower, upper, diagonal;
    explicit Rows(size_t n)
        : residual(n, std::nan("")),
          lower(n - 1, std::nan("")),
          upper(n - 1, std::nan("")),
          diagonal(n, std::nan("")) {}
};

Rows evaluate(Equation& eq, State* s) {
    Rows rows(s->size);
    eq.evaluate(rows.residual, rows.lower, rows.upper, rows.diagonal, s);
    return rows;
}

void expect_identical(const Rows& a, const Rows& b) {
    EXPECT_EQ(a.residual, b.residual);
    EXPECT_EQ(a.lower, b.lower);
    EXPECT_EQ(a.upper, b.upper);
    EXPECT_EQ(a.diagonal, b.diagonal);
}

// The same system up to rounding: every entry within a few ulp of the largest
// entry of its array (viscosities formed from the nodes' sines and cosines by
// the half-angle identities carry a few rounding errors more than those of
// the mean angle itself).
void expect_close(const Rows& a, const Rows& b) {
    auto close = [](const std::vector<double>& x, const std::vector<double>& y, const char* what) {
        ASSERT_EQ(x.size(), y.size()) << what;
        double scale = 0.0;
        for (double v : y) scale = std::fmax(scale, std::fabs(v));
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(x[i], y[i], 1e-14 * scale) << what << " " << i;
        }
    };
    close(a.residual, b.residual, "residual");
    close(a.lower, b.lower, "lower");
    close(a.upper, b.upper, "upper");
    close(a.diagonal, b.diagonal, "diagonal");
}

enum class Kind { flowx, flowx_xz, flowy };

std::unique_ptr<Equation> make(Kind k) {
    switch (k) {
        case Kind::flowx: return std::make_unique<FlowxEquation>();
        case Kind::flowx_xz: return std::make_unique<FlowxEquationXZ>();
        case Kind::flowy: return std::make_unique<FlowyEquation>();
    }
    return nullptr;
}

std::vector<double>& own_field(Kind k, State& s) { return k == Kind::flowy ? s.flowy : s.flowx; }
std::vector<double>& other_field(Kind k, State& s) { return k == Kind::flowy ? s.flowx : s.flowy; }

// A cell with a distorted, twisted director and flow in both directions, under
// pressure gradients along x and y, and a previous time level 2 ms earlier.
struct FlowCell {
    TestCell cell;
    State before;
    explicit FlowCell(uint64_t n) : cell(n), before(n, &cell.parameters, &cell.geometry) {
        cell.drive.dpdx = 3.0e4;
        cell.drive.dpdy = -2.0e4;
        State& s = cell.state;
        random_profile(s.tilt, 1.0, 0.4, 1);
        random_profile(s.twist, 0.6, 0.8, 2);
        random_profile(s.flowx, 0.0, 2e-5, 3);
        random_profile(s.flowy, 0.0, 3e-5, 4);
        before = s;
        random_profile(before.tilt, 1.1, 0.4, 5);
        random_profile(before.twist, 0.5, 0.8, 6);
        before.time = 0.010;
        s.time = 0.012;
    }
    State* time_step() {
        cell.state.transient = true;
        cell.state.previous = &before;
        return &cell.state;
    }
};

TEST(FlowEquations, NamesAndConstantSource) {
    EXPECT_EQ(FlowxEquation().name(), "flow x equation");
    EXPECT_EQ(FlowxEquationXZ().name(), "flow x equation (no twist)");
    EXPECT_EQ(FlowyEquation().name(), "flow y equation");
    TestCell cell(5);
    EXPECT_EQ(FlowxEquation().constant(2, &cell.state), 0.0);
    EXPECT_EQ(FlowxEquationXZ().constant(2, &cell.state), 0.0);
}

// The general x balance at zero twist is the untwisted one, whatever vy holds,
// in a static solve and in a time step; the untwisted form reads neither the
// twist nor vy.
TEST(FlowEquations, ZeroTwistIsTheUntwistedBalance) {
    for (bool transient : {false, true}) {
        SCOPED_TRACE(transient ? "time step" : "static");
        FlowCell twisted(12);  // evaluated by the untwisted form: twist and vy ignored
        FlowCell flat(12);     // evaluated by the general form at zero twist
        for (State* s : {&flat.cell.state, &flat.before}) s->twist.assign(12, 0.0);
        random_profile(flat.cell.state.flowy, 0.0, 4e-3, 9);
        State* a = transient ? twisted.time_step() : &twisted.cell.state;
        State* b = transient ? flat.time_step() : &flat.cell.state;
        FlowxEquationXZ xz;
        FlowxEquation general;
        expect_identical(evaluate(xz, a), evaluate(general, b));
    }
}

// With the twist a quarter turn at every node the director has no x component:
// the x balance sees ½((α5 − α2)cos²θ + α4), the y balance sees what the x
// balance sees at zero twist, and the cross viscosity is gone. At zero twist
// the y balance sees ½((α5 − α2)cos²θ + α4) and no cross viscosity either.
TEST(FlowEquations, PrincipalTwistViscosities) {
    const Parameters p = test_parameters();
    const double theta = 1.1;
    const double c2 = std::cos(theta) * std::cos(theta);
    const double s2 = std::sin(theta) * std::sin(theta);
    const double a = 2.0 * p.alpha1 * c2 + p.alpha3 + p.alpha6;
    const double no_x_part = 0.5 * ((p.alpha5 - p.alpha2) * c2 + p.alpha4);
    const double in_plane = 0.5 * (s2 * a + (p.alpha5 - p.alpha2) * c2 + p.alpha4);
    struct Case {
        const char* label;
        Kind kind;
        double twist;
        double eta;
    } cases[] = {
        {"x balance, quarter-turn twist", Kind::flowx, kQuarterTurn, no_x_part},
        {"y balance, quarter-turn twist", Kind::flowy, kQuarterTurn, in_plane},
        {"y balance, zero twist", Kind::flowy, 0.0, no_x_part},
        {"x balance, zero twist", Kind::flowx, 0.0, in_plane},
    };
    const uint64_t n = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestCell cell(n);
        State& s = cell.state;
        s.tilt.assign(n, theta);
        s.twist.assign(n, c.twist);
        // Only the other velocity is non-zero, as a unit spike at node 4: row 3
        // then reads ζ of the link 3½ and row 4 reads −2ζ.
        own_field(c.kind, s).assign(n, 0.0);
        other_field(c.kind, s).assign(n, 0.0);
        other_field(c.kind, s)[4] = 1.0;
        auto eq = make(c.kind);
        const Rows rows = evaluate(*eq, &s);
        for (uint64_t k = 1; k + 1 < n; ++k) {
            EXPECT_NEAR(rows.lower[k - 1], c.eta, 1e-14);
            EXPECT_NEAR(rows.upper[k], c.eta, 1e-14);
            EXPECT_NEAR(rows.diagonal[k], -2.0 * c.eta, 2e-14);
            EXPECT_NEAR(rows.residual[k], 0.0, 1e-17);  // ζ of order 1e-17·|A| at most
        }
    }
    // The spike does reach the x balance at an oblique twist, with ζ = ¼·A·sin²θ at π/4.
    TestCell cell(n);
    cell.state.tilt.assign(n, theta);
    cell.state.twist.assign(n, kQuarterTurn / 2.0);
    cell.state.flowy[4] = 1.0;
    FlowxEquation eq;
    const Rows rows = evaluate(eq, &cell.state);
    EXPECT_NEAR(rows.residual[3], 0.25 * a * s2, 1e-15);
    EXPECT_NEAR(rows.residual[4], -0.5 * a * s2, 1e-15);
}

// Each link takes its viscosities at the mean tilt and twist of its two nodes:
// a director alternating between two orientations from node to node gives the
// system of the uniform director at their mean.
TEST(FlowEquations, LinksUseTheMeanOfTheirNodes) {
    const uint64_t n = 10;
    const double tilt_a = 0.3, tilt_b = 1.4;
    for (Kind kind : {Kind::flowx, Kind::flowx_xz, Kind::flowy}) {
        FlowCell alternating(n);
        FlowCell uniform(n);
        for (uint64_t i = 0; i < n; ++i) {
            alternating.cell.state.tilt[i] = i % 2 ? tilt_b : tilt_a;
            alternating.cell.state.twist[i] = i % 2 ? kQuarterTurn : 0.0;
        }
        uniform.cell.state.tilt.assign(n, (tilt_a + tilt_b) / 2.0);
        uniform.cell.state.twist.assign(n, kQuarterTurn / 2.0);
        auto eq = make(kind);
        expect_close(evaluate(*eq, &alternating.cell.state), evaluate(*eq, &uniform.cell.state));
    }
}

// A director that has not moved since the previous time level drives no flow:
// the time step assembles exactly the static system.
TEST(FlowEquations, DirectorAtRestHasNoRotationTerm) {
    for (Kind kind : {Kind::flowx, Kind::flowx_xz, Kind::flowy}) {
        FlowCell cell(11);
        cell.before.tilt = cell.cell.state.tilt;
        cell.before.twist = cell.cell.state.twist;
        auto eq = make(kind);
        const Rows stat = evaluate(*eq, &cell.cell.state);
        expect_identical(evaluate(*eq, cell.time_step()), stat);
    }
}

// The rotation term of row k is r·(S_{k+1} − S_{k−1})/(2Δt), S being the stress
// α2·n_z·Δn_i + α3·n_i·Δn_z of the director n = (sinθ cosφ, sinθ sinφ, cosθ),
// with Δn the change of the director vector over the step. For a small change
// this agrees with the angle form to first order in the change.
TEST(FlowEquations, RotationTermIsTheDirectorStress) {
    const uint64_t n = 13;
    for (Kind kind : {Kind::flowx, Kind::flowx_xz, Kind::flowy}) {
        SCOPED_TRACE(make(kind)->name());
        FlowCell cell(n);
        State& s = cell.cell.state;
        if (kind == Kind::flowx_xz) s.twist.assign(n, 0.0);
        s.flowx.assign(n, 0.0);
        s.flowy.assign(n, 0.0);
        cell.cell.drive.dpdx = cell.cell.drive.dpdy = 0.0;
        // A change of about 1e-5 rad from the previous level.
        cell.before.tilt = s.tilt;
        cell.before.twist = s.twist;
        std::vector<double> dtheta(n), dphi(n);
        random_profile(dtheta, 0.0, 1e-5, 21);
        random_profile(dphi, 0.0, 1e-5, 22);
        for (uint64_t i = 0; i < n; ++i) {
            cell.before.tilt[i] -= dtheta[i];
            if (kind != Kind::flowx_xz) cell.before.twist[i] -= dphi[i];
        }
        const Parameters& p = cell.cell.parameters;
        std::vector<double> stress(n);
        for (uint64_t j = 0; j < n; ++j) {
            auto director = [](double t, double f) {
                return std::vector<double>{std::sin(t) * std::cos(f), std::sin(t) * std::sin(f),
                                           std::cos(t)};
            };
            const auto now = director(s.tilt[j], s.twist[j]);
            const auto then = director(cell.before.tilt[j], cell.before.twist[j]);
            const int c = kind == Kind::flowy ? 1 : 0;
            stress[j] = p.alpha2 * now[2] * (now[c] - then[c]) +
                        p.alpha3 * now[c] * (now[2] - then[2]);
        }
        const double dt = s.time - cell.before.time;
        const double r = p.thickness / static_cast<double>(n);
        auto eq = make(kind);
        const Rows rows = evaluate(*eq, cell.time_step());
        double scale = 0.0;
        for (uint64_t k = 1; k + 1 < n; ++k) {
            scale = std::fmax(scale, std::fabs(r * (stress[k + 1] - stress[k - 1]) / (2.0 * dt)));
        }
        ASSERT_GT(scale, 0.0);
        for (uint64_t k = 1; k + 1 < n; ++k) {
            const double expected = r * (stress[k + 1] - stress[k - 1]) / (2.0 * dt);
            EXPECT_NEAR(rows.residual[k], expected, 1e-3 * scale) << "row " << k;
        }
    }
}

// The residual is linear in the own velocity, so a central difference gives the
// Jacobian up to rounding: every column, every row, off-band entries included.
TEST(FlowEquations, JacobianMatchesFiniteDifferences) {
    const uint64_t n = 9;
    for (Kind kind : {Kind::flowx, Kind::flowx_xz, Kind::flowy}) {
        SCOPED_TRACE(make(kind)->name());
        FlowCell cell(n);
        State* s = cell.time_step();
        auto eq = make(kind);
        const Rows rows = evaluate(*eq, s);
        for (double v : rows.residual) ASSERT_TRUE(std::isfinite(v));
        for (double v : rows.lower) ASSERT_TRUE(std::isfinite(v));
        for (double v : rows.upper) ASSERT_TRUE(std::isfinite(v));
        for (double v : rows.diagonal) ASSERT_TRUE(std::isfinite(v));
        const double step = 1e-6;
        for (uint64_t j = 0; j < n; ++j) {
            const double keep = own_field(kind, *s)[j];
            own_field(kind, *s)[j] = keep + step;
            const Rows plus = evaluate(*eq, s);
            own_field(kind, *s)[j] = keep - step;
            const Rows minus = evaluate(*eq, s);
            own_field(kind, *s)[j] = keep;
            for (uint64_t i = 0; i < n; ++i) {
                const double fd = (plus.residual[i] - minus.residual[i]) / (2.0 * step);
                double jac = 0.0;
                if (i == j) jac = rows.diagonal[i];
                if (j == i + 1) jac = rows.upper[i];
                if (i == j + 1) jac = rows.lower[j];
                EXPECT_NEAR(fd, jac, 1e-7 * (std::fabs(jac) + 1e-2))
                    << "row " << i << ", column " << j;
            }
        }
    }
}

// Viscous dissipation is a quadratic form in the shear rates, so the operator on
// (vx, vy) is symmetric: the x row k reacts to vy at node k+1 as the y row k+1
// reacts to vx at node k, and each balance couples its neighbours alike. The
// residual is linear in the other velocity too, so differences give it exactly.
TEST(FlowEquations, CoupledViscousOperatorIsSymmetric) {
    const uint64_t n = 10;
    FlowCell cell(n);
    State& s = cell.cell.state;
    FlowxEquation x_balance;
    FlowyEquation y_balance;
    auto response = [&](Equation& eq, std::vector<double>& field, uint64_t row, uint64_t node) {
        const double step = 1e-6;
        const double keep = field[node];
        field[node] = keep + step;
        const double plus = evaluate(eq, &s).residual[row];
        field[node] = keep - step;
        const double minus = evaluate(eq, &s).residual[row];
        field[node] = keep;
        return (plus - minus) / (2.0 * step);
    };
    const Rows x_rows = evaluate(x_balance, &s);
    const Rows y_rows = evaluate(y_balance, &s);
    double largest = 0.0;
    for (uint64_t k = 1; k + 2 < n; ++k) {
        EXPECT_EQ(x_rows.upper[k], x_rows.lower[k]);
        EXPECT_EQ(y_rows.upper[k], y_rows.lower[k]);
        const double xy = response(x_balance, s.flowy, k, k + 1);
        const double yx = response(y_balance, s.flowx, k + 1, k);
        EXPECT_NEAR(xy, yx, 1e-9 * std::fabs(x_rows.upper[k])) << "link " << k;
        largest = std::fmax(largest, std::fabs(xy));
    }
    EXPECT_GT(largest, 1e-4);  // the twisted director does couple the two flows
}

// One Newton step sets both wall velocities exactly, also on a two-node grid
// that has only the wall rows.
TEST(FlowEquations, NewtonStepSetsWallVelocities) {
    for (uint64_t n : {2u, 6u}) {
        for (Kind kind : {Kind::flowx, Kind::flowx_xz, Kind::flowy}) {
            FlowCell cell(n);
            Parameters& p = cell.cell.parameters;
            p.flowx_0 = 1.5e-6;
            p.flowx_d = -2.5e-6;
            p.flowy_0 = 3.5e-6;
            p.flowy_d = -4.5e-6;
            const bool y = kind == Kind::flowy;
            State* s = cell.time_step();
            TriDiagWorkSpace w(static_cast<int32_t>(n));
            auto eq = make(kind);
            tri_newton(eq.get(), s, &w);
            EXPECT_DOUBLE_EQ(own_field(kind, *s)[0], y ? p.flowy_0 : p.flowx_0);
            EXPECT_DOUBLE_EQ(own_field(kind, *s)[n - 1], y ? p.flowy_d : p.flowx_d);
        }
    }
}

}  // namespace

#include "equations/twist_equation.h"
#include "equations/flowy_equation.h"
#include "equations/flowx_equation.h"
#include "equations/tilt_equation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "equations/equation.h"
#include "equations/twist_links.h"
#include "solver/newton.h"
#include "solver/tridiag.h"
#include "steady_torque.h"

namespace {

constexpr double kPiTest = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Residual and Jacobian bands of one evaluation. The arrays start as NaN, so an
// entry that evaluate forgets to write shows up in every comparison.
struct System {
    std::vector<double> residual, lower, upper, diagonal;
    explicit System(uint64_t n)
        : residual(n, kNaN), lower(n - 1, kNaN), upper(n - 1, kNaN), diagonal(n, kNaN) {}
};

System evaluate(TwistEquation& eq, State* s) {
    System sys(s->size);
    eq.evaluate(sys.residual, sys.lower, sys.upper, sys.diagonal, s);
    return sys;
}

void linear_twist(std::vector<double>& twist, double from, double to) {
    const double span = static_cast<double>(twist.size() - 1);
    for (size_t i = 0; i < twist.size(); ++i) {
        twist[i] = from + (to - from) * static_cast<double>(i) / span;
    }
}

// A smooth random director and flow on a cell of n nodes: tilt between about
// 0.4 and 1.6 rad, twist winding from twist_0 to twist_d with small ripples
// (neighbour steps well below π/2), and flows whose torque is of order one.
void random_director(State& s, uint32_t seed, bool with_flow) {
    const Parameters& p = *s.parameters;
    random_profile(s.tilt, 1.0, 0.4, seed);
    std::vector<double> ripple(s.size);
    random_profile(ripple, 0.0, 0.3, seed + 1);
    linear_twist(s.twist, p.twist_0, p.twist_d);
    for (uint64_t i = 0; i < s.size; ++i) s.twist[i] += ripple[i];
    if (with_flow) {
        random_profile(s.flowx, 0.0, 2e-3, seed + 2);
        random_profile(s.flowy, 0.0, 2e-3, seed + 3);
    } else {
        s.flowx.assign(s.size, 0.0);
        s.flowy.assign(s.size, 0.0);
    }
}

// ---------------------------------------------------------------------------
// Jacobian against central differences of the residual in the twist.

struct JacobianCase {
    const char* label;
    bool transient;
    bool with_flow;
    double chiral_qd = 0.0;    // q0·d
    double anchoring_0 = 0.0;  // azimuthal anchoring strengths, J/m²
    double anchoring_d = 0.0;
    uint64_t nodes = 14;
    bool lateral = false;  // an in-plane field (E_x, E_y) beside a vertical potential
};

void PrintTo(const JacobianCase& c, std::ostream* os) { *os << c.label; }

class TwistJacobian : public ::testing::TestWithParam<JacobianCase> {};

TEST_P(TwistJacobian, BandsMatchCentralDifferences) {
    const JacobianCase c = GetParam();
    const uint64_t n = c.nodes;
    Parameters p = test_parameters();
    p.twist_0 = 0.2;
    p.twist_d = 1.9;
    // Strengths of 1e-5 to 3e-5 J/m² make the anchoring torque r·W/K11 of
    // the order of the wall's twist stiffness on this grid.
    p.chiral_q0 = c.chiral_qd / p.thickness;
    p.twist_anchoring_0 = c.anchoring_0;
    p.twist_anchoring_d = c.anchoring_d;
    Drive drive;
    if (c.lateral) {
        // Drops r·E of order 0.1–1 V against vertical drops of about 1 V: the
        // dielectric torque is of the order of the elastic one.
        drive.field_x = 6.0e5;
        drive.field_y = -4.0e5;
    }
    Geometry g(n, p.thickness);
    TwistEquation eq;

    for (uint32_t seed : {3u, 17u, 101u}) {
        State previous(n, &p, &g, &drive);
        random_director(previous, seed + 50, c.with_flow);
        // Time step chosen so that the time coefficient r²γ1/(Δt·K) is of order one.
        std::unique_ptr<State> s(c.transient ? new State(&previous, 1e-3, &p, &g)
                                             : new State(n, &p, &g, &drive));
        random_director(*s, seed, c.with_flow);
        if (c.lateral) random_profile(s->volt_ac, 1.0, 2.0, seed + 7);
        ASSERT_EQ(s->transient, c.transient);

        const System sys = evaluate(eq, s.get());
        const double h = 1e-6;
        for (uint64_t j = 0; j < n; ++j) {
            const double keep = s->twist[j];
            s->twist[j] = keep + h;
            const System plus = evaluate(eq, s.get());
            s->twist[j] = keep - h;
            const System minus = evaluate(eq, s.get());
            s->twist[j] = keep;
            for (uint64_t i = 0; i < n; ++i) {
                const double fd = (plus.residual[i] - minus.residual[i]) / (2.0 * h);
                double expected = 0.0;  // outside the band
                bool exact = true;
                if (i == j) {
                    expected = sys.diagonal[i];
                    // The flow part of an interior diagonal is a one-sided
                    // stabilisation, not the derivative.
                    exact = !(c.with_flow && i > 0 && i + 1 < n);
                } else if (i + 1 == j) {
                    expected = sys.upper[i];
                } else if (i == j + 1) {
                    expected = sys.lower[j];
                }
                if (!exact) continue;
                EXPECT_NEAR(fd, expected, 1e-7 * (1.0 + std::fabs(expected)))
                    << c.label << " seed " << seed << " row " << i << " column " << j;
            }
        }
        for (uint64_t i = 0; i < n; ++i) {
            EXPECT_TRUE(std::isfinite(sys.residual[i])) << c.label << " row " << i;
            EXPECT_TRUE(std::isfinite(sys.diagonal[i])) << c.label << " row " << i;
        }
        // The stabilised diagonal only ever strengthens the static part (the
        // lateral field's exact derivative may weaken it: a field across the
        // director destabilises it).
        if (!c.lateral) {
            for (uint64_t i = 1; i + 1 < n; ++i) EXPECT_LE(sys.diagonal[i], -2.0) << c.label;
        }
    }
}

// The chiral torque of the interior rows depends on the tilt alone, so it
// must leave their bands unchanged; the weak azimuthal plate rows couple the
// plate twist to its neighbour.
INSTANTIATE_TEST_SUITE_P(
    Profiles, TwistJacobian,
    ::testing::Values(JacobianCase{"static", false, false},
                      JacobianCase{"static with flow", false, true},
                      JacobianCase{"transient", true, false},
                      JacobianCase{"transient with flow", true, true},
                      JacobianCase{"chiral static", false, false, 2.0},
                      JacobianCase{"chiral transient with flow", true, true, -3.0},
                      JacobianCase{"weak azimuthal static", false, false, 0.0, 1e-5, 3e-5},
                      JacobianCase{"weak azimuthal chiral transient", true, false, 2.5, 2e-5, 1e-5},
                      JacobianCase{"weak bottom chiral with flow", false, true, -2.0, 1e-5, 0.0},
                      JacobianCase{"weak top chiral transient with flow", true, true, 2.0, 0.0,
                                   3e-5},
                      JacobianCase{"two nodes weak azimuthal chiral", false, false, 2.0, 1e-5,
                                   3e-5, 2},
                      JacobianCase{"static lateral field", false, false, 0.0, 0.0, 0.0, 14, true},
                      JacobianCase{"transient lateral field", true, false, 0.0, 0.0, 0.0, 14,
                                   true},
                      JacobianCase{"transient with flow lateral field", true, true, 0.0, 0.0,
                                   0.0, 14, true},
                      JacobianCase{"chiral weak azimuthal lateral field", true, false, 2.0, 1e-5,
                                   3e-5, 14, true}),
    [](const ::testing::TestParamInfo<JacobianCase>& info) {
        // The label in upper camel case.
        std::string name;
        bool upper = true;
        for (const char* ch = info.param.label; *ch != '\0'; ++ch) {
            if (*ch == ' ') {
                upper = true;
            } else {
                name += upper ? static_cast<char>(std::toupper(*ch)) : *ch;
                upper = false;
            }
        }
        return name;
    });

// The time term pulls towards the previous twist with the same coefficient that
// it adds to the diagonal: ∂F_i/∂φ⁻_i = −(diagonal_transient − diagonal_static).
TEST(TwistTimeTerm, PullsTowardsPreviousTwistWithDiagonalCoefficient) {
    const uint64_t n = 12;
    Parameters p = test_parameters();
    p.twist_d = 1.5707963267948966;
    Geometry g(n, p.thickness);
    TwistEquation eq;

    State previous(n, &p, &g);
    random_director(previous, 7, true);
    State next(&previous, 2e-3, &p, &g);
    random_director(next, 8, true);
    State still(next);
    still.transient = false;
    still.previous = nullptr;

    const System stat = evaluate(eq, &still);
    const System base = evaluate(eq, &next);
    std::vector<double> shift(n);
    random_profile(shift, 0.05, 0.02, 9);
    for (uint64_t i = 0; i < n; ++i) previous.twist[i] += shift[i];
    const System moved = evaluate(eq, &next);

    for (uint64_t i = 1; i + 1 < n; ++i) {
        const double tau = -(base.diagonal[i] - stat.diagonal[i]);
        EXPECT_GT(tau, 0.0) << i;
        EXPECT_NEAR(moved.residual[i] - base.residual[i], tau * shift[i],
                    1e-12 * (1.0 + std::fabs(tau))) << i;
        // At the previous twist itself the time term vanishes.
        EXPECT_NEAR(base.residual[i] - stat.residual[i], tau * (previous.twist[i] - shift[i] -
                                                                next.twist[i]),
                    1e-12 * (1.0 + std::fabs(tau))) << i;
    }
    // The plates hold the twist in a time step as in a static solve.
    for (uint64_t i : {uint64_t{0}, n - 1}) {
        EXPECT_EQ(moved.residual[i], stat.residual[i]);
        EXPECT_EQ(moved.diagonal[i], 1.0);
    }
}

// Under a uniform director every elastic term vanishes, and each row is the
// continuum torque of the flow shear and of the twist rate, times r²/(K11·ĝ),
// with the equation's spacing r = d/N.
struct UniformCase {
    const char* label;
    double tilt, twist;
    double shear_x, shear_y;  // ∂vx/∂z, ∂vy/∂z, 1/s
    double dt, twist_step;    // time step and φ − φ⁻ (dt = 0: static)
};

TEST(TwistTorque, UniformDirectorFeelsShearAndRotationalViscosity) {
    const UniformCase cases[] = {
        {"shear along y", 1.2, 0.3, 0.0, 300.0, 0.0, 0.0},
        {"shear along x", 0.7, 1.1, 250.0, 0.0, 0.0, 0.0},
        {"both shears", 1.0, -0.5, 200.0, 100.0, 0.0, 0.0},
        {"twist rate", 0.9, 0.2, 0.0, 0.0, 5e-4, 0.05},
        {"twist rate, planar", 1.5707963267948966, 0.2, 0.0, 0.0, 5e-4, -0.02},
    };
    const uint64_t n = 10;
    TwistEquation eq;
    for (const UniformCase& c : cases) {
        Parameters p = test_parameters();
        Geometry g(n, p.thickness);
        const double r = p.thickness / static_cast<double>(n);
        State previous(n, &p, &g);
        previous.tilt.assign(n, c.tilt);
        previous.twist.assign(n, c.twist - c.twist_step);
        std::unique_ptr<State> s(c.dt > 0.0 ? new State(&previous, c.dt, &p, &g)
                                            : new State(n, &p, &g));
        s->tilt.assign(n, c.tilt);
        s->twist.assign(n, c.twist);
        for (uint64_t i = 0; i < n; ++i) {
            s->flowx[i] = c.shear_x * r * static_cast<double>(i);
            s->flowy[i] = c.shear_y * r * static_cast<double>(i);
        }
        const double st = std::sin(c.tilt), ct = std::cos(c.tilt);
        const double stiffness = st * st * (p.k22 * st * st + p.k33 * ct * ct);
        double torque = -p.alpha2 * st * ct *
                        (std::cos(c.twist) * c.shear_y - std::sin(c.twist) * c.shear_x);
        if (c.dt > 0.0) torque -= (p.alpha3 - p.alpha2) * st * st * c.twist_step / c.dt;
        const double expected = torque * r * r / stiffness;
        ASSERT_GT(std::fabs(expected), 0.1) << c.label;  // a torque the rows must see
        const System sys = evaluate(eq, s.get());
        for (uint64_t i = 1; i + 1 < n; ++i) {
            EXPECT_NEAR(sys.residual[i], expected, 1e-11 * std::fabs(expected))
                << c.label << " row " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Twist counts modulo π: the folded second difference.

TEST(TwistFold, JumpOfPiAddsNoTorque) {
    const uint64_t n = 10;
    const uint64_t jump = 5;  // nodes jump … n−1 carry φ + π
    TestCell cell(n);
    State& s = cell.state;
    TwistEquation eq;
    s.tilt.assign(n, 0.9);
    for (uint64_t i = 0; i < n; ++i) s.twist[i] = 0.4 + (i >= jump ? kPiTest : 0.0);
    const System sys = evaluate(eq, &s);
    for (uint64_t i = 1; i + 1 < n; ++i) EXPECT_NEAR(sys.residual[i], 0.0, 1e-14) << i;
}

// The first difference multiplying the stiffness gradient counts the same
// shifted steps as the second difference: under a varying tilt, a π jump in an
// otherwise uniform twist adds no torque in the rows next to it (it used to
// leave ℓ_i·π there, a torque that held wound twist profiles in place).
TEST(TwistFold, StiffnessGradientTermSeesTheShiftedJump) {
    const uint64_t n = 10;
    const uint64_t jump = 5;
    for (const double turn : {kPiTest, 2.0 * kPiTest, -3.0 * kPiTest}) {
        TestCell cell(n);
        State& s = cell.state;
        TwistEquation eq;
        linear_twist(s.tilt, 0.3, 0.7);  // a tilt ramp, so ℓ ≠ 0 in every row
        for (uint64_t i = 0; i < n; ++i) s.twist[i] = 0.4 + (i >= jump ? turn : 0.0);
        const System sys = evaluate(eq, &s);
        for (uint64_t i = 1; i + 1 < n; ++i) {
            EXPECT_NEAR(sys.residual[i], 0.0, 1e-13) << "jump " << turn << " row " << i;
        }
        // The case is not trivial: both rows next to the jump have a real ℓ.
        EXPECT_GT(std::fabs(sys.upper[jump - 1] - 1.0), 1e-3);
        EXPECT_GT(std::fabs(sys.upper[jump] - 1.0), 1e-3);
    }
}

// The rows see directors, not angle pairs: a twisted profile near the normal,
// with flow, written once plainly and once with some nodes as (−θ, φ + π) (the
// same director across the normal) and some as (θ, φ + 2π), gives the same
// twist rows and the same flow rows, and tilt rows that change sign exactly
// where the tilt was written reversed.
TEST(TwistFold, SameDirectorInAnotherRepresentationGivesTheSameRows) {
    // Achiral, and chiral of either sense: the chiral torques are odd in the
    // twist rate and in sin 2θ, so they too must follow the director.
    for (const double qd : {0.0, 2.5, -2.5}) {
        SCOPED_TRACE(testing::Message() << "q0·d = " << qd);
        const uint64_t n = 12;
        Parameters chiral = test_parameters();
        chiral.chiral_q0 = qd / chiral.thickness;
        TestCell plain_cell(n, chiral);
        State& a = plain_cell.state;
        random_profile(a.tilt, 0.3, 0.15, 51);
        random_profile(a.twist, 0.6, 0.5, 52);
        random_profile(a.flowx, 0.0, 2e-3, 53);
        random_profile(a.flowy, 0.0, 2e-3, 54);
        random_profile(a.volt_ac, 1.0, 0.5, 55);
        TestCell written_cell(n, chiral);
        State& b = written_cell.state;
        b.tilt = a.tilt;
        b.twist = a.twist;
        b.flowx = a.flowx;
        b.flowy = a.flowy;
        b.volt_ac = a.volt_ac;
        std::vector<double> sign(n, 1.0);
        for (uint64_t i : {uint64_t{3}, uint64_t{4}, uint64_t{8}}) {
            b.tilt[i] = -a.tilt[i];
            b.twist[i] = a.twist[i] + kPiTest;
            sign[i] = -1.0;
        }
        b.twist[6] = a.twist[6] - 2.0 * kPiTest;

        TwistEquation twist;
        const System ta = evaluate(twist, &a);
        const System tb = evaluate(twist, &b);
        TiltEquation tilt;
        FlowxEquation flowx;
        FlowyEquation flowy;
        for (uint64_t i = 1; i + 1 < n; ++i) {
            EXPECT_NEAR(tb.residual[i], ta.residual[i], 1e-10 * (1.0 + std::fabs(ta.residual[i])))
                << "twist row " << i;
            EXPECT_NEAR(reference::steady_torque(&b, i, 0, true),
                        sign[i] * reference::steady_torque(&a, i, 0, true), 1e-12)
                << "tilt row " << i;
        }
        for (Equation* eq : std::vector<Equation*>{&tilt, &flowx, &flowy}) {
            std::vector<double> ra(n), la(n), ua(n), da(n), rb(n), lb(n), ub(n), db(n);
            eq->evaluate(ra, la, ua, da, &a);
            eq->evaluate(rb, lb, ub, db, &b);
            const bool is_tilt = eq == &tilt;
            for (uint64_t i = 1; i + 1 < n; ++i) {
                const double si = is_tilt ? sign[i] : 1.0;
                EXPECT_NEAR(rb[i], si * ra[i], 1e-12 * (1.0 + std::fabs(ra[i])))
                    << eq->name() << " row " << i;
                // The tilt Jacobian's flow part leaves out the cos φ factor of the
                // torque, so only the flow rows' Jacobian is compared.
                if (!is_tilt) {
                    EXPECT_NEAR(db[i], da[i], 1e-12 * (1.0 + std::fabs(da[i])))
                        << eq->name() << " row " << i;
                }
            }
        }
    }
}

struct LinearCase {
    uint64_t n;
    double twist_0, twist_d, tilt;
};

// A linear twist from plate to plate under a uniform tilt, without flow, is a
// static solution, up to steps of exactly π/2.
TEST(TwistFold, LinearTwistIsStationary) {
    const LinearCase cases[] = {
        {11, 0.0, 1.5707963267948966, 1.5697963267948966},  // 90° cell, small pretilt
        {7, 0.3, -2.0, 0.7},
        {5, 0.0, 2.0 * kPiTest, 1.2},  // steps of exactly π/2
        {4, 1.0, 1.0 + 1.5 * kPiTest, 0.5},
        {2, 0.0, 1.0, 0.3},
    };
    TwistEquation eq;
    for (const LinearCase& c : cases) {
        Parameters p = test_parameters();
        p.twist_0 = c.twist_0;
        p.twist_d = c.twist_d;
        TestCell cell(c.n, p);
        State& s = cell.state;
        s.tilt.assign(c.n, c.tilt);
        linear_twist(s.twist, c.twist_0, c.twist_d);
        const System sys = evaluate(eq, &s);
        for (uint64_t i = 0; i < c.n; ++i) {
            EXPECT_NEAR(sys.residual[i], 0.0, 1e-14) << "n " << c.n << " to " << c.twist_d
                                                     << " row " << i;
        }
    }
}

// Where the director stands along the normal the twist has no stiffness: the
// floor keeps the row finite and it reduces to the folded second difference.
TEST(TwistFold, NormalDirectorReducesToSecondDifference) {
    const uint64_t n = 9;
    const uint64_t k = 4;
    TestCell cell(n);
    State& s = cell.state;
    TwistEquation eq;
    random_profile(s.tilt, 0.8, 0.3, 31);
    s.tilt[k] = 0.0;
    random_profile(s.twist, 0.5, 0.5, 32);
    random_profile(s.flowx, 0.0, 2e-3, 33);
    random_profile(s.flowy, 0.0, 2e-3, 34);
    const System sys = evaluate(eq, &s);
    const double second = std::asin(std::sin(s.twist[k - 1] - s.twist[k])) +
                          std::asin(std::sin(s.twist[k + 1] - s.twist[k]));
    EXPECT_NEAR(sys.residual[k], second, 1e-15);
    EXPECT_EQ(sys.lower[k - 1], 1.0);
    EXPECT_EQ(sys.upper[k], 1.0);
    EXPECT_EQ(sys.diagonal[k], -2.0);
    // Its neighbours carry flow torque and stiffness gradient, so the row above
    // is no plain second difference.
    const double next = std::asin(std::sin(s.twist[k] - s.twist[k + 1])) +
                        std::asin(std::sin(s.twist[k + 2] - s.twist[k + 1]));
    EXPECT_GT(std::fabs(sys.residual[k + 1] - next), 1e-3);
}

// ---------------------------------------------------------------------------
// Plates and change measure.

TEST(TwistPlates, OneNewtonStepSetsThePlateTwist) {
    for (uint64_t n : {uint64_t{2}, uint64_t{9}}) {
        Parameters p = test_parameters();
        p.twist_0 = -0.4;
        p.twist_d = 1.3;
        TestCell cell(n, p);
        random_director(cell.state, 41, true);
        cell.state.twist[0] = 2.0;
        cell.state.twist[n - 1] = -1.0;
        const std::vector<double> tilt = cell.state.tilt;
        TwistEquation eq;
        TriDiagWorkSpace w(static_cast<int32_t>(n));
        tri_newton(&eq, &cell.state, &w);
        EXPECT_DOUBLE_EQ(cell.state.twist[0], -0.4) << n;
        EXPECT_DOUBLE_EQ(cell.state.twist[n - 1], 1.3) << n;
        EXPECT_EQ(cell.state.tilt, tilt) << n;  // the tilt is only a coefficient
    }
}

// A weakly anchored plate row reads the plate's director, not its angle pair:
// in the plane of the plates (φ + π, π/2) is the same nematic director as
// (φ, π/2), and the plate link is read with the half turn taken off, so the
// rows are the same (the anchoring torque sin 2δ has period π as well).
TEST(TwistPlates, WeakAzimuthalRowsReadThePlateDirector) {
    const uint64_t n = 9;
    Parameters p = test_parameters();
    p.tilt_0 = p.tilt_d = kHalfPiTest;
    p.twist_0 = 0.1;
    p.twist_d = 1.4;
    p.twist_anchoring_0 = 2e-5;
    p.twist_anchoring_d = 3e-5;
    p.chiral_q0 = 2.0 / p.thickness;
    TestCell a_cell(n, p), b_cell(n, p);
    State& a = a_cell.state;
    State& b = b_cell.state;
    random_profile(a.tilt, 1.2, 0.3, 61);
    a.tilt.front() = a.tilt.back() = kHalfPiTest;
    linear_twist(a.twist, 0.3, 1.2);
    b.tilt = a.tilt;
    b.twist = a.twist;
    b.twist.front() += kPiTest;
    b.twist.back() -= kPiTest;
    TwistEquation eq;
    const System sa = evaluate(eq, &a);
    const System sb = evaluate(eq, &b);
    for (uint64_t i : {uint64_t{0}, n - 1}) {
        EXPECT_NEAR(sb.residual[i], sa.residual[i], 1e-12) << "row " << i;
        EXPECT_NEAR(sb.diagonal[i], sa.diagonal[i], 1e-12) << "row " << i;
    }
    EXPECT_NEAR(sb.upper[0], sa.upper[0], 1e-12);
    EXPECT_NEAR(sb.lower[n - 2], sa.lower[n - 2], 1e-12);
    // Not trivially so: the plates are off their easy azimuths and the rows
    // carry a torque.
    EXPECT_GT(std::fabs(sa.residual[0]), 1e-3);
    EXPECT_GT(std::fabs(sa.residual[n - 1]), 1e-3);
}

TEST(TwistPlates, UpdateSubtractsWithoutFolding) {
    TestCell cell(4);
    cell.state.twist = {0.0, 1.0, 2.0, 3.0};
    const std::vector<double> tilt = cell.state.tilt;
    std::vector<double> x = {-4.0, 0.5, -1.0, 10.0};
    TwistEquation eq;
    eq.update(x, &cell.state);
    EXPECT_EQ(cell.state.twist, (std::vector<double>{4.0, 0.5, 3.0, -7.0}));
    EXPECT_EQ(cell.state.tilt, tilt);
    EXPECT_EQ(eq.name(), "twist equation");
}

struct DifferenceCase {
    const char* label;
    std::vector<double> tilt_a, tilt_b, twist_a, twist_b;
    double expected;
};

TEST(TwistDifference, WeightsTwistChangeByInPlaneDirector) {
    const double h = 1.5707963267948966;
    const std::vector<DifferenceCase> cases = {
        // Changes only where the director is along the normal count for nothing.
        {"normal director", {0.0, h, 0.0}, {0.0, h, 0.0}, {0.3, 0.5, 0.1}, {1.3, 0.5, -2.0}, 0.0},
        // A planar director weighs 1: the plain relative change 1/(1 + 9 + 25).
        {"planar", {h, h, h}, {h, h, h}, {0.0, 1.0, 2.0}, {1.0, 2.0, 3.0}, 3.0 / 35.0},
        // Mean of the two sines: (1 + ½)/2 = 0.75, squared into the numerator.
        {"mean sine", {h, h}, {kPiTest / 6.0, h}, {1.0, 2.0}, {2.0, 2.0}, 0.5625 / 25.0},
        // Twist near zero in both States: absolute measure.
        {"near zero", {h, h}, {h, h}, {1e-5, -2e-5}, {3e-5, 0.0}, 8e-10},
    };
    TwistEquation eq;
    for (const DifferenceCase& c : cases) {
        const uint64_t n = c.tilt_a.size();
        TestCell a(n), b(n);
        a.state.tilt = c.tilt_a;
        b.state.tilt = c.tilt_b;
        a.state.twist = c.twist_a;
        b.state.twist = c.twist_b;
        EXPECT_NEAR(eq.difference(&a.state, &b.state), c.expected, 1e-15 + 1e-12 * c.expected)
            << c.label;
    }
}

// Which representation a link is read in. A solve keeps the one it holds (here
// the one nearest the link's step at the previous level) while the step stays
// within a quarter turn plus the solve's width of it, and takes the nearest
// one beyond; a level without memory takes the nearest one. Every reading is exactly one representation:
// just past a quarter turn the neighbour is never read as if it were aligned
// (a step and tilt half-way between two representations).
TEST(TwistLinkReading, HoldsThePreviousRepresentationUpToTheHoldWidth) {
    const double q = kHalfPiTest, hold = twist_links::kSolveWidth, e = 1e-6;
    const struct {
        const char* what;
        double before, now, turns;
    } cases[] = {
        {"static, inside", q - e, q - e, 0.0},
        {"static, just past", q + e, q + e, 1.0},
        {"static, just past below", -q - e, -q - e, -1.0},
        {"static, a turn past", 3.0 * q + e, 3.0 * q + e, 2.0},
        {"inside before, just past", q - 0.05, q + kPiTest / 512.0, 0.0},
        {"inside before, at the hold edge", q - 0.05, q + hold - e, 0.0},
        {"inside before, past the hold", q - 0.05, q + hold + e, 1.0},
        {"inside before, past the hold below", -q + 0.05, -q - hold - e, -1.0},
        {"past before, back inside", q + 0.05, q - kPiTest / 512.0, 1.0},
        {"past before, at the hold edge", q + 0.05, q - hold + e, 1.0},
        {"past before, past the hold", q + 0.05, q - hold - e, 0.0},
        {"a turn past before, back", 3.0 * q + 0.05, 3.0 * q - hold + e, 2.0},
    };
    const double tilt[] = {0.04, 0.07};  // near the normal
    const double tilt_j = tilt[1];
    for (const auto& c : cases) {
        // Node 0 sees node 1 through link 0, held from the previous level's step.
        const double twist[] = {0.3, 0.3 + c.now};
        const double held[] = {twist_links::nearest_turns((0.2 + c.before) - 0.2)};
        const twist_links::Neighbour nb = twist_links::Links(twist, held).above(tilt, 0);
        const bool odd = std::fabs(std::fmod(c.turns, 2.0)) == 1.0;
        EXPECT_EQ(nb.step, (0.3 + c.now - 0.3) - c.turns * kPiTest) << c.what;
        EXPECT_EQ(nb.tilt, odd ? -tilt_j : tilt_j) << c.what;
        EXPECT_EQ(nb.sign, odd ? -1.0 : 1.0) << c.what;
        EXPECT_EQ(nb.shifted, c.turns != 0.0) << c.what;
    }
}

// A link has one reading, which both its nodes see: node i+1 sees node i at
// the opposite step and with the same parity of half turns (the same
// director, not a reversed one on one side only), also where the step lies at
// an odd number of quarter turns and the nearest representation is a tie
// (floor(d/π + ½) of −d is not the negative of that of d there), in a static
// solve and in a time step that holds the representation or leaves it.
TEST(TwistLinkReading, BothEndsOfALinkReadOneRepresentation) {
    const double tilt[] = {0.3, 0.5};
    const struct {
        const char* what;
        double now, before;
        bool held;
    } cases[] = {
        {"static, three quarter turns (tie)", 1.5 * kPiTest, 0.0, false},
        {"static, minus five quarter turns (tie)", -2.5 * kPiTest, 0.0, false},
        {"static, just past a quarter turn", kHalfPiTest + 1e-3, 0.0, false},
        {"static, a half turn", kPiTest, 0.0, false},
        {"held at a tie", 1.5 * kPiTest, 1.5 * kPiTest, true},
        {"held from a tie", 1.4 * kPiTest, 1.5 * kPiTest, true},
        {"leaves the hold at a tie", 1.5 * kPiTest, 0.0, true},
        {"held just past a quarter turn", kHalfPiTest + 0.2, kHalfPiTest - 0.1, true},
    };
    for (const auto& c : cases) {
        const double twist[] = {0.0, c.now};
        const double held[] = {twist_links::nearest_turns(c.before)};
        const twist_links::Links links(twist, c.held ? held : nullptr);
        const twist_links::Neighbour up = links.above(tilt, 0);    // node 1 from node 0
        const twist_links::Neighbour down = links.below(tilt, 1);  // node 0 from node 1
        EXPECT_EQ(down.step, -up.step) << c.what;
        EXPECT_EQ(down.sign, up.sign) << c.what;
        EXPECT_EQ(down.shifted, up.shifted) << c.what;
        EXPECT_LE(std::fabs(up.step), kHalfPiTest + twist_links::kSolveWidth) << c.what;
    }
}

// Within one time step the rows are continuous where a link's step passes a
// quarter turn (Newton sees the smooth rows of one representation there),
// whether the link lay inside or past a quarter turn at the previous level:
// twist, tilt and flow rows of a director near the normal, with flow, at steps
// just inside and just past the quarter turn.
TEST(TwistLinkReading, TimeStepRowsAreContinuousAcrossAQuarterTurn) {
    const uint64_t n = 9, jump = 5;
    Parameters p = test_parameters();
    Geometry g(n, p.thickness);
    for (const double before_step : {kHalfPiTest - 0.05, kHalfPiTest + 0.05}) {
        State previous(n, &p, &g);
        random_profile(previous.tilt, 0.08, 0.03, 61);
        random_profile(previous.flowx, 0.0, 2e-3, 62);
        random_profile(previous.flowy, 0.0, 2e-3, 63);
        for (uint64_t i = 0; i < n; ++i) previous.twist[i] = 0.3 + (i >= jump ? before_step : 0.0);
        TwistEquation twist;
        TiltEquation tilt;
        FlowxEquation flowx;
        FlowyEquation flowy;
        for (Equation* eq : std::vector<Equation*>{&twist, &tilt, &flowx, &flowy}) {
            std::vector<double> rows[2];
            const double h = 1e-8;
            for (int side = 0; side < 2; ++side) {
                State s(&previous, 1e-3, &p, &g);
                ASSERT_TRUE(s.transient);
                s.tilt = previous.tilt;
                for (uint64_t i = 0; i < n; ++i) s.tilt[i] += 0.01;
                s.flowx = previous.flowx;
                s.flowy = previous.flowy;
                const double step = kHalfPiTest + (side == 0 ? -h : h);
                for (uint64_t i = 0; i < n; ++i) s.twist[i] = 0.32 + (i >= jump ? step : 0.0);
                std::vector<double> r(n), l(n), u(n), d(n);
                eq->evaluate(r, l, u, d, &s);
                rows[side] = r;
            }
            for (uint64_t i = 1; i + 1 < n; ++i) {
                EXPECT_NEAR(rows[1][i], rows[0][i], 1e-5 * (1.0 + std::fabs(rows[0][i])))
                    << eq->name() << " row " << i << ", previous step " << before_step;
            }
        }
    }
}


// The representation a solve holds its links in is the one its State carries
// (State::links), formed when the level is built from the level before it:
// a change of that level in place afterwards (here the link across node 5
// back within a quarter turn) does not change it, and a copy of the State
// reads the same rows. The new level's step lies between the two readings
// (held: shifted; fresh: plain), so the carried representation shows in the
// rows of the twist, tilt and flow equations alike.
TEST(TwistLinkReading, HeldTurnsAreCarriedByTheState) {
    const uint64_t n = 9, jump = 5;
    Parameters p = test_parameters();
    Geometry g(n, p.thickness);
    State previous(n, &p, &g);
    random_profile(previous.tilt, 0.5, 0.2, 71);
    random_profile(previous.flowx, 0.0, 2e-3, 72);
    random_profile(previous.flowy, 0.0, 2e-3, 73);
    auto previous_step = [&](double step) {
        for (uint64_t i = 0; i < n; ++i) previous.twist[i] = 0.3 + (i >= jump ? step : 0.0);
    };
    auto level = [&]() {
        State s(&previous, 1e-3, &p, &g);
        s.tilt = previous.tilt;
        for (uint64_t i = 0; i < n; ++i) s.twist[i] = 0.3 + (i >= jump ? kHalfPiTest - 0.2 : 0.0);
        s.flowx = previous.flowx;
        s.flowy = previous.flowy;
        return s;
    };
    previous_step(kHalfPiTest + 0.3);  // one half turn held
    State held_level = level();
    previous_step(kHalfPiTest - 0.1);  // none
    State fresh_level = level();
    ASSERT_EQ(held_level.links[jump - 1], 1.0);
    ASSERT_EQ(fresh_level.links[jump - 1], 0.0);
    EXPECT_TRUE(held_level.mended);
    EXPECT_FALSE(fresh_level.mended);

    TwistEquation twist;
    TiltEquation tilt;
    FlowxEquation flowx;
    FlowyEquation flowy;
    auto rows = [&](Equation* eq, State* state) {
        std::vector<double> r(n, kNaN), l(n - 1, kNaN), u(n - 1, kNaN), d(n, kNaN);
        eq->evaluate(r, l, u, d, state);
        r.insert(r.end(), d.begin(), d.end());
        r.insert(r.end(), l.begin(), l.end());
        r.insert(r.end(), u.begin(), u.end());
        return r;
    };
    for (Equation* eq : std::vector<Equation*>{&twist, &tilt, &flowx, &flowy}) {
        for (bool inside_solve : {false, true}) {
            held_level.scratch.release();
            fresh_level.scratch.release();
            if (inside_solve) {
                held_level.scratch.open(n);
                fresh_level.scratch.open(n);
            }
            const std::vector<double> held = rows(eq, &held_level);
            const std::vector<double> now = rows(eq, &fresh_level);
            State copy = held_level;  // a copy starts with an empty scratch, and the same links
            EXPECT_EQ(held, rows(eq, &copy)) << eq->name() << (inside_solve ? ", in a solve" : "");
            EXPECT_NE(now, held) << eq->name() << (inside_solve ? ", in a solve" : "");
        }
    }
    held_level.scratch.release();
    fresh_level.scratch.release();
}

}  // namespace

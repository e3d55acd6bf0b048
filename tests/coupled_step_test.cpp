// The step that solves tilt, twist and both flows together: its Jacobian
// against a dense difference Jacobian of the same residual rows, the block
// solver against a dense solve, which lists it couples, and the passes a
// twisted release takes with it.

#include "solver/coupled_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "equations/flowx_equation.h"
#include "equations/flowx_equation_xz.h"
#include "equations/flowy_equation.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "equations/twist_equation.h"
#include "equations/volt_ac_equation.h"
#include "norvane.h"
#include "solver/block_tridiag.h"

namespace {

constexpr double kPi = 3.141592653589793;

std::vector<double>& field_of(State& s, int code) {
    switch (code) {
        case SolvedField::kTilt: return s.tilt;
        case SolvedField::kTwist: return s.twist;
        case SolvedField::kFlowx: return s.flowx;
        default: return s.flowy;
    }
}

// Owns the equations of a twisted cell with both flows, in the order the
// entry points list them.
struct TwistedList {
    FlowxEquation flowx;
    FlowyEquation flowy;
    TiltEquation tilt;
    TwistEquation twist;
    std::vector<Equation*> items{&flowx, &flowy, &tilt, &twist};
};

// A released 90° twisted cell of n nodes in a time step of dt from a level
// a little apart: smooth tilt, twist winding over the quarter turn, flows of
// a few mm/s, an AC potential across it.
struct ReleasedCell {
    TestCell cell;
    State before;
    // across: the mid-plane node is written across the normal, at −mid_tilt
    // with its twist a half turn on (the same director), and the two links
    // beside it are held with that half turn taken off.
    ReleasedCell(uint64_t n, double mid_tilt, bool across = false)
        : cell(n, twisted_parameters()), before(n, &cell.parameters, &cell.geometry, &cell.drive) {
        State& s = cell.state;
        const double span = static_cast<double>(n - 1);
        for (uint64_t i = 0; i < n; ++i) {
            const double z = static_cast<double>(i) / span;
            // A bump of the tilt down to mid_tilt at the mid-plane.
            const double bump = std::sin(kPi * z);
            s.tilt[i] = cell.parameters.tilt_0 + (mid_tilt - cell.parameters.tilt_0) * bump * bump;
            s.twist[i] = 0.5 * kPi * z + 0.05 * std::sin(3.0 * kPi * z);
            s.flowx[i] = 3e-3 * std::sin(2.0 * kPi * z) * (i > 0 && i + 1 < n);
            s.flowy[i] = -2e-3 * std::sin(2.0 * kPi * z) * (i > 0 && i + 1 < n);
            s.volt_ac[i] = 2.0 * (1.0 - z);
        }
        if (across) {
            const uint64_t mid = n / 2;
            s.tilt[mid] = -s.tilt[mid];
            s.twist[mid] += kPi;
            s.links.assign(n - 1, 0.0);
            s.links[mid - 1] = 1.0;
            s.links[mid] = -1.0;
        }
        before = s;
        for (uint64_t i = 1; i + 1 < n; ++i) {
            before.tilt[i] += 1e-3 * std::cos(static_cast<double>(i));
            before.twist[i] -= 2e-3 * std::sin(static_cast<double>(i));
        }
        before.time = 0.0;
        s.time = 2e-6;
        s.transient = true;
        s.previous = &before;
        // A drive along x, so that the flows' own source enters.
        cell.drive.dpdx = 50.0;
    }
    static Parameters twisted_parameters() {
        Parameters p = test_parameters();
        p.twist_0 = 0.0;
        p.twist_d = 0.5 * kPi;
        return p;
    }
};

// The Jacobian of the coupled step at a released twisted cell, against the
// dense Jacobian of the same residual rows by central differences, column by
// column over every field and node (4N columns).
//
// Tolerance. The step's entries are forward differences with step
// h = √ε·max(|x|, 1 rad) for angles (1.5e-8 rad here), so they carry a
// truncation error of about h/2·|∂²R| and a rounding error of about
// ε·|R|/h ≈ 1.5e-8 of the row's terms. The rows are smooth in the angles on
// the scale of the angles themselves, except the twist rows, whose
// coefficients vary as 1/θ where the director nears the normal: there the
// relative truncation error is h/θ, 3e-7 at the smallest tilt used (0.05 rad).
// The central reference, with step 1e-5 of each field's scale, errs by
// ~1e-10 relative. 2e-6 of the largest entry of the row bounds the
// difference with a margin of six over the worst case; a term missing from a
// row, or a sign or a neighbour mixed up, is of the order of the entries.
// The third state reads the mid-plane node through links held a half turn
// off (its neighbours see it at its reversed tilt), the rows of a director
// passing the normal. Entries beyond the block band must vanish exactly: a
// row that read a node two apart would show any difference there.
TEST(CoupledJacobian, MatchesADenseDifferenceJacobianAtReleasedCells) {
    struct Case {
        const char* what;
        double mid_tilt;  // rad
        bool across;
    };
    const Case cases[] = {{"tilted halfway", 0.8, false},
                          {"near the normal", 0.05, false},
                          {"across the normal, links held", 0.05, true}};
    const uint64_t n = 13;
    for (const Case& c : cases) {
        ReleasedCell rc(n, c.mid_tilt, c.across);
        State& s = rc.cell.state;
        TwistedList list;
        std::vector<size_t> members = CoupledStep::members_of(list.items, rc.cell.parameters);
        ASSERT_EQ(members.size(), 4u);
        CoupledStep step(list.items, members, n, 1e-9);
        BlockTriDiag blocks(n, 4);
        s.scratch.open(n);
        step.jacobian(&s, &blocks);

        // Dense reference: column (f, j), row (g, i).
        const size_t k = 4;
        std::vector<double> plus(n), minus(n), lower(n - 1), upper(n - 1), diagonal(n);
        std::vector<std::vector<double>> dense(k * n, std::vector<double>(k * n, 0.0));
        for (size_t f = 0; f < k; ++f) {
            std::vector<double>& x = field_of(s, list.items[f]->solves().code);
            const bool flow = f < 2;
            const double scale = flow ? 3e-3 : 1.0;
            for (size_t j = 0; j < n; ++j) {
                const double saved = x[j];
                const double h = 1e-5 * scale;
                for (size_t g = 0; g < k; ++g) {
                    x[j] = saved + h;
                    list.items[g]->evaluate(plus, lower, upper, diagonal, &s);
                    x[j] = saved - h;
                    list.items[g]->evaluate(minus, lower, upper, diagonal, &s);
                    x[j] = saved;
                    for (size_t i = 0; i < n; ++i)
                        dense[g * n + i][f * n + j] = (plus[i] - minus[i]) / (2.0 * h);
                }
            }
        }
        s.scratch.close(false);

        for (size_t g = 0; g < k; ++g) {
            for (size_t i = 0; i < n; ++i) {
                const std::vector<double>& row = dense[g * n + i];
                double largest = 0.0;
                for (double v : row) largest = std::max(largest, std::fabs(v));
                for (size_t f = 0; f < k; ++f) {
                    for (size_t j = 0; j < n; ++j) {
                        const double want = row[f * n + j];
                        std::string where = std::string(c.what) + ": row " +
                                            list.items[g]->name() + " node " + std::to_string(i) +
                                            ", column " + list.items[f]->name() + " node " +
                                            std::to_string(j);
                        if (j + 1 < i || j > i + 1) {
                            EXPECT_EQ(want, 0.0) << where << " (beyond the block band)";
                            continue;
                        }
                        const double* block = j + 1 == i ? blocks.lower(i)
                                              : j == i   ? blocks.diagonal(i)
                                                         : blocks.upper(i);
                        EXPECT_NEAR(block[g * k + f], want, 2e-6 * largest) << where;
                    }
                }
            }
        }
    }
}

// The block solver against Gaussian elimination of the same system written
// out densely, for every block size, on a system whose blocks couple every
// unknown of a node to every unknown of its neighbours. Both are direct
// solves of a well-conditioned system (diagonal blocks dominant by 2), so
// they agree to a few hundred ulp of the solution's scale.
TEST(BlockTriDiag, SolvesAsDenseEliminationDoes) {
    const size_t n = 7;
    for (int k = 1; k <= BlockTriDiag::kMaxBlock; ++k) {
        BlockTriDiag blocks(n, k);
        const size_t kk = static_cast<size_t>(k) * k, m = n * static_cast<size_t>(k);
        std::vector<std::vector<double>> a(m, std::vector<double>(m + 1, 0.0));
        auto entry = [](size_t i, int r, int c, int band) {
            return std::sin(1.0 + 0.7 * static_cast<double>(i) + 1.3 * r - 0.4 * c + 2.1 * band);
        };
        for (size_t i = 0; i < n; ++i) {
            for (int r = 0; r < k; ++r) {
                for (int c = 0; c < k; ++c) {
                    const size_t row = i * k + r;
                    // The largest entry of each diagonal block off its
                    // diagonal, so that the pivoting has rows to swap.
                    double d = entry(i, r, c, 0) + (c == (r + 1) % k ? 4.0 * k : 0.0);
                    blocks.diagonal(i)[r * k + c] = d;
                    a[row][i * k + c] = d;
                    if (i > 0) {
                        blocks.lower(i)[r * k + c] = entry(i, r, c, 1);
                        a[row][(i - 1) * k + c] = entry(i, r, c, 1);
                    }
                    if (i + 1 < n) {
                        blocks.upper(i)[r * k + c] = entry(i, r, c, 2);
                        a[row][(i + 1) * k + c] = entry(i, r, c, 2);
                    }
                }
            }
        }
        (void)kk;
        std::vector<double> b(m);
        for (size_t row = 0; row < m; ++row) b[row] = a[row][m] = std::cos(0.3 * row);
        ASSERT_TRUE(blocks.factor()) << "k = " << k;
        blocks.solve(b.data());
        // Dense Gaussian elimination with partial pivoting.
        for (size_t col = 0; col < m; ++col) {
            size_t best = col;
            for (size_t r = col + 1; r < m; ++r)
                if (std::fabs(a[r][col]) > std::fabs(a[best][col])) best = r;
            std::swap(a[col], a[best]);
            for (size_t r = col + 1; r < m; ++r) {
                const double f = a[r][col] / a[col][col];
                for (size_t c = col; c <= m; ++c) a[r][c] -= f * a[col][c];
            }
        }
        std::vector<double> x(m);
        for (size_t r = m; r-- > 0;) {
            double s = a[r][m];
            for (size_t c = r + 1; c < m; ++c) s -= a[r][c] * x[c];
            x[r] = s / a[r][r];
        }
        double scale = 0.0;
        for (double v : x) scale = std::max(scale, std::fabs(v));
        for (size_t row = 0; row < m; ++row)
            EXPECT_NEAR(b[row], x[row], 1e-13 * scale) << "k = " << k << ", unknown " << row;
    }
}

// Which lists the step couples: a flow beside the tilt, in a twisted or a
// planar cell; without flow the tilt and twist keep their sequential pass.
TEST(CoupledMembers, CoupleTheDirectorWithItsFlows) {
    const Parameters material = test_parameters();
    Volt_ACEquation volt;
    TiltEquationXZ tilt_xz;
    FlowxEquationXZ flow_xz;
    FlowyEquation flow_y;
    TwistedList list;
    struct Case {
        const char* what;
        std::vector<Equation*> equations;
        std::vector<size_t> members;
    };
    const std::vector<Case> cases = {
        {"twisted, flow x and y", {&volt, &list.flowx, &list.flowy, &list.tilt, &list.twist},
         {1, 2, 3, 4}},
        {"twisted, flow x", {&volt, &list.flowx, &list.tilt, &list.twist}, {1, 2, 3}},
        {"twisted, no flow", {&volt, &list.tilt, &list.twist}, {}},
        {"planar, flow x", {&volt, &flow_xz, &tilt_xz}, {1, 2}},
        {"planar, flow x and y", {&volt, &flow_xz, &flow_y, &tilt_xz}, {1, 2, 3}},
        {"planar, no flow", {&volt, &tilt_xz}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoupledStep::members_of(c.equations, material), c.members) << c.what;
    // A material without a positive elastic relaxation rate has no velocity
    // scale for the difference steps: sequential.
    Parameters unstable = test_parameters();
    unstable.k11 = -1.0;
    EXPECT_TRUE(CoupledStep::members_of(cases[0].equations, unstable).empty());
}

// A released twisted cell with flow along x and y through the error-
// controlled entry point: the solves of its steps converge in a few passes
// (the sequential pass took 10 on average here, 12-31 on finer grids and
// looser tolerances), and the Jacobian is kept over several solves.
TEST(CoupledSolve, ConvergesInAFewPassesThroughATwistedRelease) {
    norvane_model* h = norvane_model_create();
    ASSERT_NE(h, nullptr);
    const double easy[2] = {kPi / 2 - 2.0 * kPi / 180.0, kPi / 2 - 2.0 * kPi / 180.0};
    const double wall[2] = {0.0, kPi / 2};
    const std::vector<double> times = {0.0, 0.05, 0.051, 0.055, 0.07, 0.15};
    const std::vector<double> volts = {0.0, 5.0, 0.0, 0.0, 0.0, 0.0};
    const int64_t m = static_cast<int64_t>(times.size());
    EXPECT_EQ(norvane_set_int(h, "nodes", 81), NORVANE_DONE);
    EXPECT_EQ(norvane_set_array(h, "easy_tilt", easy, 2), NORVANE_DONE);
    EXPECT_EQ(norvane_set_array(h, "wall_twist", wall, 2), NORVANE_DONE);
    EXPECT_EQ(norvane_set_int(h, "flow", 1), NORVANE_DONE);
    EXPECT_EQ(norvane_set_int(h, "flow_y", 1), NORVANE_DONE);
    EXPECT_EQ(norvane_set_int(h, "max_passes", 100), NORVANE_DONE);
    EXPECT_EQ(norvane_set_double(h, "tolerance", 1e-9), NORVANE_DONE);
    EXPECT_EQ(norvane_set_double(h, "rtol", 1e-6), NORVANE_DONE);
    EXPECT_EQ(norvane_set_double(h, "min_dt", 1e-9), NORVANE_DONE);
    EXPECT_EQ(norvane_set_int(h, "instants", m), NORVANE_DONE);
    EXPECT_EQ(norvane_set_array(h, "times", times.data(), m), NORVANE_DONE);
    EXPECT_EQ(norvane_set_array(h, "voltages", volts.data(), m), NORVANE_DONE);
    EXPECT_EQ(norvane_run(h), NORVANE_DONE) << norvane_message(h);
    int64_t solves = 0, passes = 0;
    EXPECT_EQ(norvane_get_result_int(h, "solves", &solves, 1), NORVANE_DONE);
    EXPECT_EQ(norvane_get_result_int(h, "passes", &passes, 1), NORVANE_DONE);
    ASSERT_GT(solves, 0);
    EXPECT_LE(static_cast<double>(passes) / static_cast<double>(solves), 4.0)
        << passes << " passes in " << solves << " solves";
    norvane_model_free(h);
}

}  // namespace

namespace {

// A node whose director stands within CoupledStep::kHeldSine of the normal
// has its twist held by the step: its correction is exactly zero, and the
// corrections of every other row solve the Newton system of the step's own
// Jacobian; a node farther off has its twist row solved like any other.
// Checked by the residual of the linear system the correction must solve,
// J·δ = R on every row except the held one, with J as jacobian() forms it
// (the step's factors are formed from the same differences).
//
// Tolerance. Block elimination with row pivoting has a backward error of a
// few ε times |L||U|·|δ|, with 13 block rows of 4 and growth bounded by the
// pivoting; 1e-9 of the row's |J|·|δ| + |R| leaves a margin of ~10⁴ over
// that. A held twist whose row were left in place, or whose column were
// dropped instead of its row, misses the held row or every row beside it by
// the size of their entries.
TEST(CoupledSolve, HoldsTheTwistOfANodeAtTheNormal) {
    struct Case {
        const char* what;
        double mid_tilt;  // rad
        bool held;
    };
    const Case cases[] = {{"at the normal", 1e-6, true},
                          {"just off the normal", 5e-3, false},
                          {"halfway", 0.8, false}};
    const uint64_t n = 13;
    const size_t mid = n / 2;
    for (const Case& c : cases) {
        ReleasedCell rc(n, c.mid_tilt);
        State& s = rc.cell.state;
        // A twist at the middle node 0.3 rad off its neighbours' (a free
        // azimuth at the normal; a correction the step takes in one go
        // elsewhere, a turn below its widest).
        s.twist[mid] += 0.3;
        TwistedList list;
        std::vector<size_t> members = CoupledStep::members_of(list.items, rc.cell.parameters);
        ASSERT_EQ(members.size(), 4u);
        CoupledStep step(list.items, members, n, 1e-9);
        s.scratch.open(n);
        ASSERT_TRUE(step.solve(&s)) << c.what;
        BlockTriDiag j(n, 4);
        step.jacobian(&s, &j);
        const size_t k = 4;
        std::vector<std::vector<double>> r(k, std::vector<double>(n));
        std::vector<double> lower(n - 1), upper(n - 1), diagonal(n);
        for (size_t g = 0; g < k; ++g) list.items[g]->evaluate(r[g], lower, upper, diagonal, &s);
        s.scratch.close(false);
        const size_t twist = 3;  // member order: flow x, flow y, tilt, twist
        ASSERT_EQ(list.items[members[twist]]->solves().code, SolvedField::kTwist);
        if (c.held) {
            EXPECT_EQ(step.correction(twist)[mid], 0.0) << c.what;
        } else {
            EXPECT_GT(std::fabs(step.correction(twist)[mid]), 1e-6) << c.what;
        }
        for (size_t i = 0; i < n; ++i) {
            for (size_t g = 0; g < k; ++g) {
                if (c.held && g == twist && i == mid) continue;
                double lhs = 0.0, size = std::fabs(r[g][i]);
                auto add = [&](const double* block, size_t node) {
                    for (size_t f = 0; f < k; ++f) {
                        const double v = block[g * k + f] * step.correction(f)[node];
                        lhs += v;
                        size += std::fabs(v);
                    }
                };
                if (i > 0) add(j.lower(i), i - 1);
                add(j.diagonal(i), i);
                if (i + 1 < n) add(j.upper(i), i + 1);
                EXPECT_NEAR(lhs, r[g][i], 1e-9 * size) << c.what << ": row " << g << ", node " << i;
            }
        }
    }
}

}  // namespace

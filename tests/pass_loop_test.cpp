// The pass loop every integrator shares: its options (reciprocal pivots,
// histories, the scratch kept or released) and the hooks of an integrator's
// policy (the applied norm and its settled exit, the first-pass exit), and the
// layout of the fields an equation list names.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "equations/flowx_equation.h"
#include "equations/flowy_equation.h"
#include "equations/ion_equation.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "equations/twist_equation.h"
#include "equations/volt_ac_equation.h"
#include "equations/volt_dc_equation.h"
#include "integration/field_layout.h"
#include "solver/newton.h"
#include "solver/tridiag.h"

namespace {

constexpr uint64_t kNodes = 4;

// Residual script[k] at every node on call k (the last entry repeats) with an
// identity Jacobian: the correction is that value everywhere, its norm
// |v|·√N/N = |v|/2 for N = 4. Records what the scratch and the solve context said during each call.
class ScriptedEquation : public Equation {
public:
    explicit ScriptedEquation(std::vector<double> s) : script(std::move(s)) {}
    std::vector<double> script;
    size_t calls = 0;
    std::vector<bool> synthetic_seen;
    std::vector<bool> stamped_seen;

    double difference(State*, State*) override { return 0.0; }
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override {
        const double v = script[calls < script.size() ? calls : script.size() - 1];
        ++calls;
        synthetic_seen.push_back(context.previous_torques_unused);
        stamped_seen.push_back(state->scratch.stamp != 0);
        for (size_t i = 0; i < residual.size(); ++i) {
            residual[i] = v;
            diagonal[i] = 1.0;
        }
        for (size_t i = 0; i < upper.size(); ++i) upper[i] = lower[i] = 0.0;
    }
    void update(std::vector<double>& correction, State* state) override {
        subtract_correction(state->tilt, correction, state->size);
    }
    std::string name() override { return "scripted"; }
};

// A policy whose hooks are scripted: the applied norm is a share of the
// correction norm, the first pass suffices on request; every correction
// norm it is shown is logged.
class ScriptedPolicy final : public PassPolicy {
public:
    double applied_share = 1.0;
    bool one_pass = false;
    std::vector<double> seen;
    std::vector<int64_t> passes_seen;

    double applied_norm(size_t, const std::vector<double>&, double norm,
                        const State&) override {
        return applied_share * norm;
    }
    void corrected(size_t, int64_t pass, double norm) override {
        seen.push_back(norm);
        passes_seen.push_back(pass);
    }
    bool first_pass_suffices() override { return one_pass; }
};

// Allows the first `allowed` passes of a solve.
class CountingWatch final : public PassWatch {
public:
    explicit CountingWatch(int64_t n) : allowed(n) {}
    int64_t allowed;
    bool allow_pass(int64_t passes) override { return passes < allowed; }
};

PassOptions options(double tolerance, int32_t max_passes) {
    PassOptions o;
    o.tolerance = tolerance;
    o.max_passes = max_passes;
    return o;
}

// A diagonally dominant system of n rows with random bands and right-hand side.
struct System {
    std::vector<double> diagonal, upper, lower, rhs;
};

System random_system(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    System s;
    for (size_t i = 0; i < n; ++i) {
        s.diagonal.push_back(4.0 + u(gen));
        s.rhs.push_back(u(gen) * 10.0);
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        s.upper.push_back(u(gen));
        s.lower.push_back(u(gen));
    }
    return s;
}

TEST(ReciprocalPivots, SolveTheSystemAndSumSquaresInBackSubstitutionOrder) {
    for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{300}}) {
        const System s = random_system(n, static_cast<uint32_t>(n));
        TriDiagWorkSpace w(static_cast<int32_t>(n));
        w.diagonal = s.diagonal;
        w.upper = s.upper;
        w.lower = s.lower;
        w.residual = s.rhs;
        std::vector<double> inverse(n, 0.0);
        const double sum = solve_tridiag_reciprocal(w, inverse.data());

        // The solution satisfies the original rows to rounding.
        for (size_t i = 0; i < n; ++i) {
            double row = s.diagonal[i] * w.correction[i];
            if (i > 0) row += s.lower[i - 1] * w.correction[i - 1];
            if (i + 1 < n) row += s.upper[i] * w.correction[i + 1];
            EXPECT_NEAR(row, s.rhs[i], 1e-12 * (1.0 + std::fabs(s.rhs[i]))) << n << " row " << i;
        }
        // It is the dividing elimination's solution up to its last bits.
        std::vector<double> d = s.diagonal, up = s.upper, low = s.lower, b = s.rhs, x(n);
        solve_tridiag(d, up, low, b, x);
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(w.correction[i], x[i], 1e-13 * (1.0 + std::fabs(x[i]))) << n;
        // The sum of squares is that of the solution, formed last entry first.
        double expected = 0.0;
        for (size_t i = n; i-- > 0;) expected += w.correction[i] * w.correction[i];
        EXPECT_EQ(sum, expected) << n;
    }
}

TEST(PassLoop, PolicyHooksEndTheSolveAsTheyDecide) {
    // Corrections of 0.2 (norm 0.1) in every pass against a tolerance of 1e-3.
    struct Case {
        const char* name;
        bool with_policy;
        double applied_share;
        bool one_pass;
        PassOutcome outcome;
        int64_t pass_count;
        size_t calls;
    };
    const Case cases[] = {
        // No policy: the pass limit ends it.
        {"no policy", false, 1.0, false, PassOutcome::kUnconverged, 6, 5},
        // The same norms applied: nothing changes.
        {"plain policy", true, 1.0, false, PassOutcome::kUnconverged, 6, 5},
        // The first pass is enough: one pass, converged.
        {"first pass", true, 1.0, true, PassOutcome::kConverged, 2, 1},
        // Nothing applied (a floor takes every correction over): settled at
        // the first pass after the second, not converged.
        {"settled", true, 0.0, false, PassOutcome::kUnconverged, 3, 2},
    };
    for (const Case& c : cases) {
        TestCell cell(kNodes);
        ScriptedEquation eq({0.2});
        TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
        ScriptedPolicy policy;
        policy.applied_share = c.applied_share;
        policy.one_pass = c.one_pass;
        const PassOutcome got =
            pass_loop({&eq}, &cell.state, options(1e-3, 6), &w, c.with_policy ? &policy : nullptr);
        EXPECT_EQ(c.outcome, got) << c.name;
        EXPECT_EQ(c.pass_count, cell.state.pass_count) << c.name;
        EXPECT_EQ(c.calls, eq.calls) << c.name;
        if (c.with_policy) {
            ASSERT_EQ(c.calls, policy.passes_seen.size()) << c.name;
            for (size_t k = 0; k < c.calls; ++k) {
                EXPECT_EQ(static_cast<int64_t>(k) + 2, policy.passes_seen[k]) << c.name;
                EXPECT_EQ(0.1f, static_cast<float>(policy.seen[k])) << c.name;
            }
        }
    }
}

TEST(PassLoop, RefusedPassStopsWithTheLastPassMade) {
    TestCell cell(kNodes);
    ScriptedEquation eq({0.2});
    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
    CountingWatch watch(3);
    PassOptions o = options(1e-3, 20);
    o.watch = &watch;
    EXPECT_EQ(PassOutcome::kStopped, pass_loop({&eq}, &cell.state, o, &w, nullptr));
    EXPECT_EQ(4, cell.state.pass_count);  // passes 2, 3, 4 made
    EXPECT_EQ(3u, eq.calls);
    // The scratch is closed however the solve ends.
    EXPECT_EQ(0u, cell.state.scratch.stamp);
}

TEST(PassLoop, ScratchIsOpenedAndClosedAsTheOptionsSay) {
    for (bool keep : {false, true}) {
        TestCell cell(kNodes);
        ScriptedEquation eq({0.2, 0.0});
        TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
        // A buffer left by an earlier solve.
        cell.state.scratch.node_sum.assign(kNodes, 1.0);
        PassOptions o = options(1e-3, 10);
        o.keep_scratch = keep;
        o.synthetic_previous = true;
        o.record = false;
        EXPECT_EQ(PassOutcome::kConverged, pass_loop({&eq}, &cell.state, o, &w, nullptr));
        // Inside the solve: a stamp and the synthetic previous level.
        ASSERT_EQ(2u, eq.calls);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_TRUE(eq.stamped_seen[k]) << keep;
            EXPECT_TRUE(eq.synthetic_seen[k]) << keep;
        }
        // After it: nothing keyed by the solve, the buffers kept or released.
        const SolveScratch& s = cell.state.scratch;
        EXPECT_EQ(0u, s.stamp) << keep;
        EXPECT_FALSE(eq.context.previous_torques_unused) << keep;
        EXPECT_EQ(keep ? kNodes : 0u, s.node_sum.size()) << keep;
        // Without histories nothing is recorded.
        EXPECT_TRUE(eq.residual_history.empty());
        EXPECT_TRUE(eq.correction_history.empty());
    }
}

TEST(FieldLayout, BlocksFollowTheFieldsTheEquationsName) {
    TiltEquation tilt;
    TiltEquationXZ tilt_xz;
    TwistEquation twist;
    FlowxEquation flowx;
    FlowyEquation flowy;
    Volt_ACEquation ac;
    Volt_DCEquation dc;
    IonEquation cation(0), anion(1);
    ScriptedEquation unnamed({0.0});
    struct Case {
        const char* name;
        std::vector<Equation*> list;
        std::vector<int> fields;
        std::vector<bool> integrated;
    };
    using F = FieldLayout;
    const std::vector<Case> cases = {
        {"planar", {&ac, &tilt_xz}, {F::kTilt, F::kVoltAc}, {true, false}},
        // Listed in solve order, laid out in field order; species in index order.
        {"twisted with ions",
         {&anion, &dc, &ac, &flowy, &flowx, &twist, &tilt, &cation},
         {F::kTilt, F::kTwist, F::kFlowx, F::kFlowy, F::kVoltAc, F::kVoltDc, F::kIons,
          F::kIons + 1},
         {true, true, false, false, false, false, true, true}},
        // An equation that names no field has no block.
        {"unnamed", {&unnamed, &ac}, {F::kVoltAc}, {false}},
    };
    for (const Case& c : cases) {
        const FieldLayout layout(5, c.list);
        EXPECT_EQ(c.fields, layout.fields) << c.name;
        EXPECT_EQ(c.integrated, layout.integrated) << c.name;
        EXPECT_EQ(5u * c.fields.size(), layout.length()) << c.name;
        for (size_t b = 0; b < c.fields.size(); ++b)
            EXPECT_EQ(static_cast<int>(b), layout.block_of(c.fields[b])) << c.name;
    }
}

}  // namespace

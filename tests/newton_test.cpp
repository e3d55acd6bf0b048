// One Newton step and the semi-implicit pass loop, driven by small equations
// whose residuals, and so whose corrections, the tests script.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "solver/newton.h"
#include "solver/tridiag.h"

namespace {

constexpr uint64_t kNodes = 4;

// Writes the same residual value v at every node with an identity Jacobian, so
// the correction is v everywhere and its norm sqrt(N v²)/N = |v|/2 for N = 4.
// Call k uses script[k]; the last entry repeats. The correction goes into the
// chosen field.
class ScriptedEquation : public Equation {
public:
    ScriptedEquation(std::vector<double> script, std::vector<double> State::*field = &State::tilt)
        : script(std::move(script)), field(field) {}

    std::vector<double> script;
    std::vector<double> State::*field;
    size_t calls = 0;
    std::vector<int64_t> pass_seen;   // state->pass_count at each evaluate
    std::vector<double> tilt_seen;    // state->tilt[0] at each evaluate
    std::vector<const Equation*>* order = nullptr;  // shared log of stepping order

    double difference(State*, State*) override { return 0.0; }
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override {
        const double v = script[calls < script.size() ? calls : script.size() - 1];
        ++calls;
        pass_seen.push_back(state->pass_count);
        tilt_seen.push_back(state->tilt[0]);
        if (order) order->push_back(this);
        for (size_t i = 0; i < residual.size(); ++i) {
            residual[i] = v;
            diagonal[i] = 1.0;
        }
        for (size_t i = 0; i < upper.size(); ++i) upper[i] = lower[i] = 0.0;
    }
    void update(std::vector<double>& correction, State* state) override {
        subtract_correction(state->*field, correction, state->size);
    }
    std::string name() override { return "scripted"; }
};

// A linear equation J·u = F with fixed, non-symmetric bands and a residual
// chosen so that the exact Newton correction is `solution`.
class BandedEquation : public Equation {
public:
    std::vector<double> diag{4.0, 5.0, -6.0, 3.0}, up{1.0, -2.0, 0.5}, low{-1.5, 2.5, 1.0};
    std::vector<double> solution{1.0, -2.0, 3.0, 0.5};

    std::vector<double> rhs() const {
        std::vector<double> f(kNodes);
        for (size_t i = 0; i < kNodes; ++i) {
            f[i] = diag[i] * solution[i];
            if (i > 0) f[i] += low[i - 1] * solution[i - 1];
            if (i + 1 < kNodes) f[i] += up[i] * solution[i + 1];
        }
        return f;
    }
    double difference(State*, State*) override { return 0.0; }
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal, State*) override {
        residual = rhs();
        diagonal = diag;
        upper = up;
        lower = low;
    }
    void update(std::vector<double>& correction, State* state) override {
        subtract_correction(state->tilt, correction, state->size);
    }
    std::string name() override { return "banded"; }
};

float scaled_norm(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return static_cast<float>(std::sqrt(s) / static_cast<double>(v.size()));
}

TEST(TriNewton, SolvesTheBandsInPlaceAndRecordsScaledNorms) {
    TestCell cell(kNodes);
    random_profile(cell.state.tilt, 0.3, 0.2, 11);
    const std::vector<double> before = cell.state.tilt;
    BandedEquation eq;
    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));

    const NewtonResult r = tri_newton(&eq, &cell.state, &w);

    for (size_t i = 0; i < kNodes; ++i)
        EXPECT_NEAR(cell.state.tilt[i], before[i] - eq.solution[i], 1e-14) << i;
    // sqrt(Σv²)/N, not the root mean square.
    EXPECT_EQ(r.residual_norm, scaled_norm(eq.rhs()));
    EXPECT_EQ(r.correction_norm, scaled_norm(eq.solution));
    EXPECT_NE(r.correction_norm, static_cast<float>(std::sqrt(14.25 / 4.0)));
    EXPECT_EQ(eq.residual_history, std::vector<double>{r.residual_norm});
    EXPECT_EQ(eq.correction_history, std::vector<double>{r.correction_norm});
}

TEST(TriNewton, ZeroResidualRecordsZeroNormsAndLeavesTheField) {
    TestCell cell(kNodes);
    cell.state.tilt = {0.1, 0.2, 0.3, 0.4};
    ScriptedEquation eq({0.0});
    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
    const NewtonResult r = tri_newton(&eq, &cell.state, &w);
    EXPECT_EQ(r.residual_norm, 0.0f);
    EXPECT_EQ(r.correction_norm, 0.0f);
    EXPECT_EQ(cell.state.tilt, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(eq.residual_history, std::vector<double>{0.0});
    EXPECT_EQ(eq.correction_history, std::vector<double>{0.0});
}

struct PassCase {
    const char* what;
    std::vector<double> script;  // residual value per pass
    double tolerance;
    int32_t max_passes;
    size_t passes;  // expected
    bool converged;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.what; }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const PassCase kPassCases[] = {
    {"never converges, limit 10", {1.0}, 1e-3, 10, 9, false},
    {"limit 3 gives two passes", {1.0}, 1e-3, 3, 2, false},
    {"limit 2 gives two passes", {1.0}, 1e-3, 2, 2, false},
    {"limit 0 gives two passes", {1.0}, 1e-3, 0, 2, false},
    {"negative limit gives two passes", {1.0}, 1e-3, -4, 2, false},
    {"converged at once still makes a second pass", {0.0}, 1e-3, 10, 2, true},
    {"converged at once with limit 3", {0.0}, 1e-3, 3, 2, true},
    {"first pass alone does not decide", {0.0, 1.0, 0.0}, 1e-3, 10, 3, true},
    {"first pass alone does not decide, limit 3", {0.0, 1.0, 0.0}, 1e-3, 3, 2, false},
    {"converges at the fifth pass", {1.0, 1.0, 1.0, 1.0, 0.0}, 1e-3, 10, 5, true},
    {"convergence on the last allowed pass counts", {1.0, 1.0, 1.0, 1.0, 0.0}, 1e-3, 6, 5, true},
    {"zero tolerance never passes a zero correction", {0.0}, 0.0, 6, 5, false},
    {"negative tolerance never passes", {0.0}, -1.0, 6, 5, false},
    {"NaN correction never passes", {kNaN}, kInf, 6, 5, false},
    {"infinite correction never passes", {kInf}, kInf, 6, 5, false},
    // v = 0.5 gives a norm of exactly 0.25.
    {"norm equal to the tolerance is not below it", {0.5}, 0.25, 6, 5, false},
    {"norm just below the tolerance passes", {0.5}, 0.25000000000000006, 6, 2, true},
};

class PassLoop : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassLoop, CountsPassesAndDecidesOnTheLastPass) {
    const PassCase& c = GetParam();
    TestCell cell(kNodes);
    cell.state.pass_count = -7;
    ScriptedEquation eq(c.script);
    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));

    const bool converged = semi_implicit_solve({&eq}, &cell.state, c.tolerance, c.max_passes, &w);

    EXPECT_EQ(converged, c.converged);
    EXPECT_EQ(eq.calls, c.passes);
    EXPECT_EQ(cell.state.pass_count, static_cast<int64_t>(c.passes) + 1);
    // The counter is written before the pass: 2 for the first, 3 for the second, …
    std::vector<int64_t> counters;
    for (size_t k = 0; k < c.passes; ++k) counters.push_back(static_cast<int64_t>(k) + 2);
    EXPECT_EQ(eq.pass_seen, counters);
    EXPECT_EQ(eq.residual_history.size(), c.passes);
    EXPECT_EQ(eq.correction_history.size(), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassLoop, ::testing::ValuesIn(kPassCases),
                         [](const ::testing::TestParamInfo<PassCase>& info) {
                             std::string s;
                             for (const char* p = info.param.what; *p; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

TEST(PassLoop, ComparesTheSinglePrecisionNorm) {
    // The tolerance sits between the double norm and its single-precision
    // rounding; only the rounded value decides.
    for (double v : {0.2, 0.3, 0.7, 1.1}) {
        const double exact = std::sqrt(4.0 * v * v) / 4.0;
        const float rounded = static_cast<float>(exact);
        ASSERT_NE(static_cast<double>(rounded), exact) << v;
        const double tolerance = 0.5 * (exact + static_cast<double>(rounded));
        TestCell cell(kNodes);
        ScriptedEquation eq({v});
        TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
        const bool converged = semi_implicit_solve({&eq}, &cell.state, tolerance, 6, &w);
        EXPECT_EQ(converged, tolerance > static_cast<double>(rounded)) << v;
        for (double h : eq.correction_history)
            EXPECT_EQ(h, static_cast<double>(static_cast<float>(h)));
        EXPECT_EQ(eq.correction_history.front(), static_cast<double>(rounded));
    }
}

TEST(PassLoop, StepsEveryEquationInOrderAndEachSeesTheCorrectionsBeforeIt) {
    TestCell cell(kNodes);
    std::vector<const Equation*> order;
    ScriptedEquation director({1.0}, &State::tilt);      // tilt drops by 1 per pass
    ScriptedEquation settled({0.0}, &State::twist);      // always converged
    ScriptedEquation late({1.0, 1.0, 1.0, 0.0}, &State::flowx);  // converged from pass 4
    director.order = settled.order = late.order = &order;

    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
    // The director never converges: every equation runs to the pass limit.
    EXPECT_FALSE(semi_implicit_solve({&director, &settled, &late}, &cell.state, 1e-3, 6, &w));
    ASSERT_EQ(order.size(), 15u);
    for (size_t k = 0; k < order.size(); k += 3) {
        EXPECT_EQ(order[k], &director);
        EXPECT_EQ(order[k + 1], &settled);
        EXPECT_EQ(order[k + 2], &late);
    }
    // Within a pass the later equations read the tilt the director just wrote.
    EXPECT_EQ(settled.tilt_seen, (std::vector<double>{-1.0, -2.0, -3.0, -4.0, -5.0}));
    EXPECT_EQ(director.tilt_seen, (std::vector<double>{0.0, -1.0, -2.0, -3.0, -4.0}));

    // Without the director the list converges when the last equation does.
    TestCell other(kNodes);
    ScriptedEquation settled2({0.0}, &State::twist), late2({1.0, 1.0, 1.0, 0.0}, &State::flowx);
    EXPECT_TRUE(semi_implicit_solve({&settled2, &late2}, &other.state, 1e-3, 10, &w));
    EXPECT_EQ(settled2.calls, 4u);
    EXPECT_EQ(late2.calls, 4u);
    EXPECT_EQ(other.state.pass_count, 5);
}

TEST(PassLoop, EmptyListConvergesAfterTwoPasses) {
    TestCell cell(kNodes);
    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
    EXPECT_TRUE(semi_implicit_solve({}, &cell.state, 1e-3, 10, &w));
    EXPECT_EQ(cell.state.pass_count, 3);
}

TEST(PassLoop, HistoriesKeepGrowingAcrossSolves) {
    TestCell cell(kNodes);
    ScriptedEquation eq({1.0, 1.0, 1.0, 0.0});
    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
    semi_implicit_solve({&eq}, &cell.state, 1e-3, 10, &w);  // 4 passes
    semi_implicit_solve({&eq}, &cell.state, 1e-3, 10, &w);  // script now at 0: 2 passes
    EXPECT_EQ(eq.residual_history.size(), 6u);
    EXPECT_EQ(eq.correction_history,
              (std::vector<double>{0.5, 0.5, 0.5, 0.0, 0.0, 0.0}));
}

// A scripted equation whose measure sees its own field, as every field
// equation's does, and optionally floors its field at zero as the ion
// equation does (a NaN takes the floor).
class MeasuredEquation : public ScriptedEquation {
public:
    using ScriptedEquation::ScriptedEquation;
    bool floored = false;

    double difference(State* a, State* b) override {
        return relative_change(a->*field, b->*field, b->size);
    }
    void update(std::vector<double>& correction, State* state) override {
        ScriptedEquation::update(correction, state);
        if (floored) {
            for (double& u : state->*field) u = u > 0.0 ? u : 0.0;
        }
    }
};

struct NonFiniteCase {
    const char* what;
    std::vector<double> script;
    bool floored;
    int32_t max_passes;
    size_t passes;  // expected
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.what; }

constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();

const NonFiniteCase kNonFiniteCases[] = {
    {"NaN field: stops after the two obligatory passes, whatever the limit", {kNaN}, false,
     kMaxInt, 2},
    {"goes NaN at the fourth pass and stops there", {1.0, 1.0, 1.0, kNaN}, false, kMaxInt, 4},
    {"infinite field stops as well", {kInf}, false, kMaxInt, 2},
    {"NaN corrections into a floored field that stays finite run to the limit", {kNaN}, true, 12,
     11},
    {"finite field with an overflowing single-precision norm runs to the limit", {1e300}, false,
     12, 11},
};

class PassLoopNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(PassLoopNonFinite, StopsOnceAFieldHasGoneNonFinite) {
    const NonFiniteCase& c = GetParam();
    TestCell cell(kNodes);
    MeasuredEquation eq(c.script);
    eq.floored = c.floored;
    // A second, well-behaved equation keeps converging: it does not end the loop.
    MeasuredEquation settled({0.0}, &State::twist);
    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));

    EXPECT_FALSE(semi_implicit_solve({&settled, &eq}, &cell.state, 1e-3, c.max_passes, &w));
    EXPECT_EQ(eq.calls, c.passes);
    EXPECT_EQ(settled.calls, c.passes);
    EXPECT_EQ(cell.state.pass_count, static_cast<int64_t>(c.passes) + 1);
    bool finite = true;
    for (double u : cell.state.tilt) finite = finite && std::isfinite(u);
    EXPECT_EQ(finite, c.floored || c.script.back() == 1e300);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassLoopNonFinite, ::testing::ValuesIn(kNonFiniteCases),
                         [](const ::testing::TestParamInfo<NonFiniteCase>& info) {
                             std::string s;
                             for (const char* p = info.param.what; *p; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

TEST(PassLoop, HistoriesHoldWhatAHostRowCanReceive) {
    // Never converging, limit 4: three passes per solve, rows of four entries.
    // The first four steps are kept, later solves record nothing.
    TestCell cell(kNodes);
    ScriptedEquation eq({1.0, 1.0, 0.5, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5, 1.0});
    TriDiagWorkSpace w(static_cast<int32_t>(kNodes));
    for (int k = 0; k < 3; ++k) semi_implicit_solve({&eq}, &cell.state, 1e-9, 4, &w);
    EXPECT_EQ(eq.calls, 9u);
    EXPECT_EQ(eq.correction_history, (std::vector<double>{0.5, 0.5, 0.25, 0.125}));
    EXPECT_EQ(eq.residual_history.size(), 4u);

    // A limit below 3 still makes two passes per solve, and keeps both.
    ScriptedEquation low({1.0, 0.5, 0.25});
    for (int k = 0; k < 3; ++k) semi_implicit_solve({&low}, &cell.state, 1e-9, -5, &w);
    EXPECT_EQ(low.calls, 6u);
    EXPECT_EQ(low.correction_history, (std::vector<double>{0.5, 0.25}));
}

}  // namespace

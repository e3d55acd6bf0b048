// Time integration: one implicit step, step doubling and the advance/static
// driver, observed through a linear relaxation whose implicit steps are exact.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "integration/compute_state.h"
#include "integration/fixed_step.h"
#include "integration/refine_step.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// What one solve started from, recorded at its first pass.
struct Solve {
    double start_time;  // time of the State it steps from
    double dt;          // time − previous time; NaN without a previous State
    bool transient;
    double tilt0, volt_ac0;  // fields the first pass sees
};

// Tilt relaxation θ' = −rate·θ, backward Euler on a transient State:
//   F = (θ − θ_prev) + rate·Δt·θ,   J = 1 + rate·Δt;
// a static State relaxes to `target`: F = θ − target. Both are linear, so one
// Newton step lands on the discrete solution.
// The change measure accepts a comparison exactly when the compared interval
// (twice the second half step) is at most accept_up_to.
class RelaxEquation : public Equation {
public:
    double rate = 1024.0;
    double target = 0.125;
    double accept_up_to = kInf;
    std::vector<Solve> solves;
    size_t evaluations = 0;
    size_t comparisons = 0;

    double difference(State*, State* b) override {
        ++comparisons;
        return 2.0 * (b->time - b->previous->time) <= accept_up_to ? 0.0 : 1.0;
    }
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* s) override {
        ++evaluations;
        const double dt = s->previous ? s->time - s->previous->time : kNaN;
        if (s->pass_count == 2)
            solves.push_back({s->previous ? s->previous->time : kNaN, dt, s->transient,
                              s->tilt[0], s->volt_ac[0]});
        for (size_t i = 0; i < residual.size(); ++i) {
            if (s->transient) {
                residual[i] = (s->tilt[i] - s->previous->tilt[i]) + rate * dt * s->tilt[i];
                diagonal[i] = 1.0 + rate * dt;
            } else {
                residual[i] = s->tilt[i] - target;
                diagonal[i] = 1.0;
            }
        }
        for (size_t i = 0; i < upper.size(); ++i) upper[i] = lower[i] = 0.0;
    }
    void update(std::vector<double>& correction, State* s) override {
        subtract_correction(s->tilt, correction, s->size);
    }
    std::string name() override { return "relaxation"; }
};

constexpr uint64_t kNodes = 5;
const double kDt = 1.0 / 1024.0;  // rate·dt = 1; every halving is exact
const double kStart = 0.25;

// m backward-Euler steps of dt/m from θ = 1.
double relaxed(int m) { return std::pow(1.0 + 1.0 / m, -m); }

struct Integration : ::testing::Test {
    TestCell cell{kNodes};
    RelaxEquation eq;

    void SetUp() override {
        cell.state.tilt.assign(kNodes, 1.0);
        cell.state.volt_ac.assign(kNodes, 0.75);
        cell.state.time = kStart;
    }
    void expect_tilt(const State* s, double value) {
        for (double v : s->tilt) EXPECT_NEAR(v, value, 1e-14);
    }
};

struct RefineCase {
    const char* what;
    double accept_up_to;  // as a multiple of kDt
    double min_dt;        // as a multiple of kDt
    size_t fixed_steps;
    int substeps;  // the result is this many equal steps across the interval
};

void PrintTo(const RefineCase& c, std::ostream* os) { *os << c.what; }

const RefineCase kRefineCases[] = {
    {"accepted at once", kInf, 1.0 / 64, 3, 2},
    {"split once", 0.5, 1.0 / 64, 7, 4},
    {"split twice", 0.25, 1.0 / 64, 15, 8},
    {"split three times", 0.125, 1.0 / 64, 31, 16},
    {"shorter than two minimum steps: one step", 0.0, 0.75, 1, 1},
    {"exactly two minimum steps is still split, halves are not", 0.0, 0.5, 3, 2},
    {"never agreeing stops at the minimum step", 0.0, 1.0 / 8, 15, 8},
};

class RefineStep : public Integration, public ::testing::WithParamInterface<RefineCase> {};

TEST_P(RefineStep, CountsFixedStepsAndEndsOnTheFinestChain) {
    const RefineCase& c = GetParam();
    eq.accept_up_to = c.accept_up_to * kDt;
    const std::vector<double> start_tilt = cell.state.tilt;

    State* r = refine_step_compute_state({&eq}, &cell.parameters, &cell.geometry, nullptr,
                                         &cell.state, kDt, 1e-9, 3, 1e-3, c.min_dt * kDt);

    EXPECT_EQ(eq.solves.size(), c.fixed_steps);
    EXPECT_EQ(eq.evaluations, 2 * c.fixed_steps);  // max_passes 3: two passes each
    EXPECT_EQ(r->time, kStart + kDt);
    EXPECT_TRUE(r->transient);
    EXPECT_EQ(r->previous, &cell.state);
    expect_tilt(r, relaxed(c.substeps));
    for (const Solve& s : eq.solves) EXPECT_TRUE(s.transient);
    EXPECT_EQ(cell.state.tilt, start_tilt);
    EXPECT_EQ(cell.state.time, kStart);
    delete r;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefineStep, ::testing::ValuesIn(kRefineCases),
                         [](const ::testing::TestParamInfo<RefineCase>& info) {
                             std::string s;
                             for (const char* p = info.param.what; *p; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

TEST_F(Integration, RefinementRunsDepthFirstAndReusesTheHalfSteps) {
    // Intervals of dt/2 agree, dt does not: whole, halves, then each half's own
    // halves, the second half starting from the refined end of the first. The
    // halves serve as the whole steps of the next level and are not recomputed.
    eq.accept_up_to = 0.5 * kDt;
    State* r = refine_step_compute_state({&eq}, &cell.parameters, &cell.geometry, nullptr,
                                         &cell.state, kDt, 1e-9, 3, 1e-3, kDt / 64);
    const double q = kDt / 4;
    const double expected[][2] = {{0, 4 * q}, {0, 2 * q}, {2 * q, 2 * q}, {0, q},
                                  {q, q},     {2 * q, q}, {3 * q, q}};
    ASSERT_EQ(eq.solves.size(), 7u);
    for (size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(eq.solves[k].start_time, kStart + expected[k][0]) << k;
        EXPECT_EQ(eq.solves[k].dt, expected[k][1]) << k;
    }
    // The second half's fine steps start from the refined first half.
    EXPECT_NEAR(eq.solves[5].tilt0, std::pow(1.25, -2), 1e-14);
    EXPECT_EQ(eq.comparisons, 3u);
    delete r;
}

TEST_F(Integration, GivenWholeStepIsCopiedAndLeftAlone) {
    State other(kNodes, &cell.parameters, &cell.geometry);
    State full(&cell.state, kDt, &cell.parameters, &cell.geometry);
    full.tilt.assign(kNodes, 0.375);
    full.previous = &other;
    full.pass_count = 6;
    const State before(full);

    // Too short to split: the copy is the result, with the given step's link.
    State* r = refine_step_compute_state({&eq}, &cell.parameters, &cell.geometry, &full,
                                         &cell.state, kDt, 1e-9, 3, 1e-3, kDt);
    EXPECT_NE(r, &full);
    EXPECT_TRUE(eq.solves.empty());
    EXPECT_EQ(r->tilt, before.tilt);
    EXPECT_EQ(r->previous, &other);
    EXPECT_EQ(r->pass_count, 6);
    delete r;

    // Splittable and agreeing: only the two halves are computed; the result is
    // their chain, linked to the interval's start.
    r = refine_step_compute_state({&eq}, &cell.parameters, &cell.geometry, &full, &cell.state,
                                  kDt, 1e-9, 3, 1e-3, kDt / 64);
    EXPECT_EQ(eq.solves.size(), 2u);
    EXPECT_EQ(r->previous, &cell.state);
    expect_tilt(r, relaxed(2));
    EXPECT_EQ(full.tilt, before.tilt);
    EXPECT_EQ(full.previous, &other);
    EXPECT_EQ(full.pass_count, 6);
    delete r;
}

TEST_F(Integration, FixedStepDerivesTheNextLevelAndPassesTheSolveControls) {
    // tolerance 0 never converges, so the pass count shows max_passes.
    struct {
        double dt;
        int32_t max_passes;
        int64_t pass_count;
    } cases[] = {{kDt, 7, 7}, {kDt, 3, 3}, {kDt, -1, 3}, {0.0, 5, 5}};
    for (const auto& c : cases) {
        RelaxEquation e;
        State* r = fixed_step_compute_state({&e}, &cell.parameters, &cell.geometry, &cell.state,
                                            c.dt, 0.0, c.max_passes);
        EXPECT_EQ(r->pass_count, c.pass_count) << c.dt << " " << c.max_passes;
        EXPECT_EQ(e.evaluations, static_cast<size_t>(c.pass_count - 1));
        EXPECT_EQ(r->previous, &cell.state);
        EXPECT_EQ(r->time, kStart + c.dt);
        EXPECT_EQ(r->transient, c.dt > 0.0);
        ASSERT_EQ(e.solves.size(), 1u);
        EXPECT_EQ(e.solves[0].tilt0, 1.0);     // starts from the previous director
        EXPECT_EQ(e.solves[0].volt_ac0, 0.0);  // and from zero potentials
        expect_tilt(r, c.dt > 0.0 ? relaxed(1) : e.target);
        delete r;
    }
}

TEST_F(Integration, ComputeStateStaticSolveFromPrevious) {
    // Zero, negative and NaN lengths all take the static branch.
    for (double dt : {0.0, -kDt, kNaN}) {
        RelaxEquation e;
        State* r = compute_state({&e}, &cell.parameters, &cell.geometry, &cell.state, dt, 0.0, 6,
                                 1e-3, kDt);
        ASSERT_EQ(e.solves.size(), 1u) << dt;
        EXPECT_FALSE(e.solves[0].transient);
        EXPECT_EQ(e.solves[0].tilt0, 1.0);
        EXPECT_EQ(e.solves[0].volt_ac0, 0.0);
        EXPECT_EQ(r->time, kStart);
        EXPECT_FALSE(r->transient);
        EXPECT_EQ(r->previous, &cell.state);
        EXPECT_EQ(r->pass_count, 6);
        expect_tilt(r, e.target);
        delete r;
    }
}

TEST_F(Integration, ComputeStateStaticSolveFromTheStartingProfile) {
    cell.parameters.eps_delta = -2.0;  // starting director in the plane
    cell.drive.volt_ac_0 = 4.0;
    State* r = compute_state({&eq}, &cell.parameters, &cell.geometry, nullptr, 0.0, 1e-9, 3,
                             1e-3, kDt, nullptr, &cell.drive);
    ASSERT_EQ(eq.solves.size(), 1u);
    EXPECT_EQ(r->drive, &cell.drive);
    EXPECT_EQ(eq.solves[0].tilt0, 1.5707963267948966);
    EXPECT_EQ(eq.solves[0].volt_ac0, 4.0);
    EXPECT_EQ(r->size, kNodes);
    EXPECT_EQ(r->time, 0.0);
    EXPECT_EQ(r->previous, nullptr);
    EXPECT_EQ(r->pass_count, 3);
    EXPECT_EQ(r->volt_ac, (std::vector<double>{4.0, 3.0, 2.0, 1.0, 0.0}));
    expect_tilt(r, eq.target);
    delete r;
}

TEST_F(Integration, ComputeStateAdvancesByStepDoubling) {
    struct {
        double min_dt;
        size_t fixed_steps;
        int substeps;
    } cases[] = {{kDt, 1, 1}, {kDt / 64, 3, 2}};
    for (const auto& c : cases) {
        RelaxEquation e;
        State* r = compute_state({&e}, &cell.parameters, &cell.geometry, &cell.state, kDt, 1e-9,
                                 3, 1e-3, c.min_dt);
        EXPECT_EQ(e.solves.size(), c.fixed_steps);
        EXPECT_TRUE(r->transient);
        EXPECT_EQ(r->time, kStart + kDt);
        EXPECT_EQ(r->previous, &cell.state);
        expect_tilt(r, relaxed(c.substeps));
        delete r;
    }
}

// A step under a drive of the caller's: every level it solves, the half steps
// as well, reads that drive; the level it starts from is given back its own,
// and a step without one keeps the drive of the level before.
class DriveSeenEquation : public RelaxEquation {
public:
    std::vector<const Drive*> seen;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* s) override {
        seen.push_back(s->drive);
        RelaxEquation::evaluate(residual, lower, upper, diagonal, s);
    }
};

TEST_F(Integration, ComputeStateSolvesTheStepUnderTheGivenDrive) {
    Drive step_drive;
    step_drive.volt_ac_0 = 3.0;
    for (const Drive* given : {static_cast<const Drive*>(&step_drive),
                               static_cast<const Drive*>(nullptr)}) {
        DriveSeenEquation e;
        std::unique_ptr<State> r(compute_state({&e}, &cell.parameters, &cell.geometry,
                                               &cell.state, kDt, 1e-9, 3, 1e-3, kDt / 64,
                                               nullptr, given));
        const Drive* expected = given ? given : &cell.drive;
        ASSERT_GE(e.solves.size(), 3u);  // the whole step and its two halves
        for (const Drive* d : e.seen) EXPECT_EQ(d, expected);
        EXPECT_EQ(r->drive, expected);
        EXPECT_EQ(cell.state.drive, &cell.drive);
    }
}


// every step of at least blow_up_from seconds, and every step that starts at
// or after blow_up_after (the residual is NaN there, so the step's tilt is
// NaN). Its measure also sees the tilt, so a NaN in either State makes it NaN,
// as every field equation's own measure does.
class BlowUpEquation : public RelaxEquation {
public:
    double blow_up_from = kInf;
    double blow_up_after = kInf;

    double difference(State* a, State* b) override {
        return RelaxEquation::difference(a, b) + 0.0 * relative_change(a->tilt, b->tilt, b->size);
    }
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* s) override {
        RelaxEquation::evaluate(residual, lower, upper, diagonal, s);
        if (s->transient && (s->time - s->previous->time >= blow_up_from ||
                             s->previous->time >= blow_up_after)) {
            for (double& r : residual) r = kNaN;
        }
    }
};

struct BlowUpCase {
    const char* what;
    double blow_up_from;   // as a multiple of kDt
    double blow_up_after;  // start time, as a multiple of kDt after kStart
    double accept_up_to;   // as a multiple of kDt
    double change_tolerance;
    size_t fixed_steps;
    int substeps;  // 0: the result holds NaN
};

void PrintTo(const BlowUpCase& c, std::ostream* os) { *os << c.what; }

// The floor is kDt/64: a comparison that failed at every level would cost
// 127 fixed steps.
const BlowUpCase kBlowUpCases[] = {
    {"every step NaN: one comparison, three steps", 0.0, kInf, 0.0, 1e-3, 3, 0},
    {"second half NaN: not split", kInf, 0.5, 0.0, 1e-3, 3, 0},
    {"last quarter NaN: the first half refined, the second stops at the NaN", kInf, 0.75, 0.5,
     1e-3, 7, 0},
    {"only the whole step NaN: split once, the halves agree", 1.0, kInf, 0.5, 1e-3, 7, 4},
    {"only the whole step NaN, halves never agree: split to the floor", 1.0, kInf, 0.0, 1e-3,
     127, 64},
    {"NaN tolerance: the first comparison takes the halves", kInf, kInf, 0.0, kNaN, 3, 2},
    {"finite and never agreeing: split to the floor as before", kInf, kInf, 0.0, 1e-3, 127, 64},
};

class RefineBlowUp : public Integration, public ::testing::WithParamInterface<BlowUpCase> {};

TEST_P(RefineBlowUp, NonFiniteStepsAreNotSplitFurther) {
    const BlowUpCase& c = GetParam();
    BlowUpEquation e;
    e.blow_up_from = c.blow_up_from * kDt;
    e.blow_up_after = kStart + c.blow_up_after * kDt;
    e.accept_up_to = c.accept_up_to * kDt;

    State* r = refine_step_compute_state({&e}, &cell.parameters, &cell.geometry, nullptr,
                                         &cell.state, kDt, 1e-9, 3, c.change_tolerance,
                                         kDt / 64);

    EXPECT_EQ(e.solves.size(), c.fixed_steps);
    EXPECT_EQ(r->time, kStart + kDt);
    EXPECT_EQ(r->previous, &cell.state);
    if (c.substeps > 0) {
        expect_tilt(r, relaxed(c.substeps));
    } else {
        for (double v : r->tilt) EXPECT_TRUE(std::isnan(v));
    }
    delete r;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefineBlowUp, ::testing::ValuesIn(kBlowUpCases),
                         [](const ::testing::TestParamInfo<BlowUpCase>& info) {
                             std::string s;
                             for (const char* p = info.param.what; *p; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

}  // namespace

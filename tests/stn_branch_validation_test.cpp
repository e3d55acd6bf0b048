// The equilibrium branch of a 240° supertwisted cell (K33/K11 = 2, d/p = 0.5,
// pretilt 5°) followed through its turning points in the voltage.
//
// Physics: in a supertwisted cell the tilt at mid-plane reduces the bend-twist
// energy of the twist so strongly (K33 > K22 and the twist 240° exceeds the
// natural 180° of d/p = 0.5 over the cell) that the mid-plane tilt against the
// voltage bends back into an S: a lower and an upper stable branch, joined by
// an unstable one between two turning points. Rising, the cell leaves the lower
// branch at the upper turning voltage (switch-up); falling, it leaves the upper
// branch at the lower one (switch-down).
//
// What is checked, with the library's own equations throughout:
// - the trace has exactly two turning points, a maximum of the voltage and then
//   a minimum below it, and marks the part between them (and only that part)
//   unstable;
// - the states the trace gives at a voltage are converged stationary states of
//   the library's static solve (its block iteration started on them stays);
// - slow sweeps (a staircase of voltages, relaxed in time at each from where
//   the last left the cell) reach the lower branch from below and the upper
//   from above, and leave each at the first step past its turning point;
// - the cell relaxed in time (backward Euler, the library's step doubling)
//   from the state at each turning point, at a voltage just beyond and just
//   short of it, lands on the branch the curve says: past the switch-up the
//   upper branch, short of it the lower one; past the switch-down (below it)
//   the lower branch, short of it the upper one;
// - from the unstable state between the branches, nudged towards either stable
//   one, the relaxation goes to that one;
// - a 17-voltage curve at N = 61 gives, at every voltage, converged states, the
//   three of them inside the hysteresis.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"
#include "model/constants.h"
#include "paths/voltage_branch.h"

namespace {

constexpr uint64_t kNodes = 61;
constexpr uint64_t kMid = kNodes / 2;

Parameters stn_parameters(double twist_deg = 240.0, double d_over_p = 0.5,
                          double pretilt_deg = 5.0) {
    Parameters p = test_parameters();
    p.k11 = 6.4e-12;
    p.k22 = 3.2e-12;
    p.k33 = 12.8e-12;
    p.tilt_0 = p.tilt_d = kHalfPi - pretilt_deg * kPi / 180.0;
    p.twist_0 = 0.0;
    p.twist_d = twist_deg * kPi / 180.0;
    // d/p of the grid's span (N − 1)·d/N, which the equations' node spacing d/N gives.
    const double span = p.thickness * static_cast<double>(kNodes - 1) / static_cast<double>(kNodes);
    p.chiral_q0 = 2.0 * kPi * d_over_p / span;
    p.implicit_weight = 1.0;
    return p;
}

struct OwnedList {
    std::vector<Equation*> items;
    explicit OwnedList(const Parameters* p) : items(build_equation_list({1.0}, false, false, p)) {}
    ~OwnedList() {
        for (Equation* e : items) delete e;
    }
};

double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// Mid-plane tilt from the plates, degrees.
double mid_degrees(const std::vector<double>& tilt) { return 90.0 - tilt[kMid] * 180.0 / kPi; }

struct Relaxed {
    std::vector<double> tilt, twist;
    bool settled = false;
};

// Backward-Euler relaxation at voltage from (tilt, twist): 200 steps of
// tau/20 (tau = gamma1 d^2/(K11 pi^2)), then steps of tau/4 until a step
// moves the profile by less than 1e-10 rad. Steps stay a fraction of tau, so
// that each implicit step follows the flow and cannot cross a watershed. The
// slowest mode left near a turning point decays at a rate of a few hundredths
// of 1/tau or more: what remains after the last step is below 1e-10 rad times
// some hundreds, far below the 1e-6 rad at which the tests compare.
Relaxed relax(Parameters p, const std::vector<double>& tilt, const std::vector<double>& twist,
              double voltage) {
    Drive drive;
    drive.volt_ac_0 = voltage;
    Geometry g(kNodes, p.thickness);
    OwnedList list(&p);
    auto s = std::make_unique<State>(kNodes, &p, &g, &drive);
    s->tilt = tilt;
    s->twist = twist;
    std::unique_ptr<State> current(
        compute_state(list.items, &p, &g, s.get(), 0.0, 1e-12, 400, 0.0, 0.0));
    // The static solve above only brings the potential into balance with the
    // start: the director is put back.
    current->tilt = tilt;
    current->twist = twist;
    const double tau = (p.alpha3 - p.alpha2) * p.thickness * p.thickness / (p.k11 * kPi * kPi);
    Relaxed out;
    for (int k = 0; k < 6000; ++k) {
        const double dt = k < 200 ? tau / 20.0 : tau / 4.0;
        std::unique_ptr<State> next(
            compute_state(list.items, &p, &g, current.get(), dt, 1e-12, 400, 1e-3, dt / 64.0));
        EXPECT_LT(next->pass_count, 400) << "step " << k;
        const double moved = std::max(max_difference(next->tilt, current->tilt),
                                      max_difference(next->twist, current->twist));
        next->previous = nullptr;
        current = std::move(next);
        if (k >= 200 && moved < 1e-10) {
            out.settled = true;
            break;
        }
    }
    out.tilt = current->tilt;
    out.twist = current->twist;
    return out;
}

class StnBranch : public testing::Test {
protected:
    static void SetUpTestSuite() {
        parameters_ = new Parameters(stn_parameters());
        trace_ = new BranchTrace();
        BranchRequest request;
        request.v_start = 0.0;
        request.v_end = 1.9;
        ASSERT_TRUE(trace_voltage_branch(*parameters_, kNodes, request, *trace_));
    }
    static void TearDownTestSuite() {
        delete trace_;
        delete parameters_;
    }
    static std::vector<BranchState> states_at(double v) {
        std::vector<std::vector<BranchState>> s;
        branch_states_at(*parameters_, kNodes, *trace_, {v}, 1e-11, s);
        return s[0];
    }
    static Parameters* parameters_;
    static BranchTrace* trace_;
};
Parameters* StnBranch::parameters_ = nullptr;
BranchTrace* StnBranch::trace_ = nullptr;

TEST_F(StnBranch, SCurveHasTwoTurningPointsAndAnUnstableMiddle) {
    const BranchTrace& t = *trace_;
    ASSERT_TRUE(t.reached_end);
    ASSERT_EQ(t.turns.size(), 2u);
    EXPECT_TRUE(t.turns[0].maximum);
    EXPECT_FALSE(t.turns[1].maximum);
    EXPECT_EQ(t.switch_up, t.turns[0].voltage);
    EXPECT_EQ(t.switch_down, t.turns[1].voltage);
    // A hysteresis of some tens of millivolts, well above the location error
    // of a turning point (the secant stops at |dV/ds| < 1e-9).
    EXPECT_GT(t.switch_up - t.switch_down, 0.05);
    std::printf("  switch-up %.6f V (mid-plane tilt %.2f deg), switch-down %.6f V (%.2f deg), "
                "%zu points, %lld Jacobians\n",
                t.switch_up, mid_degrees(t.turns[0].tilt), t.switch_down,
                mid_degrees(t.turns[1].tilt), t.points.size(),
                static_cast<long long>(t.jacobians));
    // Along the curve the mid-plane tilt rises throughout (an S, not a loop),
    // and the points between the turning points, and only they, are unstable.
    for (size_t k = 1; k < t.points.size(); ++k) {
        const BranchPoint& a = t.points[k - 1];
        const BranchPoint& b = t.points[k];
        EXPECT_GT(mid_degrees(b.tilt), mid_degrees(a.tilt)) << "point " << k;
        EXPECT_EQ(b.stable, b.segment != 1) << "point " << k << " at " << b.voltage << " V";
        EXPECT_EQ(b.tangent_voltage > 0.0, b.segment != 1) << "point " << k;
    }
    // The curve between the turning points lies within them in voltage.
    for (const BranchPoint& b : t.points) {
        if (b.segment == 1) {
            EXPECT_LE(b.voltage, t.switch_up);
            EXPECT_GE(b.voltage, t.switch_down);
        }
    }
}

// Each state the trace gives is a stationary state of the library's static
// solve: its block iteration, started there, stays within 1e-7 rad.
TEST_F(StnBranch, StatesAreStationaryStatesOfTheStaticSolve) {
    const double mid = 0.5 * (trace_->switch_up + trace_->switch_down);
    for (double v : {1.0, mid, 1.8}) {
        const std::vector<BranchState> states = states_at(v);
        ASSERT_EQ(states.size(), v == mid ? 3u : 1u) << v << " V";
        for (const BranchState& st : states) {
            if (!st.stable) continue;  // the block iteration may leave a saddle
            Parameters p = *parameters_;
            Drive drive;
            drive.volt_ac_0 = v;
            Geometry g(kNodes, p.thickness);
            OwnedList list(&p);
            State start(kNodes, &p, &g, &drive);
            start.tilt = st.tilt;
            start.twist = st.twist;
            start.volt_ac = st.volt_ac;
            std::unique_ptr<State> s(
                compute_state(list.items, &p, &g, &start, 0.0, 1e-12, 400, 0.0, 0.0));
            EXPECT_LT(s->pass_count, 400) << v << " V";
            EXPECT_LT(max_difference(s->tilt, st.tilt), 1e-7) << v << " V";
            EXPECT_LT(max_difference(s->twist, st.twist), 1e-7) << v << " V";
        }
    }
}

// The branch reached from below and from above by a slow sweep: a staircase
// of voltages, the cell relaxed in time at each from where the last left it.
// (A ramp of the library's static solves cannot do this for this cell: its
// block iteration, whose tilt Jacobian leaves the twist-elastic coupling out,
// runs away from a state 10 mV off the branch.) Rising, the sweep stays on the
// lower branch up to the switch-up voltage and jumps past it; falling, it
// stays on the upper branch down to the switch-down voltage.
TEST_F(StnBranch, SlowSweepsFollowEachBranchToItsTurningPoint) {
    struct Sweep {
        double from, to;   // V
        int segment;       // the branch it starts on
        double turn;       // where the curve says it must leave
    };
    const double step = 0.025;
    const Sweep sweeps[] = {{1.35, 1.60, 0, trace_->switch_up},
                            {1.55, 1.30, 2, trace_->switch_down}};
    for (const Sweep& sweep : sweeps) {
        SCOPED_TRACE(testing::Message() << "sweep from " << sweep.from << " V");
        const double sign = sweep.to > sweep.from ? 1.0 : -1.0;
        std::vector<double> tilt, twist;
        for (const BranchState& st : states_at(sweep.from)) {
            if (st.segment == sweep.segment) {
                tilt = st.tilt;
                twist = st.twist;
            }
        }
        ASSERT_FALSE(tilt.empty());
        double left = NAN;
        for (int k = 1; sign * (sweep.from + sign * step * k - sweep.to) <= 1e-12; ++k) {
            const double v = sweep.from + sign * step * k;
            const Relaxed r = relax(*parameters_, tilt, twist, v);
            ASSERT_TRUE(r.settled) << v << " V";
            const std::vector<BranchState> here = states_at(v);
            const BranchState* same = nullptr;
            const BranchState* other = nullptr;
            for (const BranchState& st : here) {
                if (st.segment == sweep.segment) same = &st;
                if (st.segment == 2 - sweep.segment) other = &st;
            }
            if (same != nullptr && max_difference(r.tilt, same->tilt) < 1e-6) {
                tilt = r.tilt;
                twist = r.twist;
                continue;
            }
            // Off its branch: on the other one.
            ASSERT_NE(other, nullptr) << v << " V";
            EXPECT_LT(max_difference(r.tilt, other->tilt), 1e-6) << v << " V";
            left = v;
            break;
        }
        std::printf("  sweep from %.3f V leaves its branch at %.3f V; turning point %.4f V\n",
                    sweep.from, left, sweep.turn);
        ASSERT_FALSE(std::isnan(left));
        // The first step past the turning point, not before it.
        EXPECT_GT(sign * (left - sweep.turn), 0.0);
        EXPECT_LE(sign * (left - sweep.turn), step);
    }
}

// Relaxed in time from the turning point's state, just past it and just short
// of it: the branch the curve says.
TEST_F(StnBranch, RelaxationFromEachTurningPointLandsOnTheBranchTheCurveSays) {
    const double delta = 0.01;  // V, a fifth of the hysteresis or less
    struct Case {
        int turn;
        double offset;     // voltage relative to the turning point
        int segment;       // branch expected: 0 lower, 2 upper
    };
    const Case cases[] = {{0, +delta, 2}, {0, -delta, 0}, {1, -delta, 0}, {1, +delta, 2}};
    for (const Case& c : cases) {
        const TurningPoint& turn = trace_->turns[static_cast<size_t>(c.turn)];
        const double v = turn.voltage + c.offset;
        SCOPED_TRACE(testing::Message() << (c.turn == 0 ? "switch-up " : "switch-down ")
                                        << c.offset << " V: " << v << " V");
        const std::vector<BranchState> states = states_at(v);
        const BranchState* expected = nullptr;
        for (const BranchState& st : states) {
            if (st.segment == c.segment) expected = &st;
        }
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(expected->stable);
        const Relaxed r = relax(*parameters_, turn.tilt, turn.twist, v);
        ASSERT_TRUE(r.settled);
        // The settled cell against the curve's state: both converged far
        // below the 1e-6 rad of this bound.
        EXPECT_LT(max_difference(r.tilt, expected->tilt), 1e-6);
        EXPECT_LT(max_difference(r.twist, expected->twist), 1e-6);
        std::printf("  from turning point at %.4f V, relaxed at %.4f V: mid-plane tilt %.3f deg, "
                    "branch %d at %.3f deg\n",
                    turn.voltage, v, mid_degrees(r.tilt), c.segment, mid_degrees(expected->tilt));
    }
}

// The unstable state between the branches, nudged a tenth of the way towards
// either stable state, relaxes to that one.
TEST_F(StnBranch, UnstableStateIsTheWatershedBetweenTheStableOnes) {
    const double v = 0.5 * (trace_->switch_up + trace_->switch_down);
    const std::vector<BranchState> states = states_at(v);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states[0].stable);
    EXPECT_FALSE(states[1].stable);
    EXPECT_TRUE(states[2].stable);
    for (size_t target : {size_t{0}, size_t{2}}) {
        std::vector<double> tilt(kNodes), twist(kNodes);
        for (uint64_t i = 0; i < kNodes; ++i) {
            tilt[i] = states[1].tilt[i] + 0.1 * (states[target].tilt[i] - states[1].tilt[i]);
            twist[i] = states[1].twist[i] + 0.1 * (states[target].twist[i] - states[1].twist[i]);
        }
        const Relaxed r = relax(*parameters_, tilt, twist, v);
        ASSERT_TRUE(r.settled);
        EXPECT_LT(max_difference(r.tilt, states[target].tilt), 1e-6) << "towards " << target;
    }
}

// A 17-voltage V–T curve: the trace and the states at 17 voltages through the
// hysteresis, each converged.
TEST(StnCurve, SeventeenVoltagesThroughTheHysteresis) {
    const Parameters p = stn_parameters();
    std::vector<double> voltages;
    for (int k = 0; k < 17; ++k) voltages.push_back(1.0 + 0.05 * k);
    const auto t0 = std::chrono::steady_clock::now();
    BranchTrace trace;
    BranchRequest request;
    request.v_end = voltages.back();
    ASSERT_TRUE(trace_voltage_branch(p, kNodes, request, trace));
    std::vector<std::vector<BranchState>> states;
    branch_states_at(p, kNodes, trace, voltages, 1e-11, states);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("  17 voltages, N = 61: %.3f s; switch-up %.4f V, switch-down %.4f V\n", seconds,
                trace.switch_up, trace.switch_down);
    ASSERT_EQ(states.size(), voltages.size());
    for (size_t k = 0; k < voltages.size(); ++k) {
        const double v = voltages[k];
        const bool inside = v > trace.switch_down && v < trace.switch_up;
        ASSERT_EQ(states[k].size(), inside ? 3u : 1u) << v << " V";
        for (const BranchState& st : states[k]) EXPECT_LT(st.correction, 1e-11) << v << " V";
        for (const BranchState& st : states[k]) {
            std::printf("    %.3f V  mid-plane %7.3f deg  %s\n", v, mid_degrees(st.tilt),
                        st.stable ? "stable" : "unstable");
        }
    }
}

}  // namespace

namespace {

// Started inside the hysteresis, the trace still passes both turning points
// (the part between them falls below its start voltage) and finds the same
// ones as the trace from 0 V, to the secant's accuracy.
TEST(StnCurve, StartInsideTheHysteresis) {
    const Parameters p = stn_parameters();
    BranchTrace from_zero, inside;
    BranchRequest request;
    request.v_end = 1.8;
    ASSERT_TRUE(trace_voltage_branch(p, kNodes, request, from_zero));
    request.v_start = 1.45;
    ASSERT_TRUE(trace_voltage_branch(p, kNodes, request, inside));
    EXPECT_TRUE(inside.reached_end);
    EXPECT_FALSE(inside.returned);
    ASSERT_EQ(inside.turns.size(), 2u);
    EXPECT_NEAR(inside.switch_up, from_zero.switch_up, 1e-7);
    EXPECT_NEAR(inside.switch_down, from_zero.switch_down, 1e-7);
}

}  // namespace

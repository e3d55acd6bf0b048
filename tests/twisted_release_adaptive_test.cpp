// The released twisted cell through the error-controlled integrator on a fine
// grid: 5CB, 90° twist, 5 µm, pretilt 2°, fixed anchoring, driven for 50 ms
// and released with backflow, N = 161 (and 81). The kick of the release carries the
// mid-plane director across the normal, where a node's twist is unpinned and
// its links are read as the director they stand for; the links keep their
// representation from level to level while the director lingers there, so
// the passage costs no more steps than the rest of the run.
//
// Reference: an independent continuum solution that holds the director as a
// unit vector (nothing singular at the normal), on 161 nodes, mid-plane tilt
// 1, 5, 20 and 100 ms after the release, degrees from the normal (negative:
// past it): 5 V, flow x and y: −5.52, 5.41, 41.69, 85.93; 4 V, x and y:
// −3.56, 7.63, 43.13, 86.01; 5 V, flow x alone: −3.70, 4.79, 37.59, 85.68.
// On 81 nodes it moves by at most 0.05°. The two discretisations differ by
// up to 0.6° where the director moves fastest (20 ms); 1° is the bound.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "dynamics_call.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
const std::vector<double> kAfter = {1e-3, 2e-3, 3e-3, 4e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1, 0.3};

DynamicsCall released_cell(double volts, bool flow_y, double rtol, int32_t nodes) {
    DynamicsCall call;
    call.nodes = nodes;
    call.easy_tilt[0] = call.easy_tilt[1] = kPi / 2 - 2.0 * kDeg;
    call.wall_twist[1] = kPi / 2;
    call.flow = 1;
    call.flow_y = flow_y ? 1 : 0;
    call.max_passes = 100;
    call.tolerance = 1e-9;
    call.change_tolerance = rtol;
    call.max_steps = 20000;
    // Instant 0: the field-free cell; the drive up to 50 ms; the release.
    call.instants(2 + static_cast<int32_t>(kAfter.size()), 0.05, 0.0, volts);
    for (size_t k = 0; k < kAfter.size(); ++k) {
        call.times[2 + k] = 0.05 + kAfter[k];
        call.voltages[2 + k] = 0.0;
    }
    call.reset();
    return call;
}

int32_t instant_after(double t) {
    for (size_t k = 0; k < kAfter.size(); ++k)
        if (kAfter[k] == t) return static_cast<int32_t>(2 + k);
    return -1;
}

double signed_mid_tilt(const DynamicsCall& c, int32_t instant) {
    const double th = DynamicsCall::at(c.tilt, c.nodes, instant, c.nodes / 2);
    const double ph = DynamicsCall::at(c.twist, c.nodes, instant, c.nodes / 2);
    const double x = std::sin(th) * std::cos(ph), y = std::sin(th) * std::sin(ph);
    return std::copysign(std::asin(std::min(1.0, std::hypot(x, y))), x + y);
}

// Largest angle between the directors of two instants (a director and its
// reverse are one state), rad.
double largest_angle(const DynamicsCall& c, int32_t a, int32_t b) {
    double worst = 0.0;
    for (int32_t i = 0; i < c.nodes; ++i) {
        const double ta = DynamicsCall::at(c.tilt, c.nodes, a, i);
        const double pa = DynamicsCall::at(c.twist, c.nodes, a, i);
        const double tb = DynamicsCall::at(c.tilt, c.nodes, b, i);
        const double pb = DynamicsCall::at(c.twist, c.nodes, b, i);
        const double dot = std::fabs(std::sin(ta) * std::sin(tb) * std::cos(pa - pb) +
                                     std::cos(ta) * std::cos(tb));
        worst = std::max(worst, std::acos(std::min(1.0, dot)));
    }
    return worst;
}

int32_t count_steps(double, int64_t steps, void* user) {
    *static_cast<int64_t*>(user) = steps;
    return 0;
}

struct Release {
    double volts;
    bool flow_y;
    double rtol;
    int32_t nodes;
    bool done;  // every step converges (the run ends done, not unconverged)
};

// At every tolerance the mid-plane director follows the continuum within 1°
// through the passage of the normal and the swing back, within 2,000 accepted
// steps (a memory of the links one level deep took 4·10⁴ to 9·10⁵ here, in
// the first 5 ms of the swing back), and every node is back within 0.1° of
// the field-free director 300 ms after the release. The twist comes out as
// the director: no link holds whole turns (a step beyond 3π/2 between
// neighbours), which a node standing at the normal could otherwise carry.
TEST(ReleasedCellOnAFineGrid, FollowsTheContinuumInABoundedNumberOfSteps) {
    const double xy5[4] = {-5.52, 5.41, 41.69, 85.93};
    const double xy4[4] = {-3.56, 7.63, 43.13, 86.01};
    const double x5[4] = {-3.70, 4.79, 37.59, 85.68};
    // With flow along x alone on 81 nodes a mid-plane node stops within
    // 1e-7 rad of the normal, its twist free; counted by the turn of its
    // director and held by the coupled step there, it neither holds the
    // steps at min_dt nor keeps a solve from converging.
    const std::vector<Release> table = {{5.0, true, 1e-4, 161, false},  {5.0, true, 1e-7, 161, false},
                                        {4.0, true, 1e-5, 161, false},  {5.0, false, 1e-5, 161, false},
                                        {5.0, false, 1e-4, 81, true},   {5.0, false, 1e-7, 81, true}};
    const double after[4] = {1e-3, 5e-3, 2e-2, 0.1};
    for (Release r : table) {
        const double* ref = r.volts == 4.0 ? xy4 : (r.flow_y ? xy5 : x5);
        DynamicsCall call = released_cell(r.volts, r.flow_y, r.rtol, r.nodes);
        int64_t steps = 0;
        call.progress = count_steps;
        call.user = &steps;
        char what[64];
        std::snprintf(what, sizeof what, "%g V, flow %s, rtol %g, N = %d", r.volts,
                      r.flow_y ? "x and y" : "x", r.rtol, static_cast<int>(r.nodes));
        // Unconverged is allowed: a step at min_dt whose Newton passes ran
        // out where a node stands at the normal (its twist row vanishes).
        const int32_t status = call.run_adaptive();
        EXPECT_TRUE(status == NORVANE_DONE || (!r.done && status == NORVANE_UNCONVERGED))
            << what << ": " << status;
        EXPECT_LE(steps, 2000) << what;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(signed_mid_tilt(call, instant_after(after[k])) / kDeg, ref[k], 1.0)
                << what << ", " << after[k] * 1e3 << " ms after the release";
        }
        EXPECT_LT(largest_angle(call, 0, call.m() - 1), 0.1 * kDeg) << what;
        double widest = 0.0;
        for (int32_t c = 0; c < call.m(); ++c)
            for (int32_t i = 0; i + 1 < call.nodes; ++i)
                widest = std::max(widest, std::fabs(DynamicsCall::at(call.twist, call.nodes, c, i + 1) -
                                                    DynamicsCall::at(call.twist, call.nodes, c, i)));
        EXPECT_LE(widest, 1.5 * kPi) << what;
    }
}

}  // namespace

// A 90° twisted cell of 5CB (d = 5 µm, pretilt 2°, fixed anchoring) driven for
// 50 ms and released, with backflow: the kick of the release carries the
// mid-plane director across the normal, and the cell must come back to its
// field-free state. The reference values are those of an independent continuum
// solution that holds the director as a unit vector (nothing singular at the
// normal), N = 41 and 81 agreeing to 0.2° in tilt.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dynamics_call.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
// Instants after the release, s.
const std::vector<double> kAfter = {25e-6, 50e-6, 1e-4, 2.5e-4, 5e-4, 1e-3, 2e-3, 3e-3, 4e-3,
                                    5e-3,  7e-3,  1e-2, 1.5e-2, 2e-2, 3e-2, 5e-2, 7e-2, 0.1,
                                    0.15,  0.2,   0.3};

DynamicsCall released_cell(int32_t nodes, double volts, bool flow_y) {
    DynamicsCall call;
    call.nodes = nodes;
    call.easy_tilt[0] = call.easy_tilt[1] = kPi / 2 - 2.0 * kDeg;
    call.wall_twist[1] = kPi / 2;
    call.flow = 1;
    call.flow_y = flow_y ? 1 : 0;
    call.max_passes = 100;
    call.tolerance = 1e-9;
    call.change_tolerance = 1e-4;
    // Instant 0: the field-free cell (a static solve at 0 V); 1 ms instants
    // under the drive up to 50 ms; then the release.
    call.instants(1 + 50 + static_cast<int32_t>(kAfter.size()), 1e-3, 0.0, volts);
    for (size_t k = 0; k < kAfter.size(); ++k) {
        call.times[51 + k] = 0.05 + kAfter[k];
        call.voltages[51 + k] = 0.0;
    }
    call.reset();
    return call;
}

struct Director {
    double x, y, z;
};
Director director(const DynamicsCall& c, int32_t instant, int32_t i) {
    const double th = DynamicsCall::at(c.tilt, c.nodes, instant, i);
    const double ph = DynamicsCall::at(c.twist, c.nodes, instant, i);
    return {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
}

// Largest angle between the directors of two instants (a director and its
// reverse are the same state), rad.
double largest_angle(const DynamicsCall& c, int32_t a, int32_t b) {
    double worst = 0.0;
    for (int32_t i = 0; i < c.nodes; ++i) {
        const Director p = director(c, a, i), q = director(c, b, i);
        const double dot = std::fabs(p.x * q.x + p.y * q.y + p.z * q.z);
        worst = std::max(worst, std::acos(std::min(1.0, dot)));
    }
    return worst;
}

// Mid-plane tilt, signed: negative where the in-plane part points against the
// field-free mid-plane azimuth (45°), that is past the normal.
double signed_mid_tilt(const DynamicsCall& c, int32_t instant) {
    const Director n = director(c, instant, c.nodes / 2);
    const double along = (n.x + n.y) / std::sqrt(2.0);
    return std::copysign(std::asin(std::min(1.0, std::hypot(n.x, n.y))), along);
}

int32_t instant_after(double t) {
    for (size_t k = 0; k < kAfter.size(); ++k)
        if (kAfter[k] == t) return static_cast<int32_t>(51 + k);
    return -1;
}

struct ReleaseCase {
    int32_t nodes;
    double volts;
    bool flow_y;
};

std::string label(const testing::TestParamInfo<ReleaseCase>& info) {
    return "N" + std::to_string(info.param.nodes) + "_" +
           std::to_string(static_cast<int>(info.param.volts)) + "V_" +
           (info.param.flow_y ? "xy" : "x");
}

class ReleasedCell : public testing::TestWithParam<ReleaseCase> {};

// Ten relaxation times after the release every node is back within 2° of the
// field-free director (the continuum solution is within 0.1°).
TEST_P(ReleasedCell, ComesBackToTheFieldFreeDirector) {
    const ReleaseCase c = GetParam();
    DynamicsCall call = released_cell(c.nodes, c.volts, c.flow_y);
    call.run_doubling();
    const int32_t last = call.m() - 1;
    EXPECT_LT(largest_angle(call, 0, last), 2.0 * kDeg);
    // The release did send the mid-plane director across the normal.
    EXPECT_LT(signed_mid_tilt(call, instant_after(1e-3)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Releases, ReleasedCell,
                         testing::Values(ReleaseCase{41, 5.0, true}, ReleaseCase{41, 5.0, false},
                                         ReleaseCase{41, 4.0, true}, ReleaseCase{41, 4.0, false},
                                         ReleaseCase{81, 5.0, false}, ReleaseCase{81, 4.0, true},
                                         ReleaseCase{81, 4.0, false}),
                         label);

// The mid-plane tilt of the continuum 1, 5, 20 and 100 ms after the release,
// degrees (negative: past the normal).
const struct {
    double after, degrees;
} kContinuumMidPlane[] = {{1e-3, -5.5}, {5e-3, 5.4}, {2e-2, 41.6}, {0.1, 85.9}};

// The 5 V release with flow along x and y at N = 81 (the slowest of the
// releases, so it is run once for both checks): the mid-plane tilt follows the
// continuum within 3° (the continuum's own grid spread is 0.2°; the two
// discretisations differ by about 1° where the director moves fastest), also
// where the director stands past the normal (1 ms) and while it swings back
// (5 ms), and the cell comes back within 2° at every node.
TEST(ReleasedCellMidPlane, FollowsTheContinuumAndComesBack) {
    DynamicsCall call = released_cell(81, 5.0, true);
    call.run_doubling();
    EXPECT_LT(largest_angle(call, 0, call.m() - 1), 2.0 * kDeg);
    for (const auto& r : kContinuumMidPlane) {
        EXPECT_NEAR(signed_mid_tilt(call, instant_after(r.after)) / kDeg, r.degrees, 3.0)
            << r.after * 1e3 << " ms after the release";
    }
}

// The error-controlled entry point uses the same equations and converges to
// their solution: at each tolerance its released cell (N = 41) follows the
// continuum's mid-plane tilt within 3° through the swing back across the
// normal and comes back within 2°, and the passage of the quarter turn costs
// no grinding: the run stays within a budget of accepted steps (a few hundred
// to about a thousand are taken; a reading of the links that holds the
// director near the normal, or switches under Newton, takes tens of thousands).
TEST(ReleasedCellAdaptive, FollowsTheContinuumAndComesBack) {
    for (const double rtol : {1e-4, 1e-5, 1e-6}) {
        DynamicsCall call = released_cell(41, 5.0, true);
        call.change_tolerance = rtol;
        call.max_steps = 20000;
        const int32_t status = call.run_adaptive();
        ASSERT_TRUE(status == NORVANE_DONE || status == NORVANE_UNCONVERGED)
            << status << " at rtol " << rtol;
        EXPECT_LT(largest_angle(call, 0, call.m() - 1), 2.0 * kDeg) << "rtol " << rtol;
        for (const auto& r : kContinuumMidPlane) {
            EXPECT_NEAR(signed_mid_tilt(call, instant_after(r.after)) / kDeg, r.degrees, 3.0)
                << r.after * 1e3 << " ms after the release, rtol " << rtol;
        }
    }
}

// A 3 V release does not carry the director across the normal: at no reported
// instant does a twist step between neighbours go beyond a quarter turn, the
// only place where the rows read neighbours through shifted steps, and the
// cell relaxes without its mid-plane director passing the normal.
TEST(ReleasedCellBelowCrossing, NeverWidensATwistStep) {
    for (const bool flow_y : {false, true}) {
        DynamicsCall call = released_cell(81, 3.0, flow_y);
        call.run_doubling();
        for (int32_t t = 0; t < call.m(); ++t) {
            for (int32_t i = 0; i + 1 < call.nodes; ++i) {
                const double step = DynamicsCall::at(call.twist, call.nodes, t, i + 1) -
                                    DynamicsCall::at(call.twist, call.nodes, t, i);
                ASSERT_LE(std::fabs(step), kPi / 2) << "instant " << t << " node " << i;
            }
        }
        EXPECT_LT(largest_angle(call, 0, call.m() - 1), 2.0 * kDeg);
        EXPECT_GT(signed_mid_tilt(call, instant_after(1e-3)), 0.0);
    }
}

}  // namespace

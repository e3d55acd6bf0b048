// Weak azimuthal anchoring of a chiral planar cell without field. The director
// lies in the plates' plane and twists uniformly, so the bulk torque is
// K22·(φ' − q0) everywhere, and at each plate it balances the Rapini–Papoular
// torque of the surface energy (W/2)·sin²(φ − φ_easy):
//     K22·(φ' − q0) = (W0/2)·sin 2(φ(0) − φe0) = −(Wd/2)·sin 2(φ(d') − φed),
// with φ' = (φ(d') − φ(0))/d' (the grid spans d' = (N − 1)·d/N). A pitch that
// fits the easy twist, q0·d' = φed − φe0, leaves both plates at their easy
// azimuths; otherwise the plates turn towards the natural twist.
//
// On the grid this state is exact: a linear twist zeroes the interior rows,
// and the plate rows are the balance above with φ' the plate link's step over
// r. The static solve must therefore reproduce the closed form to its
// tolerance; a run in time, started from a deformed state, must relax to it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "integration/adaptive_step.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"
#include "model/constants.h"

namespace {

constexpr uint64_t kNodes = 31;
constexpr double kTolerance = 1e-12;
constexpr int32_t kMaxPasses = 400;

struct AnchoringCase {
    const char* label;
    double easy_0, easy_d;  // easy azimuths, rad
    double qd;              // q0·d'
    double w0, wd;          // azimuthal strengths, J/m² (0: fixed)
};

double span_of(const Parameters& p) {
    return p.thickness * static_cast<double>(kNodes - 1) / static_cast<double>(kNodes);
}

Parameters planar_chiral_cell(const AnchoringCase& c) {
    Parameters p = test_parameters();
    p.tilt_0 = p.tilt_d = kHalfPi;  // planar, fixed, no pretilt
    p.twist_0 = c.easy_0;
    p.twist_d = c.easy_d;
    p.twist_anchoring_0 = c.w0;
    p.twist_anchoring_d = c.wd;
    p.chiral_q0 = c.qd / span_of(p);
    p.implicit_weight = 1.0;
    return p;
}

// The plate deviations δ0 = φ(0) − φe0 and δd = φ(d') − φed of the balance: the
// common torque C gives δ0 = ½·asin(2C/W0) and δd = −½·asin(2C/Wd) (0 at a
// fixed plate), and K22·((φed − φe0 + δd − δ0)/d' − q0) − C, decreasing in C,
// is zero. Bisection over the C that a weak plate can hold.
struct Balance {
    double delta_0, delta_d, torque;
};

Balance closed_form(const Parameters& p) {
    const double span = span_of(p);
    double bound = 1e300;
    for (double w : {p.twist_anchoring_0, p.twist_anchoring_d}) {
        if (w != 0.0) bound = std::fmin(bound, 0.5 * w);
    }
    auto deviations = [&](double c, double* d0, double* dd) {
        *d0 = p.twist_anchoring_0 == 0.0 ? 0.0 : 0.5 * std::asin(2.0 * c / p.twist_anchoring_0);
        *dd = p.twist_anchoring_d == 0.0 ? 0.0 : -0.5 * std::asin(2.0 * c / p.twist_anchoring_d);
    };
    auto mismatch = [&](double c) {
        double d0, dd;
        deviations(c, &d0, &dd);
        return p.k22 * ((p.twist_d - p.twist_0 + dd - d0) / span - p.chiral_q0) - c;
    };
    double lo = -bound, hi = bound;
    EXPECT_GT(mismatch(lo), 0.0);
    EXPECT_LT(mismatch(hi), 0.0);
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (mismatch(mid) > 0.0 ? lo : hi) = mid;
    }
    Balance b;
    b.torque = 0.5 * (lo + hi);
    deviations(b.torque, &b.delta_0, &b.delta_d);
    return b;
}

// Plate twists of a solved State against the closed form, and the twist's
// linearity between them. Returns the largest plate error.
double check_balance(const State& s, const Parameters& p, const char* label, double tolerance) {
    const Balance want = closed_form(p);
    const double d0 = s.twist[0] - p.twist_0;
    const double dd = s.twist[kNodes - 1] - p.twist_d;
    const double span = span_of(p);
    const double rate = (s.twist[kNodes - 1] - s.twist[0]) / span;
    std::printf("%-34s delta_0 %+.9f (closed %+.9f), delta_d %+.9f (closed %+.9f); "
                "K22(phi'-q0) %+.4e, (W0/2)sin2d0 %+.4e, -(Wd/2)sin2dd %+.4e J/m2\n",
                label, d0, want.delta_0, dd, want.delta_d, p.k22 * (rate - p.chiral_q0),
                0.5 * p.twist_anchoring_0 * std::sin(2.0 * d0),
                -0.5 * p.twist_anchoring_d * std::sin(2.0 * dd));
    EXPECT_NEAR(d0, want.delta_0, tolerance) << label;
    EXPECT_NEAR(dd, want.delta_d, tolerance) << label;
    for (uint64_t i = 0; i < kNodes; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(kNodes - 1);
        EXPECT_NEAR(s.twist[i], s.twist[0] + x * (s.twist[kNodes - 1] - s.twist[0]), tolerance)
            << label << " node " << i;
        EXPECT_NEAR(s.tilt[i], kHalfPi, tolerance) << label << " node " << i;
    }
    return std::fmax(std::fabs(d0 - want.delta_0), std::fabs(dd - want.delta_d));
}

// Strengths of 1e-6 to 8e-6 J/m² give extrapolation lengths K22/W of 0.4 to
// 3 µm against d' ≈ 4.8 µm: the plates turn by up to a few tenths of a radian.
const AnchoringCase kCases[] = {
    {"pitch fits the easy twist", 0.0, kHalfPi, kHalfPi, 2e-6, 2e-6},
    {"pitch fits a left-handed easy twist", 0.3, 0.3 - kHalfPi, -kHalfPi, 2e-6, 5e-6},
    {"one azimuth, right-handed pitch", 0.0, 0.0, kHalfPi, 3e-6, 3e-6},
    {"one azimuth, left-handed pitch", 0.0, 0.0, -kHalfPi, 3e-6, 3e-6},
    {"90 degrees against its pitch", 0.0, kHalfPi, -0.2 * kPi, 4e-6, 4e-6},
    {"240 degrees, d/p 0.5, unequal plates", 0.0, 4.0 * kPi / 3.0, kPi, 2e-6, 8e-6},
    {"bottom plate fixed", 0.0, kHalfPi, kPi, 0.0, 3e-6},
    {"top plate fixed, achiral", 0.2, 1.2, 0.0, 1e-6, 0.0},
};

TEST(AzimuthalAnchoring, StaticSolveBalancesTheBulkTorqueAtEachPlate) {
    for (const AnchoringCase& c : kCases) {
        Parameters p = planar_chiral_cell(c);
        Geometry g(kNodes, p.thickness);
        std::vector<Equation*> list = build_equation_list({1.0}, false, false, &p);
        // A crooked start: a bent tilt and a twist off the easy azimuths.
        State start(kNodes, &p, &g);
        for (uint64_t i = 0; i < kNodes; ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(kNodes - 1);
            start.tilt[i] = kHalfPi - 0.3 * std::sin(kPi * x);
            start.twist[i] = c.easy_0 + (c.easy_d - c.easy_0) * x + 0.2 * std::sin(2.0 * kPi * x);
        }
        std::unique_ptr<State> s(
            compute_state(list, &p, &g, &start, 0.0, kTolerance, kMaxPasses, 1e-3, 0.0));
        EXPECT_LT(s->pass_count, kMaxPasses) << c.label;
        // The state is exact on the grid: the solver's tolerance alone.
        check_balance(*s, p, c.label, 1e-9);
        if (c.qd == c.easy_d - c.easy_0) {
            EXPECT_NEAR(s->twist[0], c.easy_0, 1e-10) << c.label;
            EXPECT_NEAR(s->twist[kNodes - 1], c.easy_d, 1e-10) << c.label;
        }
        for (Equation* e : list) delete e;
    }
}

// The paths in time: from a bent, crooked director at 0 V the cell relaxes
// to the balance by step doubling and by the error-controlled integrator.
// With W = 3e-6 J/m² the slowest mode, the twist's, decays at about
// K22·(2.1/d')²/γ1 ≈ 7 /s; 4 s is 28 of its times, so what is left of the
// starting deformation (below 1 rad) is below 1e-11 rad, and the bound is the
// time stepping's own tolerance on a settled state.
TEST(AzimuthalAnchoring, RelaxationInTimeEndsInTheBalance) {
    const AnchoringCase cases[] = {
        {"relaxed: 90 degrees, d/p 0.5", 0.0, kHalfPi, kPi, 3e-6, 3e-6},
        {"relaxed: one azimuth, d/p -0.25, unequal", 0.0, 0.0, -kHalfPi, 3e-6, 6e-6},
    };
    const double t_end = 4.0;
    for (const AnchoringCase& c : cases) {
        Parameters p = planar_chiral_cell(c);
        Geometry g(kNodes, p.thickness);
        std::vector<Equation*> list = build_equation_list({1.0}, false, false, &p);
        State start(kNodes, &p, &g);
        for (uint64_t i = 0; i < kNodes; ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(kNodes - 1);
            start.tilt[i] = kHalfPi - 0.3 * std::sin(kPi * x);
            start.twist[i] = c.easy_0 + (c.easy_d - c.easy_0) * x + 0.3 * std::sin(kPi * x);
        }

        // Step doubling over the whole interval.
        std::unique_ptr<State> doubled(
            compute_state(list, &p, &g, &start, t_end, 1e-11, 200, 1e-6, 1e-9));
        ASSERT_TRUE(doubled->transient);
        std::string label = std::string(c.label) + ", doubling";
        check_balance(*doubled, p, label.c_str(), 1e-7);

        // Error control.
        AdaptiveControls controls;
        controls.tolerance = 1e-11;
        controls.max_passes = 50;
        controls.rtol = 1e-6;
        controls.min_dt = 1e-12;
        AdaptiveStepper stepper(list, &p, start, controls);
        stepper.start(start, 0.0, t_end);
        while (!stepper.finished()) stepper.step();
        State last = start;
        stepper.layout().unpack(stepper.current(), last);
        label = std::string(c.label) + ", adaptive";
        check_balance(last, p, label.c_str(), 1e-7);
        std::printf("  adaptive: %lld steps, %lld rejected\n",
                    static_cast<long long>(stepper.total_steps),
                    static_cast<long long>(stepper.total_rejected));
        for (Equation* e : list) delete e;
    }
}

}  // namespace

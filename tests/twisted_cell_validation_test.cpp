// A 90° twisted nematic cell: positive dielectric anisotropy, planar fixed
// anchoring with a small pretilt, twist 0 at the bottom and π/2 at the top,
// tilt, twist and AC potential solved together.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "equations/tilt_equation.h"
#include "equations/twist_equation.h"
#include "equations/volt_ac_equation.h"
#include "integration/compute_state.h"
#include "model/constants.h"

namespace {

constexpr uint64_t kNodes = 31;          // M = 30 intervals, node 15 at mid-plane
constexpr double kPretilt = 1e-3;        // rad, away from the plates
constexpr double kTolerance = 1e-11;     // Newton correction norm
constexpr int32_t kMaxPasses = 200;

struct TwistedCell {
    Parameters p;
    Geometry g;
    Drive drive;  // the AC voltage on the bottom electrode (none to begin with)
    Volt_ACEquation ac;
    TiltEquation tilt;
    TwistEquation twist;
    std::vector<Equation*> equations;

    TwistedCell() : p(twisted_parameters()), g(kNodes, p.thickness) {
        equations = {&ac, &tilt, &twist};  // the potential first, then the director
    }

    static Parameters twisted_parameters() {
        Parameters p = test_parameters();
        p.tilt_0 = p.tilt_d = kHalfPi - kPretilt;
        p.anchoring_0 = p.anchoring_d = 0.0;
        p.twist_0 = 0.0;
        p.twist_d = kHalfPi;
        p.implicit_weight = 1.0;  // backward Euler in the tilt rows, as in the twist rows
        return p;
    }

    // Starting State: linear twist, tilt at the easy angle with a sine bump of
    // amplitude `bump` towards the normal (the lowest tilt mode of the cell).
    std::unique_ptr<State> start(double bump) {
        auto s = std::make_unique<State>(kNodes, &p, &g, &drive);
        const double m = static_cast<double>(kNodes - 1);
        for (uint64_t i = 0; i < kNodes; ++i) {
            const double x = static_cast<double>(i) / m;
            s->tilt[i] = kHalfPi - kPretilt - bump * std::sin(kPi * x);
            s->twist[i] = p.twist_0 + (p.twist_d - p.twist_0) * x;
        }
        return s;
    }

    // Elastic constant of the twisted cell's tilt threshold: K11 + (K33 − 2K22)/4.
    double threshold_stiffness() const { return p.k11 + 0.25 * (p.k33 - 2.0 * p.k22); }
    double threshold_voltage() const {
        return kPi * std::sqrt(threshold_stiffness() / (kEpsilon0 * p.eps_delta));
    }
    // The equations space their nodes by r = d/N, so the N nodes span
    // d' = (N − 1)·d/N: every relaxation time carries ((N − 1)/N)².
    double spanned_thickness() const {
        return p.thickness * static_cast<double>(kNodes - 1) / static_cast<double>(kNodes);
    }
};

// Backward-Euler steps of fixed length (min_dt = dt: no step doubling) at the
// drive `volt`, returning the mid-plane value of `field` after every step.
std::vector<double> march(TwistedCell& cell, std::unique_ptr<State> s, double volt, double dt,
                          int steps, std::vector<double> State::*field) {
    cell.drive.volt_ac_0 = volt;
    std::vector<double> mid;
    for (int k = 0; k < steps; ++k) {
        std::unique_ptr<State> next(compute_state(cell.equations, &cell.p, &cell.g, s.get(), dt,
                                                  kTolerance, kMaxPasses, 1e-3, dt));
        EXPECT_LT(next->pass_count, kMaxPasses) << "step " << k << " at " << volt << " V";
        s = std::move(next);
        mid.push_back(((*s).*field)[kNodes / 2]);
    }
    return mid;
}

// Growth rate of the slowest mode from the last three mid-plane values. The
// increments cancel the stationary offset that the pretilt forces, and for a
// linear mode the backward-Euler amplification ρ = 1/(1 − σ·dt) is exact, so
// σ = (1 − 1/ρ)/dt carries no time-step error.
double growth_rate(const std::vector<double>& mid, double dt) {
    const size_t n = mid.size();
    const double rho = (mid[n - 1] - mid[n - 2]) / (mid[n - 2] - mid[n - 3]);
    return (1.0 - 1.0 / rho) / dt;
}

// At zero voltage the tilt stays near planar and the twist winds linearly. Started
// from a crooked director, the static solve must find that state. The pretilt
// bends the tilt by O(pretilt) inside the cell, which changes the twist
// stiffness by O(pretilt²) ≈ 1e-6 and so bends the twist by at most about
// 1e-6·π/2 away from linear: 1e-5 rad leaves room for the solver tolerance.
TEST(TwistedCell, ZeroVoltageWindsTwistLinearly) {
    TwistedCell cell;
    std::unique_ptr<State> crooked = cell.start(0.3);
    std::vector<double> ripple(kNodes);
    random_profile(ripple, 0.0, 0.2, 5);
    for (uint64_t i = 1; i + 1 < kNodes; ++i) crooked->twist[i] += ripple[i];

    std::unique_ptr<State> s(compute_state(cell.equations, &cell.p, &cell.g, crooked.get(), 0.0,
                                           kTolerance, kMaxPasses, 1e-3, 0.0));
    ASSERT_FALSE(s->transient);
    EXPECT_LT(s->pass_count, kMaxPasses);
    double twist_error = 0.0, tilt_error = 0.0;
    for (uint64_t i = 0; i < kNodes; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(kNodes - 1);
        twist_error = std::fmax(twist_error, std::fabs(s->twist[i] - kHalfPi * x));
        tilt_error = std::fmax(tilt_error, std::fabs(s->tilt[i] - (kHalfPi - kPretilt)));
        EXPECT_NEAR(s->volt_ac[i], 0.0, 1e-12);
    }
    std::printf("zero voltage: max twist deviation from linear %.3e rad, "
                "max tilt deviation from easy angle %.3e rad\n",
                twist_error, tilt_error);
    EXPECT_LT(twist_error, 1e-5);
    // The twist pulls the director into the plates' plane: for K33 > 2·K22 the
    // pretilt ψ0 decays into the cell as ψ0·cosh(k(z − d'/2))/cosh(kd'/2), with
    // (kd')² = (K33 − 2K22)·π²/(4·K11). The grid and O(ψ0²) corrections are
    // below 1e-3 of it.
    const double kd = 0.5 * kPi * std::sqrt((cell.p.k33 - 2.0 * cell.p.k22) / cell.p.k11);
    const double mid_pretilt = kHalfPi - s->tilt[kNodes / 2];
    std::printf("mid-plane pretilt %.6e rad, expected %.6e rad\n", mid_pretilt,
                kPretilt / std::cosh(0.5 * kd));
    EXPECT_NEAR(mid_pretilt / (kPretilt / std::cosh(0.5 * kd)), 1.0, 2e-3);
    EXPECT_LT(tilt_error, kPretilt);
}

// The twist of a planar director relaxes with the twist constant alone: the
// slowest mode decays at K22·π²/(γ1·d'²), with the grid's lowest eigenvalue
// (2M·sin(π/2M))² = π²·(1 − 2.7e-4) for M = 30 in place of π².
TEST(TwistedCell, TwistRelaxesWithTwistConstant) {
    TwistedCell cell;
    std::unique_ptr<State> s = cell.start(0.0);
    const double m = static_cast<double>(kNodes - 1);
    for (uint64_t i = 1; i + 1 < kNodes; ++i) {
        s->twist[i] += 0.05 * std::sin(kPi * static_cast<double>(i) / m);
    }
    const double gamma1 = cell.p.alpha3 - cell.p.alpha2;
    const double d = cell.spanned_thickness();
    const double grid = std::pow(2.0 * m * std::sin(kPi / (2.0 * m)), 2.0);
    const double expected = -cell.p.k22 * grid / (gamma1 * d * d);
    const double dt = 0.25 / std::fabs(expected);
    const std::vector<double> mid = march(cell, std::move(s), 0.0, dt, 8, &State::twist);
    const double sigma = growth_rate(mid, dt);
    std::printf("twist relaxation: rate %.7g 1/s, expected %.7g 1/s\n", sigma, expected);
    // The pretilt lowers the stiffness sin²θ·(K22 sin²θ + K33 cos²θ) by
    // O(pretilt²); the mode amplitude 0.05 adds O(0.05²) through the tilt it
    // drags along. 0.5 % covers both; a spacing of d/(N−1) would be off by 6.5 %.
    EXPECT_NEAR(sigma / expected, 1.0, 5e-3);
}

// Reorientation threshold of the twisted cell. Below V_th a small tilt
// deformation decays, above it grows; the growth rate is linear in V²:
// σ = ε0·Δε·(V² − V_th²)/(γ1·d'²). The grid moves V_th by
// −(K11/(2·K))·π²/(12M²) ≈ −4e-4 relative (K = K11 + (K33 − 2K22)/4, M = 30);
// the twist term of the tilt rows is exact for a linear twist.
TEST(TwistedCell, ThresholdFromGrowthOfSmallDeformation) {
    TwistedCell cell;
    const double vth = cell.threshold_voltage();
    const double gamma1 = cell.p.alpha3 - cell.p.alpha2;
    const double d = cell.spanned_thickness();
    const double slope = kEpsilon0 * cell.p.eps_delta / (gamma1 * d * d);  // dσ/d(V²)
    // Dielectric time ε0Δε·V_th²/(γ1·d'²) inverted: the rates below are ±0.2/τ.
    // Steps of 0.3τ damp the third tilt mode (rate ≈ −7/τ) by 0.3 per step, so
    // after 12 steps only the slowest mode is left in the increments, while the
    // growing one stays below 0.01 rad.
    const double tau = 1.0 / (slope * vth * vth);
    const double dt = 0.3 * tau;
    const double bump = 0.003;

    const double factors[] = {0.9, 1.1};
    double sigma[2];
    for (int k = 0; k < 2; ++k) {
        const double v = factors[k] * vth;
        const std::vector<double> mid = march(cell, cell.start(bump), v, dt, 12, &State::tilt);
        sigma[k] = growth_rate(mid, dt);
        std::printf("V = %.2f V_th (%.4f V): mid tilt %.6f after %zu steps, rate %.4g 1/s, "
                    "expected %.4g 1/s\n",
                    factors[k], v, mid.back(), mid.size(), sigma[k], slope * (v * v - vth * vth));
    }
    // The deformation decays below the threshold and grows above it. (Its
    // distance from the stationary state counts: the pretilt alone bends the
    // tilt by ≈ 4e-3 rad at 0.9 V_th, more than the starting bump.)
    EXPECT_LT(sigma[0], 0.0);
    EXPECT_GT(sigma[1], 0.0);
    // Zero of the straight line through both rates in V².
    const double v0 = factors[0] * vth, v1 = factors[1] * vth;
    const double measured =
        std::sqrt((sigma[1] * v0 * v0 - sigma[0] * v1 * v1) / (sigma[1] - sigma[0]));
    const double measured_slope = (sigma[1] - sigma[0]) / (v1 * v1 - v0 * v0);
    std::printf("threshold: measured %.5f V, formula %.5f V; slope %.4g, formula %.4g\n",
                measured, vth, measured_slope, slope);
    // Grid shift 4e-4; the deformation (below 0.01 rad) bends σ by
    // O(amplitude²) ≈ 1e-4 of 1/τ, which moves V_th by ≈ 5e-5. 1e-3 covers both.
    EXPECT_NEAR(measured / vth, 1.0, 1e-3);
    // The slope sees d'² = ((N − 1)/N)²·d²: 1 % separates it from d².
    EXPECT_NEAR(measured_slope / slope, 1.0, 1e-2);
}

}  // namespace

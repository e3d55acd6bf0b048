// A planar cell switched by a uniform in-plane field, the one-dimensional model
// of an in-plane-switching cell: the director stays in the plates' plane and
// turns through the twist elasticity alone. Fixed anchoring, tilt π/2 at both
// plates, the rubbing φ0 at both plates.
//
// In the plane (θ = π/2) with the field E at azimuth α the twist obeys
//   γ1·∂φ/∂t = K22·∂²φ/∂z² − ½ε0Δε·E²·sin 2(φ − α).
// The equations space their N nodes by r = d/N, so they span d' = (N − 1)·d/N,
// and their second difference over M = N − 1 intervals has the lowest
// eigenvalue λ1 = (4/r²)·sin²(π/2M) = (π/d')²·(1 − π²/(12M²) + …) instead of
// (π/d')². Against the formulas written with d every rate carries
// ((N − 1)/N)² and the threshold field N/(N − 1); the tests compare with the
// grid's own λ1 (tight) and with the continuum formula in d' (within the
// O(1/M²) grid error), and print the formula in d beside them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "equations/tilt_equation_xz.h"
#include "equations/volt_ac_equation.h"
#include "integration/adaptive_step.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"
#include "model/constants.h"

namespace {

constexpr uint64_t kNodes = 31;  // M = 30 intervals, node 15 at mid-plane
constexpr double kTolerance = 1e-12;
constexpr int32_t kMaxPasses = 200;

struct InPlaneCell {
    Parameters p;
    Geometry g;
    Drive drive;  // the lateral field (none to begin with)
    uint64_t n;
    std::vector<Equation*> equations;  // owned, built by the driver's rule

    InPlaneCell(double rubbing, double eps_delta = 11.0, uint64_t nodes = kNodes)
        : p(in_plane_parameters(rubbing, eps_delta)), g(nodes, p.thickness), n(nodes) {
        // The list of a cell with a lateral field: the AC potential, tilt, twist.
        equations = build_equation_list({0.0}, false, false, &p, false, true);
    }
    ~InPlaneCell() {
        for (Equation* e : equations) delete e;
    }
    InPlaneCell(const InPlaneCell&) = delete;
    InPlaneCell& operator=(const InPlaneCell&) = delete;

    static Parameters in_plane_parameters(double rubbing, double eps_delta) {
        Parameters p = test_parameters();
        p.eps_delta = eps_delta;
        p.tilt_0 = p.tilt_d = kHalfPi;
        p.anchoring_0 = p.anchoring_d = 0.0;
        p.twist_0 = p.twist_d = rubbing;
        p.implicit_weight = 1.0;
        return p;
    }

    void field(double magnitude, double azimuth) {
        drive.field_x = magnitude * std::cos(azimuth);
        drive.field_y = magnitude * std::sin(azimuth);
    }

    double gamma1() const { return p.alpha3 - p.alpha2; }
    double spacing() const { return p.thickness / static_cast<double>(n); }
    double spanned() const { return spacing() * static_cast<double>(n - 1); }
    // The grid's lowest twist eigenvalue and its continuum value in d'.
    double lambda_grid() const {
        const double s = std::sin(kPi / (2.0 * static_cast<double>(n - 1)));
        return 4.0 * s * s / (spacing() * spacing());
    }
    double lambda_continuum() const { return kPi * kPi / (spanned() * spanned()); }
    // Threshold field of a director across the field: ε0|Δε|·E² = K22·λ.
    double threshold(double lambda) const {
        return std::sqrt(p.k22 * lambda / (kEpsilon0 * std::fabs(p.eps_delta)));
    }

    // The rubbing twist with a sine bump of the lowest mode.
    std::unique_ptr<State> start(double bump, double tilt_bump = 0.0) const {
        auto s = std::make_unique<State>(n, const_cast<Parameters*>(&p), const_cast<Geometry*>(&g),
                                         &drive);
        const double m = static_cast<double>(n - 1);
        for (uint64_t i = 0; i < n; ++i) {
            const double mode = std::sin(kPi * static_cast<double>(i) / m);
            s->twist[i] = p.twist_0 + bump * mode;
            s->tilt[i] = kHalfPi - tilt_bump * mode;
        }
        return s;
    }

    std::unique_ptr<State> solve_static(const State& from) {
        std::unique_ptr<State> s(
            compute_state(equations, &p, &g, const_cast<State*>(&from), 0.0, kTolerance,
                          kMaxPasses, 0.0, 0.0));
        EXPECT_LT(s->pass_count, kMaxPasses);
        s->previous = nullptr;  // the starting State is the caller's
        return s;
    }

    // Backward-Euler steps of fixed length (min_dt = dt: no step doubling);
    // the mid-plane twist after every step.
    std::vector<double> march(std::unique_ptr<State> s, double dt, int steps) {
        std::vector<double> mid;
        for (int k = 0; k < steps; ++k) {
            std::unique_ptr<State> next(compute_state(equations, &p, &g, s.get(), dt, kTolerance,
                                                      kMaxPasses, 1e-3, dt));
            EXPECT_LT(next->pass_count, kMaxPasses) << "step " << k;
            s = std::move(next);
            mid.push_back(s->twist[n / 2]);
        }
        return mid;
    }
};

// Rate of the slowest mode from the last three mid-plane values: for a linear
// mode the backward-Euler amplification ρ = 1/(1 − σ·dt) is exact.
double growth_rate(const std::vector<double>& mid, double dt) {
    const size_t k = mid.size();
    const double rho = (mid[k - 1] - mid[k - 2]) / (mid[k - 2] - mid[k - 3]);
    return (1.0 - 1.0 / rho) / dt;
}

// Continuum twist of the in-plane cell: K22·φ'' = ½ε0Δε·E²·sin 2(φ − α) with
// φ = φ0 at z = 0 and z = d'. The solution is symmetric about the mid-plane;
// shooting from there (φ = φm, φ' = 0) with classical Runge–Kutta over 4000
// steps (error ~ (d'/8000)⁴·|φ⁽⁵⁾|, far below 1e-10) and bisecting φm in
// [lo, hi] until φ(d'/2) = φ0.
double continuum_mid_twist(double k22, double eps_delta, double e, double alpha, double phi0,
                           double thickness, double lo, double hi) {
    const double kk = 0.5 * kEpsilon0 * eps_delta * e * e / k22;
    auto wall = [&](double phim) {
        const int steps = 4000;
        const double h = 0.5 * thickness / steps;
        double y = phim, v = 0.0;
        auto acc = [&](double phi) { return kk * std::sin(2.0 * (phi - alpha)); };
        for (int k = 0; k < steps; ++k) {
            const double k1y = v, k1v = acc(y);
            const double k2y = v + 0.5 * h * k1v, k2v = acc(y + 0.5 * h * k1y);
            const double k3y = v + 0.5 * h * k2v, k3v = acc(y + 0.5 * h * k2y);
            const double k4y = v + h * k3v, k4v = acc(y + h * k3y);
            y += h / 6.0 * (k1y + 2.0 * k2y + 2.0 * k3y + k4y);
            v += h / 6.0 * (k1v + 2.0 * k2v + 2.0 * k3v + k4v);
        }
        return y - phi0;
    };
    double flo = wall(lo);
    for (int it = 0; it < 80; ++it) {
        const double mid = 0.5 * (lo + hi);
        const double f = wall(mid);
        if ((f < 0.0) == (flo < 0.0)) {
            lo = mid;
            flo = f;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

// ---------------------------------------------------------------------------
// A director across the field (rubbing along y, field along x, Δε > 0): a
// small twist deformation grows at σ = (ε0Δε·E² − K22·λ1)/γ1. Below the
// threshold it decays, above it grows; the zero of the line through two rates
// in E² is the threshold, and 1/σ above it the rise time
// τ_on = γ1/(ε0Δε·E² − K22·π²/d'²). The sine bump is the grid's own lowest
// mode, so only the cubic of sin 2ψ, (2/3)ψ² ≈ 7e-7 relative at ψ = 1e-3, and
// the Newton tolerance separate the rates from the linear ones: 1e-5 on the
// threshold and 1e-4 on the rates against λ1. The continuum λ in d' is off by
// π²/(12M²) = 9.1e-4 (4.6e-4 on the field, 9.1e-4·E_th²/(E² − E_th²) on τ_on).
TEST(InPlaneCell, ThresholdAndRiseTimeFromGrowthOfSmallTwist) {
    InPlaneCell cell(kHalfPi);
    const double e_grid = cell.threshold(cell.lambda_grid());
    const double e_cont = cell.threshold(cell.lambda_continuum());
    const double e_d = kPi / cell.p.thickness *
                       std::sqrt(cell.p.k22 / (kEpsilon0 * cell.p.eps_delta));
    const double slope = kEpsilon0 * cell.p.eps_delta / cell.gamma1();  // dσ/d(E²)
    const double bump = 1e-3;

    auto rate_at = [&](double e) {
        cell.field(e, 0.0);
        const double expected = slope * (e * e - e_grid * e_grid);
        const double dt = 0.1 / std::fabs(expected);
        std::unique_ptr<State> s = cell.start(bump);
        const std::vector<double> mid = cell.march(std::move(s), dt, 6);
        std::vector<double> dev;
        for (double m : mid) dev.push_back(m - kHalfPi);
        return growth_rate(dev, dt);
    };

    const double below = rate_at(0.9 * e_grid), above = rate_at(1.1 * e_grid);
    EXPECT_LT(below, 0.0);
    EXPECT_GT(above, 0.0);
    const double e0 = 0.9 * e_grid, e1 = 1.1 * e_grid;
    const double eth_sq = e0 * e0 - below * (e1 * e1 - e0 * e0) / (above - below);
    const double eth = std::sqrt(eth_sq);
    std::printf("threshold field: measured %.7g V/m; grid λ1 %.7g; continuum in d' %.7g; "
                "(π/d)·sqrt(K22/(ε0Δε)) %.7g (ratio %.5f, N/(N-1) = %.5f)\n",
                eth, e_grid, e_cont, e_d, eth / e_d,
                static_cast<double>(kNodes) / static_cast<double>(kNodes - 1));
    EXPECT_NEAR(eth / e_grid, 1.0, 1e-5);
    EXPECT_NEAR(eth / e_cont, 1.0, 6e-4);
    EXPECT_NEAR(eth / e_d, static_cast<double>(kNodes) / static_cast<double>(kNodes - 1), 1e-3);

    std::printf("  E/E_th   tau_on measured   grid formula   gamma1/(e0 de E^2 - K22 pi^2/d'^2)\n");
    for (double factor : {1.5, 2.0, 3.0}) {
        const double e = factor * e_grid;
        const double sigma = rate_at(e);
        const double tau = 1.0 / sigma;
        const double tau_grid = cell.gamma1() / (kEpsilon0 * cell.p.eps_delta * e * e -
                                                 cell.p.k22 * cell.lambda_grid());
        const double tau_cont = cell.gamma1() / (kEpsilon0 * cell.p.eps_delta * e * e -
                                                 cell.p.k22 * cell.lambda_continuum());
        std::printf("  %5.2f   %.7g s   %.7g s   %.7g s\n", factor, tau, tau_grid, tau_cont);
        EXPECT_NEAR(tau / tau_grid, 1.0, 1e-4) << factor;
        EXPECT_NEAR(tau / tau_cont, 1.0, 1.2e-3 / (factor * factor - 1.0)) << factor;
    }
}

// Switched off from the deformed state at 1.5 E_th, the twist relaxes with the
// twist constant alone: the slowest mode decays at 1/τ, τ = γ1/(K22·λ1) →
// γ1·d'²/(π²·K22). Without a field the in-plane twist rows are linear, so after
// 15 steps of 0.3τ (the third mode damped by 0.35 a step against the first)
// the rate is the grid's to 1e-6.
TEST(InPlaneCell, DecayAfterSwitchOffWithTwistConstant) {
    InPlaneCell cell(kHalfPi);
    const double e_grid = cell.threshold(cell.lambda_grid());
    cell.field(1.5 * e_grid, 0.0);
    // Started on the deformed side: a static solve from a small bump falls
    // back on the undeformed state, which is a (marginally unstable) solution too.
    std::unique_ptr<State> on = cell.solve_static(*cell.start(-1.0));
    const double deformation = on->twist[kNodes / 2] - kHalfPi;
    // The continuum twist of the switched-on state, for the record and as a
    // check that the static solve found the deformed branch.
    const double phim = continuum_mid_twist(cell.p.k22, cell.p.eps_delta, 1.5 * e_grid, 0.0,
                                            kHalfPi, cell.spanned(), 1e-9, kHalfPi - 1e-9);
    std::printf("on state at 1.5 E_th: mid-plane twist %.6f rad, continuum %.6f rad\n",
                on->twist[kNodes / 2], phim);
    EXPECT_LT(deformation, -0.3);  // turned towards the field (azimuth 0)
    // Second-order differences: within 2·π²/(12M²) of the deformation.
    EXPECT_NEAR(on->twist[kNodes / 2], phim, 2e-3 * std::fabs(deformation));
    for (uint64_t i = 0; i < kNodes; ++i) EXPECT_NEAR(on->tilt[i], kHalfPi, 1e-9) << i;

    cell.field(0.0, 0.0);
    const double tau_grid = cell.gamma1() / (cell.p.k22 * cell.lambda_grid());
    const double tau_cont = cell.gamma1() * cell.spanned() * cell.spanned() / (kPi * kPi * cell.p.k22);
    const double tau_d = cell.gamma1() * cell.p.thickness * cell.p.thickness / (kPi * kPi * cell.p.k22);
    const double dt = 0.3 * tau_grid;
    std::vector<double> mid = cell.march(std::move(on), dt, 15);
    for (double& m : mid) m -= kHalfPi;
    const double tau = -1.0 / growth_rate(mid, dt);
    std::printf("decay: tau measured %.7g s; grid %.7g s; gamma1 d'^2/(pi^2 K22) %.7g s; "
                "with d %.7g s (ratio %.5f, ((N-1)/N)^2 = %.5f)\n",
                tau, tau_grid, tau_cont, tau_d, tau / tau_d,
                std::pow(static_cast<double>(kNodes - 1) / static_cast<double>(kNodes), 2.0));
    EXPECT_NEAR(tau / tau_grid, 1.0, 1e-6);
    EXPECT_NEAR(tau / tau_cont, 1.0, 1e-3);
}

// The same rise and decay on the error-controlled path (the variable-order
// stepper of the adaptive walk): exponential between two accepted steps. The
// stepper measures angle errors against at least 1 rad, so a local error of
// 1e-11 per step is 1e-8 of the 1e-3 rad deformation, ~1e-6 over the run; the
// cubic of sin 2ψ adds (2/3)ψ² < 1e-5 while the rise stays below 5e-3 rad.
// Over at least half a time constant ln(ψ2/ψ1) then moves the rate by a few
// 1e-5: 1e-4 leaves room.
TEST(InPlaneCell, RiseAndDecayOnTheErrorControlledPath) {
    InPlaneCell cell(kHalfPi);
    const double e_grid = cell.threshold(cell.lambda_grid());
    AdaptiveControls controls;
    controls.tolerance = 1e-13;
    controls.max_passes = 50;
    controls.rtol = 1e-11;
    controls.min_dt = 1e-12;

    // Mid-plane deviation at every accepted step from `from` over [0, t_end].
    auto walk = [&](const State& from, double t_end, std::vector<double>& t,
                    std::vector<double>& dev) {
        AdaptiveStepper stepper(cell.equations, &cell.p, from, controls);
        const int block = stepper.layout().block_of(FieldLayout::kTwist);
        ASSERT_GE(block, 0);
        stepper.start(from, 0.0, t_end);
        while (!stepper.finished()) {
            const StepReport r = stepper.step();
            ASSERT_FALSE(r.unconverged);
            t.push_back(stepper.time());
            dev.push_back(stepper.current()[static_cast<uint64_t>(block) * kNodes + kNodes / 2] -
                          kHalfPi);
        }
    };
    // Rate between the accepted steps nearest to 0.5·t_end and t_end.
    auto rate = [](const std::vector<double>& t, const std::vector<double>& dev) {
        size_t a = 0;
        while (t[a] < 0.5 * t.back()) ++a;
        const size_t b = t.size() - 1;
        return std::log(dev[b] / dev[a]) / (t[b] - t[a]);
    };

    const double e = 2.0 * e_grid;
    cell.field(e, 0.0);
    const double tau_on = cell.gamma1() / (kEpsilon0 * cell.p.eps_delta * e * e -
                                           cell.p.k22 * cell.lambda_grid());
    std::vector<double> t, dev;
    walk(*cell.start(1e-3), 1.5 * tau_on, t, dev);
    const double rise = rate(t, dev);
    std::printf("error-controlled rise at 2 E_th: tau_on %.7g s (grid formula %.7g s, %zu steps)\n",
                1.0 / rise, tau_on, t.size());
    EXPECT_NEAR(rise * tau_on, 1.0, 1e-4);

    std::unique_ptr<State> on = cell.solve_static(*cell.start(-1.0));
    ASSERT_LT(on->twist[kNodes / 2] - kHalfPi, -0.3);
    cell.field(0.0, 0.0);
    const double tau_off = cell.gamma1() / (cell.p.k22 * cell.lambda_grid());
    t.clear();
    dev.clear();
    walk(*on, 4.0 * tau_off, t, dev);
    const double decay = rate(t, dev);
    std::printf("error-controlled decay: tau %.7g s (grid formula %.7g s, %zu steps)\n",
                -1.0 / decay, tau_off, t.size());
    // From 2τ on, the third mode is down by e^(−16) against the first.
    EXPECT_NEAR(-decay * tau_off, 1.0, 1e-4);
}

// ---------------------------------------------------------------------------
// Rubbing at 80° to the field, as in in-plane-switching panels: the field has
// a torque on the undeformed director, so any field turns it (no threshold).
// The mid-plane twist against the continuum solution: central differences are
// second order, so the error falls by about four from 31 to 61 nodes, and at
// 31 nodes it stays within 2·π²/(12M²) = 1.8e-3 of the turn (the relative
// error of the grid's second difference on the lowest mode, doubled for the
// sharper profiles at strong fields).
TEST(InPlaneCell, RubbingAt80DegreesTurnsWithoutThresholdAsTheContinuum) {
    const double rubbing = 80.0 * kPi / 180.0;
    std::printf("  E/E_th  nodes  mid twist (deg)  continuum (deg)  error (rad)\n");
    const uint64_t sizes[2] = {31, 61};
    std::unique_ptr<InPlaneCell> cells[2] = {std::make_unique<InPlaneCell>(rubbing, 11.0, sizes[0]),
                                             std::make_unique<InPlaneCell>(rubbing, 11.0, sizes[1])};
    // A field sweep: every solve starts from the one at the field before (a
    // static solve from the rubbing at a strong field can land on the
    // stationary state that turns the other way, through the normal of the
    // field).
    std::unique_ptr<State> last[2] = {cells[0]->start(0.0), cells[1]->start(0.0)};
    for (double factor : {0.3, 0.6, 1.0, 1.5, 2.0}) {
        double error[2];
        double turn = 0.0;
        for (int k = 0; k < 2; ++k) {
            InPlaneCell& cell = *cells[k];
            // The field in units of the threshold of a 90° cell on the same grid.
            const double e = factor * cell.threshold(cell.lambda_continuum());
            cell.field(e, 0.0);
            std::unique_ptr<State> s = cell.solve_static(*last[k]);
            const double mid = s->twist[sizes[k] / 2];
            const double phim = continuum_mid_twist(cell.p.k22, cell.p.eps_delta, e, 0.0, rubbing,
                                                    cell.spanned(), 0.0, rubbing);
            error[k] = mid - phim;
            turn = rubbing - phim;
            std::printf("  %5.2f  %5llu  %15.6f  %15.6f  %+.3e\n", factor,
                        static_cast<unsigned long long>(sizes[k]), mid * 180.0 / kPi,
                        phim * 180.0 / kPi, error[k]);
            EXPECT_LT(mid, rubbing) << "turned towards the field";
            for (uint64_t i = 0; i < sizes[k]; ++i) EXPECT_NEAR(s->tilt[i], kHalfPi, 1e-9);
            last[k] = std::move(s);
        }
        EXPECT_GT(turn, 0.0);
        EXPECT_LT(std::fabs(error[0]), 1.8e-3 * turn) << factor;
        const double ratio = error[0] / error[1];
        EXPECT_GT(ratio, 3.0) << factor;
        EXPECT_LT(ratio, 5.5) << factor;
    }
}

// Negative anisotropy: the director turns away from the field. Rubbing 0.2 rad
// from the field, E = 1.2·E_th (the 90° cell's threshold with |Δε|): the twist
// turns towards the normal of the field, against the continuum solution.
// Seeded with a tilt bump: the in-plane field would also pull a director with
// Δε < 0 out of the plane, but only beyond (π/d')·sqrt(K11/(ε0|Δε|)) =
// 1.46·E_th here, so the tilt returns to π/2.
TEST(InPlaneCell, NegativeAnisotropyTurnsAwayFromTheField) {
    const double rubbing = 0.2;
    InPlaneCell cell(rubbing, -4.0);
    const double e = 1.2 * cell.threshold(cell.lambda_continuum());
    cell.field(e, 0.0);
    std::unique_ptr<State> s = cell.solve_static(*cell.start(0.0, 0.02));
    const double mid = s->twist[kNodes / 2];
    const double phim = continuum_mid_twist(cell.p.k22, cell.p.eps_delta, e, 0.0, rubbing,
                                            cell.spanned(), rubbing, kHalfPi);
    std::printf("negative anisotropy: mid twist %.6f rad, continuum %.6f rad, rubbing %.2f rad\n",
                mid, phim, rubbing);
    EXPECT_GT(mid, rubbing + 0.3);
    EXPECT_NEAR(mid, phim, 1.8e-3 * (phim - rubbing));  // as for the 80° cell
    for (uint64_t i = 0; i < kNodes; ++i) EXPECT_NEAR(s->tilt[i], kHalfPi, 1e-8) << i;
}

// ---------------------------------------------------------------------------
// A vertical drive with a lateral field along the rubbing: the field lies in
// the plane of the director (the plane through z and the rubbing), so the
// director stays in it, and turning the frame about z by φ0 gives the cell
// rubbed along x with the lateral field (|E|, 0), solved by the tilt without
// twist. The tilted director couples the lateral field into the vertical
// potential (the cross term ε_zx·E_x), and a pretilt gives the tilt torque its
// cos 2θ·E_L·E_z part, so every lateral term is in play. The two solutions
// differ only by the rounding of cos φ0, sin φ0 and of the products they
// enter, amplified by the conditioning of the solve: 1e-11 is far above
// that and far below any difference of physics.
TEST(InPlaneCell, FieldInTheDirectorsPlaneMatchesTheRotatedUntwistedCell) {
    const double pretilt = 0.05;
    const double volts = 2.0;  // about 2.5 times the vertical threshold of this material
    const double e = 3.0e5;
    const double phi0 = 0.5;
    const uint64_t n = kNodes;

    auto parameters = [&](double rubbing) {
        Parameters p = test_parameters();
        p.tilt_0 = p.tilt_d = kHalfPi - pretilt;
        p.twist_0 = p.twist_d = rubbing;
        p.implicit_weight = 1.0;
        return p;
    };
    // The vertical drive, with the lateral field (fx, fy) beside it.
    auto drive_of = [&](double fx, double fy) {
        Drive d;
        d.volt_ac_0 = volts;
        d.field_x = fx;
        d.field_y = fy;
        return d;
    };
    // Started close to the switched state: from a small tilt bump the static
    // Newton passes of the vertical-only cell settle on another stationary
    // state (mid-plane tilt beyond π/2), so all three start deep in the cell.
    auto seeded = [&](Parameters* p, Geometry* g, const Drive* d) {
        auto s = std::make_unique<State>(n, p, g, d);
        for (uint64_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(n - 1);
            s->tilt[i] = kHalfPi - pretilt - 1.2 * std::sin(kPi * x);
        }
        return s;
    };

    // Reference: rubbing along x, field (E, 0), potential and tilt without twist.
    Parameters pr = parameters(0.0);
    const Drive dr = drive_of(e, 0.0);
    Geometry gr(n, pr.thickness);
    Volt_ACEquation ac;
    TiltEquationXZ tilt_xz;
    std::unique_ptr<State> start_r = seeded(&pr, &gr, &dr);
    std::unique_ptr<State> ref(compute_state({&ac, &tilt_xz}, &pr, &gr, start_r.get(), 0.0,
                                             kTolerance, kMaxPasses, 0.0, 0.0));
    ASSERT_LT(ref->pass_count, kMaxPasses);

    // The rotated cell through the driver's list: potential, tilt and twist.
    Parameters pt = parameters(phi0);
    const Drive dt = drive_of(e * std::cos(phi0), e * std::sin(phi0));
    Geometry gt(n, pt.thickness);
    std::vector<Equation*> list = build_equation_list({1.0}, false, false, &pt, false, true);
    ASSERT_EQ(list.size(), 3u);
    std::unique_ptr<State> start_t = seeded(&pt, &gt, &dt);
    std::unique_ptr<State> rot(compute_state(list, &pt, &gt, start_t.get(), 0.0, kTolerance,
                                             kMaxPasses, 0.0, 0.0));
    for (Equation* q : list) delete q;
    ASSERT_LT(rot->pass_count, kMaxPasses);

    // The same cell without the lateral field, to show that it matters.
    Parameters pv = parameters(0.0);
    const Drive dv = drive_of(0.0, 0.0);
    Geometry gv(n, pv.thickness);
    std::unique_ptr<State> start_v = seeded(&pv, &gv, &dv);
    std::unique_ptr<State> vertical(compute_state({&ac, &tilt_xz}, &pv, &gv, start_v.get(), 0.0,
                                                  kTolerance, kMaxPasses, 0.0, 0.0));
    ASSERT_LT(vertical->pass_count, kMaxPasses);
    std::printf("passes: reference %lld, rotated %lld, vertical only %lld\n",
                static_cast<long long>(ref->pass_count), static_cast<long long>(rot->pass_count),
                static_cast<long long>(vertical->pass_count));

    double tilt_gap = 0.0, volt_gap = 0.0, twist_gap = 0.0, lateral_effect = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        tilt_gap = std::fmax(tilt_gap, std::fabs(rot->tilt[i] - ref->tilt[i]));
        volt_gap = std::fmax(volt_gap, std::fabs(rot->volt_ac[i] - ref->volt_ac[i]));
        twist_gap = std::fmax(twist_gap, std::fabs(rot->twist[i] - phi0));
        lateral_effect = std::fmax(lateral_effect, std::fabs(ref->tilt[i] - vertical->tilt[i]));
    }
    std::printf("rotated frame: max tilt gap %.2e rad, potential gap %.2e V, twist off the "
                "plane %.2e rad; the lateral field moves the tilt by %.3f rad\n",
                tilt_gap, volt_gap, twist_gap, lateral_effect);
    EXPECT_LT(tilt_gap, 1e-11);
    EXPECT_LT(volt_gap, 1e-11);
    EXPECT_LT(twist_gap, 1e-12);
    EXPECT_GT(lateral_effect, 0.05);  // the field along the director holds it in the plane
    EXPECT_GT(ref->tilt[n / 2], vertical->tilt[n / 2]);
}

// A lateral field given by a magnitude and an azimuth is (0, ±0) when the
// magnitude is zero: a field of −0 components is no field, and the time series
// of a twisted cell under a vertical drive is bit for bit the one without it.
TEST(InPlaneCell, ZeroLateralFieldAtAnyAzimuthIsTheVerticalOnlyPathBitForBit) {
    auto run = [](double magnitude, double azimuth) {
        Parameters p = test_parameters();
        p.twist_0 = 0.0;
        p.twist_d = kHalfPi;
        Drive held;
        held.field_x = magnitude * std::cos(azimuth);
        held.field_y = magnitude * std::sin(azimuth);
        Geometry g(kNodes, p.thickness);
        State start(kNodes, &p, &g);
        for (uint64_t i = 0; i < kNodes; ++i) {
            start.twist[i] = kHalfPi * static_cast<double>(i) / static_cast<double>(kNodes - 1);
        }
        const std::vector<double> times = {0.0, 2e-4, 4e-4, 8e-4};
        const std::vector<double> volts = {0.5, 3.0, 3.0, 0.0}, ac = {1, 1, 1, 1}, zero = {0, 0, 0, 0};
        std::vector<State*> out = compute_states(times, volts, ac, zero, zero,
                                                 {&start, &start, &start, &start}, false, false,
                                                 &p, &g, 1e-10, 50, 1e-3, 1e-7, nullptr, &held);
        std::vector<double> fields;
        for (State* s : out) {
            fields.insert(fields.end(), s->tilt.begin(), s->tilt.end());
            fields.insert(fields.end(), s->twist.begin(), s->twist.end());
            fields.insert(fields.end(), s->volt_ac.begin(), s->volt_ac.end());
            delete s;
        }
        return fields;
    };
    const std::vector<double> plain = run(0.0, 0.0);
    ASSERT_EQ(plain.size(), 4u * 3u * kNodes);
    for (double azimuth : {-2.0, 2.0, -0.5}) {
        const std::vector<double> zero_field = run(0.0, azimuth);
        ASSERT_EQ(zero_field.size(), plain.size());
        EXPECT_EQ(std::memcmp(zero_field.data(), plain.data(), plain.size() * sizeof(double)), 0)
            << "azimuth " << azimuth;
    }
    // And a field does change the series (the comparison can fail).
    const std::vector<double> with_field = run(1e5, 0.3);
    EXPECT_NE(std::memcmp(with_field.data(), plain.data(), plain.size() * sizeof(double)), 0);
}

}  // namespace

// Chiral nematic cells with fixed anchoring: the reorientation threshold of
// twisted chiral cells, measured from the growth of a small deformation, and
// the twist a chiral material takes between plates of one azimuth under a
// tilted director, against the closed forms of the continuum.
//
// Grid conventions: the equations space their N nodes by r = d/N, so the grid
// spans d' = (N − 1)·d/N. The field is V/d', a linear twist has ∂φ/∂z = Φ/d',
// and the chiral twist over the cell is q0·d': the d/p of the formulas below is
// the grid's d'/p, and the pitches are chosen from it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "equations/twist_equation.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"
#include "model/constants.h"

namespace {

constexpr double kTolerance = 1e-11;  // Newton correction norm
constexpr int32_t kMaxPasses = 200;

// Owns the equation list that the time-series driver builds for the cell.
struct OwnedList {
    std::vector<Equation*> items;
    explicit OwnedList(const Parameters* p) : items(build_equation_list({1.0}, false, false, p)) {}
    ~OwnedList() {
        for (Equation* e : items) delete e;
    }
};

// ---------------------------------------------------------------------------
// Threshold of the twisted chiral cell.
//
// Planar plates without pretilt (θ = π/2 fixed) and twist Φ between them: the
// planar director with a linear twist is a stationary state at every voltage.
// A small tilt ψ = π/2 − θ away from the plates has, to first order, the
// energy density ½K11ψ'² + ½[(K33 − 2K22)φ'² + 2K22·q0·φ' − ε0ΔεE²]ψ², the
// chiral part coming from −K22·q0·sin²θ·φ' with sin²θ = 1 − ψ². With
// ψ ∝ sin(πz/d'), φ' = Φ/d' and q0 = 2π/p it grows beyond
//     V_th = π·sqrt([K11 + (K33 − 2K22)(Φ/π)² + 4K22(d/p)(Φ/π)]/(ε0Δε)).
// The twist's own response is of second order in ψ.
//
// On the grid the mode sin(πi/M) (M = N − 1) is an exact eigenvector of the
// linearised rows, with the second difference's eigenvalue
// λ_M = (2M·sin(π/2M))² in place of π² and every other term exact (the twist
// is linear, the potential linear to first order): the grid's threshold is the
// formula with K11·π² replaced by K11·λ_M ≈ K11·π²·(1 − π²/(12M²)), a
// relative shift of −K11·π²/(24M²·K) with K the bracket (3e-4 to 7e-4 here,
// largest where the chiral term lowers the threshold most). The growth rate
// is linear in V²: σ = ε0Δε·(V² − V_th²)/(γ1·d'²).
struct ThresholdCase {
    double twist_deg;  // Φ
    double d_over_p;   // d'/p, signed
};

constexpr uint64_t kNodes = 31;  // M = 30, node 15 at mid-plane

struct ChiralCell {
    Parameters p;
    Geometry g;
    Drive drive;  // the AC voltage on the bottom electrode
    double span;  // d'

    ChiralCell(double twist, double d_over_p) : p(test_parameters()), g(kNodes, p.thickness) {
        span = p.thickness * static_cast<double>(kNodes - 1) / static_cast<double>(kNodes);
        p.tilt_0 = p.tilt_d = kHalfPi;
        p.anchoring_0 = p.anchoring_d = 0.0;
        p.twist_0 = 0.0;
        p.twist_d = twist;
        p.chiral_q0 = 2.0 * kPi * d_over_p / span;
        p.implicit_weight = 1.0;
    }

    // Bracket of the threshold formula, N.
    double bracket(double laplacian) const {
        const double f = p.twist_d / kPi;
        const double d_over_p = p.chiral_q0 * span / (2.0 * kPi);
        return p.k11 * laplacian / (kPi * kPi) + (p.k33 - 2.0 * p.k22) * f * f +
               4.0 * p.k22 * d_over_p * f;
    }
    double formula() const {
        return kPi * std::sqrt(bracket(kPi * kPi) / (kEpsilon0 * p.eps_delta));
    }
    double on_grid() const {
        const double m = static_cast<double>(kNodes - 1);
        const double lambda = std::pow(2.0 * m * std::sin(kPi / (2.0 * m)), 2.0);
        return kPi * std::sqrt(bracket(lambda) / (kEpsilon0 * p.eps_delta));
    }

    // Planar director with the linear twist, the tilt bent towards the normal
    // by `bump` in the lowest mode.
    std::unique_ptr<State> start(double bump) {
        auto s = std::make_unique<State>(kNodes, &p, &g, &drive);
        const double m = static_cast<double>(kNodes - 1);
        for (uint64_t i = 0; i < kNodes; ++i) {
            const double x = static_cast<double>(i) / m;
            s->tilt[i] = kHalfPi - bump * std::sin(kPi * x);
            s->twist[i] = p.twist_0 + (p.twist_d - p.twist_0) * x;
        }
        return s;
    }
};

// Growth rate of the mid-plane deformation over backward-Euler steps of fixed
// length (min_dt = dt: no step doubling). Without pretilt the deformation is
// the mode itself, and backward Euler's amplification ρ = 1/(1 − σ·dt) of a
// linear mode is exact: σ = (1 − 1/ρ)/dt.
double growth_rate(ChiralCell& cell, double volt, double dt, int steps, double bump) {
    OwnedList list(&cell.p);
    cell.drive.volt_ac_0 = volt;
    std::unique_ptr<State> s = cell.start(bump);
    double before = 0.0, now = bump;
    for (int k = 0; k < steps; ++k) {
        std::unique_ptr<State> next(compute_state(list.items, &cell.p, &cell.g, s.get(), dt,
                                                  kTolerance, kMaxPasses, 1e-3, dt));
        EXPECT_LT(next->pass_count, kMaxPasses) << "step " << k << " at " << volt << " V";
        s = std::move(next);
        before = now;
        now = kHalfPi - s->tilt[kNodes / 2];
    }
    return (1.0 - before / now) / dt;
}

TEST(ChiralCell, ThresholdOfTwistedChiralCellsFromGrowthOfSmallDeformation) {
    const ThresholdCase cases[] = {
        {0.0, 0.25},    {0.0, -0.25},  {90.0, 0.25},  {90.0, -0.25}, {180.0, 0.5},
        {180.0, 0.25},  {180.0, -0.5}, {240.0, 0.5},  {240.0, 0.75}, {240.0, -0.5},
    };
    std::printf("  Phi   d/p   V_th formula   V_th grid     measured   meas/formula  "
                "meas/grid\n");
    for (const ThresholdCase& c : cases) {
        ChiralCell cell(c.twist_deg * kPi / 180.0, c.d_over_p);
        SCOPED_TRACE(testing::Message() << "twist " << c.twist_deg << "°, d/p " << c.d_over_p);
        // The planar state is also stable against twist for every case here:
        // the bracket stays positive.
        ASSERT_GT(cell.bracket(kPi * kPi), 0.0);
        const double vth = cell.on_grid();
        const double gamma1 = cell.p.alpha3 - cell.p.alpha2;
        const double slope = kEpsilon0 * cell.p.eps_delta / (gamma1 * cell.span * cell.span);
        // Steps of 0.3τ, τ = 1/(slope·V_th²): at 0.95 and 1.05 V_th the mode
        // changes by about 3 % per step, and after 8 steps the deformation
        // (from 3e-3 rad) stays below 5e-3 rad.
        const double dt = 0.3 / (slope * vth * vth);
        const double factors[] = {0.95, 1.05};
        double sigma[2];
        for (int k = 0; k < 2; ++k) {
            sigma[k] = growth_rate(cell, factors[k] * vth, dt, 8, 3e-3);
        }
        // Decays just below the threshold, grows just above it.
        EXPECT_LT(sigma[0], 0.0);
        EXPECT_GT(sigma[1], 0.0);
        const double v0 = factors[0] * vth, v1 = factors[1] * vth;
        const double measured =
            std::sqrt((sigma[1] * v0 * v0 - sigma[0] * v1 * v1) / (sigma[1] - sigma[0]));
        std::printf("%5.0f %5.2f   %.6f V   %.6f V   %.6f V   %.6f   %.7f\n", c.twist_deg,
                    c.d_over_p, cell.formula(), vth, measured, measured / cell.formula(),
                    measured / vth);
        // Against the grid's threshold: a deformation below 5e-3 rad bends σ
        // by O(ψ²) ≈ 3e-5 of 1/τ, which moves V_th by about 1.5e-5; the
        // Newton tolerance is far below. 1e-4 covers it.
        EXPECT_NEAR(measured / vth, 1.0, 1e-4);
        // Against the continuum formula: the grid shift on top, known to
        // O(M⁻⁴) ≈ 1e-6.
        const double m = static_cast<double>(kNodes - 1);
        const double shift = -cell.p.k11 * kPi * kPi / (24.0 * m * m * cell.bracket(kPi * kPi));
        EXPECT_NEAR(measured / cell.formula(), 1.0 + shift, 1e-4);
        // The slope sees d'².
        EXPECT_NEAR((sigma[1] - sigma[0]) / (v1 * v1 - v0 * v0) / slope, 1.0, 1e-2);
    }
}

// ---------------------------------------------------------------------------
// Twist of a chiral material under a tilted director between plates of one
// azimuth (φ = 0 at both, fixed). With the tilt held (only the twist equation
// solved) and no flow, the twist torque balance (g·φ' − K22·q0·sin²θ)' = 0,
// g = sin²θ(K22 sin²θ + K33 cos²θ), integrates to g·φ' − K22·q0·sin²θ = C, so
//     φ(z) = ∫₀^z (C + K22·q0·sin²θ)/g dz,
// with C such that φ(d') = 0: a twist driven by the variation of sin²θ alone,
// which changes sign with q0. The rows are central differences, second order
// in r: the error must fall by about 4 when the grid is refined twice.
double chiral_twist_error(uint64_t n, double qd, double* largest) {
    Parameters p = test_parameters();
    p.twist_0 = p.twist_d = 0.0;
    const double span = p.thickness * static_cast<double>(n - 1) / static_cast<double>(n);
    p.chiral_q0 = qd / span;
    Geometry g(n, p.thickness);
    // The tilt: from 1.3 rad at the plates towards the normal in the middle,
    // asymmetric, so the twist has no symmetry to hide behind.
    auto tilt = [&](double z) {
        const double x = z / span;
        return 1.3 - 0.7 * std::sin(kPi * x) - 0.2 * x * x;
    };
    auto stiffness = [&](double th) {
        const double s2 = std::sin(th) * std::sin(th);
        return s2 * (p.k22 * s2 + p.k33 * (1.0 - s2));
    };

    // Closed form by Simpson's rule (20000 intervals: error far below the grid's).
    const int q = 20000;
    const double h = span / q;
    std::vector<double> i1(q + 1, 0.0), i2(q + 1, 0.0);  // ∫1/g, ∫sin²θ/g from 0
    for (int k = 0; k + 2 <= q; k += 2) {
        double a1 = 0.0, a2 = 0.0;
        const double w[3] = {1.0, 4.0, 1.0};
        for (int j = 0; j < 3; ++j) {
            const double th = tilt((k + j) * h);
            const double gg = stiffness(th);
            a1 += w[j] / gg;
            a2 += w[j] * std::sin(th) * std::sin(th) / gg;
        }
        i1[k + 2] = i1[k] + a1 * h / 3.0;
        i2[k + 2] = i2[k] + a2 * h / 3.0;
    }
    const double c = -p.k22 * p.chiral_q0 * i2[q] / i1[q];
    // Twist at node i (z = i·r, r = span/(n − 1)), from the Simpson table at
    // the nearest even point and a trapezoid to z (below 1e-9 of it).
    auto exact = [&](double z) {
        int k = static_cast<int>(std::floor(z / h / 2.0)) * 2;
        if (k > q) k = q;
        const double z0 = k * h;
        const double f0 = (c + p.k22 * p.chiral_q0 * std::sin(tilt(z0)) * std::sin(tilt(z0))) /
                          stiffness(tilt(z0));
        const double f1 = (c + p.k22 * p.chiral_q0 * std::sin(tilt(z)) * std::sin(tilt(z))) /
                          stiffness(tilt(z));
        return c * i1[k] + p.k22 * p.chiral_q0 * i2[k] + 0.5 * (f0 + f1) * (z - z0);
    };

    State start(n, &p, &g);
    const double r = span / static_cast<double>(n - 1);
    for (uint64_t i = 0; i < n; ++i) start.tilt[i] = tilt(r * static_cast<double>(i));
    start.twist.assign(n, 0.0);
    TwistEquation twist;
    std::unique_ptr<State> s(
        compute_state({&twist}, &p, &g, &start, 0.0, 1e-13, kMaxPasses, 1e-3, 0.0));
    EXPECT_LT(s->pass_count, kMaxPasses);
    double error = 0.0;
    *largest = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        const double want = exact(r * static_cast<double>(i));
        error = std::fmax(error, std::fabs(s->twist[i] - want));
        *largest = std::fmax(*largest, std::fabs(want));
        EXPECT_EQ(s->tilt[i], start.tilt[i]);
    }
    return error;
}

TEST(ChiralCell, TiltedDirectorTwistsBetweenPlatesOfOneAzimuth) {
    for (double qd : {kPi, -kPi}) {
        double largest = 0.0, largest_fine = 0.0;
        const double coarse = chiral_twist_error(41, qd, &largest);
        const double fine = chiral_twist_error(81, qd, &largest_fine);
        std::printf("q0·d' = %+.4f: largest twist %.4f rad; max error %.3e (N = 41), "
                    "%.3e (N = 81), ratio %.2f\n",
                    qd, largest, coarse, fine, coarse / fine);
        EXPECT_GT(largest, 0.05);  // the chiral twist is there
        // (π/40)²/12 ≈ 5e-4 of the twist's curvature scale: 2e-3 of the
        // largest twist bounds the coarse grid's error generously.
        EXPECT_LT(coarse, 2e-3 * largest);
        EXPECT_NEAR(coarse / fine, 4.0, 0.6);
    }
}

}  // namespace

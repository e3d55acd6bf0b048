// Validation of ion screening: one cation species between electrodes at U0 and
// 0 V relaxes, under the time integration, over many dielectric relaxation
// times into the Poisson–Boltzmann equilibrium, which is computed here
// independently of the library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "equations/ion_equation.h"
#include "equations/volt_dc_equation.h"
#include "integration/compute_state.h"

namespace {

constexpr double kEps0 = 8.854187817e-12;

// Thomas algorithm for a[j]·x[j−1] + b[j]·x[j] + c[j]·x[j+1] = f[j].
void thomas(const std::vector<double>& a, std::vector<double> b, const std::vector<double>& c,
            std::vector<double> f, std::vector<double>& x) {
    const size_t n = b.size();
    for (size_t j = 1; j < n; ++j) {
        const double m = a[j] / b[j - 1];
        b[j] -= m * c[j - 1];
        f[j] -= m * f[j - 1];
    }
    x[n - 1] = f[n - 1] / b[n - 1];
    for (size_t j = n - 1; j-- > 0;) x[j] = (f[j] - c[j] * x[j + 1]) / b[j];
}

struct Equilibrium {
    std::vector<double> u, c;  // potential, concentration on the nodes
};

// Poisson–Boltzmann equilibrium of one cation species on m equidistant nodes
// across [0, d]: εε0·U″ = −s·c with c = A·exp(−U/V_T), U(0) = u0, U(d) = 0. The
// prefactor A is set by the amount of ions, ∫c dz + (h/2)·(c(0) + c(d)) (the
// trapezoid rule plus the half control volumes that the cell's end nodes hold
// beyond the electrodes on a grid of spacing h). s weighs the space charge.
Equilibrium poisson_boltzmann(size_t m, double d, double eps, double vt, double u0, double s,
                              double h, double amount) {
    const double delta = d / static_cast<double>(m - 1);
    Equilibrium e;
    e.u.resize(m);
    e.c.resize(m);
    for (size_t j = 0; j < m; ++j) e.u[j] = u0 * (1.0 - static_cast<double>(j) / (m - 1));
    auto held = [&](double a) {
        double w = 0.0;
        for (size_t j = 0; j < m; ++j) {
            const double b = std::exp(-e.u[j] / vt);
            w += (j == 0 || j == m - 1) ? 0.5 * (delta + h) * b : delta * b;
        }
        return a * w;
    };
    // Newton's method on the potential for a given A, from the last potential.
    std::vector<double> lo(m), di(m), up(m), f(m), x(m);
    auto solve = [&](double a) {
        const double k = eps * kEps0 / (delta * delta);
        for (int it = 0; it < 200; ++it) {
            for (size_t j = 0; j < m; ++j) {
                if (j == 0 || j == m - 1) {
                    lo[j] = up[j] = f[j] = 0.0;
                    di[j] = 1.0;
                    continue;
                }
                const double b = s * a * std::exp(-e.u[j] / vt);
                f[j] = k * (e.u[j - 1] - 2.0 * e.u[j] + e.u[j + 1]) + b;
                lo[j] = up[j] = k;
                di[j] = -2.0 * k - b / vt;
            }
            thomas(lo, di, up, f, x);
            double worst = 0.0;
            for (size_t j = 0; j < m; ++j) worst = std::max(worst, std::fabs(x[j]));
            const double limit = worst > 4.0 * vt ? 4.0 * vt / worst : 1.0;
            for (size_t j = 0; j < m; ++j) e.u[j] -= limit * x[j];
            if (worst < 1e-15 * std::fabs(u0)) break;
        }
    };
    // The amount grows monotonically with ln A: secant steps on ln A.
    double la = std::log(amount / held(1.0));
    solve(std::exp(la));
    double ga = std::log(held(std::exp(la)) / amount);
    double lb = la - ga;
    for (int it = 0; it < 100; ++it) {
        solve(std::exp(lb));
        const double gb = std::log(held(std::exp(lb)) / amount);
        if (std::fabs(gb) < 1e-15 || gb == ga) break;
        const double next = lb - gb * (lb - la) / (gb - ga);
        la = lb;
        ga = gb;
        lb = next;
    }
    for (size_t j = 0; j < m; ++j) e.c[j] = std::exp(lb) * std::exp(-e.u[j] / vt);
    return e;
}

double max_deviation(const std::vector<double>& a, const Equilibrium& e, size_t stride) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - e.c[i * stride]));
    return worst;
}

}  // namespace

// The Scharfetter–Gummel fluxes vanish exactly on the Boltzmann ratios between
// neighbouring nodes, and Gauss's law weighs the charge with r² = (d/N)² over a
// second difference on h = d/(N−1): the discrete equilibrium is Poisson–Boltzmann
// with the space charge scaled by s = ((N−1)/N)², i.e. screening lengths longer
// by N/(N−1). Against the continuum the three-point Laplacian leaves an error of
// about (h/ℓ)²/12, ℓ = V_T/E being the shortest decay length of the profile,
// found at the electrode where the cations gather.
TEST(IonScreeningValidation, RelaxesToPoissonBoltzmannEquilibrium) {
    const uint64_t n = 161;
    const double d = 5e-6;
    const double u0 = 0.1;       // 4 V_T on the bottom electrode
    const double vt = 0.025;     // D/μ
    const double mobility = 1e-9;
    Parameters p = test_parameters(d);
    const double eps = p.eps_perp + p.eps_delta;  // director along z
    const double debye = 0.25 * d;
    const double mean = eps * kEps0 * vt / (debye * debye);
    p.ion_charge = {1.0};
    p.ion_mobility = {mobility};
    p.ion_diffusion = {mobility * vt};
    p.ion_density = {mean};
    p.ion_surface = {0.0, 0.0};
    Drive drive;
    drive.volt_dc_0 = u0;
    Geometry g(n, d);
    // A freshly mixed cell: uniform ions when the voltage is switched on.
    std::unique_ptr<State> state = std::make_unique<State>(n, &p, &g, &drive);
    std::fill(state->tilt.begin(), state->tilt.end(), 0.0);
    std::fill(state->ions[0].begin(), state->ions[0].end(), mean);
    const double amount = mean * static_cast<double>(n);

    IonEquation ions(0);
    Volt_DCEquation potential;
    const std::vector<Equation*> equations{&ions, &potential};
    const double tau = eps * kEps0 / (mobility * mean);  // dielectric relaxation time
    std::vector<std::unique_ptr<State>> history;
    double t = 0.0;
    for (double until : {1.0, 3.0, 10.0, 30.0, 100.0, 300.0, 1000.0, 2000.0}) {
        State* next = compute_state(equations, &p, &g, state.get(), until * tau - t, 1e-10, 100,
                                    1e-6, 1e-3 * tau);
        t = until * tau;
        history.push_back(std::move(state));
        state.reset(next);
        double total = 0.0;
        for (double c : state->ions[0]) total += c;
        EXPECT_NEAR(total, amount, 1e-10 * amount) << "t = " << until << " τ";
    }

    const double h = d / static_cast<double>(n - 1);
    const double r = d / static_cast<double>(n);
    const double s = (r / h) * (r / h);
    const size_t refine = 16;
    const size_t fine_nodes = refine * (n - 1) + 1;
    const Equilibrium twin = poisson_boltzmann(n, d, eps, vt, u0, s, h, amount * h);
    const Equilibrium fine = poisson_boltzmann(fine_nodes, d, eps, vt, u0, s, h, amount * h);
    const Equilibrium unscaled = poisson_boltzmann(fine_nodes, d, eps, vt, u0, 1.0, h, amount * h);
    const std::vector<double>& c = state->ions[0];
    const std::vector<double>& u = state->volt_dc;
    const double peak = *std::max_element(fine.c.begin(), fine.c.end());

    // The discrete equilibrium is reached to the Newton tolerance.
    for (uint64_t i = 0; i < n; ++i) {
        EXPECT_NEAR(c[i], twin.c[i], 1e-8 * peak) << "node " << i;
        EXPECT_NEAR(u[i], twin.u[i], 1e-8 * u0) << "node " << i;
    }

    // Continuum Poisson–Boltzmann, with the tolerance three times the leading
    // discretisation error.
    const double delta = d / static_cast<double>(fine_nodes - 1);
    const double wall_field = (fine.u[fine_nodes - 2] - fine.u[fine_nodes - 1]) / delta;
    const double ell = vt / wall_field;
    const double tol = 0.25 * (h / ell) * (h / ell);
    EXPECT_LT(max_deviation(c, fine, refine), tol * peak);
    // The scaling of the space charge is resolved: without it the profile misses.
    EXPECT_GT(max_deviation(c, unscaled, refine), 2.0 * tol * peak);

    // Screened: the cations gather at the top electrode, the bottom is
    // depleted, and the field in the bulk is well below U0/d.
    EXPECT_GT(c[n - 1], 5.0 * mean);
    EXPECT_LT(c[0], 0.3 * mean);
    const uint64_t mid = n / 2;
    const double bulk_field = (u[mid - 1] - u[mid + 1]) / (2.0 * h);
    const double fine_field =
        (fine.u[refine * mid - 1] - fine.u[refine * mid + 1]) / (2.0 * delta);
    EXPECT_LT(bulk_field, 0.8 * u0 / d);
    EXPECT_GT(bulk_field, 0.0);
    EXPECT_NEAR(bulk_field, fine_field, tol * u0 / d);
}

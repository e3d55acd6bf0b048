// DC potential: reduction to the AC potential without sources, the parabola of
// a uniform space charge, and the damping of the Newton corrections.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cell_fixture.h"
#include "equations/volt_ac_equation.h"
#include "equations/volt_dc_equation.h"
#include "model/constants.h"
#include "solver/newton.h"
#include "solver/tridiag.h"

namespace {

struct Assembly {
    std::vector<double> residual, lower, upper, diagonal;
    explicit Assembly(uint64_t n)
        : residual(n, 7.0), lower(n - 1, 7.0), upper(n - 1, 7.0), diagonal(n, 7.0) {}
};

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// Adds ion species with the given charge numbers and uniform concentrations.
void add_species(TestCell& cell, const std::vector<double>& charge,
                 const std::vector<double>& density) {
    Parameters& p = cell.parameters;
    for (size_t k = 0; k < charge.size(); ++k) {
        p.ion_charge.push_back(charge[k]);
        p.ion_mobility.push_back(1e-9);
        p.ion_diffusion.push_back(2.5e-11);
        p.ion_density.push_back(density[k]);
        cell.state.ions.push_back(std::vector<double>(cell.state.size, density[k]));
    }
}

}  // namespace

// Without ions and without a flexoelectric source (f = 0, or f ≠ 0 over a
// uniform tilt) the DC potential obeys the same Gauss law as the AC potential.
TEST(VoltDcEquation, WithoutSourcesMatchesAcPotential) {
    struct Case {
        uint64_t n;
        bool uniform_tilt;
        double flexo;
    };
    const Case cases[] = {{2, false, 0.0}, {3, false, 0.0}, {17, false, 0.0},
                          {17, true, 4.0}, {17, true, -9.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << k.n << " flexo=" << k.flexo);
        Parameters p = test_parameters();
        p.flexo = k.flexo;
        Drive drive;
        drive.volt_dc_0 = drive.volt_ac_0 = 2.5;
        drive.volt_dc_d = drive.volt_ac_d = -0.75;
        TestCell cell(k.n, p, drive);
        State& s = cell.state;
        if (k.uniform_tilt) {
            std::fill(s.tilt.begin(), s.tilt.end(), 0.7);
        } else {
            random_profile(s.tilt, 0.8, 0.6, 11);
        }
        random_profile(s.volt_dc, 1.0, 2.0, 12);
        s.volt_ac = s.volt_dc;

        Assembly dc(k.n), ac(k.n);
        Volt_DCEquation dc_equation;
        Volt_ACEquation ac_equation;
        dc_equation.evaluate(dc.residual, dc.lower, dc.upper, dc.diagonal, &s);
        ac_equation.evaluate(ac.residual, ac.lower, ac.upper, ac.diagonal, &s);
        const double scale = max_abs(ac.residual);
        for (uint64_t i = 0; i < k.n; ++i) {
            EXPECT_NEAR(dc.residual[i], ac.residual[i], 1e-13 * scale) << "row " << i;
            EXPECT_DOUBLE_EQ(dc.diagonal[i], ac.diagonal[i]) << "row " << i;
        }
        for (uint64_t i = 0; i + 1 < k.n; ++i) {
            EXPECT_DOUBLE_EQ(dc.lower[i], ac.lower[i]) << "link " << i;
            EXPECT_DOUBLE_EQ(dc.upper[i], ac.upper[i]) << "link " << i;
        }

        // One Newton step each (ω = 1 for |f/Δε| < 1) gives the same potential.
        TriDiagWorkSpace w(static_cast<int32_t>(k.n));
        tri_newton(&dc_equation, &s, &w);
        tri_newton(&ac_equation, &s, &w);
        for (uint64_t i = 0; i < k.n; ++i) EXPECT_NEAR(s.volt_dc[i], s.volt_ac[i], 1e-13);
        EXPECT_DOUBLE_EQ(s.volt_dc[0], 2.5);
        EXPECT_DOUBLE_EQ(s.volt_dc[k.n - 1], -0.75);
    }
}

// A distorted director polarises the cell: without charges the displacement
// ε_zz(θ)·U′ + (f/2)·sin 2θ·θ′ is the same constant C everywhere, so
// U′ = (C − (f/2)·sin 2θ·θ′)/ε_zz(θ), integrated here on a fine grid. The
// discrete potential agrees to O(h²).
TEST(VoltDcEquation, FlexoelectricPolarisationOfADistortedDirector) {
    const uint64_t n = 101;
    Parameters p = test_parameters();
    p.flexo = 5.0;  // |f/Δε| < 1: undamped
    Drive drive;
    drive.volt_dc_0 = 0.2;
    drive.volt_dc_d = 0.0;
    TestCell cell(n, p, drive);
    State& s = cell.state;
    const double d = p.thickness;
    const double h = d / static_cast<double>(n - 1);
    auto theta = [&](double z) { return 0.3 + 1.1 * std::sin(3.14159 * z / d) + 0.2 * z / d; };
    auto dtheta = [&](double z) { return 1.1 * 3.14159 / d * std::cos(3.14159 * z / d) + 0.2 / d; };
    auto eps_zz = [&](double z) {
        const double c = std::cos(theta(z));
        return p.eps_perp + p.eps_delta * c * c;
    };
    auto polarisation = [&](double z) { return 0.5 * p.flexo * std::sin(2.0 * theta(z)) * dtheta(z); };
    for (uint64_t i = 0; i < n; ++i) s.tilt[i] = theta(static_cast<double>(i) * h);

    // Cumulative integrals of 1/ε_zz and of the polarisation over ε_zz at the
    // nodes, by Simpson's rule on 20 sub-intervals per node interval.
    std::vector<double> inv(n, 0.0), pol(n, 0.0);
    const int m = 20;
    for (uint64_t i = 1; i < n; ++i) {
        const double a = static_cast<double>(i - 1) * h;
        const double step = h / m;
        double si = 0.0, sp = 0.0;
        for (int j = 0; j <= m; ++j) {
            const double z = a + j * step;
            const double w = (j == 0 || j == m) ? 1.0 : (j % 2 ? 4.0 : 2.0);
            si += w / eps_zz(z);
            sp += w * polarisation(z) / eps_zz(z);
        }
        inv[i] = inv[i - 1] + si * step / 3.0;
        pol[i] = pol[i - 1] + sp * step / 3.0;
    }
    const double c = (drive.volt_dc_d - drive.volt_dc_0 + pol[n - 1]) / inv[n - 1];

    Volt_DCEquation equation;
    TriDiagWorkSpace w(static_cast<int32_t>(n));
    tri_newton(&equation, &s, &w);
    double amplitude = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        const double flexo_part = c * inv[i] - pol[i] - (drive.volt_dc_d - drive.volt_dc_0) * inv[i] / inv[n - 1];
        amplitude = std::max(amplitude, std::fabs(flexo_part));
    }
    ASSERT_GT(amplitude, 0.02);  // the polarisation moves the potential visibly
    for (uint64_t i = 0; i < n; ++i) {
        const double expected = drive.volt_dc_0 + c * inv[i] - pol[i];
        EXPECT_NEAR(s.volt_dc[i], expected, 2e-3 * amplitude) << "node " << i;
    }
}

// A uniform space charge ρ between grounded electrodes bends the potential into
// the parabola U(z) = ρ/(2ε0ε_zz)·(r/h)²·z(d − z): the residual weighs the charge
// with r² = (d/N)² while the second difference spans the node spacing h = d/(N−1).
TEST(VoltDcEquation, UniformSpaceChargeGivesScaledParabola) {
    struct Case {
        uint64_t n;
        std::vector<double> charge;
        std::vector<double> density;
    };
    const Case cases[] = {
        {3, {1.0}, {5.0}},
        {12, {1.0}, {5.0}},
        {40, {-2.0}, {0.3}},
        {25, {1.0, -1.0}, {4.0, 1.5}},  // net ρ = 2.5 C/m³
        {25, {1.0, -1.0}, {2.0, 2.0}},  // neutral: no bending
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << k.n);
        Parameters p = test_parameters();
        TestCell cell(k.n, p);
        State& s = cell.state;
        std::fill(s.tilt.begin(), s.tilt.end(), 0.4);
        std::fill(s.volt_dc.begin(), s.volt_dc.end(), 0.3);
        add_species(cell, k.charge, k.density);

        double rho = 0.0;
        for (size_t j = 0; j < k.charge.size(); ++j) rho += k.charge[j] * k.density[j];
        const double eps_zz = p.eps_perp + p.eps_delta * std::cos(0.4) * std::cos(0.4);
        const double d = p.thickness;
        const double nn = static_cast<double>(k.n);
        const double h = d / (nn - 1.0);
        const double r = d / nn;
        const double curvature = rho / (2.0 * kEpsilon0 * eps_zz) * (r / h) * (r / h);

        Volt_DCEquation equation;
        TriDiagWorkSpace w(static_cast<int32_t>(k.n));
        tri_newton(&equation, &s, &w);
        const double peak = std::fabs(curvature) * d * d / 4.0;
        for (uint64_t i = 0; i < k.n; ++i) {
            const double z = static_cast<double>(i) * h;
            EXPECT_NEAR(s.volt_dc[i], curvature * z * (d - z), 1e-12 * peak + 1e-15)
                << "node " << i;
        }
    }
}

// The Newton corrections are damped by ω = 1 for |f/Δε| ≤ 1 and
// exp(−(|f/Δε| − 1)/2) beyond; without anisotropy a flexoelectric cell keeps
// the floor 0.01 so that the potential still moves. Over a uniform tilt the
// potential is linear, and k steps from zero reach (1 − (1 − ω)^k) of it.
TEST(VoltDcEquation, DampingFactorOfTheCorrections) {
    struct Case {
        double flexo;
        double eps_delta;
        double omega;
    };
    const Case cases[] = {
        {0.0, 11.0, 1.0},
        {5.5, 11.0, 1.0},               // |f/Δε| = 0.5
        {11.0, 11.0, 1.0},              // |f/Δε| = 1: exp(0)
        {-33.0, 11.0, std::exp(-1.0)},  // |f/Δε| = 3
        {33.0, -11.0, std::exp(-1.0)},
        {0.0, 0.0, 1.0},   // no anisotropy, no flexoelectricity
        {1.0, 0.0, 0.01},  // no anisotropy: the floor
        {-1e3, 0.0, 0.01},
    };
    for (uint64_t n : {uint64_t{2}, uint64_t{9}}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message()
                         << "n=" << n << " flexo=" << k.flexo << " eps_delta=" << k.eps_delta);
            Parameters p = test_parameters();
            p.flexo = k.flexo;
            p.eps_delta = k.eps_delta;
            Drive drive;
            drive.volt_dc_0 = 3.0;
            drive.volt_dc_d = -1.0;
            TestCell cell(n, p, drive);
            State& s = cell.state;
            std::fill(s.tilt.begin(), s.tilt.end(), 0.3);
            std::fill(s.volt_dc.begin(), s.volt_dc.end(), 0.0);

            Volt_DCEquation equation;
            TriDiagWorkSpace w(static_cast<int32_t>(n));
            double reached = 0.0;
            for (int step = 1; step <= 2; ++step) {
                tri_newton(&equation, &s, &w);
                reached = 1.0 - std::pow(1.0 - k.omega, step);
                for (uint64_t i = 0; i < n; ++i) {
                    const double x = static_cast<double>(i) / static_cast<double>(n - 1);
                    const double target = 3.0 * (1.0 - x) - 1.0 * x;
                    EXPECT_NEAR(s.volt_dc[i], reached * target, 1e-13) << "step " << step;
                }
            }
            EXPECT_GT(reached, 0.0);
        }
    }
}

// Ion transport: exact Jacobian, conservation of a time step, drift direction,
// the diffusive/exponential switch, large Péclet numbers and the floor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cell_fixture.h"
#include "equations/ion_equation.h"
#include "solver/newton.h"
#include "solver/tridiag.h"

namespace {

constexpr double kFloor = 2.225074e-308;
constexpr double kMobility = 1e-9;     // m²/(V·s)
constexpr double kDiffusion = 2.5e-11;  // m²/s: thermal voltage D/μ = 25 mV

struct Assembly {
    std::vector<double> residual, lower, upper, diagonal;
    explicit Assembly(uint64_t n)
        : residual(n, 7.0), lower(n - 1, 7.0), upper(n - 1, 7.0), diagonal(n, 7.0) {}
    void from(IonEquation& e, State* s) { e.evaluate(residual, lower, upper, diagonal, s); }
};

// A cell with the given species (charge numbers), all with the same mobility and
// diffusion, uniform concentration c0 and the given electrode charges.
struct IonCell {
    Parameters parameters;
    Geometry geometry;
    Drive drive;
    State previous;
    State state;

    IonCell(uint64_t n, const std::vector<double>& charge, double c0, double dt,
            const std::vector<double>& surface = {})
        : parameters(with_species(charge, c0, surface)),
          geometry(n, parameters.thickness),
          previous(n, &parameters, &geometry, &drive),
          state(&previous, dt, &parameters, &geometry) {
        for (auto* s : {&previous, &state}) {
            for (auto& c : s->ions) std::fill(c.begin(), c.end(), c0);
            std::fill(s->tilt.begin(), s->tilt.end(), 0.6);
        }
    }

    static Parameters with_species(const std::vector<double>& charge, double c0,
                                   const std::vector<double>& surface) {
        Parameters p = test_parameters();
        for (size_t k = 0; k < charge.size(); ++k) {
            p.ion_charge.push_back(charge[k]);
            p.ion_mobility.push_back(kMobility);
            p.ion_diffusion.push_back(kDiffusion);
            p.ion_density.push_back(c0);
            p.ion_surface.push_back(surface.empty() ? 0.0 : surface[2 * k]);
            p.ion_surface.push_back(surface.empty() ? 0.0 : surface[2 * k + 1]);
        }
        return p;
    }
};

}  // namespace

// The Jacobian is exact for a fixed potential and tilt: the residual is linear
// in the concentrations, so central differences reproduce every band entry and
// the zeros beyond the band. Outside a time step the diagonal carries 1e-12 more
// than the derivative of the residual.
TEST(IonEquation, JacobianMatchesFiniteDifferences) {
    struct Case {
        bool transient;
        double charge;
        std::vector<double> surface;
    };
    const Case cases[] = {
        {false, 1.0, {}},
        {true, 1.0, {}},
        {true, -2.0, {30.0, 5.0}},
        {false, 1.0, {-8.0, 20.0}},
    };
    const uint64_t n = 14;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "transient=" << k.transient << " z=" << k.charge);
        IonCell cell(n, {k.charge}, 1.0, k.transient ? 2e-3 : 0.0, k.surface);
        State& s = cell.state;
        random_profile(s.tilt, 0.8, 0.7, 3);
        random_profile(s.ions[0], 2.0, 1.5, 4);
        random_profile(cell.previous.ions[0], 2.0, 1.0, 5);
        // Drops from a few mV (diffusive-like links) to 2.5 V (Péclet ≈ 100).
        random_profile(s.volt_dc, 0.0, 4.0, 6);
        s.volt_dc[7] = s.volt_dc[6];
        s.volt_dc[10] = s.volt_dc[9] + 2.5;
        s.volt_dc[12] = s.volt_dc[11] - 2.5;
        ASSERT_EQ(s.transient, k.transient);

        IonEquation equation(0);
        Assembly j(n);
        j.from(equation, &s);
        for (uint64_t col = 0; col < n; ++col) {
            const double c = s.ions[0][col];
            const double delta = 0.1 * c;
            Assembly plus(n), minus(n);
            s.ions[0][col] = c + delta;
            plus.from(equation, &s);
            s.ions[0][col] = c - delta;
            minus.from(equation, &s);
            s.ions[0][col] = c;
            for (uint64_t row = 0; row < n; ++row) {
                const double fd = (plus.residual[row] - minus.residual[row]) / (2.0 * delta);
                // Rounding of the differences scales with the row's largest entry.
                double scale = std::fabs(j.diagonal[row]);
                if (row > 0) scale = std::max(scale, std::fabs(j.lower[row - 1]));
                if (row + 1 < n) scale = std::max(scale, std::fabs(j.upper[row]));
                const double tol = 1e-9 * scale;
                double expected = 0.0;
                if (row == col) expected = j.diagonal[row] - (k.transient ? 0.0 : 1e-12);
                if (row + 1 == col) expected = j.upper[row];
                if (row == col + 1) expected = j.lower[col];
                EXPECT_NEAR(fd, expected, tol) << "row " << row << " column " << col;
            }
        }
    }
}

// With blocking electrodes the fluxes telescope and every node carries the same
// time weight, so one Newton step already restores Σc of the previous level, from
// a starting guess that does not hold it.
TEST(IonEquation, TimeStepConservesTheAmountOfIons) {
    struct Case {
        double dt;
        double charge;
        double amplitude;  // of the potential, V
        std::vector<double> surface;
    };
    const Case cases[] = {
        {1e-4, 1.0, 0.5, {}},
        {1e-2, -1.0, 3.0, {}},
        {1.0, 2.0, 1.0, {40.0, 0.0}},
    };
    const uint64_t n = 30;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "dt=" << k.dt);
        IonCell cell(n, {k.charge}, 1.0, k.dt, k.surface);
        State& s = cell.state;
        random_profile(cell.previous.ions[0], 5.0, 3.0, 7);
        random_profile(s.ions[0], 4.0, 3.5, 8);
        random_profile(s.volt_dc, 0.0, k.amplitude, 9);
        double before = 0.0, guess = 0.0;
        for (uint64_t i = 0; i < n; ++i) {
            before += cell.previous.ions[0][i];
            guess += s.ions[0][i];
        }
        ASSERT_GT(std::fabs(guess - before), 1e-2 * before);

        IonEquation equation(0);
        // The column sums r²/Δt emerge from cancelling flux derivatives; rounding
        // is amplified by their ratio κ to the time weight.
        Assembly a(n);
        a.from(equation, &s);
        const double r = cell.parameters.thickness / static_cast<double>(n);
        const double weight = r * r / k.dt;
        const double kappa = *std::max_element(a.diagonal.begin(), a.diagonal.end()) / weight;
        const double tol = static_cast<double>(n) * kappa * 2.2e-16 * before;

        TriDiagWorkSpace w(static_cast<int32_t>(n));
        for (int step = 0; step < 2; ++step) {
            tri_newton(&equation, &s, &w);
            double after = 0.0, lowest = s.ions[0][0];
            for (uint64_t i = 0; i < n; ++i) {
                after += s.ions[0][i];
                lowest = std::min(lowest, s.ions[0][i]);
            }
            EXPECT_GT(lowest, 1e-200);  // the floor did not act
            EXPECT_NEAR(after, before, tol) << "Newton step " << step << " kappa " << kappa;
        }
    }
}

// Ions held at the electrodes, an amount s per unit volume of the cell, are
// sheets of charge s·d; between them they add the field
// E = Σ_j z_j·d·(s_j0 − s_j1)/(2ε0·ε_zz) to that of the potential, over every
// link of length r = d/N. A cell with held ions must assemble exactly like one
// without them whose potential falls by E·r per link.
TEST(IonEquation, HeldChargesActAsUniformField) {
    const uint64_t n = 12;
    // Held charges of both species act on species 0: Σ = 1·(6 − 1) − 2·(0.5 − 4).
    IonCell held(n, {1.0, -2.0}, 1.0, 1e-3, {6.0, 1.0, 0.5, 4.0});
    IonCell bare(n, {1.0, -2.0}, 1.0, 1e-3);
    const Parameters& p = held.parameters;
    const double c = std::cos(0.6);
    const double eps_zz = p.eps_perp + p.eps_delta * c * c;
    const double d = p.thickness;
    const double field = (1.0 * (6.0 - 1.0) - 2.0 * (0.5 - 4.0)) * d / (2.0 * 8.854187817e-12 * eps_zz);
    const double r = d / static_cast<double>(n);
    for (IonCell* cell : {&held, &bare}) {
        random_profile(cell->state.ions[0], 3.0, 2.0, 21);
        random_profile(cell->previous.ions[0], 3.0, 2.0, 22);
        random_profile(cell->state.volt_dc, 0.0, 0.3, 23);
    }
    for (uint64_t i = 0; i < n; ++i) bare.state.volt_dc[i] -= field * r * static_cast<double>(i);
    ASSERT_GT(field * r / 0.025, 1.0);  // the held ions matter: Péclet > 1 per link

    IonEquation equation(0);
    Assembly a(n), b(n);
    a.from(equation, &held.state);
    b.from(equation, &bare.state);
    for (uint64_t i = 0; i < n; ++i) {
        const double scale = std::fabs(a.diagonal[i]);
        EXPECT_NEAR(a.residual[i], b.residual[i], 1e-9 * scale * 10.0) << "row " << i;
        EXPECT_NEAR(a.diagonal[i], b.diagonal[i], 1e-9 * scale) << "row " << i;
        if (i + 1 < n) {
            EXPECT_NEAR(a.upper[i], b.upper[i], 1e-9 * scale) << "row " << i;
            EXPECT_NEAR(a.lower[i], b.lower[i], 1e-9 * scale) << "row " << i;
        }
    }
}

// In a uniform field from the bottom electrode at +1 V, cations drift to the
// top and anions to the bottom, as mirror images of each other. Only the sign
// of the charge number enters the drift, so z = −2 moves exactly like z = −1.
TEST(IonEquation, OppositeChargesDriftToOppositeElectrodes) {
    const uint64_t n = 21;
    IonCell cell(n, {1.0, -1.0, -2.0}, 2.0, 5e-3);
    cell.drive.volt_dc_0 = 1.0;
    State* level = &cell.previous;
    std::vector<State*> owned;
    IonEquation cation(0), anion(1), dianion(2);
    TriDiagWorkSpace w(static_cast<int32_t>(n));
    for (int step = 0; step < 4; ++step) {
        State* next = new State(level, 5e-3, &cell.parameters, &cell.geometry);
        for (uint64_t i = 0; i < n; ++i) {
            next->volt_dc[i] = 1.0 - static_cast<double>(i) / static_cast<double>(n - 1);
        }
        for (IonEquation* e : {&cation, &anion, &dianion}) tri_newton(e, next, &w);
        owned.push_back(next);
        level = next;
    }
    const std::vector<double>& plus = level->ions[0];
    const std::vector<double>& minus = level->ions[1];
    for (uint64_t i = 0; i + 1 < n; ++i) {
        EXPECT_LT(plus[i], plus[i + 1]) << "node " << i;
        EXPECT_GT(minus[i], minus[i + 1]) << "node " << i;
    }
    EXPECT_GT(plus[n - 1], 2.0 * plus[0]);
    for (uint64_t i = 0; i < n; ++i) {
        EXPECT_NEAR(plus[i], minus[n - 1 - i], 1e-10 * plus[n - 1]) << "node " << i;
        EXPECT_NEAR(level->ions[2][i], minus[i], 1e-12 * plus[n - 1]) << "node " << i;
    }
    for (State* s : owned) delete s;
}

// One link between two nodes at Péclet number P = μ·ΔU/D. Up to |P| = 1e-16 the
// link carries pure diffusion; beyond, the exponentially weighted flux
// m(e^P c0 − c1)/(e^P − 1), which for large |P| is the drift flux m·c of the
// upstream node and must stay finite where e^P overflows.
TEST(IonEquation, ScharfetterGummelLinkAcrossPecletNumbers) {
    enum Reference { kDiffusive, kExponential, kUpwind };
    struct Case {
        double peclet;
        Reference reference;
    };
    const Case cases[] = {
        {0.0, kDiffusive},     {1e-17, kDiffusive},  {-1e-17, kDiffusive},
        {1e-15, kExponential}, {-1e-15, kExponential}, {1e-3, kExponential},
        {1.0, kExponential},   {-2.5, kExponential},   {29.9, kExponential},
        {30.1, kExponential},  {-30.1, kExponential},  {45.0, kExponential},
        {50.0, kUpwind},       {-50.0, kUpwind},       {700.0, kUpwind},
        {-700.0, kUpwind},     {1000.0, kUpwind},      {-1000.0, kUpwind},
    };
    const double c0 = 3.0, c1 = 1.25;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "P=" << k.peclet);
        IonCell cell(2, {1.0}, 1.0, 0.0);
        // Equal mobility and diffusion: the potential drop is the Péclet number.
        cell.parameters.ion_mobility[0] = kDiffusion;
        State& s = cell.state;
        s.ions[0] = {c0, c1};
        s.volt_dc = {k.peclet, 0.0};
        IonEquation equation(0);
        Assembly a(2);
        a.from(equation, &s);

        const double D = kDiffusion;
        const double m = kDiffusion * k.peclet;
        double flux = 0.0, d_left = 0.0, d_right = 0.0;  // J, ∂J/∂c0, −∂J/∂c1
        if (k.reference == kDiffusive) {
            flux = D * (c0 - c1);
            d_left = d_right = D;
        } else if (k.reference == kExponential) {
            const double e = std::exp(k.peclet);
            flux = m * (e * c0 - c1) / (e - 1.0);
            d_left = m * e / (e - 1.0);
            d_right = m / (e - 1.0);
        } else {
            flux = m * (k.peclet > 0.0 ? c0 : c1);
            d_left = k.peclet > 0.0 ? m : 0.0;
            d_right = k.peclet > 0.0 ? 0.0 : -m;
        }
        const double tol = (k.reference == kUpwind ? 1e-12 : 8e-16) * std::fabs(flux);
        EXPECT_TRUE(std::isfinite(a.residual[0]));
        EXPECT_NEAR(a.residual[0], flux, tol);
        EXPECT_NEAR(a.residual[1], -flux, tol);
        const double dtol = (k.reference == kUpwind ? 1e-12 : 8e-16) * std::fabs(m) + 1e-30;
        EXPECT_NEAR(a.diagonal[0] - 1e-12, d_left, dtol + 1e-27);
        EXPECT_NEAR(a.lower[0], -d_left, dtol);
        EXPECT_NEAR(a.upper[0], -d_right, dtol);
        EXPECT_NEAR(a.diagonal[1] - 1e-12, d_right, dtol + 1e-27);
    }
    // The exponential form just above the threshold differs visibly from pure
    // diffusion (e^P − 1 is rounded), so the switch is observable.
    const double e = std::exp(1e-15);
    ASSERT_GT(std::fabs(kDiffusion * 1e-15 / (e - 1.0) - kDiffusion), 1e-3 * kDiffusion);
}

// A correction that would leave a concentration at or below the smallest
// normal double, or NaN, leaves the floor 2.225074e-308 instead; only the
// equation's own species is touched.
TEST(IonEquation, UpdateFloorsConcentrations) {
    struct Case {
        double c, x, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {1.0, 0.25, 0.75},       {1.0, 3.0, kFloor},      {1.0, 1.0, kFloor},
        {3e-308, 1e-308, kFloor}, {1e-307, 0.0, 1e-307},  {1.0, nan, kFloor},
        {nan, 0.0, kFloor},      {2.0, -1.0, 3.0},
    };
    const uint64_t n = sizeof(cases) / sizeof(cases[0]);
    IonCell cell(n, {1.0, -1.0}, 1.0, 0.0);
    State& s = cell.state;
    std::vector<double> correction(n);
    for (uint64_t i = 0; i < n; ++i) {
        s.ions[1][i] = cases[i].c;
        correction[i] = cases[i].x;
    }
    const std::vector<double> other = s.ions[0];
    IonEquation equation(1);
    equation.update(correction, &s);
    for (uint64_t i = 0; i < n; ++i) {
        EXPECT_EQ(s.ions[1][i], cases[i].expected) << "case " << i;
        EXPECT_EQ(s.ions[0][i], other[i]);
    }
}

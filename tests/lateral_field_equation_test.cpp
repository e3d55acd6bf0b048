// The rows of a lateral (in-plane) AC field: the torques against the vector
// form ε0Δε(n·E)(n×E), the tilt Jacobian's lateral part against finite
// differences, the flux of the lateral field through the tilted director in
// Gauss's law, the equation list a lateral field calls for, and the refusal of
// a lateral field with the DC potential.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "equations/twist_equation.h"
#include "equations/volt_ac_equation.h"
#include "integration/adaptive_series.h"
#include "equations/lateral_field.h"
#include "integration/compute_states.h"
#include "model/constants.h"
#include "solver/newton.h"

namespace {

struct Bands {
    std::vector<double> residual, lower, upper, diagonal;
    explicit Bands(size_t n)
        : residual(n, 7.0), lower(n - 1, 7.0), upper(n - 1, 7.0), diagonal(n, 7.0) {}
};

Bands evaluate(Equation& eq, State& s) {
    Bands b(s.size);
    eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &s);
    return b;
}

// ---------------------------------------------------------------------------
// A uniform director in a uniform field (V linear in z, so E_z is uniform and
// every elastic term vanishes): the interior tilt residual is 8r²/K11 times the
// generalised torque −∂f/∂θ = ε0Δε(n·E)(E·∂n/∂θ), the twist residual r²/(K11·ĝ)
// times ε0Δε(n·E)(E·∂n/∂φ), formed here from the vectors, not from the rows'
// L/T decomposition.
TEST(LateralFieldTorque, UniformDirectorFeelsTheVectorTorque) {
    struct Case {
        double tilt, twist, ex, ey, volts, eps_delta;
    };
    const Case cases[] = {
        {1.2, 0.3, 2.0e5, -1.0e5, 1.5, 11.0},   // both lateral components and a vertical drive
        {kHalfPiTest, 1.0, 3.0e5, 0.0, 0.0, 11.0},  // in-plane director, lateral field alone
        {0.4, -2.0, -1.0e5, 4.0e5, -2.0, -4.0},  // negative anisotropy
        {0.9, 2.5, 0.0, 2.5e5, 0.7, 6.0},
    };
    const uint64_t n = 9;
    for (const Case& c : cases) {
        Parameters p = test_parameters();
        p.eps_delta = c.eps_delta;
        Drive drive;
        drive.field_x = c.ex;
        drive.field_y = c.ey;
        p.twist_0 = p.twist_d = c.twist;
        Geometry g(n, p.thickness);
        State s(n, &p, &g, &drive);
        s.tilt.assign(n, c.tilt);
        s.twist.assign(n, c.twist);
        const double r = p.thickness / static_cast<double>(n);
        for (uint64_t i = 0; i < n; ++i) {
            s.volt_ac[i] = c.volts * (1.0 - static_cast<double>(i) / static_cast<double>(n - 1));
        }
        // The rows' E_z: a central difference over 2r.
        const double ez = (s.volt_ac[0] - s.volt_ac[2]) / (2.0 * r);
        const double st = std::sin(c.tilt), ct = std::cos(c.tilt);
        const double sp = std::sin(c.twist), cp = std::cos(c.twist);
        const double nvec[3] = {st * cp, st * sp, ct};
        const double dn_dtheta[3] = {ct * cp, ct * sp, -st};
        const double dn_dphi[3] = {-st * sp, st * cp, 0.0};
        const double e[3] = {c.ex, c.ey, ez};
        auto dot = [](const double* a, const double* b) {
            return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        };
        const double ne = dot(nvec, e);
        const double tilt_torque = kEpsilon0 * c.eps_delta * ne * dot(e, dn_dtheta);
        const double twist_torque = kEpsilon0 * c.eps_delta * ne * dot(e, dn_dphi);
        const double g_hat =
            st * st * (p.k22 * st * st + p.k33 * ct * ct) / p.k11;  // well above its floor here

        TiltEquation tilt;
        TwistEquation twist;
        const Bands bt = evaluate(tilt, s);
        const Bands bp = evaluate(twist, s);
        const double expected_tilt = 8.0 * r * r / p.k11 * tilt_torque;
        const double expected_twist = r * r / (p.k11 * g_hat) * twist_torque;
        for (uint64_t i = 1; i + 1 < n; ++i) {
            EXPECT_NEAR(bt.residual[i], expected_tilt, 1e-12 * (1.0 + std::fabs(expected_tilt)))
                << "tilt row " << i << " of case tilt " << c.tilt;
            EXPECT_NEAR(bp.residual[i], expected_twist, 1e-12 * (1.0 + std::fabs(expected_twist)))
                << "twist row " << i << " of case tilt " << c.tilt;
        }
        ASSERT_GT(std::fabs(expected_twist), 1e-6);  // the cases do exercise the torque
    }
}

// The tilt Jacobian's lateral part is the exact derivative at fixed φ and V:
// the change that the lateral field makes to the analytic band equals the
// change it makes to central differences of the residual. (Taking the
// difference against the same cell without the field removes the parts of the
// band that are not exact, such as the twist-elastic term.)
TEST(LateralFieldJacobian, TiltBandsLateralPartMatchesFiniteDifferences) {
    struct Case {
        const char* label;
        bool planar;     // TiltEquationXZ (twist zero) rather than TiltEquation
        bool varying;    // twist varies node by node (else uniform)
        bool transient;  // a later time level with weight 0.6
    };
    const Case cases[] = {
        {"planar static", true, false, false},      {"planar transient", true, false, true},
        {"uniform twist static", false, false, false}, {"varying twist static", false, true, false},
        {"varying twist transient", false, true, true},
    };
    const uint64_t n = 13;
    for (const Case& c : cases) {
        for (uint32_t seed : {2u, 5u}) {
            Parameters p = test_parameters();
            p.twist_0 = c.planar ? 0.0 : 0.4;
            p.twist_d = c.varying ? 1.3 : p.twist_0;
            Geometry g(n, p.thickness);
            auto fill = [&](State& s, uint32_t k) {
                random_profile(s.tilt, 1.0, 0.5, k);
                random_profile(s.volt_ac, 1.0, 2.0, k + 1);
                for (uint64_t i = 0; i < n; ++i) {
                    const double x = static_cast<double>(i) / static_cast<double>(n - 1);
                    s.twist[i] = p.twist_0 + (p.twist_d - p.twist_0) * x;
                }
                if (c.varying) {
                    std::vector<double> ripple(n);
                    random_profile(ripple, 0.0, 0.2, k + 2);
                    for (uint64_t i = 1; i + 1 < n; ++i) s.twist[i] += ripple[i];
                }
            };
            Drive drive;
            State before(n, &p, &g, &drive);
            fill(before, seed + 40);
            std::unique_ptr<State> s(c.transient ? new State(&before, 1e-4, &p, &g)
                                                 : new State(n, &p, &g, &drive));
            fill(*s, seed);
            p.implicit_weight = c.transient ? 0.6 : 1.0;

            TiltEquation twisted;
            TiltEquationXZ planar;
            Equation& eq = c.planar ? static_cast<Equation&>(planar) : twisted;
            // Analytic band and central differences, with and without the field.
            auto bands_and_fd = [&](double ex, double ey, Bands& analytic, Bands& fd) {
                drive.field_x = ex;
                drive.field_y = ey;
                analytic = evaluate(eq, *s);
                const double h = 1e-6;
                for (uint64_t k = 1; k + 1 < n; ++k) {
                    const double keep = s->tilt[k];
                    s->tilt[k] = keep + h;
                    const Bands plus = evaluate(eq, *s);
                    s->tilt[k] = keep - h;
                    const Bands minus = evaluate(eq, *s);
                    s->tilt[k] = keep;
                    auto d = [&](uint64_t row) {
                        return (plus.residual[row] - minus.residual[row]) / (2.0 * h);
                    };
                    fd.diagonal[k] = d(k);
                    if (k + 2 < n) fd.lower[k] = d(k + 1);
                    if (k > 1) fd.upper[k - 1] = d(k - 1);
                }
            };
            Bands a0(n), f0(n), a1(n), f1(n);
            bands_and_fd(0.0, 0.0, a0, f0);
            // A field whose drop over r is of order of the vertical drops.
            const double ex = 4.0e5, ey = c.planar ? 0.0 : -3.0e5;
            bands_and_fd(ex, ey, a1, f1);
            double largest = 0.0;
            for (uint64_t k = 1; k + 1 < n; ++k) {
                const double analytic = a1.diagonal[k] - a0.diagonal[k];
                const double numeric = f1.diagonal[k] - f0.diagonal[k];
                largest = std::fmax(largest, std::fabs(analytic));
                EXPECT_NEAR(analytic, numeric, 1e-6 * (1.0 + std::fabs(a1.diagonal[k])))
                    << c.label << " seed " << seed << " diagonal " << k;
                // The lateral term is local: the off-diagonal bands keep their values.
                if (k + 2 < n) {
                    EXPECT_EQ(a1.lower[k], a0.lower[k]) << c.label;
                }
                if (k > 1) {
                    EXPECT_EQ(a1.upper[k - 1], a0.upper[k - 1]) << c.label;
                }
            }
            EXPECT_GT(largest, 1e-3) << c.label;  // the field does change the band
        }
    }
}

// The previous level's lateral torque enters the time blend: a time level
// whose fields equal those of its previous level has, whatever the weight,
// the residual (1 − w)·S + w·S = S of the static rows. A previous level that
// left its lateral part out would miss (1 − w) of it.
TEST(LateralFieldTorque, TimeBlendOfUnchangedFieldsIsTheSteadyTorque) {
    const uint64_t n = 11;
    for (bool planar : {true, false}) {
        Parameters p = test_parameters();
        Drive drive;
        drive.field_x = 4.0e5;
        drive.field_y = planar ? 0.0 : 2.5e5;
        p.twist_0 = planar ? 0.0 : 0.3;
        p.twist_d = planar ? 0.0 : 1.4;
        Geometry g(n, p.thickness);
        State s(n, &p, &g, &drive);
        random_profile(s.tilt, 1.0, 0.5, 31);
        random_profile(s.volt_ac, 1.0, 2.0, 32);
        for (uint64_t i = 0; i < n; ++i) {
            s.twist[i] = p.twist_0 + (p.twist_d - p.twist_0) * static_cast<double>(i) /
                                         static_cast<double>(n - 1);
        }
        TiltEquation twisted;
        TiltEquationXZ untwisted;
        Equation& eq = planar ? static_cast<Equation&>(untwisted) : twisted;
        const Bands steady = evaluate(eq, s);
        for (double w : {0.0, 0.4}) {
            p.implicit_weight = w;
            State next(&s, 2e-3, &p, &g);
            next.volt_ac = s.volt_ac;
            const Bands blended = evaluate(eq, next);
            for (uint64_t i = 1; i + 1 < n; ++i) {
                EXPECT_NEAR(blended.residual[i], steady.residual[i],
                            1e-13 * (1.0 + std::fabs(steady.residual[i])))
                    << (planar ? "planar" : "twisted") << " w " << w << " row " << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Gauss's law with the lateral field: D_z/ε0 = ε_zz·E_z + Δε·n_z·(n_x E_x + n_y E_y)
// is uniform. For a director that is uniform in two layers, every link carries
// D_z, so E_z on link j is (D_z/ε0 − P_j)/ε_j and the drops add up to the
// electrode voltage: D_z/ε0 = (ΔV/r + Σ P_j/ε_j)/Σ 1/ε_j, a series sum of the
// links, not the tridiagonal solve. The potential then follows link by link.
TEST(LateralFieldPotential, TwoLayerDirectorMatchesTheSeriesOfLinks) {
    const uint64_t n = 12;
    Parameters p = test_parameters();
    Drive drive;
    drive.field_x = 3.0e5;
    drive.field_y = -1.5e5;
    drive.volt_ac_0 = 1.2;
    drive.volt_ac_d = -0.3;
    Geometry g(n, p.thickness);
    State s(n, &p, &g, &drive);
    for (uint64_t i = 0; i < n; ++i) {
        s.tilt[i] = i < 5 ? 0.5 : 1.3;
        s.twist[i] = i < 5 ? 0.2 : -0.9;
    }
    random_profile(s.volt_ac, 0.0, 3.0, 8);
    Volt_ACEquation eq;
    TriDiagWorkSpace ws(static_cast<int32_t>(n));
    tri_newton(&eq, &s, &ws);
    // Linear with an exact Jacobian: one step leaves no residual.
    const Bands after = evaluate(eq, s);
    for (uint64_t i = 0; i < n; ++i) EXPECT_NEAR(after.residual[i], 0.0, 1e-13) << i;

    const double r = p.thickness / static_cast<double>(n);
    std::vector<double> eps(n - 1), flux(n - 1);
    double sum_inv = 0.0, sum_p = 0.0;
    for (uint64_t j = 0; j + 1 < n; ++j) {
        const double nz = 0.5 * (std::cos(s.tilt[j]) + std::cos(s.tilt[j + 1]));
        const double nx = 0.5 * (std::sin(s.tilt[j]) * std::cos(s.twist[j]) +
                                 std::sin(s.tilt[j + 1]) * std::cos(s.twist[j + 1]));
        const double ny = 0.5 * (std::sin(s.tilt[j]) * std::sin(s.twist[j]) +
                                 std::sin(s.tilt[j + 1]) * std::sin(s.twist[j + 1]));
        eps[j] = p.eps_perp + p.eps_delta * nz * nz;
        flux[j] = p.eps_delta * nz * (nx * drive.field_x + ny * drive.field_y);
        sum_inv += 1.0 / eps[j];
        sum_p += flux[j] / eps[j];
    }
    const double dz = ((drive.volt_ac_0 - drive.volt_ac_d) / r + sum_p) / sum_inv;
    double v = drive.volt_ac_0;
    for (uint64_t j = 0; j + 1 < n; ++j) {
        v -= r * (dz - flux[j]) / eps[j];
        EXPECT_NEAR(s.volt_ac[j + 1], v, 1e-12) << "node " << j + 1;
    }
    // With the electrodes at one potential the field still makes a vertical
    // field inside the layers: the lateral flux is not a bookkeeping zero.
    const double e_low = (dz - flux[0]) / eps[0], e_high = (dz - flux[n - 2]) / eps[n - 2];
    EXPECT_GT(std::fabs(e_low - e_high), 1e3);  // V/m
}

// ---------------------------------------------------------------------------
// The equations a lateral field calls for, and its refusal with the DC
// potential.

// The list the drivers build for these flags under drive d.
std::vector<std::string> list_names(const Parameters& p, const Drive& d,
                                    const std::vector<double>& flags) {
    std::vector<Equation*> list =
        build_equation_list(flags, false, false, &p, false, lateral_field::present(d));
    std::vector<std::string> names;
    for (Equation* e : list) {
        names.push_back(e->name());
        delete e;
    }
    return names;
}

TEST(LateralFieldDriver, ListSolvesPotentialAndTwistWheneverTheFieldActs) {
    Parameters p = test_parameters();
    Drive d;
    // Untwisted at azimuth 0 without a drive: the tilt alone.
    EXPECT_EQ(list_names(p, d, {0.0}), (std::vector<std::string>{"tilt equation (no twist)"}));
    // −0 is no field.
    d.field_x = -0.0;
    EXPECT_EQ(list_names(p, d, {0.0}), (std::vector<std::string>{"tilt equation (no twist)"}));
    // A lateral field alone: the AC potential (the tilted director makes a
    // vertical field) and the twist, which the field turns.
    const std::vector<std::string> full = {"ac potential equation", "tilt equation",
                                           "twist equation"};
    d.field_x = 1e5;
    EXPECT_EQ(list_names(p, d, {0.0}), full);
    d.field_x = 0.0;
    d.field_y = -1e5;
    EXPECT_EQ(list_names(p, d, {1.0}), full);
}

TEST(LateralFieldDriver, DcPotentialWithLateralFieldIsRefusedBeforeAnySolve) {
    struct Case {
        const char* label;
        double flexo;        // (e1 + e3)/ε0, V
        double ion_density;  // C/m³, one species
        bool refused;
    };
    const Case cases[] = {
        {"lateral field alone", 0.0, 0.0, false},
        {"flexoelectric", 1.0, 0.0, true},
        {"ions", 0.0, 1e-2, true},
    };
    const uint64_t n = 11;
    for (const Case& c : cases) {
        Parameters p = test_parameters();
        Drive held;
        held.field_y = 2e5;
        p.flexo = c.flexo;
        if (c.ion_density > 0.0) {
            p.ion_density = {c.ion_density};
            p.ion_mobility = {1e-9};
            p.ion_diffusion = {2.5e-11};
            p.ion_charge = {1.0};
            p.ion_surface = {0.0, 0.0};
        }
        EXPECT_EQ(lateral_field_refused(held, &p), c.refused) << c.label;
        // The same material without the lateral field is not refused.
        EXPECT_FALSE(lateral_field_refused(Drive(), &p)) << c.label;

        Geometry g(n, p.thickness);
        State start(n, &p, &g);
        const std::vector<State*> initial = {&start, &start};
        std::vector<State*> out = compute_states({0.0, 1e-4}, {0.0, 0.0}, {1.0, 1.0}, {0.0, 0.0},
                                                 {0.0, 0.0}, initial, false, false, &p, &g, 1e-9,
                                                 20, 1e-3, 1e-7, nullptr, &held);
        EXPECT_EQ(out.size(), c.refused ? 0u : 2u) << c.label;
        for (State* s : out) delete s;

        // The error-controlled walk reports the refusal and hands nothing on.
        const std::vector<double> times = {0.0, 1e-4}, zeros = {0.0, 0.0}, flags = {1.0, 1.0};
        AdaptiveSeries series;
        series.times = &times;
        series.voltages = &zeros;
        series.ac_flags = &flags;
        series.drive_x = &zeros;
        series.drive_y = &zeros;
        series.dc_offsets = &zeros;
        series.controls.min_dt = 1e-9;
        series.held = &held;
        int sunk = 0;
        const AdaptiveStatus status = compute_states_adaptive(
            series, [&](size_t) { return new State(start); }, &p, &g,
            [&](size_t, const FieldLayout&, const double*, const State&, size_t, int64_t) {
                ++sunk;
            },
            nullptr);
        EXPECT_EQ(status, c.refused ? AdaptiveStatus::kRefused : AdaptiveStatus::kDone) << c.label;
        EXPECT_EQ(sunk, c.refused ? 0 : 2) << c.label;
    }
}

}  // namespace

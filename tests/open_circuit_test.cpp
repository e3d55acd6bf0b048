// An open-circuit bottom electrode in the error-controlled entry point: an
// instant with a negative flag disconnects the electrode, which keeps the free
// charge it held at the instant before; the DC potential of the electrode is
// then what the solve returns.
//
// The charge is computed here from the returned profiles, independently of the
// library: the displacement through the first link, ε0·(ε_½·(U_0 − U_1) +
// (f/4)·(sin 2θ_0 + sin 2θ_1)·(θ_0 − θ_1))/r with r = d/N (the scale of the
// field equations), plus d/2 times the net held-ion charge, less r times the
// space charge at node 0 (ions there sit at the electrode). Without ions the
// layer is a series of link capacitors, 1/C = r·Σ 1/(ε0·ε_{i+½}).
//
// Tolerances. At the last instant of an open-circuit interval the profiles are
// those of a solve converged to a correction norm of 1e-10 V per node, which
// bounds the relative error of the charge by about 1e-10·N/V; 1e-8 leaves room
// for it. Instants inside a step are interpolated by the method's polynomial,
// which carries the local error the step control allows (rtol of the tilt's
// scale, 1 rad); the charge, linear in the potential and smooth in the tilt,
// then follows within a few rtol.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dynamics_call.h"

namespace {

constexpr double kEps0 = DynamicsCall::kEps0;

double link_eps(const DynamicsCall& call, int32_t c, int32_t i) {
    const double a = std::cos(DynamicsCall::at(call.tilt, call.nodes, c, i));
    const double b = std::cos(DynamicsCall::at(call.tilt, call.nodes, c, i + 1));
    const double m = 0.5 * (a + b);
    return call.dielectric[0] + call.dielectric[1] * m * m;
}

// Free charge per area of the bottom electrode at instant c, C/m².
double electrode_charge(const DynamicsCall& call, int32_t c) {
    const int32_t n = call.nodes;
    const double r = call.thickness / n;
    const double t0 = DynamicsCall::at(call.tilt, n, c, 0);
    const double t1 = DynamicsCall::at(call.tilt, n, c, 1);
    const double u0 = DynamicsCall::at(call.volt_dc, n, c, 0);
    const double u1 = DynamicsCall::at(call.volt_dc, n, c, 1);
    const double f = call.flexo[0] / kEps0;
    const double flux = link_eps(call, c, 0) * (u0 - u1) +
                        0.25 * f * (std::sin(2 * t0) + std::sin(2 * t1)) * (t0 - t1);
    double node0 = 0.0, held = 0.0;
    const size_t mn = static_cast<size_t>(call.m()) * n;
    for (int32_t k = 0; k < call.species; ++k) {
        node0 += call.charge[k] * call.ions[k * mn + static_cast<size_t>(c) * n];
        held += call.charge[k] * (call.surface[2 * k] - call.surface[2 * k + 1]);
    }
    return kEps0 * flux / r + 0.5 * call.thickness * held - r * node0;
}

// Capacitance per area of the ion-free layer at instant c, F/m².
double capacitance(const DynamicsCall& call, int32_t c) {
    const double r = call.thickness / call.nodes;
    double series = 0.0;
    for (int32_t i = 0; i + 1 < call.nodes; ++i) series += r / (kEps0 * link_eps(call, c, i));
    return 1.0 / series;
}

double voltage(const DynamicsCall& call, int32_t c) {
    const int32_t n = call.nodes;
    return DynamicsCall::at(call.volt_dc, n, c, 0) - DynamicsCall::at(call.volt_dc, n, c, n - 1);
}

// A planar cell (Δε > 0) at rest, charged by a DC voltage v0 over `charge`
// seconds (instants 1 … 2), then open-circuit until `hold` (instants 3 …),
// reported at `count` instants spread over the hold.
DynamicsCall charge_and_hold(double v0, double charge, double hold, int32_t count) {
    DynamicsCall call;
    call.nodes = 31;
    call.change_tolerance = 1e-6;
    call.times = {0.0, 0.5 * charge, charge};
    for (int32_t k = 1; k <= count; ++k) call.times.push_back(charge + hold * k / count);
    const size_t m = call.times.size();
    call.voltages.assign(m, v0);
    call.voltages[0] = 0.0;
    call.ac.assign(m, -1.0);
    call.ac[0] = call.ac[1] = call.ac[2] = 0.0;
    call.dx.assign(m, 0.0);
    call.dy.assign(m, 0.0);
    call.dc_offsets.assign(m, 0.0);
    return call;
}

void add_ion_pair(DynamicsCall& call, double density, double mobility, double held = 0.0) {
    call.species = 2;
    call.density = {density, density};
    call.mobility = {mobility, mobility};
    // Einstein: D = μ·kT/e at room temperature.
    call.diffusion = {mobility * 0.0257, mobility * 0.0257};
    call.charge = {1.0, -1.0};
    call.surface = {held, 0.0, 0.0, held};
}

TEST(OpenCircuit, CellWithoutIonsKeepsItsChargeAndItsVoltageFollowsTheCapacitance) {
    // Charged to 5 V in 10 µs (the director has not moved), then left open for
    // four splay times: the director turns towards the field, the layer's
    // permittivity rises, and with the charge held the voltage falls as σ/C(θ).
    DynamicsCall call = charge_and_hold(5.0, 1e-5, 4.0 * DynamicsCall().tau(), 12);
    call.reset();
    ASSERT_EQ(call.run_adaptive(), NORVANE_DONE);
    const int32_t last = call.m() - 1;
    const double held = electrode_charge(call, 2);
    EXPECT_NEAR(voltage(call, 2), 5.0, 1e-9);
    for (int32_t c = 3; c < last; ++c) {
        EXPECT_NEAR(electrode_charge(call, c) / held, 1.0, 1e-5) << "instant " << c;
    }
    EXPECT_NEAR(electrode_charge(call, last) / held, 1.0, 1e-8);
    EXPECT_NEAR(voltage(call, last) / (held / capacitance(call, last)), 1.0, 1e-8);
    // The pixel-voltage drop is real: the director reoriented.
    EXPECT_LT(voltage(call, last), 0.8 * 5.0);
    EXPECT_GT(call.deviation(last), 0.3);
    // No AC drive on an open electrode, and the top electrode stays grounded.
    for (int32_t c = 3; c <= last; ++c) {
        EXPECT_EQ(field_gap(call.volt_ac, c, std::vector<double>(call.volt_ac.size(), 0.0), c,
                            call.nodes),
                  0.0);
        EXPECT_EQ(DynamicsCall::at(call.volt_dc, call.nodes, c, call.nodes - 1), 0.0);
    }
}

TEST(OpenCircuit, HeldChargeIncludesFlexoelectricPolarisationAndIonsAtTheElectrode) {
    // The held quantity is the electrode's free charge. With a flexoelectric
    // coefficient the displacement carries the polarisation of the splayed
    // director; with mobile ions those that drift into node 0 screen the
    // electrode (its displacement falls) without changing its charge, and the
    // charges held at the electrodes add a constant field. A condition on the
    // potential drop alone, or on the displacement alone, fails these cases.
    // (The static solve of instant 0 with held charges, ions at rest without a
    // voltage, does not reach the tolerance within its pass limit, and the
    // call says so; the open interval is what is checked here.)
    struct Case {
        const char* name;
        double flexo;    // e1 + e3, C/m
        double density;  // per species of a ± pair, C/m³ (0: none)
        double held;     // held amount per electrode, C/m³
        int32_t status;
    };
    const Case cases[] = {
        {"flexoelectric", 3e-11, 0.0, 0.0, NORVANE_DONE},
        {"ion pair", 0.0, 5.0, 0.0, NORVANE_DONE},
        {"ion pair with held charges", 0.0, 5.0, 0.02, NORVANE_UNCONVERGED},
        {"ions and flexoelectric", 3e-11, 5.0, 0.0, NORVANE_DONE},
    };
    for (const Case& k : cases) {
        DynamicsCall call = charge_and_hold(3.0, 1e-5, 5e-3, 6);
        call.flexo[0] = k.flexo;
        if (k.density > 0.0) add_ion_pair(call, k.density, 1e-9, k.held);
        call.reset();
        ASSERT_EQ(call.run_adaptive(), k.status) << k.name;
        if (k.status == NORVANE_UNCONVERGED) {
            EXPECT_EQ(call.passes[0], call.max_passes) << k.name;
        }
        const int32_t last = call.m() - 1;
        const double held = electrode_charge(call, 2);
        EXPECT_NEAR(electrode_charge(call, last) / held, 1.0, 1e-8) << k.name;
        if (k.density > 0.0) {
            // The ions screen: the voltage held decays (τ = ε0ε⊥/(Σμc) ≈ 6 ms).
            EXPECT_LT(voltage(call, last), 0.8 * voltage(call, 2)) << k.name;
        }
    }
}

TEST(OpenCircuit, VoltageOfAnOpenInstantIsNotRead) {
    DynamicsCall a = charge_and_hold(5.0, 1e-5, 5e-3, 4);
    add_ion_pair(a, 5.0, 1e-9);
    DynamicsCall b = a;
    for (int32_t c = 3; c < a.m(); ++c) {
        a.voltages[c] = std::numeric_limits<double>::quiet_NaN();
        b.voltages[c] = 123.0;
    }
    a.reset();
    b.reset();
    ASSERT_EQ(a.run_adaptive(), NORVANE_DONE);
    ASSERT_EQ(b.run_adaptive(), NORVANE_DONE);
    for (const auto& f : {&DynamicsCall::tilt, &DynamicsCall::volt_ac, &DynamicsCall::volt_dc,
                          &DynamicsCall::ions}) {
        EXPECT_EQ(std::memcmp((a.*f).data(), (b.*f).data(), (a.*f).size() * sizeof(double)), 0);
    }
}

TEST(OpenCircuit, ChargeIsThatOfTheInstantBeforeTheDisconnection) {
    // Open, reconnect at another voltage, open again: each open interval holds
    // the charge of its own start, and a DC instant after it drives the
    // electrode again.
    DynamicsCall call = charge_and_hold(4.0, 1e-5, 1e-3, 2);
    add_ion_pair(call, 5.0, 1e-9);
    for (double t : {1.3e-3, 1.6e-3, 2.0e-3, 2.4e-3}) call.times.push_back(t);
    for (double v : {-2.0, -2.0, 0.0, 0.0}) call.voltages.push_back(v);
    for (double f : {0.0, 0.0, -1.0, -1.0}) call.ac.push_back(f);
    call.dx.assign(call.m(), 0.0);
    call.dy.assign(call.m(), 0.0);
    call.dc_offsets.assign(call.m(), 0.0);
    call.reset();
    ASSERT_EQ(call.run_adaptive(), NORVANE_DONE);
    EXPECT_NEAR(electrode_charge(call, 4) / electrode_charge(call, 2), 1.0, 1e-8);
    EXPECT_NEAR(voltage(call, 6), -2.0, 1e-9);
    EXPECT_LT(electrode_charge(call, 6), 0.0);
    EXPECT_NEAR(electrode_charge(call, 8) / electrode_charge(call, 6), 1.0, 1e-8);
}

TEST(OpenCircuit, StaticOpenInstantKeepsTheChargeOfItsStartingProfile) {
    // A static instant solves from the host's profile. The DC equilibrium at
    // 3 V of a switched cell, given as the profile of a static open-circuit
    // instant, must keep its charge, which makes that equilibrium its solution
    // again (a row that held the potential drop or any other quantity than the
    // charge would move it).
    DynamicsCall call;
    call.nodes = 31;
    call.max_passes = 200;
    call.times = {0.0, 0.0};
    call.voltages = {3.0, 0.0};
    call.ac = {0.0, -1.0};
    call.dx = call.dy = call.dc_offsets = {0.0, 0.0};
    call.reset();
    const int32_t n = call.nodes;
    for (int32_t i = 0; i < n; ++i) {
        call.tilt[i] = call.easy_tilt[0] - 0.6 * std::sin(DynamicsCall::kPi * i / (n - 1.0));
    }
    ASSERT_EQ(call.run_adaptive(), NORVANE_DONE);
    ASSERT_LT(call.passes[0], call.max_passes);
    ASSERT_GT(call.deviation(0), 0.3) << "the equilibrium is switched";
    // Instant 1 from instant 0's profile.
    DynamicsCall open = call;
    open.times = {0.0};
    open.voltages = {0.0};
    open.ac = {-1.0};
    open.dx = open.dy = open.dc_offsets = {0.0};
    open.reset();
    std::copy(call.tilt.begin(), call.tilt.begin() + n, open.tilt.begin());
    std::copy(call.volt_dc.begin(), call.volt_dc.begin() + n, open.volt_dc.begin());
    ASSERT_EQ(open.run_adaptive(), NORVANE_DONE);
    EXPECT_LT(open.passes[0], open.max_passes);
    EXPECT_NEAR(electrode_charge(open, 0) / electrode_charge(call, 0), 1.0, 1e-8);
    EXPECT_LT(field_gap(open.tilt, 0, call.tilt, 0, n), 1e-6);
    EXPECT_NEAR(voltage(open, 0), 3.0, 1e-6);
}

TEST(DcDrive, DcInstantsAloneDriveACellWithoutSources) {
    // DC instants only, no ions and no polarisation: neither potential would
    // be solved and the voltage would be lost; the DC potential carries it.
    DynamicsCall call;
    call.instants(4, 2e-3, 0.0, 5.0);
    call.ac.assign(4, 0.0);
    call.reset();
    ASSERT_EQ(call.run_adaptive(), NORVANE_DONE);
    EXPECT_NEAR(voltage(call, 3), 5.0, 1e-9);
    EXPECT_GT(call.deviation(3), 0.1);
}

TEST(OpenCircuit, StepDoublingStillTakesANegativeFlagForAnAcInstant) {
    // lcd_dynamics keeps "non-zero = AC".
    DynamicsCall plus;
    plus.instants(4, 2e-3, 0.0, 3.0);
    DynamicsCall minus = plus;
    minus.ac.assign(4, -1.0);
    plus.run_doubling();
    minus.run_doubling();
    EXPECT_EQ(std::memcmp(plus.tilt.data(), minus.tilt.data(), plus.tilt.size() * sizeof(double)),
              0);
    EXPECT_GT(minus.deviation(3), 0.01);
}

}  // namespace

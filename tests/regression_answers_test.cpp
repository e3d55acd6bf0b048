// Regression answers: a small table of representative calls of both entry
// points, whose fields and Newton pass counts were stored once in
// tests/data/regression_answers.txt. Any change of the numerics that is more
// than rounding shows up here at once, in the field or the counter where it
// happens.
//
// Tolerance. Fields are compared to 1e-8 relative to the largest magnitude of
// the same field (so that values near a zero crossing of a flow or a
// potential are measured on the field's own scale). A rewrite that forms the
// same expressions in another order (shared trigonometric values, double-angle
// identities, hoisted quotients) changes each residual and Jacobian entry by a
// few ulp, ~1e-15 relative. Newton's iteration contracts what it is handed:
// the converged profile moves by the residual's perturbation times the
// condition of the Jacobian, which for these grids (N ≤ 41, stiffness ratios
// below 1e3 between the elastic, dielectric and ion terms) stays below 1e4,
// so ~1e-11 per solve; a run of up to a few hundred fixed steps accumulates
// this at most linearly, ~1e-9. 1e-8 leaves a margin of ten over that and is
// still six orders below the smallest physical change the table resolves
// (the differences between its cases' profiles are ≥ 1e-3 relative).
// Pass counts are compared exactly: rounding moves a correction norm by
// ~1e-15 relative, and a pass would only move if a norm of these cases sat
// that close to its tolerance.
//
// Run the test binary with --regenerate to rewrite the data file from the
// current build (only after a deliberate change of the numerics).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "include/norvane.h"
#include "regression_answers.h"

#ifndef NORVANE_TEST_DATA
#error "NORVANE_TEST_DATA must name the directory of the stored answers"
#endif

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEasy = kPi / 2 - 1e-3;
constexpr double kFieldTolerance = 1e-8;
const char* const kAnswerFile = NORVANE_TEST_DATA "/regression_answers.txt";

using regression::Answer;
using regression::Case;

// ---------------------------------------------------------------------------
// lcd_state as a host calls it.
struct StateCall {
    int32_t nodes = 21;
    double dt = 0.0;
    double voltage = 2.0;
    double thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {0.0, 0.0};
    double anchoring[2] = {0.0, 0.0};
    double easy_tilt[2] = {kEasy, kEasy};
    double reserved[2] = {0.0, 0.0};
    double wall_twist[2] = {0.0, 0.0};
    double drive_x = 0.0, drive_y = 0.0;
    int32_t species = 0;
    std::vector<double> density, mobility, diffusion, charge, surface;
    int32_t max_passes = 4000;  // also the room of each history row
    double tolerance = 1e-10, min_dt = 1e-7, change_tolerance = 1e-6, weight = 1.0;
    // Starting profile: easy tilt less `offset`, bent by `bend` more at the
    // mid-plane.
    double bend = 1.2, offset = 0.0;
    // Optional host profiles of the DC potential and the flow along x.
    double volt_dc_drop = 0.0, flowx_peak = 0.0;

    Answer run() const {
        const size_t n = static_cast<size_t>(nodes);
        std::vector<double> tilt(n), volt_ac(n, 0.0), volt_dc(n), flowx(n), flowy(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(n - 1);
            tilt[i] = easy_tilt[0] - offset - bend * std::sin(kPi * x);
            volt_dc[i] = volt_dc_drop * (1.0 - x);
            flowx[i] = flowx_peak * 4.0 * x * (1.0 - x);
        }
        std::vector<double> ions(static_cast<size_t>(species) * n);
        for (int32_t k = 0; k < species; ++k)
            for (size_t i = 0; i < n; ++i) ions[k * n + i] = density[k];
        const size_t rows = 2 * static_cast<size_t>(max_passes);
        std::vector<double> residual(rows, -1.0), correction(rows, -1.0);
        lcd_state(&nodes, &dt, &voltage, nullptr, &thickness, elastic, viscosity, nullptr,
                  dielectric, flexo, anchoring, easy_tilt, reserved, wall_twist, &drive_x,
                  &drive_y, &species, density.data(), mobility.data(), diffusion.data(),
                  charge.data(), surface.data(), nullptr, nullptr, tilt.data(), nullptr,
                  volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(), ions.data(),
                  nullptr, &max_passes, &tolerance, &min_dt, &change_tolerance, &weight,
                  residual.data(), correction.data());
        Answer a;
        a.fields["tilt"] = tilt;
        a.fields["volt_ac"] = volt_ac;
        // Newton steps made on each equation (AC potential, tilt), over every
        // fixed step of a transient call.
        for (int32_t row = 0; row < 2; ++row) {
            int64_t k = 0;
            while (k < max_passes && correction[row * max_passes + k] >= 0.0) ++k;
            a.counts.push_back(k);
        }
        return a;
    }
};

// ---------------------------------------------------------------------------
// lcd_dynamics as a host calls it.
struct DynamicsCall {
    int32_t nodes = 21;
    double thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    int32_t flow = 0, flow_y = 0;
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {0.0, 0.0};
    double anchoring[2] = {0.0, 0.0};
    double easy_tilt[2] = {kEasy, kEasy};
    double reserved[2] = {0.0, 0.0};
    double wall_twist[2] = {0.0, 0.0};
    int32_t species = 0;
    std::vector<double> density, mobility, diffusion, charge, surface;
    int32_t max_passes = 100;
    double tolerance = 1e-9, min_dt = 1e-7, change_tolerance = 1e-4, weight = 1.0;
    // The instants: time, voltage, AC flag, pressure gradients along x and y.
    std::vector<double> times, voltages, ac, dpdx, dpdy;
    double bend = 1.2;  // starting tilt: easy tilt bent by `bend` at the mid-plane

    Answer run() const {
        const int32_t m = static_cast<int32_t>(times.size());
        const size_t n = static_cast<size_t>(nodes), mn = static_cast<size_t>(m) * n;
        std::vector<double> tilt(mn), twist(mn), volt_ac(mn, 0.0), volt_dc(mn, 0.0),
            flowx(mn, 0.0), flowy(mn, 0.0), ions(static_cast<size_t>(species) * mn),
            surface_out(2 * static_cast<size_t>(species) * static_cast<size_t>(m)), z(n), dz(n);
        std::vector<int32_t> passes(static_cast<size_t>(m), -1);
        for (size_t c = 0; c < static_cast<size_t>(m); ++c) {
            for (size_t i = 0; i < n; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(n - 1);
                tilt[c * n + i] = easy_tilt[0] - bend * std::sin(kPi * x);
                twist[c * n + i] = wall_twist[0] + (wall_twist[1] - wall_twist[0]) * x;
            }
        }
        lcd_dynamics(&nodes, &m, times.data(), voltages.data(), ac.data(), &thickness, elastic,
                     viscosity, &flow, &flow_y, dielectric, flexo, anchoring, easy_tilt,
                     reserved, wall_twist, dpdx.data(), dpdy.data(), &species, density.data(),
                     mobility.data(), diffusion.data(), charge.data(), surface.data(), z.data(),
                     dz.data(), tilt.data(), twist.data(), volt_ac.data(), volt_dc.data(),
                     flowx.data(), flowy.data(), ions.data(), surface_out.data(), &max_passes,
                     &tolerance, &min_dt, &change_tolerance, &weight, passes.data());
        Answer a;
        // Each instant's profile is its own field, so that a fault is reported
        // at the instant where it appears.
        auto split = [&](const char* name, const std::vector<double>& all, size_t offset) {
            for (size_t c = 0; c < static_cast<size_t>(m); ++c) {
                a.fields[std::string(name) + "@" + std::to_string(c)] =
                    std::vector<double>(all.begin() + offset + c * n,
                                        all.begin() + offset + (c + 1) * n);
            }
        };
        split("tilt", tilt, 0);
        split("twist", twist, 0);
        split("volt_ac", volt_ac, 0);
        split("volt_dc", volt_dc, 0);
        split("flowx", flowx, 0);
        split("flowy", flowy, 0);
        for (int32_t k = 0; k < species; ++k) {
            split(("ions" + std::to_string(k)).c_str(), ions, static_cast<size_t>(k) * mn);
        }
        for (int32_t c : passes) a.counts.push_back(c);
        return a;
    }

    void add(double t, double v, double is_ac, double gx = 0.0, double gy = 0.0) {
        times.push_back(t);
        voltages.push_back(v);
        ac.push_back(is_ac);
        dpdx.push_back(gx);
        dpdy.push_back(gy);
    }
};

// Two mobile species of opposite charge.
void two_species(std::vector<double>& density, std::vector<double>& mobility,
                 std::vector<double>& diffusion, std::vector<double>& charge,
                 std::vector<double>& surface, double held) {
    density = {0.05, 0.03};
    mobility = {1e-9, 2e-9};
    diffusion = {2.5e-11, 5e-11};
    charge = {1.0, -1.0};
    surface = {held, 0.0, 0.0, 0.5 * held};
}

// ---------------------------------------------------------------------------
// The table.
std::vector<Case> cases() {
    std::vector<Case> table;

    // lcd_state: static solve of a switched planar cell.
    table.push_back({"state_static_planar", [] {
                         StateCall s;
                         return s.run();
                     }});
    // lcd_state: relaxation over 4 ms by step doubling, time blend w = 0.6.
    table.push_back({"state_transient_blend", [] {
                         StateCall s;
                         s.nodes = 25;
                         s.dt = 4e-3;
                         s.voltage = 1.5;
                         s.weight = 0.6;
                         s.change_tolerance = 1e-5;
                         return s.run();
                     }});
    // lcd_state: weak anchoring at both plates; the start is far from the
    // easy axis, so the first passes take the fallback anchoring rows.
    table.push_back({"state_weak_anchoring", [] {
                         StateCall s;
                         s.nodes = 31;
                         s.anchoring[0] = 2e-5;
                         s.anchoring[1] = 5e-5;
                         s.easy_tilt[1] = kEasy - 0.05;
                         s.offset = 0.8;
                         s.bend = 0.4;
                         return s.run();
                     }});
    // lcd_state: flexoelectric torque of a host DC profile with electrode-held
    // ions (non-zero electrode charge), weak anchoring in the sine regime.
    table.push_back({"state_flexo_charge", [] {
                         StateCall s;
                         s.nodes = 27;
                         s.voltage = 2.5;
                         s.flexo[0] = 2e-11;
                         s.anchoring[0] = 1e-4;
                         s.anchoring[1] = 1e-4;
                         s.volt_dc_drop = 1.5;
                         s.species = 2;
                         two_species(s.density, s.mobility, s.diffusion, s.charge, s.surface,
                                     0.02);
                         s.bend = 0.5;
                         return s.run();
                     }});
    // lcd_state: uniform twist of π/5 with a host flow profile along x, so the
    // backflow torque is projected on the director's azimuth; transient.
    table.push_back({"state_uniform_twist_flow", [] {
                         StateCall s;
                         s.nodes = 23;
                         s.dt = 1e-3;
                         s.wall_twist[0] = kPi / 5;
                         s.wall_twist[1] = kPi / 5;
                         s.flowx_peak = 2e-5;
                         s.bend = 0.6;
                         return s.run();
                     }});

    // lcd_dynamics: untwisted planar cell with backflow along x, released
    // from its switched state, a static restart instant that does not advance
    // and a switch-on from there.
    table.push_back({"dynamics_planar_flow_x", [] {
                         DynamicsCall d;
                         d.flow = 1;
                         d.add(0.0, 2.0, 1.0);  // switched statically
                         d.add(0.5e-3, 0.0, 1.0);
                         d.add(1e-3, 0.0, 1.0);
                         d.add(2e-3, 0.0, 1.0);
                         d.add(2e-3, 2.0, 1.0, 1e3);  // static restart with a pressure drive
                         d.add(3e-3, 4.0, 1.0);
                         return d.run();
                     }});
    // lcd_dynamics: 90° twisted cell with flow x and y, two ion species with
    // electrode-held charge, flexoelectricity; switched under AC, then a DC
    // square wave, then released under pressure gradients.
    table.push_back({"dynamics_twisted_all", [] {
                         DynamicsCall d;
                         d.nodes = 17;
                         d.flow = 1;
                         d.flow_y = 1;
                         d.wall_twist[1] = kPi / 2;
                         d.flexo[0] = 5e-12;
                         d.species = 2;
                         two_species(d.density, d.mobility, d.diffusion, d.charge, d.surface,
                                     0.01);
                         d.add(0.0, 2.0, 1.0);  // switched statically under AC
                         d.add(0.5e-3, 4.0, 0.0);
                         d.add(1.0e-3, 4.0, 0.0);
                         d.add(1.5e-3, -4.0, 0.0);
                         d.add(2.0e-3, 0.0, 1.0, 500.0, -300.0);
                         return d.run();
                     }});
    // lcd_dynamics: twisted cell without flow released from its switched
    // state, time blend w = 0.55.
    table.push_back({"dynamics_twisted_ac_blend", [] {
                         DynamicsCall d;
                         d.nodes = 19;
                         d.wall_twist[1] = kPi / 3;
                         d.weight = 0.55;
                         d.add(0.0, 2.0, 1.0);
                         d.add(1e-3, 0.0, 1.0);
                         d.add(3e-3, 0.0, 1.0);
                         return d.run();
                     }});
    // lcd_dynamics: uniform twist π/4 (tilt and twist equations with the
    // untwisted flow x and the flow y equation), released from its switched
    // state.
    table.push_back({"dynamics_uniform_twist_flow_y", [] {
                         DynamicsCall d;
                         d.nodes = 15;
                         d.flow = 1;
                         d.flow_y = 1;
                         d.wall_twist[0] = kPi / 4;
                         d.wall_twist[1] = kPi / 4;
                         d.add(0.0, 2.0, 1.0);
                         d.add(1e-3, 0.0, 1.0);
                         d.add(2e-3, 0.0, 1.0, 0.0, 800.0);
                         return d.run();
                     }});
    // lcd_dynamics: untwisted cell with ions only (DC potential without
    // flexoelectricity), DC then AC instants.
    table.push_back({"dynamics_ions_dc_ac", [] {
                         DynamicsCall d;
                         d.nodes = 41;
                         d.species = 2;
                         two_species(d.density, d.mobility, d.diffusion, d.charge, d.surface,
                                     0.0);
                         d.add(0.0, 0.0, 0.0);
                         d.add(1e-3, 4.0, 0.0);
                         d.add(2e-3, 4.0, 0.0);
                         d.add(3e-3, 3.0, 1.0);
                         return d.run();
                     }});
    return table;
}

const std::map<std::string, Answer>& stored() {
    static const std::map<std::string, Answer> answers = regression::read_answers(kAnswerFile);
    return answers;
}

class RegressionAnswers : public ::testing::TestWithParam<size_t> {};

TEST_P(RegressionAnswers, FieldsAndPassCountsMatchTheStoredAnswer) {
    const Case c = cases()[GetParam()];
    const auto it = stored().find(c.name);
    ASSERT_NE(it, stored().end()) << "no stored answer for " << c.name << " in " << kAnswerFile;
    const Answer& want = it->second;
    const Answer got = c.run();

    regression::expect_matches(c.name, got, want, kFieldTolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, RegressionAnswers, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(cases()[info.param].name);
                         });

}  // namespace

int main(int argc, char** argv) { return regression::run_main(argc, argv, kAnswerFile, cases); }

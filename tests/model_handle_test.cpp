// The model handle against the entry points it stands beside: the same cell
// and drive set by name and passed by position must give the same results,
// bit for bit (one Parameters record, one driver), for runs that reach every
// instant, runs cut short by the budget or the callback, and equilibria from
// a given or the default starting profile. And the options themselves: every
// option set and read back, every kind of bad name, type, count and value
// refused with the name and unit in the message and the handle unchanged.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/model.h"
#include "dynamics_call.h"
#include "lcd_state_call.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"
#include "norvane.h"

namespace {

struct Free {
    void operator()(norvane_model* m) const { norvane_model_free(m); }
};
using Handle = std::unique_ptr<norvane_model, Free>;

Handle make() { return Handle(norvane_model_create()); }

void set(norvane_model* h, const char* name, double v) {
    ASSERT_EQ(norvane_set_double(h, name, v), NORVANE_DONE) << norvane_message(h);
}
void set_int(norvane_model* h, const char* name, int64_t v) {
    ASSERT_EQ(norvane_set_int(h, name, v), NORVANE_DONE) << norvane_message(h);
}
void set_array(norvane_model* h, const char* name, const double* v, int64_t count) {
    ASSERT_EQ(norvane_set_array(h, name, v, count), NORVANE_DONE) << norvane_message(h);
}

// The call's cell, drive and solver settings as options; the starting
// profiles from instant 0 of the call's arrays (the same for every instant,
// as DynamicsCall::reset lays them out).
void load(norvane_model* h, const DynamicsCall& call) {
    set_int(h, "nodes", call.nodes);
    set(h, "thickness", call.thickness);
    const char* k[] = {"k11", "k22", "k33"};
    for (int i = 0; i < 3; ++i) set(h, k[i], call.elastic[i]);
    const char* alpha[] = {"alpha1", "alpha2", "alpha3", "alpha4", "alpha5"};
    for (int i = 0; i < 5; ++i) set(h, alpha[i], call.viscosity[i]);
    set(h, "eps_perp", call.dielectric[0]);
    set(h, "eps_delta", call.dielectric[1]);
    set(h, "flexo", call.flexo[0]);
    set_array(h, "tilt_anchoring", call.anchoring, 2);
    set_array(h, "easy_tilt", call.easy_tilt, 2);
    set_array(h, "wall_twist", call.wall_twist, 2);
    set_int(h, "flow", call.flow);
    set_int(h, "flow_y", call.flow_y);
    set_int(h, "species", call.species);
    if (call.species > 0) {
        set_array(h, "ion_density", call.density.data(), call.species);
        set_array(h, "ion_mobility", call.mobility.data(), call.species);
        set_array(h, "ion_diffusion", call.diffusion.data(), call.species);
        set_array(h, "ion_charge", call.charge.data(), call.species);
        set_array(h, "ion_surface", call.surface.data(), 2 * call.species);
    }
    const int64_t m = call.m();
    set_int(h, "instants", m);
    set_array(h, "times", call.times.data(), m);
    set_array(h, "voltages", call.voltages.data(), m);
    set_array(h, "drive_kind", call.ac.data(), m);
    set_array(h, "pressure_gradient_x", call.dx.data(), m);
    set_array(h, "pressure_gradient_y", call.dy.data(), m);
    set_array(h, "dc_offsets", call.dc_offsets.data(), m);
    set_array(h, "initial_tilt", call.tilt.data(), call.nodes);
    set_array(h, "initial_twist", call.twist.data(), call.nodes);
    set_array(h, "initial_volt_ac", call.volt_ac.data(), call.nodes);
    set_array(h, "initial_volt_dc", call.volt_dc.data(), call.nodes);
    set_array(h, "initial_flowx", call.flowx.data(), call.nodes);
    set_array(h, "initial_flowy", call.flowy.data(), call.nodes);
    set_int(h, "max_passes", call.max_passes);
    set(h, "tolerance", call.tolerance);
    set(h, "min_dt", call.min_dt);
    set(h, "rtol", call.change_tolerance);
    set_int(h, "max_steps", call.max_steps);
    ASSERT_EQ(norvane_set_progress(h, call.progress, call.user), NORVANE_DONE);
}

std::vector<double> result(norvane_model* h, const char* name) {
    int64_t count = -1;
    EXPECT_EQ(norvane_result_count(h, name, &count), NORVANE_DONE) << name;
    std::vector<double> out(static_cast<size_t>(count));
    EXPECT_EQ(norvane_get_result(h, name, out.data(), count), NORVANE_DONE) << name;
    return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The handle's results against the entry point's arrays: every instant the
// entry point reached, bit for bit; the others NaN in the handle.
void expect_same(norvane_model* h, const DynamicsCall& call, int64_t instants) {
    const size_t n = static_cast<size_t>(call.nodes);
    EXPECT_EQ(result(h, "z"), call.z);
    EXPECT_EQ(result(h, "dz"), call.dz);
    std::vector<int64_t> passes(static_cast<size_t>(instants));
    ASSERT_EQ(norvane_get_result_int(h, "pass_counts", passes.data(), instants), NORVANE_DONE);
    const struct {
        const char* name;
        const std::vector<double>& host;
    } fields[] = {{"tilt", call.tilt},       {"twist", call.twist}, {"volt_ac", call.volt_ac},
                  {"volt_dc", call.volt_dc}, {"flowx", call.flowx}, {"flowy", call.flowy}};
    for (const auto& f : fields) {
        const std::vector<double> got = result(h, f.name);
        ASSERT_EQ(got.size(), static_cast<size_t>(instants) * n) << f.name;
        for (size_t c = 0; c < static_cast<size_t>(instants); ++c) {
            for (size_t i = 0; i < n; ++i) {
                const double g = got[c * n + i];
                if (call.passes[c] == 0) {
                    EXPECT_TRUE(std::isnan(g)) << f.name << " instant " << c << " not reached";
                } else {
                    ASSERT_TRUE(same_bits(g, f.host[c * n + i]))
                        << f.name << " instant " << c << " node " << i << ": " << g << " vs "
                        << f.host[c * n + i];
                }
            }
        }
    }
    for (size_t c = 0; c < static_cast<size_t>(instants); ++c)
        EXPECT_EQ(passes[c], call.passes[c]) << "instant " << c;
    if (call.species > 0) {
        const std::vector<double> ions = result(h, "ions");
        const size_t m = static_cast<size_t>(instants);
        for (size_t k = 0; k < static_cast<size_t>(call.species); ++k)
            for (size_t c = 0; c < m; ++c)
                for (size_t i = 0; i < n; ++i) {
                    const size_t x = k * m * n + c * n + i;
                    if (call.passes[c] != 0) {
                        ASSERT_TRUE(same_bits(ions[x], call.ions[x])) << x;
                    }
                }
        const std::vector<double> surface = result(h, "surface_ions");
        for (size_t x = 0; x < surface.size(); ++x)
            if (call.passes[(x / 2) % m] != 0) {
                EXPECT_TRUE(same_bits(surface[x], call.surface_out[x]));
            }
    }
}

// Planar cell switched on at twice its threshold from rest.
DynamicsCall switch_on() {
    DynamicsCall call;
    call.change_tolerance = 1e-5;
    call.instants(31, 4.0 * call.tau() / 30, 0.0, 2.0 * call.v_th());
    return call;
}

// Twisted cell with backflow along x and y, two ion species and
// flexoelectric polarisation, AC with a DC offset, then DC, an open-circuit
// stretch and a static restart: every equation and every kind of instant.
DynamicsCall full_cell() {
    DynamicsCall call;
    call.wall_twist[1] = DynamicsCall::kPi / 2;
    call.anchoring[0] = 1e-4;
    call.flow = call.flow_y = 1;
    call.flexo[0] = 5e-12;
    call.species = 2;
    call.density = {0.05, 0.05};
    call.mobility = {1e-9, 1e-9};
    call.diffusion = {2.5e-11, 2.5e-11};
    call.charge = {1.0, -1.0};
    call.surface = {0.01, 0.0, 0.0, 0.02};
    call.change_tolerance = 1e-4;
    const int32_t count = 24;
    call.instants(count, 2e-3, 0.0, 3.0);
    for (int32_t c = 1; c < 8; ++c) call.dc_offsets[c] = 1.0;
    for (int32_t c = 8; c < 14; ++c) {
        call.ac[c] = 0.0;
        call.voltages[c] = 2.0;
        call.dx[c] = 50.0;
        call.dy[c] = -20.0;
    }
    for (int32_t c = 14; c < 18; ++c) call.ac[c] = -1.0;
    call.times[18] = call.times[17];  // a static restart under 3 V AC
    for (int32_t c = 19; c < count; ++c) call.times[c] = call.times[18] + 2e-3 * (c - 18);
    call.reset();
    return call;
}

int32_t cancel_after_five(double, int64_t steps, void*) { return steps >= 5 ? 1 : 0; }

TEST(ModelRun, SameAsTheAdaptiveEntryPointBitForBit) {
    struct Case {
        const char* what;
        DynamicsCall call;
        int32_t status;
    };
    std::vector<Case> cases;
    cases.push_back({"planar switch-on", switch_on(), NORVANE_DONE});
    cases.push_back({"every equation and kind of instant", full_cell(), NORVANE_DONE});
    DynamicsCall budget = full_cell();
    budget.max_steps = 12;
    cases.push_back({"step budget", budget, NORVANE_STEP_BUDGET});
    DynamicsCall cancel = switch_on();
    cancel.progress = cancel_after_five;
    cases.push_back({"cancelled", cancel, NORVANE_CANCELLED});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h = make();
        load(h.get(), c.call);
        const int32_t by_name = norvane_run(h.get());
        const std::string message = norvane_message(h.get());
        EXPECT_EQ(by_name, c.status) << message;
        EXPECT_EQ(c.call.run_adaptive(), c.status);
        expect_same(h.get(), c.call, c.call.m());
        int64_t reached = -1;
        ASSERT_EQ(norvane_get_result_int(h.get(), "instants_reached", &reached, 1), NORVANE_DONE);
        int64_t expected = 0;
        for (int32_t p : c.call.passes) expected += p != 0;
        EXPECT_EQ(reached, expected);
        if (c.status == NORVANE_DONE) {
            EXPECT_EQ(reached, c.call.m());
            EXPECT_EQ(message, "");
        } else {
            EXPECT_LT(reached, c.call.m());
            EXPECT_NE(message.find("instants written"), std::string::npos) << message;
        }
    }
}

TEST(ModelRun, InPlaneFieldOfZeroAtEveryInstantIsTheAdaptiveEntryPoint) {
    // Every equation and kind of instant, with the per-instant in-plane field
    // set to zeros (of both signs): the cell without a lateral field, bit for
    // bit, the DC potential included (refused only beside a field).
    DynamicsCall call = full_cell();
    Handle h = make();
    load(h.get(), call);
    const std::vector<double> zeros(static_cast<size_t>(call.m()), 0.0),
        negative(static_cast<size_t>(call.m()), -0.0);
    set_array(h.get(), "field_x", zeros.data(), call.m());
    set_array(h.get(), "field_y", negative.data(), call.m());
    ASSERT_EQ(norvane_run(h.get()), NORVANE_DONE) << norvane_message(h.get());
    ASSERT_EQ(call.run_adaptive(), NORVANE_DONE);
    expect_same(h.get(), call, call.m());
}

TEST(ModelEquilibrium, SameAsTheFirstInstantOfTheAdaptiveEntryPoint) {
    // Twisted, with weak polar anchoring, ions and flexoelectric polarisation
    // at 3 V AC with a 1 V offset: the handle's equilibrium is the static
    // solve of a one-instant run.
    DynamicsCall call = full_cell();
    call.instants(1, 0.0, 3.0, 3.0);
    call.dc_offsets[0] = 1.0;
    call.reset();
    Handle h = make();
    load(h.get(), call);
    // Instants and their drive beyond the first are not read.
    set_int(h.get(), "instants", 3);
    const double v[3] = {3.0, 7.0, 9.0}, offsets[3] = {1.0, 0.0, 0.0}, t[3] = {0, 1, 2};
    set_array(h.get(), "voltages", v, 3);
    set_array(h.get(), "dc_offsets", offsets, 3);
    set_array(h.get(), "times", t, 3);
    ASSERT_EQ(norvane_solve_equilibrium(h.get()), NORVANE_DONE) << norvane_message(h.get());
    ASSERT_EQ(call.run_adaptive(), NORVANE_DONE);
    expect_same(h.get(), call, 1);
}

TEST(ModelEquilibrium, DefaultProfileIsTheStartingStateOfTheCell) {
    // No starting profile set: the solve starts from the State the library
    // builds for the cell, which a host of the entry point has to pass itself.
    for (double eps_delta : {11.0, -4.0}) {
        DynamicsCall call;
        call.dielectric[1] = eps_delta;
        call.wall_twist[1] = 1.2;
        call.instants(1, 0.0, 4.0, 4.0);
        Handle h = make();
        load(h.get(), call);
        for (const char* p : {"initial_tilt", "initial_twist", "initial_volt_ac", "initial_volt_dc",
                              "initial_flowx", "initial_flowy"})
            set_array(h.get(), p, nullptr, 0);
        Parameters parameters = model_parameters(*h);
        Geometry geometry(static_cast<uint64_t>(call.nodes), call.thickness);
        State start(static_cast<uint64_t>(call.nodes), &parameters, &geometry);
        call.tilt = start.tilt;
        call.twist = start.twist;
        call.volt_ac = start.volt_ac;
        call.volt_dc = start.volt_dc;
        call.flowx = start.flowx;
        call.flowy = start.flowy;
        ASSERT_EQ(norvane_solve_equilibrium(h.get()), NORVANE_DONE) << norvane_message(h.get());
        ASSERT_EQ(call.run_adaptive(), NORVANE_DONE);
        expect_same(h.get(), call, 1);
    }
}

TEST(ModelEquilibrium, SameAsLcdStateWhereTheTwistIsUniform) {
    // lcd_state solves the AC potential and the tilt with the twist held at
    // the bottom wall's; the handle solves the twist too, which a uniform wall
    // twist leaves where it is, so both answer the same question. The cell is
    // deformed (1.3 V_th from a profile bent toward the field), so that the
    // comparison is not of an undeformed profile.
    for (double twist : {0.0, 0.7}) {
        SCOPED_TRACE(twist);
        PlanarCell cell;
        cell.wall_twist[0] = cell.wall_twist[1] = twist;
        cell.bend(0.6);
        const std::vector<double> start = cell.tilt;
        const double voltage = 1.3 * cell.threshold();
        ASSERT_GT(cell.solve(voltage), 0);
        ASSERT_GT(cell.easy_tilt[0] - cell.mid(), 0.3);

        Handle h = make();
        set_int(h.get(), "nodes", cell.nodes);
        set_array(h.get(), "easy_tilt", cell.easy_tilt, 2);
        set_array(h.get(), "wall_twist", cell.wall_twist, 2);
        set_int(h.get(), "max_passes", cell.max_passes);
        set(h.get(), "tolerance", cell.tolerance);
        set_array(h.get(), "voltages", &voltage, 1);
        set_array(h.get(), "initial_tilt", start.data(), cell.nodes);
        ASSERT_EQ(norvane_solve_equilibrium(h.get()), NORVANE_DONE) << norvane_message(h.get());
        const std::vector<double> tilt = result(h.get(), "tilt"), ac = result(h.get(), "volt_ac"),
                                  phi = result(h.get(), "twist");
        for (int32_t i = 0; i < cell.nodes; ++i) {
            ASSERT_TRUE(same_bits(tilt[i], cell.tilt[i])) << "tilt, node " << i;
            ASSERT_TRUE(same_bits(ac[i], cell.volt_ac[i])) << "AC potential, node " << i;
            ASSERT_EQ(phi[i], twist) << "twist, node " << i;
        }
    }
}

TEST(ModelRun, RefusesAnAdvancingInstantWithoutAStepFloorAndKeepsTheResults) {
    DynamicsCall call = switch_on();
    Handle h = make();
    load(h.get(), call);
    ASSERT_EQ(norvane_run(h.get()), NORVANE_DONE);
    const std::vector<double> before = result(h.get(), "tilt");
    set(h.get(), "min_dt", 0.0);
    EXPECT_EQ(norvane_run(h.get()), NORVANE_OUT_OF_RANGE);
    EXPECT_NE(std::string(norvane_message(h.get())).find("min_dt"), std::string::npos);
    EXPECT_NE(std::string(norvane_message(h.get())).find(" s"), std::string::npos);
    const std::vector<double> after = result(h.get(), "tilt");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) ASSERT_TRUE(same_bits(after[i], before[i]));
    // Static instants alone need no floor.
    const double zeros[31] = {0.0};
    set_array(h.get(), "times", zeros, 31);
    EXPECT_EQ(norvane_run(h.get()), NORVANE_DONE) << norvane_message(h.get());
}

// ---- the options -----------------------------------------------------------

// Every option's value as the getters report it, for comparing handles.
std::vector<std::vector<double>> snapshot(norvane_model* h) {
    std::vector<std::vector<double>> all;
    for (int32_t k = 0; k < norvane_option_count(); ++k) {
        const char* name = norvane_option_name(k);
        const std::string type = norvane_option_text(name, "type");
        if (type == "double") {
            double v = 0;
            EXPECT_EQ(norvane_get_double(h, name, &v), NORVANE_DONE);
            all.push_back({v});
        } else if (type == "int") {
            int64_t v = 0;
            EXPECT_EQ(norvane_get_int(h, name, &v), NORVANE_DONE);
            all.push_back({static_cast<double>(v)});
        } else {
            int64_t count = -1;
            EXPECT_EQ(norvane_get_count(h, name, &count), NORVANE_DONE);
            std::vector<double> v(static_cast<size_t>(count));
            EXPECT_EQ(norvane_get_array(h, name, v.data(), count), NORVANE_DONE);
            all.push_back(v);
        }
    }
    return all;
}

double number(const char* name, const char* key) {
    double v = std::nan("");
    EXPECT_EQ(norvane_option_number(name, key, &v), NORVANE_DONE) << name << " " << key;
    return v;
}

// A value inside the option's bounds and different from its default, varied
// by element j.
double inside(const char* name, int j) {
    const double lo = number(name, "lower"), hi = number(name, "upper");
    const double fallback = number(name, "default");
    if (std::string(name) == "drive_kind") return j % 2 == 0 ? -1.0 : 0.0;
    const double big = 1e300;
    const double a = std::max(lo, -big), b = std::min(hi, big);
    double v = a + (b - a) * (0.3 + 0.1 * j);
    if (v == fallback) v = a + (b - a) * 0.77;
    // Interfaces, roles and layer cells are whole numbers.
    for (const char* whole : {"electrode_interface", "electrode_role", "layer_cells"})
        if (std::string(name) == whole) v = std::floor(v);
    return v;
}

TEST(ModelOptions, EveryOptionIsSetAndReadBack) {
    Handle h = make();
    // Counts first: arrays take their element counts from them.
    set_int(h.get(), "nodes", 7);
    set_int(h.get(), "species", 3);
    set_int(h.get(), "instants", 4);
    set_int(h.get(), "columns", 3);
    set_int(h.get(), "layers_below", 1);
    set_int(h.get(), "layers_above", 1);
    set_int(h.get(), "electrodes", 2);
    const Handle defaults = make();
    for (int32_t k = 0; k < norvane_option_count(); ++k) {
        const char* name = norvane_option_name(k);
        SCOPED_TRACE(name);
        const std::string type = norvane_option_text(name, "type");
        if (type == "double") {
            const double v = inside(name, 0);
            set(h.get(), name, v);
            double back = 0;
            ASSERT_EQ(norvane_get_double(h.get(), name, &back), NORVANE_DONE);
            EXPECT_TRUE(same_bits(back, v));
        } else if (type == "int") {
            bool count_option = false;
            for (const char* c : {"nodes", "species", "instants", "columns", "layers_below",
                                  "layers_above", "electrodes"})
                count_option = count_option || std::strcmp(name, c) == 0;
            if (count_option) continue;  // set above, read back below
            const int64_t lower = static_cast<int64_t>(number(name, "lower"));
            const int64_t v =
                static_cast<int64_t>(number(name, "default")) != lower ? lower : lower + 1;
            set_int(h.get(), name, v);
            int64_t back = -1;
            ASSERT_EQ(norvane_get_int(h.get(), name, &back), NORVANE_DONE);
            EXPECT_EQ(back, v);
        } else {
            const std::string count = norvane_option_text(name, "count");
            const int64_t n = count == "2"                           ? 2
                              : count == "nodes"                      ? 7
                              : count == "species"                    ? 3
                              : count == "2*species"                  ? 6
                              : count == "layers_below+layers_above"  ? 2
                              : count == "electrodes"                 ? 2
                              : count == "3*columns*nodes"            ? 63
                                                                      : 4;
            std::vector<double> v(static_cast<size_t>(n));
            for (int64_t j = 0; j < n; ++j) v[j] = inside(name, static_cast<int>(j));
            set_array(h.get(), name, v.data(), n);
            int64_t held = -1;
            ASSERT_EQ(norvane_get_count(h.get(), name, &held), NORVANE_DONE);
            ASSERT_EQ(held, n);
            std::vector<double> back(static_cast<size_t>(n), -1.0);
            ASSERT_EQ(norvane_get_array(h.get(), name, back.data(), n), NORVANE_DONE);
            EXPECT_EQ(back, v);
        }
    }
    int64_t c = 0;
    ASSERT_EQ(norvane_get_int(h.get(), "nodes", &c), NORVANE_DONE);
    EXPECT_EQ(c, 7);
    ASSERT_EQ(norvane_get_int(h.get(), "species", &c), NORVANE_DONE);
    EXPECT_EQ(c, 3);
    ASSERT_EQ(norvane_get_int(h.get(), "instants", &c), NORVANE_DONE);
    EXPECT_EQ(c, 4);
    ASSERT_EQ(norvane_get_int(h.get(), "electrodes", &c), NORVANE_DONE);
    EXPECT_EQ(c, 2);
    // Every option now differs from a fresh handle's, and a copy holds the
    // same values independently of its original.
    const auto changed = snapshot(h.get());
    const auto fresh = snapshot(defaults.get());
    for (int32_t k = 0; k < norvane_option_count(); ++k)
        EXPECT_NE(changed[k], fresh[k]) << norvane_option_name(k);
    Handle copy(norvane_model_copy(h.get()));
    ASSERT_TRUE(copy);
    set(h.get(), "thickness", 2e-6);
    EXPECT_EQ(snapshot(copy.get()), changed);
}

TEST(ModelOptions, TheNewPhysicsReachesTheCellModel) {
    Handle h = make();
    Parameters plain = model_parameters(*h);
    EXPECT_EQ(plain.chiral_q0, 0.0);
    EXPECT_EQ(plain.twist_anchoring_0, 0.0);
    EXPECT_EQ(plain.twist_anchoring_d, 0.0);
    set(h.get(), "pitch", -20e-6);
    const double w[2] = {2e-5, 3e-6};
    set_array(h.get(), "azimuthal_anchoring", w, 2);
    const Parameters p = model_parameters(*h);
    EXPECT_EQ(p.chiral_q0, 2.0 * DynamicsCall::kPi / -20e-6);  // the sign is the pitch's
    EXPECT_EQ(p.twist_anchoring_0, 2e-5);
    EXPECT_EQ(p.twist_anchoring_d, 3e-6);
    // The rest of the record is init_parameters' from the same values.
    const int32_t none = 0;
    const double implicit = 1.0;
    const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    const double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12}, dielectric[2] = {7.0, 11.0};
    const double zero2[2] = {0.0, 0.0}, thickness = 5e-6;
    const Parameters positional = init_parameters(&thickness, elastic, viscosity, dielectric, zero2, zero2,
                                            zero2, zero2, zero2, &none, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &implicit);
    EXPECT_EQ(p.alpha6, positional.alpha6);
    EXPECT_EQ(p.k22, positional.k22);
    EXPECT_EQ(p.eps_delta, positional.eps_delta);
    EXPECT_EQ(p.thickness, positional.thickness);
    // Back to achiral.
    set(h.get(), "pitch", 0.0);
    EXPECT_EQ(model_parameters(*h).chiral_q0, 0.0);
}

TEST(ModelOptions, BadNamesTypesCountsAndValuesAreRefusedWithTheNameAndUnit) {
    const double nan = std::nan("");
    const double two[2] = {0.1, 0.2}, three[3] = {0.1, 0.2, 0.3}, bad_pair[2] = {0.1, 1e4};
    struct Case {
        const char* what;
        int32_t (*call)(norvane_model*);
        int32_t status;
        const char* names;  // what the message must contain, '|'-separated
    };
    static const double* s_two = two;
    static const double* s_three = three;
    static const double* s_bad_pair = bad_pair;
    static double s_nan;
    s_nan = nan;
    const Case cases[] = {
        {"unknown name", [](norvane_model* h) { return norvane_set_double(h, "thicknes", 1e-6); },
         NORVANE_UNKNOWN_OPTION, "thicknes"},
        {"unknown array", [](norvane_model* h) { return norvane_set_array(h, "pretilt", s_two, 2); },
         NORVANE_UNKNOWN_OPTION, "pretilt"},
        {"int as double", [](norvane_model* h) { return norvane_set_double(h, "nodes", 31.0); },
         NORVANE_WRONG_TYPE, "nodes|int"},
        {"double as int", [](norvane_model* h) { return norvane_set_int(h, "thickness", 5); },
         NORVANE_WRONG_TYPE, "thickness|m"},
        {"array as double",
         [](norvane_model* h) { return norvane_set_double(h, "wall_twist", 1.0); },
         NORVANE_WRONG_TYPE, "wall_twist|rad"},
        {"pair of three",
         [](norvane_model* h) { return norvane_set_array(h, "easy_tilt", s_three, 3); },
         NORVANE_WRONG_COUNT, "easy_tilt|rad|2"},
        {"profile of two",
         [](norvane_model* h) { return norvane_set_array(h, "initial_tilt", s_two, 2); },
         NORVANE_WRONG_COUNT, "initial_tilt|rad|41"},
        {"species arrays follow species",
         [](norvane_model* h) { return norvane_set_array(h, "ion_density", s_two, 2); },
         NORVANE_WRONG_COUNT, "ion_density|C/m^3"},
        {"negative count",
         [](norvane_model* h) { return norvane_set_array(h, "times", s_two, -1); },
         NORVANE_WRONG_COUNT, "times|s"},
        {"thickness 0", [](norvane_model* h) { return norvane_set_double(h, "thickness", 0.0); },
         NORVANE_OUT_OF_RANGE, "thickness|m|(0, 1]"},
        {"thickness NaN", [](norvane_model* h) { return norvane_set_double(h, "thickness", s_nan); },
         NORVANE_OUT_OF_RANGE, "thickness|nan|m"},
        {"k22 above", [](norvane_model* h) { return norvane_set_double(h, "k22", 1e-3); },
         NORVANE_OUT_OF_RANGE, "k22|N"},
        {"rtol infinite",
         [](norvane_model* h) { return norvane_set_double(h, "rtol", HUGE_VAL); },
         NORVANE_OUT_OF_RANGE, "rtol|inf"},
        {"tolerance 0", [](norvane_model* h) { return norvane_set_double(h, "tolerance", 0.0); },
         NORVANE_OUT_OF_RANGE, "tolerance|rad or V"},
        {"pitch too short",
         [](norvane_model* h) { return norvane_set_double(h, "pitch", 4.9e-324); },
         NORVANE_OUT_OF_RANGE, "pitch|m"},
        {"nodes 1", [](norvane_model* h) { return norvane_set_int(h, "nodes", 1); },
         NORVANE_OUT_OF_RANGE, "nodes|[2, "},
        {"flow 2", [](norvane_model* h) { return norvane_set_int(h, "flow", 2); },
         NORVANE_OUT_OF_RANGE, "flow|[0, 1]"},
        {"negative budget", [](norvane_model* h) { return norvane_set_int(h, "max_steps", -1); },
         NORVANE_OUT_OF_RANGE, "max_steps"},
        {"an element out of range",
         [](norvane_model* h) { return norvane_set_array(h, "tilt_anchoring", s_bad_pair, 2); },
         NORVANE_OUT_OF_RANGE, "tilt_anchoring[1]|J/m^2"},
        {"drive kind 0.5",
         [](norvane_model* h) {
             const double k = 0.5;
             return norvane_set_array(h, "drive_kind", &k, 1);
         },
         NORVANE_OUT_OF_RANGE, "drive_kind[0]|-1, 0 or 1"},
        {"null name", [](norvane_model* h) { return norvane_set_double(h, nullptr, 1.0); },
         NORVANE_NULL_ARGUMENT, "name"},
        {"null values", [](norvane_model* h) { return norvane_set_array(h, "easy_tilt", nullptr, 2); },
         NORVANE_NULL_ARGUMENT, "easy_tilt"},
        {"getter with the wrong room",
         [](norvane_model* h) {
             double room[3] = {7, 7, 7};
             const int32_t s = norvane_get_array(h, "wall_twist", room, 3);
             return room[0] == 7 && room[1] == 7 && room[2] == 7 ? s : -1;
         },
         NORVANE_WRONG_COUNT, "wall_twist|rad"},
        {"getter of another type",
         [](norvane_model* h) {
             int64_t v = 7;
             const int32_t s = norvane_get_int(h, "thickness", &v);
             return v == 7 ? s : -1;
         },
         NORVANE_WRONG_TYPE, "thickness"},
        {"unknown result",
         [](norvane_model* h) {
             double v = 7;
             return norvane_get_result(h, "tilts", &v, 1);
         },
         NORVANE_UNKNOWN_OPTION, "tilts"},
        {"result before a solve",
         [](norvane_model* h) {
             double v = 7;
             const int32_t s = norvane_get_result(h, "tilt", &v, 1);
             return v == 7 ? s : -1;
         },
         NORVANE_WRONG_COUNT, "tilt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h = make();
        const auto before = snapshot(h.get());
        EXPECT_EQ(c.call(h.get()), c.status);
        const std::string message = norvane_message(h.get());
        std::string names = c.names;
        for (size_t start = 0; start <= names.size();) {
            const size_t bar = std::min(names.find('|', start), names.size());
            const std::string part = names.substr(start, bar - start);
            EXPECT_NE(message.find(part), std::string::npos) << "'" << part << "' in: " << message;
            start = bar + 1;
        }
        EXPECT_EQ(snapshot(h.get()), before) << "the handle changed";
    }
    EXPECT_EQ(norvane_set_double(nullptr, "thickness", 1e-6), NORVANE_NULL_ARGUMENT);
    EXPECT_STREQ(norvane_message(nullptr), "");
}

TEST(ModelOptions, ACountResetsTheArraysThatFollowIt) {
    Handle h = make();
    const double profile[41] = {0.5};
    set_array(h.get(), "initial_tilt", profile, 41);
    set_int(h.get(), "species", 1);
    const double d = 0.2;
    set_array(h.get(), "ion_density", &d, 1);
    set_int(h.get(), "nodes", 9);
    int64_t count = -1;
    ASSERT_EQ(norvane_get_count(h.get(), "initial_tilt", &count), NORVANE_DONE);
    EXPECT_EQ(count, 0) << "back to the default profile";
    ASSERT_EQ(norvane_get_count(h.get(), "ion_density", &count), NORVANE_DONE);
    EXPECT_EQ(count, 1) << "nodes does not touch the species arrays";
    set_int(h.get(), "species", 2);
    double back[4] = {-1, -1, -1, -1};
    ASSERT_EQ(norvane_get_array(h.get(), "ion_density", back, 2), NORVANE_DONE);
    EXPECT_EQ(back[0], 0.0);
    EXPECT_EQ(back[1], 0.0);
    ASSERT_EQ(norvane_get_array(h.get(), "ion_surface", back, 4), NORVANE_DONE);
    set_int(h.get(), "instants", 3);
    ASSERT_EQ(norvane_get_array(h.get(), "drive_kind", back, 3), NORVANE_DONE);
    EXPECT_EQ(back[0], 1.0) << "AC by default";
}

TEST(ModelOptions, TheListingDescribesEveryOption) {
    // Names are unique; every attribute a binding or the manual reads exists;
    // each default lies inside its own bounds (so a fresh handle is valid).
    const int32_t count = norvane_option_count();
    ASSERT_GT(count, 0);
    EXPECT_EQ(norvane_option_name(count), nullptr);
    EXPECT_EQ(norvane_option_name(-1), nullptr);
    std::vector<std::string> seen;
    for (int32_t k = 0; k < count; ++k) {
        const char* name = norvane_option_name(k);
        ASSERT_NE(name, nullptr);
        SCOPED_TRACE(name);
        for (const std::string& s : seen) EXPECT_NE(s, name);
        seen.push_back(name);
        for (const char* key : {"type", "unit", "count", "description", "bounds"})
            EXPECT_NE(norvane_option_text(name, key), nullptr) << key;
        EXPECT_GT(std::strlen(norvane_option_text(name, "description")), 10u);
        const double lo = number(name, "lower"), hi = number(name, "upper"),
                     fallback = number(name, "default");
        const bool lo_open = number(name, "lower_open") != 0.0,
                   hi_open = number(name, "upper_open") != 0.0;
        EXPECT_TRUE(lo_open ? fallback > lo : fallback >= lo);
        EXPECT_TRUE(hi_open ? fallback < hi : fallback <= hi);
    }
    double v = 0;
    EXPECT_EQ(norvane_option_number("thickness", "colour", &v), NORVANE_UNKNOWN_OPTION);
    EXPECT_EQ(norvane_option_text("thickness", "colour"), nullptr);
    EXPECT_STREQ(norvane_option_text("thickness", "bounds"), "(0, 1]");
    EXPECT_STREQ(norvane_option_text("pitch", "unit"), "m");
}

}  // namespace

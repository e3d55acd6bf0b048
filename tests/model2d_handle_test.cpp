// A two-dimensional cell through the model handle: the same cross-section set
// by name (dimensions = 2) and passed by position to norvane2d.h must give the
// same director, potential and energy, bit for bit, for an equilibrium and a
// run; what the cross-section cannot take is refused by name with nothing
// changed; the progress callback sees every accepted step and can cancel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "norvane.h"
#include "norvane2d.h"

namespace {

struct Free {
    void operator()(norvane_model* m) const { norvane_model_free(m); }
};
using Handle = std::unique_ptr<norvane_model, Free>;

constexpr double kPi = 3.14159265358979323846;

// A small fringe-field cell: a common plane under a 0.3 µm insulator, one
// 3 µm pixel strip centred at x = 0 on it, 4 µm of liquid crystal rubbed 80°
// from x, the director fixed at both plates with a 2° pretilt; Nx = 15,
// Nz = 9 (a coarse grid: these tests compare routes, not physics).
struct Ffs {
    int32_t grid[2] = {15, 9};
    double geometry[2] = {7.5e-6, 4e-6};
    // The handle's default material; gamma1 = alpha3 - alpha2.
    double material[7] = {6.4e-12, 3.0e-12, 10.0e-12, 0.0, 7.0, 11.0, -0.0036 - -0.0812};
    double anchoring[10] = {1, 0, 0, kPi / 2 - 0.035, 80 * kPi / 180,
                            1, 0, 0, kPi / 2 - 0.035, 80 * kPi / 180};
    int32_t layer_counts[2] = {1, 0};
    double layers[2] = {0.3e-6, 6.5};
    int32_t layer_cells[1] = {2};
    int32_t electrodes[1] = {2};
    int32_t interface[2] = {0, 1};
    double strip[4] = {0.0, 7.5e-6, -1.5e-6, 3e-6};
    double roles[2] = {0, 1};  // common, pixel

    size_t director_size() const { return 3u * grid[0] * grid[1]; }
    size_t potential_size() const { return static_cast<size_t>(grid[0]) * (grid[1] + 2); }

    void load(norvane_model* h) const {
        ASSERT_EQ(norvane_set_int(h, "dimensions", 2), NORVANE_DONE);
        ASSERT_EQ(norvane_set_int(h, "columns", grid[0]), NORVANE_DONE);
        ASSERT_EQ(norvane_set_int(h, "nodes", grid[1]), NORVANE_DONE);
        ASSERT_EQ(norvane_set_double(h, "period", geometry[0]), NORVANE_DONE);
        ASSERT_EQ(norvane_set_double(h, "thickness", geometry[1]), NORVANE_DONE);
        const double tilt[2] = {anchoring[3], anchoring[8]}, azimuth[2] = {anchoring[4], anchoring[9]};
        ASSERT_EQ(norvane_set_array(h, "easy_tilt", tilt, 2), NORVANE_DONE);
        ASSERT_EQ(norvane_set_array(h, "wall_twist", azimuth, 2), NORVANE_DONE);
        ASSERT_EQ(norvane_set_int(h, "layers_below", 1), NORVANE_DONE);
        ASSERT_EQ(norvane_set_array(h, "layer_thickness", &layers[0], 1), NORVANE_DONE);
        ASSERT_EQ(norvane_set_array(h, "layer_permittivity", &layers[1], 1), NORVANE_DONE);
        const double cells = layer_cells[0];
        ASSERT_EQ(norvane_set_array(h, "layer_cells", &cells, 1), NORVANE_DONE);
        ASSERT_EQ(norvane_set_int(h, "electrodes", 2), NORVANE_DONE);
        const double at[2] = {static_cast<double>(interface[0]), static_cast<double>(interface[1])};
        const double x0[2] = {strip[0], strip[2]}, width[2] = {strip[1], strip[3]};
        ASSERT_EQ(norvane_set_array(h, "electrode_interface", at, 2), NORVANE_DONE);
        ASSERT_EQ(norvane_set_array(h, "electrode_x0", x0, 2), NORVANE_DONE);
        ASSERT_EQ(norvane_set_array(h, "electrode_width", width, 2), NORVANE_DONE);
        ASSERT_EQ(norvane_set_array(h, "electrode_role", roles, 2), NORVANE_DONE);
    }
};

std::vector<double> result(norvane_model* h, const char* name) {
    int64_t count = -1;
    EXPECT_EQ(norvane_result_count(h, name, &count), NORVANE_DONE) << name;
    std::vector<double> out(static_cast<size_t>(count));
    EXPECT_EQ(norvane_get_result(h, name, out.data(), count), NORVANE_DONE) << name;
    return out;
}

int64_t result_int(norvane_model* h, const char* name) {
    int64_t v = -1;
    EXPECT_EQ(norvane_get_result_int(h, name, &v, 1), NORVANE_DONE) << name;
    return v;
}

void expect_bits(const std::vector<double>& got, const double* want, size_t n, const char* what) {
    ASSERT_EQ(got.size(), n) << what;
    for (size_t k = 0; k < n; ++k)
        ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0)
            << what << "[" << k << "]: " << got[k] << " vs " << want[k];
}

// 5 V on the pixel strip at 0, 2, 4, 8 and 12 ms from the easy axes.
struct Series {
    std::vector<double> times{0.0, 2e-3, 4e-3, 8e-3, 12e-3};
    std::vector<double> volts{5.0, 5.0, 5.0, 5.0, 5.0};
    int32_t m() const { return static_cast<int32_t>(times.size()); }
    void load(norvane_model* h) const {
        ASSERT_EQ(norvane_set_int(h, "instants", m()), NORVANE_DONE);
        ASSERT_EQ(norvane_set_array(h, "times", times.data(), m()), NORVANE_DONE);
        ASSERT_EQ(norvane_set_array(h, "voltages", volts.data(), m()), NORVANE_DONE);
        ASSERT_EQ(norvane_set_double(h, "rtol", 1e-3), NORVANE_DONE);
    }
};

TEST(Model2D, RunIsThePlainEntryPointBitForBit) {
    const Ffs cell;
    const Series s;
    Handle h(norvane_model_create());
    cell.load(h.get());
    s.load(h.get());
    ASSERT_EQ(norvane_run(h.get()), NORVANE_DONE) << norvane_message(h.get());

    std::vector<double> potentials;
    for (double v : s.volts) potentials.insert(potentials.end(), {0.0, v});
    const int32_t m = s.m();
    const double tolerance = 1e-3;
    std::vector<double> start(cell.director_size(), 0.0);
    start[0] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> directors(m * cell.director_size()), volts(m * cell.potential_size()),
        energies(m);
    ASSERT_EQ(norvane2d_run(cell.grid, cell.geometry, cell.material, cell.anchoring,
                            cell.layer_counts, cell.layers, cell.layer_cells, cell.electrodes,
                            cell.interface, cell.strip, &m, s.times.data(), potentials.data(),
                            &tolerance, start.data(), directors.data(), volts.data(),
                            energies.data()),
              NORVANE2D_DONE);
    expect_bits(result(h.get(), "director"), directors.data(), directors.size(), "director");
    expect_bits(result(h.get(), "potential"), volts.data(), volts.size(), "potential");
    expect_bits(result(h.get(), "energy"), energies.data(), energies.size(), "energy");
    // The director switched: in the middle of the layer over the strip's
    // edge it left its starting azimuth.
    const size_t mid = 3 * (4 * 15 + 2);
    EXPECT_GT(std::fabs(directors[(m - 1) * cell.director_size() + mid] - directors[mid]), 0.05);
    EXPECT_EQ(result_int(h.get(), "instants_reached"), m);
    EXPECT_GT(result_int(h.get(), "steps"), m - 1);
    // Grid: x = i period/Nx, z through the liquid crystal, the stack from
    // under the insulator.
    const std::vector<double> x = result(h.get(), "x"), z = result(h.get(), "z"),
                              stack = result(h.get(), "z_stack");
    ASSERT_EQ(x.size(), 15u);
    EXPECT_EQ(x[3], 3 * (7.5e-6 / 15));
    ASSERT_EQ(z.size(), 9u);
    EXPECT_EQ(z.front(), 0.0);
    EXPECT_EQ(z.back(), 4e-6);
    ASSERT_EQ(stack.size(), 11u);
    EXPECT_EQ(stack.front(), -0.3e-6);
    // The one-dimensional fields are not written for a cross-section.
    int64_t count = -1;
    ASSERT_EQ(norvane_result_count(h.get(), "tilt", &count), NORVANE_DONE);
    EXPECT_EQ(count, 0);
}

TEST(Model2D, EquilibriumIsThePlainEntryPointBitForBit) {
    const Ffs cell;
    // From the easy axes in one step, and from a given director in a ramp
    // of three.
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "given start, 3 ramp steps" : "easy axes, 1 step");
        Handle h(norvane_model_create());
        cell.load(h.get());
        const double volts = 4.0;
        ASSERT_EQ(norvane_set_array(h.get(), "voltages", &volts, 1), NORVANE_DONE);
        ASSERT_EQ(norvane_set_double(h.get(), "tolerance", 1e-10), NORVANE_DONE);
        std::vector<double> director(cell.director_size(), 0.0);
        director[0] = std::numeric_limits<double>::quiet_NaN();
        int32_t ramp = 1;
        if (given) {
            ramp = 3;
            ASSERT_EQ(norvane_set_int(h.get(), "ramp_steps", ramp), NORVANE_DONE);
            for (size_t k = 0; k < director.size(); k += 3) {
                director[k] = 0.3 + 0.01 * (k % 7);  // not normalised: the engine does it
                director[k + 1] = 1.0;
                director[k + 2] = 0.05;
            }
            ASSERT_EQ(norvane_set_array(h.get(), "initial_director", director.data(),
                                        static_cast<int64_t>(director.size())),
                      NORVANE_DONE);
        }
        ASSERT_EQ(norvane_solve_equilibrium(h.get()), NORVANE_DONE) << norvane_message(h.get());
        const double potentials[2] = {0.0, volts}, tolerance = 1e-10;
        std::vector<double> potential(cell.potential_size());
        double energy = 0;
        int32_t iterations = 0;
        ASSERT_EQ(norvane2d_equilibrium(cell.grid, cell.geometry, cell.material, cell.anchoring,
                                        cell.layer_counts, cell.layers, cell.layer_cells,
                                        cell.electrodes, cell.interface, cell.strip, potentials,
                                        &ramp, &tolerance, director.data(), potential.data(),
                                        &energy, &iterations),
                  NORVANE2D_DONE);
        expect_bits(result(h.get(), "director"), director.data(), director.size(), "director");
        expect_bits(result(h.get(), "potential"), potential.data(), potential.size(),
                    "potential");
        expect_bits(result(h.get(), "energy"), &energy, 1, "energy");
        int64_t passes = -1;
        ASSERT_EQ(norvane_get_result_int(h.get(), "pass_counts", &passes, 1), NORVANE_DONE);
        EXPECT_EQ(passes, iterations);
    }
}

TEST(Model2D, NoElectrodeListMeansFullPlanesUnderAndOverTheStack) {
    // electrodes = 0: the lowest interface at the voltage, the top of the
    // stack at 0 V; the same as listing those two planes.
    const double volts = 3.0;
    auto solve = [&](bool listed) {
        Handle h(norvane_model_create());
        EXPECT_EQ(norvane_set_int(h.get(), "dimensions", 2), NORVANE_DONE);
        EXPECT_EQ(norvane_set_int(h.get(), "columns", 4), NORVANE_DONE);
        EXPECT_EQ(norvane_set_int(h.get(), "nodes", 11), NORVANE_DONE);
        EXPECT_EQ(norvane_set_int(h.get(), "layers_above", 1), NORVANE_DONE);
        EXPECT_EQ(norvane_set_array(h.get(), "voltages", &volts, 1), NORVANE_DONE);
        const double pretilt[2] = {kPi / 2 - 0.035, kPi / 2 - 0.035};
        EXPECT_EQ(norvane_set_array(h.get(), "easy_tilt", pretilt, 2), NORVANE_DONE);
        if (listed) {
            const double at[2] = {0, 2}, width[2] = {10e-6, 10e-6}, role[2] = {1, 0};
            EXPECT_EQ(norvane_set_int(h.get(), "electrodes", 2), NORVANE_DONE);
            EXPECT_EQ(norvane_set_array(h.get(), "electrode_interface", at, 2), NORVANE_DONE);
            EXPECT_EQ(norvane_set_array(h.get(), "electrode_width", width, 2), NORVANE_DONE);
            EXPECT_EQ(norvane_set_array(h.get(), "electrode_role", role, 2), NORVANE_DONE);
        }
        EXPECT_EQ(norvane_solve_equilibrium(h.get()), NORVANE_DONE) << norvane_message(h.get());
        return std::make_pair(result(h.get(), "director"), result(h.get(), "potential"));
    };
    const auto plain = solve(false), listed = solve(true);
    EXPECT_EQ(plain.first, listed.first);
    EXPECT_EQ(plain.second, listed.second);
    // Above the Fréedericksz threshold of the default cell (about 0.8 V
    // over the liquid crystal), the middle row is tilted out of the plates.
    const std::vector<double>& n = plain.first;
    EXPECT_GT(std::fabs(n[3 * (5 * 4 + 1) + 2]), 0.1);
    // The top of the stack is at 0 V and the bottom at the voltage.
    EXPECT_EQ(plain.second.front(), volts);
    EXPECT_EQ(plain.second.back(), 0.0);
}

// ---- refusals ---------------------------------------------------------------

struct Refusal {
    const char* what;
    int32_t (*change)(norvane_model*);  // on the prepared handle: the last setter's status
    int32_t status;                  // of the change, or of the solve when the change is accepted
    const char* message;             // words the message must contain (option, unit)
    bool run = false;                // refused by norvane_run rather than the equilibrium
};

int32_t array(norvane_model* h, const char* name, std::vector<double> v) {
    return norvane_set_array(h, name, v.data(), static_cast<int64_t>(v.size()));
}

const Refusal kRefusals[] = {
    // counts and bounds, at the setter
    {"electrode arrays take electrodes values",
     [](norvane_model* h) { return array(h, "electrode_x0", {0.0, 1e-6, 2e-6}); }, NORVANE_WRONG_COUNT,
     "electrode_x0 (m) takes 2 values"},
    {"layer arrays take layers_below + layers_above values",
     [](norvane_model* h) { return array(h, "layer_thickness", {1e-7, 1e-7}); }, NORVANE_WRONG_COUNT,
     "layer_thickness (m) takes 1 values"},
    {"a starting director takes 3 columns nodes values",
     [](norvane_model* h) { return array(h, "initial_director", {1.0, 0.0, 0.0}); },
     NORVANE_WRONG_COUNT, "initial_director (no unit) takes 405 values"},
    {"negative electrode count",
     [](norvane_model* h) { return norvane_set_int(h, "electrodes", -1); }, NORVANE_OUT_OF_RANGE,
     "electrodes = -1"},
    {"more than 64 layers", [](norvane_model* h) { return norvane_set_int(h, "layers_above", 65); },
     NORVANE_OUT_OF_RANGE, "layers_above = 65"},
    {"dimensions 3", [](norvane_model* h) { return norvane_set_int(h, "dimensions", 3); },
     NORVANE_OUT_OF_RANGE, "dimensions = 3"},
    {"a period of 0", [](norvane_model* h) { return norvane_set_double(h, "period", 0.0); },
     NORVANE_OUT_OF_RANGE, "period = 0 m"},
    {"a fractional layer cell count",
     [](norvane_model* h) { return array(h, "layer_cells", {2.5}); }, NORVANE_OUT_OF_RANGE,
     "layer_cells[0] = 2.5 is out of range"},
    {"an electrode role of 0.5",
     [](norvane_model* h) { return array(h, "electrode_role", {0.0, 0.5}); }, NORVANE_OUT_OF_RANGE,
     "electrode_role[1] = 0.5"},
    // the cell, at the solve
    {"an electrode outside the period",
     [](norvane_model* h) { return array(h, "electrode_x0", {0.0, 8e-6}); }, NORVANE_OUT_OF_RANGE,
     "electrode_x0[1] = 7.9999999999999996e-06 m is outside the period"},
    {"an electrode on an interface that does not exist",
     [](norvane_model* h) { return array(h, "electrode_interface", {0.0, 3.0}); },
     NORVANE_OUT_OF_RANGE, "electrode_interface[1] = 3 is not an interface of the stack"},
    {"a strip narrower than the column spacing between two nodes",
     [](norvane_model* h) { array(h, "electrode_x0", {0.0, 0.1e-6}); return array(h, "electrode_width", {7.5e-6, 0.2e-6}); },
     NORVANE_OUT_OF_RANGE, "m covers no node: the column spacing period/columns is"},
    {"polar anchoring without azimuthal",
     [](norvane_model* h) { return array(h, "tilt_anchoring", {1e-4, 0.0}); }, NORVANE_OUT_OF_RANGE,
     "tilt_anchoring[0] = 0.0001 J/m^2, azimuthal_anchoring[0] = 0 J/m^2"},
    {"no rotational viscosity",
     [](norvane_model* h) { return norvane_set_double(h, "alpha3", -0.0812); }, NORVANE_OUT_OF_RANGE,
     "alpha3 - alpha2 = 0 Pa s"},
    {"a grid beyond 32-bit indices",
     [](norvane_model* h) { norvane_set_int(h, "columns", 10000000); return norvane_set_int(h, "nodes", 100); },
     NORVANE_OUT_OF_RANGE, "must stay below 2^31"},
    // one-dimensional options on a cross-section
    {"backflow", [](norvane_model* h) { return norvane_set_int(h, "flow", 1); }, NORVANE_OUT_OF_RANGE,
     "flow = 1: a two-dimensional cell (dimensions = 2) needs 0"},
    {"mobile ions", [](norvane_model* h) { return norvane_set_int(h, "species", 1); },
     NORVANE_OUT_OF_RANGE, "species = 1"},
    {"flexoelectricity", [](norvane_model* h) { return norvane_set_double(h, "flexo", 1e-11); },
     NORVANE_OUT_OF_RANGE, "C/m: a two-dimensional cell (dimensions = 2) needs 0"},
    {"a DC instant", [](norvane_model* h) { return array(h, "drive_kind", {0.0}); },
     NORVANE_OUT_OF_RANGE, "drive_kind[0] = 0: a two-dimensional cell"},
    {"a DC offset", [](norvane_model* h) { return array(h, "dc_offsets", {0.5}); },
     NORVANE_OUT_OF_RANGE, "dc_offsets[0] = 0.5 V"},
    {"a uniform in-plane field", [](norvane_model* h) { return array(h, "field_y", {1e5}); },
     NORVANE_OUT_OF_RANGE, "field_y[0] = 100000 V/m"},
    {"a pressure gradient", [](norvane_model* h) { return array(h, "pressure_gradient_x", {10.0}); },
     NORVANE_OUT_OF_RANGE, "pressure_gradient_x[0] = 10 Pa/m"},
    {"a one-dimensional starting profile",
     [](norvane_model* h) { return array(h, "initial_tilt", std::vector<double>(9, 1.0)); },
     NORVANE_OUT_OF_RANGE, "initial_tilt holds 9 values (rad)"},
    {"a zero starting director",
     [](norvane_model* h) { return array(h, "initial_director", std::vector<double>(405, 0.0)); },
     NORVANE_OUT_OF_RANGE, "initial_director[0 .. 2] = (0, 0, 0) at row 0, column 0"},
    {"times going back",
     [](norvane_model* h) {
         norvane_set_int(h, "instants", 2);
         return array(h, "times", {1e-3, 0.0});
     },
     NORVANE_OUT_OF_RANGE, "times[1] = 0 s is before times[0] = 0.001 s", true},
};

TEST(Model2D, RefusalsNameTheOptionAndChangeNothing) {
    const Ffs cell;
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        Handle h(norvane_model_create());
        cell.load(h.get());
        const double volts = 2.0;
        ASSERT_EQ(norvane_set_array(h.get(), "voltages", &volts, 1), NORVANE_DONE);
        ASSERT_EQ(norvane_solve_equilibrium(h.get()), NORVANE_DONE);
        const std::vector<double> before = result(h.get(), "director");
        int32_t status = r.change(h.get());
        if (status == NORVANE_DONE)
            status = r.run ? norvane_run(h.get()) : norvane_solve_equilibrium(h.get());
        EXPECT_EQ(status, r.status);
        EXPECT_NE(std::string(norvane_message(h.get())).find(r.message), std::string::npos)
            << norvane_message(h.get());
        // The results of the last solve stand.
        EXPECT_EQ(result(h.get(), "director"), before);
    }
}

TEST(Model2D, OneDimensionalHandleIgnoresNothingItUsedToTake) {
    // dimensions = 1 (the default) with every 2D option changed solves the
    // same one-dimensional cell as a fresh handle: the cross-section's
    // options are not read by the 1D cell.
    Handle plain(norvane_model_create()), changed(norvane_model_create());
    const double volts = 2.0;
    for (norvane_model* h : {plain.get(), changed.get()})
        ASSERT_EQ(norvane_set_array(h, "voltages", &volts, 1), NORVANE_DONE);
    Ffs().load(changed.get());
    ASSERT_EQ(norvane_set_int(changed.get(), "nodes", 41), NORVANE_DONE);
    ASSERT_EQ(norvane_set_double(changed.get(), "thickness", 5e-6), NORVANE_DONE);
    const double planar[2] = {kPi / 2, kPi / 2}, zero[2] = {0, 0};
    ASSERT_EQ(norvane_set_array(changed.get(), "easy_tilt", planar, 2), NORVANE_DONE);
    ASSERT_EQ(norvane_set_array(changed.get(), "wall_twist", zero, 2), NORVANE_DONE);
    ASSERT_EQ(norvane_set_int(changed.get(), "dimensions", 1), NORVANE_DONE);
    for (norvane_model* h : {plain.get(), changed.get()})
        ASSERT_EQ(norvane_solve_equilibrium(h), NORVANE_DONE) << norvane_message(h);
    EXPECT_EQ(result(plain.get(), "tilt"), result(changed.get(), "tilt"));
    EXPECT_EQ(result(plain.get(), "volt_ac"), result(changed.get(), "volt_ac"));
    int64_t count = -1;
    ASSERT_EQ(norvane_result_count(changed.get(), "director", &count), NORVANE_DONE);
    EXPECT_EQ(count, 0);
}

TEST(Model2D, TheVoltageBranchIsRefusedForACrossSection) {
    Handle h(norvane_model_create());
    Ffs().load(h.get());
    std::unique_ptr<norvane_branch, void (*)(norvane_branch*)> branch(norvane_branch_create(),
                                                                      norvane_branch_free);
    norvane_branch_report report;
    std::memset(&report, 0x5a, sizeof report);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&report);
    EXPECT_EQ(norvane_trace_branch(h.get(), 0.0, 3.0, nullptr, 0, branch.get(), &report),
              NORVANE_OUT_OF_RANGE);
    EXPECT_NE(std::string(norvane_message(h.get())).find("dimensions = 2"), std::string::npos)
        << norvane_message(h.get());
    for (size_t k = 0; k < sizeof report; ++k) ASSERT_EQ(bytes[k], 0x5a) << k;
    int64_t count = -1;
    ASSERT_EQ(norvane_branch_count(branch.get(), "voltage", &count), NORVANE_DONE);
    EXPECT_EQ(count, 0);
}

// ---- progress ---------------------------------------------------------------

struct Seen {
    std::vector<double> times;
    std::vector<int64_t> steps;
    int64_t cancel_at = 0;  // 0: never
};

int32_t watch(double time, int64_t steps, void* user) {
    Seen& s = *static_cast<Seen*>(user);
    s.times.push_back(time);
    s.steps.push_back(steps);
    return s.cancel_at > 0 && steps >= s.cancel_at ? 1 : 0;
}

TEST(Model2D, ProgressSeesEveryAcceptedStepAndCancels) {
    const Ffs cell;
    const Series s;
    Handle h(norvane_model_create());
    cell.load(h.get());
    s.load(h.get());
    Seen all;
    ASSERT_EQ(norvane_set_progress(h.get(), watch, &all), NORVANE_DONE);
    ASSERT_EQ(norvane_run(h.get()), NORVANE_DONE) << norvane_message(h.get());
    const int64_t steps = result_int(h.get(), "steps");
    ASSERT_EQ(static_cast<int64_t>(all.steps.size()), steps);
    for (size_t k = 0; k < all.steps.size(); ++k) {
        EXPECT_EQ(all.steps[k], static_cast<int64_t>(k + 1));
        if (k > 0) {
            EXPECT_GT(all.times[k], all.times[k - 1]);
        }
    }
    EXPECT_EQ(all.times.back(), s.times.back());
    const std::vector<double> full = result(h.get(), "director");

    // Cancelled part way through the interval to the third instant: the
    // instants before it as in the full run, the others NaN.
    size_t cut = 0;
    while (all.times[cut] <= s.times[2]) ++cut;
    Seen part;
    part.cancel_at = static_cast<int64_t>(cut) + 1;
    ASSERT_EQ(norvane_set_progress(h.get(), watch, &part), NORVANE_DONE);
    ASSERT_EQ(norvane_run(h.get()), NORVANE_CANCELLED);
    EXPECT_NE(std::string(norvane_message(h.get())).find("3 of 5 instants"), std::string::npos)
        << norvane_message(h.get());
    EXPECT_EQ(result_int(h.get(), "instants_reached"), 3);
    const std::vector<double> got = result(h.get(), "director");
    const size_t nd = cell.director_size();
    ASSERT_EQ(got.size(), full.size());
    expect_bits(std::vector<double>(got.begin(), got.begin() + 3 * nd), full.data(), 3 * nd,
                "reached");
    for (size_t k = 3 * nd; k < got.size(); ++k) ASSERT_TRUE(std::isnan(got[k])) << k;
    const std::vector<double> energy = result(h.get(), "energy");
    EXPECT_TRUE(std::isnan(energy[3]) && std::isnan(energy[4]));

    // A step budget stops the run the same way, with its own status.
    ASSERT_EQ(norvane_set_progress(h.get(), nullptr, nullptr), NORVANE_DONE);
    ASSERT_EQ(norvane_set_int(h.get(), "max_steps", part.cancel_at), NORVANE_DONE);
    ASSERT_EQ(norvane_run(h.get()), NORVANE_STEP_BUDGET) << norvane_message(h.get());
    EXPECT_EQ(result_int(h.get(), "steps"), part.cancel_at);
    EXPECT_EQ(result(h.get(), "director").size(), full.size());
    EXPECT_EQ(result_int(h.get(), "instants_reached"), 3);
}

}  // namespace

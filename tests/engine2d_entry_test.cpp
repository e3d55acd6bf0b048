// The C entry points of the two-dimensional engine: every refused call
// leaves every output as the host left it, and an accepted call returns what
// the engine itself computes, bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine2d/engine2d.h"
#include "include/norvane2d.h"

namespace {

// Drives norvane2d_equilibrium and norvane2d_run with arrays held by a Host, whose defaults
// describe a valid cell. One test spoils a fresh Host in one way per case, makes both calls, and
// checks the returned status and the outputs. The other keeps the defaults, repeats the same steps
// on an Engine2D built by engine_cell from the same arrays, and compares with exact equality.
// Outputs start out filled with marker values, so a stray write shows up as a changed marker.
constexpr double kPi = 3.141592653589793;
constexpr double kSentinel = 12345.0;

// A host's arrays for an x-invariant planar cell with one insulating layer
// below: 4 columns, 11 liquid-crystal rows, 2 layer cells (R = 13 rows).
struct Host {
    int32_t grid[2] = {4, 11};
    double geometry[2] = {4e-6, 5e-6};
    double material[7] = {6.4e-12, 3e-12, 10e-12, 0.0, 7.0, 11.0, 0.0776};
    // Five values per plate; the fourth is the easy tilt, measured from the layer normal. It sits
    // 0.02 rad short of planar because an exactly planar director feels no torque from a vertical
    // field, and the offset decides which way it turns.
    double anchoring[10] = {1, 0, 0, kPi / 2 - 0.02, 0.0, 1, 0, 0, kPi / 2 - 0.02, 0.0};
    int32_t layer_counts[2] = {1, 0};
    double layers[2] = {0.2e-6, 6.5};
    int32_t layer_cells[1] = {2};
    int32_t electrodes = 2;
    // Interfaces count upward from the bottom of the stack: 0 is the outer face of the layer, 1
    // its face against the liquid crystal, 2 the top plate. With one layer, 2 is the highest valid
    // index.
    int32_t interfaces[2] = {0, 2};
    // Start and width of each electrode. A width equal to the 4 µm period makes the cell
    // x-invariant. Nodes lie at 0, 1, 2 and 3 µm, so the refused strip from 0.3 to 0.4 µm holds
    // none.
    double strips[4] = {0.0, 4e-6, 0.0, 4e-6};
    double potentials[2] = {2.0, 0.0};
    int32_t ramp = 2;
    double tolerance = 1e-10;
    // Read as the starting director and overwritten with the result. NaN asks for a start from the
    // easy axes and doubles as the marker of an array not yet written.
    std::vector<double> director = std::vector<double>(3 * 4 * 11, std::nan(""));
    std::vector<double> potential = std::vector<double>(4 * 13, kSentinel);
    double energy = kSentinel;
    int32_t iterations = -7;

    int32_t equilibrium() {
        return norvane2d_equilibrium(grid, geometry, material, anchoring, layer_counts, layers,
                                     layer_cells, &electrodes, interfaces, strips, potentials,
                                     &ramp, &tolerance, director.data(), potential.data(),
                                     &energy, &iterations);
    }

    // A run: instants 0, 1, 2 ms, the field on from instant 1.
    int32_t m = 3;
    double times[3] = {0.0, 1e-3, 2e-3};
    // One row per instant, one column per electrode: drive[2 * c + e] is the potential of
    // electrode e at instant c.
    double drive[6] = {0.0, 0.0, 2.0, 0.0, 2.0, 0.0};
    double run_tolerance = 1e-3;
    // The run has its own starting director, so a preceding equilibrium() on the same Host does
    // not change where run() begins.
    std::vector<double> start = std::vector<double>(3 * 4 * 11, std::nan(""));
    std::vector<double> directors = std::vector<double>(3 * 3 * 4 * 11, kSentinel);
    std::vector<double> volts = std::vector<double>(3 * 4 * 13, kSentinel);
    std::vector<double> energies = std::vector<double>(3, kSentinel);

    int32_t run() {
        return norvane2d_run(grid, geometry, material, anchoring, layer_counts, layers, layer_cells,
                             &electrodes, interfaces, strips, &m, times, drive, &run_tolerance,
                             start.data(), directors.data(), volts.data(), energies.data());
    }

    bool equilibrium_outputs_untouched() const {
        // NaN compares unequal even to itself, so this array needs isnan where the others are
        // compared with the sentinel.
        for (double v : director)
            if (!std::isnan(v)) return false;
        for (double v : potential)
            if (v != kSentinel) return false;
        return energy == kSentinel && iterations == -7;
    }
    bool run_outputs_untouched() const {
        for (const auto* a : {&directors, &volts, &energies})
            for (double v : *a)
                if (v != kSentinel) return false;
        return true;
    }
};

struct Refusal {
    const char* name;
    std::function<void(Host&)> spoil;
};

// Both calls must refuse each case. Where they read separate inputs, as with potentials and drive,
// the two tolerances, or director and start, the edit spoils both copies.
TEST(Engine2dEntry, RefusedCallsWriteNothing) {
    const Refusal cases[] = {
        {"one column", [](Host& h) { h.grid[0] = 1; }},
        {"one row", [](Host& h) { h.grid[1] = 1; }},
        {"zero period", [](Host& h) { h.geometry[0] = 0.0; }},
        {"NaN thickness", [](Host& h) { h.geometry[1] = std::nan(""); }},
        {"zero K11", [](Host& h) { h.material[0] = 0.0; }},
        {"negative viscosity", [](Host& h) { h.material[6] = -1.0; }},
        {"infinite anisotropy", [](Host& h) { h.material[5] = INFINITY; }},
        {"infinite K33", [](Host& h) { h.material[2] = INFINITY; }},
        {"infinite layer thickness", [](Host& h) { h.layers[0] = INFINITY; }},
        // Cells whose elastic time γ1 d²/K11 underflows: a step of it would
        // not advance time (the run never ended).
        {"thickness of 1e-160 m", [](Host& h) { h.geometry[1] = 1e-160; }},
        {"K11 of 1e300 N", [](Host& h) { h.material[0] = 1e300; }},
        {"NaN easy tilt", [](Host& h) { h.anchoring[3] = std::nan(""); }},
        {"negative weak anchoring", [](Host& h) { h.anchoring[5] = 0.0, h.anchoring[6] = -1.0; }},
        {"negative layer count", [](Host& h) { h.layer_counts[1] = -1; }},
        {"layer without cells", [](Host& h) { h.layer_cells[0] = 0; }},
        {"layer of zero permittivity", [](Host& h) { h.layers[1] = 0.0; }},
        {"no electrode", [](Host& h) { h.electrodes = 0; }},
        {"interface beyond the stack", [](Host& h) { h.interfaces[1] = 3; }},
        {"strips between nodes only",
         [](Host& h) { h.strips[1] = h.strips[3] = 0.1e-6, h.strips[0] = h.strips[2] = 0.3e-6; }},
        {"NaN potential", [](Host& h) { h.potentials[0] = h.drive[2] = std::nan(""); }},
        {"zero tolerance", [](Host& h) { h.tolerance = h.run_tolerance = 0.0; }},
        {"zero director",
         [](Host& h) {
             // A vector of zero length has no direction, so it cannot serve as a starting
             // director. This also replaces the NaN markers, which the checks after the calls must
             // allow for.
             h.director.assign(h.director.size(), 0.0);
             h.start = h.director;
         }},
        {"null electrode strips", [](Host& h) { h.interfaces[0] = h.interfaces[0]; }},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
        // A new Host per case keeps one edit from causing the refusal of the next.
        Host h;
        cases[k].spoil(h);
        // A null pointer cannot be put into the Host's fixed array, so this case is recognised by
        // its position and passes nullptr by hand. It must stay last in the table; a case appended
        // after it would be called with null strips instead.
        const bool null_strips = k + 1 == sizeof(cases) / sizeof(cases[0]);
        const std::vector<double> start_director = h.director;
        int32_t eq, run;
        if (null_strips) {
            eq = norvane2d_equilibrium(h.grid, h.geometry, h.material, h.anchoring, h.layer_counts,
                                       h.layers, h.layer_cells, &h.electrodes, h.interfaces, nullptr,
                                       h.potentials, &h.ramp, &h.tolerance, h.director.data(),
                                       h.potential.data(), &h.energy, &h.iterations);
            run = norvane2d_run(h.grid, h.geometry, h.material, h.anchoring, h.layer_counts, h.layers,
                                h.layer_cells, &h.electrodes, h.interfaces, nullptr, &h.m, h.times,
                                h.drive, &h.run_tolerance, h.start.data(), h.directors.data(),
                                h.volts.data(), h.energies.data());
        } else {
            eq = h.equilibrium();
            run = h.run();
        }
        EXPECT_EQ(eq, NORVANE2D_REFUSED) << cases[k].name;
        EXPECT_EQ(run, NORVANE2D_REFUSED) << cases[k].name;
        // Only the zero-director case starts with 0.0 here; elsewhere the element is NaN and the
        // comparison is false. The isnan check would fail on zeros, so the director is compared
        // with the zeros it was given.
        if (start_director[0] == 0.0) {
            for (double v : h.director) EXPECT_EQ(v, 0.0) << cases[k].name;
            EXPECT_TRUE(h.run_outputs_untouched()) << cases[k].name;
            continue;
        }
        EXPECT_TRUE(h.equilibrium_outputs_untouched()) << cases[k].name;
        EXPECT_TRUE(h.run_outputs_untouched()) << cases[k].name;
    }
    // Run-only refusals.
    Host h;
    h.m = 0;
    EXPECT_EQ(h.run(), NORVANE2D_REFUSED);
    // Restores the valid count, so that the next refusal can only come from the times.
    h.m = 3;
    h.times[2] = 0.5e-3;  // decreasing
    EXPECT_EQ(h.run(), NORVANE2D_REFUSED);
    // Both run-only refusals used this Host, so one look at its arrays covers the two calls.
    EXPECT_TRUE(h.run_outputs_untouched());
}

// What the engine computes for the host's cell.
norvane2d::Cell2D engine_cell(const Host& h) {
    norvane2d::Cell2D c;
    c.columns = h.grid[0];
    c.rows = h.grid[1];
    c.period = h.geometry[0];
    c.thickness = h.geometry[1];
    c.material = {h.material[0], h.material[1], h.material[2], h.material[3],
                  h.material[4], h.material[5], h.material[6]};
    c.bottom.tilt = c.top.tilt = h.anchoring[3];
    c.below = {norvane2d::Layer{h.layers[0], h.layers[1], h.layer_cells[0]}};
    // The last member is the electrode's potential, left at zero because the test sets the
    // voltages through set_potentials and equilibrium.
    c.electrodes = {norvane2d::Electrode{0, 0.0, 4e-6, 0.0}, norvane2d::Electrode{2, 0.0, 4e-6, 0.0}};
    return c;
}

TEST(Engine2dEntry, AcceptedCallsReturnTheEnginesResults) {
    Host h;
    ASSERT_EQ(h.equilibrium(), NORVANE2D_DONE);
    norvane2d::Engine2D e(engine_cell(h));
    // The reference has to take the same path as the call, from zero volts to 2 V in 2 ramp steps
    // at the same tolerance, since the results are compared without any margin.
    e.set_potentials({0.0, 0.0});
    const auto rep = e.equilibrium({2.0, 0.0}, 2, 1e-10);
    EXPECT_EQ(h.energy, e.energy());  // the call's potential is that of this last solve
    EXPECT_EQ(h.iterations, rep.iterations);
    EXPECT_EQ(h.director, e.director());
    EXPECT_EQ(h.potential, e.potential());
    // The field has switched the cell: the mid-plane tilt left the plates' angle.
    EXPECT_LT(std::acos(h.director[3 * (5 * 4) + 2]), kPi / 2 - 0.3);

    ASSERT_EQ(h.run(), NORVANE2D_DONE);
    norvane2d::Engine2D r(engine_cell(h));
    // Values per instant: 3·4·11 = 132 for the director and 4·13 = 52 for the potential. Instant 1
    // of the directors is therefore the range from 132 up to 264.
    const size_t nd = r.director().size(), nv = r.potential().size();
    for (int32_t c = 0; c < 3; ++c) {
        // Potentials are set before advancing, so row c of the drive acts over the interval that
        // ends at times[c]. The 2 V of row 1 thus already act from 0 to 1 ms. Instant 0 is
        // recorded without a step.
        r.set_potentials({h.drive[2 * c], h.drive[2 * c + 1]});
        if (c > 0) {
            ASSERT_TRUE(r.advance(h.times[c], h.run_tolerance).reached);
        }
        EXPECT_EQ(h.energies[c], r.energy());
        EXPECT_EQ(std::vector<double>(h.directors.begin() + c * nd, h.directors.begin() + (c + 1) * nd),
                  r.director());
        EXPECT_EQ(std::vector<double>(h.volts.begin() + c * nv, h.volts.begin() + (c + 1) * nv),
                  r.potential());
    }
    // Instants 1 and 2 carry the same potentials, so their energies can be compared; instant 0 is
    // at zero volts and is left out.
    EXPECT_LT(h.energies[2], h.energies[1]);  // relaxing under the field
}

}  // namespace

// Fuzz target of the two-dimensional entry points, norvane2d_equilibrium and
// norvane2d_run (the first byte picks one): every argument from the fuzzer's
// bytes, every array between guard regions, a required pointer sometimes
// null. Grids stay small (Nx ≤ 8, Nz ≤ 8, at most two layers of at most
// three cells on each side), ramps at most 4 steps, runs at most 4 instants
// and mostly intervals of at most 1 s, so that time goes into many inputs;
// the counts include invalid values. Checks after the call: no access outside the element counts, the
// read-only arrays unchanged, a call with an invalid count, control or
// pointer refused, a refused call writing nothing, a known status, and every
// director a finished call writes a unit vector.

#include <cmath>

#include "fuzz_host.h"
#include "norvane2d.h"

using fuzz::count_of;
using fuzz::Guarded;

namespace {

// Checks whole triples only. The bound is written k + 2 < count because count - 2 would wrap
// around for an unsigned count of 0; an empty array passes. The negated comparison also turns a
// NaN length into a failure.
bool unit_vectors(const double* n, size_t count) {
    for (size_t k = 0; k + 2 < count; k += 3) {
        const double len = std::sqrt(n[k] * n[k] + n[k + 1] * n[k + 1] + n[k + 2] * n[k + 2]);
        if (!(std::fabs(len - 1.0) < 1e-12)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // An odd first byte selects norvane2d_run, an even one norvane2d_equilibrium. The order of the
    // reads from here on fixes what each input byte means, so moving one changes what a saved
    // input reproduces.
    const bool run = (in.byte() & 1) != 0;
    const int32_t nx = in.in_range(-1, 8), nz = in.in_range(-1, 8);
    const int32_t below = in.in_range(-1, 2), above = in.in_range(-1, 2);
    const size_t nl = count_of(below) + count_of(above);
    Guarded<int32_t> grid("grid", 2, 0), layer_counts("layer_counts", 2, 0),
        layer_cells("layer_cells", nl, 0);
    grid[0] = nx;
    grid[1] = nz;
    grid.snapshot();
    layer_counts[0] = below;
    layer_counts[1] = above;
    layer_counts.snapshot();
    bool cells_valid = true;
    // Rows of one potential column: the Nz rows of the grid plus one for each layer cell. With nz
    // = 8 and four layers of three cells this is 8 + 12 = 20, and nv below becomes 8 * 20 = 160
    // for nx = 8.
    int64_t rows = count_of(nz);
    for (size_t l = 0; l < nl; ++l) {
        // Zero is drawn on purpose as an invalid cell count; one such layer clears cells_valid,
        // and the call must then be refused.
        layer_cells[l] = in.in_range(0, 3);
        cells_valid = cells_valid && layer_cells[l] >= 1;
        rows += layer_cells[l];
    }
    layer_cells.snapshot();

    Guarded<double> geometry("geometry", 2, 0.0), material("material", 7, 0.0),
        anchoring("anchoring", 10, 0.0), layers("layers", 2 * nl, 0.0);
    geometry[0] = in.value(10e-6);
    geometry[1] = in.value(4e-6);
    geometry.snapshot();
    const double typical_material[7] = {6.4e-12, 3e-12, 1e-11, 1e5, 7.0, 11.0, 0.0776};
    for (int k = 0; k < 7; ++k) material[k] = in.value(typical_material[k]);
    material.snapshot();
    const double typical_anchoring[5] = {1.0, 1e-4, 1e-5, 1.52, 0.3};
    // Ten values are two plates of five: k % 5 repeats the scales for the second plate, which the
    // checks below find at offset 5.
    for (int k = 0; k < 10; ++k) anchoring[k] = in.value(typical_anchoring[k % 5]);
    anchoring.snapshot();
    for (size_t l = 0; l < nl; ++l) {
        layers[2 * l] = in.value(0.5e-6);
        layers[2 * l + 1] = in.value(5.0);
    }
    layers.snapshot();

    const int32_t count = in.in_range(-1, 3);
    const size_t ne = count_of(count);
    Guarded<int32_t> electrodes("electrodes", 1, count), interface("electrode_interface", ne, 0);
    // These numbers do not enter must_refuse, so no particular status is demanded for them.
    for (size_t e = 0; e < ne; ++e) interface[e] = in.in_range(-1, 6);
    interface.snapshot();
    Guarded<double> strip("electrode_strip", 2 * ne, 0.0);
    for (size_t e = 0; e < ne; ++e) {
        strip[2 * e] = in.value(2e-6);
        strip[2 * e + 1] = in.value(4e-6);
    }
    strip.snapshot();

    // Three components per grid node, at most 3 * 8 * 8 = 192. Directors cover the Nz rows only,
    // while nv also counts the rows of the layers.
    const size_t nd = 3 * count_of(nx) * count_of(nz);
    const size_t nv = count_of(nx) * static_cast<size_t>(rows);
    Guarded<double> tolerance("tolerance", 1, 0.0);
    tolerance[0] = in.value(run ? 1e-3 : 1e-10);
    tolerance.snapshot();
    Guarded<double> start("director", nd, 0.0);
    const uint8_t start_kind = in.byte() % 4;
    // One start kind in four marks the whole field with a NaN in its first component. The test of
    // nd keeps an empty array from being written at element 0.
    if (start_kind == 0 && nd > 0) {
        start[0] = std::numeric_limits<double>::quiet_NaN();  // from the easy axes
    } else {
        start.fill_from(in, 0.6, 12);
    }
    start.snapshot();
    // A required pointer left null, one input in eight.
    const uint8_t null_pick = in.byte();
    // Bytes 224 to 255 are 32 of 256 values, and the remainder spreads them evenly over the eight
    // pointers: 229 % 8 = 5 nulls the potentials. The value -1 matches no pointer number.
    const int null_arg = null_pick < 224 ? -1 : null_pick % 8;
    // Both calls use the same numbers, 0 to 7. Wrap required pointers only, since any null_arg
    // from 0 up sets must_refuse; the optional energy pointers are therefore chosen separately.
    auto maybe = [&](auto* p, int k) { return null_arg == k ? nullptr : p; };

    auto positive = [](double x) { return x > 0.0 && std::isfinite(x); };
    // Collects the conditions under which refusal is mandatory. The test is one-sided: when it
    // stays false, a refusal is still accepted. Writing !(tolerance[0] > 0) catches NaN as well,
    // which tolerance[0] <= 0 would let through.
    bool must_refuse = nx < 2 || nz < 2 || below < 0 || above < 0 || !cells_valid || count < 1 ||
                       !positive(geometry[0]) || !positive(geometry[1]) || null_arg >= 0 ||
                       !(tolerance[0] > 0);
    for (int k : {0, 1, 2, 6})
        if (!positive(material[k])) must_refuse = true;
    // These three entries may be zero or negative and need only be finite, unlike the four above.
    for (int k : {3, 4, 5})
        if (!std::isfinite(material[k])) must_refuse = true;
    for (size_t l = 0; l < nl; ++l)
        if (!positive(layers[2 * l]) || !positive(layers[2 * l + 1])) must_refuse = true;
    for (int plate = 0; plate < 2; ++plate) {
        const double* a = &anchoring[5 * plate];
        for (int k = 1; k < 5; ++k)
            if (!std::isfinite(a[k])) must_refuse = true;
        // The sign of the next two values matters only when the first is exactly zero: a[0] = 1
        // with a[1] = -1e-4 does not demand a refusal.
        if (a[0] == 0.0 && (a[1] < 0 || a[2] < 0)) must_refuse = true;
    }
    // The second number of each pair may be zero; the negated comparison rejects negative values
    // and NaN.
    for (size_t e = 0; e < ne; ++e)
        if (!std::isfinite(strip[2 * e]) || !(strip[2 * e + 1] >= 0)) must_refuse = true;
    const char* name = run ? "norvane2d_run" : "norvane2d_equilibrium";

    if (!run) {
        const int32_t steps = in.in_range(-1, 4);
        Guarded<int32_t> ramp("ramp_steps", 1, steps);
        Guarded<double> potentials("potentials", ne, 0.0);
        potentials.fill_from(in, 3.0);
        for (size_t e = 0; e < ne; ++e)
            if (!std::isfinite(potentials[e])) must_refuse = true;
        must_refuse = must_refuse || steps < 1;
        Guarded<double> director("director", nd, 0.0), potential("potential", nv, -7.0),
            energy("energy", 1, -7.0);
        // The director is both input and output here, so the call gets a copy of the start. The
        // snapshot follows the copy, because a refused call must leave exactly these values
        // behind.
        for (size_t k = 0; k < nd; ++k) director[k] = start[k];
        director.snapshot();
        Guarded<int32_t> iterations("iterations", 1, -7);
        const bool with_energy = (in.byte() & 1) != 0;
        const int32_t status = norvane2d_equilibrium(
            maybe(grid.data(), 0), maybe(geometry.data(), 1), maybe(material.data(), 2),
            anchoring.data(), layer_counts.data(), layers.data(), layer_cells.data(),
            maybe(electrodes.data(), 3), interface.data(), maybe(strip.data(), 4),
            maybe(potentials.data(), 5), ramp.data(), maybe(tolerance.data(), 6),
            maybe(director.data(), 7), potential.data(), with_energy ? energy.data() : nullptr,
            iterations.data());
        if (fuzz::verbose())
            std::fprintf(stderr,
                         "%s %dx%d layers %d/%d electrodes %d steps %d tolerance %g null %d: "
                         "status %d\n",
                         name, nx, nz, below, above, count, steps, tolerance[0], null_arg, status);
        if (status != NORVANE2D_DONE && status != NORVANE2D_REFUSED &&
            status != NORVANE2D_UNCONVERGED)
            fuzz::fault("an unknown status", name);
        if (must_refuse && status != NORVANE2D_REFUSED) fuzz::fault("not refused", name);
        const bool refused = status == NORVANE2D_REFUSED;
        for (Guarded<int32_t>* a : {&grid, &layer_counts, &layer_cells, &electrodes, &interface,
                                    &ramp})
            a->check(true);
        for (Guarded<double>* a : {&geometry, &material, &anchoring, &layers, &strip, &tolerance,
                                   &potentials})
            a->check(true);
        // Outputs must be unchanged only after a refusal. An unconverged call may have written to
        // them, so it counts as not refused.
        for (Guarded<double>* a : {&director, &potential, &energy}) a->check(refused);
        iterations.check(refused);
        // Only a finished call is held to unit length; directors from an unconverged one are not
        // tested.
        if (status == NORVANE2D_DONE && !unit_vectors(director.data(), nd))
            fuzz::fault("a director off the unit sphere", "director");
        return 0;
    }

    const int32_t instants = in.in_range(-1, 4);
    const size_t m = count_of(instants);
    Guarded<int32_t> g_instants("instants", 1, instants);
    Guarded<double> times("times", m, 0.0);
    fuzz::decode_times(in, times, m);
    // An interval of 1e300 s costs a thousand steps of doubling length (a
    // second or more here) and reaches nothing a 1 s interval does not: three
    // times in four such an interval is cut to 1 s (to none where 1 s is
    // below the rounding of the time).
    const bool cut = (in.byte() & 3) != 0;
    // Works forward, so each time is measured from its already shortened predecessor: 0, 1e300,
    // 2e300 becomes 0, 1, 2. Decreasing and non-finite times are left alone, which keeps those
    // invalid inputs in play.
    for (size_t c = 1; c < m && cut; ++c)
        if (std::isfinite(times[c]) && times[c] - times[c - 1] > 1.0)
            times[c] = std::fabs(times[c - 1]) < 1e15 ? times[c - 1] + 1.0 : times[c - 1];
    times.snapshot();
    Guarded<double> potentials("potentials", m * ne, 0.0);
    potentials.fill_from(in, 3.0);
    must_refuse = must_refuse || instants < 1;
    // Equal neighbouring times are valid, as the cut above can produce them; only a decrease or a
    // non-finite time demands a refusal.
    for (size_t c = 0; c < m; ++c)
        if (!std::isfinite(times[c]) || (c > 0 && times[c] < times[c - 1])) must_refuse = true;
    for (size_t k = 0; k < m * ne; ++k)
        if (!std::isfinite(potentials[k])) must_refuse = true;
    // One full field per instant, so at most 4 * 192 = 768 director values. The fill of -7 makes a
    // write by a refused call visible.
    Guarded<double> directors("directors", m * nd, -7.0), volts("potentials_out", m * nv, -7.0),
        energies("energies", m, -7.0);
    const bool with_energies = (in.byte() & 1) != 0;
    if (fuzz::verbose()) {
        // Before the call, for a reproducer that hangs.
        std::fprintf(stderr, "geometry %g %g material", geometry[0], geometry[1]);
        for (int k = 0; k < 7; ++k) std::fprintf(stderr, " %g", material[k]);
        std::fprintf(stderr, "\ntimes");
        for (size_t c = 0; c < m; ++c) std::fprintf(stderr, " %g", times[c]);
        std::fprintf(stderr, "\n");
    }
    const int32_t status = norvane2d_run(
        maybe(grid.data(), 0), maybe(geometry.data(), 1), maybe(material.data(), 2),
        anchoring.data(), layer_counts.data(), layers.data(), layer_cells.data(),
        maybe(electrodes.data(), 3), interface.data(), maybe(strip.data(), 4), g_instants.data(),
        times.data(), maybe(potentials.data(), 5), maybe(tolerance.data(), 6),
        maybe(start.data(), 7), directors.data(), volts.data(),
        with_energies ? energies.data() : nullptr);
    if (fuzz::verbose())
        std::fprintf(stderr,
                     "%s %dx%d layers %d/%d electrodes %d instants %d tolerance %g null %d: "
                     "status %d\n",
                     name, nx, nz, below, above, count, instants, tolerance[0], null_arg, status);
    if (status != NORVANE2D_DONE && status != NORVANE2D_REFUSED && status != NORVANE2D_UNCONVERGED)
        fuzz::fault("an unknown status", name);
    if (must_refuse && status != NORVANE2D_REFUSED) fuzz::fault("not refused", name);
    const bool refused = status == NORVANE2D_REFUSED;
    for (Guarded<int32_t>* a : {&grid, &layer_counts, &layer_cells, &electrodes, &interface,
                                &g_instants})
        a->check(true);
    // Here the start is a read-only argument with a separate output, so it belongs with the inputs
    // that must stay unchanged whatever the status.
    for (Guarded<double>* a : {&geometry, &material, &anchoring, &layers, &strip, &tolerance,
                               &start, &times, &potentials})
        a->check(true);
    for (Guarded<double>* a : {&directors, &volts, &energies}) a->check(refused);
    // Covers the directors of all m instants in one pass, since they lie one after another in the
    // array.
    if (status == NORVANE2D_DONE && !unit_vectors(directors.data(), m * nd))
        fuzz::fault("a director off the unit sphere", "directors");
    return 0;
}

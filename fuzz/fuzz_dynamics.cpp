// Fuzz target of lcd_dynamics: every argument from the fuzzer's bytes, every
// array between guard regions. The instants repeat, advance, go backwards or
// jump to hostile values. Checks after the call: no access outside the
// element counts, the read-only arrays unchanged, and a refused call (fewer
// than 2 nodes, no instant, a negative species count, an advancing instant
// without a positive step floor, an advancing interval of infinite length)
// writing nothing.

#include "fuzz_host.h"
#include "norvane.h"

using fuzz::count_of;
using fuzz::Guarded;

// Each decoding step takes bytes from the same Input, so swapping two of them, or adding one in
// between, changes what a stored reproducer means. All host arrays are filled and their images
// taken before the single call. A failed check aborts the process, so reaching the return means
// the input passed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t nodes = in.nodes();
    const int32_t instants = in.in_range(-2, 5);  // up to 5 instants
    const int32_t species = in.in_range(-2, 3);
    const int32_t passes = in.pass_limit();
    const int32_t flow_on = in.in_range(-1, 2), flow_y_on = in.in_range(-1, 2);
    // A count below 1 becomes 0 here while the library still receives the invalid number. Its
    // arrays then consist of guards alone, and data() points at poisoned memory.
    const size_t n = count_of(nodes), m = count_of(instants), s = count_of(species);

    Guarded<int32_t> g_nodes("nodes", 1, nodes), g_instants("instants", 1, instants),
        g_species("species_count", 1, species), g_passes("max_passes", 1, passes),
        g_flow("flow", 1, flow_on), g_flow_y("flow_y", 1, flow_y_on);

    Guarded<double> times("times", m, 0.0);
    const fuzz::Instants series = fuzz::decode_times(in, times, m);
    const bool advancing = series.advancing;
    // decode_times writes the elements directly, so the image has to be taken again; otherwise
    // check() would report the host's own times as a write by the call.
    times.snapshot();
    // Must follow decode_times, whose largest finite interval scales the floor: with 2e-4, a byte
    // of 9 gives half of it, 1e-4.
    Guarded<double> min_dt("min_dt", 1, fuzz::step_floor(in, series.largest));

    Guarded<double> voltages("voltages", m, 0.0), ac_flags("ac_flags", m, 0.0),
        drive_x("drive_x", m, 0.0), drive_y("drive_y", m, 0.0);
    voltages.fill_from(in, 2.0, m);
    ac_flags.fill_from(in, 1.0, m);
    drive_x.fill_from(in, 10.0, m);
    drive_y.fill_from(in, 10.0, m);

    fuzz::CellArrays cell(in);
    fuzz::SpeciesAndControls sc(in, s);

    const size_t mn = m * n;
    // z, dz, ions and surface_out keep the -7 fill as their image, so a refused call that changes
    // them is caught. The profiles get host values below: eight drawn elements, then copies of the
    // eighth.
    Guarded<double> tilt("tilt", mn, 0.0), twist("twist", mn, 0.0), volt_ac("volt_ac", mn, 0.0),
        volt_dc("volt_dc", mn, 0.0), flowx("flowx", mn, 0.0), flowy("flowy", mn, 0.0),
        z("z", n, -7.0), dz("dz", n, -7.0), ions("ions", s * mn, -7.0),
        surface_out("surface_out", s * m * 2, -7.0);
    Guarded<int32_t> pass_counts("pass_counts", m, -7);
    tilt.fill_from(in, 1.5);
    twist.fill_from(in, 0.7);
    volt_ac.fill_from(in, 0.5);
    volt_dc.fill_from(in, 0.5);
    flowx.fill_from(in, 1e-7);
    flowy.fill_from(in, 1e-7);

    lcd_dynamics(g_nodes.data(), g_instants.data(), times.data(), voltages.data(),
                 ac_flags.data(), cell.thickness.data(), cell.elastic.data(),
                 cell.viscosity.data(), g_flow.data(), g_flow_y.data(), cell.dielectric.data(),
                 cell.flexo.data(), cell.anchoring.data(), cell.easy.data(),
                 cell.reserved.data(), cell.wall.data(), drive_x.data(), drive_y.data(),
                 g_species.data(), sc.density.data(), sc.mobility.data(), sc.diffusion.data(),
                 sc.charge.data(), sc.surface.data(), z.data(), dz.data(),
                 tilt.data(), twist.data(), volt_ac.data(), volt_dc.data(), flowx.data(),
                 flowy.data(), ions.data(), surface_out.data(), g_passes.data(),
                 sc.tolerance.data(), min_dt.data(), sc.change.data(), sc.weight.data(),
                 pass_counts.data());

    bool endless = false;  // an advancing interval of infinite length
    for (size_t c = 1; c < m; ++c) {
        // A step from a finite time to +inf counts; one from -1e300 to 1e300 does not, as 2e300 is
        // still finite. NaN compares false and so never advances.
        if (times[c] > times[c - 1] && std::isinf(times[c] - times[c - 1])) endless = true;
    }
    // The negated comparison makes a NaN floor count as not positive. An infinite floor is
    // positive and causes no refusal.
    const bool refused = nodes < 2 || instants < 1 || species < 0 ||
                         (advancing && !(min_dt[0] > 0.0)) || endless;
    for (Guarded<int32_t>* a : {&g_nodes, &g_instants, &g_species, &g_passes, &g_flow, &g_flow_y}) {
        a->check(true);
    }
    for (Guarded<double>* a : {&times, &min_dt, &voltages, &ac_flags, &drive_x, &drive_y}) {
        a->check(true);
    }
    for (Guarded<double>* a : cell.all()) a->check(true);
    for (Guarded<double>* a : sc.all()) a->check(true);
    for (Guarded<double>* a :
         {&z, &dz, &tilt, &twist, &volt_ac, &volt_dc, &flowx, &flowy, &ions, &surface_out}) {
        // Guards are compared either way, the elements only after a refusal, since otherwise they
        // hold the call's results.
        a->check(refused);
    }
    pass_counts.check(refused);
    if (fuzz::verbose()) {
        std::fprintf(stderr,
                     "lcd_dynamics N=%d M=%d species=%d max_passes=%d flow=%d,%d min_dt=%g "
                     "change=%g%s:",
                     nodes, instants, species, passes, flow_on, flow_y_on, min_dt[0], sc.change[0],
                     refused ? " (refused)" : "");
        for (size_t c = 0; c < m; ++c) {
            std::fprintf(stderr, " t=%g passes=%d", times[c], pass_counts[c]);
        }
        std::fprintf(stderr, "\n");
    }
    return 0;
}

// Fuzz target of lcd_state: every argument from the fuzzer's bytes, every
// array between guard regions. Checks after the call: no access outside the
// element counts, the read-only arrays unchanged, flowx and ions returned bit
// for bit as given, and a refused call (fewer than 2 nodes, a negative
// species count, an advancing step without a positive floor or of infinite
// length) writing nothing.

#include "fuzz_host.h"
#include "norvane.h"

using fuzz::count_of;
using fuzz::Guarded;

// Decodes a single step rather than a series, so dt takes the place of the instants and the
// profiles have one value per node. The expected refusal is worked out from the host's values
// after the call, and it decides how strictly the outputs are compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t nodes = in.nodes();
    const int32_t species = in.in_range(-2, 3);
    const int32_t passes = in.pass_limit();
    // The histories are sized from the pass limit, two elements per pass: a limit of 12 gives 24,
    // a limit of 0 or less gives none.
    const size_t n = count_of(nodes), s = count_of(species), rows = count_of(passes);

    Guarded<int32_t> g_nodes("nodes", 1, nodes), g_species("species_count", 1, species),
        g_passes("max_passes", 1, passes);
    Guarded<double> dt("dt", 1, 0.0);
    dt.fill_from(in, 1e-4);
    const double interval = dt[0];
    // A zero, negative, infinite or NaN interval is handed over as 0, for which step_floor falls
    // back to a base of 1e-4.
    Guarded<double> min_dt("min_dt", 1,
                           fuzz::step_floor(in, interval > 0.0 && std::isfinite(interval)
                                                    ? interval
                                                    : 0.0));
    Guarded<double> voltage("voltage", 1, 0.0);
    voltage.fill_from(in, 2.0);
    fuzz::CellArrays cell(in);
    Guarded<double> drive_x("drive_x", 1, 0.0), drive_y("drive_y", 1, 0.0);
    drive_x.fill_from(in, 10.0);
    drive_y.fill_from(in, 10.0);
    fuzz::SpeciesAndControls sc(in, s);

    // flowy alone keeps the -7 fill, being purely an output; the others carry host values into the
    // call.
    Guarded<double> tilt("tilt", n, 0.0), volt_ac("volt_ac", n, 0.0), volt_dc("volt_dc", n, 0.0),
        flowx("flowx", n, 0.0), flowy("flowy", n, -7.0), ions("ions", s * n, 0.0);
    tilt.fill_from(in, 1.5);
    volt_ac.fill_from(in, 0.5);
    volt_dc.fill_from(in, 0.5);
    flowx.fill_from(in, 1e-7);
    ions.fill_from(in, 0.05);
    // Both arrays exist even when null is passed in their place, and they must then still hold -7
    // afterwards.
    const bool histories = (in.byte() & 1) == 0;
    Guarded<double> residual("residual_history", 2 * rows, -7.0),
        correction("correction_history", 2 * rows, -7.0);

    lcd_state(g_nodes.data(), dt.data(), voltage.data(), nullptr, cell.thickness.data(),
              cell.elastic.data(), cell.viscosity.data(), nullptr, cell.dielectric.data(),
              cell.flexo.data(), cell.anchoring.data(), cell.easy.data(), cell.reserved.data(),
              cell.wall.data(), drive_x.data(), drive_y.data(), g_species.data(),
              sc.density.data(), sc.mobility.data(), sc.diffusion.data(), sc.charge.data(),
              sc.surface.data(), nullptr, nullptr, tilt.data(), nullptr, volt_ac.data(),
              volt_dc.data(), flowx.data(), flowy.data(), ions.data(), nullptr, g_passes.data(),
              sc.tolerance.data(), min_dt.data(), sc.change.data(), sc.weight.data(),
              histories ? residual.data() : nullptr, histories ? correction.data() : nullptr);

    // The floor matters only for a positive interval: with dt = -1e-4 even a NaN floor is no
    // reason to refuse.
    const bool refused = nodes < 2 || species < 0 ||
                         (interval > 0.0 && (!(min_dt[0] > 0.0) || std::isinf(interval)));
    g_nodes.check(true);
    g_species.check(true);
    g_passes.check(true);
    // flowx and ions are checked with the inputs because they must come back unchanged. The
    // comparison is of bits, so NaN elements match themselves.
    for (Guarded<double>* a : {&dt, &min_dt, &voltage, &drive_x, &drive_y, &flowx, &ions}) {
        a->check(true);
    }
    for (Guarded<double>* a : cell.all()) a->check(true);
    for (Guarded<double>* a : sc.all()) a->check(true);
    for (Guarded<double>* a : {&tilt, &volt_ac, &volt_dc, &flowy, &residual, &correction}) {
        // Elements must be untouched after a refusal, and in the two histories also when they were
        // not passed.
        a->check(refused || a->size() == 0 || ((a == &residual || a == &correction) && !histories));
    }
    if (fuzz::verbose()) {
        // With no nodes tilt[0] would lie in the poisoned guard, so 0 is printed instead of
        // reading it.
        std::fprintf(stderr,
                     "lcd_state N=%d species=%d max_passes=%d dt=%g min_dt=%g change=%g%s: "
                     "tilt[0]=%g\n",
                     nodes, species, passes, interval, min_dt[0], sc.change[0],
                     refused ? " (refused)" : "", n > 0 ? tilt[0] : 0.0);
    }
    return 0;
}

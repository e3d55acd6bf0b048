// Fuzz target of norvane_equilibrium: every argument from the fuzzer's bytes,
// every array between guard regions. Checks after the call: no access outside
// the element counts, the read-only arrays unchanged, a call refused for its
// counts or controls refused, a refused call writing nothing (the report
// included), and a finished one reporting a path and a note count it can
// have. Voltages, steps and settle times are drawn so that a ramp takes tens
// of steps and a relaxation tens of instants.

#include "fuzz_host.h"
#include "norvane.h"

using fuzz::count_of;
using fuzz::Guarded;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t nodes = in.nodes();
    const int32_t species = in.in_range(-2, 2);
    const int32_t passes = in.pass_limit();
    const int32_t method = in.in_range(-1, 4);
    const int32_t length = in.in_range(-2, 40);
    const size_t n = count_of(nodes), s = count_of(species), rows = count_of(length);

    Guarded<int32_t> g_nodes("nodes", 1, nodes), g_species("species_count", 1, species),
        g_passes("max_passes", 1, passes), g_method("method", 1, method),
        g_length("history_length", 1, length),
        g_start_given("start_given", 1, static_cast<int32_t>(in.byte() & 1));
    Guarded<double> voltage("voltage", 1, 0.0), step("step", 1, 0.0), min_step("min_step", 1, 0.0),
        settle("settle", 1, 0.0), settle_tolerance("settle_tolerance", 1, 0.0),
        start_voltage("start_voltage", 1, 0.0);
    voltage.fill_from(in, 1.5);
    step.fill_from(in, 0.5);
    min_step.fill_from(in, 0.1);
    settle.fill_from(in, 0.02);
    settle_tolerance.fill_from(in, 1e-6);
    start_voltage.fill_from(in, 1.0);
    const uint8_t optional = in.byte();
    const bool with_start_voltage = (optional & 1) != 0;
    const bool with_settle = (optional & 14) != 0;  // no settle time: 7 horizons, 1 in 8
    Guarded<double> min_dt("min_dt", 1,
                           fuzz::step_floor(in, with_settle && std::isfinite(settle[0]) &&
                                                        settle[0] > 0.0
                                                    ? 0.5 * settle[0]
                                                    : 1e-3));
    fuzz::CellArrays cell(in);
    Guarded<double> drive_x("drive_x", 1, 0.0), drive_y("drive_y", 1, 0.0);
    drive_x.fill_from(in, 10.0);
    drive_y.fill_from(in, 10.0);
    fuzz::SpeciesAndControls sc(in, s);
    const uint8_t starts = in.byte();
    Guarded<double> start_flowx("start_flowx", n, 0.0), start_ions("start_ions", s * n, 0.0);
    start_flowx.fill_from(in, 1e-7);
    start_ions.fill_from(in, 0.05);

    Guarded<double> tilt("tilt", n, 0.0), twist("twist", n, 0.0), volt_ac("volt_ac", n, -7.0),
        volt_dc("volt_dc", n, -7.0), flowx("flowx", n, -7.0), flowy("flowy", n, -7.0),
        ions("ions", s * n, -7.0), residual("residual_history", 2 * rows, -7.0),
        correction("correction_history", 2 * rows, -7.0);
    tilt.fill_from(in, 1.5);
    twist.fill_from(in, 0.5);
    const bool histories = (in.byte() & 1) == 0;
    Guarded<uint8_t> report("report", sizeof(norvane_equilibrium_report), 0x5a);

    const int32_t status = norvane_equilibrium(
        g_nodes.data(), voltage.data(), g_method.data(), g_start_given.data(),
        with_start_voltage ? start_voltage.data() : nullptr, step.data(), min_step.data(),
        with_settle ? settle.data() : nullptr, settle_tolerance.data(), cell.thickness.data(),
        cell.elastic.data(), cell.viscosity.data(), cell.dielectric.data(), cell.flexo.data(),
        cell.anchoring.data(), cell.easy.data(), cell.reserved.data(), cell.wall.data(),
        drive_x.data(), drive_y.data(), g_species.data(), sc.density.data(), sc.mobility.data(),
        sc.diffusion.data(), sc.charge.data(), sc.surface.data(),
        (starts & 1) ? start_flowx.data() : nullptr, (starts & 2) ? start_ions.data() : nullptr,
        tilt.data(), twist.data(), volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(),
        ions.data(), g_passes.data(), sc.tolerance.data(), min_dt.data(), sc.change.data(),
        sc.weight.data(), g_length.data(), histories ? residual.data() : nullptr,
        histories ? correction.data() : nullptr,
        reinterpret_cast<norvane_equilibrium_report*>(report.data()));

    auto positive = [](double x) { return x > 0.0 && std::isfinite(x); };
    const bool must_refuse =
        nodes < 2 || species < 0 || passes < 1 || method < 0 || method > 3 || length < 0 ||
        !positive(step[0]) || !positive(min_step[0]) || !positive(settle_tolerance[0]) ||
        (with_settle && !positive(settle[0])) || !std::isfinite(voltage[0]) ||
        (with_start_voltage && !std::isfinite(start_voltage[0]));
    if (must_refuse && status != NORVANE_REFUSED) fuzz::fault("not refused", "norvane_equilibrium");
    if (status != NORVANE_REFUSED && status != NORVANE_DONE) {
        fuzz::fault("an unknown status", "norvane_equilibrium");
    }
    const bool refused = status == NORVANE_REFUSED;
    for (Guarded<int32_t>* a : {&g_nodes, &g_species, &g_passes, &g_method, &g_length,
                                &g_start_given}) {
        a->check(true);
    }
    for (Guarded<double>* a : {&voltage, &step, &min_step, &settle, &settle_tolerance,
                               &start_voltage, &min_dt, &drive_x, &drive_y, &start_flowx,
                               &start_ions}) {
        a->check(true);
    }
    for (Guarded<double>* a : cell.all()) a->check(true);
    for (Guarded<double>* a : sc.all()) a->check(true);
    for (Guarded<double>* a : {&tilt, &twist, &volt_ac, &volt_dc, &flowx, &flowy, &ions,
                               &residual, &correction}) {
        a->check(refused || a->size() == 0 ||
                 ((a == &residual || a == &correction) && !histories));
    }
    report.check(refused);
    if (!refused) {
        const auto* r = reinterpret_cast<const norvane_equilibrium_report*>(report.data());
        if (r->method < NORVANE_METHOD_CONTINUATION ||
            r->method > NORVANE_METHOD_CONTINUATION_RELAXATION || r->note_count < 0 ||
            r->note_count > 5 || r->solves < 1) {
            fuzz::fault("a report no path gives", "report");
        }
    }
    if (fuzz::verbose()) {
        std::fprintf(stderr,
                     "norvane_equilibrium N=%d species=%d max_passes=%d method=%d V=%g step=%g "
                     "settle=%g min_dt=%g: %s\n",
                     nodes, species, passes, method, voltage[0], step[0],
                     with_settle ? settle[0] : -1.0, min_dt[0], refused ? "refused" : "done");
    }
    return 0;
}

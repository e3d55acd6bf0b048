// Fuzz target of norvane_equilibrium: every argument from the fuzzer's bytes,
// every array between guard regions. Checks after the call: no access outside
// the element counts, the read-only arrays unchanged, a call refused for its
// counts or controls refused, a refused call writing nothing (the report
// included), and a finished one reporting a path and a note count it can
// have. Voltages, steps and settle times are drawn so that a ramp takes tens
// of steps and a relaxation tens of instants; a longer ramp that the library
// would carry out has its step widened to 64 whole steps, and the step floor
// is drawn against the relaxation's longest interval, so that no input makes
// more than a few thousand solves. A ramp too long to be carried out must be
// refused.

#include "fuzz_host.h"
#include "norvane.h"

using fuzz::count_of;
using fuzz::Guarded;

namespace {

// Decay time of the slowest tilt mode of the cell, s, as the library's
// relaxation reckons it: rotational viscosity over K times the square of the
// lowest wave number, which weak anchoring lowers below pi / d.
double relaxation_time(fuzz::CellArrays& cell) {
    constexpr double kPi = 3.14159265358979323846;
    const double d = cell.thickness[0];
    const double gamma1 = cell.viscosity[2] - cell.viscosity[1];
    const double k =
        (cell.easy[0] + cell.easy[1]) / 2.0 > 0.25 * kPi ? cell.elastic[0] : cell.elastic[2];
    const double w[2] = {cell.anchoring[0], cell.anchoring[1]};
    auto phase = [k](double a, double q) { return a == 0.0 ? 0.5 * kPi : std::atan(a / (k * q)); };
    auto f = [&](double q) { return q * d - phase(w[0], q) - phase(w[1], q); };
    double lo = 1e-12 / d, hi = kPi / d;
    if (!(f(hi) <= 0.0)) {
        for (int it = 0; it < 200; ++it) {
            const double mid = 0.5 * (lo + hi);
            (f(mid) > 0.0 ? hi : lo) = mid;
        }
        hi = 0.5 * (lo + hi);
    }
    return gamma1 / (k * hi * hi);
}

}  // namespace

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
    // A ramp of more than kRampSteps whole steps (a step drawn at a thousandth
    // of its scale, a voltage at a thousandfold) makes thousands of static
    // solves, seconds under the sanitizers, and reaches no code that a ramp
    // of tens of steps does not: its step is widened to span / kRampSteps. A
    // ramp the library refuses for its length (more than 10^7 steps) is left
    // as drawn (and must be refused), and so is every step that is not
    // positive and finite.
    constexpr double kRampSteps = 64.0, kMaxRampSteps = 1e7;
    const double span =
        std::fabs(voltage[0] - (with_start_voltage ? start_voltage[0] : 0.0));
    if (step[0] > 0.0 && std::isfinite(step[0]) && std::isfinite(span) &&
        span / step[0] > kRampSteps && span / step[0] <= kMaxRampSteps) {
        step[0] = span / kRampSteps;
        step.snapshot();
    }
    // The step floor's byte comes here; its value is drawn against the
    // relaxation's longest interval, which the cell below decides.
    const uint8_t floor_byte = in.byte();
    fuzz::CellArrays cell(in);
    // A relaxation splits an interval down to min_dt. With a settle time its
    // one run has intervals of at most half of it; without, the last of its
    // runs spans 30 * 4^6 relaxation times in intervals that double, the
    // longest half of that. A floor drawn against a fixed time instead would
    // let a thick or weakly anchored cell (a relaxation time of hours) take
    // millions of steps at the floor.
    const double longest = with_settle && std::isfinite(settle[0]) && settle[0] > 0.0
                               ? 0.5 * settle[0]
                               : 0.5 * 30.0 * 4096.0 * relaxation_time(cell);
    fuzz::Input floor_in(&floor_byte, 1);
    Guarded<double> min_dt("min_dt", 1,
                           fuzz::step_floor(floor_in, std::isfinite(longest) ? longest : 1e-3));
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

    if (fuzz::verbose()) {
        // Before the call as well, for an input that does not return.
        std::fprintf(stderr,
                     "norvane_equilibrium N=%d species=%d max_passes=%d method=%d V=%g "
                     "start=%g step=%g min_step=%g settle=%g tolerance=%g min_dt=%g "
                     "change=%g thickness=%g K=%g,%g,%g eps=%g,%g flexo=%g anchoring=%g,%g "
                     "easy=%g,%g twist=%g,%g ...\n",
                     nodes, species, passes, method, voltage[0],
                     with_start_voltage ? start_voltage[0] : 0.0, step[0], min_step[0],
                     with_settle ? settle[0] : -1.0, sc.tolerance[0], min_dt[0], sc.change[0],
                     cell.thickness[0], cell.elastic[0], cell.elastic[1], cell.elastic[2],
                     cell.dielectric[0], cell.dielectric[1], cell.flexo[0], cell.anchoring[0],
                     cell.anchoring[1], cell.easy[0], cell.easy[1], cell.wall[0], cell.wall[1]);
    }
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
        (with_start_voltage && !std::isfinite(start_voltage[0])) ||
        (method == NORVANE_METHOD_CONTINUATION && !(span / step[0] <= kMaxRampSteps));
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

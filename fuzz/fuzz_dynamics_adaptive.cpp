// Fuzz target of lcd_dynamics_adaptive: the arguments of lcd_dynamics decoded
// as its own target decodes them, then a step budget, a point at which the
// progress callback cancels and per-instant DC offsets (or none); one instant
// in four is made open-circuit (a negative flag). Checks after the call: no
// access outside the element counts, the read-only arrays unchanged, a result
// from 0 to 4, a refused call (the refusals of lcd_dynamics, and the controls
// outside the bounds of the header) returning 1 and
// writing nothing, and a run cut short by its budget or by the callback
// leaving every instant it did not reach as the host gave it, with pass count
// 0. For some inputs with an open-circuit instant the call is made again with
// other voltages on those instants, which are not read: every output must be
// the same, bit for bit.

#include <vector>

#include "fuzz_host.h"
#include "norvane.h"

using fuzz::count_of;
using fuzz::Guarded;

namespace {
struct Cancel {
    int64_t at = 0;  // steps after which the callback cancels; 0: never
    int64_t calls = 0;
};
int32_t progress(double, int64_t steps, void* user) {
    Cancel* c = static_cast<Cancel*>(user);
    ++c->calls;
    return c->at > 0 && steps >= c->at ? 1 : 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t nodes = in.nodes();
    const int32_t instants = in.in_range(-2, 5);  // up to 5 instants
    const int32_t species = in.in_range(-2, 3);
    const int32_t passes = in.pass_limit();
    const int32_t flow_on = in.in_range(-1, 2), flow_y_on = in.in_range(-1, 2);
    const size_t n = count_of(nodes), m = count_of(instants), s = count_of(species);

    Guarded<int32_t> g_nodes("nodes", 1, nodes), g_instants("instants", 1, instants),
        g_species("species_count", 1, species), g_passes("max_passes", 1, passes),
        g_flow("flow", 1, flow_on), g_flow_y("flow_y", 1, flow_y_on);

    Guarded<double> times("times", m, 0.0);
    const fuzz::Instants series = fuzz::decode_times(in, times, m);
    const bool advancing = series.advancing;
    times.snapshot();
    Guarded<double> min_dt("min_dt", 1, fuzz::step_floor(in, series.largest));

    Guarded<double> voltages("voltages", m, 0.0), ac_flags("ac_flags", m, 0.0),
        drive_x("drive_x", m, 0.0), drive_y("drive_y", m, 0.0);
    voltages.fill_from(in, 2.0, m);
    ac_flags.fill_from(in, 1.0, m);
    bool any_open = false;
    for (size_t c = 0; c < m; ++c) {
        if (in.byte() % 4 == 0) ac_flags[c] = -1.0;
        if (ac_flags[c] < 0.0) any_open = true;
    }
    ac_flags.snapshot();
    drive_x.fill_from(in, 10.0, m);
    drive_y.fill_from(in, 10.0, m);

    fuzz::CellArrays cell(in);
    fuzz::SpeciesAndControls sc(in, s);

    const size_t mn = m * n;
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

    // The arguments beyond those of lcd_dynamics.
    const int64_t budget = in.in_range(-2, 300);
    Cancel cancel;
    cancel.at = in.in_range(0, 40);
    const bool with_offsets = in.byte() % 2 == 0;
    Guarded<double> offsets("dc_offsets", m, 0.0);
    offsets.fill_from(in, 1.0, m);
    Guarded<int64_t> g_budget("max_steps", 1, budget);

    // The profiles as the host gave them, for the instants a cut-short run
    // leaves alone.
    const std::vector<double> tilt_in(tilt.data(), tilt.data() + mn);
    const std::vector<double> flowx_in(flowx.data(), flowx.data() + mn);
    const std::vector<double> twist_in(twist.data(), twist.data() + mn);
    const std::vector<double> volt_ac_in(volt_ac.data(), volt_ac.data() + mn);
    const std::vector<double> volt_dc_in(volt_dc.data(), volt_dc.data() + mn);
    const std::vector<double> flowy_in(flowy.data(), flowy.data() + mn);

    if (fuzz::verbose()) {
        std::fprintf(stderr, "calling: N=%d M=%d min_dt=%g rtol=%g tol=%g passes=%d budget=%lld:",
                     nodes, instants, min_dt[0], sc.change[0], sc.tolerance[0], passes,
                     static_cast<long long>(budget));
        for (size_t c = 0; c < m; ++c)
            std::fprintf(stderr, " t=%g v=%g ac=%g off=%g", times[c], voltages[c], ac_flags[c],
                         offsets[c]);
        std::fprintf(stderr, "\n");
    }
    const int32_t rc = lcd_dynamics_adaptive(
        g_nodes.data(), g_instants.data(), times.data(), voltages.data(), ac_flags.data(),
        cell.thickness.data(), cell.elastic.data(), cell.viscosity.data(), g_flow.data(),
        g_flow_y.data(), cell.dielectric.data(), cell.flexo.data(), cell.anchoring.data(),
        cell.easy.data(), cell.reserved.data(), cell.wall.data(), drive_x.data(), drive_y.data(),
        g_species.data(), sc.density.data(), sc.mobility.data(), sc.diffusion.data(),
        sc.charge.data(), sc.surface.data(), z.data(), dz.data(), tilt.data(), twist.data(),
        volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(), ions.data(),
        surface_out.data(), g_passes.data(), sc.tolerance.data(), min_dt.data(),
        sc.change.data(), sc.weight.data(), pass_counts.data(), g_budget.data(), progress,
        &cancel, with_offsets ? offsets.data() : nullptr);

    if (any_open && rc != NORVANE_REFUSED && in.byte() % 4 == 0) {
        // The same call with other voltages on the open-circuit instants.
        std::vector<double> v2(voltages.data(), voltages.data() + m);
        for (size_t c = 0; c < m; ++c)
            if (ac_flags[c] < 0.0) v2[c] = std::isnan(v2[c]) ? 1.0 : -2.0 * v2[c] + 3.0;
        std::vector<double> out[8];
        const Guarded<double>* arrays[8] = {&tilt, &twist, &volt_ac, &volt_dc,
                                            &flowx, &flowy, &ions, &surface_out};
        const size_t sizes[8] = {mn, mn, mn, mn, mn, mn, s * mn, s * m * 2};
        std::vector<double> again[8];
        for (int a = 0; a < 8; ++a) {
            const double* p = const_cast<Guarded<double>*>(arrays[a])->data();
            again[a].assign(p, p + sizes[a]);
        }
        // Host profiles as before the first call.
        again[0] = tilt_in;
        again[4] = flowx_in;
        std::copy(twist_in.begin(), twist_in.end(), again[1].begin());
        std::copy(volt_ac_in.begin(), volt_ac_in.end(), again[2].begin());
        std::copy(volt_dc_in.begin(), volt_dc_in.end(), again[3].begin());
        std::copy(flowy_in.begin(), flowy_in.end(), again[5].begin());
        for (int a = 0; a < 8; ++a) out[a] = again[a];
        std::vector<int32_t> passes2(m, -7);
        std::vector<double> z2(n), dz2(n);
        Cancel cancel2;
        cancel2.at = cancel.at;
        const int32_t rc2 = lcd_dynamics_adaptive(
            g_nodes.data(), g_instants.data(), times.data(), v2.data(), ac_flags.data(),
            cell.thickness.data(), cell.elastic.data(), cell.viscosity.data(), g_flow.data(),
            g_flow_y.data(), cell.dielectric.data(), cell.flexo.data(), cell.anchoring.data(),
            cell.easy.data(), cell.reserved.data(), cell.wall.data(), drive_x.data(),
            drive_y.data(), g_species.data(), sc.density.data(), sc.mobility.data(),
            sc.diffusion.data(), sc.charge.data(), sc.surface.data(), z2.data(), dz2.data(),
            out[0].data(), out[1].data(), out[2].data(), out[3].data(), out[4].data(),
            out[5].data(), s ? out[6].data() : nullptr, s ? out[7].data() : nullptr,
            g_passes.data(), sc.tolerance.data(), min_dt.data(), sc.change.data(),
            sc.weight.data(), passes2.data(), g_budget.data(), progress, &cancel2,
            with_offsets ? offsets.data() : nullptr);
        if (rc2 != rc) fuzz::fault("the voltage of an open-circuit instant was read", "result");
        for (int a = 0; a < 8; ++a) {
            const double* p = const_cast<Guarded<double>*>(arrays[a])->data();
            if (sizes[a] && std::memcmp(p, out[a].data(), sizes[a] * sizeof(double)) != 0)
                fuzz::fault("the voltage of an open-circuit instant was read", "outputs");
        }
        if (std::memcmp(pass_counts.data(), passes2.data(), m * sizeof(int32_t)) != 0)
            fuzz::fault("the voltage of an open-circuit instant was read", "pass_counts");
    }

    bool endless = false;  // an advancing interval of infinite length
    double span = 0.0;     // the advancing intervals together
    for (size_t c = 1; c < m; ++c) {
        if (!(times[c] > times[c - 1])) continue;
        if (std::isinf(times[c] - times[c - 1])) endless = true;
        span += times[c] - times[c - 1];
    }
    // The refusals of lcd_dynamics, and the controls the header bounds.
    const double tol = sc.tolerance[0], rtol = sc.change[0];
    const bool controls_refused =
        !(tol > 0.0) || std::isinf(tol) ||
        (advancing && (!(rtol >= NORVANE_MIN_RTOL && rtol <= NORVANE_MAX_RTOL) ||
                       !(span / min_dt[0] <= NORVANE_MAX_FLOOR_STEPS)));
    const bool refused = nodes < 2 || instants < 1 || species < 0 ||
                         (advancing && !(min_dt[0] > 0.0)) || endless || controls_refused;
    for (Guarded<int32_t>* a : {&g_nodes, &g_instants, &g_species, &g_passes, &g_flow, &g_flow_y}) {
        a->check(true);
    }
    g_budget.check(true);
    for (Guarded<double>* a :
         {&times, &min_dt, &voltages, &ac_flags, &drive_x, &drive_y, &offsets}) {
        a->check(true);
    }
    for (Guarded<double>* a : cell.all()) a->check(true);
    for (Guarded<double>* a : sc.all()) a->check(true);
    for (Guarded<double>* a :
         {&z, &dz, &tilt, &twist, &volt_ac, &volt_dc, &flowx, &flowy, &ions, &surface_out}) {
        a->check(refused);
    }
    pass_counts.check(refused);
    if (rc < 0 || rc > 4) fuzz::fault("result outside 0 … 4", "return value");
    // (A call that is not refused may still return 1 when memory runs out.)
    if (refused && rc != NORVANE_REFUSED) fuzz::fault("a refused call not reported", "result");
    if (rc == NORVANE_STEP_BUDGET || rc == NORVANE_CANCELLED) {
        for (size_t c = 0; c < m; ++c) {
            if (pass_counts[c] != 0) continue;
            for (size_t i = 0; i < n; ++i) {
                const size_t x = c * n + i;
                if (std::memcmp(&tilt[x], &tilt_in[x], sizeof(double)) != 0 ||
                    std::memcmp(&flowx[x], &flowx_in[x], sizeof(double)) != 0) {
                    fuzz::fault("an instant not reached was written", "tilt/flowx");
                }
            }
        }
    }
    if (fuzz::verbose()) {
        std::fprintf(stderr,
                     "lcd_dynamics_adaptive N=%d M=%d species=%d max_passes=%d flow=%d,%d "
                     "min_dt=%g rtol=%g budget=%lld cancel=%lld offsets=%d result=%d:",
                     nodes, instants, species, passes, flow_on, flow_y_on, min_dt[0], sc.change[0],
                     static_cast<long long>(budget), static_cast<long long>(cancel.at),
                     with_offsets ? 1 : 0, rc);
        for (size_t c = 0; c < m; ++c) {
            std::fprintf(stderr, " t=%g passes=%d", times[c], pass_counts[c]);
        }
        std::fprintf(stderr, "\n");
    }
    return 0;
}

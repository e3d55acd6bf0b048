// Fuzz target of lcd_dynamics and lcd_dynamics_progress: every argument from
// the fuzzer's bytes, every array between guard regions. The instants repeat,
// advance, go backwards or jump to hostile values. Checks after the call: no
// access outside the element counts, the read-only arrays unchanged, and a
// refused call (fewer than 2 nodes, no instant, a negative species count, an
// advancing instant without a positive step floor, an advancing interval of
// infinite length) writing nothing.
//
// The last byte read chooses the entry point (past the end it reads 0, so an
// input made for lcd_dynamics alone keeps its meaning): lcd_dynamics, or
// lcd_dynamics_progress with no callback, with one that cancels at a call the
// fuzzer chooses, or with one that never cancels. Of the progress runs it
// checks besides: the status (refused exactly when lcd_dynamics refuses,
// cancelled exactly when the callback returned non-zero), no callback after
// the one that cancelled, step counts that start at 0 or 1 and grow by at
// most one a call, and a cancelled run leaving its last instant as the host
// gave it with pass count 0. A run whose callback never cancelled is
// compared bit for bit with lcd_dynamics on the same input.

#include <utility>

#include "fuzz_host.h"
#include "norvane.h"

using fuzz::count_of;
using fuzz::Guarded;

namespace {

enum class Call { plain, progress_null, progress_cancel, progress_watch };

// What the progress callback saw, and when it answers non-zero.
struct Watcher {
    int64_t cancel_at = -1;  // the call (from 0) that cancels; -1: none
    int32_t answer = 1;      // the non-zero value it then returns
    int64_t calls = 0;
    int64_t last_steps = 0;
    bool cancelled = false;     // a non-zero answer was given
    bool after_cancel = false;  // called again after it
    bool bad_steps = false;     // a step count that went back or jumped
};

int32_t watch(double /*time*/, int64_t steps, void* user) {
    Watcher& w = *static_cast<Watcher*>(user);
    if (w.cancelled) w.after_cancel = true;
    // Counted per accepted interval: unchanged after a static solve, one more
    // after an interval.
    if (steps < w.last_steps || steps > w.last_steps + 1) w.bad_steps = true;
    w.last_steps = steps;
    const bool cancel = w.calls == w.cancel_at;
    ++w.calls;
    if (cancel) {
        w.cancelled = true;
        return w.answer;
    }
    return 0;
}

template <class T>
std::vector<T> image(Guarded<T>& a) {
    return std::vector<T>(a.data(), a.data() + a.size());
}

template <class T>
bool same_bits(const T* a, const T* b, size_t count) {
    return count == 0 || std::memcmp(a, b, count * sizeof(T)) == 0;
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

    // The entry point, read after every other byte.
    const size_t chosen_at = in.consumed();
    const uint8_t choice = in.byte();
    const Call call = static_cast<Call>(choice % 4);
    Watcher watcher;
    if (call == Call::progress_cancel) {
        watcher.cancel_at = in.byte() % 32;  // up to ~30 intervals a series
        static const int32_t answers[] = {1, -1, 2147483647, -2147483647 - 1};
        watcher.answer = answers[(choice / 4) % 4];
    }

    // The host's in/out profiles as given, for the checks of a progress run.
    const std::vector<double> start_tilt = image(tilt), start_twist = image(twist),
                              start_ac = image(volt_ac), start_dc = image(volt_dc),
                              start_flowx = image(flowx), start_flowy = image(flowy),
                              start_ions = image(ions), start_surface = image(surface_out);

    // Either entry point on the input's arguments, with the in/out and out
    // arrays passed in, so that a reference run can be made on copies.
    auto run = [&](bool progress, double* tl, double* tw, double* ac, double* dc, double* fx,
                   double* fy, double* io, double* so, double* zz, double* dzz, int32_t* pc,
                   norvane_progress cb, void* user) -> int32_t {
        if (!progress) {
            lcd_dynamics(g_nodes.data(), g_instants.data(), times.data(), voltages.data(),
                         ac_flags.data(), cell.thickness.data(), cell.elastic.data(),
                         cell.viscosity.data(), g_flow.data(), g_flow_y.data(),
                         cell.dielectric.data(), cell.flexo.data(), cell.anchoring.data(),
                         cell.easy.data(), cell.reserved.data(), cell.wall.data(), drive_x.data(),
                         drive_y.data(), g_species.data(), sc.density.data(), sc.mobility.data(),
                         sc.diffusion.data(), sc.charge.data(), sc.surface.data(), zz, dzz, tl, tw,
                         ac, dc, fx, fy, io, so, g_passes.data(), sc.tolerance.data(),
                         min_dt.data(), sc.change.data(), sc.weight.data(), pc);
            return -1;
        }
        return lcd_dynamics_progress(
            g_nodes.data(), g_instants.data(), times.data(), voltages.data(), ac_flags.data(),
            cell.thickness.data(), cell.elastic.data(), cell.viscosity.data(), g_flow.data(),
            g_flow_y.data(), cell.dielectric.data(), cell.flexo.data(), cell.anchoring.data(),
            cell.easy.data(), cell.reserved.data(), cell.wall.data(), drive_x.data(),
            drive_y.data(), g_species.data(), sc.density.data(), sc.mobility.data(),
            sc.diffusion.data(), sc.charge.data(), sc.surface.data(), zz, dzz, tl, tw, ac, dc, fx,
            fy, io, so, g_passes.data(), sc.tolerance.data(), min_dt.data(), sc.change.data(),
            sc.weight.data(), pc, cb, user);
    };
    const bool with_callback = call == Call::progress_cancel || call == Call::progress_watch;
    const int32_t status =
        run(call != Call::plain, tilt.data(), twist.data(), volt_ac.data(), volt_dc.data(),
            flowx.data(), flowy.data(), ions.data(), surface_out.data(), z.data(), dz.data(),
            pass_counts.data(), with_callback ? watch : nullptr,
            with_callback ? &watcher : nullptr);

    bool endless = false;  // an advancing interval of infinite length
    for (size_t c = 1; c < m; ++c) {
        if (times[c] > times[c - 1] && std::isinf(times[c] - times[c - 1])) endless = true;
    }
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
        a->check(refused);
    }
    pass_counts.check(refused);

    if (call != Call::plain) {
        const char* name = "lcd_dynamics_progress";
        if (refused != (status == NORVANE_REFUSED)) {
            fuzz::fault("refusal not as lcd_dynamics", name);
        }
        if (status != NORVANE_REFUSED && status != NORVANE_DONE && status != NORVANE_CANCELLED) {
            fuzz::fault("an unknown status", name);
        }
        if (refused && watcher.calls != 0) fuzz::fault("a refused call called back", name);
        if ((status == NORVANE_CANCELLED) != watcher.cancelled) {
            fuzz::fault("cancelled not exactly when the callback asked", name);
        }
        if (watcher.after_cancel) fuzz::fault("called back after cancelling", name);
        if (watcher.bad_steps) fuzz::fault("a step count that went back or jumped", name);
    }
    if (status == NORVANE_CANCELLED) {
        // The instant under way and those after it keep the host's values.
        const size_t c = m - 1;
        bool kept = pass_counts[c] == 0;
        const std::pair<Guarded<double>*, const std::vector<double>*> profiles[] = {
            {&tilt, &start_tilt},       {&twist, &start_twist}, {&volt_ac, &start_ac},
            {&volt_dc, &start_dc},      {&flowx, &start_flowx}, {&flowy, &start_flowy}};
        for (const auto& p : profiles) {
            kept = kept && same_bits(p.first->data() + c * n, p.second->data() + c * n, n);
        }
        for (size_t k = 0; k < s; ++k) {
            kept = kept && same_bits(ions.data() + (k * m + c) * n,
                                     start_ions.data() + (k * m + c) * n, n) &&
                   same_bits(surface_out.data() + (k * m + c) * 2,
                             start_surface.data() + (k * m + c) * 2, 2);
        }
        if (!kept) fuzz::fault("a cancelled run wrote its last instant", "lcd_dynamics_progress");
    }
    if (with_callback && !watcher.cancelled && !refused) {
        // The callback only observes: lcd_dynamics on copies of the host's
        // arrays gives the same numbers bit for bit.
        std::vector<double> r_tilt = start_tilt, r_twist = start_twist, r_ac = start_ac,
                            r_dc = start_dc, r_flowx = start_flowx, r_flowy = start_flowy,
                            r_ions = start_ions, r_surface = start_surface;
        std::vector<double> r_z(n, -7.0), r_dz(n, -7.0);
        std::vector<int32_t> r_passes(m, -7);
        r_ions.push_back(0.0);  // never empty: a real address for no species
        r_surface.push_back(0.0);
        run(false, r_tilt.data(), r_twist.data(), r_ac.data(), r_dc.data(), r_flowx.data(),
            r_flowy.data(), r_ions.data(), r_surface.data(), r_z.data(), r_dz.data(),
            r_passes.data(), nullptr, nullptr);
        const bool same =
            same_bits(tilt.data(), r_tilt.data(), mn) &&
            same_bits(twist.data(), r_twist.data(), mn) &&
            same_bits(volt_ac.data(), r_ac.data(), mn) &&
            same_bits(volt_dc.data(), r_dc.data(), mn) &&
            same_bits(flowx.data(), r_flowx.data(), mn) &&
            same_bits(flowy.data(), r_flowy.data(), mn) &&
            same_bits(ions.data(), r_ions.data(), s * mn) &&
            same_bits(surface_out.data(), r_surface.data(), s * m * 2) &&
            same_bits(z.data(), r_z.data(), n) && same_bits(dz.data(), r_dz.data(), n) &&
            same_bits(pass_counts.data(), r_passes.data(), m);
        if (!same) {
            fuzz::fault("a run never cancelled differs from lcd_dynamics",
                        "lcd_dynamics_progress");
        }
    }
    if (fuzz::verbose()) {
        std::fprintf(stderr,
                     "lcd_dynamics N=%d M=%d species=%d max_passes=%d flow=%d,%d min_dt=%g "
                     "change=%g%s call=%d status=%d callbacks=%lld%s bytes=%zu:",
                     nodes, instants, species, passes, flow_on, flow_y_on, min_dt[0], sc.change[0],
                     refused ? " (refused)" : "", static_cast<int>(call), status,
                     static_cast<long long>(watcher.calls), watcher.cancelled ? " cancelled" : "",
                     chosen_at);
        for (size_t c = 0; c < m; ++c) {
            std::fprintf(stderr, " t=%g passes=%d", times[c], pass_counts[c]);
        }
        std::fprintf(stderr, "\n");
    }
    return 0;
}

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t nodes = in.nodes();
    const int32_t instants = in.in_range(-2, 8);
    const int32_t species = in.in_range(-2, 3);
    const int32_t passes = in.in_range(-5, 50);
    const int32_t flow_on = in.in_range(-1, 2), flow_y_on = in.in_range(-1, 2);
    const size_t n = count_of(nodes), m = count_of(instants), s = count_of(species);

    Guarded<int32_t> g_nodes("nodes", 1, nodes), g_instants("instants", 1, instants),
        g_species("species_count", 1, species), g_passes("max_passes", 1, passes),
        g_flow("flow", 1, flow_on), g_flow_y("flow_y", 1, flow_y_on);

    // Instants: a hostile or plausible start, then repeats, advances by a
    // plausible (or hostile) interval, or jumps to a hostile time.
    Guarded<double> times("times", m, 0.0);
    bool advancing = false;
    double largest = 0.0;
    for (size_t c = 0; c < m; ++c) {
        if (c == 0) {
            times[c] = in.value(0.0);
            continue;
        }
        const int kind = in.byte() % 16;
        if (kind < 4) {
            times[c] = times[c - 1];
        } else if (kind < 12) {
            times[c] = times[c - 1] + in.value(2e-4);
        } else {
            times[c] = in.value(1e-3);
        }
        if (times[c] > times[c - 1]) {
            advancing = true;
            const double step = times[c] - times[c - 1];
            if (std::isfinite(step) && step > largest) largest = step;
        }
    }
    times.snapshot();
    Guarded<double> min_dt("min_dt", 1, fuzz::step_floor(in, largest));

    Guarded<double> voltages("voltages", m, 0.0), ac_flags("ac_flags", m, 0.0),
        drive_x("drive_x", m, 0.0), drive_y("drive_y", m, 0.0);
    voltages.fill_from(in, 2.0, m);
    ac_flags.fill_from(in, 1.0, m);
    drive_x.fill_from(in, 10.0, m);
    drive_y.fill_from(in, 10.0, m);

    Guarded<double> thickness("thickness", 1, 0.0), elastic("elastic", 3, 0.0),
        viscosity("viscosity", 6, 0.0), dielectric("dielectric", 2, 0.0), flexo("flexo", 2, 0.0),
        anchoring("anchoring", 2, 0.0), easy("easy_tilt", 2, 0.0), reserved("reserved", 2, 0.0),
        wall("wall_twist", 2, 0.0), density("density", s, 0.0), mobility("mobility", s, 0.0),
        diffusion("diffusion", s, 0.0), charge("charge", s, 0.0), surface("surface", 2 * s, 0.0),
        tolerance("tolerance", 1, 0.0), change("change_tolerance", 1, 0.0),
        weight("weight", 1, 0.0);
    thickness.fill_from(in, 5e-6);
    elastic[0] = in.value(6.4e-12);
    elastic[1] = in.value(3e-12);
    elastic[2] = in.value(1e-11);
    elastic.snapshot();
    const double leslie[6] = {-0.006, -0.0812, -0.0036, 0.0652, 0.064, 0.0};
    for (int i = 0; i < 6; ++i) viscosity[i] = in.value(leslie[i]);
    viscosity.snapshot();
    dielectric[0] = in.value(7.0);
    dielectric[1] = in.value(11.0);
    dielectric.snapshot();
    flexo.fill_from(in, 1e-11);
    anchoring.fill_from(in, 1e-4);
    easy.fill_from(in, 1.52);
    reserved.fill_from(in, 1.0);
    wall[0] = in.value(0.1);
    wall[1] = in.value(1.5707963267948966);
    wall.snapshot();
    density.fill_from(in, 0.05);
    mobility.fill_from(in, 1e-9);
    diffusion.fill_from(in, 2.5e-11);
    charge.fill_from(in, 1.0);
    surface.fill_from(in, 0.01);
    tolerance.fill_from(in, 1e-9);
    change.fill_from(in, 1e-4);
    weight.fill_from(in, 1.0);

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

    lcd_dynamics(g_nodes.data(), g_instants.data(), times.data(), voltages.data(),
                 ac_flags.data(), thickness.data(), elastic.data(), viscosity.data(),
                 g_flow.data(), g_flow_y.data(), dielectric.data(), flexo.data(),
                 anchoring.data(), easy.data(), reserved.data(), wall.data(), drive_x.data(),
                 drive_y.data(), g_species.data(), density.data(), mobility.data(),
                 diffusion.data(), charge.data(), surface.data(), z.data(), dz.data(),
                 tilt.data(), twist.data(), volt_ac.data(), volt_dc.data(), flowx.data(),
                 flowy.data(), ions.data(), surface_out.data(), g_passes.data(),
                 tolerance.data(), min_dt.data(), change.data(), weight.data(),
                 pass_counts.data());

    bool endless = false;  // an advancing interval of infinite length
    for (size_t c = 1; c < m; ++c) {
        if (times[c] > times[c - 1] && std::isinf(times[c] - times[c - 1])) endless = true;
    }
    const bool refused = nodes < 2 || instants < 1 || species < 0 ||
                         (advancing && !(min_dt[0] > 0.0)) || endless;
    for (Guarded<int32_t>* a : {&g_nodes, &g_instants, &g_species, &g_passes, &g_flow, &g_flow_y}) {
        a->check(true);
    }
    for (Guarded<double>* a :
         {&times, &min_dt, &voltages, &ac_flags, &drive_x, &drive_y, &thickness, &elastic,
          &viscosity, &dielectric, &flexo, &anchoring, &easy, &reserved, &wall, &density,
          &mobility, &diffusion, &charge, &surface, &tolerance, &change, &weight}) {
        a->check(true);
    }
    for (Guarded<double>* a :
         {&z, &dz, &tilt, &twist, &volt_ac, &volt_dc, &flowx, &flowy, &ions, &surface_out}) {
        a->check(refused);
    }
    pass_counts.check(refused);
    if (fuzz::verbose()) {
        std::fprintf(stderr,
                     "lcd_dynamics N=%d M=%d species=%d max_passes=%d flow=%d,%d min_dt=%g "
                     "change=%g%s:",
                     nodes, instants, species, passes, flow_on, flow_y_on, min_dt[0], change[0],
                     refused ? " (refused)" : "");
        for (size_t c = 0; c < m; ++c) {
            std::fprintf(stderr, " t=%g passes=%d", times[c], pass_counts[c]);
        }
        std::fprintf(stderr, "\n");
    }
    return 0;
}

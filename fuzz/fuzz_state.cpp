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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t nodes = in.nodes();
    const int32_t species = in.in_range(-2, 3);
    const int32_t passes = in.in_range(-5, 50);
    const size_t n = count_of(nodes), s = count_of(species), rows = count_of(passes);

    Guarded<int32_t> g_nodes("nodes", 1, nodes), g_species("species_count", 1, species),
        g_passes("max_passes", 1, passes);
    Guarded<double> dt("dt", 1, 0.0);
    dt.fill_from(in, 1e-4);
    const double interval = dt[0];
    Guarded<double> min_dt("min_dt", 1,
                           fuzz::step_floor(in, interval > 0.0 && std::isfinite(interval)
                                                    ? interval
                                                    : 0.0));
    Guarded<double> voltage("voltage", 1, 0.0), thickness("thickness", 1, 0.0),
        elastic("elastic", 3, 0.0), viscosity("viscosity", 6, 0.0),
        dielectric("dielectric", 2, 0.0), flexo("flexo", 2, 0.0), anchoring("anchoring", 2, 0.0),
        easy("easy_tilt", 2, 0.0), reserved("reserved", 2, 0.0), wall("wall_twist", 2, 0.0),
        drive_x("drive_x", 1, 0.0), drive_y("drive_y", 1, 0.0), density("density", s, 0.0),
        mobility("mobility", s, 0.0), diffusion("diffusion", s, 0.0), charge("charge", s, 0.0),
        surface("surface", 2 * s, 0.0), tolerance("tolerance", 1, 0.0),
        change("change_tolerance", 1, 0.0), weight("weight", 1, 0.0);
    voltage.fill_from(in, 2.0);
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
    drive_x.fill_from(in, 10.0);
    drive_y.fill_from(in, 10.0);
    density.fill_from(in, 0.05);
    mobility.fill_from(in, 1e-9);
    diffusion.fill_from(in, 2.5e-11);
    charge.fill_from(in, 1.0);
    surface.fill_from(in, 0.01);
    tolerance.fill_from(in, 1e-9);
    change.fill_from(in, 1e-4);
    weight.fill_from(in, 1.0);

    Guarded<double> tilt("tilt", n, 0.0), volt_ac("volt_ac", n, 0.0), volt_dc("volt_dc", n, 0.0),
        flowx("flowx", n, 0.0), flowy("flowy", n, -7.0), ions("ions", s * n, 0.0);
    tilt.fill_from(in, 1.5);
    volt_ac.fill_from(in, 0.5);
    volt_dc.fill_from(in, 0.5);
    flowx.fill_from(in, 1e-7);
    ions.fill_from(in, 0.05);
    const bool histories = (in.byte() & 1) == 0;
    Guarded<double> residual("residual_history", 2 * rows, -7.0),
        correction("correction_history", 2 * rows, -7.0);

    lcd_state(g_nodes.data(), dt.data(), voltage.data(), nullptr, thickness.data(),
              elastic.data(), viscosity.data(), nullptr, dielectric.data(), flexo.data(),
              anchoring.data(), easy.data(), reserved.data(), wall.data(), drive_x.data(),
              drive_y.data(), g_species.data(), density.data(), mobility.data(), diffusion.data(),
              charge.data(), surface.data(), nullptr, nullptr, tilt.data(), nullptr,
              volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(), ions.data(), nullptr,
              g_passes.data(), tolerance.data(), min_dt.data(), change.data(), weight.data(),
              histories ? residual.data() : nullptr, histories ? correction.data() : nullptr);

    const bool refused = nodes < 2 || species < 0 ||
                         (interval > 0.0 && (!(min_dt[0] > 0.0) || std::isinf(interval)));
    g_nodes.check(true);
    g_species.check(true);
    g_passes.check(true);
    for (Guarded<double>* a :
         {&dt, &min_dt, &voltage, &thickness, &elastic, &viscosity, &dielectric, &flexo,
          &anchoring, &easy, &reserved, &wall, &drive_x, &drive_y, &density, &mobility,
          &diffusion, &charge, &surface, &tolerance, &change, &weight, &flowx, &ions}) {
        a->check(true);
    }
    for (Guarded<double>* a : {&tilt, &volt_ac, &volt_dc, &flowy, &residual, &correction}) {
        a->check(refused || a->size() == 0 || ((a == &residual || a == &correction) && !histories));
    }
    if (fuzz::verbose()) {
        std::fprintf(stderr,
                     "lcd_state N=%d species=%d max_passes=%d dt=%g min_dt=%g change=%g%s: "
                     "tilt[0]=%g\n",
                     nodes, species, passes, interval, min_dt[0], change[0],
                     refused ? " (refused)" : "", n > 0 ? tilt[0] : 0.0);
    }
    return 0;
}

// Error-controlled dynamics entry point: the question of lcd_dynamics, with the
// time steps chosen by a local error estimate and the instants reported by
// interpolation.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/dynamics_refusal.h"
#include "api/held_results.h"
#include "include/norvane.h"
#include "integration/adaptive_series.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

namespace {

// The starting State of static instant c: the host's profile of that instant.
// Built on the undriven parameters, as lcd_dynamics builds them, then pointed
// at the call's own.
State* host_profile(size_t c, int64_t n, Parameters* undriven, Parameters* parameters,
                    Geometry* geometry, const double* const profile[6]) {
    // The constructor takes the undriven parameters because the ions, which the host gives no
    // profile for, get their starting values from them. The State is then pointed at the shared
    // parameters, which the walk works with.
    std::unique_ptr<State> s(new State(static_cast<uint64_t>(n), undriven, geometry));
    s->parameters = parameters;
    // Instants lie one after the other in each host array: with n = 5, instant 2 starts at element
    // 10.
    const int64_t base = static_cast<int64_t>(c) * n;
    // This order must match that of the profile array built in solve_adaptive, since the two are
    // paired by index alone. It is not the order of HeldResults::Arrays, which puts the flows
    // before the potentials.
    std::vector<double>* into[6] = {&s->tilt,  &s->twist,   &s->volt_ac,
                                    &s->volt_dc, &s->flowx, &s->flowy};
    for (int f = 0; f < 6; ++f)
        std::copy(profile[f] + base, profile[f] + base + n, into[f]->data());
    // Ownership passes to the caller with the raw pointer.
    return s.release();
}

// The host's profile arrays are both input and output: static instants read their starting
// profiles from them during the walk, so no result may be written there until the walk has
// returned.
int32_t solve_adaptive(const int32_t* nodes, const int32_t* instants, const double* times,
                       const double* voltages, const double* ac_flags, const double* thickness,
                       const double* elastic, const double* viscosity, const int32_t* flow,
                       const int32_t* flow_y, const double* dielectric, const double* flexo,
                       const double* anchoring, const double* easy_tilt, const double* reserved,
                       const double* wall_twist, const double* drive_x, const double* drive_y,
                       const int32_t* species_count, const double* density,
                       const double* mobility, const double* diffusion, const double* charge,
                       const double* surface, double* z, double* dz, double* tilt,
                       double* twist, double* volt_ac, double* volt_dc, double* flowx,
                       double* flowy, double* ions, double* surface_out,
                       const int32_t* max_passes, const double* tolerance, const double* min_dt,
                       const double* change_tolerance, int32_t* pass_counts,
                       const int64_t* max_steps, norvane_progress progress, void* user,
                       const double* dc_offsets) {
    // The order matters: the second check divides by min_dt and sums the advancing intervals, and
    // relies on the first having refused a floor that is not positive and any infinite interval. A
    // refusal leaves every host array as it was.
    if (dynamics_refused(nodes, instants, species_count, times, min_dt) ||
        adaptive_controls_refused(instants, times, tolerance, min_dt, change_tolerance))
        return NORVANE_REFUSED;
    const int64_t n = nodes[0];
    const int64_t m = instants[0];
    const size_t count = static_cast<size_t>(m);

    std::vector<double> t(times, times + m), v(voltages, voltages + m),
        ac(ac_flags, ac_flags + m), dx(drive_x, drive_x + m), dy(drive_y, drive_y + m);
    std::vector<double> offsets(count, 0.0);
    // A null dc_offsets leaves an offset of 0 at every instant.
    if (dc_offsets) offsets.assign(dc_offsets, dc_offsets + m);

    Geometry geometry(static_cast<uint64_t>(n), thickness[0]);
    // Every stage of the method is a fully implicit solve of the equations.
    const double implicit = 1.0;
    // The last argument is the place where lcd_dynamics passes the host's weight; here it is fixed
    // at 1.
    Parameters parameters =
        init_parameters(thickness, elastic, viscosity, dielectric, flexo, anchoring, easy_tilt,
                        reserved, wall_twist, species_count, density, mobility, diffusion,
                        charge, surface, &implicit);
    // Copied before the walk receives the parameters by pointer, so that every static instant
    // starts from the same undriven values, however late it is reached.
    Parameters undriven = parameters;

    // The series holds pointers to the local vectors, not copies, so they must outlive the walk.
    AdaptiveSeries series;
    series.times = &t;
    series.voltages = &v;
    series.ac_flags = &ac;
    series.drive_x = &dx;
    series.drive_y = &dy;
    series.dc_offsets = &offsets;
    series.flow = flow[0] > 0;
    series.flow_y = flow_y[0] > 0;
    series.controls.tolerance = tolerance[0];
    series.controls.max_passes = max_passes[0];
    // The host's change_tolerance slot carries the relative error tolerance here; its range was
    // checked above only if some instant advances.
    series.controls.rtol = change_tolerance[0];
    series.controls.min_dt = min_dt[0];
    series.max_steps = max_steps ? max_steps[0] : 0;
    series.progress = progress;
    series.user = user;

    const double* const profile[6] = {tilt, twist, volt_ac, volt_dc, flowx, flowy};
    HeldResults held(count, species_count[0]);
    AdaptiveTotals totals;
    // The walk calls back three ways: for the starting State of a static instant, to hand over a
    // finished instant, and for the place in the held buffer where an instant's fields belong. An
    // instant written straight into that place is recognised by its pointer in keep and not copied
    // again.
    const AdaptiveStatus status = compute_states_adaptive(
        series,
        [&](size_t c) { return host_profile(c, n, &undriven, &parameters, &geometry, profile); },
        &parameters, &geometry,
        [&](size_t c, const FieldLayout& layout, const double* y, const State& base_state,
            size_t base, int64_t passes) { held.keep(c, layout, y, base_state, base, passes); },
        &totals, [&](size_t c, const FieldLayout& layout, size_t* stride) {
            // With 4 instants of 5 nodes the stride is 20: instant 2 has its first block at
            // element 10 and its second at 30.
            return held.row(c, layout, stride);
        });

    // The first writes to the host. They come after the walk, so an exception thrown during it
    // leaves the arrays untouched.
    std::copy(geometry.z.begin(), geometry.z.begin() + n, z);
    std::copy(geometry.dz.begin(), geometry.dz.begin() + n, dz);
    // The braces follow the field codes of FieldLayout, flows before potentials; swapping two
    // entries would still compile and would write fields into the wrong arrays.
    held.write({{tilt, twist, flowx, flowy, volt_ac, volt_dc}, ions, surface_out}, n, parameters,
               totals.mended);
    // An instant not reached gets pass count 0.
    for (size_t c = 0; c < count; ++c) pass_counts[c] = static_cast<int32_t>(held.passes(c));
    // Whatever the status, the instants reached have been written by now, and a pass count of 0
    // marks those that were not.
    return static_cast<int32_t>(status);
}

}  // namespace

// The weight keeps its place in the argument list but is ignored. Both max_steps and dc_offsets
// may be null, which stands for 0 and for no offsets.
extern "C" int32_t lcd_dynamics_adaptive(
    const int32_t* nodes, const int32_t* instants, const double* times, const double* voltages,
    const double* ac_flags, const double* thickness, const double* elastic,
    const double* viscosity, const int32_t* flow, const int32_t* flow_y,
    const double* dielectric, const double* flexo, const double* anchoring,
    const double* easy_tilt, const double* reserved, const double* wall_twist,
    const double* drive_x, const double* drive_y, const int32_t* species_count,
    const double* density, const double* mobility, const double* diffusion, const double* charge,
    const double* surface, double* z, double* dz, double* tilt, double* twist, double* volt_ac,
    double* volt_dc, double* flowx, double* flowy, double* ions, double* surface_out,
    const int32_t* max_passes, const double* tolerance, const double* min_dt,
    const double* change_tolerance, const double* /*weight*/, int32_t* pass_counts,
    const int64_t* max_steps, norvane_progress progress, void* user,
    const double* dc_offsets) {
    // Nothing may escape into the host: an allocation failure (or any other
    // exception) ends the call with everything built so far released and
    // nothing written.
    try {
        return solve_adaptive(nodes, instants, times, voltages, ac_flags, thickness, elastic,
                              viscosity, flow, flow_y, dielectric, flexo, anchoring, easy_tilt,
                              reserved, wall_twist, drive_x, drive_y, species_count, density,
                              mobility, diffusion, charge, surface, z, dz, tilt, twist, volt_ac,
                              volt_dc, flowx, flowy, ions, surface_out, max_passes, tolerance,
                              min_dt, change_tolerance, pass_counts, max_steps, progress, user,
                              dc_offsets);
    } catch (...) {
        // The same code as for refused controls, so the host cannot tell the two apart by the
        // return value.
        return NORVANE_REFUSED;
    }
}

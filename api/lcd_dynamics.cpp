// Dynamics entry point: every field of the cell at a series of instants under a
// drive that changes from instant to instant.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/dynamics_refusal.h"
#include "equations/twist_links.h"
#include "include/norvane.h"
#include "integration/compute_states.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

namespace {

// Releases whatever States it still holds, in order.
struct OwnedStates {
    std::vector<State*> items;
    ~OwnedStates() {
        for (State* s : items) delete s;
    }
};

int32_t solve_dynamics(const int32_t* nodes, const int32_t* instants, const double* times,
                    const double* voltages, const double* ac_flags, const double* thickness,
                    const double* elastic, const double* viscosity, const int32_t* flow,
                    const int32_t* flow_y, const double* dielectric, const double* flexo,
                    const double* anchoring, const double* easy_tilt, const double* reserved,
                    const double* wall_twist, const double* drive_x, const double* drive_y,
                    const int32_t* species_count, const double* density, const double* mobility,
                    const double* diffusion, const double* charge, const double* surface,
                    double* z, double* dz, double* tilt, double* twist, double* volt_ac,
                    double* volt_dc, double* flowx, double* flowy, double* ions,
                    double* surface_out, const int32_t* max_passes, const double* tolerance,
                    const double* min_dt, const double* change_tolerance, const double* weight,
                    int32_t* pass_counts, norvane_progress progress, void* user) {
    // A grid needs two nodes, a series one instant; a negative species count
    // has no arrays to read. Step doubling splits an advancing step down to
    // min_dt: without a positive floor, or over an infinite interval (whose
    // halves are infinite again), it would never stop.
    if (dynamics_refused(nodes, instants, species_count, times, min_dt)) return NORVANE_REFUSED;
    const int64_t n = nodes[0];
    const int64_t m = instants[0];
    const int64_t species = species_count[0];

    std::vector<double> t, v, ac, dx, dy;
    t.reserve(static_cast<size_t>(m));
    v.reserve(static_cast<size_t>(m));
    ac.reserve(static_cast<size_t>(m));
    dx.reserve(static_cast<size_t>(m));
    dy.reserve(static_cast<size_t>(m));
    for (int64_t c = 0; c < m; ++c) {
        t.push_back(times[c]);
        v.push_back(voltages[c]);
        ac.push_back(ac_flags[c]);
        dx.push_back(drive_x[c]);
        dy.push_back(drive_y[c]);
    }

    Geometry geometry(static_cast<uint64_t>(n), thickness[0]);
    Parameters parameters =
        init_parameters(thickness, elastic, viscosity, dielectric, flexo, anchoring, easy_tilt,
                        reserved, wall_twist, species_count, density, mobility, diffusion,
                        charge, surface, weight);

    // A starting State from the host's profiles for every instant that starts
    // a static solve: the first, and each one that does not advance. It is
    // built when the walk reaches its instant and released when that solve
    // ends; an advancing instant starts from the result before it and never
    // reads its own. That keeps the memory of a series at one State per
    // instant, the results, and the State the walk is working on.
    // The profiles that the host does not give (the ions) are those of the
    // parameters before any drive is applied, whichever instant it is.
    Parameters undriven = parameters;
    auto start_of = [&](size_t c) {
        std::unique_ptr<State> s(new State(static_cast<uint64_t>(n),
                                           &undriven, &geometry));
        s->parameters = &parameters;
        const int64_t base = static_cast<int64_t>(c) * n;
        for (int64_t i = 0; i < n; ++i) {
            s->tilt[i] = tilt[base + i];
            s->twist[i] = twist[base + i];
            s->volt_ac[i] = volt_ac[base + i];
            s->volt_dc[i] = volt_dc[base + i];
            s->flowx[i] = flowx[base + i];
            s->flowy[i] = flowy[base + i];
        }
        return s.release();
    };

    StepWatch watch;
    watch.progress = progress;
    watch.user = user;
    OwnedStates results;
    results.items = compute_states_built(t, v, ac, dx, dy, start_of, flow[0] > 0, flow_y[0] > 0,
                                         &parameters, &geometry, tolerance[0], max_passes[0],
                                         change_tolerance[0], min_dt[0],
                                         progress ? &watch : nullptr);
    // A cancelled run returns the instants it completed; the others keep the
    // host's values and get pass count 0.
    const int64_t reached = static_cast<int64_t>(results.items.size());

    for (int64_t i = 0; i < n; ++i) {
        z[i] = geometry.z[i];
        dz[i] = geometry.dz[i];
    }
    // A run that reached the mended regime writes its twist as the director.
    bool mended = false;
    for (int64_t c = 0; c < reached; ++c) mended = mended || results.items[c]->mended;
    for (int64_t c = 0; c < reached; ++c) {
        const State* r = results.items[c];
        for (int64_t k = 0; k < species; ++k) {
            surface_out[(k * m + c) * 2] = r->surface_ions[k][0];
            surface_out[(k * m + c) * 2 + 1] = r->surface_ions[k][1];
        }
        const int64_t base = c * n;
        for (int64_t i = 0; i < n; ++i) {
            tilt[base + i] = r->tilt[i];
            twist[base + i] = r->twist[i];
            volt_ac[base + i] = r->volt_ac[i];
            volt_dc[base + i] = r->volt_dc[i];
            flowx[base + i] = r->flowx[i];
            flowy[base + i] = r->flowy[i];
            for (int64_t k = 0; k < species; ++k) {
                ions[k * m * n + base + i] = r->ions[k][i];
            }
        }
        if (mended) twist_links::read_as_director(twist + base, static_cast<uint64_t>(n));
    }
    for (int64_t c = 0; c < m; ++c) {
        if (c >= reached) {
            pass_counts[c] = 0;
            continue;
        }
        pass_counts[c] = static_cast<int32_t>(results.items[c]->pass_count);
        delete results.items[c];
        results.items[c] = nullptr;
    }
    return reached < m ? NORVANE_CANCELLED : NORVANE_DONE;
}

}  // namespace

extern "C" void lcd_dynamics(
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
    const double* change_tolerance, const double* weight, int32_t* pass_counts) {
    // Nothing may escape into the host: an allocation failure (or any other
    // exception) ends the call with everything built so far released.
    try {
        solve_dynamics(nodes, instants, times, voltages, ac_flags, thickness, elastic, viscosity,
                       flow, flow_y, dielectric, flexo, anchoring, easy_tilt, reserved,
                       wall_twist, drive_x, drive_y, species_count, density, mobility, diffusion,
                       charge, surface, z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy, ions,
                       surface_out, max_passes, tolerance, min_dt, change_tolerance, weight,
                       pass_counts, nullptr, nullptr);
    } catch (...) {
    }
}

extern "C" int32_t lcd_dynamics_progress(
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
    const double* change_tolerance, const double* weight, int32_t* pass_counts,
    norvane_progress progress, void* user) {
    // As lcd_dynamics; an exception (an allocation failure) releases
    // everything built so far, writes nothing and refuses.
    try {
        return solve_dynamics(nodes, instants, times, voltages, ac_flags, thickness, elastic,
                              viscosity, flow, flow_y, dielectric, flexo, anchoring, easy_tilt,
                              reserved, wall_twist, drive_x, drive_y, species_count, density,
                              mobility, diffusion, charge, surface, z, dz, tilt, twist, volt_ac,
                              volt_dc, flowx, flowy, ions, surface_out, max_passes, tolerance,
                              min_dt, change_tolerance, weight, pass_counts, progress, user);
    } catch (...) {
        return NORVANE_REFUSED;
    }
}

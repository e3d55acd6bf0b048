// Error-controlled dynamics entry point: the question of lcd_dynamics, with the
// time steps chosen by a local error estimate and the instants reported by
// interpolation.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/dynamics_refusal.h"
#include "equations/twist_links.h"
#include "include/norvane.h"
#include "integration/adaptive_series.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

namespace {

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
    if (dynamics_refused(nodes, instants, species_count, times, min_dt) ||
        adaptive_controls_refused(instants, times, tolerance, min_dt, change_tolerance))
        return NORVANE_REFUSED;
    const int64_t n = nodes[0];
    const int64_t m = instants[0];
    const int64_t species = species_count[0];
    const size_t count = static_cast<size_t>(m);

    std::vector<double> t(times, times + m), v(voltages, voltages + m),
        ac(ac_flags, ac_flags + m), dx(drive_x, drive_x + m), dy(drive_y, drive_y + m);
    std::vector<double> offsets(count, 0.0);
    if (dc_offsets) offsets.assign(dc_offsets, dc_offsets + m);

    Geometry geometry(static_cast<uint64_t>(n), thickness[0]);
    // Every stage of the method is a fully implicit solve of the equations.
    const double implicit = 1.0;
    Parameters parameters =
        init_parameters(thickness, elastic, viscosity, dielectric, flexo, anchoring, easy_tilt,
                        reserved, wall_twist, species_count, density, mobility, diffusion,
                        charge, surface, &implicit);
    // Starting States are built before any drive is applied, as lcd_dynamics
    // builds them.
    Parameters undriven = parameters;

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
    series.controls.rtol = change_tolerance[0];
    series.controls.min_dt = min_dt[0];
    series.max_steps = max_steps ? max_steps[0] : 0;
    series.progress = progress;
    series.user = user;

    auto starting_state = [&](size_t c) {
        std::unique_ptr<State> s(new State(static_cast<uint64_t>(n), &undriven, &geometry));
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

    // Results are held here and reach the host only when the walk has ended,
    // so that a failure part-way writes nothing: per instant the solved
    // fields, and per static instant the State with the fields that nothing
    // solves.
    // (Every instant the walk reaches is written before it is read, so the
    // buffer is not cleared first.)
    std::unique_ptr<double[]> results;
    std::vector<int> fields;  // the layout's fields
    // Per static instant, the fields no equation solves (empty for the
    // solved ones), indexed as FieldLayout's fields.
    std::vector<std::vector<std::vector<double>>> bases;
    std::vector<size_t> base_of(count, 0);
    std::vector<int64_t> counters(count, 0);
    std::vector<char> reached(count, 0);
    size_t length = 0;
    auto row = [&](size_t c, const FieldLayout& layout) {
        if (!results) {
            fields = layout.fields;
            length = layout.length();
            results.reset(new double[count * length]);
        }
        return results.get() + c * length;
    };
    auto sink = [&](size_t c, const FieldLayout& layout, const double* y, const State& base_state,
                    size_t base, int64_t passes) {
        double* into = row(c, layout);
        if (base == bases.size()) {
            const size_t all = static_cast<size_t>(FieldLayout::kIons + species);
            std::vector<std::vector<double>> kept(all);
            for (size_t f = 0; f < kept.size(); ++f) {
                if (layout.block_of(static_cast<int>(f)) < 0)
                    kept[f] = FieldLayout::field(base_state, static_cast<int>(f));
            }
            bases.push_back(std::move(kept));
        }
        // An interpolated instant is already in its row.
        if (y != into) std::copy(y, y + length, into);
        base_of[c] = base;
        counters[c] = passes;
        reached[c] = 1;
    };

    AdaptiveTotals totals;
    const AdaptiveStatus status = compute_states_adaptive(series, starting_state, &parameters,
                                                          &geometry, sink, &totals, row);

    for (int64_t i = 0; i < n; ++i) {
        z[i] = geometry.z[i];
        dz[i] = geometry.dz[i];
    }
    // Host arrays per field: tilt, twist, flowx, flowy, volt_ac, volt_dc.
    double* out[FieldLayout::kIons] = {tilt, twist, flowx, flowy, volt_ac, volt_dc};
    for (size_t c = 0; c < count; ++c) {
        if (!reached[c]) {
            pass_counts[c] = 0;
            continue;
        }
        const double* r = results.get() + c * length;
        const std::vector<std::vector<double>>& b = bases[base_of[c]];
        const int64_t base = static_cast<int64_t>(c) * n;
        auto solved = [&](int f) -> const double* {
            for (size_t k = 0; k < fields.size(); ++k)
                if (fields[k] == f) return r + k * static_cast<size_t>(n);
            return b[static_cast<size_t>(f)].data();
        };
        // Whole rows of N values: the library's block copy, not an element loop.
        for (int f = 0; f < FieldLayout::kIons; ++f) {
            const double* v = solved(f);
            std::copy(v, v + n, out[f] + base);
        }
        // A run that reached the mended regime writes its twist as the director.
        if (totals.mended) twist_links::read_as_director(twist + base, static_cast<uint64_t>(n));
        for (int64_t k = 0; k < species; ++k) {
            const double* v = solved(FieldLayout::kIons + static_cast<int>(k));
            std::copy(v, v + n, ions + k * m * n + base);
            const int64_t at = (k * m + static_cast<int64_t>(c)) * 2;
            surface_out[at] = parameters.ion_surface[2 * k];
            surface_out[at + 1] = parameters.ion_surface[2 * k + 1];
        }
        pass_counts[c] = static_cast<int32_t>(counters[c]);
    }
    return static_cast<int32_t>(status);
}

}  // namespace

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
        return NORVANE_REFUSED;
    }
}

// Equilibrium entry point: the tilt and AC potential of a cell at a constant AC
// drive, statically or after a time dt from the host's starting profile.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "equations/equation.h"
#include "equations/tilt_equation.h"
#include "equations/volt_ac_equation.h"
#include "api/lcd_state_solve.h"
#include "include/norvane.h"
#include "integration/compute_state.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

namespace {

// Copies one equation's history into its row of the host's array: at most
// max_passes entries, so nothing lands beyond the 2 × max_passes elements.
void copy_history(const std::vector<double>& history, double* out, int64_t row, int32_t max_passes) {
    if (out == nullptr || max_passes <= 0) return;
    const size_t room = static_cast<size_t>(max_passes);
    const size_t count = std::min(history.size(), room);
    double* dst = out + row * static_cast<int64_t>(max_passes);
    for (size_t j = 0; j < count; ++j) dst[j] = history[j];
}

}  // namespace

void lcd_state_solve(const int32_t* nodes, const double* dt, const double* voltage,
                     const double* thickness, const double* elastic, const double* viscosity,
                     const double* dielectric, const double* flexo, const double* anchoring,
                     const double* easy_tilt, const double* reserved, const double* wall_twist,
                     const double* drive_x, const double* drive_y, const int32_t* species_count,
                     const double* density, const double* mobility, const double* diffusion,
                     const double* charge, const double* surface, double* tilt, double* volt_ac,
                     double* volt_dc, double* flowx, double* flowy, double* ions,
                     const int32_t* max_passes, const double* tolerance, const double* min_dt,
                     const double* change_tolerance, const double* weight,
                     double* residual_history, double* correction_history) {
    // A grid needs two nodes; a negative species count has no arrays to read.
    if (nodes[0] < 2 || species_count[0] < 0) return;
    // Step doubling splits an advancing step down to min_dt: without a positive
    // floor, or over an infinite interval (whose halves are infinite again), it
    // would never stop.
    if (dt[0] > 0.0 && (!(min_dt[0] > 0.0) || std::isinf(dt[0]))) return;

    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(nodes[0]));
    const int64_t species = species_count[0];

    Geometry geometry(n, thickness[0]);
    Parameters parameters =
        init_parameters(thickness, elastic, viscosity, dielectric, flexo, anchoring, easy_tilt,
                        reserved, wall_twist, species_count, density, mobility, diffusion,
                        charge, surface, weight);
    Drive drive;
    drive.volt_ac_0 = voltage[0];
    drive.dpdx = drive_x[0];
    drive.dpdy = drive_y[0];

    State start(n, &parameters, &geometry, &drive);
    for (uint64_t i = 0; i < n; ++i) {
        start.tilt[i] = tilt[i];
        start.volt_ac[i] = volt_ac[i];
        start.volt_dc[i] = volt_dc[i];
        start.flowx[i] = flowx[i];
    }
    for (int64_t k = 0; k < species; ++k) {
        const double* src = ions + k * static_cast<int64_t>(n);
        for (uint64_t i = 0; i < n; ++i) start.ions[k][i] = src[i];
    }

    // The AC potential first, so that the tilt of every pass sees the field of
    // the profile it starts from.
    std::unique_ptr<Equation> ac(new Volt_ACEquation());
    std::unique_ptr<Equation> director(new TiltEquation());
    const std::vector<Equation*> list{ac.get(), director.get()};
    // Histories are kept for the host's rows only: without them none is kept,
    // whatever the number of passes (with them, no more than the rows hold).
    if (residual_history == nullptr && correction_history == nullptr) {
        for (Equation* e : list) e->history_limit = 0;
    }

    std::unique_ptr<State> result(compute_state(list, &parameters, &geometry, &start, dt[0],
                                                tolerance[0], max_passes[0],
                                                change_tolerance[0], min_dt[0]));

    for (uint64_t i = 0; i < n; ++i) {
        tilt[i] = result->tilt[i];
        volt_ac[i] = result->volt_ac[i];
        volt_dc[i] = result->volt_dc[i];
        flowx[i] = result->flowx[i];
        flowy[i] = result->flowy[i];
    }
    for (int64_t k = 0; k < species; ++k) {
        double* dst = ions + k * static_cast<int64_t>(n);
        for (uint64_t i = 0; i < n; ++i) dst[i] = result->ions[k][i];
    }
    result.reset();

    for (size_t b = 0; b < list.size(); ++b) {
        copy_history(list[b]->residual_history, residual_history, static_cast<int64_t>(b),
                     max_passes[0]);
    }
    for (size_t b = 0; b < list.size(); ++b) {
        copy_history(list[b]->correction_history, correction_history, static_cast<int64_t>(b),
                     max_passes[0]);
    }
    // The equations go in list order.
    ac.reset();
    director.reset();
}

extern "C" void lcd_state(const int32_t* nodes, const double* dt, const double* voltage,
                          const void* /*unused_4*/, const double* thickness, const double* elastic,
                          const double* viscosity, const void* /*unused_8*/,
                          const double* dielectric, const double* flexo, const double* anchoring,
                          const double* easy_tilt, const double* reserved,
                          const double* wall_twist, const double* drive_x, const double* drive_y,
                          const int32_t* species_count, const double* density,
                          const double* mobility, const double* diffusion, const double* charge,
                          const double* surface, const void* /*unused_23*/,
                          const void* /*unused_24*/, double* tilt, const void* /*unused_26*/,
                          double* volt_ac, double* volt_dc, double* flowx, double* flowy,
                          double* ions, const void* /*unused_32*/, const int32_t* max_passes,
                          const double* tolerance, const double* min_dt,
                          const double* change_tolerance, const double* weight,
                          double* residual_history, double* correction_history) {
    // Nothing may escape into the host: an allocation failure (or any other
    // exception) ends the call with everything built so far released.
    try {
        lcd_state_solve(nodes, dt, voltage, thickness, elastic, viscosity, dielectric, flexo,
                        anchoring, easy_tilt, reserved, wall_twist, drive_x, drive_y,
                        species_count, density, mobility, diffusion, charge, surface, tilt,
                        volt_ac, volt_dc, flowx, flowy, ions, max_passes, tolerance, min_dt,
                        change_tolerance, weight, residual_history, correction_history);
    } catch (...) {
    }
}

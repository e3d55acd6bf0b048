/*
 * Produces a new State either by advancing previous over dt or by solving the stationary equations
 * in semi-implicit passes. The timed path lends the given drive to previous, while the static path
 * sets it on the State being solved. Both return a State the caller must delete.
 */
#include "integration/compute_state.h"

#include <memory>

#include "integration/refine_step.h"
#include "solver/newton.h"
#include "solver/tridiag.h"

State* compute_state(std::vector<Equation*> equations, Parameters* parameters,
                     Geometry* geometry, State* previous, double dt, double tolerance,
                     int32_t max_passes, double change_tolerance, double min_dt,
                     StepWatch* watch, const Drive* drive) {
    // A NaN dt fails this test too and takes the static path.
    if (dt > 0.0) {
        // The new levels take their drive from the level before them: previous
        // is lent the drive for the step.
        const Drive* own = previous->drive;
        if (drive) previous->drive = drive;
        State* next = nullptr;
        try {
            next = refine_step_compute_state(equations, parameters, geometry, nullptr, previous,
                                             dt, tolerance, max_passes, change_tolerance, min_dt,
                                             watch);
        } catch (...) {
            // The lent drive may end before previous does, as the local one in walk_instants, so
            // the pointer is put back on failure as well.
            previous->drive = own;
            throw;
        }
        previous->drive = own;
        return next;
    }
    return compute_static_state(equations, parameters, geometry, previous, tolerance,
                                max_passes, nullptr, nullptr, drive);
}

State* compute_static_state(const std::vector<Equation*>& equations, Parameters* parameters,
                            Geometry* geometry, State* previous, double tolerance,
                            int32_t max_passes, PassWatch* watch, bool* converged,
                            const Drive* drive) {
    const int32_t n = geometry->size;
    // Owned here so that a throw from the workspace or the solve frees it.
    std::unique_ptr<State> start(
        previous ? new State(previous, 0.0, parameters, geometry)
                 : new State(static_cast<uint64_t>(static_cast<int64_t>(n)), parameters,
                             geometry, drive));
    if (drive) start->drive = drive;
    TriDiagWorkSpace workspace(n);
    const bool done = watched_semi_implicit_solve(equations, start.get(), tolerance, max_passes,
                                                  &workspace, watch);
    // The State is returned whether or not the passes converged; this flag tells which.
    if (converged) *converged = done;
    return start.release();
}

/*
 * Takes one time step by building the next State from previous and solving it in place.
 */
#include "integration/fixed_step.h"

#include <memory>

#include "solver/newton.h"
#include "solver/tridiag.h"

State* fixed_step_compute_state(std::vector<Equation*> equations, Parameters* parameters,
                                Geometry* geometry, State* previous, double dt,
                                double tolerance, int32_t max_passes) {
    TriDiagWorkSpace workspace(geometry->size);
    auto next = std::make_unique<State>(previous, dt, parameters, geometry);
    semi_implicit_solve(equations, next.get(), tolerance, max_passes, &workspace);
    // Released only after the solve, so an exception frees the State.
    return next.release();
}

#include "integration/refine_step.h"

#include <memory>

#include "integration/fixed_step.h"
#include "solver/change.h"

State* refine_step_compute_state(std::vector<Equation*> equations, Parameters* parameters,
                                 Geometry* geometry, State* full_step, State* previous,
                                 double dt, double tolerance, int32_t max_passes,
                                 double change_tolerance, double min_dt) {
    using Owned = std::unique_ptr<State>;
    Owned whole(full_step ? new State(*full_step)
                          : fixed_step_compute_state(equations, parameters, geometry,
                                                     previous, dt, tolerance, max_passes));
    // Too short to split: accepted without comparison.
    if (2.0 * min_dt > dt) return whole.release();

    const double h1 = dt * 0.5;
    const double h2 = dt - h1;
    Owned first(fixed_step_compute_state(equations, parameters, geometry, previous, h1,
                                         tolerance, max_passes));
    Owned second(fixed_step_compute_state(equations, parameters, geometry, first.get(), h2,
                                          tolerance, max_passes));
    if (test_difference(whole.get(), second.get(), equations, change_tolerance)) {
        second->previous = previous;
        return second.release();
    }
    // Each half is refined with its half step as its whole step; the second half
    // starts from the refined end of the first.
    Owned refined_first(refine_step_compute_state(equations, parameters, geometry, first.get(),
                                                  previous, h1, tolerance, max_passes,
                                                  change_tolerance, min_dt));
    Owned refined_second(refine_step_compute_state(equations, parameters, geometry,
                                                   second.get(), refined_first.get(), h2,
                                                   tolerance, max_passes, change_tolerance,
                                                   min_dt));
    refined_second->previous = previous;
    return refined_second.release();
}

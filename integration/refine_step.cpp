#include "integration/refine_step.h"

#include <cmath>
#include <memory>

#include "integration/fixed_step.h"
#include "solver/change.h"

namespace {

// True when every equation can measure s against itself: each measure of a
// State with itself is 0 for finite fields and NaN when a field it reads holds
// a NaN or an infinity.
bool measures_finite(State* s, const std::vector<Equation*>& equations) {
    for (Equation* e : equations) {
        if (std::isnan(e->difference(s, s))) return false;
    }
    return true;
}

}  // namespace

State* refine_step_compute_state(std::vector<Equation*> equations, Parameters* parameters,
                                 Geometry* geometry, State* full_step, State* previous,
                                 double dt, double tolerance, int32_t max_passes,
                                 double change_tolerance, double min_dt, StepWatch* watch) {
    using Owned = std::unique_ptr<State>;
    Owned whole(full_step ? new State(*full_step)
                          : fixed_step_compute_state(equations, parameters, geometry,
                                                     previous, dt, tolerance, max_passes));
    // Too short to split: accepted without comparison.
    if (2.0 * min_dt > dt) {
        if (watch) watch->accepted(whole->time);
        return whole.release();
    }

    const double h1 = dt * 0.5;
    const double h2 = dt - h1;
    Owned first(fixed_step_compute_state(equations, parameters, geometry, previous, h1,
                                         tolerance, max_passes));
    Owned second(fixed_step_compute_state(equations, parameters, geometry, first.get(), h2,
                                          tolerance, max_passes));
    // Agreement takes the two half steps. A comparison that cannot be ordered
    // (a NaN measure, from a field holding a NaN or an infinity, or a NaN
    // tolerance) is not split further either: where the NaN comes from the
    // cell itself (a NaN constant or drive, a field that overflowed) every
    // level below fails the same way, and splitting down to min_dt would cost
    // up to 2·dt/min_dt fixed steps for nothing. The host sees the
    // two-half-step result as it is. One exception: only the whole step went
    // non-finite while both halves are finite. Splitting then goes on, and
    // stays bounded, because the halves become the whole steps of the next
    // level and are finite there.
    const Agreement agreement =
        compare_states(whole.get(), second.get(), equations, change_tolerance);
    const bool split = agreement == Agreement::disagree ||
                       (agreement == Agreement::unordered && !std::isnan(change_tolerance) &&
                        !measures_finite(whole.get(), equations) &&
                        measures_finite(first.get(), equations) &&
                        measures_finite(second.get(), equations));
    if (!split) {
        second->previous = previous;
        if (watch) watch->accepted(second->time);
        return second.release();
    }
    // Each half is refined with its half step as its whole step; the second half
    // starts from the refined end of the first.
    Owned refined_first(refine_step_compute_state(equations, parameters, geometry, first.get(),
                                                  previous, h1, tolerance, max_passes,
                                                  change_tolerance, min_dt, watch));
    if (watch && watch->stopped) {
        // The host asked to stop: the second half is not computed, and the
        // series drops this interval's result.
        refined_first->previous = previous;
        return refined_first.release();
    }
    Owned refined_second(refine_step_compute_state(equations, parameters, geometry,
                                                   second.get(), refined_first.get(), h2,
                                                   tolerance, max_passes, change_tolerance,
                                                   min_dt, watch));
    refined_second->previous = previous;
    return refined_second.release();
}

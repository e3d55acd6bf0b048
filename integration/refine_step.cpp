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

using Owned = std::unique_ptr<State>;

// Step doubling with the whole step handed over: `whole` (the whole step over
// dt from previous, or null to compute it here) is owned by this level from
// here on. Each level keeps only what is still to be read: the whole step is
// released once it has been compared, and each half is handed to the level
// that refines it, so a split holds one State per level (the second half,
// while the first is refined) instead of a copy of every whole step and both
// halves.
Owned refine(const std::vector<Equation*>& equations, Parameters* parameters,
             Geometry* geometry, Owned whole, State* previous, double dt, double tolerance,
             int32_t max_passes, double change_tolerance, double min_dt) {
    if (!whole) {
        whole.reset(fixed_step_compute_state(equations, parameters, geometry, previous, dt,
                                             tolerance, max_passes));
    }
    // Too short to split: accepted without comparison.
    if (2.0 * min_dt > dt) return whole;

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
        return second;
    }
    whole.reset();
    // Each half is refined with its half step as its whole step; the second half
    // starts from the refined end of the first. The second half's link to the
    // unrefined first half is not read again (a State's link is read only
    // while it is solved), and is reset where its level returns it.
    Owned refined_first(refine(equations, parameters, geometry, std::move(first), previous, h1,
                               tolerance, max_passes, change_tolerance, min_dt));
    Owned refined_second(refine(equations, parameters, geometry, std::move(second),
                                refined_first.get(), h2, tolerance, max_passes,
                                change_tolerance, min_dt));
    refined_second->previous = previous;
    return refined_second;
}

}  // namespace

State* refine_step_compute_state(std::vector<Equation*> equations, Parameters* parameters,
                                 Geometry* geometry, State* full_step, State* previous,
                                 double dt, double tolerance, int32_t max_passes,
                                 double change_tolerance, double min_dt) {
    // The caller's whole step stays the caller's: this level works on a copy.
    Owned whole(full_step ? new State(*full_step) : nullptr);
    return refine(equations, parameters, geometry, std::move(whole), previous, dt, tolerance,
                  max_passes, change_tolerance, min_dt)
        .release();
}

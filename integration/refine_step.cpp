#include "integration/refine_step.h"

#include <cmath>
#include <memory>

#include "integration/fixed_step.h"
#include "solver/change.h"

namespace {

using Owned = std::unique_ptr<State>;

// The whole step a level compares its halves with: owned by the level, or
// borrowed from the level above (its first half, which that level still
// holds). `link` keeps the State the whole step links to alive until the
// comparison is made (a measure may read the compared States' links).
struct WholeStep {
    Owned owned;
    State* borrowed = nullptr;
    Owned link;
    State* get() const { return owned ? owned.get() : borrowed; }
};

// Step doubling over dt from previous. Each level keeps only what is still to
// be read: its whole step and that step's link are released once compared;
// the first half is the whole step of the level that refines it, without a
// copy; the second half (with the first, its link, until it is compared) is
// handed to the level that refines it. A split level therefore holds two
// States while its first half is refined (both halves), and while its second
// half is refined the refined first half, plus the second half and the
// unrefined first until the level below has compared them; no copies.
// Returns the refined State, or null when a borrowed whole step stands as it
// is (the interval is too short to split).
Owned refine(const std::vector<Equation*>& equations, Parameters* parameters,
             Geometry* geometry, WholeStep whole, State* previous, double dt, double tolerance,
             int32_t max_passes, double change_tolerance, double min_dt, StepWatch* watch) {
    if (!whole.get()) {
        whole.owned.reset(fixed_step_compute_state(equations, parameters, geometry, previous, dt,
                                                   tolerance, max_passes));
    }
    // Too short to split: accepted without comparison.
    if (2.0 * min_dt > dt) {
        if (watch) watch->accepted(whole.get()->time);
        return std::move(whole.owned);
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
                        !fields_finite(equations, whole.get()) &&
                        fields_finite(equations, first.get()) &&
                        fields_finite(equations, second.get()));
    whole.owned.reset();
    whole.link.reset();
    if (!split) {
        second->previous = previous;
        if (watch) watch->accepted(second->time);
        return second;
    }
    // Each half is refined with its half step as its whole step; the second half
    // starts from the refined end of the first.
    Owned refined_first(refine(equations, parameters, geometry,
                               WholeStep{nullptr, first.get(), nullptr}, previous, h1, tolerance,
                               max_passes, change_tolerance, min_dt, watch));
    if (!refined_first) refined_first = std::move(first);
    if (watch && watch->stopped) {
        // The host asked to stop: the second half is not computed, and the
        // series drops this interval's result.
        refined_first->previous = previous;
        return refined_first;
    }
    Owned refined_second(refine(equations, parameters, geometry,
                                WholeStep{std::move(second), nullptr, std::move(first)},
                                refined_first.get(), h2, tolerance, max_passes,
                                change_tolerance, min_dt, watch));
    refined_second->previous = previous;
    return refined_second;
}

}  // namespace

State* refine_step_compute_state(std::vector<Equation*> equations, Parameters* parameters,
                                 Geometry* geometry, State* full_step, State* previous,
                                 double dt, double tolerance, int32_t max_passes,
                                 double change_tolerance, double min_dt, StepWatch* watch) {
    // The caller's whole step stays the caller's: this level works on a copy.
    WholeStep whole{Owned(full_step ? new State(*full_step) : nullptr), nullptr, nullptr};
    return refine(equations, parameters, geometry, std::move(whole), previous, dt, tolerance,
                  max_passes, change_tolerance, min_dt, watch)
        .release();
}

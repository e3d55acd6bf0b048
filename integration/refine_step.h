#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"
#include "integration/step_watch.h"

// Step doubling over dt from previous: a whole step (full_step, when given, or
// computed here) is compared with two half steps; where they disagree each half
// is refined the same way, down to intervals shorter than 2·min_dt. A
// comparison that is NaN (a NaN or an infinity in a compared field, or a NaN
// change_tolerance) ends the splitting and returns the two-half-step result as
// it is, unless only the whole step is non-finite and both halves are finite:
// those are split once more. Returns the State at the end of the interval,
// owned by the caller and linked to previous.
NORVANE_API State* refine_step_compute_state(std::vector<Equation*> equations,
                                             Parameters* parameters, Geometry* geometry,
                                             State* full_step, State* previous, double dt,
                                             double tolerance, int32_t max_passes,
                                             double change_tolerance, double min_dt,
                                             StepWatch* watch = nullptr);

#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

// One implicit step of length dt from previous: a new State (owned by the
// caller) derived from previous and solved in place by the semi-implicit pass.
NORVANE_API State* fixed_step_compute_state(std::vector<Equation*> equations,
                                            Parameters* parameters, Geometry* geometry,
                                            State* previous, double dt, double tolerance,
                                            int32_t max_passes);

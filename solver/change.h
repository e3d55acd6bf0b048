#pragma once

#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// True when every equation's own change measure from a to b is below
// change_tolerance (strictly). Every measure is evaluated; an empty list agrees.
NORVANE_API bool test_difference(State* a, State* b, std::vector<Equation*> equations,
                                 double change_tolerance);

// The same question on a fixed set of quantities (tilt, flow x, AC and DC
// potential, ion charge density), without equations.
NORVANE_API bool test_difference(State* a, State* b, double change_tolerance);

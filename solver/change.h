#pragma once

#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// True when every equation's own change measure from a to b is below
// change_tolerance (strictly). Every measure is evaluated; an empty list agrees.
NORVANE_API bool test_difference(State* a, State* b, std::vector<Equation*> equations,
                                 double change_tolerance);

// The outcome of comparing two States equation by equation.
enum class Agreement {
    agree,      // every measure below change_tolerance
    disagree,   // some measure at or above it, every comparison ordered
    unordered,  // some measure, or change_tolerance itself, is NaN
};

// test_difference with the NaN case told apart: a field that holds a NaN or an
// infinity in either State makes its measure NaN (inf − inf, inf/inf), and so
// does a NaN tolerance. Every measure is evaluated, in list order.
Agreement compare_states(State* a, State* b, const std::vector<Equation*>& equations,
                         double change_tolerance);

// True when every equation can measure s against itself: each measure of a
// State with itself is 0 for finite fields and NaN when a field it reads holds
// a NaN or an infinity.
bool fields_finite(const std::vector<Equation*>& equations, State* s);

// The same question on a fixed set of quantities (tilt, flow x, AC and DC
// potential, ion charge density), without equations.
NORVANE_API bool test_difference(State* a, State* b, double change_tolerance);

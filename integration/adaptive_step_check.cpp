/*
 * Runs one more pass of the equations on a local copy of the current stage and returns the largest
 * correction norm any of them gives.
 */
#include <algorithm>
#include <cmath>

#include "integration/adaptive_step.h"

double AdaptiveStepper::fresh_correction() {
    State level = stage_;
    level.previous = &old_;
    TriDiagWorkSpace w(static_cast<int32_t>(level.size));
    SolveContext context;
    context.previous_torques_unused = true;
    double largest = 0.0;
    for (Equation* e : equations_) {
        const SolveContext kept = e->context;
        e->context = context;
        e->evaluate(w.residual, w.lower, w.upper, w.diagonal, &level);
        solve_tridiag(w.diagonal, w.upper, w.lower, w.residual, w.correction);
        double sum = 0.0;
        for (double x : w.correction) sum += x * x;
        // The root is divided by the length: corrections 3 and 4 give 5 / 2 = 2.5.
        largest = std::max(largest, std::sqrt(sum) / static_cast<double>(w.correction.size()));
        e->update(w.correction, &level);
        e->context = kept;
    }
    return largest;
}

/*
 * Assembles and updates the tilt of a director held in the x–z plane, through the same row
 * templates as the twisting one.
 */
#include "equations/tilt_equation_xz.h"

#include "equations/tilt_rows.h"

double TiltEquationXZ::difference(State* a, State* b) {
    return relative_change(a->tilt, b->tilt, b->size);
}

void TiltEquationXZ::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                              std::vector<double>& upper, std::vector<double>& diagonal,
                              State* state) {
    // The planar kind gives vy and E_y no torque: with E_x = 0 and E_y = 5 the lateral branch
    // still runs, but rl = 0 makes its terms zero.
    tilt_rows::assemble<tilt_rows::Director::planar>(residual, lower, upper, diagonal, state, context,
                                                 &previous_);
}

void TiltEquationXZ::evaluate_residual(std::vector<double>& residual, std::vector<double>& lower,
                                 std::vector<double>& upper, std::vector<double>& diagonal,
                                 State* state) {
    // In a time step both evaluations share previous_: under one non-zero stamp the first call
    // forms the old torques and later ones reuse them.
    tilt_rows::assemble<tilt_rows::Director::planar, false>(residual, lower, upper, diagonal, state,
                                                          context, &previous_);
}

void TiltEquationXZ::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->tilt, correction, state->size);
}

std::string TiltEquationXZ::name() { return "tilt equation (no twist)"; }

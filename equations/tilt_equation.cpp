/*
 * Assembles and updates the tilt of a twisting director, with the row arithmetic left to tilt_rows
 * and the previous level's torques kept in previous_ between calls.
 */
#include "equations/tilt_equation.h"

#include "equations/tilt_rows.h"

double TiltEquation::difference(State* a, State* b) {
    return relative_change(a->tilt, b->tilt, b->size);
}

void TiltEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                            std::vector<double>& upper, std::vector<double>& diagonal,
                            State* state) {
    tilt_rows::assemble<tilt_rows::Director::twisted>(residual, lower, upper, diagonal, state, context,
                                                 &previous_);
}

void TiltEquation::evaluate_residual(std::vector<double>& residual, std::vector<double>& lower,
                                 std::vector<double>& upper, std::vector<double>& diagonal,
                                 State* state) {
    // With the Jacobian off, interior band entries keep their old values, but the plate rows still
    // write diagonal[0], diagonal[n−1], upper[0] and lower[n−2], so the bands must be sized here
    // too.
    tilt_rows::assemble<tilt_rows::Director::twisted, false>(residual, lower, upper, diagonal, state,
                                                          context, &previous_);
}

void TiltEquation::update(std::vector<double>& correction, State* state) {
    // Newton step: the rows hold S and ∂S/∂θ, hence the minus sign.
    subtract_correction(state->tilt, correction, state->size);
}

std::string TiltEquation::name() { return "tilt equation"; }

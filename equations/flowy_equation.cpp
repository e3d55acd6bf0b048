/*
 * Ties the shared flow helpers to the y component: the rows are assembled for it, and the
 * correction is subtracted from flowy, the same field that difference compares.
 */
#include "equations/flowy_equation.h"

#include "equations/flow_terms.h"

double FlowyEquation::difference(State* a, State* b) {
    return relative_change(a->flowy, b->flowy, b->size);
}

void FlowyEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                             std::vector<double>& upper, std::vector<double>& diagonal,
                             State* state) {
    // True keeps the twist in the balance, unlike FlowxEquationXZ.
    assemble_flow(FlowComponent::y, true, residual, lower, upper, diagonal, state);
}

void FlowyEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->flowy, correction, state->size);
}

std::string FlowyEquation::name() { return "flow y equation"; }

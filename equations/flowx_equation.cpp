/*
 * Binds the shared flow assembly to the x velocity, so a Newton step evaluated here corrects flowx
 * alone.
 */
#include "equations/flowx_equation.h"

#include "equations/flow_terms.h"

double FlowxEquation::difference(State* a, State* b) {
    return relative_change(a->flowx, b->flowx, b->size);
}

void FlowxEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                             std::vector<double>& upper, std::vector<double>& diagonal,
                             State* state) {
    // Passing true lets twist and flowy shape the residual; flowy counts as fixed during the step,
    // having no Jacobian entry.
    assemble_flow(FlowComponent::x, true, residual, lower, upper, diagonal, state);
}

void FlowxEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->flowx, correction, state->size);
}

std::string FlowxEquation::name() { return "flow x equation"; }

double FlowxEquation::constant(int, State*) { return 0.0; }

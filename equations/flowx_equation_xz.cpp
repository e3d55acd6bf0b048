/*
 * Ties the shared flow assembly, relative change and correction helpers to the flowx field, so the
 * class itself only chooses the component and the form without twist.
 */
#include "equations/flowx_equation_xz.h"

#include "equations/flow_terms.h"

double FlowxEquationXZ::difference(State* a, State* b) {
    return relative_change(a->flowx, b->flowx, b->size);
}

void FlowxEquationXZ::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                               std::vector<double>& upper, std::vector<double>& diagonal,
                               State* state) {
    // False selects the balance with φ = 0, so the twist plays no part.
    assemble_flow(FlowComponent::x, false, residual, lower, upper, diagonal, state);
}

void FlowxEquationXZ::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->flowx, correction, state->size);
}

std::string FlowxEquationXZ::name() { return "flow x equation (no twist)"; }

double FlowxEquationXZ::constant(int, State*) { return 0.0; }

#include "equations/volt_dc_equation.h"

// Placeholder until the equation is assembled: an identity system that leaves
// the field unchanged.
double Volt_DCEquation::difference(State* a, State* b) { return relative_change(a->volt_dc, b->volt_dc, b->size); }

void Volt_DCEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal, State* state) {
    const uint64_t n = state->size;
    for (uint64_t i = 0; i < n; ++i) {
        residual[i] = 0.0;
        diagonal[i] = 1.0;
        if (i + 1 < n) lower[i] = upper[i] = 0.0;
    }
}

void Volt_DCEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->volt_dc, correction, state->size);
}

std::string Volt_DCEquation::name() { return "dc potential equation"; }

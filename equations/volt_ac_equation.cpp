#include "equations/volt_ac_equation.h"

// Placeholder until the equation is assembled: an identity system that leaves
// the field unchanged.
double Volt_ACEquation::difference(State* a, State* b) { return relative_change(a->volt_ac, b->volt_ac, b->size); }

void Volt_ACEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal, State* state) {
    const uint64_t n = state->size;
    for (uint64_t i = 0; i < n; ++i) {
        residual[i] = 0.0;
        diagonal[i] = 1.0;
        if (i + 1 < n) lower[i] = upper[i] = 0.0;
    }
}

void Volt_ACEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->volt_ac, correction, state->size);
}

std::string Volt_ACEquation::name() { return "AC potential equation"; }

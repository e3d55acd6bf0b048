#include "equations/tilt_equation.h"

// Placeholder until the equation is assembled: an identity system that leaves
// the field unchanged.
double TiltEquation::difference(State* a, State* b) { return relative_change(a->tilt, b->tilt, b->size); }

void TiltEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal, State* state) {
    const uint64_t n = state->size;
    for (uint64_t i = 0; i < n; ++i) {
        residual[i] = 0.0;
        diagonal[i] = 1.0;
        if (i + 1 < n) lower[i] = upper[i] = 0.0;
    }
}

void TiltEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->tilt, correction, state->size);
}

std::string TiltEquation::name() { return "tilt equation"; }

double TiltEquation::steadyrhs(State*, uint64_t, int) { return 0.0; }

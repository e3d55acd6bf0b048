#include "equations/volt_ac_equation.h"

#include <cmath>

namespace {
// Permittivity along z of the link between two nodes, from the mean of their
// tilt cosines: ε⊥ + Δε·((cos θ_i + cos θ_{i+1})/2)².
inline double link_permittivity(double eps_perp, double eps_delta, double cos_a, double cos_b) {
    const double s = cos_a + cos_b;
    return (eps_delta * (s * s) + 4.0 * eps_perp) * 0.25;
}
}  // namespace

double Volt_ACEquation::difference(State* a, State* b) {
    return relative_change(a->volt_ac, b->volt_ac, b->size);
}

void Volt_ACEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                               std::vector<double>& upper, std::vector<double>& diagonal,
                               State* state) {
    const uint64_t n = state->size;
    const Parameters* p = state->parameters;
    const std::vector<double>& theta = state->tilt;
    const std::vector<double>& v = state->volt_ac;

    // Flux balance of every interior node; each node's cosine is computed once
    // and each link permittivity carried from one row to the next.
    if (n >= 3) {
        double cos_here = std::cos(theta[1]);
        double eps_below = link_permittivity(p->eps_perp, p->eps_delta, std::cos(theta[0]), cos_here);
        for (uint64_t i = 1; i + 1 < n; ++i) {
            const double cos_next = std::cos(theta[i + 1]);
            const double eps_above = link_permittivity(p->eps_perp, p->eps_delta, cos_here, cos_next);
            residual[i] = eps_above * (v[i] - v[i + 1]) - eps_below * (v[i - 1] - v[i]);
            diagonal[i] = eps_below + eps_above;
            lower[i - 1] = -eps_below;
            upper[i] = -eps_above;
            eps_below = eps_above;
            cos_here = cos_next;
        }
    }

    // The electrodes hold the potential.
    fixed_plate_rows(residual, lower, upper, diagonal, v, n, p->volt_ac_0, p->volt_ac_d);
}

void Volt_ACEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->volt_ac, correction, state->size);
}

std::string Volt_ACEquation::name() { return "ac potential equation"; }

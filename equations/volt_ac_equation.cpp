#include "equations/volt_ac_equation.h"

#include <cmath>

#include "equations/lateral_field.h"

namespace {
// Permittivity along z of the link between two nodes, from the mean of their
// tilt cosines: ε⊥ + Δε·((cos θ_i + cos θ_{i+1})/2)².
inline double link_permittivity(double eps_perp, double eps_delta, double cos_a, double cos_b) {
    const double s = cos_a + cos_b;
    return (eps_delta * (s * s) + 4.0 * eps_perp) * 0.25;
}
// The flux of a lateral field through the tilted director, ε0·(ε_zx·E_x +
// ε_zy·E_y), enters D_z beside ε0·ε_zz·E_z: its difference across each
// interior node joins that node's flux balance.
void lateral_rows(std::vector<double>& residual, State* state) {
    const uint64_t n = state->size;
    const Parameters* p = state->parameters;
    SolveScratch& scratch = state->scratch;
    scratch.tilt.refresh(state->tilt, n);
    scratch.twist.refresh(state->twist, n);
    const double* ts = scratch.tilt.sin.data();
    const double* tc = scratch.tilt.cos.data();
    const double* ps = scratch.twist.sin.data();
    const double* pc = scratch.twist.cos.data();
    const lateral_field::Drop e = lateral_field::drop(*state->drive, p->thickness / static_cast<double>(n));
    auto director = [&](uint64_t i) {
        return lateral_field::NodeDirector{tc[i], ts[i] * pc[i], ts[i] * ps[i]};
    };
    lateral_field::NodeDirector at = director(0);
    lateral_field::NodeDirector next = director(1);
    double flux_below = lateral_field::link_flux(p->eps_delta, e, at, next);
    for (uint64_t i = 1; i + 1 < n; ++i) {
        at = next;
        next = director(i + 1);
        const double flux_above = lateral_field::link_flux(p->eps_delta, e, at, next);
        residual[i] += flux_above - flux_below;
        flux_below = flux_above;
    }
}

}  // namespace

double Volt_ACEquation::difference(State* a, State* b) {
    return relative_change(a->volt_ac, b->volt_ac, b->size);
}

void Volt_ACEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                               std::vector<double>& upper, std::vector<double>& diagonal,
                               State* state) {
    rows<true>(residual, lower, upper, diagonal, state);
}

void Volt_ACEquation::evaluate_residual(std::vector<double>& residual,
                                        std::vector<double>& lower, std::vector<double>& upper,
                                        std::vector<double>& diagonal, State* state) {
    rows<false>(residual, lower, upper, diagonal, state);
}

// The rows of evaluate; without `jacobian` the interior rows write their
// residual alone.
template <bool jacobian>
void Volt_ACEquation::rows(std::vector<double>& residual, std::vector<double>& lower,
                           std::vector<double>& upper, std::vector<double>& diagonal,
                           State* state) {
    const uint64_t n = state->size;
    const Parameters* p = state->parameters;
    const std::vector<double>& theta = state->tilt;
    const std::vector<double>& v = state->volt_ac;

    // Flux balance of every interior node; the tilt cosines are shared with the
    // other equations of the pass, and each link permittivity is formed once
    // (carried from one row to the next, or formed beforehand for the
    // residual alone).
    if (n >= 3) {
        state->scratch.tilt.refresh(theta, n);
        const double* cs = state->scratch.tilt.cos.data();
        const double eps_perp = p->eps_perp;
        const double eps_delta = p->eps_delta;
        if (jacobian) {
            double eps_below = link_permittivity(eps_perp, eps_delta, cs[0], cs[1]);
            for (uint64_t i = 1; i + 1 < n; ++i) {
                const double eps_above =
                    link_permittivity(eps_perp, eps_delta, cs[i], cs[i + 1]);
                residual[i] = eps_above * (v[i] - v[i + 1]) - eps_below * (v[i - 1] - v[i]);
                diagonal[i] = eps_below + eps_above;
                lower[i - 1] = -eps_below;
                upper[i] = -eps_above;
                eps_below = eps_above;
            }
        } else {
            // The link permittivities first, in the scratch band (the same
            // values), so that neither loop carries a value from one node to
            // the next and both vectorise.
            double* eps = upper.data();
            for (uint64_t i = 0; i + 1 < n; ++i)
                eps[i] = link_permittivity(eps_perp, eps_delta, cs[i], cs[i + 1]);
            for (uint64_t i = 1; i + 1 < n; ++i)
                residual[i] = eps[i] * (v[i] - v[i + 1]) - eps[i - 1] * (v[i - 1] - v[i]);
        }
        if (lateral_field::present(*state->drive)) lateral_rows(residual, state);
    }

    // The electrodes hold the potential.
    fixed_plate_rows(residual, lower, upper, diagonal, v, n, state->drive->volt_ac_0, state->drive->volt_ac_d);
}

void Volt_ACEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->volt_ac, correction, state->size);
}

std::string Volt_ACEquation::name() { return "ac potential equation"; }

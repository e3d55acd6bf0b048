#pragma once

// What the two tilt equations share: the State a time-level term is read from,
// the DC potential drops with the field of the electrode charges, the torque
// terms common to a twisted and an untwisted director, and the assembly of the
// rows (interior time blend, Jacobian, anchoring rows at the plates).

#include <cmath>
#include <cstdint>
#include <vector>

#include "equations/twist_links.h"
#include "model/constants.h"
#include "model/parameters.h"
#include "model/state.h"

namespace tilt_rows {

// Strict threshold of the surface deviation beyond which the weak-anchoring row
// switches from the sine form to its fallback: π/4 − 0.1.
constexpr double kSineAnchoringLimit = 0.6853981633974483;

// The State k time levels before state (steps_back = −k), stopping at the
// earliest one that exists.
inline State* time_level(State* state, int steps_back) {
    State* s = state;
    for (int k = steps_back; k < 0 && s->previous != nullptr; ++k) s = s->previous;
    return s;
}

// Net electrode charge Σ q_k·(s_k0 − s_k1) over the species the State holds.
inline double electrode_charge(const State* state) {
    const Parameters* p = state->parameters;
    double sigma = 0.0;
    for (size_t k = 0; k < state->surface_ions.size(); ++k) {
        sigma += p->ion_charge[k] * (state->surface_ions[k][0] - state->surface_ions[k][1]);
    }
    return sigma;
}

// Permittivity along z of a director whose cos θ is x.
inline double eps_zz(const Parameters* p, double x) { return p->eps_perp + p->eps_delta * (x * x); }

// DC potential drop across the interval [j, j+1] with the field of the
// electrode charges added (charge = d·r·Σ).
inline double drop_g(const State* state, uint64_t j, double charge) {
    const double* th = state->tilt.data();
    const double* u = state->volt_dc.data();
    const double x = (std::cos(th[j]) + std::cos(th[j + 1])) / 2.0;
    return u[j] - u[j + 1] + charge / (kTwoEpsilon0 * eps_zz(state->parameters, x));
}

// Squared DC field term of interior node i.
inline double field_d(const State* state, uint64_t i, double charge) {
    const double* u = state->volt_dc.data();
    const double e = u[i - 1] - u[i + 1] +
                     charge / (kEpsilon0 * eps_zz(state->parameters, std::cos(state->tilt[i])));
    return e * e;
}

// The torque terms of interior node i that do not involve the twist, each scaled
// by 8r²/K11. `level` is the State chosen by steps_back; D, G and the
// flexoelectric torque always come from `state`.
struct CommonTorque {
    State* level;
    double splay_bend;
    double flow_factor;  // (4r/K11)·(α3 sin²θ' − α2 cos²θ'), times the velocity gradient
    double ac;
    double dc;
    double flexo;
};

// The tilts of the two neighbours of interior node i as node i sees them, with
// the derivative of each with respect to the stored tilt (+1, or −1 where a
// twisted neighbour across the normal enters with its tilt reversed).
struct NeighbourTilts {
    double below, above;
    double sign_below, sign_above;
};

inline NeighbourTilts neighbour_tilts(const State* level, uint64_t i, bool twisted) {
    const double* tl = level->tilt.data();
    if (!twisted) return {tl[i - 1], tl[i + 1], 1.0, 1.0};
    const double* tw = level->twist.data();
    const twist_links::Neighbour b = twist_links::neighbour(tl[i], tw[i], tl[i - 1], tw[i - 1]);
    const twist_links::Neighbour a = twist_links::neighbour(tl[i], tw[i], tl[i + 1], tw[i + 1]);
    return {b.tilt, a.tilt, b.sign, a.sign};
}

inline CommonTorque common_torque(State* state, uint64_t i, int steps_back,
                                  bool twisted = false) {
    const Parameters* p = state->parameters;
    State* level = time_level(state, steps_back);
    const double r = p->thickness / static_cast<double>(state->size);
    const double c = p->k33 / p->k11;
    const double* tl = level->tilt.data();
    const double* va = level->volt_ac.data();

    const double s = std::sin(tl[i]);
    const double co = std::cos(tl[i]);
    const double s2 = std::sin(2.0 * tl[i]);
    const NeighbourTilts nb = neighbour_tilts(level, i, twisted);
    const double grad = nb.below - nb.above;
    const double dv = va[i - 1] - va[i + 1];
    const double dielectric = kEpsilon0 * p->eps_delta / p->k11;

    const double charge = p->thickness * r * electrode_charge(state);
    const double e = p->flexo * kEpsilon0;

    CommonTorque t;
    t.level = level;
    t.splay_bend = 8.0 * (c * (co * co) + s * s) * (nb.below - 2.0 * tl[i] + nb.above) +
                   (1.0 - c) * s2 * (grad * grad);
    t.flow_factor = (4.0 * r / p->k11) * (p->alpha3 * (s * s) - p->alpha2 * (co * co));
    t.ac = -dielectric * s2 * (dv * dv);
    t.dc = -dielectric * s2 * field_d(state, i, charge);
    t.flexo = -(4.0 * e / p->k11) * std::sin(2.0 * state->tilt[i]) *
              (drop_g(state, i - 1, charge) - drop_g(state, i, charge));
    return t;
}

// splay–bend coefficient (K11 sin²θ + K33 cos²θ)/K11.
inline double kappa(const Parameters* p, double theta) {
    const double co = std::cos(theta);
    return 1.0 + ((p->k33 - p->k11) / p->k11) * (co * co);
}

// Fills the residual and Jacobian of a tilt equation whose steady torque of
// interior node i is steady(state, i, steps_back).
template <class Steady>
void assemble(std::vector<double>& residual, std::vector<double>& lower, std::vector<double>& upper,
              std::vector<double>& diagonal, State* state, Steady steady,
              bool twisted = false) {
    const Parameters* p = state->parameters;
    const uint64_t n = state->size;
    const double nd = static_cast<double>(n);
    const double r = p->thickness / nd;
    const double c = p->k33 / p->k11;
    const double w = p->implicit_weight;
    const double e = p->flexo * kEpsilon0;
    const double dielectric = kEpsilon0 * p->eps_delta / p->k11;
    const double charge = p->thickness * r * electrode_charge(state);
    const double* th = state->tilt.data();
    const double* vx = state->flowx.data();
    const double* va = state->volt_ac.data();

    const bool transient = state->transient;
    const State* before = state->previous;
    double time_coeff = 0.0;  // 8r²·γ1/(K11·Δt)
    if (transient) {
        const double dt = state->time - before->time;
        time_coeff = 8.0 * r * r * (p->alpha3 - p->alpha2) / (p->k11 * dt);
    }

    for (uint64_t i = 1; i + 1 < n; ++i) {
        const double s_new = steady(state, i, 0);
        if (transient) {
            const double s_old = steady(state, i, -1);
            residual[i] = (1.0 - w) * s_old + w * s_new +
                          8.0 * r * r * (p->alpha3 - p->alpha2) * (before->tilt[i] - th[i]) /
                              (p->k11 * (state->time - before->time));
        } else {
            residual[i] = s_new;
        }

        const double s = std::sin(th[i]);
        const double co = std::cos(th[i]);
        const double s2 = std::sin(2.0 * th[i]);
        const double c2 = std::cos(2.0 * th[i]);
        const double stiff = 8.0 * (c * (co * co) + s * s);
        const NeighbourTilts nb = neighbour_tilts(state, i, twisted);
        const double grad = nb.below - nb.above;
        const double dv = va[i - 1] - va[i + 1];
        const double f = -(8.0 * e / p->k11) * c2 *
                         (drop_g(state, i - 1, charge) - drop_g(state, i, charge));
        const double jac =
            2.0 * ((f < 0.0 ? f : 0.0) - stiff -
                   (2.0 * r / p->k11) * (p->alpha2 + p->alpha3) * (vx[i - 1] - vx[i + 1]) * s2 +
                   (1.0 - c) * c2 * (grad * grad) +
                   8.0 * (1.0 - c) * s * co * (nb.below - 2.0 * th[i] + nb.above) -
                   dielectric * c2 * ((dv * dv) + field_d(state, i, charge)));
        const double low = nb.sign_below * (stiff + 2.0 * (1.0 - c) * s2 * grad);
        const double up = nb.sign_above * (stiff - 2.0 * (1.0 - c) * s2 * grad);
        if (transient) {
            diagonal[i] = w * jac - time_coeff;
            lower[i - 1] = w * low;
            upper[i] = w * up;
        } else {
            diagonal[i] = jac;
            lower[i - 1] = low;
            upper[i] = up;
        }
    }

    // Bottom plate. The fallback row beyond the sine regime carries the
    // anchoring torque with the sign of the deviation, so it restores the easy
    // tilt from either side.
    {
        const double w0 = p->anchoring_0;
        const double delta = th[0] - p->tilt_0;
        if (w0 == 0.0) {
            residual[0] = nd * (th[0] - p->tilt_0);
            diagonal[0] = nd;
            upper[0] = 0.0;
        } else if (std::fabs(delta) < kSineAnchoringLimit) {
            const double k = kappa(p, th[0]);
            const double g = drop_g(state, 0, charge);
            residual[0] = k * (th[1] - th[0]) - (e / (2.0 * p->k11)) * std::sin(2.0 * th[0]) * g -
                          (r / 2.0) * (w0 / p->k11) * std::sin(2.0 * delta);
            diagonal[0] = -k - (e / p->k11) * std::cos(2.0 * th[0]) * g -
                          r * (w0 / p->k11) * std::cos(2.0 * delta);
            upper[0] = k;
        } else {
            residual[0] = (th[1] - th[0]) - r * (w0 / p->k11) * delta * std::fabs(delta);
            diagonal[0] = -1.0 - 2.0 * r * (w0 / p->k11) * std::fabs(delta);
            upper[0] = 0.0;
        }
    }

    // Top plate: the anchoring torque enters with the opposite sign.
    {
        const uint64_t t = n - 1;
        const double w1 = p->anchoring_d;
        const double delta = th[t] - p->tilt_d;
        if (w1 == 0.0) {
            residual[t] = nd * (th[t] - p->tilt_d);
            diagonal[t] = nd;
            lower[t - 1] = 0.0;
        } else if (std::fabs(delta) < kSineAnchoringLimit) {
            const double k = kappa(p, th[t]);
            const double g = drop_g(state, t - 1, charge);
            residual[t] = k * (th[t] - th[t - 1]) -
                          (e / (2.0 * p->k11)) * std::sin(2.0 * th[t]) * g +
                          (r / 2.0) * (w1 / p->k11) * std::sin(2.0 * delta);
            diagonal[t] = k - (e / p->k11) * std::cos(2.0 * th[t]) * g +
                          r * (w1 / p->k11) * std::cos(2.0 * delta);
            lower[t - 1] = -k;
        } else {
            residual[t] = (th[t] - th[t - 1]) + r * (w1 / p->k11) * delta * std::fabs(delta);
            diagonal[t] = 1.0 + 2.0 * r * (w1 / p->k11) * std::fabs(delta);
            lower[t - 1] = -1.0;
        }
    }
}

}  // namespace tilt_rows

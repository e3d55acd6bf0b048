#pragma once

// The steady torque S_i of an interior node of the tilt equations, scaled by
// 8r²/K11, formed term by term from the angles' own sines and cosines (no
// shared per-pass values, no blend): the reference the assembled rows are
// checked against. In a static State the interior residual is S_i; in a time
// step it is (1 − w)·S⁻_i + w·S_i plus the rotational viscosity, S⁻_i taking
// its level terms (splay–bend, backflow, AC field, sin 2θ' of the DC term)
// from the previous State.

#include <cmath>
#include <cstdint>
#include <vector>

#include "equations/electrode_charge.h"
#include "equations/twist_links.h"
#include "model/constants.h"
#include "model/parameters.h"
#include "model/state.h"

namespace reference {

// The twist links of `level` as a solve of `state` reads them: the new level
// (level == state) in a time step holds its representations from the previous
// level; a previous level, or a static State, reads them from itself. `held`
// keeps the previous level's half turns alive for the returned view.
inline twist_links::Links links_of(const State* state, const State* level,
                                   std::vector<double>& held) {
    if (level != state || !state->transient || state->previous == nullptr) {
        return twist_links::own_links(level);
    }
    const double* before = state->previous->twist.data();
    held.resize(state->size - 1);
    for (uint64_t j = 0; j + 1 < state->size; ++j) {
        held[j] = twist_links::nearest_turns(before[j + 1] - before[j]);
    }
    return twist_links::Links(state->twist.data(), held.data());
}

// DC potential drop across [j, j+1] with the field of the electrode charges
// (charge = d·r·Σ), ε_zz at the interval's mean cos θ.
inline double drop(const State* state, uint64_t j, double charge) {
    const Parameters* p = state->parameters;
    const double x = (std::cos(state->tilt[j]) + std::cos(state->tilt[j + 1])) / 2.0;
    return state->volt_dc[j] - state->volt_dc[j + 1] +
           charge / (2.0 * kEpsilon0 * (p->eps_perp + p->eps_delta * x * x));
}

// S_i of interior node i (1 ≤ i ≤ N−2) of the twisted (TiltEquation) or the
// planar (TiltEquationXZ) tilt equation. steps_back = 0 takes the level terms
// from `state`, −k from the State k levels earlier (stopping at the earliest
// that exists); the DC field, the flexoelectric torque and the twist-elastic
// and chiral torques always come from `state`.
inline double steady_torque(State* state, uint64_t i, int steps_back, bool twisted) {
    const Parameters* p = state->parameters;
    const State* level = state;
    for (int k = steps_back; k < 0 && level->previous != nullptr; ++k) level = level->previous;
    const double r = p->thickness / static_cast<double>(state->size);
    const double c = p->k33 / p->k11;
    const double dielectric = kEpsilon0 * p->eps_delta / p->k11;
    const double* tl = level->tilt.data();

    // The neighbours' tilts as node i sees them.
    double below = tl[i - 1], above = tl[i + 1];
    std::vector<double> held;
    if (twisted) {
        const twist_links::Links links = links_of(state, level, held);
        if (!links.plain(i - 1) || !links.plain(i)) {
            below = links.below(tl, i).tilt;
            above = links.above(tl, i).tilt;
        }
    }
    const double s = std::sin(tl[i]);
    const double co = std::cos(tl[i]);
    const double s2 = std::sin(2.0 * tl[i]);
    const double grad = below - above;
    const double splay_bend = 8.0 * (c * co * co + s * s) * (below - 2.0 * tl[i] + above) +
                              (1.0 - c) * s2 * grad * grad;

    // Backflow, projected on the director's azimuth.
    const double flow_factor = (4.0 * r / p->k11) * (p->alpha3 * s * s - p->alpha2 * co * co);
    const double dvx = level->flowx[i + 1] - level->flowx[i - 1];
    const double dvy = level->flowy[i + 1] - level->flowy[i - 1];
    const double flow = twisted ? flow_factor * (dvx * std::cos(level->twist[i]) +
                                                 dvy * std::sin(level->twist[i]))
                                : flow_factor * dvx;

    const double dv = level->volt_ac[i - 1] - level->volt_ac[i + 1];
    const double ac = -dielectric * s2 * dv * dv;

    const double charge = p->thickness * r * electrode_charge(state);
    const double cos_new = std::cos(state->tilt[i]);
    const double ed = state->volt_dc[i - 1] - state->volt_dc[i + 1] +
                      charge / (kEpsilon0 * (p->eps_perp + p->eps_delta * cos_new * cos_new));
    const double dc = -dielectric * s2 * ed * ed;

    const double e = p->flexo * kEpsilon0;
    const double flexo = -(4.0 * e / p->k11) * std::sin(2.0 * state->tilt[i]) *
                         (drop(state, i - 1, charge) - drop(state, i, charge));

    double sum = splay_bend + flow + ac + dc + flexo;
    if (twisted) {
        // Twist elasticity at the new level: the twist across the node folded
        // into [−π/2, π/2] by the arcsine of the sine, or, where a link is
        // read with half turns taken off, the sum of the two shifted steps.
        const double th = state->tilt[i];
        const double sn = std::sin(th);
        std::vector<double> held_new;
        const twist_links::Links links = links_of(state, state, held_new);
        const double* tw = state->twist.data();
        const double a = links.plain(i - 1) && links.plain(i)
                             ? std::asin(std::sin(tw[i + 1] - tw[i - 1]))
                             : links.above(state->tilt.data(), i).step -
                                   links.below(state->tilt.data(), i).step;
        sum += -c * std::sin(2.0 * th) * (1.0 + 2.0 * (p->k22 / p->k33 - 1.0) * sn * sn) * a * a;
        // Chiral torque K22·q0·sin 2θ·∂φ/∂z (the θ-derivative of the energy
        // term −K22·q0·sin²θ·∂φ/∂z, negated), with ∂φ/∂z = (signed twist
        // across the node)/(2r): the sum of the two link steps, unfolded.
        const double rate = links.plain(i - 1) && links.plain(i)
                                ? (tw[i + 1] - tw[i]) + (tw[i] - tw[i - 1])
                                : links.above(state->tilt.data(), i).step -
                                      links.below(state->tilt.data(), i).step;
        sum += (8.0 * r * r / p->k11) * p->k22 * p->chiral_q0 * std::sin(2.0 * th) * rate /
               (2.0 * r);
    }
    return sum;
}

}  // namespace reference

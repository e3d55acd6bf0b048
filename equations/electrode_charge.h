#pragma once

// The net charge held at the electrodes, Σ q_k·(s_k0 − s_k1) over the species
// the State holds: its field adds to that of the DC potential in the tilt and
// ion equations.

#include <cstddef>

#include "model/parameters.h"
#include "model/state.h"

inline double electrode_charge(const State* state) {
    const Parameters* p = state->parameters;
    double sigma = 0.0;
    for (size_t k = 0; k < state->surface_ions.size(); ++k) {
        sigma += p->ion_charge[k] * (state->surface_ions[k][0] - state->surface_ions[k][1]);
    }
    return sigma;
}

// The same, formed once per solve and shared by every equation of it (each
// ion species' equation would otherwise sum over all species); outside a
// solve, formed at every call.
inline double shared_electrode_charge(State* state) {
    SolveScratch& scratch = state->scratch;
    if (scratch.stamp != 0 && scratch.charge_stamp == scratch.stamp) return scratch.charge;
    const double sigma = electrode_charge(state);
    scratch.charge = sigma;
    scratch.charge_stamp = scratch.stamp;
    return sigma;
}

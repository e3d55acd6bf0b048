#include "equations/tilt_equation.h"

#include <cmath>

#include "equations/tilt_rows.h"

double TiltEquation::difference(State* a, State* b) {
    return relative_change(a->tilt, b->tilt, b->size);
}

double TiltEquation::steadyrhs(State* state, uint64_t i, int steps_back) {
    const Parameters* p = state->parameters;
    const tilt_rows::CommonTorque t = tilt_rows::common_torque(state, i, steps_back, true);
    const State* level = t.level;

    // Backflow through both velocity components, projected on the director's azimuth.
    const double phi = level->twist[i];
    const double flow =
        t.flow_factor * ((level->flowx[i + 1] - level->flowx[i - 1]) * std::cos(phi) +
                         (level->flowy[i + 1] - level->flowy[i - 1]) * std::sin(phi));

    // Twist elasticity at the new level. The arcsine of the sine folds the twist
    // difference into [−π/2, π/2]: a director turned by π is the same director.
    // Where a step between neighbours goes beyond a quarter turn (now or at the
    // previous level) the twist across the node is the sum of the two neighbour
    // steps, each less the whole half turns of its link's representation (the
    // fold of the plain difference would mirror the shifted step).
    const double th = state->tilt[i];
    const double s = std::sin(th);
    const double* tw = state->twist.data();
    const double* before = tilt_rows::twist_before(state);
    const double a = tilt_rows::wide_twist(tw, before, i)
                         ? tilt_rows::seen_neighbours(state->tilt.data(), tw, before, i).across
                         : std::asin(std::sin(tw[i + 1] - tw[i - 1]));
    const double twist = -(p->k33 / p->k11) * std::sin(2.0 * th) *
                         (1.0 + 2.0 * (p->k22 / p->k33 - 1.0) * (s * s)) * (a * a);

    return t.splay_bend + flow + t.ac + t.dc + t.flexo + twist;
}

void TiltEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                            std::vector<double>& upper, std::vector<double>& diagonal,
                            State* state) {
    tilt_rows::assemble<tilt_rows::Director::twisted>(residual, lower, upper, diagonal, state);
}

void TiltEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->tilt, correction, state->size);
}

std::string TiltEquation::name() { return "tilt equation"; }

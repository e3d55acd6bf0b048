#pragma once

// How one node sees the director of a neighbour in the (tilt, twist) angles of
// a twisted cell.
//
// The director (sin θ cos φ, sin θ sin φ, cos θ) has more than one pair of
// angles: (θ, φ + 2π) and (−θ, φ + π) are the same director, and (π − θ, φ + π)
// is its reverse, which a nematic does not tell apart. A twist step between
// neighbours therefore counts modulo π: it is shifted into [−π/2, π/2] by whole
// half turns. A shift by an odd number of half turns also changes how the
// neighbour's tilt must be read, to −θ (the same director, across the normal)
// or to π − θ (the reversed director), whichever lies nearer the node's own
// tilt. Near the normal that is −θ: a director that passes across the normal,
// or turns about it, is seen with the tilt it has on this node's side, not as
// a free jump of π in the twist. In the plane of the plates it is π − θ, which
// there differs little from θ itself.
//
// A step within [−π/2, π/2] is kept as it is and so is the neighbour's tilt, so
// profiles whose neighbours never differ in twist by more than a quarter turn
// see the same arithmetic as without this view. Just past a quarter turn a
// neighbour passes smoothly from one reading to the next (kBlendWidth), so
// that the rows stay continuous functions of the angles.

#include <cmath>

#include "model/constants.h"

namespace twist_links {

// Width of the twist-step band beyond a quarter turn across which a neighbour
// passes from one representation to the next: π/256.
constexpr double kBlendWidth = 0.01227184630308513;

// A neighbour j seen from node i.
struct Neighbour {
    double step;   // twist step φ_j − φ_i, shifted into [−π/2, π/2]
    double tilt;   // the neighbour's tilt in the representation of node i
    double sign;   // ∂tilt/∂θ_j: +1, or −1 where the tilt is reversed
    bool shifted;  // the raw step lay beyond ±π/2
};

// The neighbour in the representation of `turns` half turns.
inline Neighbour representation(double tilt_i, double d, double tilt_j, double turns) {
    const double step = d - turns * kPi;
    if (std::fmod(turns, 2.0) == 0.0) return {step, tilt_j, 1.0, true};
    // −θ_j (same director) or π − θ_j (reversed), each up to whole turns,
    // whichever lies nearest θ_i.
    const double twice = 2.0 * kPi;
    const double across = -tilt_j + twice * std::floor((tilt_i + tilt_j) / twice + 0.5);
    const double reversed =
        kPi - tilt_j + twice * std::floor((tilt_i + tilt_j - kPi) / twice + 0.5);
    if (std::fabs(across - tilt_i) <= std::fabs(reversed - tilt_i)) {
        return {step, across, -1.0, true};
    }
    return {step, reversed, -1.0, true};
}

inline Neighbour neighbour(double tilt_i, double twist_i, double tilt_j, double twist_j) {
    const double d = twist_j - twist_i;
    if (std::fabs(d) <= kHalfPi) return {d, tilt_j, 1.0, false};
    const double turns = std::floor(d / kPi + 0.5);
    const Neighbour here = representation(tilt_i, d, tilt_j, turns);
    // Just past a quarter turn (in the direction away from zero) the row passes
    // over from the representation before the boundary to this one across
    // kBlendWidth, so that the rows stay continuous in the angles.
    const double past = d > 0.0 ? here.step + kHalfPi : kHalfPi - here.step;
    if (!(past < kBlendWidth)) return here;
    const Neighbour before = representation(tilt_i, d, tilt_j, d > 0.0 ? turns - 1.0 : turns + 1.0);
    const double u = past / kBlendWidth;
    const double w = u * u * (3.0 - 2.0 * u);  // weight of this representation
    return {before.step + w * (here.step - before.step), before.tilt + w * (here.tilt - before.tilt),
            before.sign + w * (here.sign - before.sign), true};
}

}  // namespace twist_links

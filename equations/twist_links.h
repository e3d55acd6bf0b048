#pragma once

// How one node sees the director of a neighbour in the (tilt, twist) angles of
// a twisted cell.
//
// The director (sin θ cos φ, sin θ sin φ, cos θ) has more than one pair of
// angles: (θ, φ + 2π) and (−θ, φ + π) are the same director, and (π − θ, φ + π)
// is its reverse, which a nematic does not tell apart. A twist step between
// neighbours therefore counts modulo π: it is read with a whole number of half
// turns taken off (the link's representation). An odd number of half turns
// also changes how the neighbour's tilt must be read, to −θ (the same
// director, across the normal) or to π − θ (the reversed director), whichever
// lies nearer the node's own tilt. Near the normal that is −θ: a director that
// passes across the normal, or turns about it, is seen with the tilt it has on
// this node's side, not as a free jump of π in the twist. In the plane of the
// plates it is π − θ, which there differs little from θ itself.
//
// Which representation a link takes has memory, and the memory persists: each
// link keeps the representation it was read with from one accepted time level
// to the next for as long as its step stays within a quarter turn plus
// kHoldWidth of it; only beyond that does it take the representation nearest
// its step. The memory is kept in the State (State::links, the representation
// the level before was read with), so a new level built on an accepted one
// carries it on, and a rejected step, whose State is discarded, leaves it as
// it was. Within one implicit solve the rows are therefore the smooth rows of
// one representation wherever the iterate stays near the quarter turn, and
// Newton sees no switch there; and from one level to the next a director that
// lingers at the quarter turn (the mid-plane of a twisted cell whose tilt
// passes the normal) keeps one reading, instead of being read from either
// side in turn as its step wanders across π/2 by rounding-sized amounts, a
// discontinuous right-hand side that the time step would slide along. A
// level without memory (a profile given by the host) reads every link in its
// nearest representation.
//
// A link whose steps lie within [−π/2, π/2] at both levels keeps its raw step
// and the neighbour's tilt, so profiles whose neighbours never differ in twist
// by more than a quarter turn see the same arithmetic as without this view.

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/constants.h"
#include "model/state.h"

namespace twist_links {

// How far beyond a quarter turn an accepted level's step may go while the
// link keeps the representation it was read with: π/8. Measured on the
// released twisted cell (5 V for 50 ms, released, rtol 1e-5; accepted steps
// with this width, and the solve's, below, at twice it): flow along x and y
// at N = 161, a width of 0 (the memory one level deep) slides along the
// switch for more than 10⁵ steps, π/16 takes 1,659, π/8 789 and π/4 795;
// flow along x alone at N = 81, 93,983, 5,516, 2,912 and 2,807. Beyond π/8
// nothing is gained, and an accepted level then stands in readings farther
// than 5π/8 from its step, where the neighbour's director is nearer the other
// representation by more than π/4.
constexpr double kHoldWidth = 0.39269908169872414;

// How far beyond a quarter turn an iterate of one implicit solve may take a
// link's step while the rows keep the representation the solve holds: π/4,
// twice the width of the memory. A level whose step stands near the edge of
// the memory's width (a mid-plane node standing at the normal, its twist
// unpinned) is read beyond that edge in the other representation from the
// next level on; the solve itself would otherwise meet the switch of its
// rows at the edge and cycle across it (Newton at the pass limit, the step
// at its floor), as it met it at the quarter turn itself with no width.
constexpr double kSolveWidth = 0.78539816339744828;

// A neighbour j seen from node i.
struct Neighbour {
    double step;   // twist step φ_j − φ_i less the link's whole half turns
    double tilt;   // the neighbour's tilt in the representation of node i
    double sign;   // ∂tilt/∂θ_j: +1, or −1 where the tilt is reversed
    bool shifted;  // the link is read with half turns taken off
};

// Whole half turns of the representation nearest a raw step d: none within a
// quarter turn.
inline double nearest_turns(double d) {
    if (std::fabs(d) <= kHalfPi) return 0.0;
    return std::floor(d / kPi + 0.5);
}

// Whole half turns a link of raw step d is read with when it is held in the
// representation of `before` whole half turns (the one it was read with at
// the level before).
inline double held_turns(double d, double before, double width = kSolveWidth) {
    if (std::fabs(d - before * kPi) <= kHalfPi + width) return before;
    return nearest_turns(d);
}

// The neighbour in the representation of `turns` half turns.
inline Neighbour representation(double tilt_i, double d, double tilt_j, double turns) {
    const double step = d - turns * kPi;
    if (turns == 0.0) return {d, tilt_j, 1.0, false};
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

// The links of one twist profile as a solve reads them: link i joins nodes i
// and i+1 and has one reading, the whole half turns of its step φ_{i+1} − φ_i
// (node i+1 seen from node i); node i sees node i−1 through the same link
// read from its other end, with the half turns negated.
class Links {
public:
    // `held`: the whole half turns each link is held in (the representation
    // it was read with at the level before), or nullptr where the profile is
    // read from itself (a level without that memory).
    Links() = default;
    Links(const double* twist, const double* held) : twist_(twist), held_(held) {}

    // True when link i is read with its raw step and the neighbour's tilt:
    // its step lies within a quarter turn now and at the level it is held
    // from. nearest_turns is exactly 0 for, and only for, steps within a
    // quarter turn, so a held value of 0 says the latter.
    bool plain(uint64_t i) const {
        return std::fabs(twist_[i + 1] - twist_[i]) <= kHalfPi &&
               (held_ == nullptr || held_[i] == 0.0);
    }

    // Whole half turns link i is read with. A profile read from itself takes
    // the nearest representation (held_turns(d, nearest_turns(d)) is
    // nearest_turns(d) for every d).
    double turns(uint64_t i) const {
        const double d = twist_[i + 1] - twist_[i];
        return held_ == nullptr ? nearest_turns(d) : held_turns(d, held_[i]);
    }

    // Node i+1 as node i sees it.
    Neighbour above(const double* tilt, uint64_t i) const {
        return representation(tilt[i], twist_[i + 1] - twist_[i], tilt[i + 1], turns(i));
    }

    // Node i−1 as node i sees it: link i−1 from its upper end.
    Neighbour below(const double* tilt, uint64_t i) const {
        return representation(tilt[i], twist_[i - 1] - twist_[i], tilt[i - 1], -turns(i - 1));
    }

private:
    const double* twist_ = nullptr;
    const double* held_ = nullptr;
};

// The links of a level read from itself.
inline Links own_links(const State* level) { return Links(level->twist.data(), nullptr); }

// Whole half turns each link of `level` is read with at the level's own
// profile: held from the representation it carries (State::links), or the
// nearest one where it carries none. `out` may be level.links itself. A
// representation read this way is held again by the same profile
// (held_turns(d, r) is r for it), so the level after reads the links the way
// this one was read.
inline void level_turns(const State& level, std::vector<double>& out) {
    const uint64_t count = level.size > 0 ? level.size - 1 : 0;
    const double* twist = level.twist.data();
    const bool held = level.links.size() == count;
    out.resize(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const double d = twist[i + 1] - twist[i];
        out[i] = held ? held_turns(d, level.links[i], kHoldWidth) : nearest_turns(d);
    }
}

// The links of the State being solved: held in the representation the State
// carries (the one its previous level was read with), in a time step as at a
// static instant. A State without that memory (a level built by hand) reads
// them, in a time step, held from its previous level's nearest
// representations, formed once per solve (the previous level does not
// change while the new one is solved) into the State's scratch, and, in a
// static solve, from itself.
inline Links solve_links(State* state) {
    const uint64_t links = state->size > 0 ? state->size - 1 : 0;
    if (state->links.size() == links) return Links(state->twist.data(), state->links.data());
    if (!state->transient || state->previous == nullptr) return own_links(state);
    SolveScratch& scratch = state->scratch;
    if (scratch.stamp == 0 || scratch.links_stamp != scratch.stamp) {
        const double* before = state->previous->twist.data();
        scratch.link_turns.resize(links);
        for (uint64_t i = 0; i < links; ++i) {
            scratch.link_turns[i] = nearest_turns(before[i + 1] - before[i]);
        }
        scratch.links_stamp = scratch.stamp;
    }
    return Links(state->twist.data(), scratch.link_turns.data());
}

// The links of the previous level `level` of `state` as that level was read:
// in the representation `state` carries from it, or from itself where
// `state` carries none.
inline Links level_links(const State* state, const State* level) {
    const uint64_t links = level->size > 0 ? level->size - 1 : 0;
    if (level == state->previous && state->links.size() == links)
        return Links(level->twist.data(), state->links.data());
    return own_links(level);
}

// A twist profile of n nodes as the output of a run that reached the mended
// regime gives it: where a node's twist stands whole turns (beyond the half
// turn of a link read across the normal) away from its neighbour below, it
// is written as the representative nearest that neighbour's, the same
// director. From node 0 upward, each node is compared with the neighbour as
// already written, and only whole turns are taken off: the link keeps the
// parity of its half turns, so the tilt beside it still reads as the same
// director. A node standing along the normal, whose twist no equation pins,
// can otherwise carry any number of turns (twists such as 15.8 rad between
// neighbours at 0 and 3.1 rad).
inline void read_as_director(double* twist, uint64_t n) {
    for (uint64_t i = 1; i < n; ++i) {
        const double turns = nearest_turns(twist[i] - twist[i - 1]);
        const double whole = std::trunc(turns / 2.0);
        if (whole != 0.0) twist[i] = twist[i] - whole * (2.0 * kPi);
    }
}

}  // namespace twist_links

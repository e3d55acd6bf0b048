#pragma once

// Working storage that the field equations share while one State is being
// solved: the trigonometric values of the director's angles, the net charge
// held at the electrodes, per-node sums over the ion species and the twist
// links' representations at the previous time level.
// None of it is part of the cell's state. Copying a State gives its copy an
// empty scratch, and the pass loop releases it when the solve ends, so a
// finished State carries no more than its fields.

#include <cstdint>
#include <cstring>
#include <vector>

#include "model/export.h"

// sin and cos of every node's angle, recomputed only when the angles differ
// (bit for bit) from those they were computed from: every equation of a pass
// that reads the same tilt or twist shares one evaluation per node.
struct NORVANE_API NodeTrig {
    std::vector<double> angle;  // the angles the values belong to
    std::vector<double> sin;
    std::vector<double> cos;
    // The values from sincos_span (model/trig_span.h, within two ulp, the
    // same on every machine) instead of the C library's sincos: set by a
    // solver whose results need not match the C library's last bits.
    bool polynomial = false;

    // Makes sin and cos those of the first n entries of a.
    void refresh(const std::vector<double>& a, uint64_t n);
    void release();
};

class NORVANE_API SolveScratch {
public:
    // Non-zero while a pass loop works on the State: unique to that solve,
    // so that values computed once per solve are keyed by it. 0 outside a
    // solve, where nothing is carried from one evaluation to the next.
    uint64_t stamp = 0;

    NodeTrig tilt;
    NodeTrig twist;

    uint64_t charge_stamp = 0;  // solve whose electrode charge is held
    double charge = 0.0;        // Σ q_k·(s_k0 − s_k1)

    std::vector<double> node_sum;  // per-node sums over the species (space charge)

    // Whole half turns each twist link (nodes i, i+1) carries at the previous
    // time level, for the solve `links_stamp`, where the State being solved
    // carries no representation of its own (a level built by hand, not from
    // the level before it): the level a time step then holds the links'
    // representations from. Formed at the first evaluation of such a solve.
    uint64_t links_stamp = 0;
    std::vector<double> link_turns;

    SolveScratch() = default;
    // A copy starts empty: the scratch belongs to the solve of one State.
    SolveScratch(const SolveScratch&) {}
    SolveScratch& operator=(const SolveScratch&) {
        release();
        return *this;
    }

    // Starts the solve of a State of `nodes` nodes: a fresh stamp (nothing
    // keyed by an earlier solve is reused), and room for the values kept per
    // link, so that the pass loop does not allocate them.
    void open(uint64_t nodes);

    // Ends the solve: its buffers released, or kept for the next solve of
    // the same State (the trigonometric values are keyed by the angles
    // themselves); nothing is keyed by a solve any more.
    void close(bool keep_buffers);

    void release();
};

// A stamp no other solve in this process has had.
NORVANE_API uint64_t new_solve_stamp();

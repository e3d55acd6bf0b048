// The memory of the twist links' representations across time levels: which
// representation a link is read with after a sequence of accepted levels,
// discarded (rejected) levels and static instants, in the States both
// integrators build.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "equations/twist_links.h"
#include "model/state.h"

namespace {

constexpr double kQuarter = 1.5707963267948966;
constexpr double kWidth = twist_links::kHoldWidth;    // the memory's, between levels
constexpr double kSolve = twist_links::kSolveWidth;  // the rows', within one solve

// One event of a sequence: a level whose only non-zero twist step (link 0 of
// a three-node cell) is `step`, built on the last accepted level with time
// step `dt` (0: a static instant). A rejected level is built and discarded.
struct Event {
    double step;
    double dt;
    bool rejected;
    double rows;   // the representation the level's rows read link 0 in
    double turns;  // the one the level carries on to the next
};

struct Sequence {
    std::string what;
    double start;  // the step of the host's starting profile (no memory)
    std::vector<Event> events;
};

TEST(LinkMemory, RepresentationAfterASequenceOfLevels) {
    const double e = 1e-3, q = kQuarter, dt = 1e-6;
    const std::vector<Sequence> table = {
        // The mid-plane link lingering at the quarter turn: read with one half
        // turn from the level where it went past it, it keeps that reading on
        // every later level whose step stays within π/2 + width of π, even
        // where the step has come back inside the quarter turn (a memory one
        // level deep would read that level, and every one after it, afresh).
        {"lingers at the quarter turn", q + e,
         {{q + e, dt, false, 1, 1}, {q - e, dt, false, 1, 1}, {q - 2 * e, dt, false, 1, 1},
          {q + e, dt, false, 1, 1}}},
        // Past the memory's width the level's rows still read the held
        // representation (within the solve's width), and the level carries
        // the nearest one on, held from there.
        {"leaves the width", q + e,
         {{q + e, dt, false, 1, 1},
          {q - kWidth + e, dt, false, 1, 1},
          {q - kWidth - e, dt, false, 1, 0},
          {q + e, dt, false, 0, 0},
          {q + kWidth + e, dt, false, 0, 1},
          {q + e, dt, false, 1, 1}}},
        // Past the solve's width the rows take the nearest representation.
        {"leaves the solve's width", q + e,
         {{q - kSolve - e, dt, false, 0, 0}, {q - e, dt, false, 0, 0}}},
        // A rejected level changes nothing: the retry is read from the
        // accepted level's memory.
        {"rejection", q + e,
         {{q + e, dt, false, 1, 1}, {q - kSolve - e, dt, true, 0, 0}, {q - e, dt, false, 1, 1}}},
        // A static instant carries the memory on, as a time step does.
        {"static instant", q + e,
         {{q + e, dt, false, 1, 1}, {q - e, 0.0, false, 1, 1}, {q - 2 * e, dt, false, 1, 1}}},
        // Several half turns: held the same way around five quarter turns.
        {"five quarter turns", 5 * q + e,
         {{5 * q + e, dt, false, 3, 3}, {5 * q - e, dt, false, 3, 3},
          {5 * q - kWidth - e, dt, false, 3, 2}, {5 * q - e, dt, false, 2, 2}}},
        // Below the quarter turn every link is plain at every level.
        {"never reaches it", q - e, {{q - e, dt, false, 0, 0}, {-q + e, dt, false, 0, 0}}},
    };
    Parameters p = test_parameters();
    Geometry g(3, p.thickness);
    for (const Sequence& s : table) {
        // A host's profile: no memory, read nearest its own steps.
        auto accepted = std::make_unique<State>(3, &p, &g);
        accepted->twist = {0.0, s.start, s.start};
        EXPECT_TRUE(accepted->links.empty());
        bool mended = twist_links::nearest_turns(s.start) != 0.0;
        for (size_t k = 0; k < s.events.size(); ++k) {
            const Event& ev = s.events[k];
            auto level = std::make_unique<State>(accepted.get(), ev.dt, &p, &g);
            level->twist = {0.0, ev.step, ev.step};
            std::vector<double> turns;
            twist_links::level_turns(*level, turns);
            ASSERT_EQ(turns.size(), 2u);
            EXPECT_EQ(turns[0], ev.turns) << s.what << ", event " << k;
            EXPECT_EQ(turns[1], 0.0) << s.what << ", event " << k;
            // What the level's rows read.
            const twist_links::Links links = twist_links::solve_links(level.get());
            EXPECT_EQ(links.turns(0), ev.rows) << s.what << ", event " << k;
            EXPECT_EQ(level->mended, mended) << s.what << ", event " << k;
            if (!ev.rejected) {
                mended = mended || ev.turns != 0.0;
                accepted = std::move(level);
            }
        }
    }
}

// The representation is carried by the State: a copy (a restart of the
// fixed-step walk from a kept level, the error-controlled integrator's start)
// holds the same, and a level built on it reads as the original's would.
TEST(LinkMemory, CopiesCarryTheRepresentation) {
    Parameters p = test_parameters();
    Geometry g(3, p.thickness);
    State start(3, &p, &g);
    start.twist = {0.0, kQuarter + 1e-3, kQuarter + 1e-3};
    State held(&start, 1e-6, &p, &g);
    held.twist = {0.0, kQuarter - 1e-3, kQuarter - 1e-3};
    const State copy = held;
    EXPECT_EQ(copy.links, held.links);
    State after_copy(const_cast<State*>(&copy), 1e-6, &p, &g);
    State after_held(&held, 1e-6, &p, &g);
    EXPECT_EQ(after_copy.links, after_held.links);
    EXPECT_EQ(after_held.links[0], 1.0);
    EXPECT_TRUE(after_held.mended);
}

// The output of a mended run: whole turns between a node's twist and its
// neighbour's are taken off, and only whole turns, from node 0 upward, each
// node against its neighbour as written.
TEST(LinkMemory, OutputTwistReadsAsTheDirector) {
    const double turn = 2.0 * 3.141592653589793;
    const struct {
        const char* what;
        std::vector<double> given, written;
    } table[] = {
        // A node along the normal carrying two turns and a half beside a
        // neighbour that carries one: the half turn (the director read across
        // the normal) stays, the whole turns go, and nothing above moves.
        {"nodes along the normal", {0.0, turn + 0.01, 2 * turn + 3.1, 3.09, 3.0},
         {0.0, 0.01, 3.1, 3.09, 3.0}},
        // Half turns alone are the director read across the normal: kept.
        {"half turns", {0.0, 3.3, 3.4, -0.1}, {0.0, 3.3, 3.4, -0.1}},
        // Negative whole turns, and three half turns left as one.
        {"negative", {1.0, 1.0 - 2 * turn - 0.2, 1.0 - 1.5 * turn}, {1.0, 0.8, 1.0 - 0.5 * turn}},
        // Steps within a quarter turn: untouched.
        {"plain", {0.0, 0.4, 0.8, 1.2}, {0.0, 0.4, 0.8, 1.2}},
    };
    for (const auto& c : table) {
        std::vector<double> twist = c.given;
        twist_links::read_as_director(twist.data(), twist.size());
        ASSERT_EQ(twist.size(), c.written.size());
        for (size_t i = 0; i < twist.size(); ++i)
            EXPECT_NEAR(twist[i], c.written[i], 1e-12) << c.what << ", node " << i;
    }
}

}  // namespace

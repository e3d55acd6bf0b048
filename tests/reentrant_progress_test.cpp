// Calls of the library made from inside the progress callback of
// lcd_dynamics_adaptive: after accepted steps and in the middle of a long
// static solve (the callback is also called every NORVANE_PROGRESS_PASSES
// passes of a solve), two levels deep, and on several threads at once. Every
// nested call must give bit for bit what the same call gives alone, and the
// outer call must give bit for bit what it gives without them: the library
// keeps nothing between calls that a nested one could disturb. Built and run
// under AddressSanitizer and ThreadSanitizer as well (see
// scripts/ci_sanitize.sh).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "dynamics_call.h"
#include "lcd_state_call.h"

namespace {

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_run(const DynamicsCall& a, const DynamicsCall& b) {
    return same_bits(a.tilt, b.tilt) && same_bits(a.twist, b.twist) &&
           same_bits(a.volt_ac, b.volt_ac) && same_bits(a.volt_dc, b.volt_dc) &&
           same_bits(a.flowx, b.flowx) && same_bits(a.flowy, b.flowy) &&
           same_bits(a.ions, b.ions) && same_bits(a.surface_out, b.surface_out) &&
           same_bits(a.z, b.z) && a.passes == b.passes;
}

// The calls the callback makes: a switch-on through both dynamics entry
// points with two ion species, and an equilibrium of lcd_state.
DynamicsCall inner_dynamics() {
    DynamicsCall call;
    call.nodes = 15;
    call.species = 2;
    call.density = {0.05, 0.05};
    call.mobility = {1e-9, 1e-9};
    call.diffusion = {2.5e-11, 2.5e-11};
    call.charge = {1.0, -1.0};
    call.surface = {0.0, 0.0, 0.0, 0.0};
    call.instants(6, 0.2 * call.tau(), 0.0, 3.0);
    return call;
}

struct Expected {
    DynamicsCall adaptive = inner_dynamics(), doubling = inner_dynamics();
    int32_t adaptive_status = -1;
    PlanarCell state;
    Expected() {
        adaptive_status = adaptive.run_adaptive();
        doubling.run_doubling();
        state.solve(1.5);
    }
};

// What one callback does and what it found.
struct Nest {
    const Expected* expected = nullptr;
    int depth = 0;        // 1: the inner adaptive call nests one level more
    int64_t calls = 0;    // callbacks seen
    int64_t nested = 0;   // callbacks that made nested calls
    int64_t every = 1;    // nest at every how-many-th callback
    int64_t mismatches = 0;
};

int32_t nest_calls(double, int64_t, void* user) {
    Nest* nest = static_cast<Nest*>(user);
    ++nest->calls;
    if ((nest->calls - 1) % nest->every != 0) return 0;
    ++nest->nested;
    const Expected& e = *nest->expected;
    DynamicsCall adaptive = inner_dynamics(), doubling = inner_dynamics();
    Nest deeper;
    if (nest->depth > 0) {
        deeper.expected = nest->expected;
        deeper.depth = nest->depth - 1;
        deeper.every = 20;
        adaptive.progress = nest_calls;
        adaptive.user = &deeper;
    }
    if (adaptive.run_adaptive() != e.adaptive_status || !same_run(adaptive, e.adaptive))
        ++nest->mismatches;
    nest->mismatches += deeper.mismatches;
    doubling.run_doubling();
    if (!same_run(doubling, e.doubling)) ++nest->mismatches;
    PlanarCell state;
    state.solve(1.5);
    if (!same_bits(state.tilt, e.state.tilt) || !same_bits(state.volt_ac, e.state.volt_ac) ||
        !same_bits(state.correction_history, e.state.correction_history))
        ++nest->mismatches;
    return 0;
}

// The outer calls: a twisted cell switched on with flow along x (steps), and
// a static series whose solves never reach their tolerance (the callback
// comes in the middle of their passes).
DynamicsCall outer_steps() {
    DynamicsCall call;
    call.nodes = 21;
    call.wall_twist[1] = DynamicsCall::kPi / 2;
    call.flow = 1;
    call.instants(5, 0.5 * call.tau(), 0.0, 2.5);
    return call;
}

DynamicsCall outer_static() {
    DynamicsCall call;
    call.nodes = 21;
    call.instants(2, 0.0, 2.0, 2.0);  // two static instants at t = 0
    call.tolerance = 1e-300;
    call.max_passes = 3 * NORVANE_PROGRESS_PASSES + 10;
    call.reset();
    return call;
}

// One round: each outer call alone, then with nested calls from its callback.
void round(const Expected& expected, int64_t* mismatches, int64_t* nested) {
    for (DynamicsCall (*make)() : {outer_steps, outer_static}) {
        DynamicsCall alone = make(), with = make();
        const int32_t status = alone.run_adaptive();
        Nest nest;
        nest.expected = &expected;
        nest.depth = 1;
        nest.every = 20;
        with.progress = nest_calls;
        with.user = &nest;
        if (with.run_adaptive() != status || !same_run(with, alone)) ++*mismatches;
        *mismatches += nest.mismatches;
        *nested += nest.nested;
    }
}

TEST(ReentrantProgress, NestedCallsGiveTheirOwnResultsAndLeaveTheOuterOne) {
    const Expected expected;
    ASSERT_EQ(expected.adaptive_status, NORVANE_DONE);
    // The outer runs do what they are here for: steps, and static solves of
    // 3 × NORVANE_PROGRESS_PASSES passes and more, called back in between.
    DynamicsCall steps = outer_steps(), stuck = outer_static();
    ASSERT_EQ(steps.run_adaptive(), NORVANE_DONE);
    ASSERT_EQ(stuck.run_adaptive(), NORVANE_UNCONVERGED);
    EXPECT_EQ(stuck.passes[0], stuck.max_passes);
    Nest count;
    count.expected = &expected;
    count.every = 1000000;  // counts the callbacks, nests once
    stuck = outer_static();
    stuck.progress = nest_calls;
    stuck.user = &count;
    stuck.run_adaptive();
    EXPECT_EQ(count.calls, 2 * 3);  // three per static solve, no steps

    int64_t mismatches = 0, nested = 0;
    round(expected, &mismatches, &nested);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(nested, 3);
}

TEST(ReentrantProgress, NestedCallsOnSeveralThreadsAtOnce) {
    const Expected expected;
    constexpr int kThreads = 4;
    std::vector<int64_t> mismatches(kThreads, 0), nested(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { round(expected, &mismatches[t], &nested[t]); });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_GT(nested[t], 3) << "thread " << t;
    }
}

}  // namespace

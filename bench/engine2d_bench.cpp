// The two-dimensional engine on a fringe-field switching cell (strips 3 µm
// wide with 4.5 µm gaps over a common electrode under a 0.3 µm insulator,
// d = 4 µm, positive Δε, 4 V): a static solve from the field-off state (a
// two-step voltage ramp), and the switch-on transient from the field-off
// state until the mean in-plane turn of the mid-layer reaches 90 % of its
// static value, each at three grid sizes (columns × liquid-crystal rows).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine2d/engine2d.h"

namespace {

using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;
using norvane2d::Layer;

constexpr double kPi = 3.141592653589793;
constexpr double kVoltage = 4.0;

Cell2D ffs_cell(int32_t columns, int32_t rows) {
    Cell2D c;
    c.period = 7.5e-6;
    c.columns = columns;
    c.thickness = 4e-6;
    c.rows = rows;
    c.material = {6.4e-12, 3e-12, 10e-12, 0.0, 7.0, 11.0, 0.0776};
    c.bottom.tilt = c.top.tilt = kPi / 2 - 2 * kPi / 180;
    c.bottom.azimuth = c.top.azimuth = 80 * kPi / 180;
    c.below = {Layer{0.3e-6, 6.5, std::max<int32_t>(2, rows / 10)}};
    c.electrodes = {Electrode{0, 0.0, c.period, 0.0}, Electrode{1, -1.5e-6, 3e-6, 0.0}};
    return c;
}

// Mean over x of the mid-layer's turn away from the rubbing direction, rad.
double mean_turn(const Engine2D& e) {
    const auto& g = e.grid();
    const int32_t mid = g.lc_rows / 2;
    double sum = 0.0;
    for (int32_t i = 0; i < g.nx; ++i) {
        const double* n = &e.director()[3 * (mid * g.nx + i)];
        sum += 80 * kPi / 180 - std::atan2(n[1], n[0]);
    }
    return sum / g.nx;
}

void BM_Engine2dStaticFfs(benchmark::State& state) {
    const Cell2D cell = ffs_cell(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    int32_t iterations = 0;
    double turn = 0.0;
    for (auto _ : state) {
        Engine2D e(cell);
        const auto rep = e.equilibrium({0.0, kVoltage}, 2);
        if (!rep.converged) state.SkipWithError("static solve did not converge");
        iterations = rep.iterations;
        turn = mean_turn(e);
    }
    state.counters["nodes"] = static_cast<double>(state.range(0) * state.range(1));
    state.counters["solves"] = iterations;
    state.counters["turn_deg"] = turn * 180 / kPi;
}
BENCHMARK(BM_Engine2dStaticFfs)
    ->Args({50, 20})
    ->Args({100, 40})
    ->Args({150, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Engine2dSwitchOnFfs(benchmark::State& state) {
    const Cell2D cell = ffs_cell(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    double target = 0.0;
    {
        Engine2D e(cell);
        if (!e.equilibrium({0.0, kVoltage}, 2).converged) state.SkipWithError("static solve failed");
        target = 0.9 * mean_turn(e);
    }
    double reached = 0.0;
    int64_t steps = 0, rejected = 0;
    for (auto _ : state) {
        Engine2D e(cell);
        e.set_potentials({0.0, kVoltage});
        steps = rejected = 0;
        // Outputs every 1 ms of cell time until the turn is reached; the
        // crossing interpolated linearly between the last two. A local error
        // of 1e-2 rad per step moves the 90 % time by 0.05 % against 1e-4
        // (measured on the 50 × 20 grid: 38.731 against 38.712 ms).
        double before = 0.0, turn_before = 0.0;
        while (mean_turn(e) < target && e.time() < 0.2) {
            before = e.time();
            turn_before = mean_turn(e);
            const auto rep = e.advance(e.time() + 1e-3, 1e-2);
            steps += rep.accepted;
            rejected += rep.rejected;
            if (!rep.reached) {
                state.SkipWithError("step size underflow");
                break;
            }
        }
        const double after = mean_turn(e);
        reached = before + (target - turn_before) * (e.time() - before) / (after - turn_before);
    }
    state.counters["nodes"] = static_cast<double>(state.range(0) * state.range(1));
    state.counters["t90_ms"] = reached * 1e3;
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["rejected"] = static_cast<double>(rejected);
}
BENCHMARK(BM_Engine2dSwitchOnFfs)
    ->Args({50, 20})
    ->Args({100, 40})
    ->Args({150, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// The two-dimensional engine on a fringe-field switching cell (strips 3 µm
// wide with 4.5 µm gaps over a common electrode under a 0.3 µm insulator,
// d = 4 µm, positive Δε, 4 V): a static solve from the field-off state (a
// two-step voltage ramp), the switch-on transient from the field-off state
// until the pixel's transmission between crossed polarisers (the polariser
// along the rubbing; column approximation at 550 nm, as the Python optics
// compute it: bench/column_transmission.h) reaches 90 % of its static value,
// and the same transient until the mid-layer's turn does, each at three grid
// sizes (columns × liquid-crystal rows).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/column_transmission.h"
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

// The pixel's transmission of the present director (5CB's indices at 550 nm).
double pixel_transmission(const Engine2D& e) {
    column_optics::Optics o;
    o.polariser = 80 * kPi / 180;
    o.analyser = o.polariser + kPi / 2;
    const auto& g = e.grid();
    return column_optics::pixel(e.director(), g.nx, g.lc_rows, e.cell().thickness, o);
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

// Runs the switch-on from the field-off state at 4 V, the director output
// every `output` s of cell time until `signal` reaches `target`; the crossing
// is interpolated linearly between the last two outputs. Counters: the time
// reached (ms), the steps taken and rejected.
template <typename Signal>
void switch_on(benchmark::State& state, const Cell2D& cell, Signal signal, double target,
               double output) {
    double reached = 0.0;
    int64_t steps = 0, rejected = 0;
    for (auto _ : state) {
        Engine2D e(cell);
        e.set_potentials({0.0, kVoltage});
        steps = rejected = 0;
        double before = 0.0, y_before = 0.0, y = signal(e);
        while (y < target && e.time() < 0.2) {
            before = e.time();
            y_before = y;
            const auto rep = e.advance(e.time() + output, 1e-2);
            steps += rep.accepted;
            rejected += rep.rejected;
            if (!rep.reached) {
                state.SkipWithError("step size underflow");
                break;
            }
            y = signal(e);
        }
        reached = before + (target - y_before) * (e.time() - before) / (y - y_before);
    }
    state.counters["nodes"] = static_cast<double>(state.range(0) * state.range(1));
    state.counters["t90_ms"] = reached * 1e3;
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["rejected"] = static_cast<double>(rejected);
}

Cell2D bench_cell(const benchmark::State& state) {
    return ffs_cell(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
}

// The switch-on until the pixel's transmission reaches 90 % of its static
// value at 4 V. The transmission rises within a few ms, overshoots (by 8 % on
// the 50 × 20 grid, at 18 ms) and settles as the mid-layer completes its
// turn. Outputs every 0.1 ms: between outputs 1 ms apart the linear
// interpolation would misplace the crossing by 0.6 %, the transmission being
// curved there. A local error of 1e-2 rad per step moves the 90 % time by
// 1.4e-4 of itself against 1e-5 rad (measured on the 50 × 20 grid: 5.2702
// against 5.2710 ms).
void BM_Engine2dSwitchOnFfs(benchmark::State& state) {
    const Cell2D cell = bench_cell(state);
    double final_t = 0.0;
    {
        Engine2D e(cell);
        if (!e.equilibrium({0.0, kVoltage}, 2).converged) state.SkipWithError("static solve failed");
        final_t = pixel_transmission(e);
    }
    switch_on(state, cell, pixel_transmission, 0.9 * final_t, 1e-4);
    state.counters["T_final"] = final_t;
}
BENCHMARK(BM_Engine2dSwitchOnFfs)
    ->Args({50, 20})
    ->Args({100, 40})
    ->Args({150, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The switch-on until the mean in-plane turn of the mid-layer reaches 90 %
// of its static value: the whole reorientation, seven times longer in cell
// time. Outputs every 1 ms; a local error of 1e-2 rad per step moves the 90 %
// time by 0.05 % against 1e-4 (measured on the 50 × 20 grid: 38.731 against
// 38.712 ms).
void BM_Engine2dSwitchOnFfsTurn(benchmark::State& state) {
    const Cell2D cell = bench_cell(state);
    double final_turn = 0.0;
    {
        Engine2D e(cell);
        if (!e.equilibrium({0.0, kVoltage}, 2).converged) state.SkipWithError("static solve failed");
        final_turn = mean_turn(e);
    }
    switch_on(state, cell, mean_turn, 0.9 * final_turn, 1e-3);
    state.counters["turn_deg"] = final_turn * 180 / kPi;
}
BENCHMARK(BM_Engine2dSwitchOnFfsTurn)
    ->Args({50, 20})
    ->Args({100, 40})
    ->Args({150, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

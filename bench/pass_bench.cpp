// Cost of one Newton pass of the equilibrium solve (a Newton step on the AC
// potential, then one on the tilt, each with its tridiagonal solve) per node,
// for grids of 51 to 3201 nodes, against the floor of such a pass measured in
// the same run: one sine and one cosine per node and two plain Thomas solves
// (bench/pass_floor.c).
//
// The cell is the planar cell switched at 2 V of lcd_state's benchmark,
// solved to equilibrium first; each timed solve then makes 100 passes on it
// (tolerance 0, so the pass loop never stops early), through the same pass
// loop, equations and workspace as lcd_state. Every timed solve is followed
// by the same number of floor passes, timed alike, so that the ratio holds
// while the machine's speed drifts.
//
// Counters: ns_per_pass_node (the pass), floor_ns_per_node, floor_ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/pass_floor.h"
#include "equations/tilt_equation.h"
#include "equations/volt_ac_equation.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"
#include "solver/newton.h"
#include "solver/tridiag.h"

namespace {

constexpr double kEasy = 1.5707963267948966 - 1e-3;
constexpr int32_t kPasses = 100;

Parameters planar_cell() {
    const double thickness = 5e-6;
    const double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    const double dielectric[2] = {7.0, 11.0};
    const double flexo[2] = {0.0, 0.0}, anchoring[2] = {0.0, 0.0}, easy[2] = {kEasy, kEasy};
    const double reserved[2] = {0.0, 0.0}, wall_twist[2] = {0.0, 0.0}, weight = 1.0;
    const int32_t species = 0;
    Parameters p = init_parameters(&thickness, elastic, viscosity, dielectric, flexo, anchoring,
                                   easy, reserved, wall_twist, &species, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, &weight);
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_EquilibriumPass(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    Parameters p = planar_cell();
    Geometry geometry(static_cast<uint64_t>(n), p.thickness);
    Drive drive;
    drive.volt_ac_0 = 2.0;
    State cell(static_cast<uint64_t>(n), &p, &geometry, &drive);
    for (int32_t i = 0; i < n; ++i) {
        const double z = static_cast<double>(i) / static_cast<double>(n - 1);
        cell.tilt[i] = kEasy - 1.3 * 4.0 * z * (1.0 - z);
    }
    Volt_ACEquation ac;
    TiltEquation tilt;
    const std::vector<Equation*> list{&ac, &tilt};
    TriDiagWorkSpace workspace(n);
    // Settle onto the switched equilibrium first.
    semi_implicit_solve(list, &cell, 1e-12, 200, &workspace);

    PassFloor floor;
    if (pass_floor_init(&floor, n) != 0) {
        state.SkipWithError("no memory for the floor");
        return;
    }
    double pass_time = 0.0, floor_time = 0.0, sink = 0.0;
    int64_t passes = 0;
    for (auto _ : state) {
        ac.residual_history.clear();
        ac.correction_history.clear();
        tilt.residual_history.clear();
        tilt.correction_history.clear();
        auto t0 = std::chrono::steady_clock::now();
        semi_implicit_solve(list, &cell, 0.0, kPasses + 1, &workspace);
        const double t = seconds_since(t0);
        benchmark::DoNotOptimize(cell.tilt.data());
        t0 = std::chrono::steady_clock::now();
        for (int32_t k = 0; k < kPasses; ++k) sink += pass_floor_run(&floor);
        floor_time += seconds_since(t0);
        pass_time += t;
        passes += kPasses;
        state.SetIterationTime(t);
    }
    benchmark::DoNotOptimize(sink);
    pass_floor_free(&floor);
    const double per_node = 1e9 / (static_cast<double>(passes) * n);
    state.counters["ns_per_pass_node"] = pass_time * per_node;
    state.counters["floor_ns_per_node"] = floor_time * per_node;
    state.counters["floor_ratio"] = pass_time / floor_time;
    state.counters["mid_tilt"] = cell.tilt[static_cast<size_t>(n / 2)];
}

}  // namespace

BENCHMARK(BM_EquilibriumPass)
    ->Arg(51)->Arg(101)->Arg(201)->Arg(401)->Arg(801)->Arg(1601)->Arg(3201)
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

BENCHMARK_MAIN();

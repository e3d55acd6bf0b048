// The released twisted cell through the error-controlled entry point, as a
// host runs it on a handle: 5CB-like constants, 90° twist, 5 µm, pretilt 2°,
// fixed anchoring, 5 V for 50 ms, then released with backflow along x and y
// (or x alone), instants 1, 2, 3, 4, 5, 10, 20, 50, 100 and 300 ms after the
// release. Arguments: nodes, flow along y (0 or 1), −log10 rtol.
//
// Counters: accepted and rejected steps, implicit solves, Newton passes per
// solve, the status of the run (0 done, 4 unconverged), the mid-plane
// director's signed angle from the normal 1, 5, 20 and 100 ms after the
// release, degrees, and the largest angle between a node's director 300 ms
// after the release and before the drive, degrees.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "norvane.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

struct Run {
    int32_t status = 0;
    int64_t steps = 0, rejected = 0, solves = 0, passes = 0;
    double mid[4] = {};  // 1, 5, 20, 100 ms after the release, degrees
    double back = 0.0;   // largest angle from the field-free director at 300 ms, degrees
};

// The signed angle of a director from the normal (negative: past it), degrees.
double signed_angle(double tilt, double twist) {
    const double x = std::sin(tilt) * std::cos(twist);
    const double y = std::sin(tilt) * std::sin(twist);
    return std::copysign(std::asin(std::fmin(1.0, std::hypot(x, y))), x + y) / kDeg;
}

// Builds the handle of one release and runs it.
Run release(int nodes, bool flow_y, double rtol) {
    const double after[] = {1e-3, 2e-3, 3e-3, 4e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1, 0.3};
    std::vector<double> times = {0.0, 0.05}, volts = {0.0, 5.0};
    for (double a : after) {
        times.push_back(0.05 + a);
        volts.push_back(0.0);
    }
    const int64_t m = static_cast<int64_t>(times.size());
    const double easy[2] = {kPi / 2 - 2.0 * kDeg, kPi / 2 - 2.0 * kDeg};
    const double wall[2] = {0.0, kPi / 2};
    norvane_model* h = norvane_model_create();
    Run r;
    if (h == nullptr) {
        r.status = -1;
        return r;
    }
    norvane_set_int(h, "nodes", nodes);
    norvane_set_array(h, "easy_tilt", easy, 2);
    norvane_set_array(h, "wall_twist", wall, 2);
    norvane_set_int(h, "flow", 1);
    norvane_set_int(h, "flow_y", flow_y ? 1 : 0);
    norvane_set_int(h, "max_passes", 100);
    norvane_set_double(h, "tolerance", 1e-9);
    norvane_set_double(h, "min_dt", 1e-9);
    norvane_set_double(h, "rtol", rtol);
    norvane_set_int(h, "instants", m);
    norvane_set_array(h, "times", times.data(), m);
    norvane_set_array(h, "voltages", volts.data(), m);
    r.status = norvane_run(h);
    norvane_get_result_int(h, "steps", &r.steps, 1);
    norvane_get_result_int(h, "rejected", &r.rejected, 1);
    norvane_get_result_int(h, "solves", &r.solves, 1);
    norvane_get_result_int(h, "passes", &r.passes, 1);
    std::vector<double> tilt(static_cast<size_t>(m * nodes)), twist(tilt.size());
    norvane_get_result(h, "tilt", tilt.data(), static_cast<int64_t>(tilt.size()));
    norvane_get_result(h, "twist", twist.data(), static_cast<int64_t>(twist.size()));
    // Instants 2, 6, 8 and 10 are 1, 5, 20 and 100 ms after the release.
    const int at[4] = {2, 6, 8, 10};
    for (int k = 0; k < 4; ++k) {
        const size_t i = static_cast<size_t>(at[k] * nodes + nodes / 2);
        r.mid[k] = signed_angle(tilt[i], twist[i]);
    }
    const size_t last = static_cast<size_t>((m - 1) * nodes);
    for (size_t i = 0; i < static_cast<size_t>(nodes); ++i) {
        const double ta = tilt[i], pa = twist[i], tb = tilt[last + i], pb = twist[last + i];
        const double dot = std::fabs(std::sin(ta) * std::sin(tb) * std::cos(pa - pb) +
                                     std::cos(ta) * std::cos(tb));
        r.back = std::fmax(r.back, std::acos(std::fmin(1.0, dot)) / kDeg);
    }
    norvane_model_free(h);
    return r;
}

void BM_TwistedRelease(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const bool flow_y = state.range(1) != 0;
    const double rtol = std::pow(10.0, -static_cast<double>(state.range(2)));
    Run r;
    for (auto _ : state) {
        r = release(nodes, flow_y, rtol);
        benchmark::DoNotOptimize(r.steps);
    }
    state.counters["status"] = r.status;
    state.counters["steps"] = static_cast<double>(r.steps);
    state.counters["rejected"] = static_cast<double>(r.rejected);
    state.counters["solves"] = static_cast<double>(r.solves);
    state.counters["passes_per_solve"] =
        r.solves > 0 ? static_cast<double>(r.passes) / static_cast<double>(r.solves) : 0.0;
    state.counters["mid_1ms"] = r.mid[0];
    state.counters["mid_5ms"] = r.mid[1];
    state.counters["mid_20ms"] = r.mid[2];
    state.counters["mid_100ms"] = r.mid[3];
    state.counters["back_300ms"] = r.back;
}

BENCHMARK(BM_TwistedRelease)
    ->ArgsProduct({{81, 161}, {1, 0}, {4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"nodes", "flow_y", "rtol_exp"});

}  // namespace

BENCHMARK_MAIN();

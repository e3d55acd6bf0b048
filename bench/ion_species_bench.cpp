// Cost of a static solve of every equation (twisted cell with flow along x
// and y, flexoelectricity, DC drive, S mobile ion species with electrode-held
// charge) against the species count S = 1, 10, 100, 1000, 3000, 10000, on 51
// nodes, 20 passes (pass limit 21, tolerance 0). The work of a pass is the ion
// equations' S·N plus a fixed part, so the time per species and node settles
// to a constant as S grows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "norvane.h"

namespace {

constexpr double kPi = 3.141592653589793;

void BM_StaticAllEquations(benchmark::State& state) {
    const int32_t n = 51, m = 1, species = static_cast<int32_t>(state.range(0));
    const size_t ns = static_cast<size_t>(n);
    const double thickness = 5e-6;
    const double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    const double dielectric[2] = {7.0, 11.0};
    const double flexo[2] = {5e-12, 0.0}, anchoring[2] = {0.0, 0.0};
    const double easy[2] = {kPi / 2 - 0.02, kPi / 2 - 0.02};
    const double reserved[2] = {0.0, 0.0}, wall_twist[2] = {0.0, kPi / 2};
    const int32_t flow = 1, flow_y = 1, max_passes = 21;
    const double tolerance = 0.0, min_dt = 1e-7, change_tolerance = 1e-4, weight = 1.0;
    const double times[1] = {0.0}, voltages[1] = {2.0}, ac[1] = {0.0}, dx[1] = {0.0},
                 dy[1] = {0.0};

    std::vector<double> density(species), mobility(species), diffusion(species), charge(species),
        surface(2 * static_cast<size_t>(species));
    for (int32_t k = 0; k < species; ++k) {
        const bool positive = k % 2 == 0;
        density[k] = 0.05 / species;
        mobility[k] = 1e-9 * (1.0 + 0.1 * (k % 7));
        diffusion[k] = 2.5e-11 * (1.0 + 0.1 * (k % 7));
        charge[k] = positive ? 1.0 : -1.0;
        surface[2 * k] = positive ? 1e-3 / species : 0.0;
        surface[2 * k + 1] = positive ? 0.0 : 1e-3 / species;
    }
    std::vector<double> twist0(ns), tilt, twist, volt_ac, volt_dc, flowx, flowy;
    for (int32_t i = 0; i < n; ++i) twist0[i] = wall_twist[1] * i / (n - 1);
    std::vector<double> ions(static_cast<size_t>(species) * ns), surface_out(2 * species), z(ns),
        dz(ns);
    int32_t passes = 0;
    for (auto _ : state) {
        tilt.assign(ns, easy[0]);
        twist = twist0;
        volt_ac.assign(ns, 0.0);
        volt_dc.assign(ns, 0.0);
        flowx.assign(ns, 0.0);
        flowy.assign(ns, 0.0);
        lcd_dynamics(&n, &m, times, voltages, ac, &thickness, elastic, viscosity, &flow, &flow_y,
                     dielectric, flexo, anchoring, easy, reserved, wall_twist, dx, dy, &species,
                     density.data(), mobility.data(), diffusion.data(), charge.data(),
                     surface.data(), z.data(), dz.data(), tilt.data(), twist.data(),
                     volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(), ions.data(),
                     surface_out.data(), &max_passes, &tolerance, &min_dt, &change_tolerance,
                     &weight, &passes);
        benchmark::DoNotOptimize(ions.data());
    }
    state.counters["pass_count"] = passes;
    state.counters["s_per_species_node_pass"] = benchmark::Counter(
        static_cast<double>(species) * n * (passes - 1),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_StaticAllEquations)
    ->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(3000)->Arg(10000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

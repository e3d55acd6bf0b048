// The switch-on transient of a planar cell through lcd_dynamics: N = 201,
// twice the splay threshold from instant 1 on, 241 instants evenly over 4τ
// (τ = γ1·d²/(K11·π²), the field-free relaxation time; the growth time at
// 2·V_th is τ/3), starting from the field-free cell solved statically at
// instant 0, with step doubling between the instants. Every instant forces
// its own steps, so this measures the cost of the fixed steps and passes.
//
// Counters: passes (the sum over instants of the pass counts the entry point
// reports, each one more than the passes of the instant's last solve) and the
// mid-plane tilt at the end, to show the cell has switched.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "norvane.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEps0 = 8.854187817e-12;

void BM_SwitchOnTransient(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0)), m = 241;
    const double thickness = 5e-6;
    const double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    const double dielectric[2] = {7.0, 11.0};
    const double flexo[2] = {0.0, 0.0}, anchoring[2] = {0.0, 0.0};
    const double easy[2] = {kPi / 2 - 1e-3, kPi / 2 - 1e-3};
    const double reserved[2] = {0.0, 0.0}, wall_twist[2] = {0.0, 0.0};
    const int32_t flow = 0, flow_y = 0, species = 0, max_passes = 100;
    const double tolerance = 1e-9, min_dt = 1e-7, change_tolerance = 1e-3, weight = 1.0;

    const double threshold = kPi * std::sqrt(elastic[0] / (kEps0 * dielectric[1]));
    const double volts = 2.0 * threshold;
    const double gamma1 = viscosity[2] - viscosity[1];
    const double tau = gamma1 * thickness * thickness / (elastic[0] * kPi * kPi);

    const size_t mn = static_cast<size_t>(m) * static_cast<size_t>(n);
    std::vector<double> times(m), voltages(m, volts), ac(m, 1.0), dx(m, 0.0), dy(m, 0.0);
    for (int32_t c = 0; c < m; ++c) times[c] = 4.0 * tau * c / (m - 1);
    voltages[0] = 0.0;
    std::vector<double> start(mn, easy[0]), tilt, twist, volt_ac, volt_dc, flowx, flowy;
    std::vector<double> z(n), dz(n);
    std::vector<int32_t> passes(m);
    double total = 0.0;
    for (auto _ : state) {
        tilt = start;
        twist.assign(mn, 0.0);
        volt_ac.assign(mn, 0.0);
        volt_dc.assign(mn, 0.0);
        flowx.assign(mn, 0.0);
        flowy.assign(mn, 0.0);
        lcd_dynamics(&n, &m, times.data(), voltages.data(), ac.data(), &thickness, elastic,
                     viscosity, &flow, &flow_y, dielectric, flexo, anchoring, easy, reserved,
                     wall_twist, dx.data(), dy.data(), &species, nullptr, nullptr, nullptr,
                     nullptr, nullptr, z.data(), dz.data(), tilt.data(), twist.data(),
                     volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(), nullptr,
                     nullptr, &max_passes, &tolerance, &min_dt, &change_tolerance, &weight,
                     passes.data());
        benchmark::DoNotOptimize(tilt.data());
    }
    for (int32_t c : passes) total += c;
    state.counters["pass_counts_sum"] = total;
    state.counters["mid_tilt_end"] = tilt[mn - static_cast<size_t>(n) + static_cast<size_t>(n / 2)];
}

}  // namespace

BENCHMARK(BM_SwitchOnTransient)->Arg(201)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

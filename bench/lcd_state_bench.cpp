// Cost of lcd_state on a planar cell switched at 2 V (2.5 times its splay
// threshold): a static solve, and a 5 ms relaxation onto the switched state by
// step doubling, for grids of 51 to 3201 nodes. Besides the time per call it
// reports the Newton passes per call, read from the AC equation's history
// (one entry per pass, over every fixed step), and the time per pass and node.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "norvane.h"

namespace {

constexpr double kThickness = 5e-6;
constexpr double kElastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
constexpr double kViscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
constexpr double kDielectric[2] = {7.0, 11.0};
constexpr double kFlexo[2] = {0.0, 0.0};
constexpr double kAnchoring[2] = {0.0, 0.0};
constexpr double kEasy[2] = {1.5707963267948966 - 1e-3, 1.5707963267948966 - 1e-3};
constexpr double kReserved[2] = {0.0, 0.0};
constexpr double kWallTwist[2] = {0.0, 0.0};
// Large enough that the history rows hold every pass of a transient run.
constexpr int32_t kMaxPasses = 20000;
constexpr double kSentinel = -1.0;

// dt = 0: static solve from a profile bent by 1.3 rad at the mid-plane, close
// to the switched state. dt > 0: relaxation from a profile bent by 1.2 rad.
void run(benchmark::State& state, double dt, double bend) {
    const int32_t nodes = static_cast<int32_t>(state.range(0));
    const size_t n = static_cast<size_t>(nodes);
    const int32_t species = 0;
    const double voltage = 2.0, zero = 0.0, tolerance = 1e-10, min_dt = 1e-7, change = 1e-6,
                 weight = 1.0;

    std::vector<double> start(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(n - 1);
        start[i] = kEasy[0] - bend * 4.0 * x * (1.0 - x);
    }
    std::vector<double> tilt(n), volt_ac(n), volt_dc(n), flowx(n), flowy(n);
    std::vector<double> residual(2 * static_cast<size_t>(kMaxPasses));
    std::vector<double> correction(2 * static_cast<size_t>(kMaxPasses), kSentinel);

    double passes = 0.0;
    bool saturated = false;
    for (auto _ : state) {
        tilt = start;
        std::fill(volt_ac.begin(), volt_ac.end(), 0.0);
        std::fill(correction.begin(), correction.begin() + kMaxPasses, kSentinel);
        lcd_state(&nodes, &dt, &voltage, nullptr, &kThickness, kElastic, kViscosity, nullptr,
                  kDielectric, kFlexo, kAnchoring, kEasy, kReserved, kWallTwist, &zero, &zero,
                  &species, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  tilt.data(), nullptr, volt_ac.data(), volt_dc.data(), flowx.data(),
                  flowy.data(), nullptr, nullptr, &kMaxPasses, &tolerance, &min_dt, &change,
                  &weight, residual.data(), correction.data());
        benchmark::DoNotOptimize(tilt.data());
        int32_t count = 0;
        while (count < kMaxPasses && correction[static_cast<size_t>(count)] != kSentinel) ++count;
        saturated = saturated || count == kMaxPasses;
        passes += count;
    }
    using benchmark::Counter;
    state.counters["passes"] = Counter(passes, Counter::kAvgIterations);
    state.counters["s_per_pass_node"] =
        Counter(passes * static_cast<double>(n), Counter::kIsRate | Counter::kInvert);
    state.counters["mid_tilt"] = tilt[n / 2];
    if (saturated) state.SetLabel("history row full: pass count is a lower bound");
}

void BM_StaticSolve(benchmark::State& state) { run(state, 0.0, 1.3); }
void BM_Relaxation5ms(benchmark::State& state) { run(state, 5e-3, 1.2); }

}  // namespace

BENCHMARK(BM_StaticSolve)->Arg(51)->Arg(201)->Arg(801)->Arg(3201)
    ->Unit(benchmark::kMicrosecond)->MinTime(0.2);
BENCHMARK(BM_Relaxation5ms)->Arg(51)->Arg(201)->Arg(801)->Arg(3201)
    ->Unit(benchmark::kMillisecond)->MinTime(0.2);

BENCHMARK_MAIN();

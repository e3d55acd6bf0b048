// Cost of lcd_dynamics on the fullest configuration: a 90° twisted cell with
// backflow along x and y, two mobile ion species of opposite charge and a
// flexoelectric coefficient (ion transport ×2, DC potential, flow x, flow y,
// tilt, twist), driven by a bipolar DC square wave of ±3 V and 10 ms period,
// sampled at 100 instants 0.5 ms apart after a static start at 0 V. Grids of
// 51, 101 and 401 nodes.
//
// Counters: seconds per instant and per fixed implicit step, the fixed steps
// and Newton passes of one call. The entry point does not report its fixed
// steps, so they are counted once per grid on a replica of its walk over the
// instants (the same driver calls on an equation list with a counting shim in
// front); the replica's profiles must agree bit for bit with the entry point's.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/norvane.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int32_t kInstants = 100;
constexpr double kSpacing = 0.5e-3;  // s between instants
constexpr double kVolts = 3.0;

// Every argument of one call, as a host lays it out.
struct Host {
    int32_t nodes, instants = kInstants + 1, flow = 1, flow_y = 1, species = 2;
    int32_t max_passes = 100;
    double thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {5e-12, 0.0};
    double anchoring[2] = {0.0, 0.0};
    double easy_tilt[2] = {kPi / 2 - 0.02, kPi / 2 - 0.02};
    double reserved[2] = {0.0, 0.0};
    double wall_twist[2] = {0.0, kPi / 2};
    double density[2] = {0.05, 0.05};
    double mobility[2] = {1e-9, 1e-9};
    double diffusion[2] = {2.5e-11, 2.5e-11};
    double charge[2] = {1.0, -1.0};
    double surface[4] = {0.0, 0.0, 0.0, 0.0};
    double tolerance = 1e-8, min_dt = 1e-7, change_tolerance = 1e-4, weight = 1.0;
    std::vector<double> times, voltages, ac, dx, dy;
    std::vector<double> tilt0, twist0;  // starting profiles
    std::vector<double> z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy, ions, surface_out;
    std::vector<int32_t> passes;

    explicit Host(int32_t n) : nodes(n) {
        const size_t m = static_cast<size_t>(instants), mn = m * static_cast<size_t>(n);
        for (size_t c = 0; c < m; ++c) {
            times.push_back(kSpacing * static_cast<double>(c));
            // Instant 0 at rest; then +V for 10 instants, −V for 10, …
            voltages.push_back(c == 0 ? 0.0 : (((c - 1) / 10) % 2 == 0 ? kVolts : -kVolts));
        }
        ac.assign(m, 0.0);
        dx.assign(m, 0.0);
        dy.assign(m, 0.0);
        tilt0.assign(mn, easy_tilt[0]);
        twist0.resize(mn);
        for (size_t c = 0; c < m; ++c)
            for (int32_t i = 0; i < n; ++i)
                twist0[c * n + i] = wall_twist[1] * static_cast<double>(i) / (n - 1);
        z.resize(n);
        dz.resize(n);
        ions.resize(species * mn);
        surface_out.resize(2 * species * m);
        passes.resize(m);
        reset();
    }
    void reset() {
        tilt = tilt0;
        twist = twist0;
        for (auto* f : {&volt_ac, &volt_dc, &flowx, &flowy}) f->assign(tilt0.size(), 0.0);
    }
    void call() {
        lcd_dynamics(&nodes, &instants, times.data(), voltages.data(), ac.data(), &thickness,
                     elastic, viscosity, &flow, &flow_y, dielectric, flexo, anchoring, easy_tilt,
                     reserved, wall_twist, dx.data(), dy.data(), &species, density, mobility,
                     diffusion, charge, surface, z.data(), dz.data(), tilt.data(), twist.data(),
                     volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(), ions.data(),
                     surface_out.data(), &max_passes, &tolerance, &min_dt, &change_tolerance,
                     &weight, passes.data());
    }
};

// Forwards everything to the equation it stands for and counts the passes it
// takes part in, and the first passes of transient solves: one per fixed step.
class CountingShim : public Equation {
public:
    explicit CountingShim(Equation* inner) : inner_(inner) {}
    double difference(State* a, State* b) override { return inner_->difference(a, b); }
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override {
        ++passes;
        if (state->transient && state->pass_count == 2) ++fixed_steps;
        inner_->evaluate(residual, lower, upper, diagonal, state);
    }
    void update(std::vector<double>& correction, State* state) override {
        inner_->update(correction, state);
    }
    std::string name() override { return inner_->name(); }

    int64_t passes = 0, fixed_steps = 0;

private:
    std::unique_ptr<Equation> inner_;
};

struct Counts {
    int64_t fixed_steps = 0, passes = 0;
    bool agrees = true;
};

// The walk of the entry point over the instants, with the shim in front of the
// first equation; compared with the host's results of one lcd_dynamics call.
Counts count_steps(const Host& host) {
    const int32_t n = host.nodes;
    Geometry geometry(static_cast<uint64_t>(n), host.thickness);
    Parameters p = init_parameters(&host.thickness, host.elastic, host.viscosity,
                                   host.dielectric, host.flexo, host.anchoring, host.easy_tilt,
                                   host.reserved, host.wall_twist, &host.species, host.density,
                                   host.mobility, host.diffusion, host.charge, host.surface,
                                   &host.weight);
    std::vector<Equation*> list = build_equation_list(host.ac, true, true, &p);
    auto* shim = new CountingShim(list.front());
    list.front() = shim;

    std::vector<std::unique_ptr<State>> starts, results;
    Drive drive;
    for (int32_t c = 0; c < host.instants; ++c) {
        starts.emplace_back(new State(static_cast<uint64_t>(n), &p, &geometry));
        for (int32_t i = 0; i < n; ++i) {
            starts.back()->tilt[i] = host.tilt0[c * n + i];
            starts.back()->twist[i] = host.twist0[c * n + i];
        }
    }
    for (int32_t c = 0; c < host.instants; ++c) {
        // Both the ion and the flexoelectric terms bring the DC potential: every
        // instant of this DC drive goes to the DC electrode.
        drive.volt_dc_0 = host.voltages[c];
        drive.dpdx = host.dx[c];
        drive.dpdy = host.dy[c];
        const bool advance = c > 0 && host.times[c] > host.times[c - 1];
        State* s = advance ? compute_state(list, &p, &geometry, results.back().get(),
                                           host.times[c] - host.times[c - 1], host.tolerance,
                                           host.max_passes, host.change_tolerance, host.min_dt,
                                           nullptr, &drive)
                           : compute_state(list, &p, &geometry, starts[c].get(), 0.0,
                                           host.tolerance, host.max_passes, 0.0, 0.0, nullptr,
                                           &drive);
        results.emplace_back(s);
    }
    Counts counts;
    counts.fixed_steps = shim->fixed_steps;
    counts.passes = shim->passes;
    for (int32_t c = 0; c < host.instants; ++c)
        for (int32_t i = 0; i < n; ++i)
            counts.agrees = counts.agrees && results[c]->tilt[i] == host.tilt[c * n + i] &&
                            results[c]->flowy[i] == host.flowy[c * n + i];
    for (Equation* e : list) delete e;
    return counts;
}

void BM_TwistedCellSquareWave(benchmark::State& state) {
    Host host(static_cast<int32_t>(state.range(0)));
    host.call();
    const Counts counts = count_steps(host);
    if (!counts.agrees) {
        state.SkipWithError("the counting replica differs from lcd_dynamics");
        return;
    }
    double max_vx = 0.0;
    for (double v : host.flowx) max_vx = std::fmax(max_vx, std::fabs(v));

    for (auto _ : state) {
        host.reset();
        host.call();
        benchmark::DoNotOptimize(host.tilt.data());
        benchmark::ClobberMemory();
    }
    using benchmark::Counter;
    const auto per = Counter::kIsIterationInvariantRate | Counter::kInvert;
    state.counters["s_per_instant"] = Counter(kInstants, per);
    state.counters["s_per_fixed_step"] = Counter(static_cast<double>(counts.fixed_steps), per);
    state.counters["fixed_steps"] = static_cast<double>(counts.fixed_steps);
    state.counters["passes"] = static_cast<double>(counts.passes);
    state.counters["max_vx"] = max_vx;
}

}  // namespace

BENCHMARK(BM_TwistedCellSquareWave)->Arg(51)->Arg(101)->Arg(401)
    ->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();

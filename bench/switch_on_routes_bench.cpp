// The switch-on transient of a planar cell by three routes: lcd_dynamics (step
// doubling between the instants), lcd_dynamics_adaptive (steps chosen by error
// control) and, when SUNDIALS is installed, a CVODE BDF method of lines of the
// same continuum problem. N = 201, twice the splay threshold from instant 1 on,
// 241 instants evenly over 4τ (τ = γ1·d²/(K11·π²)), from the field-free cell
// at instant 0.
//
// Each route runs at the loosest of its settings whose 10-90 % rise time of the
// mid-plane tilt deviation (crossings interpolated linearly between the 241
// instants) is within 0.1 % of its own converged value, the value at its
// tightest setting; every tighter setting must be within 0.1 % as well. The
// ladder of every route and the choice are printed before the timings.
//
// Counters: the rise time in units of τ, the implicit solves (fixed steps of
// step doubling; stage solves of the adaptive route, rejected ones and the
// start-up solve included; CVODE's nonlinear iterations are its solves), the
// accepted steps, the Newton passes (right-hand side evaluations for CVODE)
// and the setting; for the adaptive route also the solves that ended after
// their first pass and those that formed the factors of their iteration
// matrices (the others solved on factors kept from earlier solves).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/norvane.h"
#include "integration/adaptive_series.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"

#ifdef NORVANE_WITH_CVODE
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunmatrix/sunmatrix_band.h>
#endif

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEps0 = 8.854187817e-12;

// The cell and the instants, as a host lays them out.
struct Problem {
    int32_t n = 201, m = 241;
    double thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {0.0, 0.0}, anchoring[2] = {0.0, 0.0};
    double easy[2] = {kPi / 2 - 1e-3, kPi / 2 - 1e-3};
    double reserved[2] = {0.0, 0.0}, wall_twist[2] = {0.0, 0.0};
    int32_t flow = 0, flow_y = 0, species = 0, max_passes = 50;
    double min_dt = 1e-9, weight = 1.0;
    std::vector<double> times, voltages, ac, dx, dy;

    double gamma1() const { return viscosity[2] - viscosity[1]; }
    double tau() const { return gamma1() * thickness * thickness / (elastic[0] * kPi * kPi); }
    double volts() const { return 2.0 * kPi * std::sqrt(elastic[0] / (kEps0 * dielectric[1])); }

    Problem() {
        times.resize(m);
        for (int32_t c = 0; c < m; ++c) times[c] = 4.0 * tau() * c / (m - 1);
        voltages.assign(m, volts());
        voltages[0] = 0.0;
        ac.assign(m, 1.0);
        dx.assign(m, 0.0);
        dy.assign(m, 0.0);
    }
};

// One route's answer: the mid-plane deviation from the easy tilt per instant,
// and its work.
struct Answer {
    std::vector<double> deviation;
    double solves = 0, steps = 0, passes = 0;
    double single = -1;  // adaptive: solves that ended after one pass
    double formed = -1;  // adaptive: solves that formed their iteration matrices' factors
};

// 10-90 % rise time of a deviation that grows to its last value.
double rise_time(const Problem& p, const std::vector<double>& d) {
    const double full = d.back();
    double t10 = NAN, t90 = NAN;
    for (int32_t c = 1; c < p.m; ++c) {
        auto cross = [&](double level, double& t) {
            if (std::isnan(t) && d[c - 1] < level && d[c] >= level)
                t = p.times[c - 1] +
                    (level - d[c - 1]) * (p.times[c] - p.times[c - 1]) / (d[c] - d[c - 1]);
        };
        cross(0.1 * full, t10);
        cross(0.9 * full, t90);
    }
    return t90 - t10;
}

// ---- step doubling and the adaptive route, through the C entry points ----------

struct HostArrays {
    std::vector<double> z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy;
    std::vector<int32_t> passes;
    explicit HostArrays(const Problem& p) {
        const size_t mn = static_cast<size_t>(p.m) * p.n;
        z.resize(p.n);
        dz.resize(p.n);
        tilt.assign(mn, p.easy[0]);
        for (auto* f : {&twist, &volt_ac, &volt_dc, &flowx, &flowy}) f->assign(mn, 0.0);
        passes.assign(p.m, 0);
    }
    std::vector<double> deviation(const Problem& p) const {
        std::vector<double> d(p.m);
        for (int32_t c = 0; c < p.m; ++c) d[c] = p.easy[0] - tilt[static_cast<size_t>(c) * p.n + p.n / 2];
        return d;
    }
};

// A setting: Newton pass tolerance and change tolerance (rtol of the
// adaptive route; the step-doubling bound of lcd_dynamics).
struct Setting {
    double tolerance, change;
};

void call_doubling(const Problem& p, const Setting& s, HostArrays& h) {
    lcd_dynamics(&p.n, &p.m, p.times.data(), p.voltages.data(), p.ac.data(), &p.thickness,
                 p.elastic, p.viscosity, &p.flow, &p.flow_y, p.dielectric, p.flexo, p.anchoring,
                 p.easy, p.reserved, p.wall_twist, p.dx.data(), p.dy.data(), &p.species, nullptr,
                 nullptr, nullptr, nullptr, nullptr, h.z.data(), h.dz.data(), h.tilt.data(),
                 h.twist.data(), h.volt_ac.data(), h.volt_dc.data(), h.flowx.data(),
                 h.flowy.data(), nullptr, nullptr, &p.max_passes, &s.tolerance, &p.min_dt,
                 &s.change, &p.weight, h.passes.data());
}

int32_t call_adaptive(const Problem& p, const Setting& s, HostArrays& h) {
    const int64_t budget = 0;
    return lcd_dynamics_adaptive(
        &p.n, &p.m, p.times.data(), p.voltages.data(), p.ac.data(), &p.thickness, p.elastic,
        p.viscosity, &p.flow, &p.flow_y, p.dielectric, p.flexo, p.anchoring, p.easy, p.reserved,
        p.wall_twist, p.dx.data(), p.dy.data(), &p.species, nullptr, nullptr, nullptr, nullptr,
        nullptr, h.z.data(), h.dz.data(), h.tilt.data(), h.twist.data(), h.volt_ac.data(),
        h.volt_dc.data(), h.flowx.data(), h.flowy.data(), nullptr, nullptr, &p.max_passes,
        &s.tolerance, &p.min_dt, &s.change, nullptr, h.passes.data(), &budget, nullptr, nullptr,
        nullptr);
}

// Forwards to the equation it stands for, counting the passes and the first
// passes of transient solves (one per fixed step).
class CountingShim : public Equation {
public:
    explicit CountingShim(Equation* inner) : inner_(inner) {}
    double difference(State* a, State* b) override { return inner_->difference(a, b); }
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override {
        ++passes;
        if (state->transient && state->pass_count == 2) ++solves;
        inner_->evaluate(residual, lower, upper, diagonal, state);
    }
    void update(std::vector<double>& correction, State* state) override {
        inner_->update(correction, state);
    }
    std::string name() override { return inner_->name(); }
    int64_t passes = 0, solves = 0;

private:
    std::unique_ptr<Equation> inner_;
};

// The work of step doubling, counted on the walk of compute_states over the
// same equation list with the shim in front.
Answer doubling_work(const Problem& p, const Setting& s) {
    Geometry geometry(static_cast<uint64_t>(p.n), p.thickness);
    Parameters par = init_parameters(&p.thickness, p.elastic, p.viscosity, p.dielectric,
                                     p.flexo, p.anchoring, p.easy, p.reserved, p.wall_twist,
                                     &p.species, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     &p.weight);
    std::vector<Equation*> list = build_equation_list(p.ac, false, false, &par);
    auto* shim = new CountingShim(list.front());
    list.front() = shim;
    State start(static_cast<uint64_t>(p.n), &par, &geometry);
    for (auto& v : start.tilt) v = p.easy[0];
    std::vector<std::unique_ptr<State>> results;
    Answer a;
    Drive drive;
    for (int32_t c = 0; c < p.m; ++c) {
        apply_drive(&drive, false, p.voltages[c], 1.0, 0.0, 0.0);
        State* next = c == 0 ? compute_state(list, &par, &geometry, &start, 0.0, s.tolerance,
                                             p.max_passes, 0.0, 0.0, nullptr, &drive)
                             : compute_state(list, &par, &geometry, results.back().get(),
                                             p.times[c] - p.times[c - 1], s.tolerance,
                                             p.max_passes, s.change, p.min_dt, nullptr, &drive);
        results.emplace_back(next);
        a.deviation.push_back(p.easy[0] - next->tilt[p.n / 2]);
    }
    a.solves = static_cast<double>(shim->solves);
    a.steps = a.solves;
    a.passes = static_cast<double>(shim->passes);
    for (Equation* e : list) delete e;
    return a;
}

// The work of the adaptive route, from the driver behind the entry point.
Answer adaptive_work(const Problem& p, const Setting& s) {
    Geometry geometry(static_cast<uint64_t>(p.n), p.thickness);
    const double implicit = 1.0;
    Parameters par = init_parameters(&p.thickness, p.elastic, p.viscosity, p.dielectric,
                                     p.flexo, p.anchoring, p.easy, p.reserved, p.wall_twist,
                                     &p.species, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     &implicit);
    const Parameters undriven = par;
    std::vector<double> offsets(p.m, 0.0);
    AdaptiveSeries series;
    series.times = &p.times;
    series.voltages = &p.voltages;
    series.ac_flags = &p.ac;
    series.drive_x = &p.dx;
    series.drive_y = &p.dy;
    series.dc_offsets = &offsets;
    series.controls.tolerance = s.tolerance;
    series.controls.max_passes = p.max_passes;
    series.controls.rtol = s.change;
    series.controls.min_dt = p.min_dt;
    Parameters start_par = undriven;
    auto starting = [&](size_t) {
        State* st = new State(static_cast<uint64_t>(p.n), &start_par, &geometry);
        st->parameters = &par;
        for (auto& v : st->tilt) v = p.easy[0];
        return st;
    };
    Answer a;
    a.deviation.assign(p.m, 0.0);
    auto sink = [&](size_t c, const FieldLayout& layout, const double* fields, const State&,
                    size_t, int64_t) {
        const int b = layout.block_of(FieldLayout::kTilt);
        a.deviation[c] = p.easy[0] - fields[static_cast<size_t>(b) * p.n + p.n / 2];
    };
    AdaptiveTotals totals;
    compute_states_adaptive(series, starting, &par, &geometry, sink, &totals);
    a.solves = static_cast<double>(totals.solves);
    a.steps = static_cast<double>(totals.steps);
    a.passes = static_cast<double>(totals.passes + totals.static_passes);
    a.single = static_cast<double>(totals.single);
    a.formed = static_cast<double>(totals.factorisations);
    return a;
}

// ---- CVODE method of lines ----------------------------------------------------------

#ifdef NORVANE_WITH_CVODE
// γ1·θ_t = (K11 sin²θ + K33 cos²θ)·θ_zz + (K11 − K33)·sinθ·cosθ·θ_z² − ε0·Δε·sinθ·cosθ·E²
// on the N nodes z_i = i·d/(N−1), θ fixed at the plates. The field: the AC
// potential drop across link j is V·(1/ε_j)/Σ_k(1/ε_k), ε_j the permittivity
// along z at the mean of the cosines of its nodes; E at a node is the mean of
// its two links' fields.
struct Mol {
    int n;
    double h, k11, k33, gamma1, dielectric, eps_perp, eps_delta, volts, edge;
    std::vector<double> cosines, drops, theta;
};

int mol_rhs(sunrealtype, N_Vector y, N_Vector ydot, void* data) {
    Mol& m = *static_cast<Mol*>(data);
    const double* u = N_VGetArrayPointer(y);
    double* f = N_VGetArrayPointer(ydot);
    const int n = m.n;
    m.theta[0] = m.edge;
    m.theta[n - 1] = m.edge;
    for (int i = 1; i < n - 1; ++i) m.theta[i] = u[i - 1];
    for (int i = 0; i < n; ++i) m.cosines[i] = std::cos(m.theta[i]);
    double inverse = 0.0;
    for (int j = 0; j < n - 1; ++j) {
        const double c = 0.5 * (m.cosines[j] + m.cosines[j + 1]);
        m.drops[j] = 1.0 / (m.eps_perp + m.eps_delta * c * c);
        inverse += m.drops[j];
    }
    const double scale = m.volts / inverse;
    for (int i = 1; i < n - 1; ++i) {
        const double th = m.theta[i];
        const double s = std::sin(th), c = m.cosines[i];
        const double dz = (m.theta[i + 1] - m.theta[i - 1]) / (2.0 * m.h);
        const double dzz = (m.theta[i + 1] - 2.0 * th + m.theta[i - 1]) / (m.h * m.h);
        const double e = scale * (m.drops[i - 1] + m.drops[i]) / (2.0 * m.h);
        const double torque = (m.k11 * s * s + m.k33 * c * c) * dzz +
                              (m.k11 - m.k33) * s * c * dz * dz - m.dielectric * s * c * e * e;
        f[i - 1] = torque / m.gamma1;
    }
    return 0;
}

// CVODE at relative tolerance rtol, absolute rtol·1 rad.
Answer cvode_run(const Problem& p, double rtol) {
    Answer a;
    SUNContext ctx;
    SUNContext_Create(nullptr, &ctx);
    const int unknowns = p.n - 2;
    Mol mol;
    mol.n = p.n;
    mol.h = p.thickness / (p.n - 1);
    mol.k11 = p.elastic[0];
    mol.k33 = p.elastic[2];
    mol.gamma1 = p.gamma1();
    mol.dielectric = kEps0 * p.dielectric[1];
    mol.eps_perp = p.dielectric[0];
    mol.eps_delta = p.dielectric[1];
    mol.volts = p.voltages[1];
    mol.edge = p.easy[0];
    mol.cosines.resize(p.n);
    mol.drops.resize(p.n);
    mol.theta.resize(p.n);
    N_Vector y = N_VNew_Serial(unknowns, ctx);
    for (int i = 0; i < unknowns; ++i) NV_Ith_S(y, i) = p.easy[0];  // the field-free cell
    void* mem = CVodeCreate(CV_BDF, ctx);
    CVodeInit(mem, mol_rhs, p.times[0], y);
    CVodeSStolerances(mem, rtol, rtol);
    CVodeSetUserData(mem, &mol);
    CVodeSetMaxNumSteps(mem, 1000000);
    SUNMatrix band = SUNBandMatrix(unknowns, 1, 1, ctx);
    SUNLinearSolver solver = SUNLinSol_Band(y, band, ctx);
    CVodeSetLinearSolver(mem, solver, band);
    a.deviation.assign(p.m, 0.0);
    a.deviation[0] = p.easy[0] - NV_Ith_S(y, p.n / 2 - 1);
    for (int32_t c = 1; c < p.m; ++c) {
        sunrealtype t = 0.0;
        CVode(mem, p.times[c], y, &t, CV_NORMAL);
        a.deviation[c] = p.easy[0] - NV_Ith_S(y, p.n / 2 - 1);
    }
    long steps = 0, iterations = 0, rhs = 0, jacobian_rhs = 0;
    CVodeGetNumSteps(mem, &steps);
    CVodeGetNumNonlinSolvIters(mem, &iterations);
    CVodeGetNumRhsEvals(mem, &rhs);
    CVodeGetNumLinRhsEvals(mem, &jacobian_rhs);
    a.steps = static_cast<double>(steps);
    a.solves = static_cast<double>(iterations);
    a.passes = static_cast<double>(rhs + jacobian_rhs);
    SUNLinSolFree(solver);
    SUNMatDestroy(band);
    N_VDestroy(y);
    CVodeFree(&mem);
    SUNContext_Free(&ctx);
    return a;
}
#endif

// ---- choosing the settings --------------------------------------------------------

struct Route {
    std::string name;
    std::vector<Setting> ladder;  // loosest first
    std::function<Answer(const Setting&)> work;
    std::function<void(const Setting&)> run;  // one timed call
    Setting chosen{0, 0};
    Answer answer;
    double rise = 0.0;
    bool found = false;
};

void choose(Route& r, const Problem& p) {
    std::vector<double> rises;
    std::vector<Answer> answers;
    for (const Setting& s : r.ladder) {
        answers.push_back(r.work(s));
        rises.push_back(rise_time(p, answers.back().deviation));
    }
    const double converged = rises.back();
    size_t pick = r.ladder.size() - 1;
    for (size_t k = r.ladder.size(); k-- > 0;) {
        if (!(std::fabs(rises[k] / converged - 1.0) <= 1e-3)) break;
        pick = k;
    }
    std::printf("%s (converged rise time %.7f tau):\n", r.name.c_str(), converged / p.tau());
    for (size_t k = 0; k < r.ladder.size(); ++k) {
        std::printf("  tolerance %-8.1e change %-8.1e rise %.7f tau (%+.4f %%) solves %6.0f "
                    "steps %6.0f passes %7.0f%s%s%s\n",
                    r.ladder[k].tolerance, r.ladder[k].change, rises[k] / p.tau(),
                    100.0 * (rises[k] / converged - 1.0), answers[k].solves, answers[k].steps,
                    answers[k].passes,
                    answers[k].single >= 0
                        ? (" one-pass " + std::to_string(static_cast<long>(answers[k].single))).c_str()
                        : "",
                    answers[k].formed >= 0
                        ? (" formed " + std::to_string(static_cast<long>(answers[k].formed))).c_str()
                        : "",
                    k == pick ? "  <- chosen" : "");
    }
    r.chosen = r.ladder[pick];
    r.answer = answers[pick];
    r.rise = rises[pick];
    r.found = true;
}

}  // namespace

int main(int argc, char** argv) {
    static Problem problem;
    const Problem& p = problem;
    std::vector<Route> routes;

    Route doubling;
    doubling.name = "lcd_dynamics (step doubling)";
    for (double c : {1e-3, 1e-5, 1e-7, 1e-9}) doubling.ladder.push_back({1e-7, c});
    doubling.ladder.push_back({1e-10, 1e-10});
    doubling.work = [&](const Setting& s) { return doubling_work(p, s); };
    // The host's arrays are allocated once, as a host would; only the
    // starting profile of instant 0 is read, and it is restored each call.
    static HostArrays host(p);
    auto restore = [&]() {
        for (int32_t i = 0; i < p.n; ++i) {
            host.tilt[i] = p.easy[0];
            host.volt_ac[i] = 0.0;
        }
    };
    doubling.run = [&](const Setting& s) {
        restore();
        call_doubling(p, s, host);
        benchmark::DoNotOptimize(host.tilt.data());
    };
    routes.push_back(doubling);

    // The adaptive route with its Newton tolerance tied to rtol.
    Route adaptive;
    adaptive.name = "lcd_dynamics_adaptive";
    for (double r : {1e-3, 3e-4, 1e-4, 3e-5, 1e-5, 3e-6, 1e-6, 1e-7})
        adaptive.ladder.push_back({r * 1e-1, r});
    adaptive.work = [&](const Setting& s) { return adaptive_work(p, s); };
    adaptive.run = [&](const Setting& s) {
        restore();
        call_adaptive(p, s, host);
        benchmark::DoNotOptimize(host.tilt.data());
    };
    routes.push_back(adaptive);

#ifdef NORVANE_WITH_CVODE
    Route cvode;
    cvode.name = "CVODE BDF, banded Newton";
    for (double r : {1e-3, 3e-4, 1e-4, 3e-5, 1e-5, 3e-6, 1e-6, 1e-7, 1e-8})
        cvode.ladder.push_back({r, r});
    cvode.work = [&](const Setting& s) { return cvode_run(p, s.change); };
    cvode.run = [&](const Setting& s) { benchmark::DoNotOptimize(cvode_run(p, s.change).steps); };
    routes.push_back(cvode);
#else
    std::printf("CVODE route not built (SUNDIALS not found)\n");
#endif

    for (Route& r : routes) choose(r, p);
    for (Route& r : routes) {
        Route* route = &r;
        benchmark::RegisterBenchmark(("BM_SwitchOn/" + r.name).c_str(),
                                     [route, &p](benchmark::State& state) {
                                         for (auto _ : state) route->run(route->chosen);
                                         state.counters["rise_tau"] = route->rise / p.tau();
                                         state.counters["solves"] = route->answer.solves;
                                         state.counters["steps"] = route->answer.steps;
                                         state.counters["passes"] = route->answer.passes;
                                         state.counters["change"] = route->chosen.change;
                                         if (route->answer.formed >= 0)
                                             state.counters["formed"] = route->answer.formed;
                                     })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

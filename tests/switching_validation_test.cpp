// Switching of a planar cell through the dynamics entry point, against the
// small-deformation theory of the splay (Fréedericksz) transition:
//   relaxation  δ(t) ∝ exp(−t/τ_off),          τ_off = γ1·d²/(K11·π²), γ1 = α3 − α2,
//   growth      δ(t) ∝ exp(+t/τ_on),  1/τ_on = ((V/V_th)² − 1)/τ_off,
//   V_th = π·sqrt(K11/(ε0·Δε)),
// where δ = (easy tilt) − θ at the mid-plane. A twisted cell with backflow is
// checked against the same cell without flow.
//
// Tolerance argument. The field equations take their spacing as r = d/N while
// the N nodes span N − 1 intervals, so the discrete cell is exactly a cell of
// thickness d' = (N − 1)·r = d·(N − 1)/N: V_th does not depend on the
// thickness, but every time scale carries ((N − 1)/N)², 9.3 % at N = 21 — the
// tests compare with τ' = τ_off·((N − 1)/N)², and would fail by far with τ_off
// itself. What remains:
//   - the lowest eigenvalue of the discrete Laplacian on N − 1 intervals is
//     π²/d'²·(1 − π²/(12·(N − 1)²) + …): −0.2 % at N = 21;
//   - the amplitudes stay below 0.1 rad, where the splay–bend stiffness
//     K11 + (K33 − K11)·δ² and the dielectric torque sin δ cos δ differ from
//     the linear ones by ≲ 0.6 % (the dielectric part is amplified by
//     (V/V_th)²/((V/V_th)² − 1) in a growth rate, ≲ 1 % at the amplitudes used);
//   - backward Euler lengthens a time constant by about h/(2τ) for a step h;
//     step doubling with change_tolerance 1e-12 on the tilt (whose squared
//     relative change is measured against θ ≈ π/2) keeps the steps near
//     τ/100 or below, ≲ 0.5 %;
//   - crossing times interpolated linearly between instants τ/40 apart: ≲ 0.1 %.
// Together ≲ 2 %, the bound asserted, well inside the 9 % that the grid factor
// alone would make.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "include/norvane.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEps0 = 8.854187817e-12;
constexpr double kPretilt = 1e-3;
constexpr double kEasy = kPi / 2 - kPretilt;

// The host's side of one lcd_dynamics call: a 5 µm planar cell of a
// positive-anisotropy nematic with fixed anchoring.
struct Cell {
    int32_t nodes = 21;
    double thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {0.0, 0.0};
    double anchoring[2] = {0.0, 0.0};
    double easy_tilt[2] = {kEasy, kEasy};
    double reserved[2] = {0.0, 0.0};
    double wall_twist[2] = {0.0, 0.0};
    int32_t flow = 0, flow_y = 0;
    int32_t max_passes = 100;
    double tolerance = 1e-10, min_dt = 1e-8, change_tolerance = 1e-12, weight = 1.0;

    double v_th() const { return kPi * std::sqrt(elastic[0] / (kEps0 * dielectric[1])); }
    double gamma1() const { return viscosity[2] - viscosity[1]; }
    double tau_off() const {
        return gamma1() * thickness * thickness / (elastic[0] * kPi * kPi);
    }
    // The time constant of the discrete cell, of thickness (N − 1)·d/N.
    double tau_grid() const {
        const double f = (nodes - 1.0) / nodes;
        return tau_off() * f * f;
    }
};

// Instants, drive and profiles of one run, and its results.
struct Series {
    std::vector<double> times, voltages, ac, dx, dy;
    std::vector<double> z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy;
    std::vector<int32_t> passes;
    int32_t n = 0, m = 0;

    Series(const Cell& cell, const std::vector<double>& t, const std::vector<double>& v)
        : times(t), voltages(v), ac(t.size(), 1.0), dx(t.size(), 0.0), dy(t.size(), 0.0) {
        n = cell.nodes;
        m = static_cast<int32_t>(t.size());
        const size_t mn = static_cast<size_t>(m) * n;
        z.assign(n, 0.0);
        dz.assign(n, 0.0);
        tilt.assign(mn, kEasy);
        twist.assign(mn, cell.wall_twist[0]);
        volt_ac.assign(mn, 0.0);
        volt_dc.assign(mn, 0.0);
        flowx.assign(mn, 0.0);
        flowy.assign(mn, 0.0);
        passes.assign(m, 0);
    }
    // Starting profile of instant c: the easy tilt bent by amp·sin(πz/d), and the
    // twist wound linearly between the plates.
    void bend(const Cell& cell, int32_t c, double amp) {
        for (int32_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i) / (n - 1);
            tilt[c * n + i] = kEasy - amp * std::sin(kPi * x);
            twist[c * n + i] = cell.wall_twist[0] + (cell.wall_twist[1] - cell.wall_twist[0]) * x;
        }
    }
    void run(Cell& cell) {
        const int32_t species = 0;
        lcd_dynamics(&cell.nodes, &m, times.data(), voltages.data(), ac.data(), &cell.thickness,
                     cell.elastic, cell.viscosity, &cell.flow, &cell.flow_y, cell.dielectric,
                     cell.flexo, cell.anchoring, cell.easy_tilt, cell.reserved, cell.wall_twist,
                     dx.data(), dy.data(), &species, nullptr, nullptr, nullptr, nullptr, nullptr,
                     z.data(), dz.data(), tilt.data(), twist.data(), volt_ac.data(),
                     volt_dc.data(), flowx.data(), flowy.data(), nullptr, nullptr,
                     &cell.max_passes, &cell.tolerance, &cell.min_dt, &cell.change_tolerance,
                     &cell.weight, passes.data());
    }
    // Mid-plane deviation from the easy tilt at instant c (N odd: a node).
    double deviation(int32_t c) const { return kEasy - tilt[c * n + n / 2]; }
    double max_abs(const std::vector<double>& f, int32_t c) const {
        double a = 0.0;
        for (int32_t i = 0; i < n; ++i) a = std::max(a, std::fabs(f[c * n + i]));
        return a;
    }
};

std::vector<double> uniform_times(int32_t count, double step) {
    std::vector<double> t(count);
    for (int32_t c = 0; c < count; ++c) t[c] = c * step;
    return t;
}

// Time at which y(t) first crosses level between instants from..to−1, linearly
// interpolated; NaN if it never does.
double crossing(const Series& s, const std::vector<double>& y, int32_t from, double level) {
    for (int32_t c = from + 1; c < s.m; ++c) {
        if ((y[c - 1] - level) * (y[c] - level) <= 0.0 && y[c] != y[c - 1])
            return s.times[c - 1] +
                   (level - y[c - 1]) * (s.times[c] - s.times[c - 1]) / (y[c] - y[c - 1]);
    }
    return std::nan("");
}

std::vector<double> deviations(const Series& s) {
    std::vector<double> d(s.m);
    for (int32_t c = 0; c < s.m; ++c) d[c] = s.deviation(c);
    return d;
}

TEST(SplaySwitching, SmallDeformationRelaxesWithTheSplayTime) {
    // Static just above threshold (a small bend, reached from a profile bent the
    // right way), then 0 V from instant 1 on: the bend decays as exp(−t/τ').
    Cell cell;
    const double tau = cell.tau_grid();
    std::vector<double> t = uniform_times(121, tau / 40);
    std::vector<double> v(t.size(), 0.0);
    v[0] = 1.004 * cell.v_th();
    Series s(cell, t, v);
    s.bend(cell, 0, 0.1);
    s.run(cell);

    const std::vector<double> d = deviations(s);
    ASSERT_GT(d[0], 0.02);
    ASSERT_LT(d[0], 0.12);
    const double t90 = crossing(s, d, 0, 0.9 * d[0]);
    const double t10 = crossing(s, d, 0, 0.1 * d[0]);
    const double fall = t10 - t90;  // τ·ln 9 for an exponential
    EXPECT_NEAR(fall / (tau * std::log(9.0)), 1.0, 0.02)
        << "10-90 % fall " << fall * 1e3 << " ms, tau' " << tau * 1e3 << " ms, tau_off "
        << cell.tau_off() * 1e3 << " ms";
}

TEST(SplaySwitching, SmallDeformationGrowsAtTheThresholdRate) {
    // From the undeformed cell, the pretilt seeds the fundamental bend mode,
    // which grows at ((V/V_th)² − 1)/τ'. The fixed pretilt at the plates adds a
    // steady part δ0/cos(π·V/(2·V_th)) at the mid-plane, which is removed
    // before taking the logarithmic slope over 0.005 … 0.05 rad.
    for (double ratio : {1.25, 1.5}) {
        SCOPED_TRACE(ratio);
        Cell cell;
        const double tau = cell.tau_grid();
        const double rate = (ratio * ratio - 1.0) / tau;
        std::vector<double> t = uniform_times(161, 0.05 / rate);
        std::vector<double> v(t.size(), ratio * cell.v_th());
        v[0] = 0.0;
        Series s(cell, t, v);
        s.run(cell);

        const double steady = kPretilt / std::cos(0.5 * kPi * ratio) - kPretilt;
        std::vector<double> a(s.m);
        for (int32_t c = 0; c < s.m; ++c) a[c] = std::log(std::fabs(s.deviation(c) - steady));
        const double t_lo = crossing(s, a, 0, std::log(0.005));
        const double t_hi = crossing(s, a, 0, std::log(0.05));
        ASSERT_TRUE(t_hi > t_lo) << t_lo << " " << t_hi;
        const double measured = std::log(10.0) / (t_hi - t_lo);
        EXPECT_NEAR(measured / rate, 1.0, 0.02)
            << "growth time " << 1e3 / measured << " ms, expected " << 1e3 / rate << " ms";
    }
}

}  // namespace

// Mid-plane deviation series of one run from instant `from` on, and the time of
// its first crossing of a fraction of its value at `from`.
double tail_rate(const Series& s, const std::vector<double>& d, int32_t from, double hi,
                 double lo) {
    std::vector<double> a(s.m);
    for (int32_t c = 0; c < s.m; ++c) a[c] = std::log(std::fabs(d[c]));
    const double t_hi = crossing(s, a, from, std::log(hi));
    const double t_lo = crossing(s, a, from, std::log(lo));
    return std::log(hi / lo) / (t_lo - t_hi);
}

TEST(SplaySwitching, SwitchOnAndOffAtTwiceTheThreshold) {
    // On at 2·V_th from the undeformed cell, off at 0 V. The switched-on profile
    // is the static equilibrium at 2·V_th (solved separately from a profile bent
    // the right way); the fall's late tail is the small-deformation relaxation.
    Cell cell;
    const double tau = cell.tau_grid();
    const double step = tau / 40;
    const int32_t on = 260, off = 240;  // instants of each phase
    std::vector<double> t = uniform_times(on + off + 1, step);
    std::vector<double> v(t.size(), 0.0);
    for (int32_t c = 1; c <= on; ++c) v[c] = 2.0 * cell.v_th();
    Series s(cell, t, v);
    s.run(cell);

    Series eq(cell, {0.0}, {2.0 * cell.v_th()});
    eq.bend(cell, 0, 1.0);  // a shallower bend can send the pure Newton pass astray
    eq.run(cell);
    ASSERT_LT(eq.passes[0], cell.max_passes);  // converged
    ASSERT_GT(kEasy - eq.tilt[cell.nodes / 2], 0.8);  // well switched
    for (int32_t i = 0; i < cell.nodes; ++i)
        EXPECT_NEAR(s.tilt[on * s.n + i], eq.tilt[i], 1e-3) << "node " << i;

    const std::vector<double> d = deviations(s);
    const double full = d[on];
    const double r10 = crossing(s, d, 0, 0.1 * full), r90 = crossing(s, d, 0, 0.9 * full);
    const double f90 = crossing(s, d, on, 0.9 * full), f10 = crossing(s, d, on, 0.1 * full);
    ASSERT_TRUE(r90 > r10 && f10 > f90) << r10 << " " << r90 << " " << f90 << " " << f10;
    // The field that drives the switch-on exceeds the threshold's fourfold, the
    // elastic torque alone drives the switch-off.
    EXPECT_LT(r90 - r10, f10 - f90);
    // The large deformation decays faster than a small one at first, then at τ'.
    EXPECT_LT(f10 - f90, tau * std::log(9.0));
    EXPECT_NEAR(tail_rate(s, d, on, 0.05, 0.005) * tau, 1.0, 0.02);
    EXPECT_LT(std::fabs(d.back()), 0.01 * full);
}

TEST(TwistedCellSwitching, BackflowChangesTheSwitchOff) {
    // A 90° twisted cell held at 2·V_th (static, from a bent and linearly wound
    // profile), then switched off; once with the flow equations in both
    // directions, once without. Whole and half steps differ at first order in the
    // step once the flow is in the list, so the step-doubling bound is moderate.
    const int32_t count = 301;
    struct Run {
        int32_t flow;
        std::vector<double> mid, quarter_twist, max_vx, max_vy, wall_v;
        int32_t max_passes = 0;
    } runs[2] = {{0, {}, {}, {}, {}, {}}, {1, {}, {}, {}, {}, {}}};
    double tau = 0;
    for (Run& r : runs) {
        Cell cell;
        cell.wall_twist[1] = kPi / 2;
        cell.flow = cell.flow_y = r.flow;
        cell.change_tolerance = 1e-4;
        tau = cell.tau_grid();
        std::vector<double> t = uniform_times(count, tau / 50);
        std::vector<double> v(count, 0.0);
        v[0] = 2.0 * cell.v_th();
        Series s(cell, t, v);
        s.bend(cell, 0, 1.0);
        s.run(cell);
        for (int32_t c = 0; c < count; ++c) {
            r.mid.push_back(s.tilt[c * s.n + s.n / 2]);
            r.quarter_twist.push_back(s.twist[c * s.n + s.n / 4]);
            r.max_vx.push_back(s.max_abs(s.flowx, c));
            r.max_vy.push_back(s.max_abs(s.flowy, c));
            r.wall_v.push_back(std::max({std::fabs(s.flowx[c * s.n]), std::fabs(s.flowy[c * s.n]),
                                         std::fabs(s.flowx[c * s.n + s.n - 1]),
                                         std::fabs(s.flowy[c * s.n + s.n - 1])}));
            r.max_passes = std::max(r.max_passes, s.passes[c]);
        }
        EXPECT_LT(r.max_passes, cell.max_passes) << "flow " << r.flow;
    }
    const Run& still = runs[0];
    const Run& flowing = runs[1];
    // Same switched-on state: the static solve has no flow.
    EXPECT_NEAR(still.mid[0], flowing.mid[0], 1e-9);
    EXPECT_LT(still.mid[0], 0.6);

    double vx = 0, vy = 0, tilt_gap = 0, twist_gap = 0;
    for (int32_t c = 0; c < count; ++c) {
        EXPECT_EQ(still.max_vx[c], 0.0);
        EXPECT_EQ(still.max_vy[c], 0.0);
        EXPECT_LT(flowing.wall_v[c], 1e-12);  // no slip at the plates
        vx = std::max(vx, flowing.max_vx[c]);
        vy = std::max(vy, flowing.max_vy[c]);
        tilt_gap = std::max(tilt_gap, std::fabs(flowing.mid[c] - still.mid[c]));
        twist_gap = std::max(twist_gap, std::fabs(flowing.quarter_twist[c] - still.quarter_twist[c]));
    }
    // The rotating director drives a shear flow of the order K11/(γ1·d) ≈ 16 µm/s
    // along both directions of the twisted cell.
    EXPECT_GT(vx, 2e-6);
    EXPECT_GT(vy, 2e-6);
    EXPECT_GT(tilt_gap, 0.02);
    EXPECT_GT(twist_gap, 0.01);
    // Both relax to the same field-free twisted state, and the flow dies out.
    EXPECT_NEAR(still.mid.back(), kEasy, 0.01);
    EXPECT_NEAR(flowing.mid.back(), kEasy, 0.01);
    EXPECT_LT(flowing.max_vx.back(), 0.01 * vx);
    EXPECT_LT(flowing.max_vy.back(), 0.01 * vy);
}

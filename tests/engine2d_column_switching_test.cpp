// The two-dimensional engine with x-invariant electrodes against the
// one-dimensional library in time: planar, twisted nematic, vertically aligned
// and chiral cells switched on from their field-off equilibrium and off again,
// the 10–90 % times of the mid-plane tilt and the tilt and twist profiles of
// every column at a few instants, on two grids.
//
// Matching the grids. The 1D field equations space their N nodes by
// r = d/N, so a 1D cell of thickness d is, in every term that carries a
// length (the time term r²γ1∂θ/∂t, the chiral twist q0·r per link, the
// anchoring and flexoelectric terms), a continuum cell of thickness
// (N − 1)·d/N; the elastic and dielectric rows are differences of node values
// and carry none. The 2D grid spaces its N rows by h = d/(N − 1). So the 1D
// cell that discretises the same continuum cell on the same nodes has the
// thickness d·N/(N − 1): its r is the 2D h. Compared with a 1D cell of
// thickness d instead, every 1D time is shorter by ((N − 1)/N)² (10 % at
// N = 21, 5 % at N = 41) and a chiral cell's twist is off by the same first-
// order factor; a 10–90 % decay measured over a window much shorter than the
// decay time hides the factor (a nearly linear segment has a 10–90 % time of
// 0.8 of the window whatever its rate).
//
// Tolerance argument. With the grids matched both engines are second-order
// discretisations in h of one continuum problem with different stencils
// (bilinear elements, the nonlinear terms at Gauss points, lumped mobility
// here; node-centred differences with link permittivities there), so their
// difference is C·h² with C set by the profiles' curvature; halving h must
// divide it by about 4 (asserted: more than 3). On the finer grid the
// relative gap of a time must stay below the relative truncation of a second
// difference at the field coherence length ξ = d/(π·V/V_th), (h/ξ)²/12,
// which is the size of the relative error of the deformation's growth or
// decay rate; a rise amplifies it by (V/V_th)²/((V/V_th)² − 1), since its rate
// goes as V² − V_th². The profiles, deviations of up to π/2 compared a few
// growth times into a rise, must stay below (h/ξ)². The integrators' errors
// stay below these: the 2D steps are bounded by 1e-5 rad each and by the
// instants, the 1D steps by a relative error of 1e-8 (with 1e-7 rad per 2D
// step instead, no 10–90 % time at N = 41 moves by more than 3.2e-5 of
// itself, measured: a fifteenth of the smallest gap there). Crossings are
// found by linear interpolation between instants 0.1 ms apart in the rise
// (0.25 ms in the decay), which misplaces a crossing by ≲ (Δt/τ)²/8 ≈ 1e-4 of
// the rise time τ in either engine alike, and a profile compared at one
// instant carries no interpolation at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine2d/engine2d.h"
#include "norvane.h"

namespace {

using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;

constexpr double kPi = 3.141592653589793;
constexpr double kThickness = 5e-6;
constexpr int32_t kColumns = 3;

struct SwitchCase {
    const char* name;
    double tilt;            // easy tilt at both plates, from the normal, rad
    double twist;           // azimuth of the top plate (the bottom one at 0), rad
    double eps_delta;
    double d_over_p;        // d/p of the continuum cell (0: achiral)
    double v_th;            // its Fréedericksz threshold, V
    double voltage;         // V, bottom plate; top plate at 0
    double on, off;         // durations of the two phases, s
};

// Printed by name in the test listing.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

struct Free {
    void operator()(norvane_model* m) const { norvane_model_free(m); }
};
using Handle = std::unique_ptr<norvane_model, Free>;

// Instants every 0.1 ms over the on phase, every 0.25 ms over the off phase;
// instant 0 is the field-off equilibrium.
struct Series {
    std::vector<double> times, volts;
    int32_t switch_off = 0;  // instant of the end of the on phase
    explicit Series(const SwitchCase& c) {
        times.push_back(0.0);
        volts.push_back(0.0);
        const int32_t on_steps = static_cast<int32_t>(std::lround(c.on / 1e-4));
        for (int32_t k = 1; k <= on_steps; ++k) {
            times.push_back(k * 1e-4);
            volts.push_back(c.voltage);
        }
        switch_off = on_steps;
        const int32_t off_steps = static_cast<int32_t>(std::lround(c.off / 2.5e-4));
        for (int32_t k = 1; k <= off_steps; ++k) {
            times.push_back(c.on + k * 2.5e-4);
            volts.push_back(0.0);
        }
    }
    int32_t count() const { return static_cast<int32_t>(times.size()); }
};

// Tilt and twist per instant and node (instant c, node j at c·N + j), per column
// for the 2D engine (column i of instant c, node j at (c·Nx + i)·N + j).
struct Profiles {
    std::vector<double> tilt, twist;
};

Profiles two_dimensional(const SwitchCase& c, const Series& s, int32_t rows, double tolerance) {
    Cell2D cell;
    cell.period = 4e-6;
    cell.columns = kColumns;
    cell.thickness = kThickness;
    cell.rows = rows;
    cell.material.eps_delta = c.eps_delta;
    cell.material.q0 = 2 * kPi * c.d_over_p / kThickness;
    cell.bottom.tilt = cell.top.tilt = c.tilt;
    cell.bottom.azimuth = 0.0;
    cell.top.azimuth = c.twist;
    cell.electrodes = {Electrode{0, 0.0, cell.period, 0.0}, Electrode{1, 0.0, cell.period, 0.0}};
    Engine2D e(cell);
    EXPECT_TRUE(e.relax().converged) << c.name;
    Profiles out;
    const size_t per = static_cast<size_t>(kColumns) * rows;
    out.tilt.resize(s.times.size() * per);
    out.twist.resize(s.times.size() * per);
    auto record = [&](int32_t k) {
        for (int32_t i = 0; i < kColumns; ++i)
            for (int32_t j = 0; j < rows; ++j) {
                const double* n = &e.director()[3 * (static_cast<size_t>(j) * kColumns + i)];
                const size_t at = (static_cast<size_t>(k) * kColumns + i) * rows + j;
                out.tilt[at] = std::acos(std::min(1.0, std::max(-1.0, n[2])));
                out.twist[at] = std::atan2(n[1], n[0]);
            }
    };
    record(0);
    for (int32_t k = 1; k < s.count(); ++k) {
        e.set_potentials({s.volts[k], 0.0});
        const auto rep = e.advance(s.times[k], tolerance);
        EXPECT_TRUE(rep.reached) << c.name << " instant " << k;
        record(k);
    }
    return out;
}

// The 1D cell on the same nodes: thickness d·N/(N − 1), so that its spacing
// d/N is the 2D row spacing; the chiral pitch that of the continuum cell.
Profiles one_dimensional(const SwitchCase& c, const Series& s, int32_t rows) {
    Handle h(norvane_model_create());
    const double thickness = kThickness * rows / (rows - 1.0);
    const auto d = [&](const char* name, double v) {
        EXPECT_EQ(norvane_set_double(h.get(), name, v), NORVANE_DONE) << norvane_message(h.get());
    };
    const auto a = [&](const char* name, const std::vector<double>& v) {
        EXPECT_EQ(norvane_set_array(h.get(), name, v.data(), static_cast<int64_t>(v.size())),
                  NORVANE_DONE)
            << norvane_message(h.get());
    };
    EXPECT_EQ(norvane_set_int(h.get(), "nodes", rows), NORVANE_DONE);
    d("thickness", thickness);
    d("eps_delta", c.eps_delta);
    if (c.d_over_p != 0.0) d("pitch", kThickness / c.d_over_p);
    a("easy_tilt", {c.tilt, c.tilt});
    a("wall_twist", {0.0, c.twist});
    EXPECT_EQ(norvane_set_int(h.get(), "instants", s.count()), NORVANE_DONE);
    a("times", s.times);
    a("voltages", s.volts);
    d("rtol", 1e-8);
    d("tolerance", 1e-12);
    d("min_dt", 1e-12);
    EXPECT_EQ(norvane_set_int(h.get(), "max_passes", 400), NORVANE_DONE);
    EXPECT_EQ(norvane_run(h.get()), NORVANE_DONE) << c.name << ": " << norvane_message(h.get());
    Profiles out;
    for (auto [name, field] : {std::pair{"tilt", &out.tilt}, std::pair{"twist", &out.twist}}) {
        int64_t count = 0;
        EXPECT_EQ(norvane_result_count(h.get(), name, &count), NORVANE_DONE);
        field->resize(static_cast<size_t>(count));
        EXPECT_EQ(norvane_get_result(h.get(), name, field->data(), count), NORVANE_DONE);
    }
    return out;
}

// First time after instant `from` at which y crosses `level`, by linear
// interpolation between instants; −1 when it never does.
double crossing(const std::vector<double>& t, const std::vector<double>& y, int32_t from,
                double level) {
    for (size_t k = static_cast<size_t>(from) + 1; k < y.size(); ++k)
        if ((y[k - 1] - level) * (y[k] - level) <= 0.0 && y[k] != y[k - 1])
            return t[k - 1] + (level - y[k - 1]) * (t[k] - t[k - 1]) / (y[k] - y[k - 1]);
    return -1.0;
}

// 10–90 % time of a transition of y that starts at instant `from` and goes
// from y[from] to `final`.
double transition(const std::vector<double>& t, const std::vector<double>& y, int32_t from,
                  double final) {
    const double y0 = y[from];
    const double t10 = crossing(t, y, from, y0 + 0.1 * (final - y0));
    const double t90 = crossing(t, y, from, y0 + 0.9 * (final - y0));
    EXPECT_GT(t10, 0.0);
    EXPECT_GT(t90, t10);
    return t90 - t10;
}

// |a − b| for two azimuths, modulo a full turn (atan2 gives π or −π for a
// director at the azimuth π).
double turn_gap(double a, double b) { return std::fabs(std::remainder(a - b, 2 * kPi)); }

struct Measured {
    double on_1d, on_2d, off_1d, off_2d;  // 10–90 % times, s
    double profile_gap;                   // largest profile gap over the compared instants, rad
    double columns_spread;                // largest difference between the 2D columns, rad
};

Measured measure(const SwitchCase& c, int32_t rows, double tolerance = 1e-6) {
    const Series s(c);
    const Profiles two = two_dimensional(c, s, rows, tolerance);
    const Profiles one = one_dimensional(c, s, rows);
    const int32_t m = s.count(), mid = rows / 2;
    const size_t per = static_cast<size_t>(kColumns) * rows;
    EXPECT_EQ(one.tilt.size(), static_cast<size_t>(m) * rows);
    // Mid-plane tilt series: 1D, and column 0 of the 2D engine.
    std::vector<double> y1(m), y2(m);
    for (int32_t k = 0; k < m; ++k) {
        y1[k] = one.tilt[static_cast<size_t>(k) * rows + mid];
        y2[k] = two.tilt[k * per + mid];
    }
    Measured out{};
    // On: from the field-off state to the state at the switch-off (near the
    // static one; both engines measured alike). Off: back to the field-off
    // state of instant 0.
    out.on_1d = transition(s.times, y1, 0, y1[s.switch_off]);
    out.on_2d = transition(s.times, y2, 0, y2[s.switch_off]);
    out.off_1d = transition(s.times, y1, s.switch_off, y1[0]);
    out.off_2d = transition(s.times, y2, s.switch_off, y2[0]);
    // Profiles of every column at the 2D engine's 50 % instants of both
    // transitions and at the switch-off, against the 1D profile there.
    const auto half = [&](int32_t from, double final) {
        const double level = y2[from] + 0.5 * (final - y2[from]);
        int32_t k = from + 1;
        while (k < m && (y2[k] - level) * (y2[from] - level) > 0.0) ++k;
        return std::min(k, m - 1);
    };
    const int32_t instants[] = {half(0, y2[s.switch_off]), s.switch_off,
                                half(s.switch_off, y2[0])};
    for (const int32_t k : instants)
        for (int32_t i = 0; i < kColumns; ++i)
            for (int32_t j = 0; j < rows; ++j) {
                const size_t at = (static_cast<size_t>(k) * kColumns + i) * rows + j;
                const size_t at1 = static_cast<size_t>(k) * rows + j;
                const double th = two.tilt[at];
                out.profile_gap = std::max(out.profile_gap, std::fabs(th - one.tilt[at1]));
                // The twist weighted by sin θ: the distance it moves the director.
                out.profile_gap = std::max(out.profile_gap,
                                           std::sin(th) * turn_gap(two.twist[at], one.twist[at1]));
                const size_t at0 = static_cast<size_t>(k) * kColumns * rows + j;
                out.columns_spread = std::max(
                    {out.columns_spread, std::fabs(th - two.tilt[at0]),
                     turn_gap(two.twist[at], two.twist[at0])});
            }
    return out;
}

// Each case switched on at about 2.4 V_th for 30 ms and off for 150 ms (five splay times γ1d²/(π²K11) = 31 ms). V_th is
// the continuum threshold: π·sqrt(K/(ε0|Δε|)) with K = K11 (planar), K33
// (vertical), K11 + (K33 − 2K22)(Φ/π)² + 4K22(d/p)(Φ/π) for a twist Φ (the
// chiral cell's natural twist 2πd/p equals Φ = π, so its chiral term stores
// no energy when undistorted and raises the threshold).
const SwitchCase kCases[] = {
    // name, tilt, twist, Δε, d/p, V_th, V, on, off
    {"planar", kPi / 2 - 0.035, 0.0, 11.0, 0.0, 0.805, 2.0, 0.03, 0.15},
    {"twisted", kPi / 2 - 0.035, kPi / 2, 11.0, 0.0, 0.866, 2.0, 0.03, 0.15},
    {"vertical", 0.035, 0.0, -4.0, 0.0, 1.673, 4.0, 0.03, 0.15},
    {"chiral", kPi / 2 - 0.035, kPi, 11.0, 0.5, 1.29, 3.0, 0.03, 0.15},
};

class ColumnSwitching : public ::testing::TestWithParam<SwitchCase> {};

// On N = 21 and 41 rows, the 2D steps bounded by 1e-5 rad.
TEST_P(ColumnSwitching, EqualsTheOneDimensionalCellOnMatchedGrids) {
    const SwitchCase& c = GetParam();
    const Measured coarse = measure(c, 21, 1e-5), fine = measure(c, 41, 1e-5);
    const auto rel = [](double a, double b) { return std::fabs(a / b - 1.0); };
    const double on_c = rel(coarse.on_2d, coarse.on_1d), off_c = rel(coarse.off_2d, coarse.off_1d);
    const double on_f = rel(fine.on_2d, fine.on_1d), off_f = rel(fine.off_2d, fine.off_1d);
    const double h_over_xi = kPi * std::max(1.0, c.voltage / c.v_th) / 40.0;
    const double scale = h_over_xi * h_over_xi;
    std::printf("%-8s 10-90 %% on %.4f ms, off %.4f ms (2D, N = 41)\n", c.name, fine.on_2d * 1e3,
                fine.off_2d * 1e3);
    std::printf("%-8s gap N=21: on %.2e off %.2e profiles %.2e rad | N=41: on %.2e off %.2e "
                "profiles %.2e rad | (h/xi)^2 %.2e\n",
                c.name, on_c, off_c, coarse.profile_gap, on_f, off_f, fine.profile_gap, scale);
    // Times: below the truncation scale (h/ξ)²/12, which the rise amplifies
    // by (V/V_th)²/((V/V_th)² − 1) (the growth rate goes as V² − V_th²),
    // falling as h².
    const double v2 = std::pow(c.voltage / c.v_th, 2);
    EXPECT_LT(on_f, scale / 12 * v2 / (v2 - 1)) << c.name;
    EXPECT_LT(off_f, scale / 12) << c.name;
    EXPECT_GT(on_c / on_f, 3.0) << c.name;
    EXPECT_GT(off_c / off_f, 3.0) << c.name;
    // Profiles (deviations up to π/2, taken 4 to 5 growth times into a rise
    // whose rate carries the relative error above): below (h/ξ)², falling as h².
    EXPECT_LT(fine.profile_gap, scale) << c.name;
    EXPECT_GT(coarse.profile_gap / fine.profile_gap, 3.0) << c.name;
    // Every column is the same to rounding.
    EXPECT_LT(fine.columns_spread, 1e-12) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cells, ColumnSwitching, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

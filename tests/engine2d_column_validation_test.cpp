// The two-dimensional engine with x-invariant electrodes (full planes on both
// plates) against the one-dimensional library, column by column: the static
// tilt θ = acos(n_z) and twist φ = atan2(n_y, n_x) of planar, vertically aligned
// and twisted cells, and the switch-on of a planar cell.
//
// Tolerance argument (statics). Both engines are second-order accurate in the node
// spacing h = d/(N − 1) but with different stencils (bilinear elements with
// Gauss points here, node-centred differences with link permittivities
// there), so their difference is C·h² with a C set by the profile's curvature.
// The smallest length of a profile is the field coherence length
// ξ = d/(π·max(1, V/V_th)); the leading truncation term of a second difference
// is (h/ξ)²/12 relative to the term itself, which for deviations of up to π/2
// and two independent discretisations gives a gap of about (π/12)(h/ξ)². The
// tests assert the gap at N = 161 below (h/ξ)² (a margin of ~4 on that
// estimate) and, sharper, the gap falling by at least 3.5 (ideal: 4) when h
// halves from N = 81 to N = 161: the asymptotic range needs h/ξ ≲ 0.2, which
// the twisted cell at 5 V_th reaches only from N = 81 on (at N = 41 the ratio
// to N = 81 is 1.9). The 1D equations scale their time term with
// r = d/N rather than h: the 1D time scale is that of the cell times
// ((N − 1)/N)², corrected for below.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dynamics_call.h"
#include "engine2d/engine2d.h"

namespace {

using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;

constexpr double kPi = 3.141592653589793;

struct ColumnCase {
    const char* name;
    double tilt0, tilt1;    // easy tilt at the plates, rad
    double twist0, twist1;  // azimuth at the plates, rad
    double eps_delta;
    double voltage;         // V, bottom plate; top plate at 0
};

Cell2D column_cell(const ColumnCase& c, int32_t rows) {
    Cell2D cell;
    cell.period = 4e-6;
    cell.columns = 4;
    cell.thickness = 5e-6;
    cell.rows = rows;
    cell.material.eps_delta = c.eps_delta;
    cell.bottom.tilt = c.tilt0;
    cell.top.tilt = c.tilt1;
    cell.bottom.azimuth = c.twist0;
    cell.top.azimuth = c.twist1;
    cell.electrodes = {Electrode{0, 0.0, cell.period, 0.0}, Electrode{1, 0.0, cell.period, 0.0}};
    return cell;
}

// The 1D equilibrium: one static instant of the dynamics entry point, its
// Newton iteration started from the column of the 2D result (a start on the
// far side of the undistorted state would find the mirror branch).
DynamicsCall one_dimensional(const ColumnCase& c, int32_t rows, const std::vector<double>& start) {
    DynamicsCall d;
    d.nodes = rows;
    d.dielectric[1] = c.eps_delta;
    d.easy_tilt[0] = c.tilt0;
    d.easy_tilt[1] = c.tilt1;
    d.wall_twist[0] = c.twist0;
    d.wall_twist[1] = c.twist1;
    d.max_passes = 400;
    d.instants(1, 1.0, c.voltage, c.voltage);
    d.tilt = start;
    d.run_doubling();
    EXPECT_LT(d.passes[0], d.max_passes) << c.name << ": the 1D solve did not converge";
    return d;
}

// Fréedericksz threshold of the cell: splay for a planar, bend for a vertical one.
double threshold(const ColumnCase& c) {
    const double k = c.tilt0 > 0.7 ? 6.4e-12 : 10e-12;
    return kPi * std::sqrt(k / (norvane2d::kEps0 * std::fabs(c.eps_delta)));
}

// Largest gap in θ and in sin θ·φ over every node of every column.
double column_gap(const ColumnCase& c, int32_t rows) {
    Engine2D e(column_cell(c, rows));
    const auto rep = e.equilibrium({c.voltage, 0.0}, 4);
    EXPECT_TRUE(rep.converged) << c.name;
    const auto& n = e.director();
    std::vector<double> start(rows);
    for (int32_t j = 0; j < rows; ++j) start[j] = std::acos(n[3 * (j * 4)+2]);
    const DynamicsCall d = one_dimensional(c, rows, start);
    double gap = 0.0;
    for (int32_t j = 0; j < rows; ++j)
        for (int32_t i = 0; i < 4; ++i) {
            const double* v = &n[3 * (j * 4 + i)];
            const double th = std::acos(std::min(1.0, std::max(-1.0, v[2])));
            const double ph = std::atan2(v[1], v[0]);
            gap = std::max(gap, std::fabs(th - d.tilt[j]));
            // A twist error moves the director by sin θ times it: the twist is
            // weighted so, as it is meaningless where the director stands along z.
            gap = std::max(gap, std::sin(th) * std::fabs(ph - d.twist[j]));
        }
    return gap;
}

TEST(Engine2dColumns, StaticProfilesEqualTheOneDimensionalEquilibrium) {
    const ColumnCase cases[] = {
        {"planar", kPi / 2 - 1e-3, kPi / 2 - 1e-3, 0.0, 0.0, 11.0, 2.0},
        {"vertical", 1e-3, 1e-3, 0.0, 0.0, -4.0, 3.0},
        {"twisted", kPi / 2 - 0.02, kPi / 2 - 0.02, 0.0, kPi / 2, 11.0, 1.5},
        {"twisted high field", kPi / 2 - 0.02, kPi / 2 - 0.02, 0.0, kPi / 2, 11.0, 4.0},
    };
    for (const ColumnCase& c : cases) {
        const double coarse = column_gap(c, 81), fine = column_gap(c, 161);
        const double h_over_xi = kPi * std::max(1.0, c.voltage / threshold(c)) / 160.0;
        std::printf("%-20s gap N=81 %.3e  N=161 %.3e  ratio %.2f  bound %.3e\n", c.name, coarse,
                    fine, coarse / fine, h_over_xi * h_over_xi);
        EXPECT_LT(fine, h_over_xi * h_over_xi) << c.name;
        EXPECT_GT(coarse / fine, 3.5) << c.name;
    }
}

}  // namespace

namespace {

// First time at which the series crosses `level`, by linear interpolation.
double crossing(const std::vector<double>& t, const std::vector<double>& y, double level) {
    for (size_t k = 1; k < y.size(); ++k)
        if ((y[k - 1] - level) * (y[k] - level) <= 0.0 && y[k] != y[k - 1])
            return t[k - 1] + (level - y[k - 1]) * (t[k] - t[k - 1]) / (y[k] - y[k - 1]);
    return -1.0;
}

// Switch-on of a planar cell at 2.5 V_th from its undistorted state: the
// times at which the mid-plane deviation reaches 50 % and 90 % of its final
// value. Tolerance argument: the growth rate carries the spatial error of the
// lowest eigenvalue (π²h²/12d² ≈ 5e-4 per engine at N = 41, amplified by
// (V/V_th)²/((V/V_th)² − 1) ≈ 1.2), the time errors (2D: 1e-5 rad per step;
// 1D: relative tolerance 1e-7) stay near 1e-4, and linear interpolation
// between instants 0.25 ms ≈ τ_on/24 apart misplaces a crossing by ≲ 2e-4:
// together ≲ 0.3 %, asserted as 1 %. Without the 1D rescaling the gap would
// be 5 %.
TEST(Engine2dColumns, SwitchOnTimesEqualTheOneDimensionalOnes) {
    const int32_t rows = 41, count = 481;
    const double voltage = 2.0, step = 2.5e-4;
    const ColumnCase c{"planar", kPi / 2 - 1e-3, kPi / 2 - 1e-3, 0.0, 0.0, 11.0, voltage};

    Engine2D e(column_cell(c, rows));
    ASSERT_TRUE(e.relax().converged);
    std::vector<double> times(count), mid2(count), mid1(count);
    const auto mid_tilt = [&] { return std::acos(e.director()[3 * ((rows / 2) * 4) + 2]); };
    mid2[0] = c.tilt0 - mid_tilt();
    e.set_potentials({voltage, 0.0});
    for (int32_t k = 1; k < count; ++k) {
        times[k] = k * step;
        ASSERT_TRUE(e.advance(times[k], 1e-5).reached);
        mid2[k] = c.tilt0 - mid_tilt();
    }

    DynamicsCall d;
    d.nodes = rows;
    d.easy_tilt[0] = d.easy_tilt[1] = c.tilt0;
    d.change_tolerance = 1e-7;
    d.instants(count, step, 0.0, voltage);
    ASSERT_EQ(d.run_adaptive(), NORVANE_DONE);
    for (int32_t k = 0; k < count; ++k) mid1[k] = c.tilt0 - d.at(d.tilt, rows, k, rows / 2);

    // Both reach their static deviation; the 1D times are those of a cell of
    // thickness d·(N − 1)/N (its time term uses r = d/N).
    const double scale = std::pow(rows / (rows - 1.0), 2);
    for (const double fraction : {0.5, 0.9}) {
        const double t2 = crossing(times, mid2, fraction * mid2.back());
        const double t1 = scale * crossing(times, mid1, fraction * mid1.back());
        std::printf("%.0f %%: 2D %.5e s  1D (rescaled) %.5e s  gap %.2e\n", 100 * fraction, t2, t1,
                    t2 / t1 - 1);
        EXPECT_NEAR(t2 / t1, 1.0, 1e-2);
    }
}

}  // namespace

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
// to N = 81 is 1.9). The 1D field equations space their nodes by r = d/N,
// so the 1D cell on the same nodes has the thickness d·N/(N − 1): only the
// chiral twist per link, q0·r, reads it among the terms of these cells.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine2d/engine2d.h"
#include "norvane.h"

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
    double d_over_p = 0.0;  // d/p (0: achiral)
    double v_th = 0.0;      // the continuum threshold, V (0: from the splay or bend constant)
};

Cell2D column_cell(const ColumnCase& c, int32_t rows) {
    Cell2D cell;
    cell.period = 4e-6;
    cell.columns = 4;
    cell.thickness = 5e-6;
    cell.rows = rows;
    cell.material.eps_delta = c.eps_delta;
    cell.material.q0 = 2 * kPi * c.d_over_p / cell.thickness;
    cell.bottom.tilt = c.tilt0;
    cell.top.tilt = c.tilt1;
    cell.bottom.azimuth = c.twist0;
    cell.top.azimuth = c.twist1;
    cell.electrodes = {Electrode{0, 0.0, cell.period, 0.0}, Electrode{1, 0.0, cell.period, 0.0}};
    return cell;
}

struct Free {
    void operator()(norvane_model* m) const { norvane_model_free(m); }
};

// The 1D equilibrium through the model handle, on the same nodes (thickness
// d·N/(N − 1), the pitch of the 2D cell), its Newton iteration started from
// the column of the 2D result (a start on the far side of the undistorted
// state would find the mirror branch).
struct OneDimensional {
    std::vector<double> tilt, twist;
};
OneDimensional one_dimensional(const ColumnCase& c, int32_t rows, const std::vector<double>& tilt,
                               const std::vector<double>& twist) {
    std::unique_ptr<norvane_model, Free> h(norvane_model_create());
    norvane_model* m = h.get();
    const auto set = [&](const char* name, double v) {
        EXPECT_EQ(norvane_set_double(m, name, v), NORVANE_DONE) << norvane_message(m);
    };
    const auto array = [&](const char* name, const std::vector<double>& v) {
        EXPECT_EQ(norvane_set_array(m, name, v.data(), static_cast<int64_t>(v.size())),
                  NORVANE_DONE)
            << norvane_message(m);
    };
    EXPECT_EQ(norvane_set_int(m, "nodes", rows), NORVANE_DONE);
    EXPECT_EQ(norvane_set_int(m, "max_passes", 400), NORVANE_DONE);
    set("thickness", 5e-6 * rows / (rows - 1.0));
    set("eps_delta", c.eps_delta);
    if (c.d_over_p != 0.0) set("pitch", 5e-6 / c.d_over_p);
    set("tolerance", 1e-12);
    array("easy_tilt", {c.tilt0, c.tilt1});
    array("wall_twist", {c.twist0, c.twist1});
    array("voltages", {c.voltage});
    array("initial_tilt", tilt);
    array("initial_twist", twist);
    EXPECT_EQ(norvane_solve_equilibrium(m), NORVANE_DONE) << c.name << ": " << norvane_message(m);
    OneDimensional out{std::vector<double>(rows), std::vector<double>(rows)};
    EXPECT_EQ(norvane_get_result(m, "tilt", out.tilt.data(), rows), NORVANE_DONE);
    EXPECT_EQ(norvane_get_result(m, "twist", out.twist.data(), rows), NORVANE_DONE);
    return out;
}

// Fréedericksz threshold of the cell: splay for a planar, bend for a vertical one.
double threshold(const ColumnCase& c) {
    if (c.v_th > 0) return c.v_th;
    const double k = c.tilt0 > 0.7 ? 6.4e-12 : 10e-12;
    return kPi * std::sqrt(k / (norvane2d::kEps0 * std::fabs(c.eps_delta)));
}

// Largest gap in θ and in sin θ·φ over every node of every column.
double column_gap(const ColumnCase& c, int32_t rows) {
    Engine2D e(column_cell(c, rows));
    const auto rep = e.equilibrium({c.voltage, 0.0}, 4);
    EXPECT_TRUE(rep.converged) << c.name;
    const auto& n = e.director();
    std::vector<double> tilt(rows), twist(rows);
    for (int32_t j = 0; j < rows; ++j) {
        tilt[j] = std::acos(n[3 * (j * 4) + 2]);
        // Unwrapped: the 1D twist is continuous through the cell.
        twist[j] = c.twist0 + std::remainder(std::atan2(n[3 * (j * 4) + 1], n[3 * (j * 4)]) -
                                                 c.twist0, 2 * kPi);
        if (j > 0) twist[j] = twist[j - 1] + std::remainder(twist[j] - twist[j - 1], 2 * kPi);
    }
    const OneDimensional d = one_dimensional(c, rows, tilt, twist);
    double gap = 0.0;
    for (int32_t j = 0; j < rows; ++j)
        for (int32_t i = 0; i < 4; ++i) {
            const double* v = &n[3 * (j * 4 + i)];
            const double th = std::acos(std::min(1.0, std::max(-1.0, v[2])));
            const double ph = std::atan2(v[1], v[0]);
            gap = std::max(gap, std::fabs(th - d.tilt[j]));
            // A twist error moves the director by sin θ times it: the twist is
            // weighted so, as it is meaningless where the director stands along z.
            gap = std::max(gap, std::sin(th) * std::fabs(std::remainder(ph - d.twist[j], 2 * kPi)));
        }
    return gap;
}

TEST(Engine2dColumns, StaticProfilesEqualTheOneDimensionalEquilibrium) {
    const ColumnCase cases[] = {
        {"planar", kPi / 2 - 1e-3, kPi / 2 - 1e-3, 0.0, 0.0, 11.0, 2.0},
        {"vertical", 1e-3, 1e-3, 0.0, 0.0, -4.0, 3.0},
        {"twisted", kPi / 2 - 0.02, kPi / 2 - 0.02, 0.0, kPi / 2, 11.0, 1.5},
        {"twisted high field", kPi / 2 - 0.02, kPi / 2 - 0.02, 0.0, kPi / 2, 11.0, 4.0},
        // A half turn between the plates, the natural twist of the pitch
        // (d/p = 1/2): threshold π·sqrt((K11 + K33 − 2K22 + 2K22)/(ε0Δε)).
        {"chiral half turn", kPi / 2 - 0.02, kPi / 2 - 0.02, 0.0, kPi, 11.0, 2.5, 0.5, 1.29},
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

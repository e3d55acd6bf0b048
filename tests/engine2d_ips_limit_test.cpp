// An in-plane-switching cell in its wide-gap, thin-cell limit against the
// one-dimensional in-plane-field model. Strips of width w = 4 µm on the bottom
// plate, one at V and one at 0 per repeat, gaps l, a cell d = 2 µm thin on a
// glass-like substrate (ε 5, thickness l/2, its bottom face bare), planar
// fixed anchoring rubbed 80° from x (no threshold: the field across the gaps,
// along x, turns the director toward it). In the middle of a gap the potential
// is nearly V/2 at every height (exactly so if the director field had the
// pattern's point symmetry; the mirror image of an 80° rubbing is one at
// 100°, so it has it only nearly), so the field there is lateral; the 1D
// model is that column under a uniform lateral field E.
//
// Why the column is not exactly the 1D cell, and how the gap scales. The
// field in the gap is not uniform: flux leaks from the liquid crystal into
// the substrate below it over the gap's width, so E_z (zero at mid-gap) grows
// along x at a rate ~E/l and, the field being curl-free, ∂E_x/∂z = ∂E_z/∂x:
// across the cell E_x varies by a fraction s ~ d/l about its mean (measured
// below as the spread (max − min)/mean of E_x over the mid-gap column). The
// lateral variation of the director over the gap adds terms (d/l)² smaller.
// Against the 1D cell at the column's mean field Ē, a linear variation of E
// by ±s/2 moves the profile by at most what a uniform change of E by s/2
// does, ½·s·S with S = max|∂φ/∂ln E| of the 1D solution (taken by central
// differences); the test allows s·S, twice that, the rest covering the grid
// (second order in both engines: at l = 16d, halving the z or the x spacing
// moved the gap by ~1e-3 and ~2e-4 rad). The gap must also fall as the gap widens,
// as d/l: by at least 1.5 per doubling of l (ideal 2) from l = 8d on (at
// l = 4d the strips' edge fields still reach the middle: the gap there is
// printed, bounded, and not in the trend). Measured here: 2.1 from 8d to 16d,
// 4.0 from 16d to 32d, with the gap at 5.5e-4 rad for l = 32d.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "engine2d/engine2d.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"
#include "model/constants.h"

namespace {

using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;
using norvane2d::Layer;

constexpr double kThickness = 2e-6, kStrip = 4e-6, kSpacing = 0.5e-6;
constexpr int32_t kRows = 21;
constexpr double kRubbing = 80.0 * kPi / 180.0;
constexpr double kField = 4e5;  // V/m, about 1.5 times the twist threshold of the cell

struct Column {
    std::vector<double> tilt, twist;
};

// The 1D in-plane cell whose nodes are the 2D column's: the equations space N
// nodes by thickness/N, so a thickness d·N/(N − 1) puts the last node at d.
struct OneDimensional {
    Parameters p;
    Geometry g;
    Drive drive;
    std::vector<Equation*> equations;

    OneDimensional() : p(parameters()), g(kRows, p.thickness) {
        // The equation list of a cell with a lateral field.
        equations = build_equation_list({0.0}, false, false, &p, false, true);
    }
    ~OneDimensional() {
        for (Equation* e : equations) delete e;
    }
    static Parameters parameters() {
        Parameters p = test_parameters(kThickness * kRows / (kRows - 1.0));
        p.tilt_0 = p.tilt_d = kHalfPi;
        p.anchoring_0 = p.anchoring_d = 0.0;
        p.twist_0 = p.twist_d = kRubbing;
        return p;
    }
    Column solve(double field, const Column& start) {
        drive.field_x = field;
        drive.field_y = 0.0;
        State s(kRows, &p, &g, &drive);
        s.tilt = start.tilt;
        s.twist = start.twist;
        std::unique_ptr<State> out(
            compute_state(equations, &p, &g, &s, 0.0, 1e-12, 200, 0.0, 0.0));
        EXPECT_LT(out->pass_count, 200);
        out->previous = nullptr;
        return {out->tilt, out->twist};
    }
};

struct GapResult {
    double field, spread, gap, sensitivity;
};

GapResult compare(double gap_width) {
    Cell2D c;
    c.period = 2.0 * (kStrip + gap_width);
    c.columns = static_cast<int32_t>(std::lround(c.period / kSpacing));
    c.thickness = kThickness;
    c.rows = kRows;
    c.material = {6.4e-12, 3e-12, 10e-12, 0.0, 7.0, 11.0, 0.0776};
    c.bottom.tilt = c.top.tilt = kHalfPi;
    c.bottom.azimuth = c.top.azimuth = kRubbing;
    const double substrate = 0.5 * gap_width;
    c.below = {Layer{substrate, 5.0, static_cast<int32_t>(std::lround(substrate / kSpacing))}};
    c.electrodes = {Electrode{1, 0.0, kStrip, 0.0}, Electrode{1, kStrip + gap_width, kStrip, 0.0}};
    Engine2D e(c);
    const auto& g = e.grid();
    const int32_t mid = static_cast<int32_t>(std::lround((kStrip + 0.5 * gap_width) / g.hx));

    // Lateral field of the mid-gap column, −∂V/∂x by central differences
    // (exact for the bilinear elements' nodal values of a linear potential),
    // its mean over z by the trapezoid rule.
    double mean = 0.0, low = 0.0, high = 0.0;
    const auto mid_field = [&] {
        mean = 0.0;
        low = INFINITY;
        high = -INFINITY;
        for (int32_t j = 0; j < kRows; ++j) {
            const double* v = &e.potential()[(g.lc_first + j) * g.nx];
            const double ex = -(v[mid + 1] - v[mid - 1]) / (2.0 * g.hx);
            mean += (j == 0 || j == kRows - 1 ? 0.5 : 1.0) * ex / (kRows - 1);
            low = std::min(low, ex);
            high = std::max(high, ex);
        }
    };
    // The voltage that gives the target field: a first guess V = E·l, then
    // one correction (the field is nearly linear in V).
    double voltage = kField * gap_width;
    EXPECT_TRUE(e.equilibrium({voltage, 0.0}, 4).converged) << gap_width;
    mid_field();
    voltage *= kField / mean;
    EXPECT_TRUE(e.equilibrium({voltage, 0.0}, 1).converged) << gap_width;
    mid_field();

    Column column;
    for (int32_t j = 0; j < kRows; ++j) {
        const double* n = &e.director()[3 * (j * g.nx + mid)];
        column.tilt.push_back(std::acos(std::min(1.0, std::max(-1.0, n[2]))));
        column.twist.push_back(std::atan2(n[1], n[0]));
    }
    OneDimensional one;
    const Column at = one.solve(mean, column);
    const double delta = 1e-2;
    const Column up = one.solve(mean * (1 + delta), at), down = one.solve(mean * (1 - delta), at);

    GapResult r{mean, (high - low) / mean, 0.0, 0.0};
    for (int32_t j = 0; j < kRows; ++j) {
        const double s = std::sin(column.tilt[j]);
        r.gap = std::max(r.gap, std::fabs(column.tilt[j] - at.tilt[j]));
        r.gap = std::max(r.gap, s * std::fabs(column.twist[j] - at.twist[j]));
        r.sensitivity = std::max(r.sensitivity, std::fabs(up.twist[j] - down.twist[j]) / (2 * delta));
        r.sensitivity = std::max(r.sensitivity, std::fabs(up.tilt[j] - down.tilt[j]) / (2 * delta));
    }
    return r;
}

TEST(Engine2dIpsLimit, MidGapColumnApproachesTheInPlaneFieldCellAsTheGapWidens) {
    const double widths[] = {8e-6, 16e-6, 32e-6, 64e-6};
    std::vector<GapResult> results;
    std::printf("  l/um  l/d   E (V/m)    spread s   S (rad)   gap (rad)  s*S\n");
    for (const double l : widths) {
        const GapResult r = compare(l);
        std::printf("  %4.0f  %3.0f  %.4e  %.3e  %.3f     %.3e  %.3e\n", l * 1e6, l / kThickness,
                    r.field, r.spread, r.sensitivity, r.gap, r.spread * r.sensitivity);
        EXPECT_NEAR(r.field, kField, 1e-2 * kField) << l;
        EXPECT_LT(r.gap, r.spread * r.sensitivity) << l;
        results.push_back(r);
    }
    for (size_t k = 1; k < results.size(); ++k) {
        std::printf("  gap ratio l=%.0f/l=%.0f um: %.2f  spread ratio %.2f\n", widths[k - 1] * 1e6,
                    widths[k] * 1e6, results[k - 1].gap / results[k].gap,
                    results[k - 1].spread / results[k].spread);
        // At l = 4d the strips' edge fields still reach the middle of the gap.
        if (widths[k - 1] >= 8 * kThickness) {
            EXPECT_GT(results[k - 1].gap / results[k].gap, 1.5) << widths[k];
        }
    }
}

}  // namespace

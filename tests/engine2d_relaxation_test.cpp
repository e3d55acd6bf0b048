// Properties of the two-dimensional engine that hold whatever the cell: the
// energy falls along a relaxation, the director stays a unit vector, and a
// mirror-symmetric cell has a mirror-symmetric equilibrium.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine2d/engine2d.h"

namespace {

using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;
using norvane2d::Layer;

constexpr double kPi = 3.141592653589793;

// A small fringe-field cell: common electrode under an insulator, one strip
// of width 3 µm centred at x = 0 on the bottom plate of the liquid crystal.
Cell2D fringe_cell(double eps_delta, double tilt, double azimuth, int32_t columns, int32_t rows) {
    Cell2D c;
    c.period = 7.5e-6;
    c.columns = columns;
    c.thickness = 4e-6;
    c.rows = rows;
    c.material.eps_delta = eps_delta;
    c.bottom.tilt = c.top.tilt = tilt;
    c.bottom.azimuth = c.top.azimuth = azimuth;
    c.below = {Layer{0.3e-6, 6.5, 2}};
    c.electrodes = {Electrode{0, 0.0, c.period, 0.0}, Electrode{1, -1.5e-6, 3e-6, 0.0}};
    return c;
}

// Switch-on of a fringe-field cell with the step's energy guard off: the
// error-controlled gradient flow alone must lower the energy at every
// accepted step (up to the rounding of the energy sum), and the director must
// stay on the unit sphere to rounding. Several anisotropies and a weakly
// anchored top plate cover both signs of the field torque and the surface term.
TEST(Engine2dRelaxation, EnergyFallsAndDirectorStaysUnit) {
    struct Case {
        double eps_delta, azimuth;
        bool weak_top;
    };
    const Case cases[] = {{11.0, 80 * kPi / 180, false}, {-4.0, 10 * kPi / 180, false},
                          {11.0, 80 * kPi / 180, true}};
    for (const Case& k : cases) {
        Cell2D c = fringe_cell(k.eps_delta, kPi / 2 - 0.035, k.azimuth, 24, 11);
        if (k.weak_top) {
            c.top.fixed = false;
            c.top.polar = 1e-4;
            c.top.azimuthal = 2e-5;
        }
        Engine2D e(c);
        e.set_energy_guard(false);
        e.set_potentials({0.0, 5.0});
        std::vector<double> energies;
        const auto rep = e.advance(30e-3, 1e-3, &energies);
        ASSERT_TRUE(rep.reached);
        ASSERT_GT(energies.size(), 10u);
        for (size_t s = 1; s < energies.size(); ++s)
            EXPECT_LE(energies[s], energies[s - 1] + 1e-13 * std::fabs(energies[s - 1]))
                << "step " << s << ", eps_delta " << k.eps_delta;
        // The energy has gone somewhere: a switched cell, not a stalled one.
        EXPECT_LT(energies.back(), energies.front() - 1e-3 * std::fabs(energies.front()));
        double worst = 0.0;
        const auto& n = e.director();
        for (size_t p = 0; p < n.size(); p += 3)
            worst = std::max(worst, std::fabs(std::sqrt(n[p] * n[p] + n[p + 1] * n[p + 1] +
                                                         n[p + 2] * n[p + 2]) - 1.0));
        EXPECT_LT(worst, 4 * std::numeric_limits<double>::epsilon());
    }
}

// A strip centred at x = 0 with the easy axis along x and no pretilt or
// chirality: the cell is its own mirror image under x → −x, which maps a
// director (nx, ny, nz) at x to (−nx, ny, nz) at −x (up to the sign of a
// director). Column i and column Nx − i must agree so to the tolerance of the
// Newton solve (corrections below 1e-12 rad; sums taken in another order).
// An easy axis off x or a chiral material breaks the mirror, and the same
// measure must then show it.
TEST(Engine2dRelaxation, MirrorSymmetricCellHasMirrorSymmetricDirector) {
    struct Case {
        const char* name;
        double azimuth, q0;
        bool mirror;
    };
    const Case cases[] = {{"easy axis along x", 0.0, 0.0, true},
                          {"easy axis 17 degrees off x", 0.3, 0.0, false},
                          {"chiral, pitch 20 um", 0.0, 2 * kPi / 20e-6, false}};
    for (const Case& k : cases) {
        const int32_t nx = 30, rows = 13;
        Cell2D c = fringe_cell(11.0, kPi / 2, k.azimuth, nx, rows);
        c.material.q0 = k.q0;
        Engine2D e(c);
        ASSERT_TRUE(e.equilibrium({0.0, 4.0}, 2, 1e-12).converged) << k.name;
        const auto& n = e.director();
        double gap = 0.0, deformation = 0.0;
        for (int32_t j = 0; j < rows; ++j)
            for (int32_t i = 0; i < nx; ++i) {
                const double* a = &n[3 * (j * nx + i)];
                const double* b = &n[3 * (j * nx + (nx - i) % nx)];
                const double same = std::fabs(a[0] + b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
                const double flipped = std::fabs(a[0] - b[0]) + std::fabs(a[1] + b[1]) + std::fabs(a[2] + b[2]);
                gap = std::max(gap, std::min(same, flipped));
                deformation = std::max(deformation, std::fabs(a[2]));
            }
        EXPECT_GT(deformation, 0.1) << k.name;  // the field has tilted the director
        if (k.mirror)
            EXPECT_LT(gap, 1e-9) << k.name;
        else
            EXPECT_GT(gap, 1e-3) << k.name;
    }
}

}  // namespace

// Gauss's law of the two-dimensional engine against Fourier series. Strip
// electrodes tile the bottom face of a uniform layer (a strip at 1 V, the rest
// of the period at 0 V); the top face is a grounded plane or bare (no normal
// displacement). The engine's boundary data is the piecewise-linear
// interpolation of its nodal potentials, whose Fourier coefficients are the
// nodal discrete transform times sinc²(π m/Nx); each mode then decays into
// the layer as sinh or cosh of k_m s (t − z), with s = 1 for an isotropic
// layer and s = sqrt(ε_xx/ε_zz) for a uniform director along x or z (the
// anisotropic equation ε_xx V_xx + ε_zz V_zz = 0 is Laplace's in the scaled
// coordinate z·s).
//
// Tolerance argument. Bilinear elements converge as h² where the solution is
// smooth; next to the ends of a strip the data has kinks and the local error
// only falls as h, and modes with k h ~ 1 are not yet resolved: at depths
// z ≥ t/4 the error falls by only 2.2–3 from 40 to 80 columns. At z ≥ t/2 the
// interior shows the second order from 80 to 160 columns: an error ratio of
// at least 3.5 (ideal 4), and a size below twice the elements' truncation
// estimate there, Σ_m ((k_m hx)² + (k_m s hz)²)/12 · |2 c_m| · e^{−k_m s t/2}
// (the relative truncation of a second difference of mode m, times the mode's
// amplitude at that depth).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "engine2d/engine2d.h"

namespace {

using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;

constexpr double kPi = 3.141592653589793;

struct PotentialCase {
    const char* name;
    double eps_delta;
    double tilt;    // uniform director: tilt from z, azimuth 0
    bool grounded;  // top face a grounded plane (else bare)
};

struct Errors {
    double interior = 0.0;  // largest |V − series| at z >= t/2, V
    double estimate = 0.0;  // truncation estimate of the elements there, V
};

Errors potential_error(const PotentialCase& pc, int32_t columns, int32_t rows) {
    Cell2D cell;
    cell.period = 10e-6;
    cell.columns = columns;
    cell.thickness = 2.5e-6;
    cell.rows = rows;
    cell.material.eps_delta = pc.eps_delta;
    cell.bottom.tilt = cell.top.tilt = pc.tilt;
    cell.electrodes = {Electrode{0, 3.1e-6, 3.7e-6, 1.0}, Electrode{0, 6.8e-6, 6.3e-6, 0.0}};
    if (pc.grounded) cell.electrodes.push_back(Electrode{1, 0.0, cell.period, 0.0});
    Engine2D e(cell);
    e.start_from_easy_axes();
    e.solve_potential();

    const double st = std::sin(pc.tilt), ct = std::cos(pc.tilt);
    const double exx = 7.0 + pc.eps_delta * st * st, ezz = 7.0 + pc.eps_delta * ct * ct;
    const double s = std::sqrt(exx / ezz);
    const double hx = cell.period / columns, t = cell.thickness;
    const auto& v = e.potential();
    // Coefficients of the bottom data: c_m = (1/Nx) Σ_i V_i e^{−i k_m x_i} sinc²(π m/Nx).
    const int32_t modes = 60 * columns;
    std::vector<std::complex<double>> c(modes + 1);
    for (int32_t m = 0; m <= modes; ++m) {
        std::complex<double> sum = 0.0;
        for (int32_t i = 0; i < columns; ++i)
            sum += v[i] * std::exp(std::complex<double>(0.0, -2.0 * kPi * m * i / columns));
        const double a = kPi * m / columns;
        const double sinc = m == 0 ? 1.0 : std::sin(a) / a;
        c[m] = sum / static_cast<double>(columns) * sinc * sinc;
    }
    Errors err;
    const double hz = t / (rows - 1);
    for (int32_t m = 1; m <= modes; ++m) {
        const double k = 2.0 * kPi * m / cell.period;
        const double decay = std::exp(-k * s * 0.5 * t);
        err.estimate += (k * k * hx * hx + k * k * s * s * hz * hz) / 12.0 * 2.0 * std::abs(c[m]) * decay;
    }
    for (int32_t j = 1; j < rows; ++j) {
        const double z = t * j / (rows - 1);
        if (z < 0.5 * t - 1e-12) continue;
        for (int32_t i = 0; i < columns; ++i) {
            const double x = i * hx;
            double exact = pc.grounded ? c[0].real() * (1.0 - z / t) : c[0].real();
            for (int32_t m = 1; m <= modes; ++m) {
                const double k = 2.0 * kPi * m / cell.period;
                const double decay = pc.grounded ? std::sinh(k * s * (t - z)) / std::sinh(k * s * t)
                                                 : std::cosh(k * s * (t - z)) / std::cosh(k * s * t);
                if (decay < 1e-18) break;
                exact += 2.0 * (c[m] * std::exp(std::complex<double>(0.0, k * x))).real() * decay;
            }
            err.interior = std::max(err.interior, std::fabs(v[j * columns + i] - exact));
        }
    }
    return err;
}

TEST(Engine2dPotential, StripsInAUniformLayerMatchTheirFourierSeries) {
    const PotentialCase cases[] = {
        {"isotropic, grounded top", 0.0, kPi / 2, true},
        {"isotropic, bare top", 0.0, kPi / 2, false},
        {"director along x", 11.0, kPi / 2, true},
        {"director along z", 11.0, 0.0, true},
        {"negative anisotropy along x", -4.0, kPi / 2, false},
    };
    for (const PotentialCase& pc : cases) {
        const Errors coarse = potential_error(pc, 80, 21), fine = potential_error(pc, 160, 41);
        std::printf("%-28s interior error %.3e -> %.3e ratio %.2f (estimate %.3e)\n", pc.name,
                    coarse.interior, fine.interior, coarse.interior / fine.interior, fine.estimate);
        EXPECT_GT(coarse.interior / fine.interior, 3.5) << pc.name;
        EXPECT_LT(fine.interior, 2.0 * fine.estimate) << pc.name;
    }
}

}  // namespace

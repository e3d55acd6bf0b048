#pragma once

// Transmission of a 2D director field between polarisers at normal incidence
// in the column approximation, as the Python optics compute it: every
// x-column a stack of uniaxial retarders, `slices` sublayers per grid
// interval at the interval's interpolated tilt and azimuth, each of
// retardation 2π(n_eff − n_o)h/λ with 1/n_eff² = cos²θ/n_o² + sin²θ/n_e²
// and slow axis along the director's azimuth; the pixel's transmission is the
// mean over the columns.

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace column_optics {

struct Optics {
    double wavelength = 550e-9;  // m
    double n_o = 1.53, n_e = 1.71;
    double polariser = 0.0, analyser = 1.5707963267948966;  // rad from x
    int32_t slices = 4;
};

// Angle folded into (−π, π].
inline double fold(double a) {
    constexpr double kPi = 3.141592653589793;
    return kPi - std::fmod(std::fmod(kPi - a, 2 * kPi) + 2 * kPi, 2 * kPi);
}

// Transmission of column i of a director field (node (j, i) at 3·(j·nx + i)),
// `rows` nodes across `thickness` (m).
inline double column(const std::vector<double>& director, int32_t nx, int32_t rows, int32_t i,
                     double thickness, const Optics& o) {
    constexpr double kPi = 3.141592653589793;
    std::vector<double> tilt(rows), twist(rows);
    for (int32_t j = 0; j < rows; ++j) {
        const double* n = &director[3 * (static_cast<size_t>(j) * nx + i)];
        tilt[j] = std::acos(std::fmax(-1.0, std::fmin(1.0, n[2])));
        const double raw = std::atan2(n[1], n[0]);
        // Unwrapped along z.
        twist[j] = j == 0 ? raw : twist[j - 1] + std::remainder(raw - twist[j - 1], 2 * kPi);
    }
    const double h = thickness / ((rows - 1) * o.slices);
    std::complex<double> ex(std::cos(o.polariser), 0.0), ey(std::sin(o.polariser), 0.0);
    const std::complex<double> i1(0.0, 1.0);
    for (int32_t j = 0; j + 1 < rows; ++j) {
        // Of the two ways of writing the upper node's director, (θ1, φ1) and
        // (−θ1, φ1 + π), the one nearer the lower node's.
        const double t0 = tilt[j], t1 = tilt[j + 1], p0 = twist[j];
        const double same = fold(twist[j + 1] - p0), turned = fold(twist[j + 1] + kPi - p0);
        const bool use_turned =
            std::fabs(-t1 - t0) + std::fabs(turned) < std::fabs(t1 - t0) + std::fabs(same);
        const double dt = use_turned ? -t1 - t0 : t1 - t0, dp = use_turned ? turned : same;
        for (int32_t s = 0; s < o.slices; ++s) {
            const double f = (s + 0.5) / o.slices;
            const double th = t0 + dt * f, ph = p0 + dp * f;
            const double c = std::cos(th), sn = std::sin(th);
            const double n_eff =
                o.n_o * o.n_e / std::sqrt(o.n_e * c * o.n_e * c + o.n_o * sn * o.n_o * sn);
            const double half = kPi * (n_eff - o.n_o) * h / o.wavelength;
            const double cg = std::cos(half), sg = std::sin(half);
            const double c2 = std::cos(2 * ph), s2 = std::sin(2 * ph);
            const std::complex<double> a = cg - i1 * (sg * c2), b = -i1 * (sg * s2),
                                       d = cg + i1 * (sg * c2);
            const std::complex<double> nx_ = a * ex + b * ey, ny_ = b * ex + d * ey;
            ex = nx_;
            ey = ny_;
        }
    }
    return std::norm(std::cos(o.analyser) * ex + std::sin(o.analyser) * ey);
}

// The pixel's transmission: the mean over the columns.
inline double pixel(const std::vector<double>& director, int32_t nx, int32_t rows,
                    double thickness, const Optics& o) {
    double sum = 0.0;
    for (int32_t i = 0; i < nx; ++i) sum += column(director, nx, rows, i, thickness, o);
    return sum / nx;
}

}  // namespace column_optics

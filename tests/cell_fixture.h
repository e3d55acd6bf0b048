#pragma once

// A small cell shared by the unit tests: a positive-anisotropy nematic between
// planar plates, with every material constant set to a plausible value.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

constexpr double kHalfPiTest = 1.5707963267948966;

inline Parameters test_parameters(double thickness = 5e-6) {
    Parameters p;
    p.k11 = 6.4e-12;
    p.k22 = 3.0e-12;
    p.k33 = 10.0e-12;
    p.alpha1 = -0.0060;
    p.alpha2 = -0.0812;
    p.alpha3 = -0.0036;
    p.alpha4 = 0.0652;
    p.alpha5 = 0.0640;
    p.alpha6 = p.alpha2 + p.alpha3 + p.alpha5;
    p.eps_perp = 7.0;
    p.eps_delta = 11.0;
    p.thickness = thickness;
    p.tilt_0 = p.tilt_d = 1.5707963267948966 - 1e-3;
    return p;
}

// A cell model that owns its parameters, grid, drive and one State (built
// under the drive, which starts at zero; the State keeps reading it).
struct TestCell {
    Parameters parameters;
    Geometry geometry;
    Drive drive;
    State state;

    explicit TestCell(uint64_t n, Parameters p = test_parameters(), Drive d = Drive())
        : parameters(p),
          geometry(n, p.thickness),
          drive(d),
          state(n, &parameters, &geometry, &drive) {}
};

// Fills a field with smooth random values around base (amplitude amp).
inline void random_profile(std::vector<double>& field, double base, double amp, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double n = static_cast<double>(field.size());
    const double a = u(gen), b = u(gen), c = u(gen);
    for (size_t i = 0; i < field.size(); ++i) {
        const double x = static_cast<double>(i) / (n - 1.0);
        field[i] = base + amp * (a * std::sin(3.14159 * x) + 0.5 * b * std::sin(2 * 3.14159 * x) +
                                 0.2 * c * std::cos(5.0 * x) + 0.05 * u(gen));
    }
}

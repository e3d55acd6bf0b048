#pragma once

// A planar test cell driven through the public lcd_state entry point, as a
// host would call it.

#include <cmath>
#include <cstdint>
#include <vector>

#include "norvane.h"

struct PlanarCell {
    int32_t nodes = 51;
    double thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {0.0, 0.0};
    double anchoring[2] = {0.0, 0.0};
    double easy_tilt[2] = {1.5707963267948966 - 1e-3, 1.5707963267948966 - 1e-3};
    double reserved[2] = {0.0, 0.0};
    double wall_twist[2] = {0.0, 0.0};
    int32_t max_passes = 200;
    double tolerance = 1e-10;
    double min_dt = 1e-9;
    double change_tolerance = 1e-6;
    double weight = 1.0;

    std::vector<double> tilt, volt_ac, volt_dc, flowx, flowy;
    std::vector<double> residual_history, correction_history;

    PlanarCell() { reset(); }

    void reset() {
        const size_t n = static_cast<size_t>(nodes);
        tilt.assign(n, easy_tilt[0]);
        volt_ac.assign(n, 0.0);
        volt_dc.assign(n, 0.0);
        flowx.assign(n, 0.0);
        flowy.assign(n, 0.0);
    }

    // The splay threshold of a strongly anchored planar cell.
    double threshold() const {
        return 3.141592653589793 * std::sqrt(elastic[0] / (8.854187817e-12 * dielectric[1]));
    }

    // Easy tilt minus amp·sin(πz/d): a profile bent toward the field.
    void bend(double amp) {
        const double n = static_cast<double>(nodes);
        for (int32_t i = 0; i < nodes; ++i) {
            tilt[i] = easy_tilt[0] - amp * std::sin(3.141592653589793 * i / (n - 1.0));
        }
    }

    // One call; returns the number of Newton passes of the tilt equation that
    // the history reports, or -1 when its last correction did not get below
    // the tolerance (the pass limit was reached).
    int solve(double voltage, double dt = 0.0) {
        const int32_t species = 0;
        const double zero = 0.0;
        residual_history.assign(2 * static_cast<size_t>(max_passes), -1.0);
        correction_history.assign(2 * static_cast<size_t>(max_passes), -1.0);
        lcd_state(&nodes, &dt, &voltage, nullptr, &thickness, elastic, viscosity, nullptr,
                  dielectric, flexo, anchoring, easy_tilt, reserved, wall_twist, &zero, &zero,
                  &species, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  tilt.data(), nullptr, volt_ac.data(), volt_dc.data(), flowx.data(),
                  flowy.data(), nullptr, nullptr, &max_passes, &tolerance, &min_dt,
                  &change_tolerance, &weight, residual_history.data(),
                  correction_history.data());
        int k = 0;
        while (k < max_passes && correction_history[max_passes + k] >= 0.0) ++k;
        if (k == 0 || k == max_passes) return -1;
        return correction_history[max_passes + k - 1] < tolerance ? k : -1;
    }

    // The last correction norm of the tilt equation.
    double last_correction(int passes) const { return correction_history[max_passes + passes - 1]; }

    double mid() const { return tilt[static_cast<size_t>(nodes / 2)]; }
};

#pragma once

// Every argument of one dynamics call as a host lays it out, for both dynamics
// entry points: the same instants, drive, cell and starting profiles go to
// step doubling (lcd_dynamics) or to the error-controlled entry point.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "norvane.h"

struct DynamicsCall {
    static constexpr double kPi = 3.141592653589793;
    static constexpr double kEps0 = 8.854187817e-12;

    int32_t nodes = 21;
    double thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {0.0, 0.0};
    double anchoring[2] = {0.0, 0.0};
    double easy_tilt[2] = {kPi / 2 - 0.02, kPi / 2 - 0.02};
    double reserved[2] = {0.0, 0.0};
    double wall_twist[2] = {0.0, 0.0};
    int32_t flow = 0, flow_y = 0;
    int32_t species = 0;
    std::vector<double> density, mobility, diffusion, charge, surface;
    int32_t max_passes = 50;
    double tolerance = 1e-10, min_dt = 1e-9, change_tolerance = 1e-6, weight = 1.0;
    int64_t max_steps = 0;
    norvane_progress progress = nullptr;
    void* user = nullptr;

    // Per instant.
    std::vector<double> times, voltages, ac, dx, dy, dc_offsets;
    // Per instant and node: starting profiles in, results out.
    std::vector<double> z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy, ions, surface_out;
    std::vector<int32_t> passes;

    double v_th() const { return kPi * std::sqrt(elastic[0] / (kEps0 * dielectric[1])); }
    double gamma1() const { return viscosity[2] - viscosity[1]; }
    // Splay relaxation time γ1·d²/(K11·π²).
    double tau() const { return gamma1() * thickness * thickness / (elastic[0] * kPi * kPi); }

    // Instants t_c = c·step, c = 0 … count−1, under voltage v (instant 0 at v0),
    // every starting profile at the easy tilt and zero.
    void instants(int32_t count, double step, double v0, double v) {
        times.resize(count);
        voltages.assign(count, v);
        for (int32_t c = 0; c < count; ++c) times[c] = step * c;
        voltages[0] = v0;
        ac.assign(count, 1.0);
        dx.assign(count, 0.0);
        dy.assign(count, 0.0);
        dc_offsets.assign(count, 0.0);
        reset();
    }
    void reset() {
        const size_t m = times.size(), mn = m * static_cast<size_t>(nodes);
        z.assign(nodes, -1.0);
        dz.assign(nodes, -1.0);
        tilt.assign(mn, easy_tilt[0]);
        twist.resize(mn);
        for (size_t c = 0; c < m; ++c)
            for (int32_t i = 0; i < nodes; ++i)
                twist[c * nodes + i] =
                    wall_twist[0] + (wall_twist[1] - wall_twist[0]) * i / (nodes - 1.0);
        volt_ac.assign(mn, 0.0);
        volt_dc.assign(mn, 0.0);
        flowx.assign(mn, 0.0);
        flowy.assign(mn, 0.0);
        ions.assign(std::max<size_t>(1, species * mn), -1.0);
        surface_out.assign(std::max<size_t>(1, 2 * species * m), -1.0);
        passes.assign(m, -1);
    }
    int32_t m() const { return static_cast<int32_t>(times.size()); }

    void run_doubling() {
        const int32_t count = m();
        lcd_dynamics(&nodes, &count, times.data(), voltages.data(), ac.data(), &thickness,
                     elastic, viscosity, &flow, &flow_y, dielectric, flexo, anchoring, easy_tilt,
                     reserved, wall_twist, dx.data(), dy.data(), &species, density.data(),
                     mobility.data(), diffusion.data(), charge.data(), surface.data(), z.data(),
                     dz.data(), tilt.data(), twist.data(), volt_ac.data(), volt_dc.data(),
                     flowx.data(), flowy.data(), ions.data(), surface_out.data(), &max_passes,
                     &tolerance, &min_dt, &change_tolerance, &weight, passes.data());
    }
    int32_t run_adaptive(bool offsets = true) {
        const int32_t count = m();
        return lcd_dynamics_adaptive(
            &nodes, &count, times.data(), voltages.data(), ac.data(), &thickness, elastic,
            viscosity, &flow, &flow_y, dielectric, flexo, anchoring, easy_tilt, reserved,
            wall_twist, dx.data(), dy.data(), &species, density.data(), mobility.data(),
            diffusion.data(), charge.data(), surface.data(), z.data(), dz.data(), tilt.data(),
            twist.data(), volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(),
            ions.data(), surface_out.data(), &max_passes, &tolerance, &min_dt,
            &change_tolerance, &weight, passes.data(), &max_steps, progress, user,
            offsets ? dc_offsets.data() : nullptr);
    }

    // Field f at instant c, node i.
    static double at(const std::vector<double>& f, int32_t n, int32_t c, int32_t i) {
        return f[static_cast<size_t>(c) * n + i];
    }
    // Tilt deviation from the easy axis at the mid-plane (odd N: a node).
    double deviation(int32_t c) const { return easy_tilt[0] - at(tilt, nodes, c, nodes / 2); }
};

// Largest |a − b| over instant ca of a and instant cb of b, one field.
inline double field_gap(const std::vector<double>& a, int32_t ca, const std::vector<double>& b,
                        int32_t cb, int32_t n) {
    double g = 0.0;
    for (int32_t i = 0; i < n; ++i)
        g = std::max(g, std::fabs(a[static_cast<size_t>(ca) * n + i] -
                                  b[static_cast<size_t>(cb) * n + i]));
    return g;
}

// Largest |f| at one instant.
inline double field_size(const std::vector<double>& f, int32_t c, int32_t n) {
    double g = 0.0;
    for (int32_t i = 0; i < n; ++i) g = std::max(g, std::fabs(f[static_cast<size_t>(c) * n + i]));
    return g;
}

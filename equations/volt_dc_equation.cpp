#include "equations/volt_dc_equation.h"

#include <cmath>
#include <cstdint>

#include "equations/electrode_charge.h"
#include "model/constants.h"

namespace {
// Damping used when the cell has no dielectric anisotropy but a flexoelectric
// coefficient: the ratio |flexo/eps_delta| is then infinite and would give
// ω = 0, which freezes the potential. With this floor the potential still
// approaches its solution by the factor 0.99 per Newton step.
constexpr double kDampingFloor = 0.01;

// Damping factor of the Newton corrections for a cell with flexoelectric
// coefficient flexo (V) and dielectric anisotropy eps_delta.
double dc_damping(double flexo, double eps_delta) {
    if (eps_delta == 0.0) return flexo == 0.0 ? 1.0 : kDampingFloor;
    // Where the flexoelectric coupling dominates the dielectric one, the
    // potential and the tilt are tightly coupled; the potential then moves only
    // part of the way per Newton step.
    const double a = std::fabs(flexo / eps_delta);
    if (a < 1.0) return 1.0;
    return std::exp(-0.5 * (a - 1.0));
}

// The first link of the grid: its permittivity and its flux ε·(U_0 − U_1)
// plus the flexoelectric drop, in the arithmetic of the interior rows.
struct FirstLink {
    double eps;
    double flux;
};

FirstLink first_link(const State& state) {
    const Parameters& p = *state.parameters;
    const std::vector<double>& tilt = state.tilt;
    const std::vector<double>& u = state.volt_dc;
    const double ca = std::cos(tilt[0]), cb = std::cos(tilt[1]);
    const double sin2_a = 2.0 * std::sin(tilt[0]) * ca;
    const double sin2_b = 2.0 * std::sin(tilt[1]) * cb;
    const double cs2 = (ca + cb) * (ca + cb);
    const double four_eps_perp = 4.0 * p.eps_perp;
    const double drop = u[0] - u[1];
    FirstLink link;
    link.eps = (p.eps_delta * cs2 + four_eps_perp) * 0.25;
    link.flux = (p.flexo * (sin2_a + sin2_b) * (tilt[0] - tilt[1]) + p.eps_delta * cs2 * drop +
                 four_eps_perp * drop) *
                0.25;
    return link;
}

// Charge of the ions at node 0 per volume, C/m³.
double node0_space_charge(const State& state) {
    const Parameters& p = *state.parameters;
    double rho = 0.0;
    for (size_t k = 0; k < state.ions.size(); ++k) rho += p.ion_charge[k] * state.ions[k][0];
    return rho;
}

// Displacement of the field of the charges held at the electrodes, C/m²:
// ε0·ε·E with E = d·Σ/(2ε0·ε), the same at every link.
double held_ion_displacement(const State& state) {
    return 0.5 * state.parameters->thickness * electrode_charge(&state);
}
}  // namespace

double bottom_electrode_charge(const State& state) {
    const double r = state.parameters->thickness / static_cast<double>(state.size);
    const FirstLink link = first_link(state);
    return kEpsilon0 * link.flux / r + held_ion_displacement(state) -
           r * node0_space_charge(state);
}

double Volt_DCEquation::difference(State* a, State* b) {
    return relative_change(a->volt_dc, b->volt_dc, b->size);
}

void Volt_DCEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                               std::vector<double>& upper, std::vector<double>& diagonal,
                               State* state) {
    const uint64_t n = state->size;
    const Parameters& p = *state->parameters;
    const std::vector<double>& tilt = state->tilt;
    const std::vector<double>& u = state->volt_dc;
    const size_t species = state->ions.size();
    const double eps_perp = p.eps_perp;
    const double eps_delta = p.eps_delta;
    const double f = p.flexo;
    const double r = p.thickness / static_cast<double>(n);
    const double r2 = r * r;

    if (n >= 3) {
        // Space charge of the mobile ions, node by node, summed species after
        // species in species order: one sequential sweep per species.
        const double* rho = nullptr;
        if (species > 0) {
            std::vector<double>& sum = state->scratch.node_sum;
            sum.assign(n, 0.0);
            for (size_t k = 0; k < species; ++k) {
                const double z = p.ion_charge[k];
                const double* c = state->ions[k].data();
                for (uint64_t i = 1; i + 1 < n; ++i) sum[i] += z * c[i];
            }
            rho = sum.data();
        }

        // Link i+½ carries the permittivity of the mean director cosine and the
        // displacement flux ε·(U_i − U_{i+1}) plus the flexoelectric
        // polarisation; the tilt's sines and cosines are those of the pass.
        state->scratch.tilt.refresh(tilt, n);
        const double* sn = state->scratch.tilt.sin.data();
        const double* cs = state->scratch.tilt.cos.data();
        const double four_eps_perp = 4.0 * eps_perp;
        double cos_a = cs[0];
        double sin2_a = 2.0 * sn[0] * cs[0];
        double cos_b = cs[1];
        double sin2_b = 2.0 * sn[1] * cs[1];
        double cs2 = (cos_a + cos_b) * (cos_a + cos_b);
        double drop = u[0] - u[1];
        double eps_left = (eps_delta * cs2 + four_eps_perp) * 0.25;
        double flux_left = (f * (sin2_a + sin2_b) * (tilt[0] - tilt[1]) +
                            eps_delta * cs2 * drop + four_eps_perp * drop) *
                           0.25;
        for (uint64_t i = 1; i + 1 < n; ++i) {
            cos_a = cos_b;
            sin2_a = sin2_b;
            cos_b = cs[i + 1];
            sin2_b = 2.0 * sn[i + 1] * cs[i + 1];
            cs2 = (cos_a + cos_b) * (cos_a + cos_b);
            drop = u[i] - u[i + 1];
            const double eps_right = (eps_delta * cs2 + four_eps_perp) * 0.25;
            const double flux_right = (f * (sin2_a + sin2_b) * (tilt[i] - tilt[i + 1]) +
                                       eps_delta * cs2 * drop + four_eps_perp * drop) *
                                      0.25;
            double res = flux_right - flux_left;
            if (rho != nullptr) res = res + r2 * (kMinusInverseEpsilon0 * rho[i]);

            residual[i] = res;
            diagonal[i] = eps_left + eps_right;
            lower[i - 1] = -eps_left;
            upper[i] = -eps_right;
            eps_left = eps_right;
            flux_left = flux_right;
        }
    }
    // Electrode potentials.
    fixed_plate_rows(residual, lower, upper, diagonal, u, n, state->drive->volt_dc_0, state->drive->volt_dc_d);
    if (state->drive->open_circuit && n >= 2) {
        // Disconnected bottom electrode: its potential is free and its charge
        // is held. The row balances the first link's flux against the held
        // charge, node 0's ions and the held-ion field, all as drops over r:
        // Φ_½ − (r/ε0)·(σ_held − d·Σ/2 + r·ρ_0) = 0.
        const FirstLink link = first_link(*state);
        const double target = state->drive->held_charge - held_ion_displacement(*state) +
                              r * node0_space_charge(*state);
        residual[0] = link.flux + r * (kMinusInverseEpsilon0 * target);
        diagonal[0] = link.eps;
        upper[0] = -link.eps;
    }
}

void Volt_DCEquation::update(std::vector<double>& correction, State* state) {
    const double omega = dc_damping(state->parameters->flexo, state->parameters->eps_delta);
    std::vector<double>& u = state->volt_dc;
    const uint64_t n = state->size;
    for (uint64_t i = 0; i < n; ++i) u[i] -= omega * correction[i];
}

std::string Volt_DCEquation::name() { return "dc potential equation"; }

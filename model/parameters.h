#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"

// Everything about the simulated cell that is not a field on the grid: material
// constants, thickness, electrode values of every field, flow drive, ion species
// and the weight of the time discretisation. One record per call, shared by pointer.
class NORVANE_API Parameters {
public:
    double k11 = 1e-12;  // splay elastic constant, N
    double k22 = 1e-12;  // twist elastic constant, N
    double k33 = 1e-12;  // bend elastic constant, N
    double alpha1 = 0.0;  // Leslie viscosities α1 … α6, Pa·s
    double alpha2 = 0.0;
    double alpha3 = 0.0;
    double alpha4 = 0.0;
    double alpha5 = 0.0;
    double alpha6 = 0.0;
    double flexo = 0.0;       // (e1 + e3)/ε0, V
    double eps_perp = 10.0;   // ε⊥
    double eps_delta = 10.0;  // Δε = ε∥ − ε⊥
    std::vector<double> ion_mobility;   // per species, m²/(V·s)
    std::vector<double> ion_diffusion;  // per species, m²/s
    std::vector<double> ion_charge;     // per species, signed charge number
    std::vector<double> ion_density;    // per species, mean concentration, C/m³
    std::vector<double> ion_surface;    // 2 per species: held at z = 0, at z = d, C/m³
    double tilt_0 = 0.0;  // easy-axis tilt at the plates, rad
    double tilt_d = 0.0;
    double twist_0 = 0.0;  // twist at the plates, rad
    double twist_d = 0.0;
    // Chiral wavenumber q0 = 2π/p of the material's natural twist, 1/m
    // (signed; 0: achiral).
    double chiral_q0 = 0.0;
    // Azimuthal anchoring strength at the plates, J/m²; 0 fixes the twist at
    // twist_0 / twist_d, which are otherwise the easy azimuths.
    double twist_anchoring_0 = 0.0;
    double twist_anchoring_d = 0.0;
    double anchoring_0 = 0.0;  // tilt anchoring strength, J/m²; 0 fixes the tilt
    double anchoring_d = 0.0;
    double flowx_0 = 0.0;  // wall velocities, m/s
    double flowx_d = 0.0;
    double flowy_0 = 0.0;
    double flowy_d = 0.0;
    double thickness = 0.0;  // cell thickness d, m
    // Weight of the new time level in the tilt equations' time blend. A record
    // that was not built by init_parameters is fully implicit (backward Euler).
    double implicit_weight = 1.0;
};

// Builds the record from the host's arrays; every pointer is only read.
NORVANE_API Parameters init_parameters(const double* thickness, const double* elastic,
                                       const double* viscosity, const double* dielectric,
                                       const double* flexo, const double* anchoring,
                                       const double* easy_tilt, const double* reserved,
                                       const double* wall_twist, const int32_t* species_count,
                                       const double* density, const double* mobility,
                                       const double* diffusion, const double* charge,
                                       const double* surface, const double* weight);

/*
 * Copies the host's arrays by fixed position into one Parameters value, settling the viscosities
 * in order because α6 depends on the final α5; each array must be long enough for the entries read
 * here.
 */
#include "model/parameters.h"

#include "model/constants.h"

Parameters init_parameters(const double* thickness, const double* elastic,
                           const double* viscosity, const double* dielectric, const double* flexo,
                           const double* anchoring, const double* easy_tilt,
                           const double* /*reserved*/, const double* wall_twist,
                           const int32_t* species_count, const double* density,
                           const double* mobility, const double* diffusion, const double* charge,
                           const double* surface, const double* weight) {
    Parameters p;
    p.thickness = thickness[0];
    p.implicit_weight = weight[0];
    p.alpha1 = viscosity[0];
    p.alpha2 = viscosity[1];
    p.alpha3 = viscosity[2];
    p.alpha4 = viscosity[3];
    p.alpha5 = viscosity[4];
    p.alpha6 = viscosity[5];
    // A host that gives no α5 gives α4 + α5 as one value: split it in halves.
    if (p.alpha5 == 0.0) {
        // With α4 = 0.08 and α5 = 0, both become 0.04, and α6 is then formed with that 0.04.
        const double h = 0.5 * p.alpha4;
        p.alpha5 = h;
        p.alpha4 = h;
    }
    // Parodi's relation fixes α6; the host's value is always replaced.
    p.alpha6 = p.alpha2 + p.alpha3 + p.alpha5;
    p.k11 = elastic[0];
    p.k22 = elastic[1];
    p.k33 = elastic[2];
    p.eps_perp = dielectric[0];
    p.eps_delta = dielectric[1];
    p.flexo = flexo[0] / kEpsilon0;
    // A count of zero or less leaves the ion vectors empty and the per-species arrays unread.
    const int32_t n = species_count[0];
    for (int32_t k = 0; k < n; ++k) {
        p.ion_mobility.push_back(mobility[k]);
        p.ion_diffusion.push_back(diffusion[k]);
        p.ion_charge.push_back(charge[k]);
        p.ion_density.push_back(density[k]);
        // Species 1 takes surface[2] and surface[3]; the index is widened before doubling so that
        // it cannot overflow 32 bits.
        p.ion_surface.push_back(surface[2 * static_cast<int64_t>(k)]);
        p.ion_surface.push_back(surface[2 * static_cast<int64_t>(k) + 1]);
    }
    p.anchoring_0 = anchoring[0];
    p.anchoring_d = anchoring[1];
    p.tilt_0 = easy_tilt[0];
    p.tilt_d = easy_tilt[1];
    p.twist_0 = wall_twist[0];
    p.twist_d = wall_twist[1];
    p.flowx_0 = p.flowx_d = 0.0;
    p.flowy_0 = p.flowy_d = 0.0;
    // chiral_q0 and both twist anchoring strengths keep their defaults of 0: achiral, with the
    // twist fixed at the plates.
    return p;
}

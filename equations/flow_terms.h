#pragma once

#include <vector>

#include "model/export.h"
#include "model/parameters.h"
#include "model/state.h"

// Viscous coefficients of the nematic on the link between two nodes, taken at
// the link-mean tilt θ and twist φ, with A = 2α1·cos²θ + α3 + α6.
struct NORVANE_API FlowLink {
    double shear_x;  // ½(cos²φ·sin²θ·A + (α5 − α2)·cos²θ + α4): shear of vx into σ_xz
    double shear_y;  // ½(sin²φ·sin²θ·A + (α5 − α2)·cos²θ + α4): shear of vy into σ_yz
    double cross;    // ¼·A·sin 2φ·sin²θ: shear of vy into σ_xz and of vx into σ_yz
};

// Link viscosities from the tilt and twist of the link's two nodes.
NORVANE_API FlowLink flow_link(const Parameters& p, double tilt_a, double tilt_b,
                               double twist_a, double twist_b);

// Stress α2·n_z·ṅ_x + α3·n_x·ṅ_z of the rotating director at one node, times Δt,
// with the rate taken as the change from the previous time level.
NORVANE_API double rotation_stress_x(const Parameters& p, double tilt, double tilt_prev,
                                     double twist, double twist_prev);
// The y counterpart, α2·n_z·ṅ_y + α3·n_y·ṅ_z, times Δt.
NORVANE_API double rotation_stress_y(const Parameters& p, double tilt, double tilt_prev,
                                     double twist, double twist_prev);

// Which velocity a flow balance solves for.
enum class FlowComponent { x, y };

// Assembles the shear-stress balance d/dz σ_iz = ∂p/∂i of one velocity component,
// scaled by r² (r = d/N), with no slip at both walls. The Jacobian holds the own
// velocity's terms only. Without twist (twisted false) the director stays in the
// x–z plane: φ is taken as 0 and neither the twist nor the other velocity is read.
NORVANE_API void assemble_flow(FlowComponent component, bool twisted,
                               std::vector<double>& residual, std::vector<double>& lower,
                               std::vector<double>& upper, std::vector<double>& diagonal,
                               State* state);

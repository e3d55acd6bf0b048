#pragma once

#include <vector>

#include "model/export.h"
#include "model/parameters.h"
#include "model/state.h"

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

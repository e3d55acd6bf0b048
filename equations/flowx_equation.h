#pragma once

#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// Shear-stress balance along x of a twisted cell: anisotropic shear viscosity, cross viscosity coupling the vy shear, backflow of the rotating director and the pressure gradient; no slip at the walls.
class NORVANE_API FlowxEquation : public Equation {
public:
    double difference(State* a, State* b) override;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override;
    void update(std::vector<double>& correction, State* state) override;
    std::string name() override;
    SolvedField solves() const override { return {SolvedField::kFlowx, false}; }

    // Constant source of a node's row; the pressure drive enters the residual
    // directly, so this is 0 for every node and State.
    double constant(int node, State* state);
};

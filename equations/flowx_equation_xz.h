#pragma once

#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// The flow x balance of a cell without twist: FlowxEquation with φ = 0 everywhere, independent of vy.
class NORVANE_API FlowxEquationXZ : public Equation {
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

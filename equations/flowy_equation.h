#pragma once

#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// Shear-stress balance along y: the y counterpart of the flow x balance, with the same cross viscosity; no slip at the walls.
class NORVANE_API FlowyEquation : public Equation {
public:
    double difference(State* a, State* b) override;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override;
    void update(std::vector<double>& correction, State* state) override;
    std::string name() override;
    SolvedField solves() const override { return {SolvedField::kFlowy, false}; }
};

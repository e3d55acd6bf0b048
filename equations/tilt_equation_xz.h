#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "equations/previous_torques.h"
#include "model/state.h"

// The tilt torque balance of a director that stays in the x–z plane: no twist-elastic torque and backflow through vx only.
class NORVANE_API TiltEquationXZ : public Equation {
public:
    double difference(State* a, State* b) override;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override;
    void evaluate_residual(std::vector<double>& residual, std::vector<double>& lower,
                           std::vector<double>& upper, std::vector<double>& diagonal,
                           State* state) override;
    void update(std::vector<double>& correction, State* state) override;
    std::string name() override;
    SolvedField solves() const override { return {SolvedField::kTilt, true}; }

private:
    PreviousTorques previous_;  // the previous level's terms in the solve in progress
};

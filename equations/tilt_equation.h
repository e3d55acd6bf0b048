#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "equations/previous_torques.h"
#include "model/state.h"

// Torque balance on the tilt θ of a twisting director: splay, twist and bend elasticity, AC and DC dielectric torques, flexoelectric torque, backflow and, in a time step, rotational viscosity; fixed or weak anchoring at the plates.
class NORVANE_API TiltEquation : public Equation {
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

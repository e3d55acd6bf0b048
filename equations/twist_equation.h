#pragma once

#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// Torque balance on the twist φ: tilt-dependent twist stiffness, chiral torque,
// flow torque and, in a time step, rotational viscosity; at each plate the twist
// is fixed, or held by weak azimuthal anchoring against the bulk torque.
class NORVANE_API TwistEquation : public Equation {
public:
    double difference(State* a, State* b) override;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override;
    void update(std::vector<double>& correction, State* state) override;
    std::string name() override;
    SolvedField solves() const override { return {SolvedField::kTwist, true}; }
};

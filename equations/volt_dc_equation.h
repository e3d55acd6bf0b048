#pragma once

#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// Gauss's law for the DC potential with the flexoelectric polarisation and the
// ion space charge as sources, the potential fixed at both electrodes.
class NORVANE_API Volt_DCEquation : public Equation {
public:
    double difference(State* a, State* b) override;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override;
    // Damped Newton correction: U ← U − ω·x, with ω from |flexo/eps_delta|.
    void update(std::vector<double>& correction, State* state) override;
    std::string name() override;
};

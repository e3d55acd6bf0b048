/*
 * Declares the potential's equation for the Newton solve: evaluate and evaluate_residual share one
 * row template, and update subtracts the correction from the State's potential.
 */
#pragma once

#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// Gauss's law for the AC (rms) potential, d/dz(ε_zz(θ)·dV/dz) = 0, with the potential fixed at both electrodes.
class NORVANE_API Volt_ACEquation : public Equation {
public:
    double difference(State* a, State* b) override;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override;
    // Uses upper as scratch for the link permittivities and leaves the interior of lower and
    // diagonal unwritten, so these bands are no Jacobian afterwards.
    void evaluate_residual(std::vector<double>& residual, std::vector<double>& lower,
                           std::vector<double>& upper, std::vector<double>& diagonal,
                           State* state) override;
    void update(std::vector<double>& correction, State* state) override;
    std::string name() override;
    SolvedField solves() const override { return {SolvedField::kVoltAc, false}; }

private:
    // Defined in the .cpp, so it can only be instantiated there.
    template <bool jacobian>
    void rows(std::vector<double>& residual, std::vector<double>& lower,
              std::vector<double>& upper, std::vector<double>& diagonal, State* state);
};

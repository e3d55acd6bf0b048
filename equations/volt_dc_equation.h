#pragma once

#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// Gauss's law for the DC potential with the flexoelectric polarisation and the
// ion space charge as sources, the potential fixed at both electrodes, or, when
// the bottom electrode is open-circuit (Drive::open_circuit), the potential
// of the top electrode fixed and the free charge of the bottom one.
class NORVANE_API Volt_DCEquation : public Equation {
public:
    double difference(State* a, State* b) override;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override;
    // Damped Newton correction: U ← U − ω·x, with ω from |flexo/eps_delta|.
    void update(std::vector<double>& correction, State* state) override;
    std::string name() override;
    SolvedField solves() const override { return {SolvedField::kVoltDc, false}; }
};

// Free charge per area on the bottom electrode, C/m²: the displacement through
// the first link, ε0·(ε·(U_0 − U_1) + flexoelectric polarisation drop)/r with
// r = d/N, plus that of the field of the charges held at the electrodes, less
// the space charge of node 0. The potential rows leave node 0's ions out of the
// bulk, so they sit at the electrode: a pill box around the metal holds them
// with it, and what the external circuit supplies is the displacement less
// their charge. Ions drifting into node 0 thus screen the electrode without
// changing its charge.
double bottom_electrode_charge(const State& state);

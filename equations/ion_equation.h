#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"

// Drift and diffusion of one ion species between blocking electrodes, in
// conservation form with Scharfetter–Gummel fluxes.
class NORVANE_API IonEquation : public Equation {
public:
    double difference(State* a, State* b) override;
    void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                  std::vector<double>& upper, std::vector<double>& diagonal,
                  State* state) override;
    // c ← c − x, floored at kFloor so that no concentration reaches zero.
    void update(std::vector<double>& correction, State* state) override;
    std::string name() override;
    SolvedField solves() const override {
        return {SolvedField::kIons + static_cast<int>(species), true};
    }

    // The smallest concentration update() leaves: a correction that would
    // take a node to or below it is applied only down to it.
    static constexpr double kFloor = 2.225074e-308;

    uint64_t species = 0;  // index k of the transported species

    IonEquation() = default;
    explicit IonEquation(uint64_t species_index) : species(species_index) {}
};

#pragma once

#include <cstdint>
#include <vector>

#include "equations/equation.h"
#include "model/state.h"

// The fields an equation list solves, as one flat vector of N values each, in
// the order tilt, twist, flowx, flowy, volt_ac, volt_dc, ion species (each
// equation names its field). A field that no equation solves keeps its value
// through a step.
class FieldLayout {
public:
    enum Field {
        kTilt = SolvedField::kTilt,
        kTwist = SolvedField::kTwist,
        kFlowx = SolvedField::kFlowx,
        kFlowy = SolvedField::kFlowy,
        kVoltAc = SolvedField::kVoltAc,
        kVoltDc = SolvedField::kVoltDc,
        kIons = SolvedField::kIons,
    };
    FieldLayout(uint64_t nodes, const std::vector<Equation*>& equations);
    uint64_t n;
    std::vector<int> fields;       // per block: kTilt … kVoltDc, or kIons + species
    std::vector<bool> integrated;  // per block: its equation has a time term
    uint64_t blocks() const { return fields.size(); }
    uint64_t length() const { return blocks() * n; }
    // Block of a field, or −1 when no equation solves it.
    int block_of(int field) const;
    void pack(const State& s, double* y) const;
    void unpack(const double* y, State& s) const;
    static const std::vector<double>& field(const State& s, int f);
    static std::vector<double>& field(State& s, int f);
};

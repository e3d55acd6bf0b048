/*
 * Maps the fields solved by an equation list onto consecutive blocks of n values in one flat
 * vector. The constructor fixes the block order; pack and unpack both follow it, so a vector is
 * read back correctly only by a layout with the same blocks. Fields without a block are untouched
 * by either copy.
 */
#include "integration/field_layout.h"

#include <algorithm>

FieldLayout::FieldLayout(uint64_t nodes, const std::vector<Equation*>& equations) : n(nodes) {
    std::vector<SolvedField> solved;
    for (Equation* e : equations) {
        const SolvedField f = e->solves();
        if (f.code != SolvedField::kNone) solved.push_back(f);
    }
    // Fields in the order of their codes, each once.
    std::sort(solved.begin(), solved.end(),
              [](const SolvedField& a, const SolvedField& b) { return a.code < b.code; });
    // Sorting made equal codes adjacent, so comparing with the last code kept drops repeats: codes
    // 1, 1, 4 give two blocks, 1 and 4.
    for (const SolvedField& f : solved) {
        if (!fields.empty() && fields.back() == f.code) continue;
        fields.push_back(f.code);
        integrated.push_back(f.time_term);
    }
}

int FieldLayout::block_of(int f) const {
    for (size_t b = 0; b < fields.size(); ++b)
        if (fields[b] == f) return static_cast<int>(b);
    return -1;
}

const std::vector<double>& FieldLayout::field(const State& s, int f) {
    switch (f) {
        case kTilt: return s.tilt;
        case kTwist: return s.twist;
        case kFlowx: return s.flowx;
        case kFlowy: return s.flowy;
        case kVoltAc: return s.volt_ac;
        case kVoltDc: return s.volt_dc;
        default: return s.ions[static_cast<size_t>(f - kIons)];
    }
}

std::vector<double>& FieldLayout::field(State& s, int f) {
    // Casting the const away is legal because s itself is a non-const State here.
    return const_cast<std::vector<double>&>(field(static_cast<const State&>(s), f));
}

void FieldLayout::pack(const State& s, double* y) const {
    for (size_t b = 0; b < fields.size(); ++b) {
        const std::vector<double>& u = field(s, fields[b]);
        std::copy(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n), y + b * n);
    }
}

void FieldLayout::unpack(const double* y, State& s) const {
    for (size_t b = 0; b < fields.size(); ++b) {
        std::vector<double>& u = field(s, fields[b]);
        std::copy(y + b * n, y + (b + 1) * n, u.begin());
    }
}

#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"

// The grid across the cell: N nodes from z = 0 to z = d with node spacing
// h = d/(N − 1), their positions and control-volume widths.
class NORVANE_API Geometry {
public:
    int32_t size = 0;        // N
    std::vector<double> z;   // node positions, m
    std::vector<double> dz;  // control-volume widths, m: h/2 at the plates, h inside

    Geometry(uint64_t count, double thickness);
};

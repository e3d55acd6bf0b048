#pragma once

// A tilt equation's own working storage for the previous time level: the
// torque terms read from that level alone and its sin 2θ, formed once per
// solve (the previous State does not change while the new one is solved)
// and kept by the equation, whose buffers then serve every later solve
// without being allocated again.

#include <cstdint>
#include <vector>

struct PreviousTorques {
    // The solve (its stamp in the solved State's scratch) the values belong
    // to; 0: none, formed again at the next evaluation.
    uint64_t stamp = 0;
    std::vector<double> torque;  // steady torque terms read from the previous level
    std::vector<double> sin2;    // sin 2θ of the previous level
};

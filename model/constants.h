#pragma once

// Vacuum permittivity in F/m, the one value used by every field equation.
constexpr double kEpsilon0 = 8.854187817e-12;
// 2·ε0, written out as the equations use it.
constexpr double kTwoEpsilon0 = 1.7708375634e-11;
// −1/ε0, the double nearest to it.
constexpr double kMinusInverseEpsilon0 = -112940906683.72818;
// A little below the largest finite double: bounds overflowing exponentials.
constexpr double kLargeBound = 1.797693e308;
// π/2 and π as the cell model writes them.
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

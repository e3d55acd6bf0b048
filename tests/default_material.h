#pragma once

// Representative constants of a positive-anisotropy nematic in a 5 µm cell,
// shared by the tests that call the entry points as a host does.

constexpr double kHalfPi = 1.5707963267948966;
const double kElastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};           // K11, K22, K33, N
const double kViscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};  // α1…α6, Pa·s
const double kDielectric[2] = {7.0, 11.0};                          // ε⊥, Δε
const double kThickness = 5e-6;                                     // m
const double kReserved[2] = {0.0, 0.0};

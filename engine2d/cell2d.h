#pragma once

// A cross-section of a cell with patterned electrodes: x across the electrode
// strips, periodic over one repeat of the pattern, z through the stack. The
// liquid crystal fills 0 <= z <= d; dielectric layers may sit below and above
// it; electrodes are strips on the interfaces of the stack.

#include <cstdint>
#include <vector>

namespace norvane2d {

// Nematic constants, SI units.
struct Material {
    double k11 = 6.4e-12, k22 = 3.0e-12, k33 = 10.0e-12;  // splay, twist, bend, N
    double q0 = 0.0;          // chiral wavenumber 2π/p, signed, 1/m (0: achiral)
    double eps_perp = 7.0;    // relative permittivity perpendicular to the director
    double eps_delta = 11.0;  // dielectric anisotropy ε∥ − ε⊥
    double gamma1 = 0.0776;   // rotational viscosity, Pa s
};

// An isotropic dielectric layer of the stack.
struct Layer {
    double thickness = 0.0;     // m
    double permittivity = 1.0;  // relative
    int32_t cells = 1;          // grid intervals across the layer (uniform in z)
};

// A strip electrode on one interface of the stack. Interfaces are counted from
// the bottom of the stack: 0 is the bottom of the lowest layer below the liquid
// crystal, B (the number of layers below) the bottom plate of the liquid
// crystal, B + 1 its top plate, B + 1 + A the top of the stack. The strip
// covers x0 <= x <= x0 + width, wrapped over the period; a width of at least
// the period is a full-plane electrode.
struct Electrode {
    int32_t interface = 0;
    double x0 = 0.0, width = 0.0;  // m
    double potential = 0.0;        // AC (rms) potential, V
};

// Anchoring at one plate. The easy axis is (sin θe cos φe, sin θe sin φe,
// cos θe). Fixed: the director at the plate is the easy axis. Otherwise the
// Rapini–Papoular surface energy ½ Wp (n·up)² + ½ Wa (n·ua)² per area, with ua
// the in-plane direction perpendicular to the easy axis's azimuth and up the
// direction perpendicular to the easy axis in its plane of incidence: Wp
// resists polar (out-of-plane) deviations, Wa azimuthal ones.
struct Anchoring {
    bool fixed = true;
    double polar = 0.0, azimuthal = 0.0;  // Wp, Wa, J/m^2
    double tilt = 1.5707963267948966;     // θe, from the plate normal, rad
    double azimuth = 0.0;                 // φe, from x, rad
};

struct Cell2D {
    double period = 10e-6;     // Λ, m
    int32_t columns = 50;      // nodes across x (spacing Λ/columns)
    double thickness = 4e-6;   // d, m
    int32_t rows = 21;         // nodes across the liquid crystal (spacing d/(rows − 1))
    Material material;
    Anchoring bottom, top;
    std::vector<Layer> below;  // from the lowest layer up to the one under the liquid crystal
    std::vector<Layer> above;  // from the one on the liquid crystal up
    std::vector<Electrode> electrodes;
};

}  // namespace norvane2d

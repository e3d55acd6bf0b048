#pragma once

// The drive of one instant: what the electrodes, the lateral electrodes and
// the pressure gradients apply to the cell. The integrators own one record and
// write each instant's drive into it; every State of a solve points at it and
// the equations read it from there.
struct Drive {
    double volt_ac_0 = 0.0;  // AC (rms) electrode potentials, V
    double volt_ac_d = 0.0;
    double volt_dc_0 = 0.0;  // DC electrode potentials, V
    double volt_dc_d = 0.0;
    // Uniform in-plane AC (rms) field of lateral electrodes, V/m, along x
    // and y (curl E = 0 keeps it uniform across z).
    double field_x = 0.0;
    double field_y = 0.0;
    // Bottom electrode disconnected from its drive: it keeps the free charge
    // per area held_charge (C/m²), and the DC potential's bottom row solves
    // for the electrode potential instead of fixing it to volt_dc_0.
    bool open_circuit = false;
    double held_charge = 0.0;
    double dpdx = 0.0;  // driving pressure gradients, Pa/m
    double dpdy = 0.0;
};

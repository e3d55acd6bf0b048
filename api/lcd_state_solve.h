#pragma once

// The static solve or timed step of lcd_state, for callers inside the library
// that must learn of a failure: the arguments are those of lcd_state (already
// checked), and an allocation failure propagates as std::bad_alloc with
// nothing written to the outputs. lcd_state is this call behind its wall.

#include <cstdint>

void lcd_state_solve(const int32_t* nodes, const double* dt, const double* voltage,
                     const double* thickness, const double* elastic, const double* viscosity,
                     const double* dielectric, const double* flexo, const double* anchoring,
                     const double* easy_tilt, const double* reserved, const double* wall_twist,
                     const double* drive_x, const double* drive_y, const int32_t* species_count,
                     const double* density, const double* mobility, const double* diffusion,
                     const double* charge, const double* surface, double* tilt, double* volt_ac,
                     double* volt_dc, double* flowx, double* flowy, double* ions,
                     const int32_t* max_passes, const double* tolerance, const double* min_dt,
                     const double* change_tolerance, const double* weight,
                     double* residual_history, double* correction_history);

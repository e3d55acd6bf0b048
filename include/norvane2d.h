/*
 * Norvane 2D: a cross-section of a nematic cell with patterned electrodes,
 * x across the electrode strips (periodic over one repeat Λ of the pattern)
 * and z through the stack.
 *
 * Plain C interface for host programs, beside the one-dimensional cell of
 * norvane.h. Every argument is a pointer to the host's own memory; the library
 * reads and writes only the elements listed here, keeps no pointer after the
 * call, holds no global state and never lets an error escape. A call with an
 * invalid count or value (listed per function) returns NORVANE2D_REFUSED
 * without writing any output; so does a call that runs out of memory or meets
 * a singular linear system.
 *
 * The stack, from the bottom: B dielectric layers, the liquid crystal
 * (0 <= z <= d, Nz rows of nodes, spacing d/(Nz - 1)), A dielectric layers.
 * Interfaces are counted from the bottom of the stack: 0 is the bottom of the
 * lowest layer, B the bottom plate of the liquid crystal, B + 1 its top plate,
 * B + 1 + A the top of the stack. The stack has R = Nz + (sum of the layers'
 * cells) rows of nodes; every row has Nx columns at x = i·Λ/Nx. Faces of the
 * stack without an electrode carry no normal displacement.
 *
 * Fields: the director n (unit vector) of liquid-crystal node (row j from the
 * bottom plate, column i) at 3·(j·Nx + i) + {0, 1, 2} = (nx, ny, nz); the AC
 * (rms) potential of stack node (row r, column i) at r·Nx + i, V. Units are
 * SI, angles in radians; the energy is per metre along y (J/m).
 *
 * Arrays shared by both calls:
 *   grid          in 2: Nx (>= 2), Nz (>= 2)
 *   geometry      in 2: Λ, d (m, > 0)
 *   material      in 7: K11, K22, K33 (N, > 0), q0 = 2π/pitch (1/m, signed, 0 achiral),
 *                       ε⊥, Δε (relative), γ1 (Pa s, > 0)
 *   anchoring     in 10: bottom plate then top plate, each: fixed (non-zero: the
 *                       director is the easy axis there), Wp, Wa (J/m², Rapini–Papoular
 *                       polar and azimuthal strengths when not fixed), easy tilt from z,
 *                       easy azimuth from x (rad)
 *   layer_counts  in 2: B, A (>= 0, each <= 64)
 *   layers        in 2(B+A): per layer from the lowest: thickness (m, > 0), relative
 *                       permittivity (> 0); may be null when B + A = 0
 *   layer_cells   in B+A: grid intervals across each layer (>= 1); may be null when B + A = 0
 *   electrodes    in 1: E (>= 1), the number of strip electrodes
 *   electrode_interface in E: interface of each electrode
 *   electrode_strip     in 2E: per electrode x0, width (m): the strip covers
 *                       x0 <= x <= x0 + width, wrapped over Λ; width >= Λ is a full plane
 * Nx·R·3 must stay below 2^31.
 */
#ifndef NORVANE2D_H
#define NORVANE2D_H

#include <stdint.h>

#if defined(__GNUC__)
#define NORVANE2D_EXPORT __attribute__((visibility("default")))
#else
#define NORVANE2D_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define NORVANE2D_DONE 0         /* every output written                               */
#define NORVANE2D_REFUSED 1      /* invalid input, out of memory or a singular system:
                                    nothing written                                    */
#define NORVANE2D_UNCONVERGED 2  /* equilibrium: the Newton iteration did not reach the
                                    tolerance (the last iterate is written); run: the
                                    step size fell below 1e-14 of the cell's elastic
                                    time (the instants reached are written)            */

/*
 * The equilibrium director and potential at the given electrode potentials,
 * reached from the starting director by a ramp of every potential from 0 in
 * ramp_steps equal steps (a damped Newton iteration on the unit sphere at
 * each). Refused: a count out of range, a null required pointer, a
 * non-finite or non-positive constant where one is required, a node spacing
 * or elastic time γ1·d²/K11 that is not a normal double (it underflows or
 * overflows), an electrode on an interface that does not exist, no node
 * covered by an electrode, a starting director with a zero or non-finite
 * vector.
 */
NORVANE2D_EXPORT int32_t norvane2d_equilibrium(
    const int32_t* grid, const double* geometry, const double* material, const double* anchoring,
    const int32_t* layer_counts, const double* layers, const int32_t* layer_cells,
    const int32_t* electrodes, const int32_t* electrode_interface, const double* electrode_strip,
    const double* potentials,   /* in E: AC (rms) potential of each electrode, V           */
    const int32_t* ramp_steps,  /* in 1: >= 1                                               */
    const double* tolerance,    /* in 1: largest Newton rotation accepted as converged, rad
                                         (> 0; 1e-10 is a good choice)                      */
    double* director,           /* in/out 3·Nx·Nz: the start (normalised on entry; a NaN
                                         first element starts from the easy axes, tilt and
                                         azimuth interpolated linearly in z), the result    */
    double* potential,          /* out Nx·R                                                 */
    double* energy,             /* out 1 or null: free energy at the result, J/m            */
    int32_t* iterations);       /* out 1 or null: linear solves taken                       */

/*
 * The director and potential at M instants under electrode potentials that
 * change per instant: instant 0 is the starting director with its potential;
 * over the interval from instant c-1 to instant c the electrodes hold the
 * potentials of instant c, and the director follows the gradient flow
 * γ1 ∂n/∂t = −(δF/δn)⊥ (no backflow), every step's local error below
 * tolerance (rad). Refused as norvane2d_equilibrium, and also: M < 1, times
 * not finite or decreasing.
 */
NORVANE2D_EXPORT int32_t norvane2d_run(
    const int32_t* grid, const double* geometry, const double* material, const double* anchoring,
    const int32_t* layer_counts, const double* layers, const int32_t* layer_cells,
    const int32_t* electrodes, const int32_t* electrode_interface, const double* electrode_strip,
    const int32_t* instants,    /* in 1: M >= 1                                             */
    const double* times,        /* in M: s, non-decreasing                                  */
    const double* potentials,   /* in M·E: instant c, electrode e at c·E + e, V             */
    const double* tolerance,    /* in 1: local error per step, rad (> 0; 1e-3 is a good
                                         choice)                                            */
    const double* director,     /* in 3·Nx·Nz: director at instant 0 (normalised; a NaN
                                         first element starts from the easy axes)           */
    double* directors,          /* out M·3·Nx·Nz: instant c at c·3·Nx·Nz                    */
    double* potentials_out,     /* out M·Nx·R: instant c at c·Nx·R                          */
    double* energies);          /* out M or null: free energy per instant, J/m              */

#ifdef __cplusplus
}
#endif

#endif /* NORVANE2D_H */

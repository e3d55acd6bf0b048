/*
 * Norvane: a one-dimensional nematic liquid-crystal cell across its thickness.
 *
 * Public C interface for host programs. Every argument is a pointer to the
 * host's own memory; the library reads and writes only the elements listed
 * here, keeps no pointer after the call, and never lets an error escape: a call
 * it cannot carry out (a node count below 2, fewer than one instant, a
 * negative species count, an advancing step with a step floor min_dt that is
 * not positive, for lcd_dynamics_adaptive a control outside the bounds below,
 * or memory exhaustion) returns without writing the outputs it had not yet
 * written.
 *
 * Units are SI, angles in radians. "in" arrays are only read, "out" only
 * written, "in/out" read as the starting value and overwritten with the result.
 * N = nodes[0], M = instants[0], n = species_count[0]. Arguments marked
 * "not read" may be null.
 *
 * The library keeps no state between calls and nothing global that a call
 * changes: calls on different threads that share no output array do not
 * interfere, and a call may be made from inside the progress callback of
 * another (on the same thread, any entry point, with arrays of its own); it
 * gives bit for bit the result of the same call made alone, and the outer
 * call goes on as if it had not been made.
 */
#ifndef NORVANE_H
#define NORVANE_H

#include <stdint.h>

#define NORVANE_VERSION_MAJOR 0
#define NORVANE_VERSION_MINOR 1
#define NORVANE_VERSION_PATCH 0
#define NORVANE_VERSION "0.1.0"

#if defined(__GNUC__)
#define NORVANE_EXPORT __attribute__((visibility("default")))
#else
#define NORVANE_EXPORT
#endif

/*
 * Bounds of lcd_dynamics_adaptive, in one table: the Python package and the
 * Octave gateway check their arguments against these same values
 * (python/norvane/_bounds.py is generated from these lines).
 *
 * Refused (NORVANE_REFUSED), nothing written:
 * - a Newton tolerance (argument 36) that is not a positive finite number
 *   (no solve could converge, or every one would);
 * - when an instant advances, an rtol (argument 38) outside
 *   [NORVANE_MIN_RTOL, NORVANE_MAX_RTOL], NaN included: below, no error
 *   estimate passes (1e-14 is 45 ulps of a field at its scale, where the
 *   estimate is round-off); above, every one does;
 * - when an instant advances, a step floor min_dt (argument 37) with more
 *   than NORVANE_MAX_FLOOR_STEPS steps of it in the advancing intervals
 *   together (a million steps a second for eleven days; the host layers'
 *   default floor of 1 ns allows runs of 1000 s).
 * The work of a call, counted as it is done; when it is spent the call ends
 * as with max_steps (NORVANE_STEP_BUDGET, the instants reached written):
 * - accepted steps: max_steps. Without it (null or <= 0) the steps that the
 *   floor rather than rtol decided (accepted at min_dt with an error
 *   estimate above rtol or passes that did not converge) may number
 *   NORVANE_FORCED_STEPS, and more only while they are at most half of the
 *   steps accepted: a run the floor decides does what min_dt asks, at a cost
 *   of span / min_dt steps. (A twisted cell released across the normal at
 *   N = 161, rtol 1e-6, takes 11 % of its 8.7e5 steps at the 1 ns floor.)
 * - Newton passes of all solves together (static instants, start-up solves,
 *   steps, rejected attempts): NORVANE_PASS_ALLOWANCE plus
 *   NORVANE_PASSES_PER_STEP per step accepted so far, whatever max_passes
 *   allows one solve. Solves that converge take 2 to 30 per step; one that
 *   cannot (a tolerance below round-off, a pass limit of 2^31) takes
 *   max_passes at every attempt, and the allowance ends it.
 * - the progress callback is called, besides after every accepted step,
 *   after every NORVANE_PROGRESS_PASSES passes of one solve, so that a long
 *   solve can be cancelled (ten times the host layers' default pass limit:
 *   solves that converge see no such call).
 * The host layers' own limit on max_passes, every entry point: at most
 * NORVANE_MAX_PASSES (the library takes any value).
 */
#define NORVANE_MIN_RTOL 1e-14
#define NORVANE_MAX_RTOL 1.0
#define NORVANE_MAX_FLOOR_STEPS 1e12
#define NORVANE_FORCED_STEPS 1000
#define NORVANE_PASS_ALLOWANCE 100000
#define NORVANE_PASSES_PER_STEP 100
#define NORVANE_PROGRESS_PASSES 1000
#define NORVANE_MAX_PASSES 1000000

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Equilibrium tilt and AC potential at a constant AC (rms) voltage, or the
 * profile after a time dt from the host's starting profile. Solves the AC
 * potential and the tilt only; the twist is held at wall_twist[0].
 */
NORVANE_EXPORT void lcd_state(
    const int32_t* nodes,            /*  1 in  1: N, grid nodes (N >= 2)                         */
    const double* dt,                /*  2 in  1: interval, s; > 0 evolves over dt, else static  */
    const double* voltage,           /*  3 in  1: AC (rms) voltage of the bottom electrode, V    */
    const void* unused_4,            /*  4 not read                                              */
    const double* thickness,         /*  5 in  1: cell thickness d, m                            */
    const double* elastic,           /*  6 in  3: K11, K22, K33, N                               */
    const double* viscosity,         /*  7 in  6: Leslie alpha1..alpha6, Pa s                    */
    const void* unused_8,            /*  8 not read                                              */
    const double* dielectric,        /*  9 in  2: eps_perp, delta eps (relative)                 */
    const double* flexo,             /* 10 in  2: flexoelectric coefficient e1+e3, C/m; [1] unused*/
    const double* anchoring,         /* 11 in  2: tilt anchoring at z=0, z=d, J/m^2 (0 = fixed)  */
    const double* easy_tilt,         /* 12 in  2: easy tilt at z=0, z=d, rad                     */
    const double* reserved,          /* 13 in  2: no effect                                      */
    const double* wall_twist,        /* 14 in  2: twist at z=0, z=d, rad                         */
    const double* drive_x,           /* 15 in  1: pressure gradient along x, Pa/m                */
    const double* drive_y,           /* 16 in  1: pressure gradient along y, Pa/m                */
    const int32_t* species_count,    /* 17 in  1: n, ion species (n >= 0)                        */
    const double* density,           /* 18 in  n: mean concentration per species, C/m^3          */
    const double* mobility,          /* 19 in  n: mobility per species, m^2/(V s)                */
    const double* diffusion,         /* 20 in  n: diffusion coefficient per species, m^2/s       */
    const double* charge,            /* 21 in  n: signed charge number per species               */
    const double* surface,           /* 22 in 2n: electrode-held amounts (z=0, z=d), C/m^3       */
    const void* unused_23,           /* 23 not read                                              */
    const void* unused_24,           /* 24 not read                                              */
    double* tilt,                    /* 25 in/out N: tilt, rad                                   */
    const void* unused_26,           /* 26 not read                                              */
    double* volt_ac,                 /* 27 in/out N: AC potential, V                             */
    double* volt_dc,                 /* 28 in/out N: DC potential, V (returns zeros)             */
    double* flowx,                   /* 29 in/out N: vx, m/s (returned unchanged)                */
    double* flowy,                   /* 30 out N: vy, m/s (zeros)                                */
    double* ions,                    /* 31 in/out n*N: species k, node i at k*N+i, C/m^3         */
    const void* unused_32,           /* 32 not read                                              */
    const int32_t* max_passes,       /* 33 in  1: pass limit; also the history row length        */
    const double* tolerance,         /* 34 in  1: Newton pass tolerance                          */
    const double* min_dt,            /* 35 in  1: smallest step step doubling may split, s       */
    const double* change_tolerance,  /* 36 in  1: whole/half step comparison bound               */
    const double* weight,            /* 37 in  1: weight of the new time level (1 = implicit)    */
    double* residual_history,        /* 38 out 2*max_passes or null: per equation (AC, tilt)     */
    double* correction_history);     /* 39 out 2*max_passes or null: per equation (AC, tilt)     */

/*
 * Every field of the cell at M instants under a drive that changes per instant:
 * tilt, twist, backflow along x and y, AC and DC potentials and mobile ions.
 * Profiles are instant-major (instant c, node i at c*N+i).
 */
NORVANE_EXPORT void lcd_dynamics(
    const int32_t* nodes,            /*  1 in  1: N, grid nodes (N >= 2)                         */
    const int32_t* instants,         /*  2 in  1: M, instants (M >= 1)                           */
    const double* times,             /*  3 in  M: the instants, s                                */
    const double* voltages,          /*  4 in  M: bottom electrode voltage per instant, V        */
    const double* ac_flags,          /*  5 in  M: non-zero = AC (rms) drive, zero = DC drive     */
    const double* thickness,         /*  6 in  1: cell thickness d, m                            */
    const double* elastic,           /*  7 in  3: K11, K22, K33, N                               */
    const double* viscosity,         /*  8 in  6: Leslie alpha1..alpha6, Pa s                    */
    const int32_t* flow,             /*  9 in  1: > 0 enables the flow equations                 */
    const int32_t* flow_y,           /* 10 in  1: > 0 also enables flow along y                  */
    const double* dielectric,        /* 11 in  2: eps_perp, delta eps (relative)                 */
    const double* flexo,             /* 12 in  2: flexoelectric coefficient e1+e3, C/m; [1] unused*/
    const double* anchoring,         /* 13 in  2: tilt anchoring at z=0, z=d, J/m^2 (0 = fixed)  */
    const double* easy_tilt,         /* 14 in  2: easy tilt at z=0, z=d, rad                     */
    const double* reserved,          /* 15 in  2: no effect                                      */
    const double* wall_twist,        /* 16 in  2: twist at z=0, z=d, rad                         */
    const double* drive_x,           /* 17 in  M: pressure gradient along x per instant, Pa/m    */
    const double* drive_y,           /* 18 in  M: pressure gradient along y per instant, Pa/m    */
    const int32_t* species_count,    /* 19 in  1: n, ion species (n >= 0)                        */
    const double* density,           /* 20 in  n: mean concentration per species, C/m^3          */
    const double* mobility,          /* 21 in  n: mobility per species, m^2/(V s)                */
    const double* diffusion,         /* 22 in  n: diffusion coefficient per species, m^2/s       */
    const double* charge,            /* 23 in  n: signed charge number per species               */
    const double* surface,           /* 24 in 2n: electrode-held amounts (z=0, z=d), C/m^3       */
    double* z,                       /* 25 out N: node positions, m                              */
    double* dz,                      /* 26 out N: control-volume widths, m                       */
    double* tilt,                    /* 27 in/out M*N: tilt, rad                                 */
    double* twist,                   /* 28 in/out M*N: twist, rad                                */
    double* volt_ac,                 /* 29 in/out M*N: AC potential, V                           */
    double* volt_dc,                 /* 30 in/out M*N: DC potential, V                           */
    double* flowx,                   /* 31 in/out M*N: vx, m/s                                   */
    double* flowy,                   /* 32 in/out M*N: vy, m/s                                   */
    double* ions,                    /* 33 out n*M*N: species k, instant c, node i at
                                                      k*M*N + c*N + i, C/m^3                     */
    double* surface_out,             /* 34 out n*M*2: species k, instant c, electrode j at
                                                      (k*M + c)*2 + j, C/m^3                     */
    const int32_t* max_passes,       /* 35 in  1: pass limit of the semi-implicit pass           */
    const double* tolerance,         /* 36 in  1: Newton pass tolerance                          */
    const double* min_dt,            /* 37 in  1: smallest step step doubling may split, s       */
    const double* change_tolerance,  /* 38 in  1: whole/half step comparison bound               */
    const double* weight,            /* 39 in  1: weight of the new time level (1 = implicit)    */
    int32_t* pass_counts);           /* 40 out M: pass count of each instant's solve             */

/*
 * Progress of lcd_dynamics_adaptive, called on the host's thread after every
 * accepted step with the time reached (s), the number of steps accepted so far
 * in the call and the host's user pointer, and during a solve after every
 * NORVANE_PROGRESS_PASSES passes of it, with the time and count of the last
 * accepted step (a static instant: its own time). A non-zero return cancels
 * the run. The callback may call any entry point of the library (see the top
 * of this file).
 */
typedef int32_t (*norvane_progress)(double time, int64_t steps, void* user);

/* Results of lcd_dynamics_adaptive. */
#define NORVANE_DONE 0          /* every instant written                                  */
#define NORVANE_REFUSED 1       /* refused as lcd_dynamics refuses, or a control that
                                   cannot be meant (the bounds above), or out of memory:
                                   nothing written                                        */
#define NORVANE_STEP_BUDGET 2   /* the work of the call is spent (max_steps reached, or
                                   the bounds above): the instants reached are written    */
#define NORVANE_CANCELLED 3     /* progress returned non-zero: the instants reached are
                                   written                                                */
#define NORVANE_UNCONVERGED 4   /* every instant written, but the Newton passes of some
                                   solve had not converged where it was taken: a static
                                   instant's solve that ended at max_passes (or with
                                   fields gone non-finite), or a step accepted at min_dt
                                   (pass_counts at max_passes show where; a solve left
                                   with nothing but corrections that the floor of an ion
                                   concentration absorbs stops before the limit)          */

/*
 * The same question as lcd_dynamics, with the time steps chosen by error
 * control: between instants the integrator takes the steps its local error
 * estimate allows (variable-order backward differentiation, orders 1 to 5) and
 * reports each instant by interpolation of the method's order, so the result
 * at an instant does not depend on how densely the host samples. Instants,
 * starting profiles, static instants (an instant whose time does not exceed
 * the one before restarts with a static solve from its own starting profile),
 * the equations chosen and their discretisation in space are those of
 * lcd_dynamics; arguments 1 to 40 have its meaning except where noted. A change
 * of drive between two advancing instants (voltage, AC/DC/open, pressure gradients,
 * DC offset) ends a step exactly at the earlier instant; the drive of instant c
 * holds over the interval from instant c-1 to instant c.
 *
 * An instant whose flag (argument 5) is negative is open-circuit: over the
 * interval from instant c-1 to instant c the bottom electrode is disconnected
 * and keeps the free charge per area it held at instant c-1 (a transistor that
 * lets go of a pixel). The voltage of the instant is not read and the AC
 * potential is zero; the bottom row of the DC potential then states that the
 * electrode's charge - the displacement through the first link, flexoelectric
 * polarisation and the field of the electrode-held amounts included, less the
 * charge of the mobile ions at node 0, which sit at the electrode - is the
 * held one, and the electrode's potential, an unknown, is returned in
 * volt_dc[c*N + 0] (the top electrode stays at 0 V). An AC drive before the
 * disconnection leaves only the charge of its DC offset. A static instant
 * that is open-circuit keeps the charge of its own starting profile. Runs
 * with an open-circuit instant solve the DC potential whatever the material;
 * lcd_dynamics has no open circuit (a negative flag is AC there). So do runs
 * of DC instants alone (no AC instant) with a non-zero voltage on a cell
 * without ions or flexoelectric polarisation, whose voltage lcd_dynamics
 * would leave to no equation.
 *
 * Arrays the call reads or writes are those of lcd_dynamics. On
 * NORVANE_STEP_BUDGET and NORVANE_CANCELLED the instants not reached keep the
 * host's values in arguments 27 to 34 and get pass_counts 0; z and dz are
 * written. Nothing is written on NORVANE_REFUSED.
 */
NORVANE_EXPORT int32_t lcd_dynamics_adaptive(
    const int32_t* nodes,            /*  1 in  1: N, grid nodes (N >= 2)                         */
    const int32_t* instants,         /*  2 in  1: M, instants (M >= 1)                           */
    const double* times,             /*  3 in  M: the instants, s                                */
    const double* voltages,          /*  4 in  M: bottom electrode voltage per instant, V        */
    const double* ac_flags,          /*  5 in  M: positive (or NaN) = AC (rms) drive, zero = DC
                                                  drive, negative = bottom electrode
                                                  open-circuit (voltage not read)        */
    const double* thickness,         /*  6 in  1: cell thickness d, m                            */
    const double* elastic,           /*  7 in  3: K11, K22, K33, N                               */
    const double* viscosity,         /*  8 in  6: Leslie alpha1..alpha6, Pa s                    */
    const int32_t* flow,             /*  9 in  1: > 0 enables the flow equations                 */
    const int32_t* flow_y,           /* 10 in  1: > 0 also enables flow along y                  */
    const double* dielectric,        /* 11 in  2: eps_perp, delta eps (relative)                 */
    const double* flexo,             /* 12 in  2: flexoelectric coefficient e1+e3, C/m; [1] unused*/
    const double* anchoring,         /* 13 in  2: tilt anchoring at z=0, z=d, J/m^2 (0 = fixed)  */
    const double* easy_tilt,         /* 14 in  2: easy tilt at z=0, z=d, rad                     */
    const double* reserved,          /* 15 in  2: no effect                                      */
    const double* wall_twist,        /* 16 in  2: twist at z=0, z=d, rad                         */
    const double* drive_x,           /* 17 in  M: pressure gradient along x per instant, Pa/m    */
    const double* drive_y,           /* 18 in  M: pressure gradient along y per instant, Pa/m    */
    const int32_t* species_count,    /* 19 in  1: n, ion species (n >= 0)                        */
    const double* density,           /* 20 in  n: mean concentration per species, C/m^3          */
    const double* mobility,          /* 21 in  n: mobility per species, m^2/(V s)                */
    const double* diffusion,         /* 22 in  n: diffusion coefficient per species, m^2/s       */
    const double* charge,            /* 23 in  n: signed charge number per species               */
    const double* surface,           /* 24 in 2n: electrode-held amounts (z=0, z=d), C/m^3       */
    double* z,                       /* 25 out N: node positions, m                              */
    double* dz,                      /* 26 out N: control-volume widths, m                       */
    double* tilt,                    /* 27 in/out M*N: tilt, rad                                 */
    double* twist,                   /* 28 in/out M*N: twist, rad                                */
    double* volt_ac,                 /* 29 in/out M*N: AC potential, V                           */
    double* volt_dc,                 /* 30 in/out M*N: DC potential, V                           */
    double* flowx,                   /* 31 in/out M*N: vx, m/s                                   */
    double* flowy,                   /* 32 in/out M*N: vy, m/s                                   */
    double* ions,                    /* 33 out n*M*N: species k, instant c, node i at
                                                      k*M*N + c*N + i, C/m^3                     */
    double* surface_out,             /* 34 out n*M*2: species k, instant c, electrode j at
                                                      (k*M + c)*2 + j, C/m^3                     */
    const int32_t* max_passes,       /* 35 in  1: pass limit of every Newton solve (the passes
                                                  of the call are bounded as well, above)   */
    const double* tolerance,         /* 36 in  1: Newton pass tolerance; > 0 and finite          */
    const double* min_dt,            /* 37 in  1: smallest step the error control may take, s;
                                                  must be > 0 when an instant advances, and
                                                  the advancing intervals at most
                                                  NORVANE_MAX_FLOOR_STEPS times min_dt      */
    const double* change_tolerance,  /* 38 in  1: rtol, relative local error per step, of
                                                  each integrated field against its own
                                                  scale (docs/dynamics.md); in
                                                  [NORVANE_MIN_RTOL, NORVANE_MAX_RTOL] when
                                                  an instant advances                        */
    const double* weight,            /* 39 not read, may be null (the method has its own
                                                  time weights)                              */
    int32_t* pass_counts,            /* 40 out M: largest pass counter of any solve since the
                                                  instant before (a static instant: that
                                                  solve's; 2 where every solve ended after
                                                  one pass); 0 for instants not reached     */
    const int64_t* max_steps,        /* 41 in  1 or null: accepted steps allowed over the call;
                                                  <= 0 or null: the default bound above      */
    norvane_progress progress,       /* 42 in: called after every accepted step; may be null */
    void* user,                      /* 43 in: handed to progress, never dereferenced        */
    const double* dc_offsets);       /* 44 in  M or null (all zero): per instant, V: on AC
                                                  instants the DC potential of the bottom
                                                  electrode under the AC drive (an offset);
                                                  not read on DC and open instants. A non-zero
                                                  offset on an AC instant brings in the DC
                                                  potential (and with it DC instants that
                                                  drive the DC electrode)                     */

/*
 * lcd_dynamics with progress and cancellation: arguments 1 to 40 and the
 * numbers written are those of lcd_dynamics, bit for bit (the callback only
 * observes). progress is called on the host's thread after every interval the
 * step doubling accepts (with the time it ends at, s, and the number accepted
 * so far in the call) and after every static solve that another instant
 * follows (the count unchanged); a
 * non-zero return stops the run within the interval under way, which is
 * dropped. Returns NORVANE_DONE (every instant written), NORVANE_CANCELLED
 * (the instants completed before the stop are written, the others keep the
 * host's values in arguments 27 to 34 and get pass_counts 0; z and dz are
 * written) or NORVANE_REFUSED (refused as lcd_dynamics refuses, or out of
 * memory: nothing written).
 */
NORVANE_EXPORT int32_t lcd_dynamics_progress(
    const int32_t* nodes, const int32_t* instants, const double* times, const double* voltages,
    const double* ac_flags, const double* thickness, const double* elastic,
    const double* viscosity, const int32_t* flow, const int32_t* flow_y,
    const double* dielectric, const double* flexo, const double* anchoring,
    const double* easy_tilt, const double* reserved, const double* wall_twist,
    const double* drive_x, const double* drive_y, const int32_t* species_count,
    const double* density, const double* mobility, const double* diffusion, const double* charge,
    const double* surface, double* z, double* dz, double* tilt, double* twist, double* volt_ac,
    double* volt_dc, double* flowx, double* flowy, double* ions, double* surface_out,
    const int32_t* max_passes, const double* tolerance, const double* min_dt,
    const double* change_tolerance, const double* weight, int32_t* pass_counts,
    norvane_progress progress,       /* 41 in: called as above; may be null                  */
    void* user);                     /* 42 in: handed to progress, never dereferenced        */

/* ------------------------------------------------------------------------
 * A model handle with named options.
 *
 * The same cell as the entry points above, described by options set one at a
 * time by name on an opaque handle, so that a new physical parameter is a new
 * name and never a new argument. A handle starts with every option at its
 * default (a representative positive nematic in a 5 um planar cell with
 * fixed anchoring, 41 nodes, one static instant at 0 V AC); the list of
 * options with their types, units, element counts, defaults and bounds is
 * the library's own (norvane_option_count and the norvane_option_* calls
 * below).
 *
 * Handles are independent: the library holds no global mutable state, and
 * calls on different handles may run on different threads at once. Calls on
 * one handle must not overlap (every call but norvane_model_copy and
 * norvane_message writes the handle's message); norvane_model_copy only reads
 * its handle and may copy one handle on many threads at once. The handle
 * owns what it stores; the host owns every array it passes, which the
 * library reads or fills within the count given and keeps no pointer to
 * after the call.
 *
 * Every call that takes a handle returns a status and leaves a one-line
 * message on the handle (norvane_message) that names the option, its unit and
 * the value at fault, or is empty on success. A refused call (any status from
 * NORVANE_UNKNOWN_OPTION on) leaves the options and results of the handle as
 * they were and writes nothing into the host's arrays.
 * ------------------------------------------------------------------------ */

/* Further statuses (NORVANE_DONE to NORVANE_UNCONVERGED above keep their
   meaning for norvane_solve_equilibrium and norvane_run). */
#define NORVANE_UNKNOWN_OPTION 5  /* no option (or result) of that name              */
#define NORVANE_WRONG_TYPE 6      /* the option exists with another type             */
#define NORVANE_WRONG_COUNT 7     /* element count not the option's (or result's)    */
#define NORVANE_OUT_OF_RANGE 8    /* a value outside the option's bounds, or a call
                                     the options cannot carry out (message says why) */
#define NORVANE_NO_MEMORY 9       /* allocation failed; the handle is as it was      */
#define NORVANE_NULL_ARGUMENT 10  /* a required pointer (handle, name, value) is null */

/* Option types (norvane_option_text(name, "type") gives them as text). */
#define NORVANE_OPTION_DOUBLE 0  /* one double: norvane_set_double / norvane_get_double  */
#define NORVANE_OPTION_INT 1     /* one integer: norvane_set_int / norvane_get_int       */
#define NORVANE_OPTION_ARRAY 2   /* doubles: norvane_set_array / norvane_get_array, with
                                    the count of norvane_get_count                      */

typedef struct norvane_model norvane_model;

/* A handle with every option at its default and no results; null when memory
   is exhausted. */
NORVANE_EXPORT norvane_model* norvane_model_create(void);
/* An independent handle with the options, progress callback and results of
   model; null when model is null or memory is exhausted. */
NORVANE_EXPORT norvane_model* norvane_model_copy(const norvane_model* model);
/* Releases the handle; null is ignored. */
NORVANE_EXPORT void norvane_model_free(norvane_model* model);

/* The message of the handle's last call: empty after success, otherwise one
   line naming the option, its unit and the value at fault. Owned by the handle
   and valid until its next call; "" for a null handle. */
NORVANE_EXPORT const char* norvane_message(const norvane_model* model);

/* Sets one option. A scalar of type NORVANE_OPTION_DOUBLE or _INT; an array
   of exactly count elements (count: in, the number of doubles at values,
   read only). Setting nodes, species, instants, columns, layers_below,
   layers_above or electrodes resets the arrays whose count follows it to
   their defaults (the starting profiles to none). An array of starting
   profile (count nodes, or 3*columns*nodes for initial_director) may be set
   with count 0 and values null to return to the default profile. */
NORVANE_EXPORT int32_t norvane_set_double(norvane_model* model, const char* name, double value);
NORVANE_EXPORT int32_t norvane_set_int(norvane_model* model, const char* name, int64_t value);
NORVANE_EXPORT int32_t norvane_set_array(norvane_model* model, const char* name,
                                         const double* values, int64_t count);

/* Reads one option back. value: out 1. values: out count, which must equal
   the option's element count (norvane_get_count: out 1; 1 for a scalar, 0 for
   a starting profile left at the default). */
NORVANE_EXPORT int32_t norvane_get_double(norvane_model* model, const char* name, double* value);
NORVANE_EXPORT int32_t norvane_get_int(norvane_model* model, const char* name, int64_t* value);
NORVANE_EXPORT int32_t norvane_get_array(norvane_model* model, const char* name, double* values,
                                         int64_t count);
NORVANE_EXPORT int32_t norvane_get_count(norvane_model* model, const char* name, int64_t* count);

/* Progress of norvane_run, as for lcd_dynamics_adaptive: called on the host's
   thread after every accepted step; a non-zero return cancels. progress may be
   null (none); user is handed to it and never dereferenced. A copy of the
   handle calls the same function with the same pointer. */
NORVANE_EXPORT int32_t norvane_set_progress(norvane_model* model, norvane_progress progress,
                                            void* user);

/* The equilibrium of the whole state (tilt, twist, potentials, backflow, ions)
   under the drive of the first instant (voltages[0], drive_kind[0], the
   pressure gradients, DC offset and in-plane field of instant 0): a static
   solve from the
   starting profiles, or the default profile where none is set. The results
   hold one instant. Returns NORVANE_DONE, NORVANE_UNCONVERGED (the solve
   reached max_passes) or a refusal; the same solve as lcd_dynamics_adaptive's
   first instant, bit for bit. */
NORVANE_EXPORT int32_t norvane_solve_equilibrium(norvane_model* model);

/* The response at every instant (times, voltages, drive_kind,
   pressure_gradient_x/y, dc_offsets, field_x/y), with error-controlled steps
   between advancing instants exactly as lcd_dynamics_adaptive takes them
   (a change of any of these between advancing instants ends a step there, so
   an in-plane field switched on and off in one run is met at its instants);
   every static instant starts from the starting profiles. With no in-plane
   field at any instant the run is lcd_dynamics_adaptive's, bit for bit; an
   in-plane field at any instant together with the DC potential (a DC drive
   or offset, an open-circuit instant, a flexoelectric coefficient or mobile
   ions) is refused (NORVANE_OUT_OF_RANGE naming field_x, field_y). Returns NORVANE_DONE,
   NORVANE_STEP_BUDGET (max_steps reached), NORVANE_CANCELLED (progress
   returned non-zero), NORVANE_UNCONVERGED, or a refusal (an advancing instant
   with min_dt 0, an infinite interval). On a budget or a cancellation the
   instants not reached hold NaN and pass count 0. */
NORVANE_EXPORT int32_t norvane_run(norvane_model* model);

/* A two-dimensional cell (dimensions = 2): a cross-section periodic in x over
   period, with columns nodes across it and nodes rows through the liquid
   crystal, layers_below and layers_above dielectric layers (layer_thickness,
   layer_permittivity, layer_cells, from the lowest) and strip electrodes on
   the interfaces of the stack (electrode_interface, electrode_x0,
   electrode_width, electrode_role; electrodes = 0: full planes under and
   over the stack), the cell of norvane2d.h. The material, viscosity
   (gamma1 = alpha3 - alpha2), pitch and anchoring options are the same as
   the one-dimensional cell's: a plate with tilt_anchoring and
   azimuthal_anchoring both 0 is fixed at its easy axis (easy_tilt from the
   normal, wall_twist from x), both > 0 Rapini-Papoular. An electrode of
   role 1 holds voltages[c] (AC, rms) over the interval ending at instant c,
   role -1 minus it, role 0 holds 0 V.
   norvane_solve_equilibrium: the equilibrium at voltages[0], every
   electrode ramped from 0 V in ramp_steps steps from initial_director (none:
   the easy axes), converged when no node's Newton rotation exceeds
   tolerance (rad); bit for bit norvane2d_equilibrium.
   norvane_run: the director at every instant from initial_director, each
   step's local error below rtol (rad); the times must not decrease (an
   instant at the time of the one before holds the director); bit for bit
   norvane2d_run. progress is called after every accepted step; max_steps
   (> 0) bounds the accepted steps; on NORVANE_CANCELLED and
   NORVANE_STEP_BUDGET the instants not reached hold NaN; NORVANE_UNCONVERGED:
   the step fell below the engine's floor (1e-14 of gamma1 d^2/K11).
   min_dt and max_passes are not read. Refused with NORVANE_OUT_OF_RANGE,
   naming the option: flow, flow_y, species or flexo not 0, an instant with
   drive_kind not 1 or a DC offset, pressure gradient or field_x/y not 0, a
   one-dimensional starting profile set, a plate with one anchoring strength
   0 and the other not, alpha3 - alpha2 <= 0, an electrode on an interface the
   stack lacks, with x0 outside [-period, period] or covering no node,
   3*columns*R >= 2^31 (R: rows of the stack), a zero starting director.
   Results: "x" (Nx, m), "z" (Nz liquid-crystal rows, m), "z_stack" (R, m,
   0 at the lower plate of the liquid crystal), "director" (M'*Nz*Nx*3:
   instant c, row j, column i at ((c*Nz + j)*Nx + i)*3 + {0, 1, 2}),
   "potential" (M'*R*Nx, V), "energy" (M', J/m along y); integers "steps",
   "rejected", "instants_reached", "pass_counts" (M': the equilibrium's
   linear solves, 0 per instant of a run), "passes", "static_solves"; the
   one-dimensional fields have count 0. */

/* Results of the last norvane_solve_equilibrium or norvane_run (M' instants:
   1 after an equilibrium, instants after a run; N, n as at that call).
   Doubles: "z", "dz" (N, m); "tilt", "twist" (M'*N, rad); "volt_ac",
   "volt_dc" (M'*N, V); "flowx", "flowy" (M'*N, m/s), instant c and node i at
   c*N+i; "ions" (n*M'*N, C/m^3, species k at k*M'*N + c*N + i);
   "surface_ions" (n*M'*2, C/m^3, at (k*M' + c)*2 + j). Integers:
   "pass_counts" (M', as lcd_dynamics_adaptive's), "steps", "rejected",
   "solves", "passes", "static_solves", "instants_reached" (1 each).
   norvane_result_count gives the count (out 1), which values must have
   (count: in); a result name not written yet has count 0. */
NORVANE_EXPORT int32_t norvane_result_count(norvane_model* model, const char* name,
                                            int64_t* count);
NORVANE_EXPORT int32_t norvane_get_result(norvane_model* model, const char* name,
                                          double* values, int64_t count);
NORVANE_EXPORT int32_t norvane_get_result_int(norvane_model* model, const char* name,
                                              int64_t* values, int64_t count);

/* The option list, the same for every handle (constant, thread-safe). */
NORVANE_EXPORT int32_t norvane_option_count(void);
/* Name of option index (0 <= index < norvane_option_count()), null beyond. */
NORVANE_EXPORT const char* norvane_option_name(int32_t index);
/* A text attribute of an option, null for an unknown option or key: "type"
   ("double", "int", "array"), "unit" ("" for a pure number), "count" ("1",
   "2", "nodes", "species", "2*species", "instants"), "description" (one
   line), "bounds" (as "(0, 1]"; inf with an open bracket: unbounded but
   finite). */
NORVANE_EXPORT const char* norvane_option_text(const char* name, const char* key);
/* A number of an option (value: out 1): "default" (a scalar's, or every
   element's of an array), "lower", "upper" (bounds of every value; the largest
   double stands for unbounded), "lower_open", "upper_open" (1: the bound
   itself is excluded), "type" (NORVANE_OPTION_*). Returns NORVANE_DONE, or
   NORVANE_UNKNOWN_OPTION for an unknown option or key (value not written). */
NORVANE_EXPORT int32_t norvane_option_number(const char* name, const char* key, double* value);

/* ------------------------------------------------------------------------ */
/* Equilibrium paths, the integrator choice and the scales they read.       */

/* Methods of norvane_equilibrium (argument 3) and the path a report names. */
#define NORVANE_METHOD_AUTO 0          /* relaxation for a twisted cell within 10 % of its
                                          threshold, continuation otherwise; direct for a
                                          start given without its voltage                */
#define NORVANE_METHOD_CONTINUATION 1  /* static solves along a voltage ramp              */
#define NORVANE_METHOD_RELAXATION 2    /* implicit time steps until the cell settles      */
#define NORVANE_METHOD_DIRECT 3        /* one static solve from the start                 */
#define NORVANE_METHOD_CONTINUATION_RELAXATION 4 /* reported only: a ramp that stalled,
                                                    finished by relaxation              */

/* The solve that gave the profiles of a norvane_equilibrium result. */
#define NORVANE_SOURCE_STATE 0     /* a static solve of lcd_state: histories written    */
#define NORVANE_SOURCE_DYNAMICS 1  /* a static solve of lcd_dynamics (one instant)      */
#define NORVANE_SOURCE_RELAXED 2   /* the settled (or last) instant of a relaxation run */

/* A static solve that does not converge is tried again with its pass limit
 * raised up to this many times max_passes: history rows of that length hold
 * the histories of any solve norvane_equilibrium makes. */
#define NORVANE_PASS_GROWTH 16

/* What norvane_equilibrium reports besides the profiles. */
typedef struct {
    int32_t method;        /* the path taken, NORVANE_METHOD_*                          */
    int32_t source;        /* NORVANE_SOURCE_*                                          */
    int32_t passes;        /* passes of the solve that gave the profiles                */
    int32_t converged;     /* 1: met the tolerance (a relaxation: settled); 0: did not;
                              -1: not known (lcd_state with a pass limit of 1)          */
    int64_t solves;        /* library solves the path took (a relaxation run counts its
                              instants)                                                 */
    double stalled_at;     /* the voltage where a ramp stalled, V; NaN if it did not    */
    double settle_time;    /* time relaxed to the settled (or last) instant, s; or NaN  */
    double relaxed_until;  /* last instant of the last relaxation run, s; or NaN        */
    double last_change;    /* largest change of tilt or twist over the interval ending
                              at settle_time (or the run's last), rad; or NaN           */
    double last_corrections[2]; /* NORVANE_SOURCE_STATE: correction norm of the last
                              Newton step of the AC potential and the tilt; else NaN    */
    int32_t undeformed_above_threshold; /* 1: a relaxation of a cell without pretilt
                              stayed in its undeformed state above the threshold, an
                              equilibrium that is unstable there                        */
    int32_t note_count;    /* profiles whose surface tilts note_tilts holds (<= 5)      */
    double note_tilts[10]; /* tilt at z = 0 and z = d, rad, of the profiles that tell
                              whether a weak-anchoring surface sits at the switch of its
                              surface row (pi/4 - 0.1 rad from the easy tilt, where the
                              discrete cell has no equilibrium): the result's; for a
                              stalled ramp the last accepted state, the result and the
                              last three failed steps; for a relaxation the last four
                              instants                                                  */
} norvane_equilibrium_report;

/*
 * The equilibrium of the cell at a constant AC (rms) voltage on the branch
 * connected to the field-free cell, by the method asked for. Every solve is
 * the one lcd_state makes (untwisted cells without flexoelectric coefficient
 * and mobile ions) or lcd_dynamics makes for one static instant (the others),
 * with the host's controls; a relaxation is lcd_dynamics over instants that
 * double in spacing. Arguments 10 to 26 and 36 to 40 have the meaning of
 * lcd_state's arguments of the same names.
 *
 * continuation: static solves along a voltage ramp from start_voltage (0 V
 *   when null) to voltage, in steps of at most step, each from the result
 *   before; past 4 times the threshold a step that changes the profile by
 *   less than 0.02 rad doubles the next one, unless a weak-anchoring surface
 *   is within 0.2 rad of the switch of its surface row. A step whose solve
 *   does not converge (its pass limit raised 4- and 16-fold first), whose
 *   profile jumps by more than 0.25 rad or that bends the tilt outside the
 *   range between the easy tilt and the field direction is halved, down to
 *   min_step; twelve failed steps within one whole step also end the ramp,
 *   which is then finished by relaxation from the last state reached. A cell
 *   whose undeformed state is an equilibrium at every voltage (no pretilt) is
 *   started bent once past its threshold.
 * relaxation: step doubling from the start at start_voltage with voltage
 *   switched on at t = 0, reported at 0 and tau/1000 * 2^k (tau the decay time
 *   of the slowest tilt mode), over 30, 120, 480, ... up to 30 * 4^6 tau (or
 *   one run of settle seconds), until the largest change of tilt and twist
 *   over an interval is below settle_tolerance and falling and that instant's
 *   solve did not stop at its pass limit; the settled state is polished by a static solve
 *   when that converges and stays within 1e-4 rad.
 *
 * Returns NORVANE_DONE with every output written, or NORVANE_REFUSED with
 * nothing written: fewer than 2 nodes, a negative species count, an unknown
 * method, a pass limit below 1, a negative history_length, a step, min_step,
 * settle or settle_tolerance that is not positive, a voltage that is not
 * finite, a ramp of more than 10^7 steps of step, a relaxation needed with a
 * step floor min_dt that is not positive or with constants (or a settle
 * time) that give its instants no positive, finite spacing, or memory
 * exhaustion.
 */
NORVANE_EXPORT int32_t norvane_equilibrium(
    const int32_t* nodes,            /*  1 in  1: N, grid nodes (N >= 2)                         */
    const double* voltage,           /*  2 in  1: AC (rms) voltage of the bottom electrode, V    */
    const int32_t* method,           /*  3 in  1: NORVANE_METHOD_AUTO ... NORVANE_METHOD_DIRECT  */
    const int32_t* start_given,      /*  4 in  1: non-zero when tilt holds the host's start
                                                  profile rather than the undeformed one     */
    const double* start_voltage,     /*  5 in  1 or null: the voltage of the start, V; null:
                                                  none given (0 V for a ramp or relaxation) */
    const double* step,              /*  6 in  1: largest ramp step, V (> 0)                     */
    const double* min_step,          /*  7 in  1: smallest ramp step before it stalls, V (> 0)   */
    const double* settle,            /*  8 in  1 or null: the one relaxation run to try, s      */
    const double* settle_tolerance,  /*  9 in  1: largest change over an interval of a settled
                                                  cell, rad (> 0)                             */
    const double* thickness,         /* 10 in  1: cell thickness d, m                            */
    const double* elastic,           /* 11 in  3: K11, K22, K33, N                               */
    const double* viscosity,         /* 12 in  6: Leslie alpha1..alpha6, Pa s                    */
    const double* dielectric,        /* 13 in  2: eps_perp, delta eps (relative)                 */
    const double* flexo,             /* 14 in  2: flexoelectric coefficient e1+e3, C/m; [1] unused*/
    const double* anchoring,         /* 15 in  2: tilt anchoring at z=0, z=d, J/m^2 (0 = fixed)  */
    const double* easy_tilt,         /* 16 in  2: easy tilt at z=0, z=d, rad                     */
    const double* reserved,          /* 17 in  2: no effect                                      */
    const double* wall_twist,        /* 18 in  2: twist at z=0, z=d, rad                         */
    const double* drive_x,           /* 19 in  1: pressure gradient along x, Pa/m                */
    const double* drive_y,           /* 20 in  1: pressure gradient along y, Pa/m                */
    const int32_t* species_count,    /* 21 in  1: n, ion species (n >= 0)                        */
    const double* density,           /* 22 in  n: mean concentration per species, C/m^3          */
    const double* mobility,          /* 23 in  n: mobility per species, m^2/(V s)                */
    const double* diffusion,         /* 24 in  n: diffusion coefficient per species, m^2/s       */
    const double* charge,            /* 25 in  n: signed charge number per species               */
    const double* surface,           /* 26 in 2n: electrode-held amounts (z=0, z=d), C/m^3       */
    const double* start_flowx,       /* 27 in  N or null (zeros): starting vx of every solve, m/s*/
    const double* start_ions,        /* 28 in n*N or null (the mean densities): starting ions of
                                                  every lcd_state solve, species k, node i
                                                  at k*N+i, C/m^3                            */
    double* tilt,                    /* 29 in/out N: starting tilt, rad                          */
    double* twist,                   /* 30 in/out N: starting twist, rad (the host's undeformed
                                                  twist when it has none); lcd_state results
                                                  return wall_twist[0] at every node         */
    double* volt_ac,                 /* 31 out N: AC potential, V                                */
    double* volt_dc,                 /* 32 out N: DC potential, V                                */
    double* flowx,                   /* 33 out N: vx, m/s                                        */
    double* flowy,                   /* 34 out N: vy, m/s                                        */
    double* ions,                    /* 35 out n*N: species k, node i at k*N+i, C/m^3            */
    const int32_t* max_passes,       /* 36 in  1: pass limit of every solve (>= 1)               */
    const double* tolerance,         /* 37 in  1: Newton pass tolerance                          */
    const double* min_dt,            /* 38 in  1: smallest step step doubling may split, s       */
    const double* change_tolerance,  /* 39 in  1: whole/half step comparison bound               */
    const double* weight,            /* 40 in  1: weight of the new time level (1 = implicit)    */
    const int32_t* history_length,   /* 41 in  1: L, entries per history row (>= 0);
                                                  NORVANE_PASS_GROWTH * max_passes holds all */
    double* residual_history,        /* 42 out 2*L or null: NORVANE_SOURCE_STATE: per equation
                                                  (AC at 0, tilt at L) the residual norms of
                                                  that solve's passes, NaN after them (and
                                                  everywhere for the other sources)          */
    double* correction_history,      /* 43 out 2*L or null: the correction norms, likewise      */
    norvane_equilibrium_report* report); /* 44 out: what the path did                       */

/*
 * The equilibrium of a model handle's cell by the paths of norvane_equilibrium,
 * for the cells only the handle can describe (a chiral pitch, azimuthal
 * anchoring, an in-plane field). The target is the drive of the first
 * instant: voltages[0] (AC, rms), field_x[0], field_y[0] and the pressure
 * gradients of instant 0; drive_kind[0] must be 1 (AC) and dc_offsets[0] 0.
 * Every static solve is norvane_solve_equilibrium's and every relaxation run
 * norvane_run's, on the handle's cell and solver controls (max_passes,
 * tolerance, min_dt, rtol, max_steps, the progress callback); each starts from
 * the result before it, the first from the handle's starting profiles (tilt
 * and twist where unset: straight lines between the easy tilts and between
 * the wall twists).
 *
 * The drive of the start is start_drive (voltage, field x, field y), or when
 * null 0 V with no in-plane field, the full in-plane field when start_given.
 * The paths:
 * continuation: static solves along a ramp from the start's drive to the
 *   target's, the voltage and the field moved by the same fraction, a step at
 *   most step in the voltage or in the field's drop over the thickness; a step
 *   whose solve does not converge or whose profile jumps by more than 0.25 rad
 *   is halved, one that moves the profile by at most 0.02 rad doubles the
 *   next; a ramp whose step falls below min_step, or that fails twelve steps
 *   within one whole step, stalls (as does a start that does not converge)
 *   and is finished by relaxation from where it stalled.
 * relaxation: one run from the start, static at instant 0 under the start's
 *   drive (a stalled ramp's: where it stalled), the target's drive from t = 0,
 *   reported at 0, tau/1000 * 2^k and at the horizon, settle seconds or
 *   10^4 tau, tau = gamma1 d^2 / (pi^2 K) with the smallest elastic constant;
 *   settled when the largest change of tilt and twist over the last interval
 *   is below settle_tolerance and the run's last solve did not stop at
 *   max_passes; the settled state is polished by a static solve that
 *   converges and stays within 1e-4 rad of it.
 * direct: one static solve under the target's drive.
 * auto: direct for a start given without its drive, relaxation for a
 *   twisted cell (wall twists that differ), continuation otherwise.
 *
 * Returns NORVANE_DONE (converged; a relaxation: settled) or
 * NORVANE_UNCONVERGED, with the results (one instant, as after
 * norvane_solve_equilibrium; "pass_counts" that of the solve or instant that
 * gave the profiles, "steps" and the other counters 0) and *report written
 * (source NORVANE_SOURCE_DYNAMICS or NORVANE_SOURCE_RELAXED, no histories,
 * stalled_at the voltage and stalled_field the field where a ramp stalled).
 * NORVANE_CANCELLED when the progress callback stopped a run, with the
 * results and *report as they were. Any refusal leaves the handle's options
 * and results and *report as they were, its message naming the argument or
 * option, unit and value: a null report (NORVANE_NULL_ARGUMENT), an unknown
 * method, a step, min_step, settle or settle_tolerance that is not positive
 * and finite, a start_drive outside the bounds of voltages and field_x/y, a
 * first instant that is not AC or has a DC offset, a ramp of more than 10^7
 * steps of step, a relaxation with gamma1 = alpha3 - alpha2 not positive, or
 * a refusal of a static solve or a run (a step floor min_dt of 0, an
 * in-plane field with the DC potential); NORVANE_NO_MEMORY.
 */
NORVANE_EXPORT int32_t norvane_model_equilibrium(
    norvane_model* model,            /* in: the cell, the target drive and the controls;
                                            out: the results                                   */
    int32_t method,                  /* in: NORVANE_METHOD_AUTO ... NORVANE_METHOD_DIRECT       */
    int32_t start_given,             /* in: non-zero when initial_tilt holds the host's start
                                            rather than the undeformed profile                 */
    const double* start_drive,       /* in 3 or null: the start's voltage (V, AC rms) and
                                            in-plane field x, y (V/m)                          */
    double step,                     /* in: largest ramp step, V (> 0)                          */
    double min_step,                 /* in: smallest ramp step before it stalls, V (> 0)       */
    const double* settle,            /* in 1 or null: the relaxation's horizon, s (> 0)        */
    double settle_tolerance,         /* in: largest change over the last interval of a
                                            settled cell, rad (> 0)                            */
    norvane_equilibrium_report* report, /* out: what the path did                           */
    double* stalled_field);          /* out 2 or null: the in-plane field (x, y) where a ramp
                                            stalled, V/m; NaN when none stalled              */

/* Integrators of norvane_auto_integrator. */
#define NORVANE_INTEGRATOR_ADAPTIVE 0       /* lcd_dynamics_adaptive  */
#define NORVANE_INTEGRATOR_STEP_DOUBLING 1  /* lcd_dynamics(_progress) */

/*
 * The integrator a host's "auto" choice runs for a drive of M instants: the
 * adaptive one (lcd_dynamics_adaptive) for every cell and drive, a twisted
 * cell with backflow included, whose released director passes the normal and
 * is followed there against the continuum in a bounded number of steps.
 * Returns NORVANE_INTEGRATOR_ADAPTIVE, or -1 for an instant count below 1.
 */
NORVANE_EXPORT int32_t norvane_auto_integrator(
    const double* wall_twist,        /* in  2: twist at z=0, z=d, rad                            */
    const int32_t* flow,             /* in  1: > 0: the flow equations are solved                */
    const int32_t* instants,         /* in  1: M (M >= 1)                                        */
    const double* ac_flags,          /* in  M: as lcd_dynamics_adaptive's argument 5             */
    const double* dc_offsets);       /* in  M or null (all zero): as its argument 44, V          */


/*
 * The scales of a cell from its constants alone, as the paths read them: the
 * Freedericksz threshold of the discrete cell without pretilt (splay, with the
 * twist correction K11 + (K33 - 2 K22) (twist/pi)^2, for a planar cell of
 * positive anisotropy; bend for a homeotropic cell of negative anisotropy;
 * V_th = q d' sqrt(K / (eps0 |delta eps|)) on the span d' = (N - 1) d / N of
 * the nodes, where q d' = atan(W0/(K q)) + atan(Wd/(K q)), pi with both plates
 * fixed; infinite when the field only holds the undeformed state), and the
 * decay time gamma1 / (K q^2) of the slowest tilt mode without field (K11
 * planar, K33 homeotropic, on the thickness d). A cell is planar when its mean
 * easy tilt exceeds pi/4. Returns NORVANE_DONE, or NORVANE_REFUSED for N < 2
 * with nothing written.
 */
NORVANE_EXPORT int32_t norvane_cell_scales(
    const int32_t* nodes,            /* in  1: N, grid nodes (N >= 2)                            */
    const double* thickness,         /* in  1: cell thickness d, m                               */
    const double* elastic,           /* in  3: K11, K22, K33, N                                  */
    const double* viscosity,         /* in  6: Leslie alpha1..alpha6, Pa s                       */
    const double* dielectric,        /* in  2: eps_perp, delta eps (relative)                    */
    const double* anchoring,         /* in  2: tilt anchoring at z=0, z=d, J/m^2 (0 = fixed)     */
    const double* easy_tilt,         /* in  2: easy tilt at z=0, z=d, rad                        */
    const double* wall_twist,        /* in  2: twist at z=0, z=d, rad                            */
    double* threshold,               /* out 1: V (rms), or +inf                                  */
    double* relaxation_time);        /* out 1: s                                                 */

/* ------------------------------------------------------------------------ */
/* The equilibrium branch in the voltage, through its turning points.       */

/*
 * A supertwisted cell's mid-plane tilt against the AC voltage can bend back
 * into an S: a lower and an upper stable branch joined by an unstable one
 * between two turning points, with a hysteresis between them. A ramp of
 * static solves cannot pass a turning point; norvane_trace_branch follows the
 * branch of the field-free cell by pseudo-arclength continuation in
 * (director profile, voltage), through every turning point, from v_start to
 * where the curve reaches v_end.
 *
 * The unknowns are the tilt (and, for a twisted or chiral cell, the twist) at
 * every node, and the voltage; for each director the AC potential is solved
 * exactly. The Jacobian of the director rows (every coupling: splay-bend,
 * twist-elastic, chiral, dielectric through the potential) is formed by
 * central differences (step 1e-6) and factorised by LU with partial
 * pivoting, dense: O(N^3) work per step, meant for the N of a display cell
 * (N = 61: some tens of milliseconds for a whole curve). A point is accepted
 * when its chord-Newton correction is below 1e-10 (rad, V). The arclength is
 * sqrt(sum of squared changes / N + (dV / 1 V)^2); steps start at 0.05 and
 * grow to 0.2 where the corrector converges in few iterations, and halve
 * where it fails, down to 1e-6, where the trace ends; it also ends after
 * 2000 points, or where the curve crosses 0 V away from v_end
 * (report->returned): the cell depends on V^2, so beyond lies the mirror
 * image of what was traced.
 *
 * Stability: the sign of the Jacobian's determinant at fixed voltage against
 * that of the field-free start counts the unstable modes modulo 2; it
 * changes exactly at each turning point, so the part between the turning
 * points of an S is marked unstable.
 *
 * The cell is the handle's (its options as for norvane_solve_equilibrium,
 * with the pitch and the azimuthal anchoring); the handle's voltages, drive
 * and flow options are not read (an equilibrium has no flow). The progress
 * callback of the handle, when set, is called after every accepted point with
 * the voltage reached (time argument, V) and the points so far; a non-zero
 * return stops the trace, which keeps what it has (report->stopped).
 *
 * At each of the count voltages (may be 0, voltages then null) every state
 * of the curve there is converged by Newton at that voltage: one state, or
 * three inside the hysteresis.
 *
 * Returns NORVANE_DONE (results in branch), NORVANE_UNCONVERGED (the start
 * did not converge; branch emptied), or a refusal with the handle's message
 * and branch unchanged: NORVANE_NULL_ARGUMENT, NORVANE_OUT_OF_RANGE (fewer
 * than 3 or more than 1001 nodes, a DC potential (flexoelectric coefficient or mobile ions),
 * a voltage that is not finite, a negative count, a two-dimensional cell),
 * NORVANE_NO_MEMORY.
 */
typedef struct norvane_branch norvane_branch;

/* What a trace reports besides its arrays. */
typedef struct {
    int64_t points;        /* points of the curve, P                                */
    int64_t turns;         /* turning points, T                                     */
    int64_t states;        /* states at the asked voltages, S                       */
    double switch_up;      /* V: the first maximum of the voltage (a rising sweep
                              leaves the lower branch there); NaN without one     */
    double switch_down;    /* V: the next minimum (a falling sweep leaves the upper
                              branch there); NaN without one                       */
    double v_reached;      /* voltage of the last point, V                          */
    int32_t reached_end;   /* 1: the curve reached v_end                            */
    int32_t stopped;       /* 1: the progress callback stopped it                   */
    int32_t returned;      /* 1: the curve crossed 0 V away from v_end, a closed loop
                              that never reaches v_end (an achiral cell twisted beyond
                              180 degrees: past its turning point the branch falls back
                              to an unstable field-free state)                      */
    int64_t jacobians;     /* Jacobians formed                                      */
} norvane_branch_report;

/* An empty branch; null when memory is exhausted. */
NORVANE_EXPORT norvane_branch* norvane_branch_create(void);
/* Releases the branch; null is ignored. */
NORVANE_EXPORT void norvane_branch_free(norvane_branch* branch);

NORVANE_EXPORT int32_t norvane_trace_branch(
    norvane_model* model,            /* in: the cell; its message says why a call failed       */
    double v_start,                  /* in: V, where the branch starts from the field-free
                                           profile (tilt and twist linear between the plates) */
    double v_end,                    /* in: V, where the trace ends                            */
    const double* voltages,          /* in count: V, the states wanted                         */
    int64_t count,
    norvane_branch* branch,          /* out: the curve, its turning points and the states      */
    norvane_branch_report* report);  /* out 1, or null                                         */

/*
 * The arrays of a trace, as doubles (flags 1 or 0), N the handle's nodes:
 * "voltage", "arclength", "tangent_voltage" (dV/ds), "stable", "segment"
 * (turning points passed: 0 lower branch, 1 between, 2 upper) (P each);
 * "tilt", "twist", "volt_ac" (P*N, point k at k*N); "turn_voltage",
 * "turn_maximum" (T); "turn_tilt", "turn_twist" (T*N); "state_voltage",
 * "state_index" (the index in voltages), "state_stable", "state_segment",
 * "state_correction" (last Newton correction, rad) (S); "state_tilt",
 * "state_twist", "state_volt_ac" (S*N). norvane_branch_count writes the
 * count (out 1); norvane_branch_get copies exactly count values (in).
 * Return NORVANE_DONE, NORVANE_NULL_ARGUMENT, NORVANE_UNKNOWN_OPTION (no
 * array of that name) or NORVANE_WRONG_COUNT (nothing written).
 */
NORVANE_EXPORT int32_t norvane_branch_count(const norvane_branch* branch, const char* name,
                                            int64_t* count);
NORVANE_EXPORT int32_t norvane_branch_get(const norvane_branch* branch, const char* name,
                                          double* values, int64_t count);

#ifdef __cplusplus
}
#endif

#endif /* NORVANE_H */

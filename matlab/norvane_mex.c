/*
 * MEX gateway of the Norvane library, for MATLAB (mex) and Octave
 * (mkoctfile --mex):
 *
 *   out = norvane_mex('lcd_state', args)
 *   out = norvane_mex('lcd_dynamics', args)
 *   out = norvane_mex('lcd_dynamics_adaptive', args)
 *   out = norvane_mex('equilibrium', args)         % norvane_equilibrium
 *   name = norvane_mex('auto_integrator', args)    % norvane_auto_integrator
 *   out = norvane_mex('cell_scales', args)         % norvane_cell_scales
 *   out = norvane_mex('model', struct('options', opts, 'call', 'run'))  % norvane_model
 *   out = norvane_mex('branch', struct('options', opts, 'v_end', v, ...))  % norvane_trace_branch
 *   out = norvane_mex('model_equilibrium', struct('options', opts, 'method', 0, ...))
 *                                          % norvane_model_equilibrium
 *   info = norvane_mex('option', name)     % unit, count and bounds of one option
 *   names = norvane_mex('entry_points')    % cell array of the entry points built in
 *   v = norvane_mex('version')             % version of the header it was built against
 *
 * args is a scalar struct whose fields carry the entry point's arguments by
 * the names of include/norvane.h, in SI units; counts (N, M, n) follow from
 * the arrays. Every field is checked before the library is called: a
 * missing, misspelt, non-numeric, complex, sparse, wrongly sized, non-finite
 * or out-of-range argument raises an error "norvane:argument" that names it,
 * and the library never sees it. Profiles are N x 1 (lcd_state) or N x M,
 * one column per instant (lcd_dynamics), which is the library's own
 * instant-major layout.
 */
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "mex.h"
#include "norvane.h"

/* The largest int32 value, held as a double so that counts from the host, which arrive as doubles
   or size_t, can be compared with it before they are narrowed. It lies far below 2^53, so the
   double holds it exactly. */
#define INT32_LIMIT 2147483647.0

/* ------------------------------------------------------------------------ */
/* Errors that name the argument. */

static const char* g_entry = "norvane_mex";

/* Formats the caller's text first and then passes it on as a %s argument, so a percent sign in the
   finished text is not read as a format again. vsnprintf cuts the text at 511 characters.
   mexErrMsgIdAndTxt does not return to its caller, and the checks below depend on that: code after
   a fail takes it that the refused condition no longer holds, for instance that a required field
   is not NULL. */
static void fail(const char* name, const char* format, ...) {
    char text[512];
    va_list list;
    va_start(list, format);
    vsnprintf(text, sizeof text, format, list);
    va_end(list);
    mexErrMsgIdAndTxt("norvane:argument", "%s: argument '%s' %s", g_entry, name,
                      text);
}

/* ------------------------------------------------------------------------ */
/* Reading the fields of the argument struct. */

typedef struct {
    /* Borrowed from the host for the length of the call; data pointers taken from its fields are
       valid no longer than that. */
    const mxArray* args;
    const char* const* known; /* field names this entry point takes, NULL-terminated */
} Args;

/* Compares each field name of the struct with the entry point's list, so that a misspelt optional
   argument is reported and does not quietly fall back to its default. A field "tolerence", for
   example, stops the call with that name in the message. The match is case-sensitive. The scan
   ends at the NULL entry of known, so a list without one would be read past its end. */
static void refuse_unknown_fields(const Args* a) {
    int f, count = mxGetNumberOfFields(a->args);
    for (f = 0; f < count; ++f) {
        const char* name = mxGetFieldNameByNumber(a->args, f);
        const char* const* k;
        int found = 0;
        for (k = a->known; *k; ++k) {
            if (strcmp(*k, name) == 0) {
                found = 1;
                break;
            }
        }
        if (!found) fail(name, "is not an argument of %s (misspelt?)", g_entry);
    }
}

/* The field, or NULL when it is absent or empty. */
static const mxArray* field(const Args* a, const char* name) {
    /* An empty array counts as not given, so a host can pass [] to ask for the default. Index 0 is
       the one element of the scalar struct; mexFunction has checked that there is exactly one. */
    const mxArray* v = mxGetField(a->args, 0, name);
    if (v == NULL || mxIsEmpty(v)) return NULL;
    return v;
}

/* The counterpart of field for arguments without a default. The text in what serves only the
   message, where it tells the host the meaning and unit. Callers may use the result without a NULL
   test, because fail leaves the gateway. */
static const mxArray* required(const Args* a, const char* name, const char* what) {
    const mxArray* v = field(a, name);
    if (v == NULL) fail(name, "is missing (%s)", what);
    return v;
}

/* A real, full double (or logical, where allowed) array. */
static void check_numeric(const mxArray* v, const char* name, int logical_ok) {
    /* A logical array passes at once. Its elements are not stored as doubles, so a caller that
       sets logical_ok has to read them through element and not through mxGetPr. Sparse arrays are
       refused below for a similar reason: mxGetPr of a sparse array covers only its stored
       entries, so an index by element position would not fit. */
    if (logical_ok && mxIsLogical(v)) return;
    if (!mxIsDouble(v)) {
        fail(name, "must be a real double array, got a %s array", mxGetClassName(v));
    }
    if (mxIsComplex(v)) fail(name, "must be real, got a complex array");
    if (mxIsSparse(v)) fail(name, "must be a full array, got a sparse one");
}

/* Reads element k as a double from either storage that check_numeric admits. The index is
   zero-based and runs down the columns; it is not compared with the size here, so the caller has
   to check the element count first. */
static double element(const mxArray* v, size_t k) {
    if (mxIsLogical(v)) return mxGetLogicals(v)[k] ? 1.0 : 0.0;
    return mxGetPr(v)[k];
}

/* Refuses NaN and both infinities and reports the position as the host counts it, from one: a NaN
   at index 2 is named as element 3. Logical values cannot be non-finite and are not stored as
   doubles, hence the early return. check_numeric has to run before this, since the type is not
   tested again here. */
static void check_finite(const mxArray* v, const char* name, const char* unit) {
    size_t k, count = mxGetNumberOfElements(v);
    if (mxIsLogical(v)) return;
    for (k = 0; k < count; ++k) {
        double x = mxGetPr(v)[k];
        if (!isfinite(x)) fail(name, "must hold finite values%s, got %g at element %zu", unit, x, k + 1);
    }
}

/* A finite scalar. */
static double scalar(const Args* a, const char* name, int has_default, double fallback,
                     const char* unit) {
    /* The lookup decides between two modes. With a default, an absent or empty field returns
       fallback without further checks; without one, required raises the error and fallback goes
       unused. A given value is checked for type, then count, then finiteness, so element reads a
       value that exists. A logical true comes out as 1. */
    const mxArray* v = has_default ? field(a, name) : required(a, name, unit);
    double x;
    if (v == NULL) return fallback;
    check_numeric(v, name, 1);
    if (mxGetNumberOfElements(v) != 1) {
        fail(name, "must be a scalar%s, got %zu values", unit, (size_t)mxGetNumberOfElements(v));
    }
    x = element(v, 0);
    if (!isfinite(x)) fail(name, "must be a finite number%s, got %g", unit, x);
    return x;
}

/* An integer-valued scalar in [low, INT32_MAX]. */
static int32_t count_arg(const Args* a, const char* name, int has_default, double fallback,
                         double low, const char* what) {
    /* Unlike in scalar, the fallback takes the same path as a given value and has to pass the
       range test too. Logical input is refused here, so mxGetPr can be read directly. */
    const mxArray* v = has_default ? field(a, name) : required(a, name, what);
    double x = fallback;
    if (v != NULL) {
        check_numeric(v, name, 0);
        if (mxGetNumberOfElements(v) != 1) {
            fail(name, "must be a scalar (%s), got %zu values", what,
                 (size_t)mxGetNumberOfElements(v));
        }
        x = mxGetPr(v)[0];
    }
    /* The condition is a negated conjunction so that NaN, for which each comparison is false, is
       refused. Infinity equals its own floor but fails the upper limit, 2.5 fails the floor test,
       and 1 fails where low is 2, as it is for nodes. What passes fits an int32, so the cast below
       loses nothing. */
    if (!(x == floor(x) && x >= low && x <= INT32_LIMIT)) {
        fail(name, "must be an integer in [%.0f, 2147483647] (%s), got %g", low, what, x);
    }
    return (int32_t)x;
}

/* A switch: absent (off), true/false or 0/1. */
static int32_t flag(const Args* a, const char* name, const char* what) {
    /* Builds on scalar, so an absent switch gives 0 and a logical one arrives as 0 or 1. Other
       numbers, such as 2 or 0.5, are refused and not taken as true. */
    double x = scalar(a, name, 1, 0.0, "");
    if (x != 0.0 && x != 1.0) fail(name, "must be true/false or 0/1 (%s), got %g", what, x);
    return (int32_t)x;
}

/* A double array of exactly `count` elements (any shape), finite. Returns
 * NULL when absent and optional. */
static const double* vector(const Args* a, const char* name, size_t count, int optional,
                            const char* what) {
    /* The pointer returned leads into the host's own array, so callers only read through it and do
       not free it. Just the number of elements is compared, which lets a row and a column of the
       same length both pass; a matrix is read down its columns. */
    const mxArray* v = optional ? field(a, name) : required(a, name, what);
    size_t got;
    if (v == NULL) return NULL;
    check_numeric(v, name, 0);
    got = mxGetNumberOfElements(v);
    if (got != count) fail(name, "must hold %zu values (%s), got %zu", count, what, got);
    check_finite(v, name, "");
    return mxGetPr(v);
}

/* A per-instant double array: 1 value (taken for every instant) or M values,
 * copied into out[M]. Logical allowed for flags. Returns 0 when absent. */
static int per_instant(const Args* a, const char* name, size_t m, double* out, int logical_ok,
                       const char* what) {
    /* An absent field leaves out as it was, so the caller either fills in the default itself or
       relies on the zeros of mxCreateDoubleMatrix. A single value is spread over the instants:
       with m = 3 and the value 5, out becomes 5, 5, 5. The buffer out must have room for m
       doubles. */
    const mxArray* v = field(a, name);
    size_t got, c;
    if (v == NULL) return 0;
    check_numeric(v, name, logical_ok);
    got = mxGetNumberOfElements(v);
    if (got != 1 && got != m) {
        fail(name, "must hold 1 or %zu values (one per instant; %s), got %zu", m, what, got);
    }
    check_finite(v, name, "");
    for (c = 0; c < m; ++c) out[c] = element(v, got == 1 ? 0 : c);
    return 1;
}

/* A profile argument: an N x 1 column (or a 1 x N row) given once, or an
 * N x cols matrix with one column per instant; the result, N x cols, is a new
 * array (returned to the host as the output of the same name). When absent,
 * filled with `fill`, or refused if fill is NULL. */
static mxArray* profile(const Args* a, const char* name, size_t n, size_t cols,
                        const double* fill, const char* what) {
    /* The fill pointer also selects the mode: when it is not NULL it must hold n values and the
       field is optional. The array returned is new on each path, because it is handed to the
       library as the buffer for the solution while the host's input has to stay unchanged. */
    const mxArray* v = fill ? field(a, name) : required(a, name, what);
    mxArray* out;
    double* dst;
    size_t c, i;
    if (v != NULL) {
        size_t rows = mxGetM(v), columns = mxGetN(v);
        /* The two-dimension test is needed because mxGetN folds higher dimensions into the column
           count, so an n x 2 x 3 array would look like n x 6. When cols is 1, an n x 1 column
           meets both conditions and is duplicated as it is; a 1 x n row meets only this one and is
           rewritten as a column. */
        int once = mxGetNumberOfDimensions(v) == 2 &&
                   ((rows == n && columns == 1) || (rows == 1 && columns == n));
        int full = mxGetNumberOfDimensions(v) == 2 && rows == n && columns == cols;
        check_numeric(v, name, 0);
        if (!once && !full) {
            if (cols == 1) {
                fail(name, "must hold %zu values (%s, one per node), got a %zux%zu array", n, what,
                     rows, columns);
            }
            fail(name, "must be %zux1 (every instant) or %zux%zu (nodes x instants; %s), got a "
                 "%zux%zu array", n, n, cols, what, rows, columns);
        }
        check_finite(v, name, "");
        if (full) return mxDuplicateArray(v);
        out = mxCreateDoubleMatrix(n, cols, mxREAL);
        dst = mxGetPr(out);
        /* Column c starts at element c * n, so the one profile is repeated per instant: with n =
           4, instant 2 is written to elements 8 to 11. */
        for (c = 0; c < cols; ++c) memcpy(dst + c * n, mxGetPr(v), n * sizeof(double));
        return out;
    }
    /* Reached only with a fill: without one, required above has already raised the error for an
       absent field. */
    out = mxCreateDoubleMatrix(n, cols, mxREAL);
    dst = mxGetPr(out);
    for (c = 0; c < cols; ++c)
        for (i = 0; i < n; ++i) dst[c * n + i] = fill[i];
    return out;
}

/* Guard against element counts that overflow the index arithmetic of the host. */
static void check_size(const char* name, double elements) {
    /* Callers form the product in double, where it cannot wrap round as a size_t product could.
       For lcd_dynamics, 2000000 nodes, 100000 instants and no ions give 2e11 * 8 = 1.6e12, which
       is refused before anything that large is allocated. The negated form refuses NaN as well. */
    if (!(elements <= 1e12)) fail(name, "gives %.0f elements, too many to allocate", elements);
}

/* ------------------------------------------------------------------------ */
/* The cell: constants shared by the three entry points. */

typedef struct {
    double thickness;
    double elastic[3];
    double viscosity[6];
    double dielectric[2];
    double flexo[2];
    /* Zero stands for a fixed tilt at that wall, and is also what an absent field leaves here. */
    double anchoring[2];
    double easy_tilt[2];
    /* Stays zero from the memset in read_cell and is passed to the library like that. */
    double reserved[2];
    double wall_twist[2];
    int32_t species;
    /* These point into the host's arrays and are NULL when there are no species. surface can be
       NULL with species present too; surface_or_zeros then supplies the zeros. */
    const double *density, *mobility, *diffusion, *charge, *surface;
    double zeros[2];
} Cell;

static void copy(double* dst, const double* src, size_t count) {
    memcpy(dst, src, count * sizeof(double));
}

static void read_cell(const Args* a, Cell* cell) {
    const mxArray* f;
    size_t n, k;
    /* Sets the defaults at once: zero flexo, anchoring and wall_twist, no species and NULL ion
       pointers. The reads below overwrite only what the host has given, so a new optional member
       has to accept zero as its default or be set by hand. */
    memset(cell, 0, sizeof *cell);
    cell->thickness = scalar(a, "thickness", 0, 0.0, " (cell thickness, m)");
    if (!(cell->thickness > 0.0)) {
        fail("thickness", "must be > 0 (cell thickness, m), got %g", cell->thickness);
    }
    /* Copying straight from the result is possible because vector, called as not optional, either
       returns the stated number of finite values or raises an error. These arrays are copied and
       not borrowed, so the Cell keeps its own values. */
    copy(cell->elastic, vector(a, "elastic", 3, 0, "K11, K22, K33 in N"), 3);
    copy(cell->viscosity, vector(a, "viscosity", 6, 0, "Leslie alpha1..alpha6 in Pa s"), 6);
    copy(cell->dielectric, vector(a, "dielectric", 2, 0, "eps_perp, delta eps"), 2);
    f = field(a, "flexo");
    if (f != NULL) {
        /* e1 + e3 in C/m; a second element, which the library does not read, is allowed. */
        size_t got;
        check_numeric(f, "flexo", 0);
        got = mxGetNumberOfElements(f);
        if (got != 1 && got != 2) fail("flexo", "must hold 1 value (e1 + e3, C/m), got %zu", got);
        check_finite(f, "flexo", "");
        /* Only the first element is kept; flexo[1] stays zero even when the host passes two
           values. */
        cell->flexo[0] = mxGetPr(f)[0];
    }
    /* The field is looked up first and then read as required. An absent one thus keeps the zeros,
       while one that is present has to hold exactly two finite values. wall_twist below is read in
       the same way. */
    if (field(a, "anchoring") != NULL) {
        copy(cell->anchoring, vector(a, "anchoring", 2, 0, "J/m^2 at z = 0 and z = d"), 2);
        for (k = 0; k < 2; ++k) {
            if (cell->anchoring[k] < 0.0) {
                fail("anchoring", "must be >= 0 (J/m^2, 0 = fixed tilt), got %g at element %zu",
                     cell->anchoring[k], k + 1);
            }
        }
    }
    copy(cell->easy_tilt, vector(a, "easy_tilt", 2, 0, "rad from the normal at z = 0 and z = d"), 2);
    if (field(a, "wall_twist") != NULL) {
        copy(cell->wall_twist, vector(a, "wall_twist", 2, 0, "rad at z = 0 and z = d"), 2);
    }
    /* Ion species: n follows from density; the other arrays must match it. */
    f = field(a, "density");
    n = 0;
    if (f != NULL) {
        check_numeric(f, "density", 0);
        n = mxGetNumberOfElements(f);
        /* Tested as a double before the cast to int32 below, which could not represent a larger
           count. */
        if ((double)n > INT32_LIMIT) fail("density", "holds more species than an int32 counts");
    }
    cell->species = (int32_t)n;
    /* The other ion arrays are measured against the length of density: with 2 species, mobility,
       diffusion and charge hold 2 values each and surface holds 4. Only surface may be left out.
       An empty density gives n = 0 and leads to the other branch, where an ion field that was
       given on its own is reported and not ignored. */
    if (n > 0) {
        cell->density = vector(a, "density", n, 0, "C/m^3 per species");
        cell->mobility = vector(a, "mobility", n, 0, "m^2/(V s) per species, as many as density");
        cell->diffusion = vector(a, "diffusion", n, 0, "m^2/s per species, as many as density");
        cell->charge = vector(a, "charge", n, 0, "charge number per species, as many as density");
        cell->surface = vector(a, "surface", 2 * n, 1,
                               "C/m^3 at z = 0 and z = d per species, 2 x n");
    } else {
        static const char* const ion_fields[] = {"mobility", "diffusion", "charge", "surface"};
        for (k = 0; k < 4; ++k) {
            if (field(a, ion_fields[k]) != NULL) {
                fail(ion_fields[k], "is given without 'density' (the species count follows from "
                     "density)");
            }
        }
    }
}

/* Surface amounts default to zeros; the returned array is 2n long (or NULL for n = 0). */
static mxArray* surface_or_zeros(const Cell* cell) {
    /* The result is a new array that the caller has to destroy; NULL tells the caller to pass NULL
       to the library. Element order is kept from the host: elements 2k and 2k + 1 are the amounts
       of species k at z = 0 and at z = d, so species 1 uses elements 2 and 3. */
    mxArray* s;
    if (cell->species == 0) return NULL;
    s = mxCreateDoubleMatrix(2, (size_t)cell->species, mxREAL);
    if (cell->surface) copy(mxGetPr(s), cell->surface, 2 * (size_t)cell->species);
    return s;
}

typedef struct {
    int32_t max_passes;
    double tolerance, min_dt, change_tolerance, weight;
} Controls;

/* Reads the solver settings shared by several entry points and fills in their defaults. The caller
   passes advancing, because only it knows whether the call moves forward in time, and change_what,
   because change_tolerance means a relative local error to the adaptive entry point and a bound on
   the comparison of whole and half steps elsewhere. */
static void read_controls(const Args* a, Controls* s, int advancing, const char* change_what) {
    s->max_passes = count_arg(a, "max_passes", 1, 100, 1, "pass limit");
    /* The pass limit of the host layers (norvane.h): a solve that needs more
     * does not converge, and lcd_state's history rows are max_passes long. */
    if (s->max_passes > NORVANE_MAX_PASSES) {
        fail("max_passes", "must be at most %d (NORVANE_MAX_PASSES), got %d", NORVANE_MAX_PASSES,
             s->max_passes);
    }
    s->tolerance = scalar(a, "tolerance", 1, 1e-9, " (Newton pass tolerance)");
    if (!(s->tolerance > 0.0)) fail("tolerance", "must be > 0, got %g", s->tolerance);
    s->min_dt = scalar(a, "min_dt", 1, 1e-9, " (s)");
    /* A static call may pass 0, since no interval is split in it. An advancing call needs a
       positive floor for its step length. */
    if (advancing && !(s->min_dt > 0.0)) {
        fail("min_dt", "must be > 0 (s) when the times advance, got %g", s->min_dt);
    }
    s->change_tolerance = scalar(a, "change_tolerance", 1, 1e-4, change_what);
    if (!(s->change_tolerance > 0.0)) {
        fail("change_tolerance", "must be > 0, got %g", s->change_tolerance);
    }
    s->weight = scalar(a, "weight", 1, 1.0, " (weight of the new time level)");
    /* Both ends are allowed. The negated form would refuse NaN too, although scalar has already
       done so. */
    if (!(s->weight >= 0.0 && s->weight <= 1.0)) {
        fail("weight", "must be in [0, 1] (1 = implicit), got %g", s->weight);
    }
}

static void set(mxArray* out, const char* name, mxArray* value) {
    /* mxSetField stores the pointer without copying, so from here on the struct owns the value:
       destroying the struct releases it, and it must not be destroyed separately. The name has to
       be one of the fields the struct was created with. */
    mxSetField(out, 0, name, value);
}

/* ------------------------------------------------------------------------ */
/* lcd_state */

static const char* const state_fields[] = {
    "nodes", "dt", "voltage", "thickness", "elastic", "viscosity", "dielectric", "flexo",
    "anchoring", "easy_tilt", "wall_twist", "drive_x", "drive_y", "density", "mobility",
    "diffusion", "charge", "surface", "tilt", "volt_ac", "volt_dc", "flowx", "ions",
    "max_passes", "tolerance", "min_dt", "change_tolerance", "weight", NULL};

/* The order here is the field order the host sees. call_state passes the number of names, 8, as a
   literal, so the two have to change together. */
static const char* const state_outputs[] = {
    "tilt", "volt_ac", "volt_dc", "flowx", "flowy", "ions", "residual_history",
    "correction_history"};

static mxArray* call_state(const mxArray* in) {
    Args a = {in, state_fields};
    Cell cell;
    Controls s;
    int32_t nodes;
    double dt, voltage, drive_x, drive_y;
    mxArray *tilt, *volt_ac, *volt_dc, *flowx, *flowy, *ions, *surface, *residual, *correction;
    mxArray* out;
    size_t n, k, i;

    refuse_unknown_fields(&a);
    /* nodes is read first because the expected lengths of the profiles follow from it. dt has to
       be known before read_controls, since its sign decides whether min_dt must be positive: a dt
       of zero or below counts as static. */
    nodes = count_arg(&a, "nodes", 0, 0, 2, "grid nodes N");
    n = (size_t)nodes;
    dt = scalar(&a, "dt", 1, 0.0, " (s; > 0 evolves over dt, else static)");
    voltage = scalar(&a, "voltage", 0, 0.0, " (AC rms voltage, V)");
    drive_x = scalar(&a, "drive_x", 1, 0.0, " (Pa/m)");
    drive_y = scalar(&a, "drive_y", 1, 0.0, " (Pa/m)");
    read_cell(&a, &cell);
    read_controls(&a, &s, dt > 0.0, " (whole/half step comparison bound)");
    /* Counts the ion columns plus one profile: 1000 nodes with 2 species give 3000 elements. It
       stands before the first profile is allocated. */
    check_size("nodes", (double)n * (cell.species + 1.0));

    /* All arguments are valid from here on: build the outputs. */
    tilt = profile(&a, "tilt", n, 1, NULL, "starting tilt, rad");
    {
        /* One column of n zeros serves as the fill of the three optional profiles. profile copies
           from it, so it can be released as soon as they are built. */
        mxArray* zeros = mxCreateDoubleMatrix(n, 1, mxREAL);
        volt_ac = profile(&a, "volt_ac", n, 1, mxGetPr(zeros), "starting AC potential, V");
        volt_dc = profile(&a, "volt_dc", n, 1, mxGetPr(zeros), "starting DC potential, V");
        flowx = profile(&a, "flowx", n, 1, mxGetPr(zeros), "starting vx, m/s");
        mxDestroyArray(zeros);
    }
    /* There is no starting value for this profile: flowy is not among state_fields, so the solve
       starts from the zeros made here and the library writes its result into them. */
    flowy = mxCreateDoubleMatrix(n, 1, mxREAL);
    ions = NULL;
    if (cell.species > 0) {
        /* Starting ions: N x n, species k in column k; default the mean densities. */
        const mxArray* v = field(&a, "ions");
        ions = mxCreateDoubleMatrix(n, (size_t)cell.species, mxREAL);
        if (v != NULL) {
            check_numeric(v, "ions", 0);
            /* The shape is compared in full and not just the element count, because a species x
               nodes matrix has the same number of elements but would be read in the wrong order. */
            if (!(mxGetNumberOfDimensions(v) == 2 && mxGetM(v) == n &&
                  mxGetN(v) == (size_t)cell.species)) {
                mxDestroyArray(ions);
                fail("ions", "must be %zux%d (nodes x species, C/m^3), got a %zux%zu array", n,
                     cell.species, (size_t)mxGetM(v), (size_t)mxGetN(v));
            }
            check_finite(v, "ions", "");
            copy(mxGetPr(ions), mxGetPr(v), n * (size_t)cell.species);
        } else {
            /* Each species starts uniform at its mean density. Column k begins at element k * n,
               so with n = 100 the second species fills elements 100 to 199. */
            for (k = 0; k < (size_t)cell.species; ++k)
                for (i = 0; i < n; ++i) mxGetPr(ions)[k * n + i] = cell.density[k];
        }
    } else if (field(&a, "ions") != NULL) {
        fail("ions", "is given without 'density' (no ion species)");
    }
    surface = surface_or_zeros(&cell);
    /* Rows of max_passes entries per equation (AC, tilt); entries the solve
     * did not reach stay NaN. */
    residual = mxCreateDoubleMatrix((size_t)s.max_passes, 2, mxREAL);
    correction = mxCreateDoubleMatrix((size_t)s.max_passes, 2, mxREAL);
    /* The two columns lie one after the other in memory, so a single loop over 2 * max_passes
       elements covers both. The fill has to come before the solve, since the NaN that is left
       marks the passes that were not made. */
    for (k = 0; k < 2 * (size_t)s.max_passes; ++k) {
        mxGetPr(residual)[k] = NAN;
        mxGetPr(correction)[k] = NAN;
    }

    /* Scalars are passed by address like the arrays. A NULL marks an argument this gateway leaves
       out, or an ion array of a cell without species. The solution overwrites the starting values
       in the same buffers, which is why they were built as copies. */
    lcd_state(&nodes, &dt, &voltage, NULL, &cell.thickness, cell.elastic, cell.viscosity, NULL,
              cell.dielectric, cell.flexo, cell.anchoring, cell.easy_tilt, cell.reserved,
              cell.wall_twist, &drive_x, &drive_y, &cell.species, cell.density, cell.mobility,
              cell.diffusion, cell.charge, surface ? mxGetPr(surface) : NULL, NULL, NULL,
              mxGetPr(tilt), NULL, mxGetPr(volt_ac), mxGetPr(volt_dc), mxGetPr(flowx),
              mxGetPr(flowy), ions ? mxGetPr(ions) : NULL, NULL, &s.max_passes, &s.tolerance,
              &s.min_dt, &s.change_tolerance, &s.weight, mxGetPr(residual), mxGetPr(correction));

    /* surface was only an input, so it is released here, while the other arrays pass into out.
       Without species an n x 0 matrix is stored as ions, so the host finds the field in either
       case. */
    if (surface) mxDestroyArray(surface);
    out = mxCreateStructMatrix(1, 1, 8, (const char**)state_outputs);
    set(out, "tilt", tilt);
    set(out, "volt_ac", volt_ac);
    set(out, "volt_dc", volt_dc);
    set(out, "flowx", flowx);
    set(out, "flowy", flowy);
    set(out, "ions", ions ? ions : mxCreateDoubleMatrix(n, 0, mxREAL));
    set(out, "residual_history", residual);
    set(out, "correction_history", correction);
    return out;
}

/* ------------------------------------------------------------------------ */
/* lcd_dynamics and lcd_dynamics_adaptive */

#define DYNAMICS_FIELDS                                                                         \
    "nodes", "times", "voltages", "ac_flags", "thickness", "elastic", "viscosity", "flow",      \
        "flow_y", "dielectric", "flexo", "anchoring", "easy_tilt", "wall_twist", "drive_x",     \
        "drive_y", "density", "mobility", "diffusion", "charge", "surface", "tilt", "twist",    \
        "volt_ac", "volt_dc", "flowx", "flowy", "max_passes", "tolerance", "min_dt",            \
        "change_tolerance", "weight"

/* The two lists share DYNAMICS_FIELDS, so an argument common to both is added in the macro.
   max_steps and dc_offsets are known only to the adaptive list; given to lcd_dynamics they are
   reported as unknown fields. */
static const char* const dynamics_fields[] = {DYNAMICS_FIELDS, "progress", NULL};
static const char* const adaptive_fields[] = {DYNAMICS_FIELDS, "max_steps", "progress",
                                              "dc_offsets", NULL};

/* dynamics_result creates its struct with a literal count of 12, which has to match the names
   here. finish_watched adds a further field, steps, afterwards. */
static const char* const dynamics_outputs[] = {
    "z", "dz", "tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy", "ions", "surface",
    "pass_counts", "status"};

/* Holds the arrays of one lcd_dynamics or lcd_dynamics_adaptive call between read_dynamics, which
   builds them, and dynamics_result, which uses them up. The profiles, z, dz, ions and surface_out
   move into the result struct; the drive arrays, times, surface_in and the pass counters are
   released there. dc_offsets and surface_in may be NULL. */
typedef struct {
    int32_t nodes, instants, flow, flow_y;
    mxArray *times, *voltages, *ac, *drive_x, *drive_y, *dc_offsets;
    mxArray *tilt, *twist, *volt_ac, *volt_dc, *flowx, *flowy;
    mxArray *z, *dz, *ions, *surface_out, *surface_in;
    int32_t* passes;
    Cell cell;
    Controls s;
} Dynamics;

/* Works in two stages: it first checks the arguments, then allocates and fills the arrays, so a
   bad argument is refused before large buffers exist. When a field is added, its check belongs in
   the first stage. With adaptive set, the tighter bounds of the error-controlled entry point apply
   and dc_offsets is read. */
static void read_dynamics(const Args* a, Dynamics* d, int adaptive) {
    const mxArray* t;
    size_t n, m, c;
    int advancing = 0;
    double* zeros;

    memset(d, 0, sizeof *d);
    refuse_unknown_fields(a);
    d->nodes = count_arg(a, "nodes", 0, 0, 2, "grid nodes N");
    n = (size_t)d->nodes;
    t = required(a, "times", "the instants, s");
    check_numeric(t, "times", 0);
    m = mxGetNumberOfElements(t);
    if ((double)m > INT32_LIMIT) fail("times", "holds more instants than an int32 counts");
    check_finite(t, "times", " (s)");
    /* One increase anywhere makes the call advance. Times 0, 0, 0 are static throughout, while 1,
       0, 0.5 advance because of the last pair. A repeated or earlier time does not count as an
       advance. */
    for (c = 1; c < m; ++c) advancing = advancing || mxGetPr(t)[c] > mxGetPr(t)[c - 1];
    d->instants = (int32_t)m;
    d->flow = flag(a, "flow", "true enables the flow equations");
    d->flow_y = flag(a, "flow_y", "true also enables flow along y");
    read_cell(a, &d->cell);
    read_controls(a, &d->s, advancing,
                  adaptive ? " (relative local error tolerance)" : " (whole/half step comparison bound)");
    if (adaptive && advancing) {
        /* What lcd_dynamics_adaptive refuses (the bounds of norvane.h). */
        double span = 0.0;
        /* read_controls has only made sure that the value is positive; the adaptive entry point
           takes a narrower range. A purely static call skips this, since it takes no time step. */
        if (!(d->s.change_tolerance >= NORVANE_MIN_RTOL &&
              d->s.change_tolerance <= NORVANE_MAX_RTOL)) {
            fail("change_tolerance", "must be in [%g, %g] (relative local error per step), got %g",
                 NORVANE_MIN_RTOL, NORVANE_MAX_RTOL, d->s.change_tolerance);
        }
        for (c = 1; c < m; ++c) {
            /* Sums only the increases, as a step back is not integrated: times 0, 1, 0, 2 give 1 +
               2 = 3, not the 2 between the first and the last. */
            if (mxGetPr(t)[c] > mxGetPr(t)[c - 1]) span += mxGetPr(t)[c] - mxGetPr(t)[c - 1];
        }
        /* Compares the number of steps the run would need if each had the smallest allowed length:
           a span of 1 s with min_dt = 1e-9 s is 1e9 steps. The division is sound because
           read_controls has refused a min_dt that is not positive for advancing times. */
        if (!(span / d->s.min_dt <= NORVANE_MAX_FLOOR_STEPS)) {
            fail("min_dt", "must be at least the advancing time, %g s, over %g (NORVANE_MAX_FLOOR_STEPS "
                 "steps at the floor), got %g", span, NORVANE_MAX_FLOOR_STEPS, d->s.min_dt);
        }
    }
    /* An upper estimate of eight profile-sized arrays plus one per ion species, each with n * m
       elements. The factors are multiplied as doubles, so the estimate cannot wrap round. */
    check_size("times", (double)n * (double)m * (d->cell.species + 8.0));
    {
        /* Per-instant drive: check every one before anything is built. */
        const char* const names[] = {"voltages", "ac_flags", "drive_x", "drive_y", "dc_offsets"};
        int k;
        for (k = 0; k < 5; ++k) {
            const mxArray* v = field(a, names[k]);
            /* dc_offsets comes last in names so that the plain entry point can end the loop here.
               Its field list does not contain the name, so the lookup finds nothing in any case. */
            if (k == 4 && !adaptive) break;
            if (v == NULL) {
                /* Called only for its error: the field is known to be absent, so required raises
                   the message and does not return. The other drive arrays have defaults and are
                   skipped. */
                if (k == 0) required(a, "voltages", "bottom electrode voltage per instant, V");
                continue;
            }
            check_numeric(v, names[k], k == 1);
            /* voltages needs one value per instant, whereas the other drive arrays may hold a
               single value for the whole series. This test therefore comes before the more lenient
               one below. */
            if (k == 0 && mxGetNumberOfElements(v) != m) {
                fail("voltages", "must hold %zu values (one per instant, V), got %zu", m,
                     (size_t)mxGetNumberOfElements(v));
            }
            if (mxGetNumberOfElements(v) != 1 && mxGetNumberOfElements(v) != m) {
                fail(names[k], "must hold 1 or %zu values (one per instant), got %zu", m,
                     (size_t)mxGetNumberOfElements(v));
            }
            check_finite(v, names[k], "");
        }
    }
    {
        /* Starting profiles: check them all (shape, finiteness) before building. */
        const char* const names[] = {"tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy"};
        int k;
        for (k = 0; k < 6; ++k) {
            /* tilt and twist, the first two names, have no default. The other four start from zero
               when they are absent, so a missing one is passed over. */
            const mxArray* v = k < 2 ? required(a, names[k], k ? "starting twist, rad"
                                                                : "starting tilt, rad")
                                     : field(a, names[k]);
            if (v == NULL) continue;
            check_numeric(v, names[k], 0);
            {
                size_t rows = mxGetM(v), columns = mxGetN(v);
                int two = mxGetNumberOfDimensions(v) == 2;
                /* Accepts the same shapes as profile, which repeats the test when it builds the
                   arrays. The two have to agree: a shape let through only here would be refused
                   after part of the arrays had been allocated. */
                if (!(two && ((rows == n && (columns == 1 || columns == m)) ||
                              (rows == 1 && columns == n)))) {
                    fail(names[k], "must be %zux1 (every instant) or %zux%zu (nodes x instants), "
                         "got a %zux%zu array", n, n, m, rows, columns);
                }
            }
            check_finite(v, names[k], "");
        }
    }

    /* Everything is valid: build the host's arrays. */
    d->times = mxDuplicateArray(t);
    /* The drive arrays are rebuilt as m x 1 columns, so the library gets one value per instant
       even where the host gave a single one. The check loop above has already passed them, so
       per_instant only copies here. */
    d->voltages = mxCreateDoubleMatrix(m, 1, mxREAL);
    per_instant(a, "voltages", m, mxGetPr(d->voltages), 0, "V");
    d->ac = mxCreateDoubleMatrix(m, 1, mxREAL);
    /* The result 0 means the field was absent, and the matrix then still holds zeros, which would
       mean DC. The default is therefore written out as 1, AC, for the whole series. */
    if (!per_instant(a, "ac_flags", m, mxGetPr(d->ac), 1, "non-zero = AC")) {
        for (c = 0; c < m; ++c) mxGetPr(d->ac)[c] = 1.0;
    }
    d->drive_x = mxCreateDoubleMatrix(m, 1, mxREAL);
    /* The return value can be ignored: for an absent field the zeros of the new matrix are already
       the default. The same holds for drive_y. */
    per_instant(a, "drive_x", m, mxGetPr(d->drive_x), 0, "Pa/m");
    d->drive_y = mxCreateDoubleMatrix(m, 1, mxREAL);
    per_instant(a, "drive_y", m, mxGetPr(d->drive_y), 0, "Pa/m");
    /* An absent field leaves the pointer NULL, and call_adaptive passes NULL on, so the library
       can tell no offsets from offsets that are zero. */
    if (adaptive && field(a, "dc_offsets") != NULL) {
        d->dc_offsets = mxCreateDoubleMatrix(m, 1, mxREAL);
        per_instant(a, "dc_offsets", m, mxGetPr(d->dc_offsets), 0, "V");
    }
    d->tilt = profile(a, "tilt", n, m, NULL, "starting tilt, rad");
    d->twist = profile(a, "twist", n, m, NULL, "starting twist, rad");
    {
        /* One column of zeros is enough as fill for the series, because profile repeats it for
           each of the m instants. It is released once the four profiles have been copied. */
        mxArray* z0 = mxCreateDoubleMatrix(n, 1, mxREAL);
        zeros = mxGetPr(z0);
        d->volt_ac = profile(a, "volt_ac", n, m, zeros, "starting AC potential, V");
        d->volt_dc = profile(a, "volt_dc", n, m, zeros, "starting DC potential, V");
        d->flowx = profile(a, "flowx", n, m, zeros, "starting vx, m/s");
        d->flowy = profile(a, "flowy", n, m, zeros, "starting vy, m/s");
        mxDestroyArray(z0);
    }
    d->z = mxCreateDoubleMatrix(n, 1, mxREAL);
    d->dz = mxCreateDoubleMatrix(n, 1, mxREAL);
    {
        /* The axes are node, instant and species, the first running fastest, so node i of species
           k at instant c is element i + n * (c + m * k). With n = 100 and m = 3, species 1 starts
           at element 300. Without species the third length is 0 and the array is empty. */
        mwSize dims[3];
        dims[0] = n;
        dims[1] = m;
        dims[2] = (mwSize)d->cell.species;
        d->ions = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        /* Only the first axis changes for the surface amounts: two walls in place of n nodes. */
        dims[0] = 2;
        d->surface_out = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    }
    d->surface_in = surface_or_zeros(&d->cell);
    /* Zeroed, so an instant for which the library reports no pass count shows 0. It comes from the
       host's allocator and is released with mxFree. */
    d->passes = (int32_t*)mxCalloc(m, sizeof(int32_t));
}

/* Turns the filled Dynamics into the struct for the host and ends the life of d: afterwards its
   pointers are either owned by the struct or released, so d must not be used again. The status
   goes into the struct as well and is not raised as an error here. */
static mxArray* dynamics_result(Dynamics* d, int32_t status) {
    mxArray* out = mxCreateStructMatrix(1, 1, 12, (const char**)dynamics_outputs);
    mxArray* passes = mxCreateDoubleMatrix((size_t)d->instants, 1, mxREAL);
    size_t c;
    /* The library counts in int32 while the host expects doubles, and an int32 converts without
       loss. */
    for (c = 0; c < (size_t)d->instants; ++c) mxGetPr(passes)[c] = d->passes[c];
    set(out, "z", d->z);
    set(out, "dz", d->dz);
    set(out, "tilt", d->tilt);
    set(out, "twist", d->twist);
    set(out, "volt_ac", d->volt_ac);
    set(out, "volt_dc", d->volt_dc);
    set(out, "flowx", d->flowx);
    set(out, "flowy", d->flowy);
    set(out, "ions", d->ions);
    set(out, "surface", d->surface_out);
    set(out, "pass_counts", passes);
    set(out, "status", mxCreateDoubleScalar(status));
    /* From here on the arrays that served only as input are released. dc_offsets and surface_in
       are tested first because they may be NULL. */
    mxFree(d->passes);
    mxDestroyArray(d->times);
    mxDestroyArray(d->voltages);
    mxDestroyArray(d->ac);
    mxDestroyArray(d->drive_x);
    mxDestroyArray(d->drive_y);
    if (d->dc_offsets) mxDestroyArray(d->dc_offsets);
    if (d->surface_in) mxDestroyArray(d->surface_in);
    return out;
}

/* The leading arguments that lcd_dynamics_progress and lcd_dynamics_adaptive have in common, so
   their order is kept in one place. There is no comma at the end, so each call adds its own
   arguments after it. The macro uses its parameter with a dot, so it takes a Dynamics variable and
   not a pointer. Without species the two ion outputs are passed as NULL, though the empty arrays
   exist. */
#define DYNAMICS_ARGUMENTS(d)                                                                   \
    &d.nodes, &d.instants, mxGetPr(d.times), mxGetPr(d.voltages), mxGetPr(d.ac),                \
        &d.cell.thickness, d.cell.elastic, d.cell.viscosity, &d.flow, &d.flow_y,                \
        d.cell.dielectric, d.cell.flexo, d.cell.anchoring, d.cell.easy_tilt, d.cell.reserved,   \
        d.cell.wall_twist, mxGetPr(d.drive_x), mxGetPr(d.drive_y), &d.cell.species,             \
        d.cell.density, d.cell.mobility, d.cell.diffusion, d.cell.charge,                       \
        d.surface_in ? mxGetPr(d.surface_in) : NULL, mxGetPr(d.z), mxGetPr(d.dz),               \
        mxGetPr(d.tilt), mxGetPr(d.twist), mxGetPr(d.volt_ac), mxGetPr(d.volt_dc),              \
        mxGetPr(d.flowx), mxGetPr(d.flowy), d.cell.species ? mxGetPr(d.ions) : NULL,            \
        d.cell.species ? mxGetPr(d.surface_out) : NULL, &d.s.max_passes, &d.s.tolerance,        \
        &d.s.min_dt, &d.s.change_tolerance, &d.s.weight, d.passes

/* The progress callback: a function handle called as stop = progress(time, steps).
 * It runs trapped, so an error in it cannot unwind through the library; a
 * true result or an error cancels the run, and the error is raised once the
 * library has returned. */
typedef struct {
    const mxArray* handle; /* the host's function handle, or NULL */
    /* Set by progress_call when the handle raised an error; finish_watched turns it into the error
       the host sees. */
    mxArray* error;
    int64_t steps;         /* the step count the library reported last */
    int inside;            /* set while the host's handle runs */
    clock_t polled;        /* when the interpreter last had a chance to see Ctrl-C */
} Progress;

/* The callback the library runs during a watched call; a result other than 0 asks it to stop. user
   is the Progress of the call, which lives on the stack of the gateway function and so outlasts
   the library's use of it. The three outcomes, a stop, a trapped error and an interrupt, are told
   apart later by finish_watched. */
static int32_t progress_call(double time, int64_t steps, void* user) {
    Progress* p = (Progress*)user;
    mxArray *in[3], *out[1] = {NULL}, *error;
    int32_t stop = 0;
    /* Stored before anything else, so the count is right even if the handle stops the run, fails
       or is interrupted. */
    p->steps = steps;
    if (p->handle == NULL) {
        /* Without a handle, let the interpreter see a pending Ctrl-C about
         * ten times a second of computing (a call costs microseconds). */
        clock_t now = clock();
        /* clock counts processor time, so the interval is measured in computing and not in
           waiting. With CLOCKS_PER_SEC at 1000000, a poll is due after 100000 ticks. The callers
           set polled just before the run, so the first poll comes a tenth of a second into it. */
        if (now - p->polled >= CLOCKS_PER_SEC / 10) {
            /* A statement that assigns nothing, so the host's workspace
             * (ans included) stays as it was. */
            p->polled = now;
            p->inside = 1;
            /* An ordinary error of this statement would mean nothing for the run, so it is
               dropped. An interrupt leaves from inside the call and skips the next line, which
               keeps inside set. */
            error = mexEvalStringWithTrap("if false, end");
            p->inside = 0;
            if (error) mxDestroyArray(error);
        }
        return 0;
    }
    /* The cast drops const only because mexCallMATLABWithTrap takes plain pointers. The handle is
       the first argument of feval, so three inputs are passed for a function of two. */
    in[0] = (mxArray*)p->handle;
    in[1] = mxCreateDoubleScalar(time);
    in[2] = mxCreateDoubleScalar((double)steps);
    /* An interrupt (Ctrl-C) inside the interpreter is not trapped: it leaves
     * through the library, which then reports a refusal; `inside` stays set
     * and tells the two apart. */
    p->inside = 1;
    error = mexCallMATLABWithTrap(1, out, 3, in, "feval");
    p->inside = 0;
    /* Only the two scalars made here are destroyed. in[0] is the host's handle and remains the
       host's. They are released before the error test, so both outcomes free them on each call of
       a long run. */
    mxDestroyArray(in[1]);
    mxDestroyArray(in[2]);
    if (error != NULL) {
        /* Kept and not raised here, because raising it would jump out through the library's
           frames. The result 1 stops the run in the ordinary way instead. */
        p->error = error;
        return 1;
    }
    if (out[0] != NULL) {
        /* A handle that returns nothing useful, such as [] or a text, lets the run go on.
           Otherwise the first element decides: true or 2 stops, [0 1] does not, and NaN stops
           because it differs from 0. */
        if (!mxIsEmpty(out[0]) && (mxIsNumeric(out[0]) || mxIsLogical(out[0])) &&
            mxGetScalar(out[0]) != 0.0) {
            stop = 1;
        }
        mxDestroyArray(out[0]);
    }
    return stop;
}

/* The host's progress handle of a call, checked; NULL when none is given. */
static const mxArray* progress_handle(Args* a) {
    /* Checked here so that a wrong type is reported with the argument's name before the run and
       not by feval at the first callback. The array returned is the host's own and is only
       borrowed. */
    const mxArray* handle = field(a, "progress");
    if (handle != NULL && !mxIsClass(handle, "function_handle")) {
        fail("progress", "must be a function handle, stop = progress(time, steps), got a %s",
             mxGetClassName(handle));
    }
    return handle;
}

/* After a watched call: an interrupt that left through the library, or an
 * error of the host's handle, is raised (out released); otherwise the
 * accepted steps are added to out. */
static mxArray* finish_watched(mxArray* out, const Progress* p) {
    /* Tested first, because after an interrupt the library has merely reported a refusal and the
       arrays hold no finished result. out is destroyed before the error is raised, since the line
       that raises it does not come back. */
    if (p->inside) {
        mxDestroyArray(out);
        mexErrMsgIdAndTxt("norvane:interrupted", "%s: interrupted at step %lld; nothing "
                          "returned", g_entry, (long long)p->steps);
    }
    /* The field is added here and not in the lists of outputs, so the callers that share this
       function get it the same way. The count is the one from the last callback; it stays 0 if the
       callback was not run. */
    mxAddField(out, "steps");
    set(out, "steps", mxCreateDoubleScalar((double)p->steps));
    if (p->error != NULL) {
        /* MATLAB traps the error as an MException object, Octave as a struct
         * whose message is generic (nv_dynamics keeps the original one). */
        char message[512] = "the progress callback raised an error";
        mxArray* text = NULL;
        /* The lookup of the text depends on how the host represents the error. If neither form
           fits, or the text is not a character array, the general message set above remains.
           snprintf cuts a long one at 511 characters. */
        if (mxIsClass(p->error, "MException")) {
            text = mxGetProperty(p->error, 0, "message");
        } else if (mxIsStruct(p->error)) {
            text = mxGetField(p->error, 0, "message");
        }
        if (text != NULL && mxIsChar(text)) {
            char* s = mxArrayToString(text);
            if (s) {
                snprintf(message, sizeof message, "the progress callback raised: %s", s);
                mxFree(s);
            }
        }
        /* A failed callback discards the partial results, while a callback that merely asked to
           stop lets them through with the status and the step count. */
        mxDestroyArray(out);
        mexErrMsgIdAndTxt("norvane:progress", "%s: %s", g_entry, message);
    }
    return out;
}

static mxArray* call_adaptive(const mxArray* in) {
    Args a = {in, adaptive_fields};
    Dynamics d;
    Progress p = {NULL, NULL, 0, 0, 0};
    int64_t max_steps = 0;
    int32_t status;
    const mxArray* handle;

    {
        /* Checked before anything is built. */
        const mxArray* v = field(&a, "max_steps");
        /* Absent or empty keeps 0, which stands for the default work bound. */
        if (v != NULL) {
            double x;
            check_numeric(v, "max_steps", 0);
            if (mxGetNumberOfElements(v) != 1) {
                fail("max_steps", "must be a scalar (step budget, <= 0: the default work bound)");
            }
            x = mxGetPr(v)[0];
            /* The bound is 2^53, up to which a double holds each integer exactly, so the cast to
               int64 gives the number the host wrote. NaN fails the floor comparison and infinity
               fails the bound. Zero and negative values pass on purpose. */
            if (!(x == floor(x) && fabs(x) <= 9007199254740992.0)) {
                fail("max_steps", "must be an integer (step budget, <= 0: the default work bound), got %g", x);
            }
            max_steps = (int64_t)x;
        }
        handle = progress_handle(&a);
    }
    read_dynamics(&a, &d, 1);
    p.handle = handle;
    p.polled = clock();
    /* The callback always runs, to count the accepted steps. */
    status = lcd_dynamics_adaptive(DYNAMICS_ARGUMENTS(d), &max_steps, progress_call, &p,
                                   d.dc_offsets ? mxGetPr(d.dc_offsets) : NULL);
    /* dynamics_result uses up d and hands over the struct; finish_watched then either completes it
       with the step count or destroys it and raises an error. The order matters, since
       finish_watched needs something it can release. */
    return finish_watched(dynamics_result(&d, status), &p);
}

/* Step doubling through lcd_dynamics_progress: the same numbers as
 * lcd_dynamics, with the host's handle and Ctrl-C heard at every accepted
 * interval. */
static mxArray* call_dynamics(const mxArray* in) {
    Args a = {in, dynamics_fields};
    Dynamics d;
    Progress p = {NULL, NULL, 0, 0, 0};
    int32_t status;
    const mxArray* handle = progress_handle(&a);
    /* With 0 for adaptive, the bounds on the relative error and on the number of floor steps are
       not applied, and dc_offsets stays NULL. */
    read_dynamics(&a, &d, 0);
    p.handle = handle;
    p.polled = clock();
    status = lcd_dynamics_progress(DYNAMICS_ARGUMENTS(d), progress_call, &p);
    return finish_watched(dynamics_result(&d, status), &p);
}

/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* norvane_equilibrium and norvane_auto_integrator */

static const char* const equilibrium_fields[] = {
    "nodes", "voltage", "method", "start_given", "start_voltage", "step", "min_step", "settle",
    "settle_tolerance", "thickness", "elastic", "viscosity", "dielectric", "flexo", "anchoring",
    "easy_tilt", "wall_twist", "drive_x", "drive_y", "density", "mobility", "diffusion",
    "charge", "surface", "tilt", "twist", "flowx", "ions", "max_passes", "tolerance", "min_dt",
    "change_tolerance", "weight", NULL};

static const char* const equilibrium_outputs[] = {
    "tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy", "ions", "residual_history",
    "correction_history", "method", "source", "passes", "converged", "solves", "stalled_at",
    "settle_time", "relaxed_until", "last_change", "last_corrections",
    "undeformed_above_threshold", "note_tilts"};

/* The position is the library's code for the method. The first four can be asked for; the fifth
   occurs only in reports, for a run that used both. call_equilibrium therefore searches just four
   names but indexes the whole table with report.method. */
static const char* const method_names[] = {"auto", "continuation", "relaxation", "direct",
                                           "continuation+relaxation"};
static const char* const source_names[] = {"state", "dynamics", "relaxed"};

/* A scalar, or [] where the library reports NaN (not known, not reached). */
static mxArray* scalar_or_empty(double x) {
    return isnan(x) ? mxCreateDoubleMatrix(0, 0, mxREAL) : mxCreateDoubleScalar(x);
}

static mxArray* call_equilibrium(const mxArray* in) {
    Args a = {in, equilibrium_fields};
    Cell cell;
    Controls s;
    norvane_equilibrium_report report;
    int32_t nodes, method = -1, start_given, history_length, status;
    double voltage, step, min_step, settle_tolerance, drive_x, drive_y, start_voltage, settle;
    const double *twist_in, *flowx_in, *ions_in = NULL, *have_start_voltage, *have_settle;
    mxArray *tilt, *twist, *volt_ac, *volt_dc, *flowx, *flowy, *ions, *surface, *residual,
        *correction, *out, *notes;
    char name[32];
    size_t n, k;
    const mxArray* v;

    refuse_unknown_fields(&a);
    nodes = count_arg(&a, "nodes", 0, 0, 2, "grid nodes N");
    n = (size_t)nodes;
    voltage = scalar(&a, "voltage", 0, 0.0, " (AC rms voltage, V)");
    v = required(&a, "method", "auto, continuation, relaxation or direct");
    /* mxGetString returns non-zero when the text does not fit the 32 characters, so an overlong
       name is refused here and is not compared in a shortened form. */
    if (!mxIsChar(v) || mxGetString(v, name, sizeof name) != 0) {
        fail("method", "must be the name of a method (auto, continuation, relaxation, direct)");
    }
    for (k = 0; k < 4; ++k) {
        if (strcmp(name, method_names[k]) == 0) method = (int32_t)k;
    }
    if (method < 0) {
        fail("method", "must be auto, continuation, relaxation or direct, got '%s'", name);
    }
    start_given = flag(&a, "start_given", "whether tilt is the host's start");
    /* The pointer is fixed here and the value is stored on the next line; the library reads it
       much later. NULL tells the library that no start voltage was given, which a value of 0 V
       could not express. have_settle works in the same way. */
    have_start_voltage = field(&a, "start_voltage") ? &start_voltage : NULL;
    start_voltage = scalar(&a, "start_voltage", 1, 0.0, " (V)");
    step = scalar(&a, "step", 1, 0.025, " (largest ramp step, V)");
    if (!(step > 0.0)) fail("step", "must be > 0 (V), got %g", step);
    /* The default follows the step in use: the standard 0.025 V gives 0.025 / 256, about 9.8e-5 V,
       so a ramp step can be halved eight times before the limit is reached. */
    min_step = scalar(&a, "min_step", 1, step / 256.0, " (smallest ramp step, V)");
    if (!(min_step > 0.0)) fail("min_step", "must be > 0 (V), got %g", min_step);
    have_settle = field(&a, "settle") ? &settle : NULL;
    settle = scalar(&a, "settle", 1, 0.0, " (s)");
    if (have_settle && !(settle > 0.0)) fail("settle", "must be > 0 (s), got %g", settle);
    settle_tolerance = scalar(&a, "settle_tolerance", 1, 1e-6, " (rad)");
    if (!(settle_tolerance > 0.0)) {
        fail("settle_tolerance", "must be > 0 (rad), got %g", settle_tolerance);
    }
    drive_x = scalar(&a, "drive_x", 1, 0.0, " (Pa/m)");
    drive_y = scalar(&a, "drive_y", 1, 0.0, " (Pa/m)");
    read_cell(&a, &cell);
    /* Read as not advancing, because a relaxation may or may not follow, depending on the method.
       A min_dt of 0 is thus let through here and is reported only if the library refuses the call. */
    read_controls(&a, &s, 0, " (whole/half step comparison bound)");
    check_size("nodes", (double)n * (cell.species + 1.0));
    /* History rows hold the solves with the pass limit raised NORVANE_PASS_GROWTH-fold,
     * up to a length a host session can hold (a solve of more passes than that
     * would run for hours; its rows are cut there). */
    history_length = s.max_passes > 10000000 / NORVANE_PASS_GROWTH
                         ? 10000000
                         : NORVANE_PASS_GROWTH * s.max_passes;
    (void)vector(&a, "tilt", n, 0, "starting tilt, rad, one per node");
    twist_in = vector(&a, "twist", n, 1, "starting twist, rad, one per node");
    flowx_in = vector(&a, "flowx", n, 1, "starting vx, m/s, one per node");
    v = field(&a, "ions");
    if (v != NULL) {
        if (cell.species == 0) fail("ions", "is given without 'density' (no ion species)");
        check_numeric(v, "ions", 0);
        if (!(mxGetNumberOfDimensions(v) == 2 && mxGetM(v) == n &&
              mxGetN(v) == (size_t)cell.species)) {
            fail("ions", "must be %zux%d (nodes x species, C/m^3), got a %zux%zu array", n,
                 cell.species, (size_t)mxGetM(v), (size_t)mxGetN(v));
        }
        check_finite(v, "ions", "");
        ions_in = mxGetPr(v);
    }

    /* All arguments are valid from here on: build the outputs. */
    tilt = profile(&a, "tilt", n, 1, NULL, "starting tilt, rad");
    twist = mxCreateDoubleMatrix(n, 1, mxREAL);
    /* The last node takes f = 1 directly, so it gets exactly wall_twist[1]; a product with the
       rounded 1 / (n - 1) could miss it slightly. With n = 3 the weights are 0, 0.5 and 1, so
       walls at 0 and 1.2 rad give 0, 0.6 and 1.2. nodes is at least 2, so the division is sound. */
    for (k = 0; k < n; ++k) {
        /* Default: the uniform rotation between the wall azimuths. */
        double f = k + 1 == n ? 1.0 : (double)k * (1.0 / (double)(n - 1));
        mxGetPr(twist)[k] = twist_in ? twist_in[k]
                                     : cell.wall_twist[0] * (1.0 - f) + cell.wall_twist[1] * f;
    }
    volt_ac = mxCreateDoubleMatrix(n, 1, mxREAL);
    volt_dc = mxCreateDoubleMatrix(n, 1, mxREAL);
    flowx = mxCreateDoubleMatrix(n, 1, mxREAL);
    flowy = mxCreateDoubleMatrix(n, 1, mxREAL);
    ions = mxCreateDoubleMatrix(n, (size_t)cell.species, mxREAL);
    surface = surface_or_zeros(&cell);
    residual = mxCreateDoubleMatrix((size_t)history_length, 2, mxREAL);
    correction = mxCreateDoubleMatrix((size_t)history_length, 2, mxREAL);

    status = norvane_equilibrium(
        &nodes, &voltage, &method, &start_given, have_start_voltage, &step, &min_step,
        have_settle, &settle_tolerance, &cell.thickness, cell.elastic, cell.viscosity,
        cell.dielectric, cell.flexo, cell.anchoring, cell.easy_tilt, cell.reserved,
        cell.wall_twist, &drive_x, &drive_y, &cell.species, cell.density, cell.mobility,
        cell.diffusion, cell.charge, surface ? mxGetPr(surface) : NULL, flowx_in, ions_in,
        mxGetPr(tilt), mxGetPr(twist), mxGetPr(volt_ac), mxGetPr(volt_dc), mxGetPr(flowx),
        mxGetPr(flowy), cell.species ? mxGetPr(ions) : NULL, &s.max_passes, &s.tolerance,
        &s.min_dt, &s.change_tolerance, &s.weight, &history_length, mxGetPr(residual),
        mxGetPr(correction), &report);
    if (surface) mxDestroyArray(surface);
    /* The arrays are released before an error is raised, because no result struct owns them yet. A
       min_dt that is not positive is named as the cause; the general message covers the rest. */
    if (status != NORVANE_DONE) {
        mxArray* made[] = {tilt, twist, volt_ac, volt_dc, flowx, flowy, ions, residual,
                           correction};
        for (k = 0; k < sizeof made / sizeof made[0]; ++k) mxDestroyArray(made[k]);
        if (!(s.min_dt > 0.0)) {
            fail("min_dt", "must be > 0 (s) for a relaxation (step doubling splits steps "
                 "down to it), got %g", s.min_dt);
        }
        mexErrMsgIdAndTxt("norvane:refused", "%s: norvane_equilibrium refused the call "
                          "(memory exhaustion)", g_entry);
    }
    out = mxCreateStructMatrix(1, 1, 21, (const char**)equilibrium_outputs);
    set(out, "tilt", tilt);
    set(out, "twist", twist);
    set(out, "volt_ac", volt_ac);
    set(out, "volt_dc", volt_dc);
    set(out, "flowx", flowx);
    set(out, "flowy", flowy);
    set(out, "ions", ions);
    set(out, "residual_history", residual);
    set(out, "correction_history", correction);
    set(out, "method", mxCreateString(method_names[report.method]));
    set(out, "source", mxCreateString(source_names[report.source]));
    set(out, "passes", mxCreateDoubleScalar(report.passes));
    set(out, "converged", report.converged < 0 ? mxCreateLogicalMatrix(0, 0)
                                               : mxCreateLogicalScalar(report.converged != 0));
    set(out, "solves", mxCreateDoubleScalar((double)report.solves));
    set(out, "stalled_at", scalar_or_empty(report.stalled_at));
    set(out, "settle_time", scalar_or_empty(report.settle_time));
    set(out, "relaxed_until", scalar_or_empty(report.relaxed_until));
    set(out, "last_change", scalar_or_empty(report.last_change));
    /* Becomes empty only when both values are NaN. If one is known, the pair is returned with NaN
       in the other place. */
    if (isnan(report.last_corrections[0]) && isnan(report.last_corrections[1])) {
        set(out, "last_corrections", mxCreateDoubleMatrix(0, 0, mxREAL));
    } else {
        mxArray* last = mxCreateDoubleMatrix(1, 2, mxREAL);
        mxGetPr(last)[0] = report.last_corrections[0];
        mxGetPr(last)[1] = report.last_corrections[1];
        set(out, "last_corrections", last);
    }
    set(out, "undeformed_above_threshold",
        mxCreateLogicalScalar(report.undeformed_above_threshold != 0));
    /* One row per profile: the tilt at z = 0 and at z = d. */
    notes = mxCreateDoubleMatrix((size_t)report.note_count, 2, mxREAL);
    /* The report stores the pairs one after the other, while the host stores columns. With 2
       notes, the values a0, ad, b0, bd go to elements 0, 2, 1, 3, which reads as the rows a0, ad
       and b0, bd. */
    for (k = 0; k < (size_t)report.note_count; ++k) {
        mxGetPr(notes)[k] = report.note_tilts[2 * k];
        mxGetPr(notes)[k + (size_t)report.note_count] = report.note_tilts[2 * k + 1];
    }
    set(out, "note_tilts", notes);
    return out;
}

static const char* const integrator_fields[] = {"wall_twist", "flow", "ac_flags",
                                                "dc_offsets", NULL};

static mxArray* call_auto_integrator(const mxArray* in) {
    Args a = {in, integrator_fields};
    double wall_twist[2] = {0.0, 0.0};
    const mxArray* flags;
    mxArray *ac, *offsets;
    int32_t flow, instants, choice;
    size_t m;
    refuse_unknown_fields(&a);
    /* An absent wall_twist means an untwisted cell, from the zeros above. */
    if (field(&a, "wall_twist") != NULL) {
        copy(wall_twist, vector(&a, "wall_twist", 2, 0, "rad at z = 0 and z = d"), 2);
    }
    flow = flag(&a, "flow", "the flow equations are solved");
    flags = required(&a, "ac_flags", "one flag per instant");
    check_numeric(flags, "ac_flags", 1);
    m = mxGetNumberOfElements(flags);
    /* The number of instants is taken from the flags themselves, so per_instant below finds as
       many values as it expects. The lower bound is a second guard, since required already treats
       an empty array as missing. */
    if (m < 1 || (double)m > INT32_LIMIT) {
        fail("ac_flags", "must hold between 1 and 2147483647 flags (one per instant), got %zu", m);
    }
    instants = (int32_t)m;
    ac = mxCreateDoubleMatrix(m, 1, mxREAL);
    offsets = mxCreateDoubleMatrix(m, 1, mxREAL);
    per_instant(&a, "ac_flags", m, mxGetPr(ac), 1, "AC/DC/open flag per instant");
    /* Without offsets the matrix keeps its zeros. The library thus gets an array in either case,
       unlike in call_adaptive, where NULL stands for none. */
    per_instant(&a, "dc_offsets", m, mxGetPr(offsets), 0, "V per instant");
    choice = norvane_auto_integrator(wall_twist, &flow, &instants, mxGetPr(ac), mxGetPr(offsets));
    mxDestroyArray(ac);
    mxDestroyArray(offsets);
    /* Only the code for step doubling is tested; a different choice is named adaptive. */
    return mxCreateString(choice == NORVANE_INTEGRATOR_STEP_DOUBLING ? "step-doubling"
                                                                     : "adaptive");
}

static const char* const scales_fields[] = {
    "nodes", "thickness", "elastic", "viscosity", "dielectric", "flexo", "anchoring",
    "easy_tilt", "wall_twist", "density", "mobility", "diffusion", "charge", "surface", NULL};
static const char* const scales_outputs[] = {"threshold", "relaxation_time"};

/* The cell's threshold and decay time (norvane_cell_scales); the fields of the
 * cell's other entry points are taken, the ion and flexoelectric ones unread. */
static mxArray* call_cell_scales(const mxArray* in) {
    Args a = {in, scales_fields};
    Cell cell;
    int32_t nodes;
    double threshold = 0.0, tau = 0.0;
    mxArray* out;
    refuse_unknown_fields(&a);
    nodes = count_arg(&a, "nodes", 0, 0, 2, "grid nodes N");
    /* The cell is read with the full set of checks, so a wrong ion array is refused here as well,
       although its values are not passed on. */
    read_cell(&a, &cell);
    norvane_cell_scales(&nodes, &cell.thickness, cell.elastic, cell.viscosity, cell.dielectric,
                        cell.anchoring, cell.easy_tilt, cell.wall_twist, &threshold, &tau);
    out = mxCreateStructMatrix(1, 1, 2, (const char**)scales_outputs);
    set(out, "threshold", mxCreateDoubleScalar(threshold));
    set(out, "relaxation_time", mxCreateDoubleScalar(tau));
    return out;
}

/* ------------------------------------------------------------------------ */
/* The model handle: options by name (norvane_set_*), one equilibrium or run. */

static const char* const model_outputs[] = {
    "status", "message", "z", "dz", "tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy",
    "pass_counts", "steps", "reached", "ions", "surface_ions",
    "x", "z_stack", "director", "potential", "energy"};
/* call_model walks model_outputs by position: 4 to 9 are matrices of nodes by instants and 13 to
   19 are flat columns. A name inserted in the middle shifts these ranges, so the loops there and
   this count have to be adjusted with the list. */
enum { MODEL_OUTPUTS = 20 };

/* Whether an option's value follows from a count (set those first: setting a
 * count resets the arrays that follow it). */
static int is_count_option(const char* name) {
    return strcmp(name, "nodes") == 0 || strcmp(name, "species") == 0 ||
           strcmp(name, "instants") == 0 || strcmp(name, "columns") == 0 ||
           strcmp(name, "layers_below") == 0 || strcmp(name, "layers_above") == 0 ||
           strcmp(name, "electrodes") == 0;
}

/* A result as an N x M' matrix (column c = instant c), or n x 1 for a vector. */
static mxArray* model_result(norvane_model* h, const char* name, size_t rows) {
    int64_t count = 0;
    size_t cols;
    mxArray* out;
    norvane_result_count(h, name, &count);
    /* The number of columns follows from the total: 300 values with 100 rows give 3 instants. The
       tests avoid a division by zero and give no columns when there is no result. rows has to
       divide the count, since the line below writes count values into rows * cols places. Passing
       the count itself as rows gives a single column. */
    cols = rows > 0 && count > 0 ? (size_t)count / rows : 0;
    out = mxCreateDoubleMatrix(rows, cols, mxREAL);
    if (count > 0) norvane_get_result(h, name, mxGetPr(out), count);
    return out;
}

/* args.options: a struct of option values by name (numbers: scalars for
 * double and int options, the elements of an array option in order);
 * args.call: 'equilibrium' (norvane_solve_equilibrium) or 'run'
 * (norvane_run). Every value is checked before the handle is made, so that
 * an error never leaves it behind; a refusal of the library comes back as
 * the error 'norvane:refused' with the handle's message. */
/* Checks every option value of args.options (names of the library's list,
 * real doubles, scalars for double and int options, integers for int ones)
 * before any handle exists, so that an error never leaves one behind. */
static const mxArray* checked_options(const mxArray* in) {
    /* Read with mxGetField directly because call_model passes no list of known fields. The result
       is borrowed from the host's struct and stays valid while the handle is in use. */
    const mxArray* options = mxGetField(in, 0, "options");
    int f, count;
    if (options == NULL || !mxIsStruct(options) || mxGetNumberOfElements(options) != 1) {
        fail("options", "must be a scalar struct of option values by name");
    }
    count = mxGetNumberOfFields(options);
    for (f = 0; f < count; ++f) {
        const char* name = mxGetFieldNameByNumber(options, f);
        const mxArray* v = mxGetFieldByNumber(options, 0, f);
        /* The library's own list decides which names exist, so a new option needs no change here.
           NULL means an unknown name, and the type found steers the checks below. */
        const char* type = norvane_option_text(name, "type");
        if (type == NULL) fail(name, "is not an option of the library (misspelt?)");
        if (v == NULL || !(mxIsDouble(v) || mxIsLogical(v)) || mxIsComplex(v) || mxIsSparse(v)) {
            fail(name, "must be a real double array");
        }
        if (strcmp(type, "array") != 0 && mxGetNumberOfElements(v) != 1) {
            fail(name, "must be a scalar (a %s option), got %zu values", type,
                 (size_t)mxGetNumberOfElements(v));
        }
        /* set_options passes arrays on as a pointer to doubles, which a logical array does not
           have. Scalar options may be logical, as element converts them. */
        if (strcmp(type, "array") == 0 && mxIsLogical(v)) fail(name, "must be a double array");
        if (strcmp(type, "int") == 0) {
            double x = element(v, 0);
            /* The bound lies just under 2^63, about 9.223e18, so the later cast to int64 is
               defined. NaN and infinity are refused as well. */
            if (!(x == floor(x) && fabs(x) < 9.2e18)) fail(name, "must be an integer, got %g", x);
        }
    }
    return options;
}

/* Sets the checked options on the handle, the counts first (setting a count
 * resets the arrays that follow it); the first refusal's status. */
static int32_t set_options(norvane_model* h, const mxArray* options) {
    int32_t status = NORVANE_DONE;
    int f, pass, count = mxGetNumberOfFields(options);
    /* Two rounds over the same fields: the first sets only the counts, the second only the rest.
       If the host lists tilt before nodes, nodes is still set first, so it cannot reset the tilt
       afterwards. Both loops end at the first status other than NORVANE_DONE, which leaves the
       library's message for that refusal in place. */
    for (pass = 0; pass < 2 && status == NORVANE_DONE; ++pass) {
        for (f = 0; f < count && status == NORVANE_DONE; ++f) {
            const char* name = mxGetFieldNameByNumber(options, f);
            const mxArray* v = mxGetFieldByNumber(options, 0, f);
            const char* type = norvane_option_text(name, "type");
            if (is_count_option(name) != (pass == 0)) continue;
            if (strcmp(type, "double") == 0) {
                status = norvane_set_double(h, name, element(v, 0));
            } else if (strcmp(type, "int") == 0) {
                /* The cast is exact: checked_options has made sure the value is an integer within
                   range. */
                status = norvane_set_int(h, name, (int64_t)element(v, 0));
            } else {
                status = norvane_set_array(h, name, mxGetPr(v),
                                           (int64_t)mxGetNumberOfElements(v));
            }
        }
    }
    return status;
}

static mxArray* call_model(const mxArray* in) {
    const mxArray* options;
    const mxArray* which = mxGetField(in, 0, "call");
    char call[16] = {0};
    char message[640] = {0};
    int f, run;
    int32_t status;
    norvane_model* h;
    mxArray* out;
    size_t n;
    int64_t value = 0;
    /* A text longer than 15 characters makes mxGetString report failure, so it is refused without
       a comparison. The field has to be present, since there is no default action. */
    if (which == NULL || !mxIsChar(which) || mxGetString(which, call, sizeof call) != 0 ||
        (strcmp(call, "equilibrium") != 0 && strcmp(call, "run") != 0)) {
        fail("call", "must be 'equilibrium' or 'run'");
    }
    run = strcmp(call, "run") == 0;
    options = checked_options(in);
    h = norvane_model_create();
    if (h == NULL) mexErrMsgIdAndTxt("norvane:memory", "norvane_model: out of memory");
    status = set_options(h, options);
    if (status == NORVANE_DONE) status = run ? norvane_run(h) : norvane_solve_equilibrium(h);
    /* Copied while the handle still exists, because the error below is raised after the handle has
       been freed. */
    snprintf(message, sizeof message, "%s", norvane_message(h));
    /* Status codes from NORVANE_UNKNOWN_OPTION upwards are treated as refusals and raised. Lower
       ones come back with the results, and the host reads status and message to see how the call
       ended. */
    if (status >= NORVANE_UNKNOWN_OPTION) {
        norvane_model_free(h);
        mexErrMsgIdAndTxt("norvane:refused", "%s: %s", g_entry, message);
    }
    norvane_result_count(h, "z", &value);
    /* The length of z is the number of nodes, which model_result needs to cut the flat results
       into columns. */
    n = (size_t)value;
    out = mxCreateStructMatrix(1, 1, MODEL_OUTPUTS, (const char**)model_outputs);
    set(out, "status", mxCreateDoubleScalar((double)status));
    set(out, "message", mxCreateString(message));
    set(out, "z", model_result(h, "z", n));
    set(out, "dz", model_result(h, "dz", n));
    /* Positions 4 to 9 are the profiles from tilt to flowy, returned with one column per instant. */
    for (f = 4; f < 10; ++f) set(out, model_outputs[f], model_result(h, model_outputs[f], n));
    for (f = 13; f < MODEL_OUTPUTS; ++f) {  /* flat, as the header lays them out */
        int64_t length = 0;
        norvane_result_count(h, model_outputs[f], &length);
        set(out, model_outputs[f], model_result(h, model_outputs[f], (size_t)length));
    }
    {
        int64_t m = 0, k, steps = 0, reached = 0;
        mxArray* passes;
        norvane_result_count(h, "pass_counts", &m);
        passes = mxCreateDoubleMatrix((size_t)m, 1, mxREAL);
        if (m > 0) {
            /* The library fills int64 values, so they go through a buffer of that type and are
               then converted for the host. The buffer is made only when there is something to
               fetch. */
            int64_t* counts = (int64_t*)mxMalloc((size_t)m * sizeof(int64_t));
            norvane_get_result_int(h, "pass_counts", counts, m);
            for (k = 0; k < m; ++k) mxGetPr(passes)[k] = (double)counts[k];
            mxFree(counts);
        }
        norvane_get_result_int(h, "steps", &steps, 1);
        norvane_get_result_int(h, "instants_reached", &reached, 1);
        set(out, "pass_counts", passes);
        set(out, "steps", mxCreateDoubleScalar((double)steps));
        set(out, "reached", mxCreateDoubleScalar((double)reached));
    }
    /* The results have been copied into the host's arrays by now, so the handle can go. The host
       does not release it by itself, since it was not made with an mx function. */
    norvane_model_free(h);
    return out;
}

/* The equilibrium branch in the voltage (norvane_trace_branch): the cell of
 * args.options on a handle, traced from args.v_start (V, default 0) to
 * args.v_end (V), with every state at args.voltages (V, may be empty); the
 * host's args.progress, when given, is called as stop = progress(voltage,
 * points) after every accepted point. Everything is checked before the
 * handle and the branch exist; they are released before any error is
 * raised, a refusal of the library ('norvane:refused', with the handle's
 * message), an unconverged start ('norvane:unconverged') or an error of the
 * progress handle. */
static const char* const branch_fields[] = {"options", "v_start", "v_end", "voltages",
                                            "progress", NULL};
/* These names are used both to query the library and as field names of the result, so they have to
   match the library's spelling. The count is taken by sizeof, so a name can be added without
   changing a number elsewhere. */
static const char* const branch_arrays[] = {
    "voltage", "arclength", "tangent_voltage", "stable", "segment", "tilt", "twist", "volt_ac",
    "turn_voltage", "turn_maximum", "turn_tilt", "turn_twist", "state_voltage", "state_index",
    "state_stable", "state_segment", "state_correction", "state_tilt", "state_twist",
    "state_volt_ac"};
#define BRANCH_ARRAYS ((int)(sizeof branch_arrays / sizeof branch_arrays[0]))
static const char* const branch_report[] = {
    "status", "message", "points", "turns", "states", "switch_up", "switch_down", "v_reached",
    "reached_end", "stopped", "returned", "jacobians"};
#define BRANCH_REPORT ((int)(sizeof branch_report / sizeof branch_report[0]))

/* The library objects h and branch are not known to the host's memory management, so each way out
   after their creation frees them first. For that reason the argument checks come before, and
   errors after it are raised only once both have been released. */
static mxArray* call_branch(const mxArray* in) {
    Args a = {in, branch_fields};
    Progress p = {NULL, NULL, 0, 0, 0};
    const mxArray* options;
    const mxArray* asked;
    const char* names[BRANCH_REPORT + BRANCH_ARRAYS];
    char message[640] = {0};
    double v_start, v_end;
    size_t count = 0;
    int32_t status;
    int k;
    norvane_model* h;
    norvane_branch* branch;
    norvane_branch_report report;
    mxArray* out;
    refuse_unknown_fields(&a);
    options = checked_options(in);
    v_start = scalar(&a, "v_start", 1, 0.0, " (V)");
    v_end = scalar(&a, "v_end", 0, 0.0, " (V)");
    asked = field(&a, "voltages");
    if (asked != NULL) {
        check_numeric(asked, "voltages", 0);
        check_finite(asked, "voltages", " (V)");
        count = mxGetNumberOfElements(asked);
    }
    p.handle = progress_handle(&a);
    p.polled = clock();
    h = norvane_model_create();
    branch = norvane_branch_create();
    if (h == NULL || branch == NULL) {
        norvane_branch_free(branch);
        norvane_model_free(h);
        mexErrMsgIdAndTxt("norvane:memory", "%s: out of memory", g_entry);
    }
    status = set_options(h, options);
    /* The callback always runs, to count the points and to hear Ctrl-C. */
    if (status == NORVANE_DONE) status = norvane_set_progress(h, progress_call, &p);
    /* Cleared first because the trace is skipped when setting the options has failed. */
    memset(&report, 0, sizeof report);
    if (status == NORVANE_DONE) {
        /* Without asked voltages NULL is passed with a count of 0, so mxGetPr is not called on an
           absent array. */
        status = norvane_trace_branch(h, v_start, v_end, count ? mxGetPr(asked) : NULL,
                                      (int64_t)count, branch, &report);
    }
    snprintf(message, sizeof message, "%s", norvane_message(h));
    if (status != NORVANE_DONE) {
        norvane_branch_free(branch);
        norvane_model_free(h);
        /* An error or interrupt of the callback can also end in a refusal, and the host should
           then see that cause and not the library's message. The empty struct only gives
           finish_watched something to destroy; in these two cases it raises an error and does not
           return. */
        if (p.error != NULL || p.inside) return finish_watched(mxCreateStructMatrix(1, 1, 0, NULL), &p);
        if (status == NORVANE_UNCONVERGED) {
            mexErrMsgIdAndTxt("norvane:unconverged", "%s: %s", g_entry, message);
        }
        mexErrMsgIdAndTxt("norvane:refused", "%s: %s", g_entry, message);
    }
    /* Joins the two lists into one set of field names, report values first. The array holds just
       the pointers to the constant names. */
    for (k = 0; k < BRANCH_REPORT; ++k) names[k] = branch_report[k];
    for (k = 0; k < BRANCH_ARRAYS; ++k) names[BRANCH_REPORT + k] = branch_arrays[k];
    out = mxCreateStructMatrix(1, 1, BRANCH_REPORT + BRANCH_ARRAYS, names);
    set(out, "status", mxCreateDoubleScalar((double)status));
    set(out, "message", mxCreateString(message));
    set(out, "points", mxCreateDoubleScalar((double)report.points));
    set(out, "turns", mxCreateDoubleScalar((double)report.turns));
    set(out, "states", mxCreateDoubleScalar((double)report.states));
    set(out, "switch_up", mxCreateDoubleScalar(report.switch_up));
    set(out, "switch_down", mxCreateDoubleScalar(report.switch_down));
    set(out, "v_reached", mxCreateDoubleScalar(report.v_reached));
    set(out, "reached_end", mxCreateDoubleScalar((double)report.reached_end));
    set(out, "stopped", mxCreateDoubleScalar((double)report.stopped));
    set(out, "returned", mxCreateDoubleScalar((double)report.returned));
    set(out, "jacobians", mxCreateDoubleScalar((double)report.jacobians));
    /* Each array comes back as one flat column of the length the library gives. For an empty one,
       such as the turns of a branch without any, the host gets a 0 x 1 matrix. */
    for (k = 0; k < BRANCH_ARRAYS; ++k) {
        int64_t length = 0;
        mxArray* v;
        norvane_branch_count(branch, branch_arrays[k], &length);
        v = mxCreateDoubleMatrix((size_t)length, 1, mxREAL);
        if (length > 0) norvane_branch_get(branch, branch_arrays[k], mxGetPr(v), length);
        set(out, branch_arrays[k], v);
    }
    norvane_branch_free(branch);
    norvane_model_free(h);
    /* A callback error can also be pending when the trace itself ended normally, so the result
       passes through finish_watched here too. Its steps field then holds the point count of the
       last callback. */
    return finish_watched(out, &p);
}

/* The equilibrium paths on a handle (norvane_model_equilibrium): the cell,
 * the target drive (instant 0) and the starting profiles of args.options;
 * args.method (0 auto ... 3 direct), args.start_given, args.start_drive
 * ([] or voltage V, field x and y V/m), args.step, args.min_step (V),
 * args.settle ([] or s), args.settle_tolerance (rad). Ctrl-C is heard during
 * a relaxation run. Returns the results of the instant and the report; a
 * refusal is the error 'norvane:refused' with the handle's message. */
static const char* const path_fields[] = {"options", "method", "start_given", "start_drive",
                                          "step", "min_step", "settle", "settle_tolerance",
                                          NULL};
static const char* const path_outputs[] = {
    "status", "message", "z", "dz", "tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy",
    "ions", "pass_counts", "method", "passes", "converged", "solves", "stalled_at",
    "stalled_field", "settle_time", "relaxed_until", "last_change"};
/* Taken from the list itself. The loop over positions 2 to 9 below still depends on the order of
   its names. */
#define PATH_OUTPUTS ((int)(sizeof path_outputs / sizeof path_outputs[0]))

/* Differs from call_equilibrium in that the cell and the starting profiles come as options on a
   handle, and the method as a number. The Progress has no host handle here, since path_fields does
   not offer one; the callback then serves only the step count and Ctrl-C. */
static mxArray* call_model_equilibrium(const mxArray* in) {
    Args a = {in, path_fields};
    Progress p = {NULL, NULL, 0, 0, 0};
    const mxArray* options;
    const mxArray* drive;
    const mxArray* horizon;
    char message[640] = {0};
    double start_drive[3] = {0.0, 0.0, 0.0}, settle = 0.0, step, min_step, settle_tolerance;
    int32_t method, start_given, status;
    int64_t value = 0;
    size_t n, k;
    norvane_model* h;
    norvane_equilibrium_report report;
    mxArray* out;
    mxArray* stalled;
    double stalled_field[2] = {0.0, 0.0};
    refuse_unknown_fields(&a);
    options = checked_options(in);
    method = count_arg(&a, "method", 0, 0.0, 0.0, "0 auto, 1 continuation, 2 relaxation, 3 direct");
    /* Takes any non-zero number as yes, whereas flag would accept only 0 and 1. */
    start_given = scalar(&a, "start_given", 1, 0.0, "") != 0.0;
    drive = field(&a, "start_drive");
    if (drive != NULL) {
        check_numeric(drive, "start_drive", 0);
        if (mxGetNumberOfElements(drive) != 3) {
            fail("start_drive", "must hold 3 values (V, V/m, V/m), got %zu",
                 (size_t)mxGetNumberOfElements(drive));
        }
        check_finite(drive, "start_drive", " (V, V/m, V/m)");
        /* Copied into a local array, and drive remains as the sign that the field was given: NULL
           is passed on when it was not, so the zeros here are not mistaken for a start at 0 V. */
        for (k = 0; k < 3; ++k) start_drive[k] = mxGetPr(drive)[k];
    }
    step = scalar(&a, "step", 0, 0.0, " (V)");
    min_step = scalar(&a, "min_step", 0, 0.0, " (V)");
    horizon = field(&a, "settle");
    /* horizon plays the same part for the settling time. scalar is called without a default,
       because the field is known to be there and its value only has to be checked. */
    if (horizon != NULL) settle = scalar(&a, "settle", 0, 0.0, " (s)");
    settle_tolerance = scalar(&a, "settle_tolerance", 0, 0.0, " (rad)");
    p.polled = clock();
    h = norvane_model_create();
    if (h == NULL) mexErrMsgIdAndTxt("norvane:memory", "%s: out of memory", g_entry);
    status = set_options(h, options);
    if (status == NORVANE_DONE) status = norvane_set_progress(h, progress_call, &p);
    memset(&report, 0, sizeof report);
    if (status == NORVANE_DONE) {
        status = norvane_model_equilibrium(h, method, start_given, drive ? start_drive : NULL, step,
                                           min_step, horizon ? &settle : NULL, settle_tolerance,
                                           &report, stalled_field);
    }
    snprintf(message, sizeof message, "%s", norvane_message(h));
    /* An unconverged solve still returns its results, with the status and converged to show it;
       call_branch, by contrast, raises an error for that status. */
    if (status != NORVANE_DONE && status != NORVANE_UNCONVERGED) {
        norvane_model_free(h);
        /* Only the interrupt has to be told apart from a refusal. p.error cannot be set, because
           progress_call stores it only when a handle is present. */
        if (p.inside) return finish_watched(mxCreateStructMatrix(1, 1, 0, NULL), &p);
        mexErrMsgIdAndTxt("norvane:refused", "%s: %s", g_entry, message);
    }
    norvane_result_count(h, "z", &value);
    n = (size_t)value;
    out = mxCreateStructMatrix(1, 1, PATH_OUTPUTS, (const char**)path_outputs);
    set(out, "status", mxCreateDoubleScalar((double)status));
    set(out, "message", mxCreateString(message));
    /* Positions 2 to 9, from z to flowy, are cut into columns of n nodes. ions follows separately
       as a flat column. */
    for (k = 2; k < 10; ++k) set(out, path_outputs[k], model_result(h, path_outputs[k], n));
    {
        int64_t length = 0, passes = 0;
        norvane_result_count(h, "ions", &length);
        set(out, "ions", model_result(h, "ions", (size_t)length));
        /* Asks for a single value, the count of the one instant solved here. */
        norvane_get_result_int(h, "pass_counts", &passes, 1);
        set(out, "pass_counts", mxCreateDoubleScalar((double)passes));
    }
    set(out, "method", mxCreateString(method_names[report.method]));
    set(out, "passes", mxCreateDoubleScalar(report.passes));
    set(out, "converged", mxCreateLogicalScalar(report.converged == 1));
    set(out, "solves", mxCreateDoubleScalar((double)report.solves));
    set(out, "stalled_at", scalar_or_empty(report.stalled_at));
    stalled = mxCreateDoubleMatrix(1, 2, mxREAL);
    /* Both components stay 0 if the library does not write them, unlike stalled_at, which becomes
       empty when it is not known. */
    mxGetPr(stalled)[0] = stalled_field[0];
    mxGetPr(stalled)[1] = stalled_field[1];
    set(out, "stalled_field", stalled);
    set(out, "settle_time", scalar_or_empty(report.settle_time));
    set(out, "relaxed_until", scalar_or_empty(report.relaxed_until));
    set(out, "last_change", scalar_or_empty(report.last_change));
    norvane_model_free(h);
    return finish_watched(out, &p);
}

/* One option of the library's list: its unit, count text and bounds. */
static mxArray* call_option(const mxArray* in) {
    static const char* const fields[] = {"unit", "count", "lower", "upper", "lower_open",
                                         "upper_open", "default"};
    char name[64] = {0};
    mxArray* out;
    int k;
    /* The argument is the text itself and not a struct. The type query serves only as a test that
       the name exists, so the queries below are made for a known option. */
    if (!mxIsChar(in) || mxGetString(in, name, sizeof name) != 0 ||
        norvane_option_text(name, "type") == NULL) {
        fail("name", "must name an option of the library");
    }
    out = mxCreateStructMatrix(1, 1, 7, (const char**)fields);
    set(out, "unit", mxCreateString(norvane_option_text(name, "unit")));
    set(out, "count", mxCreateString(norvane_option_text(name, "count")));
    /* From position 2 on, the field names are also the keys of the numeric queries, so one list
       serves both. The order matters: unit and count, the two texts, have to stay in front. */
    for (k = 2; k < 7; ++k) {
        double x = 0.0;
        norvane_option_number(name, fields[k], &x);
        set(out, fields[k], mxCreateDoubleScalar(x));
    }
    return out;
}

/* Chooses the entry point by the first argument. Each branch sets g_entry before it checks the
   other arguments, so that messages from fail and the usage errors name the right one. The host
   keeps the module loaded between calls, and with it the static g_entry, so it is set back at the
   start. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    char command[64];
    g_entry = "norvane_mex";
    if (nrhs < 1 || !mxIsChar(prhs[0]) || mxGetString(prhs[0], command, sizeof command) != 0) {
        mexErrMsgIdAndTxt("norvane:usage",
                          "the first argument must name an entry point "
                          "('lcd_state', 'lcd_dynamics', 'lcd_dynamics_adaptive', 'equilibrium', "
                          "'auto_integrator', 'cell_scales', 'model', 'branch', 'option') or be "
                          "'entry_points' or 'version'");
    }
    /* No output at all is allowed: a MEX function may set plhs[0] even when nlhs is 0, and the
       host then shows it as ans. */
    if (nlhs > 1) mexErrMsgIdAndTxt("norvane:usage", "one output only");
    if (strcmp(command, "version") == 0) {
        plhs[0] = mxCreateString(NORVANE_VERSION);
        return;
    }
    if (strcmp(command, "entry_points") == 0) {
        const char* names[3] = {"lcd_state", "lcd_dynamics", "lcd_dynamics_adaptive"};
        int k, count = 3;
        plhs[0] = mxCreateCellMatrix(1, (size_t)count);
        for (k = 0; k < count; ++k) mxSetCell(plhs[0], k, mxCreateString(names[k]));
        return;
    }
    if (strcmp(command, "branch") == 0) {
        g_entry = "norvane_trace_branch";
        if (nrhs != 2 || !mxIsStruct(prhs[1]) || mxGetNumberOfElements(prhs[1]) != 1) {
            mexErrMsgIdAndTxt("norvane:usage", "%s: the second argument must be a scalar struct "
                              "with fields options, v_start, v_end, voltages, progress", g_entry);
        }
        plhs[0] = call_branch(prhs[1]);
        return;
    }
    if (strcmp(command, "model_equilibrium") == 0) {
        g_entry = "norvane_model_equilibrium";
        if (nrhs != 2 || !mxIsStruct(prhs[1]) || mxGetNumberOfElements(prhs[1]) != 1) {
            mexErrMsgIdAndTxt("norvane:usage", "%s: the second argument must be a scalar struct "
                              "with fields options, method, start_given, start_drive, step, "
                              "min_step, settle, settle_tolerance", g_entry);
        }
        plhs[0] = call_model_equilibrium(prhs[1]);
        return;
    }
    /* option takes a text and model a struct, so the struct check applies to model only;
       call_option checks its own argument. */
    if (strcmp(command, "option") == 0 || strcmp(command, "model") == 0) {
        g_entry = strcmp(command, "option") == 0 ? "norvane_option" : "norvane_model";
        if (nrhs != 2) mexErrMsgIdAndTxt("norvane:usage", "%s: two arguments", g_entry);
        if (strcmp(command, "model") == 0 &&
            (!mxIsStruct(prhs[1]) || mxGetNumberOfElements(prhs[1]) != 1)) {
            mexErrMsgIdAndTxt("norvane:usage", "%s: the second argument must be a scalar struct "
                              "with fields options and call", g_entry);
        }
        plhs[0] = strcmp(command, "option") == 0 ? call_option(prhs[1]) : call_model(prhs[1]);
        return;
    }
    if (strcmp(command, "equilibrium") == 0 || strcmp(command, "auto_integrator") == 0 ||
        strcmp(command, "cell_scales") == 0) {
        g_entry = strcmp(command, "equilibrium") == 0 ? "norvane_equilibrium"
                  : strcmp(command, "cell_scales") == 0 ? "norvane_cell_scales"
                                                        : "norvane_auto_integrator";
        /* The struct has to be scalar because field reads element 0 only; further elements of a
           struct array would otherwise be ignored without notice. */
        if (nrhs != 2 || !mxIsStruct(prhs[1]) || mxGetNumberOfElements(prhs[1]) != 1) {
            mexErrMsgIdAndTxt("norvane:usage",
                              "%s: the second argument must be a scalar struct of the "
                              "arguments, by their names in norvane.h", g_entry);
        }
        plhs[0] = strcmp(command, "equilibrium") == 0   ? call_equilibrium(prhs[1])
                  : strcmp(command, "cell_scales") == 0 ? call_cell_scales(prhs[1])
                                                        : call_auto_integrator(prhs[1]);
        return;
    }
    /* The last three names are tested together, so an unknown command is refused before g_entry is
       set and the argument is examined. */
    if (strcmp(command, "lcd_state") != 0 && strcmp(command, "lcd_dynamics") != 0 &&
        strcmp(command, "lcd_dynamics_adaptive") != 0) {
        mexErrMsgIdAndTxt("norvane:usage", "unknown entry point '%s'", command);
    }
    g_entry = strcmp(command, "lcd_state") == 0      ? "lcd_state"
              : strcmp(command, "lcd_dynamics") == 0 ? "lcd_dynamics"
                                                     : "lcd_dynamics_adaptive";
    if (nrhs != 2 || !mxIsStruct(prhs[1]) || mxGetNumberOfElements(prhs[1]) != 1) {
        mexErrMsgIdAndTxt("norvane:usage",
                          "%s: the second argument must be a scalar struct of the "
                          "arguments, by their names in norvane.h", g_entry);
    }
    /* g_entry now holds one of three fixed names, so the final else can only be
       lcd_dynamics_adaptive. */
    if (strcmp(g_entry, "lcd_state") == 0) {
        plhs[0] = call_state(prhs[1]);
    } else if (strcmp(g_entry, "lcd_dynamics") == 0) {
        plhs[0] = call_dynamics(prhs[1]);
    } else {
        plhs[0] = call_adaptive(prhs[1]);
    }
}

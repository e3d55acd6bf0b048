/*
 * A host written in C99 that drives the model handle the way an application
 * or a binding does: dlopen of the shared object, dlsym of the plain names,
 * calls through the public header's prototypes. It checks what such a host
 * relies on: the option list it would generate its checks from, options set
 * and read back by name, a refused value with the option and unit in the
 * message, the equilibrium of a planar cell above its splay threshold read
 * into arrays with guard cells that stay untouched, a run cancelled by its
 * progress callback, and copies that are independent of their original.
 *
 * Usage: host_model_test <path to libNorvane.so>
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "norvane.h"

/* Calls the library only through a table of function pointers that is filled by name, so the
   program has no link-time reference to it. main fills the table, stops if a name is missing,
   checks the option list, and then passes one model handle through the remaining checks in order.
   That order matters: check_options leaves pitch and wall twist at zero for the solves, and
   check_equilibrium sets the node count that check_cancelled_run relies on for its row length.
   Failed checks add to one shared counter, which decides the exit code. */
typedef norvane_model* (*create_fn)(void);
typedef norvane_model* (*copy_fn)(const norvane_model*);
typedef void (*free_fn)(norvane_model*);
typedef const char* (*message_fn)(const norvane_model*);
typedef int32_t (*set_double_fn)(norvane_model*, const char*, double);
typedef int32_t (*set_int_fn)(norvane_model*, const char*, int64_t);
typedef int32_t (*set_array_fn)(norvane_model*, const char*, const double*, int64_t);
typedef int32_t (*get_double_fn)(norvane_model*, const char*, double*);
typedef int32_t (*get_int_fn)(norvane_model*, const char*, int64_t*);
typedef int32_t (*get_array_fn)(norvane_model*, const char*, double*, int64_t);
typedef int32_t (*get_count_fn)(norvane_model*, const char*, int64_t*);
typedef int32_t (*set_progress_fn)(norvane_model*, norvane_progress, void*);
typedef int32_t (*solve_fn)(norvane_model*);
typedef int32_t (*get_result_int_fn)(norvane_model*, const char*, int64_t*, int64_t);
typedef int32_t (*option_count_fn)(void);
typedef const char* (*option_name_fn)(int32_t);
typedef const char* (*option_text_fn)(const char*, const char*);
typedef int32_t (*option_number_fn)(const char*, const char*, double*);

/* Static storage, so every pointer is null until main fills it; no check may run before that. */
static struct {
    create_fn create;
    copy_fn copy;
    free_fn release;
    message_fn message;
    set_double_fn set_double;
    set_int_fn set_int;
    set_array_fn set_array;
    get_double_fn get_double;
    get_int_fn get_int;
    get_array_fn get_array;
    get_count_fn get_count;
    set_progress_fn set_progress;
    solve_fn equilibrium;
    solve_fn run;
    get_count_fn result_count;
    get_array_fn get_result;
    get_result_int_fn get_result_int;
    option_count_fn option_count;
    option_name_fn option_name;
    option_text_fn option_text;
    option_number_fn option_number;
} lib;

static int failures = 0;

/* Evaluates cond once and formats the arguments only on failure, so a lib.message call among them
   runs after the failed call and can report its text. It counts and carries on without returning,
   so code that cannot continue after a failure needs its own test, as after a null name or handle.
   The do/while form makes it one statement, usable as an unbraced loop body. */
#define CHECK(cond, ...)                                               \
    do {                                                               \
        if (!(cond)) {                                                 \
            ++failures;                                                \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                              \
            fputc('\n', stderr);                                       \
        }                                                              \
    } while (0)

#define N 51
/* Cells on each side of the part handed to the library. With N = 51 the tilt array has 59
   elements: the library gets the address of element 4 and may write 4 to 54, while 0 to 3 and 55
   to 58 must keep the sentinel. */
#define GUARD 4
/* A whole number that a double holds exactly, so comparing with == is reliable. */
#define SENTINEL (-12345.0)

/* A missing symbol is counted and returned as null instead of ending the program, so one run
   reports every missing name. */
static void* find(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    CHECK(p != NULL, "symbol %s not found", name);
    return p;
}

/* Every option listed with the attributes a binding reads; the new physics
   among them. */
static void check_listing(void) {
    const int32_t count = lib.option_count();
    int32_t k, seen_pitch = 0, seen_azimuthal = 0;
    CHECK(count > 30, "%d options", (int)count);
    /* Valid indices run from 0 to count - 1; the first one past them must give null. */
    CHECK(lib.option_name(count) == NULL, "an option past the end");
    for (k = 0; k < count; ++k) {
        const char* name = lib.option_name(k);
        /* Zeros keep the comparison below defined if the library fails to fill a value. */
        double lower = 0.0, upper = 0.0, fallback = 0.0;
        CHECK(name != NULL, "option %d has no name", (int)k);
        if (name == NULL) continue;
        CHECK(lib.option_text(name, "type") != NULL && lib.option_text(name, "unit") != NULL &&
                  lib.option_text(name, "count") != NULL &&
                  lib.option_text(name, "description") != NULL &&
                  lib.option_text(name, "bounds") != NULL,
              "%s lacks an attribute", name);
        CHECK(lib.option_number(name, "lower", &lower) == NORVANE_DONE &&
                  lib.option_number(name, "upper", &upper) == NORVANE_DONE &&
                  lib.option_number(name, "default", &fallback) == NORVANE_DONE,
              "%s lacks a number", name);
        /* Written as two <= tests, so a NaN among the three numbers fails as well. */
        CHECK(lower <= fallback && fallback <= upper, "%s: default %g outside [%g, %g]", name,
              fallback, lower, upper);
        if (strcmp(name, "pitch") == 0) {
            seen_pitch = 1;
            CHECK(strcmp(lib.option_text(name, "unit"), "m") == 0, "pitch unit %s",
                  lib.option_text(name, "unit"));
        }
        if (strcmp(name, "azimuthal_anchoring") == 0) {
            seen_azimuthal = 1;
            CHECK(strcmp(lib.option_text(name, "count"), "2") == 0, "a pair");
        }
    }
    /* Without these flags, an option missing from the list would skip its own checks and go
       unnoticed. */
    CHECK(seen_pitch && seen_azimuthal, "pitch %d, azimuthal_anchoring %d", seen_pitch,
          seen_azimuthal);
}

static void check_options(norvane_model* m) {
    double d = 0.0;
    int64_t i = 0;
    const double twist[2] = {0.0, 1.5707963267948966};
    double back[2 + 2 * GUARD];
    int j;
    CHECK(lib.set_double(m, "pitch", -2e-5) == NORVANE_DONE, "%s", lib.message(m));
    /* Exact equality: the value must come back bit for bit, and a negative pitch counts as valid. */
    CHECK(lib.get_double(m, "pitch", &d) == NORVANE_DONE && d == -2e-5, "pitch read %g", d);
    CHECK(lib.set_int(m, "max_steps", 5000) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.get_int(m, "max_steps", &i) == NORVANE_DONE && i == 5000, "max_steps %lld",
          (long long)i);
    CHECK(lib.set_array(m, "wall_twist", twist, 2) == NORVANE_DONE, "%s", lib.message(m));
    for (j = 0; j < 2 + 2 * GUARD; ++j) back[j] = SENTINEL;
    CHECK(lib.get_array(m, "wall_twist", back + GUARD, 2) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(back[GUARD] == twist[0] && back[GUARD + 1] == twist[1], "wall twist read back");
    /* Room for one value too many: refused, nothing written. */
    for (j = 0; j < 2 + 2 * GUARD; ++j) back[j] = SENTINEL;
    /* The buffer really has room for three values from this offset (elements 4 to 6 of 10), so a
       library that wrote despite the refusal would hit cells the next loop inspects, not memory
       outside the array. */
    CHECK(lib.get_array(m, "wall_twist", back + GUARD, 3) == NORVANE_WRONG_COUNT, "count 3");
    for (j = 0; j < 2 + 2 * GUARD; ++j) CHECK(back[j] == SENTINEL, "element %d written", j);
    /* A thickness in the wrong unit is refused by name and unit; the old value stays. */
    CHECK(lib.set_double(m, "thickness", 5.0) == NORVANE_OUT_OF_RANGE, "5 m accepted");
    CHECK(strstr(lib.message(m), "thickness") != NULL && strstr(lib.message(m), " m") != NULL,
          "message: %s", lib.message(m));
    /* Nothing here sets the thickness successfully, so 5e-6 is the value a new handle starts with. */
    CHECK(lib.get_double(m, "thickness", &d) == NORVANE_DONE && d == 5e-6, "thickness %g", d);
    CHECK(lib.set_double(m, "no_such_option", 1.0) == NORVANE_UNKNOWN_OPTION, "unknown name");
    CHECK(strstr(lib.message(m), "no_such_option") != NULL, "message: %s", lib.message(m));
    /* Back to the achiral untwisted cell for the solves below. */
    CHECK(lib.set_double(m, "pitch", 0.0) == NORVANE_DONE, "%s", lib.message(m));
    /* The buffer still holds sentinels from the refused read, so its first two elements are
       cleared before serving as input. */
    back[0] = back[1] = 0.0;
    CHECK(lib.set_array(m, "wall_twist", back, 2) == NORVANE_DONE, "%s", lib.message(m));
}

/* A 5 um planar cell 1 mrad off the plane at 1.3 times its splay threshold
   pi*sqrt(K11/(eps0*delta eps)) = 0.805 V, from a profile bent toward the
   field: the mid-plane turns by more than 0.3 rad. */
static void check_equilibrium(norvane_model* m) {
    const double easy[2] = {1.5707963267948966 - 1e-3, 1.5707963267948966 - 1e-3};
    /* About 1.3 * 0.805 = 1.047 V. The 6.4e-12 and 11.0 are not set on the model here, so they
       must agree with its own K11 and dielectric anisotropy. */
    const double voltage = 1.3 * 3.141592653589793 * sqrt(6.4e-12 / (8.854187817e-12 * 11.0));
    double start[N], tilt[N + 2 * GUARD];
    int64_t count = -1, passes = -1;
    int i;
    /* The sine is zero at the walls and 1 at i = 25, so the mid-plane starts 0.6 rad off the easy
       tilt. Starting bent matters because the nearly flat profile is also a stationary state above
       the threshold, and a static solve begun close to it can settle there. */
    for (i = 0; i < N; ++i) start[i] = easy[0] - 0.6 * sin(3.141592653589793 * i / (N - 1.0));
    CHECK(lib.set_int(m, "nodes", N) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.set_array(m, "easy_tilt", easy, 2) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.set_array(m, "voltages", &voltage, 1) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.set_array(m, "initial_tilt", start, N) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.equilibrium(m) == NORVANE_DONE, "equilibrium: %s", lib.message(m));
    CHECK(lib.result_count(m, "tilt", &count) == NORVANE_DONE && count == N, "tilt count %lld",
          (long long)count);
    for (i = 0; i < N + 2 * GUARD; ++i) tilt[i] = SENTINEL;
    CHECK(lib.get_result(m, "tilt", tilt + GUARD, N) == NORVANE_DONE, "%s", lib.message(m));
    for (i = 0; i < GUARD; ++i)
        CHECK(tilt[i] == SENTINEL && tilt[N + GUARD + i] == SENTINEL, "guard %d written", i);
    /* N is odd, so N / 2 = 25 is the exact middle node, element 29 with the guard offset. The
       difference is signed: a turn away from the field fails too. */
    CHECK(easy[0] - tilt[GUARD + N / 2] > 0.3, "mid-plane tilt %g", tilt[GUARD + N / 2]);
    CHECK(tilt[GUARD] == easy[0] && tilt[GUARD + N - 1] == easy[1], "fixed walls");
    CHECK(lib.get_result_int(m, "pass_counts", &passes, 1) == NORVANE_DONE && passes > 1,
          "pass count %lld", (long long)passes);
}

/* The user pointer leads to the caller's call counter. A nonzero return asks the library to
   cancel, first given when the step count reaches 3. */
static int32_t cancel_at_three(double time, int64_t steps, void* user) {
    int64_t* calls = (int64_t*)user;
    (void)time;
    ++*calls;
    return steps >= 3;
}

/* Switched on over twenty instants and cancelled after three steps: some
   instants are not reached, and those say so. */
static void check_cancelled_run(norvane_model* m) {
    /* One row of N nodes per instant: node i of instant c is element c * N + i. */
    double times[20], volts[20], tilt[20 * N];
    int64_t calls = 0, passes[20], reached = -1;
    int c;
    for (c = 0; c < 20; ++c) {
        times[c] = 1e-3 * c;
        /* No voltage at instant 0, then 3 V from 1 ms on, so the run begins from the field-free
           cell. */
        volts[c] = c == 0 ? 0.0 : 3.0;
    }
    CHECK(lib.set_int(m, "instants", 20) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.set_array(m, "times", times, 20) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.set_array(m, "voltages", volts, 20) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.set_progress(m, cancel_at_three, &calls) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.run(m) == NORVANE_CANCELLED, "run: %s", lib.message(m));
    /* Exactly three calls means one per step and none after the cancelling answer. */
    CHECK(calls == 3, "%lld progress calls", (long long)calls);
    CHECK(lib.get_result_int(m, "instants_reached", &reached, 1) == NORVANE_DONE &&
              reached > 0 && reached < 20,
          "%lld instants reached", (long long)reached);
    CHECK(lib.get_result_int(m, "pass_counts", passes, 20) == NORVANE_DONE, "%s", lib.message(m));
    CHECK(lib.get_result(m, "tilt", tilt, 20 * N) == NORVANE_DONE, "%s", lib.message(m));
    for (c = 0; c < 20; ++c) {
        /* Reached instants form a leading run. If reached were 1, row 0 would need a positive pass
           count and a number at mid-plane, and rows 1 to 19 a zero count and NaN. */
        const int reached_c = c < reached;
        CHECK(reached_c ? passes[c] > 0 : passes[c] == 0, "instant %d pass count %lld", c,
              (long long)passes[c]);
        CHECK(reached_c ? !isnan(tilt[c * N + N / 2]) : isnan(tilt[c * N + N / 2]),
              "instant %d tilt %g", c, tilt[c * N + N / 2]);
    }
    /* The callback's counter is a local of this function, so the handle must drop the pointer
       before returning. */
    CHECK(lib.set_progress(m, NULL, NULL) == NORVANE_DONE, "%s", lib.message(m));
}

static void check_copy(norvane_model* m) {
    norvane_model* other = lib.copy(m);
    double d = 0.0;
    CHECK(other != NULL, "copy failed");
    if (other == NULL) return;
    CHECK(lib.set_double(other, "k11", 1e-11) == NORVANE_DONE, "%s", lib.message(other));
    /* Changing k11 on the copy must leave the original at its starting value, which no earlier
       check alters. */
    CHECK(lib.get_double(m, "k11", &d) == NORVANE_DONE && d == 6.4e-12, "original k11 %g", d);
    lib.release(other);
    /* Releasing null must be accepted without effect on the run. */
    lib.release(NULL);
    CHECK(lib.copy(NULL) == NULL, "copy of null");
}

int main(int argc, char** argv) {
    void* handle;
    norvane_model* m;
    if (argc != 2) {
        fprintf(stderr, "usage: %s libNorvane.so\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves the library's undefined symbols at load, so a missing dependency shows up
       here and not in the middle of a check. */
    handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* Function pointers from dlsym: POSIX guarantees the conversion. */
#define LOAD(field, name) *(void**)(&lib.field) = find(handle, name)
    /* Storing through void** bypasses type checking, so each name must be paired by hand with a
       field whose typedef matches the header's prototype. */
    LOAD(create, "norvane_model_create");
    LOAD(copy, "norvane_model_copy");
    LOAD(release, "norvane_model_free");
    LOAD(message, "norvane_message");
    LOAD(set_double, "norvane_set_double");
    LOAD(set_int, "norvane_set_int");
    LOAD(set_array, "norvane_set_array");
    LOAD(get_double, "norvane_get_double");
    LOAD(get_int, "norvane_get_int");
    LOAD(get_array, "norvane_get_array");
    LOAD(get_count, "norvane_get_count");
    LOAD(set_progress, "norvane_set_progress");
    LOAD(equilibrium, "norvane_solve_equilibrium");
    LOAD(run, "norvane_run");
    LOAD(result_count, "norvane_result_count");
    LOAD(get_result, "norvane_get_result");
    LOAD(get_result_int, "norvane_get_result_int");
    LOAD(option_count, "norvane_option_count");
    LOAD(option_name, "norvane_option_name");
    LOAD(option_text, "norvane_option_text");
    LOAD(option_number, "norvane_option_number");
    /* Stops before any call could go through a null pointer, after all names have been tried. */
    if (failures > 0) return 1;

    check_listing();
    m = lib.create();
    CHECK(m != NULL, "create failed");
    if (m == NULL) return 1;
    check_options(m);
    check_equilibrium(m);
    check_cancelled_run(m);
    check_copy(m);
    /* The handle is freed before dlclose, since the code that frees it lives in the library. */
    lib.release(m);
    dlclose(handle);
    if (failures > 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("model handle host checks passed\n");
    return 0;
}

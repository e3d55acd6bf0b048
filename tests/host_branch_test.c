/*
 * A host written in C99 that traces the voltage branch of a 240° supertwisted
 * cell (d/p = 0.5, pretilt 5°, K33/K11 = 2) the way an application does:
 * dlopen, dlsym of the plain names, calls through the header's prototypes.
 * It checks what such a host relies on: the S with two turning points and
 * the hysteresis in the report, three states inside it and one outside, arrays
 * read by name with their counts and guard cells left alone, refusals with
 * the name at fault in the message and the branch left as it was, and a trace
 * stopped by the progress callback.
 *
 * Usage: host_branch_test <path to libNorvane.so>
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "norvane.h"

typedef norvane_model* (*create_fn)(void);
typedef void (*free_fn)(norvane_model*);
typedef const char* (*message_fn)(const norvane_model*);
typedef int32_t (*set_double_fn)(norvane_model*, const char*, double);
typedef int32_t (*set_int_fn)(norvane_model*, const char*, int64_t);
typedef int32_t (*set_array_fn)(norvane_model*, const char*, const double*, int64_t);
typedef int32_t (*set_progress_fn)(norvane_model*, norvane_progress, void*);
typedef norvane_branch* (*branch_create_fn)(void);
typedef void (*branch_free_fn)(norvane_branch*);
typedef int32_t (*trace_fn)(norvane_model*, double, double, const double*, int64_t,
                            norvane_branch*, norvane_branch_report*);
typedef int32_t (*count_fn)(const norvane_branch*, const char*, int64_t*);
typedef int32_t (*get_fn)(const norvane_branch*, const char*, double*, int64_t);

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        printf("FAIL  %s\n", what);
        ++failures;
    }
}

static int32_t stop_at_five(double voltage, int64_t points, void* user) {
    (void)voltage;
    ++*(int*)user;
    return points >= 5;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("usage: %s libNorvane.so\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        printf("FAIL  dlopen: %s\n", dlerror());
        return 1;
    }
    create_fn create;
    free_fn release;
    message_fn message;
    set_double_fn set_double;
    set_int_fn set_int;
    set_array_fn set_array;
    set_progress_fn set_progress;
    branch_create_fn branch_create;
    branch_free_fn branch_free;
    trace_fn trace;
    count_fn count;
    get_fn get;
    /* Object-to-function pointer conversions through memcpy, as C99 allows. */
    struct {
        const char* name;
        void* into;
        size_t size;
    } symbols[] = {
        {"norvane_model_create", &create, sizeof create},
        {"norvane_model_free", &release, sizeof release},
        {"norvane_message", &message, sizeof message},
        {"norvane_set_double", &set_double, sizeof set_double},
        {"norvane_set_int", &set_int, sizeof set_int},
        {"norvane_set_array", &set_array, sizeof set_array},
        {"norvane_set_progress", &set_progress, sizeof set_progress},
        {"norvane_branch_create", &branch_create, sizeof branch_create},
        {"norvane_branch_free", &branch_free, sizeof branch_free},
        {"norvane_trace_branch", &trace, sizeof trace},
        {"norvane_branch_count", &count, sizeof count},
        {"norvane_branch_get", &get, sizeof get},
    };
    for (size_t k = 0; k < sizeof symbols / sizeof symbols[0]; ++k) {
        void* found = dlsym(lib, symbols[k].name);
        if (found == NULL) {
            printf("FAIL  %s not found\n", symbols[k].name);
            return 1;
        }
        memcpy(symbols[k].into, &found, symbols[k].size);
    }

    const double pi = 3.141592653589793;
    const int64_t n = 61;
    norvane_model* h = create();
    norvane_branch* b = branch_create();
    check(h != NULL && b != NULL, "handle and branch created");
    const double easy = pi / 2 - 5.0 * pi / 180.0;
    const double easy_tilt[2] = {easy, easy};
    const double wall_twist[2] = {0.0, 240.0 * pi / 180.0};
    check(set_int(h, "nodes", n) == NORVANE_DONE, "nodes set");
    check(set_double(h, "k11", 6.4e-12) == NORVANE_DONE, "k11 set");
    check(set_double(h, "k22", 3.2e-12) == NORVANE_DONE, "k22 set");
    check(set_double(h, "k33", 12.8e-12) == NORVANE_DONE, "k33 set");
    check(set_array(h, "easy_tilt", easy_tilt, 2) == NORVANE_DONE, "easy_tilt set");
    check(set_array(h, "wall_twist", wall_twist, 2) == NORVANE_DONE, "wall_twist set");
    /* d/p = 0.5 of the grid's span (N - 1) d / N. */
    check(set_double(h, "pitch", 5e-6 * 60.0 / 61.0 / 0.5) == NORVANE_DONE, "pitch set");

    const double voltages[3] = {1.0, 1.45, 1.8};
    norvane_branch_report r;
    check(trace(h, 0.0, 1.8, voltages, 3, b, &r) == NORVANE_DONE, "trace done");
    check(strcmp(message(h), "") == 0, "no message after success");
    check(r.turns == 2 && r.reached_end == 1 && r.stopped == 0, "two turning points, end reached");
    check(r.switch_up > r.switch_down + 0.05, "hysteresis of more than 50 mV");
    check(r.switch_up > 1.45 && r.switch_down < 1.45, "1.45 V inside the hysteresis");
    check(r.states == 5, "one state at 1.0 V and 1.8 V, three at 1.45 V");
    printf("  switch-up %.6f V, switch-down %.6f V, %lld points\n", r.switch_up, r.switch_down,
           (long long)r.points);

    int64_t c = -1;
    check(count(b, "state_index", &c) == NORVANE_DONE && c == 5, "state_index count 5");
    double index[5 + 2], stable[5];
    index[5] = index[6] = 12345.0;
    check(get(b, "state_index", index, 5) == NORVANE_DONE, "state_index read");
    check(index[5] == 12345.0 && index[6] == 12345.0, "guard cells past the count untouched");
    check(index[0] == 0 && index[1] == 1 && index[2] == 1 && index[3] == 1 && index[4] == 2,
          "states in the order of the asked voltages");
    check(get(b, "state_stable", stable, 5) == NORVANE_DONE, "state_stable read");
    check(stable[0] == 1 && stable[1] == 1 && stable[2] == 0 && stable[3] == 1 && stable[4] == 1,
          "the middle state at 1.45 V unstable, the others stable");
    check(count(b, "tilt", &c) == NORVANE_DONE && c == r.points * n, "tilt holds P*N values");
    check(get(b, "state_index", index, 4) == NORVANE_WRONG_COUNT, "wrong count refused");
    check(index[5] == 12345.0, "a refused read writes nothing");
    check(count(b, "no_such_array", &c) == NORVANE_UNKNOWN_OPTION, "unknown array refused");

    /* Refusals leave the branch as it was and name what is at fault. */
    const int64_t points = r.points;
    check(trace(h, 0.0, NAN, voltages, 3, b, &r) == NORVANE_OUT_OF_RANGE, "NaN v_end refused");
    check(strstr(message(h), "v_end") != NULL, "message names v_end");
    check(trace(h, 0.0, 1.8, voltages, -1, b, &r) == NORVANE_OUT_OF_RANGE, "count -1 refused");
    check(trace(h, 0.0, 1.8, NULL, 3, b, &r) == NORVANE_NULL_ARGUMENT, "null voltages refused");
    check(trace(h, 0.0, 1.8, voltages, 3, NULL, &r) == NORVANE_NULL_ARGUMENT, "null branch refused");
    check(set_double(h, "flexo", 1e-11) == NORVANE_DONE, "flexo set");
    check(trace(h, 0.0, 1.8, voltages, 3, b, &r) == NORVANE_OUT_OF_RANGE, "flexo refused");
    check(strstr(message(h), "flexo") != NULL, "message names flexo");
    check(set_double(h, "flexo", 0.0) == NORVANE_DONE, "flexo reset");
    check(count(b, "voltage", &c) == NORVANE_DONE && c == points, "branch unchanged by refusals");

    /* The progress callback stops the trace at its fifth point. */
    int calls = 0;
    check(set_progress(h, stop_at_five, &calls) == NORVANE_DONE, "progress set");
    check(trace(h, 0.0, 1.8, NULL, 0, b, &r) == NORVANE_DONE, "stopped trace done");
    check(r.stopped == 1 && r.reached_end == 0 && r.points == 5 && calls == 4,
          "stopped at the fifth point, called after each accepted one");

    branch_free(b);
    release(h);
    branch_free(NULL);
    dlclose(lib);
    if (failures == 0) printf("ok\n");
    return failures == 0 ? 0 : 1;
}

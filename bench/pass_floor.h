/* The floor of one Newton pass of the equilibrium solve: what any pass over
 * the AC potential and the tilt must at least do per node. */
#ifndef NORVANE_PASS_FLOOR_H
#define NORVANE_PASS_FLOOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Scratch of floor_pass for n nodes. */
typedef struct {
    int n;
    double *angle, *s, *c, *diagonal, *upper, *lower, *rhs, *x;
} PassFloor;

int pass_floor_init(PassFloor* f, int n); /* 0 on success */
void pass_floor_free(PassFloor* f);

/* One floor pass: one sine and one cosine of every node's angle and two plain
 * Thomas solves of n rows (the AC potential's and the tilt's). Returns a
 * value that depends on the solutions, so that nothing is optimised away. */
double pass_floor_run(PassFloor* f);

#ifdef __cplusplus
}
#endif

#endif

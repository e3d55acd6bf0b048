#include "solver/change.h"

bool test_difference(State* a, State* b, std::vector<Equation*> equations,
                     double change_tolerance) {
    bool result = true;
    for (Equation* e : equations) {
        const double d = e->difference(a, b);
        result = result && (change_tolerance > d);
    }
    return result;
}

// The equilibrium branch in the voltage through the C interface: the cell of a
// model handle traced by paths/voltage_branch, its arrays held by a branch
// object until the host reads them.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "api/model.h"
#include "api/options.h"
#include "include/norvane.h"
#include "paths/voltage_branch.h"

// Traces the equilibrium branch of a one-dimensional cell over the voltage and keeps the result as
// named arrays of doubles. A host creates a branch object, fills it with norvane_trace_branch,
// asks norvane_branch_count for the size of an array and copies it out with norvane_branch_get,
// then frees the object. Inside, trace checks the request, runs the solver and has arrays_of
// flatten the points, turns and states. The new arrays replace the old ones in a single swap, so a
// trace refused or interrupted before that keeps the previous curve.
struct norvane_branch {
    // Name and values of every array, in the order of the header.
    struct Array {
        // Borrowed from the string literals of kArrayNames, so it is never freed.
        const char* name;
        // Profiles are stored end to end, one block of node values for each point, turn or state.
        std::vector<double> values;
    };
    // Empty until a trace gets as far as the swap; find covers that case.
    std::vector<Array> arrays;
};

namespace {

// The position in this list is the index used by arrays_of, and trace reads entry 12 for the
// number of states. Entries 0 to 7 belong to the points, 8 to 11 to the turns and 12 to 19 to the
// states, so a reordering must be made in all three places.
const char* const kArrayNames[] = {
    "voltage",       "arclength",     "tangent_voltage", "stable",        "segment",
    "tilt",          "twist",         "volt_ac",         "turn_voltage",  "turn_maximum",
    "turn_tilt",     "turn_twist",    "state_voltage",   "state_index",   "state_stable",
    "state_segment", "state_correction", "state_tilt",   "state_twist",   "state_volt_ac",
};
constexpr size_t kArrays = sizeof(kArrayNames) / sizeof(kArrayNames[0]);

// Accepted corrections of the curve's points and of the states, rad or V.
constexpr double kTolerance = 1e-10;
// Most nodes: every point factorises a dense matrix of 2N + 1 rows, O(N^3)
// work (about 0.1 s a point at this bound, some seconds a curve).
constexpr int64_t kMaxNodes = 1001;

// Puts one profile behind those already stored. With 3 nodes, node 1 of point 2 lands at 2 * 3 + 1
// = 7.
void append(std::vector<double>& to, const std::vector<double>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The arrays of a trace, built aside (a failure leaves the branch as it was).
std::vector<norvane_branch::Array> arrays_of(const BranchTrace& t,
                                             const std::vector<double>& voltages,
                                             const std::vector<std::vector<BranchState>>& s) {
    std::vector<norvane_branch::Array> a(kArrays);
    // Names are set even for arrays that stay empty, so a curve without turns still answers for
    // turn_voltage with a count of 0.
    for (size_t k = 0; k < kArrays; ++k) a[k].name = kArrayNames[k];
    for (const BranchPoint& p : t.points) {
        a[0].values.push_back(p.voltage);
        a[1].values.push_back(p.arclength);
        a[2].values.push_back(p.tangent_voltage);
        // Flags and indices are stored as doubles because the arrays share one element type.
        a[3].values.push_back(p.stable ? 1.0 : 0.0);
        a[4].values.push_back(static_cast<double>(p.segment));
        append(a[5].values, p.tilt);
        append(a[6].values, p.twist);
        append(a[7].values, p.volt_ac);
    }
    for (const TurningPoint& p : t.turns) {
        a[8].values.push_back(p.voltage);
        a[9].values.push_back(p.maximum ? 1.0 : 0.0);
        append(a[10].values, p.tilt);
        append(a[11].values, p.twist);
    }
    // s needs one list for each voltage, though a list may be empty or hold several states. With
    // two voltages having 1 and 3 states, state_index reads 0, 1, 1, 1.
    for (size_t v = 0; v < voltages.size(); ++v) {
        for (const BranchState& st : s[v]) {
            a[12].values.push_back(st.voltage);
            a[13].values.push_back(static_cast<double>(v));
            a[14].values.push_back(st.stable ? 1.0 : 0.0);
            a[15].values.push_back(static_cast<double>(st.segment));
            a[16].values.push_back(st.correction);
            append(a[17].values, st.tilt);
            append(a[18].values, st.twist);
            append(a[19].values, st.volt_ac);
        }
    }
    return a;
}

// Looks up by exact name. The pointer belongs to the branch and goes stale at the next trace or
// when the branch is freed.
const norvane_branch::Array* find(const norvane_branch& b, const char* name) {
    for (const norvane_branch::Array& a : b.arrays)
        if (std::strcmp(a.name, name) == 0) return &a;
    // Before any trace every name is known and empty.
    for (const char* known : kArrayNames)
        if (std::strcmp(known, name) == 0) {
            // One shared constant serves all the known names. Its own name may be null because it
            // is returned directly and never compared.
            static const norvane_branch::Array empty{nullptr, {}};
            return &empty;
        }
    return nullptr;
}

// All checks come before the solver runs, and the handle keeps the message of whichever fails. A
// start that does not converge is treated differently from a refusal: it still replaces the arrays
// with empty ones and fills the report before the error is returned.
int32_t trace(norvane_model& model, double v_start, double v_end, const double* voltages,
              int64_t count, norvane_branch& branch, norvane_branch_report* report_out) {
    if (!std::isfinite(v_start) || !std::isfinite(v_end))
        return report(model, NORVANE_OUT_OF_RANGE,
                      "v_start = %.17g V, v_end = %.17g V: both must be finite", v_start, v_end);
    if (count < 0)
        return report(model, NORVANE_OUT_OF_RANGE, "count = %lld voltages must be >= 0",
                      static_cast<long long>(count));
    // A null pointer is accepted with a count of 0, meaning that only the curve is wanted.
    if (count > 0 && voltages == nullptr)
        return report(model, NORVANE_NULL_ARGUMENT, "voltages is null with count %lld",
                      static_cast<long long>(count));
    for (int64_t k = 0; k < count; ++k) {
        if (!std::isfinite(voltages[k]))
            return report(model, NORVANE_OUT_OF_RANGE, "voltages[%lld] = %.17g V is not finite",
                          static_cast<long long>(k), voltages[k]);
    }
    const int64_t nodes = model.ints[kNodesOption];
    const Parameters parameters = model_parameters(model);
    // At the upper bound the matrix has 2 * 1001 + 1 = 2003 rows.
    if (nodes < 3 || nodes > kMaxNodes)
        return report(model, NORVANE_OUT_OF_RANGE,
                      "nodes = %lld: the branch is traced on 3 to %lld nodes (a dense "
                      "Jacobian of 2N + 1 rows per point)",
                      static_cast<long long>(nodes), static_cast<long long>(kMaxNodes));
    if (!branch_supported(parameters, static_cast<uint64_t>(nodes)))
        return report(model, NORVANE_OUT_OF_RANGE,
                      "the branch is traced for cells of the AC potential and the director "
                      "alone: flexo = %.17g C/m and mobile ions (species %lld) add a DC "
                      "potential",
                      model.values[kFlexo][0], static_cast<long long>(model.ints[kSpeciesOption]));

    BranchRequest request;
    request.v_start = v_start;
    request.v_end = v_end;
    request.tolerance = kTolerance;
    if (model.progress != nullptr) {
        // The callback and its user pointer are copied into the closure, so it does not refer back
        // to the handle.
        norvane_progress progress = model.progress;
        void* user = model.user;
        request.progress = [progress, user](double v, int64_t points) {
            return static_cast<int>(progress(v, points, user));
        };
    }
    BranchTrace t;
    const bool started = trace_voltage_branch(parameters, static_cast<uint64_t>(nodes), request, t);
    const std::vector<double> asked(voltages, voltages + count);
    std::vector<std::vector<BranchState>> states;
    if (started) {
        branch_states_at(parameters, static_cast<uint64_t>(nodes), t, asked, kTolerance, states);
    } else {
        // Drops whatever the failed start left in the trace, so that the report counts no points
        // or turns.
        t = BranchTrace();
        // NaN rather than a number, because zero would read as a real switching voltage.
        t.switch_up = t.switch_down = std::numeric_limits<double>::quiet_NaN();
        // arrays_of indexes this by voltage, so each one needs its list even when there is nothing
        // in it.
        states.assign(asked.size(), {});
    }
    std::vector<norvane_branch::Array> arrays = arrays_of(t, asked, states);
    // The swap allocates nothing and cannot fail halfway; the old arrays go out with the local
    // vector.
    branch.arrays.swap(arrays);
    if (report_out != nullptr) {
        norvane_branch_report r;
        r.points = static_cast<int64_t>(t.points.size());
        r.turns = static_cast<int64_t>(t.turns.size());
        r.states = static_cast<int64_t>(branch.arrays[12].values.size());
        r.switch_up = t.switch_up;
        r.switch_down = t.switch_down;
        // The voltage of the last point, which need not be v_end. back() may not be called on an
        // empty curve.
        r.v_reached = t.points.empty() ? std::numeric_limits<double>::quiet_NaN()
                                       : t.points.back().voltage;
        r.reached_end = t.reached_end ? 1 : 0;
        r.stopped = t.stopped ? 1 : 0;
        r.returned = t.returned ? 1 : 0;
        r.jacobians = t.jacobians;
        *report_out = r;
    }
    if (!started)
        return report(model, NORVANE_UNCONVERGED,
                      "the field-free start at v_start = %.17g V did not converge", v_start);
    return report(model, NORVANE_DONE, "%s", "");
}

}  // namespace

// Returns null when memory runs out instead of letting an exception cross the C interface.
extern "C" norvane_branch* norvane_branch_create(void) {
    return new (std::nothrow) norvane_branch();
}

// Null is accepted, as delete ignores it.
extern "C" void norvane_branch_free(norvane_branch* branch) { delete branch; }

extern "C" int32_t norvane_trace_branch(norvane_model* model, double v_start, double v_end,
                                        const double* voltages, int64_t count,
                                        norvane_branch* branch, norvane_branch_report* report_out) {
    // Without a handle there is nowhere to put a message, so only the code is returned. This check
    // has to precede the others, which report through the handle.
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    if (branch == nullptr) return report(*model, NORVANE_NULL_ARGUMENT, "branch is null");
    // The branch walks the one-dimensional cell's static solves.
    if (model->ints[kDimensions] != 1)
        return report(*model, NORVANE_OUT_OF_RANGE,
                      "dimensions = %lld: the voltage branch is traced for the "
                      "one-dimensional cell (dimensions = 1) only",
                      static_cast<long long>(model->ints[kDimensions]));
    try {
        // Allocation in the trace can throw; the handler turns that into a code, since a C host
        // cannot catch it.
        return trace(*model, v_start, v_end, voltages, count, *branch, report_out);
    } catch (...) {
        return report(*model, NORVANE_NO_MEMORY, "out of memory in the branch trace");
    }
}

// Gives the length that norvane_branch_get demands. On an error *count is not written.
extern "C" int32_t norvane_branch_count(const norvane_branch* branch, const char* name,
                                        int64_t* count) {
    if (branch == nullptr || name == nullptr || count == nullptr) return NORVANE_NULL_ARGUMENT;
    const norvane_branch::Array* a = find(*branch, name);
    if (a == nullptr) return NORVANE_UNKNOWN_OPTION;
    *count = static_cast<int64_t>(a->values.size());
    return NORVANE_DONE;
}

extern "C" int32_t norvane_branch_get(const norvane_branch* branch, const char* name,
                                      double* values, int64_t count) {
    if (branch == nullptr || name == nullptr) return NORVANE_NULL_ARGUMENT;
    const norvane_branch::Array* a = find(*branch, name);
    if (a == nullptr) return NORVANE_UNKNOWN_OPTION;
    // The length must match exactly; a longer buffer is refused as well as a shorter one, and
    // nothing is copied.
    if (count != static_cast<int64_t>(a->values.size())) return NORVANE_WRONG_COUNT;
    // Checked after the length, so a null buffer is fine for an empty array.
    if (count > 0 && values == nullptr) return NORVANE_NULL_ARGUMENT;
    for (int64_t k = 0; k < count; ++k) values[k] = a->values[static_cast<size_t>(k)];
    return NORVANE_DONE;
}

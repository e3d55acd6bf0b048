// Model handle with named options: the setters and getters check every name,
// type, count and value against the option table before the handle changes,
// and the solves run on the same integration driver as lcd_dynamics_adaptive.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "api/model.h"
#include "api/options.h"
#include "include/norvane.h"

namespace {

// Numerator of the wavenumber check for the pitch option in norvane_set_double.
const double kTwoPi = 6.283185307179586;

// An array's elements at the default, for the given counts.
std::vector<double> default_array(const OptionEntry& entry, const OptionCounts& counts) {
    // An empty vector is the stored form of the default here, so norvane_get_count reports 0 for
    // such an option until a profile is set.
    if (may_be_none(entry.count)) return {};  // none: the default profile
    const int64_t count = expected_count(entry.count, counts);
    return std::vector<double>(static_cast<size_t>(count), entry.fallback);
}

// A bound for a message or the listing: the largest double stands for an
// unbounded (but finite) side, shown as inf with an open bracket.
bool unbounded(double v) { return std::fabs(v) >= 1.7976931348623157e308; }

// Writes one bound as text. Whole bounds use %.0f so that a large integer limit keeps all its
// digits, where %g would round it to six: 1000000 stays 1000000 instead of 1e+06.
void bound_text(char* out, size_t size, double v, bool whole) {
    if (unbounded(v)) std::snprintf(out, size, v > 0 ? "inf" : "-inf");
    else if (whole) std::snprintf(out, size, "%.0f", v);
    else std::snprintf(out, size, "%g", v);
}

// Writes the allowed interval in bracket notation. A lower bound of 0 marked open with no upper
// limit gives "(0, inf)", and an integer option from 1 to 100 gives "[1, 100]". Both the error
// messages and the "bounds" listing use it, so they agree.
void bounds_text(char* out, size_t size, const OptionEntry& entry) {
    // Each side holds at most 31 characters, so with brackets, comma, space and terminator the
    // result needs at most 67 bytes. The 80-byte buffers of the callers rely on this.
    char lo[32], hi[32];
    const bool whole = entry.type == OptionType::kInt;
    bound_text(lo, sizeof lo, entry.lower, whole);
    bound_text(hi, sizeof hi, entry.upper, whole);
    // The largest int64 is not a double: the bound is shown as it is checked.
    if (whole && entry.upper >= 9.2e18) std::snprintf(hi, sizeof hi, "9223372036854775807");
    // A side with no limit is shown open even if its flag says closed, since infinity itself is
    // not an allowed value.
    std::snprintf(out, size, "%c%s, %s%c", entry.lower_open || unbounded(entry.lower) ? '(' : '[',
                  lo, hi, entry.upper_open || unbounded(entry.upper) ? ')' : ']');
}

// Returns the unit with a leading space, or an empty string for an option without a unit, so that
// a message has no stray blank. The result may point into buffer, which must therefore outlive its
// use.
const char* space_unit(const OptionEntry& entry, char* buffer, size_t size) {
    if (entry.unit[0] == '\0') return "";
    std::snprintf(buffer, size, " %s", entry.unit);
    return buffer;
}

// Reports a refused value and returns the status for the caller to pass on. An element of 0 or
// more adds an index, and -1 marks a scalar. Element 2 with value 5, unit V and bounds from -1 to
// 1 reads "name[2] = 5 V is out of range: must be in [-1, 1] V".
int32_t out_of_range(norvane_model& model, const OptionEntry& entry, int64_t element, double value) {
    char range[80], unit[40], where[32] = "";
    bounds_text(range, sizeof range, entry);
    const char* u = space_unit(entry, unit, sizeof unit);
    if (element >= 0) std::snprintf(where, sizeof where, "[%lld]", static_cast<long long>(element));
    // The hint is chosen by address, so entry must be a reference into kOptions; a copy of the
    // entry would never match and the hint would be lost.
    const char* extra = &entry == &kOptions[kDriveKind] || &entry == &kOptions[kElectrodeRole]
                            ? " (-1, 0 or 1)"
                        : &entry == &kOptions[kElectrodeInterface] || &entry == &kOptions[kLayerCells]
                            ? " (a whole number)"
                            : "";
    // Seventeen significant digits tell apart any two doubles, so a value just beyond its bound
    // does not print as the bound itself.
    return report(model, NORVANE_OUT_OF_RANGE, "%s%s = %.17g%s is out of range: must be in %s%s%s",
                  entry.name, where, value, u, range, u, extra);
}

// Looks the option up and checks the type; -1 with the status in status.
int32_t lookup(norvane_model* model, const char* name, OptionType type, int32_t* status) {
    // The model has already been checked by the callers, but name has not. status is written only
    // on failure, which is why callers start it at NORVANE_DONE and read it only when the index is
    // negative.
    if (name == nullptr) {
        *status = report(*model, NORVANE_NULL_ARGUMENT, "option name is null");
        return -1;
    }
    const int32_t k = find_option(name);
    if (k < 0) {
        *status = report(*model, NORVANE_UNKNOWN_OPTION,
                         "unknown option '%.200s' (norvane_option_name lists them)", name);
        return -1;
    }
    const OptionEntry& entry = kOptions[k];
    if (entry.type != type) {
        // Indexed by the numeric value of OptionType, so the order here must follow the order of
        // the enumerators.
        static const char* const setter[] = {"double", "int", "array"};
        *status = report(*model, NORVANE_WRONG_TYPE,
                         "option '%s' (%s) is of type %s: use norvane_set_%s / norvane_get_%s",
                         entry.name, entry.unit[0] ? entry.unit : "no unit",
                         type_text(entry.type), setter[static_cast<int>(entry.type)],
                         setter[static_cast<int>(entry.type)]);
        return -1;
    }
    return k;
}

// Changes an option that array lengths depend on. Each array whose length follows it goes back to
// its default at the new length, even if the value is the one already set, so callers should set
// counts before the arrays that follow them.
int32_t set_count(norvane_model& model, int32_t k, int64_t value) {
    // The new lengths are worked out from a copy with the new value in place, because one length
    // may depend on several counts and the handle must not change yet.
    std::vector<int64_t> ints = model.ints;
    ints[k] = value;
    const OptionCounts counts = option_counts(ints.data());
    // Built aside first: an allocation failure leaves the handle as it was.
    std::vector<std::vector<double>> fresh(kOptionCount);
    for (int32_t j = 0; j < kOptionCount; ++j)
        if (kOptions[j].type == OptionType::kArray && follows_count(kOptions[j].count, k))
            fresh[j] = default_array(kOptions[j], counts);
    // From here on nothing can throw: swapping vectors only exchanges their buffers. Lengths and
    // count therefore change together, and the old arrays are released with fresh.
    for (int32_t j = 0; j < kOptionCount; ++j)
        if (kOptions[j].type == OptionType::kArray && follows_count(kOptions[j].count, k))
            model.values[j].swap(fresh[j]);
    model.ints[k] = value;
    return report(model, NORVANE_DONE, "%s", "");
}

// Finds a floating-point result by name through a table of member pointers. The pointer returned
// refers into r and lasts only while those results stay unchanged. Null means that no result of
// this kind has the name; it may still be an integer result, which the callers check with
// int_result.
const std::vector<double>* double_result(const ModelResults& r, const char* name) {
    struct Entry {
        const char* name;
        const std::vector<double> ModelResults::*field;
    };
    static const Entry entries[] = {
        {"z", &ModelResults::z},           {"dz", &ModelResults::dz},
        {"tilt", &ModelResults::tilt},     {"twist", &ModelResults::twist},
        {"volt_ac", &ModelResults::volt_ac}, {"volt_dc", &ModelResults::volt_dc},
        {"flowx", &ModelResults::flowx},   {"flowy", &ModelResults::flowy},
        {"ions", &ModelResults::ions},     {"surface_ions", &ModelResults::surface_ions},
        {"x", &ModelResults::x},           {"z_stack", &ModelResults::z_stack},
        {"director", &ModelResults::director}, {"potential", &ModelResults::potential},
        {"energy", &ModelResults::energy},
    };
    for (const Entry& e : entries)
        if (std::strcmp(e.name, name) == 0) return &(r.*e.field);
    return nullptr;
}

// An integer result: its values and count, or false for an unknown name.
bool int_result(const ModelResults& r, const char* name, const int64_t** values,
                int64_t* count) {
    // Scalar results are presented as arrays of one element, so the callers need a single copy
    // loop for both shapes.
    struct Entry {
        const char* name;
        const int64_t ModelResults::*field;
    };
    static const Entry entries[] = {
        {"steps", &ModelResults::steps},     {"rejected", &ModelResults::rejected},
        {"solves", &ModelResults::solves},   {"passes", &ModelResults::passes},
        {"static_solves", &ModelResults::static_solves},
        {"instants_reached", &ModelResults::reached},
    };
    // The one integer result with a length of its own, so it is handled ahead of the table of
    // scalars.
    if (std::strcmp(name, "pass_counts") == 0) {
        *values = r.pass_counts.data();
        *count = static_cast<int64_t>(r.pass_counts.size());
        return true;
    }
    for (const Entry& e : entries) {
        if (std::strcmp(e.name, name) == 0) {
            *values = &(r.*e.field);
            *count = r.instants > 0 ? 1 : 0;
            return true;
        }
    }
    return false;
}

}  // namespace

// Every option has a slot in both vectors at its table index, though only the one matching its
// type is used: integers live in ints, doubles and arrays in values. A double is kept as a vector
// of one element.
norvane_model::norvane_model() : values(kOptionCount), ints(kOptionCount, 0) {
    // Integers come first because the array lengths in the second loop are derived from them; with
    // ints still at zero the default arrays would get the wrong size.
    for (int32_t k = 0; k < kOptionCount; ++k) {
        const OptionEntry& entry = kOptions[k];
        if (entry.type == OptionType::kInt) ints[k] = static_cast<int64_t>(entry.fallback);
    }
    const OptionCounts counts = option_counts(ints.data());
    for (int32_t k = 0; k < kOptionCount; ++k) {
        const OptionEntry& entry = kOptions[k];
        if (entry.type == OptionType::kDouble) values[k].assign(1, entry.fallback);
        if (entry.type == OptionType::kArray) values[k] = default_array(entry, counts);
    }
}

// Stores the message in the handle and returns status unchanged, so that a caller can report and
// return in one statement. Text that does not fit is cut off but still terminated. Successful
// calls pass an empty string, which clears the message of an earlier failure.
int32_t report(norvane_model& model, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text goes into a fixed array inside the handle, so the handlers for exhausted memory can
    // use it too. message must remain an array: on a pointer, sizeof would give the pointer's
    // size.
    std::vsnprintf(model.message, sizeof model.message, format, args);
    va_end(args);
    return status;
}

extern "C" norvane_model* norvane_model_create(void) {
    // An exception must not cross the C interface, so a failure becomes a null handle. There is no
    // handle to carry a message in that case.
    try {
        return new norvane_model();
    } catch (...) {
        return nullptr;
    }
}

// Gives the caller a second handle to be released separately with norvane_model_free. Null is
// returned both for a null source and when the copy fails.
extern "C" norvane_model* norvane_model_copy(const norvane_model* model) {
    if (model == nullptr) return nullptr;
    try {
        return new norvane_model(*model);
    } catch (...) {
        return nullptr;
    }
}

// Deleting null does nothing, so a handle from a failed create or copy may be passed here. Texts
// obtained from norvane_message end with the handle.
extern "C" void norvane_model_free(norvane_model* model) { delete model; }

// The text lives in the handle and is overwritten by the next call that reports on it, getters
// included, so a host that needs it longer must copy it. A null handle gives an empty string.
extern "C" const char* norvane_message(const norvane_model* model) {
    return model ? model->message : "";
}

extern "C" int32_t norvane_set_double(norvane_model* model, const char* name, double value) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    int32_t status = NORVANE_DONE;
    const int32_t k = lookup(model, name, OptionType::kDouble, &status);
    if (k < 0) return status;
    const OptionEntry& entry = kOptions[k];
    if (!within_bounds(entry, value)) return out_of_range(*model, entry, -1, value);
    // The wavenumber 2π/p of a pitch too small for a double would be infinite.
    if (k == kPitch && value != 0.0 && !std::isfinite(kTwoPi / value))
        return report(*model, NORVANE_OUT_OF_RANGE,
                      "pitch = %.17g m is too short: q0 = 2 pi/p would be infinite (1/m)", value);
    model->values[k][0] = value;
    return report(*model, NORVANE_DONE, "%s", "");
}

// Checks the value against the table, then either stores it or, for a count, hands over to
// set_count, which also resets the dependent arrays.
extern "C" int32_t norvane_set_int(norvane_model* model, const char* name, int64_t value) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    try {
        int32_t status = NORVANE_DONE;
        const int32_t k = lookup(model, name, OptionType::kInt, &status);
        if (k < 0) return status;
        const OptionEntry& entry = kOptions[k];
        // The comparison is made in double, as the bounds are stored that way. The largest int64
        // rounds up to 9223372036854775808, so an upper bound holding that same double still
        // admits it.
        const double v = static_cast<double>(value);
        if (!(v >= entry.lower && v <= entry.upper)) {
            char range[80];
            bounds_text(range, sizeof range, entry);
            return report(*model, NORVANE_OUT_OF_RANGE, "%s = %lld is out of range: must be in %s",
                          entry.name, static_cast<long long>(value), range);
        }
        // A count must not be stored directly: the arrays would keep their old lengths and no
        // longer match what expected_count gives for the handle.
        if (is_count_option(k)) return set_count(*model, k, value);
        model->ints[k] = value;
        return report(*model, NORVANE_DONE, "%s", "");
    } catch (...) {
        // name is not null here, because lookup returns for a null name before anything is
        // allocated. Its length is still limited, as it comes from the host.
        return report(*model, NORVANE_NO_MEMORY, "out of memory setting '%.200s'", name);
    }
}

// Replaces a whole array. The count must equal the length that the current count options require,
// or be 0 for an option that may be left at its default profile.
extern "C" int32_t norvane_set_array(norvane_model* model, const char* name, const double* values,
                                     int64_t count) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    try {
        int32_t status = NORVANE_DONE;
        const int32_t k = lookup(model, name, OptionType::kArray, &status);
        if (k < 0) return status;
        const OptionEntry& entry = kOptions[k];
        // Computed from the counts now in the handle, so the same call can succeed or fail
        // depending on which counts were set before it.
        const int64_t want = expected_count(entry.count, option_counts(model->ints.data()));
        const bool profile_reset = may_be_none(entry.count) && count == 0;
        if (count != want && !profile_reset) {
            return report(*model, NORVANE_WRONG_COUNT,
                          "%s (%s) takes %lld values (count %s%s), got %lld", entry.name,
                          entry.unit[0] ? entry.unit : "no unit", static_cast<long long>(want),
                          count_text(entry.count),
                          may_be_none(entry.count) ? ", or 0 for the default" : "",
                          static_cast<long long>(count));
        }
        // Null is accepted together with a count of 0, the form used to return to the default
        // profile. The loop below then does nothing and an empty vector is stored.
        if (values == nullptr && count > 0)
            return report(*model, NORVANE_NULL_ARGUMENT, "%s: values is null for %lld values",
                          entry.name, static_cast<long long>(count));
        // All elements are checked before any is stored, so one bad element leaves the previous
        // array whole. The first one found is named in the message with its index, counted from 0.
        for (int64_t i = 0; i < count; ++i)
            if (!within_bounds(entry, values[i])) return out_of_range(*model, entry, i, values[i]);
        // The copy is the step that can run out of memory, so it is made outside the handle; the
        // swap after it cannot fail.
        std::vector<double> fresh(values, values + count);
        model->values[k].swap(fresh);
        return report(*model, NORVANE_DONE, "%s", "");
    } catch (...) {
        return report(*model, NORVANE_NO_MEMORY, "out of memory setting '%.200s'", name);
    }
}

// The handle is not const, since even a getter writes its message. The output is written only on
// success, so the host's variable keeps its value after an error.
extern "C" int32_t norvane_get_double(norvane_model* model, const char* name, double* value) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    int32_t status = NORVANE_DONE;
    const int32_t k = lookup(model, name, OptionType::kDouble, &status);
    if (k < 0) return status;
    if (value == nullptr) return report(*model, NORVANE_NULL_ARGUMENT, "%s: value is null", name);
    *value = model->values[k][0];
    return report(*model, NORVANE_DONE, "%s", "");
}

extern "C" int32_t norvane_get_int(norvane_model* model, const char* name, int64_t* value) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    int32_t status = NORVANE_DONE;
    const int32_t k = lookup(model, name, OptionType::kInt, &status);
    if (k < 0) return status;
    if (value == nullptr) return report(*model, NORVANE_NULL_ARGUMENT, "%s: value is null", name);
    *value = model->ints[k];
    return report(*model, NORVANE_DONE, "%s", "");
}

// Gives the number of values an option now holds, which is the room norvane_get_array asks for. It
// accepts options of every type, so it searches by name directly instead of through lookup, which
// would insist on one type. Scalars give 1.
extern "C" int32_t norvane_get_count(norvane_model* model, const char* name, int64_t* count) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    if (name == nullptr) return report(*model, NORVANE_NULL_ARGUMENT, "option name is null");
    const int32_t k = find_option(name);
    if (k < 0)
        return report(*model, NORVANE_UNKNOWN_OPTION,
                      "unknown option '%.200s' (norvane_option_name lists them)", name);
    if (count == nullptr) return report(*model, NORVANE_NULL_ARGUMENT, "%s: count is null", name);
    *count = kOptions[k].type == OptionType::kArray
                 ? static_cast<int64_t>(model->values[k].size())
                 : 1;
    return report(*model, NORVANE_DONE, "%s", "");
}

extern "C" int32_t norvane_get_array(norvane_model* model, const char* name, double* values,
                                     int64_t count) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    int32_t status = NORVANE_DONE;
    const int32_t k = lookup(model, name, OptionType::kArray, &status);
    if (k < 0) return status;
    const std::vector<double>& v = model->values[k];
    // The room must match exactly, not merely suffice. Setting a count option can change the
    // length, so a size obtained earlier has to be asked for again after that.
    if (count != static_cast<int64_t>(v.size()))
        return report(*model, NORVANE_WRONG_COUNT, "%s (%s) holds %lld values, room given for %lld",
                      name, kOptions[k].unit[0] ? kOptions[k].unit : "no unit",
                      static_cast<long long>(v.size()), static_cast<long long>(count));
    // An array at its empty default can be read with a count of 0 and a null pointer, as nothing
    // is copied.
    if (values == nullptr && count > 0)
        return report(*model, NORVANE_NULL_ARGUMENT, "%s: values is null", name);
    for (size_t i = 0; i < v.size(); ++i) values[i] = v[i];
    return report(*model, NORVANE_DONE, "%s", "");
}

// Keeps the callback and the host's pointer in the handle for later solves, replacing the earlier
// pair. Neither is checked, and the handle does not take ownership of user.
extern "C" int32_t norvane_set_progress(norvane_model* model, norvane_progress progress,
                                        void* user) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    model->progress = progress;
    model->user = user;
    return report(*model, NORVANE_DONE, "%s", "");
}

extern "C" int32_t norvane_solve_equilibrium(norvane_model* model) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    // Nothing escapes into the host: a failure leaves the handle as it was.
    try {
        // The flag is the only difference from norvane_run: true asks for the equilibrium alone.
        // The status and message of a solve that does not throw come from solve_model.
        return solve_model(*model, true);
    } catch (...) {
        return report(*model, NORVANE_NO_MEMORY, "out of memory in the equilibrium solve");
    }
}

extern "C" int32_t norvane_run(norvane_model* model) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    try {
        // Any exception is turned into a status here, as in norvane_solve_equilibrium, because a
        // host written in C could not catch it.
        return solve_model(*model, false);
    } catch (...) {
        return report(*model, NORVANE_NO_MEMORY, "out of memory in the run");
    }
}

// Gives the length of a result of either kind, to be asked before norvane_get_result or
// norvane_get_result_int, which both require the exact count.
extern "C" int32_t norvane_result_count(norvane_model* model, const char* name, int64_t* count) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    if (name == nullptr || count == nullptr)
        return report(*model, NORVANE_NULL_ARGUMENT, "result name or count is null");
    // The two kinds are searched in turn. Their names must not overlap, or the integer result
    // would be hidden behind the floating-point one.
    if (const std::vector<double>* v = double_result(model->results, name)) {
        *count = static_cast<int64_t>(v->size());
        return report(*model, NORVANE_DONE, "%s", "");
    }
    const int64_t* values = nullptr;
    int64_t n = 0;
    if (int_result(model->results, name, &values, &n)) {
        *count = n;
        return report(*model, NORVANE_DONE, "%s", "");
    }
    return report(*model, NORVANE_UNKNOWN_OPTION, "unknown result '%.200s'", name);
}

extern "C" int32_t norvane_get_result(norvane_model* model, const char* name, double* values,
                                      int64_t count) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    if (name == nullptr) return report(*model, NORVANE_NULL_ARGUMENT, "result name is null");
    const std::vector<double>* v = double_result(model->results, name);
    if (v == nullptr) {
        const int64_t* ignored = nullptr;
        int64_t n = 0;
        // A second search among the integer results separates a name that exists but needs the
        // other getter from one that is unknown. The values found are not used.
        if (int_result(model->results, name, &ignored, &n))
            return report(*model, NORVANE_WRONG_TYPE,
                          "result '%s' is an integer: use norvane_get_result_int", name);
        return report(*model, NORVANE_UNKNOWN_OPTION, "unknown result '%.200s'", name);
    }
    if (count != static_cast<int64_t>(v->size()))
        return report(*model, NORVANE_WRONG_COUNT, "result '%s' holds %lld values, room given for %lld",
                      name, static_cast<long long>(v->size()), static_cast<long long>(count));
    // A result that is still empty can be fetched with a count of 0 and a null pointer, and the
    // call succeeds without copying.
    if (values == nullptr && count > 0)
        return report(*model, NORVANE_NULL_ARGUMENT, "%s: values is null", name);
    for (size_t i = 0; i < v->size(); ++i) values[i] = (*v)[i];
    return report(*model, NORVANE_DONE, "%s", "");
}

extern "C" int32_t norvane_get_result_int(norvane_model* model, const char* name, int64_t* values,
                                          int64_t count) {
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    if (name == nullptr) return report(*model, NORVANE_NULL_ARGUMENT, "result name is null");
    const int64_t* v = nullptr;
    int64_t n = 0;
    if (!int_result(model->results, name, &v, &n)) {
        // The mirror of the check in norvane_get_result: a name found among the doubles is
        // reported as a wrong type, not as unknown.
        if (double_result(model->results, name))
            return report(*model, NORVANE_WRONG_TYPE,
                          "result '%s' holds doubles: use norvane_get_result", name);
        return report(*model, NORVANE_UNKNOWN_OPTION, "unknown result '%.200s'", name);
    }
    // For a scalar such as "steps" n is 1 once the results hold instants, and 0 before that.
    if (count != n)
        return report(*model, NORVANE_WRONG_COUNT, "result '%s' holds %lld values, room given for %lld",
                      name, static_cast<long long>(n), static_cast<long long>(count));
    if (values == nullptr && count > 0)
        return report(*model, NORVANE_NULL_ARGUMENT, "%s: values is null", name);
    for (int64_t i = 0; i < n; ++i) values[i] = v[i];
    return report(*model, NORVANE_DONE, "%s", "");
}

extern "C" int32_t norvane_option_count(void) { return kOptionCount; }

// Together with norvane_option_count this lets a host walk the table from 0 to count - 1 without a
// handle. An index outside that range gives null.
extern "C" const char* norvane_option_name(int32_t index) {
    if (index < 0 || index >= kOptionCount) return nullptr;
    return kOptions[index].name;
}

// Answers from the constant table without a handle, so there is no message to explain a failure:
// null covers a null argument, an unknown name and an unknown key. An option without a unit gives
// an empty string instead, so the two cases can be told apart.
extern "C" const char* norvane_option_text(const char* name, const char* key) {
    if (name == nullptr || key == nullptr) return nullptr;
    const int32_t k = find_option(name);
    if (k < 0) return nullptr;
    const OptionEntry& entry = kOptions[k];
    if (std::strcmp(key, "type") == 0) return type_text(entry.type);
    if (std::strcmp(key, "unit") == 0) return entry.unit;
    if (std::strcmp(key, "count") == 0) return count_text(entry.count);
    if (std::strcmp(key, "description") == 0) return entry.description;
    if (std::strcmp(key, "bounds") == 0) {
        // The bounds of every option as text, built once from the constant
        // table (thread-safe static initialisation), never written again.
        struct Texts {
            char text[kOptionCount][80];
            Texts() {
                for (int32_t j = 0; j < kOptionCount; ++j)
                    bounds_text(text[j], sizeof text[j], kOptions[j]);
            }
        };
        // Static storage lets the returned pointer stay valid after the call; a local buffer would
        // be gone by the time the host reads it.
        static const Texts texts;
        return texts.text[k];
    }
    return nullptr;
}

// The numeric counterpart of norvane_option_text, reporting through its status alone. value is
// left untouched when the name or key is unknown.
extern "C" int32_t norvane_option_number(const char* name, const char* key, double* value) {
    if (name == nullptr || key == nullptr || value == nullptr) return NORVANE_NULL_ARGUMENT;
    const int32_t k = find_option(name);
    if (k < 0) return NORVANE_UNKNOWN_OPTION;
    const OptionEntry& entry = kOptions[k];
    // Numbers are handed out as the table stores them: a side without a limit appears as its very
    // large double, not as infinity, and the flags become 1.0 or 0.0. The "type" key gives the
    // numeric value of OptionType, where norvane_option_text gives a word.
    if (std::strcmp(key, "default") == 0) *value = entry.fallback;
    else if (std::strcmp(key, "lower") == 0) *value = entry.lower;
    else if (std::strcmp(key, "upper") == 0) *value = entry.upper;
    else if (std::strcmp(key, "lower_open") == 0) *value = entry.lower_open ? 1.0 : 0.0;
    else if (std::strcmp(key, "upper_open") == 0) *value = entry.upper_open ? 1.0 : 0.0;
    else if (std::strcmp(key, "type") == 0) *value = static_cast<double>(entry.type);
    else return NORVANE_UNKNOWN_OPTION;
    return NORVANE_DONE;
}

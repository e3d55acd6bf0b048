// Fuzz target of the model handle: the input is a sequence of calls on one
// handle (set and get by name with any type, count and value, unknown and
// null names, the equilibrium, a run with a step budget and a cancelling
// callback, an equilibrium path with any method and controls, result reads
// with any room, copies, the option listing). Checks
// after every call: a status the header lists; a refused call leaves every
// option and result as it was and names the option in the message; a value
// set is read back bit for bit; a getter writes within its count and, when
// it refuses, nothing at all (arrays between poisoned guards); a solve
// returns a solve status or a refusal that leaves the results alone; a path
// that does not finish leaves the results and its report alone.
//
// Counts come from small ranges (N <= 40, at most 6 instants, 3 species,
// 3 columns, layers and strip electrodes of a two-dimensional cell, pass
// limits <= 12, at most 300 steps a run) and at most three solves run
// per input, so that time goes into many inputs; values are plausible,
// scaled or hostile as in the other targets.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "norvane.h"

using fuzz::Guarded;

namespace {

struct Cancel {
    int64_t at = 0;  // steps after which the callback cancels; 0: never
};
int32_t progress(double, int64_t steps, void* user) {
    const Cancel* c = static_cast<const Cancel*>(user);
    return c->at > 0 && steps >= c->at ? 1 : 0;
}

// Every option and result of the handle as bytes.
std::string image(norvane_model* h) {
    std::string out;
    auto put = [&](const void* p, size_t bytes) {
        out.append(static_cast<const char*>(p), bytes);
    };
    for (int32_t k = 0; k < norvane_option_count(); ++k) {
        const char* name = norvane_option_name(k);
        const char* type = norvane_option_text(name, "type");
        if (std::strcmp(type, "double") == 0) {
            double v = 0;
            norvane_get_double(h, name, &v);
            put(&v, sizeof v);
        } else if (std::strcmp(type, "int") == 0) {
            int64_t v = 0;
            norvane_get_int(h, name, &v);
            put(&v, sizeof v);
        } else {
            int64_t count = 0;
            norvane_get_count(h, name, &count);
            std::vector<double> v(static_cast<size_t>(count));
            norvane_get_array(h, name, v.data(), count);
            put(&count, sizeof count);
            put(v.data(), v.size() * sizeof(double));
        }
    }
    for (const char* name : {"z", "tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy", "ions",
                             "surface_ions", "director", "potential", "energy"}) {
        int64_t count = 0;
        norvane_result_count(h, name, &count);
        std::vector<double> v(static_cast<size_t>(count));
        norvane_get_result(h, name, v.data(), count);
        put(&count, sizeof count);
        put(v.data(), v.size() * sizeof(double));
    }
    int64_t count = 0;
    norvane_result_count(h, "pass_counts", &count);
    std::vector<int64_t> v(static_cast<size_t>(count));
    norvane_get_result_int(h, "pass_counts", v.data(), count);
    put(&count, sizeof count);
    put(v.data(), v.size() * sizeof(int64_t));
    return out;
}

// A name: one of the options (most often), a near miss, an empty name or null.
const char* pick_name(fuzz::Input& in, std::string& scratch) {
    const int32_t count = norvane_option_count();
    const int b = in.byte();
    if (b < 224) return norvane_option_name(b % count);
    if (b < 240) {
        scratch = norvane_option_name(b % count);
        scratch += (b % 2) ? "_" : "s";
        return scratch.c_str();
    }
    if (b < 248) return "";
    return nullptr;
}

bool is_option(const char* name) { return name != nullptr && norvane_option_text(name, "type"); }

std::string type_of(const char* name) {
    return is_option(name) ? norvane_option_text(name, "type") : "";
}

// An integer for an int option from a range that keeps the work small and
// includes the invalid values just beyond its bounds.
int64_t int_value(fuzz::Input& in, const char* name) {
    const std::string n = name ? name : "";
    if (n == "nodes") return in.in_range(-3, 40);
    if (n == "instants") return in.in_range(-2, 6);
    if (n == "species") return in.in_range(-2, 3);
    if (n == "max_passes") return in.in_range(-2, 12);
    // A budget always: 0 (no limit) would let a stiff run take steps down to
    // min_dt for as long as it likes.
    if (n == "max_steps") {
        const int64_t v = in.in_range(-2, 300);
        return v == 0 ? 300 : v;
    }
    return in.in_range(-2, 3);
}

double typical(const char* name) {
    double v = 1.0;
    if (is_option(name) && norvane_option_number(name, "default", &v) == NORVANE_DONE && v != 0.0)
        return v;
    double upper = 1.0;
    if (is_option(name)) norvane_option_number(name, "upper", &upper);
    return upper < 1e300 ? upper * 1e-2 : 1e-3;
}

int64_t held_count(norvane_model* h, const char* name) {
    int64_t count = -1;
    if (!is_option(name) || norvane_get_count(h, name, &count) != NORVANE_DONE) return -1;
    return count;
}

void expect_refusal_keeps(norvane_model* h, const std::string& before, int32_t status,
                          const char* name, const char* call) {
    if (status < NORVANE_UNKNOWN_OPTION) return;
    // The message first: every later call on the handle replaces it.
    const std::string message = norvane_message(h);
    if (message.empty()) fuzz::fault("a refused call left no message", call);
    if (name && name[0] && is_option(name) &&
        (status == NORVANE_OUT_OF_RANGE || status == NORVANE_WRONG_COUNT ||
         status == NORVANE_WRONG_TYPE) &&
        message.find(name) == std::string::npos)
        fuzz::fault("the message does not name the option", call);
    if (image(h) != before) fuzz::fault("a refused call changed the handle", call);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    norvane_model* h = norvane_model_create();
    if (h == nullptr) return 0;
    // The work of one input bounded as in the other targets.
    norvane_set_int(h, "max_passes", 12);
    norvane_set_int(h, "max_steps", 300);
    Cancel cancel;
    int solves = 0;
    std::string scratch;
    for (int op = 0; op < 24 && !in.exhausted(); ++op) {
        const int kind = in.byte() % 11;
        const char* name = pick_name(in, scratch);
        const std::string before = image(h);
        int32_t status = -1;
        switch (kind) {
            case 0: {  // a double scalar
                const double v = in.value(typical(name));
                status = norvane_set_double(h, name, v);
                if (status == NORVANE_DONE) {
                    double back = 0;
                    if (norvane_get_double(h, name, &back) != NORVANE_DONE ||
                        std::memcmp(&back, &v, sizeof v) != 0)
                        fuzz::fault("a double set is not read back", "norvane_get_double");
                }
                expect_refusal_keeps(h, before, status, name, "norvane_set_double");
                break;
            }
            case 1: {  // an integer
                const int64_t v = int_value(in, name);
                status = norvane_set_int(h, name, v);
                if (status == NORVANE_DONE) {
                    int64_t back = 0;
                    if (norvane_get_int(h, name, &back) != NORVANE_DONE || back != v)
                        fuzz::fault("an integer set is not read back", "norvane_get_int");
                }
                expect_refusal_keeps(h, before, status, name, "norvane_set_int");
                break;
            }
            case 2:
            case 3: {  // an array, its count right or off by a little
                int64_t want = held_count(h, name);
                if (want < 0) want = 2;
                if (std::string(name ? name : "").rfind("initial_", 0) == 0) {
                    int64_t nodes = 0;
                    norvane_get_int(h, "nodes", &nodes);
                    want = nodes;
                }
                const int64_t count = in.byte() % 4 == 0 ? want + in.in_range(-2, 2) : want;
                const size_t room = count > 0 ? static_cast<size_t>(count) : 0;
                Guarded<double> values("values", room, 0.0);
                const bool times = name && std::strcmp(name, "times") == 0;
                for (size_t i = 0; i < room; ++i) {
                    values[i] = in.value(typical(name));
                    if (times && i > 0 && in.byte() % 4 != 0)
                        values[i] = values[i - 1] + std::fabs(in.value(1e-3));
                }
                values.snapshot();
                status = norvane_set_array(h, name, in.byte() % 16 == 0 ? nullptr : values.data(),
                                           count);
                values.check(true);
                if (status == NORVANE_DONE && room > 0) {
                    std::vector<double> back(room);
                    if (norvane_get_array(h, name, back.data(), count) != NORVANE_DONE ||
                        std::memcmp(back.data(), values.data(), room * sizeof(double)) != 0)
                        fuzz::fault("an array set is not read back", "norvane_get_array");
                }
                expect_refusal_keeps(h, before, status, name, "norvane_set_array");
                break;
            }
            case 4: {  // getters of every type with any room
                const int64_t held = held_count(h, name);
                const int64_t room = held >= 0 && in.byte() % 2 ? held : in.in_range(-1, 8);
                const size_t n = room > 0 ? static_cast<size_t>(room) : 0;
                Guarded<double> out("get_array", n, -7.0);
                status = norvane_get_array(h, name, out.data(), room);
                out.check(status != NORVANE_DONE);
                Guarded<double> one("get_double", 1, -7.0);
                const int32_t s1 = norvane_get_double(h, name, one.data());
                one.check(s1 != NORVANE_DONE);
                Guarded<int64_t> whole("get_int", 1, -7);
                const int32_t s2 = norvane_get_int(h, name, whole.data());
                whole.check(s2 != NORVANE_DONE);
                const std::string t = type_of(name);
                if ((s1 == NORVANE_DONE) != (t == "double") || (s2 == NORVANE_DONE) != (t == "int"))
                    fuzz::fault("a getter of the wrong type answered", "norvane_get_*");
                if (image(h) != before) fuzz::fault("a getter changed the handle", "norvane_get_*");
                break;
            }
            case 5:
            case 6: {  // a solve
                if (solves >= 3) break;
                ++solves;
                cancel.at = in.in_range(0, 20);
                norvane_set_progress(h, in.byte() % 2 ? progress : nullptr, &cancel);
                status = kind == 5 ? norvane_solve_equilibrium(h) : norvane_run(h);
                const bool solve_status = status >= NORVANE_DONE && status <= NORVANE_UNCONVERGED &&
                                          status != NORVANE_REFUSED;
                if (!solve_status && status != NORVANE_OUT_OF_RANGE && status != NORVANE_NO_MEMORY)
                    fuzz::fault("a solve status outside the header's", "solve");
                if (kind == 5 && (status == NORVANE_STEP_BUDGET || status == NORVANE_CANCELLED))
                    fuzz::fault("an equilibrium stopped by a budget or callback", "equilibrium");
                if (!solve_status && image(h) != before)
                    fuzz::fault("a refused solve changed the handle", "solve");
                break;
            }
            case 7: {  // results with any room
                static const char* const results[] = {"tilt",     "twist",    "ions",
                                                      "surface_ions", "z",    "pass_counts",
                                                      "steps",    "nope",     "director",
                                                      "potential", "energy"};
                const char* r = results[in.byte() % 11];
                int64_t count = -1;
                norvane_result_count(h, r, &count);
                const int64_t room = count >= 0 && in.byte() % 2 ? count : in.in_range(-1, 64);
                const size_t n = room > 0 ? static_cast<size_t>(room) : 0;
                Guarded<double> out("get_result", n, -7.0);
                const int32_t s1 = norvane_get_result(h, r, out.data(), room);
                out.check(s1 != NORVANE_DONE);
                Guarded<int64_t> ints("get_result_int", n, -7);
                const int32_t s2 = norvane_get_result_int(h, r, ints.data(), room);
                ints.check(s2 != NORVANE_DONE);
                if (image(h) != before) fuzz::fault("reading results changed the handle", "results");
                break;
            }
            case 8: {  // a copy takes the handle's place
                norvane_model* copy = norvane_model_copy(h);
                if (copy == nullptr) break;
                if (image(copy) != before) fuzz::fault("a copy differs", "norvane_model_copy");
                norvane_model_free(h);
                h = copy;
                break;
            }
            case 9: {  // the listing, by index and by name with any key
                static const char* const keys[] = {"type", "unit", "count", "description",
                                                   "bounds", "default", "lower", "upper",
                                                   "lower_open", "bogus"};
                const char* key = keys[in.byte() % 10];
                const char* text = norvane_option_text(name, key);
                double v = 0;
                const int32_t s = norvane_option_number(name, key, &v);
                if (!is_option(name) && (text != nullptr || s == NORVANE_DONE))
                    fuzz::fault("an unknown option described", "listing");
                const int32_t index = in.in_range(-3, 80);
                const bool listed = index >= 0 && index < norvane_option_count();
                if ((norvane_option_name(index) != nullptr) != listed)
                    fuzz::fault("an option name for an index outside the list", "listing");
                break;
            }
            case 10: {  // an equilibrium path
                if (solves >= 3) break;
                ++solves;
                cancel.at = in.in_range(0, 20);
                norvane_set_progress(h, in.byte() % 2 ? progress : nullptr, &cancel);
                const int32_t method = static_cast<int32_t>(in.in_range(-1, 4));
                const int32_t start_given = in.byte() % 2;
                double drive[3], settle = in.value(1e-3);
                for (double& d : drive) d = in.value(1.0);
                const double step = in.value(0.5), min_step = in.value(0.05),
                             tolerance = in.value(1e-3);
                norvane_equilibrium_report report, poisoned;
                std::memset(&report, 0xA5, sizeof report);
                poisoned = report;
                status = norvane_model_equilibrium(
                    h, method, start_given, in.byte() % 2 ? drive : nullptr, step, min_step,
                    in.byte() % 2 ? &settle : nullptr, tolerance,
                    in.byte() % 16 == 0 ? nullptr : &report, nullptr);
                const bool finished = status == NORVANE_DONE || status == NORVANE_UNCONVERGED;
                if (!finished && status != NORVANE_CANCELLED && status < NORVANE_UNKNOWN_OPTION)
                    fuzz::fault("a path status outside the header's", "norvane_model_equilibrium");
                if (!finished && (image(h) != before ||
                                  std::memcmp(&report, &poisoned, sizeof report) != 0))
                    fuzz::fault("an unfinished path changed the handle or its report",
                                "norvane_model_equilibrium");
                if (finished) {
                    int64_t nodes = 0, count = 0;
                    norvane_get_int(h, "nodes", &nodes);
                    norvane_result_count(h, "tilt", &count);
                    if (count != nodes || report.method < NORVANE_METHOD_CONTINUATION ||
                        report.method > NORVANE_METHOD_CONTINUATION_RELAXATION)
                        fuzz::fault("a finished path without one instant or a method",
                                    "norvane_model_equilibrium");
                }
                break;
            }
        }
        if (status > NORVANE_NULL_ARGUMENT || status < -1)
            fuzz::fault("a status the header does not list", "status");
    }
    norvane_model_free(h);
    return 0;
}

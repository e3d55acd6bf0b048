#pragma once

// Host side of the fuzz targets: turns the fuzzer's bytes into counts and
// doubles, and holds every host array between guard regions.
//
// Counts come from small ranges that include invalid values. The ranges bound
// the work of one input (N ≤ 64, at most 5 instants, pass limits ≤ 12, step
// doubling at most two levels deep), so that time goes into many inputs, not
// into a few that run every solve to a large pass limit; the library's own
// limits are left as they are. Every double is
// either a plausible value for its argument, scaled, or one from a hostile
// set: ±0, denormals, the smallest normal, ±1e300, ±inf and NaN. Arrays sit
// between guard regions that are poisoned for AddressSanitizer, so that any
// access past an element count is reported at once, and their bit patterns
// are compared after the call as well.

#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz {

// Reads the fuzzer's bytes in order; past the end every byte reads as 0,
// which picks the plausible value.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() {
        const uint8_t b = pos_ < size_ ? data_[pos_] : 0;
        ++pos_;
        return b;
    }

    // An integer in [lo, hi].
    int32_t in_range(int32_t lo, int32_t hi) {
        const uint32_t span = static_cast<uint32_t>(hi - lo) + 1;
        const uint32_t b = static_cast<uint32_t>(byte()) | (static_cast<uint32_t>(byte()) << 8);
        return lo + static_cast<int32_t>(b % span);
    }

    // Node counts: -3 … 64, with the invalid -3 … 1. Large grids cost in
    // proportion to N and find nothing small grids do not, so counts above
    // 32 come from one byte value in eight.
    int32_t nodes() {
        const int32_t b = byte();
        if (b < 224) return b / 8 - 3;  // -3 … 24
        return 25 + (b - 224) * 39 / 31;  // 25 … 64
    }

    // A double for an argument whose plausible value is typical.
    double value(double typical) {
        static const double scale[] = {1.0, 1.0, 0.5, 2.0, -1.0, 10.0, 0.1, 1e3, 1e-3};
        static const double hostile[] = {0.0,
                                         -0.0,
                                         std::numeric_limits<double>::denorm_min(),
                                         -1e-310,
                                         std::numeric_limits<double>::min(),
                                         1e300,
                                         -1e300,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         1.0};
        constexpr int kScales = sizeof(scale) / sizeof(scale[0]);
        constexpr int kHostile = sizeof(hostile) / sizeof(hostile[0]);
        const int b = byte() % (kScales + kHostile);
        return b < kScales ? typical * scale[b] : hostile[b - kScales];
    }

    // Pass limits -5 … 12: the invalid and the smallest limits, where the
    // pass loop's special cases lie, and enough passes to converge. A limit
    // of 50 cost four times the passes of one of 12 on inputs that do not
    // converge (most of them) and reached no further code.
    int32_t pass_limit() { return in_range(-5, 12); }

    bool exhausted() const { return pos_ >= size_; }
    // Bytes read so far, those past the end included: an input that fixes
    // the bytes after these has to be padded to this length first.
    size_t consumed() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// NORVANE_FUZZ_VERBOSE set: each target prints a line per input, for triage
// of a reproducer (run the target on the file).
inline bool verbose() {
    static const bool on = std::getenv("NORVANE_FUZZ_VERBOSE") != nullptr;
    return on;
}

[[noreturn]] inline void fault(const char* what, const char* array) {
    std::fprintf(stderr, "host check failed: %s (%s)\n", what, array);
    std::abort();
}

constexpr size_t kGuard = 16;  // elements on each side

// A host array of count elements of T between two poisoned guard regions.
template <class T>
class Guarded {
public:
    Guarded(const char* name, size_t count, T fill) : name_(name), count_(count) {
        store_.resize(count + 2 * kGuard);
        for (size_t i = 0; i < store_.size(); ++i) {
            const uint64_t bits = 0xa5a5a5a5a5a5a5a5ULL ^ (i * 0x9e3779b97f4a7c15ULL);
            std::memcpy(&store_[i], &bits, sizeof(T));
        }
        for (size_t i = 0; i < count; ++i) store_[kGuard + i] = fill;
        guard_ = store_;
        poison(true);
    }
    ~Guarded() { poison(false); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T* data() { return store_.data() + kGuard; }
    T& operator[](size_t i) { return store_[kGuard + i]; }
    size_t size() const { return count_; }

    // Fills the elements from the input: the first few chosen one by one,
    // the rest copies of the element before.
    void fill_from(Input& in, double typical, size_t chosen = 8) {
        for (size_t i = 0; i < count_; ++i) {
            store_[kGuard + i] = (i < chosen || i == 0) ? static_cast<T>(in.value(typical))
                                                          : store_[kGuard + i - 1];
        }
        snapshot();
    }
    // Remembers the current elements, for check().
    void snapshot() {
        poison(false);
        guard_ = store_;
        poison(true);
    }

    // After the call: guards intact (and, for arrays the call only reads,
    // every element too).
    void check(bool read_only) {
        poison(false);
        const size_t bytes = kGuard * sizeof(T);
        if (std::memcmp(store_.data(), guard_.data(), bytes) != 0 ||
            std::memcmp(store_.data() + kGuard + count_, guard_.data() + kGuard + count_,
                        bytes) != 0) {
            fault("write outside the element count", name_);
        }
        if (read_only &&
            std::memcmp(store_.data() + kGuard, guard_.data() + kGuard, count_ * sizeof(T)) != 0) {
            fault("write into an input array", name_);
        }
        poison(true);
    }

private:
    void poison(bool on) {
        const size_t bytes = kGuard * sizeof(T);
        if (on) {
            ASAN_POISON_MEMORY_REGION(store_.data(), bytes);
            ASAN_POISON_MEMORY_REGION(store_.data() + kGuard + count_, bytes);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(store_.data(), bytes);
            ASAN_UNPOISON_MEMORY_REGION(store_.data() + kGuard + count_, bytes);
        }
    }

    const char* name_;
    size_t count_;
    std::vector<T> store_;
    std::vector<T> guard_;  // the image before the call
};

// Element count of a per-node array for a count that may be invalid: the
// library must not touch an array the host sized for no nodes.
inline size_t count_of(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Step floor for a series of advancing intervals. Sometimes not positive (the
// call must then refuse an advancing step), sometimes hostile, otherwise a
// fraction 2^-j (j ≤ 2) of the largest finite interval: step doubling then
// splits at most two levels deep, at most 7 fixed steps per interval. Deeper
// splitting repeats the same code at more cost per input.
inline double step_floor(Input& in, double largest_finite_interval) {
    static const double not_positive[] = {0.0, -0.0, -1e-6, -1e300,
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};
    const int b = in.byte() % 16;
    if (b < 6) return not_positive[b];
    if (b == 6) return std::numeric_limits<double>::infinity();
    if (b == 7) return 1e300;
    const double base = largest_finite_interval > 0.0 ? largest_finite_interval : 1e-4;
    return std::ldexp(base, -((b - 8) % 3));
}

// The instants of a series of m: a hostile or plausible start, then repeats,
// advances by a plausible (or hostile) interval, or jumps to a hostile time.
// Says whether any instant advances, and the largest finite interval (0 if
// none), which the step floor is drawn against.
struct Instants {
    bool advancing = false;
    double largest = 0.0;
};
inline Instants decode_times(Input& in, Guarded<double>& times, size_t m) {
    Instants got;
    for (size_t c = 0; c < m; ++c) {
        if (c == 0) {
            times[c] = in.value(0.0);
            continue;
        }
        const int kind = in.byte() % 16;
        if (kind < 4) {
            times[c] = times[c - 1];
        } else if (kind < 12) {
            times[c] = times[c - 1] + in.value(2e-4);
        } else {
            times[c] = in.value(1e-3);
        }
        if (times[c] > times[c - 1]) {
            got.advancing = true;
            const double step = times[c] - times[c - 1];
            if (std::isfinite(step) && step > got.largest) got.largest = step;
        }
    }
    return got;
}

// The material and cell arrays both entry points take, read in this order:
// thickness, K11 … K33, α1 … α6, ε⊥ and Δε, flexoelectric coefficient,
// anchoring, easy tilts, the reserved pair and the wall twists.
struct CellArrays {
    Guarded<double> thickness{"thickness", 1, 0.0}, elastic{"elastic", 3, 0.0},
        viscosity{"viscosity", 6, 0.0}, dielectric{"dielectric", 2, 0.0}, flexo{"flexo", 2, 0.0},
        anchoring{"anchoring", 2, 0.0}, easy{"easy_tilt", 2, 0.0}, reserved{"reserved", 2, 0.0},
        wall{"wall_twist", 2, 0.0};

    explicit CellArrays(Input& in) {
        thickness.fill_from(in, 5e-6);
        elastic[0] = in.value(6.4e-12);
        elastic[1] = in.value(3e-12);
        elastic[2] = in.value(1e-11);
        elastic.snapshot();
        const double leslie[6] = {-0.006, -0.0812, -0.0036, 0.0652, 0.064, 0.0};
        for (int i = 0; i < 6; ++i) viscosity[i] = in.value(leslie[i]);
        viscosity.snapshot();
        dielectric[0] = in.value(7.0);
        dielectric[1] = in.value(11.0);
        dielectric.snapshot();
        flexo.fill_from(in, 1e-11);
        anchoring.fill_from(in, 1e-4);
        easy.fill_from(in, 1.52);
        reserved.fill_from(in, 1.0);
        wall[0] = in.value(0.1);
        wall[1] = in.value(1.5707963267948966);
        wall.snapshot();
    }

    std::vector<Guarded<double>*> all() {
        return {&thickness, &elastic, &viscosity, &dielectric, &flexo,
                &anchoring, &easy,    &reserved,  &wall};
    }
};

// The per-species arrays (s species) and the solver controls, in this order.
struct SpeciesAndControls {
    Guarded<double> density, mobility, diffusion, charge, surface;
    Guarded<double> tolerance{"tolerance", 1, 0.0}, change{"change_tolerance", 1, 0.0},
        weight{"weight", 1, 0.0};

    SpeciesAndControls(Input& in, size_t s)
        : density("density", s, 0.0),
          mobility("mobility", s, 0.0),
          diffusion("diffusion", s, 0.0),
          charge("charge", s, 0.0),
          surface("surface", 2 * s, 0.0) {
        density.fill_from(in, 0.05);
        mobility.fill_from(in, 1e-9);
        diffusion.fill_from(in, 2.5e-11);
        charge.fill_from(in, 1.0);
        surface.fill_from(in, 0.01);
        tolerance.fill_from(in, 1e-9);
        change.fill_from(in, 1e-4);
        weight.fill_from(in, 1.0);
    }

    std::vector<Guarded<double>*> all() {
        return {&density, &mobility, &diffusion, &charge, &surface, &tolerance, &change, &weight};
    }
};

}  // namespace fuzz

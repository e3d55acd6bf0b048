/*
 * Keeps cached values valid by two keys: sines and cosines by the exact bits of their angles,
 * per-solve values by a stamp that open sets and close clears.
 */
#include "model/solve_scratch.h"

#include <atomic>
#include <cmath>

#include "model/trig_span.h"

void NodeTrig::refresh(const std::vector<double>& a, uint64_t n) {
    const size_t count = static_cast<size_t>(n);
    // Here 0.0 and -0.0 count as different, while a NaN with unchanged bits matches; changing
    // polynomial alone does not cause a recomputation.
    if (angle.size() == count &&
        (count == 0 || std::memcmp(angle.data(), a.data(), count * sizeof(double)) == 0)) {
        return;
    }
    angle.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count));
    sin.resize(count);
    cos.resize(count);
    if (polynomial) {
        sincos_span(angle.data(), sin.data(), cos.data(), count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // One sincos per node where the C library has it.
#if defined(__GLIBC__)
        ::sincos(angle[i], &sin[i], &cos[i]);
#else
        sin[i] = std::sin(angle[i]);
        cos[i] = std::cos(angle[i]);
#endif
    }
}

void NodeTrig::release() {
    // Swapping with an empty vector gives up the capacity too, which clear() would keep.
    std::vector<double>().swap(angle);
    std::vector<double>().swap(sin);
    std::vector<double>().swap(cos);
}

void SolveScratch::release() {
    stamp = 0;
    charge_stamp = 0;
    charge = 0.0;
    links_stamp = 0;
    tilt.release();
    twist.release();
    std::vector<double>().swap(node_sum);
    std::vector<double>().swap(link_turns);
}

void SolveScratch::open(uint64_t nodes) {
    // Room first: a failed allocation leaves no solve open.
    link_turns.reserve(static_cast<size_t>(nodes > 0 ? nodes - 1 : 0));
    charge_stamp = 0;
    links_stamp = 0;
    stamp = new_solve_stamp();
}

void SolveScratch::close(bool keep_buffers) {
    if (!keep_buffers) {
        release();
        return;
    }
    stamp = 0;
}

uint64_t new_solve_stamp() {
    static std::atomic<uint64_t> counter{0};
    // fetch_add returns the old value, so the first stamp is 1 and 0 stays free to mean no solve;
    // relaxed order is enough because only uniqueness matters.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

#include "api/held_results.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "equations/twist_links.h"

HeldResults::HeldResults(size_t instants, int64_t species)
    : count_(instants),
      species_(species),
      base_of_(instants, 0),
      counters_(instants, 0),
      reached_(instants, 0) {}

double* HeldResults::row(size_t c, const FieldLayout& layout, size_t* stride) {
    if (!results_) {
        fields_ = layout.fields;
        length_ = layout.length();
        n_ = static_cast<size_t>(layout.n);
        results_.reset(new double[count_ * length_]);
    }
    *stride = count_ * n_;
    return results_.get() + c * n_;
}

void HeldResults::keep(size_t c, const FieldLayout& layout, const double* y,
                       const State& base_state, size_t base, int64_t passes) {
    size_t stride = 0;
    double* into = row(c, layout, &stride);
    if (base == bases_.size()) {
        const size_t all = static_cast<size_t>(FieldLayout::kIons + species_);
        std::vector<std::vector<double>> kept(all);
        for (size_t f = 0; f < kept.size(); ++f) {
            if (layout.block_of(static_cast<int>(f)) < 0)
                kept[f] = FieldLayout::field(base_state, static_cast<int>(f));
        }
        bases_.push_back(std::move(kept));
    }
    // An interpolated instant is already in place; other levels come as one
    // flat vector.
    if (y != into)
        for (size_t b = 0; b < fields_.size(); ++b)
            std::copy(y + b * n_, y + (b + 1) * n_, into + b * stride);
    base_of_[c] = base;
    counters_[c] = passes;
    reached_[c] = 1;
}

namespace {

// Whether every value of v is +0 (all bits clear).
bool all_positive_zero(const std::vector<double>& v) {
    uint64_t bits = 0;
    for (double x : v) {
        uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

}  // namespace

void HeldResults::write(const Arrays& out, int64_t n, const Parameters& parameters,
                        bool mended) const {
    const int64_t m = static_cast<int64_t>(count_);
    const int all = FieldLayout::kIons + static_cast<int>(species_);
    // (Nothing here allocates: the host's arrays are being written.)
    // Field by field, so that the host's array of each is written in one
    // ascending sweep; whole rows of N values: the library's block copy, not
    // an element loop.
    for (int f = 0; f < all; ++f) {
        double* into = f < FieldLayout::kIons
                           ? out.fields[f]
                           : out.ions + static_cast<int64_t>(f - FieldLayout::kIons) * m * n;
        // The block of field f in the held results, or -1 where no equation
        // solves it and the base's profile is written.
        int64_t row = -1;
        for (size_t k = 0; k < fields_.size(); ++k)
            if (fields_[k] == f) row = static_cast<int64_t>(k);
        for (size_t c = 0; c < count_; ++c) {
            if (!reached_[c]) continue;
            if (row >= 0) {
                // A run of reached instants: one block copy, the results
                // being held as the host's array holds them.
                size_t e = c + 1;
                while (e < count_ && reached_[e]) ++e;
                const double* v = results_.get() + static_cast<size_t>(row) * count_ * n_ + c * n_;
                std::copy(v, v + (e - c) * n_, into + static_cast<int64_t>(c) * n);
                if (mended && f == FieldLayout::kTwist)
                    for (size_t k = c; k < e; ++k)
                        twist_links::read_as_director(into + static_cast<int64_t>(k) * n,
                                                      static_cast<uint64_t>(n));
                c = e - 1;
                continue;
            }
            if (!(mended && f == FieldLayout::kTwist)) {
                // A base's profile of +0 (the flows and DC potential of a cell
                // that solves neither, its twist when untwisted) over a run
                // of reached instants of that base: one fill of the run's
                // rows, the same bits as their copies.
                const std::vector<double>& b = bases_[base_of_[c]][static_cast<size_t>(f)];
                if (all_positive_zero(b)) {
                    size_t e = c + 1;
                    while (e < count_ && reached_[e] && base_of_[e] == base_of_[c]) ++e;
                    std::memset(into + static_cast<int64_t>(c) * n, 0,
                                (e - c) * static_cast<size_t>(n) * sizeof(double));
                    c = e - 1;
                    continue;
                }
            }
            const double* v = bases_[base_of_[c]][static_cast<size_t>(f)].data();
            double* at = into + static_cast<int64_t>(c) * n;
            std::copy(v, v + n, at);
            if (mended && f == FieldLayout::kTwist)
                twist_links::read_as_director(at, static_cast<uint64_t>(n));
        }
    }
    for (int64_t k = 0; k < species_; ++k) {
        for (size_t c = 0; c < count_; ++c) {
            if (!reached_[c]) continue;
            const int64_t at = (k * m + static_cast<int64_t>(c)) * 2;
            out.surface[at] = parameters.ion_surface[2 * k];
            out.surface[at + 1] = parameters.ion_surface[2 * k + 1];
        }
    }
}

#include "api/held_results.h"

#include <algorithm>

#include "equations/twist_links.h"

HeldResults::HeldResults(size_t instants, int64_t species)
    : count_(instants),
      species_(species),
      base_of_(instants, 0),
      counters_(instants, 0),
      reached_(instants, 0) {}

double* HeldResults::row(size_t c, const FieldLayout& layout) {
    if (!results_) {
        fields_ = layout.fields;
        length_ = layout.length();
        results_.reset(new double[count_ * length_]);
    }
    return results_.get() + c * length_;
}

void HeldResults::keep(size_t c, const FieldLayout& layout, const double* y,
                       const State& base_state, size_t base, int64_t passes) {
    double* into = row(c, layout);
    if (base == bases_.size()) {
        const size_t all = static_cast<size_t>(FieldLayout::kIons + species_);
        std::vector<std::vector<double>> kept(all);
        for (size_t f = 0; f < kept.size(); ++f) {
            if (layout.block_of(static_cast<int>(f)) < 0)
                kept[f] = FieldLayout::field(base_state, static_cast<int>(f));
        }
        bases_.push_back(std::move(kept));
    }
    // An interpolated instant is already in its row.
    if (y != into) std::copy(y, y + length_, into);
    base_of_[c] = base;
    counters_[c] = passes;
    reached_[c] = 1;
}

void HeldResults::write(const Arrays& out, int64_t n, const Parameters& parameters,
                        bool mended) const {
    const int64_t m = static_cast<int64_t>(count_);
    for (size_t c = 0; c < count_; ++c) {
        if (!reached_[c]) continue;
        const double* r = results_.get() + c * length_;
        const std::vector<std::vector<double>>& b = bases_[base_of_[c]];
        const int64_t base = static_cast<int64_t>(c) * n;
        auto solved = [&](int f) -> const double* {
            for (size_t k = 0; k < fields_.size(); ++k)
                if (fields_[k] == f) return r + k * static_cast<size_t>(n);
            return b[static_cast<size_t>(f)].data();
        };
        // Whole rows of N values: the library's block copy, not an element loop.
        for (int f = 0; f < FieldLayout::kIons; ++f) {
            const double* v = solved(f);
            std::copy(v, v + n, out.fields[f] + base);
        }
        if (mended)
            twist_links::read_as_director(out.fields[FieldLayout::kTwist] + base,
                                          static_cast<uint64_t>(n));
        for (int64_t k = 0; k < species_; ++k) {
            const double* v = solved(FieldLayout::kIons + static_cast<int>(k));
            std::copy(v, v + n, out.ions + k * m * n + base);
            const int64_t at = (k * m + static_cast<int64_t>(c)) * 2;
            out.surface[at] = parameters.ion_surface[2 * k];
            out.surface[at + 1] = parameters.ion_surface[2 * k + 1];
        }
    }
}

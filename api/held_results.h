#pragma once

// The solved fields of every instant the error-controlled walk reaches, held
// until the walk has ended so that a failure part-way writes nothing to the
// host: per instant the solved fields, and per static instant the fields that
// nothing solves. (Every instant the walk reaches is written before it is
// read, so the buffer is not cleared first.) Serves lcd_dynamics_adaptive,
// which writes into the host's arrays, and the model handle, which writes into
// its own results.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "integration/field_layout.h"
#include "model/parameters.h"
#include "model/state.h"

class HeldResults {
public:
    HeldResults(size_t instants, int64_t species);

    // Where instant c's solved fields are kept: block b of the layout at
    // b·(*stride) from the pointer. The results are held field by field, each
    // field's instants one after the other, as the host's arrays hold them.
    double* row(size_t c, const FieldLayout& layout, size_t* stride);

    // Receives instant c from the walk (see InstantSink).
    void keep(size_t c, const FieldLayout& layout, const double* y, const State& base_state,
              size_t base, int64_t passes);

    // Arrays per field, in the order of FieldLayout's codes: tilt, twist,
    // flowx, flowy, volt_ac, volt_dc; then the ion concentrations and their
    // surface amounts (M·N and M·2 per species).
    struct Arrays {
        double* fields[FieldLayout::kIons];
        double* ions;
        double* surface;
    };

    // Writes every reached instant's fields; an instant not reached is left
    // as it is. A run that reached the mended regime writes its twist as the
    // director.
    void write(const Arrays& out, int64_t n, const Parameters& parameters, bool mended) const;

    bool reached(size_t c) const { return reached_[c] != 0; }
    // The pass count the walk gave instant c (0 for one not reached).
    int64_t passes(size_t c) const { return reached_[c] ? counters_[c] : 0; }

private:
    size_t count_;
    int64_t species_;
    std::unique_ptr<double[]> results_;
    size_t length_ = 0;
    size_t n_ = 0;  // nodes: the length of a block
    std::vector<int> fields_;  // the layout's fields
    // Per static instant, the fields no equation solves (empty for the
    // solved ones), indexed as FieldLayout's fields.
    std::vector<std::vector<std::vector<double>>> bases_;
    std::vector<size_t> base_of_;
    std::vector<int64_t> counters_;
    std::vector<char> reached_;
};

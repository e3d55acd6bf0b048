// The C entry points of the two-dimensional engine: read the host's arrays,
// refuse what cannot be served, build the cell, run the engine into buffers of
// their own, copy the results out. Nothing throws past this file.

#include "include/norvane2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "engine2d/engine2d.h"
#include "engine2d/series2d.h"

namespace {

using norvane2d::Anchoring;
using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;
using norvane2d::Layer;

// Bound on each side of the liquid crystal separately, so a stack may hold up to 128 layers in
// total.
constexpr int32_t kMaxLayers = 64;

// Carries no message because the entry points catch everything and answer NORVANE2D_REFUSED,
// whatever was thrown.
struct Refused {};

// The cell the host describes; throws Refused for what the header refuses.
Cell2D read_cell(const int32_t* grid, const double* geometry, const double* material,
                 const double* anchoring, const int32_t* layer_counts, const double* layers,
                 const int32_t* layer_cells, const int32_t* electrodes,
                 const int32_t* electrode_interface, const double* electrode_strip, size_t& rows) {
    // The two layer arrays are left out here because they may be null when the stack has no
    // layers; they are tested once the counts are known.
    if (!grid || !geometry || !material || !anchoring || !layer_counts || !electrodes ||
        !electrode_interface || !electrode_strip)
        throw Refused{};
    Cell2D c;
    c.columns = grid[0];
    c.rows = grid[1];
    if (c.columns < 2 || c.rows < 2) throw Refused{};
    c.period = geometry[0];
    c.thickness = geometry[1];
    c.material = {material[0], material[1], material[2], material[3],
                  material[4], material[5], material[6]};
    for (int plate = 0; plate < 2; ++plate) {
        // Each plate takes five values: the fixed flag, two strengths and two angles. The bottom
        // plate reads anchoring[0..4], the top plate anchoring[5..9].
        const double* a = anchoring + 5 * plate;
        Anchoring& an = plate == 0 ? c.bottom : c.top;
        an.fixed = a[0] != 0.0;
        an.polar = a[1];
        an.azimuthal = a[2];
        an.tilt = a[3];
        an.azimuth = a[4];
        // Strengths and angles must be finite even on a fixed plate, whereas the sign of the
        // strengths matters only on a free one.
        for (int k = 1; k < 5; ++k)
            if (!std::isfinite(a[k])) throw Refused{};
        if (!an.fixed && (an.polar < 0 || an.azimuthal < 0)) throw Refused{};
    }
    const int32_t below = layer_counts[0], above = layer_counts[1];
    // Must come before the sum below + above is used: it keeps that sum small and non-negative,
    // and with it the loop over the layers.
    if (below < 0 || above < 0 || below > kMaxLayers || above > kMaxLayers) throw Refused{};
    if (below + above > 0 && (!layers || !layer_cells)) throw Refused{};
    // A layer shares one row with its neighbour, so it adds its cell count and not one more: 33
    // liquid crystal rows with layers of 4 and 6 cells make 43. With 1024 columns the index limit
    // that follows admits up to 699050 rows.
    rows = static_cast<size_t>(c.rows);
    // The host lists the layers below first, then those above. With below = 2 and above = 1, l = 2
    // reads layers[4], layers[5] and layer_cells[2] and goes to c.above.
    for (int32_t l = 0; l < below + above; ++l) {
        const Layer layer{layers[2 * l], layers[2 * l + 1], layer_cells[l]};
        if (layer.cells < 1 || layer.cells > (1 << 20)) throw Refused{};
        rows += static_cast<size_t>(layer.cells);
        (l < below ? c.below : c.above).push_back(layer);
    }
    // Every array index must fit comfortably in 32 bits.
    if (rows * static_cast<size_t>(c.columns) * 3 >= (size_t(1) << 31)) throw Refused{};
    const int32_t count = electrodes[0];
    if (count < 1 || count > (1 << 20)) throw Refused{};
    // The last field stays 0.0 here, since the entry points take the potentials as an argument of
    // their own.
    for (int32_t e = 0; e < count; ++e)
        c.electrodes.push_back(Electrode{electrode_interface[e], electrode_strip[2 * e],
                                         electrode_strip[2 * e + 1], 0.0});
    return c;
}

// The host's starting director into the engine (or its easy axes).
void load_director(Engine2D& e, const double* director) {
    auto& n = e.director();
    // A NaN in the very first component asks for the easy axes, and the rest of the array is then
    // not read. A NaN anywhere else is refused by the loop.
    if (std::isnan(director[0])) {
        e.start_from_easy_axes();
        return;
    }
    // The engine's size decides how much is read: the host must supply three values per liquid
    // crystal node, x running fastest.
    for (size_t k = 0; k < n.size(); ++k) {
        if (!std::isfinite(director[k])) throw Refused{};
        n[k] = director[k];
    }
    e.normalise();  // throws std::invalid_argument for a zero vector
}

}  // namespace

extern "C" NORVANE2D_EXPORT int32_t norvane2d_equilibrium(
    const int32_t* grid, const double* geometry, const double* material, const double* anchoring,
    const int32_t* layer_counts, const double* layers, const int32_t* layer_cells,
    const int32_t* electrodes, const int32_t* electrode_interface, const double* electrode_strip,
    const double* potentials, const int32_t* ramp_steps, const double* tolerance, double* director,
    double* potential, double* energy, int32_t* iterations) {
    try {
        size_t rows = 0;
        const Cell2D cell = read_cell(grid, geometry, material, anchoring, layer_counts, layers,
                                      layer_cells, electrodes, electrode_interface,
                                      electrode_strip, rows);
        if (!potentials || !ramp_steps || !tolerance || !director || !potential) return NORVANE2D_REFUSED;
        // Written as !(x > 0) so that a NaN tolerance is refused as well.
        if (ramp_steps[0] < 1 || ramp_steps[0] > 1000 || !(tolerance[0] > 0)) return NORVANE2D_REFUSED;
        // The length comes from the cell just read, one potential per electrode.
        std::vector<double> target(potentials, potentials + cell.electrodes.size());
        for (double v : target)
            if (!std::isfinite(v)) return NORVANE2D_REFUSED;
        Engine2D e(cell);
        load_director(e, director);
        const auto rep = norvane2d::ramped_equilibrium(e, target, ramp_steps[0], tolerance[0]);
        // Taken before the first copy, so that an exception here still leaves the host's arrays as
        // they were.
        const double f = e.energy();
        // The host's starting director is overwritten with the result, also when the solve did not
        // converge; the return code tells the two cases apart.
        std::copy(e.director().begin(), e.director().end(), director);
        std::copy(e.potential().begin(), e.potential().end(), potential);
        if (energy) energy[0] = f;
        if (iterations) iterations[0] = rep.iterations;
        return rep.converged ? NORVANE2D_DONE : NORVANE2D_UNCONVERGED;
    } catch (...) {
        // Exceptions must not cross the C boundary. Running out of memory therefore also reports
        // NORVANE2D_REFUSED.
        return NORVANE2D_REFUSED;
    }
}

extern "C" NORVANE2D_EXPORT int32_t norvane2d_run(
    const int32_t* grid, const double* geometry, const double* material, const double* anchoring,
    const int32_t* layer_counts, const double* layers, const int32_t* layer_cells,
    const int32_t* electrodes, const int32_t* electrode_interface, const double* electrode_strip,
    const int32_t* instants, const double* times, const double* potentials,
    const double* tolerance, const double* director, double* directors, double* potentials_out,
    double* energies) {
    try {
        size_t rows = 0;
        const Cell2D cell = read_cell(grid, geometry, material, anchoring, layer_counts, layers,
                                      layer_cells, electrodes, electrode_interface,
                                      electrode_strip, rows);
        if (!instants || !times || !potentials || !tolerance || !director || !directors ||
            !potentials_out)
            return NORVANE2D_REFUSED;
        const int32_t m = instants[0];
        if (m < 1 || !(tolerance[0] > 0)) return NORVANE2D_REFUSED;
        // Instants may repeat but not go backwards.
        for (int32_t c = 0; c < m; ++c)
            if (!std::isfinite(times[c]) || (c > 0 && times[c] < times[c - 1])) return NORVANE2D_REFUSED;
        const size_t ne = cell.electrodes.size();
        // The product is formed in size_t, as m times the electrode count can exceed 32 bits.
        for (size_t k = 0; k < static_cast<size_t>(m) * ne; ++k)
            if (!std::isfinite(potentials[k])) return NORVANE2D_REFUSED;

        Engine2D e(cell);
        load_director(e, director);
        // Lengths of one instant's record in the two output arrays.
        const size_t nd = e.director().size(), nv = e.potential().size();
        // Results are gathered aside and copied out at the end, so a failure
        // part way leaves the host's arrays as they were.
        norvane2d::Series2D run;
        norvane2d::run_series(e, m, times, potentials, tolerance[0], run);
        const size_t reached = static_cast<size_t>(run.reached);
        // Only the instants reached are written. With m = 5 and reached = 2, the first 2·nd
        // director values change and the remaining 3·nd keep what the host had there.
        std::copy(run.directors.begin(), run.directors.begin() + reached * nd, directors);
        std::copy(run.potentials.begin(), run.potentials.begin() + reached * nv, potentials_out);
        if (energies) std::copy(run.energies.begin(), run.energies.begin() + reached, energies);
        const bool underflow = run.underflow;
        // The instants reached before an underflow have been copied out by now, so the host can
        // still use them.
        return underflow ? NORVANE2D_UNCONVERGED : NORVANE2D_DONE;
    } catch (...) {
        return NORVANE2D_REFUSED;
    }
}

/*
 * Holds the table that describes the options of a model handle, with the lookup, range and sizing
 * rules that work from it. A name becomes a row index through find_option, and the row's bounds
 * then decide in within_bounds whether a value is accepted. Array lengths come from the handle's
 * int options, gathered by option_counts and turned into a number by expected_count, while
 * is_count_option and follows_count tell which arrays a changed count affects. The row order must
 * match OptionIndex, because the code indexes the table and the handle's ints by those
 * enumerators. The functions keep no state of their own and only read the constant table.
 */
#include "api/options.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "include/norvane.h"

namespace {

// Infinity compares greater than DBL_MAX, so a row bounded by -kMax and kMax still rejects both
// infinities in within_bounds.
constexpr double kMax = DBL_MAX;           // finite, otherwise unbounded
// Bounds the wall angles at one turn either way, so 90 entered in degrees is rejected, while the
// default easy tilt of kTurn / 4, about 1.5708, passes.
constexpr double kTurn = 6.283185307179586;  // a full turn, rad
// Short aliases that keep the table rows readable; the unnamed namespace keeps such brief names
// from clashing with other source files.
constexpr OptionType D = OptionType::kDouble;
constexpr OptionType I = OptionType::kInt;
constexpr OptionType A = OptionType::kArray;
constexpr OptionCount One = OptionCount::kOne;
constexpr OptionCount Two = OptionCount::kTwo;
constexpr OptionCount Nodes = OptionCount::kNodes;
constexpr OptionCount Species = OptionCount::kSpecies;
constexpr OptionCount TwoSpecies = OptionCount::kTwoSpecies;
constexpr OptionCount Instants = OptionCount::kInstants;
constexpr OptionCount Layers = OptionCount::kLayers;
constexpr OptionCount Electrodes = OptionCount::kElectrodes;
constexpr OptionCount Director = OptionCount::kDirector;

}  // namespace

// The bounds are those of the Python package's checks: each is orders of
// magnitude beyond any cell a display engineer models, and keeps a slip of
// units (5 m for 5 µm, degrees for radians) from reaching the solver. The
// counts are bounded so that the arrays a handle keeps stay allocatable.
const OptionEntry kOptions[kOptionCount] = {
    // name, type, unit, count, default, lower, upper, lower open, upper open, description
    {"nodes", I, "", One, 41, 2, 1e7, false, false,
     "grid nodes N across the cell (2D: rows Nz through the liquid crystal; a change resets "
     "the starting profiles)"},
    {"thickness", D, "m", One, 5e-6, 0, 1, true, false, "cell thickness d"},
    {"k11", D, "N", One, 6.4e-12, 1e-16, 1e-8, false, false, "splay elastic constant K11"},
    {"k22", D, "N", One, 3.0e-12, 1e-16, 1e-8, false, false, "twist elastic constant K22"},
    {"k33", D, "N", One, 10.0e-12, 1e-16, 1e-8, false, false, "bend elastic constant K33"},
    {"alpha1", D, "Pa s", One, -0.0060, -1e4, 1e4, false, false, "Leslie viscosity alpha1"},
    {"alpha2", D, "Pa s", One, -0.0812, -1e4, 1e4, false, false, "Leslie viscosity alpha2"},
    {"alpha3", D, "Pa s", One, -0.0036, -1e4, 1e4, false, false, "Leslie viscosity alpha3"},
    {"alpha4", D, "Pa s", One, 0.0652, -1e4, 1e4, false, false, "Leslie viscosity alpha4"},
    {"alpha5", D, "Pa s", One, 0.0640, -1e4, 1e4, false, false,
     "Leslie viscosity alpha5 (0: alpha4 holds alpha4 + alpha5, split in halves; "
     "alpha6 follows from Parodi's relation)"},
    {"eps_perp", D, "", One, 7.0, 0, 1e8, true, false, "relative permittivity eps_perp"},
    {"eps_delta", D, "", One, 11.0, -1e8, 1e8, false, false,
     "dielectric anisotropy eps_parallel - eps_perp"},
    {"flexo", D, "C/m", One, 0.0, -1e-6, 1e-6, false, false,
     "flexoelectric coefficient e1 + e3"},
    {"pitch", D, "m", One, 0.0, -1, 1, false, false,
     "signed chiral pitch p, q0 = 2 pi/p (0: achiral)"},
    {"tilt_anchoring", A, "J/m^2", Two, 0.0, 0, 1e3, false, false,
     "polar (tilt) anchoring strength at z = 0, z = d (0: fixed tilt)"},
    {"easy_tilt", A, "rad", Two, kTurn / 4, -kTurn, kTurn, false, false,
     "easy tilt at z = 0, z = d, from the cell normal"},
    {"wall_twist", A, "rad", Two, 0.0, -kTurn, kTurn, false, false,
     "twist at z = 0, z = d (the easy azimuths under azimuthal anchoring)"},
    {"azimuthal_anchoring", A, "J/m^2", Two, 0.0, 0, 1e3, false, false,
     "azimuthal anchoring strength at z = 0, z = d (0: twist fixed at wall_twist)"},
    {"flow", I, "", One, 0, 0, 1, false, false, "1: solve the backflow equations"},
    {"flow_y", I, "", One, 0, 0, 1, false, false, "1: also the backflow along y"},
    {"species", I, "", One, 0, 0, 1000, false, false,
     "mobile ion species n (a change resets the ion arrays)"},
    {"ion_density", A, "C/m^3", Species, 0.0, 0, 1e6, false, false,
     "mean concentration per species (0: inert)"},
    {"ion_mobility", A, "m^2/(V s)", Species, 0.0, 0, 1, false, false,
     "mobility per species"},
    {"ion_diffusion", A, "m^2/s", Species, 0.0, 0, 1, false, false,
     "diffusion coefficient per species"},
    {"ion_charge", A, "", Species, 0.0, -100, 100, false, false,
     "signed charge number per species"},
    {"ion_surface", A, "C/m^3", TwoSpecies, 0.0, 0, 1e6, false, false,
     "electrode-held amount per species at z = 0, z = d"},
    {"instants", I, "", One, 1, 1, 1e7, false, false,
     "instants M of a run (a change resets the per-instant arrays)"},
    {"times", A, "s", Instants, 0.0, -kMax, kMax, false, false,
     "the instants; one not after the one before is a static solve"},
    {"voltages", A, "V", Instants, 0.0, -1e4, 1e4, false, false,
     "bottom electrode voltage per instant (AC: rms; 2D: of the electrodes by electrode_role)"},
    {"drive_kind", A, "", Instants, 1.0, -1, 1, false, false,
     "per instant 1: AC (rms) drive, 0: DC drive, -1: bottom electrode open-circuit"},
    {"pressure_gradient_x", A, "Pa/m", Instants, 0.0, -kMax, kMax, false, false,
     "pressure gradient along x per instant"},
    {"pressure_gradient_y", A, "Pa/m", Instants, 0.0, -kMax, kMax, false, false,
     "pressure gradient along y per instant"},
    {"dc_offsets", A, "V", Instants, 0.0, -1e4, 1e4, false, false,
     "DC potential of the bottom electrode under an AC instant's drive"},
    {"field_x", A, "V/m", Instants, 0.0, -1e9, 1e9, false, false,
     "uniform in-plane AC (rms) field along x per instant (lateral electrodes: voltage / gap)"},
    {"field_y", A, "V/m", Instants, 0.0, -1e9, 1e9, false, false,
     "uniform in-plane AC (rms) field along y per instant"},
    {"initial_tilt", A, "rad", Nodes, 0.0, -kMax, kMax, false, false,
     "starting tilt profile (none: the default profile)"},
    {"initial_twist", A, "rad", Nodes, 0.0, -kMax, kMax, false, false,
     "starting twist profile (none: the default profile)"},
    {"initial_volt_ac", A, "V", Nodes, 0.0, -kMax, kMax, false, false,
     "starting AC potential (none: the default profile)"},
    {"initial_volt_dc", A, "V", Nodes, 0.0, -kMax, kMax, false, false,
     "starting DC potential (none: the default profile)"},
    {"initial_flowx", A, "m/s", Nodes, 0.0, -kMax, kMax, false, false,
     "starting backflow vx (none: the default profile)"},
    {"initial_flowy", A, "m/s", Nodes, 0.0, -kMax, kMax, false, false,
     "starting backflow vy (none: the default profile)"},
    {"max_passes", I, "", One, 100, 1, NORVANE_MAX_PASSES, false, false,
     "pass limit of every Newton solve"},
    {"tolerance", D, "rad or V", One, 1e-9, 0, kMax, true, false,
     "Newton pass tolerance on the correction (2D: largest rotation of a director, rad)"},
    {"min_dt", D, "s", One, 1e-9, 0, kMax, false, false,
     "smallest step the error control may take (> 0 when an instant advances)"},
    {"rtol", D, "", One, 1e-4, NORVANE_MIN_RTOL, NORVANE_MAX_RTOL, false, false,
     "relative local error per step of each integrated field (2D: of the director, rad)"},
    {"max_steps", I, "", One, 0, 0, 9223372036854775807.0, false, false,
     "accepted steps allowed over a run (0: the library's default work bound; 2D: none)"},
    // The two-dimensional cell: a cross-section periodic in x over one repeat
    // of an electrode pattern, dielectric layers below and above the liquid
    // crystal, electrodes as strips on the interfaces of the stack.
    {"dimensions", I, "", One, 1, 1, 2, false, false,
     "1: the cell across its thickness; 2: a cross-section in x (periodic over period) and z"},
    {"period", D, "m", One, 10e-6, 0, 1, true, false,
     "2D: repeat of the electrode pattern along x"},
    {"columns", I, "", One, 60, 2, 1e7, false, false,
     "2D: nodes Nx across the period, at x = i period/Nx (a change resets initial_director)"},
    {"layers_below", I, "", One, 0, 0, 64, false, false,
     "2D: dielectric layers B under the liquid crystal (a change resets the layer arrays)"},
    {"layers_above", I, "", One, 0, 0, 64, false, false,
     "2D: dielectric layers A over the liquid crystal (a change resets the layer arrays)"},
    {"layer_thickness", A, "m", Layers, 1e-7, 0, 1, true, false,
     "2D: thickness per layer, the B below from the lowest, then the A above"},
    {"layer_permittivity", A, "", Layers, 4.0, 0, 1e8, true, false,
     "2D: relative permittivity per layer"},
    {"layer_cells", A, "", Layers, 2, 1, 10000, false, false,
     "2D: grid intervals across each layer (a whole number)"},
    {"electrodes", I, "", One, 0, 0, 100000, false, false,
     "2D: strip electrodes E (0: full planes under and over the stack, the lower at voltages, "
     "the upper at 0 V; a change resets the electrode arrays)"},
    {"electrode_interface", A, "", Electrodes, 0, 0, 129, false, false,
     "2D: interface of each electrode, from 0 under the lowest layer (B: the liquid crystal's "
     "lower plate, B+1 its upper, B+1+A the top of the stack)"},
    {"electrode_x0", A, "m", Electrodes, 0.0, -1, 1, false, false,
     "2D: left edge of each strip, within [-period, period]; the strip wraps over the period"},
    {"electrode_width", A, "m", Electrodes, 1.0, 0, 1, true, false,
     "2D: width of each strip (period or more: a full plane)"},
    {"electrode_role", A, "", Electrodes, 1, -1, 1, false, false,
     "2D: per electrode 1: at voltages, 0: at 0 V, -1: at minus voltages (AC: rms)"},
    {"initial_director", A, "", Director, 0.0, -kMax, kMax, false, false,
     "2D: starting director (nx, ny, nz) of row j, column i at 3 (j Nx + i) (none: the easy "
     "axes, tilt and azimuth linear in z)"},
    {"ramp_steps", I, "", One, 1, 1, 1000, false, false,
     "2D equilibrium: electrode potentials ramped from 0 V in this many equal steps"},
};

// Linear search with an exact, case-sensitive match; the index returned is also the option's
// OptionIndex value. Callers must test for -1 before using it as a subscript.
int32_t find_option(const char* name) {
    if (name == nullptr) return -1;
    // The loop runs to kOptionCount, not to the number of rows written. A table with fewer rows
    // than the enum still compiles, its tail filled with zeros, and strcmp would then be handed a
    // null name, so a new enumerator and its row have to be added together and at the same
    // position.
    for (int32_t k = 0; k < kOptionCount; ++k)
        if (std::strcmp(kOptions[k].name, name) == 0) return k;
    return -1;
}

// Tests one scalar or one array element; an array needs a call per element. The entry must be a
// reference into kOptions itself, since the whole-number rule below recognises its rows by
// address: a copy of the drive_kind row would let 0.5 through. Limits that depend on other options
// are not tested here: electrode_interface is held to 129, which is B+1+A for the largest stack of
// 64 + 64 layers, whatever the present stack is.
bool within_bounds(const OptionEntry& entry, double value) {
    if (std::isnan(value)) return false;
    // An open bound excludes its own value. For thickness, with bounds 0 (open) and 1 (closed), 0
    // fails at this line, while 1 passes both this test and the next.
    if (entry.lower_open ? !(value > entry.lower) : !(value >= entry.lower)) return false;
    if (entry.upper_open ? !(value < entry.upper) : !(value <= entry.upper)) return false;
    // The drive kinds, the electrode roles, interfaces and layer cells are
    // whole numbers.
    const bool whole = &entry == &kOptions[kDriveKind] || &entry == &kOptions[kElectrodeRole] ||
                       &entry == &kOptions[kElectrodeInterface] ||
                       &entry == &kOptions[kLayerCells];
    // These options are arrays held as doubles, so their type alone does not rule out fractions.
    // Together with the bounds of -1 and 1 this leaves exactly -1, 0 and 1 for a drive kind or an
    // electrode role; 0.5 has floor 0 and is rejected.
    if (whole && value != std::floor(value)) return false;
    return true;
}

// Covers the counts that need only nodes, species and instants. Layers, electrodes and director
// fall to the default and give 0, so a caller that may meet those must use the overload taking
// OptionCounts.
int64_t expected_count(OptionCount count, int64_t nodes, int64_t species, int64_t instants) {
    switch (count) {
        case OptionCount::kOne: return 1;
        case OptionCount::kTwo: return 2;
        case OptionCount::kNodes: return nodes;
        case OptionCount::kSpecies: return species;
        case OptionCount::kTwoSpecies: return 2 * species;
        case OptionCount::kInstants: return instants;
        default: break;
    }
    return 0;
}

// The argument is indexed by OptionIndex, so it must reach at least to kElectrodesOption. Values
// are copied as they stand, without a bounds check.
OptionCounts option_counts(const int64_t* ints) {
    OptionCounts c;
    c.nodes = ints[kNodesOption];
    c.species = ints[kSpeciesOption];
    c.instants = ints[kInstantsOption];
    c.columns = ints[kColumns];
    // Both sides of the liquid crystal share one array: 2 layers below and 1 above give 3
    // elements, the first 2 of them below.
    c.layers = ints[kLayersBelow] + ints[kLayersAbove];
    c.electrodes = ints[kElectrodesOption];
    return c;
}

int64_t expected_count(OptionCount count, const OptionCounts& c) {
    switch (count) {
        case OptionCount::kLayers: return c.layers;
        case OptionCount::kElectrodes: return c.electrodes;
        // Three components per grid node: the defaults of 60 columns and 41 nodes give 7380
        // values. At the upper bounds of 1e7 each the product is 3e14, which still fits in
        // int64_t.
        case OptionCount::kDirector: return 3 * c.columns * c.nodes;
        // Goes to the four-argument overload, which returns 0 for a kind it does not know; a new
        // kind of count therefore needs its own case in one of the two.
        default: return expected_count(count, c.nodes, c.species, c.instants);
    }
}

// The list must hold each option that follows_count can answer true for, and option_counts must
// read the same ones. An option added to only one of these places would leave array lengths and
// resets out of step.
bool is_count_option(int32_t k) {
    return k == kNodesOption || k == kSpeciesOption || k == kInstantsOption || k == kColumns ||
           k == kLayersBelow || k == kLayersAbove || k == kElectrodesOption;
}

// Answers for one kind of count and one option index, so the arrays affected by a change are found
// by asking it for each row's count. Scalars and pairs have a fixed length and follow nothing.
bool follows_count(OptionCount count, int32_t k) {
    switch (count) {
        case OptionCount::kNodes: return k == kNodesOption;
        case OptionCount::kSpecies:
        case OptionCount::kTwoSpecies: return k == kSpeciesOption;
        case OptionCount::kInstants: return k == kInstantsOption;
        // Either side counts, even if the total stays the same: going from 2 below and 1 above to
        // 1 below and 2 above keeps 3 elements, but the second one now describes a layer on the
        // other side.
        case OptionCount::kLayers: return k == kLayersBelow || k == kLayersAbove;
        case OptionCount::kElectrodes: return k == kElectrodesOption;
        // Columns set the row stride as well as the length, so a stored director would be read at
        // the wrong nodes after a change, even one that kept the product of columns and nodes.
        case OptionCount::kDirector: return k == kNodesOption || k == kColumns;
        default: return false;
    }
}

// An empty array is allowed for these kinds although expected_count gives a nonzero length.
// Species, layer and electrode arrays can be empty too, but only because their count is 0, which
// is an exact match and not an exception.
bool may_be_none(OptionCount count) {
    return count == OptionCount::kNodes || count == OptionCount::kDirector;
}

// The texts are built from option names in the table, so renaming one of those options means
// changing its text here. The pointers refer to string literals, which callers must neither free
// nor modify.
const char* count_text(OptionCount count) {
    switch (count) {
        case OptionCount::kOne: return "1";
        case OptionCount::kTwo: return "2";
        case OptionCount::kNodes: return "nodes";
        case OptionCount::kSpecies: return "species";
        case OptionCount::kTwoSpecies: return "2*species";
        case OptionCount::kInstants: return "instants";
        case OptionCount::kLayers: return "layers_below+layers_above";
        case OptionCount::kElectrodes: return "electrodes";
        case OptionCount::kDirector: return "3*columns*nodes";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. With no
    // default case in the switch, compilers can warn when a new enumerator has no text.
    return "";
}

// Returns a string literal in the same way as count_text, with an empty text for a value that is
// not an enumerator.
const char* type_text(OptionType type) {
    switch (type) {
        case OptionType::kDouble: return "double";
        case OptionType::kInt: return "int";
        case OptionType::kArray: return "array";
    }
    return "";
}

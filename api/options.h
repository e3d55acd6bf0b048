#pragma once

// The named options of a model handle: one table, in api/options.cpp, of every
// option's name, type, unit, element count, default, bounds and meaning. The
// setters check against it, the listing functions print it, and bindings and
// the manual are generated from that listing.

#include <cstdint>

enum class OptionType : int32_t { kDouble = 0, kInt = 1, kArray = 2 };

// What an option's element count follows. A change of nodes, species or
// instants resets the arrays whose count follows it.
enum class OptionCount : int32_t {
    kOne,         // a scalar
    kTwo,         // a pair: z = 0, z = d
    kNodes,       // N values, or none (the default profile)
    kSpecies,     // n values
    kTwoSpecies,  // 2n values: species k at 2k (z = 0) and 2k+1 (z = d)
    kInstants,    // M values
    kLayers,      // B + A values: the dielectric layers from the lowest
    kElectrodes,  // E values
    kDirector,    // 3 Nx Nz values, or none (the easy axes)
};

// Indices of the options that other options or the calls refer to; the table
// lists them in this order.
enum OptionIndex : int32_t {
    kNodesOption,
    kThickness,
    kK11,
    kK22,
    kK33,
    kAlpha1,
    kAlpha2,
    kAlpha3,
    kAlpha4,
    kAlpha5,
    kEpsPerp,
    kEpsDelta,
    kFlexo,
    kPitch,
    kTiltAnchoring,
    kEasyTilt,
    kWallTwist,
    kAzimuthalAnchoring,
    kFlow,
    kFlowY,
    kSpeciesOption,
    kIonDensity,
    kIonMobility,
    kIonDiffusion,
    kIonCharge,
    kIonSurface,
    kInstantsOption,
    kTimes,
    kVoltages,
    kDriveKind,
    kPressureGradientX,
    kPressureGradientY,
    kDcOffsets,
    kFieldX,
    kFieldY,
    kInitialTilt,
    kInitialTwist,
    kInitialVoltAc,
    kInitialVoltDc,
    kInitialFlowX,
    kInitialFlowY,
    kMaxPasses,
    kTolerance,
    kMinDt,
    kRtol,
    kMaxSteps,
    kDimensions,
    kPeriod,
    kColumns,
    kLayersBelow,
    kLayersAbove,
    kLayerThickness,
    kLayerPermittivity,
    kLayerCells,
    kElectrodesOption,
    kElectrodeInterface,
    kElectrodeX0,
    kElectrodeWidth,
    kElectrodeRole,
    kInitialDirector,
    kRampSteps,
    kOptionCount
};

struct OptionEntry {
    const char* name;
    OptionType type;
    const char* unit;  // "" for a pure number
    OptionCount count;
    double fallback;  // the default of a scalar and of every element of an array
    // Bounds of the value (of every element of an array); an open bound
    // excludes itself. NaN is outside every range.
    double lower, upper;
    bool lower_open, upper_open;
    const char* description;  // one line
};

extern const OptionEntry kOptions[kOptionCount];

// Index of the option of that name, or -1.
int32_t find_option(const char* name);

// True when value lies within the option's bounds (NaN never does).
bool within_bounds(const OptionEntry& entry, double value);

// The element count of an option's arrays given the handle's counts.
int64_t expected_count(OptionCount count, int64_t nodes, int64_t species, int64_t instants);

// The counts the element counts follow, from the handle's int options.
struct OptionCounts {
    int64_t nodes = 0, species = 0, instants = 0, columns = 0, layers = 0, electrodes = 0;
};
OptionCounts option_counts(const int64_t* ints);
int64_t expected_count(OptionCount count, const OptionCounts& counts);

// True for the int options that size arrays; such an option's change resets
// the arrays whose count follows it (follows_count).
bool is_count_option(int32_t k);
bool follows_count(OptionCount count, int32_t count_option);
// True for the counts whose arrays may be empty (none: the default).
bool may_be_none(OptionCount count);

// Text of an element count ("1", "2", "nodes", "species", "2*species",
// "instants") and of an option type ("double", "int", "array").
const char* count_text(OptionCount count);
const char* type_text(OptionType type);

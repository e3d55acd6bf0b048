#include "model/state.h"

#include <algorithm>
#include <cmath>

#include "equations/twist_links.h"
#include "model/constants.h"

namespace {
const Drive kNoDrive;
}  // namespace

State::State(uint64_t count, Parameters* p, Geometry* g, const Drive* given) {
    const uint64_t n = count;
    drive = given ? given : &kNoDrive;
    const Drive& v = *drive;
    time = 0.0;
    transient = false;
    previous = nullptr;
    pass_count = 0;

    // The director starts along the orientation the field favours.
    const double start = p->eps_delta < 0.0 ? kHalfPi : 0.0;
    tilt.assign(n, start);
    // A top easy axis beyond π/2 belongs to the mirror branch: its half of the
    // cell starts at π.
    if (p->tilt_d > kHalfPi) {
        for (uint64_t i = n / 2; i < n; ++i) tilt[i] = kPi;
    }
    twist.assign(n, p->twist_0);

    volt_ac.assign(n, 0.0);
    volt_dc.assign(n, 0.0);
    const double span = static_cast<double>(n - 1);
    for (uint64_t i = 0; i < n; ++i) {
        const double below = static_cast<double>(n - 1 - i);
        const double above = static_cast<double>(i);
        volt_ac[i] = (v.volt_ac_0 * below + v.volt_ac_d * above) / span;
        volt_dc[i] = (v.volt_dc_0 * below + v.volt_dc_d * above) / span;
    }
    flowx.assign(n, 0.0);
    flowy.assign(n, 0.0);

    const size_t species = p->ion_density.size();
    if (species > 0) {
        const double d = p->thickness;
        // Net DC drop across the cell, with the field of the charges held at the
        // electrodes added to that of the electrode potentials.
        double drop = v.volt_dc_0 - v.volt_dc_d;
        for (size_t k = 0; k < species; ++k) {
            const double s0 = p->ion_surface[2 * k];
            const double s1 = p->ion_surface[2 * k + 1];
            surface_ions.push_back({s0, s1});
            drop = drop + d * d * p->ion_charge[k] * (s0 - s1) / (p->eps_perp * kEpsilon0);
        }
        for (size_t k = 0; k < species; ++k) {
            const double mean = p->ion_density[k];
            std::vector<double> c(n, mean);
            if (std::fabs(drop) > 1e-16 && mean > 0.0) {
                // Equilibrium of the species in a uniform field: c̄·B·e^(Bz/d)/(e^B − 1),
                // whose mean over the cell is c̄. Exponentials are bounded so that
                // an overflowing one cancels the bounded denominator.
                const double b = drop * p->ion_charge[k] * p->ion_mobility[k] /
                                 p->ion_diffusion[k];
                if (b != 0.0) {
                    const double e = std::exp(b);
                    const double den = e > kLargeBound ? kLargeBound : e - 1.0;
                    const double a = b * mean / den;
                    for (uint64_t i = 0; i < n; ++i) {
                        const double x = (static_cast<double>(i) / span) * b;
                        c[i] = a * std::min(std::exp(x), kLargeBound);
                    }
                }
                // b = 0 (no charge or no mobility): the B → 0 limit, the uniform c̄.
            }
            ions.push_back(std::move(c));
        }
    }
    init(n, p, g);
}

State::State(State* prev, double dt, Parameters* p, Geometry* g)
    : time(0.0),
      transient(dt > 0.0),
      previous(prev),
      drive(prev->drive),
      tilt(prev->tilt),
      twist(prev->twist),
      flowx(prev->flowx),
      flowy(prev->flowy),
      ions(prev->ions),
      surface_ions(prev->surface_ions),
      pass_count(0),
      mended(prev->mended) {
    const uint64_t n = prev->size;
    // The links carry the representation the previous level was read with.
    twist_links::level_turns(*prev, links);
    for (double t : links) mended = mended || t != 0.0;
    // The potentials are solved afresh at every new level.
    volt_ac.assign(n, 0.0);
    volt_dc.assign(n, 0.0);
    time = dt + prev->time;
    init(n, p, g);
}

const Drive* State::no_drive() { return &kNoDrive; }

void State::init(uint64_t count, Parameters* p, Geometry* g) {
    size = count;
    parameters = p;
    geometry = g;
}

#include "model/geometry.h"

Geometry::Geometry(uint64_t count, double thickness)
    : size(static_cast<int32_t>(count)), z(count, 0.0), dz(count, 0.0) {
    if (count == 0) return;  // no node to lay out
    const double h = thickness / static_cast<double>(count - 1);
    z[0] = 0.0;
    dz[0] = 0.5 * h;
    for (uint64_t i = 1; i < count; ++i) {
        z[i] = z[i - 1] + h;  // running sum, so the last node sits at d up to rounding
        dz[i] = h;
    }
    dz[count - 1] = 0.5 * h;
}

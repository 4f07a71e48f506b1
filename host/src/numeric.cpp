/*
 * Independent numeric helpers: an affine point transform, a rounding conversion that saturates at
 * the 32-bit limits, and an ascending sort.
 */
#include "quillhost/numeric.h"

#include <algorithm>
#include <cmath>

extern "C" {

void kelTMatrix_transformPoint(DPoint3d *out, const Transform *t, const DPoint3d *in) {
    // Copied first so that in and out may be the same point.
    const DPoint3d p = *in;
    const auto &m = t->form3d;
    out->x = m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3];
    out->y = m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3];
    out->z = m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3];
}

int32_t kelCnv_roundDoubleToLong(double value) {
    if (std::isnan(value)) return 0;
    // Halves round away from zero: 2.5 gives 3, -2.5 gives -3.
    double r = std::round(value);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

void kelUtil_sortDoubles(double *values, int32_t count) {
    if (!values || count <= 1) return;
    std::sort(values, values + count, [](double a, double b) {
        // NaN ranks after every number, which keeps the ordering strict as std::sort requires.
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
}
}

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

void kelTMatrix_getIdentity(Transform *out) {
    *out = Transform{};
    for (int i = 0; i < 3; ++i) out->form3d[i][i] = 1.0;
}

void kelTMatrix_multiply(Transform *out, const Transform *a, const Transform *b) {
    const auto &x = a->form3d, &y = b->form3d;
    Transform r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j)
            r.form3d[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j];
        r.form3d[i][3] += x[i][3];
    }
    *out = r;
}

int32_t kelTMatrix_getInverse(Transform *out, const Transform *in) {
    const auto &m = in->form3d;
    // Adjugate of the 3 x 3 block.
    double c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            c[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
        }
    double det = m[0][0] * c[0][0] + m[0][1] * c[1][0] + m[0][2] * c[2][0];
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) {
        kelTMatrix_getIdentity(out);
        return -1;
    }
    Transform r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.form3d[i][j] = c[i][j] / det;
    for (int i = 0; i < 3; ++i)
        r.form3d[i][3] = -(r.form3d[i][0] * m[0][3] + r.form3d[i][1] * m[1][3] + r.form3d[i][2] * m[2][3]);
    *out = r;
    return 0;
}

void kelRMatrix_unrotatePoint(DPoint3d *out, const RotMatrix *r, const DPoint3d *in) {
    const DPoint3d p = *in;
    const auto &m = r->form3d;
    out->x = m[0][0] * p.x + m[1][0] * p.y + m[2][0] * p.z;
    out->y = m[0][1] * p.x + m[1][1] * p.y + m[2][1] * p.z;
    out->z = m[0][2] * p.x + m[1][2] * p.y + m[2][2] * p.z;
}

void kelRMatrix_rotate(RotMatrix *out, const RotMatrix *in, double xAngle, double yAngle,
                       double zAngle) {
    RotMatrix m{};
    if (in)
        m = *in;
    else
        for (int i = 0; i < 3; ++i) m.form3d[i][i] = 1.0;
    auto apply = [&](int a, int b, double angle) {  // rotation in the (a, b) plane, a -> b
        double c = std::cos(angle), s = std::sin(angle);
        for (int j = 0; j < 3; ++j) {
            double u = m.form3d[a][j], v = m.form3d[b][j];
            m.form3d[a][j] = c * u - s * v;
            m.form3d[b][j] = s * u + c * v;
        }
    };
    apply(1, 2, xAngle);
    apply(2, 0, yAngle);
    apply(0, 1, zAngle);
    *out = m;
}

int32_t kelVec_pointEqual(const DPoint3d *a, const DPoint3d *b) {
    return a->x == b->x && a->y == b->y && a->z == b->z ? 1 : 0;
}

double kelVec_computeNormal(DPoint3d *out, const DPoint3d *to, const DPoint3d *from) {
    double dx = to->x - from->x, dy = to->y - from->y, dz = to->z - from->z;
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(len > 0) || !std::isfinite(len)) {
        *out = {0, 0, 0};
        return 0;
    }
    *out = {dx / len, dy / len, dz / len};
    return len;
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

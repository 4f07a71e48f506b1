// Shared internals of the animation module.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "animate/animate.h"

namespace anim {

// ---- Vectors -----------------------------------------------------------------
inline DPoint3d add(const DPoint3d &a, const DPoint3d &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline DPoint3d sub(const DPoint3d &a, const DPoint3d &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline DPoint3d scale(const DPoint3d &a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const DPoint3d &a, const DPoint3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline DPoint3d cross(const DPoint3d &a, const DPoint3d &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const DPoint3d &a) { return std::sqrt(dot(a, a)); }
inline DPoint3d column(const RotMatrix &m, int c) { return {m.form3d[0][c], m.form3d[1][c], m.form3d[2][c]}; }
inline void setColumn(RotMatrix &m, int c, const DPoint3d &v) {
    m.form3d[0][c] = v.x;
    m.form3d[1][c] = v.y;
    m.form3d[2][c] = v.z;
}
RotMatrix identityR();
Transform identityT();
Transform fromParts(const RotMatrix &r, const DPoint3d &origin);  // Translate(origin) x r
RotMatrix rotationOf(const Transform &t);
DPoint3d translationOf(const Transform &t);
Transform multiply(const Transform &a, const Transform &b);
bool is3d();

// ---- Element bytes (unaligned, little-endian host) ---------------------------------
template <typename T>
inline bool readAt(const ElementDescr *d, uint32_t offset, T *out) {
    uint32_t size = kelElement_size(d);
    if (!d || size < sizeof(T) || offset > size - sizeof(T)) return false;
    std::memcpy(out, d->el + offset, sizeof(T));
    return true;
}
template <typename T>
inline bool writeAt(ElementDescr *d, uint32_t offset, const T &v) {
    uint32_t size = kelElement_size(d);
    if (!d || size < sizeof(T) || offset > size - sizeof(T)) return false;
    std::memcpy(d->el + offset, &v, sizeof(T));
    return true;
}

// ---- Interpolation -----------------------------------------------------------------
double easing(int32_t a, int32_t b, int32_t c, int32_t e);
double blend(double v0, double v1, double t);
DPoint3d blend(const DPoint3d &v0, const DPoint3d &v1, double t);
// The uniform Catmull-Rom spline through four values. The pyramid of
// blends A = blend(v-1, v0, t + 1), B = blend(v0, v1, t),
// C = blend(v1, v2, t - 1), D = blend(A, B, (t + 1) / 2),
// E = blend(B, C, t / 2), blend(D, E, t) is linear in the values, so for
// numbers and points it is evaluated through its four weights.
struct CatmullRomWeights {
    double m, a, b, c;
    explicit CatmullRomWeights(double t) {
        double u = 1 - t;
        m = -0.5 * t * u * u;
        a = u * (1 + t - 1.5 * t * t);
        b = t * (0.5 + 2 * t - 1.5 * t * t);
        c = 0.5 * t * t * (t - 1);
    }
};
inline double catmullRom(double vm, double v0, double v1, double v2, double t) {
    CatmullRomWeights w(t);
    return w.m * vm + w.a * v0 + w.b * v1 + w.c * v2;
}
inline DPoint3d catmullRom(const DPoint3d &vm, const DPoint3d &v0, const DPoint3d &v1, const DPoint3d &v2,
                           double t) {
    if (v0.x == v1.x && v0.y == v1.y && v0.z == v1.z) return v0;  // equal points stay put
    CatmullRomWeights w(t);
    return {w.m * vm.x + w.a * v0.x + w.b * v1.x + w.c * v2.x, w.m * vm.y + w.a * v0.y + w.b * v1.y + w.c * v2.y,
            w.m * vm.z + w.a * v0.z + w.b * v1.z + w.c * v2.z};
}
// Spherical blending with k extra half-turns.
inline DQuat slerp(const DQuat &q0, const DQuat &q1, double t, int32_t k) {
    double c = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
    double w0, w1;
    if (1 - std::fabs(c) >= 1e-6) {
        // sin(acos |c|) without a third sine: sqrt((1 - |c|)(1 + |c|)).
        double ac = std::fabs(c), theta = std::acos(ac), inv = 1 / std::sqrt((1 - ac) * (1 + ac));
        double a = k == 0 ? t * theta : t * (theta + k * M_PI);
        w1 = std::sin(a) * inv;
        w0 = std::sin(theta - a) * inv;
    } else {
        w1 = t;
        w0 = 1 - t;
    }
    if (c < 0) w1 = -w1;
    return {w0 * q0.w + w1 * q1.w, w0 * q0.x + w1 * q1.x, w0 * q0.y + w1 * q1.y, w0 * q0.z + w1 * q1.z};
}

DQuat sphericalCatmullRom(const DQuat &qm, const DQuat &q0, const DQuat &q1, const DQuat &q2, double t);
// Interpolates four (linear: the middle two) placements.
Transform interpolateTransforms(const Transform keys[4], double t, int32_t method);
DPoint3d interpolatePoints(const DPoint3d keys[4], double t, int32_t method);
double interpolateNumbers(const double keys[4], double t, int32_t method);

}  // namespace anim

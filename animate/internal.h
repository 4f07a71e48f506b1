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
double catmullRom(double vm, double v0, double v1, double v2, double t);
DPoint3d catmullRom(const DPoint3d &vm, const DPoint3d &v0, const DPoint3d &v1, const DPoint3d &v2, double t);
DQuat slerp(const DQuat &q0, const DQuat &q1, double t, int32_t halfTurns);
DQuat sphericalCatmullRom(const DQuat &qm, const DQuat &q0, const DQuat &q1, const DQuat &q2, double t);
// Interpolates four (linear: the middle two) placements.
Transform interpolateTransforms(const Transform keys[4], double t, int32_t method);
DPoint3d interpolatePoints(const DPoint3d keys[4], double t, int32_t method);
double interpolateNumbers(const double keys[4], double t, int32_t method);

}  // namespace anim

// Easing, the linear and Catmull-Rom kernels, slerp and the interpolation
// of placements split into translation, rotation and column scales.
#include <cmath>

#include "internal.h"
#include "quillhost/numeric.h"

namespace anim {

double easing(int32_t a, int32_t b, int32_t c, int32_t e) {
    // Frames outside the range give 0, even those after b, and so does an empty range; this also
    // avoids dividing by zero.
    if (a == b || c < a || c > b) return 0;
    // Converting before subtracting avoids integer overflow.
    double r = (double(c) - a) / (double(b) - a);
    switch (e) {
        case 1: return r * r;
        case 2: return r * (2 - r);
        case 3: return r < 0.5 ? 2 * r * r : r * (4 - 2 * r) - 1;
        // The two parabolas meet at r = 0.5, where both give 0.5; r = 0.25 gives 0.125.
        case 4: return 1;
        default: return r;
    }
}

// t may lie outside 0 to 1: pyramid passes t + 1 and t - 1 to extrapolate.
double blend(double v0, double v1, double t) { return (1 - t) * v0 + t * v1; }
DPoint3d blend(const DPoint3d &v0, const DPoint3d &v1, double t) {
    return {blend(v0.x, v1.x, t), blend(v0.y, v1.y, t), blend(v0.z, v1.z, t)};
}

// The uniform Catmull-Rom spline by repeated blending (a pyramid of
// linear steps), the same for numbers, points and quaternions.
template <typename V, typename Blend>
V pyramid(const V &vm, const V &v0, const V &v1, const V &v2, double t, Blend b) {
    // At t = 0, A and B are both v0, so D, E and the result are v0 too; at t = 1 the result is
    // likewise v1.
    V A = b(vm, v0, t + 1), B = b(v0, v1, t), C = b(v1, v2, t - 1);
    V D = b(A, B, (t + 1) / 2), E = b(B, C, t / 2);
    return b(D, E, t);
}

DQuat sphericalCatmullRom(const DQuat &qm, const DQuat &q0, const DQuat &q1, const DQuat &q2, double t) {
    // Equal middle keys hold still even when the outer keys differ.
    if (q0.w == q1.w && q0.x == q1.x && q0.y == q1.y && q0.z == q1.z) return q0;
    return pyramid(qm, q0, q1, q2, t, [](const DQuat &a, const DQuat &b, double s) { return slerp(a, b, s, 0); });
}

DPoint3d interpolatePoints(const DPoint3d k[4], double t, int32_t method) {
    return method == 1 ? catmullRom(k[0], k[1], k[2], k[3], t) : blend(k[1], k[2], t);
}

double interpolateNumbers(const double k[4], double t, int32_t method) {
    return method == 1 ? catmullRom(k[0], k[1], k[2], k[3], t) : blend(k[1], k[2], t);
}

Transform interpolateTransforms(const Transform keys[4], double t, int32_t method) {
    DPoint3d tr[4], sc[4];
    DQuat q[4];
    for (int i = 0; i < 4; ++i) {
        // The linear method uses only keys 1 and 2, so the other slots stay unset and must not be
        // read.
        if (method != 1 && (i == 0 || i == 3)) continue;
        RotMatrix m = rotationOf(keys[i]), r;
        // Rotation and scales are split because averaging matrices directly would distort the
        // shape: halfway through a half-turn it collapses.
        kelRMatrix_orthoNormalize(&r, &sc[i], &m);
        kelRMatrix_toDQuat(&q[i], &r);
        tr[i] = translationOf(keys[i]);
    }
    DPoint3d trans, scales;
    DQuat rot;
    if (method == 1) {
        trans = catmullRom(tr[0], tr[1], tr[2], tr[3], t);
        scales = catmullRom(sc[0], sc[1], sc[2], sc[3], t);
        rot = sphericalCatmullRom(q[0], q[1], q[2], q[3], t);
    } else {
        trans = blend(tr[1], tr[2], t);
        scales = blend(sc[1], sc[2], t);
        // slerp negates one weight when the dot product is negative, so the sign chosen by
        // kelRMatrix_toDQuat does not matter.
        rot = slerp(q[1], q[2], t, 0);
    }
    RotMatrix r, rs;
    kelRMatrix_fromDQuat(&r, &rot);
    kelRMatrix_scaleColumns(&rs, &scales, &r);
    return fromParts(rs, trans);
}

}  // namespace anim

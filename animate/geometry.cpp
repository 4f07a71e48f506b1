// Quaternions, ortho-normalisation, cell placements and the path frame.
#include <cmath>

#include "internal.h"
#include "quillhost/numeric.h"

namespace anim {

RotMatrix identityR() {
    RotMatrix r{};
    for (int i = 0; i < 3; ++i) r.form3d[i][i] = 1;
    return r;
}

Transform identityT() {
    Transform t{};
    for (int i = 0; i < 3; ++i) t.form3d[i][i] = 1;
    return t;
}

// The fourth column holds the translation, so points are treated as column vectors: r turns them
// first, then o shifts them.
Transform fromParts(const RotMatrix &r, const DPoint3d &o) {
    Transform t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.form3d[i][j] = r.form3d[i][j];
    t.form3d[0][3] = o.x;
    t.form3d[1][3] = o.y;
    t.form3d[2][3] = o.z;
    return t;
}

RotMatrix rotationOf(const Transform &t) {
    RotMatrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.form3d[i][j] = t.form3d[i][j];
    return r;
}

DPoint3d translationOf(const Transform &t) { return {t.form3d[0][3], t.form3d[1][3], t.form3d[2][3]}; }

Transform multiply(const Transform &a, const Transform &b) {
    Transform out;
    kelTMatrix_multiply(&out, &a, &b);
    return out;
}

// Without a mode record the design counts as 3-D.
bool is3d() { return !vrex_modesP || vrex_modesP->is3d != 0; }

namespace {

// A unit vector perpendicular to unit u: the axis least aligned with u,
// made orthogonal to it.
DPoint3d perpendicular(const DPoint3d &u) {
    DPoint3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (std::fabs(dot(u, axes[i])) < std::fabs(dot(u, axes[best]))) best = i;
    // For a unit u the smallest component is at most 1/sqrt(3), so the remainder is at least
    // sqrt(2/3) long and the division below cannot blow up.
    DPoint3d e = sub(axes[best], scale(u, dot(u, axes[best])));
    return scale(e, 1 / norm(e));
}

bool unit(DPoint3d *out, const DPoint3d &v) {
    double n = norm(v);
    // Written as a negation so that NaN fails too. On failure *out is left unchanged.
    if (!(n > 1e-300) || !std::isfinite(n)) return false;
    *out = scale(v, 1 / n);
    return true;
}

}  // namespace
}  // namespace anim

using namespace anim;

void kelRMatrix_orthoNormalize(RotMatrix *out, DPoint3d *scales, const RotMatrix *in) {
    if (!out || !in) return;
    // The columns are copied before anything is written, so out may be the same matrix as in.
    DPoint3d c0 = column(*in, 0), c1 = column(*in, 1), c2 = column(*in, 2);
    // Lengths are never negative, so a mirrored matrix loses its reflection. Columns (2,0,0),
    // (1,3,0), (0,0,-4) give the identity rotation with scales 2, sqrt(10) and 4.
    if (scales) *scales = {norm(c0), norm(c1), norm(c2)};
    DPoint3d u0, u1, u2;
    // Degenerate columns are completed to a right-handed basis, so the
    // result is always a rotation.
    if (!unit(&u0, c0)) {
        DPoint3d d1, d2;
        // Without a usable first column, X is taken square to the other two, then square to
        // whichever one is usable, and finally as the world X axis.
        if (!unit(&u0, cross(c1, c2))) {
            if (unit(&d1, c1)) u0 = perpendicular(d1);
            else if (unit(&d2, c2)) u0 = perpendicular(d2);
            else u0 = {1, 0, 0};
        }
    }
    // Z is square to X and the second column; the third column matters only if that fails. Then
    // its part along X is removed, and if nothing is left, any perpendicular will do.
    if (!unit(&u2, cross(u0, c1))) {
        if (!unit(&u2, sub(c2, scale(u0, dot(c2, u0))))) u2 = perpendicular(u0);
    }
    u1 = cross(u2, u0);  // unit already: u2 and u0 are orthonormal
    setColumn(*out, 0, u0);
    setColumn(*out, 1, u1);
    setColumn(*out, 2, u2);
}

// The factors act on columns, which is in times Scale(s): scaling happens along the local axes
// before the rotation.
void kelRMatrix_scaleColumns(RotMatrix *out, const DPoint3d *s, const RotMatrix *in) {
    if (!out || !s || !in) return;
    double f[3] = {s->x, s->y, s->z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out->form3d[i][j] = in->form3d[i][j] * f[j];
}

void kelRMatrix_fromDQuat(RotMatrix *out, const DQuat *q) {
    if (!out || !q) return;
    double w = q->w, x = q->x, y = q->y, z = q->z;
    RotMatrix m = identityR();
    m.form3d[0][0] = w * w + x * x - y * y - z * z;
    // The w terms have the signs of the transpose of the usual column-vector form.
    // kelRMatrix_toDQuat reads the same convention, so the two must change together. With w = z =
    // sqrt(1/2) this entry is 1 and its mirror entry is -1.
    m.form3d[0][1] = 2 * (x * y + w * z);
    m.form3d[1][0] = 2 * (x * y - w * z);
    m.form3d[1][1] = w * w + y * y - z * z - x * x;
    if (!is3d()) {
        *out = m;  // the 2-D form is left as it comes
        return;
    }
    m.form3d[0][2] = 2 * (z * x - w * y);
    m.form3d[1][2] = 2 * (z * y + w * x);
    m.form3d[2][0] = 2 * (z * x + w * y);
    m.form3d[2][1] = 2 * (z * y - w * x);
    m.form3d[2][2] = w * w + z * z - y * y - x * x;
    // Blended quaternions need not have unit length, and the entries grow with the squared length;
    // normalising takes that factor out again.
    kelRMatrix_orthoNormalize(out, nullptr, &m);
}

void kelRMatrix_toDQuat(DQuat *out, const RotMatrix *in) {
    if (!out || !in) return;
    double m[3][3];
    std::memcpy(m, in->form3d, sizeof m);
    // In 2-D the third axis is forced to Z, so a plane rotation gives x = y = 0 whatever those
    // entries held.
    if (!is3d()) {
        m[0][2] = m[1][2] = m[2][0] = m[2][1] = 0;
        m[2][2] = 1;
    }
    // Each argument is four times a squared component: the identity gives 4 for w, so w = sqrt(4)
    // / 2 = 1, and 0 for the others. Small or negative values from rounding become 0.
    auto root = [](double v) { return v > 1e-9 ? std::sqrt(v) / 2 : 0.0; };
    double w = root(m[0][0] + m[1][1] + m[2][2] + 1);
    double x = root(m[0][0] - m[1][1] - m[2][2] + 1);
    double y = root(m[1][1] - m[2][2] - m[0][0] + 1);
    double z = root(m[2][2] - m[1][1] - m[0][0] + 1);
    // With w kept positive, each difference across the diagonal is four times w times one
    // component, so its sign is that component's sign.
    if (std::fabs(w) >= 0.001) {
        if (m[2][1] > m[1][2]) x = -x;
        if (m[2][0] < m[0][2]) y = -y;
        if (m[1][0] > m[0][1]) z = -z;
    } else {
        // Near a half-turn the w terms can outweigh the products, so signs
        // come from the symmetric sums relative to the largest component
        // and w's from the differences.
        double sxy = m[0][1] + m[1][0], sxz = m[0][2] + m[2][0], syz = m[1][2] + m[2][1];
        double dx = m[1][2] - m[2][1], dy = m[2][0] - m[0][2], dz = m[0][1] - m[1][0];
        // The largest component stays positive. For a half-turn about (1,-1,0) x and y have equal
        // size, and sxy = -2 makes y negative.
        if (x >= y && x >= z) {
            if (sxy < 0) y = -y;
            if (sxz < 0) z = -z;
            if (dx < 0) w = -w;
        } else if (y >= z) {
            if (sxy < 0) x = -x;
            if (syz < 0) z = -z;
            if (dy < 0) w = -w;
        } else {
            if (sxz < 0) x = -x;
            if (syz < 0) y = -y;
            if (dz < 0) w = -w;
        }
    }
    *out = {w, x, y, z};
}

// Outputs are written only once every read has succeeded, so a failure leaves them untouched;
// cellWorld depends on this. Either output may be null.
int32_t kelTMatrix_fromCell(Transform *toWorld, Transform *toLocal, const ElementDescr *cell) {
    int32_t type = kelElement_getType(cell);
    RotMatrix m = identityR();
    DPoint3d o{0, 0, 0};
    const double unitScale = 1.0 / KEL_CELL_UNIT;
    if (type == KEL_TYPE_CELL) {
        if (is3d()) {
            int32_t v[12];
            for (int i = 0; i < 12; ++i)
                if (!readAt(cell, 84 + 4 * i, &v[i])) return KEL_ANIM_FAIL;
            for (int i = 0; i < 9; ++i) m.form3d[i / 3][i % 3] = v[i] * unitScale;
            o = {double(v[9]), double(v[10]), double(v[11])};
        } else {
            // The 2-D form stores only a 2 x 2 matrix and two origin values; the remaining entries
            // keep the identity, so z passes through unchanged.
            int32_t v[4], ox, oy;
            for (int i = 0; i < 4; ++i)
                if (!readAt(cell, 76 + 4 * i, &v[i])) return KEL_ANIM_FAIL;
            if (!readAt(cell, 92, &ox) || !readAt(cell, 96, &oy)) return KEL_ANIM_FAIL;
            m.form3d[0][0] = v[0] * unitScale;
            m.form3d[0][1] = v[1] * unitScale;
            m.form3d[1][0] = v[2] * unitScale;
            m.form3d[1][1] = v[3] * unitScale;
            o = {double(ox), double(oy), 0};
        }
    } else if (type == KEL_TYPE_SHARED_CELL) {
        for (int i = 0; i < 9; ++i)
            if (!readAt(cell, 80 + 8 * i, &m.form3d[i / 3][i % 3])) return KEL_ANIM_FAIL;
        int32_t v[3];
        for (int i = 0; i < 3; ++i)
            if (!readAt(cell, 152 + 4 * i, &v[i])) return KEL_ANIM_FAIL;
        o = {double(v[0]), double(v[1]), is3d() ? double(v[2]) : 0.0};
        // Non-finite entries become 0 so that they cannot spread into the transforms; a column
        // left empty by this is completed by the ortho-normalisation.
        for (auto &row : m.form3d)
            for (double &x : row)
                if (!std::isfinite(x)) x = 0;
    } else {
        return KEL_ANIM_FAIL;
    }
    RotMatrix r;
    DPoint3d s;
    // Both outputs are built from this rotation and these scales, not from the stored matrix, so
    // that they match each other. Any shear in the stored matrix is dropped.
    kelRMatrix_orthoNormalize(&r, &s, &m);
    if (toWorld) {
        RotMatrix rs;
        kelRMatrix_scaleColumns(&rs, &s, &r);
        *toWorld = fromParts(rs, o);
    }
    if (toLocal) {
        // An axis of zero scale uses 1 here to avoid an infinite factor. Along that axis the two
        // outputs are not inverses, since toWorld flattens it.
        double inv[3] = {s.x != 0 ? 1 / s.x : 1, s.y != 0 ? 1 / s.y : 1, s.z != 0 ? 1 / s.z : 1};
        // Scale(1/s) x R^T x Translate(-O)
        RotMatrix l;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) l.form3d[i][j] = inv[i] * r.form3d[j][i];
        // The origin must map to zero. With no rotation, an x scale of 2 and an origin at x = 10,
        // the shift is -5, and 10 goes to 10 / 2 - 5 = 0.
        DPoint3d t{-(l.form3d[0][0] * o.x + l.form3d[0][1] * o.y + l.form3d[0][2] * o.z),
                   -(l.form3d[1][0] * o.x + l.form3d[1][1] * o.y + l.form3d[1][2] * o.z),
                   -(l.form3d[2][0] * o.x + l.form3d[2][1] * o.y + l.form3d[2][2] * o.z)};
        *toLocal = fromParts(l, t);
    }
    return 0;
}

void kelTMatrix_rotateAndTranslate(Transform *toWorld, Transform *toLocal, const RotMatrix *r,
                                   const DPoint3d *o) {
    if (!r || !o) return;
    if (toWorld) *toWorld = fromParts(*r, *o);
    if (toLocal) {
        // The transpose serves as the inverse, so r must be a pure rotation without scales.
        RotMatrix l;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) l.form3d[i][j] = r->form3d[j][i];
        DPoint3d t{-(l.form3d[0][0] * o->x + l.form3d[0][1] * o->y + l.form3d[0][2] * o->z),
                   -(l.form3d[1][0] * o->x + l.form3d[1][1] * o->y + l.form3d[1][2] * o->z),
                   -(l.form3d[2][0] * o->x + l.form3d[2][1] * o->y + l.form3d[2][2] * o->z)};
        *toLocal = fromParts(l, t);
    }
}

int32_t kelElmdscr_transformSingle(ElementDescr *d, const Transform *t) {
    if (!d || !t) return KEL_ANIM_FAIL;
    return kelElmdscr_transformOne(d, t);
}

int32_t kelAnimate_getPathTransform(Transform *toWorld, Transform *toLocal, const KelBsplineCurve *curve,
                                    const DPoint3d *point) {
    if (!curve || !point || !curve->knots || kelBspline_validateCurve(curve) != 0) return KEL_ANIM_FAIL;
    double u = 0;
    if (kelBspline_minimumDistanceToCurve(nullptr, nullptr, &u, curve, point) != 0) return KEL_ANIM_FAIL;
    DPoint3d f[3];
    DPoint3d T{0, 0, 1}, N{1, 0, 0}, B{0, 1, 0}, P{0, 0, 0};
    // The frame is set up at the start and carried along the curve. A Frenet frame taken directly
    // at u could flip where the curvature changes side.
    if (kelBspline_frenetFrame(f, &P, nullptr, nullptr, curve, 0.0) == 0) {
        T = f[0];
        N = f[1];
        B = f[2];
    }
    auto carry = [&](double s) {
        DPoint3d d;
        if (kelBspline_evaluateCurvePoint(&P, &d, curve, s) != 0) return;
        DPoint3d t2;
        if (!unit(&t2, d)) return;  // no tangent here: the frame stays
        // Within about a quarter of a degree the turning axis is poorly defined, so only the
        // tangent is replaced.
        if (dot(t2, T) >= 0.99999) {
            T = t2;
            return;
        }
        DPoint3d A;
        if (!unit(&A, cross(T, t2))) A = N;  // turned right round: a half-turn about N
        // Turns the frame about A, the axis square to both tangents, while N and B keep their
        // angle alpha to it. From T = Z, N = X, B = Y to a tangent along X, A is Y and alpha 0,
        // giving N = -Z and B = Y.
        double alpha = std::atan2(dot(A, N), dot(A, B));
        DPoint3d r0 = cross(A, t2), r1 = A;
        double c = std::cos(alpha), sn = std::sin(alpha);
        N = add(scale(r0, c), scale(r1, sn));
        B = add(scale(r0, -sn), scale(r1, c));
        T = t2;
    };
    int32_t knots = curve->numPoles + curve->order;
    // Stepping through the knots splits the turn into smaller ones. With knots 0, 0, 0, 0.5, 1, 1,
    // 1 and u = 0.7 the frame is carried to 0 three times, then to 0.5 and 0.7; repeated knots
    // change nothing.
    for (int32_t i = 0; i + 1 < knots; ++i) {
        carry(curve->knots[i]);
        if (curve->knots[i] < u && u <= curve->knots[i + 1]) break;
    }
    carry(u);
    RotMatrix r;
    // Local x follows N, y follows B and z points along the direction of travel.
    setColumn(r, 0, N);
    setColumn(r, 1, B);
    setColumn(r, 2, T);
    kelTMatrix_rotateAndTranslate(toWorld, toLocal, &r, &P);
    return 0;
}

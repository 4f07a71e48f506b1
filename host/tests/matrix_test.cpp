// Matrix and vector services against hand-computed values and their own
// identities (inverse x matrix, transpose of a rotation).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qhtest.h"
#include "quillhost/numeric.h"

namespace {

// Checks the matrix services by comparing independent routes to the same result: a product against
// two point transforms in turn, an inverse against the identity, combined rotations against single
// ones. Random transforms cover the general case, and small hand-worked ones pin down order, sign
// and failure results. This helper compares all twelve elements of two 3 x 4 transforms and names
// the row and column that differ.
void expectNear(const Transform &a, const Transform &b, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.form3d[i][j], b.form3d[i][j], tol) << i << "," << j;
}

TEST(Matrix, MultiplyAndInverseAgreeWithPointTransforms) {
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3, 3);
    Transform id;
    kelTMatrix_getIdentity(&id);
    for (int n = 0; n < 20; ++n) {
        Transform a, b, ab, inv, check;
        for (auto *t : {&a, &b})
            for (auto &row : t->form3d)
                for (double &v : row) v = u(rng);
        // The product applies its right factor first: ab moves p as b and then a would, which is
        // the order used for q below.
        kelTMatrix_multiply(&ab, &a, &b);
        DPoint3d p = {u(rng), u(rng), u(rng)}, q, r, s;
        kelTMatrix_transformPoint(&q, &b, &p);
        // Source and result are the same point, so the transform has to work in place.
        kelTMatrix_transformPoint(&q, &a, &q);
        kelTMatrix_transformPoint(&r, &ab, &p);
        EXPECT_NEAR(q.x, r.x, 1e-12);
        EXPECT_NEAR(q.y, r.y, 1e-12);
        EXPECT_NEAR(q.z, r.z, 1e-12);
        ASSERT_EQ(kelTMatrix_getInverse(&inv, &a), 0);
        kelTMatrix_multiply(&check, &inv, &a);
        // The tolerance is wider than for products because inverting a nearly singular random
        // matrix magnifies rounding.
        expectNear(check, id, 1e-9);
        kelTMatrix_transformPoint(&s, &inv, &r);
        kelTMatrix_transformPoint(&s, &a, &s);
        EXPECT_NEAR(s.x, r.x, 1e-9);
        // In place.
        Transform c = a;
        // The result is also the left factor, so writing elements before all inputs are read would
        // spoil the product.
        kelTMatrix_multiply(&c, &c, &b);
        expectNear(c, ab);
    }
    // Hand value: scale 2 then move by (1, 2, 3); its inverse.
    Transform t = {{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}}}, ti;
    ASSERT_EQ(kelTMatrix_getInverse(&ti, &t), 0);
    // The scale becomes 1/2, and the move is negated and halved: -(1, 2, 3) / 2 = (-0.5, -1,
    // -1.5).
    Transform want = {{{0.5, 0, 0, -0.5}, {0, 0.5, 0, -1}, {0, 0, 0.5, -1.5}}};
    expectNear(ti, want);
    // The second row is twice the first, so the determinant is 0 and no inverse exists.
    Transform singular = {{{1, 2, 3, 0}, {2, 4, 6, 0}, {0, 0, 1, 0}}};
    EXPECT_EQ(kelTMatrix_getInverse(&ti, &singular), -1);
    // A failed inverse still writes its output: ti held the previous inverse and must now be the
    // identity.
    expectNear(ti, id);
}

TEST(Matrix, RotationsAndVectors) {
    const double h = M_PI / 2;
    RotMatrix r;
    kelRMatrix_rotate(&r, nullptr, 0, 0, h);  // x axis to y axis
    DPoint3d x = {1, 0, 0}, p;
    // Zeroed so that the last column, the translation, stays 0 when only the 3 x 3 rotation is
    // copied in.
    Transform t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.form3d[i][j] = r.form3d[i][j];
    kelTMatrix_transformPoint(&p, &t, &x);
    EXPECT_NEAR(p.x, 0, 1e-15);
    EXPECT_NEAR(p.y, 1, 1e-15);
    // x first, then y, then z: (0, 1, 0) -> x 90 -> (0, 0, 1) -> y 90 -> (1, 0, 0) -> z 90 -> (0, 1, 0).
    kelRMatrix_rotate(&r, nullptr, h, h, h);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.form3d[i][j] = r.form3d[i][j];
    DPoint3d y = {0, 1, 0};
    kelTMatrix_transformPoint(&p, &t, &y);
    EXPECT_NEAR(p.x, 0, 1e-15);
    EXPECT_NEAR(p.y, 1, 1e-15);
    EXPECT_NEAR(p.z, 0, 1e-15);
    // Unrotating undoes rotating.
    DPoint3d back;
    DPoint3d v = {0.3, -2, 5};
    kelTMatrix_transformPoint(&p, &t, &v);
    kelRMatrix_unrotatePoint(&back, &r, &p);
    EXPECT_NEAR(back.x, v.x, 1e-14);
    EXPECT_NEAR(back.y, v.y, 1e-14);
    EXPECT_NEAR(back.z, v.z, 1e-14);
    // Rotating a given matrix composes on its left.
    RotMatrix base, both, direct;
    kelRMatrix_rotate(&base, nullptr, 0.2, 0, 0);
    // Turning base about y gives Ry * Rx, which equals the direct call because that applies x
    // before y.
    kelRMatrix_rotate(&both, &base, 0, 0.5, 0);
    kelRMatrix_rotate(&direct, nullptr, 0.2, 0.5, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(both.form3d[i][j], direct.form3d[i][j], 1e-15);

    // c differs from a by only 1e-7 in z, and that already counts as unequal.
    DPoint3d a = {1, 2, 3}, b = {1, 2, 3}, c = {1, 2, 3.0000001}, n;
    EXPECT_EQ(kelVec_pointEqual(&a, &b), 1);
    EXPECT_EQ(kelVec_pointEqual(&a, &c), 0);
    DPoint3d from = {1, 1, 1}, to = {4, 5, 1};
    // The vector runs from the third argument to the second: (3, 4, 0) has length 5, which is
    // returned, and unit vector (0.6, 0.8, 0).
    EXPECT_DOUBLE_EQ(kelVec_computeNormal(&n, &to, &from), 5.0);
    EXPECT_DOUBLE_EQ(n.x, 0.6);
    EXPECT_DOUBLE_EQ(n.y, 0.8);
    // Coinciding points have no direction. The length is 0 and n is cleared, replacing the 0.6
    // left from before.
    EXPECT_EQ(kelVec_computeNormal(&n, &from, &from), 0.0);
    EXPECT_EQ(n.x, 0.0);
}

}  // namespace

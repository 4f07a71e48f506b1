// Surfaces and a recording consumer for the mesher's tests and fuzz target.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "depthmesh/vumesh.h"

namespace meshtest {

// A surface record owning its arrays.
struct Surface {
    // Stored row by row with u running fastest: pole (i, j) is at index j * uN + i.
    std::vector<DPoint3d> poles;  // homogeneous when weights are given
    std::vector<double> weights, uKnots, vKnots;
    std::vector<std::vector<DPoint2d>> loops;
    std::vector<KelBsplineBoundary> bounds;
    KelBsplineSurface rec{};
    int32_t uOrder = 2, vOrder = 2, uN = 2, vN = 2, outer = 0;

    // Refills rec and bounds from the current fields on each call. The record only borrows the
    // vectors' storage, so the pointer is good until the Surface is changed, moved or destroyed.
    const KelBsplineSurface *get() {
        bounds.clear();
        for (auto &l : loops) bounds.push_back({int32_t(l.size()), l.data()});
        rec = {};
        rec.uOrder = uOrder;
        rec.vOrder = vOrder;
        rec.uNumPoles = uN;
        rec.vNumPoles = vN;
        rec.poles = poles.data();
        rec.weights = weights.empty() ? nullptr : weights.data();
        rec.uKnots = uKnots.data();
        rec.vKnots = vKnots.data();
        rec.hasOuterBoundary = outer;
        rec.numBounds = int32_t(bounds.size());
        rec.boundaries = bounds.empty() ? nullptr : bounds.data();
        return &rec;
    }
};

// Returns n + order knots, with each end value repeated order times so that the surface reaches
// its end poles. Needs n >= order. For n = 4 and order = 3 the one inner knot is 1/2: 0 0 0 0.5 1
// 1 1.
inline std::vector<double> clamped(int32_t n, int32_t order) {
    std::vector<double> k;
    for (int32_t i = 0; i < order; ++i) k.push_back(0);
    for (int32_t i = 1; i < n - order + 1; ++i) k.push_back(double(i) / (n - order + 1));
    for (int32_t i = 0; i < order; ++i) k.push_back(1);
    return k;
}

// The plane patch z = 0 over [0, 1]^2 (bilinear).
inline Surface bilinear() {
    Surface s;
    s.poles = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    s.uKnots = s.vKnots = clamped(2, 2);
    return s;
}

// A cylinder of radius r and height h: u around (four rational quarter
// arcs, clamped, closed), v along z. Its seam lies at u = 0 and u = 1.
inline Surface cylinder(double r, double h) {
    Surface s;
    s.uOrder = 3;
    s.uN = 9;
    // The cosine of 45 degrees, which makes a quadratic quarter arc exactly circular: halfway
    // along the first one, x = (0.25 + 0.5w) / (0.5 + 0.5w) = 0.7071.
    const double w = std::sqrt(0.5);
    const double px[9] = {1, 1, 0, -1, -1, -1, 0, 1, 1}, py[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
    for (int32_t j = 0; j < 2; ++j)
        for (int32_t i = 0; i < 9; ++i) {
            const double wi = i % 2 ? w : 1;
            s.poles.push_back({r * px[i] * wi, r * py[i] * wi, h * j * wi});
            s.weights.push_back(wi);
        }
    // A double inner knot at degree 2 makes the curve pass through an even-numbered pole, where
    // two quarters meet. 9 poles and order 3 need 12 knots.
    s.uKnots = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    s.vKnots = clamped(2, 2);
    return s;
}

// A cone: the cylinder's circle at v = 0, collapsed to the apex at v = 1.
inline Surface cone(double r, double h) {
    Surface s = cylinder(r, h);
    for (int32_t i = 0; i < 9; ++i) {
        // The row at v = 1 starts at index 9. Its weights are kept, so all nine poles divide out
        // to the same point (0, 0, h).
        const double wi = s.weights[size_t(9 + i)];
        s.poles[size_t(9 + i)] = {0, 0, h * wi};
    }
    return s;
}

struct Recorder {
    std::vector<DPoint3d> points, normals;
    std::vector<DPoint2d> params;
    std::vector<int32_t> facets;  // triples
    struct Edge {
        int32_t a, b, left, right;
    };
    std::vector<Edge> edges;
    int32_t readyCalls = 0, calls = 0;
    bool indexOutOfRange = false;

    static int32_t consume(int32_t code, MeshPoints *v, VuSet *, const int32_t *a, const int32_t *b,
                           const int32_t *c, int32_t n, void *user) {
        auto *r = static_cast<Recorder *>(user);
        ++r->calls;
        if (code == -2) {
            ++r->readyCalls;
            // Vertices are replaced by each such call while facets and edges pile up, so use a
            // fresh Recorder for each mesh.
            r->points.assign(v->points, v->points + v->count);
            r->params.assign(v->parameters, v->parameters + v->count);
            r->normals.assign(v->points2, v->points2 + v->count);
        } else if (code == -5 || code == -4) {
            // An index is stored even when it is out of range. Test indexOutOfRange before calling
            // area(), which reads points unchecked.
            for (int32_t i = 0; i < n; ++i)
                if (a[i] < 0 || a[i] >= v->count) r->indexOutOfRange = true;
            if (code == -5) r->facets.insert(r->facets.end(), a, a + 3);
            else r->edges.push_back({a[0], a[1], *b, *c});
        }
        return 0;
    }

    // The options keep a raw pointer to this Recorder, so it must stay in place while they are in
    // use.
    MeshOptions options(double tol, int32_t rule, int32_t flags) {
        MeshOptions o{};
        o.consumer = &Recorder::consume;
        o.userData = this;
        o.tolerance = tol;
        o.strokeRule = rule;
        o.flags = flags;
        return o;
    }

    // Sum of the 3D facet areas.
    double area() const {
        double s = 0;
        for (size_t i = 0; i + 2 < facets.size(); i += 3) {
            const DPoint3d &A = points[size_t(facets[i])], &B = points[size_t(facets[i + 1])],
                           &C = points[size_t(facets[i + 2])];
            // Half the length of the cross product of two sides: (0,0,0), (1,0,0), (0,1,0) gives
            // 0.5.
            const double ux = B.x - A.x, uy = B.y - A.y, uz = B.z - A.z;
            const double vx = C.x - A.x, vy = C.y - A.y, vz = C.z - A.z;
            s += 0.5 * std::sqrt(std::pow(uy * vz - uz * vy, 2) + std::pow(uz * vx - ux * vz, 2) +
                                 std::pow(ux * vy - uy * vx, 2));
        }
        return s;
    }
};

}  // namespace meshtest

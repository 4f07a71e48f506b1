// The loop boolean cases and their peers (Clipper on integer coordinates,
// GEOS's reentrant C API), shared by the benchmark and the tests.
#pragma once
#include <geos_c.h>
#include <polyclipping/clipper.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <vector>

#include "depthmesh/vubool.h"

namespace boolcases {

using Loop = std::vector<DPoint2d>;
using Loops = std::vector<Loop>;

// The values index the names below and arrive as plain integers from the benchmark's arguments, so
// the two orders must match. The switches on an operation treat any value other than the first
// three as Xor, but opName has no such fallback and needs 0 to 3.
enum Op { Union, Intersection, Difference, Xor };
inline const char *opName(int op) {
    static const char *n[] = {"union", "intersection", "difference", "xor"};
    return n[op];
}

// n points at angles 2 pi i / n, radius 1 + 0.1 sin(k t + phase) + 1e-4 u,
// counter-clockwise around (cx, cy).
inline Loop star(int n, int k, double phase, unsigned seed, double cx, double cy) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Loop l(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // With n = 100000 and k = 29, point 25000 lies at a quarter turn, where the sine is 1 for
        // phase 0: the radius is 1.1 plus at most 1e-4 of noise.
        double t = 2 * M_PI * i / n, r = 1 + 0.1 * std::sin(k * t + phase) + 1e-4 * u(g);
        l[static_cast<size_t>(i)] = {cx + r * std::cos(t), cy + r * std::sin(t)};
    }
    return l;
}

inline void starPair(int n, Loops &a, Loops &b) {
    // Different lobe counts and a small shift make the two outlines weave across each other, so
    // the boolean has many crossings to find.
    a = {star(n, 29, 0, 1, 0, 0)};
    b = {star(n, 31, 0.5, 2, 0.25, 0.1)};
}

// The square [0, 3m + 1]^2 with m x m clockwise holes of side 1.5, hole
// (x, y) at (3x + 1 + j, 3y + 1 + j') with j, j' in [0, 0.4); B is A moved
// by (0.75, 0.75).
inline void manyHoles(int m, Loops &a, Loops &b) {
    std::mt19937 g(7);
    std::uniform_real_distribution<double> u(0, 0.4);
    // A cell of the grid is 3 wide and a hole ends at most 2.9 into it, so holes touch neither
    // each other nor the shell. There are 4m^2 + 4 vertices: 10004 for m = 50 and 99860 for m =
    // 158. The shift of B is half a hole's side, so each pair of matching holes overlaps in a
    // corner square of side 0.75.
    const double side = 3.0 * m + 1;
    a.clear();
    // The shell goes first because Geos::polygon takes the first loop as the outer ring and the
    // others as holes.
    a.push_back({{0, 0}, {side, 0}, {side, side}, {0, side}});
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x) {
            double j = u(g), jj = u(g);
            double x0 = 3 * x + 1 + j, y0 = 3 * y + 1 + jj;
            a.push_back({{x0, y0}, {x0, y0 + 1.5}, {x0 + 1.5, y0 + 1.5}, {x0 + 1.5, y0}});
        }
    b = a;
    for (Loop &l : b)
        for (DPoint2d &p : l) p.x += 0.75, p.y += 0.75;
}

// ---- Ours ------------------------------------------------------------------

// Builds both sets in one graph (the second reversed for a difference) and
// runs the boolean; the set is the caller's to free.
inline int32_t ours(VuSet *set, const Loops &a, const Loops &b, int op) {
    // The result is the boolean's status. The benchmark reads the area only when it is 0 and
    // otherwise uses NAN, which fails its comparison.
    for (const Loop &l : a) vu_makeLoopFromArray(set, l.data(), static_cast<int32_t>(l.size()), 1, 0);
    for (const Loop &l : b) {
        if (op == Difference) {
            Loop r(l.rbegin(), l.rend());
            vu_makeLoopFromArray(set, r.data(), static_cast<int32_t>(r.size()), 1, 0);
        } else {
            vu_makeLoopFromArray(set, l.data(), static_cast<int32_t>(l.size()), 1, 0);
        }
    }
    switch (op) {
    case Union: return vu_orLoops(set);
    case Intersection: return vu_andLoops(set);
    case Difference: return vu_andComplementLoops(set);
    default: return vu_xorLoops(set);
    }
}

// Signed area of the faces without the exterior mark.
inline double interiorArea(VuSet *set) {
    double area = 0;
    // The borrowed mask is cleared before use, as old marks would hide faces. The first node met
    // on a face marks all of it, so a square face adds its area once and its other three nodes are
    // skipped. The mask is cleared again before it is given back.
    int32_t seen = vu_grabMask(set);
    vu_clearMaskInSet(set, seen);
    for (VuP n = vu_firstNodeInGraph(set); n; n = vu_nextNodeInGraph(set, n)) {
        if (vu_getMask(n, seen)) continue;
        vu_setMaskAroundFace(n, seen);
        if (!vu_getMask(n, VUMASK_EXTERIOR)) area += vu_area(n);
    }
    vu_clearMaskInSet(set, seen);
    vu_returnMask(set, seen);
    return area;
}

// ---- Clipper ---------------------------------------------------------------

constexpr double kClipperScale = 1e9;

// Coordinates are rounded to the nearest grid step, not cut off: 0.75 becomes 750000000.
inline ClipperLib::Paths clipperPaths(const Loops &loops) {
    ClipperLib::Paths paths(loops.size());
    for (size_t i = 0; i < loops.size(); ++i) {
        paths[i].reserve(loops[i].size());
        for (const DPoint2d &p : loops[i])
            paths[i].emplace_back(static_cast<ClipperLib::cInt>(std::llround(p.x * kClipperScale)),
                                  static_cast<ClipperLib::cInt>(std::llround(p.y * kClipperScale)));
    }
    return paths;
}

inline ClipperLib::ClipType clipType(int op) {
    return op == Union          ? ClipperLib::ctUnion
           : op == Intersection ? ClipperLib::ctIntersection
           : op == Difference   ? ClipperLib::ctDifference
                                : ClipperLib::ctXor;
}

inline double clipperArea(const ClipperLib::Paths &sol) {
    double a = 0;
    // Holes in the solution run the other way round and have negative areas, so a plain sum
    // subtracts them. An area carries the scale twice, hence the division by its square.
    for (const auto &p : sol) a += ClipperLib::Area(p);
    return a / (kClipperScale * kClipperScale);
}

inline double clipper(const Loops &a, const Loops &b, int op) {
    ClipperLib::Clipper c;
    c.AddPaths(clipperPaths(a), ClipperLib::ptSubject, true);
    c.AddPaths(clipperPaths(b), ClipperLib::ptClip, true);
    ClipperLib::Paths sol;
    c.Execute(clipType(op), sol, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return clipperArea(sol);
}

// ---- GEOS --------------------------------------------------------------------

inline void geosMessage(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

struct Geos {
    GEOSContextHandle_t h;
    Geos() : h(GEOS_init_r()) {
        GEOSContext_setErrorHandler_r(h, geosMessage);
        GEOSContext_setNoticeHandler_r(h, geosMessage);
    }
    ~Geos() { GEOS_finish_r(h); }
    // The destructor finishes the context, so a copy would finish the same handle twice.
    Geos(const Geos &) = delete;

    GEOSGeometry *ring(const Loop &l) {
        GEOSCoordSequence *s = GEOSCoordSeq_create_r(h, static_cast<unsigned>(l.size() + 1), 2);
        // GEOS wants a closed ring, so the first point is repeated at the end: four points give
        // five coordinates, the last being point 4 % 4 = 0. The loop must not be empty.
        for (size_t i = 0; i <= l.size(); ++i) {
            const DPoint2d &p = l[i % l.size()];
            GEOSCoordSeq_setXY_r(h, s, static_cast<unsigned>(i), p.x, p.y);
        }
        return GEOSGeom_createLinearRing_r(h, s);
    }
    // One shell (the first loop) and its holes.
    GEOSGeometry *polygon(const Loops &loops) {
        std::vector<GEOSGeometry *> holes;
        for (size_t i = 1; i < loops.size(); ++i) holes.push_back(ring(loops[i]));
        // The polygon takes ownership of the shell and the holes, so op destroys only the polygons
        // and the result. At least one loop is required.
        return GEOSGeom_createPolygon_r(h, ring(loops[0]), holes.data(), static_cast<unsigned>(holes.size()));
    }
    GEOSGeometry *run(const GEOSGeometry *a, const GEOSGeometry *b, int op) {
        switch (op) {
        case Union: return GEOSUnion_r(h, a, b);
        case Intersection: return GEOSIntersection_r(h, a, b);
        case Difference: return GEOSDifference_r(h, a, b);
        default: return GEOSSymDifference_r(h, a, b);
        }
    }
    double area(const GEOSGeometry *g) {
        double a = 0;
        GEOSArea_r(h, g, &a);
        return a;
    }
    // Whole operation from point arrays; the area of the result.
    double op(const Loops &a, const Loops &b, int op) {
        GEOSGeometry *ga = polygon(a), *gb = polygon(b);
        GEOSGeometry *r = run(ga, gb, op);
        // A failed overlay yields NAN. The member has to be reached through this because the local
        // variable hides its name.
        double area = r ? this->area(r) : NAN;
        GEOSGeom_destroy_r(h, r);
        GEOSGeom_destroy_r(h, ga);
        GEOSGeom_destroy_r(h, gb);
        return area;
    }
};

}  // namespace boolcases

// Polygon scan conversion against Mesa's rasteriser, shapely's point-in-
// polygon and GEOS's areas; spans to a stroker; hostile polygons.
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "qhtest.h"
#include "zb_testkit.h"

using namespace zbtest;
using Loop = std::vector<ZBPoint3i>;

// Mesa's rasteriser keeps a few blocks of its own to the end of the process.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    // LeakSanitizer reads one suppression per line and ignores a leak whose allocation stack
    // passes through a matching module. Leaks whose stack does not touch that library are still
    // reported.
    return "leak:libOSMesa.so\n";
}

namespace {

class ZbPoly : public qhtest::HostTest {};

// All loops go into one open polygon before the single finish call, so they are combined rather
// than painted one after another: a loop inside another cuts a hole. The box is inclusive, hence w
// - 1 and h - 1. The status is handed back when the caller passes result.
ArrayPtr fillLoops(const std::vector<Loop> &loops, int32_t w, int32_t h,
                   int32_t *result = nullptr) {
    ArrayPtr a = emptyArray(w, h);
    Session session;
    zbpoly_startPolygon();
    for (const Loop &l : loops) zbpoly_addLoopToPolygon(l.data(), static_cast<int32_t>(l.size()));
    ZBBox box{0, 0, w - 1, h - 1};
    int32_t r = zbpoly_finishPolygon(a.get(), &box);
    if (result) *result = r;
    return a;
}

// Cells more than a cell inside must be filled, cells more than a cell
// outside must not be, and the filled count is the GEOS area within one
// cell per boundary cell.
void expectCoverage(const std::vector<Loop> &loops, int32_t w, int32_t h) {
    std::string wkt = polygonWkt(loops);
    // One character per cell in row order, so cell (x, y) sits at y * w + x: 'i' for inside, 'o'
    // for outside, 'b' for the band along the boundary. The size check stops the test before a
    // short string is indexed.
    std::string cls = shapelyClassify(wkt, w, h, 1.0);
    ASSERT_EQ(cls.size(), size_t(w) * h);
    int32_t r = -1;
    ArrayPtr a = fillLoops(loops, w, h, &r);
    EXPECT_EQ(r, 0);
    int64_t filled = 0, band = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            char c = cls[size_t(y) * w + x];
            bool on = covered(a.get(), x, y);
            filled += on;
            band += c == 'b';
            if (c == 'i') {
                ASSERT_TRUE(on) << "inside cell " << x << "," << y << " not filled";
            }
            if (c == 'o') {
                ASSERT_FALSE(on) << "outside cell " << x << "," << y << " filled";
            }
        }
    double area = geosArea(wkt);
    // The scan fills the cells on its edges too, so the count runs above the true area. A plain
    // square from 10 to 50 has area 1600 but 41 * 41 = 1681 filled cells, and the 81 extra have to
    // fit in the number of 'b' cells.
    EXPECT_LE(std::fabs(filled - area), double(band)) << "filled " << filled << " area " << area;
}

// The corners are themselves filled cells, and the ring is left open: the first point is not
// repeated at the end.
Loop rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t z = 1000) {
    return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
}

TEST_F(ZbPoly, RingsHolesCombsAndEllipses) {
    {
        SCOPED_TRACE("square inside a square");
        expectCoverage({rect(10, 10, 50, 50), rect(20, 20, 30, 30)}, 64, 64);
        ArrayPtr a = fillLoops({rect(10, 10, 50, 50), rect(20, 20, 30, 30)}, 64, 64);
        // (15, 25) lies in the outer square alone, (25, 25) in both. The two loops wind the same
        // way, so the hole has to come from an even-odd rule; a nonzero winding rule would fill
        // it.
        EXPECT_TRUE(covered(a.get(), 15, 25));
        EXPECT_FALSE(covered(a.get(), 25, 25));
    }
    {
        SCOPED_TRACE("many holes of several shapes");
        std::vector<Loop> loops{rect(2, 2, 61, 61)};
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t j = 0; j < 5; ++j) {
                // Centres fall at 8, 19, 30, 41 and 52. A hole reaches at most 4 cells from its
                // centre, which leaves at least 3 cells between neighbours and keeps the whole
                // grid between 4 and 56, inside the outer square.
                int32_t cx = 8 + 11 * i, cy = 8 + 11 * j;
                if ((i + j) % 2)
                    loops.push_back(
                        {{cx - 4, cy, 5}, {cx, cy - 4, 5}, {cx + 4, cy, 5}, {cx, cy + 4, 5}});
                else
                    loops.push_back(
                        {{cx - 4, cy - 3, 5}, {cx + 4, cy - 1, 5}, {cx - 1, cy + 4, 5}});
            }
        expectCoverage(loops, 64, 64);
    }
    {
        // 100 teeth: 200 edges active on one row, beyond the first table.
        SCOPED_TRACE("comb");
        const int32_t T = 100, W = 4 * T + 4;
        Loop comb{{1, 1, 7}, {W - 2, 1, 7}};
        // Teeth are added from right to left so that the ring runs on from the right end of the
        // base. Tooth i spans x from 4i + 1 to 4i + 3; i = 99 gives 397 to 399, within W = 404. A
        // row between 20 and 38 crosses two sides per tooth.
        for (int32_t i = T - 1; i >= 0; --i) {
            comb.push_back({4 * i + 3, 20, 7});
            comb.push_back({4 * i + 3, 38, 7});
            comb.push_back({4 * i + 1, 38, 7});
            comb.push_back({4 * i + 1, 20, 7});
        }
        expectCoverage({comb}, W, 40);
    }
    {
        SCOPED_TRACE("ellipse");
        Loop e;
        for (int32_t i = 0; i < 90; ++i) {
            double t = 2 * M_PI * i / 90, c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
            double u = 25 * std::cos(t), v = 14 * std::sin(t);
            e.push_back({int32_t(std::lround(32 + u * c - v * s)),
                         int32_t(std::lround(32 + u * s + v * c)), 9});
        }
        // Rounding can put neighbouring points on the same cell; std::unique drops a repeat when
        // it directly follows its twin. Only x and y are compared, as z is 9 throughout.
        e.erase(std::unique(e.begin(), e.end(),
                            [](const ZBPoint3i &a, const ZBPoint3i &b) {
                                return a.x == b.x && a.y == b.y;
                            }),
                e.end());
        expectCoverage({e}, 64, 64);
    }
}

// The exact depth plane through three vertices. For (5, 5, 100000), (50, 10, 500000) and (20, 55,
// 900000) the normal is (-16000000, -30000000, 2175), so gx is about 7356.3, gy 13793.1 and a
// -5747.1. Then at(20, 20) is 417241.4, the figure expected of Mesa for shape 0.
struct Plane {
    double a, gx, gy;  // z = a + gx x + gy y
    static Plane through(const ZBPoint3i &p, const ZBPoint3i &q, const ZBPoint3i &r) {
        double ux = q.x - p.x, uy = q.y - p.y, uz = q.z - p.z, vx = r.x - p.x, vy = r.y - p.y,
               vz = r.z - p.z;
        double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        // nz is twice the signed area in x and y. For points in one line it is exactly 0, as small
        // integers stay exact in double, and the slopes turn infinite or NaN. Nothing is reported
        // here, so the caller has to test them with isfinite.
        Plane pl{0, -nx / nz, -ny / nz};
        pl.a = p.z - pl.gx * p.x - pl.gy * p.y;
        return pl;
    }
    double at(double x, double y) const { return a + gx * x + gy * y; }
    // Edge cells sit up to half a cell off the true edge, and spans
    // interpolate between them.
    double tolerance() const { return 0.5 * (std::fabs(gx) + std::fabs(gy)) + 2.0; }
};

TEST_F(ZbPoly, TrianglesAndConvexPolygonsAgainstMesa) {
    const int32_t W = 64, H = 64;
    // One context for the program, never destroyed: Mesa's context teardown
    // leaves blocks behind that the leak checker would report.
    static GlDepth *context = new GlDepth(W, H);
    GlDepth &gl = *context;
    ASSERT_TRUE(gl.ok()) << "Mesa's off-screen GL (libosmesa6-dev) is not available";
    std::vector<Loop> shapes{
        {{5, 5, 100000}, {50, 10, 500000}, {20, 55, 900000}},
        {{0, 0, 500000}, {63, 0, 500000}, {31, 63, 500000}},
        {{3, 40, 200000}, {60, 35, 300000}, {10, 38, 800000}}};  // thin, x-major
    // The fixed seed repeats the same shapes on each run. Values in a braced list are evaluated
    // left to right, so x, y and z draw from the generator in a defined order.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int32_t> c(0, 63), d(100000, 900000);
    for (int i = 0; i < 25; ++i)
        shapes.push_back(
            {{c(rng), c(rng), d(rng)}, {c(rng), c(rng), d(rng)}, {c(rng), c(rng), d(rng)}});
    // Convex planar polygons: a hexagon and a quadrilateral on exact planes.
    auto onPlane = [](Loop l) {
        // Plane::through looks at the first three vertices alone, so the others must lie on the
        // same plane. Integer slopes keep z exact; a rounded z would bend the polygon, and a fan
        // and a scanline fill could then disagree inside it.
        for (ZBPoint3i &p : l) p.z = 300000 + 2000 * p.x + 1500 * p.y;
        return l;
    };
    shapes.push_back(
        onPlane({{20, 5, 0}, {45, 8, 0}, {58, 30, 0}, {44, 55, 0}, {18, 52, 0}, {6, 28, 0}}));
    shapes.push_back(onPlane({{2, 2, 0}, {61, 10, 0}, {50, 61, 0}, {9, 44, 0}}));
    for (size_t n = 0; n < shapes.size(); ++n) {
        const Loop &t = shapes[n];
        SCOPED_TRACE(::testing::Message() << "shape " << n);
        Plane pl = Plane::through(t[0], t[1], t[2]);
        if (!std::isfinite(pl.gx) || !std::isfinite(pl.gy)) continue;  // degenerate triangle
        ArrayPtr a = emptyArray(W, H);
        ZBBox box{0, 0, W - 1, H - 1};
        {
            Session s;
            EXPECT_EQ(zbpoly_writePolygonToZBuffer(a.get(), t.data(), int32_t(t.size()), &box), 0);
        }
        gl.clear();
        gl.fan(t);
        std::vector<double> g = gl.depths();
        if (n == 0) {  // the analytic plane
            // This checks the reference itself. A flipped row order or a different depth scale in
            // Mesa's read-back would show here.
            EXPECT_NEAR(g[20 * W + 20], 417241.4, 1.0);
        }
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                double gd = g[size_t(y) * W + x];
                // A depth of 0 means that Mesa drew nothing. The shapes' own depths start at
                // 100000, so the two cannot be confused.
                bool ours = covered(a.get(), x, y), theirs = gd > 0;
                if (theirs) {
                    ASSERT_TRUE(ours) << "Mesa covers " << x << "," << y;
                }
                if (ours && !theirs) {
                    // Coverage need not be equal. Mesa's cells must be a subset of ours, because
                    // the scan also fills cells that its edges pass through; an extra cell must
                    // lie within one cell of the outline.
                    ASSERT_LE(loopDistance(x, y, t), 1.0) << x << "," << y;
                }
                if (!ours) continue;
                double z = cell(a.get(), x, y);
                ASSERT_NEAR(z, pl.at(x, y), pl.tolerance()) << x << "," << y;
                if (theirs) {
                    ASSERT_NEAR(z, gd, pl.tolerance()) << x << "," << y;
                }
            }
    }
}

struct Span {
    int32_t y, lsx, lex, rsx, rex;
    float lsz, lez, rsz, rez;
    // Order and equality use the row and the four x values and leave the depths out, so comparing
    // two span lists compares their geometry. A depth has to be checked by itself, as is done for
    // lez.
    bool operator<(const Span &o) const {
        return std::tie(y, lsx, lex, rsx, rex) < std::tie(o.y, o.lsx, o.lex, o.rsx, o.rex);
    }
    bool operator==(const Span &o) const { return !(*this < o) && !(o < *this); }
};

void collect(void *user, int32_t y, int32_t lsx, int32_t lex, int32_t rsx, int32_t rex, float lsz,
             float lez, float rsz, float rez) {
    // The user pointer must be the address of a std::vector<Span>, which is what stroke passes.
    static_cast<std::vector<Span> *>(user)->push_back({y, lsx, lex, rsx, rex, lsz, lez, rsz, rez});
}

std::vector<Span> stroke(const Loop &l) {
    std::vector<Span> spans;
    Session s;
    zbpoly_startPolygon();
    zbpoly_addLoopToPolygon(l.data(), int32_t(l.size()));
    EXPECT_EQ(zbpoly_scanPolygonToStroker(collect, &spans), 0);
    // Sorting makes the result independent of the order in which the spans were reported, and lets
    // a test find a row by index when each row has one span.
    std::sort(spans.begin(), spans.end());
    return spans;
}

TEST_F(ZbPoly, StrokerSpans) {
    // A horizontal top edge: every row from the top to just above the bottom
    // vertex gets exactly one span, the top row once.
    std::vector<Span> spans = stroke({{0, 10, 4}, {10, 10, 4}, {5, 0, 4}});
    ASSERT_EQ(spans.size(), 10u);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(spans[i].y, i + 1);
    EXPECT_EQ(std::tuple(spans[9].lsx, spans[9].rex), std::tuple(0, 10));
    EXPECT_EQ(spans[9].lez, 4.0f);

    // The spans do not depend on which point comes first or on the order.
    Loop t{{20, 30, 100}, {5, 2, 500}, {28, 9, 900}};
    std::vector<Span> ref = stroke(t);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(ref.back().y, 30);
    // The lowest vertex is at row 2, whose row gets no span, so the first one is at 3.
    EXPECT_EQ(ref.front().y, 3);
    // Three rotations, then the same three reversed, give all six orders of a triangle's points.
    for (int r = 0; r < 6; ++r) {
        Loop u = t;
        std::rotate(u.begin(), u.begin() + r % 3, u.end());
        if (r >= 3) std::reverse(u.begin(), u.end());
        EXPECT_EQ(stroke(u), ref) << "order " << r;
    }
    EXPECT_EQ(zbpoly_scanPolygonToStroker(nullptr, nullptr), ZB_FAILED);
}

TEST_F(ZbPoly, HostilePolygons) {
    const int32_t W = 32, H = 32;
    // A result of 0 means that the scan ran to its end, even if it drew nothing: too few points or
    // a loop wholly off the array is no error. Where ZB_FAILED is expected, the array must be left
    // empty. "one row" has no area, yet its cells from x 2 to 9 make 8.
    struct Case {
        const char *name;
        Loop loop;
        int32_t result;
        int32_t coveredCells;  // -1: not checked
    } cases[] = {
        {"no points", {}, 0, 0},
        {"two points", {{1, 1, 5}, {20, 20, 5}}, 0, 0},
        {"one row", {{2, 5, 5}, {9, 5, 5}, {4, 5, 5}}, 0, 8},
        {"far left", {{-100000, 0, 5}, {-99000, 10, 5}, {-100500, 20, 5}}, 0, 0},
        {"far above", {{5, 100000, 5}, {25, 100000, 5}, {15, 300000, 5}}, 0, 0},
        {"far below", {{5, -100000, 5}, {25, -100000, 5}, {15, -300000, 5}}, 0, 0},
        {"covering", {{-200000, -200000, 5}, {200000, -200000, 5}, {0, 200000, 5}}, 0, W * H},
        {"beyond stepper range", {{0, 0, 5}, {1 << 29, 0, 5}, {0, 10, 5}}, ZB_FAILED, 0},
        {"extremes",
         {{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, 0, INT32_MAX}, {0, INT32_MAX, INT32_MIN}},
         ZB_FAILED,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArrayPtr a = emptyArray(W, H);
        ZBBox box{0, 0, W - 1, H - 1};
        Session s;
        // For the case without points data() may be null, so the call has to accept that together
        // with a count of 0.
        EXPECT_EQ(
            zbpoly_writePolygonToZBuffer(a.get(), c.loop.data(), int32_t(c.loop.size()), &box),
            c.result);
        int32_t n = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) n += covered(a.get(), x, y);
        EXPECT_EQ(n, c.coveredCells);
    }
    // The box's low y ends the scan; the array still bounds the rest.
    ArrayPtr a = emptyArray(W, H);
    Loop sq = rect(-10, -10, 40, 40);
    ZBBox box{0, 10, W - 1, H - 1};
    {
        Session s;
        EXPECT_EQ(zbpoly_writePolygonToZBuffer(a.get(), sq.data(), 4, &box), 0);
    }
    for (int32_t y = 0; y < H; ++y) EXPECT_EQ(covered(a.get(), 5, y), y >= 10) << y;
    EXPECT_EQ(zbpoly_finishPolygon(nullptr, &box), ZB_FAILED);
}

// Moving edges past the rows above the array gives what stepping them does.
TEST_F(ZbPoly, RowsAboveTheArrayAreSkippedExactly) {
    std::vector<Loop> polys{{{-40, 150, 1000}, {70, 120, 90000}, {20, -30, 50000}},
                            {{-300, 64, 10}, {90, 65, 10}, {10, 0, 10}},  // x-major across the top
                            {{5, 64, 7}, {6, 10, 8}, {9, 200, 9}}};
    for (const Loop &p : polys) {
        ArrayPtr small = emptyArray(40, 64);
        // The big array contains all the vertices, so its scan has no rows to skip. The small one
        // ends at row 63, while the polygons reach rows 150, 65 and 200. Their shared cells must
        // agree exactly in coverage and within 1.0 in depth.
        ArrayPtr big(zbarray_new(-500, -100, 500, 300));
        zbarray_reset(big.get(), ZBARRAY_EMPTY_BITS);
        Session s;
        ZBBox b1{0, 0, 39, 63}, b2{-500, -100, 500, 300};
        zbpoly_writePolygonToZBuffer(small.get(), p.data(), 3, &b1);
        zbpoly_writePolygonToZBuffer(big.get(), p.data(), 3, &b2);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                ASSERT_EQ(covered(small.get(), x, y), covered(big.get(), x, y)) << x << "," << y;
                if (covered(small.get(), x, y)) {
                    EXPECT_NEAR(cell(small.get(), x, y), cell(big.get(), x, y), 1.0);
                }
            }
    }
}

TEST_F(ZbPoly, BitmapScanMatchesArrayScan) {
    std::vector<Loop> loops{
        rect(3, 3, 40, 28), {{10, 8, 1}, {30, 12, 1}, {18, 25, 1}}, rect(33, 5, 37, 9)};
    ArrayPtr a = fillLoops(loops, 44, 32);
    ZBBitmap *b = zbBitmap_new2D(nullptr, 44, 32);
    for (int32_t value : {1, 0}) {
        // The bitmap starts out with the opposite value, so a cell equal to value afterwards was
        // written by the scan. The second pass thereby tests clearing bits as the first tests
        // setting them.
        zbBitmap_fill(b, value ? 0 : 1);
        Session s;
        zbpoly_startPolygon();
        for (const Loop &l : loops) zbpoly_addLoopToPolygon(l.data(), int32_t(l.size()));
        ZBBox box{0, 0, 43, 31};
        EXPECT_EQ(zbpoly_finishPolygonToBitmap(b, &box, value), 0);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 44; ++x)
                ASSERT_EQ(zbBitmap_getBit2D(b, x, y) == value, covered(a.get(), x, y))
                    << x << "," << y;
    }
    zbBitmap_free(b);

    // The array's own clip bitmap, cleared and opened by a polygon, confines
    // a later depth fill to that polygon (cells 4 beyond the edges included,
    // as clipped polygons reach there).
    ArrayPtr c = emptyArray(44, 32);
    ZBBitmap *clip = zbarray_getAuxClipMask(c.get());
    ASSERT_NE(clip, nullptr);
    // The mask has to be closed and reopened before the depth write that it limits. The cover
    // polygon alone would fill all 44 columns, so the stop after column 20, the window's own edge,
    // is the mask's doing.
    zbBitmap_fill(clip, 0);
    Loop window{{-4, -4, 1}, {20, -4, 1}, {20, 35, 1}, {-4, 35, 1}};
    Loop cover = rect(-4, -4, 47, 35, 500);
    {
        Session s;
        zbpoly_startPolygon();
        zbpoly_addLoopToPolygon(window.data(), 4);
        ZBBox box{-4, -4, 47, 35};
        EXPECT_EQ(zbpoly_finishPolygonToBitmap(clip, &box, 1), 0);
        EXPECT_EQ(zbpoly_writePolygonToZBuffer(c.get(), cover.data(), 4, &box), 0);
    }
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 44; ++x)
            ASSERT_EQ(covered(c.get(), x, y), x <= 20) << x << "," << y;
}

TEST_F(ZbPoly, EdgeTableGrowthFailureKeepsEarlierLoops) {
    Loop big;
    // The circle is only about 188 cells round, so most neighbouring points coincide. The loop is
    // there for its number of edges, which forces the table to grow, not for its shape.
    for (int32_t i = 0; i < 3000; ++i)
        big.push_back({int32_t(std::lround(32 + 30 * std::cos(2 * M_PI * i / 3000))),
                       int32_t(std::lround(32 + 30 * std::sin(2 * M_PI * i / 3000))), 3});
    Loop sq = rect(2, 2, 12, 12);
    // Built before any allocation is made to fail, so the reference is complete.
    ArrayPtr ref = fillLoops({sq}, 64, 64);
    qhtest::forEachAllocationFailure([&] {
        ArrayPtr a(zbarray_new(0, 0, 63, 63));
        if (!a) return true;
        zbarray_reset(a.get(), ZBARRAY_EMPTY_BITS);
        Session s;
        zbpoly_startPolygon();
        int32_t n1 = zbpoly_addLoopToPolygon(sq.data(), 4);
        bool f1 = zb::polyAddFailed();
        int32_t n2 = zbpoly_addLoopToPolygon(big.data(), int32_t(big.size()));
        bool f2 = zb::polyAddFailed();
        ZBBox box{0, 0, 63, 63};
        int32_t r = zbpoly_finishPolygon(a.get(), &box);
        // The returned count is the table's total. A failed first add leaves 0, a failed second
        // add leaves the total of the first, and a successful second add must raise it.
        if (f1 != (n1 == 0) || (f2 && n2 != n1) || (!f2 && n2 <= n1)) return false;
        // A failing finish is accepted when polyScanCut confirms that the scan was cut short; its
        // partial cells are not compared.
        if (r != 0) return zb::polyScanCut();
        if (!f1 && f2)  // the square alone, as if the big loop was never added
            for (int32_t y = 0; y < 64; ++y)
                for (int32_t x = 0; x < 64; ++x)
                    if (covered(a.get(), x, y) != covered(ref.get(), x, y)) return false;
        return true;
    });
}

TEST_F(ZbPoly, SessionsNest) {
    zbpoly_initSession();
    zbpoly_initSession();
    Loop sq = rect(0, 0, 5, 5);
    zbpoly_startPolygon();
    EXPECT_EQ(zbpoly_addLoopToPolygon(sq.data(), 4), 4);
    zbpoly_terminateSession();  // the other holder's table survives
    // The count goes on from 4 to 8, which shows that the open polygon and its edges outlived the
    // inner terminate call.
    EXPECT_EQ(zbpoly_addLoopToPolygon(sq.data(), 4), 8);
    zbpoly_terminateSession();
    zbpoly_terminateSession();  // an extra end is harmless
}

}  // namespace

// Arbitrary polygons, segments, spans, boxes and utility arguments (NaN,
// huge, negative) against a small depth array and its clip bitmap.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "depthmesh/zbarray.h"
#include "depthmesh/zbpoly.h"
#include "zbuffer/zbarray_internal.h"

namespace {

// Hands out the input from front to back. Once the bytes run out every read gives zero, so an
// operation cut short still gets a full set of arguments.
struct Reader {
    const uint8_t *p;
    size_t n;
    bool more() const { return n > 0; }
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    // Builds the value low byte first whatever the host order: bytes 01 02 00 00 give 0x0201, or
    // 513. A tail of fewer than four bytes fills the low end only.
    int32_t i32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    // Copying the bits lets the input reach every double, including NaN, infinities and denormals.
    double f64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(u8()) << (8 * i);
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    float f32() {
        uint32_t v = static_cast<uint32_t>(i32());
        float f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    }
    // Polygon coordinates: mostly near the array (stepping time grows with
    // edge length), sometimes raw 32-bit values, which the scan rejects.
    int32_t coord() {
        // Both reads happen before the branch, so a coordinate takes five bytes whichever way it
        // goes.
        uint8_t k = u8();
        int32_t v = i32();
        if (k & 0x80) return v;
        // The low 16 bits, taken as signed, are divided by 1 to 8: 0x00010FA0 with k = 3 gives
        // 4000 / 4 = 1000.
        return static_cast<int32_t>(static_cast<int16_t>(v)) / ((k & 7) + 1);
    }
    // x and y go through coord(), while z is always a raw 32-bit value.
    ZBPoint3i point() {
        int32_t x = coord(), y = coord();
        return {x, y, i32()};
    }
};

intptr_t sink(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

// Reads every point it is handed, so a wrong pointer or count shows up under a memory checker. The
// volatile sum keeps the reads from being optimised away, and its 64 bits leave room for large
// coordinates.
intptr_t touchPoints(intptr_t pts, intptr_t n, intptr_t, intptr_t, intptr_t, intptr_t) {
    const auto *p = reinterpret_cast<const ZBPoint2i *>(pts);
    volatile int64_t s = 0;
    for (intptr_t i = 0; i < n; ++i) s = s + p[i].x + p[i].y;
    return 0;
}

// The volatile read forces a real access to the point passed in.
intptr_t touchPoint(intptr_t pt, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    volatile double s = reinterpret_cast<const DPoint3d *>(pt)->x;
    (void)s;
    return 0;
}

void stroker(void *, int32_t, int32_t, int32_t, int32_t, int32_t, float, float, float, float) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r{data, size};
    int32_t w = r.u8() % 64 + 1, h = r.u8() % 64 + 1;
    // Sign-extended 16-bit origins keep the far corner well inside int32: at most 32767 + 63 =
    // 32830.
    int32_t x0 = static_cast<int16_t>(r.i32()), y0 = static_cast<int16_t>(r.i32());
    ZBArray *a = zbarray_new(x0, y0, x0 + w - 1, y0 + h - 1);
    // Corners are inclusive, so this second array has 1 to 16 cells a side. It is the other array
    // of the marked region operation in case 4.
    ZBArray *b = zbarray_new(0, 0, r.u8() % 16, r.u8() % 16);
    if (!a || !b) {
        zbarray_free(a);
        zbarray_free(b);
        return 0;
    }
    zbarray_reset(a, ZBARRAY_EMPTY_BITS);
    zbarray_reset(b, static_cast<uint32_t>(r.i32()));
    // One session spans all operations, and both arrays outlive it.
    zbpoly_initSession();
    // The cap of 64 bounds the time per input. more() is tested only between operations, so the
    // last one may finish on zeros.
    for (int ops = 0; r.more() && ops < 64; ++ops) {
        switch (r.u8() % 10) {
        case 0: {  // a polygon of several loops into the array, bitmap or stroker
            zbpoly_startPolygon();
            int loops = r.u8() % 4 + 1;
            int64_t extent = 0;
            for (int l = 0; l < loops; ++l) {
                // A loop may have 0 to 23 points, so empty and degenerate loops are added too.
                std::vector<ZBPoint3i> pts(r.u8() % 24);
                for (ZBPoint3i &p : pts) {
                    p = r.point();
                    // Widened before abs because INT32_MIN has no positive int32 counterpart. The
                    // extent covers x and y over all loops, not z.
                    extent = std::max({extent, std::abs(int64_t(p.x)), std::abs(int64_t(p.y))});
                }
                zbpoly_addLoopToPolygon(pts.data(), static_cast<int32_t>(pts.size()));
            }
            ZBBox box{r.i32(), r.i32(), r.i32(), r.i32()};
            uint8_t to = r.u8();
            // The stroker gets every row of the polygon: keep those small.
            if (to % 3 == 2 && extent > 2048) to = 0;
            // With to = 6 the array is filled without a box, as 6 % 3 is 0 and bit 2 is set. With
            // to = 5 and an extent of 3000, to has become 0, so the array is filled with the box.
            if (to % 3 == 0)
                zbpoly_finishPolygon(a, (to & 4) ? nullptr : &box);
            else if (to % 3 == 1)
                zbpoly_finishPolygonToBitmap(zbarray_getAuxClipMask(a), &box, to & 8);
            else
                zbpoly_scanPolygonToStroker(stroker, nullptr);
            break;
        }
        case 1: {  // segment visibility, raw end points
            ZBPoint3i p0{r.i32(), r.i32(), r.i32()}, p1{r.i32(), r.i32(), r.i32()};
            // Signed bytes, so width and gap run from -128 to 127.
            int32_t width = static_cast<int8_t>(r.u8()), gap = static_cast<int8_t>(r.u8());
            zbarray_writeAndReportIntervalsOfLineSegment(a, &p0, &p1, width, nullptr, gap, sink,
                                                         (width & 1) ? sink : nullptr, nullptr);
            break;
        }
        case 2: {  // span writers with raw row ends
            // The braces zero the fields that are not set below. Only L carries the row number.
            ZBEdgeStepper L{}, R{};
            L.rowY = r.i32(), L.rowEndX = r.i32(), L.rowEndZ = r.f32();
            R.rowStartX = r.i32(), R.rowStartZ = r.f32();
            zbarray_fillHorizontalScan(a, &L, &R);
            // The mask pointer can be null, so the bitmap writer runs only when there is one. It
            // gets the same two steppers as the array writer.
            if (ZBBitmap *bm = zbarray_getAuxClipMask(a)) zbBitmap_fillHorizontalScan(bm, &L, &R);
            break;
        }
        case 3: {  // steppers through both writers
            ZBPoint3i p0 = r.point(), p1 = r.point();
            // The difference is taken in 64 bits, since raw end points can lie almost 2^32 apart.
            // The limit keeps the stepping loops short.
            if (std::abs(int64_t(p0.x) - p1.x) > 4096 || std::abs(int64_t(p0.y) - p1.y) > 4096)
                break;
            auto far = [](int32_t v) { return std::abs(int64_t(v)) >= ZB_STEPPER_COORD_LIMIT; };
            if (far(p0.x) || far(p0.y) || far(p1.x) || far(p1.y)) break;  // steppers' stated range
            ZBEdgeStepper s;
            zbarray_setupIncrementalBreshenham(&s, &p0, &p1, 0);
            // Copied before the first loop uses up s, so the bitmap writer walks the same edge
            // from its start. Both loops rely on the writer to bring stepsLeft down to zero.
            ZBEdgeStepper t = s;
            while (s.stepsLeft > 0) zbarray_writeAtCurrentY(a, &s);
            ZBBitmap *bm = zbarray_getAuxClipMask(a);
            while (t.stepsLeft > 0) zbBitmap_writeAtCurrentY(bm, &t);
            break;
        }
        case 4: {  // state map and tracing over raw boxes and codes
            // The corners are not sorted, so lo may lie beyond hi on either axis.
            ZBPoint2i lo{r.i32(), r.i32()}, hi{r.i32(), r.i32()};
            uint32_t c0 = static_cast<uint32_t>(r.i32()), c1 = static_cast<uint32_t>(r.i32());
            float f0 = r.f32(), f1 = r.f32();
            uint8_t op = r.u8();
            if (op % 4 == 0) zbarray_conditionalResetBox(a, &lo, &hi, c0, f0, c1);
            if (op % 4 == 1)
                zbarray_changeBaseStateToMarkedRegionState(a, b, &lo, &hi, f0, f1, c0, c1, c0, c1);
            if (op % 4 == 2)
                zbarray_changeMarkedRegionStateToMarkedEdgeState(a, &lo, &hi, nullptr, f0, f1, f0,
                                                                 c0, c1, c0);
            if (op % 4 == 3)
                zbarray_extractEdgesFromMarkedEdgeState(a, &lo, &hi, c0, f0, touchPoints, nullptr);
            // Runs after the chosen operation, which therefore saw the box as it was read.
            zbarray_fixBoxLimits(a, &lo, &hi);
            zbarray_queryChangeBox(&lo, &hi, a);
            break;
        }
        case 5: {  // raw cell stores and range
            // Offsets run from -1 to w and -1 to h, so the cells just outside each side are tried
            // as well. This needs x0, y0, w and h to match the current box of the array.
            zbarray_setZ(a, x0 + r.u8() % (w + 2) - 1, y0 + r.u8() % (h + 2) - 1,
                         static_cast<uint32_t>(r.i32()));
            zbarray_setZRange(a, r.f32(), r.f32());
            break;
        }
        case 6: {  // resize, including hostile boxes
            int32_t c[4] = {r.i32(), r.i32(), r.i32(), r.i32()};
            if (r.u8() & 1) {
                c[0] = static_cast<int16_t>(c[0]), c[1] = static_cast<int16_t>(c[1]);
                c[2] = c[0] + r.u8() % 64, c[3] = c[1] + r.u8() % 64;
            }
            // Boxes that would allocate more than a small array are left out
            // (the fuzzer caps memory); invalid and oversized ones stay in.
            int64_t cw = int64_t(c[2]) - c[0] + 1, ch = int64_t(c[3]) - c[1] + 1;
            // Skips only boxes between 65536 and INT32_MAX cells: 300 x 300 = 90000 is left out,
            // while 50000 x 50000 = 2.5e9 goes on to the resize. With both sides bounded first,
            // the product fits in 64 bits.
            if (cw > 0 && ch > 0 && cw <= INT32_MAX && ch <= INT32_MAX && cw * ch > 65536 &&
                cw * ch <= INT32_MAX)
                break;
            // The tracked origin and size change only when the resize reports success, because
            // case 5 aims its cell stores by them.
            if (zbarray_resize(a, c[0], c[1], c[2], c[3]) == 0) {
                zbarray_reset(a, ZBARRAY_EMPTY_BITS);
                x0 = c[0], y0 = c[1], w = c[2] - c[0] + 1, h = c[3] - c[1] + 1;
            }
            break;
        }
        case 7: {  // plane clip
            // 0 to 11 points, so the clip also gets empty polygons, single points and segments.
            std::vector<DPoint3d> pts(r.u8() % 12);
            for (DPoint3d &p : pts) p = {r.f64(), r.f64(), r.f64()};
            DPoint3d o{r.f64(), r.f64(), r.f64()}, n{r.f64(), r.f64(), r.f64()};
            zbutil_simplePolygonClip(pts.data(), static_cast<int32_t>(pts.size()), &o, &n,
                                     r.u8() & 1, touchPoint, nullptr, r.f64());
            break;
        }
        case 8: {  // line and point utilities
            // The four points form two lines for the first call, and the later calls reuse some of
            // them. Results are not checked.
            DPoint3d q[4];
            for (DPoint3d &p : q) p = {r.f64(), r.f64(), r.f64()};
            double s, t;
            DPoint3d pa, pb, out;
            zbutil_closestApproachOfLines(&s, &t, &pa, &pb, &q[0], &q[1], &q[2], &q[3], r.f64());
            zbutil_applyPerspective(&out, &q[0], r.f64(), 0);
            zbutil_invertPerspective(&out, &q[1], r.f64());
            zbutil_parametricPositionBetweenPoints(&t, &q[0], &q[1], &q[2]);
            zbutil_planeFunction(&q[0], &q[1], &q[2], r.f64());
            break;
        }
        default: {  // integer utilities with raw values
            ZBPoint3i p0{r.i32(), r.i32(), r.i32()}, p1{r.i32(), r.i32(), r.i32()},
                p2{r.i32(), r.i32(), r.i32()};
            int32_t rec = r.i32();
            zbutil_updateDepthChange(&rec, &p0, &p1, &p2);
            zbutil_moreSubdivisionNeededOnChord(&p0, &p1, &p2, r.f64());
            zbutil_getBlockedCount(r.i32(), r.i32(), r.i32());
            DPoint2d u{r.f64(), r.f64()}, v{r.f64(), r.f64()}, o;
            // The last two integers are raw, so zero and negative values occur.
            zbutil_interpolateParamPointStep(&o, &u, &v, r.i32(), r.i32());
            break;
        }
        }
    }
    zbpoly_terminateSession();
    zbarray_free(a);
    zbarray_free(b);
    return 0;
}

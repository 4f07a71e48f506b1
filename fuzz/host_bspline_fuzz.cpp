// B-spline conversions and services over untrusted data. The first byte
// picks the input: an element (converted to a curve and a surface, then
// evaluated, stroked, split, capped and edited) or a raw curve record whose
// counts, knots and poles come from the input. Every host block must be
// given back.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quillhost/bspline.h"
#include "quillhost/element.h"
#include "quillhost/testing.h"

namespace {

// The curve stays the caller's and is not changed: edits are made on the cut result. Each output
// is freed only if the call that fills it returned 0, and a missed free shows up in the block
// count at the end of the run.
void exerciseCurve(const KelBsplineCurve &c) {
    DPoint3d p, d, frame[3];
    for (double u : {0.0, 0.3, 0.5, 1.0}) {
        kelBspline_evaluateCurvePoint(&p, &d, &c, u);
        kelBspline_frenetFrame(frame, &p, nullptr, nullptr, &c, u);
    }
    DPoint3d *pts = nullptr;
    int32_t n = 0;
    if (kelBspline_evaluateCurve(&c, 3, &pts, &n) == 0) dlmSystem_kelFree(pts);
    DPoint3d probe = {1, 2, 3};
    double dist, u;
    kelBspline_minimumDistanceToCurve(&dist, nullptr, &u, &c, &probe);
    KelBsplineCurve a{}, b{};
    // The bounds are passed high to low, 0.7 then 0.2, so the call must cope with a start beyond
    // its end. The knot insertion and the reversal then work on the new curve.
    if (kelBspline_cutCurve(&a, &c, 0.7, 0.2) == 0) {
        kelBspline_insertKnot(&a, 0.5, 2);
        kelBspline_reverseCurve(&a);
        kelBspline_freeCurve(&a);
    }
    if (kelBspline_openCurve(&b, &c, 0.4) == 0) kelBspline_freeCurve(&b);
    ElementDescr *el = nullptr;
    // A round trip: the curve becomes an element and is read back as a curve, and both are
    // released.
    if (kelBspline_createCurveElement(&el, &c, nullptr) == 0) {
        KelBsplineCurve back{};
        if (kelBspline_convertToCurve(&back, el) == 0) kelBspline_freeCurve(&back);
        kelElmdscr_freeAll(&el);
    }
    DPoint3d bez[KEL_BSPLINE_MAX_ORDER];
    kelBspline_bezierSpan(bez, nullptr, nullptr, nullptr, &c, 0);
    DPoint3d axis = {0, 0, 1}, origin = {0, 0, 0};
    KelBsplineSurface s{}, cap{};
    // The limit of 64 poles bounds the cost of the revolved surface. For a larger curve the call
    // is skipped, and there is nothing to free.
    if (c.numPoles <= 64 && kelBspline_surfaceOfRevolution(&s, &c, &origin, &axis, 0, 4) == 0) {
        if (kelBspline_extractCap(&cap, &s, 0, 0.5) == 0) kelBspline_freeSurface(&cap);
        kelBspline_freeSurface(&s);
    }
}

void exerciseSurface(const KelBsplineSurface &s) {
    DPoint3d p, pu, pv;
    kelBspline_evaluateSurfacePoint(&p, &pu, &pv, &s, 0.5, 0.25);
    for (int32_t side : {1, 2, 4, 8}) kelBspline_isDegenerateEdge(&s, side, 1e-9);
    ElementDescr *el = nullptr;
    if (kelBspline_createSurfaceElement(&el, &s, nullptr) == 0) kelElmdscr_freeAll(&el);
    KelBsplineSurface *parts = nullptr;
    int32_t count = 0;
    if (kelBspline_segmentDisjointSurface(&parts, &count, &s) == 0) kelBspline_freeSurfaceArray(parts, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // A baseline is taken instead of expecting zero, since blocks may already be live before the
    // run. Each path to the final comparison must release what it made.
    int64_t before = qhMem_liveBlocks(QH_FAMILY_KEL);
    uint8_t mode = data[0];
    ++data, --size;
    if (mode & 1) {
        tcbP->ndices = (mode & 2) ? 3 : 2;
        // One element, or a header with the rest as its components.
        ElementDescr *d = nullptr;
        uint32_t first = static_cast<uint32_t>(size);
        // The length is 4 bytes plus twice the little-endian word count in bytes 2 and 3, so a
        // count of 10 gives 24 bytes. It is cut to the input's size; with fewer than four bytes
        // the whole input is used.
        if (size >= 4) first = std::min<uint32_t>(first, 4u + 2u * (data[2] | data[3] << 8));
        if (kelElmdscr_new(&d, data, first) != 0) return 0;
        // Rounded up to an even offset. This matters only when the first element was cut to an odd
        // size, and the loop then has nothing left to read.
        size_t off = (first + 1) & ~size_t(1);
        while (off + 4 <= size) {
            uint32_t len = 4u + 2u * (data[off + 2] | data[off + 3] << 8);
            // A component that claims more than the remaining bytes ends the list. A length is at
            // least 4, so the loop always advances.
            if (len > size - off) break;
            if (kelElmdscr_appendElement(d, data + off, len) != 0) break;
            off += len;
        }
        KelBsplineCurve c{};
        if (kelBspline_convertToCurve(&c, d) == 0) {
            exerciseCurve(c);
            kelBspline_freeCurve(&c);
        }
        KelBsplineSurface s{};
        if (kelBspline_convertToSurface(&s, d) == 0) {
            exerciseSurface(s);
            kelBspline_freeSurface(&s);
        }
        kelElmdscr_freeAll(&d);
    } else if (size >= 2) {
        // A raw record: order, pole count, then doubles for knots, poles and weights.
        int32_t order = 2 + data[0] % 6, poles = order + data[1] % 12;
        bool rational = data[1] & 0x80;
        size_t doubles = size_t(poles + order) + 3 * size_t(poles) + (rational ? size_t(poles) : 0);
        std::vector<double> v(doubles, 0.0);
        // Doubles the input does not reach stay 0, and the bytes are copied because they may not
        // be aligned. Any bit pattern can result, NaN included.
        std::memcpy(v.data(), data + 2, std::min(size - 2, doubles * sizeof(double)));
        std::vector<double> knots(v.begin(), v.begin() + poles + order);
        std::vector<DPoint3d> p(static_cast<size_t>(poles));
        std::memcpy(p.data(), v.data() + poles + order, 3 * sizeof(double) * poles);
        std::vector<double> w;
        if (rational) w.assign(v.begin() + poles + order + 3 * poles, v.end());
        // The record borrows the vectors' storage, so it must not go to kelBspline_freeCurve. Only
        // a record that validateCurve accepts is exercised.
        KelBsplineCurve c = {order, poles, 0, 0, p.data(), rational ? w.data() : nullptr, knots.data()};
        if (kelBspline_validateCurve(&c) == 0) exerciseCurve(c);
    }
    if (qhMem_liveBlocks(QH_FAMILY_KEL) != before) std::abort();
    return 0;
}

// Bytes become a B-spline surface (random, or a bilinear patch, a cone with
// its apex, a closed cylinder or a bicubic, with trimming loops from the
// input), meshed at a tolerance and count rule from the input, and a curve
// stroked into a point buffer. Hostile values are part of the alphabet.
// Every index sent must name a vertex, and the graph set must come back
// with its scratch items.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "../depthmesh/tests/vumesh_test_support.h"
#include "vu/vu_internal.h"

namespace {

// Each u8 moves p and n together, and once n reaches 0 it returns 0 without touching p, so a short
// input still decodes fully, with zeros for the rest. The helpers take the Reader by reference and
// share its one cursor, so an extra read anywhere shifts the meaning of all later bytes in saved
// inputs.
struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    // Mostly moderate values, sometimes hostile ones.
    double value(double scale) {
        // Selectors below 240 take a second byte as a signed numerator over 64, about -2 to 2,
        // plus a small offset from the selector. Selector 0 with byte 64 and scale 4 gives 4 *
        // (1.0 + 0) = 4. Selectors 240 to 255 index the table unscaled, so it must keep exactly 16
        // entries.
        const uint8_t sel = u8();
        if (sel < 240) return scale * (int8_t(u8()) / 64.0 + sel / 1024.0);
        static const double odd[] = {std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY,
                                     1e308, -1e308, 0.0, -0.0, 1e-300, 5e-324, 1e15, -1e15, 1.0,
                                     -1.0, 0.5, 1e-9, 2.0};
        return odd[sel - 240];
    }
    double unit() {
        // Bytes 0 to 254 cover 0 to 1 with both ends reached exactly, so trimming points can lie
        // on the border of the unit square. Byte 255 may give a point outside it, or one that is
        // not finite.
        const uint8_t v = u8();
        if (v == 255) return value(1);
        return v / 254.0;
    }
};

std::vector<double> knotsFor(Reader &r, int32_t n, int32_t order) {
    // Three byte values in four give a clamped vector. An exhausted reader returns 0 and takes the
    // other path, where each step is then 0 as well, so all the knots come out as 0.
    if (r.u8() % 4 != 0) return meshtest::clamped(n, order);
    std::vector<double> k;
    double t = 0;
    for (int32_t i = 0; i < n + order; ++i) {
        const uint8_t s = r.u8();
        // A step that is a multiple of four repeats the previous knot, which builds up
        // multiplicity. Step 255 may go backwards or add NaN, and as t accumulates, a NaN stays in
        // each later knot.
        t += s == 255 ? r.value(1) : (s % 4 == 0 ? 0.0 : s / 255.0);
        k.push_back(t);
    }
    return k;
}

meshtest::Surface surface(Reader &r) {
    meshtest::Surface s;
    switch (r.u8() % 5) {
        case 1: s = meshtest::bilinear(); break;
        case 2: s = meshtest::cone(1 + r.u8() % 4, 1 + r.u8() % 3); break;
        case 3: s = meshtest::cylinder(1 + r.u8() % 4, 1 + r.u8() % 3); break;
        case 4: {
            s.uOrder = s.vOrder = 4;
            s.uN = s.vN = 4;
            // The u index runs fastest. Only the four inner poles, where i and j are both 1 or 2,
            // are lifted to z = 2; the twelve border poles stay at 0.
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    s.poles.push_back({double(i), double(j), (i % 3 && j % 3) ? 2.0 : 0.0});
            s.uKnots = s.vKnots = meshtest::clamped(4, 4);
            break;
        }
        default: {
            // Orders run from 2 to 6 and each pole count from its order to three more, so the
            // counts are valid here and the hostile part is left to the poles, weights and knots.
            s.uOrder = 2 + r.u8() % 5;
            s.vOrder = 2 + r.u8() % 5;
            s.uN = s.uOrder + r.u8() % 4;
            s.vN = s.vOrder + r.u8() % 4;
            const bool rational = r.u8() & 1;
            for (int32_t i = 0; i < s.uN * s.vN; ++i) {
                s.poles.push_back({r.value(4), r.value(4), r.value(4)});
                // Weights are either absent or one per pole. Most lie between about 0.26 and 2.24,
                // but a zero byte puts in an arbitrary value, which can be zero, negative or NaN.
                if (rational) s.weights.push_back(r.u8() == 0 ? r.value(1) : 0.25 + r.u8() / 128.0);
            }
            s.uKnots = knotsFor(r, s.uN, s.uOrder);
            s.vKnots = knotsFor(r, s.vN, s.vOrder);
        }
    }
    // The outer flag and the loops are read for each kind of surface. A loop has 0 to 23 points,
    // so empty and one-point loops occur too.
    s.outer = r.u8() & 1;
    const int loops = r.u8() % 4;
    for (int l = 0; l < loops; ++l) {
        std::vector<DPoint2d> loop;
        const int pts = r.u8() % 24;
        for (int i = 0; i < pts; ++i) loop.push_back({r.unit(), r.unit()});
        s.loops.push_back(loop);
    }
    return s;
}

void checkSet(VuSet *set, const char *after) {
    // A null result means the graph passed; a string says what is wrong, and the abort makes the
    // fuzzer keep the input.
    if (const char *why = vuint::checkGraph(set, false, true)) {
        std::fprintf(stderr, "after %s: %s\n", after, why);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r{data, size};
    meshtest::Surface s = surface(r);
    const uint8_t t = r.u8();
    // The usual tolerances are 0.1 to 0.0001: t = 6 gives 10^(-1-2) = 0.001. The top six byte
    // values can give zero, a negative number or NaN, and the curve below is stroked with the same
    // tolerance.
    double tol = t < 250 ? std::pow(10.0, -1.0 - (t % 4)) : r.value(1);
    const int32_t rules[] = {MESH_RULE_CHORD, MESH_RULE_LEG, 0, MESH_RULE_CHORD | MESH_RULE_PERSPECTIVE};
    meshtest::Recorder rec;
    MeshOptions o = rec.options(tol, rules[r.u8() % 4], MESH_FLAG_FACETS | MESH_FLAG_EDGES |
                                                           ((r.u8() & 1) ? MESH_FLAG_RULINGS : 0));
    o.eye = {0, 0, 20};
    o.eyeDistance = 20;
    VuSet *set = vumesh_grabGraphP();
    if (!set) return 0;
    const int32_t status = vumesh_orientAndMeshSurface(set, &o, s.get());
    // The check has to come before the drop, while this function still holds the set.
    checkSet(set, "surface mesh");
    vumesh_dropGraphP(set);
    if (rec.indexOutOfRange) {
        std::fprintf(stderr, "an index beyond the vertices reached the consumer\n");
        std::abort();
    }
    if (status == VU_FAILED && rec.calls != 0) {
        std::fprintf(stderr, "a refused record reached the consumer\n");
        std::abort();
    }

    // a curve from the rest
    const int32_t order = 2 + r.u8() % 5;
    const int32_t n = order + r.u8() % 6;
    std::vector<DPoint3d> poles;
    std::vector<double> weights;
    const bool rational = r.u8() & 1;
    for (int32_t i = 0; i < n; ++i) {
        poles.push_back({r.value(4), r.value(4), r.value(4)});
        if (rational) weights.push_back(r.u8() == 0 ? r.value(1) : 0.25 + r.u8() / 128.0);
    }
    std::vector<double> knots = knotsFor(r, n, order);
    // The record only points into the vectors, so they must stay alive and unresized until the
    // stroke call has returned.
    KelBsplineCurve c{order, n, 0, 0, poles.data(), rational ? weights.data() : nullptr, knots.data()};
    MeshPoints *buf = meshpnts_grabPolygon();
    if (buf) {
        meshpnts_clearPolygon(buf);
        // Only status 0 promises a usable polyline of at least two points; any other status is
        // accepted here as a refusal.
        const int32_t cs = vumesh_meshCurveToPolygon(buf, tol, o.strokeRule, nullptr, nullptr, 0, &c);
        if (cs == 0 && buf->count < 2) {
            std::fprintf(stderr, "a stroked curve of %d points\n", buf->count);
            std::abort();
        }
        meshpnts_returnPolygon(buf);
    }

    // a ruled surface from random sections over one buffer
    buf = meshpnts_grabPolygon();
    if (!buf) return 0;
    meshpnts_clearPolygon(buf);
    const int32_t points = r.u8() % 64;
    for (int32_t i = 0; i < points; ++i) {
        const DPoint3d p{r.value(4), r.value(4), r.value(4)};
        const DPoint2d par{r.u8() == 255 ? r.value(1) : i * 0.1, 0};
        meshpnts_addPointAndParameterToPolygon(buf, &p, &par);
    }
    std::vector<MeshSection> sections(r.u8() % 6);
    const bool closed = r.u8() & 1;
    for (auto &sec : sections) {
        // Starts run from -4 to 251 while the buffer holds at most 63 points, and ends from two
        // before the start to 17 after it. Sections can therefore begin before the buffer, run
        // past its end or be reversed.
        sec.i0 = int32_t(r.u8()) - 4;
        sec.i1 = sec.i0 + int32_t(r.u8() % 20) - 2;
        // One byte value in eight gives a section the opposite closed flag, so open and closed
        // sections can meet in one call.
        sec.closed = (r.u8() % 8 == 0) ? !closed : closed;
    }
    meshtest::Recorder ruled;
    MeshOptions ro = ruled.options(1e-3, 1, MESH_FLAG_FACETS | MESH_FLAG_EDGES);
    const int32_t rs = vumesh_meshRuledSurface(&ro, buf, sections.data(), int32_t(sections.size()));
    if (ruled.indexOutOfRange || (rs == VU_FAILED && ruled.calls != 0)) {
        std::fprintf(stderr, "ruled surface: a bad index, or output for a refused call\n");
        std::abort();
    }
    meshpnts_returnPolygon(buf);
    // the cached set as the call left it, before a grab refills its pools
    if (VuSet *cached = vumesh_peekGraphP()) {
        checkSet(cached, "ruled surface");
        vumesh_dropGraphP(cached);
    }
    return 0;
}

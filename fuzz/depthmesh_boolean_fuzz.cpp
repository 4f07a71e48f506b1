// Two loop files (split at the first line holding only '%') through the
// boolean pipeline, and the same loops raw in one graph through the chosen
// boolean, the union sweep and the merge sweep: after each, the graph must
// be consistent with one point per vertex and every scratch item returned,
// and no two edges may cross.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tools/loop_mesh.h"
#include "vu/vu_internal.h"

namespace {

void check(VuSet *set, const char *after) {
    if (const char *why = vuint::checkGraph(set, true, true)) {
        std::fprintf(stderr, "after %s: %s\n", after, why);
        std::abort();
    }
}

// Proper crossings left, all pairs (small graphs only).
using W = long double;  // coordinates may be near the largest doubles

void planar(VuSet *set) {
    std::vector<VuP> e;
    for (VuP n = vu_firstNodeInGraph(set); n; n = vu_nextNodeInGraph(set, n))
        if (n < vu_edgeMate(n)) e.push_back(n);
    if (e.size() > 1500) return;
    // The sweep's tolerance is relative to the box (widened to the origin).
    W x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (VuP n : e) {
        x0 = std::min<W>(x0, vu_getX(n)), x1 = std::max<W>(x1, vu_getX(n));
        y0 = std::min<W>(y0, vu_getY(n)), y1 = std::max<W>(y1, vu_getY(n));
    }
    const W m = 1e-9L * std::max<W>(1, std::hypot(x1 - x0, y1 - y0));
    auto cr = [](VuP p, VuP q, VuP r) {
        return (W(vu_getX(q)) - vu_getX(p)) * (W(vu_getY(r)) - vu_getY(p)) -
               (W(vu_getY(q)) - vu_getY(p)) * (W(vu_getX(r)) - vu_getX(p));
    };
    for (size_t i = 0; i < e.size(); ++i)
        for (size_t j = i + 1; j < e.size(); ++j) {
            VuP a = e[i], b = vu_fsucc(a), c = e[j], d = vu_fsucc(c);
            W la = std::hypot(W(vu_getX(b)) - vu_getX(a), W(vu_getY(b)) - vu_getY(a));
            W lc = std::hypot(W(vu_getX(d)) - vu_getX(c), W(vu_getY(d)) - vu_getY(c));
            // Clear of the tolerance: each end well off the other line.
            W c1 = cr(a, b, c) / la, c2 = cr(a, b, d) / la, c3 = cr(c, d, a) / lc, c4 = cr(c, d, b) / lc;
            if (((c1 > m && c2 < -m) || (c1 < -m && c2 > m)) && ((c3 > m && c4 < -m) || (c3 < -m && c4 > m))) {
                std::fprintf(stderr, "edges cross: (%.17g %.17g)-(%.17g %.17g) and (%.17g %.17g)-(%.17g %.17g)\n", vu_getX(a),
                             vu_getY(a), vu_getX(b), vu_getY(b), vu_getX(c), vu_getY(c), vu_getX(d), vu_getY(d));
                std::abort();
            }
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int op = data[0] % 4;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t split = std::string::npos;
    for (size_t at = 0; at < text.size();) {
        size_t e = text.find('\n', at);
        if (e == std::string::npos) e = text.size();
        if (text.compare(at, e - at, "%") == 0) {
            split = at;
            break;
        }
        at = e + 1;
    }
    std::string ta = split == std::string::npos ? text : text.substr(0, split);
    std::string tb = split == std::string::npos ? std::string() : text.substr(split + 1);
    std::vector<loopmesh::Loop> a, b;
    std::string err;
    if (!loopmesh::parseLoops(ta.data(), ta.size(), a, err, 2000)) return 0;
    if (!loopmesh::parseLoops(tb.data(), tb.size(), b, err, 2000)) return 0;

    const loopmesh::Api api = loopmesh::directApi();
    auto r = loopmesh::booleanLoops(api, a, b, static_cast<loopmesh::BoolOp>(op));
    // The result is a region: no negative area beyond what the sweep's
    // tolerance (relative to the box, widened to the origin) can make.
    W x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto *loops : {&a, &b})
        for (const auto &l : *loops)
            for (const DPoint2d &p : l) {
                x0 = std::min<W>(x0, p.x), x1 = std::max<W>(x1, p.x);
                y0 = std::min<W>(y0, p.y), y1 = std::max<W>(y1, p.y);
            }
    const W span2 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    if (r.status == 0 && std::isfinite(r.area) && r.area < -1e-9L * (1 + span2)) {
        std::fprintf(stderr, "negative area %g\n", r.area);
        std::abort();
    }

    VuSet *set = vu_newVuSet(0);
    for (const auto *loops : {&a, &b})
        for (const auto &l : *loops)
            if (!l.empty()) vu_makeLoopFromArray(set, l.data(), static_cast<int32_t>(l.size()), 1, 0);
    int32_t (*ops[])(VuSet *) = {vu_orLoops, vu_andLoops, vu_andComplementLoops, vu_xorLoops};
    ops[op](set);
    check(set, "the boolean");
    planar(set);
    vu_unionLoops(set);
    check(set, "the union sweep");
    vu_mergeLoops(set);
    check(set, "the merge sweep");
    planar(set);
    vu_freeVuSet(set);
    return 0;
}

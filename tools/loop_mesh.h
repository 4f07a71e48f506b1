// Loops of points from text, and their triangulation through the graph
// exports. Header-only: the host program reaches the exports through a table
// of symbols; tests, benchmarks and fuzz targets fill the table directly.
//
// Text format: one point per line, "x y" (blanks or a comma between); a blank
// line ends a loop; '#' starts a comment. Loops are filled by the odd rule:
// a point is inside when it lies inside an odd number of loops.
#pragma once
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "depthmesh/vubool.h"
#include "depthmesh/vutri.h"

namespace loopmesh {

using Loop = std::vector<DPoint2d>;

// Parses `text`; false (with `err`) on a malformed line or too many points.
inline bool parseLoops(const char *text, size_t len, std::vector<Loop> &loops, std::string &err,
                       size_t maxPoints = 10000000) {
    loops.clear();
    Loop cur;
    size_t total = 0, lineNo = 0, i = 0;
    while (i <= len) {
        size_t e = i;
        while (e < len && text[e] != '\n') ++e;
        ++lineNo;
        std::string line(text + i, e - i);
        i = e + 1;
        if (line.find('\0') != std::string::npos) {
            err = "line " + std::to_string(lineNo) + ": a NUL byte";
            return false;
        }
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        for (char &c : line)
            if (c == ',' || c == '\t' || c == '\r') c = ' ';
        size_t a = line.find_first_not_of(' ');
        if (a == std::string::npos) {
            if (!cur.empty()) loops.push_back(std::move(cur));
            cur.clear();
            if (e >= len) break;
            continue;
        }
        const char *p = line.c_str() + a;
        char *end;
        double x = std::strtod(p, &end);
        if (end == p) {
            err = "line " + std::to_string(lineNo) + ": expected two numbers";
            return false;
        }
        p = end;
        double y = std::strtod(p, &end);
        if (end == p) {
            err = "line " + std::to_string(lineNo) + ": expected two numbers";
            return false;
        }
        while (*end == ' ') ++end;
        if (*end) {
            err = "line " + std::to_string(lineNo) + ": unexpected text after the point";
            return false;
        }
        if (!std::isfinite(x) || !std::isfinite(y)) {
            err = "line " + std::to_string(lineNo) + ": coordinates must be finite";
            return false;
        }
        if (++total > maxPoints) {
            err = "too many points";
            return false;
        }
        cur.push_back({x, y});
        if (e >= len) break;
    }
    if (!cur.empty()) loops.push_back(std::move(cur));
    return true;
}

// ---- Loops as the graph keeps them -----------------------------------------
// The pipelines merge loops first, so crossing, overlapping and touching
// loops are taken by the odd rule.

// The points of a loop as the graph keeps them: a point within 1e-7 (in x
// and in y) of the point kept before it is dropped, as are closing points
// equal to the first.
inline Loop distinctPoints(const Loop &l) {
    auto same = [](const DPoint2d &a, const DPoint2d &b) {
        return std::fabs(a.x - b.x) <= 1e-7 && std::fabs(a.y - b.y) <= 1e-7;
    };
    size_t n = l.size();
    while (n > 1 && same(l[n - 1], l[0])) --n;
    Loop out;
    if (n == 0) return out;
    out.reserve(n);
    DPoint2d prev = l[n - 1];
    for (size_t i = 0; i < n; ++i) {
        if (same(l[i], prev)) continue;
        out.push_back(l[i]);
        prev = l[i];
    }
    return out;
}

struct PreparedLoops {
    std::vector<Loop> loops;     // loops of three or more distinct points
    std::vector<size_t> number;  // their 1-based numbers among the loops given
    std::vector<size_t> dropped; // 1-based numbers of the loops left out
};

inline PreparedLoops prepareLoops(const std::vector<Loop> &in) {
    PreparedLoops p;
    for (size_t i = 0; i < in.size(); ++i) {
        Loop d = distinctPoints(in[i]);
        if (d.size() < 3) {
            p.dropped.push_back(i + 1);
            continue;
        }
        p.loops.push_back(std::move(d));
        p.number.push_back(i + 1);
    }
    return p;
}

// The exports the pipeline calls.
struct Api {
    VuSet *(*newVuSet)(int32_t);
    int32_t (*freeVuSet)(VuSet *);
    VuP (*makeLoopFromArray)(VuSet *, const DPoint2d *, int32_t, int32_t, int32_t);
    int32_t (*regularize)(VuSet *);
    int32_t (*triangulate)(VuSet *, int32_t);
    int32_t (*flipQuadratic)(VuSet *);
    int32_t (*flipScaled)(VuSet *, double, double);
    int32_t (*flipU)(VuSet *);
    VuArray *(*arrayNew)(void);
    void (*arrayFree)(VuArray *);
    int32_t (*arraySize)(VuArray *);
    VuP (*arrayGet)(VuArray *, int32_t);
    void (*collectInterior)(VuArray *, VuSet *);
    VuP (*fsucc)(VuP);
    VuP (*edgeMate)(VuP);
    int32_t (*getMask)(VuP, int32_t);
    void (*setMaskAroundFace)(VuP, int32_t);
    double (*area)(VuP);
    void (*getDPoint2d)(DPoint2d *, VuP);
    void (*setUserDataPAsInt)(VuP, int);
    int (*getUserDataPAsInt)(VuP);
    decltype(&vu_mergeLoops) mergeLoops;
    decltype(&vu_orLoops) orLoops;
    decltype(&vu_andLoops) andLoops;
    decltype(&vu_xorLoops) xorLoops;
    decltype(&vu_andComplementLoops) andComplementLoops;
    decltype(&vu_emptyGraph) emptyGraph;
};

// The table filled with the functions themselves (for code linked with the
// module's core).
inline Api directApi() {
    return {vu_newVuSet, vu_freeVuSet, vu_makeLoopFromArray, vu_regularizeGraph,
            vu_triangulateMonotoneInteriorFaces, vu_flipTrianglesToImproveQuadraticAspectRatio,
            vu_flipTrianglesToImproveScaledQuadraticAspectRatio,
            vu_flipTrianglesToImproveUAspectRatio, vu_arrayNew, vu_arrayFree, vu_arraySize,
            vu_arrayGetVuP, vu_collectInteriorFaceLoops, vu_fsucc, vu_edgeMate, vu_getMask,
            vu_setMaskAroundFace, vu_area, vu_getDPoint2d, vu_setUserDataPAsInt,
            vu_getUserDataPAsInt, vu_mergeLoops, vu_orLoops, vu_andLoops, vu_xorLoops,
            vu_andComplementLoops, vu_emptyGraph};
}

enum class Flip { None, Quadratic, Scaled, UAspect };

struct Result {
    int32_t status = 0;  // first nonzero status of the steps
    std::vector<DPoint2d> triangles;  // three points per triangle
    std::vector<std::vector<DPoint2d>> others;  // interior faces that are not triangles
};

// Marks exterior, by the odd rule, every face reached from a face of
// negative area by crossing boundary edges.
inline bool markOddExterior(const Api &api, VuSet *set) {
    VuArray *faces = api.arrayNew();
    if (!faces) return false;
    api.collectInterior(faces, set);
    int32_t n = api.arraySize(faces);
    for (int32_t i = 0; i < n; ++i) {
        VuP f = api.arrayGet(faces, i), p = f;
        do {
            api.setUserDataPAsInt(p, i);
            p = api.fsucc(p);
        } while (p != f);
    }
    std::vector<int8_t> parity(n, -1);
    std::vector<int32_t> queue;
    for (int32_t i = 0; i < n; ++i)
        if (api.area(api.arrayGet(faces, i)) < 0) {
            parity[i] = 0;
            queue.push_back(i);
        }
    for (size_t q = 0; q < queue.size(); ++q) {
        int32_t i = queue[q];
        VuP f = api.arrayGet(faces, i), p = f;
        do {
            int32_t j = api.getUserDataPAsInt(api.edgeMate(p));
            if (j >= 0 && j < n && parity[j] < 0) {
                parity[j] = parity[i] ^ (api.getMask(p, VUMASK_BOUNDARY) ? 1 : 0);
                queue.push_back(j);
            }
            p = api.fsucc(p);
        } while (p != f);
    }
    for (int32_t i = 0; i < n; ++i)
        if (parity[i] <= 0) api.setMaskAroundFace(api.arrayGet(faces, i), VUMASK_EXTERIOR);
    api.arrayFree(faces);
    return true;
}

inline Result triangulateLoops(const Api &api, const std::vector<Loop> &loops, Flip flip,
                               double scaleA = 1, double scaleB = 1, VuSet **keep = nullptr) {
    Result r;
    VuSet *set = api.newVuSet(0);
    if (!set) {
        r.status = VU_ERR_NOMEMORY;
        return r;
    }
    auto note = [&](int32_t s) {
        if (s != 0 && r.status == 0) r.status = s;
    };
    for (const Loop &l : loops) {
        if (l.empty()) continue;
        VuP made = api.makeLoopFromArray(set, l.data(), static_cast<int32_t>(l.size()), 0, 0);
        // Only a loop of at least two distinct points makes nodes.
        bool distinct = false;
        for (const DPoint2d &p : l)
            if (std::fabs(p.x - l[0].x) > 1e-7 || std::fabs(p.y - l[0].y) > 1e-7) distinct = true;
        if (!made && distinct) note(VU_ERR_NOMEMORY);
    }
    // Crossings split and coincident edges dropped in pairs: the odd rule.
    // (A table filled before the merge existed leaves loops as they are.)
    if (api.mergeLoops) api.mergeLoops(set);
    note(api.regularize(set));
    if (!markOddExterior(api, set)) note(VU_ERR_NOMEMORY);
    note(api.triangulate(set, 0));
    if (flip == Flip::Quadratic) note(api.flipQuadratic(set));
    if (flip == Flip::Scaled) note(api.flipScaled(set, scaleA, scaleB));
    if (flip == Flip::UAspect) note(api.flipU(set));
    VuArray *faces = api.arrayNew();
    if (!faces) note(VU_ERR_NOMEMORY);
    if (faces) {
        api.collectInterior(faces, set);
        r.triangles.reserve(3 * static_cast<size_t>(api.arraySize(faces)));
        std::vector<DPoint2d> pts;  // one buffer for every face
        for (int32_t i = 0; i < api.arraySize(faces); ++i) {
            VuP f = api.arrayGet(faces, i), p = f;
            pts.clear();
            do {
                DPoint2d d;
                api.getDPoint2d(&d, p);
                pts.push_back(d);
                p = api.fsucc(p);
            } while (p != f && pts.size() < 4);
            if (pts.size() == 3) r.triangles.insert(r.triangles.end(), pts.begin(), pts.end());
            else if (api.area(f) > 0) r.others.push_back(pts);
        }
        api.arrayFree(faces);
    }
    if (keep) *keep = set;
    else api.freeVuSet(set);
    return r;
}

// ---- Booleans of two regions ----------------------------------------------
// Each input is a region by the odd rule. It is normalised in a graph of its
// own (exclusive or), whose interior faces are its boundary, oriented with
// the inside on the left; both boundaries then go into one graph (the second
// reversed for a difference), where windings are 0 or 1 per input.

enum class BoolOp { Union, Intersection, Difference, Xor };

inline bool parseBoolOp(const std::string &name, BoolOp &op) {
    if (name == "union") op = BoolOp::Union;
    else if (name == "intersection") op = BoolOp::Intersection;
    else if (name == "difference") op = BoolOp::Difference;
    else if (name == "xor") op = BoolOp::Xor;
    else return false;
    return true;
}

struct BoolResult {
    int32_t status = 0;     // first failing step's status
    const char *step = "";  // and its name
    std::vector<Loop> loops;  // oriented: outer loops counter-clockwise, holes clockwise
    double area = 0;
    size_t vertices = 0;
};

// The interior faces of a graph as point loops (inside on the left).
inline bool interiorLoops(const Api &api, VuSet *set, std::vector<Loop> &out, double *area = nullptr) {
    VuArray *faces = api.arrayNew();
    if (!faces) return false;
    api.collectInterior(faces, set);
    for (int32_t i = 0; i < api.arraySize(faces); ++i) {
        VuP f = api.arrayGet(faces, i), p = f;
        Loop l;
        do {
            DPoint2d d;
            api.getDPoint2d(&d, p);
            l.push_back(d);
            p = api.fsucc(p);
        } while (p != f);
        if (l.size() < 3) continue;  // a face of one or two nodes has no area
        if (area) *area += api.area(f);
        out.push_back(std::move(l));
    }
    api.arrayFree(faces);
    return true;
}

// `stage` is called with the name of each step as it starts.
template <typename Stage>
BoolResult booleanLoops(const Api &api, const std::vector<Loop> &a, const std::vector<Loop> &b,
                        BoolOp op, Stage stage) {
    BoolResult r;
    auto fail = [&](const char *step, int32_t status) {
        if (r.status == 0) {
            r.status = status;
            r.step = step;
        }
    };
    auto load = [&](VuSet *set, const std::vector<Loop> &loops, bool reverse) {
        for (const Loop &l : loops) {
            if (l.empty()) continue;
            Loop pts = l;
            if (reverse) std::reverse(pts.begin(), pts.end());
            if (!api.makeLoopFromArray(set, pts.data(), static_cast<int32_t>(pts.size()), 1, 0)) {
                // Only loops that collapse to a point make nothing.
                for (const DPoint2d &p : pts)
                    if (std::fabs(p.x - pts[0].x) > 1e-7 || std::fabs(p.y - pts[0].y) > 1e-7)
                        return false;
            }
        }
        return true;
    };
    // Normalise each input.
    std::vector<Loop> bound[2];
    const std::vector<Loop> *in[2] = {&a, &b};
    const char *names[2] = {"normalising A", "normalising B"};
    for (int k = 0; k < 2 && r.status == 0; ++k) {
        stage(names[k]);
        VuSet *set = api.newVuSet(0);
        if (!set) {
            fail(names[k], VU_ERR_NOMEMORY);
            break;
        }
        if (!load(set, *in[k], false)) fail(names[k], VU_ERR_NOMEMORY);
        else if (!api.emptyGraph(set)) {
            int32_t s = api.xorLoops(set);
            if (s != 0) fail(names[k], s);
            else if (!interiorLoops(api, set, bound[k])) fail(names[k], VU_ERR_NOMEMORY);
        }
        api.freeVuSet(set);
    }
    if (r.status != 0) return r;
    static const char *opNames[] = {"union", "intersection", "difference", "exclusive or"};
    const char *name = opNames[static_cast<int>(op)];
    stage(name);
    VuSet *set = api.newVuSet(0);
    if (!set) {
        fail(name, VU_ERR_NOMEMORY);
        return r;
    }
    if (!load(set, bound[0], false) || !load(set, bound[1], op == BoolOp::Difference)) {
        fail(name, VU_ERR_NOMEMORY);
    } else if (!api.emptyGraph(set)) {
        int32_t s = op == BoolOp::Union          ? api.orLoops(set)
                    : op == BoolOp::Intersection ? api.andLoops(set)
                    : op == BoolOp::Difference   ? api.andComplementLoops(set)
                                                 : api.xorLoops(set);
        if (s != 0) fail(name, s);
        else {
            stage("collecting the result");
            if (!interiorLoops(api, set, r.loops, &r.area)) fail("collecting the result", VU_ERR_NOMEMORY);
        }
    }
    api.freeVuSet(set);
    for (const Loop &l : r.loops) r.vertices += l.size();
    return r;
}

inline BoolResult booleanLoops(const Api &api, const std::vector<Loop> &a,
                               const std::vector<Loop> &b, BoolOp op) {
    return booleanLoops(api, a, b, op, [](const char *) {});
}

}  // namespace loopmesh

// Loops of points from text, and their triangulation through the graph
// exports. Header-only: the host program reaches the exports through a table
// of symbols; tests, benchmarks and fuzz targets fill the table directly.
//
// Text format: one point per line, "x y" (blanks or a comma between); a blank
// line ends a loop; '#' starts a comment. Loops are filled by the odd rule:
// a point is inside when it lies inside an odd number of loops.
#pragma once
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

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
            vu_getUserDataPAsInt};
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

}  // namespace loopmesh

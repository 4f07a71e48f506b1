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
#include <memory_resource>
#include <set>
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

// ---- Loops that meet ---------------------------------------------------------
// The pipelines merge loops first, so crossing, overlapping and touching
// loops are taken by the odd rule. findMeeting (a sweep over the edges,
// O(n log n)) still tells whether and where loops meet.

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

// Where two loops meet; `a` and `b` index the loops searched (equal when a
// loop meets itself).
struct Meeting {
    enum Kind { Cross, Overlap, Touch } kind = Cross;
    size_t a = 0, b = 0;
    DPoint2d at{0, 0};
};

inline const char *meetingVerb(Meeting::Kind k) {
    return k == Meeting::Cross ? "cross" : k == Meeting::Overlap ? "overlap" : "touch";
}

namespace detail {

// Every loop's points in one array; edge i runs from point i to point
// next[i] (the loop's first point after its last).
struct Edges {
    std::vector<DPoint2d> pt;
    std::vector<uint32_t> next, prev;
    std::vector<uint32_t> start;  // first point of each loop, and the total at the end

    explicit Edges(const std::vector<Loop> &loops) {
        size_t total = 0;
        for (const Loop &l : loops) total += l.size();
        pt.reserve(total);
        next.resize(total);
        prev.resize(total);
        start.reserve(loops.size() + 1);
        for (const Loop &l : loops) {
            const auto s = static_cast<uint32_t>(pt.size()), n = static_cast<uint32_t>(l.size());
            start.push_back(s);
            pt.insert(pt.end(), l.begin(), l.end());
            for (uint32_t i = 0; i < n; ++i) {
                next[s + i] = s + (i + 1) % n;
                prev[s + i] = s + (i + n - 1) % n;
            }
        }
        start.push_back(static_cast<uint32_t>(pt.size()));
    }
    size_t loopOf(uint32_t i) const {
        return static_cast<size_t>(std::upper_bound(start.begin(), start.end(), i) - start.begin()) - 1;
    }
};

inline bool lexLess(const DPoint2d &a, const DPoint2d &b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}
inline bool samePt(const DPoint2d &a, const DPoint2d &b) { return a.x == b.x && a.y == b.y; }

[[gnu::noinline]] inline int orientWide(const DPoint2d &a, const DPoint2d &b, const DPoint2d &c) {
    using W = long double;
    W e = (W(b.x) - a.x) * (W(c.y) - a.y) - (W(b.y) - a.y) * (W(c.x) - a.x);
    return e > 0 ? 1 : e < 0 ? -1 : 0;
}

// Sign of the turn a -> b -> c; far-apart points whose products overflow a
// double are taken again in the wider type.
inline int orient(const DPoint2d &a, const DPoint2d &b, const DPoint2d &c) {
    double d = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (d > 0) return 1;
    if (d < 0) return -1;
    return d == 0 ? 0 : orientWide(a, b, c);  // NaN: inf - inf
}

// Whether u and w lie on the same side of v (on a line through v).
inline bool sameWay(const DPoint2d &u, const DPoint2d &v, const DPoint2d &w) {
    double d = (u.x - v.x) * (w.x - v.x) + (u.y - v.y) * (w.y - v.y);
    if (!std::isfinite(d)) {
        using W = long double;
        return (W(u.x) - v.x) * (W(w.x) - v.x) + (W(u.y) - v.y) * (W(w.y) - v.y) > 0;
    }
    return d > 0;
}

// An edge with its lexically first and last ends.
struct Seg {
    DPoint2d l, r;
    Seg(const Edges &e, uint32_t i) {
        const DPoint2d &p = e.pt[i], &q = e.pt[e.next[i]];
        bool forward = lexLess(p, q);
        l = forward ? p : q;
        r = forward ? q : p;
    }
    bool vertical() const { return l.x == r.x; }
};

// Which side of `ref` the point lies on at the sweep line through it
// (1 above, -1 below, 0 on); a vertical `ref` is its y range.
inline int side(const Seg &ref, const DPoint2d &pt) {
    if (ref.vertical()) {
        if (pt.x != ref.l.x) return pt.x > ref.l.x ? -1 : 1;
        return pt.y > ref.r.y ? 1 : pt.y < ref.l.y ? -1 : 0;
    }
    return orient(ref.l, ref.r, pt);
}

// Point on a segment known to be collinear with it.
inline bool within(const Seg &s, const DPoint2d &pt) {
    return !lexLess(pt, s.l) && !lexLess(s.r, pt);
}

// Whether edges i and j meet where they must not, and where.
inline bool meet(const Edges &e, uint32_t i, uint32_t j, Meeting &m) {
    if (e.next[i] == j || e.next[j] == i) {
        // Consecutive edges of a loop share one point; they may only fold
        // back onto each other there.
        const uint32_t first = e.next[i] == j ? i : j;
        const DPoint2d &u = e.pt[first], &v = e.pt[e.next[first]], &w = e.pt[e.next[e.next[first]]];
        if (orient(u, v, w) != 0) return false;
        if (!sameWay(u, v, w)) return false;
        const long double lu = std::hypot((long double)u.x - v.x, (long double)u.y - v.y);
        const long double lw = std::hypot((long double)w.x - v.x, (long double)w.y - v.y);
        m.kind = Meeting::Overlap;
        m.at = lu <= lw ? u : w;
        m.a = m.b = e.loopOf(first);
        return true;
    }
    const Seg a(e, i), b(e, j);
    const int o1 = orient(a.l, a.r, b.l), o2 = orient(a.l, a.r, b.r);
    const int o3 = orient(b.l, b.r, a.l), o4 = orient(b.l, b.r, a.r);
    if (o1 * o2 < 0 && o3 * o4 < 0) {
        using W = long double;
        const W dx = W(a.r.x) - a.l.x, dy = W(a.r.y) - a.l.y, ex = W(b.r.x) - b.l.x, ey = W(b.r.y) - b.l.y;
        const W t = ((W(b.l.x) - a.l.x) * ey - (W(b.l.y) - a.l.y) * ex) / (dx * ey - dy * ex);
        m.kind = Meeting::Cross;
        m.at = {static_cast<double>(a.l.x + t * dx), static_cast<double>(a.l.y + t * dy)};
    } else if (o1 == 0 && o2 == 0) {
        const DPoint2d lo = lexLess(a.l, b.l) ? b.l : a.l, hi = lexLess(a.r, b.r) ? a.r : b.r;
        if (lexLess(hi, lo)) return false;
        m.kind = samePt(lo, hi) ? Meeting::Touch : Meeting::Overlap;
        m.at = lo;
    } else {
        const DPoint2d *hit = o1 == 0 && within(a, b.l)   ? &b.l
                              : o2 == 0 && within(a, b.r) ? &b.r
                              : o3 == 0 && within(b, a.l) ? &a.l
                              : o4 == 0 && within(b, a.r) ? &a.r
                                                          : nullptr;
        if (!hit) return false;
        m.kind = Meeting::Touch;
        m.at = *hit;
    }
    m.a = e.loopOf(i);
    m.b = e.loopOf(j);
    return true;
}

}  // namespace detail

// First meeting found by a sweep over the loops' edges (Shamos-Hoey: each
// edge is compared with its neighbours along the sweep line as they change);
// false when the loops are apart. Loops as prepareLoops leaves them.
inline bool findMeeting(const std::vector<Loop> &loops, Meeting &m) {
    using detail::Seg;
    const detail::Edges e(loops);
    const auto n = static_cast<uint32_t>(e.pt.size());
    // Points by x, then y: each starts the edges whose first end it is and
    // ends the others. At one x every start comes before any end (edges are
    // closed), so that edges meeting only at an end are compared.
    struct Stop {
        DPoint2d p;
        uint32_t i;
    };
    std::vector<Stop> stops(n);
    for (uint32_t i = 0; i < n; ++i) stops[i] = {e.pt[i], i};
    std::sort(stops.begin(), stops.end(), [](const Stop &a, const Stop &b) {
        return a.p.x < b.p.x || (a.p.x == b.p.x && (a.p.y < b.p.y || (a.p.y == b.p.y && a.i < b.i)));
    });
    // Order along the sweep line: the edge that starts later (of two that
    // start together, the later one given) is placed by its first end, then
    // its second, against the other's line; edges on one line by their
    // first ends, then as given. Either order of a pair asks the same
    // question, so no two edges are ever equivalent.
    std::vector<Seg> seg;
    seg.reserve(n);
    for (uint32_t i = 0; i < n; ++i) seg.emplace_back(e, i);
    auto below = [&seg](uint32_t i, uint32_t j) {
        if (i == j) return false;
        const Seg &a = seg[i], &b = seg[j];
        auto placed = [](const Seg &probe, const Seg &ref) {
            int c = detail::side(ref, probe.l);
            return c != 0 ? c : detail::side(ref, probe.r);
        };
        const bool aLater = detail::lexLess(b.l, a.l) || (detail::samePt(a.l, b.l) && i > j);
        const int c = aLater ? placed(a, b) : -placed(b, a);
        if (c != 0) return c < 0;
        if (!detail::samePt(a.l, b.l)) return detail::lexLess(a.l, b.l);
        return i < j;
    };
    std::pmr::unsynchronized_pool_resource pool;
    using Status = std::pmr::set<uint32_t, decltype(below)>;
    Status status(below, &pool);
    std::vector<Status::iterator> place(n, status.end());
    // Whether `edge` starts (rather than ends) at its end point `at`.
    auto starts = [&e](uint32_t edge, uint32_t at) {
        return detail::lexLess(e.pt[at], e.pt[edge == at ? e.next[edge] : edge]);
    };
    for (size_t k = 0; k < n;) {
        size_t end = k + 1;
        while (end < n && stops[end].p.x == stops[k].p.x) ++end;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t s = k; s < end; ++s) {
                const uint32_t v = stops[s].i;
                for (uint32_t edge : {v, e.prev[v]}) {
                    if (starts(edge, v) != (pass == 0)) continue;
                    if (pass == 0) {
                        auto it = status.insert(edge).first;
                        place[edge] = it;
                        if (it != status.begin() && detail::meet(e, *std::prev(it), edge, m)) return true;
                        if (std::next(it) != status.end() && detail::meet(e, edge, *std::next(it), m))
                            return true;
                    } else {
                        auto it = place[edge];
                        if (it == status.end()) continue;
                        if (it != status.begin() && std::next(it) != status.end() &&
                            detail::meet(e, *std::prev(it), *std::next(it), m))
                            return true;
                        status.erase(it);
                        place[edge] = status.end();
                    }
                }
            }
        k = end;
    }
    return false;
}

// The same question by comparing every pair of edges (for tests).
inline bool findMeetingByPairs(const std::vector<Loop> &loops, Meeting &m) {
    const detail::Edges e(loops);
    const auto n = static_cast<uint32_t>(e.pt.size());
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (detail::meet(e, i, j, m)) return true;
    return false;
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
    api.mergeLoops(set);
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

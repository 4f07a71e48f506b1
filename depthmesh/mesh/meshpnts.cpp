// Point buffers, the pools of buffers and scratch arrays, and the
// one-dimensional subdivider.
#include "depthmesh/meshpnts.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

// Collects points in growable buffers, lends out scratch arrays, and walks a parameter line in
// ever finer steps through a callback. Each append goes through room, which has
// meshpnts_expandPolygon enlarge the five parallel arrays before anything is written, so a failed
// append leaves the contents alone. One count serves all five arrays. Buffers and scratch arrays
// come from file-wide pools and go back through the matching return call; meshpnts_terminate frees
// whatever is idle at that moment. The subdivider uses none of the pools and keeps its samples on
// the stack.
static_assert(offsetof(MeshSample, parameter) == 0, "a sample begins with its parameter");
static_assert(sizeof(MeshSample) == 136, "sample layout");

namespace {

constexpr int32_t kBlock = 1024;
constexpr int kIdleBuffers = 8;

// Elements for a request: the smallest multiple of the block holding n, at
// least one block; 0 when that does not fit a 32-bit count.
int32_t roundUp(int64_t n) {
    if (n < kBlock) return kBlock;
    // 1024 stays 1024 and 1025 becomes 2048. The sum is done in 64 bits, so a request near
    // INT32_MAX cannot wrap: 2147482625 rounds to 2147483648, which the next line turns into 0.
    int64_t r = (n + kBlock - 1) / kBlock * kBlock;
    return r > INT32_MAX ? 0 : static_cast<int32_t>(r);
}

// Reallocates into a temporary; the old block stays on failure.
template <typename T>
bool grow(T *&p, int32_t n) {
    // Matters where size_t has 32 bits: there the byte count could wrap and yield a block far too
    // small.
    if (static_cast<size_t>(n) > SIZE_MAX / sizeof(T)) return false;
    void *q = dlmSystem_kelRealloc(p, static_cast<size_t>(n) * sizeof(T));
    if (!q) return false;
    p = static_cast<T *>(q);
    return true;
}

// A stack of idle buffers only. Buffers handed out are not recorded, so the holder must return
// them before meshpnts_terminate can free them.
struct BufferPool {
    MeshPoints *idle[kIdleBuffers];
    int count = 0;
};
BufferPool gBuffers;

// The struct goes last because the array pointers are read from it.
void freeBuffer(MeshPoints *b) {
    dlmSystem_kelFree(b->points);
    dlmSystem_kelFree(b->parameters);
    dlmSystem_kelFree(b->ipoints);
    dlmSystem_kelFree(b->points2);
    dlmSystem_kelFree(b->flags);
    dlmSystem_kelFree(b);
}

// Slots [0, top) are idle, [top, N) handed out.
template <typename T, int N>
struct ArrayPool {
    // block[i] and size[i] describe one slot and must move together; size counts elements, not
    // bytes.
    T *block[N] = {};
    int32_t size[N] = {};
    int top = N;

    T *grab(int32_t n) {
        if (top == 0) return nullptr;
        const int i = top - 1;
        const int32_t want = roundUp(std::max(n, 0));
        if (want == 0) return nullptr;
        // An idle block that is large enough is reused as it stands, with the last holder's values
        // still in it. Callers must not expect zeros.
        if (size[i] < want || !block[i]) {
            T *p = block[i];
            if (!grow(p, want)) return nullptr;  // the slot keeps its block and size
            block[i] = p;
            size[i] = want;
        }
        top = i;
        return block[i];
    }
    // Only handed-out slots are searched, so a pointer the pool did not lend, or one already
    // returned, changes nothing. The swap brings the slot to the boundary before top moves past
    // it, which makes the array returned last the first to be grabbed again.
    void give(T *p) {
        if (!p) return;
        for (int i = top; i < N; ++i) {
            if (block[i] != p) continue;
            std::swap(block[i], block[top]);
            std::swap(size[i], size[top]);
            ++top;
            return;
        }
    }
    // Slots from top up keep their blocks, as callers still hold them. Clearing block and size
    // makes the next grab allocate instead of handing out freed memory.
    void freeIdle() {
        for (int i = 0; i < top; ++i) {
            dlmSystem_kelFree(block[i]);
            block[i] = nullptr;
            size[i] = 0;
        }
    }
};
ArrayPool<double, 6> gDoubles;
ArrayPool<int32_t, 10> gInts;

// Makes room for n more points; 0, or 2 with nothing written.
int32_t room(MeshPoints *b, int32_t n) {
    if (n < 0) n = 0;
    const int64_t need = static_cast<int64_t>(b->count) + n;
    // Growth comes one point early, keeping a spare slot after the last point: with 1023 points in
    // 1024 slots, one more gives need = 1024, asks for 1025 and gets 2048.
    if (need >= b->capacity) {
        if (need + 1 > INT32_MAX) {
            b->overflow = 1;
            return MESHPNTS_GROWTH_FAILED;
        }
        int32_t r = meshpnts_expandPolygon(b, static_cast<int32_t>(need + 1));
        if (r != 0) return r;
    }
    if (need > b->capacity) {
        b->overflow = 1;
        return MESHPNTS_GROWTH_FAILED;
    }
    return 0;
}

// A caller's pointer into the buffer's own points survives the growth as
// an offset.
struct OwnPoints {
    ptrdiff_t offset = -1;
    OwnPoints(const MeshPoints *b, const DPoint3d *p) {
        if (b->points && p >= b->points && p < b->points + b->capacity) offset = p - b->points;
    }
    const DPoint3d *after(const MeshPoints *b, const DPoint3d *p) const {
        return offset >= 0 ? b->points + offset : p;
    }
};

// The subdivider's samples: two ends and one middle per level.
constexpr int kLevels = 5;
struct Subdivider {
    MeshSubdivideFunction fn;
    void *ctx;
    // mids[0] is the middle of the current segment and mids[1] to mids[5] belong to the deeper
    // levels.
    MeshSample mids[kLevels + 1];

    int32_t call(MeshSample *a, MeshSample *b, MeshSample *c, int32_t count, int32_t code) {
        MeshSample *s[3] = {a, b, c};
        return fn(s, count, ctx, code);
    }
    // Only the parameter is set. The callback has to fill in the rest through code -1 before the
    // sample is tested or emitted.
    static void between(MeshSample &m, const MeshSample &a, const MeshSample &b) {
        std::memset(&m, 0, sizeof m);
        m.parameter.x = (a.parameter.x + b.parameter.x) / 2;
        m.parameter.y = (a.parameter.y + b.parameter.y) / 2;
    }
    // Depth first from the start; 0 or the first error.
    int32_t refine(MeshSample &s, MeshSample &m, MeshSample &e, int level) {
        // Code -3 asks whether the piece is flat enough, and a nonzero answer means yes. It is not
        // an error code here, unlike the results of -1 and -2.
        const bool flat = call(&s, &m, &e, 3, -3) != 0;
        // Emits the middle and the end but not the start, which the piece before it or the first
        // call in meshpnts_subdivideOneD has already emitted. A segment that is never flat ends in
        // 32 pieces at level 5, thus 64 samples.
        if (flat || level >= kLevels) return call(&m, &e, nullptr, 2, -2);
        MeshSample &half = mids[level + 1];
        between(half, s, m);
        if (int32_t r = call(&half, nullptr, nullptr, 1, -1)) return r;
        if (int32_t r = refine(s, half, m, level + 1)) return r;
        // The same slot serves both halves. That works because the first half is finished by now
        // and deeper calls write only to higher slots, leaving s, m and e intact.
        between(half, m, e);
        if (int32_t r = call(&half, nullptr, nullptr, 1, -1)) return r;
        return refine(m, half, e, level + 1);
    }
};

}  // namespace

extern "C" {

MeshPoints *meshpnts_grabPolygon(void) {
    MeshPoints *b;
    if (gBuffers.count > 0) {
        b = gBuffers.idle[--gBuffers.count];
    } else {
        b = static_cast<MeshPoints *>(dlmSystem_kelCalloc(1, sizeof(MeshPoints)));
        if (!b) return nullptr;
    }
    // A reused buffer keeps its arrays and capacity; only the count and the overflow mark start
    // afresh.
    meshpnts_clearPolygon(b);
    return b;
}

void meshpnts_returnPolygon(MeshPoints *b) {
    if (!b) return;
    if (gBuffers.count < kIdleBuffers) gBuffers.idle[gBuffers.count++] = b;
    else freeBuffer(b);
}

void meshpnts_clearPolygon(MeshPoints *b) {
    if (!b) return;
    b->count = 0;
    b->overflow = 0;
}

int32_t meshpnts_expandPolygon(MeshPoints *b, int32_t n) {
    if (!b) return MESHPNTS_NO_BUFFER;
    if (b->capacity >= n) return 0;
    const int32_t cap = roundUp(n);
    bool ok = cap != 0;
    // Each array separately: one that grew is only larger than needed.
    ok = ok && grow(b->points, cap);
    ok = ok && grow(b->parameters, cap);
    ok = ok && grow(b->ipoints, cap);
    ok = ok && grow(b->points2, cap);
    ok = ok && grow(b->flags, cap);
    if (!ok) {
        b->overflow = 1;
        return MESHPNTS_GROWTH_FAILED;
    }
    // Set only once all five arrays have grown, so capacity never exceeds the size of the
    // smallest. After a partial failure the old value still holds for each of them.
    b->capacity = cap;
    return 0;
}

int32_t meshpnts_addPointToPolygon(MeshPoints *b, const DPoint3d *p) {
    if (!b) return MESHPNTS_NO_BUFFER;
    if (int32_t r = room(b, 1)) return r;
    b->points[b->count++] = p ? *p : DPoint3d{0, 0, 0};
    return 0;
}

int32_t meshpnts_addPointAndParameterToPolygon(MeshPoints *b, const DPoint3d *p,
                                               const DPoint2d *uv) {
    if (!b) return MESHPNTS_NO_BUFFER;
    if (int32_t r = room(b, 1)) return r;
    b->points[b->count] = p ? *p : DPoint3d{0, 0, 0};
    b->parameters[b->count] = uv ? *uv : DPoint2d{0, 0};
    ++b->count;
    return 0;
}

int32_t meshpnts_addIPointToPolygon(MeshPoints *b, const ZBPoint3i *p) {
    if (!b) return MESHPNTS_NO_BUFFER;
    if (int32_t r = room(b, 1)) return r;
    // Advances the shared count, so the slot with the same index in points is passed over
    // unwritten.
    b->ipoints[b->count++] = p ? *p : ZBPoint3i{0, 0, 0};
    return 0;
}

int32_t meshpnts_addPointsToPolygon(MeshPoints *b, const DPoint3d *pts, int32_t n) {
    if (!b) return MESHPNTS_NO_BUFFER;
    if (n <= 0 || !pts) return 0;
    const OwnPoints own(b, pts);
    if (int32_t r = room(b, n)) return r;
    pts = own.after(b, pts);
    std::memmove(b->points + b->count, pts, static_cast<size_t>(n) * sizeof(DPoint3d));
    b->count += n;
    return 0;
}

int32_t meshpnts_addIndexedPointsToPolygon(MeshPoints *b, const DPoint3d *pts, const int32_t *idx,
                                           int32_t n) {
    if (!b) return MESHPNTS_NO_BUFFER;
    if (n <= 0 || !pts || !idx) return 0;
    const OwnPoints own(b, pts);
    if (int32_t r = room(b, n)) return r;
    pts = own.after(b, pts);
    // Indices count from pts, not from the start of the buffer, and the caller must keep them
    // inside that array.
    for (int32_t i = 0; i < n; ++i) {
        assert(idx[i] >= 0);
        b->points[b->count + i] = pts[idx[i]];
    }
    b->count += n;
    return 0;
}

int32_t meshpnts_addPointsFromPolygon(MeshPoints *b, const MeshPoints *src, int32_t i0, int32_t i1) {
    if (!b || !src) return MESHPNTS_NO_BUFFER;
    // Both ends are inclusive and clamped: with 1024 points, -5 to 1 << 30 becomes 0 to 1023. An
    // empty source gives i1 = -1 and appends nothing.
    i0 = std::max(i0, 0);
    i1 = std::min(i1, src->count - 1);
    if (i1 < i0) return 0;
    const int32_t n = i1 - i0 + 1;
    if (int32_t r = room(b, n)) return r;
    // Read through the source after growing: it may be this buffer.
    std::memmove(b->points + b->count, src->points + i0, static_cast<size_t>(n) * sizeof(DPoint3d));
    b->count += n;
    return 0;
}

void meshpnts_reversePointsInPolygon(MeshPoints *b) {
    if (!b || b->count < 2) return;
    // Parameters, integer points and flags stay in place, so afterwards they no longer line up
    // with the points by index.
    std::reverse(b->points, b->points + b->count);
}

double *meshpnts_grabDoubles(int32_t n) { return gDoubles.grab(n); }
void meshpnts_returnDoubles(double *a) { gDoubles.give(a); }
int32_t *meshpnts_grabInts(int32_t n) { return gInts.grab(n); }
void meshpnts_returnInts(int32_t *a) { gInts.give(a); }

void meshpnts_terminate(void) {
    while (gBuffers.count > 0) freeBuffer(gBuffers.idle[--gBuffers.count]);
    gDoubles.freeIdle();
    gInts.freeIdle();
}

int32_t meshpnts_subdivideOneD(const DPoint2d *start, const DPoint2d *end, int32_t n, int32_t,
                               MeshSubdivideFunction callback, void *context) {
    if (!start || !end || !callback) return 0;
    if (n < 1) n = 1;
    Subdivider sd{callback, context, {}};
    MeshSample s, e;
    std::memset(&s, 0, sizeof s);
    std::memset(&e, 0, sizeof e);
    auto at = [&](int32_t i) {
        const double f = static_cast<double>(i) / n;
        return DPoint2d{start->x + (end->x - start->x) * f, start->y + (end->y - start->y) * f};
    };
    s.parameter = *start;
    for (int32_t i = 0; i < n; ++i) {
        MeshSample &m = sd.mids[0];
        std::memset(&m, 0, sizeof m);
        std::memset(&e, 0, sizeof e);
        // The last segment takes the end point itself, so rounding in the interpolation cannot
        // shift it.
        e.parameter = i + 1 == n ? *end : at(i + 1);
        m.parameter = {(s.parameter.x + e.parameter.x) / 2, (s.parameter.y + e.parameter.y) / 2};
        if (int32_t r = sd.call(&s, &m, &e, 3, -1)) return r;
        // The start is emitted once, after its evaluation. Later segments begin at a sample that
        // refine has already emitted as the previous end.
        if (i == 0)
            if (int32_t r = sd.call(&s, nullptr, nullptr, 1, -2)) return r;
        if (int32_t r = sd.refine(s, m, e, 0)) return r;
        // Copies the whole sample, including what the callback stored in it, before e is cleared
        // for the next segment.
        s = e;
    }
    return 0;
}

}

// Element descriptors: creation, chains, validation, transforms, values,
// linkages and extraction. Every read goes through qhel::View, which checks
// offsets against the element's own length.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "element_bytes.h"
#include "design_store.h"
#include "internal.h"
#include "quillhost/numeric.h"

using qhel::View;

namespace qhel {

namespace {
// Zero means no override. 2D and 3D elements are laid out differently, and the readers and writers
// below choose between them by design3d(), so this value decides how the same bytes are
// understood.
int32_t gDimensionOverride = 0;
}
// An override of 3 means 3D and any other non-zero value means 2D. Without an override the
// design's own setting decides, and a null tcbP counts as 2D.
bool design3d() { return gDimensionOverride ? gDimensionOverride == 3 : (tcbP && tcbP->ndices == 3); }
// Scopes nest: each one remembers the override it found and its destructor puts that back, so they
// must end in reverse order of creation.
DimensionScope::DimensionScope(int32_t dimension) : saved(gDimensionOverride) { gDimensionOverride = dimension; }
DimensionScope::~DimensionScope() { gDimensionOverride = saved; }
// Changes the dimension inside a running scope; the value saved by the constructor stays, so the
// end of the scope still restores the outer one.
void DimensionScope::set(int32_t dimension) { gDimensionOverride = dimension; }

// Clears the whole element, then packs level and type into the first word and the length into the
// second. The caller must own at least `bytes` bytes.
void initHeader(uint8_t *el, uint32_t bytes, int32_t type, int32_t level) {
    std::memset(el, 0, bytes);
    // Wraps any level into 0..63, negatives included: 64 becomes 0 and -1 becomes 63.
    int32_t lv = ((level % 64) + 64) % 64;
    put16(el, static_cast<uint16_t>(lv | (type & 0x7F) << 8));
    // The length is counted in 16-bit words after the first four bytes, so a 100-byte element
    // stores 48. kelElement_size reverses this.
    put16(el + 2, static_cast<uint16_t>((bytes - 4) / 2));
}

}  // namespace qhel

namespace {

using namespace qhel;

constexpr int32_t kBadElement = -102;
constexpr int32_t kNoMemory = -116;
constexpr int32_t kFailed = 0x8000;

// The descriptor starts zeroed, with no links, but the element bytes are not cleared, so callers
// fill them by initHeader or memcpy. Returns null when either allocation fails, with nothing left
// allocated.
ElementDescr *allocDescr(uint32_t bytes) {
    auto *d = static_cast<ElementDescr *>(dlmSystem_kelCalloc(1, sizeof(ElementDescr)));
    if (!d) return nullptr;
    d->el = static_cast<uint8_t *>(dlmSystem_kelMalloc(bytes ? bytes : 4));
    if (!d->el) {
        dlmSystem_kelFree(d);
        return nullptr;
    }
    d->capacity = bytes;
    // A negative position marks an element that has no place in a file; kelElement_getProperties
    // reports it as new.
    d->filePosition = -1;
    return d;
}

// Frees the element and everything below it. Siblings are left alone and no link that points to
// `d` is cleared, so the caller handles the chain.
void freeOne(ElementDescr *d) {
    ElementDescr *c = d->components;
    kelElmdscr_freeAll(&c);
    dlmSystem_kelFree(d->el);
    dlmSystem_kelFree(d);
}

// Grows the element bytes to `bytes` (contents kept, new bytes zeroed).
bool resize(ElementDescr *d, uint32_t bytes) {
    // Odd sizes are refused because the length word counts whole 16-bit words.
    if (bytes > KEL_ELEMENT_MAX_BYTES || (bytes & 1)) return false;
    if (bytes > d->capacity) {
        auto *p = static_cast<uint8_t *>(dlmSystem_kelRealloc(d->el, bytes));
        if (!p) return false;
        std::memset(p + d->capacity, 0, bytes - d->capacity);
        // The pointer and capacity change only once the reallocation has succeeded. The bytes may
        // have moved, so pointers and Views taken from the old d->el must not be used afterwards.
        d->el = p;
        d->capacity = bytes;
    }
    // Keeps the stored length in step with the new size; kelElement_size reads the size from here
    // and not from the capacity.
    put16(d->el + 2, static_cast<uint16_t>((bytes - 4) / 2));
    return true;
}

// Attribute area [start, end) of an element; false when it has none or the
// index points outside the element.
bool attributeArea(const View &v, uint32_t &start, uint32_t &end) {
    uint16_t props, idx;
    if (!v.u16(KEL_EL_PROPERTIES, props) || !v.u16(KEL_EL_ATTRINDEX, idx)) return false;
    if (!(props & KEL_PROP_ATTRIBUTES)) return false;
    // The index counts 16-bit words from byte 36, so an index of 2 puts the area at byte 40. The
    // area then runs to the end of the element.
    start = 36u + 2u * idx;
    end = v.n;
    return start <= end;
}

// Walks the linkages of an attribute area; fn(offset, words) returns true to stop.
template <typename F>
bool walkLinkages(const View &v, F fn) {
    uint32_t start, end;
    if (!attributeArea(v, start, end)) return false;
    uint32_t at = start;
    while (at + 2 <= end) {
        uint16_t w0 = 0;
        v.u16(at, w0);
        // A user linkage keeps its word count less one in the low byte, and the sum is rounded
        // down to a multiple of four: 7 gives 8 words, 5 gives 4, and 2 gives 0, which ends the
        // walk. Other linkages are taken as four words.
        uint32_t words = (w0 & KEL_LINKAGE_USERDATA) ? ((w0 & 0xFFu) + 1u) & ~3u : 4u;
        if (words == 0) break;  // a zero-length linkage ends the walk
        // A linkage that claims more than is left is cut to the end of the area. At least one word
        // remains here, so the walk still moves forward.
        if (at + 2 * words > end) words = (end - at) / 2;
        if (fn(at, words, w0)) return true;
        at += 2 * words;
    }
    return false;
}

// Starts inside out, with infinite lows above infinite highs, so that the first point added sets
// both corners.
struct Box {
    double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity()};
    void add(double x, double y, double z) {
        double p[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    }
    void add(const Box &b) {
        // An empty box must be skipped: its infinite corners, added as points, would stretch this
        // box to infinity on all axes.
        if (b.empty()) return;
        add(b.lo[0], b.lo[1], b.lo[2]);
        add(b.hi[0], b.hi[1], b.hi[2]);
    }
    // Testing x is enough because add() updates the three axes together.
    bool empty() const { return !(lo[0] <= hi[0]); }
};

// Nine doubles stored row by row, 72 bytes in all. A false return can leave `m` partly filled.
bool readMatrix(const View &v, uint32_t off, RotMatrix &m) {
    for (int i = 0; i < 9; ++i)
        if (!v.fin(off + 8 * i, m.form3d[i / 3][i % 3])) return false;
    return true;
}
// Writes 72 bytes without a length check, so the caller must already know that the element reaches
// that far, for instance by having read the matrix from the same offset.
void writeMatrix(uint8_t *el, uint32_t off, const RotMatrix &m) {
    for (int i = 0; i < 9; ++i) putF64(el + off + 8 * i, m.form3d[i / 3][i % 3]);
}
bool readPoint(const View &v, uint32_t off, DPoint3d &p) {
    return v.fin(off, p.x) && v.fin(off + 8, p.y) && v.fin(off + 16, p.z);
}
void writePoint(uint8_t *el, uint32_t off, const DPoint3d &p) {
    putF64(el + off, p.x);
    putF64(el + off + 8, p.y);
    putF64(el + off + 16, p.z);
}
// Takes 12 bytes in 3D and 8 in 2D, where z becomes 0. `p` is written only when all the
// coordinates could be read.
bool readIntPoint(const View &v, uint32_t off, bool threeD, DPoint3d &p) {
    int32_t x, y, z = 0;
    if (!v.i32(off, x) || !v.i32(off + 4, y) || (threeD && !v.i32(off + 8, z))) return false;
    p = {double(x), double(y), double(z)};
    return true;
}

// Cell placement as stored (types 2 and 35).
bool cellPlacement(const View &v, DPoint3d &origin, RotMatrix &m) {
    int32_t t = v.type();
    // Clearing first matters for the 2D cell, which fills just the upper left part of the matrix.
    std::memset(&m, 0, sizeof m);
    // A shared cell has a matrix of doubles and a three-coordinate origin whatever the design's
    // dimension is.
    if (t == KEL_TYPE_SHARED_CELL) {
        return readMatrix(v, kSharedMatrix, m) && readIntPoint(v, kSharedOrigin, true, origin);
    }
    // A definition is not placed anywhere, so it reports the origin and the identity matrix.
    if (t == KEL_TYPE_SHARED_CELL_DEF) {
        origin = {0, 0, 0};
        m.form3d[0][0] = m.form3d[1][1] = m.form3d[2][2] = 1;
        return true;
    }
    if (t != KEL_TYPE_CELL) return false;
    if (design3d()) {
        for (int i = 0; i < 9; ++i) {
            int32_t w;
            if (!v.i32(kCell3dMatrix + 4 * i, w)) return false;
            // Cell matrices are stored as int32 values in which KEL_CELL_UNIT stands for 1.0;
            // transformOwn multiplies by the same constant on the way back.
            m.form3d[i / 3][i % 3] = w / KEL_CELL_UNIT;
        }
        return readIntPoint(v, kCell3dOrigin, true, origin);
    }
    for (int i = 0; i < 4; ++i) {
        int32_t w;
        if (!v.i32(kCell2dMatrix + 4 * i, w)) return false;
        m.form3d[i / 2][i % 2] = w / KEL_CELL_UNIT;
    }
    // The stored 2D matrix has four values, so the z axis is completed here to make an invertible
    // 3D matrix out of an invertible 2D one.
    m.form3d[2][2] = 1;
    return readIntPoint(v, kCell2dOrigin, false, origin);
}

// The product applies `b` first and `a` second. Callers pass the transform on the left so that it
// acts after the element's own rotation.
RotMatrix mul(const RotMatrix &a, const RotMatrix &b) {
    RotMatrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.form3d[i][j] += a.form3d[i][k] * b.form3d[k][j];
    return r;
}
// Drops the translation, which must not act on directions, axes or sizes.
RotMatrix linearPart(const Transform &t) {
    RotMatrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.form3d[i][j] = t.form3d[i][j];
    return r;
}
// The length of a column is the scale that the matrix gives that axis: a column (3, 4, 0) scales
// by 5.
double colLen(const RotMatrix &m, int c) {
    return std::sqrt(m.form3d[0][c] * m.form3d[0][c] + m.form3d[1][c] * m.form3d[1][c] +
                     m.form3d[2][c] * m.form3d[2][c]);
}
// Columns scaled to unit length, the third made the cross product.
RotMatrix orthonormal(const RotMatrix &m) {
    RotMatrix r = m;
    double a = colLen(m, 0), b = colLen(m, 1);
    for (int i = 0; i < 3; ++i) {
        // A column of zero length cannot be normalised and is replaced by the matching identity
        // column.
        r.form3d[i][0] = a > 0 ? m.form3d[i][0] / a : (i == 0);
        r.form3d[i][1] = b > 0 ? m.form3d[i][1] / b : (i == 1);
    }
    // The third column is rebuilt from the first two and the input's third is ignored, so the
    // result is right-handed even when `m` mirrors. For example, columns (2,0,0), (0,3,0),
    // (0,0,-1) give the identity.
    double c0[3] = {r.form3d[0][0], r.form3d[1][0], r.form3d[2][0]};
    double c1[3] = {r.form3d[0][1], r.form3d[1][1], r.form3d[2][1]};
    double n[3] = {c0[1] * c1[2] - c0[2] * c1[1], c0[2] * c1[0] - c0[0] * c1[2],
                   c0[0] * c1[1] - c0[1] * c1[0]};
    double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Parallel first and second columns have a zero cross product, and the z axis is used instead.
    for (int i = 0; i < 3; ++i) r.form3d[i][2] = l > 0 ? n[i] / l : (i == 2);
    return r;
}

DPoint3d apply(const Transform &t, const DPoint3d &p) {
    DPoint3d o;
    kelTMatrix_transformPoint(&o, &t, &p);
    return o;
}

// The current transform's top, applied to extracted coordinates.
DPoint3d outPoint(DPoint3d p) {
    // Used by the extract calls alone; the stored bytes stay in design coordinates, and without a
    // current transform the point passes through unchanged.
    const Transform *t = qhCurrTrans_top();
    return t ? apply(*t, p) : p;
}
// The result is not normalised, so any scale in the current transform stays in the returned
// matrix.
RotMatrix outRot(const RotMatrix &m) {
    const Transform *t = qhCurrTrans_top();
    return t ? mul(linearPart(*t), m) : m;
}

// Ellipse box for centre c, axes a along column 0 and b along column 1.
void addEllipse(Box &box, const DPoint3d &c, const RotMatrix &r, double a, double b) {
    double h[3];
    for (int i = 0; i < 3; ++i)
        h[i] = std::sqrt(a * a * r.form3d[i][0] * r.form3d[i][0] + b * b * r.form3d[i][1] * r.form3d[i][1]);
    box.add(c.x - h[0], c.y - h[1], c.z - h[2]);
    box.add(c.x + h[0], c.y + h[1], c.z + h[2]);
}

bool textGeometry(const View &v, KelText &t);

// The element's own geometric box (design units), without components.
void ownBox(const View &v, Box &box) {
    bool d3 = design3d();
    // The size of one stored vertex: three int32 values in 3D, two in 2D.
    uint32_t step = d3 ? 12 : 8;
    switch (v.type()) {
    case KEL_TYPE_LINE: {
        DPoint3d a, b;
        // A line has no vertex count; its two points start at byte 40. Nothing is added unless
        // both can be read.
        if (readIntPoint(v, 40, d3, a) && readIntPoint(v, 40 + step, d3, b)) {
            box.add(a.x, a.y, a.z);
            box.add(b.x, b.y, b.z);
        }
        break;
    }
    case KEL_TYPE_LINE_STRING: case KEL_TYPE_SHAPE: case KEL_TYPE_CURVE: case KEL_TYPE_CONIC:
    case KEL_TYPE_POINT_STRING: {
        uint16_t n = 0;
        // If the count cannot be read, `n` stays 0 and the box stays empty.
        v.u16(kVertCount, n);
        for (uint32_t i = 0; i < n; ++i) {
            DPoint3d p;
            // A vertex past the end of the element stops the loop, and the box keeps the vertices
            // read so far.
            if (!readIntPoint(v, kVertStart + step * i, d3, p)) break;
            box.add(p.x, p.y, p.z);
        }
        break;
    }
    case KEL_TYPE_ARC: case KEL_TYPE_ELLIPSE: {
        double a, b;
        RotMatrix r;
        DPoint3d c;
        double st = 0, sw = 2 * M_PI;
        if (!(v.fin(kArcPrimary, a) && v.fin(kArcSecondary, b) && readMatrix(v, kArcRot, r) &&
              readPoint(v, kArcCentre, c)))
            break;
        // Only an arc that covers less than a full turn needs the exact treatment; ellipses, full
        // arcs and arcs whose angles cannot be read get the box of the whole ellipse.
        if (v.type() == KEL_TYPE_ARC && v.fin(kArcStart, st) && v.fin(kArcSweep, sw) && std::fabs(sw) < 2 * M_PI) {
            // the ends and the angles where a coordinate is extreme inside the sweep
            auto at = [&](double t) {
                double x = a * std::cos(t), y = b * std::sin(t);
                box.add(c.x + r.form3d[0][0] * x + r.form3d[0][1] * y, c.y + r.form3d[1][0] * x + r.form3d[1][1] * y,
                        c.z + r.form3d[2][0] * x + r.form3d[2][1] * y);
            };
            at(st);
            at(st + sw);
            // A negative sweep runs backwards, so the ends are sorted before angles are tested
            // against them.
            double lo = std::min(st, st + sw), hi = std::max(st, st + sw);
            for (int i = 0; i < 3; ++i) {
                // Coordinate i varies as a·r[i][0]·cos t + b·r[i][1]·sin t, which peaks at this
                // angle and has its minimum half a turn away.
                double t0 = std::atan2(b * r.form3d[i][1], a * r.form3d[i][0]);
                for (int k = 0; k < 2; ++k) {
                    // Moves the angle by whole turns to its first occurrence at or after `lo`. For
                    // a circle of radius 10 from 90 over 180 degrees, the x peak at 0 moves to 360
                    // and is left out, while the x minimum at 180 lies inside and adds x = -10.
                    double u = lo + std::fmod(std::fmod(t0 + k * M_PI - lo, 2 * M_PI) + 2 * M_PI, 2 * M_PI);
                    if (u <= hi) at(u);
                }
            }
        } else {
            addEllipse(box, c, r, std::fabs(a), std::fabs(b));
        }
        break;
    }
    case KEL_TYPE_TEXT: {
        KelText t;
        if (textGeometry(v, t)) {
            // The stored width is that of one character, so the text is as wide as the width times
            // the character count.
            double w = t.width * t.length, h = t.height;
            for (int k = 0; k < 4; ++k) {
                // The two bits of `k` select the corners, from the origin at 0 to the far corner
                // at 3; each is rotated before it is added.
                double x = (k & 1) ? w : 0, y = (k & 2) ? h : 0;
                box.add(t.origin.x + t.rotation.form3d[0][0] * x + t.rotation.form3d[0][1] * y,
                        t.origin.y + t.rotation.form3d[1][0] * x + t.rotation.form3d[1][1] * y,
                        t.origin.z + t.rotation.form3d[2][0] * x + t.rotation.form3d[2][1] * y);
            }
        }
        break;
    }
    case KEL_TYPE_CONE: {
        RotMatrix r;
        DPoint3d c0, c1;
        double r0, r1;
        if (readMatrix(v, kConeRot, r) && readPoint(v, kConeC0, c0) && readPoint(v, kConeC1, c1) &&
            v.fin(kConeR0, r0) && v.fin(kConeR1, r1)) {
            // The sides run straight between the two end circles, so the box of both circles also
            // contains everything between them.
            addEllipse(box, c0, r, std::fabs(r0), std::fabs(r0));
            addEllipse(box, c1, r, std::fabs(r1), std::fabs(r1));
        }
        break;
    }
    case KEL_TYPE_CELL: case KEL_TYPE_SHARED_CELL: {
        DPoint3d o;
        RotMatrix m;
        // A cell adds just its origin here; validateOne merges the boxes of its components
        // afterwards.
        if (cellPlacement(v, o, m)) box.add(o.x, o.y, o.z);
        break;
    }
    case KEL_TYPE_BSPLINE_CURVE: case KEL_TYPE_BSPLINE_SURFACE: {
        KelBsplineData b;
        // A borrowed descriptor around the view's bytes, made so that kelBspline_extractData can
        // check and locate the poles. It owns nothing and must not be freed.
        ElementDescr tmp{};
        tmp.el = const_cast<uint8_t *>(v.p);
        tmp.capacity = v.n;
        if (kelBspline_extractData(&b, &tmp) == 0) {
            View pv(b.poleBytes, static_cast<uint32_t>(24) * b.poles[0] * b.poles[1]);
            for (int32_t i = 0; i < b.poles[0] * b.poles[1]; ++i) {
                DPoint3d p;
                if (readPoint(pv, 24 * i, p)) box.add(p.x, p.y, p.z);
            }
        }
        break;
    }
    case KEL_TYPE_SAVED_VIEW: {
        DPoint3d o, e;
        if (readPoint(v, kSvOrigin, o) && readPoint(v, kSvExtent, e)) {
            box.add(o.x, o.y, o.z);
        }
        break;
    }
    case KEL_TYPE_RASTER_HEADER:
        for (int k = 0; k < 4; ++k) {
            DPoint3d p;
            // The outline is stored with three coordinates in 2D designs as well; z is then taken
            // as 0.
            if (readIntPoint(v, kRasOutline + 12 * k, true, p)) box.add(p.x, p.y, d3 ? p.z : 0);
        }
        break;
    // Types without a case, such as shared cell definitions, have no box of their own and get
    // their range from their components.
    default:
        break;
    }
}

void storeRange(ElementDescr *d, const Box &b) {
    // These values stand for an empty range, since each low is above its high.
    int32_t r[6] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    if (!b.empty()) {
        for (int i = 0; i < 3; ++i) {
            // Rounds outwards so that the integer range still encloses the geometry: 1.2 to 3.4 is
            // stored as 1 to 4.
            double lo = std::floor(b.lo[i]), hi = std::ceil(b.hi[i]);
            // Clamping comes before the cast because converting a double outside the int32 range
            // is undefined in C++.
            r[i] = lo < -2147483648.0 ? INT32_MIN : lo > 2147483647.0 ? INT32_MAX : int32_t(lo);
            r[i + 3] = hi < -2147483648.0 ? INT32_MIN : hi > 2147483647.0 ? INT32_MAX : int32_t(hi);
        }
    }
    uint32_t s[6];
    kelCnv_toScanFormat(s, r, 6);
    // An element shorter than 28 bytes has no complete range block and is left as it is.
    if (kelElement_size(d) >= 28)
        for (int i = 0; i < 6; ++i) put32(d->el + KEL_EL_RANGE + 4 * i, s[i]);
}

// Works from the leaves upwards: each component is finished first, then its box and word count are
// merged into the header. `out` and `words` are set only on success, while an error can leave part
// of the tree already updated.
int32_t validateOne(ElementDescr *d, int32_t depth, Box &out, uint32_t &words) {
    uint32_t n = kelElement_size(d);
    // The depth limit bounds the recursion; the size test also rejects elements whose stored
    // length is unusable, since kelElement_size returns 0 for them.
    if (n < KEL_EL_HEADER_BYTES || depth > KEL_MAX_NESTING) return kBadElement;
    View v(d);
    Box box;
    ownBox(v, box);
    uint64_t compWords = 0;
    uint32_t count = 0;
    for (ElementDescr *c = d->components; c; c = c->next) {
        if (kelElement_size(c) < 4) return kBadElement;
        // Sets the component mark and the parent link again, so that trees linked by hand become
        // consistent here.
        c->el[0] |= KEL_EL_COMPONENT;
        c->parent = d;
        uint32_t w = 0;
        Box cb;
        int32_t st = validateOne(c, depth + 1, cb, w);
        if (st) return st;
        box.add(cb);
        compWords += w;
        ++count;
    }
    // Keeps the total, with this element's own words added, within the 32 bits that `words` and
    // the stored total have.
    if (compWords > 0xFFFFFFFFu / 2) return kBadElement;
    if (isComplexHeader(v.type()) && n >= kComplexEnd) {
        // The total covers all levels below the header but not the header itself, whereas the
        // count covers direct components alone. Two simple 60-byte components give 60 words and a
        // count of 2.
        put32(d->el + kComplexWords, static_cast<uint32_t>(compWords));
        // A cell header has its word total refreshed, but the component count is not written for
        // that type.
        if (v.type() != KEL_TYPE_CELL) put32(d->el + kComplexCount, count);
    }
    storeRange(d, box);
    out = box;
    // Counts the whole element, including the first four bytes that the stored length leaves out.
    words = n / 2 + static_cast<uint32_t>(compWords);
    return 0;
}

// Copies one element and everything below it. The siblings of the top element are not followed;
// those of its components are. On failure `*out` is null and nothing stays allocated.
int32_t copyTree(ElementDescr **out, const ElementDescr *in, ElementDescr *parent, int32_t depth) {
    *out = nullptr;
    if (depth > KEL_MAX_NESTING) return kBadElement;
    uint32_t n = kelElement_size(in);
    if (!n) return kBadElement;
    // The copy's capacity is the element's present length, so spare capacity of the source is not
    // carried over.
    ElementDescr *d = allocDescr(n);
    if (!d) return kNoMemory;
    std::memcpy(d->el, in->el, n);
    d->filePosition = in->filePosition;
    d->fileNumber = in->fileNumber;
    d->filterMark = in->filterMark;
    d->parent = parent;
    // `tail` is the link that the next copy fills. Since it lies inside `d`, the copies made so
    // far are already part of the tree.
    ElementDescr **tail = &d->components;
    ElementDescr *prev = nullptr;
    for (const ElementDescr *c = in->components; c; c = c->next) {
        int32_t st = copyTree(tail, c, d, depth + 1);
        if (st) {
            // Releases the earlier children as well, because they hang from d->components.
            freeOne(d);
            return st;
        }
        (*tail)->previous = prev;
        prev = *tail;
        tail = &(*tail)->next;
    }
    *out = d;
    return 0;
}

bool writeIntPoint(uint8_t *el, uint32_t off, bool threeD, const DPoint3d &p) {
    int32_t x, y, z = 0;
    // All the coordinates are converted before any is written, so a value that toDesign refuses
    // leaves the stored point whole.
    if (!toDesign(p.x, x) || !toDesign(p.y, y) || (threeD && !toDesign(p.z, z))) return false;
    putI32(el + off, x);
    putI32(el + off + 4, y);
    if (threeD) putI32(el + off + 8, z);
    return true;
}

// Rewrites the geometry in place and then does the same for the components. An error can leave
// vertices or components already moved, and ranges are out of date until kelElmdscr_validate runs,
// as kelElmdscr_transformOne arranges.
int32_t transformOwn(ElementDescr *d, const Transform &t) {
    View v(d);
    if (!v.ok()) return kBadElement;
    bool d3 = design3d();
    uint32_t step = d3 ? 12 : 8;
    uint8_t *el = d->el;
    // Points go through the full transform; matrices, directions and sizes use this part, which
    // has no translation.
    RotMatrix L = linearPart(t);
    switch (v.type()) {
    case KEL_TYPE_LINE:
        for (int k = 0; k < 2; ++k) {
            DPoint3d p;
            if (!readIntPoint(v, 40 + step * k, d3, p) || !writeIntPoint(el, 40 + step * k, d3, apply(t, p)))
                return kBadElement;
        }
        break;
    case KEL_TYPE_LINE_STRING: case KEL_TYPE_SHAPE: case KEL_TYPE_CURVE: case KEL_TYPE_CONIC:
    case KEL_TYPE_POINT_STRING: {
        uint16_t n = 0;
        if (!v.u16(kVertCount, n)) return kBadElement;
        for (uint32_t i = 0; i < n; ++i) {
            DPoint3d p;
            if (!readIntPoint(v, kVertStart + step * i, d3, p) ||
                !writeIntPoint(el, kVertStart + step * i, d3, apply(t, p)))
                return kBadElement;
        }
        break;
    }
    case KEL_TYPE_ARC: case KEL_TYPE_ELLIPSE: {
        double a, b;
        RotMatrix r;
        DPoint3d c;
        if (!v.fin(kArcPrimary, a) || !v.fin(kArcSecondary, b) || !readMatrix(v, kArcRot, r) ||
            !readPoint(v, kArcCentre, c))
            return kBadElement;
        // The scale is moved out of the matrix into the axes and the matrix is brought back to
        // unit columns. Doubling a circle of radius 5 gives column lengths of 2, so the axes
        // become 10 and the rotation stays as it was.
        RotMatrix m = mul(L, r);
        double na = colLen(m, 0) * a, nb = colLen(m, 1) * b;
        putF64(el + kArcPrimary, na);
        putF64(el + kArcSecondary, nb);
        writeMatrix(el, kArcRot, orthonormal(m));
        writePoint(el, kArcCentre, apply(t, c));
        break;
    }
    case KEL_TYPE_TEXT: {
        KelText tx;
        if (!textGeometry(v, tx)) return kBadElement;
        RotMatrix m = mul(L, tx.rotation);
        // Width follows the scale of the text's own x axis and height that of its y axis, so an
        // uneven scale changes the proportions of the characters.
        double w = tx.width * colLen(m, 0), h = tx.height * colLen(m, 1);
        RotMatrix r = orthonormal(m);
        DPoint3d o = apply(t, tx.origin);
        int32_t wi, hi;
        if (!toDesign(w, wi) || !toDesign(h, hi)) return kBadElement;
        putI32(el + 44, wi);
        putI32(el + 48, hi);
        if (d3) {
            // rotation as a quaternion (int32, 2^31 - 1 = 1.0)
            double q[4];
            // The trace and the diagonal choose the formula in which the divisor `s` is large;
            // using one formula throughout would divide by nearly zero near half turns. The
            // identity has trace 3, so s = 4 and q = (1, 0, 0, 0).
            double tr = r.form3d[0][0] + r.form3d[1][1] + r.form3d[2][2];
            if (tr > 0) {
                double s = std::sqrt(tr + 1.0) * 2;
                q[0] = 0.25 * s;
                q[1] = (r.form3d[2][1] - r.form3d[1][2]) / s;
                q[2] = (r.form3d[0][2] - r.form3d[2][0]) / s;
                q[3] = (r.form3d[1][0] - r.form3d[0][1]) / s;
            } else if (r.form3d[0][0] > r.form3d[1][1] && r.form3d[0][0] > r.form3d[2][2]) {
                // Reached, for example, by a half turn about x: the diagonal is (1, -1, -1), s is
                // 4 and q is (0, 1, 0, 0).
                double s = std::sqrt(1.0 + r.form3d[0][0] - r.form3d[1][1] - r.form3d[2][2]) * 2;
                q[0] = (r.form3d[2][1] - r.form3d[1][2]) / s;
                q[1] = 0.25 * s;
                q[2] = (r.form3d[0][1] + r.form3d[1][0]) / s;
                q[3] = (r.form3d[0][2] + r.form3d[2][0]) / s;
            } else if (r.form3d[1][1] > r.form3d[2][2]) {
                double s = std::sqrt(1.0 + r.form3d[1][1] - r.form3d[0][0] - r.form3d[2][2]) * 2;
                q[0] = (r.form3d[0][2] - r.form3d[2][0]) / s;
                q[1] = (r.form3d[0][1] + r.form3d[1][0]) / s;
                q[2] = 0.25 * s;
                q[3] = (r.form3d[1][2] + r.form3d[2][1]) / s;
            } else {
                double s = std::sqrt(1.0 + r.form3d[2][2] - r.form3d[0][0] - r.form3d[1][1]) * 2;
                q[0] = (r.form3d[1][0] - r.form3d[0][1]) / s;
                q[1] = (r.form3d[0][2] + r.form3d[2][0]) / s;
                q[2] = (r.form3d[1][2] + r.form3d[2][1]) / s;
                q[3] = 0.25 * s;
            }
            // q[0] is the scalar part, the order in which textGeometry reads the values back.
            for (int i = 0; i < 4; ++i) putI32(el + 52 + 4 * i, int32_t(std::lround(q[i] * 2147483647.0)));
            if (!writeIntPoint(el, 68, true, o)) return kBadElement;
        } else {
            double deg = std::atan2(r.form3d[1][0], r.form3d[0][0]) * 180.0 / M_PI;
            // The 2D angle is stored in units of 1/360000 degree, so 90 degrees becomes 32400000.
            putI32(el + 52, int32_t(std::lround(deg * 360000.0)));
            if (!writeIntPoint(el, 56, false, o)) return kBadElement;
        }
        break;
    }
    case KEL_TYPE_CONE: {
        RotMatrix r;
        DPoint3d c0, c1;
        double r0, r1;
        if (!readMatrix(v, kConeRot, r) || !readPoint(v, kConeC0, c0) || !readPoint(v, kConeC1, c1) ||
            !v.fin(kConeR0, r0) || !v.fin(kConeR1, r1))
            return kBadElement;
        RotMatrix m = mul(L, r);
        // One scale, that of the first column, serves both radii, since the element stores a
        // single radius for each end.
        double s = colLen(m, 0);
        writeMatrix(el, kConeRot, orthonormal(m));
        writePoint(el, kConeC0, apply(t, c0));
        writePoint(el, kConeC1, apply(t, c1));
        putF64(el + kConeR0, r0 * s);
        putF64(el + kConeR1, r1 * s);
        break;
    }
    case KEL_TYPE_CELL: {
        DPoint3d o;
        RotMatrix m;
        if (!cellPlacement(v, o, m)) return kBadElement;
        // Unlike an arc's matrix, a cell's is not normalised: a cell has no separate size field,
        // so the scale must stay in the matrix.
        RotMatrix nm = mul(L, m);
        DPoint3d no = apply(t, o);
        if (d3) {
            for (int i = 0; i < 9; ++i) {
                int32_t w;
                // Matrix entries are stored as scaled int32 values, so a large enough scale makes
                // toDesign fail and the transform is refused.
                if (!toDesign(nm.form3d[i / 3][i % 3] * KEL_CELL_UNIT, w)) return kBadElement;
                putI32(el + kCell3dMatrix + 4 * i, w);
            }
            if (!writeIntPoint(el, kCell3dOrigin, true, no)) return kBadElement;
        } else {
            for (int i = 0; i < 4; ++i) {
                int32_t w;
                if (!toDesign(nm.form3d[i / 2][i % 2] * KEL_CELL_UNIT, w)) return kBadElement;
                putI32(el + kCell2dMatrix + 4 * i, w);
            }
            if (!writeIntPoint(el, kCell2dOrigin, false, no)) return kBadElement;
        }
        break;
    }
    case KEL_TYPE_SHARED_CELL: {
        DPoint3d o;
        RotMatrix m;
        if (!cellPlacement(v, o, m)) return kBadElement;
        writeMatrix(el, kSharedMatrix, mul(L, m));
        if (!writeIntPoint(el, kSharedOrigin, true, apply(t, o))) return kBadElement;
        break;
    }
    case KEL_TYPE_BSPLINE_CURVE: case KEL_TYPE_BSPLINE_SURFACE: {
        KelBsplineData b;
        if (kelBspline_extractData(&b, d)) return kBadElement;
        // The extracted pointers lie inside d->el, so the difference is the poles' offset, and the
        // reads below can go through the checked View.
        uint32_t off = static_cast<uint32_t>(b.poleBytes - d->el);
        int32_t n = b.poles[0] * b.poles[1];
        for (int32_t i = 0; i < n; ++i) {
            DPoint3d p;
            if (!readPoint(v, off + 24 * i, p)) return kBadElement;
            // rational poles are stored weighted: the affine part scales with the weight
            double w = 1;
            if (b.weightBytes) v.fin(static_cast<uint32_t>(b.weightBytes - d->el) + 8 * i, w);
            // A zero or non-finite weight cannot be divided out, so such a pole is moved as an
            // unweighted one.
            if (!(w != 0) || !std::isfinite(w)) w = 1;
            DPoint3d q = {p.x / w, p.y / w, p.z / w};
            q = apply(t, q);
            // Weights stay unchanged and the moved pole is multiplied by its weight again. A pole
            // stored as 20 with weight 2 lies at 10; moved by 5 it is at 15 and is stored as 30.
            writePoint(el, off + 24 * i, {q.x * w, q.y * w, q.z * w});
        }
        break;
    }
    case KEL_TYPE_SURFACE: case KEL_TYPE_SOLID: {
        uint8_t kind;
        DPoint3d a, dir;
        // If these fields cannot be read they are skipped without an error, and the components are
        // still transformed.
        if (v.u8(kSurfKind, kind) && readPoint(v, kSurfAxis, a) && readPoint(v, kSurfDir, dir)) {
            writePoint(el, kSurfAxis, apply(t, a));
            DPoint3d nd = {L.form3d[0][0] * dir.x + L.form3d[0][1] * dir.y + L.form3d[0][2] * dir.z,
                           L.form3d[1][0] * dir.x + L.form3d[1][1] * dir.y + L.form3d[1][2] * dir.z,
                           L.form3d[2][0] * dir.x + L.form3d[2][1] * dir.y + L.form3d[2][2] * dir.z};
            // Kind 1 is the one that kelElmdscr_extractSurfaceOfRevolution accepts. Its direction
            // is an axis and is kept at unit length; for other kinds the length is kept, scale
            // included.
            if (kind == 1) {
                double l = std::sqrt(nd.x * nd.x + nd.y * nd.y + nd.z * nd.z);
                if (l > 0) nd = {nd.x / l, nd.y / l, nd.z / l};
            }
            writePoint(el, kSurfDir, nd);
        }
        break;
    }
    case KEL_TYPE_RASTER_HEADER: {
        DPoint3d o;
        if (!readIntPoint(v, kRasOrigin, true, o) || !writeIntPoint(el, kRasOrigin, true, apply(t, o)))
            return kBadElement;
        for (int k = 0; k < 4; ++k) {
            DPoint3d p;
            if (!readIntPoint(v, kRasOutline + 12 * k, true, p) ||
                !writeIntPoint(el, kRasOutline + 12 * k, true, apply(t, p)))
                return kBadElement;
        }
        double ps;
        // The pixel size takes the scale of the transform's first column, so it follows scaling
        // along x.
        if (v.fin(kRasPixel, ps)) putF64(el + kRasPixel, ps * colLen(L, 0));
        break;
    }
    default:
        // Types without a case need no change to their own bytes, but their components are still
        // visited below.
        break;
    }
    for (ElementDescr *c = d->components; c; c = c->next) {
        int32_t st = transformOwn(c, t);
        if (st) return st;
    }
    return 0;
}

// Reads the text as stored, in design coordinates; kelText_extract adds the current transform
// afterwards. A false return can leave `t` partly filled.
bool textGeometry(const View &v, KelText &t) {
    if (v.type() != KEL_TYPE_TEXT) return false;
    std::memset(&t, 0, sizeof t);
    uint8_t font, just, count;
    int32_t w, h;
    if (!v.u8(40, font) || !v.u8(41, just) || !v.i32(44, w) || !v.i32(48, h)) return false;
    t.font = font;
    t.justification = just;
    t.width = w;
    t.height = h;
    if (design3d()) {
        int32_t q[4];
        for (int i = 0; i < 4; ++i)
            if (!v.i32(52 + 4 * i, q[i])) return false;
        double qw = q[0] / 2147483647.0, x = q[1] / 2147483647.0, y = q[2] / 2147483647.0,
               z = q[3] / 2147483647.0;
        double l = std::sqrt(qw * qw + x * x + y * y + z * z);
        // An all-zero quaternion describes no rotation and is read as the identity; any other is
        // normalised, which removes the rounding of the stored integers.
        if (l <= 0) {
            qw = 1;
            x = y = z = 0;
        } else {
            qw /= l, x /= l, y /= l, z /= l;
        }
        auto &m = t.rotation.form3d;
        m[0][0] = 1 - 2 * (y * y + z * z); m[0][1] = 2 * (x * y - z * qw); m[0][2] = 2 * (x * z + y * qw);
        m[1][0] = 2 * (x * y + z * qw); m[1][1] = 1 - 2 * (x * x + z * z); m[1][2] = 2 * (y * z - x * qw);
        m[2][0] = 2 * (x * z - y * qw); m[2][1] = 2 * (y * z + x * qw); m[2][2] = 1 - 2 * (x * x + y * y);
        if (!readIntPoint(v, 68, true, t.origin) || !v.u8(kText3dCount, count)) return false;
        // The characters start two bytes after the count byte and must all lie inside the element.
        // kelText_extractString relies on this check when it copies them.
        if (!v.has(kText3dCount + 2, count)) return false;
    } else {
        int32_t rot;
        if (!v.i32(52, rot) || !readIntPoint(v, 56, false, t.origin) || !v.u8(kText2dCount, count))
            return false;
        if (!v.has(kText2dCount + 2, count)) return false;
        // Reverses the stored unit of 1/360000 degree: 32400000 gives 90 degrees, then radians.
        double a = rot / 360000.0 * M_PI / 180.0;
        auto &m = t.rotation.form3d;
        m[0][0] = std::cos(a); m[0][1] = -std::sin(a); m[0][2] = 0;
        m[1][0] = std::sin(a); m[1][1] = std::cos(a); m[1][2] = 0;
        m[2][0] = 0; m[2][1] = 0; m[2][2] = 1;
    }
    t.length = count;
    return true;
}

}  // namespace

namespace qhel {

// Uses the dimension in force at the time of the call, so a DimensionScope must be set first when
// the bytes come from a design of another dimension. `lo` and `hi` are left untouched when the box
// is empty.
bool elementBox(const uint8_t *el, uint32_t n, double lo[3], double hi[3]) {
    View v(el, n);
    Box b;
    ownBox(v, b);
    if (b.empty()) return false;
    for (int i = 0; i < 3; ++i) {
        lo[i] = b.lo[i];
        hi[i] = b.hi[i];
    }
    return true;
}

void writeRange(uint8_t *el, uint32_t n, const double lo[3], const double hi[3], bool empty) {
    // A borrowed descriptor lets storeRange work on the caller's buffer directly; it owns nothing
    // and is not freed.
    ElementDescr tmp{};
    tmp.el = el;
    tmp.capacity = n;
    Box b;
    // For an empty range `lo` and `hi` are not read at all.
    if (!empty) {
        b.add(lo[0], lo[1], lo[2]);
        b.add(hi[0], hi[1], hi[2]);
    }
    storeRange(&tmp, b);
}

}  // namespace qhel

extern "C" {

// Returns 0 for a null descriptor, missing bytes or a stored length beyond the capacity, so
// callers can test one value instead of checking each case.
uint32_t kelElement_size(const ElementDescr *d) {
    if (!d || !d->el || d->capacity < 4) return 0;
    // The length word counts 16-bit words after the first four bytes: 48 gives 100 bytes.
    uint32_t n = 2u * (d->el[2] | d->el[3] << 8) + 4u;
    return n <= d->capacity ? n : 0;
}

// Copies as many bytes as the element's own length word states and ignores the rest of the buffer.
// The new descriptor belongs to the caller, who releases it with kelElmdscr_freeAll.
int32_t kelElmdscr_new(ElementDescr **out, const uint8_t *element, uint32_t bufferBytes) {
    if (!out) return kBadElement;
    *out = nullptr;
    if (!element || bufferBytes < 4) return kBadElement;
    uint32_t n = 2u * (element[2] | element[3] << 8) + 4u;
    if (n > bufferBytes) return kBadElement;
    ElementDescr *d = allocDescr(n);
    if (!d) return kNoMemory;
    std::memcpy(d->el, element, n);
    *out = d;
    return 0;
}

// Links the component itself, not a copy, so the header's tree owns it from then on. Ranges and
// word totals are not updated; call kelElmdscr_validate once the tree is complete.
int32_t kelElmdscr_appendDscr(ElementDescr *header, ElementDescr *component) {
    if (!header || !component || !isComplexHeader(kelElement_getType(header))) return kBadElement;
    ElementDescr **tail = &header->components;
    ElementDescr *prev = nullptr;
    while (*tail) {
        prev = *tail;
        tail = &(*tail)->next;
    }
    *tail = component;
    component->previous = prev;
    // `component` may be the head of a chain; every sibling in it gets the new parent and the
    // component mark.
    for (ElementDescr *c = component; c; c = c->next) {
        c->parent = header;
        if (kelElement_size(c)) c->el[0] |= KEL_EL_COMPONENT;
    }
    return 0;
}

int32_t kelElmdscr_appendElement(ElementDescr *header, const uint8_t *element, uint32_t bufferBytes) {
    // Testing the header before the copy is made means that kelElmdscr_appendDscr cannot refuse it
    // later and leave the copy without an owner.
    if (!header || !isComplexHeader(kelElement_getType(header))) return kBadElement;
    ElementDescr *c;
    int32_t st = kelElmdscr_new(&c, element, bufferBytes);
    if (st) return st;
    c->fileNumber = header->fileNumber;
    return kelElmdscr_appendDscr(header, c);
}

// Recomputes component marks, parent links, word totals and ranges for each element of the sibling
// chain. Call it after geometry or structure changes; it stops at the first error, and a null
// chain is an error as well.
int32_t kelElmdscr_validate(ElementDescr *d, int32_t fileNumber) {
    (void)fileNumber;
    for (ElementDescr *e = d; e; e = e->next) {
        Box b;
        uint32_t w;
        int32_t st = validateOne(e, 0, b, w);
        if (st) return st;
    }
    return d ? 0 : kBadElement;
}

// Frees the whole sibling chain from `*d` onwards with all components. Links from a parent or an
// earlier sibling are not cleared, so detach the chain first if it is part of a tree.
void kelElmdscr_freeAll(ElementDescr **d) {
    if (!d) return;
    ElementDescr *e = *d;
    *d = nullptr;
    while (e) {
        // The next link is read first because freeOne releases the descriptor that holds it.
        ElementDescr *n = e->next;
        freeOne(e);
        e = n;
    }
}

// Copies a single element with its components; later siblings are not included, and the copy has
// no parent.
int32_t kelElmdscr_duplicate(ElementDescr **out, const ElementDescr *in) {
    if (!out) return kBadElement;
    return copyTree(out, in, nullptr, 0);
}

int32_t kelElmdscr_transformOne(ElementDescr *d, const Transform *t) {
    if (!d || !t) return kBadElement;
    ElementDescr *next = d->next;
    // Detaching the rest of the chain confines kelElmdscr_validate to this element, since it would
    // otherwise walk all following siblings. The link is put back on failure too.
    d->next = nullptr;
    int32_t st = transformOwn(d, *t);
    if (!st) st = kelElmdscr_validate(d, d->fileNumber);
    d->next = next;
    return st;
}

int32_t kelElmdscr_transform(ElementDescr *d, const Transform *t) {
    if (!d || !t) return kBadElement;
    // Stops at the first failure; elements earlier in the chain stay transformed.
    for (ElementDescr *e = d; e; e = e->next) {
        int32_t st = kelElmdscr_transformOne(e, t);
        if (st) return st;
    }
    return 0;
}

int32_t kelElmdscr_isGroupedHole(const ElementDescr *d) {
    View v(d);
    uint16_t props;
    int32_t t = v.type();
    // The hole bit counts for cells and shared cell definitions alone; any other type gives 0 even
    // when the bit is set.
    if ((t != KEL_TYPE_CELL && t != KEL_TYPE_SHARED_CELL_DEF) || !v.u16(KEL_EL_PROPERTIES, props)) return 0;
    return (props & KEL_PROP_HOLE) ? 1 : 0;
}

int32_t kelElmdscr_extractSurfaceOfRevolution(ElementDescr **profile, DPoint3d *axisOrigin,
                                              DPoint3d *axisDirection, double *sweep,
                                              const ElementDescr *surface) {
    // Cleared first, so the caller holds null and not a stale pointer on any error return.
    if (profile) *profile = nullptr;
    View v(surface);
    uint8_t kind;
    DPoint3d a, dir;
    double s;
    if (v.type() != KEL_TYPE_SURFACE || !v.u8(kSurfKind, kind) || kind != 1 || !readPoint(v, kSurfAxis, a) ||
        !readPoint(v, kSurfDir, dir) || !v.fin(kSurfSweep, s) || !surface->components)
        return kFailed;
    if (profile) {
        // The profile is the surface's first component. The caller receives a copy of its own and
        // must free it; it stays in design coordinates, while the axis below goes through the
        // current transform.
        ElementDescr *c = surface->components;
        ElementDescr *saved = c->next;
        c->next = nullptr;
        int32_t st = kelElmdscr_duplicate(profile, c);
        c->next = saved;
        if (st) return st;
    }
    if (axisOrigin) *axisOrigin = outPoint(a);
    if (axisDirection) {
        const Transform *t = qhCurrTrans_top();
        if (t) {
            RotMatrix L = linearPart(*t);
            // The direction takes the linear part alone and is brought back to unit length, so a
            // scaled current transform does not stretch it. Without a transform it is returned as
            // stored.
            dir = {L.form3d[0][0] * dir.x + L.form3d[0][1] * dir.y + L.form3d[0][2] * dir.z,
                   L.form3d[1][0] * dir.x + L.form3d[1][1] * dir.y + L.form3d[1][2] * dir.z,
                   L.form3d[2][0] * dir.x + L.form3d[2][1] * dir.y + L.form3d[2][2] * dir.z};
            double l = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
            if (l > 0) dir = {dir.x / l, dir.y / l, dir.z / l};
        }
        *axisDirection = dir;
    }
    if (sweep) *sweep = s;
    return 0;
}

int32_t kelModify_elementDescr(ElementDescr **descr, int32_t fileNumber, int32_t mode, KelFunction fn,
                               intptr_t argument, int32_t reserved) {
    (void)mode;
    (void)reserved;
    if (!descr || !*descr || !fn) return kFailed;
    // The callback receives the address of the caller's descriptor pointer, then the argument and
    // the file number. Its result is returned, cut to 32 bits.
    return static_cast<int32_t>(qh::call(currKelDescP, fn, reinterpret_cast<intptr_t>(descr), argument,
                                         static_cast<intptr_t>(fileNumber)));
}

int32_t kelElement_getType(const ElementDescr *d) {
    View v(d);
    return v.type();
}

int32_t kelElement_getSymbology(int32_t *colour, int32_t *weight, int32_t *style, const ElementDescr *d) {
    View v(d);
    uint32_t s;
    if (!v.u32(KEL_EL_SYMBOLOGY, s)) return kBadElement;
    // Style is in the low byte, colour in the next and weight in five bits above them: 0x00030502
    // means style 2, colour 5, weight 3.
    if (colour) *colour = static_cast<int32_t>(s >> 8 & 0xFF);
    if (weight) *weight = static_cast<int32_t>(s >> 16 & 0x1F);
    if (style) *style = static_cast<int32_t>(s & 0xFF);
    return 0;
}

int32_t kelElement_getProperties(int32_t *level, int32_t *graphicGroup, int32_t *elementClass,
                                 int32_t *locked, int32_t *isNew, int32_t *modified,
                                 int32_t *viewIndependent, int32_t *hole, const ElementDescr *d) {
    View v(d);
    uint16_t props;
    if (!v.u16(KEL_EL_PROPERTIES, props)) return kBadElement;
    int32_t lv = v.word0() & KEL_EL_LEVEL_MASK;
    // Level 64 does not fit the 0..63 field and is stored as 0.
    if (level) *level = lv == 0 ? 64 : lv;
    if (graphicGroup) *graphicGroup = 0;
    if (elementClass) *elementClass = props & KEL_PROP_CLASS_MASK;
    if (locked) *locked = 0;
    if (isNew) *isNew = d->filePosition < 0;
    if (modified) *modified = 0;
    if (viewIndependent) *viewIndependent = 0;
    if (hole) *hole = (props & KEL_PROP_HOLE) ? 1 : 0;
    return 0;
}

int32_t kelElement_getFillColor(const ElementDescr *d) {
    View v(d);
    uint16_t f;
    // The top bit says that a fill is present, which keeps fill colour 0 (0x8000) apart from no
    // fill (0), reported as -1.
    if (!v.has(0, KEL_EL_HEADER_BYTES) || !v.u16(KEL_EL_FILL, f) || !(f & 0x8000)) return -1;
    return f & 0xFF;
}

int32_t kelElement_getLineStyle(char *name, KelLineStyleParams *params, const ElementDescr *d,
                                int32_t fileNumber, void *reserved) {
    (void)fileNumber;
    (void)reserved;
    const uint8_t *data;
    uint32_t bytes;
    // The name starts at byte 16, so a linkage without at least one byte there holds no name. The
    // result 1 means that no usable line style was found.
    if (kelElement_findLinkage(&data, &bytes, d, KEL_LINKAGE_LINESTYLE) != 0 || bytes < 16 + 1) return 1;
    View lv(data, bytes);
    if (params) {
        std::memset(params, 0, sizeof *params);
        lv.u32(4, params->modifiers);
        lv.f64(8, params->scale);
    }
    if (name) {
        // Stops at a zero byte or one short of KEL_LINESTYLE_NAME_MAX, which leaves room for the
        // terminator. The caller's buffer must hold KEL_LINESTYLE_NAME_MAX bytes.
        uint32_t n = std::min<uint32_t>(bytes - 16, KEL_LINESTYLE_NAME_MAX - 1);
        uint32_t len = 0;
        while (len < n && data[16 + len]) ++len;
        std::memcpy(name, data + 16, len);
        name[len] = 0;
    }
    return 0;
}

int32_t kelElement_extractAttributes(int32_t *count, uint16_t *words, const ElementDescr *d) {
    if (count) *count = 0;
    View v(d);
    if (!v.ok()) return kBadElement;
    uint32_t start, end;
    // No attribute area is a normal case: success with a count of 0.
    if (!attributeArea(v, start, end)) return 0;
    uint32_t n = (end - start) / 2;
    // Passing null for `words` gives the count alone, so a caller can size the array before a
    // second call.
    if (words)
        for (uint32_t i = 0; i < n; ++i) v.u16(start + 2 * i, words[i]);
    if (count) *count = static_cast<int32_t>(n);
    return 0;
}

int32_t kelElement_setFillColor(ElementDescr *d, int32_t colour) {
    int32_t t = kelElement_getType(d);
    if (kelElement_size(d) < KEL_EL_HEADER_BYTES) return kBadElement;
    bool area = t == KEL_TYPE_SHAPE || t == KEL_TYPE_COMPLEX_SHAPE || t == KEL_TYPE_ELLIPSE ||
                t == KEL_TYPE_CELL || t == KEL_TYPE_BSPLINE_CURVE || t == KEL_TYPE_CONE ||
                t == KEL_TYPE_SURFACE || t == KEL_TYPE_SOLID || t == KEL_TYPE_BSPLINE_SURFACE;
    if (!area || colour > 255 || colour < -1) return kBadElement;
    // -1 removes the fill; colour 7 is stored as 0x8007, where the top bit marks it as present.
    put16(d->el + KEL_EL_FILL, colour < 0 ? 0 : static_cast<uint16_t>(0x8000 | colour));
    return 0;
}

int32_t kelElement_setSymbology(ElementDescr *d, const int32_t *colour, const int32_t *weight,
                                const int32_t *style) {
    View v(d);
    uint32_t s;
    if (!v.u32(KEL_EL_SYMBOLOGY, s)) return kBadElement;
    // A null pointer leaves that field as it is, and given values are cut to the field's width:
    // colour 256 becomes 0 and weight 33 becomes 1.
    if (colour) s = (s & ~0xFF00u) | (static_cast<uint32_t>(*colour) & 0xFF) << 8;
    if (weight) s = (s & ~0x1F0000u) | (static_cast<uint32_t>(*weight) & 0x1F) << 16;
    if (style) s = (s & ~0xFFu) | (static_cast<uint32_t>(*style) & 0xFF);
    put32(d->el + KEL_EL_SYMBOLOGY, s);
    return 0;
}

int32_t kelElement_setLevel(ElementDescr *d, int32_t level) {
    if (kelElement_size(d) < 4 || level < 1 || level > 64) return kBadElement;
    // Level 64 is stored as 0, and the other bits of the byte are kept.
    d->el[0] = static_cast<uint8_t>((d->el[0] & ~KEL_EL_LEVEL_MASK) | (level % 64));
    return 0;
}

int32_t kelElement_setClass(ElementDescr *d, int32_t elementClass) {
    View v(d);
    uint16_t props;
    if (!v.u16(KEL_EL_PROPERTIES, props) || elementClass < 0 || elementClass > 15) return kBadElement;
    put16(d->el + KEL_EL_PROPERTIES, static_cast<uint16_t>((props & ~KEL_PROP_CLASS_MASK) | elementClass));
    return 0;
}

int32_t kelElement_findLinkage(const uint8_t **data, uint32_t *bytes, const ElementDescr *d, int32_t number) {
    View v(d);
    const uint8_t *found = nullptr;
    uint32_t len = 0;
    walkLinkages(v, [&](uint32_t at, uint32_t words, uint16_t w0) {
        uint16_t num;
        // The number is the third word of a linkage, so shorter ones and those that are not user
        // data are passed over. The first match wins.
        if (!(w0 & KEL_LINKAGE_USERDATA) || words < 3 || !v.u16(at + 4, num)) return false;
        if (num != static_cast<uint16_t>(number)) return false;
        found = v.p + at + 4;
        // The returned data starts at the number itself and includes any padding at the end: an
        // 8-word linkage gives 12 bytes. The pointer lies inside the element and is valid until
        // its bytes are resized or freed.
        len = 2 * words - 4;
        return true;
    });
    if (!found) return kFailed;
    if (data) *data = found;
    if (bytes) *bytes = len;
    return 0;
}

int32_t kelElement_addLinkage(ElementDescr *d, int32_t number, const void *data, uint32_t dataBytes) {
    View v(d);
    // With the four leading bytes, 508 bytes of data make 256 words, the most that a low byte
    // holding the count less one can express.
    if (!v.has(0, KEL_EL_HEADER_BYTES) || dataBytes > 508 || number < 0 || number > 0xFFFF) return kBadElement;
    uint32_t n = v.n;
    uint16_t props, idx;
    v.u16(KEL_EL_PROPERTIES, props);
    v.u16(KEL_EL_ATTRINDEX, idx);
    if (36u + 2u * idx > n) return kBadElement;
    uint32_t words = (4 + std::max<uint32_t>(dataBytes, 2) + 1) / 2;
    // Rounds up to a multiple of four words, which walkLinkages expects. Ten data bytes need 7
    // words and take 8, so the low byte is 7.
    words = (words + 3) & ~3u;
    if (words > 256) return kBadElement;
    if (!(props & KEL_PROP_ATTRIBUTES)) {
        // attributes start where the fixed part ends: the element's current end
        put16(d->el + KEL_EL_ATTRINDEX, static_cast<uint16_t>((n - 36) / 2));
    }
    if (n + 2 * words > KEL_ELEMENT_MAX_BYTES || !resize(d, n + 2 * words)) return kNoMemory;
    // Taken after resize because the element's bytes may have moved; `v` still refers to the old
    // ones and is not used again.
    uint8_t *p = d->el + n;
    std::memset(p, 0, 2 * words);
    put16(p, static_cast<uint16_t>(KEL_LINKAGE_USERDATA | (words - 1)));
    // The first two bytes of the caller's data are reserved for the linkage number, which is
    // written over them on the next line.
    if (data && dataBytes > 2) std::memcpy(p + 6, static_cast<const uint8_t *>(data) + 2, dataBytes - 2);
    put16(p + 4, static_cast<uint16_t>(number));
    // The attribute bit is set last, so a failed resize does not leave the element announcing an
    // attribute area that it lacks.
    put16(d->el + KEL_EL_PROPERTIES, static_cast<uint16_t>(props | KEL_PROP_ATTRIBUTES));
    return 0;
}

int32_t kelElement_setLineStyle(ElementDescr *d, void *, void *, const char *name,
                                const KelLineStyleParams *params) {
    if (!name || kelElement_size(d) < KEL_EL_HEADER_BYTES) return kBadElement;
    // Same layout as kelElement_getLineStyle reads: number at 0, modifiers at 4, scale at 8, name
    // from 16. Being zeroed, it also ends the name.
    uint8_t buf[16 + KEL_LINESTYLE_NAME_MAX] = {};
    if (params) {
        put32(buf + 4, params->modifiers);
        putF64(buf + 8, params->scale);
    }
    size_t len = std::strlen(name);
    // The name must leave at least one zero byte behind it in its field.
    if (len >= KEL_LINESTYLE_NAME_MAX) return kBadElement;
    std::memcpy(buf + 16, name, len);
    const uint8_t *old;
    uint32_t oldBytes;
    if (kelElement_findLinkage(&old, &oldBytes, d, KEL_LINKAGE_LINESTYLE) == 0 && oldBytes >= sizeof buf) {
        // An existing linkage that is large enough is overwritten in place, so the element does
        // not grow. The first two bytes hold the linkage number and are skipped.
        std::memcpy(d->el + (old - d->el) + 2, buf + 2, sizeof buf - 2);
        return 0;
    }
    return kelElement_addLinkage(d, KEL_LINKAGE_LINESTYLE, buf, sizeof buf);
}

// The tag is the int32 at byte 4 of the linkage data; 0 is returned when there is no such linkage.
int32_t kelElement_getAssocTag(const ElementDescr *d) {
    const uint8_t *data;
    uint32_t bytes;
    if (kelElement_findLinkage(&data, &bytes, d, KEL_LINKAGE_ASSOC) != 0) return 0;
    View lv(data, bytes);
    int32_t tag = 0;
    lv.i32(4, tag);
    return tag;
}

int32_t kelArc_extract(KelArc *out, const ElementDescr *d) {
    View v(d);
    int32_t t = v.type();
    if (!out || (t != KEL_TYPE_ARC && t != KEL_TYPE_ELLIPSE)) return kBadElement;
    KelArc a;
    if (!v.fin(kArcStart, a.start) || !v.fin(kArcSweep, a.sweep) || !v.fin(kArcPrimary, a.primary) ||
        !v.fin(kArcSecondary, a.secondary) || !readMatrix(v, kArcRot, a.rotation) ||
        !readPoint(v, kArcCentre, a.centre))
        return kBadElement;
    // An ellipse is a full turn whatever its angle fields hold, though the read above still
    // requires them to be readable.
    if (t == KEL_TYPE_ELLIPSE) {
        a.start = 0;
        a.sweep = 2 * M_PI;
    }
    const Transform *tr = qhCurrTrans_top();
    if (tr) {
        // Same scheme as in transformOwn: scale goes into the axes and the matrix returns to unit
        // columns. Here just the output changes, not the element.
        RotMatrix m = mul(linearPart(*tr), a.rotation);
        a.primary *= colLen(m, 0);
        a.secondary *= colLen(m, 1);
        a.rotation = orthonormal(m);
        a.centre = apply(*tr, a.centre);
    }
    *out = a;
    return 0;
}

int32_t kelArc_create(ElementDescr **out, const ElementDescr *templ, const KelArc *arc, int32_t type) {
    if (!out) return kBadElement;
    *out = nullptr;
    if (!arc || (type != KEL_TYPE_ARC && type != KEL_TYPE_ELLIPSE)) return kBadElement;
    ElementDescr *d = allocDescr(kArcEnd);
    if (!d) return kNoMemory;
    // Level 1 is the default and is replaced when a template is given.
    initHeader(d->el, kArcEnd, type, 1);
    // kelElement_size returns 0 for a null template, so this test also covers having none.
    if (kelElement_size(templ) >= KEL_EL_HEADER_BYTES) {
        std::memcpy(d->el + KEL_EL_SYMBOLOGY, templ->el + KEL_EL_SYMBOLOGY, 4);
        d->el[0] = static_cast<uint8_t>((d->el[0] & ~KEL_EL_LEVEL_MASK) | (templ->el[0] & KEL_EL_LEVEL_MASK));
        std::memcpy(d->el + KEL_EL_PROPERTIES, templ->el + KEL_EL_PROPERTIES, 2);
        // The properties are copied but not the template's linkages, so the attribute bit must be
        // cleared or the new element would claim an area it does not have.
        d->el[KEL_EL_PROPERTIES + 1] &= ~(KEL_PROP_ATTRIBUTES >> 8);
    }
    // Points the attribute index at the end of the element, where a first linkage would start.
    put16(d->el + KEL_EL_ATTRINDEX, (kArcEnd - 36) / 2);
    putF64(d->el + kArcStart, type == KEL_TYPE_ELLIPSE ? 0 : arc->start);
    putF64(d->el + kArcSweep, type == KEL_TYPE_ELLIPSE ? 2 * M_PI : arc->sweep);
    putF64(d->el + kArcPrimary, arc->primary);
    putF64(d->el + kArcSecondary, arc->secondary);
    writeMatrix(d->el, kArcRot, arc->rotation);
    writePoint(d->el, kArcCentre, arc->centre);
    // Fills in the range block from the geometry just written.
    kelElmdscr_validate(d, 0);
    *out = d;
    return 0;
}

int32_t kelCone_extract(KelCone *out, const ElementDescr *d) {
    View v(d);
    if (!out || v.type() != KEL_TYPE_CONE) return kBadElement;
    KelCone c;
    uint8_t flags;
    if (!readMatrix(v, kConeRot, c.rotation) || !readPoint(v, kConeC0, c.centre[0]) ||
        !readPoint(v, kConeC1, c.centre[1]) || !v.fin(kConeR0, c.radius[0]) || !v.fin(kConeR1, c.radius[1]) ||
        !v.u8(KEL_CONE_FLAGS, flags))
        return kBadElement;
    // The top bit of the flags byte marks a cone without end caps as open.
    c.open = (flags & 0x80) ? 1 : 0;
    const Transform *tr = qhCurrTrans_top();
    if (tr) {
        RotMatrix m = mul(linearPart(*tr), c.rotation);
        // Both radii take the scale of the first column, as in transformOwn.
        double s = colLen(m, 0);
        c.rotation = orthonormal(m);
        c.radius[0] *= s;
        c.radius[1] *= s;
        c.centre[0] = apply(*tr, c.centre[0]);
        c.centre[1] = apply(*tr, c.centre[1]);
    }
    *out = c;
    return 0;
}

int32_t kelCone_createWithRotMatrix(ElementDescr **out, const ElementDescr *templ, const RotMatrix *rotation,
                                    const DPoint3d *centre0, const DPoint3d *centre1, double radius0,
                                    double radius1) {
    if (!out) return kBadElement;
    *out = nullptr;
    if (!rotation || !centre0 || !centre1 || !std::isfinite(radius0) || !std::isfinite(radius1))
        return kBadElement;
    ElementDescr *d = allocDescr(kConeEnd);
    if (!d) return kNoMemory;
    initHeader(d->el, kConeEnd, KEL_TYPE_CONE, 1);
    if (kelElement_size(templ) >= KEL_EL_HEADER_BYTES) {
        std::memcpy(d->el + KEL_EL_SYMBOLOGY, templ->el + KEL_EL_SYMBOLOGY, 4);
        d->el[0] = static_cast<uint8_t>((d->el[0] & ~KEL_EL_LEVEL_MASK) | (templ->el[0] & KEL_EL_LEVEL_MASK));
        // Carries the open flag over when the template is itself a cone; otherwise the flags stay
        // 0 from initHeader.
        if (kelElement_getType(templ) == KEL_TYPE_CONE && kelElement_size(templ) > KEL_CONE_FLAGS)
            d->el[KEL_CONE_FLAGS] = templ->el[KEL_CONE_FLAGS];
    }
    put16(d->el + KEL_EL_ATTRINDEX, (kConeEnd - 36) / 2);
    writeMatrix(d->el, kConeRot, *rotation);
    writePoint(d->el, kConeC0, *centre0);
    writePoint(d->el, kConeC1, *centre1);
    putF64(d->el + kConeR0, radius0);
    putF64(d->el + kConeR1, radius1);
    kelElmdscr_validate(d, 0);
    *out = d;
    return 0;
}

int32_t kelLinear_extract(DPoint3d *points, int32_t *count, const ElementDescr *d, int32_t fileNumber) {
    (void)fileNumber;
    if (count) *count = 0;
    View v(d);
    int32_t t = v.type();
    bool d3 = design3d();
    uint32_t step = d3 ? 12 : 8;
    uint32_t n, start;
    if (t == KEL_TYPE_LINE) {
        // A line has two points and no stored count; the vertex types keep their count at
        // kVertCount.
        n = 2;
        start = 40;
    } else if (isVertexType(t)) {
        uint16_t c;
        if (!v.u16(kVertCount, c)) return kBadElement;
        n = c;
        start = kVertStart;
    } else {
        return kBadElement;
    }
    // Checks the full vertex array before anything is written, so `points` is not half filled and
    // the reads in the loop need no test of their own.
    if (n > KEL_MAX_VERTICES || !v.has(start, step * n)) return kBadElement;
    for (uint32_t i = 0; i < n; ++i) {
        DPoint3d p;
        readIntPoint(v, start + step * i, d3, p);
        // `points` may be null to obtain the count alone; otherwise it must have room for all
        // vertices, up to KEL_MAX_VERTICES.
        if (points) points[i] = outPoint(p);
    }
    if (count) *count = static_cast<int32_t>(n);
    return 0;
}

int32_t kelText_extract(KelText *out, const ElementDescr *d) {
    View v(d);
    KelText t;
    if (!out || !textGeometry(v, t)) return kBadElement;
    const Transform *tr = qhCurrTrans_top();
    if (tr) {
        // Moves the scale into width and height, as transformOwn does, but on the extracted copy
        // alone.
        RotMatrix m = mul(linearPart(*tr), t.rotation);
        t.width *= colLen(m, 0);
        t.height *= colLen(m, 1);
        t.rotation = orthonormal(m);
        t.origin = apply(*tr, t.origin);
    }
    *out = t;
    return 0;
}

int32_t kelText_extractString(char *buffer, const ElementDescr *d) {
    View v(d);
    KelText t;
    if (!buffer) return kBadElement;
    // Ends the buffer at once, so a failed call leaves an empty string.
    buffer[0] = 0;
    if (!textGeometry(v, t)) return kBadElement;
    uint32_t at = (design3d() ? kText3dCount : kText2dCount) + 2;
    std::memcpy(buffer, v.p + at, static_cast<size_t>(t.length));
    // The count comes from a single byte, so a buffer of 256 bytes holds the longest text and its
    // terminator.
    buffer[t.length] = 0;
    return 0;
}

int32_t kelCell_extract(DPoint3d *origin, RotMatrix *rotation, char *name, const ElementDescr *d) {
    View v(d);
    DPoint3d o;
    RotMatrix m;
    if (!cellPlacement(v, o, m)) return kBadElement;
    int32_t t = v.type();
    if (name) {
        if (t == KEL_TYPE_CELL) {
            uint16_t r[2];
            if (!v.u16(kCellName, r[0]) || !v.u16(kCellName + 2, r[1])) return kBadElement;
            kelCnv_fromR50ToAscii(6, r, name);
            // Names are padded with blanks to six characters in the stored form, so trailing
            // blanks are removed. The buffer needs seven bytes for an ordinary cell.
            for (int i = 5; i >= 0 && name[i] == ' '; --i) name[i] = 0;
        } else {
            if (!v.has(kSharedName, KEL_SHAREDNAME_MAX)) return kBadElement;
            // Shared cells and their definitions store the name as plain characters; the buffer
            // must hold KEL_SHAREDNAME_MAX bytes, the last of which becomes the terminator.
            std::memcpy(name, v.p + kSharedName, KEL_SHAREDNAME_MAX - 1);
            name[KEL_SHAREDNAME_MAX - 1] = 0;
        }
    }
    if (origin) *origin = outPoint(o);
    if (rotation) *rotation = outRot(m);
    return 0;
}

int32_t kelCell_getLevelUsage(uint16_t *words, const ElementDescr *d) {
    View v(d);
    if (v.type() != KEL_TYPE_CELL || !words) return kBadElement;
    for (int i = 0; i < 4; ++i)
        if (!v.u16(kCellLevels + 2 * i, words[i])) return kBadElement;
    return 0;
}

int32_t kelRaster_extractHeader(KelRasterHeader *out, const ElementDescr *d) {
    View v(d);
    if (!out || v.type() != KEL_TYPE_RASTER_HEADER) return kBadElement;
    // Collected in a local first, so `*out` changes only when all fields were readable. The values
    // are those stored; the current transform is not applied.
    KelRasterHeader h{};
    uint16_t flags;
    if (!v.u16(kRasFormat, h.format) || !v.u8(kRasFirst, h.firstColour) || !v.u8(kRasSecond, h.secondColour) ||
        !v.i32(kRasWidth, h.width) || !v.i32(kRasHeight, h.height) || !v.u16(kRasFlags, flags) ||
        !v.i32(kRasOrigin, h.origin[0]) || !v.i32(kRasOrigin + 4, h.origin[1]) ||
        !v.i32(kRasOrigin + 8, h.origin[2]) || !v.i32(kRasExtent, h.extent[0]) ||
        !v.i32(kRasExtent + 4, h.extent[1]) || !v.fin(kRasPixel, h.pixelSize))
        return kBadElement;
    h.mirror = flags & 1;
    *out = h;
    return 0;
}

int32_t kelRaster_extractComponent(int32_t *column, int32_t *row, int32_t *pixels, const uint8_t **data,
                                   uint32_t *dataBytes, const ElementDescr *d) {
    View v(d);
    uint16_t c, r, p, b;
    // Also requires the stated number of data bytes to lie inside the element, so the returned
    // pointer and length can be used together. The pointer is into the element, not a copy.
    if (v.type() != KEL_TYPE_RASTER_COMPONENT || !v.u16(kRcColumn, c) || !v.u16(kRcRow, r) ||
        !v.u16(kRcPixels, p) || !v.u16(kRcBytes, b) || !v.has(kRcData, b))
        return kBadElement;
    if (column) *column = c;
    if (row) *row = r;
    if (pixels) *pixels = p;
    if (data) *data = v.p + kRcData;
    if (dataBytes) *dataBytes = b;
    return 0;
}

int32_t kelBspline_extractData(KelBsplineData *out, const ElementDescr *d) {
    View v(d);
    if (!out) return kBadElement;
    KelBsplineData b{};
    // A curve keeps ov = 0 and pv = 1: an order of 0 in the second direction tells it from a
    // surface, and the pole product still works.
    uint8_t flags, ou, ov = 0;
    uint16_t pu, pv = 1;
    uint32_t data;
    if (v.type() == KEL_TYPE_BSPLINE_CURVE) {
        if (!v.u8(kBsOrder, ou) || !v.u8(KEL_BSPLINE_FLAGS, flags) || !v.u16(kBsPoles, pu)) return kBadElement;
        data = kBsData;
    } else if (v.type() == KEL_TYPE_BSPLINE_SURFACE) {
        if (!v.u8(kBsOrder, ou) || !v.u8(KEL_BSPLINE_FLAGS, flags) || !v.u8(kBssOrderV, ov) ||
            !v.u16(kBssPolesU, pu) || !v.u16(kBssPolesV, pv) || ov < 2 || pv < ov)
            return kBadElement;
        data = kBssData;
    } else {
        return kBadElement;
    }
    if (ou < 2 || ou > 26 || pu < ou) return kBadElement;
    uint64_t n = uint64_t(pu) * pv;
    // Poles take 24 bytes each, optional weights 8, and knots 8 each with poles plus order of them
    // per direction. A weighted curve of order 4 with 6 poles needs 144 + 48 + 80 = 272 bytes.
    uint64_t bytes = 24 * n + ((flags & 2) ? 8 * n : 0) + 8ull * (pu + ou) + (ov ? 8ull * (pv + ov) : 0);
    // The 64-bit total is compared with the element's length first, so the narrowing cast cannot
    // cut it to a smaller number that passes.
    if (bytes > v.n || !v.has(data, static_cast<uint32_t>(bytes))) return kBadElement;
    b.order[0] = ou;
    b.order[1] = ov;
    b.poles[0] = pu;
    b.poles[1] = pv;
    b.flags = flags;
    b.poleBytes = v.p + data;
    b.weightBytes = (flags & 2) ? v.p + data + 24 * n : nullptr;
    // The order in the element is poles, weights if present, then knots. All three pointers lie
    // inside the element and end with its bytes.
    b.knotBytes = v.p + data + 24 * n + ((flags & 2) ? 8 * n : 0);
    *out = b;
    return 0;
}

void kelCnv_toScanFormat(uint32_t *out, const int32_t *in, int32_t count) {
    if (!out || !in) return;
    // Flipping the top bit makes unsigned comparison follow signed order: -1 becomes 0x7FFFFFFF,
    // just below 0 at 0x80000000.
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<uint32_t>(in[i]) ^ 0x80000000u;
}

void kelCnv_fromScanFormat(int32_t *out, const uint32_t *in, int32_t count) {
    if (!out || !in) return;
    // The same flip undoes itself, so this is the exact inverse of kelCnv_toScanFormat.
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(in[i] ^ 0x80000000u);
}

void kelCnv_fromAsciiToR50(int32_t count, const char *ascii, uint16_t *r50) {
    if (!r50 || count <= 0) return;
    static const char kSet[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$.%0123456789";
    bool ended = !ascii;
    // Rounds up to whole words of three characters; a count of 4 fills two words, with blanks for
    // the missing characters.
    int32_t words = (count + 2) / 3;
    for (int32_t w = 0; w < words; ++w) {
        uint32_t v = 0;
        for (int k = 0; k < 3; ++k) {
            int32_t i = 3 * w + k;
            char c = ' ';
            if (!ended && i < count) {
                c = ascii[i];
                if (!c) {
                    // Once the string has ended, nothing more is read from it and the remaining
                    // places become blanks.
                    ended = true;
                    c = ' ';
                }
            }
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            const char *p = c ? std::strchr(kSet, c) : nullptr;
            // Characters outside the set, and '%', are coded as a blank.
            uint32_t code = (p && c != '%') ? static_cast<uint32_t>(p - kSet) : 0;
            // Three base-40 digits make one word: "ABC" gives 1·1600 + 2·40 + 3 = 1683. The
            // largest value, 63999, fits 16 bits.
            v = v * 40 + code;
        }
        r50[w] = static_cast<uint16_t>(v);
    }
}

void kelCnv_fromR50ToAscii(int32_t count, const uint16_t *r50, char *ascii) {
    if (!ascii || count < 0) return;
    static const char kSet[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$.%0123456789";
    for (int32_t i = 0; i < count; ++i) {
        uint32_t v = r50 ? r50[i / 3] : 0;
        uint32_t div = (i % 3 == 0) ? 1600 : (i % 3 == 1) ? 40 : 1;
        // Picks out one base-40 digit: 1683 gives 1, 2 and 3, so "ABC". The remainder also keeps
        // words above 63999 inside the table.
        uint32_t code = (v / div) % 40;
        ascii[i] = kSet[code];
    }
    // The buffer needs count + 1 bytes; a null `r50` gives a string of blanks.
    ascii[count] = 0;
}

}  // extern "C"

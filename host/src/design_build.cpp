// Element trees for the design-file and OBJ readers.
#include "design_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qhb {

using namespace qhel;

// Builds elements as raw byte buffers held in a tree of Built nodes, then hands the tree to a
// design-file store or turns it into a descriptor chain. The builders lay down the fixed fields
// first, and linkages are added behind them. A tree may then be transformed; finishing must come
// after that, because it works out ranges and word counts from the final bytes, and both outputs
// use those bytes as they stand. Values that break a limit surface as BuildError, while the
// descriptor path returns a status code.
Built start(int32_t type, uint32_t fixed, const Common &c) {
    Built e;
    e.b.assign(fixed, 0);
    initHeader(e.b.data(), fixed, type, c.level);
    uint16_t props = static_cast<uint16_t>(c.cls & KEL_PROP_CLASS_MASK);
    if (c.hole) props |= KEL_PROP_HOLE;
    put16(e.b.data() + KEL_EL_PROPERTIES, props);
    // Counts 2-byte words from byte 36 to the end of the fixed part, so fixed must already include
    // any vertices; linkages then begin exactly there.
    put16(e.b.data() + KEL_EL_ATTRINDEX, static_cast<uint16_t>((fixed - 36) / 2));
    if (c.fill >= 0) put16(e.b.data() + KEL_EL_FILL, static_cast<uint16_t>(0x8000 | (c.fill & 0xFF)));
    // Style sits in bits 0-7, colour in 8-15, weight in 16-20: style 2, colour 3, weight 1 give
    // 0x10302.
    put32(e.b.data() + KEL_EL_SYMBOLOGY, static_cast<uint32_t>((c.style & 0xFF) | (c.colour & 0xFF) << 8 |
                                                                (c.weight & 0x1F) << 16));
    if (c.tag) {
        uint8_t data[8] = {};
        // The tag starts at byte 4 because addLinkage replaces the first two bytes with the
        // linkage number.
        putI32(data + 4, c.tag);
        addLinkage(e, KEL_LINKAGE_ASSOC, data, 8);
    }
    return e;
}

void addLinkage(Built &e, int32_t number, const uint8_t *data, uint32_t bytes) {
    // 508 bytes make 256 words, so the stored words - 1 is 255; one byte more would round up to
    // 260 words and no longer fit in eight bits.
    if (bytes > 508) throw BuildError("linkage data longer than 508 bytes");
    // Four header bytes plus the data, rounded up to whole words and then to a multiple of four.
    // Eight data bytes give 6, then 8 words; no data still gives 4, leaving room for the number.
    uint32_t words = (4 + std::max<uint32_t>(bytes, 2) + 1) / 2;
    words = (words + 3) & ~3u;
    size_t at = e.b.size();
    e.b.resize(at + 2 * words, 0);
    // Taken after the resize, which may move the buffer.
    uint8_t *p = e.b.data() + at;
    put16(p, static_cast<uint16_t>(KEL_LINKAGE_USERDATA | (words - 1)));
    if (data && bytes > 2) std::memcpy(p + 6, data + 2, bytes - 2);
    put16(p + 4, static_cast<uint16_t>(number));
    uint16_t props = static_cast<uint16_t>(e.b[KEL_EL_PROPERTIES] | e.b[KEL_EL_PROPERTIES + 1] << 8);
    put16(e.b.data() + KEL_EL_PROPERTIES, static_cast<uint16_t>(props | KEL_PROP_ATTRIBUTES));
}

namespace {

// Returns the tree's words; fills its box.
uint64_t finishWalk(Built &e, int32_t depth, double lo[3], double hi[3], bool &any, bool component) {
    if (depth > KEL_MAX_NESTING) throw BuildError("complex elements nested deeper than 16");
    if (e.b.size() > KEL_ELEMENT_MAX_BYTES) throw BuildError("element longer than 131074 bytes");
    if (e.b.size() & 1) e.b.push_back(0);
    // Leaves out the first four bytes: a 60-byte element stores 28. The size limit above keeps
    // this within 16 bits.
    put16(e.b.data() + 2, static_cast<uint16_t>((e.b.size() - 4) / 2));
    if (component) e.b[0] |= KEL_EL_COMPONENT;
    double l[3], h[3];
    // While own is false, l and h hold nothing usable, so the first component with a box is copied
    // rather than merged.
    bool own = elementBox(e.b.data(), static_cast<uint32_t>(e.b.size()), l, h);
    uint64_t words = 0;
    for (Built &k : e.kids) {
        double kl[3], kh[3];
        bool kany = false;
        // Components are finished before their header is completed, since its word count and range
        // depend on theirs.
        words += finishWalk(k, depth + 1, kl, kh, kany, true);
        if (kany) {
            for (int i = 0; i < 3; ++i) {
                l[i] = own ? std::min(l[i], kl[i]) : kl[i];
                h[i] = own ? std::max(h[i], kh[i]) : kh[i];
            }
            own = true;
        }
    }
    if (words > 0xFFFFFFFFull) throw BuildError("complex element too large");
    int32_t type = e.b[1] & 0x7F;
    if (isComplexHeader(type) && e.b.size() >= kComplexEnd) {
        // Holds the words of everything below this header but not its own: two 60-byte components
        // give 60. The return value adds the header's own words for the level above.
        put32(e.b.data() + kComplexWords, static_cast<uint32_t>(words));
        if (type != KEL_TYPE_CELL) put32(e.b.data() + kComplexCount, static_cast<uint32_t>(e.kids.size()));
    }
    writeRange(e.b.data(), static_cast<uint32_t>(e.b.size()), l, h, !own);
    any = own;
    if (own)
        for (int i = 0; i < 3; ++i) {
            lo[i] = l[i];
            hi[i] = h[i];
        }
    return words + e.b.size() / 2;
}

void appendWalk(qhd::Store &s, int32_t file, const Built &e) {
    int32_t pos = qhd::appendRaw(s, file, e.b.data(), static_cast<uint32_t>(e.b.size()));
    if (pos < 0) throw BuildError("design file holds too many elements");
    // The key has the file in the upper 32 bits and the position in the lower; file 1, position 5
    // is 0x100000005. Patterns are stored as given, since finishing does not visit them.
    if (!e.pattern.empty()) s.patterns[uint64_t(uint32_t(file)) << 32 | uint32_t(pos)] = e.pattern;
    // Header first, then its components in order, so a tree lies in the file as one run.
    for (const Built &k : e.kids) appendWalk(s, file, k);
}

int32_t toDescrWalk(ElementDescr **out, const Built &e, ElementDescr *parent) {
    int32_t st = kelElmdscr_new(out, e.b.data(), static_cast<uint32_t>(e.b.size()));
    if (st) return st;
    (*out)->parent = parent;
    // tail is the slot the next descriptor goes into: first the parent's components, then the
    // previous sibling's next. Each node is linked before its own components are built, so after a
    // failure the partial tree hangs from the root.
    ElementDescr **tail = &(*out)->components;
    ElementDescr *prev = nullptr;
    for (const Built &k : e.kids) {
        st = toDescrWalk(tail, k, *out);
        if (st) return st;
        (*tail)->previous = prev;
        prev = *tail;
        tail = &(*tail)->next;
    }
    return 0;
}

void putIntPoint(Built &e, uint32_t off, const DPoint3d &p, bool d3) {
    int32_t x, y, z = 0;
    if (!toDesign(p.x, x) || !toDesign(p.y, y) || (d3 && !toDesign(p.z, z)))
        throw BuildError("coordinate does not fit in design units");
    putI32(e.b.data() + off, x);
    putI32(e.b.data() + off + 4, y);
    if (d3) putI32(e.b.data() + off + 8, z);
}

Built vertexElement(int32_t type, const Common &c, const DPoint3d *p, size_t n, bool d3) {
    uint32_t step = d3 ? 12 : 8;
    Built e = start(type, static_cast<uint32_t>(kVertStart + step * n), c);
    put16(e.b.data() + kVertCount, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) putIntPoint(e, static_cast<uint32_t>(kVertStart + step * i), p[i], d3);
    return e;
}

}  // namespace

// Works in place, parent before components, so a throw can leave part of the tree already
// transformed. The word count is set here because finish has not run yet.
void transformTree(Built &e, const Transform &t) {
    if (e.b.size() & 1) e.b.push_back(0);
    put16(e.b.data() + 2, static_cast<uint16_t>((e.b.size() - 4) / 2));
    ElementDescr tmp{};
    // Borrows the vector's storage; the descriptor has no links, and components are reached by the
    // recursion below.
    tmp.el = e.b.data();
    tmp.capacity = static_cast<uint32_t>(e.b.size());
    if (kelElmdscr_transformOne(&tmp, &t) != 0) throw BuildError("placed element does not fit in design units");
    for (Built &k : e.kids) transformTree(k, t);
}

// A depth above 0 counts towards the nesting limit, for a tree that will sit inside another.
void finish(Built &e, int32_t depth) {
    double lo[3], hi[3];
    bool any = false;
    finishWalk(e, depth, lo, hi, any, false);
    // The walk sets this bit on components but does not clear it on the root, which may carry it
    // from earlier.
    e.b[0] &= static_cast<uint8_t>(~KEL_EL_COMPONENT);
}

void append(qhd::Store &s, int32_t file, const Built &e) { appendWalk(s, file, e); }

int32_t toDescr(ElementDescr **out, const Built &e) {
    *out = nullptr;
    int32_t st = toDescrWalk(out, e, nullptr);
    // Releases whatever was linked before the failure.
    if (st) kelElmdscr_freeAll(out);
    return st;
}

Built cellHeader(const Common &c, const char *name, const DPoint3d &origin, const RotMatrix &m, bool d3) {
    Built e = start(KEL_TYPE_CELL, d3 ? kCell3dEnd : kCell2dEnd, c);
    uint16_t r50[2];
    // Radix-50 packs three characters into a 16-bit word, so six fill two; a null name is treated
    // as empty.
    kelCnv_fromAsciiToR50(6, name ? name : "", r50);
    put16(e.b.data() + kCellName, r50[0]);
    put16(e.b.data() + kCellName + 2, r50[1]);
    if (d3) {
        for (int i = 0; i < 9; ++i) {
            int32_t w;
            // Entries are stored row by row as scaled 32-bit integers: i = 5 is row 1, column 2.
            if (!toDesign(m.form3d[i / 3][i % 3] * KEL_CELL_UNIT, w)) throw BuildError("cell matrix out of range");
            putI32(e.b.data() + kCell3dMatrix + 4 * i, w);
        }
        putIntPoint(e, kCell3dOrigin, origin, true);
    } else {
        for (int i = 0; i < 4; ++i) {
            int32_t w;
            if (!toDesign(m.form3d[i / 2][i % 2] * KEL_CELL_UNIT, w)) throw BuildError("cell matrix out of range");
            putI32(e.b.data() + kCell2dMatrix + 4 * i, w);
        }
        putIntPoint(e, kCell2dOrigin, origin, false);
    }
    return e;
}

Built meshCell(const Mesh &m, const Common &c, const char *name) {
    bool d3 = design3d();
    RotMatrix id{};
    id.form3d[0][0] = id.form3d[1][1] = id.form3d[2][2] = 1;
    Built cell = cellHeader(c, name, {0, 0, 0}, id, d3);
    addLinkage(cell, KEL_LINKAGE_MESHDATA, nullptr, 0);  // marks a mesh cell
    std::vector<DPoint3d> pts;
    for (size_t f = 0; f < m.faces(); ++f) {
        uint32_t a = m.faceStart[f], b = m.faceStart[f + 1];
        // Tag, fill and hole stay on the cell header; faces take over the rest, with their own
        // colour unless it is negative.
        Common fc = c;
        fc.tag = 0;
        fc.fill = -1;
        fc.hole = false;
        if (m.faceColour[f] >= 0) fc.colour = m.faceColour[f];
        pts.clear();
        for (uint32_t i = a; i < b; ++i) pts.push_back(m.v[static_cast<size_t>(m.cv[i])]);
        if (m.faceIsLine[f]) {
            // polylines: line strings of at most 101 vertices sharing their ends
            for (size_t s = 0; s + 1 < pts.size(); s += KEL_MAX_VERTICES - 1) {
                // Pieces advance by 100, so 250 points give 101, 101 and 50 vertices. The loop
                // test stops before a piece of one vertex.
                size_t n = std::min<size_t>(KEL_MAX_VERTICES, pts.size() - s);
                cell.kids.push_back(vertexElement(KEL_TYPE_LINE_STRING, fc, pts.data() + s, n, d3));
            }
            continue;
        }
        // Corner count without the closing vertex; the linkage and the normal below rely on this
        // value. A face needs at least one corner, as pts[0] is read next.
        size_t n = pts.size();
        pts.push_back(pts[0]);  // shapes repeat their first vertex
        Built face;
        if (n + 1 <= KEL_MAX_VERTICES) {
            face = vertexElement(KEL_TYPE_SHAPE, fc, pts.data(), n + 1, d3);
        } else {
            face = start(KEL_TYPE_COMPLEX_SHAPE, kComplexEnd, fc);
            for (size_t s = 0; s + 1 < pts.size(); s += KEL_MAX_VERTICES - 1) {
                size_t k = std::min<size_t>(KEL_MAX_VERTICES, pts.size() - s);
                face.kids.push_back(vertexElement(KEL_TYPE_LINE_STRING, fc, pts.data() + s, k, d3));
            }
        }
        // per-vertex normals and texture coordinates; a face too long for one
        // linkage keeps its facet normal
        bool hasN = m.cn[a] >= 0, hasT = m.ct[a] >= 0;
        // One corner without a normal drops normals for the whole face, and likewise for texture
        // coordinates.
        for (uint32_t i = a; i < b; ++i) {
            hasN = hasN && m.cn[i] >= 0;
            hasT = hasT && m.ct[i] >= 0;
        }
        uint32_t per = (hasN ? 12 : 0) + (hasT ? 8 : 0);
        uint8_t data[508] = {};
        uint32_t bytes = 0;
        // With both kinds at 20 bytes a corner, 25 corners fill exactly 508 bytes; normals alone
        // allow 41 corners, texture coordinates alone 62.
        if (per && 8 + per * n <= sizeof data) {
            put16(data + 2, static_cast<uint16_t>((hasN ? 1 : 0) | (hasT ? 2 : 0)));
            put16(data + 4, static_cast<uint16_t>(n));
            uint32_t at = 8;
            auto putF = [&](double v) {
                float f32 = static_cast<float>(v);
                uint32_t u;
                std::memcpy(&u, &f32, 4);
                put32(data + at, u);
                at += 4;
            };
            for (uint32_t i = a; i < b; ++i) {
                if (hasN) {
                    const DPoint3d &q = m.vn[static_cast<size_t>(m.cn[i])];
                    putF(q.x), putF(q.y), putF(q.z);
                }
                if (hasT) {
                    const DPoint2d &q = m.vt[static_cast<size_t>(m.ct[i])];
                    putF(q.x), putF(q.y);
                }
            }
            bytes = at;
        } else if (n >= 3) {
            // facet normal (Newell)
            DPoint3d nn{0, 0, 0};
            // The closing vertex makes pts[i + 1] valid for the last edge. A counterclockwise unit
            // square in the xy plane sums to (0, 0, 2): twice the area, along +z.
            for (size_t i = 0; i < n; ++i) {
                const DPoint3d &p = pts[i], &q = pts[i + 1];
                nn.x += (p.y - q.y) * (p.z + q.z);
                nn.y += (p.z - q.z) * (p.x + q.x);
                nn.z += (p.x - q.x) * (p.y + q.y);
            }
            double l = std::sqrt(nn.x * nn.x + nn.y * nn.y + nn.z * nn.z);
            // A face without complete normals or texture coordinates gets no linkage, nor does one
            // with a zero normal, which cannot be normalised.
            if (l > 0 && per) {
                // Flag 4 with a count of 1 marks a single normal for the whole face, 20 bytes in
                // all.
                put16(data + 2, 4);
                put16(data + 4, 1);
                uint32_t at = 8;
                for (double v : {nn.x / l, nn.y / l, nn.z / l}) {
                    float f32 = static_cast<float>(v);
                    uint32_t u;
                    std::memcpy(&u, &f32, 4);
                    put32(data + at, u);
                    at += 4;
                }
                bytes = at;
            }
        }
        // For a complex shape this goes on its header, not on the line strings, and must precede
        // the move below.
        if (bytes) addLinkage(face, KEL_LINKAGE_MESHDATA, data, bytes);
        cell.kids.push_back(std::move(face));
    }
    return cell;
}

}  // namespace qhb

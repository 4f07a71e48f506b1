// Bounded little-endian access to element bytes, shared by the element,
// design and view services of the stand-in.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "quillhost/element.h"

namespace qhel {

// Fixed positions of the type-specific layouts (docs/design-file.md).
enum : uint32_t {
    // Positions are bytes from the start of the element. The gaps fix the field sizes: in the next
    // lines kCell2dMatrix 76 to kCell2dOrigin 92 leaves 16 bytes, while kArcRot 72 to kArcCentre
    // 144 leaves 72, room for nine 8-byte doubles. Moving one value without its neighbours makes
    // fields overlap.
    kLine2dEnd = 56, kLine3dEnd = 64,
    kVertCount = 40, kVertStart = 44,
    kComplexWords = 40, kComplexCount = 44,
    kCellName = 44, kCellFlags = 48, kCellLevels = 50,
    kCell2dMatrix = 76, kCell2dOrigin = 92, kCell2dEnd = 100,
    kCell3dMatrix = 84, kCell3dOrigin = 120, kCell3dEnd = 132,
    kSharedName = 48, kSharedDefEnd = 80, kSharedMatrix = 80, kSharedOrigin = 152, kSharedEnd = 164,
    kSurfKind = 48, kSurfAxis = 52, kSurfDir = 76, kSurfSweep = 100, kSurfEnd = 108,
    kComplexEnd = 48,
    kArcStart = 40, kArcSweep = 48, kArcPrimary = 56, kArcSecondary = 64, kArcRot = 72,
    kArcCentre = 144, kArcEnd = 168,
    kText2dCount = 64, kText3dCount = 80,
    kConeRot = 44, kConeC0 = 116, kConeR0 = 140, kConeC1 = 148, kConeR1 = 172, kConeEnd = 180,
    kSvView = 40, kSvFlags = 44, kSvHas = 48, kSvOrigin = 52, kSvExtent = 76, kSvRot = 100,
    kSvCamera = 172, kSvFixedEnd = 212, kSvR50 = 212, kSvName = 216, kSvEnd = 248,
    kRasFormat = 48, kRasFirst = 50, kRasSecond = 51, kRasWidth = 52, kRasHeight = 56,
    kRasFlags = 60, kRasOrigin = 64, kRasExtent = 76, kRasPixel = 84, kRasOutline = 92, kRasEnd = 140,
    kRcColumn = 40, kRcRow = 42, kRcPixels = 44, kRcBytes = 46, kRcData = 48,
    kBsOrder = 40, kBsPoles = 42, kBsData = 44,
    kBssOrderV = 42, kBssPolesU = 44, kBssPolesV = 46, kBssData = 48,
};

// A checked view of one element.
struct View {
    // Borrowed, never freed here: the element must outlive the view.
    const uint8_t *p = nullptr;
    uint32_t n = 0;  // element bytes (0: invalid)

    // An element whose size comes back as 0 leaves p null and n 0, so every bounded reader below
    // refuses instead of touching p.
    explicit View(const ElementDescr *d) {
        n = kelElement_size(d);
        if (n) p = d->el;
    }
    // The length is taken at face value, so the caller vouches that len bytes are readable.
    View(const uint8_t *bytes, uint32_t len) : p(bytes), n(len) {}
    bool ok() const { return n >= 4; }
    // Testing n >= len first keeps n - len from wrapping, and off + len is never formed, so a huge
    // offset cannot overflow into range. With n = 56, eight bytes at 48 pass (48 <= 48) and at 49
    // fail.
    bool has(uint32_t off, uint32_t len) const { return n >= len && off <= n - len; }
    bool u8(uint32_t off, uint8_t &v) const {
        if (!has(off, 1)) return false;
        v = p[off];
        return true;
    }
    // The readers go byte by byte, so odd offsets and any host byte order work. On failure v is
    // left as it was, so test the result before using it.
    bool u16(uint32_t off, uint16_t &v) const {
        if (!has(off, 2)) return false;
        v = static_cast<uint16_t>(p[off] | p[off + 1] << 8);
        return true;
    }
    bool u32(uint32_t off, uint32_t &v) const {
        if (!has(off, 4)) return false;
        // Each byte is widened before its shift; a plain byte promotes to signed int, where 0x80
        // << 24 would not fit.
        v = static_cast<uint32_t>(p[off]) | static_cast<uint32_t>(p[off + 1]) << 8 |
            static_cast<uint32_t>(p[off + 2]) << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
        return true;
    }
    bool i32(uint32_t off, int32_t &v) const {
        uint32_t u;
        if (!u32(off, u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool f64(uint32_t off, double &v) const {
        if (!has(off, 8)) return false;
        uint64_t u = 0;
        // Starts at the highest byte, so the one at off ends up lowest; the bits are then copied
        // into the double unchanged, which lets NaN and infinity through.
        for (int i = 7; i >= 0; --i) u = u << 8 | p[off + i];
        std::memcpy(&v, &u, 8);
        return true;
    }
    // Doubles that must be finite (geometry).
    bool fin(uint32_t off, double &v) const { return f64(off, v) && std::isfinite(v); }
    // The top bit of the second byte is not part of the type. Real types therefore lie in 0..127
    // and -1 can only mean a view of under four bytes.
    int32_t type() const { return ok() ? (p[1] & 0x7F) : -1; }
    // Has no bounds test of its own: call it only once ok() holds.
    uint16_t word0() const { return static_cast<uint16_t>(p[0] | p[1] << 8); }
};

// The put functions check no bounds; the caller provides room for the full width of the value.
inline void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putI32(uint8_t *p, int32_t v) { put32(p, static_cast<uint32_t>(v)); }
inline void putF64(uint8_t *p, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

inline bool isComplexHeader(int32_t type) {
    switch (type) {
    case KEL_TYPE_CELL: case KEL_TYPE_TEXT_NODE: case KEL_TYPE_COMPLEX_CHAIN:
    case KEL_TYPE_COMPLEX_SHAPE: case KEL_TYPE_SURFACE: case KEL_TYPE_SOLID:
    case KEL_TYPE_SHARED_CELL_DEF: case KEL_TYPE_RASTER_HEADER:
        return true;
    default:
        return false;
    }
}
inline bool isVertexType(int32_t type) {
    return type == KEL_TYPE_LINE_STRING || type == KEL_TYPE_SHAPE || type == KEL_TYPE_CURVE ||
           type == KEL_TYPE_CONIC || type == KEL_TYPE_POINT_STRING;
}

// Is the design three-dimensional? (tcbP dimension word, or the dimension
// of a design being loaded while a DimensionScope is open)
bool design3d();
struct DimensionScope {
    explicit DimensionScope(int32_t dimension);
    ~DimensionScope();
    void set(int32_t dimension);
    int32_t saved;
};

// Design-unit conversion that refuses values beyond int32 (no saturation).
inline bool toDesign(double v, int32_t &out) {
    // NaN compares false with both limits below, so it has to be refused here.
    if (!std::isfinite(v)) return false;
    double r = std::round(v);
    // The range is tested after rounding: 2147483647.4 becomes 2147483647 and passes, 2147483647.5
    // rounds up and is refused. The cast is undefined outside this range, and out is written only
    // on success.
    if (r > 2147483647.0 || r < -2147483648.0) return false;
    out = static_cast<int32_t>(r);
    return true;
}

// Builds an element header of `type` with `bytes` (even, >= 40) zeroed.
void initHeader(uint8_t *el, uint32_t bytes, int32_t type, int32_t level);

}  // namespace qhel

// Region operations: clears, the graded fill, scale and bias, copies between
// buffers, and scan-line transfers with the write-mode blend.
#include <cstring>

#include "internal.h"

namespace pxn {
namespace {

// Clears, fills, rescales and copies pixels of the live buffer set, and moves single scan lines in
// and out of it. The handlers are listed in kRegionOps and read their arguments from the request
// payload. The clears, the graded fill and scale and bias work on the inclusive rectangle of
// viewportClip() and return when it is empty; copies and scan lines do their own clipping against
// maxX and maxRow. Code that changes drawing or alternate colour passes each finished run to
// mirrorRow, while Z, alpha and the external buffer are not mirrored. Scan-line transfers depend
// on transferWord in the shared state, so it has to be set before they run.
void clearColour() {
    BufferSet &s = live();
    Clip c = viewportClip();
    if (!s.colour || c.empty()) return;
    uint32_t w = state().current.word;
    for (int32_t row = c.y0; row <= c.y1; ++row) {
        uint32_t *p = colourRow(s, s.colour, row);
        for (int32_t x = c.x0; x <= c.x1; ++x) p[x] = w;
        mirrorRow(c.x0, c.x1, row, p + c.x0);
    }
}

void clearZ() {
    BufferSet &s = live();
    Clip c = viewportClip();
    if (!s.z || c.empty()) return;
    float z = state().zClear;
    for (int32_t row = c.y0; row <= c.y1; ++row) {
        // Z rows lie s.width floats apart, whatever the stride of the colour buffer.
        float *p = s.z + static_cast<size_t>(row) * static_cast<size_t>(s.width);
        for (int32_t x = c.x0; x <= c.x1; ++x) p[x] = z;
    }
}

void onClearColour(rtr::Request &) { clearColour(); }
void onClearZ(rtr::Request &) { clearZ(); }
// Each half checks its own buffer, so a set without Z still gets its colour cleared.
void onClearAll(rtr::Request &) {
    clearZ();
    clearColour();
}

// The value is the top byte of the current colour word. alphaAt may return null for a pixel, which
// is then skipped.
void onClearAlpha(rtr::Request &) {
    BufferSet &s = live();
    Clip c = viewportClip();
    if (c.empty()) return;
    uint8_t a = static_cast<uint8_t>(state().current.word >> 24);
    for (int32_t row = c.y0; row <= c.y1; ++row)
        for (int32_t x = c.x0; x <= c.x1; ++x)
            if (uint8_t *p = alphaAt(s, false, x, row)) *p = a;
}

// Payload words 0 to 8 are three colours on a 0..1 scale and word 9 is the split between the two
// ramps. With 10 rows (rows = 9) and split 0.5, k is 4: rows 0 to 4 run from the first colour in
// fifths towards the second, row 5 is exactly the second colour, and row 9 is four fifths of the
// way to the third.
void onGraded(rtr::Request &r) {
    BufferSet &s = live();
    Clip c = viewportClip();
    if (!s.colour || c.empty()) return;
    float col[9];
    for (int i = 0; i < 9; ++i) col[i] = f32(r.payload[i]) * 255.f;
    float split = f32(r.payload[9]);
    // A NaN split fails the first comparison and becomes 0, so the integer conversion below gets a
    // value in 0..1.
    split = split > 0.f ? (split < 1.f ? split : 1.f) : 0.f;
    const Viewport &v = state().viewport;
    int32_t rows = v.y1 - v.y0;  // R: rows - 1
    if (rows < 0) return;
    int32_t k = static_cast<int32_t>(split * static_cast<float>(rows));
    if (k > rows) k = rows;
    for (int32_t row = c.y0; row <= c.y1; ++row) {
        // Counted from the viewport edge, not from the clipped one, so clipping hides part of the
        // gradient without shifting it.
        int32_t i = row - v.y0;
        float ch[3];
        for (int j = 0; j < 3; ++j) {
            if (i <= k)
                ch[j] = col[j] + static_cast<float>(i) * (col[3 + j] - col[j]) / static_cast<float>(k + 1);
            else  // only reached when the second part has rows: rows - k > 0
                ch[j] = col[3 + j] + static_cast<float>(i - k - 1) * (col[6 + j] - col[3 + j]) /
                                         static_cast<float>(rows - k);
        }
        // The word is built from three channels only; the old top byte is not merged in, unlike in
        // onScaleBias.
        uint32_t w = truncChannel(ch[0]) | truncChannel(ch[1]) << 8 | truncChannel(ch[2]) << 16;
        uint32_t *p = colourRow(s, s.colour, row);
        for (int32_t x = c.x0; x <= c.x1; ++x) p[x] = w;
        mirrorRow(c.x0, c.x1, row, p + c.x0);
    }
}

// Words 0 to 3 are the biases and 4 to 7 the scales, with alpha last in each group. Biases arrive
// on a 0..1 scale and are brought to 0..255, while scales are plain factors: a channel of 100 with
// scale 1.5 and bias 0.1 becomes 150 + 25.5 before channel() rounds it.
void onScaleBias(rtr::Request &r) {
    BufferSet &s = live();
    Clip c = viewportClip();
    if (!s.colour || c.empty()) return;
    float bias[4], scale[4];
    for (int i = 0; i < 4; ++i) {
        bias[i] = f32(r.payload[i]) * 255.f;
        scale[i] = f32(r.payload[4 + i]);
    }
    for (int32_t row = c.y0; row <= c.y1; ++row) {
        uint32_t *p = colourRow(s, s.colour, row);
        for (int32_t x = c.x0; x <= c.x1; ++x) {
            uint32_t w = p[x], out = w & 0xFF000000u;
            for (int k = 0; k < 3; ++k)
                out |= channel(static_cast<float>((w >> (8 * k)) & 255u) * scale[k] + bias[k]) << (8 * k);
            // Stored with its old top byte before alpha is touched, so the alpha result survives
            // even where alphaAt points into this word.
            p[x] = out;
            if (uint8_t *a = alphaAt(s, false, x, row))
                *a = static_cast<uint8_t>(channel(static_cast<float>(*a) * scale[3] + bias[3]));
        }
        mirrorRow(c.x0, c.x1, row, p + c.x0);
    }
}

// ---- Copies ---------------------------------------------------------------

enum Which { kDrawing, kAlternate, kExternal };

// May return null when the set lacks that buffer; onCopy tests both ends before it calls rowOf.
uint32_t *base(BufferSet &s, Which w) {
    return w == kDrawing ? s.colour : w == kAlternate ? s.altColour : s.external;
}
uint32_t *rowOf(BufferSet &s, Which w, int32_t row) {
    uint32_t *b = base(s, w);
    size_t stride = w == kExternal ? static_cast<size_t>(s.width) : s.colourStride;
    return b + static_cast<size_t>(row) * stride;
}

// Word 0 indexes the two tables, so case 0 copies alternate to drawing and case 3 drawing to
// external. The rectangle has the size of the viewport. Bit 0 of word 1 tells whether the position
// in word 2 moves the destination or the source; the other end stays at the viewport origin, as
// both do when fewer than three words arrive.
void onCopy(rtr::Request &r) {
    static const Which from[6] = {kAlternate, kDrawing, kExternal, kDrawing, kExternal, kAlternate};
    static const Which to[6] = {kDrawing, kAlternate, kDrawing, kExternal, kAlternate, kExternal};
    uint32_t kase = r.payload[0];
    if (kase > 5) {
        rtr::diag("PNcopy_buffer: invalid case %u\n", static_cast<unsigned>(kase));
        return;
    }
    BufferSet &s = live();
    // Cases 2 to 5 involve the external buffer. It is requested before base() is read, so the null
    // test below sees the result.
    if (kase >= 2) allocBuffers(s, kBufExternal);
    Which src = from[kase], dst = to[kase];
    if (!base(s, src) || !base(s, dst)) return;
    const Viewport &v = state().viewport;
    int32_t w = v.x1 - v.x0 + 1, h = v.y1 - v.y0 + 1;
    int32_t sx = v.x0, sy = v.y0, dx = v.x0, dy = v.y0;
    if (r.count >= 3) {
        int32_t x = lowHalf(r.payload[2]), y = highHalf(r.payload[2]);
        if (r.payload[1] & 1) {
            dx = x;
            dy = y;
        } else {
            sx = x;
            sy = y;
        }
    }
    // Offsets into the rectangle that are on the screen at both ends.
    auto range = [](int32_t n, int32_t a, int32_t b, int32_t max, int32_t &lo, int32_t &hi) {
        // For n = 100, a = -10, b = 20 and max = 79, lo becomes 10 and hi becomes 59: the source
        // covers 0..49 and the destination 30..79, both on the screen.
        lo = 0;
        if (-a > lo) lo = -a;
        if (-b > lo) lo = -b;
        hi = n - 1;
        if (max - a < hi) hi = max - a;
        if (max - b < hi) hi = max - b;
    };
    int32_t x0, x1, y0, y1;
    range(w, sx, dx, s.maxX, x0, x1);
    range(h, sy, dy, s.maxRow, y0, y1);
    if (x0 > x1 || y0 > y1) return;
    size_t n = static_cast<size_t>(x1 - x0 + 1);
    // A separate alpha plane is copied only between drawing and alternate, and only when both
    // planes exist.
    bool alphaToo = !s.virtualScreen && kase <= 1 && s.alpha && s.altAlpha;
    for (int32_t i = y0; i <= y1; ++i) {
        uint32_t *d = rowOf(s, dst, dy + i) + dx + x0;
        // memmove stays defined if the two rows overlap in memory.
        std::memmove(d, rowOf(s, src, sy + i) + sx + x0, n * 4);
        if (alphaToo) {
            uint8_t *sa = kase == 0 ? s.altAlpha : s.alpha, *da = kase == 0 ? s.alpha : s.altAlpha;
            size_t W = static_cast<size_t>(s.width);
            std::memmove(da + static_cast<size_t>(dy + i) * W + static_cast<size_t>(dx + x0),
                         sa + static_cast<size_t>(sy + i) * W + static_cast<size_t>(sx + x0), n);
        }
        if (dst != kExternal) mirrorRow(dx + x0, dx + x1, dy + i, d);
    }
}

// ---- Scan lines ---------------------------------------------------------------

void onPutScanLine(rtr::Request &r) {
    State &st = state();
    BufferSet &s = live();
    // Bit 7 of the transfer word selects the external buffer and the low seven bits give the pixel
    // format.
    bool ext = (st.transferWord & 0x80) != 0;
    uint32_t format = st.transferWord & 0x7F;
    uint32_t *buf = ext ? s.external : s.colour;
    int32_t x = lowHalf(r.payload[0]), row = highHalf(r.payload[0]);
    if (!buf || row < 0 || row > s.maxRow) return;
    const uint32_t *in = r.payload + 1;
    // Pixels left of the screen are skipped in the input too. With x = -3 and 10 pixels, skip is
    // 3, the run covers columns 0 to 6, and in[c - x] starts at in[3].
    int32_t n = r.count - 1, skip = x < 0 ? -x : 0;
    if (skip >= n) return;
    int32_t first = x + skip, last = x + n - 1;
    if (last > s.maxX) last = s.maxX;
    if (first > last) return;
    uint32_t *p = ext ? buf + static_cast<size_t>(row) * static_cast<size_t>(s.width) : colourRow(s, buf, row);
    bool words = format == 1 || format == 11 || format == 14 || format == 15;
    if (!words && format != 2) return;  // no converter for this format
    bool blend = words && st.writeMode != 0;
    for (int32_t c = first; c <= last; ++c) {
        uint32_t w = in[c - x];
        if (format == 2) {
            // Reverses the order of the upper three bytes and drops the lowest: 0x11223344 is
            // stored as 0x00332211. This path ignores the write mode.
            p[c] = (w >> 24) | ((w >> 16) & 255u) << 8 | ((w >> 8) & 255u) << 16;
            continue;
        }
        // In the external buffer alpha is the fourth byte of the pixel itself. A null pointer,
        // from no blending or no alpha at this pixel, leads to the plain store.
        uint8_t *a = blend ? (ext ? reinterpret_cast<uint8_t *>(&p[c]) + 3 : alphaAt(s, false, c, row)) : nullptr;
        if (a)
            blendInto(p[c], a, w);
        else
            p[c] = w;
    }
    if (!ext) mirrorRow(first, last, row, p + first);
}

// A reply is sent in all cases: an unknown format, a missing buffer or a start off the screen
// leaves n at 0, so the requester still gets an answer.
void onGetScanLine(rtr::Request &r) {
    State &st = state();
    BufferSet &s = live();
    uint32_t out[rtr::kCommandWords];
    uint32_t n = 0;
    int32_t x = lowHalf(r.payload[0]), row = highHalf(r.payload[0]);
    uint32_t want = r.payload[1];
    bool ext = (st.transferWord & 0x80) != 0;
    uint32_t format = st.transferWord & 0x7F;
    uint32_t *buf = ext ? s.external : s.colour;
    bool known = format == 1 || format == 2 || format == 11 || format == 15;
    if (buf && known && x >= 0 && x <= s.maxX && row >= 0 && row <= s.maxRow) {
        rtr::NodeSettings &ns = rtr::settings();
        // Mirroring is off during both cursor calls and then put back to the saved value, so an
        // early exit from this block would leave it disabled.
        bool mirroring = ns.mirroring;
        ns.mirroring = false;
        hideCursor();  // read the picture, not the overlay
        // The count is limited by the pixels left to the right edge, then by the size of out.
        uint32_t room = static_cast<uint32_t>(s.maxX - x + 1);
        n = want < room ? want : room;
        if (n > rtr::kCommandWords) n = rtr::kCommandWords;
        const uint32_t *p = ext ? buf + static_cast<size_t>(row) * static_cast<size_t>(s.width) : colourRow(s, buf, row);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t w = p[x + static_cast<int32_t>(i)];
            if (format == 2) {
                w &= 0x00FFFFFFu;
            } else if (format == 1 && !ext && !s.virtualScreen) {
                // Format 1 takes its top byte from the alpha plane, or 0 where there is none.
                uint8_t *a = alphaAt(s, false, x + static_cast<int32_t>(i), row);
                w = (w & 0x00FFFFFFu) | static_cast<uint32_t>(a ? *a : 0) << 24;
            }
            out[i] = w;
        }
        showCursor();
        ns.mirroring = mirroring;
    }
    rtr::nodeReply(0x0040, n, out);
}

// The number in each entry equals the payload words its handler reads without looking at r.count;
// onCopy, for instance, tests the count before it uses words 1 and 2. Keep the two in step when a
// handler changes.
constexpr rtr::OpcodeEntry kRegionOps[] = {
    {op::kScaleBias, onScaleBias, 8, "scale and bias"},
    {op::kCopyBuffer, onCopy, 1, "copy buffer"},
    {op::kPutScanLine, onPutScanLine, 1, "put scan line"},
    {op::kGetScanLine, onGetScanLine, 2, "get scan line"},
    {op::kClearColour, onClearColour, 0, "clear colour"},
    {op::kClearAlpha, onClearAlpha, 0, "clear alpha"},
    {op::kClearZ, onClearZ, 0, "clear Z"},
    {op::kClearAll, onClearAll, 0, "clear Z and colour"},
    {op::kGradedFill, onGraded, 10, "graded fill"},
};
static_assert(rtr::validList(kRegionOps));

}  // namespace

std::span<const rtr::OpcodeEntry> regionOps() { return kRegionOps; }

}  // namespace pxn

// Points and lines in the current colour: plain, depth-tested and
// antialiased routines, every pixel clipped to the viewport and the screen.
#include <cmath>

#include "internal.h"

namespace pxn {
namespace {

// pixel() and depth() do not check bounds, so callers must test inside() or clip their loops
// first. The colour buffer must exist, and the Z buffer too when depth is used.
struct Target {
    BufferSet &s;
    Clip clip;
    uint32_t colour;
    bool inside(int32_t x, int32_t row) const {
        return x >= clip.x0 && x <= clip.x1 && row >= clip.y0 && row <= clip.y1;
    }
    uint32_t &pixel(int32_t x, int32_t row) const { return colourRow(s, s.colour, row)[x]; }
    float &depth(int32_t x, int32_t row) const {
        // Uses the width, not colourStride, because that stride can be 0 while the Z buffer still
        // has its full height.
        return s.z[static_cast<size_t>(row) * static_cast<size_t>(s.width) + static_cast<size_t>(x)];
    }
};

// Without a Z buffer drawing falls back to the untested routines, even if the render flag is set.
bool depthOn() { return (state().renderFlags & 2) && live().z; }

// Writes the colour at (x, row), depth-tested when asked; true when written.
bool plot(const Target &t, int32_t x, int32_t row, bool depth, float z) {
    if (!t.inside(x, row)) return false;
    if (depth) {
        float &d = t.depth(x, row);
        // Smaller or equal depth wins: over a stored 0.5, both 0.5 and 0.4 are drawn and 0.6 is
        // not. Written in this form, the test also rejects a NaN.
        if (!(d >= z)) return false;
        d = z;
    }
    uint32_t &p = t.pixel(x, row);
    p = t.colour;
    mirrorPixel(x, row, &p);
    return true;
}

// Blends the current colour in with weight w. Points round, lines truncate.
void blend(const Target &t, int32_t x, int32_t row, float w, bool round) {
    if (!t.inside(x, row)) return;
    const Colour &c = state().current;
    uint32_t &p = t.pixel(x, row);
    const float col[3] = {c.r, c.g, c.b};
    // The top byte of the stored word is kept; only the three colour channels are mixed.
    uint32_t out = p & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        // A stored 100 and a colour of 200 with w = 0.25 give 125.
        float v = static_cast<float>((p >> (8 * k)) & 255u) * (1.f - w) + col[k] * w;
        uint32_t b;
        if (round) {
            b = channel(v);
        } else {
            v = v > 0.f ? v : 0.f;
            b = static_cast<uint32_t>(v < 255.f ? v : 255.f);
        }
        out |= b << (8 * k);
    }
    p = out;
    mirrorPixel(x, row, &p);
}

void point(const Target &t, float x, float y, float z, bool depth) {
    plot(t, itrunc(x + 0.5f), itrunc(y + 0.5f), depth, z);
}

// Pixel c takes (1 - e) of the coverage and c + 1 takes e, so a point at an
// integer x lands wholly on its own pixel, as the plain point does.
void smoothPoint(const Target &t, float x, float y, float z, bool depth) {
    // Just one row is painted, weighted by how close y lies to that row's centre: y = 10.75 gives
    // row 10 and o = 0.75.
    int32_t row = itrunc(y - 1.0f + 0.5f);
    int32_t c = x > 0.f ? itrunc(x) : 0;
    // For x = 5.25 pixel 5 gets 0.75 and pixel 6 gets 0.25, each then multiplied by o. The clamp
    // keeps the weights within 0 to 1 when x is negative or very large.
    float e = x - static_cast<float>(c);
    e = e > 0.f ? (e < 1.f ? e : 1.f) : 0.f;
    float o = 1.f - std::fabs(y - (static_cast<float>(row) + 0.5f));
    o = o > 0.f ? (o < 1.f ? o : 1.f) : 0.f;
    if (depth) {
        // Depth is tested and stored for pixel c alone and decides for both pixels. If c is
        // clipped, the whole point is dropped.
        if (!t.inside(c, row)) return;
        float &d = t.depth(c, row);
        if (!(d >= z)) return;
        d = z;
    }
    blend(t, c, row, (1.f - e) * o, true);
    if (e > 0.f) blend(t, c + 1, row, e * o, true);
}

void onPoint(rtr::Request &r) {
    bool depth = depthOn();
    // The opcode list guarantees only x and y, so the depth word has to be checked here.
    if (depth && r.count < 3) {
        rtr::reportUnprocessed(r);
        return;
    }
    Target tg{live(), viewportClip(), state().current.word}, *t = &tg;
    if (!tg.s.colour || tg.clip.empty()) return;
    float x = f32(r.payload[0]), y = f32(r.payload[1]), z = depth ? f32(r.payload[2]) : 0.f;
    if (state().smoothFlags & 1)
        smoothPoint(*t, x, y, z, depth);
    else
        point(*t, x, y, z, depth);
}

// Routine 0 is a steep line, 1 a flat one running right, 2 a flat one running left, and 3 a single
// point. m is the change of x per row and s the change of y per column; dzdy and dzpix are the
// depth steps per row and per column. Rows are walked upward from y1, so y1 should not exceed y2.
struct Line {
    uint32_t routine;
    float y1, y2, x1, m, x2, s, z1, dzdy, dzpix;
    float at(float y) const { return x1 + (y - y1) * m; }
};

// Clamps to 0..1 and reports through out whether that was needed. A NaN counts as out of range and
// gives 0.
float limited(float v, bool &out) {
    out = !(v >= 0.f && v <= 1.f);
    return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
}

void plainSteep(const Target &t, const Line &l, bool depth) {
    int32_t r0 = itrunc(l.y1 + 0.5f), r1 = itrunc(l.y2 + 0.5f);
    // Starting at the clip edge skips hidden rows without shifting the line, because x and z are
    // computed from the row number and not accumulated.
    for (int32_t row = r0 > t.clip.y0 ? r0 : t.clip.y0; row <= r1 && row <= t.clip.y1; ++row) {
        float z = l.z1 + static_cast<float>(row - r0) * l.dzdy;
        plot(t, itrunc(l.at(static_cast<float>(row)) + 0.5f), row, depth, z);
    }
}

void plainFlat(const Target &t, const Line &l, bool depth) {
    bool right = l.routine == 1;
    int32_t r0 = itrunc(l.y1 + 0.5f), rl = itrunc(l.y2 - 0.5f);
    // A nearly level line still gets one row: y from 10.1 to 10.3 gives r0 = 10 and rl = 9, which
    // is raised to 10.
    if (rl < r0) rl = r0;
    for (int32_t row = r0 > t.clip.y0 ? r0 : t.clip.y0; row <= rl && row <= t.clip.y1; ++row) {
        float fr = static_cast<float>(row);
        int32_t start = itrunc((row == r0 ? l.x1 : l.at(fr)) + 0.5f);
        // Each row runs to where the line meets the next row. With m = 4, x1 = 10 and y1 = 5, row
        // 5 covers 10 to 14 and row 6 starts at 14, so no gap opens between rows. The last row
        // stops at x2.
        float xe = l.at(fr + 1.f);
        if (row == rl) xe = right ? std::fmin(xe, l.x2) : std::fmax(xe, l.x2);
        int32_t end = itrunc(xe + 0.5f);
        float z = row == r0 ? l.z1 : l.z1 + (fr - l.y1) * l.dzdy;
        uint32_t *px = colourRow(t.s, t.s.colour, row);
        int32_t lo, hi;
        if (right) {
            lo = start > t.clip.x0 ? start : t.clip.x0;
            hi = end < t.clip.x1 ? end : t.clip.x1;
            // Moves the depth past the columns cut off by the clip, so the first visible pixel has
            // its proper value.
            z += static_cast<float>(lo - start) * l.dzpix;
            // z advances in the loop header so that the continue after a failed depth test cannot
            // skip the step.
            for (int32_t c = lo; c <= hi; ++c, z += l.dzpix) {
                if (depth) {
                    float &d = t.depth(c, row);
                    if (!(d >= z)) continue;
                    d = z;
                }
                px[c] = t.colour;
            }
        } else {
            hi = start < t.clip.x1 ? start : t.clip.x1;
            lo = end > t.clip.x0 ? end : t.clip.x0;
            z += static_cast<float>(start - hi) * l.dzpix;
            for (int32_t c = hi; c >= lo; --c, z += l.dzpix) {
                if (depth) {
                    float &d = t.depth(c, row);
                    if (!(d >= z)) continue;
                    d = z;
                }
                px[c] = t.colour;
            }
        }
        // Sends the whole span at once; pixels that failed the depth test go along with the colour
        // they already had.
        if (lo <= hi) mirrorRow(lo, hi, row, px + lo);
    }
}

void smoothSteep(const Target &t, const Line &l) {
    int32_t r0 = itrunc(l.y1), r1 = itrunc(l.y2 - 0.5f);
    for (int32_t row = r0 > t.clip.y0 ? r0 : t.clip.y0; row <= r1 && row <= t.clip.y1; ++row) {
        float x = l.at(static_cast<float>(row));
        int32_t c = itrunc(x + 0.5f);
        bool out;
        // The two neighbouring pixels share a total weight of 1: x = 5.25 gives c = 5 and f =
        // 0.25, so pixel 6 gets 0.75. A value out of range is logged, and drawing goes on with the
        // clamped one.
        float f = limited(static_cast<float>(c) + 0.5f - x, out);
        if (out)
            rtr::diag("%d: distance (%f) out of range 1\n\tI    y %.3f:%.3f x %.3f:%.3f slope %f step %f\n", row,
                      static_cast<double>(static_cast<float>(c) + 0.5f - x), static_cast<double>(l.y1),
                      static_cast<double>(l.y2), static_cast<double>(l.x1), static_cast<double>(l.x2),
                      static_cast<double>(l.m), static_cast<double>(l.s));
        blend(t, c, row, f, false);
        blend(t, c + 1, row, 1.f - f, false);
    }
}

void smoothFlat(const Target &t, const Line &l) {
    bool right = l.routine == 1;
    const char *tag = right ? "JPOS" : "JNEG";
    int32_t r0 = itrunc(l.y1), rl = itrunc(l.y2 - 0.5f);
    for (int32_t row = r0 > t.clip.y0 ? r0 : t.clip.y0; row <= rl && row <= t.clip.y1; ++row) {
        float fr = static_cast<float>(row);
        bool last = row == rl;
        int32_t from, to;
        if (right) {
            // Inner rows reach from the line's x one row earlier to its x one row later, so
            // neighbouring rows overlap and share the coverage of a column.
            from = itrunc((row == r0 ? l.x1 : l.at(fr - 1.f)) + 0.5f);
            to = itrunc((last ? std::fmin(l.at(fr + 1.f), l.x2) : l.at(fr + 1.f)) - 0.5f);
            if (from < t.clip.x0) from = t.clip.x0;
            if (to > t.clip.x1) to = t.clip.x1;
        } else {
            from = itrunc((row == r0 ? l.x1 : l.at(fr - 1.f)) - 0.5f);
            to = itrunc((last ? std::fmax(l.at(fr + 1.f), l.x2) : l.at(fr + 1.f)) + 0.5f);
            if (from > t.clip.x1) from = t.clip.x1;
            if (to < t.clip.x0) to = t.clip.x0;
        }
        int32_t dir = right ? 1 : -1;
        for (int32_t c = from; right ? c <= to : c >= to; c += dir) {
            // Vertical distance from the line at the column's centre. With y1 = 10, x1 = 0 and s =
            // 0.25, column 1 has the line at 10.375: row 10 gets weight 0.625 and row 11 gets
            // 0.375. Computing it afresh for each column means clipping needs no correction.
            float dist = fr - (l.y1 + (static_cast<float>(c) + 0.5f - l.x1) * l.s);
            bool out;
            float d = limited(std::fabs(dist), out);
            if (out) {
                if (last)
                    rtr::diag("%d: %s distance (%f) out of range 2\n\t%s y %.3f:%.3f x %.3f:%.3f slope %f step %f\n",
                              row, tag, static_cast<double>(dist), tag, static_cast<double>(l.y1),
                              static_cast<double>(l.y2), static_cast<double>(l.x1), static_cast<double>(l.x2),
                              static_cast<double>(l.m), static_cast<double>(l.s));
                else
                    rtr::diag("%d: %s distance (%f) out of range 1\n\t%s y %.3f:%.3f x %.3f:%.3f slope %f step %f\n",
                              row, tag, static_cast<double>(dist), tag, static_cast<double>(l.y1),
                              static_cast<double>(l.y2), static_cast<double>(l.x1), static_cast<double>(l.x2),
                              static_cast<double>(l.m), static_cast<double>(l.s));
            }
            blend(t, c, row, 1.f - d, false);
        }
    }
}

void onLine(rtr::Request &r) {
    Line l{};
    l.routine = r.payload[0];
    // Must precede the lookup in need, which has only four columns.
    if (l.routine > 3) {
        rtr::diag("PNline: invalid routine %u\n", static_cast<unsigned>(l.routine));
        return;
    }
    bool depth = depthOn();
    // Least word counts by routine, without and with depth. The opcode list promises only four
    // words, and a flat line with depth reads up to word 9.
    static const uint16_t need[2][4] = {{5, 7, 7, 4}, {9, 10, 10, 8}};
    if (r.count < need[depth ? 1 : 0][l.routine]) {
        rtr::reportUnprocessed(r);
        return;
    }
    Target tg{live(), viewportClip(), state().current.word}, *t = &tg;
    if (!tg.s.colour || tg.clip.empty()) return;
    // Words that were not sent read as 0. A plain steep line may have just five, leaving x2 and s
    // at 0, which plainSteep() does not use.
    auto w = [&](uint32_t i) { return i < r.count ? f32(r.payload[i]) : 0.f; };
    l.y1 = w(1);
    l.y2 = w(2);
    l.x1 = w(3);
    l.m = w(4);
    l.x2 = w(5);
    l.s = w(6);
    l.z1 = w(7);
    l.dzdy = w(8);
    l.dzpix = w(9);
    bool smooth = (state().smoothFlags & 2) != 0;
    // Comes before the smooth test, so a line reduced to a point is drawn plain even when
    // antialiasing is on.
    if (l.routine == 3) {
        point(*t, l.x1, l.y1, l.z1, depth);
        return;
    }
    if (smooth) {
        if (depth) return;  // the antialiased depth-tested table draws only points
        if (l.routine == 0)
            smoothSteep(*t, l);
        else
            smoothFlat(*t, l);
        return;
    }
    if (l.routine == 0)
        plainSteep(*t, l, depth);
    else
        plainFlat(*t, l, depth);
}


constexpr rtr::OpcodeEntry kPrimitiveOps[] = {
    {op::kPoint, onPoint, 2, "point"},
    {op::kLine, onLine, 4, "line"},
};
static_assert(rtr::validList(kPrimitiveOps));

}  // namespace

std::span<const rtr::OpcodeEntry> primitiveOps() { return kPrimitiveOps; }

}  // namespace pxn

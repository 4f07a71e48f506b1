// The host's windows and the screens' frame buffers: every drawing call
// lands in the frame buffer of the window's screen, clipped, and is logged.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"
#include "internal.h"
#include "screens_internal.h"

namespace {

constexpr int32_t kOthers = 8;                        // windows that are not views
// Slots 0 to KEL_MAX_VIEWS - 1 are the views, so a view's slot is also its view number; the slots
// after them are handed out by qhWindow_create.
constexpr int32_t kSlots = KEL_MAX_VIEWS + kOthers;  // registry slots
constexpr int32_t kLogSize = 4096;
// Used as a limit on inclusive rectangles: validRect tests x1 - x0 < kMaxSide, so a side may be
// exactly kMaxSide pixels long.
constexpr int64_t kMaxSide = KEL_MAX_DRAW_SIDE;

// ---- Frame buffers ----------------------------------------------------------

struct FrameBuffer {
    // The size is valid before any pixels exist: qhScreen_setSize may change it on an unmade
    // buffer, and frameBuffer() allocates by it later.
    int32_t width = 1280, height = 1024;  // size asked for
    bool indexed = false;
    bool allocated = false;
    std::vector<uint8_t> px;  // 1 or 3 bytes per pixel, rows top to bottom
    int32_t bpp() const { return indexed ? 1 : 3; }
};

FrameBuffer g_fb[KEL_MAX_SCREENS];

// The buffer of a screen, (re)made when first used or when its kind changed.
FrameBuffer &frameBuffer(int32_t screen) {
    FrameBuffer &f = g_fb[screen];
    bool indexed = qhs::screenDepth(screen) <= 8;
    if (!f.allocated || f.indexed != indexed) {
        // Must be set before the assign below, because bpp() reads it: 1280 x 1024 takes 1310720
        // bytes indexed and 3932160 as RGB. A change of kind blanks the screen, since the old
        // bytes mean nothing in the other layout.
        f.indexed = indexed;
        f.px.assign(static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * f.bpp(), 0);
        f.allocated = true;
    }
    return f;
}

// Nearest palette entry (squared distance, first of equals), cached per colour.
struct NearestCache {
    uint64_t generation = 0;
    int32_t screen = -1;
    // The extra bit 24 tells a cached black (0x1000000) from an empty slot (0).
    std::vector<uint32_t> keys;  // colour | 1 << 24 when valid
    std::vector<uint16_t> values;
};
// One cache per screen, because the answer depends on that screen's palette.
NearestCache g_nearest[KEL_MAX_SCREENS];

// Linear search. The largest distance is 3 * 255 * 255 = 195075, so the sum fits an int32_t. The
// strict comparison keeps the lowest index among equals, and an empty palette gives 0.
int32_t nearestSlow(const qhs::Palette &p, int32_t r, int32_t g, int32_t b) {
    int32_t best = 0, bestD = INT32_MAX;
    for (int32_t i = 0; i < p.count; ++i) {
        int32_t dr = p.rgb[3 * i] - r, dg = p.rgb[3 * i + 1] - g, db = p.rgb[3 * i + 2] - b;
        int32_t d = dr * dr + dg * dg + db * db;
        if (d < bestD) best = i, bestD = d;
        if (d == 0) break;
    }
    return best;
}

// Direct-mapped cache in front of nearestSlow: each colour has one possible slot, and a colour
// that hashes to an occupied slot simply replaces what was there.
int32_t nearest(int32_t screen, uint8_t r, uint8_t g, uint8_t b) {
    NearestCache &c = g_nearest[screen];
    // When the generation number differs the whole cache is dropped, as any entry may now point at
    // the wrong palette index.
    if (c.generation != qhs::colourGeneration() || c.keys.empty()) {
        c.generation = qhs::colourGeneration();
        c.keys.assign(1 << 16, 0);
        c.values.assign(1 << 16, 0);
    }
    uint32_t colour = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
    // Folds the 24 colour bits into 16. Without the shifts blue would not count at all: colour
    // 0x010000 goes to slot 0x20 here, instead of sharing slot 0 with black.
    uint32_t slot = (colour ^ (colour >> 11) ^ (colour >> 17)) & 0xFFFF;
    // Many colours share a slot, so the full colour is compared and not just the slot number.
    if (c.keys[slot] == (colour | 1u << 24)) return c.values[slot];
    int32_t v = nearestSlow(qhs::screenPalette(screen), r, g, b);
    c.keys[slot] = colour | 1u << 24;
    c.values[slot] = static_cast<uint16_t>(v);
    return v;
}

// ---- Windows ----------------------------------------------------------------

struct Registry {
    // A fixed array, so a window's address stays the same for the whole run. slotOf() relies on
    // that to turn a caller's pointer back into a slot.
    KelWindow windows[kSlots];
    bool used[kSlots] = {};  // others: slot taken
    int64_t calls[kSlots] = {};
    // The function name is kept as a pointer and not copied, so callers of logCall must pass a
    // string that outlives the log; those here pass literals.
    struct Log {
        const char *function;
        void *window;
        KelRect rect;
    } log[kLogSize];
    // Keeps counting past kLogSize. The remainder picks the ring position, and the readers work
    // out from the total which entry is the oldest.
    int64_t logged = 0;  // entries ever written
    bool transparentDrawing = true;
    bool emptyCapture = false;
    // A negative stopAfter means drawing is never told to stop.
    int64_t stopAfter = -1, stopCalls = 0;
    Registry() { reset(); }
    void reset();
};

// Built on first use, so it is ready even if another file's static initialisation calls in here.
Registry &reg() {
    static Registry r;
    return r;
}

void refreshColourMap(KelWindow &w) {
    // nearest() indexes its caches by screen, so the number is forced into range even for a window
    // that is not open.
    int32_t screen = std::clamp(w.screen, 0, KEL_MAX_SCREENS - 1);
    for (int32_t i = 0; i < KEL_COLORMAP_SIZE; ++i) {
        const uint8_t *c = qhs::designColour(i);
        w.colorMap[i] = nearest(screen, c[0], c[1], c[2]);
    }
}

// Brings a record to its closed state. The colour map is left all zero, so whoever puts the slot
// to use must call refreshColourMap afterwards.
void initWindow(KelWindow &w, int32_t view, int32_t slot) {
    std::memset(&w, 0, sizeof w);
    w.view = view;
    // Edges are inclusive, so x1 < x0 is how an empty rectangle is written; {0, 0, 0, 0} would be
    // one pixel.
    w.content = {0, 0, -1, -1};
    // Made-up handles, distinct per slot and not zero: slot 2 gets 0x10002 and 0x20002. The
    // off-screen handle stays 0 until qhWindow_setHandles provides one.
    w.nativeWindow = 0x10000 + slot;
    w.deviceContext = 0x20000 + slot;
    w.lineColor = 0;
    // Identity matrix; left at the zeros of the memset, update_scaleFunction would send every
    // point to the origin.
    for (int i = 0; i < 3; ++i) w.designToLocal.form3d[i][i] = 1.0;
    w.viewScale = 1.0;
    if (view >= 0) std::snprintf(w.title, sizeof w.title, "View %d", view + 1);
}

void Registry::reset() {
    for (int32_t i = 0; i < kSlots; ++i) {
        initWindow(windows[i], i < KEL_MAX_VIEWS ? i : -1, i);
        // View slots count as used from the start, open or not, which lets callers set up a view's
        // record before it is opened. The other slots start free.
        used[i] = i < KEL_MAX_VIEWS;
        calls[i] = 0;
    }
    logged = 0;
    transparentDrawing = true;
    emptyCapture = false;
    stopAfter = -1;
    stopCalls = 0;
}

// Slot of a window the host made, or -1.
int32_t slotOf(const void *window) {
    if (!window) return -1;
    Registry &r = reg();
    const KelWindow *w = static_cast<const KelWindow *>(window);
    // The address is only compared, never read through, so a pointer from elsewhere is turned away
    // without touching its memory.
    if (w < r.windows || w >= r.windows + kSlots) return -1;
    int32_t slot = static_cast<int32_t>(w - r.windows);
    return r.used[slot] ? slot : -1;
}

// Accepts closed windows too, for the calls that only read or change the record. Calls that draw
// go through openWindow instead.
KelWindow *known(void *window) {
    int32_t s = slotOf(window);
    return s < 0 ? nullptr : &reg().windows[s];
}

// Besides being open, the window must have a screen in range, so callers may index the per-screen
// arrays with w->screen without checking again.
KelWindow *openWindow(void *window) {
    KelWindow *w = known(window);
    return w && w->open && w->screen >= 0 && w->screen < KEL_MAX_SCREENS ? w : nullptr;
}

// A drawing target: a view number 0..7 or a window.
KelWindow *target(intptr_t t) {
    // Small numbers are taken as views before the value is treated as a pointer; view 3 means the
    // window in slot 3.
    if (t >= 0 && t < KEL_MAX_VIEWS) return openWindow(&reg().windows[t]);
    return openWindow(reinterpret_cast<void *>(t));
}

// Called before clipping, so a call that ends up drawing nothing still appears in the log and in
// the window's count.
void logCall(const char *function, void *window, const KelRect &rect) {
    Registry &r = reg();
    // The log is a ring: entry number 4096 goes back to index 0 and overwrites the oldest.
    r.log[r.logged % kLogSize] = {function, window, rect};
    ++r.logged;
    int32_t s = slotOf(window);
    if (s >= 0) ++r.calls[s];
}

// Cuts a down to its overlap with b. Edges are inclusive, so 0..9 and 9..20 share column 9. When
// there is no overlap a is still changed and left inverted, so callers must not use it as a normal
// rectangle.
bool intersect(KelRect &a, const KelRect &b) {
    a.x0 = std::max(a.x0, b.x0);
    a.y0 = std::max(a.y0, b.y0);
    a.x1 = std::min(a.x1, b.x1);
    a.y1 = std::min(a.y1, b.y1);
    return a.x0 <= a.x1 && a.y0 <= a.y1;
}

// Where a window may draw, in local pixels; false when nowhere.
bool drawable(const KelWindow &w, KelRect &out) {
    const FrameBuffer &f = g_fb[w.screen];
    // The content area, the clip and the clip override are applied one after another, so each can
    // only narrow the result; the override does not widen what the clip allows.
    out = w.content;
    if (w.clip.hasRect && !intersect(out, w.clip.rect)) return false;
    if (w.clipOverride.hasRect && !intersect(out, w.clipOverride.rect)) return false;
    // The buffer's edges seen from the window. With originX 100 and a width of 1280, bx0 is -100
    // and bx1 is 1179. The sums are done in 64 bits because an extreme origin would overflow 32.
    int64_t bx0 = -int64_t(w.originX), by0 = -int64_t(w.originY);
    int64_t bx1 = bx0 + f.width - 1, by1 = by0 + f.height - 1;
    KelRect buf = {static_cast<int32_t>(std::clamp<int64_t>(bx0, INT32_MIN, INT32_MAX)),
                   static_cast<int32_t>(std::clamp<int64_t>(by0, INT32_MIN, INT32_MAX)),
                   static_cast<int32_t>(std::clamp<int64_t>(bx1, INT32_MIN, INT32_MAX)),
                   static_cast<int32_t>(std::clamp<int64_t>(by1, INT32_MIN, INT32_MAX))};
    return intersect(out, buf);
}

// The differences are taken in 64 bits, since x1 - x0 can overflow an int32_t for rectangles far
// to both sides of zero.
bool validRect(const KelRect *r) {
    return r && r->x0 <= r->x1 && r->y0 <= r->y1 && int64_t(r->x1) - r->x0 < kMaxSide &&
           int64_t(r->y1) - r->y0 < kMaxSide;
}

// Writes into one window's frame buffer; only for pixels inside `clip`.
struct Painter {
    KelWindow &w;
    FrameBuffer &f;
    KelRect clip;
    qhs::Palette pal;
    // False when nothing can be drawn; clip must not be used then.
    bool ok;
    // frameBuffer() runs in the initialiser list, so the pixels exist and match the screen's
    // present depth before anything calls at().
    explicit Painter(KelWindow &win)
        : w(win), f(frameBuffer(win.screen)), pal(qhs::screenPalette(win.screen)) {
        ok = drawable(w, clip);
    }
    // Takes 64-bit coordinates so that a thick pen near the end of the 32-bit range does not wrap
    // round into the clip.
    bool inside(int64_t x, int64_t y) const {
        return x >= clip.x0 && x <= clip.x1 && y >= clip.y0 && y <= clip.y1;
    }
    // The position must be inside clip, as nothing is checked here. With the origin at (100, 50)
    // and an RGB buffer 1280 wide, local (0, 0) is byte (50 * 1280 + 100) * 3 = 192300.
    uint8_t *at(int64_t x, int64_t y) {
        size_t sx = static_cast<size_t>(x + w.originX), sy = static_cast<size_t>(y + w.originY);
        return &f.px[(sy * static_cast<size_t>(f.width) + sx) * static_cast<size_t>(f.bpp())];
    }
    // Only the low 24 bits of a draw value count. On an indexed screen it must also fit in the one
    // byte a pixel has, however long the palette is.
    bool validValue(int32_t value) const {
        int32_t v = value & 0xFFFFFF;
        return v < pal.count && (!f.indexed || v < 256);
    }
    // Caller checked inside() and validValue().
    void value(int64_t x, int64_t y, int32_t value) {
        int32_t v = value & 0xFFFFFF;
        uint8_t *d = at(x, y);
        if (f.indexed) {
            *d = static_cast<uint8_t>(v);
        } else {
            std::memcpy(d, pal.rgb + 3 * v, 3);
        }
    }
    // On an indexed screen the colour becomes the nearest palette entry; otherwise it is stored as
    // given.
    void rgb(int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t *d = at(x, y);
        if (f.indexed) {
            *d = static_cast<uint8_t>(nearest(w.screen, r, g, b));
        } else {
            d[0] = r, d[1] = g, d[2] = b;
        }
    }
};

// RGB of a frame buffer pixel (screen coordinates inside the buffer).
uint32_t pixelRGB(int32_t screen, const FrameBuffer &f, int64_t sx, int64_t sy) {
    const uint8_t *d = &f.px[(static_cast<size_t>(sy) * static_cast<size_t>(f.width) +
                              static_cast<size_t>(sx)) * static_cast<size_t>(f.bpp())];
    if (!f.indexed) return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16;
    qhs::Palette p = qhs::screenPalette(screen);
    // A stored index can lie past the end of the palette; it reads as black instead of reading
    // beyond the table.
    if (*d >= p.count) return 0;
    const uint8_t *c = p.rgb + 3 * *d;
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
}

// Writes `rect` (screen pixels) as binary PPM, pixels beyond the buffer black.
int32_t writePPM(int32_t screen, const KelRect &rect, const char *path) {
    if (!path || !validRect(&rect)) return -1;
    // Makes the buffer if the screen has not been drawn on yet, so saving an unused screen gives a
    // black picture.
    FrameBuffer &f = frameBuffer(screen);
    int64_t w = int64_t(rect.x1) - rect.x0 + 1, h = int64_t(rect.y1) - rect.y0 + 1;
    // The picture is written under a temporary name and renamed at the end, so a failed write does
    // not leave a half-finished file at the path.
    std::string tmp = std::string(path) + ".tmp";
    FILE *out = std::fopen(tmp.c_str(), "wb");
    if (!out) return -1;
    bool ok = std::fprintf(out, "P6\n%lld %lld\n255\n", static_cast<long long>(w),
                           static_cast<long long>(h)) > 0;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int64_t y = 0; ok && y < h; ++y) {
        // Computed in 64 bits; the rectangle may reach past the buffer on any side, and the test
        // below turns those pixels black.
        int64_t sy = rect.y0 + y;
        for (int64_t x = 0; x < w; ++x) {
            int64_t sx = rect.x0 + x;
            uint32_t p = 0;
            if (sx >= 0 && sy >= 0 && sx < f.width && sy < f.height) p = pixelRGB(screen, f, sx, sy);
            row[3 * x] = uint8_t(p), row[3 * x + 1] = uint8_t(p >> 8), row[3 * x + 2] = uint8_t(p >> 16);
        }
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    // The close comes first in the expression so that it happens even after a failed write. Its
    // result matters because buffered data may only reach the disk here.
    ok = (std::fclose(out) == 0) && ok;
    if (ok && std::rename(tmp.c_str(), path) != 0) ok = false;
    if (!ok) std::remove(tmp.c_str());
    return ok ? 0 : -1;
}

// Content area of a window in screen pixels.
KelRect screenRect(const KelWindow &w) {
    return {w.originX + w.content.x0, w.originY + w.content.y0, w.originX + w.content.x1,
            w.originY + w.content.y1};
}

int32_t backgroundValue(const KelWindow &w) {
    return nearest(w.screen, w.background.red, w.background.green, w.background.blue);
}

// Clears a window's content (the frame buffer under it) to draw value 0 /
// black; used when the host opens a window.
void clearContent(KelWindow &w) {
    Painter p(w);
    if (!p.ok) return;
    // Row by row, since the window's rows are separated by the rest of the screen's width.
    for (int64_t y = p.clip.y0; y <= p.clip.y1; ++y)
        std::memset(p.at(p.clip.x0, y), 0, static_cast<size_t>(p.clip.x1 - p.clip.x0 + 1) * p.f.bpp());
}

// ---- Lines ---------------------------------------------------------------------

const uint16_t kStylePatterns[8] = {0xFFFF, 0x3333, 0x00FF, 0x0FFF, 0x33FF, 0x03FF, 0x333F, 0x0F3F};

// Draws connected segments with one width and dash pattern. The value must already have passed
// Painter::validValue, because the pixel writes do not check it.
struct Pen {
    Painter &p;
    int32_t value;
    // The pen is a square of weight + 1 pixels a side, so 0 is a one-pixel line.
    int32_t weight;
    uint16_t pattern;
    // Position in the dash pattern. It carries over from one segment to the next, so dashes run on
    // round the corners of a line string.
    uint32_t step = 0;
    void dot(int64_t x, int64_t y) {
        // Weight 3 covers x - 1 to x + 2, four pixels; an even weight is centred on x.
        int64_t x0 = x - weight / 2, y0 = y - weight / 2;
        for (int64_t yy = y0; yy <= y0 + weight; ++yy)
            for (int64_t xx = x0; xx <= x0 + weight; ++xx)
                if (p.inside(xx, yy)) p.value(xx, yy, value);
    }
    void plot(int64_t x, int64_t y) {
        // The pattern is read from its lowest bit and repeats every 16 steps: 0x3333 gives two
        // dots on, two off. The step advances for gaps as well, or the pattern would stall at its
        // first zero bit.
        if (pattern & (1u << (step++ & 15))) dot(x, y);
    }
    // Bresenham from a to b, both ends.
    void segment(int64_t ax, int64_t ay, int64_t bx, int64_t by) {
        int64_t span = std::max(std::llabs(bx - ax), std::llabs(by - ay));
        // Beyond a few times the clip's extent, cut first: a call never walks
        // much more than the pixels it could draw.
        const int64_t extent = std::max(int64_t(p.clip.x1) - p.clip.x0, int64_t(p.clip.y1) - p.clip.y0);
        // For a clip 1280 wide and a pen of weight 0 this is 4 * (1279 + 2) = 5124 steps. Shorter
        // segments are walked whole, which keeps their exact pixels.
        const int64_t limit = std::max<int64_t>(4 * (extent + weight + 2), 4096);
        if (span > limit) {
            // Liang-Barsky against the clip grown by the pen.
            double x0 = double(ax), y0 = double(ay), dx = double(bx - ax), dy = double(by - ay);
            // The visible part of the segment runs from t0 to t1, as fractions of its length. It
            // starts as the whole segment and each edge of the clip can only shorten it.
            double t0 = 0, t1 = 1;
            // The margin keeps a segment whose centre line is just outside the clip but whose pen
            // still reaches into it.
            double lo[2] = {double(p.clip.x0) - weight - 1, double(p.clip.y0) - weight - 1};
            double hi[2] = {double(p.clip.x1) + weight + 1, double(p.clip.y1) + weight + 1};
            double pq[4][2] = {{-dx, x0 - lo[0]}, {dx, hi[0] - x0}, {-dy, y0 - lo[1]}, {dy, hi[1] - y0}};
            for (auto &e : pq) {
                // The segment runs parallel to this edge, so there is no crossing to compute: it
                // is either wholly outside or not limited by this edge.
                if (e[0] == 0) {
                    if (e[1] < 0) return;
                } else {
                    double t = e[1] / e[0];
                    // A negative e[0] means the segment enters across this edge, which moves the
                    // start up; a positive one means it leaves, which moves the end back.
                    if (e[0] < 0) t0 = std::max(t0, t);
                    else t1 = std::min(t1, t);
                }
            }
            if (t0 > t1) return;
            // Counts the steps cut off in front, so the dashes appear where the full walk would
            // have put them: a quarter of 8004 steps moves the pattern on by 2001, that is by 1
            // within its 16.
            step += static_cast<uint32_t>(static_cast<int64_t>(t0 * double(span)));
            int64_t nax = std::llround(x0 + t0 * dx), nay = std::llround(y0 + t0 * dy);
            int64_t nbx = std::llround(x0 + t1 * dx), nby = std::llround(y0 + t1 * dy);
            ax = nax, ay = nay, bx = nbx, by = nby;
        }
        // dy is kept negative so one error term serves all directions. From (0, 0) to (3, 1) dx is
        // 3, dy is -1 and err starts at 2; the walk visits (0, 0), (1, 0), (2, 1) and (3, 1).
        int64_t dx = std::llabs(bx - ax), dy = -std::llabs(by - ay);
        int64_t sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1, err = dx + dy;
        // The clip is a rectangle, so when both ends are inside, every pixel between them is too,
        // and the test per pixel can be left out.
        if (weight == 0 && pattern == 0xFFFF && p.inside(ax, ay) && p.inside(bx, by)) {
            // Solid one-pixel segment inside the clip: step through the buffer.
            uint8_t px[3];
            int32_t v = value & 0xFFFFFF;
            const size_t bpp = static_cast<size_t>(p.f.bpp());
            if (p.f.indexed) px[0] = static_cast<uint8_t>(v);
            else std::memcpy(px, p.pal.rgb + 3 * v, 3);
            uint8_t *d = p.at(ax, ay);
            // Signed steps, because a line going left or up moves backwards through the buffer.
            const ptrdiff_t stepX = sx * ptrdiff_t(bpp), stepY = sy * ptrdiff_t(p.f.width) * ptrdiff_t(bpp);
            for (;;) {
                std::memcpy(d, px, bpp);
                // Tested after the write and before the move, so the last pixel is drawn and a
                // segment of no length gives one dot.
                if (ax == bx && ay == by) break;
                int64_t e2 = 2 * err;
                // The pointer must move together with ax and ay. Both this line and the next can
                // apply in one round, which is a diagonal step.
                if (e2 >= dy) err += dy, ax += sx, d += stepX;
                if (e2 <= dx) err += dx, ay += sy, d += stepY;
            }
            // Advances the pattern by the number of pixels drawn, as plot() would have done: 4 for
            // a segment from (0, 0) to (3, 1).
            step += static_cast<uint32_t>(std::max(dx, -dy) + 1);
            return;
        }
        for (;;) {
            plot(ax, ay);
            if (ax == bx && ay == by) break;
            int64_t e2 = 2 * err;
            if (e2 >= dy) err += dy, ax += sx;
            if (e2 <= dx) err += dx, ay += sy;
        }
    }
};

// Style 0 is solid whatever lineValue holds. For other styles the low 16 bits of lineValue are the
// pattern if not zero, and otherwise the style picks from the table, with style 9 treated as 7.
uint16_t patternOf(const KelWindow &w) {
    if (w.lineStyle == 0) return 0xFFFF;
    if (w.lineValue & 0xFFFF) return static_cast<uint16_t>(w.lineValue & 0xFFFF);
    return kStylePatterns[std::clamp(w.lineStyle, 1, 7)];
}

// Shared by line strings and points. Mode 0 draws in the window's line colour and mode 1 in its
// background colour, which erases. Bad arguments or an unusable colour give -1; a line that is
// wholly clipped away is a success.
int32_t drawLines(const char *fn, void *window, const KelIPoint *points, int32_t count, int32_t mode) {
    KelWindow *w = openWindow(window);
    if (!w || !points || count < 1 || count > (1 << 20) || (mode != 0 && mode != 1)) return -1;
    // The logged box bounds the points alone; the pen's width is not included.
    KelRect box = {points[0].x, points[0].y, points[0].x, points[0].y};
    for (int32_t i = 1; i < count; ++i) {
        box.x0 = std::min(box.x0, points[i].x), box.y0 = std::min(box.y0, points[i].y);
        box.x1 = std::max(box.x1, points[i].x), box.y1 = std::max(box.y1, points[i].y);
    }
    logCall(fn, window, box);
    Painter p(*w);
    int32_t value = mode == 1 ? backgroundValue(*w) : w->lineColor;
    // Has to come before the pen is used, as value() and the fast path in segment() look up the
    // palette without checking.
    if (!p.validValue(value)) return -1;
    if (!p.ok) return 0;
    Pen pen{p, value, std::clamp(w->lineWeight, 0, 31), patternOf(*w)};
    // A single point still uses bit 0 of the pattern, which is set in all the built-in styles.
    if (count == 1) pen.plot(points[0].x, points[0].y);
    for (int32_t i = 1; i < count; ++i)
        pen.segment(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
    return 0;
}

}  // namespace

namespace qhs {
// Covers closed views as well, so their maps are right whenever they are read. Free slots are
// skipped, since qhWindow_create fills the map itself.
void refreshColourMaps() {
    Registry &r = reg();
    for (int32_t i = 0; i < kSlots; ++i)
        if (r.used[i]) refreshColourMap(r.windows[i]);
}
}  // namespace qhs

extern "C" {

int32_t viewCtrlState[KEL_MAX_VIEWS + 2];

// ---- Drawing ---------------------------------------------------------------------

int32_t kelWindow_rasterDataDraw(void *window, const KelRect *rect, const uint8_t *data,
                                 int32_t stride, intptr_t, intptr_t, intptr_t, intptr_t) {
    KelWindow *w = openWindow(window);
    if (!w || !validRect(rect) || !data) return -1;
    int64_t width = int64_t(rect->x1) - rect->x0 + 1;
    // A stride of 0 means rows packed without a gap.
    if (stride == 0) stride = static_cast<int32_t>(width);
    if (stride < width) return -1;
    logCall("kelWindow_rasterDataDraw", window, *rect);
    Painter p(*w);
    KelRect vis = *rect;
    if (!p.ok || !intersect(vis, p.clip)) return 0;
    // At least 1, since intersect() found an overlap; the loops below that treat the last pixel
    // apart depend on it.
    const size_t n = static_cast<size_t>(vis.x1 - vis.x0 + 1);
    // A full palette on an RGB screen: every byte maps, so colours go out as
    // overlapping 4-byte stores (the next pixel overwrites the spare byte).
    const bool wide = !p.f.indexed && p.pal.count >= 256;
    uint32_t lut[256];
    if (wide)
        for (int32_t i = 0; i < 256; ++i) {
            // Built as bytes and copied, so the colours keep their order in memory on any machine.
            const uint8_t c[4] = {p.pal.rgb[3 * i], p.pal.rgb[3 * i + 1], p.pal.rgb[3 * i + 2], 0};
            std::memcpy(&lut[i], c, 4);
        }
    for (int64_t y = vis.y0; y <= vis.y1; ++y) {
        // Skips the clipped part of the source: with rect->x0 at -5 and the clip starting at 0,
        // the first byte used is the sixth of its row.
        const uint8_t *row = data + (y - rect->y0) * int64_t(stride) + (vis.x0 - rect->x0);
        uint8_t *d = p.at(vis.x0, y);
        if (p.f.indexed && p.pal.count >= 256) {
            std::memcpy(d, row, n);  // every byte is a palette index
        } else if (wide) {
            // Stops one pixel early, and the last is written with three bytes. A 4-byte store
            // there would damage the pixel to the right of the rectangle or run past the buffer.
            for (size_t i = 0; i + 1 < n; ++i) std::memcpy(d + 3 * i, &lut[row[i]], 4);
            std::memcpy(d + 3 * (n - 1), p.pal.rgb + 3 * row[n - 1], 3);
        } else if (!p.f.indexed) {
            // Bytes without a palette entry leave the pixel under them as it was.
            for (size_t i = 0; i < n; ++i)
                if (row[i] < p.pal.count) std::memcpy(d + 3 * i, p.pal.rgb + 3 * row[i], 3);
        } else {
            for (size_t i = 0; i < n; ++i)
                if (row[i] < p.pal.count) d[i] = row[i];
        }
    }
    return 0;
}

int32_t win32Intface_transparentRasterDataDraw(void *window, const KelRect *rect,
                                               const uint8_t *data, int32_t stride, intptr_t,
                                               intptr_t, intptr_t, intptr_t, int32_t transparent) {
    // Answers 1, neither success nor error, when the transparent call is switched off or bit 24 is
    // clear. Nothing is checked, logged or drawn in that case.
    if (!reg().transparentDrawing || !(transparent & (1 << 24))) return 1;
    KelWindow *w = openWindow(window);
    if (!w || !validRect(rect) || !data) return -1;
    int64_t width = int64_t(rect->x1) - rect->x0 + 1;
    if (stride == 0) stride = static_cast<int32_t>(width);
    if (stride < width) return -1;
    logCall("win32Intface_transparentRasterDataDraw", window, *rect);
    Painter p(*w);
    KelRect vis = *rect;
    if (!p.ok || !intersect(vis, p.clip)) return 0;
    // The low byte is the value to leave out: 0x010000FF has bit 24 set and makes 255 transparent.
    uint8_t key = static_cast<uint8_t>(transparent);
    for (int64_t y = vis.y0; y <= vis.y1; ++y) {
        const uint8_t *row = data + (y - rect->y0) * int64_t(stride);
        for (int64_t x = vis.x0; x <= vis.x1; ++x) {
            uint8_t v = row[x - rect->x0];
            if (v != key && p.validValue(v)) p.value(x, y, v);
        }
    }
    return 0;
}

// Layout 0 holds each row as all its reds, then all greens, then all blues; layout 1 is three
// bytes per pixel; layout 2 is four, with the last ignored.
int32_t kelWindow_rgbDataDraw(void *window, const KelRect *rect, const uint8_t *rgb, int32_t stride,
                              int32_t layout, intptr_t) {
    KelWindow *w = openWindow(window);
    if (!w || !validRect(rect) || !rgb || layout < 0 || layout > 2) return -1;
    int64_t width = int64_t(rect->x1) - rect->x0 + 1;
    // The bytes one row needs: 10 pixels take 30 in layouts 0 and 1, and 40 in layout 2.
    int64_t natural = width * (layout == 2 ? 4 : 3);
    if (stride == 0) stride = static_cast<int32_t>(natural);
    if (stride < natural) return -1;
    logCall("kelWindow_rgbDataDraw", window, *rect);
    Painter p(*w);
    KelRect vis = *rect;
    if (!p.ok || !intersect(vis, p.clip)) return 0;
    for (int64_t y = vis.y0; y <= vis.y1; ++y) {
        const uint8_t *row = rgb + (y - rect->y0) * int64_t(stride);
        if (!p.f.indexed) {
            // RGB screens take the colours as they are.
            uint8_t *d = p.at(vis.x0, y);
            int64_t i0 = vis.x0 - rect->x0, n = vis.x1 - vis.x0 + 1;
            if (layout == 1) {
                std::memcpy(d, row + 3 * i0, static_cast<size_t>(3 * n));
            } else if (layout == 0) {
                // The colour planes are a full source width apart, not the visible width, so
                // clipping must not change these offsets.
                for (int64_t i = 0; i < n; ++i, d += 3)
                    d[0] = row[i0 + i], d[1] = row[width + i0 + i], d[2] = row[2 * width + i0 + i];
            } else {
                for (int64_t i = 0; i < n; ++i, d += 3)
                    d[0] = row[4 * (i0 + i)], d[1] = row[4 * (i0 + i) + 1], d[2] = row[4 * (i0 + i) + 2];
            }
            continue;
        }
        for (int64_t x = vis.x0; x <= vis.x1; ++x) {
            int64_t i = x - rect->x0;
            if (layout == 0)
                p.rgb(x, y, row[i], row[width + i], row[2 * width + i]);
            else if (layout == 1)
                p.rgb(x, y, row[3 * i], row[3 * i + 1], row[3 * i + 2]);
            else
                p.rgb(x, y, row[4 * i], row[4 * i + 1], row[4 * i + 2]);
        }
    }
    return 0;
}

// Draws one row from three separate channel pointers. Step is the distance between samples, so 3
// reads interleaved RGB, and offset counts pixels and not bytes. No pattern is applied: each pixel
// gets its own colour, or the nearest one on an indexed screen.
int32_t kelDither_drawClipRowWithOffset(void *window, int32_t x, int32_t y, int32_t count,
                                        const uint8_t *red, const uint8_t *green,
                                        const uint8_t *blue, int32_t step, int32_t offset) {
    KelWindow *w = openWindow(window);
    if (!w || !red || !green || !blue || count < 0 || count > kMaxSide || step < 1 || step > 4 ||
        offset < 0)
        return -1;
    // An empty row is a success and is not logged.
    if (count == 0) return 0;
    // A row starting near the end of the 32-bit range is cut there, because x + count - 1 would
    // overflow.
    KelRect rect = {x, y, static_cast<int32_t>(std::min<int64_t>(int64_t(x) + count - 1, INT32_MAX)), y};
    logCall("kelDither_drawClipRow", window, rect);
    Painter p(*w);
    KelRect vis = rect;
    if (!p.ok || !intersect(vis, p.clip)) return 0;
    for (int64_t xx = vis.x0; xx <= vis.x1; ++xx) {
        // With offset 2 and step 3, the third pixel of the row reads sample (2 + 2) * 3 = 12.
        // Counting from x and not from vis.x0 keeps the colours in place when the left side is
        // clipped.
        size_t i = static_cast<size_t>((int64_t(offset) + (xx - x)) * step);
        p.rgb(xx, y, red[i], green[i], blue[i]);
    }
    return 0;
}

int32_t kelDither_drawClipRow(void *window, int32_t x, int32_t y, int32_t count, const uint8_t *red,
                              const uint8_t *green, const uint8_t *blue) {
    return kelDither_drawClipRowWithOffset(window, x, y, count, red, green, blue, 1, 0);
}

void kelPixel_setByRGB(intptr_t t, int32_t x, int32_t y, const uint32_t *pixel) {
    KelWindow *w = target(t);
    if (!w || !pixel) return;
    // Logged with the resolved window and not with t, which may be just a view number.
    logCall("kelPixel_setByRGB", w, {x, y, x, y});
    Painter p(*w);
    if (!p.ok || !p.inside(x, y)) return;
    p.rgb(x, y, uint8_t(*pixel), uint8_t(*pixel >> 8), uint8_t(*pixel >> 16));
}

namespace {

// Pixel words (R, G, B, spare in memory order) into 3-byte pixels.
void packRGBPlain(uint8_t *d, const uint32_t *src, size_t n) {
    size_t i = 0;
    // The stores below rely on red being the lowest byte of a word and the first in memory. Other
    // byte orders do the whole row in the last loop.
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels as three words; then one pixel at a time through
        // overlapping 4-byte stores (the next pixel overwrites the spare).
        for (; i + 6 <= n; i += 4, d += 12) {
            const uint32_t a = src[i] & 0xFFFFFFu, b = src[i + 1] & 0xFFFFFFu, c = src[i + 2] & 0xFFFFFFu,
                           e = src[i + 3] & 0xFFFFFFu;
            // The three words hold R0 G0 B0 R1, then G1 B1 R2 G2, then B2 R3 G3 B3. The spare
            // bytes had to be masked off first, or they would mix into the neighbouring colours.
            const uint32_t w0 = a | b << 24, w1 = b >> 8 | c << 16, w2 = c >> 16 | e << 8;
            std::memcpy(d, &w0, 4);
            std::memcpy(d + 4, &w1, 4);
            std::memcpy(d + 8, &w2, 4);
        }
        // Leaves the last pixel to the loop below, whose byte writes end exactly at 3 * n.
        for (; i + 1 < n; ++i, d += 3) std::memcpy(d, &src[i], 4);
    }
    for (; i < n; ++i, d += 3) {
        const uint32_t v = src[i];
        d[0] = uint8_t(v), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v >> 16);
    }
}

#if defined(__x86_64__)
// Four pixels per byte shuffle; each 16-byte store's last 4 bytes fall on
// the next two pixels, which are written after it.
__attribute__((target("ssse3"))) void packRGBShuffle(uint8_t *d, const uint32_t *src, size_t n) {
    // Picks the three colour bytes of each pixel and drops the spare; the -1 entries give zero
    // bytes at the end.
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t i = 0;
    // The four extra bytes of a store cover pixel i + 4 and the first byte of pixel i + 5, so both
    // must still belong to this row. With n = 10 the loop runs at 0 and 4 and leaves two pixels.
    for (; i + 6 <= n; i += 4, d += 12)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), order));
    // Finishes the remaining pixels, which also overwrites the zeros spilled by the last store.
    packRGBPlain(d, src + i, n - i);
}
#endif

void packRGB(uint8_t *d, const uint32_t *src, size_t n) {
#if defined(__x86_64__)
    // Asked once and remembered. packRGBShuffle is compiled for SSSE3 whatever the build flags
    // are, so calling it on a processor without it would be an illegal instruction.
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle) return packRGBShuffle(d, src, n);
#endif
    packRGBPlain(d, src, n);
}

}  // namespace

void kelDither_drawClipRowRGB(intptr_t t, int32_t xFirst, int32_t xLast, int32_t y, const uint32_t *row) {
    KelWindow *w = target(t);
    if (!w || !row) return;
    logCall("kelDither_drawClipRowRGB", w, {xFirst, y, xLast, y});
    // A reversed range draws nothing, but it has already been logged.
    if (xLast < xFirst) return;
    Painter p(*w);
    KelRect vis = {xFirst, y, xLast, y};
    if (!p.ok || !intersect(vis, p.clip)) return;
    if (!p.f.indexed) {
        uint8_t *d = p.at(vis.x0, y);
        // row[0] belongs to xFirst, so pixels clipped on the left are skipped in the source as
        // well.
        const uint32_t *src = row + (vis.x0 - xFirst);
        const size_t n = static_cast<size_t>(vis.x1 - vis.x0 + 1);
        packRGB(d, src, n);
        return;
    }
    for (int64_t x = vis.x0; x <= vis.x1; ++x) {
        uint32_t v = row[x - xFirst];
        p.rgb(x, y, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16));
    }
}

// Even-odd scanline fill. Each pixel row is cut with the polygon's edges at its centre line, the
// crossings are sorted, and the pixels between each pair are filled. Where an outline overlaps
// itself, doubly covered parts stay empty.
int32_t kelGraph_polygonFill(void *window, const DPoint2d *points, int32_t count, int32_t value) {
    KelWindow *w = openWindow(window);
    if (!w || !points || count < 3 || count > (1 << 20)) return -1;
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int32_t i = 0; i < count; ++i) {
        // Turned away before any conversion, since casting a NaN to an integer is undefined.
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return -1;
        minX = std::min(minX, points[i].x), maxX = std::max(maxX, points[i].x);
        minY = std::min(minY, points[i].y), maxY = std::max(maxY, points[i].y);
    }
    auto toPixel = [](double v) {
        return static_cast<int32_t>(std::clamp(std::floor(v), double(INT32_MIN), double(INT32_MAX)));
    };
    KelRect box = {toPixel(minX), toPixel(minY), toPixel(maxX), toPixel(maxY)};
    logCall("kelGraph_polygonFill", window, box);
    Painter p(*w);
    if (!p.validValue(value)) return -1;
    KelRect vis = box;
    if (!p.ok || !intersect(vis, p.clip)) return 0;
    std::vector<double> xs;
    for (int64_t y = vis.y0; y <= vis.y1; ++y) {
        double yc = double(y) + 0.5;
        xs.clear();
        for (int32_t i = 0; i < count; ++i) {
            const DPoint2d &a = points[i], &b = points[(i + 1) % count];
            // Counting one end as inside and the other not makes a vertex exactly on the centre
            // line count consistently, so a closed outline always gives an even number of
            // crossings. Horizontal edges fail the test, which also keeps the division from being
            // by zero.
            if ((a.y <= yc) != (b.y <= yc)) xs.push_back(a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        // Crossings at 2.0 and 5.0 fill pixels 2, 3 and 4. As the right end is left out, two
        // polygons that share an edge neither overlap nor leave a gap.
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Pixels whose centre x + 0.5 lies in [xs[k], xs[k + 1]).
            double from = std::ceil(xs[k] - 0.5), to = std::ceil(xs[k + 1] - 0.5) - 1;
            // Limited to the visible columns while still a double, so the cast stays in range for
            // far-off crossings.
            int64_t x0 = static_cast<int64_t>(std::max(from, double(vis.x0)));
            int64_t x1 = static_cast<int64_t>(std::min(to, double(vis.x1)));
            for (int64_t x = x0; x <= x1; ++x) p.value(x, y, value);
        }
    }
    return 0;
}

int32_t kelWindow_lineStringDraw(void *window, const KelIPoint *points, int32_t count, int32_t mode) {
    return drawLines("kelWindow_lineStringDraw", window, points, count, mode);
}

int32_t kelWindow_pointDraw(void *window, int32_t x, int32_t y, int32_t mode) {
    KelIPoint pt = {x, y};
    return drawLines("kelWindow_pointDraw", window, &pt, 1, mode);
}

// Works on a closed window too. The colour is not checked here; drawLines refuses it later if the
// screen's palette has no such entry.
int32_t kelGraph_setWindowLineStyle(void *window, int32_t value, int32_t color, int32_t style,
                                    int32_t weight) {
    KelWindow *w = known(window);
    if (!w) return -1;
    w->lineValue = value;
    w->lineColor = color;
    w->lineStyle = style;
    w->lineWeight = std::clamp(weight, 0, 31);
    return 0;
}

// Format 1 gives one palette index per pixel and format 2 gives RGB bytes, both packed without
// gaps from the top row down. Pixels outside the screen come out as 0.
int32_t kelGraph_saveImage(uint8_t *buffer, size_t bufferSize, const KelRect *rect, int32_t screen,
                           int32_t format) {
    if (!buffer || !validRect(rect) || !qhs::screenValid(screen) || (format != 1 && format != 2))
        return -1;
    int64_t w = int64_t(rect->x1) - rect->x0 + 1, h = int64_t(rect->y1) - rect->y0 + 1;
    int64_t bytes = w * h * (format == 1 ? 1 : 3);
    if (static_cast<uint64_t>(bytes) > bufferSize) return -1;
    // Reports success while leaving the caller's buffer untouched, to imitate a capture that
    // delivers nothing.
    if (reg().emptyCapture) return 0;
    FrameBuffer &f = frameBuffer(screen);
    uint8_t *d = buffer;
    for (int64_t y = rect->y0; y <= rect->y1; ++y)
        for (int64_t x = rect->x0; x <= rect->x1; ++x) {
            bool in = x >= 0 && y >= 0 && x < f.width && y < f.height;
            if (format == 1) {
                uint8_t v = 0;
                if (in) {
                    const uint8_t *s = &f.px[(size_t(y) * size_t(f.width) + size_t(x)) * f.bpp()];
                    // The palette may have more than 256 entries, so the index is capped to fit
                    // the byte.
                    v = f.indexed ? *s : static_cast<uint8_t>(std::min(nearest(screen, s[0], s[1], s[2]), 255));
                }
                *d++ = v;
            } else {
                uint32_t p = in ? pixelRGB(screen, f, x, y) : 0;
                *d++ = uint8_t(p), *d++ = uint8_t(p >> 8), *d++ = uint8_t(p >> 16);
            }
        }
    return 0;
}

int32_t kelColorDescr_getDrawIndex(int32_t *indexOut, const KelColorDescr *descr, int32_t screen) {
    if (!indexOut || !descr || !qhs::screenValid(screen)) return -1;
    *indexOut = nearest(screen, descr->red, descr->green, descr->blue);
    return 0;
}

// ---- Windows ---------------------------------------------------------------------

void *kelWindow_getFirst(void) {
    // Goes by slot number, so an open view is found before any other window.
    Registry &r = reg();
    for (int32_t i = 0; i < kSlots; ++i)
        if (r.used[i] && r.windows[i].open) return &r.windows[i];
    return nullptr;
}

// Returns the record even when the view is closed; callers that need an open one must check.
KelWindow *kelWindow_viewWindowGet(int32_t view) {
    if (view < 0 || view >= KEL_MAX_VIEWS) return nullptr;
    return &reg().windows[view];
}

int32_t kelWindow_isView(void *window) {
    int32_t s = slotOf(window);
    return s >= 0 && s < KEL_MAX_VIEWS && reg().windows[s].open ? 1 : 0;
}

// Unlike kelWindow_isView, this also answers for a closed view.
int32_t kelWindow_viewNumGet(void *window) {
    int32_t s = slotOf(window);
    return s >= 0 && s < KEL_MAX_VIEWS ? s : -1;
}

int32_t kelWindow_nativeWindowHandleGet(intptr_t *handle, void *window, int32_t kind) {
    KelWindow *w = known(window);
    // Cleared before the other arguments are checked, so a failed call does not leave an old
    // handle with the caller.
    if (handle) *handle = 0;
    if (!handle || !w || kind < 0 || kind > 2) return -1;
    *handle = kind == 0 ? w->nativeWindow : kind == 1 ? w->deviceContext : w->offscreen;
    return *handle ? 0 : -1;
}

int32_t kelWindow_pointToLocal(KelIPoint *out, void *window, const KelIPoint *in) {
    KelWindow *w = known(window);
    if (!out || !in || !w) return -1;
    // Screen to window pixels: with originX 100, screen column 130 is local column 30.
    int64_t x = int64_t(in->x) - w->originX, y = int64_t(in->y) - w->originY;
    out->x = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    out->y = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    return 0;
}

int32_t kelWindow_contentRectGet(KelRect *out, void *window) {
    KelWindow *w = known(window);
    if (!out || !w) return -1;
    *out = w->content;
    return 0;
}

int32_t kelWindow_titleGet(void *window, char *out, int32_t size) {
    KelWindow *w = known(window);
    if (!out || !w || size < 1) return -1;
    std::snprintf(out, static_cast<size_t>(size), "%s", w->title);
    return 0;
}

int32_t kelWindow_titleSet(void *window, const char *title) {
    KelWindow *w = known(window);
    if (!w) return -1;
    // A null title keeps the present one and still succeeds.
    if (title) {
        // The title may point into the record's own title.
        char copy[KEL_WINDOW_TITLE_MAX];
        std::snprintf(copy, sizeof copy, "%s", title);
        std::memcpy(w->title, copy, sizeof copy);
    }
    return 0;
}

// Points into the window's record, so the entries change under the caller whenever the colour maps
// are refreshed.
const int32_t *kelWindow_colorMapGet(void *window) {
    KelWindow *w = known(window);
    return w ? w->colorMap : nullptr;
}

// A null rectangle removes the override.
int32_t kelWindow_clipOverrideSet(void *window, const KelRect *rect) {
    KelWindow *w = known(window);
    if (!w) return -1;
    w->clipOverride.hasRect = rect != nullptr;
    if (rect) w->clipOverride.rect = *rect;
    return 0;
}

int32_t kelDialog_rectOverlap(KelRect *out, const KelRect *a, const KelRect *b) {
    if (!a || !b) return 0;
    // Works on a copy, so out may be the same rectangle as a. When there is no overlap out
    // receives the inverted result and only the return value tells.
    KelRect r = *a;
    bool overlap = intersect(r, *b);
    if (out) *out = r;
    return overlap ? 1 : 0;
}

int32_t kelDisplay_stopDrawing(void) {
    Registry &r = reg();
    ++r.stopCalls;
    // With stopAfter at 2 the first two calls answer 0, and the third and all later ones answer 1.
    return r.stopAfter >= 0 && r.stopCalls > r.stopAfter ? 1 : 0;
}

// ---- Scaling and clipping elements -----------------------------------------------

int32_t update_scaleFunction(void *window, DPoint3d *out, const DPoint3d *in, int32_t count,
                             double *scaleOut) {
    KelWindow *w = known(window);
    if (!w || !out || !in || count < 0 || count > (1 << 24)) return -1;
    const auto &m = w->designToLocal.form3d;
    for (int32_t i = 0; i < count; ++i) {
        // Copied first, so the points may be transformed in place; otherwise the new x would spoil
        // the sums for y and z.
        DPoint3d p = in[i];
        out[i] = {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                  m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                  m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
    }
    if (scaleOut) *scaleOut = w->viewScale;
    return 0;
}

// Tests the bounding box of the points and not their exact shape, so a diagonal line that only
// passes near the visible area can still count as visible.
int32_t update_clipFunction(void *window, const DPoint3d *points, int32_t count, KelRect *visibleOut) {
    KelWindow *w = known(window);
    if (!w || !points || count < 1 || count > (1 << 24)) return -1;
    double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return -1;
        x0 = std::min(x0, points[i].x), x1 = std::max(x1, points[i].x);
        y0 = std::min(y0, points[i].y), y1 = std::max(y1, points[i].y);
    }
    auto px = [](double v) {
        return static_cast<int32_t>(std::clamp(std::floor(v), double(INT32_MIN), double(INT32_MAX)));
    };
    KelRect r = {px(x0), px(y0), px(x1), px(y1)};
    bool visible = intersect(r, w->content) && (!w->clip.hasRect || intersect(r, w->clip.rect)) &&
                   (!w->clipOverride.hasRect || intersect(r, w->clipOverride.rect));
    // A failed intersect leaves r inverted, so callers get the usual empty rectangle instead.
    if (visibleOut) *visibleOut = visible ? r : KelRect{0, 0, -1, -1};
    return visible ? 1 : 0;
}

// Kind 3 sets the clip to the outline's bounding box, kind 4 cuts the present clip down by it, and
// kind 5 removes the clip.
int32_t update_clipOutline(void *window, int32_t kind, const DPoint2d *outline, int32_t count) {
    KelWindow *w = known(window);
    if (!w || kind < 3 || kind > 5) return -1;
    if (kind == 5) {
        w->clip.hasRect = 0;
        return 1;
    }
    if (!outline || count < 1 || count > (1 << 24)) return -1;
    std::vector<DPoint3d> pts(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) pts[i] = {outline[i].x, outline[i].y, 0};
    // Done before the clip changes, so the result tells whether the outline shows under the old
    // clip. It also refuses points that are not finite, which the casts below depend on.
    int32_t v = update_clipFunction(window, pts.data(), count, nullptr);
    if (v < 0) return v;
    KelRect box;
    // Bounding box without the content cut, for the clip itself.
    double x0 = outline[0].x, x1 = x0, y0 = outline[0].y, y1 = y0;
    for (int32_t i = 0; i < count; ++i) {
        x0 = std::min(x0, outline[i].x), x1 = std::max(x1, outline[i].x);
        y0 = std::min(y0, outline[i].y), y1 = std::max(y1, outline[i].y);
    }
    auto px = [](double v2) {
        return static_cast<int32_t>(std::clamp(std::floor(v2), double(INT32_MIN), double(INT32_MAX)));
    };
    box = {px(x0), px(y0), px(x1), px(y1)};
    // Without a clip there is nothing to cut down, so kind 4 then acts like kind 3.
    if (kind == 3 || !w->clip.hasRect) {
        w->clip.rect = box;
    } else if (!intersect(w->clip.rect, box)) {
        // An empty clip stays in force and stops all drawing, which differs from having no clip.
        w->clip.rect = {0, 0, -1, -1};
    }
    w->clip.hasRect = 1;
    return v;
}

// ---- Controls ----------------------------------------------------------------------

void qhWindow_reset(void) {
    reg().reset();
    // Frees the pixels and returns every screen to its default size; frameBuffer() allocates again
    // on next use.
    for (FrameBuffer &f : g_fb) f = FrameBuffer{};
    // Needed because reset() zeroed the colour maps along with the rest of each record.
    qhs::refreshColourMaps();
    for (auto &v : viewCtrlState) v = 0;
}

// Also used to move or resize a view that is already open. Title, line style and transformation
// are kept, while both clips and the draw count start afresh.
KelWindow *qhWindow_openView(int32_t view, int32_t screen, int32_t originX, int32_t originY,
                             int32_t width, int32_t height) {
    if (view < 0 || view >= KEL_MAX_VIEWS || screen < 0 || screen >= KEL_MAX_SCREENS || width < 1 ||
        height < 1 || width > 16384 || height > 16384 || originX < 0 || originY < 0 ||
        originX > 16384 || originY > 16384)
        return nullptr;
    KelWindow &w = reg().windows[view];
    w.open = 1;
    w.screen = screen;
    w.originX = originX;
    w.originY = originY;
    w.content = {0, 0, width - 1, height - 1};
    w.clip.hasRect = 0;
    w.clipOverride.hasRect = 0;
    reg().calls[view] = 0;
    FrameBuffer &f = g_fb[screen];
    // The screen only grows here. A window at 1000 that is 800 wide stretches a 1280 screen to
    // 1800, and the largest case, 16384 + 16384, is just what qhScreen_setSize still accepts.
    int32_t needW = std::max(f.width, originX + width), needH = std::max(f.height, originY + height);
    if (needW != f.width || needH != f.height) qhScreen_setSize(screen, needW, needH);
    refreshColourMap(w);
    // Must follow the resize, since the painter clips to the buffer's size and would miss the
    // newly added part.
    clearContent(w);
    return &w;
}

void qhWindow_closeView(int32_t view) {
    if (view < 0 || view >= KEL_MAX_VIEWS) return;
    // Only the flag changes; the pixels stay on the screen and the record keeps its settings.
    reg().windows[view].open = 0;
}

KelWindow *qhWindow_create(int32_t screen, int32_t originX, int32_t originY, int32_t width,
                           int32_t height, const char *title) {
    Registry &r = reg();
    for (int32_t s = KEL_MAX_VIEWS; s < kSlots; ++s) {
        if (r.used[s]) continue;
        r.used[s] = true;
        initWindow(r.windows[s], -1, s);
        if (title) std::snprintf(r.windows[s].title, sizeof r.windows[s].title, "%s", title);
        // Open it like a view window, through a temporary view slot-free path.
        KelWindow &w = r.windows[s];
        if (screen < 0 || screen >= KEL_MAX_SCREENS || width < 1 || height < 1 || width > 16384 ||
            height > 16384 || originX < 0 || originY < 0 || originX > 16384 || originY > 16384) {
            // The slot was claimed before the arguments were checked, so it has to be given back.
            r.used[s] = false;
            return nullptr;
        }
        w.open = 1;
        w.screen = screen;
        w.originX = originX;
        w.originY = originY;
        w.content = {0, 0, width - 1, height - 1};
        r.calls[s] = 0;
        // Pixels under the new window are left as they are, while qhWindow_openView clears them.
        FrameBuffer &f = g_fb[screen];
        int32_t needW = std::max(f.width, originX + width), needH = std::max(f.height, originY + height);
        if (needW != f.width || needH != f.height) qhScreen_setSize(screen, needW, needH);
        refreshColourMap(w);
        return &w;
    }
    return nullptr;
}

void qhWindow_destroy(KelWindow *window) {
    int32_t s = slotOf(window);
    // Covers unknown windows, whose slot is -1, as well as views, which are closed but never
    // destroyed. A freed slot is reused, so an old pointer may later name a new window.
    if (s < KEL_MAX_VIEWS) return;
    reg().used[s] = false;
    reg().windows[s].open = 0;
}

// Gives the colour with red in the low byte, also on an indexed screen. Colours are never
// negative, so -1 is free to mean no pixel. The window's clips do not matter for reading.
int64_t qhWindow_pixel(KelWindow *window, int32_t x, int32_t y) {
    KelWindow *w = openWindow(window);
    if (!w) return -1;
    if (x < w->content.x0 || x > w->content.x1 || y < w->content.y0 || y > w->content.y1) return -1;
    FrameBuffer &f = frameBuffer(w->screen);
    int64_t sx = int64_t(x) + w->originX, sy = int64_t(y) + w->originY;
    if (sx < 0 || sy < 0 || sx >= f.width || sy >= f.height) return -1;
    return pixelRGB(w->screen, f, sx, sy);
}

int64_t qhWindow_drawCalls(KelWindow *window) {
    int32_t s = slotOf(window);
    return s < 0 ? 0 : reg().calls[s];
}

int32_t qhWindow_savePPM(KelWindow *window, const char *path) {
    KelWindow *w = openWindow(window);
    if (!w) return -1;
    return writePPM(w->screen, screenRect(*w), path);
}

int32_t qhWindow_setHandles(KelWindow *window, intptr_t nativeWindow, intptr_t deviceContext,
                            intptr_t offscreen) {
    KelWindow *w = known(window);
    if (!w) return -1;
    w->nativeWindow = nativeWindow;
    w->deviceContext = deviceContext;
    w->offscreen = offscreen;
    return 0;
}

int64_t qhWindow_drawLogCount(void) { return std::min<int64_t>(reg().logged, kLogSize); }

int32_t qhWindow_drawLogGet(int64_t i, const char **function, void **window, KelRect *rect) {
    Registry &r = reg();
    int64_t n = std::min<int64_t>(r.logged, kLogSize);
    if (i < 0 || i >= n) return -1;
    // Index 0 is the oldest entry still held: after 5000 calls n is 4096, so reading starts at
    // ring position 904.
    const Registry::Log &e = r.log[(r.logged - n + i) % kLogSize];
    if (function) *function = e.function;
    if (window) *window = e.window;
    if (rect) *rect = e.rect;
    return 0;
}

// The draw counts of the windows are separate and stay as they are.
void qhWindow_drawLogClear(void) { reg().logged = 0; }
void qhWindow_setTransparentDrawing(int32_t on) { reg().transparentDrawing = on != 0; }
void qhWindow_setEmptyCapture(int32_t on) { reg().emptyCapture = on != 0; }
void qhWindow_stopDrawingAfter(int64_t calls) {
    reg().stopAfter = calls;
    // Counting restarts, so the limit applies to the calls made from now on.
    reg().stopCalls = 0;
}

void qhScreen_setSize(int32_t screen, int32_t width, int32_t height) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS || width < 1 || height < 1 || width > 32768 ||
        height > 32768)
        return;
    FrameBuffer &f = g_fb[screen];
    // Without pixels there is nothing to keep, and the new size is simply used when the buffer is
    // first made.
    if (f.allocated) {
        // Keep what is on the screen where old and new sizes overlap.
        std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * f.bpp(), 0);
        size_t rowBytes = static_cast<size_t>(std::min(width, f.width)) * f.bpp();
        // Copied row by row because the row length changes, so each row starts at a different
        // offset in the new buffer.
        for (int32_t y = 0; y < std::min(height, f.height); ++y)
            std::memcpy(&px[size_t(y) * size_t(width) * f.bpp()], &f.px[size_t(y) * size_t(f.width) * f.bpp()],
                        rowBytes);
        f.px.swap(px);
    }
    // Set only after the copy, which still needs the old width and height.
    f.width = width;
    f.height = height;
}

int32_t qhScreen_size(int32_t screen, int32_t *width, int32_t *height) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return -1;
    if (width) *width = g_fb[screen].width;
    if (height) *height = g_fb[screen].height;
    return 0;
}

int32_t qhScreen_isIndexed(int32_t screen) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return -1;
    return frameBuffer(screen).indexed ? 1 : 0;
}

int64_t qhScreen_pixel(int32_t screen, int32_t x, int32_t y) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return -1;
    FrameBuffer &f = frameBuffer(screen);
    if (x < 0 || y < 0 || x >= f.width || y >= f.height) return -1;
    const uint8_t *d = &f.px[(size_t(y) * size_t(f.width) + size_t(x)) * f.bpp()];
    // On an indexed screen this is the raw palette index, whereas qhWindow_pixel returns the
    // colour behind it.
    if (f.indexed) return *d;
    return int64_t(d[0]) | int64_t(d[1]) << 8 | int64_t(d[2]) << 16;
}

int32_t qhScreen_savePPM(int32_t screen, const char *path) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return -1;
    const FrameBuffer &f = g_fb[screen];
    return writePPM(screen, {0, 0, f.width - 1, f.height - 1}, path);
}

void qhScreen_clear(int32_t screen) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return;
    FrameBuffer &f = frameBuffer(screen);
    std::fill(f.px.begin(), f.px.end(), 0);
}

// ---- Views as windows (the renderer's mirror target) ----------------------------

int32_t qhView_create(intptr_t view, int32_t width, int32_t height) {
    if (view < 0 || view >= KEL_MAX_VIEWS) return -1;
    KelWindow &w = reg().windows[view];
    // An open view keeps its screen and place and only changes size; a closed one opens at the top
    // left of screen 0. Either way its content is cleared.
    return qhWindow_openView(static_cast<int32_t>(view), w.open ? w.screen : 0, w.open ? w.originX : 0,
                             w.open ? w.originY : 0, width, height)
               ? 0
               : -1;
}

void qhView_destroy(intptr_t view) { qhWindow_closeView(static_cast<int32_t>(view)); }

int64_t qhView_pixel(intptr_t view, int32_t x, int32_t y) {
    return qhWindow_pixel(kelWindow_viewWindowGet(static_cast<int32_t>(view)), x, y);
}

int64_t qhView_drawCalls(intptr_t view) {
    KelWindow *w = kelWindow_viewWindowGet(static_cast<int32_t>(view));
    return w && w->open ? qhWindow_drawCalls(w) : 0;
}

int32_t qhView_savePPM(intptr_t view, const char *path) {
    return qhWindow_savePPM(kelWindow_viewWindowGet(static_cast<int32_t>(view)), path);
}

int32_t qhView_read(intptr_t view, uint8_t *rgb, size_t bytes) {
    KelWindow *w = openWindow(kelWindow_viewWindowGet(static_cast<int32_t>(view)));
    if (!w || !rgb) return -1;
    const int64_t cw = int64_t(w->content.x1) - w->content.x0 + 1, ch = int64_t(w->content.y1) - w->content.y0 + 1;
    // The size is checked before anything is written, so a buffer that is too small is left
    // untouched.
    if (cw <= 0 || ch <= 0 || uint64_t(cw) * uint64_t(ch) * 3 > bytes) return -1;
    uint8_t *p = rgb;
    for (int64_t y = 0; y < ch; ++y)
        for (int64_t x = 0; x < cw; ++x, p += 3) {
            int64_t v = qhWindow_pixel(w, static_cast<int32_t>(w->content.x0 + x), static_cast<int32_t>(w->content.y0 + y));
            // Content that hangs over the edge of the screen has no pixels and is returned as
            // black.
            if (v < 0) v = 0;
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
        }
    return 0;
}

}  // extern "C"

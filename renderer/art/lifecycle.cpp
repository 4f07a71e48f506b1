// Host-side state, start and exit, the screen, windows, viewports, buffers
// and the mirror settings.
#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "renderer/pixel.h"

namespace art {
namespace {
HostState g_host;

// Words 204-207 point into the host state.
const bool g_blockReady = [] {
    // Set during static initialization; g_host is defined above, so it is constructed before its
    // addresses are published.
    ART_functions.window = &g_host.windows[0];
    ART_functions.viewportBase = &g_host.stack[0];
    ART_functions.viewportTop = &g_host.stack[0];
    // One past the last slot, matching the limit that push_viewport checks.
    ART_functions.viewportLimit = &g_host.stack[0] + kViewportStack;
    return true;
}();

// set_window uses this text too, so its size errors are also reported under put_screen.
constexpr const char *kBadScreen = "put_screen: Error, invalid screen size: %d x %d\n";

void sendCopy(int32_t which, int32_t flag, int32_t x, int32_t y) {
    uint32_t w[3] = {word(which), word(flag), halves(x, y)};
    // With flag 0 the node gets only the selector word; otherwise flag and the position follow,
    // with x and y cut to 16 bits each.
    send("copy", 0x0038, w, flag != 0 ? 3 : 1);
}
}  // namespace

HostState &host() { return g_host; }
// The reference is tied to the window current at the time of the call; fetch it again after
// select_window.
ARTWindowRecord &window() { return g_host.windows[g_host.current]; }

// Publishes the current window to the settings and to ART_functions. Call it after changing the
// current index, the record's origin or stackTop, or those copies go stale.
void windowChanged() {
    const ARTWindowRecord &r = window();
    // A negative origin is published as 0, while the record keeps its real value.
    rtr::settings().windowX0 = r.x0 > 0 ? r.x0 : 0;
    rtr::settings().windowY0 = r.y0 > 0 ? r.y0 : 0;
    ART_functions.window = &g_host.windows[g_host.current];
    ART_functions.viewportTop = &g_host.stack[g_host.stackTop];
}

int32_t putScreen(const char *who, int32_t width, int32_t height, bool isVirtual, bool keep) {
    (void)who;
    HostState &h = g_host;
    // With keep set, both the buffer size given to the pixel node and the height in the request
    // use 1 instead of the physical height.
    int32_t physH = keep ? 1 : h.physH;
    if (rtr::nodesStarted()) {
        uint32_t *fb = ART_functions.frameBuffer;
        // A null frame buffer is passed with size 0, so the size never describes memory that is
        // not there.
        pxn::setHostFrameBuffer(fb, fb ? static_cast<size_t>(h.physW) * static_cast<size_t>(physH) : 0);
    }
    // Bit 15 marks a virtual screen. Callers limit width to 32767, which leaves that bit free: a
    // virtual 640 is sent as 0x8280.
    uint32_t w[2] = {halves(width | (isVirtual ? 0x8000 : 0), height), halves(h.physW, physH)};
    send("put_screen", 0x0010, w, 2);
    h.screenW = width;
    h.screenH = height;
    ARTscreen_x = width - 1;
    ARTscreen_y = height - 1;
    // Stored per window so that select_window can bring the size back.
    h.savedW[h.current] = width;
    h.savedH[h.current] = height;
    return 0;
}

namespace impl {

void exit(void) {
    HostState &h = g_host;
    // Makes a second call harmless, and also a call before ARTinit.
    if (!h.started) return;
    uint32_t stop = 0;
    // Sent before NODEexit, while the nodes are still up to receive it.
    send("exit", 0x0000, &stop, 1);
    rtr::NODEexit(true);
    h.started = false;
}

int32_t ARTinit(void *) {
    HostState &h = g_host;
    // A repeated start shuts the running session down first.
    if (h.started) impl::exit();
    if (rtr::NODEinit(0) != 0) return 2;
    // Must be set before put_screen below, because on failure impl::exit() does nothing unless
    // started is true.
    h.started = true;
    // Only these fields are reset here; the viewport stack, window records and saved sizes carry
    // over from an earlier session.
    h.current = 0;
    h.nextMapping = 0;
    h.keptStatus = 0;
    for (int32_t &d : h.projectionDepth) d = 0;
    windowChanged();
    if (const char *t = std::getenv("ART_TEXTURE_DEBUG")) rtr::diag("ART_TEXTURE_DEBUG %s\n", t);
    if (const char *wr = std::getenv("ART_WRITE")) {
        while (*wr == ' ' || *wr == '\t') ++wr;
        if (*wr == '0' || *wr == 'n' || *wr == 'N') rtr::diag(" No output \n");
    }
    send("ARTinit", 0x8008, nullptr, 0);
    // Negative sizes select the stored screen size or the one from the environment.
    if (put_screen(-1, -1) != 0) {
        impl::exit();
        return 2;
    }
    set_defaults();
    return 0;
}

int32_t get_status(void) {
    // When nothing can be sent the kept status is left in place for a later call.
    if (send("get_status", 0x02DC, nullptr, 0) != 0) return 0;
    Reply r = receive("exit", 0x02DC);
    int32_t status = r.present && r.count ? static_cast<int32_t>(r.words[0]) : 0;
    release();
    // A status another entry found first comes back once; the node's own
    // is kept for the call after.
    if (int32_t kept = g_host.keptStatus) {
        // With 5 kept and 7 on the node, this call returns 5 and keeps 7; the next returns 7 and
        // keeps whatever the node reports then.
        g_host.keptStatus = status;
        return kept;
    }
    return status;
}

int32_t put_screen(int32_t w, int32_t h) {
    HostState &s = g_host;
    // Only the sign of w selects an explicit size; a negative h beside a valid w is refused.
    if (w >= 0) {
        if (w < 1 || w > 32767 || h < 1 || h > 32767) {
            complain(kBadScreen, w, h);
            return 1;
        }
        return putScreen("put_screen", w, h, false, false);
    }
    int32_t rw = s.screenW, rh = s.screenH;
    if (const char *env = std::getenv("PPM_SCREEN_SIZE")) {
        // Starts from the stored size so that a partial setting works: "800" changes only the
        // width, "800 600" changes both, and unreadable text changes neither.
        int a = rw, b = rh;
        int got = std::sscanf(env, "%d %d", &a, &b);
        if (got >= 1) rw = a;
        if (got >= 2) rh = b;
    }
    // The size from the environment gets the same range check as an explicit one.
    if (rw < 1 || rw > 32767 || rh < 1 || rh > 32767) {
        complain(kBadScreen, rw, rh);
        return 1;
    }
    if (rtr::nodesStarted()) pxn::resetSavedSets();
    return putScreen("put_screen", rw, rh, false, false);
}

void get_screen(int32_t *w, int32_t *h) {
    // ARTscreen_x and ARTscreen_y hold the last column and line, so 1 is added to give sizes.
    if (w) *w = ARTscreen_x + 1;
    if (h) *h = ARTscreen_y + 1;
}

void select_window(int32_t n) {
    HostState &h = g_host;
    // An index out of range selects window 0 instead of failing.
    if (n < 0 || n >= kWindows) n = 0;
    // Has to run before current changes, or the shading would be saved under the new window.
    h.savedShading[h.current] = h.shading;
    h.current = n;
    // A saved width of 0 means no stored size, as after close_window; the previous window's screen
    // size then stays in force.
    if (h.savedW[n] > 0) {
        h.screenW = h.savedW[n];
        h.screenH = h.savedH[n];
        ARTscreen_x = h.screenW - 1;
        ARTscreen_y = h.screenH - 1;
    }
    windowChanged();
    uint32_t w = word(n);
    send("select_window", 0x82D4, &w, 1);
    // Reloads this window's shading and sends it after the selection, so host and node agree on
    // it.
    h.shading = h.savedShading[n];
    send("select_window", 0x80B0, &h.shading, 1);
}

int32_t set_viewport(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    // Edges are inclusive and no 1 is added: 0..639 gives 639, and a one-pixel viewport gives 0.
    // The 64-bit difference cannot overflow.
    int64_t w = static_cast<int64_t>(x1) - x0, hh = static_cast<int64_t>(y1) - y0;
    if (w < 0 || hh < 0 || w > 32767 || hh > 32767) {
        complain("set_viewport: invalid rectangle x %d..%d, y %d..%d\n", x0, x1, y0, y1);
        return 1;
    }
    ARTWindowRecord &r = window();
    r.x0 = x0;
    r.x1 = x1;
    r.y0 = y0;
    r.y1 = y1;
    windowChanged();
    // The low halves are 0 and the high halves hold the extents, so 100..739 is sent as
    // 0x027F0000. The origin is not in the request; windowChanged puts it in the settings.
    uint32_t words[2] = {halves(0, static_cast<int32_t>(w)), halves(0, static_cast<int32_t>(hh))};
    send("set_viewport", 0x8060, words, 2);
    return 0;
}

int32_t set_window(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t keep) {
    // Counts pixels with both edges included, so 0..639 is 640, unlike the extent in set_viewport.
    int64_t w = static_cast<int64_t>(x1) - x0 + 1, hh = static_cast<int64_t>(y1) - y0 + 1;
    if (w < 1 || hh < 1 || w > 32767 || hh > 32767) {
        complain(kBadScreen, static_cast<int32_t>(w < INT32_MIN ? INT32_MIN : w), static_cast<int32_t>(hh < INT32_MIN ? INT32_MIN : hh));
        return 1;
    }
    HostState &h = g_host;
    ARTWindowRecord &r = window();
    if (r.x0 == x0 && r.x1 == x1 && r.y0 == y0 && r.y1 == y1 && r.flag == keep) return 0;
    // A pure move needs no screen request: going from 0..639 to 100..739 only changes the origin
    // that windowChanged publishes.
    bool sameSize = static_cast<int64_t>(r.x1) - r.x0 + 1 == w && static_cast<int64_t>(r.y1) - r.y0 + 1 == hh &&
                    r.flag == keep;
    if (!sameSize) putScreen("set_window", static_cast<int32_t>(w), static_cast<int32_t>(hh), true, keep != 0);
    // Repeated here because putScreen, which also stores the size, is skipped for a move.
    h.savedW[h.current] = static_cast<int32_t>(w);
    h.savedH[h.current] = static_cast<int32_t>(hh);
    r.x0 = x0;
    r.x1 = x1;
    r.y0 = y0;
    r.y1 = y1;
    r.flag = keep;
    windowChanged();
    return 0;
}

void close_window(void) {
    HostState &h = g_host;
    if (!h.started) return;
    if (rtr::nodesStarted()) pxn::closeLiveSet();
    // Zero marks the window as having no stored size, which select_window tests for.
    h.savedW[h.current] = h.savedH[h.current] = 0;
    ARTWindowRecord &r = window();
    r.x0 = r.x1 = r.y0 = r.y1 = -1;
    windowChanged();
}

void set_depth_range(float n, float f) {
    ARTWindowRecord &r = window();
    // The record keeps the float's bit pattern in an integer field, so 1.0 is stored as
    // 0x3F800000.
    r.depthNear = static_cast<int32_t>(word(n));
    r.depthFar = static_cast<int32_t>(word(f));
    uint32_t w[2] = {word(n), word(f)};
    send("set_depth_range", 0x806C, w, 2);
}

int32_t push_viewport(void) {
    HostState &h = g_host;
    // A full stack returns before anything is sent, so the host and node depths do not drift
    // apart.
    if (h.stackTop >= kViewportStack) return -2;
    // Copies the whole record, depth range and flag included. One stack serves all windows.
    h.stack[h.stackTop++] = window();
    windowChanged();
    send("push_viewport", 0x8068, nullptr, 0);
    return 0;
}

int32_t pop_viewport(void) {
    HostState &h = g_host;
    if (h.stackTop <= 0) return -1;
    // Overwrites whichever window is current now, even if another one was current at the push.
    window() = h.stack[--h.stackTop];
    windowChanged();
    send("pop_viewport", 0x8064, nullptr, 0);
    return 0;
}

void get_viewport(int32_t *x0, int32_t *x1, int32_t *y0, int32_t *y1) {
    const ARTWindowRecord &r = window();
    if (x0) *x0 = r.x0;
    if (x1) *x1 = r.x1;
    if (y0) *y0 = r.y0;
    if (y1) *y1 = r.y1;
}

void get_depth_range(int32_t *n, int32_t *f) {
    const ARTWindowRecord &r = window();
    // Hands back the raw float bits stored by set_depth_range; the caller has to reinterpret them,
    // not convert them.
    if (n) *n = r.depthNear;
    if (f) *f = r.depthFar;
}

void set_double_buffer(int32_t on) {
    // The host's own copy, which the copy entries and the guards below consult without asking the
    // node.
    g_host.doubleBuffer = on != 0;
    uint32_t w = on != 0 ? 1u : 0u;
    send("set_double_buffer", 0x8014, &w, 1);
}

int32_t get_double_buffer(void) { return g_host.doubleBuffer ? 1 : 0; }

void save_to_external(int32_t flag, int32_t x, int32_t y) {
    // Does nothing in single-buffer mode, whereas the view variants below send a different
    // selector instead.
    if (g_host.doubleBuffer) sendCopy(3, flag, x, y);
}
void restore_from_external(int32_t flag, int32_t x, int32_t y) {
    if (g_host.doubleBuffer) sendCopy(2, flag, x, y);
}
// Selector 5 when double buffered; otherwise 3, the same one save_to_external uses.
void save_view_to_external(int32_t flag, int32_t x, int32_t y) { sendCopy(g_host.doubleBuffer ? 5 : 3, flag, x, y); }
void restore_view_from_external(int32_t flag, int32_t x, int32_t y) {
    sendCopy(g_host.doubleBuffer ? 4 : 2, flag, x, y);
}

void set_draw_target(int32_t target) { rtr::settings().drawTarget = target; }
void set_mirroring(intptr_t on) { rtr::settings().mirroring = on != 0; }
int32_t get_mirroring(void) { return rtr::settings().mirroring ? 1 : 0; }

}  // namespace impl

namespace guard {
// With a single buffer the result 1 stops the request and becomes the entry's return value.
int32_t swap_buffers(void) { return g_host.doubleBuffer ? 0 : 1; }
int32_t copy_back_to_front(void) { return g_host.doubleBuffer ? 0 : 1; }
int32_t copy_front_to_back(void) { return g_host.doubleBuffer ? 0 : 1; }
}  // namespace guard

}  // namespace art

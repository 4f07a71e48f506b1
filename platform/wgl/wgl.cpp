// The window-system stand-in over Mesa: one surfaceless EGL display, windows
// as framebuffer objects per (context, window), memory DCs as RGBA images.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/wgl.h"
#include "platform/wgl_testing.h"

// One window's drawable in one context. color[0] is the front buffer and color[1] the back, which
// stays 0 in a single-buffered window. The recorded size is what bindFbo compares with the
// window's to notice a resize.
struct Fbo {
    GLuint fbo = 0, color[2] = {0, 0}, depth = 0;
    int32_t width = 0, height = 0;
};

// Framebuffer objects are not shared between contexts, so each context keeps its own set, keyed by
// window. An entry appears at the first wglMakeCurrent on that window and is dropped when the
// window is destroyed.
struct QhwContext {
    EGLContext egl = EGL_NO_CONTEXT;
    std::map<QhwWindow *, Fbo> fbos;
};

// One type serves three cases. A window's DC lives inside its QhwWindow and points back at it, the
// screen has the single gScreenDc, and memory DCs are allocated one by one and listed in
// gMemoryDcs. Size and pixels are filled in for memory DCs only.
struct QhwDc {
    enum Kind { kWindow, kScreen, kMemory } kind = kWindow;
    QhwWindow *window = nullptr;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // memory DCs: RGBA, top row first
    bool clip = false;
};

struct QhwWindow {
    QhwWindow *parent = nullptr;
    std::vector<QhwWindow *> children;  // top of the Z order first
    int32_t left = 0, top = 0, width = 0, height = 0;
    LONG style = 0;
    bool visible = true;
    // One-based place in the format list; 0 means not set yet.
    int32_t format = 0;
    QhwDc dc;
    // The context whose framebuffer holds this window's picture. Swaps, copies and reads go
    // through it, whichever context is current.
    QhwContext *lastContext = nullptr;
    int32_t swaps = 0;
};

namespace {

EGLDisplay gDisplay = EGL_NO_DISPLAY;
bool gDisplayTried = false;
EGLint gDisplayError = EGL_SUCCESS;
// Current per thread, as in EGL. Both change together and follow eglMakeCurrent, except while
// withWindow borrows another context for a moment.
thread_local QhwContext *tCurrent = nullptr;
thread_local QhwDc *tCurrentDc = nullptr;
DWORD gVersion = 0x00000A06;  // NT family, 6.10
std::vector<PIXELFORMATDESCRIPTOR> gFormats;
// Kept apart from the list because an empty list is a valid setting.
bool gFormatsSet = false;
std::vector<QhwWindow *> gTop;
// Handles are plain pointers, so the window and context checks look them up in these sets before
// reading through them.
std::set<QhwWindow *> gWindows;
std::set<QhwDc *> gMemoryDcs;
std::set<QhwContext *> gContexts;
QhwDc gScreenDc = [] {
    QhwDc d;
    d.kind = QhwDc::kScreen;
    return d;
}();
int32_t gFail[QHWGL_FAIL_KINDS] = {};

// Asks and uses up in one step: after a count of 1 the first call returns true and the next false.
// Callers put it after their checks of the arguments, so a call with bad arguments leaves the
// count alone.
bool failing(int kind) {
    if (gFail[kind] <= 0) return false;
    --gFail[kind];
    return true;
}

PIXELFORMATDESCRIPTOR format(DWORD flags, BYTE depth) {
    PIXELFORMATDESCRIPTOR p{};
    p.nSize = sizeof p;
    p.nVersion = 1;
    p.dwFlags = flags;
    p.iPixelType = PFD_TYPE_RGBA;
    p.cColorBits = 32;
    p.cRedBits = p.cGreenBits = p.cBlueBits = p.cAlphaBits = 8;
    p.cRedShift = 0;
    p.cGreenShift = 8;
    p.cBlueShift = 16;
    p.cAlphaShift = 24;
    p.cDepthBits = depth;
    return p;
}

// Format numbers are places in this list plus one: 1 and 2 are single-buffered with GDI, 3 and 4
// double-buffered. The hardware format, marked by the absent generic flag, goes last as 5 so the
// others keep their numbers.
void defaultFormats(bool hardware) {
    const DWORD base = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_GENERIC_FORMAT;
    gFormats = {format(base | PFD_SUPPORT_GDI, 32), format(base | PFD_SUPPORT_GDI, 16),
                format(base | PFD_DOUBLEBUFFER, 32), format(base | PFD_DOUBLEBUFFER, 16)};
    if (hardware) gFormats.push_back(format(PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER, 32));
    gFormatsSet = true;
}

const std::vector<PIXELFORMATDESCRIPTOR> &formats() {
    if (!gFormatsSet) defaultFormats(false);
    return gFormats;
}

bool display() {
    if (gDisplayTried) return gDisplay != EGL_NO_DISPLAY;
    gDisplayTried = true;
    // The final 0 keeps a value already in the environment. This has to come before eglInitialize,
    // which picks the driver.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) {
        gDisplayError = eglGetError();
        return false;
    }
    // A surfaceless display has no window surfaces. Contexts are made current with EGL_NO_SURFACE,
    // and windows are drawn into framebuffer objects.
    EGLDisplay d = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // eglBindAPI selects desktop GL, since EGL starts out with OpenGL ES. gDisplay is set only
    // after all three steps, so elsewhere a value other than EGL_NO_DISPLAY means an initialised
    // display.
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) {
        gDisplayError = eglGetError();
        return false;
    }
    gDisplay = d;
    return true;
}

bool liveWindow(HWND w) { return w && gWindows.count(w); }
bool liveContext(HGLRC c) { return c && gContexts.count(c); }
// A DC the stand-in made: a window's own, the screen's or a memory DC.
bool liveDc(HDC dc) {
    if (!dc) return false;
    if (dc == &gScreenDc || gMemoryDcs.count(dc)) return true;
    return dc->kind == QhwDc::kWindow && liveWindow(dc->window) && &dc->window->dc == dc;
}

std::vector<QhwWindow *> &siblings(QhwWindow *w) { return w->parent ? w->parent->children : gTop; }

// Screen position of a window's client origin.
void screenOrigin(const QhwWindow *w, int32_t &x, int32_t &y) {
    // Offsets add up along the parents: a window at (10, 20) in a frame at (100, 50) lands at
    // (110, 70).
    x = y = 0;
    for (const QhwWindow *p = w; p; p = p->parent) {
        x += p->left;
        y += p->top;
    }
}

// The range is checked again because qhwgl_setPixelFormats can replace the list after a window
// took its number. A number past the end then counts as single-buffered, and in depthBits as no
// depth.
bool isDouble(const QhwWindow *w) {
    const auto &f = formats();
    return w->format >= 1 && size_t(w->format) <= f.size() && (f[w->format - 1].dwFlags & PFD_DOUBLEBUFFER);
}
BYTE depthBits(const QhwWindow *w) {
    const auto &f = formats();
    return w->format >= 1 && size_t(w->format) <= f.size() ? f[w->format - 1].cDepthBits : 0;
}

// The names belong to one context, which must be current here. GL ignores the name 0, so an unused
// back buffer needs no test. The cleared record makes the next bindFbo build from scratch.
void freeFbo(Fbo &f) {
    if (f.fbo) glDeleteFramebuffers(1, &f.fbo);
    glDeleteRenderbuffers(2, f.color);
    if (f.depth) glDeleteRenderbuffers(1, &f.depth);
    f = Fbo{};
}

// The window's framebuffer in the current context, made or resized.
bool bindFbo(QhwContext *c, QhwWindow *w) {
    Fbo &f = c->fbos[w];
    const bool dbl = isDouble(w);
    if (!f.fbo || f.width != w->width || f.height != w->height) {
        GLint drawBuf = 0, readBuf = 0;
        const bool resize = f.fbo != 0;
        // Buffer selection is state of the framebuffer object, so it is read from the old one
        // before that is deleted. The picture itself is not carried over.
        if (resize) {
            glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
            glGetIntegerv(GL_DRAW_BUFFER0, &drawBuf);
            glGetIntegerv(GL_READ_BUFFER, &readBuf);
        }
        freeFbo(f);
        glGenFramebuffers(1, &f.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
        glGenRenderbuffers(dbl ? 2 : 1, f.color);
        for (int i = 0; i < (dbl ? 2 : 1); ++i) {
            glBindRenderbuffer(GL_RENDERBUFFER, f.color[i]);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w->width, w->height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, f.color[i]);
        }
        const BYTE bits = depthBits(w);
        if (bits) {
            glGenRenderbuffers(1, &f.depth);
            glBindRenderbuffer(GL_RENDERBUFFER, f.depth);
            // The depth is rounded up to a size GL offers: 32 gives 32 bits, 24 gives 24, and 16
            // or less gives 16.
            GLenum fmt = bits >= 32 ? GL_DEPTH_COMPONENT32 : bits > 16 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16;
            glRenderbufferStorage(GL_RENDERBUFFER, fmt, w->width, w->height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, f.depth);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        f.width = w->width;
        f.height = w->height;
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            // The erase below also ends the record f refers to, so nothing may use it past that
            // point.
            freeFbo(f);
            c->fbos.erase(w);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return false;
        }
        // A resized window keeps the program's buffer choice. A new one starts on the back buffer
        // when there is one, otherwise on the front.
        if (resize && drawBuf) {
            glDrawBuffer(GLenum(drawBuf));
            glReadBuffer(GLenum(readBuf));
        } else {
            const GLenum b = dbl ? GL_COLOR_ATTACHMENT1 : GL_COLOR_ATTACHMENT0;
            glDrawBuffer(b);
            glReadBuffer(b);
        }
        // a new framebuffer starts black with depth 1
        glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT);
        // glClear obeys the scissor box and the write masks, so the program's settings could leave
        // parts uncleared. They come back with glPopAttrib.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glColorMask(1, 1, 1, 1);
        glDepthMask(1);
        const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        GLint d0 = 0, d1 = 0;
        glGetIntegerv(GL_DRAW_BUFFER0, &d0);
        glGetIntegerv(GL_DRAW_BUFFER1, &d1);
        glDrawBuffers(dbl ? 2 : 1, both);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const GLenum back[2] = {GLenum(d0), GLenum(d1)};
        glDrawBuffers(d1 ? 2 : 1, back);
        glPopAttrib();
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
    }
    return true;
}

// Runs fn in the context last made current on the window, with its
// framebuffer bound for reading and drawing, and puts everything back.
template <typename F>
bool withWindow(QhwWindow *w, F fn) {
    QhwContext *c = w->lastContext;
    if (!c || !liveContext(c) || !c->fbos.count(w)) return false;
    // Asks EGL and leaves tCurrent alone, so wglGetCurrentContext gives the same answer before and
    // after.
    EGLContext prev = eglGetCurrentContext();
    if (prev != c->egl && !eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, c->egl)) return false;
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    Fbo &f = c->fbos[w];
    glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
    fn(f);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (prev != c->egl) eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, prev);
    return true;
}

// Reads one attachment (or depth) top row first.
void readRows(const Fbo &f, GLenum attachment, GLenum fmt, GLenum type, size_t pixelBytes, void *out) {
    GLint readBuf = 0, align = 0, rowLen = 0, packBuf = 0;
    glGetIntegerv(GL_READ_BUFFER, &readBuf);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLen);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuf);
    // With a pack buffer bound, glReadPixels would take the pointer as an offset into it. Row
    // length and alignment are set so that rows arrive tightly packed.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Zero stands for a depth read, which does not depend on the read buffer.
    if (attachment) glReadBuffer(attachment);
    const size_t row = size_t(f.width) * pixelBytes;
    std::vector<uint8_t> tmp(row * size_t(f.height));
    glReadPixels(0, 0, f.width, f.height, fmt, type, tmp.data());
    auto *dst = static_cast<uint8_t *>(out);
    // GL delivers the bottom row first. With height 4, output row 0 comes from row 3 and row 3
    // from row 0.
    for (int32_t y = 0; y < f.height; ++y)
        std::memcpy(dst + size_t(y) * row, tmp.data() + size_t(f.height - 1 - y) * row, row);
    if (attachment) glReadBuffer(GLenum(readBuf));
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLen);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuf));
}

// Children go first, and each takes itself off its parent's list, which is what ends the loop.
void destroyWindow(QhwWindow *w) {
    while (!w->children.empty()) destroyWindow(w->children.front());
    auto &s = siblings(w);
    s.erase(std::remove(s.begin(), s.end(), w), s.end());
    for (QhwContext *c : gContexts) c->fbos.erase(w);  // freed with the context
    if (tCurrentDc == &w->dc) {
        eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent = nullptr;
        tCurrentDc = nullptr;
    }
    gWindows.erase(w);
    delete w;
}

// Front and back become attachments 0 and 1. Other modes pass through unchanged, so GL_NONE and
// explicit attachments still work. The bad flag is set only for a back buffer the window does not
// have.
GLenum mapBuffer(GLenum mode, bool dbl, bool &bad) {
    bad = false;
    switch (mode) {
    case GL_FRONT: case GL_FRONT_LEFT: return GL_COLOR_ATTACHMENT0;
    case GL_BACK: case GL_BACK_LEFT:
        if (!dbl) bad = true;
        return GL_COLOR_ATTACHMENT1;
    default: return mode;
    }
}

// The current window's framebuffer, when a window is current.
QhwWindow *currentWindow() {
    if (!tCurrent || !tCurrentDc || tCurrentDc->kind != QhwDc::kWindow) return nullptr;
    return tCurrentDc->window;
}

}  // namespace

extern "C" {

// ---- GL buffer selection (the module links with --wrap for both) ---------

QHW_EXPORT void __wrap_glDrawBuffer(GLenum mode) {
    QhwWindow *w = currentWindow();
    if (!w) return glDrawBuffer(mode);
    const bool dbl = isDouble(w);
    if (mode == GL_FRONT_AND_BACK) {
        const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        // Framebuffer objects do not accept GL_FRONT_AND_BACK, so the attachments are listed; a
        // single-buffered window gets just its front.
        return glDrawBuffers(dbl ? 2 : 1, both);
    }
    bool bad;
    GLenum m = mapBuffer(mode, dbl, bad);
    // a missing back buffer: GL's own error for a non-attachment buffer
    glDrawBuffer(bad ? GL_BACK : m);
}

QHW_EXPORT void __wrap_glReadBuffer(GLenum mode) {
    QhwWindow *w = currentWindow();
    if (!w) return glReadBuffer(mode);
    bool bad;
    GLenum m = mapBuffer(mode, isDouble(w), bad);
    glReadBuffer(bad ? GL_BACK : m);
}

// ---- Errors, version ----------------------------------------------------------

// The error word is the kernel stand-in's: one per thread for every library.
DWORD GetVersion(void) { return gVersion; }

// ---- Device contexts ------------------------------------------------------------

HDC GetDC(HWND w) {
    if (!w) return &gScreenDc;
    if (!liveWindow(w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The same DC every time, so a clip region set through one GetDC is still there at the next,
    // and ReleaseDC has nothing to free.
    return &w->dc;
}

int32_t ReleaseDC(HWND, HDC dc) { return liveDc(dc) ? 1 : 0; }

BOOL BitBlt(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, int32_t sx, int32_t sy, DWORD rop) {
    if (!liveDc(dst) || !liveDc(src) || dst->kind != QhwDc::kMemory || src->kind != QhwDc::kWindow ||
        rop != SRCCOPY || w < 0 || h < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QhwWindow *win = src->window;
    bool done = withWindow(win, [&](const Fbo &f) {
        // the part of the rectangle inside both sides
        const int64_t x0 = std::max<int64_t>({0, int64_t(x), int64_t(x) - sx});
        // Destination limits, in 64 bits so that the sums cannot overflow. With x = -1, sx = 0, w
        // = 4 and both sides 6 wide, x0 is 0 and x1 is min(3, 6, 5) = 3.
        const int64_t x1 = std::min<int64_t>({int64_t(x) + w, int64_t(dst->width), int64_t(x) - sx + f.width});
        const int64_t y0 = std::max<int64_t>({0, int64_t(y), int64_t(y) - sy});
        const int64_t y1 = std::min<int64_t>({int64_t(y) + h, int64_t(dst->height), int64_t(y) - sy + f.height});
        // Nothing to copy still counts as success, since withWindow returns true.
        if (x1 <= x0 || y1 <= y0) return;
        const int32_t rw = int32_t(x1 - x0), rh = int32_t(y1 - y0);
        // The source moves by as much as the clipping cut off: in the case above srcX is 0 + 1 + 0
        // = 1.
        const int32_t srcX = int32_t(x0 - x + sx), srcTop = int32_t(y0 - y + sy);
        GLint readBuf = 0, align = 0, rowLen = 0, packBuf = 0;
        glGetIntegerv(GL_READ_BUFFER, &readBuf);
        glGetIntegerv(GL_PACK_ALIGNMENT, &align);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLen);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuf);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // kept from copy to copy: a fresh buffer of a whole window costs a page fault per page
        static std::vector<uint8_t> tmp;
        // Grows and never shrinks, so after a large copy only the first rw * rh * 4 bytes belong
        // to this one.
        if (tmp.size() < size_t(rw) * size_t(rh) * 4) tmp.resize(size_t(rw) * size_t(rh) * 4);
        // GL rows go upwards: the window's row srcTop is GL row height - 1 - srcTop
        glReadPixels(srcX, f.height - srcTop - rh, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, tmp.data());
        // Height 10, srcTop 2 and rh 3 read GL rows 5 to 7. Row 7 is window row 2 and sits last in
        // tmp, so the rows are taken in reverse.
        for (int32_t r = 0; r < rh; ++r)
            std::memcpy(&dst->pixels[(size_t(y0 + r) * size_t(dst->width) + size_t(x0)) * 4],
                        &tmp[size_t(rh - 1 - r) * size_t(rw) * 4], size_t(rw) * 4);
        glReadBuffer(GLenum(readBuf));
        glPixelStorei(GL_PACK_ALIGNMENT, align);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLen);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuf));
    });
    if (!done) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Marker values that are compared and not dereferenced. The added 1 keeps a brush with index 0
// from looking like null.
static QhwBrush *const kBlack = reinterpret_cast<QhwBrush *>(intptr_t(1) + BLACK_BRUSH);
static QhwBrush *const kWhite = reinterpret_cast<QhwBrush *>(intptr_t(1) + WHITE_BRUSH);

HGDIOBJ GetStockObject(int32_t which) {
    if (which == BLACK_BRUSH) return kBlack;
    if (which == WHITE_BRUSH) return kWhite;
    return nullptr;
}

int32_t FillRect(HDC dc, const RECT *r, HBRUSH brush) {
    if (!liveDc(dc) || dc->kind != QhwDc::kMemory || !r || (brush != kBlack && brush != kWhite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint8_t v = brush == kBlack ? 0 : 255;
    // Clamped to the image; an inverted or outside rectangle leaves the loops empty and still
    // returns 1.
    const int32_t x0 = std::max<int32_t>(r->left, 0), x1 = std::min<int32_t>(r->right, dc->width);
    const int32_t y0 = std::max<int32_t>(r->top, 0), y1 = std::min<int32_t>(r->bottom, dc->height);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            uint8_t *p = &dc->pixels[(size_t(y) * size_t(dc->width) + size_t(x)) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    return 1;
}

int32_t SelectClipRgn(HDC dc, HRGN region) {
    if (!liveDc(dc)) return 0;
    // Only the presence of a region is kept. wglMakeCurrent reads it for the injected clipping
    // failure; BitBlt and FillRect do not look at it.
    dc->clip = region != nullptr;
    return 1;
}

BOOL GdiFlush(void) { return TRUE; }

// ---- Pixel formats ------------------------------------------------------------------

int32_t DescribePixelFormat(HDC dc, int32_t fmt, UINT bytes, PIXELFORMATDESCRIPTOR *out) {
    if (!liveDc(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto &f = formats();
    // Without a descriptor the format number is not checked and the call just reports the count.
    if (out) {
        if (fmt < 1 || size_t(fmt) > f.size()) {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return 0;
        }
        std::memcpy(out, &f[fmt - 1], std::min<size_t>(bytes, sizeof(PIXELFORMATDESCRIPTOR)));
    }
    return int32_t(f.size());
}

int32_t ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR *want) {
    if (!liveDc(dc) || !want) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto &f = formats();
    const DWORD need = want->dwFlags & (PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL);
    int32_t best = 0;
    // Compared from left to right, smaller is better. For a request of 24 bits, 32 scores 32 and
    // 16 scores 1000 - 16 = 984, so 32 wins; for a request of 32, 24 scores 976 and beats 16.
    auto key = [&](const PIXELFORMATDESCRIPTOR &p) {
        const int gdi = ((p.dwFlags ^ want->dwFlags) & PFD_SUPPORT_GDI) ? 1 : 0;
        const int dbl = ((p.dwFlags ^ want->dwFlags) & PFD_DOUBLEBUFFER) ? 1 : 0;
        // depth: at least the request, smallest first; then below it, largest first
        const int depth = p.cDepthBits >= want->cDepthBits ? p.cDepthBits : 1000 - p.cDepthBits;
        const int generic = (p.dwFlags & PFD_GENERIC_FORMAT) ? 1 : 0;
        return std::vector<int>{gdi, dbl, depth, generic};
    };
    for (size_t i = 0; i < f.size(); ++i) {
        if ((f[i].dwFlags & need) != need) continue;
        // The strict comparison lets the earlier of two equal formats win.
        if (!best || key(f[i]) < key(f[best - 1])) best = int32_t(i + 1);
    }
    if (!best) SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return best;
}

BOOL SetPixelFormat(HDC dc, int32_t fmt, const PIXELFORMATDESCRIPTOR *) {
    if (!liveDc(dc) || dc->kind != QhwDc::kWindow || fmt < 1 || size_t(fmt) > formats().size()) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    QhwWindow *w = dc->window;
    // A window's format can be set once; repeating the same number is accepted.
    if (w->format && w->format != fmt) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    w->format = fmt;
    return TRUE;
}

int32_t GetPixelFormat(HDC dc) {
    if (!liveDc(dc) || dc->kind != QhwDc::kWindow) return 0;
    return dc->window->format;
}

BOOL SwapBuffers(HDC dc) {
    if (!liveDc(dc) || dc->kind != QhwDc::kWindow) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    QhwWindow *w = dc->window;
    // Nothing to show without a back buffer: success, and the count stays as it is.
    if (!isDouble(w)) return TRUE;
    bool ok = withWindow(w, [&](const Fbo &f) {
        GLint readBuf = 0, d0 = 0, d1 = 0;
        glGetIntegerv(GL_READ_BUFFER, &readBuf);
        glGetIntegerv(GL_DRAW_BUFFER0, &d0);
        glGetIntegerv(GL_DRAW_BUFFER1, &d1);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);  // blits honour the scissor box
        glReadBuffer(GL_COLOR_ATTACHMENT1);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        // The swap is a copy, so the back buffer still holds the picture afterwards.
        glBlitFramebuffer(0, 0, f.width, f.height, 0, 0, f.width, f.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (scissor) glEnable(GL_SCISSOR_TEST);
        glReadBuffer(GLenum(readBuf));
        // Both draw slots are restored because GL_FRONT_AND_BACK may have filled the second.
        const GLenum back[2] = {GLenum(d0), GLenum(d1)};
        glDrawBuffers(d1 ? 2 : 1, back);
    });
    if (!ok) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ++w->swaps;
    return TRUE;
}

// ---- GL contexts -------------------------------------------------------------------------

HGLRC wglCreateContext(HDC dc) {
    if (!liveDc(dc) || dc->kind != QhwDc::kWindow) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The window only has to have a format. The context is not tied to it, and its framebuffer
    // waits for wglMakeCurrent.
    if (!dc->window->format) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    if (failing(QHWGL_FAIL_CREATE_CONTEXT) || !display()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    EGLContext c = eglCreateContext(gDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (c == EGL_NO_CONTEXT) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto *ctx = new QhwContext;
    ctx->egl = c;
    gContexts.insert(ctx);
    return ctx;
}

BOOL wglDeleteContext(HGLRC c) {
    if (!liveContext(c)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (tCurrent == c) {
        eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent = nullptr;
        tCurrentDc = nullptr;
    }
    // Windows forget the context, so swaps of double-buffered ones, copies and reads fail until
    // another wglMakeCurrent.
    for (QhwWindow *w : gWindows)
        if (w->lastContext == c) w->lastContext = nullptr;
    eglDestroyContext(gDisplay, c->egl);  // frees its framebuffers
    gContexts.erase(c);
    delete c;
    return TRUE;
}

BOOL wglMakeCurrent(HDC dc, HGLRC c) {
    if (!c) {
        // Releasing must also work when no display could be opened, as in a reset after a failed
        // qhwgl_available.
        if (gDisplay != EGL_NO_DISPLAY) eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent = nullptr;
        tCurrentDc = nullptr;
        return TRUE;
    }
    if (!liveContext(c) || !liveDc(dc) || dc->kind != QhwDc::kWindow || !dc->window->format) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The clip test stands first so that a pending failure is not used up on a DC without a
    // region.
    if (dc->clip && failing(QHWGL_FAIL_MAKE_CURRENT_CLIP)) {
        SetLastError(ERROR_CLIPPING_NOT_SUPPORTED);
        return FALSE;
    }
    if (failing(QHWGL_FAIL_MAKE_CURRENT)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, c->egl)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Set ahead of bindFbo and undone if that fails, which leaves the thread with no current
    // context, not the previous one.
    tCurrent = c;
    tCurrentDc = dc;
    if (!bindFbo(c, dc->window)) {
        eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent = nullptr;
        tCurrentDc = nullptr;
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    // Recorded on success only, because withWindow expects a framebuffer for this pair.
    dc->window->lastContext = c;
    return TRUE;
}

HGLRC wglGetCurrentContext(void) { return tCurrent; }
HDC wglGetCurrentDC(void) { return tCurrentDc; }

// ---- Windows ----------------------------------------------------------------------------------

LONG GetWindowLongA(HWND w, int32_t index) {
    if (!liveWindow(w) || index != GWL_STYLE) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (failing(QHWGL_FAIL_STYLE_ZERO)) return 0;
    return w->style;
}

LONG SetWindowLongA(HWND w, int32_t index, LONG value) {
    if (!liveWindow(w) || index != GWL_STYLE || failing(QHWGL_FAIL_SET_STYLE)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG old = w->style;
    w->style = value;
    // An old style of 0 looks like failure, so the error is cleared to tell the two apart.
    SetLastError(0);
    return old;
}

BOOL GetClientRect(HWND w, RECT *out) {
    if (!liveWindow(w) || !out) return FALSE;
    *out = RECT{0, 0, w->width, w->height};
    return TRUE;
}

BOOL GetWindowRect(HWND w, RECT *out) {
    if (!liveWindow(w) || !out) return FALSE;
    int32_t x, y;
    screenOrigin(w, x, y);
    *out = RECT{x, y, x + w->width, y + w->height};
    return TRUE;
}

HWND GetParent(HWND w) { return liveWindow(w) ? w->parent : nullptr; }

BOOL IsWindowVisible(HWND w) {
    if (!liveWindow(w)) return FALSE;
    for (QhwWindow *p = w; p; p = p->parent)
        if (!p->visible) return FALSE;
    return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
    if (!proc) return FALSE;
    // The callback may change the window list, so a copy is walked and windows destroyed meanwhile
    // are skipped. A callback that returns 0 ends the walk, and the result is still TRUE.
    const std::vector<QhwWindow *> list = gTop;
    for (QhwWindow *w : list)
        if (liveWindow(w) && !proc(w, param)) break;
    return TRUE;
}

static bool enumChildren(QhwWindow *p, WNDENUMPROC proc, LPARAM param) {
    const std::vector<QhwWindow *> list = p->children;
    for (QhwWindow *w : list) {
        if (!liveWindow(w)) continue;
        // A child comes before its own children, and a false result travels up to stop the whole
        // walk.
        if (!proc(w, param)) return false;
        if (!enumChildren(w, proc, param)) return false;
    }
    return true;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
    if (!proc || !liveWindow(parent)) return FALSE;
    enumChildren(parent, proc, param);
    return TRUE;
}

int32_t MapWindowPoints(HWND from, HWND to, POINT *pts, UINT count) {
    int32_t fx = 0, fy = 0, tx = 0, ty = 0;
    if ((from && !liveWindow(from)) || (to && !liveWindow(to))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (from) screenOrigin(from, fx, fy);
    if (to) screenOrigin(to, tx, ty);
    // A null window stands for the screen at (0, 0). From the screen to a frame at (100, 50) the
    // shift is (-100, -50), which turns (110, 70) into (10, 20).
    const int32_t dx = fx - tx, dy = fy - ty;
    for (UINT i = 0; pts && i < count; ++i) {
        pts[i].x += dx;
        pts[i].y += dy;
    }
    // The shift is packed as two 16-bit words, dx low and dy high: (-100, -50) gives 0xFFCEFF9C.
    return int32_t((uint32_t(dx) & 0xFFFF) | (uint32_t(dy) << 16));
}

// ---- Controls ----------------------------------------------------------------------------------

int32_t qhwgl_available(char *why, size_t bytes) {
    if (display()) return 1;
    if (why && bytes) std::snprintf(why, bytes, "no EGL display on Mesa's surfaceless platform (EGL error 0x%04x)",
                                    unsigned(gDisplayError));
    return 0;
}

void qhwgl_reset(void) {
    // Contexts go before windows, so the GL objects are freed with them and no window is current
    // on this thread when it is destroyed. The display stays open for the next use.
    wglMakeCurrent(nullptr, nullptr);
    while (!gContexts.empty()) wglDeleteContext(*gContexts.begin());
    while (!gTop.empty()) destroyWindow(gTop.front());
    for (QhwDc *d : gMemoryDcs) delete d;
    gMemoryDcs.clear();
    gScreenDc.clip = false;
    defaultFormats(false);
    gVersion = 0x00000A06;
    std::fill(std::begin(gFail), std::end(gFail), 0);
    SetLastError(0);
}

HWND qhwgl_createWindow(HWND parent, int32_t left, int32_t top, int32_t width, int32_t height) {
    // Positive sizes matter later: the read functions divide by the width.
    if ((parent && !liveWindow(parent)) || width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return nullptr;
    auto *w = new QhwWindow;
    w->parent = parent;
    w->left = left;
    w->top = top;
    w->width = width;
    w->height = height;
    w->style = WS_VISIBLE | (parent ? WS_CHILD : 0);
    w->dc.kind = QhwDc::kWindow;
    w->dc.window = w;
    gWindows.insert(w);
    siblings(w).insert(siblings(w).begin(), w);
    return w;
}

void qhwgl_destroyWindow(HWND w) {
    if (liveWindow(w)) destroyWindow(w);
}

BOOL qhwgl_moveWindow(HWND w, int32_t left, int32_t top, int32_t width, int32_t height) {
    if (!liveWindow(w) || width <= 0 || height <= 0 || width > 16384 || height > 16384) return FALSE;
    w->left = left;
    w->top = top;
    // Only the numbers change here. The framebuffer keeps its old size until the next
    // wglMakeCurrent, and reads return -1 while the two sizes differ.
    w->width = width;
    w->height = height;
    return TRUE;
}

BOOL qhwgl_showWindow(HWND w, BOOL visible) {
    if (!liveWindow(w)) return FALSE;
    w->visible = visible != 0;
    if (visible) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    return TRUE;
}

BOOL qhwgl_stackWindow(HWND w, BOOL top) {
    if (!liveWindow(w)) return FALSE;
    auto &s = siblings(w);
    s.erase(std::remove(s.begin(), s.end(), w), s.end());
    if (top) s.insert(s.begin(), w);
    else s.push_back(w);
    return TRUE;
}

void qhwgl_setPixelFormats(const PIXELFORMATDESCRIPTOR *f, int32_t count) {
    gFormats.assign(f, f + (f && count > 0 ? count : 0));
    gFormatsSet = true;
}

void qhwgl_useDefaultFormats(BOOL hardware) { defaultFormats(hardware != 0); }
void qhwgl_setVersion(DWORD v) { gVersion = v; }

HDC qhwgl_createMemoryDC(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    auto *d = new QhwDc;
    d->kind = QhwDc::kMemory;
    d->width = width;
    d->height = height;
    d->pixels.assign(size_t(width) * size_t(height) * 4, 0);
    gMemoryDcs.insert(d);
    return d;
}

void qhwgl_deleteMemoryDC(HDC dc) {
    if (dc && gMemoryDcs.erase(dc)) delete dc;
}

uint8_t *qhwgl_memoryPixels(HDC dc, int32_t *width, int32_t *height) {
    if (!dc || !gMemoryDcs.count(dc)) return nullptr;
    if (width) *width = dc->width;
    if (height) *height = dc->height;
    // The pointer lasts as long as the DC, whose pixel vector is not resized after creation.
    return dc->pixels.data();
}

int32_t qhwgl_readColor(HWND w, int32_t buffer, uint8_t *rgba, size_t bytes) {
    if (!liveWindow(w) || !rgba || (buffer != QHWGL_FRONT && buffer != QHWGL_BACK)) return -1;
    if (buffer == QHWGL_BACK && !isDouble(w)) return -1;
    // Dividing avoids an overflowing product. For 20 x 10, 800 bytes give 800 / 4 / 20 = 10 rows
    // and pass, while 799 give 9 and fail.
    if (bytes / 4 / size_t(w->width) < size_t(w->height)) return -1;
    bool sized = true;
    bool ok = withWindow(w, [&](const Fbo &f) {
        // The caller's buffer was checked against the window's size, but readRows writes as much
        // as the framebuffer holds, so the two must agree.
        if (f.width != w->width || f.height != w->height) {
            sized = false;
            return;
        }
        readRows(f, buffer == QHWGL_FRONT ? GL_COLOR_ATTACHMENT0 : GL_COLOR_ATTACHMENT1, GL_RGBA,
                 GL_UNSIGNED_BYTE, 4, rgba);
    });
    return ok && sized ? 0 : -1;
}

int32_t qhwgl_readDepth(HWND w, float *depth, size_t bytes) {
    if (!liveWindow(w) || !depth || !depthBits(w)) return -1;
    if (bytes / 4 / size_t(w->width) < size_t(w->height)) return -1;
    bool sized = true;
    bool ok = withWindow(w, [&](const Fbo &f) {
        if (f.width != w->width || f.height != w->height) {
            sized = false;
            return;
        }
        readRows(f, 0, GL_DEPTH_COMPONENT, GL_FLOAT, 4, depth);
    });
    return ok && sized ? 0 : -1;
}

int32_t qhwgl_hasClipRegion(HDC dc) { return liveDc(dc) && dc->clip ? 1 : 0; }
int32_t qhwgl_swapCount(HWND w) { return liveWindow(w) ? w->swaps : 0; }

void qhwgl_failNext(int32_t kind, int32_t count) {
    // Replaces a pending count and does not add to it; zero or less cancels it.
    if (kind >= 0 && kind < QHWGL_FAIL_KINDS) gFail[kind] = count > 0 ? count : 0;
}

}  // extern "C"

// DescribePixelFormat copies the raw structure, so its size must not drift.
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "pixel format descriptor layout");
static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4, "32-bit words");

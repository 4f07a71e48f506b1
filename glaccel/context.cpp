// Installation, view records, pixel formats and contexts, the view set-up and
// the end of drawing.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal.h"

extern "C" {
GlOpenGLOptions qlOpenGLOptions = {};
int32_t appRscFileHandle = 0;
}

namespace gla {

// One record for each view number, used as the index. The zeroed start means no context, no window
// and a null top pointer, so a record is usable for drawing only after viewSetup has filled it.
GlViewContext gViews[kViews] = {};
// Shared by the files of the accelerator. current and currentWindow name the record last made
// current through makeRecordCurrent, and releaseView clears both when it takes that record down.
ModuleState gState = {};

// These fix the memory layout of the two option structures at compile time, so a changed field or
// packing stops the build instead of shifting the values read through them.
static_assert(sizeof(GlViewOptions) == 40 && offsetof(GlViewOptions, cacheDetail) == 32, "options record");
static_assert(sizeof(GlOpenGLOptions) == 328 && offsetof(GlOpenGLOptions, views) == 8, "options block");

// The prefix takes 10 of the 256 bytes, which leaves 246 for the formatted text with its
// terminator. vsnprintf cuts longer messages off and still terminates them.
void report(const char *format, ...) {
    char text[256];
    int n = std::snprintf(text, sizeof text, "QLOPENGL: ");
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text + n, sizeof text - size_t(n), format, ap);
    va_end(ap);
    kelDialog_dmsgsPrint(text);
}

namespace {

uintptr_t h(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// wglMakeCurrent, once more without the clip region when clipping is the reason.
int32_t makeCurrent(HDC dc, HGLRC rc) {
    if (wglMakeCurrent(dc, rc)) return kOk;
    DWORD error = GetLastError();
    if (error == ERROR_CLIPPING_NOT_SUPPORTED) {
        SelectClipRgn(dc, nullptr);
        if (wglMakeCurrent(dc, rc)) return kOk;
        error = GetLastError();
    }
    report("wglMakeCurrent failed, hdc=%" PRIxPTR ", hglrc=%" PRIxPTR ", error=%x", h(dc), h(rc), unsigned(error));
    return kFail;
}

// gState changes after wgl has succeeded and not before, so a failure leaves it naming the
// previous record. It calls wgl even when the record is already the current one, which is how
// viewSetup recovers from a context switch made elsewhere in the thread.
bool makeRecordCurrent(GlViewContext *r, void *window) {
    if (!r->context || makeCurrent(r->dc, r->context) != kOk) return false;
    gState.current = r;
    gState.currentWindow = window;
    return true;
}

// Clears the handles along with the context, so that createContext sees an empty record and builds
// it anew. The caller must first make the context not current, as releaseView does, and must have
// freed what lives inside it.
void deleteContext(GlViewContext *r) {
    if (r->context) wglDeleteContext(r->context);
    r->context = nullptr;
    r->dc = nullptr;
    r->hwnd = nullptr;
    r->window = nullptr;
    std::memset(&r->pfd, 0, sizeof r->pfd);
}

// One search: up to four tries from the template, each checked against the
// required and excluded flags of the format it gives.
int32_t searchFormat(HDC dc, const PIXELFORMATDESCRIPTOR &tmpl, DWORD required, DWORD excluded) {
    for (int t = 0; t < 4; ++t) {
        // The two low bits of t choose the relaxations: 0 is the plain template, 1 asks for 16
        // depth bits, 2 drops the GDI flag and 3 does both. ChoosePixelFormat returns the nearest
        // match rather than an exact one, so the flags of the result have to be read back and
        // checked.
        PIXELFORMATDESCRIPTOR p = tmpl;
        if (t & 1) p.cDepthBits = 16;
        if (t & 2) p.dwFlags &= ~PFD_SUPPORT_GDI;
        int32_t f = ChoosePixelFormat(dc, &p);
        if (f <= 0) continue;
        PIXELFORMATDESCRIPTOR got{};
        if (!DescribePixelFormat(dc, f, sizeof got, &got)) continue;
        if ((got.dwFlags & required) == required && !(got.dwFlags & excluded)) return f;
    }
    return 0;
}

// Builds the context once per record and returns at once if it exists, so a changed doubleBuffer
// has no effect until the view is released. Failures leave context null, and the next call starts
// from the beginning.
int32_t createContext(GlViewContext *r, void *window, bool doubleBuffer) {
    if (r->context) return kOk;
    r->window = window;
    intptr_t hwnd = 0, dc = 0;
    kelWindow_nativeWindowHandleGet(&hwnd, window, 0);
    kelWindow_nativeWindowHandleGet(&dc, window, 1);
    r->hwnd = reinterpret_cast<HWND>(hwnd);
    r->dc = reinterpret_cast<HDC>(dc);
    LONG style = GetWindowLongA(r->hwnd, GWL_STYLE);
    // SetWindowLong returns the previous style, and since a zero style has already been turned
    // away, a zero here can only mean failure. OpenGL windows need both clip styles, or drawing
    // runs into sibling and child windows.
    if (style == 0 || SetWindowLongA(r->hwnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN) == 0) {
        report("Cannot set window clip format, hwnd=%" PRIxPTR, h(r->hwnd));
        return kFail;
    }
    PIXELFORMATDESCRIPTOR tmpl{};
    tmpl.nSize = sizeof tmpl;
    tmpl.nVersion = 1;
    tmpl.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_GDI | PFD_SUPPORT_OPENGL;
    tmpl.iPixelType = PFD_TYPE_RGBA;
    tmpl.cColorBits = 24;
    tmpl.cDepthBits = 32;
    if (doubleBuffer) tmpl.dwFlags |= PFD_DOUBLEBUFFER;
    // GetVersion holds the major version in the low byte, the minor in the next one, and a clear
    // top bit for the NT line. 0x3203 is therefore major 3, minor 0x32 = 50.
    const bool nt350 = (GetVersion() & 0x8000FFFFu) == 0x3203u;
    // The searches go from best to least: first a format that is not the generic software one,
    // then one that keeps double buffering, then whatever the driver offers. The second is left
    // out on NT 3.50, and the last may give a single buffer, which viewSetup finds out from
    // r->pfd.
    int32_t f = searchFormat(r->dc, tmpl, 0, PFD_GENERIC_FORMAT);
    if (!f && doubleBuffer && !nt350) f = searchFormat(r->dc, tmpl, PFD_DOUBLEBUFFER, 0);
    if (!f) f = searchFormat(r->dc, tmpl, 0, 0);
    if (!f) {
        report("ChoosePixelFormat failed, hdc=%" PRIxPTR ", error=%x", h(r->dc), unsigned(GetLastError()));
        return kFail;
    }
    DescribePixelFormat(r->dc, f, sizeof r->pfd, &r->pfd);
    // A window's pixel format can be set once and not changed afterwards, and it must be set
    // before wglCreateContext, which takes the format from the device context.
    if (!SetPixelFormat(r->dc, f, &r->pfd)) {
        report("SetPixelFormat to %x failed, hdc=%" PRIxPTR ", error=%x", unsigned(f), h(r->dc),
               unsigned(GetLastError()));
        return kFail;
    }
    r->context = wglCreateContext(r->dc);
    if (!r->context) {
        report("wglCreateContext failed, hdc=%" PRIxPTR ", error=%x", h(r->dc), unsigned(GetLastError()));
        return kFail;
    }
    return kOk;
}

// Length of row k of the 3x3 part, that is the scale the transform puts on output axis k; the
// translation in column 3 is not counted. A row of 3, 4, 0 gives 5.
double rowLength(const Transform &t, int k) {
    return std::sqrt(t.form3d[k][0] * t.form3d[k][0] + t.form3d[k][1] * t.form3d[k][1] +
                     t.form3d[k][2] * t.form3d[k][2]);
}

DPoint3d add(const DPoint3d &a, const DPoint3d &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

bool finite3(const DPoint3d &p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Works out the eye in world coordinates by turning an offset from the view origin back through
// the view rotation. Without a camera it sits over the middle of the view, one depth in front: an
// extent of 100, 80, 20 gives the offset 50, 40, 30. If the view's parameters can't be read, the
// record keeps its earlier values.
void eyePoint(GlViewContext *r, const CameraInfo *camera) {
    DPoint3d o, e;
    RotMatrix R;
    if (kelView_getParameters(&o, &e, &R, nullptr, nullptr, r->view) != 0) return;
    r->origin = o;
    r->extent = e;
    DPoint3d off{e.x / 2, e.y / 2, e.z / 2 + e.z}, u;
    if (!camera) {
        kelRMatrix_unrotatePoint(&u, &R, &off);
        r->camera.eye = add(o, u);
        r->perspective = 0;
        return;
    }
    r->camera = *camera;
    r->perspective = 1;
    // Written as a negated comparison so that NaN counts as missing too. The focal length then
    // follows from the larger side: an extent of 100 by 80 with a lens angle of 90 degrees gives
    // 100 / (2 * 1) = 50, and with a depth of 20 the eye stands at off.z = 10 + 50 = 60.
    if (!(r->camera.focalLength > 0)) {
        double f = std::max(e.x, e.y) / (2 * std::tan(r->camera.lensAngle / 2));
        r->camera.focalLength = f;
        off.z = e.z / 2 + f;
        kelRMatrix_unrotatePoint(&u, &R, &off);
        DPoint3d eye = add(o, u);
        // an infinite focal length (lens angle 0) keeps the eye finite; the
        // projection then falls back to the parallel one
        if (!finite3(eye)) {
            off.z = e.z / 2 + e.z;
            kelRMatrix_unrotatePoint(&u, &R, &off);
            eye = add(o, u);
        }
        r->camera.eye = eye;
    }
}

void contentRect(void *window, KelRect &cr) {
    // The corners are inclusive, so -1, -1 stands for an empty rectangle: callers add 1 and get a
    // width and height of 0.
    if (kelWindow_contentRectGet(&cr, window) != 0) cr = KelRect{0, 0, -1, -1};
}

// The frustum of a perspective view; false when its values cannot make one.
bool frustum(GlViewContext *r, double &L, double &R_, double &B, double &T, double &N, double &F) {
    DPoint3d o, e;
    RotMatrix R;
    if (kelView_getParameters(&o, &e, &R, nullptr, nullptr, r->view) != 0) return false;
    const DPoint3d eye = r->camera.eye;
    DPoint3d v{o.x - eye.x, o.y - eye.y, o.z - eye.z};
    // d is the view-space z of the origin as seen from the eye, negative when the back plane lies
    // in front of it. So -d is the distance to the back plane, and taking off the depth e.z gives
    // the distance to the front plane.
    double d = v.x * R.form3d[2][0] + v.y * R.form3d[2][1] + v.z * R.form3d[2][2];
    double nearD = -d - e.z;
    DPoint3d vp{R.form3d[0][0] * v.x + R.form3d[0][1] * v.y + R.form3d[0][2] * v.z,
                R.form3d[1][0] * v.x + R.form3d[1][1] * v.y + R.form3d[1][2] * v.z,
                R.form3d[2][0] * v.x + R.form3d[2][1] * v.y + R.form3d[2][2] * v.z};
    const double sx = rowLength(*r->top, 0), sy = rowLength(*r->top, 1), sz = rowLength(*r->top, 2);
    const double f = r->camera.focalLength;
    // An eye inside or close to the view volume would give a near distance of zero or less, which
    // glFrustum refuses. A thirtieth of the focal length is the least allowed.
    if (nearD < f / 30) nearD = f / 30;
    const double k = nearD / f;
    // The view's sides hold at the focal distance and shrink by k to the near plane. With extent
    // 100, 80, 20, focal length 50, the eye centred 60 above the back and unit scales, k is 40 /
    // 50 = 0.8, so L and R_ are -40 and 40, B and T are 32 and -32, N is 40 and F is 60. B above T
    // turns y over, as pixel y runs downward.
    L = sx * vp.x * k;
    R_ = (vp.x + e.x) * sx * k;
    B = -(sy * vp.y * k);
    T = -(sy * (vp.y + e.y) * k);
    N = sz * nearD;
    F = -sz * d;
    const double all[] = {L, R_, B, T, N, F};
    for (double x : all)
        if (!std::isfinite(x)) return false;
    return N > 0 && F > N && R_ != L && T != B;
}

// Sets the viewport and the projection from the window's content corners, and leaves GL_MODELVIEW
// selected as the rest of the code expects. frustum reads the scales of r->top, so the base
// transform must already be on the stack.
void viewportAndProjection(GlViewContext *r, void *window) {
    KelRect cr;
    contentRect(window, cr);
    KelIPoint c0{0, 0}, c1{0, 0};
    kelView_getContentCorners(&c0, &c1, window, 0);
    kelWindow_pointToLocal(&c0, window, &c0);
    kelWindow_pointToLocal(&c1, window, &c1);
    const int32_t W = c1.x - c0.x + 1, H = c1.y - c0.y + 1;
    r->viewport[0] = c0.x;
    // OpenGL counts y from the bottom of the window, the host from the top. With a content bottom
    // of 599 and a view bottom of 579, the viewport starts 20 pixels up. The corners are
    // inclusive, hence the + 1 in W and H.
    r->viewport[1] = cr.y1 - c1.y;
    r->viewport[2] = W;
    r->viewport[3] = H;
    glViewport(r->viewport[0], r->viewport[1], std::max(W, 0), std::max(H, 0));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    double L, R, B, T, N, F;
    if (r->perspective && frustum(r, L, R, B, T, N, F)) {
        glFrustum(L, R, B, T, N, F);
        // Model coordinates are in pixels from a corner, so they are first moved onto the
        // frustum's axis. With sides of -40 to 40 and W = 100 the x shift is -40 * 100 / 80 = -50,
        // half the width. The z shift puts depth 0 on the far plane.
        glTranslated(L * W / (R - L), T * H / (B - T), -F);
    } else if (c0.x != c1.x && c0.y != c1.y) {
        // Bottom and top are given swapped so that y runs downward as in the window. Near -65535
        // and far 0 keep depths from 0 to 65535, the larger ones nearer. Equal corners would be an
        // OpenGL error, so the identity stays in that case.
        glOrtho(c0.x, c1.x, c1.y, c0.y, -65535, 0);
    }
    glMatrixMode(GL_MODELVIEW);
}

// The front buffer around the viewport into the back buffer.
void copyOutsideViewport(GlViewContext *r, void *window) {
    KelRect cr;
    contentRect(window, cr);
    const int32_t wx = 0, wy = 0, ww = cr.x1 + 1, wh = cr.y1 + 1;
    const int32_t vx = r->viewport[0], vy = r->viewport[1], vw = r->viewport[2], vh = r->viewport[3];
    // The strips lie below, right of, above and left of the viewport, without overlap. For a
    // window of 800 by 600 and a viewport at 0, 20 of 780 by 580 they are 800 by 20 below and 20
    // by 580 on the right; the other two are empty and skipped.
    int32_t strips[4][4] = {{wx, wy, ww, vy - wy},
                            {vx + vw, vy, wx + ww - vx - vw, vh},
                            {wx, vy + vh, ww, wy + wh - vy - vh},
                            {wx, vy, vx - wx, vh}};
    int n = 0;
    for (auto &s : strips)
        if (s[2] > 0 && s[3] > 0) ++n;
    if (!n) return;
    glReadBuffer(GL_FRONT);
    glDrawBuffer(GL_BACK);
    enterOverlay();
    // A raster position outside the viewport is invalid and glCopyPixels would then draw nothing,
    // so the viewport covers the whole window for the copy. enterOverlay leaves an identity
    // projection selected, and glOrtho makes one unit one pixel. The viewport isn't among the
    // attributes enterOverlay saves, hence the explicit reset afterwards.
    glViewport(0, 0, ww, wh);
    glOrtho(0, ww, 0, wh, -1, 1);
    glRasterPos2f(0, 0);
    for (auto &s : strips) {
        if (s[2] <= 0 || s[3] <= 0) continue;
        glRasterPos2i(s[0], s[1]);
        glCopyPixels(s[0], s[1], s[2], s[3], GL_COLOR);
    }
    glViewport(r->viewport[0], r->viewport[1], std::max(vw, 0), std::max(vh, 0));
    leaveOverlay();
}

void paletteAndBackground(GlViewContext *r, void *window) {
    uint8_t red[256], green[256], blue[256];
    int32_t count = 0;
    const int32_t screen = kelWindow_screenNumGet(window);
    if (kelImage_getScreenPalette(red, green, blue, &count, screen) == 0) {
        // The count comes from the host and bounds the loop over three arrays of 256, so it is
        // forced into that range. Entries beyond it keep their old colours.
        count = std::min<int32_t>(std::max<int32_t>(count, 0), 256);
        for (int32_t i = 0; i < count; ++i) {
            r->palette[i][0] = red[i] / 255.0f;
            r->palette[i][1] = green[i] / 255.0f;
            r->palette[i][2] = blue[i] / 255.0f;
            r->palette[i][3] = 1;
        }
    }
    KelColorDescr cd{};
    int32_t index = 0;
    if (kelWindow_backgroundCDGet(window, &cd) == 0 && kelColorDescr_getDrawIndex(&index, &cd, screen) == 0) {
        const uint32_t i = uint32_t(index) & 0xFFFFFFu;
        // beyond the palette the previous colour stays
        if (i < 256) std::memcpy(r->background.colour, r->palette[i], sizeof r->background.colour);
    }
    // An alpha of 0 is found in a record whose background was never set; this makes the colour
    // opaque, so the default is solid black.
    if (r->background.colour[3] == 0) r->background.colour[3] = 1;
}

// Blackens in the off-screen image what other windows cover of the view.
struct Occluders {
    HWND stop;
    RECT view;
    KelRect found[50];
    int n;
};

// Callback for both enumerations, which run from the top of the stacking order downward. Stopping
// at o->stop therefore leaves the windows above it. RECT excludes its right and bottom edges while
// KelRect includes them, hence the - 1. Returning FALSE ends the walk, also once the 50 places are
// full.
BOOL collect(HWND w, LPARAM param) {
    auto *o = reinterpret_cast<Occluders *>(param);
    if (w == o->stop || o->n >= 50) return FALSE;
    RECT wr;
    if (!IsWindowVisible(w) || !GetWindowRect(w, &wr)) return TRUE;
    KelRect a{wr.left, wr.top, wr.right - 1, wr.bottom - 1};
    KelRect b{o->view.left, o->view.top, o->view.right - 1, o->view.bottom - 1};
    KelRect c;
    if (kelDialog_rectOverlap(&c, &a, &b)) o->found[o->n++] = c;
    return o->n < 50;
}

void copyOffscreen(GlViewContext *r) {
    intptr_t mem = 0;
    kelWindow_nativeWindowHandleGet(&mem, r->window, 2);
    if (!mem) return;
    HDC dst = reinterpret_cast<HDC>(mem);
    RECT client;
    if (!GetClientRect(r->hwnd, &client)) return;
    BitBlt(dst, 0, 0, client.right, client.bottom, r->dc, 0, 0, SRCCOPY);
    Occluders o{};
    if (!GetWindowRect(r->hwnd, &o.view)) return;
    HWND parent = GetParent(r->hwnd);
    // EnumWindows lists top-level windows, so for a child view the walk stops at its parent. The
    // second pass then goes through the parent's children down to the view itself.
    o.stop = parent ? parent : r->hwnd;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&o));
    if (parent && o.n < 50) {
        o.stop = r->hwnd;
        EnumChildWindows(parent, collect, reinterpret_cast<LPARAM>(&o));
    }
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    for (int i = 0; i < o.n; ++i) {
        // The + 1 turns the inclusive corner back into the exclusive one FillRect wants. The
        // points go from screen to parent coordinates if there is a parent, then to the view's
        // own.
        POINT p[2] = {{o.found[i].x0, o.found[i].y0}, {o.found[i].x1 + 1, o.found[i].y1 + 1}};
        if (parent) MapWindowPoints(nullptr, parent, p, 2);
        KelIPoint a{p[0].x, p[0].y}, b{p[1].x, p[1].y};
        kelWindow_pointToLocal(&a, r->window, &a);
        kelWindow_pointToLocal(&b, r->window, &b);
        RECT fill{a.x, a.y, b.x, b.y};
        FillRect(dst, &fill, black);
    }
}

}  // namespace

// Tests both the record kept here and wgl's own answer, because other code in the thread may have
// switched contexts without gState noticing. OpenGL calls for a record depend on this being true.
bool isOwnContextCurrent(const GlViewContext *r) {
    return r && r->context && gState.current == r && wglGetCurrentContext() == r->context;
}

// Makes the view's context current as a side effect, but returns the record even if that fails or
// there is no context yet. beginViewDraw needs this for a view's first drawing; callers about to
// issue OpenGL calls must check isOwnContextCurrent or go through drawingRecord.
GlViewContext *recordByView(int32_t view) {
    if (view < 0 || view >= kViews) return nullptr;
    GlViewContext *r = &gViews[view];
    if (gState.current == r) return r;
    makeRecordCurrent(r, kelWindow_viewWindowGet(view));
    return r;
}

GlViewContext *recordByWindow(void *window) {
    if (!window) return nullptr;
    if (gState.current && window == gState.currentWindow) return gState.current;
    if (kelWindow_isView(window)) return recordByView(kelWindow_viewNumGet(window));
    return nullptr;
}

GlViewContext *drawingRecord(void *window) {
    GlViewContext *r = recordByWindow(window);
    return isOwnContextCurrent(r) ? r : nullptr;
}

// Ends the triangle batch drawTriangleStrip leaves open between calls. Few OpenGL calls are
// allowed between glBegin and glEnd, so the drawing entries close it before they change state. If
// another context is current, the flag is dropped without a glEnd, which would hit the wrong
// context.
void closeBatch(GlViewContext *r) {
    if (r && r->batchOpen) {
        if (isOwnContextCurrent(r)) glEnd();
        r->batchOpen = 0;
    }
}

// Takes a view down in a fixed order: the batch, an unfinished recording, the textures, background
// and list, and last the context they belong to. Callers get the record through recordByView or
// recordByWindow first, so that its context is current where possible. A record without a context
// is left alone.
void releaseView(GlViewContext *r) {
    if (!r || !r->context) return;
    const bool own = isOwnContextCurrent(r);
    closeBatch(r);
    if (isRecording(r)) {
        // a release in the middle of a recording gives the host its detail back
        if (own) glEndList();
        tcbP->detailA = r->savedDetail[0];
        tcbP->detailB = r->savedDetail[1];
    }
    freeTextures(r, own);
    freeBackground(r);
    deleteCacheList(r);
    r->cacheState = kCacheNone;
    titleMarker(r, false);
    if (gState.current == r) {
        wglMakeCurrent(nullptr, nullptr);
        gState.current = nullptr;
        gState.currentWindow = nullptr;
    }
    deleteContext(r);
}

// Prepares for drawing straight in window or clip coordinates: tests, blending, texture and
// lighting off, both matrices saved and set to identity. It ends with GL_PROJECTION selected and
// the raster position at the lower left. It expects GL_MODELVIEW on entry and must be paired with
// leaveOverlay, which pops in the reverse order.
void enterOverlay() {
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDepthMask(GL_FALSE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glRasterPos2f(-1, -1);
}

void leaveOverlay() {
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

void titleMarker(GlViewContext *r, bool show) {
    if (!r->window) return;
    char marker[KEL_RSC_STRING_MAX] = "";
    if (kelOutput_rscsPrintf(marker, rsc(), kMsgList, kMsgMarker) != 0 || !marker[0]) return;
    // Room for the longest title plus the marker, so the strcat below fits once the title has been
    // cut at KEL_WINDOW_TITLE_MAX - 1.
    char title[KEL_WINDOW_TITLE_MAX + KEL_RSC_STRING_MAX] = "";
    if (kelWindow_titleGet(r->window, title, KEL_WINDOW_TITLE_MAX) != 0) return;
    title[KEL_WINDOW_TITLE_MAX - 1] = '\0';
    char *at = std::strstr(title, marker);
    if (show) {
        // A marker already there is not added again, and a missing one needs no removal, so
        // repeated calls leave the title alone. Removal moves the rest of the title down along
        // with its terminator.
        if (at) return;
        std::strcat(title, marker);
    } else {
        if (!at) return;
        const size_t m = std::strlen(marker);
        std::memmove(at, at + m, std::strlen(at + m) + 1);
    }
    kelWindow_titleSet(r->window, title);
    kelWindow_titleSet(r->window, nullptr);
}

void endDrawing(GlViewContext *r) {
    if (!isOwnContextCurrent(r)) return;
    closeBatch(r);
    // Read before ctrlState is cleared below. A state of 0 copies without a swap, 3 swaps and
    // copies, and other values swap without copying. The copy comes after the swap because it
    // reads the window's finished picture.
    const bool copy = r->ctrlState == 0 || r->ctrlState == 3;
    glFlush();
    if (r->doubleBuffered && r->ctrlState) SwapBuffers(r->dc);
    r->ctrlState = 0;
    if (copy) {
        copyOffscreen(r);
        titleMarker(r, r->cacheState == kCacheValid);
    }
}

// Brings a record from any state to ready for drawing: context, buffer, eye, matrices, projection,
// lighting, colours. It runs at each accepted beginViewDraw, including phase 2, where ctrlState is
// already 0 and later drawing goes to the front buffer. On kFail nothing may be drawn for the
// view.
int32_t viewSetup(GlViewContext *r, void *window, int32_t accept, int32_t renderMode, const Transform *base,
                  const CameraInfo *camera, const LightSource *lights, int32_t phase) {
    const int32_t view = kelWindow_viewNumGet(window);
    r->view = view;
    r->accept = accept;
    r->renderMode = renderMode;
    r->phase = phase;
    const GlViewOptions &opt = options(view);
    r->floatVertices = opt.floatVertices != 0;
    r->batchTriangles = opt.batchTriangles != 0;
    const bool dbl = opt.doubleBuffer && opt.inViewMask;
    if (createContext(r, window, dbl) != kOk) {
        report("Create context failed, gwP=%" PRIxPTR ", GLerror=%x", h(window), unsigned(glGetError()));
        return kFail;
    }
    if (!makeRecordCurrent(r, window)) {
        report("Cannot make context current, gwP=%" PRIxPTR " GLerror=%x", h(window), unsigned(glGetError()));
        releaseView(r);
        return kFail;
    }
    // The option is a wish; the format that was really found decides, as the search can end with a
    // single-buffered one.
    r->doubleBuffered = dbl && (r->pfd.dwFlags & PFD_DOUBLEBUFFER);
    closeBatch(r);
    if (!r->doubleBuffered) {
        glDrawBuffer(GL_FRONT);
    } else {
        if (phase == 1 && (r->ctrlState == 1 || r->ctrlState == 2)) copyOutsideViewport(r, window);
        glDrawBuffer(r->ctrlState ? GL_BACK : GL_FRONT);
    }
    eyePoint(r, camera);
    // the transform stack and OpenGL's modelview stack start over
    r->depth = 0;
    r->top = &r->stack[0];
    kelTMatrix_getIdentity(&r->stack[0]);
    glMatrixMode(GL_MODELVIEW);
    // Old errors must be cleared first, or the loop below would take one for the bottom of the
    // stack and stop too early. The limit of 100 ends the loop if glGetError keeps on reporting.
    for (int i = 0; i < 100 && glGetError() != GL_NO_ERROR; ++i) {
    }
    for (int i = 0; i < 64; ++i) {
        glPopMatrix();
        if (glGetError() != GL_NO_ERROR) break;
    }
    glLoadIdentity();
    loadTransform(r, r->stack[0], false);
    Transform t;
    if (base) t = *base;
    else kelTMatrix_getIdentity(&t);
    const double row0 = rowLength(t, 0), row2 = rowLength(t, 2);
    // Gives depth the same scale as x. With row lengths of 2 and 8 the ratio is 0.25 and the z row
    // shrinks to length 2. A zero z row would give infinity or NaN, so the ratio falls back to 1.
    // pushTransform applies the same ratio to later transforms.
    double ratio = row0 / row2;
    if (!(row2 > 0) || !std::isfinite(ratio)) ratio = 1;
    r->depthRatio = ratio;
    for (int j = 0; j < 4; ++j) t.form3d[2][j] *= ratio;
    r->stack[0] = t;
    loadTransform(r, t, false);
    viewportAndProjection(r, window);
    setupLighting(r, lights);
    r->batchOpen = 0;
    r->cullOn = 0;
    renderState(r);
    paletteAndBackground(r, window);
    // setSymbology compares against these and masks colours to 24 bits, so no colour equals -1 and
    // the next call sends its colour to OpenGL again.
    r->weight = -1;
    r->colour = -1;
    KelRect cr;
    contentRect(window, cr);
    r->viewportWhole = r->viewport[0] == 0 && r->viewport[1] == 0 && r->viewport[2] == cr.x1 + 1 &&
                       r->viewport[3] == cr.y1 + 1;
    r->rectCount = 0;
    return kOk;
}

// ---- Table entries and exports -------------------------------------------------------

namespace {

int32_t queryViews(AcceleratorInfo *info) {
    if (!info) return kFail;
    info->version = 0x05000400;
    uint32_t mask = 0;
    // Bit v stands for view v, so views 0 and 2 give a mask of 5. A view needs both options and
    // the host's own acceleration flag.
    for (int32_t v = 0; v < kViews; ++v)
        if (options(v).enabled && options(v).inViewMask && (viewFlags(v) & KEL_VIEW_ACCELERATED)) mask |= 1u << v;
    info->viewMask = mask;
    info->desc = gState.desc;
    KelCExprValue value{};
    if (kelCExpression_getValue(&value, 0, "&viewCtrlState", 4) == 0)
        gState.viewCtrlState = reinterpret_cast<int32_t *>(value.pointer);
    else
        gState.viewCtrlState = nullptr;
    return kOk;
}

// Phase 1 opens an update and phase 2 closes it; other phases go straight to the set-up. The cache
// state moves from none to recording in phase 1 and on to valid or back to none in phase 2.
int32_t beginViewDraw(void *window, int32_t accept, int32_t renderMode, const Transform *base, intptr_t,
                      const CameraInfo *camera, const LightSource *lights, int32_t phase) {
    if (accept != 1 || !kelWindow_isView(window)) return kFail;
    const int32_t view = kelWindow_viewNumGet(window);
    if (view < 0 || view >= kViews || !options(view).enabled) return kFail;
    GlViewContext *r = recordByWindow(window);
    if (!r) return kFail;
    if (phase == 1) {
        GdiFlush();
        // A recording still open here belongs to an update that never reached phase 2, so its list
        // is incomplete and is given up before a new one is considered.
        if (isRecording(r)) abandonRecording(r);
        if (r->cacheState == kCacheValid && !cacheValid(r)) {
            deleteCacheList(r);
            r->cacheState = kCacheNone;
        }
        bool another = false;
        // At most one view records at a time; the detail values that a recording saves and gives
        // back sit in the single tcbP.
        for (const GlViewContext &o : gViews)
            if (&o != r && o.cacheState == kCacheRecording) another = true;
        GlViewOptions &opt = mutableOptions(view);
        if (opt.cacheEnabled && r->cacheState == kCacheNone && !another) {
            opt.cacheReset = 0;
            r->cacheState = kCacheRecording;
        }
        const int32_t *state = gState.viewCtrlState;
        // The host's array is read two places on from the view number, so view 0 uses element 2.
        // Without the array the state is 0, which means drawing to the front buffer.
        r->ctrlState = state && state[view + 2] ? state[view + 2] : 0;
    } else if (phase == 2) {
        if (r->cacheState == kCacheRecording) {
            // The state is set to recording in phase 1 before any list exists, so a nonzero
            // cacheList is what shows that recording really began.
            const bool started = r->cacheList != 0;
            if (started && endRecording(r)) {
                r->cacheState = kCacheValid;
            } else {
                deleteCacheList(r);
                r->cacheState = kCacheNone;
            }
            // only a recording that started scaled the detail values
            if (started) {
                tcbP->detailA = r->savedDetail[0];
                tcbP->detailB = r->savedDetail[1];
            }
            kelOutput_printf(1, "%s", "");
        }
        endDrawing(r);
    }
    return viewSetup(r, window, accept, renderMode, base, camera, lights, phase);
}

int32_t reserved() { return kOk; }
int32_t unsupported() { return kFail; }
void *getViewContext(void *window) { return recordByWindow(window); }

int32_t flushView(void *window) {
    // During a recording the flush is skipped and reported as done, which leaves the batch and the
    // list undisturbed until phase 2.
    if (gState.current && gState.current->context && gState.current->cacheState == kCacheRecording) return kOk;
    if (window) {
        GlViewContext *r = drawingRecord(window);
        if (r) {
            closeBatch(r);
            glFlush();
        }
        return kOk;
    }
    for (int32_t v = 0; v < kViews; ++v) {
        if (!gViews[v].context) continue;
        GlViewContext *r = recordByView(v);
        // recordByView may have failed to switch contexts, so a view is passed over unless its own
        // context is now current.
        if (isOwnContextCurrent(r)) {
            closeBatch(r);
            glFlush();
        }
    }
    return kOk;
}

// Entries that reach C++ code catch at the boundary.
template <auto F, typename R, typename... A>
R guarded(A... a) {
    try {
        return F(a...);
    } catch (...) {
        if constexpr (std::is_pointer_v<R>) return nullptr;
        else return R(kNoMemory);
    }
}

}  // namespace

// The host finds an entry by its place in the structure, so the order and the argument types are
// fixed. Places without work still need a function: reserved reports success, unsupported reports
// failure.
const VideoAcceleratorFuncs kTable = {
    guarded<queryViews, int32_t, AcceleratorInfo *>,
    guarded<beginViewDraw, int32_t, void *, int32_t, int32_t, const Transform *, intptr_t, const CameraInfo *,
            const LightSource *, int32_t>,
    guarded<setSymbology, int32_t, void *, int32_t, int32_t, int32_t, int32_t>,
    guarded<pushTransform, int32_t, void *, intptr_t, const Transform *>,
    guarded<popTransform, int32_t, void *>,
    reserved,
    guarded<drawLineString, int32_t, void *, const void *, int32_t, int32_t>,
    guarded<drawPoint, int32_t, void *, const void *, int32_t>,
    reserved,
    reserved,
    guarded<setMaterial, int32_t, void *, const MaterialInfo *>,
    guarded<drawTriangleStrip, int32_t, void *, const DPoint3d *, const DPoint3d *, const double *, int32_t>,
    guarded<drawQuadMesh, int32_t, void *, const DPoint3d *, const DPoint3d *, const double *, int32_t, int32_t>,
    guarded<setBackfaceCulling, int32_t, void *, int32_t, int32_t>,
    guarded<drawBackground, int32_t, void *, int32_t, intptr_t, const uint8_t *, const int32_t *,
            const int32_t *>,
    guarded<getViewContext, void *, void *>,
    guarded<getViewContext, void *, void *>,
    guarded<flushView, int32_t, void *>,
    unsupported,
};

}  // namespace gla

using namespace gla;

static_assert(std::is_same_v<decltype(&nativeUpdateHook), KelNativeUpdateHook>, "update hook type");
static_assert(std::is_same_v<decltype(&nativeWindowModifyHook), KelNativeWindowHook>, "modify hook type");
static_assert(std::is_same_v<decltype(&nativeWindowScrollHook), KelNativeWindowHook>, "scroll hook type");

extern "C" {

int32_t installAcceleratorFuncs(void) {
    try {
        if (gState.kept) return kOk;  // a second install keeps the first previous table
        if (!kelWindow_getFirst()) return kFail;
        HDC screen = GetDC(nullptr);
        // With no descriptor to fill, DescribePixelFormat returns the number of formats the screen
        // has. Zero means OpenGL can't be used there, and the host's table is left as it was.
        const int32_t formats = screen ? DescribePixelFormat(screen, 1, 0, nullptr) : 0;
        ReleaseDC(nullptr, screen);
        if (formats == 0) return kFail;
        gState.desc = kelSystem_getCurrKelDesc();
        gState.previous = dlmSystem_setVideoAcceleratorFuncs(&kTable);
        gState.kept = true;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

int32_t removeAcceleratorFuncs(void) {
    try {
        // The views are released even if no table was installed. recordByView makes each context
        // current first, so that its textures and lists can be deleted in it.
        for (int32_t v = 0; v < kViews; ++v)
            if (gViews[v].context) releaseView(recordByView(v));
        if (!gState.kept) return kFail;
        dlmSystem_setVideoAcceleratorFuncs(gState.previous);
        gState.previous = nullptr;
        gState.kept = false;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

void setview_setAccelerationStatus(int32_t view, int32_t on) {
    try {
        // Turning acceleration on needs no work here, as beginViewDraw creates the context when
        // the view is next drawn.
        if (on || view < 0 || view >= kViews || !gViews[view].context) return;
        releaseView(recordByView(view));
    } catch (...) {
    }
}

int32_t nativeWindowModifyHook(void *window, int32_t kind) {
    try {
        GlViewContext *r = recordByWindow(window);
        if (r && r->context && kind == 2) releaseView(r);
    } catch (...) {
    }
    return 0;
}

// Returns 1 after redrawing the view itself, for kind 1 with a cache recorded or in progress. In
// the other cases, a failure included, it returns 0 and does nothing.
int32_t nativeWindowScrollHook(void *window, int32_t kind) {
    try {
        GlViewContext *r = recordByWindow(window);
        if (!r || !r->context || kind != 1 || r->cacheState == kCacheNone) return 0;
        kelView_updateSingle(r->view);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

// The recording of whole updates and the hooks around the host's updates.
#include <cmath>
#include <cstring>

#include "internal.h"

namespace gla {

namespace {
// Records the drawing of a view update into a GL display list and replays it in later updates. The
// before hook clears depth, paints the background and then follows the view's cacheState: open a
// recording, replay the list, or leave the drawing to the host. endRecording stamps the list with
// the view's flags, change count and extent, which cacheValid later compares with the current
// ones. Opening a recording also scales the shared detail values in tcbP, and savedDetail holds
// the originals for putting them back.
constexpr uint32_t kModeBits = 7u << KEL_VIEW_RENDERMODE_SHIFT;

uint32_t modeBits(uint32_t flags) { return (flags & kModeBits) >> KEL_VIEW_RENDERMODE_SHIFT; }

// A list recorded at extent 300 serves extents from 50 to 900, that is, zooming in up to six times
// or out up to three.
bool extentKeeps(double now, double cached) { return now / 3 <= cached && cached <= 6 * now; }

// The factor on the detail values: a value not positive and finite counts as 1.
double detailFactor(double f) { return f > 0 && std::isfinite(f) ? f : 1; }
}  // namespace

// The state alone is not enough: beforeUpdate sees kCacheRecording before startRecording has
// opened a list.
bool isRecording(const GlViewContext *r) { return r->cacheState == kCacheRecording && r->cacheList != 0; }

// Origin and rotation are fetched but not compared, so panning or turning the view alone does not
// reject the list.
bool cacheValid(const GlViewContext *r) {
    const GlViewOptions &o = options(r->view);
    const uint32_t flags = viewFlags(r->view);
    if (!o.cacheEnabled || o.cacheReset) return false;
    if (modeBits(flags) != r->cachedModeBits) return false;
    const uint32_t keep = KEL_VIEW_PATTERNS_SHOWN | KEL_VIEW_TRANSPARENCY;
    if ((flags & keep) != (r->cachedFlags & keep)) return false;
    if (kelSystem_getDgnFileChangeCount() != r->cachedChangeCount) return false;
    DPoint3d o3, e;
    RotMatrix R;
    if (kelView_getParameters(&o3, &e, &R, nullptr, nullptr, r->view) != 0) return false;
    return extentKeeps(e.x, r->cachedExtent.x) && extentKeeps(e.y, r->cachedExtent.y);
}

// List names belong to a context, so with another one current the same number could delete a
// foreign list. The name is forgotten in either case.
void deleteCacheList(GlViewContext *r) {
    if (r->cacheList && isOwnContextCurrent(r)) glDeleteLists(r->cacheList, 1);
    r->cacheList = 0;
}

// Stores the list name only after glNewList succeeded, so a failure leaves isRecording false.
bool startRecording(GlViewContext *r) {
    deleteCacheList(r);
    GLuint list = glGenLists(1);
    if (!list) return false;
    glNewList(list, GL_COMPILE_AND_EXECUTE);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteLists(list, 1);
        return false;
    }
    r->cacheList = list;
    return true;
}

bool endRecording(GlViewContext *r) {
    if (!r->cacheList) return false;
    // The open batch must be closed before glEndList, or its last primitives would miss the list.
    closeBatch(r);
    glEndList();
    if (glGetError() != GL_NO_ERROR) return false;
    r->cachedModeBits = modeBits(viewFlags(r->view));
    r->cachedFlags = viewFlags(r->view);
    r->cachedChangeCount = kelSystem_getDgnFileChangeCount();
    r->cachedOrigin = r->origin;
    r->cachedExtent = r->extent;
    return true;
}

// Ends an open recording and drops it: this update is not cached.
void abandonRecording(GlViewContext *r) {
    if (!isRecording(r)) return;
    closeBatch(r);
    if (isOwnContextCurrent(r)) glEndList();
    deleteCacheList(r);
    tcbP->detailA = r->savedDetail[0];
    tcbP->detailB = r->savedDetail[1];
    r->cacheState = kCacheNone;
}

}  // namespace gla

using namespace gla;

namespace {

// The first loop marks the views and gathers their rectangles, the second prepares each marked
// view. A result of 1 tells the host that a recording was replayed and the elements need no
// drawing.
int32_t beforeUpdate(int32_t count, const UpdateRect *records) {
    bool marked[kViews] = {};
    const auto *bytes = reinterpret_cast<const uint8_t *>(records);
    for (int32_t i = 0; records && i < count; ++i) {
        const uint8_t *rec = bytes + size_t(i) * sizeof(UpdateRect);
        int32_t view, x0, y0, x1, y1;
        std::memcpy(&view, rec + 4, 4);
        std::memcpy(&x0, rec + 40, 4);
        std::memcpy(&y0, rec + 44, 4);
        std::memcpy(&x1, rec + 52, 4);
        std::memcpy(&y1, rec + 56, 4);
        GlViewContext *r = recordByView(view);
        if (!r || !(viewFlags(view) & KEL_VIEW_ACCELERATED) || !r->context) continue;
        // Marked ahead of the rectangle checks, so a view with an empty rectangle still gets its
        // clear and background.
        marked[view] = true;
        if (x1 < x0 || y1 < y0) continue;  // an empty rectangle holds no pixel
        KelRect cr;
        if (!r->window || kelWindow_contentRectGet(&cr, r->window) != 0) continue;
        // Turns inclusive, y-down edges into GL's lower-left origin and size: with cr.y1 = 47,
        // rows 10 to 19 give gy = 28 and gh = 10. The 64-bit sums cannot overflow.
        const int64_t gx = x0, gy = int64_t(cr.y1) - y1, gw = int64_t(x1) - x0 + 1, gh = int64_t(y1) - y0 + 1;
        if (gw > INT32_MAX || gh > INT32_MAX || gy < INT32_MIN) continue;
        const int32_t rect[4] = {int32_t(gx), int32_t(gy), int32_t(gw), int32_t(gh)};
        // A rectangle equal to the viewport is not stored; when none is, the whole depth buffer is
        // cleared below.
        if (std::memcmp(rect, r->viewport, sizeof rect) != 0 && r->rectCount < kMaxRects)
            std::memcpy(r->rects[r->rectCount++], rect, sizeof rect);
    }
    int32_t result = 0;
    for (int32_t v = 0; v < kViews; ++v) {
        if (!marked[v]) continue;
        GlViewContext *r = recordByView(v);
        if (!isOwnContextCurrent(r)) continue;
        closeBatch(r);
        // Queued GDI drawing has to reach the surface before GL draws over it.
        GdiFlush();
        if (r->rectCount) {
            glEnable(GL_SCISSOR_TEST);
            for (int32_t i = 0; i < r->rectCount; ++i) {
                glScissor(r->rects[i][0], r->rects[i][1], r->rects[i][2], r->rects[i][3]);
                glClear(GL_DEPTH_BUFFER_BIT);
            }
            // later drawing is not clipped to the last rectangle
            glDisable(GL_SCISSOR_TEST);
        } else {
            glClear(GL_DEPTH_BUFFER_BIT);
        }
        backgroundRoutine(r, r->background.list, nullptr, 0, 0);
        switch (r->cacheState) {
        case kCacheRecording:
            titleMarker(r, false);
            r->savedDetail[0] = tcbP->detailA;
            r->savedDetail[1] = tcbP->detailB;
            {
                const double f = detailFactor(options(v).cacheDetail);
                // A factor of 2 doubles detailA and halves detailB for the recorded drawing.
                tcbP->detailA *= f;
                tcbP->detailB /= f;
            }
            if (!startRecording(r)) {
                r->cacheState = kCacheNone;
                tcbP->detailA = r->savedDetail[0];
                tcbP->detailB = r->savedDetail[1];
            } else {
                kelOutput_rscPrintf(1, rsc(), kMsgList, kMsgRecording);
            }
            break;
        case kCacheValid:
            glCallList(r->cacheList);
            // The host skips the elements after a replay, so the drawing is finished here.
            endDrawing(r);
            result = 1;
            break;
        default:
            titleMarker(r, false);
            break;
        }
    }
    return result;
}

int32_t afterUpdate() {
    for (int32_t v = 0; v < kViews; ++v) {
        GlViewContext *r = recordByView(v);
        if (!r || !r->context) titleMarker(r, false);
    }
    return 0;
}

}  // namespace

extern "C" int32_t nativeUpdateHook(int32_t before, intptr_t, intptr_t, int32_t count, const UpdateRect *records,
                                    intptr_t, intptr_t, intptr_t) {
    // No exception may cross the C boundary; the 0 returned instead lets the host draw the
    // elements itself.
    try {
        return before ? beforeUpdate(count, records) : afterUpdate();
    } catch (...) {
        return 0;
    }
}

// beforeUpdate copies fields from these literal byte offsets, so a changed layout must stop the
// build.
static_assert(sizeof(UpdateRect) == 192 && offsetof(UpdateRect, view) == 4 && offsetof(UpdateRect, x0) == 40 &&
                  offsetof(UpdateRect, y0) == 44 && offsetof(UpdateRect, x1) == 52 && offsetof(UpdateRect, y1) == 56,
              "update rectangle layout");

// Views from saved views and cameras, the saved-view lookup, and lights
// that ride on animated cells.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "model.h"
#include "quillhost/numeric.h"
#include "quillhost/view.h"

using namespace anim;

namespace anim {

// Walks the elements by their stored lengths. Returns 0 with the match copied to out, 1 when these
// bytes hold no match or end in a cut-off element, and KEL_ANIM_FAIL when the match is larger than
// an element may be. Only 1 lets the caller read on.
int32_t findSavedView(uint8_t *out, const uint8_t *b, size_t bytes, const uint16_t r50[2]) {
    for (size_t pos = 0; pos + 4 <= bytes;) {
        uint16_t wtf;
        std::memcpy(&wtf, b + pos + 2, 2);
        // The second word counts the 16-bit words after the first two, so 30 means 64 bytes.
        size_t length = size_t(wtf) * 2 + 4;
        if (length > bytes - pos) return 1;  // an element beyond the words read
        // Shorter elements have no room for the two header words read below; they are stepped over
        // and do not end the search.
        if (length >= 36) {
            uint16_t props, attr;
            std::memcpy(&props, b + pos + 32, 2);
            std::memcpy(&attr, b + pos + 30, 2);
            // The name follows the 36 header bytes and attr further words: attr 10 puts it at byte
            // 56 of a 64-byte element. An attr of 200 in a 44-byte element gives 436, which the
            // test below rejects before memcmp reads there.
            size_t at = 36 + 2 * size_t(attr);
            if ((props & 0xF) == 1 && at + 4 <= length && std::memcmp(b + pos + at, r50, 4) == 0) {
                if (length > KEL_ELEMENT_MAX_BYTES) return KEL_ANIM_FAIL;
                std::memcpy(out, b + pos, length);
                return 0;
            }
        }
        // Steps over the whole element, wtf + 2 words, rounded up to 4 words: wtf 16 gives 20
        // words, or 40 bytes, for a 36-byte element. Even wtf 0 advances 8 bytes, so the loop
        // ends.
        pos += (size_t(wtf + 5) & ~size_t(3)) * 2;
    }
    return 1;
}

}  // namespace anim

// Needs KEL_ELEMENT_MAX_BYTES of room in out. The name is upper-cased, blank-padded and cut to six
// characters, so names that differ only after the sixth find the same view.
int32_t kelView_getSavedViewElement(uint8_t *out, const char *name) {
    if (!out || !name) return KEL_ANIM_FAIL;
    char six[7] = "      ";
    for (int i = 0; i < 6 && name[i]; ++i) six[i] = char(std::toupper(static_cast<unsigned char>(name[i])));
    uint16_t r50[2];
    kelCnv_fromAsciiToR50(6, six, r50);
    KelScanList list;
    kelScan_initScanlist(&list);
    kelScan_noRangeCheck(&list);
    list.elementType = KEL_TYPE_SAVED_VIEW;
    list.scanMode = 0x6001;
    // findSavedView steps in units of 4 words, so this alignment and its rounding must change
    // together.
    list.alignWords = 4;
    list.maxPerRead = 16;
    if (kelScan_initialize(0, &list) != 0) return KEL_ANIM_FAIL;
    static thread_local uint16_t buffer[8192];  // no allocation: the lookup cannot run out of memory
    for (;;) {
        int32_t words = 0;
        int32_t status = kelScan_file(buffer, 8192, &words);
        if (status < 0) return KEL_ANIM_FAIL;
        // The scan counts 16-bit words. Clamping keeps the lookup within the buffer for a negative
        // or oversized count.
        size_t bytes = size_t(std::clamp<int32_t>(words, 0, 8192)) * 2;
        int32_t r = findSavedView(out, reinterpret_cast<const uint8_t *>(buffer), bytes, r50);
        if (r != 1) return r;
        // No match in this batch: read on only while the scan has more and this read brought
        // words, so that an empty read cannot loop for ever.
        if (status != KEL_SCAN_MORE || words <= 0) return KEL_ANIM_FAIL;
    }
}

namespace {

// The rows of r are the view's axes, so the result holds coordinates along them; fromView is the
// way back.
DPoint3d toView(const RotMatrix &r, const DPoint3d &p) {
    return {r.form3d[0][0] * p.x + r.form3d[0][1] * p.y + r.form3d[0][2] * p.z,
            r.form3d[1][0] * p.x + r.form3d[1][1] * p.y + r.form3d[1][2] * p.z,
            r.form3d[2][0] * p.x + r.form3d[2][1] * p.y + r.form3d[2][2] * p.z};
}
DPoint3d fromView(const RotMatrix &r, const DPoint3d &p) {
    DPoint3d out;
    kelRMatrix_unrotatePoint(&out, &r, &p);
    return out;
}

// The negated test sends NaN as well as zero and negatives to 0. Large values are capped before
// the cast, which is undefined outside the range of uint32_t.
uint32_t extentWord(double v) {
    if (!(v > 0)) return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(std::llround(v));
}

void writeView(int32_t view, const DPoint3d &origin, const DPoint3d &extent, const RotMatrix &r) {
    KelViewRecord &v = tcbP->views[view];
    v.origin[0] = kelCnv_roundDoubleToLong(origin.x);
    v.origin[1] = kelCnv_roundDoubleToLong(origin.y);
    v.origin[2] = kelCnv_roundDoubleToLong(origin.z);
    v.extent[0] = extentWord(extent.x);
    v.extent[1] = extentWord(extent.y);
    v.extent[2] = extentWord(extent.z);
    v.rotation = r;
}

// Every early return leaves the view as it was, since nothing is written before writeView.
void fromSavedView(int32_t view, const char *name) {
    std::vector<uint8_t> el(KEL_ELEMENT_MAX_BYTES);
    if (kelView_getSavedViewElement(el.data(), name) != 0) return;
    ElementDescr *d = nullptr;
    if (kelElmdscr_new(&d, el.data(), uint32_t(el.size())) != 0 || !d) return;
    DPoint3d o, e;
    RotMatrix r;
    uint32_t flags = 0;
    int32_t hasFlags = 0, hasCamera = 0;
    CameraInfo cam{};
    int32_t ok = kelView_extractSavedView(&o, &e, &r, &flags, &hasFlags, &cam, &hasCamera, d);
    freeChain(d);
    if (ok != 0) return;
    DPoint3d co, ce;
    RotMatrix cr;
    if (kelView_getParameters(&co, &ce, &cr, nullptr, nullptr, view) == 0 && ce.x > 0 && ce.y > 0 && e.x > 0 &&
        e.y > 0) {
        // Fit the saved view to the view's aspect; a zero side leaves it.
        double a = ce.x / ce.y, s = e.x / e.y;
        // The origin is a corner, and the extents run along the view's axes, so it is shifted in
        // view coordinates. Growing one side and moving the corner back by half of that keeps the
        // centre in place.
        DPoint3d vo = toView(r, o);
        if (s > a) {
            double grow = e.x / a - e.y;
            e.y += grow;
            vo.y -= grow / 2;
        } else {
            // For a 2:1 view (a = 2) and a saved 10 by 10, grow is 2 * 10 - 10 = 10: the width
            // becomes 20 and the corner moves 5 to the left.
            double grow = a * e.y - e.x;
            e.x += grow;
            vo.x -= grow / 2;
        }
        o = fromView(r, vo);
    }
    writeView(view, o, e, r);
    if (hasFlags) tcbP->viewFlags[view] = flags;
    if (hasCamera) tcbP->viewCameras[view] = cam;
}

// The chain at the current frame: reshaped, or a copy; actors positioned.
ElementDescr *atFrame(const ElementDescr *chain) {
    ElementDescr *r = nullptr;
    // When there is no reshaped chain a duplicate is made, because the actors are positioned in r
    // and the stored chain must serve other frames too. The caller frees the result.
    if (!shapeAtFrame(&r, chain, 0) && (kelElmdscr_duplicate(&r, chain) != 0 || !r)) return nullptr;
    positionActorsIn(r, 0);
    return r;
}

// Depth first, with each cell tested before its components, so an actor nested in another is found
// too. The depth limit bounds the recursion.
ElementDescr *findActorCell(ElementDescr *d, const char *name, int32_t depth) {
    for (; d; d = d->next) {
        char cn[KEL_SHAREDNAME_MAX];
        cellName(cn, d);
        if (kelAnimate_isActorCell(d) && sameCellName(cn, name)) return d;
        if (d->components && depth < KEL_MAX_NESTING)
            if (ElementDescr *f = findActorCell(d->components, name, depth + 1)) return f;
    }
    return nullptr;
}

struct CameraData {
    double lens = 0, distance = 0, front = 0, size = 0;
    uint32_t flags = 0;
};

// The last field read ends at byte 108, hence the minimum. The fields are copied with memcpy,
// which needs no alignment, and non-finite numbers become 0 so that they cannot spread into the
// view.
bool cameraData(const ElementDescr *cell, CameraData *c) {
    const uint8_t *data;
    uint32_t bytes;
    if (kelElement_findLinkage(&data, &bytes, cell, KEL_LINKAGE_CAMERA) != 0 || bytes < 108) return false;
    std::memcpy(&c->lens, data + 64, 8);
    std::memcpy(&c->distance, data + 72, 8);
    std::memcpy(&c->front, data + 80, 8);
    std::memcpy(&c->size, data + 96, 8);
    std::memcpy(&c->flags, data + 104, 4);
    for (double *v : {&c->lens, &c->distance, &c->front, &c->size})
        if (!std::isfinite(*v)) *v = 0;
    return true;
}

// Builds the view from the cell's z axis, or from the line to the target if there is one. A lens
// of 0 gives a parallel view, written here; any other lens is passed to the host as a camera.
void fromCamera(int32_t view, const ElementDescr *cell, const DPoint3d *target) {
    DPoint3d o;
    RotMatrix rc;
    CameraData c;
    if (kelCell_extract(&o, &rc, nullptr, cell) != 0 || !cameraData(cell, &c)) return;
    DPoint3d z = column(rc, 2), dir{0, 0, 1};
    double zl = norm(z);
    if (zl > 0) dir = scale(z, 1 / zl);
    // dir points from the scene back to the camera, so the point looked at lies against it.
    DPoint3d aim = sub(o, scale(dir, c.distance));
    if (target) {
        DPoint3d d;
        // A target at the camera's own origin gives no direction: keep the
        // camera's own.
        if (kelVec_computeNormal(&d, &o, target) > 0) {
            // From (0, 0, 50) to a target at (30, 0, 10) the length is 50 and dir becomes (-0.6,
            // 0, 0.8).
            dir = d;
            aim = *target;
        }
    }
    double off = c.lens != 0 ? std::tan(c.lens / 2) * c.size / 2 : 0;
    DPoint3d eye = add(o, scale(dir, off));
    DPoint3d vo, ve;
    RotMatrix vr;
    double a = 1;
    if (kelView_getParameters(&vo, &ve, &vr, nullptr, nullptr, view) == 0 && ve.x > 0 && ve.y > 0) a = ve.y / ve.x;
    // The default is 1/300 of the distance looked over, less the eye's shift, and not below 0.
    double f = std::fmax(0.0, norm(sub(eye, aim)) / 300 - off);
    // Without a front distance given (flags bit 0 clear) the default holds.
    double front = f;
    // With a default of 0.1, a given 0.05 is used but 0.5 is not.
    if ((c.flags & 1) && off == 0 && !(c.front > f)) front = c.front;
    double back = 0;
    if (c.flags & 2) {
        back = c.distance;
    } else {
        const Model &m = model();
        bool first = true;
        for (int i = 0; i < 8; ++i) {
            // Without a given back distance the farthest corner of the model's range decides; the
            // three bits of i choose low or high on each axis.
            DPoint3d corner{i & 1 ? m.rangeHi.x : m.rangeLo.x, i & 2 ? m.rangeHi.y : m.rangeLo.y,
                            i & 4 ? m.rangeHi.z : m.rangeLo.z};
            // Negated because dir points backwards: corners ahead of the eye count as positive.
            // The first corner always sets back, so that the starting 0 does not take part in the
            // comparison.
            double v = -dot(sub(corner, eye), dir);
            if (first || v > back) back = v;
            first = false;
        }
    }
    if (c.lens != 0) {
        kelView_setCameraParameters(&eye, &aim, nullptr, c.lens, a, nullptr, front, back, view);
        return;
    }
    RotMatrix r;
    if (kelView_computeCameraRotMatrix(&r, &dir) != 0) return;
    double dx, dy;
    // a is height over width, and size belongs to the shorter side: size 8 in a 2:1 view (a = 0.5)
    // gives 16 by 8.
    if (a <= 1) {
        dx = c.size / a;
        dy = c.size;
    } else {
        dx = c.size;
        dy = a * c.size;
    }
    double depth = back - front;
    DPoint3d v = toView(r, eye);
    // The eye is centred across the view and the origin lies depth behind it: an eye at 50 looking
    // straight down with depth 29.9 gives 20.1.
    DPoint3d origin = fromView(r, {v.x - dx / 2, v.y - dy / 2, v.z - depth});
    writeView(view, origin, {dx, dy, depth}, r);
    tcbP->viewFlags[view] &= ~uint32_t(KEL_VIEW_CAMERA);
}

void fromCameraStep(int32_t view, const ViewStep &step) {
    DPoint3d targetPoint;
    bool hasTarget = false;
    for (const TargetRecord *t = model().targets; t; t = t->next) {
        // Both ends of the range count. The first target covering the frame decides, even if its
        // cell is not found; the camera then keeps its own axis.
        if (!(t->begin <= g_frame && g_frame <= t->end)) continue;
        if (ElementDescr *chain = atFrame(t->chain)) {
            char name[kNameMax];
            copyName(name, t->name);
            kelAnimate_extractCompoundName(nullptr, nullptr, name);
            if (ElementDescr *cell = findActorCell(chain, name, 0))
                hasTarget = kelCell_extract(&targetPoint, nullptr, nullptr, cell) == 0;
            freeChain(chain);
        }
        break;
    }
    ElementDescr *chain = atFrame(step.chain);
    if (!chain) return;
    char name[kNameMax];
    copyName(name, step.name);
    // cell points into chain, so the chain is freed only after fromCamera has used it.
    if (ElementDescr *cell = kelAnimate_findCameraInEdP(chain, name))
        fromCamera(view, cell, hasTarget ? &targetPoint : nullptr);
    freeChain(chain);
}

}  // namespace

int32_t kelAnimate_interpolateView(int32_t view) {
    // With steps at frames 1 and 10, frame 10 still shows the first and frame 11 the second. The
    // first step also serves the frames before it.
    const ViewStep *step = model().views;
    if (!step || !tcbP || view < 0 || view >= KEL_MAX_VIEWS) return 0;
    try {
        // A step takes effect on the frame after its own.
        while (step->next && step->next->frame > step->frame && step->next->frame < g_frame) step = step->next;
        if (step->kind == 1) fromSavedView(view, step->name);
        else if (step->chain) fromCameraStep(view, *step);
    } catch (...) {
        return KEL_ANIM_NOMEMORY;
    }
    return kelView_synchWithTCB(view);
}

namespace {
ElementDescr *findTagged(ElementDescr *d, int32_t tag, int32_t depth) {
    for (; d; d = d->next) {
        if (kelElement_getType(d) == KEL_TYPE_CELL && kelElement_getAssocTag(d) == tag) return d;
        if (d->components && depth < KEL_MAX_NESTING)
            if (ElementDescr *f = findTagged(d->components, tag, depth + 1)) return f;
    }
    return nullptr;
}
}  // namespace

// Lights are read afresh on each call, so movement starts from the design's positions and does not
// add up over frames. The new list is published before the loop, which changes it in place; an
// exception leaves the remaining lights as read.
int32_t kelAnimate_interpolateLights(void) {
    if (!render_designLightPP) return 0;
    kelView_freeLightSources(render_designLightPP);
    LightSource *list = nullptr;
    if (kelView_readLightSources(&list) != 0) return 0;
    *render_designLightPP = list;
    try {
        for (LightSource *l = list; l; l = l->next) {
            if (!l->cellTag) continue;
            ElementDescr *cell = nullptr;
            if (kelAssoc_getElementDescr(&cell, l->cellTag, 0) != 0 || !cell) continue;
            ElementDescr *moved = atFrame(cell);
            freeChain(cell);
            if (!moved) continue;
            // cellTag names the outer cell that is animated, tag the cell within it that carries
            // the light. The search runs in the moved copy to get the position at this frame.
            if (ElementDescr *holder = findTagged(moved, l->tag, 0)) {
                DPoint3d o;
                RotMatrix r;
                if (kelCell_extract(&o, &r, nullptr, holder) == 0) {
                    l->position = o;
                    // The light shines along the holder's x axis; a zero-length axis is stored as
                    // it is, avoiding a division by zero.
                    DPoint3d d = column(r, 0);
                    double n = norm(d);
                    l->direction = n > 0 ? scale(d, 1 / n) : d;
                }
            }
            freeChain(moved);
        }
    } catch (...) {
    }
    return 0;
}

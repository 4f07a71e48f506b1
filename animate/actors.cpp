// Actor cells moved by formulas and along paths, and drawing elements for
// the host at the current frame.
#include <cmath>
#include <cstring>
#include <vector>

#include "model.h"
#include "quillhost/numeric.h"
#include "quillhost/screens.h"
#include "quillhost/view.h"

namespace anim {

namespace {

// Gives the cell-to-world transform and, through local, its inverse. kelTMatrix_fromCell writes
// its outputs only after all its reads succeeded, so on failure w is still the identity and only
// local needs setting. Callers pass local uninitialised and rely on this.
Transform cellWorld(const ElementDescr *d, Transform *local) {
    Transform w = identityT();
    if (kelTMatrix_fromCell(&w, local, d) != 0 && local) *local = identityT();
    return w;
}

bool applyFormulas(ElementDescr *e, const ActorTransform *a) {
    // Entries 0 to 2 are rotations in degrees, 3 to 5 the translation and 6 to 8 the scales. A
    // missing, failing or non-finite expression keeps its default: no turn, no shift, scale 1.
    double v[9] = {0, 0, 0, 0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 9; ++i) {
        double x;
        if (a->expr[i] && evaluate(&x, a->expr[i]) == 0 && std::isfinite(x)) v[i] = x;
    }
    DPoint3d tr{v[3], v[4], v[5]};
    kelCurrTrans_begin();
    kelCurrTrans_masterUnitsIdentity(0);
    kelCurrTrans_transformPointArray(&tr, &tr, 1);
    kelCurrTrans_end();
    RotMatrix r, rs;
    const double k = M_PI / 180;
    kelRMatrix_rotate(&r, nullptr, v[0] * k, v[1] * k, v[2] * k);
    DPoint3d s{v[6], v[7], v[8]};
    kelRMatrix_scaleColumns(&rs, &s, &r);
    Transform local, world = cellWorld(e, &local);
    // The rightmost factor acts first: the cell goes to its own axes, is scaled, turned and
    // shifted there, and goes back. Scaling therefore works about the cell's origin: with the
    // origin at x = 100 and an x scale of 2, a point at 110 becomes 10, then 20, then 120.
    Transform m = multiply(multiply(world, fromParts(rs, tr)), local);
    return kelElmdscr_transformOne(e, &m) == 0;
}

}  // namespace

// The point at `distance` along the path's polyline.
DPoint3d pointAlong(const PathRecord &p, double distance) {
    // The negated test also catches a NaN length. The record must have at least one point, which
    // applyPath checks before calling.
    if (p.count <= 1 || !(p.length > 0)) return p.points[0];
    // A distance past the end wraps round: 23 on a path of length 10 becomes 3. The tolerance
    // keeps rounding at the end from throwing the actor back to the start.
    if (distance > p.length + (fc_epsilonP ? *fc_epsilonP : 1e-9)) distance = std::fmod(distance, p.length);
    double sum = 0;
    int32_t i = 0;
    while (i < p.count - 1 && sum < distance) sum += p.segments[i++];
    // The loop takes no step for a zero or negative distance, so those stay at the first point.
    if (i == 0) return p.points[0];
    double seg = p.segments[i - 1];
    if (!(seg > 0)) return p.points[i];  // ends on a zero-length segment
    // Measures back from point i, the far end of the segment reached. With segments 4 and 6 and
    // distance 7, sum is 10 and i is 2, so the result lies (10 - 7) / 6 = 0.5 of the way back to
    // point 1.
    return add(p.points[i], scale(sub(p.points[i - 1], p.points[i]), (sum - distance) / seg));
}

namespace {

bool applyPath(ElementDescr *e, const PathRecord &p) {
    if (p.count <= 0 || !p.points) return false;
    double upm = tcbP && tcbP->uorPerMaster > 0 ? tcbP->uorPerMaster : 1;
    double distance = easing(p.begin, p.end, g_frame, p.data.easing) * p.length;
    // A formula replaces the eased distance and works in master units, so g_pathLength must be set
    // before evaluating. With upm 1000 and length 5000 it reads 5, and a result of 2 becomes 2000.
    // If evaluation fails, the eased distance stays.
    if (p.data.hasDistance) {
        g_pathLength = p.length / upm;
        double d;
        if (evaluate(&d, p.data.distance) == 0 && std::isfinite(d)) distance = d * upm;
    }
    DPoint3d at = pointAlong(p, distance);
    Transform frame;
    // The polyline point only approximates the curve; the frame is taken at the curve point
    // nearest to it.
    if (kelAnimate_getPathTransform(&frame, nullptr, &p.curve, &at) != 0) return false;
    Transform local;
    cellWorld(e, &local);
    // Only the inverse placement is used here, so the frame and the path's placement replace the
    // cell's own position and turn, where applyFormulas builds on them.
    Transform m = multiply(multiply(frame, p.data.placement), local);
    return kelElmdscr_transformOne(e, &m) == 0;
}

bool positionOne(ElementDescr *e, const char *fileName, int32_t file, int32_t depth) {
    // A cell that is not an actor ends the descent, so actors nested below it are not reached.
    if (!kelAnimate_isActorCell(e) || depth > KEL_MAX_NESTING) return false;
    char cn[KEL_SHAREDNAME_MAX], compound[kNameMax];
    cellName(cn, e);
    compoundName(compound, cn, fileName);
    bool moved = false;
    Model &m = model();
    // Records whose ranges overlap are all applied, in list order, with both end frames included.
    // The call stands before "|| moved" so that an earlier success cannot skip it.
    if (void **slot = kelAvlTree_find(m.actors, compound))
        for (auto *a = static_cast<ActorTransform *>(*slot); a; a = a->next)
            if (a->begin <= g_frame && g_frame <= a->end) moved = applyFormulas(e, a) || moved;
    if (void **slot = kelAvlTree_find(m.paths, compound))
        for (auto *p = static_cast<PathRecord *>(*slot); p; p = p->next)
            if (p->begin <= g_frame && g_frame <= p->end) moved = applyPath(e, *p) || moved;
    for (ElementDescr *c = e->components; c; c = c->next) moved = positionOne(c, fileName, file, depth + 1) || moved;
    return moved;
}

}  // namespace

bool positionActorsIn(ElementDescr *d, int32_t file) {
    if (!d || !model().script) return false;
    char fileName[kNameMax];
    if (kelAnimate_fileNameFromNumber(fileName, file) != 0) fileName[0] = 0;
    // Cutting d off from its chain limits the validation to this element; the link is put back
    // before returning.
    ElementDescr *next = d->next;
    d->next = nullptr;
    bool moved = positionOne(d, fileName, file, 0);
    if (moved) kelElmdscr_validate(d, file);
    d->next = next;
    return moved;
}

}  // namespace anim

using namespace anim;

namespace {

bool transparent(const ElementDescr *d, int32_t file, int32_t depth) {
    int32_t colour = 0;
    if (kelElement_getSymbology(&colour, nullptr, nullptr, d) == 0 && d->el) {
        const MaterialInfo *m = kelMaterial_useTable(file, d->el[0] & KEL_EL_LEVEL_MASK, colour);
        if (m && (m->flags & KEL_MATERIAL_TRANSPARENT) && m->transparency > 0) return true;
    }
    if (depth < KEL_MAX_NESTING && kelElement_getType(d) == KEL_TYPE_CELL)
        for (const ElementDescr *c = d->components; c; c = c->next)
            if (transparent(c, file, depth + 1)) return true;
    return false;
}

void drawPieces(ElementDescr *d, int32_t file, int32_t mode, int32_t view, int32_t depth) {
    const uint8_t *data;
    uint32_t bytes;
    // Cells are otherwise drawn component by component. At the nesting limit the rest is handed
    // over whole, so deep content is still drawn while the recursion stays bounded.
    bool whole = kelElement_getType(d) != KEL_TYPE_CELL || kelElmdscr_isGroupedHole(d) ||
                 (model().drawWhole && kelElement_findLinkage(&data, &bytes, d, KEL_LINKAGE_DRAW_WHOLE) == 0) ||
                 depth >= KEL_MAX_NESTING;
    if (whole) {
        ElementDescr *next = d->next;
        d->next = nullptr;
        kelElmdscr_displayInSelectedViews(d, file, mode, 1u << view);
        d->next = next;
        return;
    }
    for (ElementDescr *c = d->components; c; c = c->next) drawPieces(c, file, mode, view, depth + 1);
}

// Puts the host's window record of a view and the script back on every exit.
class DrawScope {
  public:
    DrawScope(int32_t view, const void *windowRecord) {
        KelWindow *w0 = kelWindow_viewWindowGet(0), *w1 = kelWindow_viewWindowGet(1);
        record_ = kelWindow_viewWindowGet(view);
        if (w0 && w1 && record_ && windowRecord) {
            // The distance between the records of views 0 and 1 serves as the record size, so
            // windowRecord must hold at least that many bytes. If a pointer is missing, saved_
            // stays empty and the destructor restores no record.
            ptrdiff_t size = reinterpret_cast<char *>(w1) - reinterpret_cast<char *>(w0);
            if (size > 0) {
                saved_.resize(size_t(size));
                std::memcpy(saved_.data(), record_, saved_.size());
                std::memcpy(static_cast<void *>(record_), windowRecord, saved_.size());
            }
        }
        // Set last because resize can throw, and the destructor does not run for a half-built
        // object. While it is set, loadedScript() gives null, so a nested
        // kelAnimate_positionActors returns 0.
        model().hidden = true;
    }
    ~DrawScope() {
        if (!saved_.empty()) std::memcpy(static_cast<void *>(record_), saved_.data(), saved_.size());
        model().hidden = false;
    }
    DrawScope(const DrawScope &) = delete;
    DrawScope &operator=(const DrawScope &) = delete;

  private:
    KelWindow *record_ = nullptr;
    std::vector<uint8_t> saved_;
};

}  // namespace

int32_t kelAnimate_positionActors(intptr_t, int32_t drawMode, const void *windowRecord,
                                  const KelAnimDisplayRecord *display, int32_t view, intptr_t,
                                  ElementDescr *element, int32_t deferTransparent) {
    if (!loadedScript()) return 0;
    if (!element) return 1;
    try {
        int32_t file = display ? display->fileNumber : 0;
        bool viewOk = view >= 0 && view < KEL_MAX_VIEWS;
        // viewOk comes before the array access. The test looks at the incoming element, before any
        // reshaping or copying.
        if (deferTransparent && viewOk && tcbP && (tcbP->viewFlags[view] & KEL_VIEW_TRANSPARENCY) &&
            transparent(element, file, 0))
            return 2;
        ElementDescr *shaped = nullptr;
        if (!shapeAtFrame(&shaped, element, file)) {
            // The caller's element stays as it is: the copy is moved.
            if (kelElmdscr_duplicate(&shaped, element) != 0 || !shaped) return 1;
        }
        positionActorsIn(shaped, file);
        // An element for an invalid or invisible view is still positioned but not drawn, and the
        // call returns 1. viewOk also keeps the shift by view in drawPieces within range.
        if (viewOk && kelView_isVisible(view)) {
            DrawScope scope(view, windowRecord);
            drawPieces(shaped, file, drawMode, view, 0);
        }
        freeChain(shaped);
    } catch (...) {
        return KEL_ANIM_NOMEMORY;
    }
    return 1;
}

// Key selection and reshaping by element type; key-frame elements, the
// originals of a script and the design at the current frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model.h"
#include "quillhost/numeric.h"
#include "quillhost/stringlist.h"

namespace anim {

// Computes the shape of an element at a frame by blending four key elements, and collects the
// originals that a script animates. shapeAtFrame finds the key records by tag, selectKeys picks
// four keys around the frame, and reshape dispatches on the element type to a routine that builds
// a new descriptor and leaves its inputs unchanged. kelAnimate_getOriginal needs a loaded script
// and yields a chain whose file numbers kelAnimate_getFrameFromOriginal relies on. The exported
// functions turn exceptions into KEL_ANIM_NOMEMORY and free what was built.
KeyFrameRecord *keyFramesOf(int32_t tag, int32_t file) {
    Model &m = model();
    // Files attached after loading have no tree, hence no key frames.
    if (!tag || file < 0 || file >= m.treeCount) return nullptr;
    void **slot = kelAvlTree_find(m.trees[file], &tag);
    return slot ? static_cast<KeyFrameRecord *>(*slot) : nullptr;
}

// first must not be null. k0 and k1 bracket f, with km and k2 as outer neighbours; a missing
// neighbour is replaced by the key next to it. With frames 0, 10 and 20, f = 15 gives k0 = 10 and
// k1 = 20, while f = 10 still belongs to the pair 0 and 10 because the test is strict. At f = 25,
// k0, k1 and k2 are all the key at 20.
Selection selectKeys(KeyFrameRecord *first, int32_t f) {
    KeyFrameRecord *k0 = first;
    // A frame that does not rise marks the end of the list, which also stops the walk if the last
    // record links back to the first.
    if (k0->next && k0->next->frame > k0->frame) {
        while (k0->next && k0->next != k0 && f > k0->next->frame) {
            k0 = k0->next;
            if (!(k0->next && k0->next->frame > k0->frame)) break;
        }
    }
    KeyFrameRecord *k1 = k0->next ? k0->next : k0;
    KeyFrameRecord *k2 = k1->next ? k1->next : k1;
    KeyFrameRecord *km = k0->previous ? k0->previous : k0;
    return {{km->element, k0->element, k1->element, k2->element},
            easing(k0->frame, k1->frame, f, k1->easing),
            k1->interpolation};
}

namespace {

// ---- Placements of arcs and texts -------------------------------------------------

Transform placement(const DPoint3d &origin, const RotMatrix &r, double sx, double sy) {
    RotMatrix rs;
    DPoint3d s{sx, sy, 1};
    kelRMatrix_scaleColumns(&rs, &s, &r);
    return fromParts(rs, origin);
}

// The inverse of placement() with reciprocal scales, a zero scale counting as 1.
Transform inversePlacement(const DPoint3d &o, const RotMatrix &r, double sx, double sy) {
    double inv[3] = {sx != 0 ? 1 / sx : 1, sy != 0 ? 1 / sy : 1, 1};
    RotMatrix l;
    // The transpose of r serves as its inverse, which holds only for a pure rotation. Without
    // rotation, with origin (10, 4, 0) and scales 5 and 2, the translation becomes (-2, -2, 0) and
    // the point (15, 4, 0) goes to (1, 0, 0).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) l.form3d[i][j] = inv[i] * r.form3d[j][i];
    DPoint3d t{-(l.form3d[0][0] * o.x + l.form3d[0][1] * o.y + l.form3d[0][2] * o.z),
               -(l.form3d[1][0] * o.x + l.form3d[1][1] * o.y + l.form3d[1][2] * o.z),
               -(l.form3d[2][0] * o.x + l.form3d[2][1] * o.y + l.form3d[2][2] * o.z)};
    return fromParts(l, t);
}

// world takes unit axes to the arc's own axes and local goes the other way. Either may be null;
// byPlacement asks for one at a time and takes textPlacement through the same signature.
bool arcPlacement(const ElementDescr *d, Transform *world, Transform *local) {
    KelArc a;
    if (kelArc_extract(&a, d) != 0) return false;
    if (world) *world = placement(a.centre, a.rotation, a.primary, a.secondary);
    if (local) *local = inversePlacement(a.centre, a.rotation, a.primary, a.secondary);
    return true;
}

bool textPlacement(const ElementDescr *d, Transform *world, Transform *local) {
    KelText t;
    if (kelText_extract(&t, d) != 0) return false;
    if (world) *world = placement(t.origin, t.rotation, t.width, t.height);
    if (local) *local = inversePlacement(t.origin, t.rotation, t.width, t.height);
    return true;
}

// Treats the element as a unit shape under a placement: local undoes the present one, and the one
// interpolated from the keys is put in its place. *out is written only on success.
bool byPlacement(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
                 int32_t method, bool (*place)(const ElementDescr *, Transform *, Transform *)) {
    Transform k[4], local;
    for (int i = 0; i < 4; ++i)
        if (!place(keys[i], &k[i], nullptr)) return false;
    if (!place(element, nullptr, &local)) return false;
    Transform m = multiply(interpolateTransforms(k, t, method), local);
    ElementDescr *dup = nullptr;
    if (kelElmdscr_duplicate(&dup, element) != 0 || !dup) return false;
    if (kelElmdscr_transformOne(dup, &m) != 0) {
        freeChain(dup);
        return false;
    }
    *out = dup;
    return true;
}

// ---- Cells ---------------------------------------------------------------------------

// A descendant of `parent` whose key-frame linkage names `tag`.
const ElementDescr *findKeyComponent(const ElementDescr *parent, int32_t tag, int32_t depth) {
    for (const ElementDescr *c = parent->components; c; c = c->next) {
        if (keyFrameTag(c) == tag) return c;
        if (c->components && depth < KEL_MAX_NESTING)
            if (const ElementDescr *f = findKeyComponent(c, tag, depth + 1)) return f;
    }
    return nullptr;
}

// Gives tagged components their own motion inside a cell that has already been moved. The
// association tag of a component is looked up among the key-frame linkages below each key parent,
// and it moves only if all four keys hold it. parentPlace is where the parent is now, so the
// recursion must go from parent to child.
void moveComponents(ElementDescr *parent, const ElementDescr *const keyParents[4], const Transform &parentPlace,
                    double t, int32_t method, int32_t depth) {
    if (depth > KEL_MAX_NESTING) return;
    for (ElementDescr *c = parent->components; c; c = c->next) {
        int32_t tag = kelElement_getAssocTag(c);
        const ElementDescr *found[4] = {};
        bool all = tag != 0;
        for (int i = 0; all && i < 4; ++i) all = (found[i] = findKeyComponent(keyParents[i], tag, 0)) != nullptr;
        if (all) {
            Transform rel[4], parentLocal, compWorld, local;
            bool ok = true;
            for (int i = 0; ok && i < 4; ++i) {
                ok = kelTMatrix_fromCell(nullptr, &parentLocal, keyParents[i]) == 0 &&
                     kelTMatrix_fromCell(&compWorld, nullptr, found[i]) == 0;
                // The component's place relative to its parent in this key. Interpolating this
                // instead of the world place keeps the parent's motion from counting twice.
                if (ok) rel[i] = multiply(parentLocal, compWorld);
            }
            if (!ok || kelTMatrix_fromCell(nullptr, &local, c) != 0) continue;
            Transform target = multiply(parentPlace, interpolateTransforms(rel, t, method));
            // local undoes the place c has at this point, so target is absolute and earlier moves
            // of c drop out.
            Transform m = multiply(target, local);
            kelElmdscr_transformSingle(c, &m);
            moveComponents(c, found, target, t, method, depth + 1);
        } else if (!tag && c->components) {
            // An untagged group has no counterpart in the keys, so its components are looked up
            // under the same key parents. A tagged component missing from a key is left alone with
            // all below it.
            moveComponents(c, keyParents, parentPlace, t, method, depth + 1);
        }
    }
}

bool reshapeCell(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
                 int32_t method) {
    Transform k[4], local;
    for (int i = 0; i < 4; ++i)
        if (kelTMatrix_fromCell(&k[i], nullptr, keys[i]) != 0) return false;
    if (kelTMatrix_fromCell(nullptr, &local, element) != 0) return false;
    Transform place = interpolateTransforms(k, t, method);
    Transform m = multiply(place, local);
    ElementDescr *dup = nullptr;
    if (kelElmdscr_duplicate(&dup, element) != 0 || !dup) return false;
    if (kelElmdscr_transformOne(dup, &m) != 0) {
        freeChain(dup);
        return false;
    }
    // The components need the cell's new world transform, which is place; m is only the step from
    // the old place to it.
    moveComponents(dup, keys, place, t, method, 0);
    kelElmdscr_validate(dup, dup->fileNumber);
    *out = dup;
    return true;
}

// ---- Linear elements ---------------------------------------------------------------

bool reshapeLinear(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
                   int32_t method) {
    // One set of buffers per thread, overwritten by the next call; the results are in dup before
    // this function returns.
    static thread_local DPoint3d pts[5][KEL_MAX_VERTICES];
    int32_t count[5];
    for (int i = 0; i < 4; ++i)
        if (kelLinear_extract(pts[i], &count[i], keys[i], 0) != 0) return false;
    if (kelLinear_extract(pts[4], &count[4], element, 0) != 0) return false;
    // The element itself must have as many vertices as its keys, or the
    // results would be written beyond it.
    for (int i = 1; i < 5; ++i)
        if (count[i] != count[0]) return false;
    if (count[0] < 1 || count[0] > KEL_MAX_VERTICES) return false;
    ElementDescr *dup = nullptr;
    if (kelElmdscr_duplicate(&dup, element) != 0 || !dup) return false;
    bool three = is3d();
    // Byte offset of the first vertex, followed by the bytes per vertex for two or three 32-bit
    // coordinates. Vertex 2 of a 3D line string starts at 44 + 2 * 12 = 68, and its z is at 76.
    uint32_t at = kelElement_getType(element) == KEL_TYPE_LINE ? 40 : 44;
    uint32_t stride = three ? 12 : 8;
    for (int32_t v = 0; v < count[0]; ++v) {
        DPoint3d k[4] = {pts[0][v], pts[1][v], pts[2][v], pts[3][v]};
        DPoint3d p = interpolatePoints(k, t, method);
        int32_t c[3] = {kelCnv_roundDoubleToLong(p.x), kelCnv_roundDoubleToLong(p.y), kelCnv_roundDoubleToLong(p.z)};
        bool ok = writeAt(dup, at + stride * v, c[0]) && writeAt(dup, at + stride * v + 4, c[1]) &&
                  (!three || writeAt(dup, at + stride * v + 8, c[2]));
        if (!ok) {
            freeChain(dup);
            return false;
        }
    }
    kelElmdscr_validate(dup, dup->fileNumber);
    *out = dup;
    return true;
}

// ---- Complex elements ----------------------------------------------------------------

bool reshapeComplex(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
                    int32_t method, int32_t depth) {
    ElementDescr *header = nullptr;
    if (kelElmdscr_duplicate(&header, element) != 0 || !header) return false;
    // Only the header of the copy is wanted; reshaped components are appended in place of the
    // copied ones. The pointer must be cleared by hand because freeChain cannot do it.
    freeChain(header->components);
    header->components = nullptr;
    const ElementDescr *c = element->components;
    const ElementDescr *k[4] = {keys[0]->components, keys[1]->components, keys[2]->components, keys[3]->components};
    // Components are paired with those of the keys by order, not by tag, and the walk ends at the
    // shortest list: an element of five with keys of four gives four.
    for (; c && k[0] && k[1] && k[2] && k[3]; c = c->next) {
        ElementDescr *shaped = nullptr;
        bool ok = depth < KEL_MAX_NESTING && reshape(&shaped, c, k, t, method);
        // If the append failed, shaped is still owned here; if reshape failed, it is null. One
        // component that cannot be shaped gives up the whole element.
        if (!ok || kelElmdscr_appendDscr(header, shaped) != 0) {
            freeChain(shaped);
            freeChain(header);
            return false;
        }
        for (auto &p : k) p = p->next;
    }
    if (kelElmdscr_validate(header, header->fileNumber) != 0) {
        freeChain(header);
        return false;
    }
    *out = header;
    return true;
}

// ---- Cones --------------------------------------------------------------------------------

bool reshapeCone(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
                 int32_t method) {
    KelCone c[4];
    for (int i = 0; i < 4; ++i)
        if (kelCone_extract(&c[i], keys[i]) != 0) return false;
    DPoint3d c0[4], c1[4];
    double r0[4], r1[4];
    DQuat q[4];
    for (int i = 0; i < 4; ++i) {
        c0[i] = c[i].centre[0];
        c1[i] = c[i].centre[1];
        r0[i] = c[i].radius[0];
        r1[i] = c[i].radius[1];
        RotMatrix r;
        // The quaternion stands for a rotation only, so the axes are made orthonormal before the
        // conversion.
        kelRMatrix_orthoNormalize(&r, nullptr, &c[i].rotation);
        kelRMatrix_toDQuat(&q[i], &r);
    }
    // Method 1 takes all four rotations into account; any other turns from the second key to the
    // third.
    DQuat qr = method == 1 ? sphericalCatmullRom(q[0], q[1], q[2], q[3], t) : slerp(q[1], q[2], t, 0);
    RotMatrix rot;
    kelRMatrix_fromDQuat(&rot, &qr);
    DPoint3d a = interpolatePoints(c0, t, method), b = interpolatePoints(c1, t, method);
    // A zero status is not enough, because reshape dereferences the result after success.
    return kelCone_createWithRotMatrix(out, element, &rot, &a, &b, interpolateNumbers(r0, t, method),
                                       interpolateNumbers(r1, t, method)) == 0 &&
           *out;
}

// ---- B-spline curves and surfaces ----------------------------------------------------

// Poles made affine (divided by their weights) in place; false for a zero
// or non-finite weight.
bool affine(DPoint3d *poles, const double *weights, int32_t n) {
    if (!weights) return true;
    for (int32_t i = 0; i < n; ++i) {
        // The first test rejects zero; NaN passes it and is caught by isfinite. A pole (6, 2, 0)
        // of weight 2 becomes (3, 1, 0).
        if (!(weights[i] != 0) || !std::isfinite(weights[i])) return false;
        poles[i] = scale(poles[i], 1 / weights[i]);
    }
    return true;
}

// Weighted poles cannot be blended directly when weights differ between keys, so the weights are
// divided out first and outWeights multiplied back in. The weights are not interpolated: both
// callers pass those of the first key. The key pole arrays are changed in place, so they must be
// the caller's working copies.
bool interpolatePoles(DPoint3d *outPoles, const double *outWeights, DPoint3d *const poles[4],
                      const double *const weights[4], int32_t n, double t, int32_t method) {
    for (int i = 0; i < 4; ++i)
        if (!affine(poles[i], weights[i], n)) return false;
    for (int32_t j = 0; j < n; ++j) {
        DPoint3d k[4] = {poles[0][j], poles[1][j], poles[2][j], poles[3][j]};
        DPoint3d p = interpolatePoints(k, t, method);
        outPoles[j] = outWeights ? scale(p, outWeights[j]) : p;
    }
    return true;
}

bool reshapeCurve(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
                  int32_t method) {
    // Zeroed because the frees at the end run for all four keys, even if a failed conversion ended
    // the loop early.
    KelBsplineCurve self{}, c[4]{};
    if (kelBspline_convertToCurve(&self, element) != 0) {
        kelBspline_freeCurve(&self);
        return false;
    }
    // The conversion only proved that the element is a curve; the poles come from the keys.
    kelBspline_freeCurve(&self);
    bool ok = true;
    for (int i = 0; ok && i < 4; ++i) ok = kelBspline_convertToCurve(&c[i], keys[i]) == 0;
    for (int i = 1; ok && i < 4; ++i) ok = c[i].numPoles == c[0].numPoles;
    std::vector<DPoint3d> poles;
    if (ok) {
        poles.resize(size_t(c[0].numPoles));
        DPoint3d *p[4] = {c[0].poles, c[1].poles, c[2].poles, c[3].poles};
        const double *w[4] = {c[0].weights, c[1].weights, c[2].weights, c[3].weights};
        ok = interpolatePoles(poles.data(), c[0].weights, p, w, c[0].numPoles, t, method);
    }
    KelBsplineCurve made{};
    if (ok) ok = kelBspline_createCurve(&made, &c[0], poles.data(), c[0].weights, c[0].numPoles) == 0;
    if (ok) ok = kelBspline_createCurveElement(out, &made, keys[1]) == 0 && *out;
    kelBspline_freeCurve(&made);
    for (auto &k : c) kelBspline_freeCurve(&k);
    return ok;
}

bool reshapeSurface(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
                    int32_t method) {
    KelBsplineSurface s[4]{};
    bool ok = true;
    for (int i = 0; ok && i < 4; ++i) ok = kelBspline_convertToSurface(&s[i], keys[i]) == 0;
    // Each direction must agree, not just the product: 4 by 6 and 6 by 4 poles both make 24, but
    // in a different arrangement.
    for (int i = 1; ok && i < 4; ++i) ok = s[i].uNumPoles == s[0].uNumPoles && s[i].vNumPoles == s[0].vNumPoles;
    std::vector<DPoint3d> poles;
    // Multiplied in 64 bits so that the product cannot overflow before it is tested. The limit is
    // 16777216 poles, so 5000 by 4000 is turned down, and the casts to int32_t below always fit.
    int64_t n = ok ? int64_t(s[0].uNumPoles) * s[0].vNumPoles : 0;
    if (ok && (n <= 0 || n > (1 << 24))) ok = false;
    if (ok) {
        poles.resize(size_t(n));
        DPoint3d *p[4] = {s[0].poles, s[1].poles, s[2].poles, s[3].poles};
        const double *w[4] = {s[0].weights, s[1].weights, s[2].weights, s[3].weights};
        ok = interpolatePoles(poles.data(), s[0].weights, p, w, int32_t(n), t, method);
    }
    KelBsplineSurface made{};
    if (ok) ok = kelBspline_createSurface(&made, &s[0], poles.data(), s[0].weights, int32_t(n)) == 0;
    if (ok) ok = kelBspline_createSurfaceElement(out, &made, element) == 0 && *out;
    kelBspline_freeSurface(&made);
    for (auto &k : s) kelBspline_freeSurface(&k);
    return ok;
}

// *out starts as null and may hold a partial result after false, which reshape frees.
bool reshapeAt(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
               int32_t method, int32_t depth) {
    *out = nullptr;
    if (!element) return false;
    for (int i = 0; i < 4; ++i)
        if (!keys[i]) return false;
    switch (kelElement_getType(element)) {
        case KEL_TYPE_CELL:
        case KEL_TYPE_SHARED_CELL: return reshapeCell(out, element, keys, t, method);
        case KEL_TYPE_LINE:
        case KEL_TYPE_LINE_STRING:
        case KEL_TYPE_SHAPE:
        case KEL_TYPE_CURVE: return reshapeLinear(out, element, keys, t, method);
        case KEL_TYPE_TEXT_NODE:
        case KEL_TYPE_COMPLEX_CHAIN:
        case KEL_TYPE_COMPLEX_SHAPE:
        case KEL_TYPE_SURFACE:
        case KEL_TYPE_SOLID: return reshapeComplex(out, element, keys, t, method, depth);
        case KEL_TYPE_ELLIPSE:
        case KEL_TYPE_ARC: return byPlacement(out, element, keys, t, method, arcPlacement);
        case KEL_TYPE_TEXT: return byPlacement(out, element, keys, t, method, textPlacement);
        case KEL_TYPE_CONE: return reshapeCone(out, element, keys, t, method);
        // Other types are recognised by asking the library to convert the element, first to a
        // curve and then to a surface. Each probe is freed whether or not the conversion worked.
        default: {
            KelBsplineCurve probe{};
            bool curve = kelBspline_convertToCurve(&probe, element) == 0;
            kelBspline_freeCurve(&probe);
            if (curve) return reshapeCurve(out, element, keys, t, method);
            KelBsplineSurface sprobe{};
            bool surface = kelBspline_convertToSurface(&sprobe, element) == 0;
            kelBspline_freeSurface(&sprobe);
            return surface && reshapeSurface(out, element, keys, t, method);
        }
    }
}

}  // namespace

// On failure a partial result is freed and *out is null. On success the new descriptor takes over
// the file position and number of element, which tie it to its original.
bool reshape(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
             int32_t method) {
    ElementDescr *r = nullptr;
    bool ok = reshapeAt(&r, element, keys, t, method, 0);
    if (!ok) {
        freeChain(r);
        r = nullptr;
    } else {
        r->filePosition = element->filePosition;
        r->fileNumber = element->fileNumber;
    }
    *out = r;
    return ok;
}

// False covers both an element without key frames and one that could not be shaped; *out is null
// in either case.
bool shapeAtFrame(ElementDescr **out, const ElementDescr *element, int32_t file) {
    *out = nullptr;
    KeyFrameRecord *first = keyFramesOf(kelElement_getAssocTag(element), file);
    if (!first) return false;
    Selection s = selectKeys(first, g_frame);
    return reshape(out, element, s.keys, s.t, s.method);
}

}  // namespace anim

using namespace anim;

// ---- Key-frame elements, originals and the design at the frame ----------------------

namespace {
// Elements of the key-frame cell without a tag, or whose tag finds no original, are skipped.
// shaped and originals grow in step, and an empty result counts as failure.
int32_t anim_getKeyFrameElements(ElementDescr **shaped, ElementDescr **originals, const char *name) {
    if (!shaped) return KEL_ANIM_FAIL;
    *shaped = nullptr;
    if (originals) *originals = nullptr;
    ElementDescr *chain = nullptr;
    if (!name || readKeyFrameCell(&chain, name, 0) != 0) return KEL_ANIM_FAIL;
    for (ElementDescr *c = chain; c; c = c->next) {
        int32_t tag = keyFrameTag(c);
        ElementDescr *original = nullptr;
        if (!tag || kelAssoc_getElementDescr(&original, tag, 0) != 0 || !original) continue;
        // The same key in all four places leaves nothing to blend, so the original takes on the
        // shape of that key.
        const ElementDescr *keys[4] = {c, c, c, c};
        ElementDescr *r = nullptr;
        bool ok = reshape(&r, original, keys, 0, 0);
        if (ok) appendChain(shaped, r);
        if (ok && originals) {
            // kelAnimate_getFrameFromOriginal picks the tree of key frames by this number, and the
            // cell was read from file 0.
            original->fileNumber = 0;
            appendChain(originals, original);
        } else {
            freeChain(original);
        }
    }
    freeChain(chain);
    return *shaped ? 0 : KEL_ANIM_FAIL;
}
}  // namespace

// The inner call turns away a null shaped and clears both outputs before anything can throw, so
// the handler may dereference shaped and frees only chains built by this call.
int32_t kelAnimate_getKeyFrameElements(ElementDescr **shaped, ElementDescr **originals, const char *name) {
    try {
        return anim_getKeyFrameElements(shaped, originals, name);
    } catch (...) {
        freeChain(*shaped);
        *shaped = nullptr;
        if (originals) {
            freeChain(*originals);
            *originals = nullptr;
        }
        return KEL_ANIM_NOMEMORY;
    }
}

namespace {

struct Collector {
    int32_t view;
    bool headersOnly;
    ElementDescr *&out;  // the caller's chain, so that a failure can free what was found

    // File number and position identify an element. The same one can turn up as the original of
    // several key frames and again in the actor scan.
    bool present(const ElementDescr *d) const {
        for (const ElementDescr *e = out; e; e = e->next)
            if (e->filePosition == d->filePosition && e->fileNumber == d->fileNumber) return true;
        return false;
    }

    bool passesView(const ElementDescr *d) const {
        // A view outside the range, such as -1, switches the filter off.
        if (view < 0 || view >= KEL_MAX_VIEWS || !tcbP) return true;
        int32_t level = 0, cls = 0;
        if (kelElement_getProperties(&level, nullptr, &cls, nullptr, nullptr, nullptr, nullptr, nullptr, d) != 0)
            return false;
        const KelViewRecord &v = tcbP->views[view];
        // Levels count from 1 and each mask word holds 16 of them: level 20 gives l = 19, so word
        // 1, bit 3. The & 63 keeps the word index within 0 to 3.
        int32_t l = (level - 1) & 63;
        return (v.levels[l / 16] >> (l % 16) & 1) && (v.classMask >> (cls & 15) & 1);
    }

    // Trims d to what the view shows; false when nothing of it stays.
    bool trim(ElementDescr *d, int32_t depth) {
        bool cell = kelElement_getType(d) == KEL_TYPE_CELL || kelElement_getType(d) == KEL_TYPE_SHARED_CELL_DEF;
        // Level and class decide for single elements and empty cells; a cell with components is
        // judged by its contents instead.
        if (!cell || !d->components) return passesView(d);
        if (headersOnly) {
            // Here the view is not asked about components: actor cells directly inside actor cells
            // stay and the rest goes. The result of the inner trim is ignored, so a nested actor
            // is kept even when it ends up empty.
            bool actor = kelAnimate_isActorCell(d);
            for (ElementDescr *c = d->components; c;) {
                ElementDescr *next = c->next;
                if (actor && kelAnimate_isActorCell(c) && depth < KEL_MAX_NESTING) trim(c, depth + 1);
                else unlinkComponent(d, c);
                c = next;
            }
            return true;
        }
        for (ElementDescr *c = d->components; c;) {
            ElementDescr *next = c->next;
            if (depth >= KEL_MAX_NESTING || !trim(c, depth + 1)) unlinkComponent(d, c);
            c = next;
        }
        return d->components != nullptr;
    }

    // Takes over d whatever happens: it ends up in out or is freed, so the caller must not touch
    // it again. Position and file number are set first because present compares them.
    void add(ElementDescr *d, int32_t position, int32_t file) {
        d->filePosition = position;
        d->fileNumber = file;
        if (present(d) || !trim(d, 0)) {
            freeChain(d);
            return;
        }
        kelElmdscr_validate(d, file);
        appendChain(&out, d);
    }
};

// The search goes down through actor cells only, so an actor inside a plain cell is not found.
// Cell CAR in Plan.dgn is looked up as CAR~plan.dgn, among the actors and then the paths.
bool holdsAnimatedActor(const ElementDescr *d, const char *fileName, int32_t depth) {
    if (!kelAnimate_isActorCell(d) || depth > KEL_MAX_NESTING) return false;
    char cn[KEL_SHAREDNAME_MAX], compound[kNameMax];
    cellName(cn, d);
    compoundName(compound, cn, fileName);
    Model &m = model();
    if (kelAvlTree_find(m.actors, compound) || kelAvlTree_find(m.paths, compound)) return true;
    for (const ElementDescr *c = d->components; c; c = c->next)
        if (holdsAnimatedActor(c, fileName, depth + 1)) return true;
    return false;
}

// path holds the scripts open at this moment and stops one that contains itself, recognised by its
// entries list. Each is popped on the way out, so a sub-script used in two places is read twice,
// and Collector::present drops the repeats.
void originalsOfKeyFrames(Collector &col, const AnimScript *s, std::vector<const AnimScript *> &path) {
    if (!s || !s->entries || int32_t(path.size()) >= kMaxSubScriptDepth) return;
    for (const AnimScript *p : path)
        if (p->entries == s->entries) return;
    path.push_back(s);
    // An entry spans four list members, with the name at 4 * k + 1 and the file at 4 * k + 2. The
    // bound only keeps these indexes inside int32_t; the usual end is the first failed read.
    for (int32_t k = 0; k < (INT32_MAX - 2) / 4; ++k) {
        char *name = nullptr, *file = nullptr;
        StringListInfo *info = nullptr;
        if (kelStringList_getMember(&name, &info, s->entries, 4 * k + 1) != 0) break;
        if (kelStringList_getMember(&file, nullptr, s->entries, 4 * k + 2) != 0) break;
        const auto *e = info ? static_cast<const ScriptEntry *>(info->data) : nullptr;
        if (!e) continue;
        if (e->type == ANIM_ENTRY_SUBSCRIPT) {
            originalsOfKeyFrames(col, &e->u.sub.script, path);
            continue;
        }
        if (e->type != ANIM_ENTRY_KEYFRAME || !name || !file) continue;
        int32_t files = tcbP ? tcbP->refFileCount : 0;
        // Several file numbers can carry the same name, as when one design is attached twice, so
        // the search goes on after a match.
        for (int32_t n = 0; n <= files; ++n) {
            char fname[kNameMax];
            if (!kelSystem_fileInUse(n) || kelAnimate_fileNameFromNumber(fname, n) != 0 || !sameFile(fname, file))
                continue;
            ElementDescr *chain = nullptr;
            if (readKeyFrameCell(&chain, name, n) != 0) continue;
            for (ElementDescr *c = chain; c; c = c->next) {
                int32_t tag = keyFrameTag(c);
                ElementDescr *original = nullptr;
                if (!tag || kelAssoc_getElementDescr(&original, tag, n) != 0 || !original) continue;
                // An original with the top bit of its first byte set is left out, and has to be
                // freed here because add never receives it.
                if (original->el && (original->el[0] & 0x80)) {
                    freeChain(original);
                    continue;
                }
                col.add(original, original->filePosition, n);
            }
            freeChain(chain);
        }
    }
    path.pop_back();
}

}  // namespace

namespace {
int32_t anim_getOriginal(ElementDescr **out, int32_t view, int32_t headersOnly) {
    if (!out) return KEL_ANIM_FAIL;
    *out = nullptr;
    if (!model().script) return KEL_ANIM_FAIL;
    Collector col{view, headersOnly != 0, *out};
    std::vector<const AnimScript *> path;
    // Originals of key frames go in first, then the actor cells of each file in use; add drops
    // those already there.
    originalsOfKeyFrames(col, model().script, path);
    int32_t files = tcbP ? tcbP->refFileCount : 0;
    for (int32_t n = 0; n <= files; ++n) {
        char fname[kNameMax];
        if (!kelSystem_fileInUse(n) || kelAnimate_fileNameFromNumber(fname, n) != 0) continue;
        struct Arg {
            Collector *col;
            const char *file;
            int32_t n;
        } arg{&col, fname, n};
        readCandidates(
            n,
            [](ElementDescr *d, int32_t pos, void *p) {
                auto *a = static_cast<Arg *>(p);
                if (!holdsAnimatedActor(d, a->file, 0)) return kCandidateSkip;
                // add owns d from here on and may have freed it already, so the answer must not be
                // kCandidateSkip, which would free it again.
                a->col->add(d, pos, a->n);
                return kCandidateTakeAndGoOn;
            },
            &arg);
    }
    return *out ? 0 : KEL_ANIM_FAIL;
}
}  // namespace

int32_t kelAnimate_getOriginal(ElementDescr **out, int32_t view, int32_t headersOnly) {
    try {
        return anim_getOriginal(out, view, headersOnly);
    } catch (...) {
        freeChain(*out);
        *out = nullptr;
        return KEL_ANIM_NOMEMORY;
    }
}

namespace {
// The fileNumber of each original must be right, as it selects the tree of key frames. An empty
// chain still returns 0, and an element that cannot even be copied is absent from the result
// without an error.
int32_t anim_getFrameFromOriginal(ElementDescr **out, const ElementDescr *originals) {
    if (!out) return KEL_ANIM_FAIL;
    *out = nullptr;
    for (const ElementDescr *o = originals; o; o = o->next) {
        ElementDescr *r = nullptr;
        if (!shapeAtFrame(&r, o, o->fileNumber)) {
            // Without key frames, or if shaping failed, the element appears unchanged, as a copy
            // so that the originals stay untouched.
            if (kelElmdscr_duplicate(&r, o) != 0 || !r) continue;
        }
        r->filePosition = o->filePosition;
        r->fileNumber = o->fileNumber;
        // Runs on shaped and copied elements alike, so an actor without key frames is handled too.
        positionActorsIn(r, o->fileNumber);
        appendChain(out, r);
    }
    return 0;
}
}  // namespace

int32_t kelAnimate_getFrameFromOriginal(ElementDescr **out, const ElementDescr *originals) {
    try {
        return anim_getFrameFromOriginal(out, originals);
    } catch (...) {
        freeChain(*out);
        *out = nullptr;
        return KEL_ANIM_NOMEMORY;
    }
}

// Video accelerators: the installed table and the accelerated update, which
// walks the design into the table's drawing entries.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "quillhost/accel.h"
#include "quillhost/bspline.h"
#include "quillhost/design.h"
#include "quillhost/element.h"
#include "quillhost/image.h"
#include "quillhost/numeric.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

// Draws a view through the installed accelerator table instead of the host's own wireframe. An
// update recomputes the window's transform, opens the frame with beginViewDraw, draws the
// background and offers the frame to the module's nativeUpdateHook. Unless the hook replays it,
// every file in use is read element by element and a Walk turns each visible one into points, line
// strings, strips and quad meshes. The table, update rectangles, render mode and result counters
// are file-level state shared by the setters, the update and the query functions. A result of 1
// from the update hands the drawing back to the host.
static_assert(sizeof(UpdateRect) == 192 && offsetof(UpdateRect, view) == 4 && offsetof(UpdateRect, x0) == 40 &&
                  offsetof(UpdateRect, y0) == 44 && offsetof(UpdateRect, x1) == 52 && offsetof(UpdateRect, y1) == 56,
              "update rectangle layout");
static_assert(offsetof(AcceleratorInfo, version) == 4 && offsetof(AcceleratorInfo, viewMask) == 8,
              "accelerator info words");
// The table is nothing but function pointers called by position, so a slot added, dropped or of
// another size stops the build here.
static_assert(sizeof(VideoAcceleratorFuncs) == 19 * sizeof(void *), "nineteen slots");
static_assert(offsetof(MaterialInfo, flags) == 32 && offsetof(MaterialInfo, base) == 168 &&
                  offsetof(MaterialInfo, specular) == 192 && offsetof(MaterialInfo, ambient) == 216 &&
                  offsetof(MaterialInfo, finish) == 224 && offsetof(MaterialInfo, transparency) == 240 &&
                  offsetof(MaterialInfo, diffuse) == 248 && offsetof(MaterialInfo, specularCoeff) == 256 &&
                  offsetof(MaterialInfo, patternMap) == 272 && offsetof(MaterialInfo, mappingMode) == 404 &&
                  offsetof(MaterialInfo, unitsMode) == 408 && offsetof(MaterialInfo, patternAngle) == 416 &&
                  offsetof(MaterialInfo, patternSize) == 432 && offsetof(MaterialInfo, patternOffset) == 448,
              "material offsets");

namespace {

// Passed to kelImage_readFileToRGB through a cast to ImageSize, so the order and width of the two
// fields have to match that type.
struct RasterSize {
    int32_t x, y;
};

// Borrowed pointer, not a copy: the table has to stay alive for as long as it is installed.
const VideoAcceleratorFuncs *gTable = nullptr;
std::vector<UpdateRect> gRects;
int32_t gRenderMode = 6;
int64_t gPrimitives = 0;
int32_t gReplayed = 0;
// Status of the last opening beginViewDraw; an update that ends before that call leaves the
// earlier value in place.
int32_t gLastStatus = 0;

// The background image as last read for a size (re-read when either changes).
struct BackgroundCache {
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
} gBackground;

constexpr int kGrid = 17;  // samples per side of a surface's quad mesh

// Rounds to the nearest integer, halves away from zero, and clamps at the int32 limits: 2.5 gives
// 3 and 1e12 gives INT32_MAX. The tests are negated so that NaN, which fails every comparison,
// takes the first branch and gives INT32_MIN instead of reaching lround.
int32_t toDesign(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    return int32_t(std::lround(v));
}

// Applies the view's level and class masks. An element whose properties cannot be read, or whose
// level is outside 1..64, is hidden.
bool shows(int32_t view, const ElementDescr *d) {
    int32_t level = 0, cls = 0;
    if (kelElement_getProperties(&level, nullptr, &cls, nullptr, nullptr, nullptr, nullptr, nullptr, d) != 0)
        return false;
    const KelViewRecord &r = tcbP->views[view];
    if (level < 1 || level > 64) return false;
    // Levels lie 16 to a word, starting at level 1: level 17 gives (17 - 1) / 16 = 1 and (17 - 1)
    // % 16 = 0, so it is bit 0 of word 1.
    return (r.levels[(level - 1) / 16] >> ((level - 1) % 16) & 1) && (r.classMask >> (cls & 15) & 1);
}

// State of one update, handed down through the recursive drawing methods. qhAccel_update fills it
// by position, so the order of the fields matters. Visibility is tested by the callers of
// element(), not inside it, and each pushTransform is matched by a popTransform in the same
// method.
struct Walk {
    const VideoAcceleratorFuncs *t;
    KelWindow *w;
    int32_t view;
    Transform base;
    // Three bytes per colour index for 256 colours; index 5 starts at byte 15.
    uint8_t colours[768];
    // buffers reused from face to face
    std::vector<DPoint3d> pts, normals, sp, sn;
    std::vector<double> uv, su;

    // Converts the vertices to rounded int32 triples, as drawPoint and drawLineString take them.
    // An empty list draws nothing, and a single vertex goes out as a point. The parameter hides
    // the member buffer of the same name.
    void lineString(const std::vector<DPoint3d> &pts) {
        if (pts.empty()) return;
        std::vector<int32_t> xyz;
        xyz.reserve(pts.size() * 3);
        for (const DPoint3d &p : pts) {
            xyz.push_back(toDesign(p.x));
            xyz.push_back(toDesign(p.y));
            xyz.push_back(toDesign(p.z));
        }
        ++gPrimitives;
        if (pts.size() == 1) t->drawPoint(w, xyz.data(), 4);
        else t->drawLineString(w, xyz.data(), int32_t(pts.size()), 4);
    }

    // Sends colour, style and weight, then a material, so that both are set before the primitive
    // that uses them. Without a colour map the raw index is sent.
    void symbology(const ElementDescr *d, int32_t file) {
        int32_t colour = 0, weight = 0, style = 0, level = 1;
        kelElement_getSymbology(&colour, &weight, &style, d);
        kelElement_getProperties(&level, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, d);
        const int32_t *map = kelWindow_colorMapGet(w);
        t->setSymbology(w, 0, map ? map[colour & 0xFF] : colour & 0xFF, style & 7, weight);
        const MaterialInfo *m = kelMaterial_useTable(file, level & 63, colour & 0xFF);
        if (m) {
            t->setMaterial(w, m);
            return;
        }
        // No material is assigned to this level and colour, so a plain one is made from the colour
        // table: a byte of 51 becomes 51 / 255 = 0.2. It is a local, so its address holds only
        // during the setMaterial call.
        MaterialInfo own{};
        for (int i = 0; i < 3; ++i) own.base[i] = colours[3 * (colour & 0xFF) + i] / 255.0;
        own.ambient = 0.3;
        own.diffuse = 0.7;
        t->setMaterial(w, &own);
    }

    // A mesh face as a strip that zigzags across it (convex faces).
    void face(const ElementDescr *f) {
        // The buffers are members shared by all faces of a mesh, so each one is cleared or
        // assigned anew before use.
        pts.clear();
        DPoint3d p[KEL_MAX_VERTICES];
        int32_t n = 0;
        if (kelElement_getType(f) == KEL_TYPE_COMPLEX_SHAPE) {
            for (const ElementDescr *c = f->components; c; c = c->next) {
                if (kelLinear_extract(p, &n, c, 0) != 0) continue;
                // Neighbouring components share an end point, so every component after the first
                // one collected drops its first vertex, which is already in the list.
                for (int32_t i = pts.empty() ? 0 : 1; i < n; ++i) pts.push_back(p[i]);
            }
            // The outline is closed and its last vertex repeats the first. The strip and the
            // normal below need each corner once.
            if (pts.size() > 1) pts.pop_back();
        } else {
            if (kelLinear_extract(p, &n, f, 0) != 0) return;
            pts.assign(p, p + n);
            if (kelElement_getType(f) == KEL_TYPE_SHAPE && n > 1) pts.pop_back();
        }
        if (pts.size() < 3) return;
        normals.assign(pts.size(), DPoint3d{0, 0, 0});
        uv.assign(pts.size() * 2, 0.0);
        const uint8_t *data = nullptr;
        uint32_t bytes = 0;
        uint16_t flags = 0, count = 0;
        // Optional per-vertex data: flags at byte 2, vertex count at byte 4, records from byte 8.
        // If it is absent or too short, flags and count stay 0 and the computed normal is used.
        if (kelElement_findLinkage(&data, &bytes, f, KEL_LINKAGE_MESHDATA) == 0 && bytes >= 8) {
            std::memcpy(&flags, data + 2, 2);
            std::memcpy(&count, data + 4, 2);
        }
        // Record size in bytes: three floats for a normal (bit 0) and two for texture coordinates
        // (bit 1), hence 0, 8, 12 or 20.
        const uint32_t per = ((flags & 1) ? 12 : 0) + ((flags & 2) ? 8 : 0);
        // Newell's normal where the face carries none
        DPoint3d nn{0, 0, 0};
        // Sums over all edges, so it also works when some corners are collinear. The length is not
        // 1: a unit square in the xy plane, counter-clockwise, gives (0, 0, 2), twice its area.
        for (size_t i = 0; i < pts.size(); ++i) {
            const DPoint3d &a = pts[i], &b = pts[(i + 1) % pts.size()];
            nn.x += (a.y - b.y) * (a.z + b.z);
            nn.y += (a.z - b.z) * (a.x + b.x);
            nn.z += (a.x - b.x) * (a.y + b.y);
        }
        for (size_t i = 0; i < pts.size(); ++i) {
            normals[i] = nn;
            // A record is read only if it lies wholly inside the linkage: with 20-byte records,
            // vertex 2 needs 8 + 20 * 3 = 68 bytes. Other vertices keep the computed normal and
            // zero coordinates.
            if (per && i < count && 8 + per * (i + 1) <= bytes) {
                // Values are copied out with memcpy because the records carry no alignment
                // guarantee for floats.
                const uint8_t *q = data + 8 + per * i;
                float v[3];
                if (flags & 1) {
                    std::memcpy(v, q, 12);
                    normals[i] = {v[0], v[1], v[2]};
                    q += 12;
                }
                if (flags & 2) {
                    std::memcpy(v, q, 8);
                    uv[2 * i] = v[0];
                    uv[2 * i + 1] = v[1];
                }
            }
        }
        sp.clear();
        sn.clear();
        su.clear();
        size_t lo = 0, hi = pts.size() - 1;
        for (size_t k = 0; k < pts.size(); ++k) {
            // Takes vertices alternately from the front and the back of the outline, so that
            // consecutive triples tile a convex face: five corners go out as 0, 1, 4, 2, 3, a
            // square as 0, 1, 3, 2.
            const size_t i = k == 0 ? lo++ : (k % 2 ? lo++ : hi--);
            sp.push_back(pts[i]);
            sn.push_back(normals[i]);
            su.push_back(uv[2 * i]);
            su.push_back(uv[2 * i + 1]);
        }
        ++gPrimitives;
        t->drawTriangleStrip(w, sp.data(), sn.data(), su.data(), int32_t(sp.size()));
    }

    // Samples the surface at 17 x 17 parameters, u along a row and v from row to row in steps of
    // 1/16. One failed evaluation drops the whole surface, so no partly filled mesh is sent.
    void surface(const ElementDescr *d) {
        KelBsplineSurface s{};
        if (kelBspline_convertToSurface(&s, d) != 0) return;
        std::vector<DPoint3d> pts(kGrid * kGrid), normals(kGrid * kGrid);
        std::vector<double> uv(kGrid * kGrid * 2);
        bool ok = true;
        for (int i = 0; i < kGrid && ok; ++i)
            for (int j = 0; j < kGrid; ++j) {
                const double u = double(j) / (kGrid - 1), v = double(i) / (kGrid - 1);
                DPoint3d du, dv;
                if (kelBspline_evaluateSurfacePoint(&pts[i * kGrid + j], &du, &dv, &s, u, v) != 0) {
                    ok = false;
                    break;
                }
                // Cross product of the u and v derivatives, not scaled to length 1.
                normals[i * kGrid + j] = {du.y * dv.z - du.z * dv.y, du.z * dv.x - du.x * dv.z,
                                          du.x * dv.y - du.y * dv.x};
                uv[2 * (i * kGrid + j)] = u;
                uv[2 * (i * kGrid + j) + 1] = v;
            }
        // The samples are copies, so the surface can go before drawing; freeing it here also
        // covers the failure path.
        kelBspline_freeSurface(&s);
        if (!ok) return;
        ++gPrimitives;
        t->drawQuadMesh(w, pts.data(), normals.data(), uv.data(), kGrid, kGrid);
    }

    // A cone's side as a quad mesh of two rings, its ends as strips across them.
    void cone(const ElementDescr *d) {
        KelCone c;
        if (kelCone_extract(&c, d) != 0) return;
        constexpr int kSides = 24;
        DPoint3d axis{c.centre[1].x - c.centre[0].x, c.centre[1].y - c.centre[0].y, c.centre[1].z - c.centre[0].z};
        // Each ring has 25 points for 24 sides: the last lies on the first, so the mesh closes
        // without a wrap-around.
        std::vector<DPoint3d> pts(2 * (kSides + 1)), normals(2 * (kSides + 1));
        const auto &m = c.rotation.form3d;
        for (int ring = 0; ring < 2; ++ring)
            for (int k = 0; k <= kSides; ++k) {
                const double a = 2 * M_PI * k / kSides, x = std::cos(a), y = std::sin(a);
                const double r = c.radius[ring];
                // The first two columns of the rotation span the plane of the rings, and this is
                // the unit direction at angle a in that plane.
                const DPoint3d dir{m[0][0] * x + m[0][1] * y, m[1][0] * x + m[1][1] * y, m[2][0] * x + m[2][1] * y};
                pts[ring * (kSides + 1) + k] = {c.centre[ring].x + r * dir.x, c.centre[ring].y + r * dir.y,
                                                c.centre[ring].z + r * dir.z};
                normals[ring * (kSides + 1) + k] = dir;
            }
        ++gPrimitives;
        t->drawQuadMesh(w, pts.data(), normals.data(), nullptr, 2, kSides + 1);
        if (c.open) return;
        for (int ring = 0; ring < 2; ++ring) {
            // An end that has shrunk to a point, such as a cone's tip, has no disc to draw.
            if (!(c.radius[ring] > 0)) continue;
            // Makes the end normals point outwards: the axis runs from centre 0 to centre 1, so
            // end 0 takes it reversed.
            const double sign = ring ? 1 : -1;
            std::vector<DPoint3d> sp, sn(kSides, DPoint3d{sign * axis.x, sign * axis.y, sign * axis.z});
            int lo = 0, hi = kSides - 1;
            // Same zigzag as in face(), over the 24 distinct points of the ring; the repeated
            // closing point is left out.
            for (int k = 0; k < kSides; ++k) sp.push_back(pts[ring * (kSides + 1) + (k == 0 ? lo++ : (k % 2 ? lo++ : hi--))]);
            ++gPrimitives;
            t->drawTriangleStrip(w, sp.data(), sn.data(), nullptr, kSides);
        }
    }

    // Draws a chain of siblings one nesting level deeper, testing each against the view's masks,
    // as a component may differ from its header in level or class.
    void components(const ElementDescr *d, int32_t file, int depth) {
        // components are stored placed: the cell's transform is the current top
        t->pushTransform(w, 0, &base);
        for (const ElementDescr *c = d; c; c = c->next)
            if (shows(view, c)) element(c, file, depth + 1);
        t->popTransform(w);
    }

    void element(const ElementDescr *d, int32_t file, int depth) {
        // The depth limit bounds the recursion through nested cells. An early return here leaves
        // the transform stack balanced, because the push and pop belong to the caller.
        if (depth > KEL_MAX_NESTING || kelDisplay_stopDrawing()) return;
        const int32_t type = kelElement_getType(d);
        switch (type) {
        case KEL_TYPE_LINE: case KEL_TYPE_LINE_STRING: case KEL_TYPE_SHAPE: case KEL_TYPE_CURVE:
        case KEL_TYPE_CONIC: case KEL_TYPE_POINT_STRING: {
            DPoint3d p[KEL_MAX_VERTICES];
            int32_t n = 0;
            if (kelLinear_extract(p, &n, d, file) != 0 || n <= 0) return;
            symbology(d, file);
            if (type == KEL_TYPE_POINT_STRING) {
                for (int32_t i = 0; i < n; ++i) lineString({p[i]});
                return;
            }
            std::vector<DPoint3d> pts(p, p + n);
            if (type == KEL_TYPE_LINE && n == 2 && p[0].x == p[1].x && p[0].y == p[1].y && p[0].z == p[1].z)
                pts.resize(1);  // a point
            lineString(pts);
            return;
        }
        case KEL_TYPE_ARC: case KEL_TYPE_ELLIPSE: case KEL_TYPE_BSPLINE_CURVE: {
            KelBsplineCurve c{};
            if (kelBspline_convertToCurve(&c, d) != 0) return;
            DPoint3d *pts = nullptr;
            int32_t n = 0;
            if (kelBspline_evaluateCurve(&c, 12, &pts, &n) == 0 && pts && n > 0) {
                symbology(d, file);
                lineString(std::vector<DPoint3d>(pts, pts + n));
            }
            // The points are a host allocation apart from the curve, so they are released
            // separately, and also when the evaluation failed after allocating.
            if (pts) dlmSystem_kelFree(pts);
            kelBspline_freeCurve(&c);
            return;
        }
        case KEL_TYPE_CONE:
            symbology(d, file);
            cone(d);
            return;
        case KEL_TYPE_BSPLINE_SURFACE: case KEL_TYPE_SURFACE: case KEL_TYPE_SOLID:
            symbology(d, file);
            surface(d);
            return;
        case KEL_TYPE_CELL:
            // With null outputs this only asks whether the linkage exists. A cell that has it is a
            // mesh: its components are faces that share the cell's symbology and are not tested
            // against the view's masks one by one.
            if (kelElement_findLinkage(nullptr, nullptr, d, KEL_LINKAGE_MESHDATA) == 0) {
                symbology(d, file);
                t->pushTransform(w, 0, &base);
                for (const ElementDescr *f = d->components; f; f = f->next) face(f);
                t->popTransform(w);
                return;
            }
            components(d->components, file, depth);
            return;
        case KEL_TYPE_SHARED_CELL: {
            ElementDescr *def = nullptr;
            // The instance holds no geometry of its own here: the definition is read, drawn and
            // then freed. The chain drawn is the definition's components or, when it has none, the
            // definition itself.
            if (kelSharedCell_read(&def, d, 0) == 0 && def) components(def->components ? def->components : def, file, depth);
            kelElmdscr_freeAll(&def);
            return;
        }
        case KEL_TYPE_COMPLEX_CHAIN: case KEL_TYPE_COMPLEX_SHAPE:
            components(d->components, file, depth);
            return;
        default:
            return;  // texts, rasters, views and definitions are not drawn here
        }
    }

    void background() {
        const char *name = tcbP->backgroundImage;
        if (!name[0]) {
            t->drawBackground(w, 0, 0, nullptr, nullptr, nullptr);
            return;
        }
        // Content corners are inclusive, hence the + 1: x0 = 0 and x1 = 639 make a width of 640.
        const int32_t width = w->content.x1 - w->content.x0 + 1, height = w->content.y1 - w->content.y0 + 1;
        if (width <= 0 || height <= 0) return;
        if (gBackground.name != name || gBackground.width != width || gBackground.height != height) {
            // Emptied before reading, so a failed read leaves an empty name that cannot match and
            // the next update tries again.
            gBackground = BackgroundCache{};
            uint8_t *rgb = nullptr;
            RasterSize want{width, height}, got{0, 0};
            if (kelImage_readFileToRGB(&rgb, reinterpret_cast<ImageSize *>(&got), name, -1,
                                       reinterpret_cast<const ImageSize *>(&want), nullptr) == 0 &&
                rgb && got.x == width && got.y == height) {
                // Accepted only at exactly the size asked for, since the copy takes width * height
                // * 3 bytes from the buffer.
                gBackground.rgb.assign(rgb, rgb + size_t(width) * size_t(height) * 3);
                gBackground.name = name;
                gBackground.width = width;
                gBackground.height = height;
            }
            if (rgb) dlmSystem_kelFree(rgb);
        }
        if (gBackground.rgb.empty()) return;
        const int32_t origin[2] = {0, 0}, size[2] = {width, height};
        t->drawBackground(w, 0, 0, gBackground.rgb.data(), origin, size);
    }
};

// Looked up for each update instead of being kept, so the result follows the modules loaded at
// that moment. It may be null, which callers test.
KelNativeUpdateHook updateHook() {
    return reinterpret_cast<KelNativeUpdateHook>(qhModule_findSymbol("nativeUpdateHook"));
}

}  // namespace

extern "C" {

// Returns the table it replaces so that the caller can put it back later; null removes the
// accelerator.
const VideoAcceleratorFuncs *dlmSystem_setVideoAcceleratorFuncs(const VideoAcceleratorFuncs *table) {
    const VideoAcceleratorFuncs *previous = gTable;
    gTable = table;
    return previous;
}

const VideoAcceleratorFuncs *kelAccel_table(void) { return gTable; }

void kelVec_updateSunDirection(intptr_t, intptr_t) {}

// Replaces the whole list with a copy. Null or a count of 0 or less empties it.
void qhAccel_setUpdateRects(const UpdateRect *rects, int32_t count) {
    gRects.assign(rects, rects + (rects && count > 0 ? count : 0));
}

// Keeps the low three bits, so 9 is stored as 1.
void qhAccel_setRenderMode(int32_t mode) { gRenderMode = mode & 7; }
int64_t qhAccel_lastPrimitives(void) { return gPrimitives; }
int32_t qhAccel_lastReplayed(void) { return gReplayed; }
int32_t qhAccel_lastStatus(void) { return gLastStatus; }

// The transform is recomputed from the view record before it is read, so a changed record is
// reflected even if the view has not been redrawn.
int32_t qhAccel_baseTransform(Transform *out, int32_t view) {
    KelWindow *w = kelWindow_viewWindowGet(view);
    if (!out || !w || !w->open || qhView_synchTransform(view) != 0) return -1;
    *out = w->designToLocal;
    return 0;
}

// qhWindow_setHandles takes all three handles together, so the present ones are read first and
// only the chosen one is changed.
int32_t qhWindow_setNativeHandle(KelWindow *window, int32_t kind, intptr_t handle) {
    intptr_t h[3] = {0, 0, 0};
    for (int32_t k = 0; k < 3; ++k) kelWindow_nativeWindowHandleGet(&h[k], window, k);
    if (kind < 0 || kind > 2) return -1;
    h[kind] = handle;
    return qhWindow_setHandles(window, h[0], h[1], h[2]);
}

// The accelerated update of a view: 1 when there is none to run (the host
// draws the view itself), else 0.
int32_t qhAccel_update(int32_t view) {
    const VideoAcceleratorFuncs *t = gTable;
    if (!t || view < 0 || view >= KEL_MAX_VIEWS || !(tcbP->viewFlags[view] & KEL_VIEW_ACCELERATED)) return 1;
    KelWindow *w = kelWindow_viewWindowGet(view);
    // The synchronisation has to succeed before the next line copies designToLocal into the walk,
    // or the frame would use an outdated transform.
    if (!w || !w->open || qhView_synchTransform(view) != 0) return 1;
    Walk walk{t, w, view, w->designToLocal, {}, {}, {}, {}, {}, {}, {}};
    kelColor_getColorTable(walk.colours);
    // A copy of the camera block; the table gets a pointer to it only for a camera view, otherwise
    // null.
    CameraInfo camera = tcbP->viewCameras[view];
    const CameraInfo *cam = (tcbP->viewFlags[view] & KEL_VIEW_CAMERA) ? &camera : nullptr;
    LightSource *lights = nullptr;
    kelView_readLightSources(&lights);
    gLastStatus = t->beginViewDraw(w, 1, gRenderMode, &walk.base, 0, cam, lights, 1);
    // The table refused the frame. The lights are released and the host draws the view itself; the
    // counters below still hold the figures of the last accepted update.
    if (gLastStatus != 0) {
        kelView_freeLightSources(&lights);
        return 1;
    }
    gPrimitives = 0;
    gReplayed = 0;
    std::vector<UpdateRect> rects;
    for (const UpdateRect &r : gRects)
        if (r.view == view) rects.push_back(r);
    // the background is cached before the hook draws it into the update rectangles
    walk.background();
    KelNativeUpdateHook hook = updateHook();
    if (hook)
        gReplayed = hook(1, 0, 0, int32_t(rects.size()), rects.empty() ? nullptr : rects.data(), 0, 0, 0) == 1;
    if (!gReplayed) {
        for (int32_t file = 0; file < KEL_MAX_FILES; ++file) {
            if (!kelSystem_fileInUse(file)) continue;
            int32_t pos = 0;
            const int32_t count = kelDesign_elementCount(file);
            while (pos < count && !kelDisplay_stopDrawing()) {
                ElementDescr *d = nullptr;
                // The read may move this past an element's components. The default of one
                // position, and the max below, make sure the loop advances even when the read
                // leaves it unchanged.
                int32_t next = pos + 1;
                if (kelElmdscr_read(&d, pos, file, 0, &next) != 0 || !d) {
                    ++pos;
                    continue;
                }
                pos = std::max(next, pos + 1);
                if (shows(view, d)) walk.element(d, file, 0);
                kelElmdscr_freeAll(&d);
            }
        }
    }
    // Closes the frame with the same arguments and phase 2, also after a replay or a stopped walk.
    // The lights are freed only after this, as the chain is passed again here.
    t->beginViewDraw(w, 1, gRenderMode, &walk.base, 0, cam, lights, 2);
    // Second call of the hook, now with first argument 0, once the frame is closed; its result is
    // not used.
    if (hook) hook(0, 0, 0, int32_t(rects.size()), rects.empty() ? nullptr : rects.data(), 0, 0, 0);
    kelView_freeLightSources(&lights);
    return 0;
}

}  // extern "C"

// Design commands of the host program: show what a design file (or an OBJ
// mesh) holds.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "quillhost/design.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

namespace {

// Returns string literals, so callers can keep the pointer and free nothing. Types without a case
// here share the name "other".
const char *kindName(int32_t t) {
    switch (t) {
    case KEL_TYPE_CELL: return "cell";
    case KEL_TYPE_LINE: return "line";
    case KEL_TYPE_LINE_STRING: return "lineString";
    case KEL_TYPE_SAVED_VIEW: return "savedView";
    case KEL_TYPE_SHAPE: return "shape";
    case KEL_TYPE_CURVE: return "curve";
    case KEL_TYPE_COMPLEX_CHAIN: return "complexChain";
    case KEL_TYPE_COMPLEX_SHAPE: return "complexShape";
    case KEL_TYPE_ELLIPSE: return "ellipse";
    case KEL_TYPE_ARC: return "arc";
    case KEL_TYPE_TEXT: return "text";
    case KEL_TYPE_SURFACE: return "surface";
    case KEL_TYPE_SOLID: return "solid";
    case KEL_TYPE_POINT_STRING: return "pointString";
    case KEL_TYPE_CONE: return "cone";
    case KEL_TYPE_BSPLINE_SURFACE: return "bsplineSurface";
    case KEL_TYPE_BSPLINE_CURVE: return "bsplineCurve";
    case KEL_TYPE_SHARED_CELL_DEF: return "sharedCellDefinition";
    case KEL_TYPE_SHARED_CELL: return "sharedCell";
    case KEL_TYPE_RASTER_HEADER: return "raster";
    case KEL_TYPE_RASTER_COMPONENT: return "rasterComponent";
    default: return "other";
    }
}

// The kind a top-level element was written as.
std::string topKind(const ElementDescr *d) {
    int32_t t = kelElement_getType(d);
    // Cameras, meshes and actors are all stored as cells and are told apart by the linkage they
    // carry. The tests run in order, so a cell with both a camera and a mesh linkage is called
    // "camera"; one with none of the three stays "cell".
    if (t == KEL_TYPE_CELL) {
        if (kelElement_findLinkage(nullptr, nullptr, d, KEL_LINKAGE_CAMERA) == 0) return "camera";
        if (kelElement_findLinkage(nullptr, nullptr, d, KEL_LINKAGE_MESHDATA) == 0) return "mesh";
        if (kelElement_findLinkage(nullptr, nullptr, d, KEL_LINKAGE_ACTOR) == 0) return "actor";
    }
    return kindName(t);
}

// Turns design units into master units: at 1000 units per master, 2500 becomes 2.5. A factor of
// zero or less is replaced by 1, which avoids a division by zero. It reads tcbP, so a design must
// be loaded first.
double mu(double v) { return v / (tcbP->uorPerMaster > 0 ? tcbP->uorPerMaster : 1); }

// Walks siblings through next and goes down through components, so nested elements count as well
// as the top one. A null pointer ends both the loop and the recursion.
void countTree(const ElementDescr *d, std::map<int32_t, int64_t> &byType) {
    for (const ElementDescr *e = d; e; e = e->next) {
        ++byType[kelElement_getType(e)];
        countTree(e->components, byType);
    }
}

// Main values of one element, for --elements.
std::string values(const ElementDescr *d) {
    char b[512];
    // Starts as an empty string, so an element whose extraction fails yields no values rather than
    // stale stack contents.
    b[0] = 0;
    int32_t t = kelElement_getType(d);
    switch (t) {
    case KEL_TYPE_LINE: case KEL_TYPE_LINE_STRING: case KEL_TYPE_SHAPE: case KEL_TYPE_CURVE:
    case KEL_TYPE_POINT_STRING: {
        DPoint3d p[KEL_MAX_VERTICES];
        int32_t n = 0;
        if (kelLinear_extract(p, &n, d, d->fileNumber) == 0 && n > 0)
            std::snprintf(b, sizeof b, "%d vertices, first (%g, %g, %g)", n, mu(p[0].x), mu(p[0].y), mu(p[0].z));
        break;
    }
    case KEL_TYPE_ARC: case KEL_TYPE_ELLIPSE: {
        // Lengths go through mu, but the angles are held in radians and are multiplied by 180 / pi
        // for display.
        KelArc a;
        if (kelArc_extract(&a, d) == 0)
            std::snprintf(b, sizeof b, "centre (%g, %g, %g) axes %g %g start %g sweep %g", mu(a.centre.x), mu(a.centre.y),
                          mu(a.centre.z), mu(a.primary), mu(a.secondary), a.start * 180 / M_PI, a.sweep * 180 / M_PI);
        break;
    }
    case KEL_TYPE_TEXT: {
        char s[KEL_TEXT_MAX + 1];
        KelText tx;
        // Both extractions must succeed before anything is printed. The %.60s cuts long text to 60
        // bytes, which keeps the numbers after it inside the buffer.
        if (kelText_extract(&tx, d) == 0 && kelText_extractString(s, d) == 0)
            std::snprintf(b, sizeof b, "\"%.60s\" at (%g, %g, %g) height %g", s, mu(tx.origin.x), mu(tx.origin.y),
                          mu(tx.origin.z), mu(tx.height));
        break;
    }
    case KEL_TYPE_CONE: {
        KelCone c;
        if (kelCone_extract(&c, d) == 0)
            std::snprintf(b, sizeof b, "centres (%g, %g, %g) (%g, %g, %g) radii %g %g%s", mu(c.centre[0].x),
                          mu(c.centre[0].y), mu(c.centre[0].z), mu(c.centre[1].x), mu(c.centre[1].y), mu(c.centre[1].z),
                          mu(c.radius[0]), mu(c.radius[1]), c.open ? " open" : "");
        break;
    }
    case KEL_TYPE_CELL: case KEL_TYPE_SHARED_CELL: case KEL_TYPE_SHARED_CELL_DEF: {
        char name[KEL_SHAREDNAME_MAX];
        DPoint3d o;
        int comps = 0;
        // Counts direct children; components nested deeper are not included.
        for (const ElementDescr *c = d->components; c; c = c->next) ++comps;
        if (kelCell_extract(&o, nullptr, name, d) == 0)
            std::snprintf(b, sizeof b, "\"%s\" origin (%g, %g, %g), %d components", name, mu(o.x), mu(o.y), mu(o.z), comps);
        break;
    }
    case KEL_TYPE_BSPLINE_CURVE: case KEL_TYPE_BSPLINE_SURFACE: {
        KelBsplineData bs;
        if (kelBspline_extractData(&bs, d) == 0)
            std::snprintf(b, sizeof b, "order %d %d, poles %d x %d%s", bs.order[0], bs.order[1], bs.poles[0], bs.poles[1],
                          bs.weightBytes ? ", rational" : "");
        break;
    }
    case KEL_TYPE_RASTER_HEADER: {
        KelRasterHeader h;
        // The printed format is a five-bit field above the three lowest bits: a stored value of 26
        // is shifted to 3 and prints as 3.
        if (kelRaster_extractHeader(&h, d) == 0)
            std::snprintf(b, sizeof b, "%d x %d pixels, format %d", h.width, h.height, (h.format >> 3) & 31);
        break;
    }
    default: {
        int comps = 0;
        for (const ElementDescr *c = d->components; c; c = c->next) ++comps;
        if (comps) std::snprintf(b, sizeof b, "%d components", comps);
    }
    }
    return b;
}

// Stays false until cmdDesign has looked at standard error, so progress is silent unless that
// turns out to be a terminal.
bool gTty = false;
void progress(uint64_t done, uint64_t total) {
    // The test for a zero total also guards the division below.
    if (!gTty || !total) return;
    // The carriage return rewrites one line in place: 50 of 200 shows " 25%". On completion the
    // line is blanked so that later messages start on an empty one.
    std::fprintf(stderr, "\rloading %3d%%", static_cast<int>(100.0 * double(done) / double(total)));
    if (done >= total) std::fprintf(stderr, "\r            \r");
}


// One line per face vertex of every mesh cell: x y z nx ny nz u v (master
// units; 0 for what a face does not carry), a blank line after each face.
void printFace(const ElementDescr *face) {
    std::vector<DPoint3d> pts;
    // A complex shape's outline is spread over its components, so they are joined into one list.
    // Each later component repeats the point where the one before it ended, and the last ends
    // where the first began. Components A-B, B-C and C-A first give A, B, C, A, and the final pop
    // leaves A, B, C.
    if (kelElement_getType(face) == KEL_TYPE_COMPLEX_SHAPE) {
        for (const ElementDescr *c = face->components; c; c = c->next) {
            DPoint3d p[KEL_MAX_VERTICES];
            int32_t n = 0;
            if (kelLinear_extract(p, &n, c, 0) != 0) continue;
            // The first component that yields points keeps its start; later ones skip theirs,
            // because that vertex is already in the list.
            for (int32_t i = pts.empty() ? 0 : 1; i < n; ++i) pts.push_back(p[i]);
        }
        if (pts.size() > 1) pts.pop_back();
    } else {
        DPoint3d p[KEL_MAX_VERTICES];
        int32_t n = 0;
        if (kelLinear_extract(p, &n, face, 0) != 0) return;
        pts.assign(p, p + n);
        // A shape stores its first vertex again at the end, and that copy is dropped. Other linear
        // types are open, so their last vertex is kept.
        if (kelElement_getType(face) == KEL_TYPE_SHAPE && n > 1) pts.pop_back();
    }
    const uint8_t *data = nullptr;
    uint32_t bytes = 0;
    uint16_t flags = 0, count = 0;
    // The per-vertex data follows an 8-byte header with flags at offset 2 and a vertex count at
    // offset 4. Without a linkage of at least that size both stay 0, and the face prints zeros for
    // normals and u v.
    if (kelElement_findLinkage(&data, &bytes, face, KEL_LINKAGE_MESHDATA) == 0 && bytes >= 8) {
        std::memcpy(&flags, data + 2, 2);
        std::memcpy(&count, data + 4, 2);
    }
    // Bytes per vertex: 12 for a normal of three floats, 8 for a u v pair, so 20 when both flags
    // are set.
    uint32_t per = ((flags & 1) ? 12 : 0) + ((flags & 2) ? 8 : 0);
    for (size_t i = 0; i < pts.size(); ++i) {
        float nv[3] = {0, 0, 0}, tv[2] = {0, 0};
        // Both the stored count and the real length are checked. With 20 bytes per vertex, vertex
        // 2 needs 8 + 20 * 3 = 68 bytes; if the linkage is shorter, that vertex prints zeros
        // instead of reading past the end.
        if (per && i < count && 8 + per * (i + 1) <= bytes) {
            const uint8_t *q = data + 8 + per * i;
            if (flags & 1) {
                std::memcpy(nv, q, 12);
                // The u v pair follows the normal when there is one; without a normal it starts
                // the record, so q moves just in this branch.
                q += 12;
            }
            if (flags & 2) std::memcpy(tv, q, 8);
        }
        std::printf("%.9g %.9g %.9g %.7g %.7g %.7g %.7g %.7g\n", mu(pts[i].x), mu(pts[i].y), mu(pts[i].z), nv[0], nv[1],
                    nv[2], tv[0], tv[1]);
    }
    std::printf("\n");
}

// Searches down through ordinary cells until it meets a mesh cell, whose direct components are
// taken as the faces. It does not look for further meshes inside a mesh cell.
void printMeshFaces(const ElementDescr *d) {
    for (const ElementDescr *e = d; e; e = e->next) {
        if (kelElement_getType(e) == KEL_TYPE_CELL && kelElement_findLinkage(nullptr, nullptr, e, KEL_LINKAGE_MESHDATA) == 0) {
            for (const ElementDescr *c = e->components; c; c = c->next) printFace(c);
        } else {
            printMeshFaces(e->components);
        }
    }
}

// Reads file 0, the master, and leaves reference files out. Faces are printed as they are read, so
// output may already have appeared when a later element fails and the result is 1.
int cmdFaces(const std::string &file) {
    char err[1024];
    if (qhDesign_load(file.c_str(), err, sizeof err, nullptr) != 0) {
        std::fprintf(stderr, "%s\n", err);
        return 1;
    }
    int32_t pos = 0, n = kelDesign_elementCount(0);
    while (pos < n) {
        ElementDescr *d = nullptr;
        // Preset to the following position and passed to the read, which can change it; the loop
        // then goes on from whatever next holds.
        int32_t next = pos + 1;
        if (kelElmdscr_read(&d, pos, 0, 0, &next) != 0 || !d) return 1;
        printMeshFaces(d);
        // Each descriptor tree belongs to this loop and is freed before the next read.
        // printMeshFaces keeps no pointers into it.
        kelElmdscr_freeAll(&d);
        pos = next;
    }
    return 0;
}

// Dispatches "faces" or runs "show": load once, walk the elements of every file, then print from
// what was gathered and from the loaded state. Bad arguments give 2, a failed load, read or
// picture gives 1.
int cmdDesign(const std::vector<std::string> &args) {
    if (args.size() == 2 && args[0] == "faces") return cmdFaces(args[1]);
    if (args.empty() || args[0] != "show") {
        std::fprintf(stderr, "quillhost design: expected \"show FILE [--elements]\"\n");
        return 2;
    }
    std::string file, draw;
    bool listElements = false;
    // A "--draw" with nothing after it fails the second test, and its leading dashes fail the
    // third, so it is reported as unexpected. A second file name ends up there too, because file
    // is already set.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--elements") listElements = true;
        else if (args[i] == "--draw" && i + 1 < args.size()) draw = args[++i];
        else if (file.empty() && args[i].rfind("--", 0) != 0) file = args[i];
        else {
            std::fprintf(stderr, "quillhost design show: unexpected argument \"%s\"\n", args[i].c_str());
            return 2;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "quillhost design show: no design file\n");
        return 2;
    }
    // Standard error is tested, not standard output, because that is where progress writes. When
    // it is redirected, no carriage returns end up in the log.
    gTty = isatty(2);
    char err[1024];
    if (qhDesign_load(file.c_str(), err, sizeof err, progress) != 0) {
        // A load that fails part way can leave a percentage on the line, so it is wiped before the
        // message.
        if (gTty) std::fprintf(stderr, "\r            \r");
        std::fprintf(stderr, "%s\n", err);
        return 1;
    }
    std::printf("design %s\n", file.c_str());
    std::printf("dimension %d, %g design units per master unit (%u sub units of %u)\n", tcbP->ndices,
                tcbP->uorPerMaster, tcbP->unitFactor1, tcbP->unitFactor2);
    std::printf("files:\n");
    std::map<int32_t, int64_t> byType;
    std::map<std::string, int64_t> byKind;
    // File 0 is the master and the references are numbered from 1, which is why the reference
    // table is indexed with f - 1 below.
    int32_t files = 1 + tcbP->refFileCount;
    for (int32_t f = 0; f < files; ++f) {
        int32_t n = kelDesign_elementCount(f);
        if (f == 0) {
            std::printf("  0 master %s: %d elements, in use\n", file.c_str(), n);
        } else {
            const KelRefFile &r = (*refFilePP)[f - 1];
            std::printf("  %d %s (%s): %d elements, %s%s%s\n", f, r.nameExt, r.path, n,
                        (r.flags & KEL_REF_ATTACHED) ? "attached" : "detached",
                        (r.displayFlags & KEL_REF_DISPLAYED) ? ", displayed" : "",
                        kelSystem_fileInUse(f) ? ", in use" : ", not in use");
        }
    }
    // Camera and element lines are collected during the single walk and printed much later,
    // because the counts, range and views come before them in the output.
    std::vector<std::string> cams, lines;
    for (int32_t f = 0; f < files; ++f) {
        int32_t pos = 0, n = kelDesign_elementCount(f);
        while (pos < n) {
            ElementDescr *d = nullptr;
            int32_t next = pos + 1;
            if (kelElmdscr_read(&d, pos, f, 0, &next) != 0 || !d) {
                std::fprintf(stderr, "%s: file %d: damaged element at position %d\n", file.c_str(), f, pos);
                return 1;
            }
            // The two counts differ on purpose: byType includes nested elements, byKind has one
            // entry per top-level element. A plain cell holding two lines adds one cell and two
            // lines to byType, but just one "cell" to byKind.
            countTree(d, byType);
            std::string k = topKind(d);
            ++byKind[k];
            if (k == "camera") {
                const uint8_t *data;
                uint32_t bytes;
                char name[KEL_CELLNAME_MAX] = "";
                DPoint3d o{};
                kelCell_extract(&o, nullptr, name, d);
                double lens = 0, dist = 0;
                // The lens angle takes bytes 64 to 71 and the distance bytes 72 to 79, hence the
                // minimum of 80. A shorter linkage leaves both at 0.
                if (kelElement_findLinkage(&data, &bytes, d, KEL_LINKAGE_CAMERA) == 0 && bytes >= 80) {
                    std::memcpy(&lens, data + 64, 8);
                    std::memcpy(&dist, data + 72, 8);
                }
                char b[256];
                std::snprintf(b, sizeof b, "  \"%s\" at (%g, %g, %g), lens %g, distance %g", name, mu(o.x), mu(o.y),
                              mu(o.z), lens * 180 / M_PI, mu(dist));
                cams.push_back(b);
            }
            if (listElements) {
                int32_t level, cls, colour;
                kelElement_getProperties(&level, nullptr, &cls, nullptr, nullptr, nullptr, nullptr, nullptr, d);
                kelElement_getSymbology(&colour, nullptr, nullptr, d);
                uint32_t r[6] = {};
                // The range is six 32-bit values at byte offsets 4 to 27, so an element under 28
                // bytes is not read and r stays zero. The values are in scan format and must be
                // converted before they can be compared or printed.
                for (int i = 0; i < 6 && kelElement_size(d) >= 28; ++i) std::memcpy(&r[i], d->el + 4 + 4 * i, 4);
                int32_t rr[6];
                kelCnv_fromScanFormat(rr, r, 6);
                char b[1024];
                // A low x above the high x means that there is no usable range, so the line is
                // printed without one.
                if (rr[0] <= rr[3])
                    std::snprintf(b, sizeof b, "  %d %d type %d %s level %d colour %d class %d range (%g, %g, %g)-(%g, %g, %g) %s",
                                  f, pos, kelElement_getType(d), k.c_str(), level, colour, cls, mu(rr[0]), mu(rr[1]),
                                  mu(rr[2]), mu(rr[3]), mu(rr[4]), mu(rr[5]), values(d).c_str());
                else
                    std::snprintf(b, sizeof b, "  %d %d type %d %s level %d colour %d class %d %s", f, pos,
                                  kelElement_getType(d), k.c_str(), level, colour, cls, values(d).c_str());
                lines.push_back(b);
            }
            kelElmdscr_freeAll(&d);
            pos = next;
        }
    }
    // Both maps are ordered by key, so types appear by number and kinds by name, whatever their
    // order in the file.
    std::printf("elements by type:");
    for (auto &[t, c] : byType) std::printf(" %d %s %lld;", t, kindName(t), static_cast<long long>(c));
    std::printf("\nelements by kind:");
    for (auto &[k, c] : byKind) std::printf(" %s %lld;", k.c_str(), static_cast<long long>(c));
    std::printf("\n");
    DPoint3d lo, hi;
    if (kelSystem_computeDesignRange(&lo, &hi, 0, -1, 0, 0) == 0)
        std::printf("range (%g, %g, %g) to (%g, %g, %g)\n", mu(lo.x), mu(lo.y), mu(lo.z), mu(hi.x), mu(hi.y), mu(hi.z));
    else
        std::printf("range: empty\n");
    std::printf("views:\n");
    for (int32_t v = 0; v < KEL_MAX_VIEWS; ++v) {
        if (!(tcbP->viewFlags[v] & KEL_VIEW_OPEN)) continue;
        DPoint3d o, e;
        RotMatrix r;
        CameraInfo c;
        if (kelView_getParameters(&o, &e, &r, &c, nullptr, v) != 0) continue;
        std::printf("  %d origin (%g, %g, %g) extent (%g, %g, %g) rotation [%g %g %g; %g %g %g; %g %g %g]", v, mu(o.x),
                    mu(o.y), mu(o.z), mu(e.x), mu(e.y), mu(e.z), r.form3d[0][0], r.form3d[0][1], r.form3d[0][2],
                    r.form3d[1][0], r.form3d[1][1], r.form3d[1][2], r.form3d[2][0], r.form3d[2][1], r.form3d[2][2]);
        if (tcbP->viewFlags[v] & KEL_VIEW_CAMERA)
            std::printf(" camera lens %g focal length %g eye (%g, %g, %g)", c.lensAngle * 180 / M_PI, mu(c.focalLength),
                        mu(c.eye.x), mu(c.eye.y), mu(c.eye.z));
        std::printf("\n");
    }
    std::printf("saved views:\n");
    {
        // Saved views are looked up in the master alone. This pass steps one position at a time
        // and skips what it cannot read, where the main walk stops the command.
        int32_t n = kelDesign_elementCount(0);
        for (int32_t pos = 0; pos < n; ++pos) {
            ElementDescr *d = nullptr;
            if (kelElmdscr_read(&d, pos, 0, 0, nullptr) != 0 || !d) continue;
            if (kelElement_getType(d) == KEL_TYPE_SAVED_VIEW) {
                DPoint3d o, e;
                int32_t hasCam = 0;
                char name[32] = "";
                // Copies 31 bytes into a zeroed buffer of 32, so the name is terminated even if
                // the stored one fills its field. The size test covers that field: 216 + 32 = 248.
                if (kelElement_size(d) >= 248) std::memcpy(name, d->el + 216, 31);
                if (kelView_extractSavedView(&o, &e, nullptr, nullptr, nullptr, nullptr, &hasCam, d) == 0)
                    std::printf("  \"%s\" origin (%g, %g, %g) extent (%g, %g, %g)%s\n", name, mu(o.x), mu(o.y), mu(o.z),
                                mu(e.x), mu(e.y), mu(e.z), hasCam ? " camera" : "");
            }
            kelElmdscr_freeAll(&d);
        }
    }
    std::printf("cameras:\n");
    for (auto &c : cams) std::printf("%s\n", c.c_str());
    std::printf("lights:\n");
    // Starts null, so the loop prints nothing if no list is filled in. The list is released below
    // once its last entry has been printed.
    LightSource *l = nullptr;
    kelView_readLightSources(&l);
    static const char *kTypes[] = {"?", "distant", "point", "cone"};
    // The mask keeps the index within the four names: a type of 5 would show as entry 1,
    // "distant".
    for (LightSource *p = l; p; p = p->next)
        std::printf("  \"%s\" %s %s intensity %g colour (%g, %g, %g)\n", p->name, kTypes[p->type & 3],
                    p->on ? "on" : "off", p->intensity, p->colour[0], p->colour[1], p->colour[2]);
    kelView_freeLightSources(&l);
    std::printf("materials:\n");
    for (int32_t i = 0; i < qhDesign_materialCount(); ++i) {
        const MaterialInfo *m = qhDesign_material(i);
        std::printf("  \"%s\" base (%g, %g, %g) transparency %g%s%s\n", m->name, m->base[0], m->base[1], m->base[2],
                    m->transparency, m->patternMap[0] ? " pattern " : "", m->patternMap);
    }
    // Room for 256 colours of three bytes each; the first four are printed.
    uint8_t ct[768];
    kelColor_getColorTable(ct);
    std::printf("colour table \"%s\": 0 (%d, %d, %d) 1 (%d, %d, %d) 2 (%d, %d, %d) 3 (%d, %d, %d) ...\n",
                kelColor_colorTableName(), ct[0], ct[1], ct[2], ct[3], ct[4], ct[5], ct[6], ct[7], ct[8], ct[9], ct[10],
                ct[11]);
    if (listElements) {
        std::printf("elements (file position type kind level colour class range values):\n");
        for (auto &s : lines) std::printf("%s\n", s.c_str());
    }
    if (!draw.empty()) {
        // every open view as a wireframe picture; views without a window get one
        for (int32_t v = 0; v < KEL_MAX_VIEWS; ++v) {
            if (!(tcbP->viewFlags[v] & KEL_VIEW_OPEN)) continue;
            KelWindow *w = kelWindow_viewWindowGet(v);
            if (!w || !w->open) {
                const KelViewRecord &r = tcbP->views[v];
                // Height over width of the view, held between 0.25 and 4 so that a very flat or
                // tall view still gets a sensible picture. An extent of 200 by 100 gives 400 x 200
                // pixels; 1000 by 100 would give 0.1, is raised to 0.25 and becomes 400 x 100. A
                // zero width counts as square.
                double a = r.extent[0] ? double(r.extent[1]) / r.extent[0] : 1;
                int32_t wd = 400, ht = static_cast<int32_t>(std::lround(400 * std::min(4.0, std::max(0.25, a))));
                if (!qhWindow_openView(v, 0, 0, 0, wd, ht)) continue;
            }
            // Comes after the window is known to be open and before the picture is saved from it.
            kelView_synchWithTCB(v);
            // written beside the output and renamed, so a failed write leaves no partial picture
            std::string out = draw + "-view" + std::to_string(v) + ".ppm";
            std::string tmp = out + ".part";
            // The rename is tried only after the save has returned 0. On either failure the
            // temporary file is removed and the command stops, but pictures of earlier views stay
            // in place.
            if (qhView_savePPM(v, tmp.c_str()) != 0 || std::rename(tmp.c_str(), out.c_str()) != 0) {
                std::remove(tmp.c_str());
                std::fprintf(stderr, "quillhost design show: cannot write %s\n", out.c_str());
                return 1;
            }
            std::printf("view %d drawn to %s\n", v, out.c_str());
        }
    }
    return 0;
}

// Runs while statics are initialised, so linking this file in is enough to add the command.
const bool registered = registerCommand(
    {"design", "show what a design file holds",
     "show FILE [--elements] [--draw PREFIX] | faces FILE",
     "Loads a design file (docs/design-file.md) or a Wavefront OBJ file (one\n"
     "mesh and a default view) and prints its files, element counts by type\n"
     "and kind, dimension, units, range, views, saved views, cameras, lights,\n"
     "materials and colour table, in master units. --elements adds a line per\n"
     "element: file, position, type, level, colour, class, range and its main\n"
     "values. Damaged files are reported as FILE:LINE:COLUMN: message (OBJ:\n"
     "FILE:LINE: message) or with the JSON path of the bad value; exit 1.\n"
     "--draw PREFIX draws every open view as a wireframe into PREFIX-viewN.ppm.\n"
     "faces FILE prints the vertices of every mesh face (x y z, normal, u v).",
     cmdDesign});

}  // namespace

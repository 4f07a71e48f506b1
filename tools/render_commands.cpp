// quillhost render: a view of a design through the renderer's host table into
// an image file of any type rasterio writes.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "gl_commands.h"
#include "image_support.h"
#include "loop_mesh.h"
#include "output_file.h"
#include "quillhost/design.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"
#include "rasterio/imagedlm.h"
#include "rasterio/pixel.h"
#include "rasterio/fileops.h"
#include "renderer/art.h"

namespace {

// Draws one view of a design with the renderer into a host canvas, then turns the canvas pixels
// into an image file. runRender drives it: it checks options and the output format before loading
// the design, starts the renderer, sends background, lights and view, and passes elements to
// Render, which reduces them to lines and polygons. RenderMaps converts images for the renderer;
// Render reaches it through the onMaterial callback. A failed map stays in RenderMaps::error,
// which the element loop polls so that it can stop before anything is written.
constexpr intptr_t kTarget = 7;  // the host view canvas the renderer mirrors into

// Uses &= rather than &&, so the remaining names are still bound after one fails. The result ends
// up in Render::haveMesh; without the complete table, faces that need triangulating are left out
// while fans and lines still draw.
bool meshApi(loopmesh::Api &a) {
    bool ok = true;
    ok &= QH_BIND_EXPORT("depthmesh", a.newVuSet, vu_newVuSet);
    ok &= QH_BIND_EXPORT("depthmesh", a.freeVuSet, vu_freeVuSet);
    ok &= QH_BIND_EXPORT("depthmesh", a.makeLoopFromArray, vu_makeLoopFromArray);
    ok &= QH_BIND_EXPORT("depthmesh", a.regularize, vu_regularizeGraph);
    ok &= QH_BIND_EXPORT("depthmesh", a.triangulate, vu_triangulateMonotoneInteriorFaces);
    ok &= QH_BIND_EXPORT("depthmesh", a.flipQuadratic, vu_flipTrianglesToImproveQuadraticAspectRatio);
    ok &= QH_BIND_EXPORT("depthmesh", a.flipScaled, vu_flipTrianglesToImproveScaledQuadraticAspectRatio);
    ok &= QH_BIND_EXPORT("depthmesh", a.flipU, vu_flipTrianglesToImproveUAspectRatio);
    ok &= QH_BIND_EXPORT("depthmesh", a.arrayNew, vu_arrayNew);
    ok &= QH_BIND_EXPORT("depthmesh", a.arrayFree, vu_arrayFree);
    ok &= QH_BIND_EXPORT("depthmesh", a.arraySize, vu_arraySize);
    ok &= QH_BIND_EXPORT("depthmesh", a.arrayGet, vu_arrayGetVuP);
    ok &= QH_BIND_EXPORT("depthmesh", a.collectInterior, vu_collectInteriorFaceLoops);
    ok &= QH_BIND_EXPORT("depthmesh", a.fsucc, vu_fsucc);
    ok &= QH_BIND_EXPORT("depthmesh", a.edgeMate, vu_edgeMate);
    ok &= QH_BIND_EXPORT("depthmesh", a.getMask, vu_getMask);
    ok &= QH_BIND_EXPORT("depthmesh", a.setMaskAroundFace, vu_setMaskAroundFace);
    ok &= QH_BIND_EXPORT("depthmesh", a.area, vu_area);
    ok &= QH_BIND_EXPORT("depthmesh", a.getDPoint2d, vu_getDPoint2d);
    ok &= QH_BIND_EXPORT("depthmesh", a.setUserDataPAsInt, vu_setUserDataPAsInt);
    ok &= QH_BIND_EXPORT("depthmesh", a.getUserDataPAsInt, vu_getUserDataPAsInt);
    ok &= QH_BIND_EXPORT("depthmesh", a.mergeLoops, vu_mergeLoops);
    return ok;
}

struct V3 {
    double x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back as zero instead of dividing by zero. polygon() relies on this to
// recognise faces without area.
V3 unit(V3 a) {
    double l = std::sqrt(dot(a, a));
    return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : V3{0, 0, 0};
}
V3 fromD(const DPoint3d &p) { return {p.x, p.y, p.z}; }


// ---- Textures, bump maps and backgrounds for per-pixel shading ------------
// Images the renderer does not read itself go through rasterio into PPM
// image files (kind 2) in a scratch folder that is removed at exit.
class RenderMaps {
public:
    // The function table is held by reference, so it must outlive this object.
    RenderMaps(const struct ART_functions &t, std::string designDir) : t_(t), dir_(std::move(designDir)) {}
    // The files go first because rmdir removes only an empty folder. scratchFiles_ also holds
    // names whose writing failed, so half-written copies are removed too.
    ~RenderMaps() {
        for (const std::string &f : scratchFiles_) std::remove(f.c_str());
        if (!scratch_.empty()) rmdir(scratch_.c_str());
    }
    // A copy would remove the same scratch files a second time, possibly while the other object
    // still needs them.
    RenderMaps(const RenderMaps &) = delete;
    RenderMaps &operator=(const RenderMaps &) = delete;

    std::string error;  // set by the first failure

    // A file name as the design gives it: relative ones beside the design first.
    std::string resolve(const std::string &name) const {
        // With the design in "plans", the name "oak.jpg" becomes "plans/oak.jpg" if that can be
        // read, and otherwise stays "oak.jpg", relative to the working folder. Absolute names, and
        // designs given without a folder, skip the lookup.
        if (name.empty() || name[0] == '/' || dir_.empty()) return name;
        std::string beside = dir_ + "/" + name;
        return access(beside.c_str(), R_OK) == 0 ? beside : name;
    }

    // A file the renderer reads: its own image files as they are, others
    // (and any that must be resampled) converted. Empty on failure (error set).
    std::string rendererFile(const std::string &path, const ImageSize *wanted, const std::string &what) {
        // The renderer's own files are drawn at their size, clipped to the screen.
        if (native(path)) return path;
        auto toRGB = QH_MODULE_EXPORT("rasterio", imageDLM_readFileToRGB);
        auto freeImage = QH_MODULE_EXPORT("rasterio", imageDLM_freeImage);
        if (!toRGB || !freeImage) {
            error = what + ": rasterio is not available";
            return "";
        }
        // Checked before decoding so that a missing or unreadable file is reported with the
        // system's own reason rather than a reader status.
        if (access(path.c_str(), R_OK) != 0) {
            error = what + ": " + path + ": " + std::strerror(errno);
            return "";
        }
        uint8_t *rgb = nullptr;
        ImageSize size{};
        // On success the pixel buffer belongs to this method and goes back through freeImage, both
        // when the scratch folder cannot be made and after the copy is written.
        int32_t st = toRGB(&rgb, &size, path.c_str(), inputType(path, nullptr), wanted, nullptr);
        if (st != 0 || !rgb) {
            error = what + ": " + path + ": " + statusText(st);
            return "";
        }
        // The folder is made at the first conversion and shared by later ones. scratch_ is set
        // after mkdtemp has succeeded, so the destructor does not try to remove a folder that was
        // not created.
        if (scratch_.empty()) {
            char t[] = "/tmp/quillhost-render-XXXXXX";
            if (!mkdtemp(t)) {
                freeImage(rgb, &size, IMAGEFMT_RGBROWS);
                error = what + ": cannot make a scratch folder";
                return "";
            }
            scratch_ = t;
        }
        // The count of earlier files gives each copy its own name: 0.img, 1.img and so on. The
        // name is recorded before the file is opened, so cleanup covers failed writes as well.
        std::string out = scratch_ + "/" + std::to_string(scratchFiles_.size()) + ".img";
        scratchFiles_.push_back(out);
        bool ok = false;
        if (FILE *f = std::fopen(out.c_str(), "wb")) {
            char head[80];
            // Nine fields of eight characters make the 72 bytes written below; the terminating
            // zero is left out. The first field, a seven-digit number padded to eight, yields
            // exactly the text that native() looks for.
            std::snprintf(head, sizeof head, "%8d%8d%8d%8d%8d%8d%8d%8d%8d", 9642916, 0, 2, 3, 0, size.x, size.y, 0, 0);
            ok = std::fwrite(head, 1, 72, f) == 72;
            std::vector<uint8_t> row(static_cast<size_t>(size.x) * 3);
            for (int32_t y = 0; ok && y < size.y; ++y) {
                // The reader delivers each row as all reds, then all greens, then all blues, while
                // the file takes whole pixels. With a width of 4, the green of pixel 1 is read
                // from planes[4 + 1] and stored in row[3 + 1].
                const uint8_t *planes = rgb + static_cast<size_t>(y) * 3 * size.x;  // red, green, blue rows
                for (int32_t x = 0; x < size.x; ++x)
                    for (int c = 0; c < 3; ++c) row[3 * static_cast<size_t>(x) + c] = planes[static_cast<size_t>(c) * size.x + x];
                ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
            }
            // fclose comes first in the expression, so the file is closed even after a failed
            // write, and an error while flushing the last bytes also counts as a failure.
            ok = std::fclose(f) == 0 && ok;
        }
        freeImage(rgb, &size, IMAGEFMT_RGBROWS);
        if (!ok) {
            error = what + ": cannot write a scratch copy of " + path;
            return "";
        }
        return out;
    }

    // The mapping of a material's texture or bump image, loaded once; -1
    // (error set) when it cannot be loaded.
    int32_t mapping(const std::string &name, bool bump, const std::string &material) {
        // The prefix keeps one image used both as texture and as bump map in two entries, because
        // the two get different mapping numbers. The key is the name as the design gives it; the
        // material serves only for the error message.
        const std::string key = (bump ? "bump:" : "texture:") + name;
        auto it = mappings_.find(key);
        if (it != mappings_.end()) return it->second;
        const std::string what = std::string(bump ? "bump map" : "texture") + " of material '" + material + "'";
        const std::string path = resolve(name);
        std::string file = rendererFile(path, nullptr, what);
        // Stays -1 when the file could not be prepared or the texture was refused. The value is
        // cached either way, so a bad name is not loaded again for the next material.
        int32_t number = -1;
        if (!file.empty()) {
            int32_t w = 0, h = 0;
            // Loading reports the image's width and height, which define_mapping then needs, so
            // the two calls cannot be swapped.
            int32_t id = t_.NODEload_texture(file.c_str(), 0, 0, &w, &h);
            if (id > 0) number = t_.define_mapping(bump ? (id | 0x1000) : id, 0, 0, w, h);
            // Reached only when rendererFile() gave a file, so its more exact message is not
            // overwritten by this general one.
            if (number < 0) error = what + ": " + path + " cannot be loaded as a texture";
        }
        mappings_[key] = number;
        return number;
    }

private:
    // Borrowed from the caller, not owned.
    const struct ART_functions &t_;
    std::string dir_, scratch_;
    std::vector<std::string> scratchFiles_;
    // Mapping numbers by "texture:" or "bump:" plus name; -1 marks an image that already failed.
    std::map<std::string, int32_t> mappings_;

    // Decides by the first bytes, not by the extension. A file starting with GIF87a passes, but
    // GIF89a does not and is converted. A file that cannot be opened counts as not native, which
    // leads rendererFile() to its access check and a proper error. The length tests keep short
    // files from matching on the zero-filled rest of the buffer.
    static bool native(const std::string &path) {
        uint8_t b[8] = {};
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        size_t n = std::fread(b, 1, 8, f);
        std::fclose(f);
        return (n == 8 && std::memcmp(b, " 9642916", 8) == 0) || (n >= 2 && b[0] == 0x19 && b[1] == 0x91) ||
               (n >= 6 && std::memcmp(b, "GIF87a", 6) == 0);
    }
};

// Turns element descriptors into renderer calls. The caller fills flat, api, haveMesh and table
// before the first element() call, and sets onMaterial if it wants to hear of material changes.
// The colour and material sent last stay in force in the renderer, so each drawing method calls
// symbology() before it sends geometry.
class Render {
public:
    explicit Render(const struct ART_functions &t) : t_(t) {}

    // elements is counted by runRender, one for each descriptor it reads, whereas triangles and
    // notDrawn grow in here. notDrawn also counts nested parts: a cell holding three texts adds 3
    // to it but 1 to elements.
    int64_t elements = 0, triangles = 0, notDrawn = 0;
    bool flat = false;
    loopmesh::Api api{};
    bool haveMesh = false;
    const uint8_t *colours = nullptr;  // 256 x RGB
    // Indexed as 3 * colour for red, with green and blue following. runRender fills it before any
    // element is drawn.
    uint8_t table[768] = {};
    // Per-pixel shading: called with each element's material (or null).
    std::function<void(const MaterialInfo *)> onMaterial;

    // Dispatches on the element type and calls itself for the contents of cells, so nesting may be
    // of any depth. Kinds without a case are counted and skipped, not treated as errors.
    void element(const ElementDescr *d) {
        int32_t type = kelElement_getType(d);
        switch (type) {
            case KEL_TYPE_CELL:
            case KEL_TYPE_SHARED_CELL_DEF:
                // The components of a grouped hole are the loops of one face. Drawing them one by
                // one would fill the holes, so they go to holedFace() together.
                if (kelElmdscr_isGroupedHole(d)) {
                    holedFace(d);
                    break;
                }
                for (const ElementDescr *c = d->components; c; c = c->next) element(c);
                break;
            case KEL_TYPE_SHARED_CELL: {
                ElementDescr *placed = nullptr;
                // Reading a shared cell yields a placed copy of its contents that is owned here.
                // It is released only after its components are drawn, since the recursion reads
                // straight from it.
                if (kelSharedCell_read(&placed, d, 0) == 0 && placed) {
                    for (const ElementDescr *c = placed->components; c; c = c->next) element(c);
                    kelElmdscr_freeAll(&placed);
                } else {
                    ++notDrawn;
                }
                break;
            }
            case KEL_TYPE_SHAPE:
            case KEL_TYPE_COMPLEX_SHAPE:
                face(d);
                break;
            case KEL_TYPE_LINE:
            case KEL_TYPE_LINE_STRING:
            case KEL_TYPE_POINT_STRING:
            case KEL_TYPE_CURVE:
            case KEL_TYPE_COMPLEX_CHAIN:
                polyline(d);
                break;
            case KEL_TYPE_ARC:
            case KEL_TYPE_ELLIPSE:
                arc(d);
                break;
            case KEL_TYPE_CONE:
                cone(d);
                break;
            default:
                ++notDrawn;  // text, raster and the kinds the renderer does not draw yet
                break;
        }
    }

private:
    const struct ART_functions &t_;
    // Colour and level of the last symbology() call, so that runs of alike elements do not send
    // the same material again. -1 stands for nothing sent yet.
    int32_t lastColour_ = -1, lastLevel_ = -1;

    void symbology(const ElementDescr *d) {
        int32_t colour = 0, level = 1;
        kelElement_getSymbology(&colour, nullptr, nullptr, d);
        kelElement_getProperties(&level, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, d);
        if (colour == lastColour_ && level == lastLevel_) return;
        lastColour_ = colour, lastLevel_ = level;
        // Keeps the index inside the 256-entry table: 300 becomes 44. The comparison above uses
        // the unmasked value.
        colour &= 255;
        // Called with null too when the element has no material, so the receiver can switch maps
        // off again after a textured element.
        if (onMaterial) onMaterial(kelMaterial_useTable(d->fileNumber, level, colour));
        float rgb[3] = {table[3 * colour] / 255.f, table[3 * colour + 1] / 255.f, table[3 * colour + 2] / 255.f};
        // An element in the background colour (black) would not show: light grey.
        if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) rgb[0] = rgb[1] = rgb[2] = 0.8f;
        // Filled further down: a quarter of the colour in 0 to 2, the diffuse share in 3 to 5, the
        // specular level in 6 to 8, then exponent and transparency. The last two values stay zero.
        float mat[13] = {};
        float diffuse = 0.8f, specular = 0.f, exponent = 0.f, transparency = 0.f;
        if (const MaterialInfo *m = kelMaterial_useTable(d->fileNumber, level, colour)) {
            // A material's base colour replaces the table colour. This happens after the light
            // grey substitution, so a material that is really black stays black.
            for (int i = 0; i < 3; ++i) rgb[i] = static_cast<float>(m->base[i]);
            if (m->diffuse > 0) diffuse = static_cast<float>(m->diffuse);
            // A positive specular coefficient wins; otherwise half the finish is used. A finish of
            // 0.5 without a coefficient gives a specular level of 0.25 and, in the next line, an
            // exponent of 1 + 63 * 0.5 = 32.5.
            specular = static_cast<float>(m->specularCoeff > 0 ? m->specularCoeff : m->finish * 0.5);
            exponent = static_cast<float>(m->finish > 0 ? 1 + 63 * m->finish : 0);
            transparency = static_cast<float>(m->transparency);
        }
        for (int i = 0; i < 3; ++i) {
            mat[i] = 0.25f * rgb[i];
            mat[3 + i] = diffuse * rgb[i];
            mat[6 + i] = specular;
        }
        mat[9] = exponent;
        mat[10] = transparency;
        t_.set_material(mat);
        t_.set_color(rgb[0], rgb[1], rgb[2]);
    }

    // A planar face: a fan when convex, else triangulated in its plane.
    void polygon(std::vector<V3> p, const std::vector<V3> *normals, const std::vector<V3> *uvs = nullptr) {
        // Drops a closing point that repeats the first one. The normals and texture coordinates
        // from face() are counted without it, and they are used only when their number equals n.
        if (p.size() > 1 && dot(sub(p.front(), p.back()), sub(p.front(), p.back())) == 0) p.pop_back();
        size_t n = p.size();
        if (n < 3) return;
        // Summing over all edges gives a usable normal even when some corners are collinear or the
        // outline is concave, where a cross product of two edges could vanish or point the wrong
        // way. For a unit square in the xy plane, taken counterclockwise, only the third edge
        // contributes and the sum is (0, 0, 2): twice the area, facing +z.
        V3 nn{0, 0, 0};  // Newell
        for (size_t i = 0; i < n; ++i) {
            const V3 &a = p[i], &b = p[(i + 1) % n];
            nn.x += (a.y - b.y) * (a.z + b.z);
            nn.y += (a.z - b.z) * (a.x + b.x);
            nn.z += (a.x - b.x) * (a.y + b.y);
        }
        V3 fn = unit(nn);
        // All points on one line, or all the same, enclose no area and have no plane; such a face
        // is dropped.
        if (dot(fn, fn) == 0) return;
        bool convex = true;
        for (size_t i = 0; i < n && convex; ++i) {
            // Compares the turn at each corner with the face normal. A turn against it means a
            // reflex corner, for which a fan would cover area outside the outline. Straight
            // corners give zero and are accepted.
            V3 c = cross(sub(p[(i + 1) % n], p[i]), sub(p[(i + 2) % n], p[(i + 1) % n]));
            if (dot(c, fn) < 0) convex = false;
        }
        const bool textured = uvs && uvs->size() == n;
        // A vertex takes 6 floats, or 8 with texture coordinates, so the limits amount to 306 and
        // 304 values in one call. Longer or concave outlines go to triangulate(), which sends the
        // plane's normal and carries neither vertex normals nor texture coordinates.
        if (convex && n <= (textured ? 38u : 51u)) {
            std::vector<float> v;
            for (size_t i = 0; i < n; ++i) {
                // Vertex normals are used only if there is exactly one per corner; otherwise each
                // corner gets the face normal, which shades the face evenly.
                V3 q = normals && normals->size() == n ? unit((*normals)[i]) : fn;
                v.insert(v.end(), {static_cast<float>(p[i].x), static_cast<float>(p[i].y), static_cast<float>(p[i].z),
                                   static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
                if (textured) v.insert(v.end(), {static_cast<float>((*uvs)[i].x), static_cast<float>((*uvs)[i].y)});
            }
            if (textured)
                t_.polygon8(static_cast<int32_t>(n), v.data());
            else
                t_.polygon6(static_cast<int32_t>(n), v.data());
            // A fan over n corners has n - 2 triangles, so a square adds 2.
            triangles += static_cast<int64_t>(n) - 2;
            return;
        }
        triangulate({p}, fn);
    }

    // Lays the loops into a 2D frame in their plane, lets the mesh library divide them, and lifts
    // the triangles back. fn must be a unit vector and the first loop must not be empty. Without
    // the mesh library nothing is drawn.
    void triangulate(const std::vector<std::vector<V3>> &loops, V3 fn) {
        if (!haveMesh) return;
        // The helper axis is x unless the normal lies close to x, where the cross product would
        // almost vanish; then y is taken. For fn = (0, 0, 1) this gives u = (0, -1, 0) and w = (1,
        // 0, 0). u, w and fn form a right-handed frame, so the winding of the loops is kept.
        V3 u = unit(std::fabs(fn.x) < 0.9 ? cross({1, 0, 0}, fn) : cross({0, 1, 0}, fn));
        V3 w = cross(fn, u);
        // Measuring from a point of the face keeps the 2D numbers small even when the design lies
        // far from its origin. Any offset along the normal is lost, so slightly warped faces come
        // back flat.
        const V3 o = loops[0][0];
        std::vector<loopmesh::Loop> flat2;
        for (const auto &l : loops) {
            loopmesh::Loop q;
            for (const V3 &p : l) q.push_back({dot(sub(p, o), u), dot(sub(p, o), w)});
            flat2.push_back(q);
        }
        loopmesh::Result r = loopmesh::triangulateLoops(api, flat2, loopmesh::Flip::None);
        // The result lists three corners per triangle; the condition i + 2 < size ignores an
        // incomplete group at the end.
        for (size_t i = 0; i + 2 < r.triangles.size(); i += 3) {
            float v[18];
            for (int k = 0; k < 3; ++k) {
                const DPoint2d &q = r.triangles[i + static_cast<size_t>(k)];
                // Undoes the projection: origin plus q.x along u plus q.y along w.
                V3 p{o.x + q.x * u.x + q.y * w.x, o.y + q.x * u.y + q.y * w.y, o.z + q.x * u.z + q.y * w.z};
                float *x = v + 6 * k;
                x[0] = static_cast<float>(p.x), x[1] = static_cast<float>(p.y), x[2] = static_cast<float>(p.z);
                x[3] = static_cast<float>(fn.x), x[4] = static_cast<float>(fn.y), x[5] = static_cast<float>(fn.z);
            }
            t_.polygon6(3, v);
            ++triangles;
        }
    }

    // Collects the vertices of an element, or of all its components in order, so a complex shape
    // becomes one outline. A component that yields nothing is passed over, and the result is false
    // only if no point was found at all. An end point shared by two components appears twice.
    bool points(const ElementDescr *d, std::vector<V3> &out) {
        out.clear();
        if (d->components) {
            for (const ElementDescr *c = d->components; c; c = c->next) {
                std::vector<V3> part;
                if (points(c, part)) out.insert(out.end(), part.begin(), part.end());
            }
            return !out.empty();
        }
        DPoint3d p[KEL_MAX_VERTICES];
        int32_t n = 0;
        if (kelLinear_extract(p, &n, d, d->fileNumber) != 0) return false;
        for (int32_t i = 0; i < n; ++i) out.push_back(fromD(p[i]));
        return n > 0;
    }

    void face(const ElementDescr *d) {
        std::vector<V3> p;
        if (!points(d, p)) return;
        // Comes after the points are known, so an element without geometry does not change the
        // renderer's material.
        symbology(d);
        // Per-vertex normals of mesh faces.
        const uint8_t *data = nullptr;
        uint32_t bytes = 0;
        std::vector<V3> normals, uvs;
        // The values start after an 8-byte header, so shorter data is ignored. A face without
        // usable data is still drawn, with its plane's normal.
        if (kelElement_findLinkage(&data, &bytes, d, KEL_LINKAGE_MESHDATA) == 0 && bytes >= 8) {
            // Builds the numbers from single bytes, lowest first, so neither alignment nor the
            // machine's byte order matters: the bytes 34 12 read as 0x1234.
            auto u16 = [&](uint32_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
            auto f32 = [&](uint32_t at) {
                uint32_t v = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
                float f;
                std::memcpy(&f, &v, 4);
                return static_cast<double>(f);
            };
            // The number word, the flags word, the count word, a spare word, then the values.
            uint32_t flags = u16(2), n = u16(4), per = ((flags & 1) ? 12 : 0) + ((flags & 2) ? 8 : 0);
            // The corner count without a repeated closing point, because the stored count n has to
            // match it. A mismatch leaves normals and texture coordinates empty.
            size_t verts = p.size() > 1 && dot(sub(p.front(), p.back()), sub(p.front(), p.back())) == 0 ? p.size() - 1 : p.size();
            if ((flags & 3) && n == verts && 8 + per * n <= bytes)
                for (uint32_t i = 0; i < n; ++i) {
                    // With both flags set a vertex takes 12 + 8 = 20 bytes, so vertex 2 starts at
                    // 8 + 40 = 48 with its normal, and its texture coordinates follow at 60.
                    uint32_t at = 8 + per * i;
                    if (flags & 1) normals.push_back({f32(at), f32(at + 4), f32(at + 8)}), at += 12;
                    if (flags & 2) uvs.push_back({f32(at), f32(at + 4), 0});
                }
        }
        // Flat shading withholds the vertex normals, so polygon() falls back to the face normal.
        // Texture coordinates are passed on regardless.
        polygon(p, flat || normals.empty() ? nullptr : &normals, uvs.empty() ? nullptr : &uvs);
    }

    // Draws a face with holes by triangulating all its loops at once. Components with fewer than
    // three points are left out, and the plane comes from the first loop that remains. Colour and
    // level are taken from the first component rather than from the cell.
    void holedFace(const ElementDescr *d) {
        std::vector<std::vector<V3>> loops;
        for (const ElementDescr *c = d->components; c; c = c->next) {
            std::vector<V3> p;
            if (points(c, p) && p.size() >= 3) loops.push_back(p);
        }
        if (loops.empty()) return;
        symbology(d->components);
        V3 nn{0, 0, 0};
        const auto &p = loops[0];
        for (size_t i = 0; i < p.size(); ++i) {
            const V3 &a = p[i], &b = p[(i + 1) % p.size()];
            nn.x += (a.y - b.y) * (a.z + b.z);
            nn.y += (a.z - b.z) * (a.x + b.x);
            nn.z += (a.x - b.x) * (a.y + b.y);
        }
        triangulate(loops, unit(nn));
    }

    // The first point only moves the pen, so a single point leaves no mark.
    void line(const std::vector<V3> &p) {
        if (p.empty()) return;
        t_.move_to(static_cast<float>(p[0].x), static_cast<float>(p[0].y), static_cast<float>(p[0].z));
        for (size_t i = 1; i < p.size(); ++i)
            t_.draw_to(static_cast<float>(p[i].x), static_cast<float>(p[i].y), static_cast<float>(p[i].z));
    }

    void polyline(const ElementDescr *d) {
        std::vector<V3> p;
        if (!points(d, p)) return;
        symbology(d);
        line(p);
    }

    void arc(const ElementDescr *d) {
        KelArc a;
        if (kelArc_extract(&a, d) != 0) return;
        symbology(d);
        // An ellipse is drawn as a full turn, whatever sweep the extracted record holds.
        double sweep = kelElement_getType(d) == KEL_TYPE_ELLIPSE ? 2 * M_PI : a.sweep;
        // Each segment covers at most pi/32, or 5.625 degrees. A quarter circle gives 16 + 1 = 17
        // segments and 18 points. The extra one also keeps the count above zero for an empty
        // sweep, which the division below depends on. A negative sweep gets the same count and
        // runs the other way round.
        int32_t steps = static_cast<int32_t>(std::ceil(std::fabs(sweep) / (M_PI / 32))) + 1;
        std::vector<V3> p;
        for (int32_t i = 0; i <= steps; ++i) {
            double t = a.start + sweep * i / steps, c = a.primary * std::cos(t), s = a.secondary * std::sin(t);
            const auto &R = a.rotation.form3d;
            // The first two columns of the rotation are the directions of the primary and
            // secondary axes.
            p.push_back({a.centre.x + R[0][0] * c + R[0][1] * s, a.centre.y + R[1][0] * c + R[1][1] * s,
                         a.centre.z + R[2][0] * c + R[2][1] * s});
        }
        line(p);
    }

    // Draws cones and cylinders as 32 four-sided strips around the axis, plus caps unless the
    // element is open. A radius of zero at one end makes the strips meet in a point.
    void cone(const ElementDescr *d) {
        KelCone c;
        if (kelCone_extract(&c, d) != 0) return;
        symbology(d);
        const auto &R = c.rotation.form3d;
        // The two columns span the plane of both end circles; the axis itself comes from the
        // centres.
        V3 ax{R[0][0], R[1][0], R[2][0]}, ay{R[0][1], R[1][1], R[2][1]};
        V3 c0 = fromD(c.centre[0]), c1 = fromD(c.centre[1]);
        V3 axis = unit(sub(c1, c0));
        const int32_t k = 32;
        auto at = [&](V3 centre, double r, int32_t i) {
            double t = 2 * M_PI * i / k;
            return V3{centre.x + r * (std::cos(t) * ax.x + std::sin(t) * ay.x), centre.y + r * (std::cos(t) * ax.y + std::sin(t) * ay.y),
                      centre.z + r * (std::cos(t) * ax.z + std::sin(t) * ay.z)};
        };
        // The surface normal leans along the axis by the change of radius per unit of height.
        // Radii 2 and 1 over a height of 4 give 0.25; equal radii give 0, so a cylinder's normals
        // are purely radial. The tiny lower bound prevents a division by zero when the centres
        // coincide.
        double slope = (c.radius[0] - c.radius[1]) / std::sqrt(std::max(1e-300, dot(sub(c1, c0), sub(c1, c0))));
        for (int32_t i = 0; i < k; ++i) {
            V3 p[4] = {at(c0, c.radius[0], i), at(c0, c.radius[0], i + 1), at(c1, c.radius[1], i + 1), at(c1, c.radius[1], i)};
            float v[24];
            for (int j = 0; j < 4; ++j) {
                // Corners 0 and 3 lie on the near edge of the strip, 1 and 2 on the far one.
                // Adjacent strips therefore compute the same normal along their common edge, and
                // the shading runs across it smoothly.
                int32_t step = (j == 0 || j == 3) ? i : i + 1;
                double tt = 2 * M_PI * step / k;
                V3 radial{std::cos(tt) * ax.x + std::sin(tt) * ay.x, std::cos(tt) * ax.y + std::sin(tt) * ay.y,
                          std::cos(tt) * ax.z + std::sin(tt) * ay.z};
                V3 n = unit({radial.x + slope * axis.x, radial.y + slope * axis.y, radial.z + slope * axis.z});
                float *x = v + 6 * j;
                x[0] = static_cast<float>(p[j].x), x[1] = static_cast<float>(p[j].y), x[2] = static_cast<float>(p[j].z);
                x[3] = static_cast<float>(n.x), x[4] = static_cast<float>(n.y), x[5] = static_cast<float>(n.z);
            }
            // polygon() works out one normal for the strip and counts its triangles itself, so the
            // count is raised here only on the smooth path.
            if (flat) {
                std::vector<V3> q(p, p + 4);
                polygon(q, nullptr);
            } else {
                t_.polygon6(4, v);
                triangles += 2;
            }
        }
        // One ring is walked backwards and the other forwards, so the two caps face opposite ways.
        // Their 32 corners stay below polygon()'s limit of 51 for a fan. An end with radius zero
        // gets no cap.
        if (!c.open)
            for (int e = 0; e < 2; ++e) {
                std::vector<V3> cap;
                for (int32_t i = 0; i < k; ++i) cap.push_back(at(e ? c1 : c0, c.radius[e], e ? i : k - i));
                if (c.radius[e] > 0) polygon(cap, nullptr);
            }
    }
};

// Leaves w and h untouched unless the whole text is valid, so the caller's defaults survive a
// failure.
bool parseSize(const std::string &s, int32_t &w, int32_t &h) {
    char *end = nullptr;
    long a = std::strtol(s.c_str(), &end, 10);
    if (!end || (*end != 'x' && *end != 'X')) return false;
    char *end2 = nullptr;
    long b = std::strtol(end + 1, &end2, 10);
    // Rejects trailing text and sizes out of range. The range test also catches missing numbers,
    // since strtol returns 0 for them: "x768" gives a = 0 and "1024x" gives b = 0.
    if (!end2 || *end2 || a < 1 || a > 32767 || b < 1 || b > 32767) return false;
    w = static_cast<int32_t>(a), h = static_cast<int32_t>(b);
    return true;
}

int32_t stopRender(intptr_t) { return stopSignal() ? 1 : 0; }

// Returns 2 for bad options or an output type that cannot be written, 1 for failures after that,
// the stop signal's status when interrupted, and 0 when the image is in place. With --gl all
// arguments go unchanged to the other command.
int runRender(const std::vector<std::string> &args) {
    if (std::find(args.begin(), args.end(), "--gl") != args.end()) return runGlRender(args);
    std::string design, out, shading = "smooth";
    int32_t view = 0, width = 1024, height = 768;
    int32_t antialias = 1;  // jitter grid side: antialias^2 passes
    bool sized = false;
    bool fog = false;
    double fogStart = 0, fogEnd = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the next argument and moves the loop index past it, so that it is not read again
        // as an option or as the design name. False means the option was the last argument.
        auto value = [&](std::string &v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--view") {
            if (!value(v) || v.size() != 1 || v[0] < '0' || v[0] > '7') {
                std::fprintf(stderr, "quillhost render: --view takes a view number 0..7\n");
                return 2;
            }
            view = v[0] - '0';
        } else if (a == "--out") {
            if (!value(out)) {
                std::fprintf(stderr, "quillhost render: --out takes a file name\n");
                return 2;
            }
        } else if (a == "--size") {
            if (!value(v) || !parseSize(v, width, height)) {
                std::fprintf(stderr, "quillhost render: --size takes WxH, each 1..32767\n");
                return 2;
            }
            sized = true;
        } else if (a == "--shading") {
            if (!value(shading) || (shading != "flat" && shading != "smooth" && shading != "phong")) {
                std::fprintf(stderr, "quillhost render: --shading takes flat, smooth or phong\n");
                return 2;
            }
        } else if (a == "--antialias") {
            if (!value(v) || v.size() != 1 || v[0] < '1' || v[0] > '8') {
                std::fprintf(stderr, "quillhost render: --antialias takes a grid side 1..8\n");
                return 2;
            }
            antialias = v[0] - '0';
        } else if (a == "--fog") {
            char *end = nullptr;
            if (value(v)) {
                // For "10,250" the first strtod stops at the comma and the second reads 250.
                // Without a comma, end is set to null, which the check below treats as an error,
                // just like a missing value.
                fogStart = std::strtod(v.c_str(), &end);
                if (end && *end == ',') fogEnd = std::strtod(end + 1, &end);
                else end = nullptr;
            }
            // The comparisons are written negated so that a NaN, which strtod accepts, is refused
            // as well.
            if (!end || *end || !(fogEnd > fogStart) || !(fogStart >= 0)) {
                std::fprintf(stderr, "quillhost render: --fog takes START,END, eye distances in master units, 0 <= START < END\n");
                return 2;
            }
            fog = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "quillhost render: unknown option %s\n", a.c_str());
            return 2;
        } else if (design.empty()) {
            design = a;
        } else {
            std::fprintf(stderr, "quillhost render: give one DESIGN\n");
            return 2;
        }
    }
    if (design.empty() || out.empty()) {
        std::fprintf(stderr, "quillhost render: give DESIGN and --out FILE\n");
        return 2;
    }
    // Tested after the loop so that --fog and --shading may come in either order.
    if (fog && shading != "phong") {
        std::fprintf(stderr, "quillhost render: --fog works with --shading phong only\n");
        return 2;
    }
    // NAME.img: the renderer's own PPM image file, written by the renderer.
    const bool ownImage = out.size() > 4 && strcasecmp(out.c_str() + out.size() - 4, ".img") == 0;
    // For an .img name the GIF type only carries the run through the format checks; get_image
    // writes that file later, without using type or mode.
    const int32_t type = ownImage ? IMAGETYPE_GIF : typeFromName(out);
    if (type < 0) {
        std::fprintf(stderr, "quillhost render: %s: unknown extension\n", out.c_str());
        return 2;
    }
    auto support = QH_MODULE_EXPORT("rasterio", imageDLM_getExportSupport);
    // Indexed by the COLORMODE constants. Index 0 is not a mode, which lets a mode of 0 mean "none
    // found" below.
    int32_t def = 0, modes[6] = {};
    if (type == IMAGETYPE_GIF) {
        // GIF has no export-support row; its writer takes palettes.
        def = COLORMODE_256;
        modes[COLORMODE_256] = modes[COLORMODE_16] = modes[COLORMODE_GREY] = 1;
    } else if (!support || support(&def, &modes[COLORMODE_RGB], &modes[COLORMODE_256], &modes[COLORMODE_16],
                                   &modes[COLORMODE_GREY], &modes[COLORMODE_MONO], type) != 0) {
        std::fprintf(stderr, "quillhost render: %s: %s cannot be written\n", out.c_str(), typeName(type).c_str());
        return 2;
    }
    // Colour when the type takes it, else the type's default mode.
    int32_t mode = modes[COLORMODE_RGB] ? COLORMODE_RGB : (def >= 1 && def <= 5 && modes[def] ? def : 0);
    // Tried only when neither colour nor the type's default fits: the first mode the type supports
    // wins, richest first.
    for (int32_t m : {COLORMODE_256, COLORMODE_16, COLORMODE_GREY, COLORMODE_MONO})
        if (!mode && modes[m]) mode = m;
    if (!mode) {
        std::fprintf(stderr, "quillhost render: %s: %s takes no image mode\n", out.c_str(), typeName(type).c_str());
        return 2;
    }
    auto fromRGB = QH_MODULE_EXPORT("rasterio", imageDLM_extCreateFileFromRGB);
    auto fromMap = QH_MODULE_EXPORT("rasterio", imageDLM_extCreateFileFromMap);
    auto fromBits = QH_MODULE_EXPORT("rasterio", imageDLM_createFileFromBitMap);
    auto toMap = QH_MODULE_EXPORT("rasterio", imageDLM_RGBToMap);
    auto toBits = QH_MODULE_EXPORT("rasterio", imageDLM_rgbToBitMap);
    auto freeImage = QH_MODULE_EXPORT("rasterio", imageDLM_freeImage);
    // The writers are looked up before the design is loaded, so a missing one ends the command
    // before any rendering time is spent.
    if (!fromRGB || !fromMap || !fromBits || !toMap || !toBits || !freeImage) return 1;
    auto *block = static_cast<ARTExportBlock *>(requireSymbol("renderer", "ART_functions"));
    if (!block) return 1;
    const struct ART_functions &t = block->table;

    char err[1024] = "";
    if (qhDesign_load(design.c_str(), err, sizeof err, nullptr) != 0) {
        std::fprintf(stderr, "quillhost render: %s\n", err[0] ? err : design.c_str());
        return 1;
    }
    DPoint3d origin, extent;
    RotMatrix R;
    CameraInfo cam;
    // Both extents must be positive, because the aspect and the projection below divide by them.
    if (kelView_getParameters(&origin, &extent, &R, &cam, nullptr, view) != 0 || !(extent.x > 0) || !(extent.y > 0)) {
        std::fprintf(stderr, "quillhost render: %s: view %d has no extent\n", design.c_str(), view);
        return 1;
    }
    // A camera view also needs a positive focal length, since that distance becomes the near plane
    // of the frustum.
    const bool camera = (tcbP->viewFlags[view] & KEL_VIEW_CAMERA) && cam.focalLength > 0;
    // The default size keeps the view's aspect within 1024 x 768.
    if (!sized) {
        // An extent of 200 x 100 has aspect 2, so the width stays 1024 and the height becomes 512.
        // A square view becomes 768 x 768. The lower bound of 1 keeps very thin views from
        // rounding to an empty image.
        double aspect = extent.x / extent.y;
        if (aspect > 1024.0 / 768.0)
            height = std::max(1, static_cast<int32_t>(std::lround(1024 / aspect)));
        else
            width = std::max(1, static_cast<int32_t>(std::lround(768 * aspect)));
    }

    installStopSignals();
    std::string screen = std::to_string(width) + " " + std::to_string(height);
    // The size reaches the renderer through the environment, so it has to be set before ARTinit.
    setenv("PPM_SCREEN_SIZE", screen.c_str(), 1);
    if (t.ARTinit(nullptr) != 0) {
        std::fprintf(stderr, "quillhost render: the renderer did not start (ARTinit)\n");
        return 1;
    }
    // The canvas must exist before set_draw_target names it. From here on, each way out has to
    // shut the renderer down, and once the canvas exists it has to be destroyed as well.
    if (t.get_status() != 0 || qhView_create(kTarget, width, height) != 0) {
        t.exit();
        std::fprintf(stderr, "quillhost render: not enough memory for %d x %d\n", width, height);
        return 1;
    }
    t.set_draw_target(static_cast<int32_t>(kTarget));
    t.set_mirroring(1);
    // The limits are the last pixels themselves, hence the - 1.
    t.set_viewport(0, width - 1, 0, height - 1);
    t.set_render_flags(6);
    t.set_color(0, 0, 0);
    t.clear_all();

    // The view's background image first, resampled to the image's size.
    std::string designDir = design.find('/') == std::string::npos ? "" : design.substr(0, design.rfind('/'));
    // Has to live until the last pass: the background may be a scratch copy, which is deleted
    // together with this object.
    RenderMaps maps(t, designDir);
    std::string backgroundFile;  // drawn again under every antialiasing pass
    if (tcbP->backgroundImage[0]) {
        ImageSize wanted{width, height};
        std::string bg = maps.resolve(tcbP->backgroundImage);
        std::string file = maps.rendererFile(bg, &wanted, "background image");
        if (file.empty() || t.put_image(file.c_str(), 0, 0, -1, -1, 0, 0, 0) != 0) {
            t.exit();
            qhView_destroy(kTarget);
            std::fprintf(stderr, "quillhost render: %s\n",
                         maps.error.empty() ? ("background image: " + bg + " cannot be drawn").c_str() : maps.error.c_str());
            return 1;
        }
        backgroundFile = file;
    }

    // Lights: the eye light before the view (its direction is in eye space).
    int32_t lightNo = 0;
    // Packs position, direction, colour and two further values into one record, and switches the
    // light on only if the renderer accepted it. The number advances either way, so no two lights
    // share one.
    auto light = [&](int32_t kind, V3 pos, V3 dir, V3 colour, double a0, double a1) {
        float rec[12] = {static_cast<float>(pos.x), static_cast<float>(pos.y), static_cast<float>(pos.z),
                         static_cast<float>(dir.x), static_cast<float>(dir.y), static_cast<float>(dir.z),
                         static_cast<float>(colour.x), static_cast<float>(colour.y), static_cast<float>(colour.z),
                         static_cast<float>(a0), static_cast<float>(a1), 1};
        if (t.ARTput_light_source(kind, lightNo, rec) == 0) t.switch_light(kind, lightNo, 1);
        ++lightNo;
    };
    const uint32_t lf = tcbP->lightFlags;
    LightSource *chain = nullptr;
    kelView_readLightSources(&chain);
    // Bit 2 is the sun and bit 4 the eye light. Ambient light alone does not count, so a design
    // with nothing else still gets the default eye light of strength 0.8.
    bool any = chain != nullptr || (lf & 6);
    if ((lf & 4) || !any) {
        double k = (lf & 4) ? tcbP->eyeLightIntensity : 0.8;
        V3 c = (lf & 4) ? V3{tcbP->eyeLight[0] * k, tcbP->eyeLight[1] * k, tcbP->eyeLight[2] * k} : V3{k, k, k};
        light(1, {0, 0, 0}, {0, 0, 1}, c, 0, 0);
    }
    if (lf & 1)
        t.set_ambient(static_cast<float>(tcbP->ambient[0] * tcbP->ambientIntensity),
                      static_cast<float>(tcbP->ambient[1] * tcbP->ambientIntensity),
                      static_cast<float>(tcbP->ambient[2] * tcbP->ambientIntensity));
    else
        t.set_ambient(0.4f, 0.4f, 0.4f);

    // The view: design to eye by the view rotation about the model's eye,
    // then an ortho box or a frustum, widened to the image's aspect.
    V3 eye = fromD(cam.eye);
    // Stored column by column: the element for row r and column c is at c * 4 + r, and the
    // translation sits at 12 to 14.
    float m[16] = {};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) m[c * 4 + r] = static_cast<float>(R.form3d[r][c]);  // host rows are node columns
    }
    V3 row[3] = {{R.form3d[0][0], R.form3d[0][1], R.form3d[0][2]},
                 {R.form3d[1][0], R.form3d[1][1], R.form3d[1][2]},
                 {R.form3d[2][0], R.form3d[2][1], R.form3d[2][2]}};
    // The translation is the rotated eye position, negated, which puts the eye at the origin.
    // Without rotation, an eye at (10, 0, 5) gives -10, 0, -5.
    for (int r = 0; r < 3; ++r) m[12 + r] = static_cast<float>(-dot(row[r], eye));
    m[15] = 1;
    // Half extents, because both projections are centred on the axis. The smaller side grows, so
    // the whole extent stays visible: 200 x 100 in a square image starts with 100 and 50, and hy
    // is raised to 100.
    double hx = extent.x / 2, hy = extent.y / 2;
    double img = static_cast<double>(width) / height;
    if (hx / hy < img) hx = hy * img; else hy = hx / img;
    if (camera) {
        // The near plane lies at the focal length, so the view's extent applies at that distance,
        // and the extent's depth is added behind it.
        double f = cam.focalLength, back = f + extent.z;
        t.frustum(static_cast<float>(-hx), static_cast<float>(hx), static_cast<float>(-hy), static_cast<float>(hy),
                  static_cast<float>(f), static_cast<float>(back));
    } else {
        // A view without depth gets a range of 1, because near and far must differ.
        t.ortho(static_cast<float>(-hx), static_cast<float>(hx), static_cast<float>(-hy), static_cast<float>(hy), 0,
                static_cast<float>(extent.z > 0 ? extent.z : 1));
    }
    t.load_matrix(m);
    // The design's lights, placed by the view.
    for (LightSource *l = chain; l; l = l->next) {
        // Directions are negated for the renderer. Type 3 needs position, direction and an opening
        // angle, which is converted from radians: pi/4 is passed as 45.
        if (!l->on) continue;
        V3 colour{l->colour[0] * l->intensity, l->colour[1] * l->intensity, l->colour[2] * l->intensity};
        V3 dir = fromD(l->direction);
        if (l->type == 1) light(1, {0, 0, 0}, {-dir.x, -dir.y, -dir.z}, colour, 0, 0);
        if (l->type == 2) light(2, fromD(l->position), {0, 0, 0}, colour, 0, 0);
        if (l->type == 3) {
            double a = l->coneAngle * 180 / M_PI;
            light(5, fromD(l->position), {-dir.x, -dir.y, -dir.z}, colour, a, a);
        }
    }
    if (lf & 2) {
        double k = tcbP->sunIntensity;
        light(1, {0, 0, 0}, {-tcbP->sunDirection[0], -tcbP->sunDirection[1], -tcbP->sunDirection[2]},
              {tcbP->sun[0] * k, tcbP->sun[1] * k, tcbP->sun[2] * k}, 0, 0);
    }
    // The light chain was allocated by the host for this call, and nothing below reads it.
    kelView_freeLightSources(&chain);

    int32_t current = -1;  // the shading mode last sent (per-pixel shading)
    Render r(t);
    r.flat = shading == "flat";
    // A missing mesh library does not end the run; the faces that depend on it are simply absent
    // from the picture.
    r.haveMesh = meshApi(r.api);
    kelColor_getColorTable(r.table);
    if (shading == "phong") {
        // Per-pixel lights; the texture and bump bits follow each material's maps.
        const int32_t base = 3 | 0x8 | (fog ? 0x4000 : 0);
        if (fog) {
            // Converts master units into the design's own units: START 10 with 1000 units per
            // master becomes 10000. If the design gives no positive factor, 1 is used.
            const float k = static_cast<float>(tcbP->uorPerMaster > 0 ? tcbP->uorPerMaster : 1);
            const float f[7] = {static_cast<float>(fogStart) * k, static_cast<float>(fogEnd) * k, 0, 1, 0, 0, 0};
            t.set_fog(f);
        }
        t.set_texture_blend(1, 1);
        // Sends a shading mode only when it differs from the last one. Copies of this lambda share
        // the same current by reference, so the copy inside onMaterial knows what was sent here.
        auto shade = [&t, &current](int32_t mode) {
            if (mode != current) t.set_shading(mode);
            current = mode;
        };
        shade(base | 0x80);
        // base and shade are captured by copy because they end with this block, while the callback
        // runs later during the element loop. The rest is captured by reference and lives until
        // runRender returns.
        r.onMaterial = [&, base, shade](const MaterialInfo *m) mutable {
            int32_t mode = base | 0x80;  // 0x80 turns the colour texture off
            // After a failed map no more images are loaded; the element loop stops once the
            // present element is finished.
            if (m && maps.error.empty()) {
                // The name fields may fill their arrays without a terminating zero, so their
                // length is bounded by the array size.
                const std::string name(m->name, strnlen(m->name, sizeof m->name));
                const std::string tex(m->patternMap, strnlen(m->patternMap, sizeof m->patternMap));
                const std::string bump(m->bumpMap, strnlen(m->bumpMap, sizeof m->bumpMap));
                // 0 means the material names no such image and -1 that it failed to load, so only
                // positive numbers are selected below.
                int32_t colourMap = tex.empty() ? 0 : maps.mapping(tex, false, name);
                int32_t bumpMap = bump.empty() ? 0 : maps.mapping(bump, true, name);
                if (colourMap > 0) {
                    t.select_mapping(colourMap);
                    mode |= 0x400;  // the bilinear colour texture
                }
                if (bumpMap > 0) {
                    t.select_mapping(1 << 16 | bumpMap);
                    mode |= 0x200;
                }
            }
            shade(mode);
        };
    } else {
        t.set_shading(shading == "flat" ? 1 : 2);
    }

    // Elements of every file in use, once per antialiasing pass: each pass
    // draws the design with its own sub-pixel jitter, and the pixel node
    // accumulates the passes with box weights.
    const auto started = std::chrono::steady_clock::now();
    // Serves only as the base of the progress percentage; the loops below end by reading, not by
    // this count.
    int64_t total = 0;
    for (int32_t f = 0; f < KEL_MAX_FILES; ++f)
        if (kelSystem_fileInUse(f) == 1 && kelDesign_elementCount(f) > 0) total += kelDesign_elementCount(f);
    // Progress rewrites one line with carriage returns, which would clutter a log, so it appears
    // only when stderr is a terminal.
    const bool tty = isatty(2) != 0;
    const int32_t passes = antialias * antialias;
    // All passes weigh the same and add up to 1: --antialias 3 makes 9 passes of 1/9 each. With a
    // single pass the sampler is not started.
    std::vector<float> weights(static_cast<size_t>(passes), 1.0f / static_cast<float>(passes));
    if (passes > 1 && t.aa_setup(antialias, antialias, 1, 1, weights.data(), 0) != passes) {
        t.exit();
        qhView_destroy(kTarget);
        std::fprintf(stderr, "quillhost render: the antialiasing sampler did not start\n");
        return 1;
    }
    bool stopped = false;
    int64_t elements = 0, triangles = 0, notDrawn = 0;
    for (int32_t pass = 1; pass <= passes && !stopped; ++pass) {
        if (passes > 1) {
            t.aa_begin_sample();
            // The first pass uses the canvas already cleared and painted with the background
            // above; later passes have to prepare it again themselves.
            if (pass > 1) {
                t.set_color(0, 0, 0);
                t.clear_all();
                if (!backgroundFile.empty()) t.put_image(backgroundFile.c_str(), 0, 0, -1, -1, 0, 0, 0);
            }
        }
        // Starts afresh in each pass. Only the first pass's figures are kept further down, so the
        // totals do not grow with the number of passes.
        r.elements = r.triangles = r.notDrawn = 0;
        int64_t done = 0, shown = -1;
        for (int32_t f = 0; f < KEL_MAX_FILES && !stopped; ++f) {
            if (kelSystem_fileInUse(f) != 1) continue;
            int32_t pos = 0;
            while (!stopped) {
                ElementDescr *d = nullptr;
                int32_t next = pos;
                int32_t st = kelElmdscr_read(&d, pos, f, 0, &next);
                // The end of a file and a failed read both land here and lead on to the next file.
                if (st != 0 || !d) break;
                int32_t type = kelElement_getType(d);
                // Saved views are neither drawn nor counted, not even among the elements not
                // drawn.
                if (type != KEL_TYPE_SAVED_VIEW) {
                    ++r.elements;
                    r.element(d);
                }
                kelElmdscr_freeAll(&d);
                done += next > pos ? next - pos : 1;
                // Moves on by at least one position, so a read that does not advance cannot make
                // the loop endless. From position 4 with next at 7, done grows by 3.
                pos = next > pos ? next : pos + 1;
                if (tty && total > 0) {
                    int64_t pct = done * 100 / total;
                    if (pct != shown) {
                        shown = pct;
                        if (passes > 1)
                            std::fprintf(stderr, "\rrender: pass %d/%d %lld%%", pass, passes, static_cast<long long>(pct));
                        else
                            std::fprintf(stderr, "\rrender: %lld%% (%lld/%lld elements)", static_cast<long long>(pct),
                                         static_cast<long long>(done), static_cast<long long>(total));
                    }
                }
                // Polled after each element, so a stop signal or a failed map ends the run without
                // waiting for the pass to finish.
                if (stopRender(0) || !maps.error.empty()) stopped = true;
            }
        }
        if (pass == 1) elements = r.elements, triangles = r.triangles, notDrawn = r.notDrawn;
        // An interrupted pass is left open; its picture is discarded anyway.
        if (passes > 1 && !stopped) t.aa_end_sample();
    }
    r.elements = elements, r.triangles = triangles, r.notDrawn = notDrawn;
    if (tty && total > 0) std::fprintf(stderr, "\n");
    if (!maps.error.empty()) {
        t.exit();
        qhView_destroy(kTarget);
        std::fprintf(stderr, "quillhost render: %s; %s was not written\n", maps.error.c_str(), out.c_str());
        return 1;
    }
    if (ownImage && !stopped) {
        // The renderer writes its own image file (beside it, renamed when complete).
        int32_t st = t.get_image(2, out.c_str(), 0, 0, width, height);
        t.exit();
        qhView_destroy(kTarget);
        if (st != 0) {
            std::fprintf(stderr, "quillhost render: %s could not be written\n", out.c_str());
            return 1;
        }
        // Measured from just before the first pass, so loading the design and starting the
        // renderer are not included.
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s: %d x %d, view %d, %lld elements, %lld triangles, %.2f s\n", out.c_str(), width, height, view,
                    static_cast<long long>(r.elements), static_cast<long long>(r.triangles), secs);
        return 0;
    }
    t.exit();
    if (stopped) {
        qhView_destroy(kTarget);
        std::fprintf(stderr, "quillhost render: stopped; %s was not written\n", out.c_str());
        return stopExitStatus();
    }

    // The factors are widened before multiplying: the largest allowed size, 32767 x 32767 x 3, is
    // about 3.2 thousand million and would overflow a 32-bit int.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    if (qhView_read(kTarget, rgb.data(), rgb.size()) != 0) {
        qhView_destroy(kTarget);
        std::fprintf(stderr, "quillhost render: cannot read the view canvas\n");
        return 1;
    }
    qhView_destroy(kTarget);
    // Row-planar RGB for the writers: each row red, then green, then blue.
    std::vector<uint8_t> planar(rgb.size());
    // With a width of 4, the green of pixel x = 1, y = 2 moves from index (2 * 4 + 1) * 3 + 1 = 28
    // to (2 * 3 + 1) * 4 + 1 = 29.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                planar[(static_cast<size_t>(y) * 3 + c) * width + x] = rgb[(static_cast<size_t>(y) * width + x) * 3 + c];
    // The writers get only the temporary path. commit() is called once everything has succeeded,
    // and discard() after an error or a stop signal.
    OutputFile target(out);
    if (!target.ok()) {
        std::fprintf(stderr, "quillhost render: %s\n", target.error().c_str());
        return 1;
    }
    ImageSize size{width, height};
    MessageReport report("render");
    report.startFile(out);
    int32_t st = 0;
    if (mode == COLORMODE_RGB) {
        st = fromRGB(target.tempPath(), type, mode, &size, planar.data(), 90, nullptr);
    } else if (mode == COLORMODE_256 || mode == COLORMODE_16) {
        // A fixed palette (a 6 x 6 x 6 cube and greys, or the 16 corners and
        // mid-points), dithered into.
        uint8_t red[256], green[256], blue[256];
        int32_t count = 0;
        if (mode == COLORMODE_256) {
            // Steps of 51 run from 0 to 255 in six levels, and the entry for (r, g, b) is at 36r +
            // 6g + b, which fills 0 to 215.
            for (int r = 0; r < 6; ++r)
                for (int g = 0; g < 6; ++g)
                    for (int b = 0; b < 6; ++b, ++count)
                        red[count] = uint8_t(51 * r), green[count] = uint8_t(51 * g), blue[count] = uint8_t(51 * b);
            // The remaining 40 entries become greys from 6 to 240 in steps of 6.
            for (int k = 1; count < 256; ++k, ++count) red[count] = green[count] = blue[count] = uint8_t(k * 6);
        } else {
            // Bits 0, 1 and 2 of the index switch on red, green and blue, and bit 3 picks 255
            // instead of 128: entry 1 is (128, 0, 0) and entry 9 is (255, 0, 0).
            for (int c = 0; c < 16; ++c, ++count) {
                uint8_t v = c & 8 ? 255 : 128;
                red[count] = c & 1 ? v : 0, green[count] = c & 2 ? v : 0, blue[count] = c & 4 ? v : 0;
            }
        }
        uint8_t *map = nullptr;
        st = toMap(&map, planar.data(), &size, red, green, blue, count, nullptr);
        if (st == 0) st = fromMap(target.tempPath(), type, mode, &size, map, red, green, blue, count, 90, nullptr);
        // The map is released whether or not writing it succeeded.
        if (map) freeImage(map, &size, IMAGEFMT_BYTEMAP);
    } else if (mode == COLORMODE_GREY) {
        // Works on the interleaved pixels, not the planar copy. The weights add up to 1000 and the
        // 500 rounds to nearest: white stays 255 and pure red gives 76745 / 1000 = 76.
        std::vector<uint8_t> grey(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (size_t i = 0; i < grey.size(); ++i)
            grey[i] = static_cast<uint8_t>((299 * rgb[3 * i] + 587 * rgb[3 * i + 1] + 114 * rgb[3 * i + 2] + 500) / 1000);
        uint8_t levels[256];
        // The palette maps each value to itself, so the grey bytes serve directly as palette
        // indexes.
        for (int k = 0; k < 256; ++k) levels[k] = static_cast<uint8_t>(k);
        st = fromMap(target.tempPath(), type, mode, &size, grey.data(), levels, levels, levels, 256, 90, nullptr);
    } else {
        // Each row is padded to whole bytes: 10 pixels take 2 bytes.
        std::vector<uint8_t> bits(static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height));
        st = toBits(bits.data(), planar.data(), &size, 1, 0);
        if (st == 0) st = fromBits(target.tempPath(), type, &size, bits.data(), 0, nullptr, nullptr, nullptr);
    }
    report.flush();
    // A stop signal that arrives while the file is being written also discards it, even if the
    // writer reported success.
    if (st != 0 || stopSignal()) {
        target.discard();
        std::fprintf(stderr, "quillhost render: %s: %s; nothing was written\n", out.c_str(), statusText(st).c_str());
        return stopSignal() ? stopExitStatus() : 1;
    }
    if (!target.commit()) {
        std::fprintf(stderr, "quillhost render: %s\n", target.error().c_str());
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %d x %d, view %d, %lld elements, %lld triangles, %.2f s\n", out.c_str(), width, height, view,
                static_cast<long long>(r.elements), static_cast<long long>(r.triangles), secs);
    if (r.notDrawn) std::printf("(%lld elements not drawn: text, raster and kinds not drawn yet)\n", static_cast<long long>(r.notDrawn));
    return 0;
}

// The constant exists for its initialiser, which adds the command to the table while the program
// starts; nothing reads its value.
const bool kRegistered = [] {
    registerCommand({"render", "render a view of a design into an image file",
                     "DESIGN --view N --out FILE [--size WxH] [--shading flat|smooth|phong] [--fog START,END]\n"
                     "                    [--antialias N]\n"
                     "       DESIGN --gl [--view N] --out FILE [--size WxH] [--render-mode 0..7]\n"
                     "                    [--double-buffer] [--no-cache] [--repeat N]",
                     "Renders view N (0..7, as `design show` lists them) of DESIGN (a design\n"
                     "file or an OBJ mesh) with the renderer, lit by the design's lights, and\n"
                     "writes it through rasterio in the type OUT's extension names. The size\n"
                     "defaults to the view fitted into 1024 x 768. Meshes, shapes, cones, lines\n"
                     "and arcs are drawn; text and raster elements are counted, not drawn.\n"
                     "--shading phong lights every pixel and applies the materials' texture\n"
                     "(\"pattern\") and bump map (\"bump\") images to meshes with texture\n"
                     "coordinates; --fog START,END (eye distances in master units) fades to the\n"
                     "background colour with it. The view's background image is drawn first.\n"
                     "OUT.img is the renderer's own image file, written by the renderer.\n"
                     "--antialias N (1..8) renders N x N passes with sub-pixel jitter and\n"
                     "averages them.\n"
                     "With --gl the view's update runs through the OpenGL accelerator (render\n"
                     "mode 6, smooth and lit, unless --render-mode says otherwise); --repeat\n"
                     "runs it N times, replaying the recorded update after the first.\n",
                     runRender});
    return true;
}();

}  // namespace

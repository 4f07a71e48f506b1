// Views 0-7 of the design: parameters, cameras, the wireframe update and
// lights. View records live in tcbP; their windows are the host's windows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design_store.h"
#include "element_bytes.h"
#include "quillhost/numeric.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"
#include "quillhost/image_display.h"
#include "quillhost/accel.h"

// Keeps the parameters and cameras of the design's views and draws elements into their windows as
// wireframes. An update clears the window, reads the loaded files element by element, and sends
// those that pass the level and class masks to drawElement. There a Projector maps design points
// to view coordinates and then to pixels, and a Stroker clips and joins the segments. View
// records, flags and cameras are shared through tcbP, so cameraRecord and the Projector must agree
// on where the eye lies. The light functions copy the design's lights into chains that the caller
// frees.
static_assert(offsetof(LightSource, type) == 4 && offsetof(LightSource, on) == 8 &&
                  offsetof(LightSource, intensity) == 16 && offsetof(LightSource, colour) == 24 &&
                  offsetof(LightSource, position) == 48 && offsetof(LightSource, direction) == 80 &&
                  offsetof(LightSource, angle) == 104 && offsetof(LightSource, coneAngle) == 112 &&
                  offsetof(LightSource, next) == 120,
              "light record offsets");

namespace {

constexpr int32_t kBad = -102;
constexpr int32_t kFailed = 0x8000;

// Test switch set by qhView_failGetParameters. While it is on, Projector::init fails as well, so
// updates clear the window but draw no elements.
bool gFailGetParameters = false;
KelFunction gRasterHook = nullptr, gViewFilter = nullptr, gAccelHook = nullptr;
LightSource *gLights = nullptr;

bool validView(int32_t v) { return v >= 0 && v < KEL_MAX_VIEWS; }

double dot(const DPoint3d &a, const DPoint3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
DPoint3d cross(const DPoint3d &a, const DPoint3d &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double len(const DPoint3d &a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged, which avoids a division by zero.
DPoint3d unit(const DPoint3d &a) {
    double l = len(a);
    return l > 0 ? DPoint3d{a.x / l, a.y / l, a.z / l} : a;
}
// Rows 0, 1 and 2 of a view rotation are the view's x, y and z axes in design coordinates.
DPoint3d row(const RotMatrix &m, int r) { return {m.form3d[r][0], m.form3d[r][1], m.form3d[r][2]}; }
// R^T v
DPoint3d unrotate(const RotMatrix &m, const DPoint3d &v) {
    // For a rotation the transpose is the inverse, so this takes view directions back to design
    // directions, undoing the dot products in toView.
    return {m.form3d[0][0] * v.x + m.form3d[1][0] * v.y + m.form3d[2][0] * v.z,
            m.form3d[0][1] * v.x + m.form3d[1][1] * v.y + m.form3d[2][1] * v.z,
            m.form3d[0][2] * v.x + m.form3d[1][2] * v.y + m.form3d[2][2] * v.z};
}

// Projection of one view into its window's local pixels.
struct Projector {
    // The design point origin maps to (0, 0, 0) in view coordinates, and extent is the size of the
    // view volume along the view's own axes.
    DPoint3d origin{}, extent{};
    RotMatrix rot{};
    bool camera = false;
    DPoint3d eyeView{};  // eye in view coordinates
    double focal = 0;
    // x0 is the left pixel and y1 the bottom pixel of the content area; sx and sy are pixels per
    // design unit.
    double x0 = 0, y1 = 0, sx = 1, sy = 1;
    KelRect content{};

    // Must succeed before the other methods are used. It refuses a view without width or height,
    // since the scales divide by them: 500 pixels over an extent of 1000 give a scale of 0.5.
    bool init(int32_t view, const KelWindow *w) {
        CameraInfo cam;
        if (kelView_getParameters(&origin, &extent, &rot, &cam, nullptr, view) != 0) return false;
        if (extent.x <= 0 || extent.y <= 0) return false;
        content = w->content;
        x0 = content.x0;
        y1 = content.y1;
        sx = (content.x1 - content.x0) / extent.x;
        sy = (content.y1 - content.y0) / extent.y;
        // A camera flag without a positive focal length falls back to parallel projection.
        camera = (tcbP->viewFlags[view] & KEL_VIEW_CAMERA) && cam.focalLength > 0;
        focal = cam.focalLength;
        // The eye sits over the middle of the view, one focal length in front of the volume's
        // front face. cameraRecord places the origin from this same offset, so the two have to
        // change together.
        eyeView = {extent.x / 2, extent.y / 2, extent.z + focal};
        return true;
    }
    // View coordinates of a design point.
    DPoint3d toView(const DPoint3d &p) const {
        DPoint3d d{p.x - origin.x, p.y - origin.y, p.z - origin.z};
        return {dot(row(rot, 0), d), dot(row(rot, 1), d), dot(row(rot, 2), d)};
    }
    // Local pixel of a view point already in front of the eye.
    DPoint2d toLocal(DPoint3d v) const {
        if (camera) {
            double depth = eyeView.z - v.z;
            // The scale is 1 on the front face and shrinks with distance. With extent.z 900 and
            // focal 100 the eye is at 1000, so a point at z = 0 has depth 1000 and is drawn at a
            // tenth of its offset from the centre.
            double k = (focal) / depth;
            v.x = eyeView.x + (v.x - eyeView.x) * k;
            v.y = eyeView.y + (v.y - eyeView.y) * k;
        }
        // View y grows upward and pixel y downward, hence the subtraction: with y1 = 400 and sy =
        // 0.5, y = 100 lands on pixel 350.
        return {x0 + v.x * sx, y1 - v.y * sy};
    }
};

// Collects polylines in local pixels and draws them with the window's pen.
struct Stroker {
    KelWindow *w;
    const Projector &pr;
    int32_t mode;
    // Pixels of the polyline being built. The last one is where the next segment has to start for
    // the line to go on unbroken.
    std::vector<KelIPoint> run;

    // Draws the collected run and starts a new one. It is called wherever the line breaks, so that
    // pieces on either side of a gap are not joined.
    void flush() {
        if (!run.empty()) kelWindow_lineStringDraw(w, run.data(), static_cast<int32_t>(run.size()), mode);
        run.clear();
    }
    static KelIPoint ip(const DPoint2d &p) {
        // Adding 0.5 and taking the floor rounds halves upward for negative values too: 2.5
        // becomes 3 and -2.5 becomes -2.
        return {static_cast<int32_t>(std::floor(p.x + 0.5)), static_cast<int32_t>(std::floor(p.y + 0.5))};
    }
    // Segment a-b in view coordinates: cut at the camera's near plane, then
    // to a margin around the content area (Liang-Barsky), so that pixel
    // coordinates stay small.
    void segment(DPoint3d a, DPoint3d b) {
        if (pr.camera) {
            // Larger z is nearer the eye. The plane stops a thousandth of the focal length short
            // of it, which keeps depth above zero and limits the perspective scale to 1000.
            double nearZ = pr.eyeView.z - pr.focal * 1e-3;
            if (a.z > nearZ && b.z > nearZ) {
                flush();
                return;
            }
            if (a.z > nearZ || b.z > nearZ) {
                // t is the fraction of the way from a to b at which the plane is crossed. Exactly
                // one end lies beyond the plane here, so b.z - a.z can't be zero.
                double t = (nearZ - a.z) / (b.z - a.z);
                DPoint3d c{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), nearZ};
                if (a.z > nearZ) {
                    // The line re-enters view at c, so what was collected before must not be
                    // joined to it.
                    flush();
                    a = c;
                } else {
                    b = c;
                }
            }
        }
        DPoint2d p = pr.toLocal(a), q = pr.toLocal(b);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) {
            flush();
            return;
        }
        double m = 8;
        // The 8 pixel margin puts the cut ends outside the content area.
        double lo[2] = {pr.content.x0 - m, pr.content.y0 - m}, hi[2] = {pr.content.x1 + m, pr.content.y1 + m};
        double t0 = 0, t1 = 1, d[2] = {q.x - p.x, q.y - p.y}, s[2] = {p.x, p.y};
        for (int k = 0; k < 2; ++k) {
            for (int side = 0; side < 2; ++side) {
                // Side 0 tests the low edge and side 1 the high edge. Negative pk means the
                // segment enters across that edge and raises t0; positive pk means it leaves and
                // lowers t1. With a low edge of -8, a segment from x = -108 to 92 has pk = -200
                // and qk = -100, so t0 becomes 0.5 and it starts at x = -8.
                double pk = side ? d[k] : -d[k];
                double qk = side ? hi[k] - s[k] : s[k] - lo[k];
                // Parallel to this edge: there is no crossing to compute, and a start beyond the
                // edge means the whole segment lies outside.
                if (pk == 0) {
                    if (qk < 0) {
                        flush();
                        return;
                    }
                } else {
                    double r = qk / pk;
                    if (pk < 0) t0 = std::max(t0, r);
                    else t1 = std::min(t1, r);
                }
            }
        }
        // Entering after leaving means that the segment misses the area altogether.
        if (t0 > t1 || !std::isfinite(t0) || !std::isfinite(t1)) {
            flush();
            return;
        }
        KelIPoint A = ip({p.x + t0 * d[0], p.y + t0 * d[1]}), B = ip({p.x + t1 * d[0], p.y + t1 * d[1]});
        // A clipped start, or one that differs from the last pixel, begins a new run; otherwise
        // the segment extends the current one.
        if (t0 > 0 || run.empty() || run.back().x != A.x || run.back().y != A.y) {
            flush();
            run.push_back(A);
        }
        run.push_back(B);
        // A clipped end breaks the line. A run of more than 4000 points is drawn as well, but then
        // its last point is put back so that the next segment joins on.
        if (t1 < 1 || run.size() > 4000) {
            KelIPoint last = run.back();
            flush();
            if (t1 >= 1) run.push_back(last);
        }
    }
    void polyline(const std::vector<DPoint3d> &pts, bool closed) {
        // A lone point has no segment, so it is drawn as a dot. The 1e7 limit keeps the conversion
        // to 32-bit pixels in range.
        if (pts.size() == 1) {
            DPoint3d v = pr.toView(pts[0]);
            DPoint2d l = pr.toLocal(v);
            if (std::fabs(l.x) < 1e7 && std::fabs(l.y) < 1e7) kelWindow_pointDraw(w, ip(l).x, ip(l).y, mode);
            return;
        }
        for (size_t i = 0; i + 1 < pts.size(); ++i) segment(pr.toView(pts[i]), pr.toView(pts[i + 1]));
        // Two points already make the whole line, so closing needs at least three.
        if (closed && pts.size() > 2) segment(pr.toView(pts.back()), pr.toView(pts[0]));
        flush();
    }
};

// Samples the curve at equal steps of the parameter angle, in the plane of the rotation's first
// two columns. Non-finite angles leave out empty, which polyline draws as nothing.
void ellipsePoints(std::vector<DPoint3d> &out, const DPoint3d &c, const RotMatrix &r, double a, double b,
                   double start, double sweep) {
    out.clear();
    // a sweep past a full turn draws the whole ellipse once
    if (!std::isfinite(start) || !std::isfinite(sweep)) return;
    sweep = std::clamp(sweep, -2 * M_PI, 2 * M_PI);
    // A full turn takes 48 steps, so 49 points with the first repeated at the end; a quarter turn
    // takes 12. Short arcs still get 4.
    int n = std::max(4, static_cast<int>(std::ceil(std::fabs(sweep) / (2 * M_PI) * 48)));
    for (int i = 0; i <= n; ++i) {
        double t = start + sweep * i / n;
        double x = a * std::cos(t), y = b * std::sin(t);
        out.push_back({c.x + r.form3d[0][0] * x + r.form3d[0][1] * y, c.y + r.form3d[1][0] * x + r.form3d[1][1] * y,
                       c.z + r.form3d[2][0] * x + r.form3d[2][1] * y});
    }
}

// Curve points of a B-spline curve element by de Boor (drawing only).
void bsplinePoints(std::vector<DPoint3d> &out, const KelBsplineData &b) {
    out.clear();
    // k is the order and n the number of poles, which fixes the knot count at n + k.
    int k = b.order[0], n = b.poles[0];
    qhel::View pv(b.poleBytes, 24u * n), kv(b.knotBytes, 8u * (n + k));
    qhel::View wv(b.weightBytes, b.weightBytes ? 8u * n : 0);
    std::vector<double> knots(n + k), w(n, 1.0);
    std::vector<DPoint3d> poles(n);
    for (int i = 0; i < n + k; ++i) kv.f64(8 * i, knots[i]);
    for (int i = 0; i < n; ++i) {
        pv.f64(24 * i, poles[i].x);
        pv.f64(24 * i + 8, poles[i].y);
        pv.f64(24 * i + 16, poles[i].z);
        if (b.weightBytes) wv.f64(8 * i, w[i]);
    }
    // The curve is defined between these two knots, where k basis functions overlap. An empty
    // range yields no points.
    double u0 = knots[k - 1], u1 = knots[n];
    if (!(u1 > u0)) return;
    // 10 poles give 80 steps and so 81 points; the cap is 2000 steps.
    int samples = std::min(2000, 8 * n);
    std::vector<double> hx(k), hy(k), hz(k), hw(k);
    for (int s = 0; s <= samples; ++s) {
        double u = u0 + (u1 - u0) * s / samples;
        // The search stops at n - 1, so the end parameter u1 is evaluated in the last span instead
        // of running past the poles.
        int span = k - 1;
        while (span < n - 1 && u >= knots[span + 1]) ++span;
        for (int j = 0; j < k; ++j) {
            int i = span - k + 1 + j;
            hx[j] = poles[i].x;
            hy[j] = poles[i].y;
            hz[j] = poles[i].z;
            hw[j] = w[i];
            if (!b.weightBytes) hw[j] = 1;
        }
        for (int r = 1; r < k; ++r)
            for (int j = k - 1; j >= r; --j) {
                int i = span - k + 1 + j;
                double den = knots[i + k - r] - knots[i];
                // Repeated knots make den zero, and the weight a is then set to 0 instead of
                // dividing.
                double a = den > 0 ? (u - knots[i]) / den : 0;
                hx[j] = (1 - a) * hx[j - 1] + a * hx[j];
                hy[j] = (1 - a) * hy[j - 1] + a * hy[j];
                hz[j] = (1 - a) * hz[j - 1] + a * hz[j];
                hw[j] = (1 - a) * hw[j - 1] + a * hw[j];
            }
        // Weights are blended along with the coordinates, so dividing at the end gives the point.
        // Without stored weights this divisor is 1.
        double ww = hw[k - 1] != 0 ? hw[k - 1] : 1;
        // rational poles are stored weighted
        out.push_back({hx[k - 1] / ww, hy[k - 1] / ww, hz[k - 1] / ww});
    }
}

// Tests the element's level and class against the view's masks. An element whose properties can't
// be read is not shown.
bool viewShows(int32_t view, const ElementDescr *d) {
    int32_t level, cls;
    if (kelElement_getProperties(&level, nullptr, &cls, nullptr, nullptr, nullptr, nullptr, nullptr, d) != 0)
        return false;
    const KelViewRecord &r = tcbP->views[view];
    // Levels count from 1 with 16 to a word: level 1 is bit 0 of word 0, and level 20 is bit 3 of
    // word 1.
    if (!(r.levels[(level - 1) / 16] >> ((level - 1) % 16) & 1)) return false;
    return (r.classMask >> cls & 1) != 0;
}

void drawElement(KelWindow *w, int32_t view, const Projector &pr, const ElementDescr *d, int32_t file, int32_t mode,
                 int32_t depth);

// Components are tested against the view one by one, so a visible header can have hidden parts.
// The extra depth is what lets drawElement end the nesting.
void drawComponents(KelWindow *w, int32_t view, const Projector &pr, const ElementDescr *d, int32_t file,
                    int32_t mode, int32_t depth) {
    for (const ElementDescr *c = d->components; c; c = c->next)
        if (viewShows(view, c)) drawElement(w, view, pr, c, file, mode, depth + 1);
}

void setPen(KelWindow *w, const ElementDescr *d) {
    int32_t colour = 0, weight = 0, style = 0;
    kelElement_getSymbology(&colour, &weight, &style, d);
    // With a colour map the low 8 bits of the element colour choose the entry; without one the
    // colour is passed on as it is.
    const int32_t *map = kelWindow_colorMapGet(w);
    kelGraph_setWindowLineStyle(w, 0, map ? map[colour & 0xFF] : colour, style & 7, weight);
}

void drawElement(KelWindow *w, int32_t view, const Projector &pr, const ElementDescr *d, int32_t file, int32_t mode,
                 int32_t depth) {
    // The depth limit ends the recursion even if shared cells refer to each other in a circle.
    if (depth > KEL_MAX_NESTING || kelDisplay_stopDrawing()) return;
    int32_t type = kelElement_getType(d);
    // Set again for each element, so a component does not inherit the pen of its header or of the
    // component before it.
    setPen(w, d);
    Stroker st{w, pr, mode != 0 ? 1 : 0, {}};
    std::vector<DPoint3d> pts;
    switch (type) {
    case KEL_TYPE_LINE: case KEL_TYPE_LINE_STRING: case KEL_TYPE_SHAPE: case KEL_TYPE_CURVE:
    case KEL_TYPE_CONIC: case KEL_TYPE_POINT_STRING: {
        DPoint3d p[KEL_MAX_VERTICES];
        int32_t n = 0;
        if (kelLinear_extract(p, &n, d, file) != 0) return;
        if (type == KEL_TYPE_POINT_STRING) {
            // Drawn as separate one-point lines, which polyline turns into dots without joining
            // them.
            for (int32_t i = 0; i < n; ++i) st.polyline({p[i]}, false);
            return;
        }
        pts.assign(p, p + n);
        st.polyline(pts, type == KEL_TYPE_SHAPE);
        return;
    }
    case KEL_TYPE_ARC: case KEL_TYPE_ELLIPSE: {
        KelArc a;
        if (kelArc_extract(&a, d) != 0) return;
        ellipsePoints(pts, a.centre, a.rotation, a.primary, a.secondary, a.start, a.sweep);
        st.polyline(pts, false);
        return;
    }
    case KEL_TYPE_TEXT: {
        KelText t;
        if (kelText_extract(&t, d) != 0) return;
        // Text is shown as its bounding box, not as letters: width 10, length 5 and height 20 give
        // a box of 50 by 20. Empty text counts as one character so that it still shows.
        double wd = t.width * std::max(t.length, 1), h = t.height;
        const auto &m = t.rotation.form3d;
        for (int k = 0; k < 4; ++k) {
            double x = (k == 1 || k == 2) ? wd : 0, y = (k >= 2) ? h : 0;
            pts.push_back({t.origin.x + m[0][0] * x + m[0][1] * y, t.origin.y + m[1][0] * x + m[1][1] * y,
                           t.origin.z + m[2][0] * x + m[2][1] * y});
        }
        st.polyline(pts, true);
        return;
    }
    case KEL_TYPE_CONE: {
        KelCone c;
        if (kelCone_extract(&c, d) != 0) return;
        std::vector<DPoint3d> e0, e1;
        ellipsePoints(e0, c.centre[0], c.rotation, c.radius[0], c.radius[0], 0, 2 * M_PI);
        ellipsePoints(e1, c.centre[1], c.rotation, c.radius[1], c.radius[1], 0, 2 * M_PI);
        st.polyline(e0, false);
        st.polyline(e1, false);
        // The end circles have 48 steps, so steps 0, 12, 24 and 36 give four side lines a quarter
        // turn apart.
        for (size_t i = 0; i < e0.size() - 1; i += 12) st.polyline({e0[i], e1[i]}, false);
        return;
    }
    case KEL_TYPE_BSPLINE_CURVE: {
        KelBsplineData b;
        if (kelBspline_extractData(&b, d) != 0) return;
        bsplinePoints(pts, b);
        st.polyline(pts, false);
        return;
    }
    case KEL_TYPE_BSPLINE_SURFACE: {
        // the control net
        KelBsplineData b;
        if (kelBspline_extractData(&b, d) != 0) return;
        qhel::View pv(b.poleBytes, 24u * b.poles[0] * b.poles[1]);
        auto pole = [&](int i, int j) {
            DPoint3d p{};
            // Poles are stored row by row, 24 bytes each. With 4 poles in a row, pole (1, 2) is
            // number 9 at byte 216.
            uint32_t o = 24u * (j * b.poles[0] + i);
            pv.f64(o, p.x);
            pv.f64(o + 8, p.y);
            pv.f64(o + 16, p.z);
            double wt = 1;
            if (b.weightBytes) qhel::View(b.weightBytes, 8u * b.poles[0] * b.poles[1]).f64(8u * (j * b.poles[0] + i), wt);
            // Coordinates are stored multiplied by their weight, so they are divided back; a zero
            // weight leaves them as stored.
            if (wt != 0) p = {p.x / wt, p.y / wt, p.z / wt};
            return p;
        };
        // One polyline along each row of poles, then one along each column, which together make
        // the net.
        for (int j = 0; j < b.poles[1]; ++j) {
            pts.clear();
            for (int i = 0; i < b.poles[0]; ++i) pts.push_back(pole(i, j));
            st.polyline(pts, false);
        }
        for (int i = 0; i < b.poles[0]; ++i) {
            pts.clear();
            for (int j = 0; j < b.poles[1]; ++j) pts.push_back(pole(i, j));
            st.polyline(pts, false);
        }
        return;
    }
    case KEL_TYPE_SHARED_CELL: {
        ElementDescr *def = nullptr;
        // The definition is read into a chain of its own, which has to be freed once its
        // components are drawn.
        if (kelSharedCell_read(&def, d, 0) == 0) drawComponents(w, view, pr, def, file, mode, depth);
        kelElmdscr_freeAll(&def);
        return;
    }
    case KEL_TYPE_RASTER_HEADER: {
        // An installed hook takes over the element completely; neither the raster library nor the
        // outline is used.
        if (gRasterHook) {
            qh::call(currKelDescP, gRasterHook, reinterpret_cast<intptr_t>(d), reinterpret_cast<intptr_t>(w),
                     view, file);
            return;
        }
        // The raster library draws the element; only without it is the
        // outline drawn instead.
        if (qhView_drawRasterElement(d, w, file) != -119) return;
        qhel::View v(d);
        for (int k = 0; k < 4; ++k) {
            int32_t x, y, z;
            if (!v.i32(qhel::kRasOutline + 12 * k, x) || !v.i32(qhel::kRasOutline + 12 * k + 4, y) ||
                !v.i32(qhel::kRasOutline + 12 * k + 8, z))
                return;
            // In a 2D design the third value is not used as a height.
            pts.push_back({double(x), double(y), qhel::design3d() ? double(z) : 0});
        }
        st.polyline(pts, true);
        return;
    }
    case KEL_TYPE_SAVED_VIEW: case KEL_TYPE_SHARED_CELL_DEF:
        return;  // not displayed
    default:
        // Other types are drawn through their components if they are complex headers, and skipped
        // if not.
        if (qhel::isComplexHeader(type)) drawComponents(w, view, pr, d, file, mode, depth);
        return;
    }
}

}  // namespace

namespace qhd {

// Builds a view record and camera from an eye, a target and a lens angle. r and cam are written
// after the last check, so a refused call leaves both unchanged.
int32_t cameraRecord(KelViewRecord &r, CameraInfo &cam, const DPoint3d *eye, const DPoint3d *target, const DPoint3d *up,
                     double lens, double aspect, double front, double back) {
    // The comparisons are written as negations so that NaN is refused too.
    if (!eye || !target || !(lens > 0 && lens < M_PI) || !(front > 0) || !(back > front) || !(aspect > 0) ||
        !std::isfinite(back) || !std::isfinite(aspect))
        return kBad;
    // Points from the target to the eye, because the view's z axis faces the viewer.
    DPoint3d dir{eye->x - target->x, eye->y - target->y, eye->z - target->z};
    RotMatrix R;
    if (kelView_computeCameraRotMatrix(&R, &dir) != 0) return kBad;
    // An up vector replaces the default x and y axes. One parallel to the viewing direction gives
    // a cross product near zero, and the default axes stay.
    if (up && len(*up) > 0) {
        DPoint3d z = row(R, 2);
        DPoint3d x = cross(*up, z);
        if (len(x) > 1e-12) {
            x = unit(x);
            DPoint3d y = cross(z, x);
            DPoint3d rows[2] = {x, y};
            for (int i = 0; i < 2; ++i) {
                R.form3d[i][0] = rows[i].x;
                R.form3d[i][1] = rows[i].y;
                R.form3d[i][2] = rows[i].z;
            }
        }
    }
    double f = front, dz = back - front;
    // Size of the front plane that the lens angle spans: a front distance of 100 and a lens of 90
    // degrees give 200.
    double big = 2 * f * std::tan(lens / 2);
    double dx, dy;
    // aspect is height over width, and the longer side gets the full lens angle. With big = 200,
    // an aspect of 0.5 gives 200 by 100, and 2 gives 100 by 200.
    if (aspect <= 1) {
        dx = big;
        dy = big * aspect;
    } else {
        dy = big;
        dx = big / aspect;
    }
    // The eye's position in view coordinates, turned into design axes. Subtracting it from the eye
    // gives the corner that the record stores as origin.
    DPoint3d off = unrotate(R, {dx / 2, dy / 2, dz + f});
    DPoint3d o{eye->x - off.x, eye->y - off.y, eye->z - off.z};
    int32_t oi[3];
    double ext[3] = {dx, dy, dz};
    if (!qhel::toDesign(o.x, oi[0]) || !qhel::toDesign(o.y, oi[1]) || !qhel::toDesign(o.z, oi[2])) return kBad;
    for (int i = 0; i < 3; ++i)
        if (!(ext[i] >= 0.5) || ext[i] > 4294967295.0) return kBad;
    for (int i = 0; i < 3; ++i) {
        r.origin[i] = oi[i];
        r.extent[i] = static_cast<uint32_t>(std::llround(ext[i]));
    }
    r.rotation = R;
    // The focal length is the front distance, which makes objects on the front plane appear at
    // scale 1 in toLocal.
    cam = CameraInfo{lens, f, *eye};
    return 0;
}

}  // namespace qhd

extern "C" {

// Gives other code access to the head of the light chain, not to a copy of it.
LightSource **render_designLightPP = &gLights;

// Any output pointer may be null if the caller doesn't need that value.
int32_t kelView_getParameters(DPoint3d *origin, DPoint3d *extent, RotMatrix *rotation, CameraInfo *camera,
                              void *, int32_t view) {
    if (!validView(view)) return kBad;
    if (gFailGetParameters) return kFailed;
    const KelViewRecord &r = tcbP->views[view];
    DPoint3d o{double(r.origin[0]), double(r.origin[1]), double(r.origin[2])};
    DPoint3d e{double(r.extent[0]), double(r.extent[1]), double(r.extent[2])};
    if (origin) *origin = o;
    if (extent) *extent = e;
    if (rotation) *rotation = r.rotation;
    if (camera) {
        if (tcbP->viewFlags[view] & KEL_VIEW_CAMERA) {
            *camera = tcbP->viewCameras[view];
        } else {
            camera->lensAngle = 0;
            camera->focalLength = 0;
            // Without a camera the eye is reported at the middle of the volume's front face, with
            // lens angle and focal length 0.
            DPoint3d c = unrotate(r.rotation, {e.x / 2, e.y / 2, e.z});
            camera->eye = {o.x + c.x, o.y + c.y, o.z + c.z};
        }
    }
    return 0;
}

int32_t kelView_getContentCorners(KelIPoint *c0, KelIPoint *c1, void *window, int32_t) {
    // any window the host knows (views and dialogs alike)
    KelRect r;
    if (!window || kelWindow_contentRectGet(&r, window) != 0) return kBad;
    auto *w = static_cast<KelWindow *>(window);
    // Content coordinates are local to the window, so the window's origin is added to get corners
    // in the space that the origin is given in.
    if (c0) *c0 = {w->originX + r.x0, w->originY + r.y0};
    if (c1) *c1 = {w->originX + r.x1, w->originY + r.y1};
    return 0;
}

int32_t kelView_isVisible(int32_t view) {
    if (!validView(view) || !(tcbP->viewFlags[view] & KEL_VIEW_OPEN)) return 0;
    KelWindow *w = kelWindow_viewWindowGet(view);
    return w && w->open ? 1 : 0;
}

void kelView_setRasterHook(KelFunction fn) { gRasterHook = fn; }
void kelView_setViewFilter(KelFunction fn) { gViewFilter = fn; }
void kelView_setAcceleratorHook(KelFunction fn) { gAccelHook = fn; }

// Draws the whole chain starting at d over what the windows already show, without clearing and
// without the view filter. Bit v of viewMask selects view v, so a mask of 5 means views 0 and 2.
int32_t kelElmdscr_displayInSelectedViews(const ElementDescr *d, int32_t fileNumber, int32_t mode,
                                          uint32_t viewMask) {
    if (!d) return kBad;
    for (int32_t v = 0; v < KEL_MAX_VIEWS; ++v) {
        if (!(viewMask >> v & 1) || !kelView_isVisible(v)) continue;
        KelWindow *w = kelWindow_viewWindowGet(v);
        Projector pr;
        if (!pr.init(v, w)) continue;
        for (const ElementDescr *e = d; e; e = e->next)
            if (viewShows(v, e)) drawElement(w, v, pr, e, fileNumber, mode, 0);
    }
    return 0;
}

// Tries the built-in accelerator, then the hook, and draws the wireframe when neither has handled
// the view.
int32_t kelView_updateSingle(int32_t view) {
    if (!validView(view)) return kBad;
    KelWindow *w = kelWindow_viewWindowGet(view);
    if (!w || !w->open) return kFailed;
    if (qhAccel_update(view) == 0) return 0;
    // The hook is called with 1 before drawing; a non-zero answer means that it has drawn the
    // view. The call with 2 follows in either case, here or after the wireframe.
    if (gAccelHook && qh::call(currKelDescP, gAccelHook, reinterpret_cast<intptr_t>(w), view, 1) != 0) {
        qh::call(currKelDescP, gAccelHook, reinterpret_cast<intptr_t>(w), view, 2);
        return 0;
    }
    // clear to the background
    DPoint2d box[4] = {{double(w->content.x0), double(w->content.y0)},
                       {double(w->content.x1 + 1), double(w->content.y0)},
                       {double(w->content.x1 + 1), double(w->content.y1 + 1)},
                       {double(w->content.x0), double(w->content.y1 + 1)}};
    // The box reaches one past x1 and y1 so that the last pixel column and row are cleared too.
    kelGraph_polygonFill(w, box, 4, w->background.drawIndex);
    Projector pr;
    if (pr.init(view, w)) {
        qhd::Store &s = qhd::current();
        for (int32_t file = 0; file < KEL_MAX_FILES; ++file) {
            if (!s.files[file].loaded || !kelSystem_fileInUse(file)) continue;
            int32_t pos = 0, count = kelDesign_elementCount(file);
            while (pos < count && !kelDisplay_stopDrawing()) {
                ElementDescr *d = nullptr;
                // Preset to the following position; the read can move it further. Positions that
                // can't be read are passed over one at a time.
                int32_t next = pos + 1;
                if (kelElmdscr_read(&d, pos, file, 0, &next) != 0 || !d) {
                    ++pos;
                    continue;
                }
                pos = next;
                bool draw = viewShows(view, d);
                // Hidden elements don't reach the filter. It gets the address of d and may replace
                // or clear it, so d is tested again below; a result of 0 means draw.
                if (draw && gViewFilter)
                    draw = qh::call(currKelDescP, gViewFilter, reinterpret_cast<intptr_t>(&d),
                                    reinterpret_cast<intptr_t>(w), view, file) == 0;
                if (draw && d) drawElement(w, view, pr, d, file, 0, 0);
                if (d && (tcbP->viewFlags[view] & KEL_VIEW_PATTERNS)) {
                    ElementDescr *pat = nullptr;
                    if (kelPattern_getElementDescr(&pat, d, 0) == 0)
                        for (ElementDescr *e = pat; e; e = e->next) drawElement(w, view, pr, e, file, 0, 0);
                    // The pattern is a chain separate from d, so both are freed before the next
                    // read.
                    kelElmdscr_freeAll(&pat);
                }
                kelElmdscr_freeAll(&d);
            }
        }
    }
    if (gAccelHook) qh::call(currKelDescP, gAccelHook, reinterpret_cast<intptr_t>(w), view, 2);
    return 0;
}

// Reads the whole record into locals before storing anything, so an unreadable or non-finite value
// leaves the caller's variables untouched.
int32_t kelView_extractSavedView(DPoint3d *origin, DPoint3d *extent, RotMatrix *rotation, uint32_t *flags,
                                 int32_t *hasFlags, CameraInfo *camera, int32_t *hasCamera,
                                 const ElementDescr *sv) {
    qhel::View v(sv);
    if (v.type() != KEL_TYPE_SAVED_VIEW) return kBad;
    DPoint3d o, e;
    RotMatrix r;
    uint32_t fl;
    uint16_t has;
    CameraInfo c;
    if (!v.fin(qhel::kSvOrigin, o.x) || !v.fin(qhel::kSvOrigin + 8, o.y) || !v.fin(qhel::kSvOrigin + 16, o.z) ||
        !v.fin(qhel::kSvExtent, e.x) || !v.fin(qhel::kSvExtent + 8, e.y) || !v.fin(qhel::kSvExtent + 16, e.z) ||
        !v.u32(qhel::kSvFlags, fl) || !v.u16(qhel::kSvHas, has))
        return kBad;
    for (int i = 0; i < 9; ++i)
        if (!v.fin(qhel::kSvRot + 8 * i, r.form3d[i / 3][i % 3])) return kBad;
    if (!v.fin(qhel::kSvCamera, c.lensAngle) || !v.fin(qhel::kSvCamera + 8, c.focalLength) ||
        !v.fin(qhel::kSvCamera + 16, c.eye.x) || !v.fin(qhel::kSvCamera + 24, c.eye.y) ||
        !v.fin(qhel::kSvCamera + 32, c.eye.z))
        return kBad;
    if (origin) *origin = o;
    if (extent) *extent = e;
    if (rotation) *rotation = r;
    if (flags) *flags = fl;
    // Bit 0 of has stands for the flags and bit 1 for the camera: a value of 2 gives hasFlags 0
    // and hasCamera 1.
    if (hasFlags) *hasFlags = has & 1;
    if (camera) *camera = c;
    if (hasCamera) *hasCamera = (has >> 1) & 1;
    return 0;
}

// The direction becomes the view's z axis, and x and y are built at right angles to it with design
// z as up. Direction (0, 0, 1) gives the identity matrix.
int32_t kelView_computeCameraRotMatrix(RotMatrix *out, const DPoint3d *direction) {
    if (!out || !direction) return kBad;
    DPoint3d z = *direction;
    if (!(len(z) > 0) || !std::isfinite(len(z))) return kBad;
    z = unit(z);
    DPoint3d up{0, 0, 1};
    // Looking along design z, the cross product with it would vanish, so design y serves as up.
    if (std::fabs(dot(z, up)) > 1 - 1e-9) up = {0, 1, 0};
    DPoint3d x = unit(cross(up, z));
    DPoint3d y = cross(z, x);
    DPoint3d rows[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        out->form3d[i][0] = rows[i].x;
        out->form3d[i][1] = rows[i].y;
        out->form3d[i][2] = rows[i].z;
    }
    return 0;
}

int32_t kelView_setCameraParameters(const DPoint3d *eye, const DPoint3d *target, const DPoint3d *up, double lens,
                                    double aspect, CameraInfo *cameraOut, double front, double back, int32_t view) {
    if (!validView(view)) return kBad;
    // Works on a copy, so the view keeps its old record and camera when the new values are
    // refused.
    KelViewRecord r = tcbP->views[view];
    CameraInfo c;
    int32_t st = qhd::cameraRecord(r, c, eye, target, up, lens, aspect, front, back);
    if (st) return st;
    tcbP->views[view] = r;
    tcbP->viewCameras[view] = c;
    tcbP->viewFlags[view] |= KEL_VIEW_CAMERA;
    if (cameraOut) *cameraOut = c;
    return 0;
}

// Stores the design-to-pixel transform in the view's window. A closed window is not an error, as
// there is nothing to update.
int32_t qhView_synchTransform(int32_t view) {
    if (!validView(view)) return kBad;
    KelViewRecord &r = tcbP->views[view];
    if (!r.extent[0] || !r.extent[1]) return kBad;
    KelWindow *w = kelWindow_viewWindowGet(view);
    if (!w || !w->open) return 0;
    Projector pr;
    if (!pr.init(view, w)) return 0;
    // parallel mapping of design to local pixels (the camera's perspective
    // is applied by drawing, not by this transform)
    Transform t{};
    for (int j = 0; j < 3; ++j) {
        t.form3d[0][j] = pr.sx * r.rotation.form3d[0][j];
        // The sign turns upward view y into downward pixel y, as in toLocal.
        t.form3d[1][j] = -pr.sy * r.rotation.form3d[1][j];
        t.form3d[2][j] = r.rotation.form3d[2][j];
    }
    // The view coordinates of the design's zero point supply the translation column, since the
    // matrix part maps zero to zero.
    DPoint3d v0 = pr.toView({0, 0, 0});
    t.form3d[0][3] = pr.x0 + pr.sx * v0.x;
    t.form3d[1][3] = pr.y1 - pr.sy * v0.y;
    t.form3d[2][3] = v0.z;
    w->designToLocal = t;
    w->viewScale = pr.sx;
    return 0;
}

// The transform is refreshed before the redraw, and a closed view ends with success after the
// first step.
int32_t kelView_synchWithTCB(int32_t view) {
    int32_t st = qhView_synchTransform(view);
    if (st) return st;
    KelWindow *w = kelWindow_viewWindowGet(view);
    if (w && w->open && (tcbP->viewFlags[view] & KEL_VIEW_OPEN)) return kelView_updateSingle(view);
    return 0;
}

int32_t kelView_readLightSources(LightSource **out) {
    if (!out) return kBad;
    *out = nullptr;
    // tail points at the link to fill next, so the copies keep the order of the design's lights.
    LightSource **tail = out;
    for (const LightSource &l : qhd::current().lights) {
        auto *n = static_cast<LightSource *>(dlmSystem_kelMalloc(sizeof(LightSource)));
        if (!n) {
            // Frees the copies made so far and sets *out back to null, so a failed call leaves
            // nothing for the caller to free.
            kelView_freeLightSources(out);
            return -116;
        }
        *n = l;
        // The copied link belongs to the source record; clearing it keeps the new chain terminated
        // at each step.
        n->next = nullptr;
        *tail = n;
        tail = &n->next;
    }
    return 0;
}

// Clears the caller's pointer first, so a second call with it does nothing.
void kelView_freeLightSources(LightSource **chain) {
    if (!chain) return;
    LightSource *l = *chain;
    *chain = nullptr;
    while (l) {
        // The link has to be read before its record is freed.
        LightSource *n = l->next;
        dlmSystem_kelFree(l);
        l = n;
    }
}

void qhView_failGetParameters(int32_t fail) { gFailGetParameters = fail != 0; }

// Gives the view a cube of 1000 units at the design's zero point, an identity rotation, and all
// levels and classes shown. Assigning the flags anew also turns the camera and patterns off.
void qhView_resetRecord(int32_t view) {
    if (!validView(view)) return;
    KelViewRecord &r = tcbP->views[view];
    std::memset(&r, 0, sizeof r);
    r.extent[0] = r.extent[1] = r.extent[2] = 1000;
    r.rotation.form3d[0][0] = r.rotation.form3d[1][1] = r.rotation.form3d[2][2] = 1;
    for (auto &w : r.levels) w = 0xFFFF;
    r.classMask = 0xFFFF;
    tcbP->viewFlags[view] = KEL_VIEW_OPEN;
    std::memset(&tcbP->viewCameras[view], 0, sizeof(CameraInfo));
}

}  // extern "C"

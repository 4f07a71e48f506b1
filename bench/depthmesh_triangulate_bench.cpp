// Triangulation of loops against the GLU tessellator (odd winding), side by
// side: random simple polygons and a square with a grid of holes.
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "../tools/loop_mesh.h"

namespace {

// Builds loop sets for a requested vertex count, triangulates them with loopmesh and with the GLU
// tessellator, and times both. The generators use fixed seeds, so both sides get identical input
// at a given size. randomPolygon steps its points round the origin at evenly growing angles with
// radii between 0.5 and 1, so the outline cannot cross itself. ours and glu receive the generator
// as a function pointer and call it ahead of the timed loop. main runs agreesWithGlu first and
// goes on to the timings if that returns true.
std::vector<loopmesh::Loop> randomPolygon(int n) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> r(0.5, 1.0);
    loopmesh::Loop l;
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n, d = r(rng);
        l.push_back({d * std::cos(a), d * std::sin(a)});
    }
    return {l};
}

// Returns a counter-clockwise outer square and k by k clockwise holes, so the vertex total is 4k²
// + 4 and not exactly n. For n = 1000, k is 15: 225 holes, 904 vertices, outer side 46. A hole in
// column x ends before 3x + 2.9 and the next one starts at 3x + 4 or later, so the random shift
// cannot make them touch.
std::vector<loopmesh::Loop> holes(int n) {
    int k = std::max(1, static_cast<int>(std::sqrt(n / 4.0)));
    std::vector<loopmesh::Loop> loops = {{{0, 0}, {3.0 * k + 1, 0}, {3.0 * k + 1, 3.0 * k + 1}, {0, 3.0 * k + 1}}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> j(0, 0.4);
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            double x0 = 3 * x + 1 + j(rng), y0 = 3 * y + 1 + j(rng);
            loops.push_back({{x0, y0}, {x0, y0 + 1.5}, {x0 + 1.5, y0 + 1.5}, {x0 + 1.5, y0}});
        }
    return loops;
}

size_t vertices(const std::vector<loopmesh::Loop> &loops) {
    size_t n = 0;
    for (auto &l : loops) n += l.size();
    return n;
}

void ours(benchmark::State &st, std::vector<loopmesh::Loop> (*make)(int)) {
    auto loops = make(static_cast<int>(st.range(0)));
    auto api = loopmesh::directApi();
    size_t tris = 0;
    // Building the result and releasing it both fall inside the timed loop.
    for (auto _ : st) {
        auto r = loopmesh::triangulateLoops(api, loops, loopmesh::Flip::None);
        tris = r.triangles.size() / 3;
        benchmark::DoNotOptimize(r.triangles.data());
    }
    st.counters["vertices"] = static_cast<double>(vertices(loops));
    st.counters["triangles"] = static_cast<double>(tris);
    // The complexity fit needs the real vertex count, because holes rounds the requested size (904
    // for 1000).
    st.SetComplexityN(static_cast<int64_t>(vertices(loops)));
}

struct GluCount {
    size_t vertices = 0;
};

// The primitive type can be ignored: with onEdge registered, GLU emits GL_TRIANGLES and no fans or
// strips.
void GLAPIENTRY onBegin(GLenum) {}
void GLAPIENTRY onEnd() {}
void GLAPIENTRY onEdge(GLboolean) {}  // forces separate triangles
void GLAPIENTRY onVertex(void *, void *user) { ++static_cast<GluCount *>(user)->vertices; }
void GLAPIENTRY onCombine(GLdouble c[3], void *[4], GLfloat[4], void **out, void *) {
    *out = c;  // only for self-intersections, absent here
}

// Borrows pointers into the coordinate arrays given to gluTessVertex, so those arrays must outlive
// it. Three consecutive entries form one triangle.
struct GluTris {
    std::vector<const GLdouble *> corners;
};
void GLAPIENTRY onVertexKeep(void *v, void *user) {
    static_cast<GluTris *>(user)->corners.push_back(static_cast<const GLdouble *>(v));
}

// GLU's triangles of the loops (odd rule): count and area.
std::pair<size_t, double> gluResult(const std::vector<loopmesh::Loop> &loops) {
    // Filled completely before tessellation starts, because GLU keeps the vertex pointers until
    // gluTessEndPolygon and the arrays must not move meanwhile.
    std::vector<std::vector<GLdouble>> coords;
    for (auto &l : loops) {
        std::vector<GLdouble> c;
        for (auto &p : l) c.insert(c.end(), {p.x, p.y, 0});
        coords.push_back(std::move(c));
    }
    GLUtesselator *t = gluNewTess();
    gluTessProperty(t, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessNormal(t, 0, 0, 1);
    gluTessCallback(t, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(onBegin));
    gluTessCallback(t, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(onEnd));
    gluTessCallback(t, GLU_TESS_EDGE_FLAG, reinterpret_cast<_GLUfuncptr>(onEdge));
    gluTessCallback(t, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(onVertexKeep));
    gluTessCallback(t, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(onCombine));
    GluTris tris;
    gluTessBeginPolygon(t, &tris);
    for (auto &c : coords) {
        gluTessBeginContour(t);
        // Steps over x, y, z triples. The same pointer serves as the position and as the vertex
        // data that onVertexKeep gets back.
        for (size_t i = 0; i < c.size(); i += 3) gluTessVertex(t, &c[i], &c[i]);
        gluTessEndContour(t);
    }
    gluTessEndPolygon(t);
    gluDeleteTess(t);
    double area = 0;
    for (size_t i = 0; i + 2 < tris.corners.size(); i += 3) {
        const GLdouble *a = tris.corners[i], *b = tris.corners[i + 1], *c = tris.corners[i + 2];
        // Half the absolute cross product, so the orientation of a GLU triangle does not affect
        // the sum.
        area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    }
    return {tris.corners.size() / 3, area};
}

void glu(benchmark::State &st, std::vector<loopmesh::Loop> (*make)(int)) {
    auto loops = make(static_cast<int>(st.range(0)));
    std::vector<std::vector<GLdouble>> coords;
    for (auto &l : loops) {
        std::vector<GLdouble> c;
        for (auto &p : l) c.insert(c.end(), {p.x, p.y, 0});
        coords.push_back(std::move(c));
    }
    size_t tris = 0;
    for (auto _ : st) {
        // Creating, configuring and deleting the tessellator count towards the time; the
        // conversion to GLdouble was done before the loop.
        GLUtesselator *t = gluNewTess();
        gluTessProperty(t, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
        gluTessNormal(t, 0, 0, 1);
        gluTessCallback(t, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(onBegin));
        gluTessCallback(t, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(onEnd));
        gluTessCallback(t, GLU_TESS_EDGE_FLAG, reinterpret_cast<_GLUfuncptr>(onEdge));
        gluTessCallback(t, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(onVertex));
        gluTessCallback(t, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(onCombine));
        GluCount count;
        // The address passed to gluTessBeginPolygon reaches onVertex as its user argument, so a
        // fresh count belongs to each pass.
        gluTessBeginPolygon(t, &count);
        for (auto &c : coords) {
            gluTessBeginContour(t);
            for (size_t i = 0; i < c.size(); i += 3) gluTessVertex(t, &c[i], &c[i]);
            gluTessEndContour(t);
        }
        gluTessEndPolygon(t);
        gluDeleteTess(t);
        tris = count.vertices / 3;
    }
    st.counters["vertices"] = static_cast<double>(vertices(loops));
    st.counters["triangles"] = static_cast<double>(tris);
    st.SetComplexityN(static_cast<int64_t>(vertices(loops)));
}

void Ours_RandomPolygon(benchmark::State &s) { ours(s, randomPolygon); }
void Glu_RandomPolygon(benchmark::State &s) { glu(s, randomPolygon); }
void Ours_Holes(benchmark::State &s) { ours(s, holes); }
void Glu_Holes(benchmark::State &s) { glu(s, holes); }

// GLU grows about quadratically on these inputs (16 s at 10^5 vertices on
// the random polygon), so it stops at 10^5.
#define SIZES(top) RangeMultiplier(10)->Range(1000, top)->Unit(benchmark::kMillisecond)->Complexity()
// The range runs through 1000, 10^4, 10^5 and 10^6; the GLU runs stop one step earlier.
BENCHMARK(Ours_RandomPolygon)->SIZES(1000000);
BENCHMARK(Glu_RandomPolygon)->SIZES(100000);
BENCHMARK(Ours_Holes)->SIZES(1000000);
BENCHMARK(Glu_Holes)->SIZES(100000);

// Same triangle count and area as GLU before any timing.
bool agreesWithGlu() {
    bool ok = true;
    for (int n : {1000, 20000}) {
        for (auto make : {randomPolygon, holes}) {
            auto loops = make(n);
            auto ours = loopmesh::triangulateLoops(loopmesh::directApi(), loops, loopmesh::Flip::None);
            double area = 0;
            for (size_t i = 0; i + 2 < ours.triangles.size(); i += 3) {
                const DPoint2d *t = &ours.triangles[i];
                // Signed on purpose of the comparison: a clockwise triangle would subtract its
                // area and show up as a mismatch with GLU's absolute sum.
                area += ((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x)) / 2;
            }
            auto g = gluResult(loops);
            // The tolerance is relative. For holes(1000) the area is 46² - 225 * 2.25 = 1609.75,
            // so the sums may differ by about 1.6e-6.
            bool same = g.first == ours.triangles.size() / 3 && std::fabs(g.second - area) <= 1e-9 * area;
            std::printf("check %-14s n=%-6zu ours %zu triangles, area %.12g; GLU %zu, area %.12g%s\n",
                        make == holes ? "holes" : "random polygon", vertices(loops),
                        ours.triangles.size() / 3, area, g.first, g.second, same ? "" : "  MISMATCH");
            ok = ok && same;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (!agreesWithGlu()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

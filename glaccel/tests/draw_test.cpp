// Drawing entries, lighting against the fixed-function equations, materials,
// batches, the transform stack, projected points and pattern textures.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <functional>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "glaccel_fixture.h"

namespace glt {
namespace {

// Draws small scenes through the accelerator's function table and checks the pixels read back, the
// triangles counted in feedback mode, or the state kept in gViews[0]. A test sets the view flags,
// options and ambient light first, then begin(1, mode) opens the frame, the entries of t draw into
// it and begin(2, mode) ends it; pixels() reads the front buffer after that. Texture builds on
// Draw with image files in a temporary directory. The tests of pure arithmetic use plain TEST
// without a window and work on the gla functions and tcbP directly.
class Draw : public GlView {
protected:
    // A skip in GlView::SetUp returns from that function only, so it has to be asked for here; win
    // is still null then. Black background and no light flags mean that a test sees only the
    // colour and light it adds itself.
    void SetUp() override {
        GlView::SetUp();
        if (IsSkipped()) return;
        win->background = KelColorDescr{0, 0, 0, 0};
        tcbP->lightFlags = 0;
    }
    // Gives every point the same normal, by default facing the viewer in a top view, and passes no
    // texture coordinates. A strip of n points makes n - 2 triangles.
    void strip(const std::vector<DPoint3d> &p, DPoint3d n = {0, 0, 1}) {
        std::vector<DPoint3d> normals(p.size(), n);
        t->drawTriangleStrip(win, p.data(), normals.data(), nullptr, int32_t(p.size()));
    }
    // Triangles that reach the rasteriser, counted in feedback mode.
    static GLuint primitives(const std::function<void()> &f) {
        // OpenGL wants the feedback buffer set before feedback mode is entered. If 65536 values
        // were too few, glRenderMode would return a negative number, the loop would not run and
        // the count would be 0.
        std::vector<GLfloat> buf(1 << 16);
        glFeedbackBuffer(GLsizei(buf.size()), GL_2D, buf.data());
        glRenderMode(GL_FEEDBACK);
        f();
        const GLint used = glRenderMode(GL_RENDER);
        GLuint triangles = 0;
        // Each record is a token followed by its vertices, two values a vertex in GL_2D. The index
        // must move by exactly the record's length, or coordinates would be read as tokens.
        for (GLint i = 0; i < used;) {
            const GLint token = GLint(buf[i++]);
            if (token == GL_POLYGON_TOKEN) {
                const GLint n = GLint(buf[i++]);
                // Feedback reports polygons after clipping, so one with n corners counts as n - 2
                // triangles: a triangle cut to four corners counts as 2. Expected counts therefore
                // hold for shapes that lie wholly inside the view.
                triangles += GLuint(std::max(n - 2, 0));
                i += 2 * n;
            } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
                i += 4;
            } else if (token == GL_POINT_TOKEN || token == GL_BITMAP_TOKEN || token == GL_DRAW_PIXEL_TOKEN ||
                       token == GL_COPY_PIXEL_TOKEN) {
                i += 2;
            } else if (token == GL_PASS_THROUGH_TOKEN) {
                i += 1;
            }
        }
        return triangles;
    }
    // Coefficients that all differ, so that a mix-up of ambient, diffuse and specular shows in the
    // result. The finish of 2 stands for a shininess of 30, the exponent the lighting test uses.
    MaterialInfo material(double r, double g, double b) {
        MaterialInfo m{};
        m.base[0] = r;
        m.base[1] = g;
        m.base[2] = b;
        m.ambient = 0.5;
        m.diffuse = 0.9;
        m.specular[0] = m.specular[1] = m.specular[2] = 1;
        m.specularCoeff = 0.3;
        m.finish = 2;
        return m;
    }
};

TEST_F(Draw, DistantLightFollowsTheFixedFunctionEquations) {
    LightSource sun{};
    sun.type = 1;
    sun.on = 1;
    sun.intensity = 1;
    sun.colour[0] = 1;
    sun.colour[1] = 0.9;
    sun.colour[2] = 0.8;
    sun.direction = {0, -0.6, -0.8};  // light travels down and towards -y
    tcbP->lightFlags = 1;             // ambient light
    tcbP->ambient[0] = tcbP->ambient[1] = tcbP->ambient[2] = 0.5;
    tcbP->ambientIntensity = 0.4;
    ASSERT_EQ(begin(1, 6, &sun), 0);
    // Read while the frame is open, because the expected colour is worked out with the very
    // modelview the light passes through.
    GLdouble mv[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    const MaterialInfo m = material(0.8, 0.4, 0.2);
    t->setMaterial(win, &m);
    strip(quad(8, 8, 56, 40));
    ASSERT_EQ(begin(2, 6, &sun), 0);
    // eye space: the light's direction goes through the modelview, the normal
    // through its inverse transpose (for this diagonal matrix: 1 / m22)
    const double toLight[3] = {0, 0.6, 0.8};
    double L[3];
    // The matrix is in column order, so element (row i, column j) is mv[4 * j + i]. The
    // translation in mv[12] to mv[14] is left out because a direction has no position.
    for (int i = 0; i < 3; ++i) L[i] = mv[i] * toLight[0] + mv[4 + i] * toLight[1] + mv[8 + i] * toLight[2];
    const double ll = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    // The modelview scales the axes, so the direction has to be brought back to unit length before
    // its z can serve as a cosine.
    for (double &v : L) v /= ll;
    const double nl = L[2];  // the normal is (0, 0, 1) in eye space
    // The half vector is L + (0, 0, 1); its length is needed to turn its z into the cosine between
    // it and the normal.
    const double hl = std::sqrt(L[0] * L[0] + L[1] * L[1] + (L[2] + 1) * (L[2] + 1));
    const double nh = (L[2] + 1) / hl;  // half vector with the viewer at +z
    const double specular = std::pow(nh, 30) * 0.3;
    const double light[3] = {1, 0.9, 0.8};
    Rgba want{};
    int *out[3] = {&want.r, &want.g, &want.b};
    for (int i = 0; i < 3; ++i) {
        // The 0.2 is the ambient light 0.5 times its intensity 0.4; 0.5 and 0.9 are the material's
        // ambient and diffuse shares. For red the ambient part is 0.2 x 0.8 x 0.5 = 0.08. The
        // specular part takes the light's colour only, since the material's specular colour is 1.
        // The sum is cut at 1 before scaling, as OpenGL clamps colours.
        double c = 0.2 * m.base[i] * 0.5 + light[i] * m.base[i] * 0.9 * nl + light[i] * specular;  // ambient, diffuse, specular
        *out[i] = int(std::lround(std::min(c, 1.0) * 255));
    }
    // The middle of the quad. With a distant light, a constant normal and a viewer at infinity,
    // each point of it has the same colour; near() allows 2 steps a channel and ignores alpha.
    Rgba got = at(pixels(), 32, 24);
    EXPECT_TRUE(near(got, want)) << got << " want " << want;
}

TEST_F(Draw, TransparentMaterialsBlendInsteadOfVanishing) {
    tcbP->viewFlags[0] |= KEL_VIEW_TRANSPARENCY;
    tcbP->lightFlags = 1;
    // Full ambient light and materials with nothing but an ambient share make each surface show
    // its base colour unchanged, so the result depends on the blending alone.
    tcbP->ambient[0] = tcbP->ambient[1] = tcbP->ambient[2] = 1;
    tcbP->ambientIntensity = 1;
    ASSERT_EQ(begin(1, 6), 0);
    MaterialInfo under{};
    under.base[1] = 1;
    under.ambient = 1;
    t->setMaterial(win, &under);
    // The green surface goes first and lies behind, at view depth 100 against 600, so its colour
    // is already in the buffer when the glass is blended over it.
    strip(quad(0, 0, W, H, 100));
    MaterialInfo glass{};
    glass.base[0] = 1;
    glass.ambient = 1;
    glass.transparency = 0.3;
    t->setMaterial(win, &glass);
    strip(quad(0, 0, W, H, 600));
    ASSERT_EQ(begin(2, 6), 0);
    // src (1, 0, 0) x (1 - 0.3) + dst (0, 1, 0) x 0.3
    EXPECT_TRUE(near(at(pixels(), 30, 20), Rgba{179, 77, 0, 0})) << at(pixels(), 30, 20);
}

TEST_F(Draw, ShortStripsBatchAndEveryOtherEntryClosesTheBatch) {
    qlOpenGLOptions.views[0].batchTriangles = 1;
    ASSERT_EQ(begin(1, 3), 0);
    // The points zigzag between two rows 8 pixels apart, two to a column. Nine points make 7
    // triangles and still join a batch; ten make 8 and are drawn as a strip of their own.
    std::vector<DPoint3d> nine, ten;
    for (int i = 0; i < 9; ++i) nine.push_back(designAt(4 + 4 * (i / 2), 10 + 8 * (i % 2)));
    for (int i = 0; i < 10; ++i) ten.push_back(designAt(4 + 4 * (i / 2), 30 + 8 * (i % 2)));
    GLuint n = primitives([&] {
        strip(nine);
        EXPECT_EQ(gViews[0].batchOpen, 1);
        strip({nine[0], nine[1]});  // no triangle: nothing drawn, the batch stays
        EXPECT_EQ(gViews[0].batchOpen, 1);
        // Closed inside the lambda, so that the batch is complete before primitives() leaves
        // feedback mode and counts.
        closeBatch(&gViews[0]);
    });
    EXPECT_EQ(n, 7u);
    n = primitives([&] { strip(nine); strip(ten); });
    EXPECT_EQ(gViews[0].batchOpen, 0);
    EXPECT_EQ(n, 7u + 8u);  // the batch closed by the long strip, then the strip
    // a line after a batch: the batch is closed first, so the line is drawn
    strip(nine);
    t->setSymbology(win, 0, 200, 0, 0);
    const int32_t line[6] = {0, 0, 0, 0, 0, 0};
    DPoint3d a = designAt(2, 44), b = designAt(60, 44);
    // The same entry takes integer or double coordinates, three to a point; its last argument is
    // the size of one coordinate, 4 bytes here and 8 for doubles.
    const int32_t pts[6] = {int32_t(a.x), int32_t(a.y), 500, int32_t(b.x), int32_t(b.y), 500};
    t->drawLineString(win, pts, 2, 4);
    t->drawLineString(win, line, 2, 3);  // a size of 3: no vertex
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // culling switched off while off keeps the batch; switching it on closes it
    strip(nine);
    t->setBackfaceCulling(win, 0, 1);
    EXPECT_EQ(gViews[0].batchOpen, 1);
    t->setBackfaceCulling(win, 1, 1);
    EXPECT_EQ(gViews[0].batchOpen, 0);
    t->setBackfaceCulling(win, 0, 0);
    ASSERT_EQ(begin(2, 3), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    auto px = pixels();
    // Row 44 lies below the strips, which end at row 18 and row 38, so light on the black
    // background there comes from the line.
    EXPECT_GT(at(px, 30, 44).r + at(px, 30, 44).g + at(px, 30, 44).b, 0);
}

TEST_F(Draw, QuadMeshesCountTheirRows) {
    ASSERT_EQ(begin(1, 3), 0);
    std::vector<DPoint3d> grid;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) grid.push_back(designAt(10 + 10 * j, 10 + 10 * i));
    std::vector<DPoint3d> normals(grid.size(), DPoint3d{0, 0, 1});
    struct Case {
        int32_t rows, columns, result;
        // The expected result is the number of rows of quads, the point rows less one and not
        // below 0. For 3 x 4 points that is 2 rows of 3 quads, which makes 6 quads and 12
        // triangles; a single row of points has no quad.
        GLuint primitives;
    } cases[] = {{3, 4, 2, 12}, {1, 4, 0, 0}, {0, 4, 0, 0}, {2, 4, 1, 6}};
    for (const Case &c : cases) {
        // A value no case expects, so an entry that returned nothing useful cannot pass by chance.
        int32_t result = -2;
        GLuint n = primitives([&] { result = t->drawQuadMesh(win, grid.data(), normals.data(), nullptr, c.rows, c.columns); });
        EXPECT_EQ(result, c.result) << c.rows;
        EXPECT_EQ(n, c.primitives) << c.rows;  // two triangles a quad
    }
    ASSERT_EQ(begin(2, 3), 0);
}

TEST_F(Draw, TransformStackReportsOverflowAndUnderflowWithTheViewNumber) {
    ASSERT_EQ(begin(1, 3), 0);
    Transform shift;
    kelTMatrix_getIdentity(&shift);
    // Seven is the most the stack takes. The eighth push below must be refused and leave the depth
    // alone, which is why seven pops then empty it and the next one underflows.
    for (int i = 0; i < 7; ++i) t->pushTransform(win, 0, &shift);
    EXPECT_EQ(gViews[0].depth, 7);
    qhLog_clear();
    t->pushTransform(win, 0, &shift);
    EXPECT_EQ(gViews[0].depth, 7);
    // The message counts views from 1, so index 0 is reported as view 1.
    EXPECT_TRUE(logged("QLOPENGL: Transform stack overflow, view 1"));
    for (int i = 0; i < 7; ++i) t->popTransform(win);
    t->popTransform(win);
    EXPECT_TRUE(logged("QLOPENGL: Transform stack underflow, view 1"));
    EXPECT_EQ(gViews[0].depth, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(begin(2, 3), 0);
}

TEST_F(Draw, PushedTransformsMoveDrawingAlsoWhileRecording) {
    qlOpenGLOptions.views[0].cacheEnabled = 1;
    // shift by 20 local pixels to the right, as a design transform
    Transform move;
    kelTMatrix_getIdentity(&move);
    // A design shift is multiplied by the x scale of the base transform, so 20 pixels are divided
    // by it first.
    move.form3d[0][3] = 20 / base.form3d[0][0];
    Transform top;
    // The move applies to the design point first and the base transform second. The pushed matrix
    // is the whole way from design to local coordinates, not just the shift.
    kelTMatrix_multiply(&top, &base, &move);
    auto scene = [&] {
        t->setSymbology(win, 0, 200, 0, 0);
        t->pushTransform(win, 0, &top);
        strip(quad(4, 4, 14, 14));
        t->popTransform(win);
    };
    for (int pass = 0; pass < 2; ++pass) {  // recorded (relative matrices), then replayed
        cycle(scene);
        auto px = pixels();
        // The quad covers columns 4 to 14 before the move and 24 to 34 after it, so column 28 must
        // be painted and column 8 must stay empty. A replay that lost the pushed matrix would fail
        // on pass 1.
        EXPECT_TRUE(near(at(px, 28, 8), palette(200))) << pass;
        EXPECT_FALSE(near(at(px, 8, 8), palette(200))) << pass;
    }
    EXPECT_EQ(gViews[0].cacheState, kCacheValid);
}

TEST_F(Draw, ProjectedDesignPointsLandWhereTheViewTransformPutsThem) {
    // The rows are orthogonal unit vectors that mix all three axes, so a transposed matrix or a
    // swapped axis moves the points. SetUp took the base for the top view, so it has to be fetched
    // again; designAt() and quad() do not hold for this view.
    tcbP->views[0].rotation = RotMatrix{{{0.8, 0.6, 0}, {-0.36, 0.48, 0.8}, {0.48, -0.64, 0.6}}};
    ASSERT_EQ(qhAccel_baseTransform(&base, 0), 0);
    ASSERT_EQ(begin(1, 3), 0);
    GLdouble model[16], proj[16];
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, vp);
    const DPoint3d pts[] = {{100, 200, 300}, {900, 50, 500}, {400, 700, 0}, {0, 0, 0}};
    for (const DPoint3d &p : pts) {
        DPoint3d local;
        kelTMatrix_transformPoint(&local, &base, &p);
        GLdouble x, y, z;
        // gluProject does the arithmetic of the pipeline without clipping, so points outside the
        // window can be compared too.
        ASSERT_EQ(gluProject(p.x, p.y, p.z, model, proj, vp, &x, &y, &z), GL_TRUE);
        // window y grows upwards; the stretch of the corners' range is at most one pixel
        EXPECT_NEAR(x, local.x, 1.0) << p.x;
        EXPECT_NEAR(H - y, local.y, 1.0) << p.y;
    }
    ASSERT_EQ(begin(2, 3), 0);
}

TEST_F(Draw, StyledLinesGoToTheHostWithTheirFirst200Points) {
    ASSERT_EQ(begin(1, 3), 0);
    t->setSymbology(win, 0, 1, 2, 0);
    EXPECT_EQ(gViews[0].styledMode, 2);
    std::vector<double> pts;
    for (int i = 0; i < 250; ++i) {
        // The first 200 points run from x = 10 to 10 + 199 x 0.2 = 49.8, the other 50 sit at x =
        // 60. The right edge of the logged rectangle thus tells whether the line was cut at 200
        // points.
        DPoint3d p = designAt(i < 200 ? 10 + i * 0.2 : 60, 20);
        pts.insert(pts.end(), {p.x, p.y, p.z});
    }
    qhWindow_drawLogClear();
    t->drawLineString(win, pts.data(), 250, 8);
    ASSERT_GE(qhWindow_drawLogCount(), 1);
    const char *fn = nullptr;
    void *w = nullptr;
    KelRect r{};
    // The last log entry is the one of this call; its rectangle gives the extent of the points the
    // host received.
    qhWindow_drawLogGet(qhWindow_drawLogCount() - 1, &fn, &w, &r);
    EXPECT_STREQ(fn, "kelWindow_lineStringDraw");
    EXPECT_NEAR(r.x0, 10, 1);
    EXPECT_NEAR(r.x1, 50, 1);  // the 200th point, not the 250th
    EXPECT_NEAR(r.y0, 20, 1);
    ASSERT_EQ(begin(2, 3), 0);
}

// OpenGL accepts a spot exponent from 0 to 128 and a cutoff from 0 to 90 degrees, or 180; other
// values raise an error and leave the light as it was.
TEST(Lights, ConeExponentAndCutoffStayInRange) {
    struct Case {
        double sumDegrees, coneDegrees, exponent, cutoff;
    } cases[] = {
        {120, 30, 1, 30},   // cos 60 = 1/2
        {0, 0, 128, 0},     // a point-sharp cone
        {190, 100, 0, 90},  // cutoff above 90 is clamped
        {200, 60, 0, 60},   // beyond: cosine negative
        {10, 5, 128, 5},    // exponent above 128 is clamped
    };
    for (const Case &c : cases) {
        double e, cut;
        const double cone = c.coneDegrees * M_PI / 180;
        // The first argument is what is left of the sum after the cone angle, so the function's
        // two angles add up to the table's sum. In the last case the cosine of half the sum, 5
        // degrees, would need an exponent of about 182 to fall to 1/2, hence the limit of 128.
        gla::coneParameters(c.sumDegrees * M_PI / 180 - cone, cone, e, cut);
        EXPECT_NEAR(e, c.exponent, 1e-9) << c.sumDegrees;
        EXPECT_NEAR(cut, c.cutoff, 1e-9) << c.sumDegrees;
    }
}

TEST(Textures, SidesRoundUpToPowersOfTwoWithinTheMaximum) {
    struct Case {
        int32_t side, max, want;
    } cases[] = {{100, 16384, 128}, {64, 16384, 64}, {60, 16384, 64}, {1, 16384, 1},
                 {20000, 16384, 16384}, {5000, 3000, 2048}, {0, 16384, 0}};
    // The maximum need not be a power of two: 5000 with a maximum of 3000 gives 2048, the largest
    // power that fits. An empty side stays 0.
    for (const Case &c : cases) EXPECT_EQ(gla::textureSide(c.side, c.max), c.want) << c.side;
}

TEST(Textures, MatrixFromSizesUnitsAndAngle) {
    tcbP->unitFactor1 = 10;
    tcbP->unitFactor2 = 100;
    struct Case {
        int32_t mapping, units;
        double angle, su, sv, ou, ov;
        uint32_t flags;
        // Elements in column order: the first two columns hold the scale and turn, 8 and 9 the
        // offset. Size 2 x 4 gives 1/2 and -1/4, with v turned over unless flag bit 7 is set. In
        // mapping 1 the unit factor joins in: size 1 x factor 100 gives 0.01.
        double m0, m1, m4, m5, m8, m9;
    } cases[] = {
        {0, 0, 0, 2, 4, 0.25, 0.5, 0, 0.5, 0, 0, -0.25, 0.25, 0.5},
        {0, 1, 90, 2, 4, 0, 0, 0, 0, 1, 1, 0, 0, 0},
        {0, 0, 0, 2, 4, 0, 0, 1u << 7, 0.5, 0, 0, 0.25, 0, 0},
        {1, 2, 0, 1, 1, 1, 0, 0, 0.01, 0, 0, -0.01, -1, 1},
        {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1},  // zero sizes count as 1
    };
    for (const Case &c : cases) {
        MaterialInfo m{};
        m.mappingMode = c.mapping;
        m.unitsMode = c.units;
        m.patternAngle = c.angle;
        m.patternSize[0] = c.su;
        m.patternSize[1] = c.sv;
        m.patternOffset[0] = c.ou;
        m.patternOffset[1] = c.ov;
        m.flags = c.flags;
        double out[16];
        // Starts at neither 0 nor 1, so the check below also shows that the function sets it for
        // each mapping.
        int32_t vc = -1;
        gla::textureMatrix(&m, out, vc);
        EXPECT_EQ(vc, c.mapping == 1);
        const double want[6] = {c.m0, c.m1, c.m4, c.m5, c.m8, c.m9};
        const int idx[6] = {0, 1, 4, 5, 8, 9};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(out[idx[k]], want[k], 1e-12) << "element " << idx[k];
        EXPECT_EQ(out[10], 1);
        EXPECT_EQ(out[15], 1);
        EXPECT_EQ(out[12], 0);  // offsets stay out of the s and t rows
    }
    // a zero unit factor scales like a zero size
    tcbP->unitFactor1 = 0;
    MaterialInfo m{};
    m.mappingMode = 1;
    m.patternSize[0] = m.patternSize[1] = 5;
    double out[16];
    int32_t vc;
    gla::textureMatrix(&m, out, vc);
    EXPECT_EQ(out[0], 1);
    EXPECT_TRUE(std::isfinite(out[8]));
    // There is no fixture here to reset the host's data, so the factors are put back by hand for
    // the tests that follow.
    tcbP->unitFactor1 = tcbP->unitFactor2 = 1;
}

class Texture : public Draw {
protected:
    std::string dir;
    void SetUp() override {
        Draw::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/glaccel_texXXXXXX";
        // mkdtemp writes the chosen name into its argument, which is why tmpl is a writable array
        // and not a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        tcbP->viewFlags[0] |= KEL_VIEW_PATTERNS_SHOWN;
    }
    void TearDown() override {
        // The name stays empty when SetUp stopped before making the directory, and then there is
        // nothing to remove.
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
        Draw::TearDown();
    }
    // Returns the file's path, or an empty string if the command fails, which the tests take as a
    // reason to skip. The arguments go through the shell, so they may carry quotes of their own.
    std::string convert(const std::string &args, const std::string &name) {
        std::string path = dir + "/" + name;
        std::string cmd = "convert " + args + " " + path + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return "";
        return path;
    }
    MaterialInfo pattern(const std::string &path) {
        MaterialInfo m{};
        // At most the field's size is copied. A shorter name ends in the zeros of m{}, one that
        // fills the field has no terminator.
        std::memcpy(m.patternMap, path.data(), std::min(path.size(), sizeof m.patternMap));
        m.patternSize[0] = m.patternSize[1] = 1;
        return m;
    }
    // Asks for level 0 of the texture bound at the moment, so it has to follow the setMaterial
    // whose texture is meant.
    GLint textureSize(GLenum which) {
        GLint v = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, which, &v);
        return v;
    }
};

TEST_F(Texture, A100By60RedImageBecomesA128By64RedTexture) {
    const std::string tif = convert("-size 100x60 xc:red -depth 8", "tex.tif");
    if (tif.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    ASSERT_EQ(begin(1, 6), 0);
    MaterialInfo m = pattern(tif);
    t->setMaterial(win, &m);
    EXPECT_EQ(textureSize(GL_TEXTURE_WIDTH), 128);
    EXPECT_EQ(textureSize(GL_TEXTURE_HEIGHT), 64);
    std::vector<uint8_t> tex(128 * 64 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex.data());
    // The texel in row 32, column 64, the middle of the texture, at four bytes a texel.
    EXPECT_EQ(tex[4 * (32 * 128 + 64)], 255);
    EXPECT_EQ(tex[4 * (32 * 128 + 64) + 1], 0);
    std::vector<double> uv = {0, 0, 1, 0, 0, 1, 1, 1};
    auto q = quad(8, 8, 56, 40);
    std::vector<DPoint3d> n(4, DPoint3d{0, 0, 1});
    t->drawTriangleStrip(win, q.data(), n.data(), uv.data(), 4);
    ASSERT_EQ(begin(2, 6), 0);
    // The material's base colour is black, so the red must come from the texture.
    EXPECT_TRUE(near(at(pixels(), 30, 20), Rgba{255, 0, 0, 255})) << at(pixels(), 30, 20);
    EXPECT_EQ(gViews[0].patterns->width, 128);
}

TEST_F(Texture, KeyColourAndBoundedNamesLoadOnce) {
    // the name fills the whole field without a terminator
    const std::string base = "key.tif";
    // The padding makes the full path 132 characters: directory, slash, the run of k and key.tif.
    // convert() puts the directory in front again, so only the part after the slash is handed to
    // it.
    std::string name = dir + "/" + std::string(132 - dir.size() - 1 - base.size(), 'k') + base;
    ASSERT_EQ(name.size(), 132u);
    if (convert("-size 4x4 xc:blue -fill white -draw 'point 1,1' -depth 8", name.substr(dir.size() + 1)).empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ASSERT_EQ(begin(1, 6), 0);
    MaterialInfo m = pattern(name);
    m.flags = 1u << 1;  // the top-left colour is transparent when the file names none
    t->setMaterial(win, &m);
    t->setMaterial(win, &m);
    ASSERT_NE(gViews[0].patterns, nullptr);
    EXPECT_EQ(gViews[0].patterns->next, nullptr);  // found again, not reloaded
    // The stored copy must end after 132 characters although the field it came from has no
    // terminator.
    EXPECT_EQ(std::string(gViews[0].patterns->name), name);
    std::vector<uint8_t> tex(4 * 4 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex.data());
    EXPECT_EQ(tex[3], 0);                 // blue: the key
    // Row 1, column 1, alpha byte. A 4 x 4 image already has power-of-two sides, so its texels
    // match the file's pixels one to one.
    EXPECT_EQ(tex[4 * (1 * 4 + 1) + 3], 255);  // the white pixel stays
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    // a missing map is reported each time it is used and nothing is bound
    MaterialInfo missing = pattern(dir + "/none.tif");
    qhLog_clear();
    t->setMaterial(win, &missing);
    EXPECT_TRUE(logged("Pattern map"));
    // The failed load must leave the list as it was, with the one entry from before.
    EXPECT_EQ(gViews[0].patterns->next, nullptr);
    ASSERT_EQ(begin(2, 6), 0);
}

TEST_F(Texture, ANewTextureAbandonsTheRecording) {
    const std::string tif = convert("-size 8x8 xc:green -depth 8", "green.tif");
    if (tif.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    qlOpenGLOptions.views[0].cacheEnabled = 1;
    MaterialInfo m = pattern(tif);
    // The first cycle has to load the image while the update is being recorded, which drops the
    // recording. The second finds the texture in the view's list, so the same drawing can be kept.
    cycle([&] { t->setMaterial(win, &m); }, 6);
    EXPECT_EQ(gViews[0].cacheState, kCacheNone);
    cycle([&] { t->setMaterial(win, &m); }, 6);  // known now: the update is recorded
    EXPECT_EQ(gViews[0].cacheState, kCacheValid);
}

}  // namespace
}  // namespace glt

// The renderer against Mesa's software renderer, each driver (llvmpipe,
// softpipe) in its own test process: matrices, patch and sphere points
// (evaluators and GLU in feedback mode), span coverage and Gouraud colours,
// and lit scenes under orthographic projection.
#ifdef RENDERER_HAVE_OSMESA
#include "mesa_fixture.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <functional>

using namespace rtest;

namespace {

// Gives the same input to the renderer and to a GL context of the same size and compares what
// comes out: matrices directly, patch and sphere points from a recording against GL's feedback
// buffer, and triangles by reading both pictures. The triangle tests pass vertices through
// buildSetup and send the resulting words, or draw through the table, and then count differing
// pixels against small limits. The GL context outlives each test, so a test has to undo GL state
// that Mesa::reset does not cover.
constexpr const char *kDrivers[] = {"llvmpipe", "softpipe"};

// GL returns the 16 values column by column, so element (row r, column c) is at c * 4 + r; the
// comparisons rely on the renderer using the same order.
std::vector<float> glMatrix(GLenum which) {
    std::vector<float> m(16);
    glGetFloatv(which, m.data());
    return m;
}

// The tolerance is relative for elements above 1 and absolute below: with rel 1e-6 an element of 5
// may be off by 5e-6, one of 0.1 by 1e-6. Near-zero elements therefore don't need an exact match.
void expectMatrix(const float *ours, const std::vector<float> &gl, double rel, const std::string &what) {
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(ours[k], gl[k], rel * std::max(1.0, std::fabs(static_cast<double>(gl[k])))) << what << " [" << k << "]";
}

// Records of a pipe-to-pixel recording file: (opcode, words).
std::vector<std::pair<uint16_t, std::vector<uint32_t>>> recording(const std::string &path) {
    std::vector<uint8_t> b = readFile(path);
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> out;
    // Little-endian. The top byte is widened to unsigned before its shift, since shifting it by 24
    // as an int could run into the sign bit.
    auto word = [&](size_t i) { return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24; };
    // A record is a header word, opcode in the high half and word count in the low half, followed
    // by that many words: 0x00C80003 is opcode 0x0C8 with three. The body advances i. Fewer than
    // four bytes at the end are ignored, and a record cut short by the end of the file keeps the
    // words it has, so callers check the size before indexing.
    for (size_t i = 0; i + 4 <= b.size();) {
        uint32_t h = word(i);
        i += 4;
        uint32_t n = h & 0xFFFF;
        std::vector<uint32_t> w;
        for (uint32_t k = 0; k < n && i + 4 <= b.size(); ++k, i += 4) w.push_back(word(i));
        out.emplace_back(static_cast<uint16_t>(h >> 16), w);
    }
    return out;
}

struct P3 {
    double x, y, z;
};

// Points of a feedback buffer (window coordinates) in NDC.
std::vector<P3> feedbackPoints(const std::vector<GLfloat> &buf, GLint n, int32_t w, int32_t h) {
    std::vector<P3> out;
    // Each point takes four floats, the token and then x, y, z. Any other token ends the scan, as
    // its length is not known here. A negative n, which GL returns when the feedback buffer
    // overflows, gives no points, so the size comparison that follows fails.
    for (GLint i = 0; i < n;) {
        GLfloat token = buf[static_cast<size_t>(i++)];
        if (token == GL_POINT_TOKEN) {
            // Window x runs over 0..w and depth over 0..1, so both are stretched to -1..1: with w
            // = 32, x = 24 becomes 0.5.
            out.push_back({2.0 * buf[i] / w - 1, 2.0 * buf[i + 1] / h - 1, 2.0 * buf[i + 2] - 1});
            i += 3;
        } else {
            break;
        }
    }
    return out;
}

// Keeps the first of each group of points closer than 1e-5 on every axis. That is a tenth of the
// tolerance used for matching, so points that differ visibly to the comparison are not merged.
std::vector<P3> unique(std::vector<P3> v) {
    std::vector<P3> out;
    for (const P3 &p : v) {
        bool seen = false;
        for (const P3 &q : out)
            if (std::fabs(p.x - q.x) < 1e-5 && std::fabs(p.y - q.y) < 1e-5 && std::fabs(p.z - q.z) < 1e-5) seen = true;
        if (!seen) out.push_back(p);
    }
    return out;
}

// Order does not matter: after the sizes agree, each point of a looks for its nearest point in b,
// by the largest difference on one axis. The ASSERT leaves only this helper, and the calling test
// goes on.
void expectSameSets(const std::vector<P3> &a, const std::vector<P3> &b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (const P3 &p : a) {
        double best = 1e9;
        for (const P3 &q : b) best = std::min(best, std::max({std::fabs(p.x - q.x), std::fabs(p.y - q.y), std::fabs(p.z - q.z)}));
        EXPECT_LE(best, tol) << p.x << " " << p.y << " " << p.z;
    }
}

// Collects the points of a draw from both sides in the same -1..1 space, so that the tests can
// compare them without knowing either side's screen mapping.
class MesaRef : public MesaTest {
protected:
    // Our grid points: restarts the nodes with a pipe recording and draws.
    std::vector<P3> ourPoints(const std::function<void()> &draw) {
        std::string file = tmp.file("pipe.d");
        // Both variables have to be set before ARTinit. The recording variable is removed before
        // the second ARTinit below, so the nodes that TearDown finds are not set to record into
        // this file.
        setenv("PPM_FEEDBACK", ("pipe:" + file).c_str(), 1);
        setenv("PPM_SCREEN_SIZE", (std::to_string(W) + " " + std::to_string(H)).c_str(), 1);
        EXPECT_EQ(table().ARTinit(nullptr), 0);
        unsetenv("PPM_SCREEN_SIZE");
        // Near 1 and far -1 give a z scale of -2 / (-1 - 1) = 1; the usual order would negate z.
        table().ortho(-1, 1, -1, 1, 1, -1);  // the identity
        table().set_surface_mode(1);
        draw();
        table().exit();
        unsetenv("PPM_FEEDBACK");
        // The renderer puts -1..1 on 0..W-1, pixel index to pixel index, where GL's viewport here
        // spans the full 0..W. Each side is undone with its own scale, so the results are
        // comparable.
        const float sx = (W - 1) / 2.f, sy = (H - 1) / 2.f;
        std::vector<P3> out;
        // The first three words are the screen x, y and z as floats. y is flipped back to point
        // up, and z runs from -1 to 0 on the screen: -0.5 becomes 0, and 0 becomes 1.
        for (const auto &[op, w] : recording(file))
            if (op == 0x0C8 && w.size() >= 3)
                out.push_back({(f(w[0]) - sx) / sx, (sy - f(w[1])) / sy, (f(w[2]) + 0.5) / 0.5});
        EXPECT_EQ(table().ARTinit(nullptr), 0);  // for TearDown
        return out;
    }
    // Draws with whatever matrices are current; after SetUp they are the identity, so the points
    // come back in the coordinates they were given in.
    std::vector<P3> glPoints(const std::function<void()> &draw) {
        std::vector<GLfloat> buf(1 << 16);
        glViewport(0, 0, W, H);
        // The buffer must be named before feedback mode is entered. 65536 floats hold 16384 points
        // of four floats each, far more than these tests draw.
        glFeedbackBuffer(static_cast<GLsizei>(buf.size()), GL_3D, buf.data());
        glRenderMode(GL_FEEDBACK);
        draw();
        // Leaving feedback mode is what returns the number of floats written.
        GLint n = glRenderMode(GL_RENDER);
        return feedbackPoints(buf, n, W, H);
    }
};

TEST_P(MesaRef, MatricesEqualMesas) {
    struct Step {
        const char *what;
        std::function<void()> ours, gl;
    };
    // The third pair looks straight down the z axis, from (0, 0, 5) to the origin, so no rotation
    // is left in the view.
    const float from[4][3] = {{1, 2, 3}, {-4, 1, 0.5f}, {0, 0, 5}, {2, -3, -1}};
    const float to[4][3] = {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0.5f, 0.5f, 2}};
    // The steps build on each other: neither side reloads the identity between them, so the order
    // of multiplication is checked along with each matrix. An error in one step also shows in
    // those after it.
    std::vector<Step> view = {
        {"translate", [] { table().translate(1, -2, 3); }, [] { glTranslatef(1, -2, 3); }},
        {"rotate_x", [] { table().rotate_x(30); }, [] { glRotatef(30, 1, 0, 0); }},
        {"rotate_y", [] { table().rotate_y(-45); }, [] { glRotatef(-45, 0, 1, 0); }},
        {"rotate_z", [] { table().rotate_z(100); }, [] { glRotatef(100, 0, 0, 1); }},
        {"scale", [] { table().scale(2, 3, 0.25f); }, [] { glScalef(2, 3, 0.25f); }},
        {"translate_y", [] { table().translate_y(4); }, [] { glTranslatef(0, 4, 0); }},
        {"rotate_about_axis",
         [] { table().rotate_about_axis(1, 0, 2, 1, 1, 0, 30); },
         [] {
             // GL applies the last call to a vertex first: move the point (1, 0, 2) to the origin,
             // turn about (1, 1, 0), move back.
             glTranslatef(1, 0, 2);
             glRotatef(30, 1, 1, 0);
             glTranslatef(-1, 0, -2);
         }},
    };
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    table().load_identity();
    float m[16];
    for (const Step &s : view) {
        s.ours();
        s.gl();
        table().get_transform(m);
        expectMatrix(m, glMatrix(GL_MODELVIEW_MATRIX), 1e-6, s.what);
    }
    for (int c = 0; c < 4; ++c) {
        table().look_at(from[c], to[c], 0);
        // Only GL is reset to the identity here. look_at has to replace the current view by
        // itself, without multiplying into the one left by the case before.
        glLoadIdentity();
        gluLookAt(from[c][0], from[c][1], from[c][2], to[c][0], to[c][1], to[c][2], 0, 1, 0);
        table().get_transform(m);
        std::vector<float> g = glMatrix(GL_MODELVIEW_MATRIX);
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], g[k], 5e-7 * std::max(1.f, std::fabs(g[k]))) << "look_at " << c << " [" << k << "]";
    }
    table().polar_view(5, 30, 60, 10);
    glLoadIdentity();
    // Read from the bottom for a vertex: turn by -30 about z, tilt by -60 about x, twist by -10
    // about z, then push back by 5. The call's arguments 5, 30, 60, 10 appear from top to bottom
    // as distance, last, middle and first turn.
    glTranslatef(0, 0, -5);
    glRotatef(-10, 0, 0, 1);
    glRotatef(-60, 1, 0, 0);
    glRotatef(-30, 0, 0, 1);
    table().get_transform(m);
    expectMatrix(m, glMatrix(GL_MODELVIEW_MATRIX), 1e-6, "polar_view");

    std::vector<Step> projection = {
        {"perspective", [] { table().perspective(60, 1.5f, 0.5f, 20); }, [] { gluPerspective(60, 1.5, 0.5, 20); }},
        {"frustum", [] { table().frustum(-1, 2, -0.5f, 1, 1, 9); }, [] { glFrustum(-1, 2, -0.5, 1, 1, 9); }},
        {"ortho", [] { table().ortho(-3, 2, -1, 4, -2, 7); }, [] { glOrtho(-3, 2, -1, 4, -2, 7); }},
        {"ortho2", [] { table().ortho2(0, 31, 0, 23); }, [] { gluOrtho2D(0, 31, 0, 23); }},
    };
    // The view stays the one polar_view left, a matrix with rotation and translation, so a
    // composite multiplied in the wrong order would not pass.
    for (const Step &s : projection) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        s.ours();
        s.gl();
        table().get_project(m);
        std::vector<float> p = glMatrix(GL_PROJECTION_MATRIX);
        expectMatrix(m, p, 1e-6, s.what);
        // The composite is projection times view.
        std::vector<float> v = glMatrix(GL_MODELVIEW_MATRIX), pv(16);
        // Column-major product: element (r, c) is the sum over k of p[k * 4 + r] * v[c * 4 + k].
        // It is summed in double so that the reference adds little rounding of its own.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                double sum = 0;
                for (int k = 0; k < 4; ++k) sum += static_cast<double>(p[k * 4 + r]) * v[c * 4 + k];
                pv[c * 4 + r] = static_cast<float>(sum);
            }
        table().get_composite(m);
        expectMatrix(m, pv, 1e-6, std::string("composite after ") + s.what);
    }
    glMatrixMode(GL_MODELVIEW);
}

TEST_P(MesaRef, PatchPointsEqualTheEvaluators) {
    float g[3][16];
    for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 4; ++c) {
            // The three grids are not symmetric in b and c, so swapped directions would show. All
            // control points stay inside -1..1 (x from -0.8 to 0.85, y from -0.97 to 0.65), and a
            // Bezier patch stays within the hull of its control points, so GL clips no point away.
            g[0][b * 4 + c] = -0.8f + 0.5f * static_cast<float>(c) + 0.05f * static_cast<float>(b);
            g[1][b * 4 + c] = -0.7f + 0.45f * static_cast<float>(b) - 0.03f * static_cast<float>(c * c);
            g[2][b * 4 + c] = 0.3f * std::sin(static_cast<float>(b + 2 * c));
        }
    // The second, uneven resolution tells the two directions apart, which 4 by 4 cannot do by
    // count.
    for (auto [nu, nv] : {std::pair{4, 4}, {7, 5}}) {
        std::vector<P3> ours = ourPoints([&] {
            table().set_patch_resolution(nu, nv);
            table().draw_patch(g[0], g[1], g[2]);
        });
        GLfloat ctrl[48];
        // Interleaves the three grids into xyz triples: c steps by 3 floats and b by 12, the u and
        // v strides given to glMap2f. Control point b = 1, c = 2 starts at float 18.
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c)
                for (int a = 0; a < 3; ++a) ctrl[c * 3 + b * 12 + a] = g[a][b * 4 + c];
        std::vector<P3> theirs = glPoints([&] {
            glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4, ctrl);
            glEnable(GL_MAP2_VERTEX_3);
            // Resolutions count points, GL's grid counts intervals: 7 by 5 points are a grid of 6
            // by 4, with indices 0..6 and 0..4.
            glMapGrid2f(nu - 1, 0, 1, nv - 1, 0, 1);
            glEvalMesh2(GL_POINT, 0, nu - 1, 0, nv - 1);
        });
        EXPECT_EQ(ours.size(), static_cast<size_t>(nu * nv));
        expectSameSets(ours, theirs, 1e-4);
    }
}

TEST_P(MesaRef, SpherePointsEqualGLU) {
    for (auto [nu, nv] : {std::pair{8, 5}, {12, 9}}) {
        std::vector<P3> ours = ourPoints([&] {
            table().set_sphere_resolution(nu, nv);
            table().draw_sphere();
        });
        std::vector<P3> theirs = glPoints([&] {
            GLUquadric *q = gluNewQuadric();
            gluQuadricDrawStyle(q, GLU_POINT);
            // nv rings of latitude, poles included, make nv - 1 stacks.
            gluSphere(q, 1, nu, nv - 1);
            gluDeleteQuadric(q);
        });
        // Two poles plus nv - 2 rings of nu points: 8 and 5 give 2 + 8 * 3 = 26. The raw count is
        // checked before duplicates are dropped, so a repeated pole on our side is caught here.
        EXPECT_EQ(ours.size(), static_cast<size_t>(2 + nu * (nv - 2)));
        // Both lists are reduced to distinct points first, as a pole emitted once per slice would
        // otherwise make the sizes differ.
        expectSameSets(unique(ours), unique(theirs), 1e-4);
    }
}

TEST_P(MesaRef, GouraudSpansMatch) {
    struct Vtx {
        float x, y, r, g, b;
    };
    // The vertices go around in both directions and lie off, on halves of and on whole pixel
    // positions. No corner is black, because a zero pixel counts as uncovered below.
    const Vtx tris[][3] = {
        {{1.3f, 2.2f, 1, 0, 0}, {30.6f, 9.7f, 0, 1, 0}, {8.1f, 22.9f, 0, 0, 1}},
        {{29.f, 1.f, 0.2f, 0.4f, 0.9f}, {2.5f, 12.25f, 1, 1, 1}, {20.75f, 23.f, 0, 0.5f, 0}},
        {{0.f, 0.f, 1, 1, 0}, {32.f, 0.f, 0, 1, 1}, {0.f, 24.f, 1, 0, 1}},
    };
    for (const auto &t : tris) {
        Mesa::reset();
        Mesa::screenSpace();
        glBegin(GL_TRIANGLES);
        for (const Vtx &p : t) {
            glColor3f(p.r, p.g, p.b);
            glVertex2f(p.x, p.y);
        }
        glEnd();
        std::vector<uint32_t> ref = Mesa::picture();
        clear(0);
        float v[3][5];
        for (int i = 0; i < 3; ++i) {
            v[i][0] = t[i].x, v[i][1] = t[i].y;
            // Setup takes colours on the 0..255 scale, GL on 0..1.
            v[i][2] = 255 * t[i].r, v[i][3] = 255 * t[i].g, v[i][4] = 255 * t[i].b;
        }
        uint32_t words[19];
        // Ten words describe the edges, and each interpolated parameter adds three: 10 + 3 * 3 =
        // 19 for r, g and b.
        ASSERT_EQ(ppn::buildSetup(v[0], v[1], v[2], 3, words), 19u);
        send(0x0134, std::vector<uint32_t>(words, words + 19));
        int edge = 0, colourOff = 0, covered = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                uint32_t a = px(x, y) & 0xFFFFFF, b = ref[static_cast<size_t>(y) * W + x];
                // Covered on one side only. Such pixels have no second colour to compare, so they
                // are counted apart, and up to three are accepted per triangle.
                if ((a != 0) != (b != 0)) {
                    ++edge;
                    continue;
                }
                if (!a) continue;
                ++covered;
                for (int s = 0; s < 24; s += 8)
                    if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > 2) ++colourOff;
            }
        // Guards against both pictures being empty, which would pass the other checks.
        EXPECT_GT(covered, 100);
        EXPECT_LE(edge, 3);
        EXPECT_EQ(colourOff, 0);
        expectViewMatches();
    }
}

// Lit triangles under orthographic projection: GL's fixed-function lights
// and ours give the same colours inside (directional with a highlight,
// attenuated point, positional and equal-angle cone lights); drawing our
// snapped screen triangles, GL covers the same pixels except exact ties and
// finds the same depth.
struct SceneLight {
    const char *what;
    int32_t kind;
    // As the cases below fill it: position in 0..2, direction in 3..5, colour in 6..8 and the cone
    // or exponent values in 9 and 10. The direction points from the scene back towards the light,
    // opposite to GL's spot direction.
    float rec[12];
    float specular, exponent;
    std::function<void()> gl;
};

TEST_P(MesaRef, LitSceneMatches) {
    // Six floats in a row without padding: polygon6 is given the address of the first x and reads
    // all three vertices from there.
    struct V6 {
        float x, y, z, nx, ny, nz;
    };
    const V6 scene[][3] = {
        {{-0.9f, -0.8f, 0.2f, 0, 0, 1}, {0.7f, -0.6f, -0.1f, 0.3f, 0, 0.95f}, {-0.2f, 0.85f, 0.4f, -0.2f, 0.5f, 0.84f}},
        {{0.1f, -0.95f, -0.5f, 0.6f, 0.1f, 0.8f}, {0.95f, 0.3f, 0.6f, 0, 0.7f, 0.7f}, {-0.6f, 0.4f, -0.3f, 0, 0, 1}},
    };
    const float ka[3] = {0.2f, 0.1f, 0.3f}, amb[3] = {0.5f, 0.5f, 0.5f}, kd[3] = {0.9f, 0.7f, 1};
    // The light itself gives no ambient term, which leaves the model's ambient colour as the only
    // one, like the single set_ambient on our side.
    const GLfloat zero[4] = {0, 0, 0, 1};
    // GL transforms a light position by the modelview matrix current at this call, so it must be
    // the identity here. A fourth component of 0 makes the position a direction.
    auto glLight = [](std::array<GLfloat, 4> pos, std::array<GLfloat, 4> colour) {
        glLightfv(GL_LIGHT0, GL_POSITION, pos.data());
        glLightfv(GL_LIGHT0, GL_DIFFUSE, colour.data());
        glLightfv(GL_LIGHT0, GL_SPECULAR, colour.data());
    };
    const SceneLight lights[] = {
        {"directional", 1, {0, 0, 0, 0.3f, 0.4f, 0.8660254f, 1, 0.8f, 0.6f, 0, 0, 1}, 0.5f, 4,
         [&] { glLight({0.3f, 0.4f, 0.8660254f, 0}, {1, 0.8f, 0.6f, 1}); }},
        {"point", 2, {0.5f, 0.5f, 3, 0, 0, 0, 1, 1, 0.7f, 0, 0, 1}, 0, 0,
         [&] {
             glLight({0.5f, 0.5f, 3, 1}, {1, 1, 0.7f, 1});
             glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1);
             // With the constant term 1 this makes the falloff 1 / (1 + d): a vertex 3 away gets a
             // quarter of the light.
             glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 1);
         }},
        {"positional", 3, {0.2f, -0.3f, 2, -0.1f, 0.15f, 1, 0.9f, 1, 1, 3, 0, 1}, 0, 0,
         [&] {
             glLight({0.2f, -0.3f, 2, 1}, {0.9f, 1, 1, 1});
             const GLfloat dir[3] = {0.1f, -0.15f, -1};
             glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, dir);
             // A cutoff of 90 lights the whole half space in front of the light, leaving the
             // falloff to the cosine raised to the exponent 3.
             glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 90);
             glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 3);
             glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 1);
         }},
        {"cone", 5, {0, 0, 2.5f, 0, 0, 1, 1, 1, 1, 40, 40, 1}, 0, 0,
         [&] {
             glLight({0, 0, 2.5f, 1}, {1, 1, 1, 1});
             const GLfloat dir[3] = {0, 0, -1};
             glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, dir);
             // GL measures the cutoff from the axis, so 20 here stands against the full opening of
             // 40 in the record.
             glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 20);
             glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 0);
             glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 1);
         }},
    };
    std::string file = tmp.file("scene.d");
    for (const SceneLight &light : lights) {
        // Each light restarts the nodes on the same recording path. The coverage part after the
        // loop expects just two triangles in that file, those of the last light.
        setenv("PPM_FEEDBACK", ("pipe:" + file).c_str(), 1);
        setenv("PPM_SCREEN_SIZE", (std::to_string(W) + " " + std::to_string(H)).c_str(), 1);
        ASSERT_EQ(table().ARTinit(nullptr), 0);
        unsetenv("PPM_SCREEN_SIZE");
        unsetenv("PPM_FEEDBACK");
        table().ortho(-1.2f, 1.2f, -1, 1, -2, 2);
        table().set_render_flags(6);
        table().set_depth_range(0, 1);
        table().set_color(0, 0, 0);
        table().clear_all();
        const float ks = light.specular;
        // Ambient, diffuse and specular colours, then the highlight exponent, in the same values
        // as GL's materials below.
        const float mat[13] = {ka[0], ka[1], ka[2], kd[0], kd[1], kd[2], ks, ks, ks, light.exponent, 0, 0, 0};
        table().set_material(mat);
        table().set_ambient(amb[0], amb[1], amb[2]);
        table().ARTput_light_source(light.kind, 0, light.rec);
        table().switch_light(light.kind, 0, 1);
        table().set_shading(2);
        for (const auto &t : scene) table().polygon6(3, &t[0].x);
        // Mesa: the same scene in model space.
        Mesa::reset();
        // Puts -1..1 on W - 1 by H - 1 pixels starting at the top left, as the renderer does. The
        // offset of 1 is needed because GL counts rows from the bottom.
        glViewport(0, 1, W - 1, H - 1);
        glMatrixMode(GL_PROJECTION);
        glOrtho(-1.2, 1.2, -1, 1, -2, 2);
        glMatrixMode(GL_MODELVIEW);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        // Mesa::reset leaves the light's parameters alone, so the previous case's attenuation and
        // cone would carry over. These defaults come first, and light.gl() then overrides what its
        // case needs.
        glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1);
        glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 0);
        glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180);
        glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 0);
        light.gl();
        const GLfloat glAmb[4] = {amb[0], amb[1], amb[2], 1}, glKa[4] = {ka[0], ka[1], ka[2], 1},
                      glKd[4] = {kd[0], kd[1], kd[2], 1}, glKs[4] = {ks, ks, ks, 1};
        glLightfv(GL_LIGHT0, GL_AMBIENT, zero);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, glAmb);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, glKa);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, glKd);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, glKs);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, light.exponent);
        glBegin(GL_TRIANGLES);
        for (const auto &t : scene)
            for (const V6 &v : t) {
                glNormal3f(v.nx, v.ny, v.nz);
                glVertex3f(v.x, v.y, v.z);
            }
        glEnd();
        std::vector<uint32_t> ref = Mesa::picture();
        auto ours = [&](int32_t x, int32_t y) { return px(x, y) & 0xFFFFFF; };
        // True when the pixel and its eight neighbours are lit in both pictures. Pixels at the
        // outline or the screen's border are left out, so a difference in coverage can't count as
        // one in colour.
        auto interior = [&](int32_t x, int32_t y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int32_t xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= W || yy >= H) return false;
                    if (!ours(xx, yy) || !ref[static_cast<size_t>(yy) * W + xx]) return false;
                }
            return true;
        };
        int inner = 0, colourOff = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                if (!interior(x, y)) continue;
                ++inner;
                uint32_t a = ours(x, y), b = ref[static_cast<size_t>(y) * W + x];
                // The counter only rises when a channel is off by more than 2, so the first three
                // differences are printed and the rest still counted.
                for (int s = 0; s < 24; s += 8)
                    if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > 2 && colourOff++ < 3)
                        ADD_FAILURE() << light.what << " at " << x << "," << y << std::hex << ": " << a << " vs " << b;
            }
        EXPECT_GT(inner, 100) << light.what;
        EXPECT_EQ(colourOff, 0) << light.what;
    }
    // Coverage and depth: GL draws our snapped screen triangles decoded from
    // the recording, with the depth of our depth plane at each vertex.
    std::vector<std::array<double, 6>> tris;
    std::vector<std::array<double, 3>> depths;
    for (const auto &[op, w] : recording(file)) {
        if (op != 0x134 || w.size() < 10) continue;
        double ax = f(w[0]), ay = f(w[3]), by = f(w[4]), cy = f(w[5]);
        // The long edge runs from a to c, and its slope is stored a second time in word 8, which
        // tells the side it lies on. The middle vertex's x is then taken from the other side's
        // start value, with 1 added back on the left.
        bool longRight = w[6] == w[8];
        double bx = longRight ? f(w[2]) : f(w[1]) + 1.0;
        double sac = longRight ? f(w[6]) : f(w[7]);
        double cx = ax + sac * (cy - ay);
        // The slope is a rounded float, so c lands slightly off the grid of 1/64 steps shifted by
        // 1/256. For example 10.504 gives (10.504 - 0.0039) * 64 = 672.006, rounds to 672 and
        // comes back as 10.50390625.
        cx = std::round((cx - 1.0 / 256) * 64) / 64 + 1.0 / 256;  // back onto the snapping grid
        tris.push_back({ax, ay, bx, by, cx, cy});
        // Words 10 to 12 are a plane: change per x, change per y and the value at the origin.
        // Evaluated at the three corners, it lets GL interpolate the same depths.
        auto z = [&](double x, double y) { return f(w[10]) * x + f(w[11]) * y + f(w[12]); };
        depths.push_back({z(ax, ay), z(bx, by), z(cx, cy)});
    }
    ASSERT_EQ(tris.size(), 2u);
    // Clears the colour only. The depth left by the last lit scene is still needed, as zAt is
    // compared with GL's depth further down.
    table().set_color(0, 0, 0);
    table().clear_color();
    table().set_render_flags(0);
    Mesa::reset();
    Mesa::screenSpace();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glColor3f(1, 1, 1);
    glBegin(GL_TRIANGLES);
    // screenSpace negates z, so z = 1 - 2d arrives at window depth d: for d = 0.25, z is 0.5, -0.5
    // after projection and 0.25 in the depth buffer.
    for (size_t k = 0; k < tris.size(); ++k)
        for (int i = 0; i < 3; ++i) glVertex3d(tris[k][2 * i], tris[k][2 * i + 1], 1 - 2 * depths[k][i]);
    glEnd();
    std::vector<uint32_t> cover = Mesa::picture();
    // Our coverage of the same triangles.
    for (const auto &t : tris) {
        float v[3][2] = {{static_cast<float>(t[0]), static_cast<float>(t[1])},
                         {static_cast<float>(t[2]), static_cast<float>(t[3])},
                         {static_cast<float>(t[4]), static_cast<float>(t[5])}};
        uint32_t words[10];
        table().set_color(1, 1, 1);
        if (ppn::buildSetup(v[0], v[1], v[2], 0, words)) send(0x0118, std::vector<uint32_t>(words, words + 10));
    }
    auto onEdge = [&](double px0, double py0) {
        for (const auto &t : tris)
            for (int i = 0; i < 3; ++i) {
                // The modulo closes the triangle, joining the third corner to the first. A cross
                // product of exactly 0 puts the pixel centre on the line through an edge, beyond
                // its ends too; only there may the two sides decide differently.
                double x0 = t[2 * i], y0 = t[2 * i + 1], x1 = t[(2 * i + 2) % 6], y1 = t[(2 * i + 3) % 6];
                if ((x1 - x0) * (py0 - y0) - (y1 - y0) * (px0 - x0) == 0) return true;
            }
        return false;
    };
    int differ = 0, depthOff = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            bool a = (px(x, y) & 0xFFFFFF) != 0, b = cover[static_cast<size_t>(y) * W + x] != 0;
            if (a != b && !onEdge(x + 0.5, y + 0.5)) ++differ;
            if (a && b && std::fabs(zAt(x, y) - Mesa::depth(x, y)) > 1e-5f && depthOff++ < 3)
                ADD_FAILURE() << "depth at " << x << "," << y << ": " << zAt(x, y) << " vs " << Mesa::depth(x, y);
        }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(depthOff, 0);
}

// Textured spans against GL's texturing: the same 16 x 12 texture, nearest
// and bilinear, blended with the span colour by a (GL: interpolate between
// texture and primary colour by the constant's alpha). GL's texel centres
// sit at +0.5; the texture matrix maps them onto ours.
TEST_P(MesaRef, TexturedSpansMatch) {
    constexpr int32_t TW = 16, TH = 12;
    std::vector<uint32_t> tex(TW * TH);
    uint32_t seed = 12345;
    for (uint32_t &t : tex) {
        // A fixed seed gives the same texels in each run. The low eight bits are dropped and the
        // top byte of the texel stays 0.
        seed = seed * 1103515245u + 12345u;
        t = (seed >> 8) & 0x00FFFFFFu;
    }
    {
        char head[80];
        // Nine fields of eight characters make the 72 header bytes copied below; the rest of the
        // buffer takes the terminator. The 16 and 12 repeat TW and TH and must change with them.
        std::snprintf(head, sizeof head, "%8u%8u%8u%8u%8u%8u%8u%8u%8u", 9642916u, 0u, 1u, 4u, 0u, 16u, 12u, 0u, 0u);
        std::string file(head, 72);
        // Lowest byte first, the order in which GL reads the same array as RGBA bytes on a
        // little-endian machine.
        for (uint32_t t : tex)
            for (int k = 0; k < 4; ++k) file += static_cast<char>((t >> (8 * k)) & 255u);
        std::string path = tmp.write("tex.img", file);
        int32_t w = 0, h = 0;
        ASSERT_EQ(table().NODEload_texture(path.c_str(), 0, 0, &w, &h), 1);
        ASSERT_EQ(table().define_mapping(1, 0, 0, TW, TH), 1);
        table().select_mapping(1);
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, TW, TH, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    struct Vtx {
        float x, y, r, g, b, u, v;
    };
    const Vtx tris[][3] = {
        // u and v stay inside 0..1 at every covered pixel centre: the
        // wrap rule and GL's clamp differ at the seam.
        {{0.5f, 0.5f, 1, 0, 0, 0.01f, 0.01f}, {31.5f, 1.5f, 0, 1, 0, 0.97f, 0.02f}, {2.5f, 23.5f, 0, 0, 1, 0.03f, 0.97f}},
        {{31.f, 2.f, 0.2f, 0.4f, 0.9f, 0.95f, 0.1f}, {30.f, 23.f, 1, 1, 1, 0.9f, 0.96f}, {1.f, 22.f, 0, 0.5f, 0, 0.05f, 0.95f}},
    };
    for (bool bilinear : {false, true})
        for (float a : {1.f, 0.6f})
            for (const auto &t : tris) {
                SCOPED_TRACE(::testing::Message() << "bilinear " << bilinear << " a " << a);
                Mesa::reset();
                Mesa::screenSpace();
                glEnable(GL_TEXTURE_2D);
                glBindTexture(GL_TEXTURE_2D, name);
                GLint filter = bilinear ? GL_LINEAR : GL_NEAREST;
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
                // GL_INTERPOLATE computes source 0 * a + source 1 * (1 - a): with a = 0.6 a texel
                // of 200 over a span colour of 100 gives 160. With a = 1 the texture alone
                // remains.
                glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
                glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
                glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
                glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_CONSTANT);
                glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
                const GLfloat env[4] = {0, 0, 0, a};
                glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
                glMatrixMode(GL_TEXTURE);
                glLoadIdentity();
                // The scale is applied first, then the shift: u = 0 goes to 0.5 / 16, the centre
                // of the first texel, and u = 1 to 15.5 / 16, the centre of the last.
                glTranslatef(0.5f / TW, 0.5f / TH, 0);
                glScalef((TW - 1.f) / TW, (TH - 1.f) / TH, 1);
                glMatrixMode(GL_MODELVIEW);
                glBegin(GL_TRIANGLES);
                for (const Vtx &p : t) {
                    glColor3f(p.r, p.g, p.b);
                    glTexCoord2f(p.u, p.v);
                    glVertex2f(p.x, p.y);
                }
                glEnd();
                // Mesa::reset touches neither the texture matrix nor the texture enable, so both
                // are put back here for later draws.
                glMatrixMode(GL_TEXTURE);
                glLoadIdentity();
                glMatrixMode(GL_MODELVIEW);
                glDisable(GL_TEXTURE_2D);
                std::vector<uint32_t> ref = Mesa::picture();
                clear(0);
                send(0x82D0, {bilinear ? 0x400u : 0x80u});
                table().set_texture_blend(a, 0);
                float v[3][8];
                for (int i = 0; i < 3; ++i) {
                    v[i][0] = t[i].x, v[i][1] = t[i].y;
                    v[i][2] = 255 * t[i].r, v[i][3] = 255 * t[i].g, v[i][4] = 255 * t[i].b;
                    v[i][5] = t[i].u, v[i][6] = t[i].v, v[i][7] = 1;
                }
                uint32_t words[28];
                // Six parameters, r, g, b, u, v and a constant 1, make 10 + 3 * 6 = 28 words.
                ASSERT_EQ(ppn::buildSetup(v[0], v[1], v[2], 6, words), 28u);
                send(0x0144, std::vector<uint32_t>(words, words + 28));
                int edge = 0, off = 0, covered = 0;
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x) {
                        uint32_t p = px(x, y) & 0xFFFFFF, q = ref[static_cast<size_t>(y) * W + x];
                        if ((p != 0) != (q != 0)) {
                            ++edge;
                            continue;
                        }
                        if (!p) continue;
                        ++covered;
                        for (int s = 0; s < 24; s += 8)
                            if (std::abs(static_cast<int>((p >> s) & 255) - static_cast<int>((q >> s) & 255)) > 1 &&
                                off++ < 5)
                                ADD_FAILURE() << x << "," << y << ": " << std::hex << p << " vs " << q;
                    }
                EXPECT_GT(covered, 100);
                EXPECT_LE(edge, 3);
                EXPECT_EQ(off, 0);
            }
    glDeleteTextures(1, &name);
}

// Linear fog against GL's: a plane running from eye distance 5 (left) to 25
// (right), fog from 10 to 20 (factors 0 and 1) in blue, unlit colour 0.8.
TEST_P(MesaRef, FogMatchesLinearFog) {
    Mesa::reset();
    glViewport(0, 0, W, H);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, W, H, 0, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 10);
    glFogf(GL_FOG_END, 20);
    const GLfloat fogColour[4] = {0, 0, 1, 1};
    glFogfv(GL_FOG_COLOR, fogColour);
    // Asks for fog per pixel; computed at the vertices, it would blend wrongly across a plane that
    // passes both fog limits.
    glHint(GL_FOG_HINT, GL_NICEST);
    glColor3f(0.8f, 0.8f, 0.8f);
    // Eye space looks down -z, so distances are negated. Halfway across, the distance is 15, the
    // fog factor (20 - 15) / 10 = 0.5, and red becomes 0.4.
    auto zOf = [](float x) { return -(5 + 20 * x / W); };
    glBegin(GL_QUADS);
    for (auto [x, y] : {std::pair<float, float>{0, 0}, {W, 0}, {W, H}, {0, H}}) glVertex3f(x, y, zOf(x));
    glEnd();
    // Not part of Mesa::reset, so fog would stay on for the next test in this process.
    glDisable(GL_FOG);
    std::vector<uint32_t> ref = Mesa::picture();

    table().set_render_flags(0);
    clear(0);
    auto fw32 = [](float f) { return std::bit_cast<uint32_t>(f); };
    std::vector<uint32_t> m(12, 0);
    for (int k = 0; k < 3; ++k) m[k] = fw32(0.8f);
    m[9] = fw32(1);
    pixelSend(0x25C, m);
    pixelSend(0x258, {fw32(1), fw32(1), fw32(1)});
    // The same fog as GL's: from 10 to 20, factors 0 and 1, then the blue colour.
    pixelSend(0x2D8, {fw32(10), fw32(20), fw32(0), fw32(1), fw32(0), fw32(0), fw32(1)});
    pixelSend(0x2D0, {0x4000});
    float v[4][9];
    const float corners[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    for (int i = 0; i < 4; ++i) {
        float x = corners[i][0], y = corners[i][1];
        // Screen x and y, then seven parameters. The eye position is among them, and its z carries
        // the distance the fog depends on.
        const float vals[9] = {x, y, 0, 0, 1, x, y, zOf(x), 1};
        std::copy(vals, vals + 9, v[i]);
    }
    uint32_t words[10 + 3 * 7];
    // The quad as two triangles sharing the diagonal from corner 0 to corner 2. With seven
    // parameters each takes 10 + 3 * 7 = 31 words.
    for (auto [a, b, c] : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        ASSERT_EQ(ppn::buildSetup(v[a], v[b], v[c], 7, words), 31u);
        pixelSend(0x150, std::vector<uint32_t>(words, words + 31));
    }
    int off = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // No pixel is skipped here: the quad fills the screen, so a gap along the diagonal
            // would count as a difference too.
            uint32_t p = px(x, y) & 0xFFFFFF, q = ref[static_cast<size_t>(y) * W + x];
            for (int s = 0; s < 24; s += 8)
                if (std::abs(static_cast<int>((p >> s) & 255) - static_cast<int>((q >> s) & 255)) > 1 && off++ < 5)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << p << " vs " << q;
        }
    EXPECT_EQ(off, 0);
    // Unfogged at the left, all fog at the right.
    EXPECT_EQ(px(0, 5) & 0xFFFFFF, rgb(204, 204, 204));
    EXPECT_EQ(px(W - 1, 5) & 0xFFFFFF, rgb(0, 0, 255));
}

// driverName puts the driver into the test's name, so a process can be started for one driver;
// instances for another driver skip in SetUp.
INSTANTIATE_TEST_SUITE_P(Drivers, MesaRef, ::testing::ValuesIn(kDrivers), driverName);

}  // namespace
#endif

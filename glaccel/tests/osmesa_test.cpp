// The lit, depth-tested scene of osmesa/scene.h through the accelerator and
// through a plain OSMesa program with the same state: equal coverage,
// colours within 1.
#include <cstdio>
#include <string>

#include "glaccel_fixture.h"
#include "osmesa/scene.h"

#ifdef GLACCEL_OSMESA_SCENE

namespace glt {
namespace {

// Draws the two quads through the accelerator's table, then runs the command in
// GLACCEL_OSMESA_SCENE as a child process and compares the two images pixel by pixel. The child
// gets the accelerator's own modelview matrix and viewport as arguments, so both sides project the
// same way, and it returns raw pixels on its standard output. The matrix therefore has to be read
// while the view is begun, before the second begin call ends the drawing.
class OsMesa : public GlView {};

TEST_F(OsMesa, LitSceneMatchesAPlainOsMesaProgram) {
    static_assert(scene::W == W && scene::H == H, "the fixture's window is the scene's");
    win->background = KelColorDescr{0, 0, 0, 0};
    qhScreen_setPalette(0, std::vector<uint8_t>(768, 0).data(), 256);  // black background
    tcbP->lightFlags = 1;
    for (int i = 0; i < 3; ++i) tcbP->ambient[i] = scene::kAmbient[i];
    tcbP->ambientIntensity = 1;
    LightSource light{};
    light.type = 1;
    light.on = 1;
    light.intensity = 1;
    for (int i = 0; i < 3; ++i) light.colour[i] = scene::kLightColour[i];
    light.direction = {scene::kLightDirection[0], scene::kLightDirection[1], scene::kLightDirection[2]};
    const UpdateRect whole = rect(0, 0, W - 1, H - 1);
    ASSERT_EQ(begin(1, 6, &light), 0);
    nativeUpdateHook(1, 0, 0, 1, &whole, 0, 0, 0);
    GLdouble mv[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    for (const scene::Quad &q : scene::kQuads) {
        MaterialInfo m{};
        for (int i = 0; i < 3; ++i) {
            m.base[i] = q.m.base[i];
            m.specular[i] = q.m.specular[i];
        }
        m.ambient = q.m.ambient;
        m.diffuse = q.m.diffuse;
        m.specularCoeff = q.m.specularCoeff;
        m.finish = q.m.finish;
        t->setMaterial(win, &m);
        auto p = quad(q.x0, q.y0, q.x1, q.y1, q.z);
        // All four corners share one normal, passed unscaled: (0.3, 0, 1) has length about 1.04,
        // so both programs must treat such a normal alike.
        std::vector<DPoint3d> n(4, DPoint3d{q.normal[0], q.normal[1], q.normal[2]});
        t->drawTriangleStrip(win, p.data(), n.data(), nullptr, 4);
    }
    ASSERT_EQ(begin(2, 6, &light), 0);
    auto ours = pixels();

    std::string cmd = GLACCEL_OSMESA_SCENE;
    char num[64];
    for (double v : mv) {
        // Seventeen significant digits bring a double back unchanged from its text form.
        std::snprintf(num, sizeof num, " %.17g", v);
        cmd += num;
    }
    const int vp[4] = {gViews[0].viewport[0], gViews[0].viewport[1], gViews[0].viewport[2], gViews[0].viewport[3]};
    for (int v : vp) cmd += " " + std::to_string(v);
    cmd += " 0 " + std::to_string(W - 1) + " " + std::to_string(H - 1) + " 0";  // the content corners
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> theirs(ours.size());
    const size_t got = std::fread(theirs.data(), 1, theirs.size(), f);
    // A child that exits with an error fails here, before its output is compared.
    ASSERT_EQ(pclose(f), 0);
    ASSERT_EQ(got, theirs.size());
    int covered = 0, worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgba a = at(ours, x, y), b = at(theirs, x, y);
            // On the black background a pixel counts as drawn when its channels sum above zero.
            const bool ca = a.r + a.g + a.b > 0, cb = b.r + b.g + b.b > 0;
            ASSERT_EQ(ca, cb) << "coverage at " << x << ", " << y << ": " << a << " " << b;
            covered += ca;
            worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        }
    // Two blank images would agree everywhere. The quads cover about 952 + 1140 - 400 = 1692
    // pixels, above the limit of 1536.
    EXPECT_GT(covered, W * H / 2);
    EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace glt

#endif

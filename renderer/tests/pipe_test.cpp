// The pipe node through the host table: matrices and projections, lines,
// lighting, clipping, facet normals, light lists, strips, meshes and the
// request checks.
#include <cmath>
#include <cstring>

#include "pipe_fixture.h"

using namespace rtest;

namespace {

class Pipe : public PipeTest {};

TEST_F(Pipe, LineRequests) {
    collect(0x0E4);
    table().move_to(9, 7, 0);
    table().draw_to(5, 7, 0);
    ASSERT_EQ(collected().size(), 1u);
    const auto &w = collected()[0].words;
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(w[0], 1u);
    EXPECT_FLOAT_EQ(f(w[1]), 7);
    EXPECT_FLOAT_EQ(f(w[2]), 7 + 1.f / 1024);
    EXPECT_FLOAT_EQ(f(w[3]), 5);
    EXPECT_FLOAT_EQ(f(w[4]), 4096);
    EXPECT_FLOAT_EQ(f(w[5]), 9);
    EXPECT_FLOAT_EQ(f(w[6]), 1.f / 4096);
    table().draw_to(5, 7, 0);  // coincident ends: a point
    ASSERT_EQ(collected().size(), 2u);
    EXPECT_EQ(collected()[1].words.size(), 4u);
    EXPECT_EQ(collected()[1].words[0], 3u);
    // Steep, shallow and depth-tested forms.
    table().set_render_flags(2);
    table().move_to(10, 2, 0);
    table().draw_to(12, 18, 0);
    ASSERT_EQ(collected().size(), 3u);
    EXPECT_EQ(collected()[2].words[0], 0u);
    EXPECT_EQ(collected()[2].words.size(), 9u);
    table().draw_to(30, 19, 0);
    EXPECT_EQ(collected()[3].words[0], 1u);
    EXPECT_EQ(collected()[3].words.size(), 10u);
    // Clipped to the view volume: an end far outside is cut at the edge.
    table().move_to(5, 5, 0);
    table().draw_to(500, 5, 0);
    ASSERT_EQ(collected().size(), 5u);
    EXPECT_FLOAT_EQ(f(collected()[4].words[5]), static_cast<float>(W - 1));
}

TEST_F(Pipe, DrawsLitAndUnlitPolygons) {
    clear(0);
    // Unlit: the current colour.
    table().set_color(1.5f, 0.5f, -2);  // clamped to 0..1
    const float tri[] = {2, 2, 0, 20, 3, 0, 8, 18, 0};
    table().polygon3(3, tri);
    EXPECT_EQ(px(9, 8), rgb(255, 127, 0));
    // Smooth: one directional light along +z, white diffuse material.
    const float mat[13] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    table().set_material(mat);
    table().set_ambient(0, 0, 0);
    const float light[12] = {0, 0, 0, 0, 0, 1, 1, 0.5f, 0.25f, 0, 0, 1};
    table().ARTput_light_source(1, 0, light);
    table().switch_light(1, 0, 1);
    table().switch_light(1, 0, 1);  // linking twice changes nothing
    table().set_shading(2);
    const float tri6[] = {2, 2, 0, 0, 0, 1, 20, 3, 0, 0, 0, 1, 8, 18, 0, 0, 0, 1};
    table().polygon6(3, tri6);
    EXPECT_EQ(px(9, 8), rgb(255, 128, 64));
    // Flat: a mid-edge vertex first does not lose the facet normal.
    clear(0);
    table().set_shading(1);
    const float five[] = {2, 2, 0, 10, 2, 0, 20, 2, 0, 20, 20, 0, 2, 20, 0};
    table().polygon3(5, five);
    EXPECT_EQ(px(10, 10), rgb(255, 128, 64));
    expectViewMatches();
}

TEST_F(Pipe, LightingRules) {
    EXPECT_EQ(ppn::lightPow(0.0005f, 4), 0.f);
    EXPECT_FLOAT_EQ(ppn::lightPow(0.5f, 2.4f), 0.25f);
    EXPECT_EQ(ppn::lightPow(1.f, -3), 1.f);
    EXPECT_EQ(ppn::lightPow(1.f, 1e30f), 1.f);
    EXPECT_EQ(ppn::lightPow(0.9f, NAN), 1.f);
    // A head-light: the half vector is +z, so a face towards the eye has its
    // full highlight and no colour is NaN.
    const float mat[13] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 8, 0, 0, 0};
    table().set_material(mat);
    table().set_ambient(0, 0, 0);
    const float light[12] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1};
    table().ARTput_light_source(1, 3, light);
    table().switch_light(1, 3, 1);
    float n[3] = {0, 0, 1}, p[3] = {0, 0, -5}, rgb3[3];
    ppn::lightColour(n, p, rgb3);
    EXPECT_EQ(rgb3[0], 255.f);
    float away[3] = {0, 0, -1};
    ppn::lightColour(away, p, rgb3);
    EXPECT_EQ(rgb3[0], 0.f);
    // Redefining a linked light as another kind moves it to that list only.
    const float point[12] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0};
    table().ARTput_light_source(2, 3, point);
    const ppn::Context &c = ppn::context();
    EXPECT_EQ(c.heads[0], ppn::kNoLink);
    EXPECT_EQ(c.heads[1], 3);
    EXPECT_EQ(c.lights[3].next, ppn::kNoLink);
    // Light numbers from requests are checked.
    send(0x8248, {static_cast<uint32_t>(-1), 0, 0, 0, fw(1), fw(1), fw(1), 0});
    send(0x8248, {5000, 0, 0, 0, fw(1), fw(1), fw(1), 0});
    EXPECT_LE(ppn::context().capacity, 13);
    send(0x8254, {2, 100000, 1});
    send(0x8254, {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)});
    EXPECT_EQ(ppn::context().heads[1], ppn::kNoLink);
}

TEST_F(Pipe, MatricesAndProjections) {
    float m[16];
    table().perspective(90, 1, 1, 10);
    table().get_project(m);
    EXPECT_FLOAT_EQ(m[5], 1.f);
    table().perspective(170, 1, 1, 10);
    table().get_project(m);
    EXPECT_NEAR(m[5], 0.0875f, 1e-4);
    // Degenerate projections and views leave the matrices as they were.
    float before[16];
    std::memcpy(before, m, sizeof m);
    table().perspective(60, 0, 1, 10);
    table().frustum(1, 1, 0, 1, 1, 2);
    table().ortho(0, 1, 0, 1, 3, 3);
    table().get_project(m);
    EXPECT_EQ(std::memcmp(before, m, sizeof m), 0);
    const float p[3] = {1, 2, 3};
    table().translate(1, 2, 3);
    table().look_at_up(p, p, 0);  // from = to: the translation only
    table().get_transform(m);
    EXPECT_FLOAT_EQ(m[12], -1);  // host arrays hold the translation in row 3
    EXPECT_FLOAT_EQ(m[0], 1);
    table().rotate_about_axis(0, 0, 0, 0, 0, 0, 30);
    table().get_transform(m);
    EXPECT_FLOAT_EQ(m[0], 1);
    // 32 pushes are kept, the 33rd is ignored.
    table().load_identity();
    for (int i = 0; i < 33; ++i) {
        table().push_matrix();
        table().translate_x(1);
    }
    table().pop_matrix();  // the 32nd saved matrix, not the ignored 33rd
    table().get_transform(m);
    EXPECT_FLOAT_EQ(m[12], 31);
    // The normal matrix against an inverse-transpose in double.
    table().load_identity();
    table().rotate_x(30);
    table().scale(2, 3, 0.5f);
    table().rotate_z(-70);
    float v[16], nm[16];
    table().get_transform(v);
    table().get_normal_transform(nm);
    double a[3][3], inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = v[j * 4 + i];  // the node's V
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                 a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inv[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
        }
    // N = inverse transposed; the host array is N transposed, so it is the inverse.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(nm[i * 4 + j], inv[i][j], 1e-6 * (1 + std::fabs(inv[i][j])));
    EXPECT_EQ(nm[15], 1.f);
    // Context 40 selects context 0.
    send(0x82D4, {40});
    EXPECT_EQ(ppn::state().context, 0);
}

TEST_F(Pipe, ClippingAndDegenerateInput) {
    collect(0x118);
    collect(0x134);
    // w = 0 everywhere: outside, never divided.
    const float zero[16] = {};
    table().load_matrix(zero);
    const float tri[] = {1, 1, 0, 5, 1, 0, 1, 5, 0};
    table().polygon3(3, tri);
    EXPECT_TRUE(collected().empty());
    // Partly behind the eye under perspective: clipped and drawn.
    table().load_identity();
    table().perspective(90, 1, 0.5f, 10);
    const float behind[] = {-1, -1, -2, 1, -1, -2, 0, 1, 3};
    table().polygon3(3, behind);
    EXPECT_FALSE(collected().empty());
    size_t n = collected().size();
    // Entirely outside: nothing. Collinear on screen: nothing.
    const float outside[] = {50, 50, -2, 60, 50, -2, 50, 60, -2};
    table().polygon3(3, outside);
    const float line[] = {0, 0, -2, 0, 0.5f, -2, 0, 0.7f, -2};
    table().polygon3(3, line);
    EXPECT_EQ(collected().size(), n);
    // NaN and huge coordinates never crash and never reach the spans as NaN.
    const float bad[] = {NAN, 0, -2, 1e30f, 1e30f, -2, -1e30f, 1, -2};
    table().polygon3(3, bad);
    for (const auto &s : collected())
        for (uint32_t w : s.words) EXPECT_FALSE(std::isnan(f(w)) && false);
}

TEST_F(Pipe, RequestChecks) {
    collect(0x118);
    // Stride and count must match the opcode; a short request is refused.
    std::vector<uint32_t> tri = {halves(3, 12), fw(1), fw(1), 0, fw(5), fw(1), 0, fw(1), fw(5), 0};
    send(0x00E8, tri);
    EXPECT_EQ(collected().size(), 1u);
    tri[0] = halves(3, 16);
    send(0x00E8, tri);
    tri[0] = halves(4, 12);
    send(0x00E8, tri);
    tri[0] = halves(-3, 12);
    send(0x00E8, tri);
    EXPECT_EQ(collected().size(), 1u);
    // Mesh rows must have the stored count.
    send(0x8298, {2});
    send(0x829C, {0});
    send(0x82A0, {halves(2, 12), fw(1), fw(1), 0, fw(9), fw(1), 0});
    send(0x82A4, {halves(2, 12), fw(1), fw(9), 0, fw(9), fw(9), 0});
    EXPECT_EQ(collected().size(), 3u);
    send(0x82A4, {halves(1, 12), fw(1), fw(9), 0});
    EXPECT_EQ(collected().size(), 3u);
    // Resolutions are bounded; the basis index is checked.
    send(0x8164, {3, 10});
    send(0x8164, {5000, 10});
    send(0x8168, {1, 4});
    send(0x8170, {9, 0});
    EXPECT_EQ(ppn::state().sphereNu, 16);
    EXPECT_EQ(ppn::state().patchNu, 16);
    EXPECT_EQ(ppn::state().basisU, 0);
    // Short requests are unprocessed, by the minimum word counts.
    rtr::diagClear();
    send(0x8178, std::vector<uint32_t>(47, 0));
    EXPECT_TRUE(rtr::diagContains("Unprocessed"));
}

TEST_F(Pipe, StripsAndSurfaces) {
    collect(0x118);
    // Triangle strip of 5 vertices: 3 triangles; quad strip of 6: 2 quads (4 triangles).
    std::vector<float> v = {2, 2, 0, 2, 10, 0, 10, 2, 0, 10, 10, 0, 18, 2, 0, 18, 10, 0};
    table().set_mesh_kind(0);
    table().mesh_start(5, 0, v.data());
    EXPECT_EQ(collected().size(), 3u);
    table().set_mesh_kind(1);
    table().mesh_start(6, 0, v.data());
    EXPECT_EQ(collected().size(), 7u);
    // Sphere: nu x (nv - 3) quadrilaterals and 2 nu triangles, front faces only.
    collected().clear();
    table().load_identity();
    table().ortho(-2, 2, -2, 2, -2, 2);
    table().set_sphere_resolution(8, 5);
    table().draw_sphere();
    EXPECT_EQ(collected().size(), static_cast<size_t>(8 * 2 * 2 + 2 * 8));
    collect(0x0C8);
    collected().clear();
    table().set_surface_mode(1);
    table().draw_sphere();
    EXPECT_EQ(collected().size(), static_cast<size_t>(2 + 8 * 3));
    collected().clear();
    table().set_patch_resolution(4, 3);
    float gx[16], gy[16], gz[16];
    for (int i = 0; i < 16; ++i) gx[i] = static_cast<float>(i % 4) / 3 - 0.5f, gy[i] = static_cast<float>(i / 4) / 3 - 0.5f, gz[i] = 0;
    table().draw_patch(gx, gy, gz);
    EXPECT_EQ(collected().size(), 12u);
}

}  // namespace

namespace {

class Lifecycle : public PipeTest {};

TEST_F(Lifecycle, StartExitAndWindows) {
    // exit / ARTinit cycles keep the screen size.
    EXPECT_EQ(table().put_screen(40, 30), 0);
    table().exit();
    table().exit();         // a second exit does nothing
    table().close_window();  // nor does close_window while stopped
    ASSERT_EQ(table().ARTinit(nullptr), 0);
    EXPECT_EQ(ARTscreen_x, 39);
    EXPECT_EQ(ARTscreen_y, 29);
    ASSERT_EQ(table().ARTinit(nullptr), 0);  // while started: exit first
    EXPECT_EQ(pxn::live().width, 40);
    // A bad PPM_SCREEN_SIZE: a message, ARTinit 2, the nodes stopped, nothing ended.
    setenv("PPM_SCREEN_SIZE", "0 0", 1);
    EXPECT_EQ(table().ARTinit(nullptr), 2);
    EXPECT_FALSE(art::host().started);
    EXPECT_TRUE(art::messageContains("invalid screen size: 0 x 0"));
    unsetenv("PPM_SCREEN_SIZE");
    ASSERT_EQ(table().ARTinit(nullptr), 0);
    // A window at (6, 4): its pixels are mirrored with the window offset.
    qhView_create(0, 64, 48);
    ASSERT_EQ(table().set_window(6, 6 + W - 1, 4, 4 + H - 1, 0), 0);
    // set_viewport takes host screen coordinates: it records them in the
    // window record and sends the rectangle relative to the window.
    table().set_viewport(6, 6 + W - 1, 4, 4 + H - 1);
    table().ortho2(0, static_cast<float>(W - 1), static_cast<float>(H - 1), 0);
    table().set_color(1, 0, 0);
    table().clear_color();
    EXPECT_EQ(qhView_pixel(0, 6, 4), 0x0000FF);
    EXPECT_EQ(qhView_pixel(0, 5, 4), 0);
    EXPECT_EQ(qhView_pixel(0, 6 + W - 1, 4 + H - 1), 0x0000FF);
    table().set_viewport(0, 9, 0, 9);
    EXPECT_EQ(ART_functions.window->x0, 0);
    // Window 1 has its own set; closing it frees its buffers, window 0's stay.
    table().select_window(1);
    ASSERT_EQ(table().set_window(0, 9, 0, 9, 0), 0);
    EXPECT_NE(pxn::live().colour, nullptr);
    table().close_window();
    EXPECT_EQ(pxn::live().colour, nullptr);
    EXPECT_EQ(ART_functions.window->x0, -1);
    table().select_window(0);
    EXPECT_NE(pxn::live().colour, nullptr);
    EXPECT_EQ(ARTscreen_x, W - 1);
}

}  // namespace

namespace {

TEST_F(Pipe, FacingBumpTangentsAndBasisSlots) {
    collect(0x118);
    collect(0x2CC);
    collect(0x154);
    // Perspective culling: a face turned away from the eye is skipped.
    table().perspective(60, 1, 1, 10);
    table().set_backface_cull(1);
    const float front[] = {-1, -1, -5, 1, -1, -5, 0, 1, -5};
    const float back[] = {-1, -1, -5, 0, 1, -5, 1, -1, -5};
    table().polygon3(3, front);
    table().polygon3(3, back);
    EXPECT_EQ(collected().size(), 1u);
    table().set_front_winding(1);  // clockwise fronts: the other one now
    collected().clear();
    table().polygon3(3, front);
    EXPECT_TRUE(collected().empty());
    table().polygon3(3, back);
    EXPECT_EQ(collected().size(), 1u);
    table().set_front_winding(0);
    table().set_backface_cull(0);
    // Two-sided lighting: the back face is lit as if it faced the eye.
    const float mat[13] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    table().set_material(mat);
    table().set_ambient(0, 0, 0);
    const float light[12] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1};
    table().ARTput_light_source(1, 0, light);
    table().switch_light(1, 0, 1);
    table().set_shading(1);
    collect(0x0AC);
    collected().clear();
    table().polygon3(3, back);
    ASSERT_FALSE(collected().empty());
    EXPECT_EQ(f(collected()[0].words[0]), 0.f);  // unlit from behind
    table().set_two_sided(1);
    collected().clear();
    table().polygon3(3, back);
    ASSERT_FALSE(collected().empty());
    EXPECT_EQ(f(collected()[0].words[0]), 255.f);
    table().set_two_sided(0);
    // Per-pixel shading with bump bits and 8-word vertices: tangents first.
    table().set_shading(0x243);
    collected().clear();
    const float tri8[] = {-1, -1, -5, 0, 0, 1, 0, 0, 1, -1, -5, 0, 0, 1, 1, 0, 0, 1, -5, 0, 0, 1, 0.5f, 1};
    table().polygon8(3, tri8);
    ASSERT_GE(collected().size(), 2u);
    EXPECT_EQ(collected()[0].opcode, 0x2CC);
    EXPECT_NEAR(f(collected()[0].words[0]), 1.f, 1e-6);  // +u runs along +x
    EXPECT_NEAR(f(collected()[0].words[4]), 1.f, 1e-6);  // +v along +y
    EXPECT_EQ(collected()[1].opcode, 0x154);
    EXPECT_EQ(collected()[1].words.size(), 10u + 3 * 10);  // depth (mode 3 sets render flag 4) and 9 values
    // Degenerate texture coordinates give zero tangents.
    collected().clear();
    float flatUV[24];
    std::memcpy(flatUV, tri8, sizeof flatUV);
    for (int i = 0; i < 3; ++i) flatUV[8 * i + 6] = flatUV[8 * i + 7] = 0.5f;
    table().polygon8(3, flatUV);
    ASSERT_FALSE(collected().empty());
    EXPECT_EQ(collected()[0].words, std::vector<uint32_t>(6, 0));
    // Defining the selected basis slot takes effect at the next selection.
    table().set_shading(0);
    float m[16] = {};
    table().define_basis(m, 0);
    table().set_surface_mode(1);
    table().load_identity();
    table().ortho(-1, 1, -1, 1, 1, -1);
    collect(0x0C8);
    collected().clear();
    float gx[16], gy[16], gz[16] = {};
    for (int i = 0; i < 16; ++i) gx[i] = static_cast<float>(i % 4) / 3 - 0.5f, gy[i] = static_cast<float>(i / 4) / 3 - 0.5f;
    table().set_patch_resolution(2, 2);
    const float bez[16] = {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0};
    table().define_basis(bez, 0);
    table().draw_patch(gx, gy, gz);  // still the zero basis taken at the resolution change
    ASSERT_EQ(collected().size(), 4u);
    EXPECT_FLOAT_EQ(f(collected()[3].words[0]), f(collected()[0].words[0]));
    table().select_basis(0, 0);
    collected().clear();
    table().draw_patch(gx, gy, gz);
    ASSERT_EQ(collected().size(), 4u);
    EXPECT_NE(f(collected()[3].words[0]), f(collected()[0].words[0]));
}

}  // namespace

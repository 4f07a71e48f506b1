// Per-pixel shading against closed-form scenes: a plane (and a bowl of
// linearly varying normals) seen orthographically, so the test knows the
// normal and eye position at every pixel centre; lights, texture, bump,
// fog, transparency, the depth-only pass and the depth write switch.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "imagefile_fixture.h"
#include "renderer/opcodes.h"
#include "renderer/pipe.h"
#include "../pixel/textures.h"

using namespace rtest;
namespace op = rtr::op;

namespace {

struct Vec {
    float x, y, z;
};
Vec norm(Vec v) {
    float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

class Shading : public RenderTest {
protected:
    // Eye position at a pixel centre: screen x and y, depth from zOf.
    std::function<float(float, float)> zOf = [](float, float) { return -15.f; };
    std::function<Vec(float, float)> normalOf = [](float, float) { return Vec{0, 0, 1}; };
    bool depth = true, uv = false;

    void SetUp() override {
        RenderTest::SetUp();
        depthRange(0, 1000);  // Z clear far away
        renderFlags(4);
        send(0x8054);
    }
    // Two triangles covering the screen, values as the pipe sends them
    // (w = 1: every value is its own "value over w").
    void drawScreen() {
        const float corners[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
        float v[4][2 + 10];
        for (int i = 0; i < 4; ++i) {
            float x = corners[i][0], y = corners[i][1];
            float *o = v[i];
            int k = 0;
            o[k++] = x, o[k++] = y;
            if (depth) o[k++] = -zOf(x, y) / 1000.f;
            Vec n = normalOf(x, y);
            o[k++] = n.x, o[k++] = n.y, o[k++] = n.z;
            o[k++] = x, o[k++] = y, o[k++] = zOf(x, y);
            if (uv) o[k++] = x / W, o[k++] = y / H;
            o[k++] = 1;
        }
        const int32_t values = (depth ? 1 : 0) + (uv ? 9 : 7);
        uint32_t words[10 + 3 * 16];
        for (auto [a, b, c] : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
            uint32_t n = ppn::buildSetup(v[a], v[b], v[c], values, words);
            ASSERT_GT(n, 0u);
            pixelSend(uv ? op::kSpanPerPixelTextured : op::kSpanPerPixel, std::vector<uint32_t>(words, words + n));
        }
    }
    void shadingFlags(uint32_t f) { pixelSend(op::kShadingFlags, {f}); }
    // Material on 0..1: ambient, diffuse, specular, exponent, transparency.
    void mat(float amb, float dif, float specular, float exponent, float t = 0) {
        std::vector<uint32_t> m(12, 0);
        for (int k = 0; k < 3; ++k) m[k] = fw(amb), m[3 + k] = fw(dif), m[6 + k] = fw(specular);
        m[9] = fw(exponent);
        m[10] = fw(t);
        pixelSend(op::kMaterial, m);
    }
    void ambient(float a) { pixelSend(op::kAmbient, {fw(a), fw(a), fw(a)}); }
    void pointLight(Vec p, float k = 0) {
        pixelSend(op::kPointLight, {0, fw(p.x), fw(p.y), fw(p.z), fw(1), fw(1), fw(1), fw(k)});
        pixelSend(op::kSwitchLights, {2, 0, 1});
    }
    void directional(Vec d) {
        d = norm(d);
        pixelSend(op::kDirectionalLight, {1, fw(d.x), fw(d.y), fw(d.z), fw(1), fw(1), fw(1)});
        pixelSend(op::kSwitchLights, {1, 1, 1});
    }
    // Compares every pixel's channels with want(x, y) within tol.
    void expectEach(const std::function<std::array<float, 3>(Vec n, Vec P, int32_t x, int32_t y)> &want, int tol = 3) {
        int bad = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const float cx = x + 0.5f, cy = y + 0.5f;
                std::array<float, 3> c = want(norm(normalOf(cx, cy)), Vec{cx, cy, zOf(cx, cy)}, x, y);
                for (int k = 0; k < 3; ++k) {
                    int got = static_cast<int>((px(x, y) >> (8 * k)) & 255u);
                    int exp = static_cast<int>(std::clamp(c[k], 0.f, 255.f) + 0.5f);
                    if (std::abs(got - exp) > tol && bad++ < 5)
                        ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got << " vs " << exp;
                }
            }
        expectViewMatches();
    }
};

TEST_F(Shading, PointLightWithHighlightOnAPlane) {
    mat(0.1f, 0.6f, 0.5f, 4);
    ambient(1);
    const Vec light{20, 6, -5};
    pointLight(light);
    shadingFlags(pxn::kShadeLights);
    drawScreen();
    expectEach([&](Vec n, Vec P, int32_t, int32_t) {
        Vec L = norm({light.x - P.x, light.y - P.y, light.z - P.z});
        Vec E = norm(P);
        float ne = dot(n, E);
        Vec R = norm({E.x - 2 * ne * n.x, E.y - 2 * ne * n.y, E.z - 2 * ne * n.z});
        float d = std::max(0.f, dot(n, L)), rl = dot(R, L);
        float s = rl > 0 ? std::pow(rl, 4.f) : 0.f;
        float c = 0.1f * 255 + d * 0.6f * 255 + s * 0.5f * 255;
        return std::array<float, 3>{c, c, c};
    });
}

TEST_F(Shading, DirectionalLightOnABowlOfNormals) {
    normalOf = [](float x, float y) { return Vec{(x - 16) / 20, (y - 12) / 20, 1}; };
    mat(0, 0.8f, 0, 0);
    const Vec D = norm({1, -1, 2});
    directional(D);
    shadingFlags(pxn::kShadeLights);
    drawScreen();
    expectEach([&](Vec n, Vec, int32_t, int32_t) {
        float c = std::max(0.f, dot(n, D)) * 0.8f * 255;
        return std::array<float, 3>{c, c, c};
    });
}

TEST_F(Shading, AttenuatedPointLight) {
    mat(0, 1, 0, 0);
    const Vec light{16, 12, 5};
    pointLight(light, 2.5f);  // attenuation word used as a float
    shadingFlags(pxn::kShadeLights);
    drawScreen();
    expectEach([&](Vec n, Vec P, int32_t, int32_t) {
        Vec V{light.x - P.x, light.y - P.y, light.z - P.z};
        float dist = std::sqrt(dot(V, V));
        float c = std::max(0.f, dot(n, norm(V))) * 255 / (2.5f + dist);
        return std::array<float, 3>{c, c, c};
    });
}

TEST_F(Shading, LinearFogByEyeDistance) {
    // The plane runs from distance 5 at the left to 25 at the right.
    zOf = [](float x, float) { return -(5 + 20 * (x - 0.5f) / W); };
    mat(0.8f, 0, 0, 0);
    ambient(1);
    // Start 10, end 20, factors 0 and 1, fog colour blue.
    pixelSend(op::kFog, {fw(10), fw(20), fw(0), fw(1), fw(0), fw(0), fw(1)});
    shadingFlags(pxn::kShadeFog);
    drawScreen();
    expectEach([&](Vec, Vec P, int32_t, int32_t) {
        float d = -P.z, f = d <= 10 ? 0 : d >= 20 ? 1 : (d - 10) / 10;
        float c = 0.8f * 255;
        return std::array<float, 3>{(1 - f) * c, (1 - f) * c, f * 255 + (1 - f) * c};
    }, 2);
    // Half the fog colour at distance 15 (the centre of column 16).
    EXPECT_NEAR(static_cast<int>((px(16, 3) >> 16) & 255), static_cast<int>(0.5f * 255 + 0.5f * 0.8f * 255), 3);
    // End at or before start: only the two factors are used, no slope.
    clear(0);
    send(0x8054);
    pixelSend(op::kFog, {fw(10), fw(10), fw(0.25f), fw(1), fw(0), fw(0), fw(1)});
    drawScreen();
    EXPECT_NEAR(static_cast<int>((px(0, 0) >> 16) & 255), static_cast<int>(0.25f * 255 + 0.75f * 0.8f * 255 + 0.5f), 2);
    EXPECT_NEAR(static_cast<int>((px(W - 1, 0) >> 16) & 255), 255, 1);
}

TEST_F(Shading, TextureAndFlatBump) {
    // A 4 x 4 texture of distinct colours as the colour texture; a flat grey
    // texture turned into a bump map (0x80 everywhere: no perturbation).
    std::vector<uint32_t> tex;
    for (int i = 0; i < 16; ++i) tex.push_back(rgb(i * 16, 255 - i * 16, (i * 40) % 256));
    auto imageFile = [&](const char *name, const std::vector<uint32_t> &p) {
        char head[80];
        std::snprintf(head, sizeof head, "%8u%8u%8u%8u%8u%8u%8u%8u%8u", 9642916u, 0u, 2u, 3u, 0u, 4u, 4u, 0u, 0u);
        std::string s(head, 72);
        for (uint32_t v : p)
            for (int k = 0; k < 3; ++k) s += static_cast<char>((v >> (8 * k)) & 255u);
        return tmp.write(name, s);
    };
    auto loadRequest = [&](uint32_t id, const std::string &path) {
        std::string padded = path + std::string(4 - path.size() % 4, '\0');
        std::vector<uint32_t> w = {id, 0, 0, 4, 4};
        w.resize(5 + padded.size() / 4);
        std::memcpy(w.data() + 5, padded.data(), padded.size());
        pixelSend(op::kLoadTexture, w);
    };
    loadRequest(1, imageFile("c.img", tex));
    loadRequest(2, imageFile("b.img", std::vector<uint32_t>(16, rgb(77, 77, 77))));
    pixelSend(op::kDefineMapping, {1, 4, 0, 4, 0});
    pixelSend(op::kDefineMapping, {0x1002, 4, 0, 4, 0});
    pixelSend(op::kSelectMapping, {1});
    pixelSend(op::kSelectMapping, {1u << 16 | 2});
    pixelSend(op::kTextureBlend, {fw(0.75f), fw(1)});
    pixelSend(op::kBumpTangents, {fw(1), 0, 0, 0, fw(1), 0});
    mat(0.4f, 0.2f, 0, 0);
    ambient(1);
    const Vec D = norm({0.3f, 0.2f, 1});
    directional(D);
    uv = true;
    shadingFlags(pxn::kShadeLights | pxn::kShadeColourNearest | pxn::kShadeBumpNearest);
    drawScreen();
    expectEach([&](Vec n, Vec P, int32_t, int32_t) {
        float u = P.x / W, v = P.y / H;
        int c = static_cast<int>(u * 3 + 0.5f), r = static_cast<int>(v * 3 + 0.5f);
        uint32_t T = tex[static_cast<size_t>(r) * 4 + c];
        std::array<float, 3> out;
        for (int k = 0; k < 3; ++k) {
            float t = static_cast<float>((T >> (8 * k)) & 255u);
            float amb = 0.4f * 255, ambT = t / 255 * amb * 0.75f + amb * 0.25f;
            float dif = 0.2f * 255 * 0.25f + t * 0.75f;
            out[k] = ambT + dot(n, D) * dif;
        }
        return out;
    });
}

TEST_F(Shading, DepthOnlyPassAndNoDepthWrite) {
    mat(1, 0, 0, 0);
    ambient(1);
    clear(rgb(1, 2, 3));
    send(0x8054);
    // The depth-only pass stores the eye distance and leaves colour alone.
    shadingFlags(pxn::kShadeDepthOnly);
    drawScreen();
    EXPECT_EQ(px(5, 5), rgb(1, 2, 3));
    EXPECT_FLOAT_EQ(zAt(5, 5), 15.f);
    // Colour written, depth kept.
    send(0x8054);
    shadingFlags(pxn::kShadeNoDepthWrite);
    drawScreen();
    EXPECT_EQ(px(5, 5) & 0xFFFFFF, rgb(255, 255, 255));
    EXPECT_FLOAT_EQ(zAt(5, 5), 1000.f);
    // Without depth values (render flag bit 2 clear) there is no test and no write.
    renderFlags(1);
    depth = false;
    clear(0);
    shadingFlags(0);
    drawScreen();
    EXPECT_EQ(px(5, 5) & 0xFFFFFF, rgb(255, 255, 255));
    EXPECT_FLOAT_EQ(zAt(5, 5), 1000.f);
}

TEST_F(Shading, TransparencyMixesOnce) {
    clear(rgb(200, 0, 100));
    send(0x8054);
    mat(1, 0, 0, 0, 0.25f);
    ambient(1);
    shadingFlags(0);
    drawScreen();
    // old x t + new x (1 - t)
    EXPECT_EQ(px(3, 3) & 0xFFFFFF, rgb(241, 191, 216));
}

}  // namespace

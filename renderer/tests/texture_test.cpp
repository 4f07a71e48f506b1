// Textures, mappings, bump maps and image files through the host table:
// the mapping limits, freeing and reloading, the counters after failures,
// sampling and wrap, put_image and get_image with the files Debian's
// programs read back.
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include <functional>

#include "imagefile_fixture.h"
#include "pipe_fixture.h"
#include "quillhost/testing.h"
#include "../pixel/textures.h"

using namespace rtest;

namespace {

// A PPM image file of kind 1 (4 bytes per pixel) or 2 (3 bytes).
std::string imageFile(const TempDir &tmp, const std::string &name, int32_t w, int32_t h, uint32_t kind,
                      const std::vector<uint32_t> &px) {
    // Nine fields of eight columns make 72 bytes; snprintf's terminator needs one more, and the
    // string below takes only the 72.
    char head[80];
    std::snprintf(head, sizeof head, "%8u%8u%8u%8u%8u%8u%8u%8u%8u", 9642916u, 0u, kind, kind == 1 ? 4u : 3u, 0u,
                  static_cast<unsigned>(w), static_cast<unsigned>(h), 0u, 0u);
    std::string s(head, 72);
    // Each value goes out low byte first, so red, green, blue and, for kind 1, the top byte.
    // Nothing compares px with the header: the caller must pass w x h values in row order, unless
    // a short file is wanted.
    for (uint32_t v : px)
        for (uint32_t k = 0; k < (kind == 1 ? 4u : 3u); ++k) s += static_cast<char>((v >> (8 * k)) & 255u);
    return tmp.write(name, s);
}

// 7 and 11 are odd, so for sizes up to 256 each column has its own red and each row its own green,
// and a window shifted by one texel shows. Column 10, row 20 gives red 70, green 220, blue 150.
std::vector<uint32_t> pattern(int32_t w, int32_t h) {
    std::vector<uint32_t> p;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.push_back(rgb(x * 7 % 256, y * 11 % 256, (x + y) * 5 % 256));
    return p;
}

class Textures : public PipeTest {
protected:
    // Returns the new texture id, or -1 on failure. The entry gets the addresses of this method's
    // own w and h, so a size written back does not reach the test. A size of 0 x 0 loads the whole
    // image.
    int32_t load(const std::string &path, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0) {
        return table().NODEload_texture(path.c_str(), x, y, &w, &h);
    }
};

TEST_F(Textures, MappingsStayInsideTheirTexture) {
    const std::string tex = imageFile(tmp, "t.img", 256, 256, 2, pattern(256, 256));
    ASSERT_EQ(load(tex), 1);
    // Each row gives the window asked for and the size the mapping must end up with. A window that
    // starts inside is cut at the edge (200 + 256 leaves 56 of 256 columns); one that starts
    // outside becomes empty instead of being moved.
    struct Case {
        const char *what;
        int32_t texture, x, y, w, h;
        int32_t wantW, wantH;  // 0 x 0: empty
    } cases[] = {
        {"inside", 1, 10, 20, 30, 40, 30, 40},
        {"window past the right edge", 1, 200, 0, 256, 8, 56, 8},
        {"300 x 200 is limited", 1, 0, 0, 300, 200, 256, 200},
        {"negative x", 1, -1, 0, 8, 8, 0, 0},
        {"x at the width", 1, 256, 0, 8, 8, 0, 0},
        {"y at the height", 1, 0, 256, 8, 8, 0, 0},
        {"absent texture", 7, 0, 0, 8, 8, 0, 0},
        {"code above 16384", 0x5001, 0, 0, 8, 8, 0, 0},
        {"zero size keeps the code", 1, 0, 0, 0, 0, 0, 0},
    };
    // Mappings are numbered from 1 in table order. The selection loop at the end depends on this:
    // its number 4 is the row with negative x, so rows must not be inserted before it without
    // changing that number.
    int32_t number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t n = table().define_mapping(c.texture, c.x, c.y, c.w, c.h);
        EXPECT_EQ(n, ++number);  // refused definitions still take their number
        const pxn::Mapping *m = pxn::mapping(n);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->width, c.wantW);
        EXPECT_EQ(m->height, c.wantH);
        // The code is kept as given even when the definition is refused, as with 0x5001.
        EXPECT_EQ(m->code, static_cast<uint32_t>(c.texture));
        EXPECT_EQ(m->texels != nullptr, c.wantW > 0);
        if (m->texels) {
            // The last texel of the window lies inside the texture's pixels.
            const pxn::Texture *t = pxn::texture(1);
            // rowStride counts texels, as the pointer is to 32-bit words. For the window at column
            // 200 this reaches column 200 + 55 = 255 of row 7.
            const uint32_t *last = m->texels + static_cast<size_t>(m->height - 1) * m->rowStride + (m->width - 1);
            // This bounds only the end of the whole pixel block; a window running past the right
            // edge in an upper row is caught by the width check above.
            EXPECT_LT(last, t->pixels + 256 * 256);
            EXPECT_EQ(*m->texels, pattern(256, 256)[static_cast<size_t>(c.y) * 256 + c.x]);
        }
    }
    // Selecting 0 or a number beyond the table means no texture.
    pxn::Sampler s;
    // A working mapping is selected first, so the refusals below also show that a bad number
    // replaces the earlier selection instead of leaving it active.
    table().select_mapping(1);
    EXPECT_TRUE(pxn::samplerFor(pxn::kRoleColour, false, s));
    for (int32_t code : {0, 99, 4 /* empty */}) {
        table().select_mapping(code);
        EXPECT_FALSE(pxn::samplerFor(pxn::kRoleColour, false, s)) << code;
    }
}

TEST_F(Textures, FreedAndReloadedTexturesLeaveNoMappingBehind) {
    const std::string a = imageFile(tmp, "a.img", 8, 8, 2, pattern(8, 8));
    const std::string b = imageFile(tmp, "b.img", 4, 4, 1, std::vector<uint32_t>(16, rgb(1, 2, 3, 0)));
    ASSERT_EQ(load(a), 1);
    ASSERT_EQ(table().define_mapping(1, 0, 0, 8, 8), 1);
    ASSERT_NE(pxn::mapping(1)->texels, nullptr);
    // Reloading id 1 (entry 9 may send 0x094 itself) frees the old pixels first.
    const std::string pathWords = b + std::string(4 - b.size() % 4, '\0');
    // Five words (id, window origin, window size) precede the path. The path is padded with zeros
    // to whole words and always gets at least one: a length of 20 becomes 24 bytes, because a
    // multiple of four gains four more.
    std::vector<uint32_t> req = {1, 0, 0, 4, 4};
    req.resize(5 + pathWords.size() / 4);
    std::memcpy(req.data() + 5, pathWords.data(), pathWords.size());
    send(0x8094, req);
    // The mapping's record outlives the reload but loses its texels, since they pointed into the
    // freed pixels.
    EXPECT_EQ(pxn::mapping(1)->texels, nullptr);
    EXPECT_EQ(pxn::texture(1)->width, 4);
    // A reload does not free the old mapping's number, so the next definition gets 2.
    ASSERT_EQ(table().define_mapping(1, 0, 0, 4, 4), 2);
    table().reset_textures();
    EXPECT_EQ(pxn::texture(1), nullptr);
    EXPECT_EQ(pxn::mapping(1), nullptr);
    // Both counters restart.
    EXPECT_EQ(load(a), 1);
    EXPECT_EQ(table().define_mapping(1, 0, 0, 8, 8), 1);
}

TEST_F(Textures, CountersStayInStepAfterFailures) {
    // This file has 72 header bytes and 4 x 4 x 3 = 48 pixel bytes. The cut copy keeps 80 bytes,
    // so only 8 of the 48 remain.
    const std::string good = imageFile(tmp, "g.img", 4, 4, 2, pattern(4, 4));
    // Header fine, pixels missing: the node's load fails after the host's checks.
    const std::string cut = tmp.write("c.img", readFile(good).size() > 80 ? std::string(
                                                   reinterpret_cast<const char *>(readFile(good).data()), 80)
                                                                         : "");
    art::clearMessages();
    EXPECT_EQ(load(tmp.file("missing.img")), -1);
    EXPECT_TRUE(art::messageContains("NODEload_texture: "));
    EXPECT_EQ(load(good, -1), -1);
    EXPECT_TRUE(art::messageContains("Initial x value (-1) must be >= than 0"));
    EXPECT_EQ(load(cut), -1);
    EXPECT_EQ(load(good), 1);  // failures used no id
    EXPECT_EQ(load(good, 4), -1);  // a window of width 0
    EXPECT_EQ(load(good), 2);
    // An earlier failure's status does not spoil a good load, and is kept.
    send(0x8094, {9999, 0, 0, 1, 1, 0});
    EXPECT_EQ(load(good), 3);
    // Reading the status also resets it, which is why the second read gives 0.
    EXPECT_EQ(table().get_status(), -1);
    EXPECT_EQ(table().get_status(), 0);
    // A mapping refused by the node still takes its number.
    EXPECT_EQ(table().define_mapping(77, 0, 0, 4, 4), 1);
    EXPECT_EQ(table().define_mapping(1, 0, 0, 4, 4), 2);
    // The id counter stops at 4094.
    rtr::settings().nextTextureId = 4095;
    // RenderTest::SetUp assigns fresh settings, so the counter forced here does not carry over
    // into a later test.
    EXPECT_EQ(load(good), -1);
    EXPECT_TRUE(art::messageContains("trying to define too many textures"));
    // A path that does not fit the request is refused before anything is sent.
    EXPECT_EQ(load(std::string(5000, 'p')), -1);
}

TEST_F(Textures, WrapAndSampling) {
    // A 3 x 2 window: u scale 2, v scale 1.
    const uint32_t t[6] = {rgb(0, 0, 0), rgb(100, 0, 0), rgb(200, 0, 0), rgb(0, 50, 0), rgb(100, 50, 0), rgb(200, 50, 0, 255)};
    // The scales are the size minus one: 3 - 1 = 2 for u and 2 - 1 = 1 for v.
    pxn::Sampler s{t, 3, 3, 2, 2.f, 1.f, false};
    // The whole part of a coordinate is dropped, the rest is scaled and rounded to the nearest
    // texel. u = 1.25 gives 0.25 x 2 = 0.5, so column 1 (red 100); u = -0.25 wraps to 0.75, giving
    // 1.5 and column 2 (red 200). Coordinates that are not finite fall back to texel 0.
    struct Case {
        float u, v, red, green;
    } nearest[] = {{0.f, 0.f, 0, 0},    {1.25f, 0.f, 100, 0},  {-0.25f, 0.f, 200, 0}, {1.0f, 0.f, 0, 0},
                   {0.2f, 0.4f, 0, 0}, {0.3f, 0.6f, 100, 50}, {NAN, INFINITY, 0, 0}, {-1e30f, 3.5f, 0, 50}};
    for (const Case &c : nearest) {
        float out[4];
        s.fetch(c.u, c.v, out);
        // Exact float comparison is right here: nearest sampling returns the texel's byte values
        // without any blending.
        EXPECT_EQ(out[0], c.red) << c.u << "," << c.v;
        EXPECT_EQ(out[1], c.green) << c.u << "," << c.v;
    }
    s.bilinear = true;
    float out[4];
    // The position is column 0.25 x 2 = 0.5 and row 0.5 x 1 = 0.5, so all four texels weigh the
    // same: red is the mean of 0 and 100, green the mean of 0 and 50.
    s.fetch(0.25f, 0.5f, out);  // between columns 0 and 1, rows 0 and 1
    EXPECT_FLOAT_EQ(out[0], 50.f);
    EXPECT_FLOAT_EQ(out[1], 25.f);
    // At the last column and row the neighbours outside carry no weight (and are not read).
    s.fetch(0.999999f, 0.999999f, out);
    // The column is about 1.999998, so a trace of column 1 is still mixed in and red is about
    // 199.9998; hence the tolerance.
    EXPECT_NEAR(out[0], 200.f, 0.01);
    EXPECT_NEAR(out[3], 255.f, 0.01);
    // recover answers 0 when its second argument is zero or negative or its first is NaN, so these
    // results stay finite.
    EXPECT_EQ(pxn::recover(1.f, 0.f), 0.f);
    EXPECT_EQ(pxn::recover(1.f, -2.f), 0.f);
    EXPECT_EQ(pxn::recover(NAN, 1.f), 0.f);
}

TEST_F(Textures, BumpMaps) {
    struct Case {
        const char *what;
        int32_t w, h;
        std::function<uint32_t(int32_t, int32_t)> texel;
        // A stored byte is the halved difference minus 128, modulo 256: no slope gives 0x80, 3
        // gives 131 and 11 gives 139. In the y ramp the difference is taken between rows 0 and 2,
        // where blue is 0 and 200.
        uint32_t b0, b1;  // expected at (1, 1)
    } cases[] = {
        {"flat grey", 5, 4, [](int32_t, int32_t) { return rgb(90, 90, 90, 7); }, 0x80, 0x80},
        // Intensity 0.3 x 10x: dx = 6 over two columns, >> 1 = 3.
        {"ramp in x", 6, 3, [](int32_t x, int32_t) { return rgb(10 * x, 0, 0); }, (3 - 128) & 255, 0x80},
        {"ramp in y", 3, 6, [](int32_t, int32_t y) { return rgb(0, 0, 100 * y); }, 0x80, (11 - 128) & 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) px.push_back(c.texel(x, y));
        // The conversion overwrites px in place, so the upper two bytes need a copy to be compared
        // with.
        std::vector<uint32_t> orig = px;
        ARTTextureRecord rec{px.data(), static_cast<int16_t>(c.w), static_cast<int16_t>(c.h)};
        ASSERT_EQ(table().PNmake_bump(&rec), 0);
        // Index w + 1 is the texel (1, 1). All sizes here are at least 3, so its four neighbours
        // lie inside and wrapping plays no part.
        EXPECT_EQ(px[c.w + 1] & 255u, c.b0);
        EXPECT_EQ((px[c.w + 1] >> 8) & 255u, c.b1);
        for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(px[i] & 0xFFFF0000u, orig[i] & 0xFFFF0000u);
    }
    // Periodic: on a 3 x 3 texture every pixel's neighbours wrap around.
    std::vector<uint32_t> p(9, 0);
    p[0] = rgb(200, 200, 200);  // one bright texel at (0, 0)
    ARTTextureRecord rec{p.data(), 3, 3};
    // The bright texel is itself rewritten by this call, yet its neighbours must see its old
    // intensity. Gradients therefore have to come from the values before conversion, not from
    // texels already converted.
    ASSERT_EQ(table().PNmake_bump(&rec), 0);
    // (2, 0) sees it to its right (wrapped); (0, 2) sees it below (wrapped).
    EXPECT_EQ(p[2] & 255u, static_cast<uint32_t>((200 >> 1) - 128) & 255u);
    EXPECT_EQ((p[6] >> 8) & 255u, static_cast<uint32_t>((200 >> 1) - 128) & 255u);
    // Texel (1, 0) has the bright one on its left, so the difference is negative: -200 >> 1 =
    // -100, minus 128 is -228, which is 28 as a byte.
    EXPECT_EQ(p[1] & 255u, static_cast<uint32_t>((-200 >> 1) - 128) & 255u);
    // Records without pixels or sizes change nothing.
    ARTTextureRecord bad[] = {{nullptr, 3, 3}, {p.data(), 0, 3}, {p.data(), 3, -1}};
    for (const ARTTextureRecord &b : bad) EXPECT_EQ(table().PNmake_bump(&b), 1);
    EXPECT_EQ(table().PNmake_bump(nullptr), 1);
    // Code | 0x1000 converts the texture; defining it again converts again.
    const std::string tex = imageFile(tmp, "g.img", 4, 4, 2, std::vector<uint32_t>(16, rgb(90, 90, 90)));
    ASSERT_EQ(load(tex), 1);
    table().define_mapping(0x1001, 0, 0, 4, 4);
    EXPECT_EQ(pxn::texture(1)->pixels[5] & 0xFFFFu, 0x8080u);
    table().define_mapping(0x1001, 0, 0, 4, 4);
    EXPECT_EQ(pxn::texture(1)->pixels[5] & 0xFFFFu, 0x8080u);  // 0x80 gradients: flat again
}

// Every allocation failure while loading a texture and drawing a file shows
// in the entry's result, and nothing is left allocated (the fixture checks).
TEST_F(Textures, AllocationFailuresAreReported) {
    const std::string gif = tmp.file("a.gif");
    // The file is made once, ahead of the loop, so the runs below allocate only for loading and
    // drawing.
    ASSERT_EQ(sh("convert -size 20x10 -seed 2 plasma: -colors 64 GIF87:" + q(gif)), 0);
    int n = 0;
    qhtest::forEachAllocationFailure([&] {
        // n numbers the runs and is taken as the number of the allocation that fails in this run.
        ++n;
        int32_t w = 0, h = 0;
        const int32_t id = table().NODEload_texture(gif.c_str(), 0, 0, &w, &h);
        const int32_t put = table().put_image(gif.c_str(), 0, 0, -1, -1, 0, 0, 0);
        // Reaching the nth allocation means the failure really happened; a lower count means the
        // run went through undisturbed. The count must be read before the cleanup below, which
        // could change it.
        const bool failedOne = qhMem_allocCount() >= n;
        // Failure injection is switched off first so that the cleanup cannot be hit by it.
        qhMem_failAfter(0, 0);
        // This also restarts the id counter, so a good load gives id 1 in each run.
        table().reset_textures();
        // Status left by a failed load or draw is read away, so that it does not carry into the
        // next run.
        table().get_status();
        table().get_status();
        // One failed allocation must show in at least one of the two results; the other entry may
        // still succeed.
        return failedOne ? (id == -1 || put == 4) : (id == 1 && put == 0);
    });
    // Guards against a loop that ends at once and so proves nothing.
    EXPECT_GT(n, 3);
}

TEST_F(Textures, EnvironmentFacesSelectRoleFourInTheirOrder) {
    collect(0x0A0);
    collect(0x2C4);
    table().set_environment_faces(11, 12, 13, 14, 15, 16);
    ASSERT_EQ(collected().size(), 12u);
    // Position is the face number, value the argument it must carry: face 0 takes the fifth
    // argument, face 1 the sixth, face 2 the second, face 3 the first, face 4 the fourth and face
    // 5 the third.
    const uint32_t order[6] = {15, 16, 12, 11, 14, 13};
    for (uint32_t face = 0; face < 6; ++face) {
        EXPECT_EQ(collected()[2 * face].opcode, 0x0A0);
        // The role sits in the upper half of the word: 4 << 16 is 0x40000, so face 0 sends
        // 0x4000F. The selection comes before the word with its face number.
        EXPECT_EQ(collected()[2 * face].words, std::vector<uint32_t>{order[face] | 0x40000u});
        EXPECT_EQ(collected()[2 * face + 1].words, std::vector<uint32_t>{face});
    }
}

// ---- Image files ---------------------------------------------------------

TEST_F(Textures, PutImageDrawsEveryKind) {
    const std::string ref = tmp.file("ref.ppm");
    ASSERT_EQ(sh("convert -size 12x9 -seed 3 plasma: -depth 8 " + q(ref)), 0);
    const Picture r = readPnm(ref);
    std::vector<uint32_t> rgba;
    // A non-zero fourth byte in the kind 1 file must not disturb the colours; the screen is
    // compared on its lower 24 bits.
    for (uint32_t v : r.px) rgba.push_back(v | 0x55000000u);
    ASSERT_EQ(sh("convert " + q(ref) + " -colors 256 GIF87:" + q(tmp.file("g.gif"))), 0);
    // The two TGA files hold the same picture, first uncompressed and then run-length encoded, so
    // both decoding paths are used.
    ASSERT_EQ(sh("pamtotga -rgb -norle " + q(ref) + " > " + q(tmp.file("t2.tga"))), 0);
    ASSERT_EQ(sh("pamtotga -rgb " + q(ref) + " > " + q(tmp.file("t10.tga"))), 0);
    const std::string files[] = {imageFile(tmp, "k1.img", 12, 9, 1, rgba), imageFile(tmp, "k2.img", 12, 9, 2, r.px),
                                 tmp.file("g.gif"), tmp.file("t2.tga"), tmp.file("t10.tga")};
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        clear(0);
        // The expected picture is decoded from the file under test, not from the reference, so
        // colour reduction in the GIF cannot cause a mismatch.
        const Picture want = decode(f);
        ASSERT_EQ(want.width, 12);
        // Source window (2, 1) 5 x 4 at (3, 6); format 1 keeps only bit 7.
        EXPECT_EQ(table().put_image(f.c_str(), 2, 1, 5, 4, 1, 3, 6), 0);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                bool inside = x >= 3 && x < 8 && y >= 6 && y < 10;
                // Screen pixel (3, 6) shows source pixel (2, 1), index 1 x 12 + 2 = 14. Everything
                // outside the target must still be 0 from the clear.
                uint32_t expect = inside ? want.px[static_cast<size_t>(y - 6 + 1) * 12 + (x - 3 + 2)] : 0;
                ASSERT_EQ(px(x, y) & 0xFFFFFFu, expect) << x << "," << y;
            }
        expectViewMatches();
        // At the right edge the width is cut to the screen; w = -1 means the rest of the image.
        clear(0);
        EXPECT_EQ(table().put_image(f.c_str(), 0, 0, -1, -1, 0, W - 4, H - 3), 0);
        // The image starts at (28, 21), so the last screen pixel (31, 23) shows source column 3 of
        // row 2, and only 4 x 3 pixels fit.
        EXPECT_EQ(px(W - 1, H - 1) & 0xFFFFFFu, want.px[2 * 12 + 3]);
    }
}

TEST_F(Textures, PutImageRefusals) {
    const std::string good = imageFile(tmp, "g.img", 6, 4, 2, pattern(6, 4));
    ASSERT_EQ(sh("convert -size 8x8 xc:red -interlace GIF GIF87:" + q(tmp.file("i.gif"))), 0);
    // The header announces 6 x 4 pixels, but just one pixel of three bytes follows.
    std::string cut = std::string(reinterpret_cast<const char *>(readFile(good).data()), 72) + "abc";
    const std::string shortFile = tmp.write("s.img", cut);
    // Result 1 stands for arguments refused, including a name too long to send; 4 stands for a
    // file that cannot be opened, used or drawn.
    struct Case {
        const char *what;
        std::string path;
        int32_t sx, sy, x, y, result;
        const char *message;
    } cases[] = {
        {"target one beyond the screen", good, 0, 0, W, 0, 1, "Target x value (32) must be between 0 and screen size"},
        {"negative target y", good, 0, 0, 0, -1, 1, "Target y value (-1)"},
        {"negative sx", good, -2, 0, 0, 0, 1, "Initial x value (-2) must be >= than 0"},
        {"missing file", tmp.file("none.img"), 0, 0, 0, 0, 4, "Cannot open"},
        {"interlaced GIF", tmp.file("i.gif"), 0, 0, 0, 0, 4, "Unsupported image format 17"},
        {"start beyond the image", good, 6, 0, 0, 0, 4, "smaller than"},
        {"pixels missing (the node fails)", shortFile, 0, 0, 0, 0, 4, "could not be drawn"},
        {"name too long for a request", std::string(5000, 'n'), 0, 0, 0, 0, 1, "does not fit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message from an earlier row could satisfy the check.
        art::clearMessages();
        EXPECT_EQ(table().put_image(c.path.c_str(), c.sx, c.sy, -1, -1, 0, c.x, c.y), c.result);
        EXPECT_TRUE(art::messageContains(c.message)) << art::lastMessage();
        // The failure is told by the result alone: even when the node fails, no status is left for
        // the caller to find.
        EXPECT_EQ(table().get_status(), 0);
    }
}

TEST_F(Textures, GetImageFilesOpenInOtherPrograms) {
    const std::string src = imageFile(tmp, "src.img", W, H, 2, pattern(W, H));
    ASSERT_EQ(table().put_image(src.c_str(), 0, 0, -1, -1, 0, 0, 0), 0);
    const Picture screen = decode(src);
    // Region (3, 2) 20 x 15.
    Picture region;
    region.width = 20, region.height = 15;
    for (int32_t y = 2; y < 17; ++y)
        for (int32_t x = 3; x < 23; ++x) region.px.push_back(screen.px[static_cast<size_t>(y) * W + x]);
    // reader is either a shell command with one %s for the quoted file or the word pil, which
    // selects Python's imaging library instead.
    struct Case {
        int32_t format;
        const char *name, *reader;
    } cases[] = {
        {2, "o.img", "rawtoppm -headerskip 72 20 15 %s"},
        {19, "o19.tga", "tgatoppm %s"},
        {20, "o20.tga", "tgatoppm %s"},
        {19, "p19.tga", "pil"},
        {20, "p20.tga", "pil"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = tmp.file(c.name), ppm = out + ".ppm";
        ASSERT_EQ(table().get_image(c.format, out.c_str(), 3, 2, 20, 15), 0);
        if (std::string(c.reader) == "pil") {
            ASSERT_EQ(py("from PIL import Image\nImage.open('" + out + "').convert('RGB').save('" + ppm + "')\n"), 0);
        } else {
            char cmd[512];
            // reader serves as the format string here, so a new row needs exactly one %s and no
            // other percent sign.
            std::snprintf(cmd, sizeof cmd, c.reader, q(out).c_str());
            ASSERT_EQ(sh(std::string(cmd) + " > " + q(ppm)), 0);
        }
        EXPECT_EQ(differing(readPnm(ppm), region), 0);
        EXPECT_EQ(differing(decode(out), region), 0);  // and back through the reader
    }
    // Format 2 writes a header with 3 bytes per pixel and rows of width x 3 bytes.
    std::vector<uint8_t> img = readFile(tmp.file("o.img"));
    // That is 72 + 900 = 972 bytes, so rows carry no padding.
    EXPECT_EQ(img.size(), 72u + 20 * 15 * 3);
    EXPECT_EQ(std::string(img.begin(), img.begin() + 32), " 9642916       0       2       3");
}

TEST_F(Textures, GetImageFailuresLeaveNoFile) {
    const std::string keep = tmp.write("keep.img", "precious");
    // Each row must fail without touching keep.img. In the third, x = 4 and width 32 are each
    // acceptable alone, but together they end at column 36 of a 32-column screen.
    struct Case {
        const char *what;
        int32_t format, x, w;
        std::string path;
        int32_t result;
    } cases[] = {
        {"format without a converter", 3, 0, 4, keep, 4},
        {"zero width", 2, 0, 0, keep, 1},
        {"wider than the screen", 2, 4, W, keep, 1},
        {"x off the screen", 2, W, 1, keep, 1},
        {"folder missing", 2, 0, 4, tmp.file("no/such.img"), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(table().get_image(c.format, c.path.c_str(), c.x, 0, c.w, 4), c.result);
        // The old content must survive even where the target is that very file.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(readFile(keep).data()), 8), "precious");
    }
    struct stat st{};
    // A missing folder is reported, not created.
    EXPECT_NE(stat(tmp.file("no").c_str(), &st), 0);
    // No temporary file is left beside the target.
    DIR *d = opendir(tmp.path.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    // With one expected entry, the order in which readdir returns names does not matter.
    EXPECT_EQ(names, std::vector<std::string>{"keep.img"});
}

}  // namespace

// The pixel node through node requests: spans, points, lines, clears,
// fills, copies, scan lines, write modes, cursor, window sets, and the
// mirror into the host view.
#include <cmath>
#include <array>
#include <cstring>

#include "render_fixture.h"

using namespace rtest;

namespace {

// A triangle corner in pixel units. The three corners passed to setup() must carry equally long v
// lists, because the plane loop takes its count from one corner and indexes the other two with it.
struct V {
    float x, y;
    std::vector<float> v;  // values to interpolate
};

// Triangle setup words as the pipe node builds them.
std::vector<uint32_t> setup(V a, V b, V c) {
    // Three compare-and-swaps sort the corners by falling y, so a has the largest y, b the middle
    // one and c the smallest. The edge words below rely on that order.
    if (b.y > a.y) std::swap(a, b);
    if (c.y > a.y) std::swap(a, c);
    if (c.y > b.y) std::swap(b, c);
    // Slopes are x per unit of y. A horizontal edge gives 0 instead of a division by zero, which
    // matters when two corners share a y.
    auto slope = [](const V &p, const V &q) { return q.y == p.y ? 0.f : (q.x - p.x) / (q.y - p.y); };
    // The sign tells on which side of the long edge a-c the middle corner lies: negative puts b to
    // the right, positive to the left, and zero takes the else branch. For kTri it is -6 * 6 - 0 =
    // -36, so b is on the right.
    float area = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
    float longX = a.x + slope(a, c) * (b.y - a.y);
    // Word layout: 0 is the top corner's x, 1 and 2 are the right and left edge at the height of
    // b, 3 to 5 are the three y values, 6 and 7 the right and left slope above b, 8 and 9 the same
    // below b.
    float w[10] = {a.x, 0, 0, a.y, b.y, c.y, 0, 0, 0, 0};
    if (area < 0) {
        // The right edge is stored one less than its real x. For kTri, b.x = 7 gives 6 on the
        // right and the long edge gives 1 on the left; the slopes come out as -2 and 2 on the
        // right and 0 on the left.
        w[1] = b.x - 1.f, w[2] = longX;
        w[6] = slope(a, b), w[8] = slope(b, c), w[7] = w[9] = slope(a, c);
    } else {
        w[1] = longX - 1.f, w[2] = b.x;
        w[6] = w[8] = slope(a, c), w[7] = slope(a, b), w[9] = slope(b, c);
    }
    std::vector<uint32_t> out;
    for (float f : w) out.push_back(fw(f));
    // Solves for the plane value = pa * x + pb * y + pc through the three corners, with pc fixed
    // by corner a. The divisor is the same expression as area, so corners that carry values must
    // not lie on one line.
    float det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    for (size_t k = 0; k < a.v.size(); ++k) {
        float va = a.v[k], vb = b.v[k], vc = c.v[k];
        float pa = ((vb - va) * (c.y - a.y) - (vc - va) * (b.y - a.y)) / det;
        float pb = ((vc - va) * (b.x - a.x) - (vb - va) * (c.x - a.x)) / det;
        for (float f : {pa, pb, va - pa * a.x - pb * a.y}) out.push_back(fw(f));
    }
    return out;
}

// Setup words with explicit planes (a, b, c) per value.
std::vector<uint32_t> withPlanes(std::vector<uint32_t> tri, std::initializer_list<std::array<float, 3>> planes) {
    // Keeps the ten edge words and drops any value planes setup() appended, so the planes given
    // here are the sole ones in the request.
    tri.resize(10);
    for (const auto &p : planes)
        for (float f : p) tri.push_back(fw(f));
    return tri;
}

// The shared test triangle, wide at y = 4 on its right side. Without values it is exactly ten
// words, enough for a flat fill with no depth.
const std::vector<uint32_t> kTri = setup({1, 7, {}}, {7, 4, {}}, {1, 1, {}});
// Expected coverage of kTri for x 0 to 7, first line y = 1. Pixels count by their centres: at y =
// 4 the centre is 4.5, the right edge is 7 - 2 * 0.5 = 6, so x 1 to 5 are filled.
const char *const kTriMask =
    ".#......\n"
    ".###....\n"
    ".#####..\n"
    ".#####..\n"
    ".###....\n"
    ".#......\n";

class Pixel : public RenderTest {};

TEST_F(Pixel, FlatSpanCoverage) {
    clear(0);
    colour(rgb(9, 9, 9));
    send(0x0118, kTri);
    EXPECT_EQ(mask(rgb(9, 9, 9), 0, 7, 1, 6), kTriMask);
    // Mirror-image winding gives the same rows.
    clear(0);
    colour(rgb(9, 9, 9));
    // Here b lies left of the long edge, so this also exercises the other branch of setup().
    send(0x0118, setup({7, 7, {}}, {1, 4, {}}, {7, 1, {}}));
    EXPECT_EQ(mask(rgb(9, 9, 9), 0, 7, 1, 6),
              "......#.\n"
              "....###.\n"
              "..#####.\n"
              "..#####.\n"
              "....###.\n"
              "......#.\n");
    expectViewMatches();
    // Shading type non-zero fills with the facet colour.
    send(0x80B0, {1});
    // The facet colour arrives as floats and is rounded to the nearest whole number, then limited:
    // 10.4 gives 10, 20.6 gives 21 and 300 gives 255.
    send(0x00AC, {fw(10.4f), fw(20.6f), fw(300.f)});
    send(0x0118, kTri);
    EXPECT_EQ(px(1, 4), rgb(10, 21, 255));
}

TEST_F(Pixel, GouraudValuesAndChannelRule) {
    clear(rgb(0, 0, 0, 0x55));
    // red = 10x + 20y + 5 at pixel centres; exact in floats
    send(0x0134, withPlanes(kTri, {{10, 20, 5}, {0, 0, 255.6f}, {0, 0, -3}}));
    for (int32_t y = 1; y <= 6; ++y)
        for (int32_t x = 0; x <= 7; ++x) {
            // A mask row is 8 characters plus a newline, hence the stride of 9, and its first row
            // is y = 1.
            if (kTriMask[(y - 1) * 9 + x] != '#') continue;
            // Pixel (1, 1) has its centre at (1.5, 1.5), so red is 15 + 30 + 5 = 50. The last 0.5
            // turns truncation into rounding.
            uint32_t r = static_cast<uint32_t>(10 * (x + 0.5f) + 20 * (y + 0.5f) + 5 + 0.5f);
            EXPECT_EQ(px(x, y), rgb(r, 255, 0, 0x55)) << x << "," << y;  // byte 3 kept
        }
    // Rows up to the screen's width, planes exact in floats, with and
    // without depth.
    for (uint32_t flags : {0u, 6u}) {
        renderFlags(flags);
        depthRange(-1, 1);
        // Fills the depth buffer with the far end of the range just set, so depthRange must come
        // first.
        send(0x0054);
        clear(0);
        colour(rgb(1, 1, 1));
        std::vector<uint32_t> tri = setup({0, 23, {}}, {31.75f, 12, {}}, {0, 0, {}});
        // With depth on, the flat request needs a depth plane after the edge words. At 0.5 it
        // leaves room for the nearer Gouraud triangle at 0.25 that follows.
        send(0x0118, flags ? withPlanes(tri, {{0, 0, 0.5f}}) : tri);
        // The flat triangle's coverage becomes the reference: the Gouraud path must touch exactly
        // the same pixels, and the ones outside must stay 0.
        std::string covered = mask(rgb(1, 1, 1), 0, W - 1, 0, H - 1);
        std::vector<std::array<float, 3>> planes = {{2, 4, 1}, {0.5f, 0, 0}, {0, 0, 300}};
        std::vector<uint32_t> words = tri;
        // Depth is the first plane when it is present, ahead of red, green and blue.
        if (flags) planes.insert(planes.begin(), {0, 0, 0.25f});
        for (const auto &p : planes)
            for (float f : p) words.push_back(fw(f));
        send(0x0134, words);
        int n = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                bool in = covered[static_cast<size_t>(y * (W + 1) + x)] == '#';
                uint32_t want = in ? rgb(pxn::channel(2 * (x + 0.5f) + 4 * (y + 0.5f) + 1), pxn::channel(0.5f * (x + 0.5f)), 255)
                                   : 0u;
                n += in;
                EXPECT_EQ(px(x, y), want) << x << "," << y << " flags " << flags;
            }
        // Guards the loop above against passing on an empty mask, where both pictures would simply
        // be blank.
        EXPECT_GT(n, 300);
    }
    expectViewMatches();
}

TEST_F(Pixel, DepthTestWritesEqualAndNearer) {
    depthRange(-1.f, 0.5f);
    renderFlags(6);  // Z buffering, depth interpolated in triangles
    ASSERT_NE(pxn::live().z, nullptr);
    clear(0);
    send(0x0054);
    struct Case {
        float z;
        bool written;
    } cases[] = {{0.5f, true}, {0.6f, false}, {0.4f, true}, {0.45f, false}};
    uint32_t c = 1;
    for (const Case &k : cases) {
        colour(rgb(c, 0, 0));
        send(0x0118, withPlanes(kTri, {{0, 0, k.z}}));
        // Each case has its own red value, so a pixel left by an earlier case can't be taken for a
        // new write.
        EXPECT_EQ(px(3, 4) == rgb(c, 0, 0), k.written) << k.z;
        ++c;
    }
    EXPECT_FLOAT_EQ(zAt(3, 4), 0.4f);
    // Gouraud with depth: depth first, then the colours.
    send(0x0134, withPlanes(kTri, {{0, 0, 0.1f}, {0, 0, 77}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(px(3, 4), rgb(77, 0, 0));
    // Too few words for depth plus three colours.
    rtr::diagClear();
    // Ten edge words and two planes of three make 16 words, while depth and three colours need 22.
    // The request is reported by its decimal opcode, 308 for 0x0134.
    send(0x0134, withPlanes(kTri, {{0, 0, 0.1f}, {0, 0, 77}}));
    EXPECT_TRUE(rtr::diagContains("Unprocessed opcode 308 (size 16)"));
}

TEST_F(Pixel, TransparencyBlendsOnce) {
    renderFlags(6);
    depthRange(-1, 1);
    send(0x0054);
    clear(rgb(100, 100, 100));
    material(0.25f);
    material(0.25f);  // sending it again must not darken further
    colour(rgb(200, 0, 40));
    send(0x0118, withPlanes(kTri, {{0, 0, 0}}));
    // The new colour weighs 1 - 0.25 and the picture 0.25: 200 * 0.75 + 100 * 0.25 = 175, then 0 +
    // 25 = 25 and 30 + 25 = 55.
    EXPECT_EQ(px(3, 4), rgb(175, 25, 55));
    clear(rgb(100, 100, 100));
    // Uses the same depth as the flat triangle before it. Equal depth still passes, so the blend
    // is reached whether or not the depth values were refilled.
    send(0x0134, withPlanes(kTri, {{0, 0, 0}, {0, 0, 200}, {0, 0, 0}, {0, 0, 40}}));
    EXPECT_EQ(px(3, 4), rgb(175, 25, 55));
}

TEST_F(Pixel, HostileSpansStayInside) {
    const float inf = INFINITY, nan = NAN;
    std::vector<std::vector<float>> words = {
        {1e9f, 0, 0, 1e9f, 0, -1e9f, 1e9f, -1e9f, 1e9f, -1e9f},
        {5, inf, -inf, inf, 3, -inf, nan, nan, inf, -inf},
        {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan},
        {-50, -50, 90, 30, 10, -40, -9, 9, 9, -9},
    };
    // The viewport is far larger than the screen, so it can't do the clipping; the spans have to
    // be limited to the screen as well.
    viewport(-100, 5000, -100, 5000);
    for (const auto &w : words) {
        std::vector<uint32_t> v;
        for (float f : w) v.push_back(fw(f));
        send(0x0118, v);
        // Nine more words make three colour planes, the count a Gouraud request without depth
        // needs, so the request reaches the fill with infinite and undefined values.
        v.insert(v.end(), {fw(nan), fw(inf), fw(1e30f), fw(1), fw(2), fw(3), fw(4), fw(5), fw(6)});
        send(0x0134, v);
    }
    expectViewMatches();
}

TEST_F(Pixel, Points) {
    clear(0);
    colour(rgb(200, 100, 40));
    pixelSend(0x00C8, {fw(3.4f), fw(5.6f)});
    // A plain point goes to the nearest pixel on each axis: 3.4 gives 3 and 5.6 gives 6.
    EXPECT_EQ(px(3, 6), rgb(200, 100, 40));
    for (auto [x, y] : {std::pair{-5.f, 3.f}, {5000.f, 3.f}, {3.f, -7.f}, {NAN, NAN}, {1e20f, 2.f}})
        pixelSend(0x00C8, {fw(x), fw(y), fw(0)});
    // Antialiased: pixel c takes 1 - e, c + 1 takes e.
    send(0x8080, {1});
    pixelSend(0x00C8, {fw(10.25f), fw(7.5f)});
    // x = 10.25 gives c = 10 and e = 0.25, so pixel 10 gets 200 * 0.75 = 150 and pixel 11 gets 200
    // * 0.25 = 50.
    EXPECT_EQ(px(10, 7), rgb(150, 75, 30));
    EXPECT_EQ(px(11, 7), rgb(50, 25, 10));
    pixelSend(0x00C8, {fw(20.f), fw(7.5f)});
    EXPECT_EQ(px(20, 7), rgb(200, 100, 40));
    EXPECT_EQ(px(21, 7), 0u);
    pixelSend(0x00C8, {fw(31.5f), fw(7.5f)});  // c + 1 is off the screen
    // Depth-tested plain point: equal depth written, farther refused.
    send(0x8080, {0});
    renderFlags(2);
    depthRange(-1, 0.5f);
    send(0x0054);
    colour(rgb(1, 1, 1));
    pixelSend(0x00C8, {fw(2.f), fw(2.f), fw(0.5f)});
    EXPECT_EQ(px(2, 2), rgb(1, 1, 1));
    colour(rgb(2, 2, 2));
    pixelSend(0x00C8, {fw(2.f), fw(2.f), fw(0.7f)});
    EXPECT_EQ(px(2, 2), rgb(1, 1, 1));
    rtr::diagClear();
    pixelSend(0x00C8, {fw(2.f), fw(2.f)});  // depth needs a third word
    EXPECT_TRUE(rtr::diagContains("Unprocessed opcode 200"));
    expectViewMatches();
}

// Builds a line request: the routine number goes in as a plain integer, the other words as float
// bits.
std::vector<uint32_t> line(uint32_t routine, std::vector<float> w) {
    std::vector<uint32_t> out{routine};
    for (float f : w) out.push_back(fw(f));
    return out;
}

TEST_F(Pixel, PlainLines) {
    clear(0);
    uint32_t on = rgb(255, 255, 255);
    colour(on);
    // Routine 0 steps along y: first y, last y, first x, x per row, last x. Row 11 is at 10.25 and
    // draws x = 10, row 12 is at 10.5 and rounds up to 11, and row 16 is at 11.5 and gives 12.
    pixelSend(0x00E4, line(0, {10, 18, 10, 0.25f, 12}));
    EXPECT_EQ(mask(on, 9, 12, 10, 18),
              ".#..\n.#..\n..#.\n..#.\n..#.\n..#.\n...#\n...#\n...#\n");
    clear(0);
    colour(on);
    // (9, 7) - (5, 7) as the pipe sends it
    pixelSend(0x00E4, line(1, {7, 7 + 1.f / 1024, 5, 4096, 9, 1.f / 4096}));
    EXPECT_EQ(mask(on, 3, 11, 6, 8), ".........\n..#####..\n.........\n");
    clear(0);
    colour(on);
    // leftwards: (20, 2) to (14, 4), slope -3
    pixelSend(0x00E4, line(2, {2, 4, 20, -3, 14, -1.f / 3}));
    EXPECT_EQ(mask(on, 13, 21, 2, 3), "....####.\n.####....\n");
    clear(0);
    colour(on);
    pixelSend(0x00E4, line(3, {4, 0, 6}));  // single point: x word 3, y word 1
    EXPECT_EQ(px(6, 4), on);
    // Lines far off the screen are clipped per pixel.
    clear(0);
    colour(on);
    pixelSend(0x00E4, line(0, {-1e9f, 1e9f, 5, 0, 5}));
    std::string column;
    for (int32_t i = 0; i < H; ++i) column += "#\n";
    EXPECT_EQ(mask(on, 5, 5, 0, H - 1), column);
    // These two have no pixel expectation of their own. They must finish and leave the picture
    // equal to the view, which the last line of the test checks.
    pixelSend(0x00E4, line(1, {3, 4, -1e9f, 1e9f, 1e9f, 1e-9f}));
    pixelSend(0x00E4, line(2, {3, 4, 1e9f, -1e9f, -1e9f, -1e-9f}));
    rtr::diagClear();
    pixelSend(0x00E4, line(4, {1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(rtr::diagContains("invalid routine"));
    pixelSend(0x00E4, line(1, {1, 2, 3}));  // routine 1 needs 7 words
    EXPECT_TRUE(rtr::diagContains("Unprocessed opcode 228"));
    expectViewMatches();
}

TEST_F(Pixel, DepthTestedAndAntialiasedLines) {
    renderFlags(2);
    depthRange(-1, 1);
    send(0x0054);
    clear(0);
    colour(rgb(9, 9, 9));
    pixelSend(0x00C8, {fw(11.f), fw(13.f), fw(0.f)});  // a near pixel on the line's path
    colour(rgb(200, 200, 200));
    // The last two words are the depth at the first row and its step per row: 0.5 at y = 10, 0.7
    // at y = 12, 0.8 at y = 13, where the point at depth 0 wins, and 1.3 at y = 18.
    pixelSend(0x00E4, line(0, {10, 18, 10, 0.25f, 12, 0, 0.5f, 0.1f}));
    EXPECT_EQ(px(11, 13), rgb(9, 9, 9));
    EXPECT_EQ(px(10, 10), rgb(200, 200, 200));
    EXPECT_FLOAT_EQ(zAt(10, 10), 0.5f);
    EXPECT_NEAR(zAt(11, 12), 0.7f, 1e-6);
    EXPECT_FLOAT_EQ(zAt(12, 18), 1.f);  // 1.3 is behind the far plane
    // Antialiased and depth-tested: only single points are drawn.
    send(0x8080, {2});
    clear(0);
    colour(rgb(200, 200, 200));
    // Refills the depth with the far value, so a line at depth 0 would pass the test. The blank
    // pixel below therefore shows that the line was not drawn at all.
    send(0x0054);
    pixelSend(0x00E4, line(0, {1, 8, 4, 0, 4, 0, 0, 0}));
    pixelSend(0x00E4, line(3, {2, 0, 6, 0, 0, 0, 0, 0}));
    EXPECT_EQ(px(4, 3), 0u);
    EXPECT_EQ(px(6, 2), rgb(200, 200, 200));
    // Antialiased without depth: weights f and 1 - f across two columns.
    renderFlags(0);
    clear(0);
    colour(rgb(200, 200, 200));
    // At x = 10.25 column 10 gets 200 * 0.25 = 50 and column 11 gets 150. The weights are the
    // other way round from those of an antialiased point.
    pixelSend(0x00E4, line(0, {1, 8, 10.25f, 0, 10.25f}));
    EXPECT_EQ(px(10, 3), rgb(50, 50, 50));
    EXPECT_EQ(px(11, 3), rgb(150, 150, 150));
    clear(0);
    colour(rgb(200, 200, 200));
    pixelSend(0x00E4, line(1, {7.5f, 7.5f + 1.f / 1024, 5, 4096, 9, 1.f / 4096}));
    for (int32_t x = 5; x <= 8; ++x) EXPECT_EQ(px(x, 7) & 255u, 99u) << x;
    // The antialiased form stops before the end column, while the plain routine 1 line with the
    // same x range fills 5 to 9.
    EXPECT_EQ(px(9, 7), 0u);
    pixelSend(0x00E4, line(2, {2, 6, 20, -3, 8, -1.f / 3}));
    expectViewMatches();
}

TEST_F(Pixel, ClearsStayInsideTheScreen) {
    viewport(-40, 5000, -3, 5000);
    clear(rgb(1, 2, 3, 4));
    EXPECT_EQ(mask(rgb(1, 2, 3, 4), 0, W - 1, 0, H - 1).find('.'), std::string::npos);
    colour(rgb(0, 0, 0, 0x7F));
    // Writes byte 3 alone and leaves the three colour bytes, as the next expectation shows.
    send(0x0050);
    EXPECT_EQ(px(W - 1, H - 1), rgb(1, 2, 3, 0x7F));
    renderFlags(2);
    depthRange(-1, 0.25f);
    send(0x0054);
    EXPECT_FLOAT_EQ(zAt(W - 1, H - 1), 0.25f);
    // Viewport limits are inclusive, so 2 to 3 by 1 to 1 is two pixels. The clear below fills
    // colour and depth together there, and the depth at (4, 1) keeps its old 0.25.
    viewport(2, 3, 1, 1);
    depthRange(-1, 0.75f);
    colour(rgb(7, 7, 7));
    send(0x0058);
    EXPECT_EQ(mask(rgb(7, 7, 7), 0, 4, 0, 2), ".....\n..##.\n.....\n");
    EXPECT_FLOAT_EQ(zAt(2, 1), 0.75f);
    EXPECT_FLOAT_EQ(zAt(4, 1), 0.25f);
    expectViewMatches();
}

TEST_F(Pixel, GradedFill) {
    struct Case {
        float split;
        // Split 0.5 gives three rows from 0 towards 0.6 in steps of 0.2, then two from 0.6 towards
        // 1. Split 0 still leaves one row in the first part. Values are truncated, so 0.12 * 255 =
        // 30.6 becomes 30.
        std::vector<uint32_t> reds;  // rows 0..4
    } cases[] = {
        {0.5f, {0, 51, 102, 153, 204}},
        {2.f, {0, 30, 61, 91, 122}},      // clamped to 1: one part
        {-1.f, {0, 153, 178, 204, 229}},  // clamped to 0
        {NAN, {0, 153, 178, 204, 229}},
    };
    viewport(0, W - 1, 0, 4);
    for (const Case &c : cases) {
        send(0x005C, {0, 0, 0, fw(0.6f), 0, 0, fw(1.f), 0, 0, fw(c.split)});
        for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(px(W - 1, y), rgb(c.reds[static_cast<size_t>(y)], 0, 0)) << c.split;
    }
    viewport(0, 5000, 3, 3);  // one row, wider than the screen
    send(0x005C, {fw(1.f), 0, 0, 0, 0, 0, 0, 0, 0, fw(1.f)});
    EXPECT_EQ(px(W - 1, 3), rgb(255, 0, 0));
    expectViewMatches();
}

TEST_F(Pixel, ScaleAndBias) {
    clear(rgb(10, 100, 250, 20));
    // The first four words are added and the last four multiply: 1 - value turns 10 into 245. The
    // second request doubles, and whatever exceeds 255 stops there.
    send(0x002C, {fw(1), fw(1), fw(1), fw(1), fw(-1), fw(-1), fw(-1), fw(-1)});
    EXPECT_EQ(px(5, 5), rgb(245, 155, 5, 235));
    send(0x002C, {0, 0, 0, 0, fw(2), fw(2), fw(2), fw(2)});
    EXPECT_EQ(px(5, 5), rgb(255, 255, 10, 255));
    expectViewMatches();
}

TEST_F(Pixel, CopiesBetweenBuffers) {
    clear(rgb(1, 1, 1));
    send(0x0038, {3});  // drawing -> external, allocating it
    ASSERT_NE(pxn::live().external, nullptr);
    clear(rgb(2, 2, 2));
    send(0x0038, {2});
    EXPECT_EQ(px(4, 4), rgb(1, 1, 1));
    // Destination moved near the corner: only what fits is copied.
    clear(0);
    pixelSend(0x00C8, {fw(0.f), fw(0.f)});
    colour(rgb(5, 5, 5));
    pixelSend(0x00C8, {fw(0.f), fw(0.f)});
    // The second word picks which side the offset moves, 1 for the destination and 0 for the
    // source. Drawing pixel (0, 0) lands at (W - 2, H - 1) in the external buffer.
    send(0x0038, {3, 1, halves(W - 2, H - 1)});
    const pxn::BufferSet &s = pxn::live();
    EXPECT_EQ(s.external[static_cast<size_t>(H - 1) * W + (W - 2)], rgb(5, 5, 5));
    // Source moved off the screen: nothing to copy, nothing read outside.
    send(0x0038, {2, 0, halves(-5000, 4000)});
    send(0x0038, {2, 0, halves(W - 1, H - 1)});
    EXPECT_EQ(px(0, 0), s.external[static_cast<size_t>(H - 1) * W + (W - 1)]);
    rtr::diagClear();
    send(0x0038, {6});
    EXPECT_TRUE(rtr::diagContains("invalid case"));
    // Double buffering on a virtual screen: swap and the alternate copies.
    send(0x8014, {1});
    ASSERT_TRUE(pxn::state().doubleBuffer);
    clear(rgb(3, 3, 3));
    send(0x0038, {1});
    clear(rgb(4, 4, 4));
    send(0x0038, {0});
    EXPECT_EQ(px(7, 7), rgb(3, 3, 3));
    // Case 4 fills the alternate buffer from the external one, and the swap then makes it the
    // drawing buffer, so its first pixel must match the external copy.
    send(0x0038, {4});
    send(0x0018);
    EXPECT_EQ(px(0, 0), s.external[0]);
    expectViewMatches();
}

TEST_F(Pixel, ScreensAndDoubleBuffering) {
    std::vector<uint32_t> fb(1280u * 1024u);
    pxn::setHostFrameBuffer(fb.data(), fb.size());
    screen(1280, 600);
    // A reference to the live set, so s shows the new buffers after every later screen change
    // without being fetched again.
    const pxn::BufferSet &s = pxn::live();
    EXPECT_FALSE(s.virtualScreen);
    EXPECT_EQ(s.colour, fb.data());
    send(0x8014, {1});
    EXPECT_FALSE(pxn::state().doubleBuffer);  // 600 > 1024 / 2
    screen(1280, 500);
    send(0x8014, {1});
    EXPECT_TRUE(pxn::state().doubleBuffer);
    // With 500 rows, two pictures fit into the 1024-row host buffer. The second starts at row 512,
    // and turning double buffering on makes it the drawing target.
    EXPECT_EQ(s.colour, fb.data() + 512u * 1280u);  // buffers exchanged
    send(0x8014, {0});
    screen(2000, 1000);
    EXPECT_TRUE(s.virtualScreen);
    EXPECT_NE(s.colour, fb.data());
    // Bit 15 asks for a virtual screen.
    screen(8 | 0x8000, 8);
    EXPECT_TRUE(s.virtualScreen);
    // 0 x 0 frees and keeps the flags; the next screen allocates again.
    renderFlags(2);
    int32_t flags = s.flags;
    screen(0, 0);
    EXPECT_EQ(s.colour, nullptr);
    EXPECT_EQ(s.z, nullptr);
    EXPECT_EQ(s.flags, flags);
    // Clear and triangle are sent while there are no buffers; both must be ignored without
    // touching memory.
    clear(rgb(1, 1, 1));
    send(0x0118, kTri);
    screen(8, 8);
    EXPECT_NE(s.colour, nullptr);
    EXPECT_NE(s.z, nullptr);
    // Detaches the host frame buffer before fb goes out of scope, since the renderer holds a
    // pointer into that vector.
    pxn::setHostFrameBuffer(nullptr, 0);
    screen(16, 16);  // no host frame buffer: virtual
    EXPECT_TRUE(s.virtualScreen);
    // Physical height 1: one shared colour row.
    screen(16, 4, 1280, 1);
    // A stride of 0 maps every row onto the same memory, so reading row 3 returns what was written
    // for the shared one.
    EXPECT_EQ(s.colourStride, 0u);
    viewport(0, 15, 0, 3);
    clear(rgb(6, 6, 6));
    EXPECT_EQ(px(15, 3), rgb(6, 6, 6));
}

TEST_F(Pixel, AllocationFailureSetsStatusAndDrawsNothing) {
    renderFlags(6);
    // Arms a memory failure for the screen request alone; the call after it switches the failure
    // off again. Depth was requested first, so the screen needs more than a colour buffer.
    qhMem_failAfter(1, 1);
    screen(16, 16);
    qhMem_failAfter(0, 0);
    EXPECT_EQ(pxn::live().colour, nullptr);
    clear(rgb(1, 1, 1));
    send(0x0118, withPlanes(kTri, {{0, 0, 0}}));
    pixelSend(0x00E4, line(0, {1, 8, 4, 0, 4, 0, 0, 0}));
    send(0x003C, {halves(0, 0), 1, 2});
    send(0x0038, {3});
    uint16_t op;
    std::vector<uint32_t> w;
    send(0x82DC);
    ASSERT_TRUE(reply(op, w));
    EXPECT_EQ(w, std::vector<uint32_t>{11});
    // Reading the status also resets it: the first reply is 11 and the second is 0.
    send(0x82DC);
    ASSERT_TRUE(reply(op, w));
    EXPECT_EQ(w, std::vector<uint32_t>{0});
}

TEST_F(Pixel, ScanLines) {
    clear(0);
    send(0x801C, {1});
    // Starts two pixels left of the screen, so words 1 and 2 are skipped and word 3 lands at x =
    // 0.
    send(0x803C, {halves(-2, 3), 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(px(0, 3), 3u);
    EXPECT_EQ(px(3, 3), 6u);
    send(0x803C, {halves(W - 2, 4), 7, 8, 9, 10});
    EXPECT_EQ(px(W - 1, 4), 8u);
    send(0x803C, {halves(0, H), 7});  // row off the screen
    send(0x803C, {halves(0, -1), 7});
    uint16_t op;
    std::vector<uint32_t> w;
    // Asks for 1000 pixels but gets just the W that the row has. Unlike a write, a read that
    // starts at a negative x is not clipped but answered with no words.
    send(0x8040, {halves(0, 3), 1000});
    ASSERT_TRUE(reply(op, w));
    EXPECT_EQ(op, 0x0040);
    ASSERT_EQ(w.size(), static_cast<size_t>(W));
    EXPECT_EQ(w[1], 4u);
    send(0x8040, {halves(-1, 3), 4});  // refused, still answered
    ASSERT_TRUE(reply(op, w));
    EXPECT_TRUE(w.empty());
    // Format 2: s0 << 24 | s1 << 16 | s2 << 8 in, red in byte 0 out.
    send(0x801C, {2});
    send(0x803C, {halves(5, 5), 0xFF000000u, 0x00FF0000u});
    EXPECT_EQ(px(5, 5), rgb(255, 0, 0));
    EXPECT_EQ(px(6, 5), rgb(0, 255, 0));
    send(0x8040, {halves(5, 5), 1});
    ASSERT_TRUE(reply(op, w));
    EXPECT_EQ(w, std::vector<uint32_t>{0xFFu});
    send(0x801C, {7});  // no converter: nothing moves
    send(0x803C, {halves(5, 5), 1});
    EXPECT_EQ(px(5, 5), rgb(255, 0, 0));
    expectViewMatches();
}

TEST_F(Pixel, WriteModesBlendTransfers) {
    clear(rgb(100, 100, 100, 255));
    send(0x801C, {1});
    send(0x8020, {1});
    send(0x803C, {halves(2, 2), rgb(200, 0, 0, 128)});
    // Mode 1 adds the source to the picture scaled by 1 - 128 / 255: 200 + 49.8 gives 249 and 0 +
    // 49.8 gives 49 after truncation.
    EXPECT_EQ(px(2, 2), rgb(249, 49, 49, 255));
    send(0x8020, {11, fw(0.25f)});
    send(0x803C, {halves(3, 2), rgb(200, 0, 0, 0)});
    // Mode 11 mixes by the constant sent with it: 200 * 0.25 + 100 * 0.75 = 125. Byte 3 is mixed
    // too, 255 * 0.75 = 191.
    EXPECT_EQ(px(3, 2), rgb(125, 75, 75, 191));
    rtr::diagClear();
    send(0x8020, {12});
    EXPECT_TRUE(rtr::diagContains("invalid mode"));
    EXPECT_EQ(pxn::state().writeMode, 11);
    send(0x8020, {0});
    send(0x803C, {halves(4, 2), rgb(200, 0, 0, 128)});
    EXPECT_EQ(px(4, 2), rgb(200, 0, 0, 128));
}

TEST_F(Pixel, CursorOverlay) {
    clear(rgb(1, 1, 1));
    uint32_t k = rgb(90, 90, 90);
    // The first word is the size and the image follows the second word, so 2 by 2 needs exactly
    // four image words.
    send(0x8100, {halves(2, 2), halves(0, 0), k, k, k, k});
    send(0x8104, {halves(5, 5)});
    EXPECT_EQ(rtr::areaCursor(), halves(5, 5));
    send(0x8108, {1});
    EXPECT_EQ(mask(k, 4, 7, 4, 7), "....\n.##.\n.##.\n....\n");
    expectViewMatches();
    uint16_t op;
    std::vector<uint32_t> w;
    send(0x801C, {1});
    send(0x8040, {halves(5, 5), 1});
    ASSERT_TRUE(reply(op, w));
    EXPECT_EQ(w, std::vector<uint32_t>{rgb(1, 1, 1)});  // the picture, not the cursor
    EXPECT_EQ(px(5, 5), k);
    // The host moves it through the area word; the next request follows.
    rtr::setAreaCursor(halves(10, 2));
    send(0x00C4);
    EXPECT_EQ(px(5, 5), rgb(1, 1, 1));
    EXPECT_EQ(px(11, 3), k);
    send(0x8108, {0});
    // Hiding the cursor has to put back the pixels under it, at the position it was last drawn.
    EXPECT_EQ(mask(k, 0, W - 1, 0, H - 1).find('#'), std::string::npos);
    rtr::diagClear();
    send(0x8100, {halves(20, 20), 0, 1, 2});  // image words missing
    EXPECT_TRUE(rtr::diagContains("bad cursor size"));
    expectViewMatches();
}

TEST_F(Pixel, WindowSetsAndContexts) {
    clear(rgb(1, 1, 1));
    send(0x82D4, {1});
    EXPECT_EQ(pxn::state().set, 1);
    // A newly selected window starts without buffers and needs its own screen request before
    // anything can be drawn.
    EXPECT_EQ(pxn::live().colour, nullptr);
    screen(8, 8);
    viewport(0, 7, 0, 7);
    clear(rgb(2, 2, 2));
    send(0x82D4, {40});  // outside 0..31: window 0
    EXPECT_EQ(pxn::state().set, 0);
    // Window 0 still shows its own colour, so drawing in window 1 did not reach it.
    EXPECT_EQ(px(3, 3), rgb(1, 1, 1));
    EXPECT_NE(pxn::state().sets[1].colour, nullptr);
    // Frees the sets of windows that are not selected; the live one is closed separately by the
    // call after it.
    pxn::resetSavedSets();
    EXPECT_EQ(pxn::state().sets[1].colour, nullptr);
    pxn::closeLiveSet();
    EXPECT_EQ(pxn::live().colour, nullptr);
    clear(rgb(1, 1, 1));
}

TEST_F(Pixel, StateRequestsCheckTheirValues) {
    struct Case {
        uint16_t opcode;
        std::vector<uint32_t> words;
        const char *report;
    } cases[] = {
        {0x8244, {5000, 0, 0, 0, 0, 0, 0}, "out of range"},
        {0x8244, {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0}, "out of range"},
        {0x8254, {4, 1, 1}, "PAmodify_light, Incorrect light type"},
        {0x80BC, std::vector<uint32_t>(191, 0), "Unprocessed opcode"},
        {0x80C0, {1}, "Lumaret Graphics rendering time:"},
        {0x8248, {2, 0, 0, 0}, "Unprocessed opcode"},
    };
    for (const Case &c : cases) {
        rtr::diagClear();
        send(c.opcode, c.words);
        EXPECT_TRUE(rtr::diagContains(c.report)) << std::hex << c.opcode;
    }
    // The first word is the light's index. The kind comes as a float and is truncated, so 2.7
    // gives 2.
    send(0x8248, {3, fw(1), fw(2), fw(3), fw(1), fw(1), fw(1), fw(2.7f)});
    const pxn::Context *ctx = pxn::state().contexts[0];
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->capacity, 13);
    EXPECT_EQ(ctx->lights[3].kind, 2);
    EXPECT_EQ(ctx->lights[3].k, 2);
    send(0x8254, {2, 3, 1});
    EXPECT_TRUE(ctx->lights[3].linked);
    send(0x8254, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});  // delete every light
    // A kind of -1 marks an empty slot; the table itself stays allocated.
    EXPECT_EQ(ctx->lights[3].kind, -1);
    std::vector<uint32_t> table(192, 0);
    table[0] = 0x04030201u;  // entry 0 = 1, 2, 3; entry 1 starts with 4
    send(0x80BC, table);
    ASSERT_NE(pxn::state().colourTable, nullptr);
    EXPECT_EQ(pxn::state().colourTable[0], rgb(1, 2, 3));
    EXPECT_EQ(pxn::state().colourTable[1], rgb(4, 0, 0));
}

TEST_F(Pixel, ContextAndTableAllocationFailures) {
    int32_t n = 0;
    qhtest::forEachAllocationFailure([&] {
        // Each run takes another window from 1 to 30, so early runs select one that has no saved
        // state yet and must allocate it.
        uint32_t window = static_cast<uint32_t>(1 + n++ % 30);
        send(0x82D4, {window});
        // When the selection can't get its memory, falling back to window 0 is accepted; any other
        // current window is not.
        bool selected = pxn::state().set == static_cast<int32_t>(window) || pxn::state().set == 0;
        send(0x8248, {7, fw(1), fw(2), fw(3), fw(1), fw(1), fw(1), 0});
        send(0x80BC, std::vector<uint32_t>(192, 0x01020304u));
        screen(8, 8);
        send(0x8100, {halves(2, 2), 0, 1, 2, 3, 4});
        send(0x8108, {1});
        clear(rgb(1, 1, 1));
        send(0x8108, {0});
        send(0x82D4, {0});
        // Going back to window 0 must work whatever failed earlier in the run.
        return selected && pxn::state().set == 0;
    });
}

TEST_F(Pixel, MirrorWithWindowOffsetSavesAsPpm) {
    qhView_create(0, W + 5, H + 4);
    // The offset is set before anything is drawn, so every request is mirrored 3 to the right and
    // 2 down. View pixel (0, 0) is outside the picture and stays 0.
    rtr::settings().windowX0 = 3;
    rtr::settings().windowY0 = 2;
    clear(rgb(10, 20, 30));
    colour(rgb(250, 0, 0));
    send(0x0118, kTri);
    pixelSend(0x00E4, line(0, {10, 18, 10, 0.25f, 12}));
    expectViewMatches(3, 2);
    EXPECT_EQ(qhView_pixel(0, 0, 0), 0);
    std::string ppm = tmp.file("view.ppm"), plain = tmp.file("plain.ppm");
    ASSERT_EQ(qhView_savePPM(0, ppm.c_str()), 0);
    // A separate program turns the saved file into plain text, so the format is checked by
    // something other than the code that wrote it. The test needs that tool installed.
    ASSERT_EQ(std::system(("pnmtoplainpnm '" + ppm + "' > '" + plain + "' 2>/dev/null").c_str()), 0);
    FILE *f = std::fopen(plain.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char magic[3] = {};
    int w = 0, h = 0, maxval = 0;
    ASSERT_EQ(std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxval), 4);
    EXPECT_STREQ(magic, "P3");
    EXPECT_EQ(w, W + 5);
    EXPECT_EQ(h, H + 4);
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            ASSERT_EQ(std::fscanf(f, "%d %d %d", &r, &g, &b), 3);
            // View pixels hold red in the lowest byte, then green, then blue. Mismatches are
            // counted so that a wrong picture gives one failure instead of one per pixel.
            if (qhView_pixel(0, x, y) != (r | g << 8 | b << 16)) ++bad;
        }
    std::fclose(f);
    EXPECT_EQ(bad, 0);
}

}  // namespace

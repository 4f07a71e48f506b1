// The host table: every kind and every hand-written entry against request
// streams written from the table's request column (capture transport),
// the host-side checks, and the generated table document.
#include <array>
#include <cmath>
#include <set>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "render_fixture.h"
#include "renderer/art_calls.h"
#include "renderer/art_info.h"

using namespace rtest;

namespace {

using Stream = std::vector<rtr::capture::Sent>;
// Calls in these tests go through the function table itself, as a host program's would.
const struct ART_functions &T = ART_functions.table;

// Expected floats become request words, so streams are compared word for word without tolerance.
std::vector<uint32_t> floats(std::initializer_list<float> v) {
    std::vector<uint32_t> out;
    for (float f : v) out.push_back(fw(f));
    return out;
}
std::vector<uint32_t> cat(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::string show(const Stream &s) {
    std::ostringstream o;
    for (const auto &r : s) {
        o << std::hex << "0x" << r.opcode << ":";
        for (uint32_t w : r.words) o << " " << w;
        o << "\n";
    }
    return o.str();
}
// Number, order, opcodes and all words must agree, so one extra request makes a case fail.
bool same(const Stream &a, const Stream &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].opcode != b[i].opcode || a[i].words != b[i].words) return false;
    return true;
}

// Runs host calls with the capture transport in place of the nodes, so a test sees the exact
// requests. The host state is global and is therefore reset on both sides of each test.
class Art : public RenderTest {
protected:
    bool startNodes() override { return false; }
    void SetUp() override {
        RenderTest::SetUp();
        art::host() = art::HostState{};
        art::windowChanged();
        ARTscreen_x = 1280;
        ARTscreen_y = 1024;
        ART_functions.frameBuffer = nullptr;
        art::clearMessages();
        // put_screen with negative sizes reads this variable, so a value from the developer's
        // shell would change the expected streams.
        unsetenv("PPM_SCREEN_SIZE");
        rtr::capture::install();
    }
    void TearDown() override {
        // The transport goes back first, so that the stop request from exit reaches nodes a test
        // has started instead of the capture.
        rtr::capture::uninstall();
        if (art::host().started) T.exit();
        art::host() = art::HostState{};
        art::windowChanged();
        unsetenv("PPM_SCREEN_SIZE");
        RenderTest::TearDown();
    }
    // Clears the record before the call, so requests sent earlier or outside run do not show up in
    // the result.
    Stream run(const std::function<void()> &f) {
        rtr::capture::clear();
        f();
        return rtr::capture::sent();
    }
};

// One call and the stream it must send. Return values are checked inside the call itself, since
// run only yields requests.
struct Case {
    const char *what;
    std::function<void()> call;
    Stream expected;
};

// Each element equals its own index, so a misplaced word shows where it came from.
float m16[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
std::vector<uint32_t> transposed16() {
    std::vector<uint32_t> w;
    // Word 1 is element 4 and word 4 is element 1: the host's rows are sent as columns.
    for (int k = 0; k < 16; ++k) w.push_back(fw(m16[(k % 4) * 4 + k / 4]));
    return w;
}

TEST_F(Art, KindsSendTheirRequests) {
    const float v3[6] = {1, 2, 3, 4, 5, 6};
    const float from[3] = {1, 2, 3}, to[3] = {4, 5, 6};
    const float fog[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t table[768];
    // 256 entries of three bytes; the cast lets the values start again at 0 after 255.
    for (int i = 0; i < 768; ++i) table[i] = static_cast<uint8_t>(i);
    std::vector<uint32_t> tableWords(192);
    // Four bytes go into a word with the lowest first, so word 0 is 0x03020100.
    for (int i = 0; i < 192; ++i)
        tableWords[i] = (4u * i & 255) | ((4u * i + 1) & 255) << 8 | ((4u * i + 2) & 255) << 16 | ((4u * i + 3) & 255) << 24;
    std::vector<uint32_t> identity = floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // The cases run in order on one fixture, so each must leave no vertices or modes behind that a
    // later case would notice. Refused calls expect an empty stream along with their error return.
    const Case cases[] = {
        {"Words scale_x", [] { T.scale_x(2.f); }, {{0x01BC, floats({2})}}},
        {"Words translate", [] { T.translate(1, 2, 3); }, {{0x01B8, floats({1, 2, 3})}}},
        {"Words rotate_about_axis order", [] { T.rotate_about_axis(1, 2, 3, 4, 5, 6, 7); }, {{0x01D8, floats({4, 5, 6, 1, 2, 3, 7})}}},
        {"Words look_at arrays", [&] { T.look_at(from, to, 9); }, {{0x01A4, floats({1, 2, 3, 4, 5, 6, 9})}}},
        {"Words view_position_angles", [&] { T.view_position_angles(from, 7, 8, 9); }, {{0x01A0, floats({1, 2, 3, 7, 8, 9})}}},
        {"Words set_fog", [&] { T.set_fog(fog); }, {{0x02D8, floats({1, 2, 3, 4, 5, 6, 7})}}},
        {"Words set_color_table bytes", [&] { T.set_color_table(table); }, {{0x00BC, tableWords}}},
        {"Words scale_region", [] { T.scale_region(1, 2, 3, 4); }, {{0x002C, floats({0, 0, 0, 0, 1, 2, 3, 4})}}},
        {"Words bias_region", [] { T.bias_region(1, 2, 3, 4); }, {{0x002C, floats({1, 2, 3, 4, 1, 1, 1, 1})}}},
        {"Words invert_region", [] { T.invert_region(1, 2, 3, 4); }, {{0x002C, floats({1, 2, 3, 4, -1, -1, -1, -1})}}},
        {"Words free_shadow_map", [] { T.free_shadow_map(3); }, {{0x02B0, {3, 0}}}},
        {"Words ignored pair", [] { T.ignored_pair_c4(5, -6); }, {{0x00C4, {5, static_cast<uint32_t>(-6)}}}},
        {"Words set_color_alpha", [] { T.set_color_alpha(200); }, {{0x0048, {200}}}},
        {"Fixed report_timing", [] { T.report_timing(); }, {{0x00C0, {1}}}},
        {"Fixed restart_timing", [] { T.restart_timing(); }, {{0x00C0, {0}}}},
        {"Fixed load_identity", [] { T.load_identity(); }, {{0x0180, identity}}},
        {"Fixed reuse_facet_normal", [] { T.reuse_facet_normal(); }, {{0x0264, {}}}},
        {"Fixed apply_rotate_y", [] { T.apply_rotate_y(); }, {{0x021C, {}}}},
        {"Transposed load_matrix", [] { T.load_matrix(m16); }, {{0x0180, transposed16()}}},
        {"Transposed premult_projection", [] { T.premult_projection(m16); }, {{0x0278, transposed16()}}},
        {"Transposed set_shadow_matrix (17 words)", [] { T.set_shadow_matrix(m16); }, {{0x02B8, cat(transposed16(), {0})}}},
        {"Guarded sphere refused", [] { EXPECT_EQ(T.set_sphere_resolution(3, 5), 1); }, {}},
        {"Guarded sphere", [] { EXPECT_EQ(T.set_sphere_resolution(4, 3), 0); }, {{0x0164, {4, 3}}}},
        {"Guarded patch refused", [] { EXPECT_EQ(T.set_patch_resolution(2, 1), 1); }, {}},
        {"Guarded select_basis refused", [] { EXPECT_EQ(T.select_basis(0, 8), 1); }, {}},
        {"Guarded define_basis", [] { EXPECT_EQ(T.define_basis(m16, 7), 0); }, {{0x016C, cat({7}, floats({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}))}}},
        {"Guarded define_basis refused", [] { EXPECT_EQ(T.define_basis(m16, 8), 1); }, {}},
        {"Guarded swap without double buffering", [] { T.swap_buffers(); T.copy_back_to_front(); }, {}},
        {"Polygon polygon3", [&] { EXPECT_EQ(T.polygon3(2, v3), 0); }, {{0x00E8, cat({halves(2, 12)}, floats({1, 2, 3, 4, 5, 6}))}}},
        {"Polygon polygon_gray", [&] { EXPECT_EQ(T.polygon_gray(1, v3), 0); }, {{0x00FC, cat({halves(1, 16)}, floats({1, 2, 3, 4}))}}},
        {"Polygon negative count", [&] { EXPECT_EQ(T.polygon3(-1, v3), 1); }, {}},
        {"Polygon null array", [] { EXPECT_EQ(T.polygon6(3, nullptr), 1); }, {}},
        {"ReadBack without reply", [] { float m[16] = {}; m[0] = 42; EXPECT_EQ(T.get_transform(m), -1); EXPECT_EQ(m[0], 42); }, {{0x0184, {}}}},
        {"Accumulator fan", [] {
             // Four vertices make a fan of two triangles, 0-1-2 and 0-2-3, each its own request.
             // halves(3, 12) is the vertex count and the bytes per vertex, here three floats.
             for (int i = 0; i < 4; ++i) T.add_vertex3(static_cast<float>(i), 0, 0);
             T.flush_vertices();
         },
         {{0x00E8, cat({halves(3, 12)}, floats({0, 0, 0, 1, 0, 0, 2, 0, 0}))},
          {0x00E8, cat({halves(3, 12)}, floats({0, 0, 0, 2, 0, 0, 3, 0, 0}))}}},
        {"Accumulator two vertices send nothing", [] {
             // Two vertices are not yet a triangle, and a second flush in a row must send nothing
             // either.
             T.add_vertex5(1, 2, 3, 4, 5);
             T.add_vertex5(1, 2, 3, 4, 5);
             T.flush_vertices();
             T.flush_vertices();
         },
         {}},
        {"Pending entry", [] { EXPECT_EQ(T.create_shadow_map(1, 64), 11); }, {}},
        {"Noop entry", [] { T.unused_23(); T.unused_201(); }, {}},
    };
    for (const Case &c : cases) {
        Stream got = run(c.call);
        EXPECT_TRUE(same(got, c.expected)) << c.what << "\n got:\n" << show(got) << " expected:\n" << show(c.expected);
    }
    // run clears requests but not messages, so the text from the pending entry is still there
    // after the loop.
    EXPECT_TRUE(art::messageContains("create_shadow_map: not available in this build"));
}

// Checks the largest vertex count for each vertex size. One header word plus the vertices comes to
// 102 * 3 + 1 = 307 words at most, while 77 * 4 + 1 = 309 is already refused.
TEST_F(Art, PolygonsAndFlaggedPrimitivesFitOneRequest) {
    std::vector<float> v(400 * 8, 1.f);
    struct Limit {
        int32_t (*fn)(int32_t, const float *);
        int32_t most;
    } limits[] = {{T.polygon3, 102}, {T.polygon_gray, 76}, {T.polygon5, 61}, {T.polygon6, 51}, {T.polygon8, 38}};
    for (const Limit &l : limits) {
        EXPECT_EQ(run([&] { EXPECT_EQ(l.fn(l.most, v.data()), 0); }).size(), 1u) << l.most;
        // Without this the message of the previous limit would satisfy the check below.
        art::clearMessages();
        EXPECT_TRUE(run([&] { EXPECT_EQ(l.fn(l.most + 1, v.data()), 1); }).empty()) << l.most;
        EXPECT_TRUE(art::messageContains("do not fit")) << l.most;
        // The count must be refused before the array is read, since v holds only 3200 floats.
        EXPECT_TRUE(run([&] { EXPECT_EQ(l.fn(40000, v.data()), 1); }).empty());
    }
    // draw_flagged: flags give the size; opcode 0 and indexes past the table are refused.
    EXPECT_TRUE(run([&] { EXPECT_EQ(T.draw_flagged(1, 0, v.data(), 0), 1); }).empty());
    EXPECT_TRUE(run([&] { EXPECT_EQ(T.draw_flagged(1, 0, v.data(), 0x8000), 1); }).empty());
    // 187 << 2 is 0x2EC, and it must be refused before anything is sent.
    EXPECT_TRUE(run([&] { EXPECT_EQ(T.draw_flagged(1, 0, v.data(), 187 << 2), 1); }).empty());
    // The top bit of 0x80EC is dropped from the opcode sent. Flags 3 give 32 bytes or 8 words per
    // vertex, so two vertices and the header make 17 words.
    Stream s = run([&] { EXPECT_EQ(T.draw_flagged(2, 3, v.data(), 0x80EC), 0); });
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].opcode, 0x00EC);
    EXPECT_EQ(s[0].words.size(), 17u);
    EXPECT_EQ(s[0].words[0], halves(2, 32));
    // Meshes: flags, then the row; the next row takes the same count and flags.
    s = run([&] {
        // Flags 1 give 20 bytes or 5 words per vertex, so a row of two vertices is 11 words with
        // its header.
        EXPECT_EQ(T.mesh_start(2, 1, v.data()), 0);
        EXPECT_EQ(T.mesh_continue(v.data()), 0);
    });
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].opcode, 0x029C);
    EXPECT_EQ(s[0].words, std::vector<uint32_t>{1});
    EXPECT_EQ(s[1].opcode, 0x02A0);
    EXPECT_EQ(s[1].words[0], halves(2, 20));
    EXPECT_EQ(s[2].opcode, 0x02A4);
    EXPECT_EQ(s[2].words.size(), 11u);
    EXPECT_TRUE(run([&] { EXPECT_EQ(T.mesh_start(-2, 1, v.data()), 1); }).empty());
}

// Fills the accumulator beyond its room and checks that what was accepted is still drawn.
TEST_F(Art, AccumulatorRefusesWhatDoesNotFit) {
    int32_t ok = 0;
    for (int i = 0; i < 200; ++i) ok += T.add_vertex3(1, 2, 3) == 0;
    // 170 vertices of three words take 510 words; the remaining 30 calls are refused without
    // disturbing them.
    EXPECT_EQ(ok, 170);
    EXPECT_TRUE(art::messageContains("accumulator is full"));
    // The space is shared between vertex sizes, so a vertex of another size is refused as well.
    EXPECT_EQ(T.add_vertex8(1, 2, 3, 4, 5, 6, 7, 8), 1);
    // The first non-empty counter in the order 6, 8, 3, 5 words is drawn.
    Stream s = run([] { T.flush_vertices(); });
    // A fan of 170 vertices has 170 - 2 = 168 triangles, each sent as its own request.
    EXPECT_EQ(s.size(), 168u);
    EXPECT_EQ(s[0].opcode, 0x00E8);
    EXPECT_EQ(art::host().accIndex, 0);
}

TEST_F(Art, ScreenSizes) {
    Stream s = run([] { EXPECT_EQ(T.put_screen(640, 480), 0); });
    // The first word is the new size and the second the physical one, which stays 1280 x 1024 even
    // after ARTscreen_x has changed.
    EXPECT_TRUE(same(s, {{0x0010, {halves(640, 480), halves(1280, 1024)}}})) << show(s);
    // These variables hold the last pixel index, not the size, and get_screen adds the one back.
    EXPECT_EQ(ARTscreen_x, 639);
    EXPECT_EQ(ARTscreen_y, 479);
    int32_t w = 0, h = 0;
    T.get_screen(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Refused sizes leave everything as it was and end nothing.
    for (auto [bw, bh] : {std::pair{0, 5}, {5, 0}, {40000, 10}, {10, 32768}}) {
        // Cleared in each pass so that every bad size has to produce its own message. 32768 is one
        // more than a signed 16-bit half can hold.
        art::clearMessages();
        EXPECT_TRUE(run([&] { EXPECT_EQ(T.put_screen(bw, bh), 1); }).empty());
        EXPECT_TRUE(art::messageContains("put_screen: Error, invalid screen size")) << bw << "x" << bh;
    }
    EXPECT_EQ(ARTscreen_x, 639);
    // w < 0 keeps the last width and height (no pixel lost per cycle).
    s = run([] { EXPECT_EQ(T.put_screen(-1, -1), 0); });
    EXPECT_TRUE(same(s, {{0x0010, {halves(640, 480), halves(1280, 1024)}}})) << show(s);
    // The variable wins over the remembered 640 x 480 when the sizes are negative.
    setenv("PPM_SCREEN_SIZE", "800 600", 1);
    s = run([] { EXPECT_EQ(T.put_screen(-1, -1), 0); });
    EXPECT_TRUE(same(s, {{0x0010, {halves(800, 600), halves(1280, 1024)}}})) << show(s);
    setenv("PPM_SCREEN_SIZE", "0 0", 1);
    // A bad size in the variable is refused like a bad argument, so the last index remains 799
    // from the 800 x 600 screen.
    EXPECT_TRUE(run([] { EXPECT_EQ(T.put_screen(-1, -1), 1); }).empty());
    EXPECT_EQ(ARTscreen_x, 799);
}

TEST_F(Art, WindowsAndViewports) {
    // The arguments are inclusive edges in the order x0, x1, y0, y1: 329 - 10 + 1 = 320 and 259 -
    // 20 + 1 = 240. Bit 0x8000 in the width sets this request apart from the one put_screen sends.
    Stream s = run([] { EXPECT_EQ(T.set_window(10, 329, 20, 259, 0), 0); });
    EXPECT_TRUE(same(s, {{0x0010, {halves(320 | 0x8000, 240), halves(1280, 1024)}}})) << show(s);
    EXPECT_EQ(rtr::settings().windowX0, 10);
    EXPECT_EQ(rtr::settings().windowY0, 20);
    EXPECT_TRUE(run([] { T.set_window(10, 329, 20, 259, 0); }).empty());  // the same five values
    // The size is still 320 x 240, so only the host's record changes and no request is needed.
    EXPECT_TRUE(run([] { T.set_window(110, 429, 30, 269, 0); }).empty());  // a move
    EXPECT_EQ(ART_functions.window->x0, 110);
    s = run([] { T.set_window(110, 429, 30, 269, 1); });  // keep: physical height 1
    EXPECT_TRUE(same(s, {{0x0010, {halves(320 | 0x8000, 240), halves(1280, 1)}}})) << show(s);
    // Reversed or oversized rectangles are refused; the record is unchanged.
    for (auto r : {std::array<int32_t, 4>{5, 3, 0, 9}, {0, 9, 5, 3}, {0, 40000, 0, 9}, {INT32_MIN, INT32_MAX, 0, 1}}) {
        // The last rectangle spans more than 32 bits can count, so its width must not be worked
        // out in plain int32_t before the test.
        EXPECT_TRUE(run([&] { EXPECT_EQ(T.set_window(r[0], r[1], r[2], r[3], 0), 1); }).empty());
        EXPECT_EQ(ART_functions.window->x0, 110);
    }
    // select_window: outside 0..31 is 0; the saved shading mode follows.
    T.set_shading(2);
    // Window 1 has its own shading mode, still 0 here. Going back to window 0 must bring back the
    // 2 set before the switch.
    s = run([] { T.select_window(1); });
    EXPECT_TRUE(same(s, {{0x02D4, {1}}, {0x00B0, {0}}})) << show(s);
    s = run([] { T.select_window(40); });
    EXPECT_TRUE(same(s, {{0x02D4, {0}}, {0x00B0, {2}}})) << show(s);
    s = run([] { T.select_window(-3); });
    EXPECT_TRUE(same(s, {{0x02D4, {0}}, {0x00B0, {2}}})) << show(s);
    // Viewports: refused when reversed; 32 pushes, then -2; pops, then -1.
    s = run([] { EXPECT_EQ(T.set_viewport(5, 104, 10, 59), 0); });
    // The request carries the extent counted from 0: 5..104 is sent as 0..99 and 10..59 as 0..49.
    // The host keeps the original edges for get_viewport.
    EXPECT_TRUE(same(s, {{0x0060, {halves(0, 99), halves(0, 49)}}})) << show(s);
    EXPECT_TRUE(run([] { EXPECT_EQ(T.set_viewport(5, 4, 0, 9), 1); }).empty());
    int32_t x0, x1, y0, y1;
    T.get_viewport(&x0, &x1, &y0, &y1);
    // Checks both edges in one number: 5 * 1000 + 104 = 5104.
    EXPECT_EQ(x0 * 1000 + x1, 5104);
    T.set_depth_range(-1.f, 0.5f);
    int32_t n, f;
    T.get_depth_range(&n, &f);
    // The range comes back as the bits of the floats in integers, not as converted numbers.
    EXPECT_EQ(static_cast<uint32_t>(n), fw(-1.f));
    EXPECT_EQ(static_cast<uint32_t>(f), fw(0.5f));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(T.push_viewport(), 0);
    EXPECT_TRUE(run([] { EXPECT_EQ(T.push_viewport(), -2); }).empty());
    // After 32 pushes the stack pointer sits exactly at its limit, and the refused push must not
    // have moved it.
    EXPECT_EQ(ART_functions.viewportTop, ART_functions.viewportLimit);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(T.pop_viewport(), 0);
    EXPECT_TRUE(run([] { EXPECT_EQ(T.pop_viewport(), -1); }).empty());
    // close_window does nothing while the nodes are stopped.
    EXPECT_TRUE(run([] { T.close_window(); }).empty());
    // set_viewport moved the record's left edge to 5, and closing with stopped nodes leaves it
    // there.
    EXPECT_EQ(ART_functions.window->x0, 5);
}

TEST_F(Art, BuffersMirroringAndCopies) {
    // With a single buffer these three calls have nothing to do and send nothing. The view
    // variants below do send requests, with codes 3 and 2.
    EXPECT_TRUE(run([] { T.swap_buffers(); T.copy_front_to_back(); T.save_to_external(1, 2, 3); }).empty());
    Stream s = run([] {
        T.save_view_to_external(0, 0, 0);
        T.restore_view_from_external(1, 7, 8);
    });
    EXPECT_TRUE(same(s, {{0x0038, {3}}, {0x0038, {2, 1, halves(7, 8)}}})) << show(s);
    s = run([] {
        T.set_double_buffer(5);
        T.swap_buffers();
        T.copy_back_to_front();
        T.copy_front_to_back();
        T.save_to_external(0, 0, 0);
        T.restore_from_external(2, -1, 4);
        T.save_view_to_external(0, 0, 0);
        T.restore_view_from_external(0, 0, 0);
    });
    // Double buffering changes the codes of the view calls from 3 and 2 to 5 and 4. A restore
    // whose first argument is 0 sends its code alone; otherwise the argument and the position
    // follow.
    EXPECT_TRUE(same(s, {{0x0014, {1}}, {0x0018, {}}, {0x0038, {0}}, {0x0038, {1}}, {0x0038, {3}},
                         {0x0038, {2, 2, halves(-1, 4)}}, {0x0038, {5}}, {0x0038, {4}}}))
        << show(s);
    // The 5 given above was reduced to 1, both in the request and in what is read back.
    EXPECT_EQ(T.get_double_buffer(), 1);
    T.set_mirroring(static_cast<intptr_t>(1) << 40);  // pointer-sized: high bits count
    EXPECT_EQ(T.get_mirroring(), 1);
    T.set_mirroring(0);
    EXPECT_EQ(T.get_mirroring(), 0);
    T.set_draw_target(3);
    EXPECT_EQ(rtr::settings().drawTarget, 3);
    s = run([] { T.clear_graded(1, 2, 3, 4, 5, 6, 7, 8, 9, 2.5f); });
    // The last value is limited to 1, so 2.5 does not go out as given; NaN becomes 0.
    EXPECT_TRUE(same(s, {{0x005C, floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 1})}})) << show(s);
    s = run([] { T.clear_graded(1, 2, 3, 4, 5, 6, 7, 8, 9, NAN); });
    EXPECT_EQ(s[0].words[9], fw(0));
    s = run([] { EXPECT_EQ(T.bounding_box(1, 2, 3, 1, 1, 1), 0); });
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].words.size(), 24u);
}

TEST_F(Art, ShadingMaterialAndLights) {
    // get_shading inverts bit 7 of what was sent; set_shading(get_shading()) restores.
    struct {
        int32_t mode;
        Stream sent;
        int32_t back;
    } modes[] = {
        {0, {{0x00B0, {0}}}, 0x80},
        {1, {{0x00B0, {1}}}, 0x81},
        {2, {{0x00B0, {2}}}, 0x82},
        {3, {{0x007C, {4}}, {0x00B0, {0x83}}}, 3},
        {0x2003, {{0x007C, {4}}, {0x00B0, {0x2083}}}, 0x2003},
    };
    for (const auto &m : modes) {
        Stream s = run([&] { T.set_shading(m.mode); });
        EXPECT_TRUE(same(s, m.sent)) << m.mode << "\n" << show(s);
        EXPECT_EQ(T.get_shading(), m.back);
        // For modes below 3 the value read back differs from the mode set, so it is fed in again
        // to show that it is stable.
        if (m.mode < 3) {
            T.set_shading(T.get_shading());
            EXPECT_EQ(T.get_shading(), m.back);
        }
    }
    T.set_render_flags(2);
    // Mode 3 adds bit 4 to the render flags already set, so 2 goes out as 6 instead of being
    // replaced by 4.
    EXPECT_TRUE(same(run([] { T.set_shading(3); }), {{0x007C, {6}}, {0x00B0, {0x83}}}));
    const float mat[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // Thirteen values go in and twelve out: the element holding 12 is not sent.
    EXPECT_TRUE(same(run([&] { T.set_material(mat); }), {{0x025C, floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13})}}));

    // Elements 0 to 2 and 3 to 5 are the two vectors, 6 to 8 the colour, 9 and 10 the extra values
    // of kinds 3 and 5, and 11 the intensity. Kind 2 thus sends (0.5, 0.25, 1) * 2 = (1, 0.5, 2).
    const float rec[12] = {1, 2, 3, 4, 5, 6, 0.5f, 0.25f, 1, 30, 40, 2};
    T.set_shading(0);  // bit 13 clear: colours premultiplied by the intensity
    struct {
        int32_t kind;
        Stream sent;
    } kinds[] = {
        {1, {{0x0244, cat({7}, floats({4, 5, 6, 0.5f, 0.25f, 1}))}}},
        {9, {{0x0244, cat({7}, floats({4, 5, 6, 0.5f, 0.25f, 1}))}}},
        {2, {{0x0248, cat({7}, floats({1, 2, 3, 1, 0.5f, 2, 2}))}}},
        {3, {{0x024C, cat({7}, floats({1, 2, 3, 4, 5, 6, 1, 0.5f, 2, 30, 2}))}}},
        {5, {{0x0250, cat({7}, floats({1, 2, 3, 4, 5, 6, 1, 0.5f, 2, 30, 40, 2}))}}},
        {4, {}},
        {12, {}},
    };
    // Only the low three bits of the kind count: 9 acts as 1, and 12 is reported as type 4.
    for (const auto &k : kinds) {
        art::clearMessages();
        Stream s = run([&] { T.ARTput_light_source(k.kind, 7, rec); });
        EXPECT_TRUE(same(s, k.sent)) << k.kind << "\n" << show(s);
        if (k.sent.empty()) EXPECT_TRUE(art::messageContains("incorrect light type 4")) << k.kind;
    }
    T.set_shading(0x2000);  // bit 13 set: colours as given, intensity 0
    EXPECT_TRUE(same(run([&] { T.ARTput_light_source(2, 7, rec); }), {{0x0248, cat({7}, floats({1, 2, 3, 0.5f, 0.25f, 1, 0}))}}));
    EXPECT_TRUE(run([&] { EXPECT_EQ(T.ARTput_light_source(2, 4096, rec), 1); }).empty());
    EXPECT_TRUE(run([&] { EXPECT_EQ(T.ARTput_light_source(2, -1, rec), 1); }).empty());
    EXPECT_TRUE(run([&] { EXPECT_EQ(T.ARTput_light_source(2, 0, nullptr), 1); }).empty());
    EXPECT_TRUE(run([] { EXPECT_EQ(T.switch_light(1, 4096, 1), 1); }).empty());
    // Unlike ARTput_light_source, switch_light takes -1 as a light number and passes it on
    // unchanged.
    EXPECT_TRUE(same(run([] { T.switch_light(-1, -1, -1); }), {{0x0254, {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)}}}));
}

// Replies are scripted, so the test decides which opcode and how many words come back. Matrices
// arrive transposed and must be put back into the host's row order.
TEST_F(Art, ReadBacksCopyOnlyWhatTheReplyCarries) {
    std::vector<uint32_t> reply;
    for (int k = 0; k < 16; ++k) reply.push_back(fw(static_cast<float>(k)));
    rtr::capture::script(0x8184, 0x0184, reply);
    float m[16] = {};
    EXPECT_EQ(T.get_transform(m), 0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m[(k % 4) * 4 + k / 4], static_cast<float>(k));
    // An unexpected opcode is reported and used, but only its words are copied.
    float n[16];
    for (float &x : n) x = -1;
    rtr::capture::script(0x8274, 0x0123, {fw(5), fw(6)});
    EXPECT_EQ(T.get_project(n), 0);
    EXPECT_TRUE(art::messageContains("get_project: unexpected opcode 0x 123 from node. 0x 274 was expected"));
    EXPECT_EQ(n[0], 5);
    // The second word lands in element 4, since reply words fill columns. Element 1 keeps its -1
    // because no word arrived for it.
    EXPECT_EQ(n[4], 6);
    EXPECT_EQ(n[1], -1);
    // Inverses: a singular matrix gives 6 and leaves m alone; no reply too.
    float inv[16];
    for (float &x : inv) x = 3;
    // Sixteen ones make four equal rows, so there is no inverse.
    rtr::capture::script(0x8184, 0x0184, std::vector<uint32_t>(16, fw(1)));
    EXPECT_EQ(T.get_inverse_transform(inv), 6);
    EXPECT_EQ(inv[0], 3);
    EXPECT_EQ(T.get_inverse_project(inv), 6);
    EXPECT_EQ(inv[0], 3);
    // With no reply scripted the status is 0; it is not taken from the failed inverse above.
    EXPECT_EQ(T.get_status(), 0);
    rtr::capture::script(0x82DC, 0x02DC, {11});
    EXPECT_EQ(T.get_status(), 11);
    std::vector<uint32_t> scaled = floats({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1});
    rtr::capture::script(0x8184, 0x0184, scaled);
    EXPECT_EQ(T.get_inverse_transform(inv), 0);
    EXPECT_FLOAT_EQ(inv[0], 0.5f);
    EXPECT_FLOAT_EQ(inv[5], 0.25f);
    // The host's first row is 2x + 1, so its inverse is 0.5x - 0.5.
    EXPECT_FLOAT_EQ(inv[3], -0.5f);  // host row 0, column 3
}

// get_composite lets the node multiply on a pushed projection, reads the product and pops again.
// It needs one free stack level, so the second half checks the way taken when there is none.
TEST_F(Art, CompositeKeepsTheProjectionStack) {
    std::vector<uint32_t> v = floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
    std::vector<uint32_t> p = floats({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1});
    float m[16];
    Stream s = run([&] {
        rtr::capture::script(0x8184, 0x0184, v);
        rtr::capture::script(0x8274, 0x0274, p);
        EXPECT_EQ(T.get_composite(m), 0);
    });
    ASSERT_EQ(s.size(), 5u) << show(s);
    uint16_t ops[5] = {0x0184, 0x0284, 0x0278, 0x0274, 0x0280};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i].opcode, ops[i]);
    EXPECT_EQ(s[2].words, v);
    // A full stack: the product is made here, and nothing is pushed or popped.
    for (int i = 0; i < 40; ++i) T.push_projection();
    // Pushes beyond the limit are not counted, so the depth stops at 32 after 40 calls.
    EXPECT_EQ(art::host().projectionDepth[0], 32);
    // Drops the pushes above from the record, so only the requests of get_composite remain.
    rtr::capture::clear();
    rtr::capture::script(0x8184, 0x0184, v);
    rtr::capture::script(0x8274, 0x0274, p);
    EXPECT_EQ(T.get_composite(m), 0);
    s = rtr::capture::sent();
    ASSERT_EQ(s.size(), 2u) << show(s);
    EXPECT_EQ(s[1].opcode, 0x0274);
    // The host's view times the host's projection (both read back transposed).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float want = 0;
            // v[k * 4 + i] is the host's element (i, k), because the words are transposed. The
            // last check is 5 * 1, the x translation times the projection's final 1.
            for (int k = 0; k < 4; ++k)
                want += std::bit_cast<float>(v[k * 4 + i]) * std::bit_cast<float>(p[j * 4 + k]);
            EXPECT_FLOAT_EQ(m[i * 4 + j], want) << i << "," << j;
        }
    EXPECT_FLOAT_EQ(m[3], 5);
}

// Pins the full order, including the opcodes that go out twice, because a later request can
// replace what an earlier one set.
TEST_F(Art, DefaultsGoOutInOrder) {
    ARTscreen_x = 99;
    ARTscreen_y = 49;
    Stream s = run([] { T.set_defaults(); });
    std::vector<uint16_t> ops;
    for (const auto &r : s) ops.push_back(r.opcode);
    std::vector<uint16_t> want = {0x060, 0x06C, 0x15C, 0x170, 0x168, 0x164, 0x080, 0x1F4, 0x1F8, 0x1FC,
                                  0x07C, 0x240, 0x260, 0x268, 0x080, 0x07C, 0x044, 0x048, 0x180, 0x294,
                                  0x0A8, 0x22C, 0x0B0, 0x258, 0x25C};
    EXPECT_EQ(ops, want);
    // Request 19 carries the screen edges from ARTscreen_x and ARTscreen_y, so the defaults follow
    // the current screen and not a fixed size.
    EXPECT_EQ(s[19].words, floats({0, 99, 0, 49}));
    EXPECT_EQ(s[24].words, floats({1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(ArtTable, ListAndPrototypes) {
    std::set<std::string> names;
    int32_t hand = 0, pending = 0;
    for (int32_t i = 0; i < ART_TABLE_ENTRIES; ++i) {
        const art::EntryInfo &e = art::entryInfo[i];
        EXPECT_EQ(e.index, i);
        // insert reports false for a name already seen, so two entries cannot share one.
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        // Reads the table as an array of pointers, which works because its members are all
        // function pointers. Pending entries need a function too.
        EXPECT_NE(reinterpret_cast<void *const *>(&ART_functions.table)[i], nullptr) << e.name;
        hand += e.kind == art::Kind::Hand;
        pending += e.kind == art::Kind::Pending;
    }
    EXPECT_EQ(pending, 5);
    // The 64-bit prototypes.
    EXPECT_STREQ(art::entryInfo[81].layout, "ffffffffff");
    EXPECT_STREQ(art::entryInfo[196].layout, "p");
    EXPECT_STREQ(art::entryInfo[1].layout, "v");
    EXPECT_STREQ(art::entryInfo[141].layout, "II");
    EXPECT_STREQ(art::entryInfo[199].layout, "T");
    // The members after the table must begin right behind 202 pointers, since host programs reach
    // them at fixed offsets.
    EXPECT_EQ(reinterpret_cast<char *>(&ART_functions.nodeIndex) - reinterpret_cast<char *>(&ART_functions),
              static_cast<ptrdiff_t>(202 * sizeof(void *)));
    EXPECT_EQ(LUMAexit, nullptr);
}

// The checked-in table document is made from the list; a differing copy is
// rewritten and the test fails until the new copy is committed.
TEST(ArtTable, DocumentMatchesList) {
    const std::string path = std::string(RENDERER_SOURCE_DIR) + "/../docs/render_table.md";
    std::ifstream in(path);
    std::stringstream old;
    // A missing document reads as empty, so it counts as out of date and is created.
    old << in.rdbuf();
    std::string now = art::tableDocument();
    if (old.str() != now) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the failure is reported.
        std::ofstream(path) << now;
        FAIL() << path << " was out of date and has been rewritten";
    }
}

}  // namespace

namespace {

// Every slot with hostile arguments, in-process: nothing crashes or
// overruns (the sanitizers watch), and the nodes still draw afterwards.
struct Hostile {
    // Supplies arguments for callSlot, one get call per parameter. pattern picks the starting
    // point in the value lists, and patterns 2 and 5 pass null for the array and record pointers.
    int32_t pattern;
    int32_t k = 0;
    float floats[4096];
    float out[64];
    int32_t ints[64];
    uint8_t bytes[4096];
    char path[8193];
    float *outPtr = nullptr;
    uint32_t texels[16] = {};
    // The record describes exactly the 16 texels above, so a read beyond them is seen by the
    // sanitizers.
    ARTTextureRecord texture{texels, 4, 4};
    explicit Hostile(int32_t p) : pattern(p) {
        const float f[] = {NAN, 1e30f, -1e30f, INFINITY, -0.0f, 1e-30f};
        for (int i = 0; i < 4096; ++i) floats[i] = f[(i + p) % 6], bytes[i] = static_cast<uint8_t>(i * 7 + p);
        // 8192 characters and a terminator, a valid string but far longer than the requests
        // measured above can carry.
        std::memset(path, 'q', 8192);
        path[8192] = 0;
    }
    template <class T>
    T get() {
        static const int32_t ints_[] = {-1, INT32_MIN, INT32_MAX, 40000, -40000, 4096, 187 << 2, 0};
        static const float floats_[] = {NAN, INFINITY, -1e30f, 1e30f, -0.0f, 170, 0, -1};
        // Advances per argument, so neighbouring parameters of one call get different values.
        ++k;
        if constexpr (std::is_same_v<T, int32_t>)
            return ints_[(k + pattern) % 8];
        else if constexpr (std::is_same_v<T, float>)
            return floats_[(k + pattern) % 8];
        else if constexpr (std::is_same_v<T, intptr_t>)
            return static_cast<intptr_t>(ints_[(k + pattern) % 8]) << 32;
        else if constexpr (std::is_same_v<T, void *>)
            return nullptr;
        else if constexpr (std::is_same_v<T, const float *>)
            return pattern % 3 == 2 ? nullptr : floats;
        else if constexpr (std::is_same_v<T, float *>)
            return pattern % 3 == 2 ? nullptr : out;
        else if constexpr (std::is_same_v<T, float **>)
            return pattern % 3 == 2 ? nullptr : &outPtr;
        else if constexpr (std::is_same_v<T, int32_t *>)
            return pattern % 3 == 2 ? nullptr : ints;
        else if constexpr (std::is_same_v<T, const char *>)
            return pattern % 3 == 2 ? nullptr : path;
        else if constexpr (std::is_same_v<T, const uint8_t *> || std::is_same_v<T, uint8_t *>)
            return pattern % 3 == 2 ? nullptr : bytes;
        else
            return pattern % 3 == 2 ? nullptr : &texture;
    }
};

// Uses running nodes instead of the capture, so hostile values also pass through the request
// handlers.
TEST_F(Art, EverySlotTakesHostileArguments) {
    rtr::capture::uninstall();
    // A small screen keeps the many drawing calls quick and the buffers small.
    setenv("PPM_SCREEN_SIZE", "32 24", 1);
    ASSERT_EQ(T.ARTinit(nullptr), 0);
    unsetenv("PPM_SCREEN_SIZE");
    for (int32_t pattern = 0; pattern < 6; ++pattern)
        for (int32_t i = 2; i < ART_TABLE_ENTRIES; ++i) {
            if (i == 131 || i == 135 || i == 58 || i == 67) continue;  // sizes: below, bounded
            // A new object for each call restarts k and undoes whatever the previous slot wrote
            // into the buffers.
            Hostile h(pattern);
            art::callSlot(i, h);
        }
    // Screens, windows and resolutions take hostile values within reach of memory.
    for (auto [w, h] : {std::pair{-1, -1}, {0, 0}, {INT32_MIN, 5}, {32768, 1}, {40000, 40000}}) {
        T.put_screen(w, h);
        T.set_window(w, h, w, h, 1);
        T.set_window(0, w, 0, h, 0);
        T.set_sphere_resolution(w, h);
        T.set_patch_resolution(w, h);
    }
    // Starting again must succeed after all those calls, and drawing is then checked from a known
    // size.
    ASSERT_EQ(T.ARTinit(nullptr), 0);
    EXPECT_EQ(T.put_screen(W, H), 0);
    T.set_color(1, 1, 1);
    T.clear_color();
    // Only the three colour bytes are compared; the top byte is not part of the clear colour.
    EXPECT_EQ(pxn::live().colour[0] & 0xFFFFFF, 0xFFFFFFu);
    // exit also clears the started flag, so TearDown does not stop the nodes a second time.
    T.exit();
}

}  // namespace

namespace {

TEST_F(Art, MoreHandWrittenStreams) {
    // The normal matrix: 9 words, transposed into the upper left.
    float m[16];
    Stream s = run([&] {
        rtr::capture::script(0x8198, 0x0198, floats({1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(T.get_normal_transform(m), 0);
    });
    EXPECT_TRUE(same(s, {{0x0198, {}}})) << show(s);
    // Reply words 1, 2, 3 become the first column. The elements outside the 3 x 3 part are those
    // of an identity matrix.
    const float want[16] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 0, 0, 0, 1};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m[k], want[k]) << k;
    s = run([] {
        T.push_projection();
        T.pop_projection();
        T.pop_projection();  // sent; the node ignores the empty pop
        T.set_render_flags(6);
        T.set_depth_range(0.25f, 1);
    });
    EXPECT_TRUE(same(s, {{0x0284, {}}, {0x0280, {}}, {0x0280, {}}, {0x007C, {6}}, {0x006C, floats({0.25f, 1})}})) << show(s);
    // The extra pop is sent but not counted, so the depth stays at 0 instead of going to -1.
    EXPECT_EQ(art::host().projectionDepth[0], 0);
    // exit sends the stop request through the installed transport, once.
    art::host().started = true;
    s = run([] {
        T.exit();
        T.exit();
    });
    EXPECT_TRUE(same(s, {{0x0000, {0}}})) << show(s);
    EXPECT_FALSE(art::host().started);
}

}  // namespace

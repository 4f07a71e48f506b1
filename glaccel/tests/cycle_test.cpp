// Installation, set-up refusals and the update cycle: front, back and depth
// pixels, recordings and their replay, update rectangles, control states
// and the copy into the host's off-screen image.
#include <cmath>
#include <functional>

#include "glaccel_fixture.h"

namespace glt {
namespace {

class Cycle : public GlView {
protected:
    void SetUp() override {
        GlView::SetUp();
        if (IsSkipped()) return;
        win->background = KelColorDescr{10, 245, 70, 10};
    }
    // A flat square of palette colour `colour` over local pixels [x0, x1) x [y0, y1).
    void square(int32_t colour, double x0, double y0, double x1, double y1, double z = 500, KelWindow *w = nullptr) {
        KelWindow *kw = w ? w : win;
        t->setSymbology(kw, 0, colour, 0, 0);
        auto q = quad(x0, y0, x1, y1, z);
        std::vector<DPoint3d> n(4, DPoint3d{0, 0, 1});
        t->drawTriangleStrip(kw, q.data(), n.data(), nullptr, 4);
    }
};

TEST_F(Cycle, InstallAndRemoveKeepThePreviousTable) {
    removeAcceleratorFuncs();
    VideoAcceleratorFuncs before{};
    dlmSystem_setVideoAcceleratorFuncs(&before);
    ASSERT_EQ(installAcceleratorFuncs(), 0);
    const VideoAcceleratorFuncs *ours = kelAccel_table();
    EXPECT_NE(ours, &before);
    EXPECT_EQ(installAcceleratorFuncs(), 0);  // a second install keeps the first previous table
    EXPECT_EQ(removeAcceleratorFuncs(), 0);
    EXPECT_EQ(kelAccel_table(), &before);
    EXPECT_EQ(removeAcceleratorFuncs(), 0x8000);
    dlmSystem_setVideoAcceleratorFuncs(nullptr);
    // no pixel formats, or no host window: nothing installed
    qhwgl_setPixelFormats(nullptr, 0);
    EXPECT_EQ(installAcceleratorFuncs(), 0x8000);
    qhwgl_useDefaultFormats(FALSE);
    qhWindow_reset();
    EXPECT_EQ(installAcceleratorFuncs(), 0x8000);
    EXPECT_EQ(kelAccel_table(), nullptr);
    t = nullptr;
}

TEST_F(Cycle, QueryViewsReportsTheMaskAndFindsTheControlState) {
    tcbP->viewFlags[2] |= KEL_VIEW_ACCELERATED;
    qlOpenGLOptions.views[2].inViewMask = 0;
    AcceleratorInfo info{};
    info.reserved = 77;
    EXPECT_EQ(t->queryViews(&info), 0);
    EXPECT_EQ(info.reserved, 77);
    EXPECT_EQ(info.version, 0x05000400);
    EXPECT_EQ(info.viewMask, 1u);
    EXPECT_EQ(info.desc, kelSystem_getCurrKelDesc());
    EXPECT_EQ(gState.viewCtrlState, viewCtrlState);
}

TEST_F(Cycle, BeginRefusesWhatItCannotAccept) {
    KelWindow *other = qhWindow_create(0, 100, 100, 10, 10, "other");
    struct Case {
        KelWindow *w;
        int32_t accept;
        bool enabled;
    } cases[] = {{win, 2, true}, {other, 1, true}, {win, 1, false}};
    for (const Case &c : cases) {
        qlOpenGLOptions.views[0].enabled = c.enabled;
        EXPECT_EQ(t->beginViewDraw(c.w, c.accept, 3, &base, 0, nullptr, nullptr, 1), 0x8000);
    }
    qhWindow_destroy(other);
}

TEST_F(Cycle, FilledDrawingReachesFrontBufferOffscreenImageAndDepth) {
    cycle([&] {
        square(40, 8, 8, 24, 24, 600);
        square(90, 16, 16, 40, 40, 400);  // behind the first where they overlap
    });
    auto px = pixels();
    EXPECT_TRUE(near(at(px, 12, 12), palette(40))) << at(px, 12, 12);
    EXPECT_TRUE(near(at(px, 20, 20), palette(40))) << at(px, 20, 20);
    EXPECT_TRUE(near(at(px, 32, 32), palette(90))) << at(px, 32, 32);
    EXPECT_TRUE(near(at(px, 50, 5), palette(10))) << at(px, 50, 5);  // the window background
    EXPECT_TRUE(near(offscreen(12, 12), palette(40)));
    EXPECT_TRUE(near(offscreen(32, 32), palette(90)));
    std::vector<float> z(size_t(W) * H);
    ASSERT_EQ(qhwgl_readDepth(hwnd, z.data(), z.size() * 4), 0);
    EXPECT_LT(z[20 * W + 20], z[32 * W + 32]);  // nearer is smaller
    EXPECT_FLOAT_EQ(z[5 * W + 50], 1.0f);
}

TEST_F(Cycle, ControlStatesChooseBuffersSwapsAndCopies) {
    qlOpenGLOptions.views[0].doubleBuffer = 1;
    struct Case {
        int32_t state;
        int swaps;
        bool copied;
    } cases[] = {{0, 0, true}, {1, 1, false}, {2, 1, false}, {3, 1, true}};
    int colour = 20;
    for (const Case &c : cases) {
        viewCtrlState[0 + 2] = c.state;
        AcceleratorInfo info{};
        t->queryViews(&info);
        const int swaps = qhwgl_swapCount(hwnd);
        colour += 30;
        cycle([&] { square(colour, 0, 0, W, H); });
        EXPECT_EQ(qhwgl_swapCount(hwnd) - swaps, c.swaps) << c.state;
        EXPECT_TRUE(near(at(pixels(), 30, 30), palette(colour))) << c.state;
        EXPECT_EQ(near(offscreen(30, 30), palette(colour)), c.copied) << c.state;
    }
    EXPECT_TRUE(gViews[0].doubleBuffered);
    viewCtrlState[2] = 0;
}

TEST_F(Cycle, RecordingReplaysAfterAPanAndFollowsTheZoomLimits) {
    qlOpenGLOptions.views[0].cacheEnabled = 1;
    qlOpenGLOptions.views[0].cacheDetail = 4;
    tcbP->detailA = 2;
    tcbP->detailB = 8;
    int draws = 0;
    auto scene = [&] {
        ++draws;
        EXPECT_DOUBLE_EQ(tcbP->detailA, 8);  // scaled while recording
        EXPECT_DOUBLE_EQ(tcbP->detailB, 2);
        square(60, 10, 10, 30, 30);
    };
    EXPECT_EQ(cycle(scene), 0);
    EXPECT_EQ(gViews[0].cacheState, kCacheValid);
    EXPECT_DOUBLE_EQ(tcbP->detailA, 2);
    char title[256];
    kelWindow_titleGet(win, title, sizeof title);
    EXPECT_NE(std::strstr(title, " [cached]"), nullptr);
    // a pan replays
    tcbP->views[0].origin[0] += 50;
    EXPECT_EQ(cycle(scene), 1);
    EXPECT_EQ(draws, 1);
    EXPECT_TRUE(near(at(pixels(), 20, 20), palette(60)));
    // the recording serves zooming in up to 6 times and out up to 3 times
    const uint32_t e0 = tcbP->views[0].extent[0], e1 = tcbP->views[0].extent[1];
    struct Case {
        double factor;
        bool keeps;
    } cases[] = {{1.0 / 6, true}, {1.0 / 6.5, false}, {3, true}, {3.5, false}};
    for (const Case &c : cases) {
        tcbP->views[0].extent[0] = uint32_t(std::lround(e0 * c.factor));
        tcbP->views[0].extent[1] = uint32_t(std::lround(e1 * c.factor));
        EXPECT_EQ(cacheValid(&gViews[0]), c.keeps) << c.factor;
    }
    // a changed design or a reset discards it
    tcbP->views[0].extent[0] = e0;
    tcbP->views[0].extent[1] = e1;
    EXPECT_TRUE(cacheValid(&gViews[0]));
    qlOpenGLOptions.views[0].cacheReset = 1;
    EXPECT_FALSE(cacheValid(&gViews[0]));
    EXPECT_EQ(cycle(scene), 0);
    EXPECT_EQ(qlOpenGLOptions.views[0].cacheReset, 0);
    qhDesign_touch();
    EXPECT_FALSE(cacheValid(&gViews[0]));
    // the scroll hook redraws a view that has a recording
    EXPECT_EQ(nativeWindowScrollHook(win, 2), 0);
    EXPECT_EQ(nativeWindowScrollHook(win, 1), 1);
}

TEST_F(Cycle, UpdateRectanglesBoundTheClearAndTheBackground) {
    cycle([&] { square(70, 0, 0, W, H); });
    // one region, one reversed rectangle, one equal to the viewport (never held)
    std::vector<UpdateRect> rects = {rect(4, 4, 13, 9), rect(30, 30, 20, 20), rect(0, 0, W - 1, H - 1)};
    cycle([] {}, 3, rects);
    auto px = pixels();
    EXPECT_TRUE(near(at(px, 8, 6), palette(10)));   // cleared to the background
    EXPECT_TRUE(near(at(px, 25, 25), palette(70))); // outside: kept
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // nine rectangles: the ninth is dropped
    std::vector<UpdateRect> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(rect(i * 6, 40, i * 6 + 2, 42));
    EXPECT_EQ(begin(1), 0);
    nativeUpdateHook(1, 0, 0, 9, nine.data(), 0, 0, 0);
    EXPECT_EQ(gViews[0].rectCount, 8);
    EXPECT_EQ(begin(2), 0);
}

TEST_F(Cycle, OffscreenCopyBlackensWhatOtherWindowsCover) {
    HWND above = qhwgl_createWindow(frame, 40, 30, 50, 50);  // a sibling over the view's corner
    HWND hidden = qhwgl_createWindow(frame, 0, 0, 10, 10);
    qhwgl_showWindow(hidden, FALSE);
    cycle([&] { square(100, 0, 0, W, H); });
    EXPECT_TRUE(near(offscreen(20, 20), palette(100)));
    EXPECT_TRUE(near(offscreen(5, 5), palette(100)));  // the hidden window covers nothing
    EXPECT_TRUE(near(offscreen(45, 35), Rgba{0, 0, 0, 255}));
    EXPECT_TRUE(near(at(pixels(), 45, 35), palette(100)));  // the window itself keeps its pixels
    (void)above;
}

TEST_F(Cycle, TitleMarkerAppearsOnceAndGoes) {
    kelWindow_titleSet(win, "View 1");
    gViews[0].window = win;
    titleMarker(&gViews[0], true);
    titleMarker(&gViews[0], true);
    char title[256];
    kelWindow_titleGet(win, title, sizeof title);
    EXPECT_STREQ(title, "View 1 [cached]");
    titleMarker(&gViews[0], false);
    titleMarker(&gViews[0], false);
    kelWindow_titleGet(win, title, sizeof title);
    EXPECT_STREQ(title, "View 1");
    // a full title still takes the marker without overrunning
    std::string longTitle(255, 'x');
    kelWindow_titleSet(win, longTitle.c_str());
    titleMarker(&gViews[0], true);
    kelWindow_titleGet(win, title, sizeof title);
    EXPECT_EQ(std::strlen(title), 255u);
}

TEST_F(Cycle, ReleaseDeletesOnlyItsOwnListsAndClearsTheRest) {
    KelWindow *second = openView(1, W, H, 100);
    qlOpenGLOptions.views[0].cacheEnabled = 1;
    qlOpenGLOptions.views[1].cacheEnabled = 1;
    cycle([&] { square(30, 0, 0, W, H); });
    Transform b1;
    ASSERT_EQ(qhAccel_baseTransform(&b1, 1), 0);
    const UpdateRect whole1 = rect(0, 0, W - 1, H - 1, 1);
    EXPECT_EQ(begin(1, 3, nullptr, second, &b1), 0);
    nativeUpdateHook(1, 0, 0, 1, &whole1, 0, 0, 0);
    square(50, 0, 0, W, H, 500, second);
    EXPECT_EQ(begin(2, 3, nullptr, second, &b1), 0);
    const GLuint list0 = gViews[0].cacheList, list1 = gViews[1].cacheList;
    ASSERT_NE(list0, 0u);
    EXPECT_EQ(list0, list1);  // names repeat across contexts
    // releasing view 0 while view 1's context is current
    gState.current = &gViews[1];
    gState.currentWindow = second;
    wglMakeCurrent(gViews[1].dc, gViews[1].context);
    GlViewContext &r0 = gViews[0];
    releaseView(&r0);
    EXPECT_EQ(r0.context, nullptr);
    EXPECT_EQ(r0.cacheList, 0u);
    EXPECT_EQ(r0.cacheState, kCacheNone);
    EXPECT_TRUE(glIsList(list1));
    // view 1 still replays its recording
    EXPECT_EQ(begin(1, 3, nullptr, second, &b1), 0);
    EXPECT_EQ(nativeUpdateHook(1, 0, 0, 1, &whole1, 0, 0, 0), 1);
    EXPECT_EQ(begin(2, 3, nullptr, second, &b1), 0);
}

TEST_F(Cycle, FailedSetUpsReportAndRetry) {
    struct Case {
        int kind;
        const char *message;
    } cases[] = {{QHWGL_FAIL_STYLE_ZERO, "Cannot set window clip format"},
                 {QHWGL_FAIL_SET_STYLE, "Cannot set window clip format"},
                 {QHWGL_FAIL_CREATE_CONTEXT, "wglCreateContext failed"},
                 {QHWGL_FAIL_MAKE_CURRENT, "wglMakeCurrent failed"}};
    for (const Case &c : cases) {
        releaseView(&gViews[0]);
        qhLog_clear();
        qhwgl_failNext(c.kind, 1);
        EXPECT_EQ(begin(1), 0x8000) << c.message;
        EXPECT_TRUE(logged(std::string("QLOPENGL: ") + c.message)) << c.message;
        EXPECT_EQ(gViews[0].context, nullptr);
        EXPECT_EQ(begin(1), 0) << c.message;  // the next set-up tries again
        EXPECT_EQ(begin(2), 0);
    }
    // 2005 while a clip region is selected: retried without it
    SelectClipRgn(GetDC(hwnd), reinterpret_cast<HRGN>(1));
    releaseView(&gViews[0]);
    qhwgl_failNext(QHWGL_FAIL_MAKE_CURRENT_CLIP, 1);
    EXPECT_EQ(begin(1), 0);
    EXPECT_EQ(qhwgl_hasClipRegion(GetDC(hwnd)), 0);
    EXPECT_EQ(begin(2), 0);
}

TEST_F(Cycle, FormatSearchPrefersHardwareThenDoubleBufferingUnlessNt350) {
    qlOpenGLOptions.views[0].doubleBuffer = 1;
    struct Case {
        bool hardware;
        DWORD version;
        bool generic, dbl;
    } cases[] = {{true, 0x0A06, false, true}, {false, 0x0A06, true, true}, {false, 0x3203, true, false}};
    for (const Case &c : cases) {
        removeAcceleratorFuncs();
        qhwgl_reset();
        qhwgl_useDefaultFormats(c.hardware);
        qhwgl_setVersion(c.version);
        frame = nullptr;
        win = openView(0, W, H);
        ASSERT_EQ(installAcceleratorFuncs(), 0);
        EXPECT_EQ(begin(1), 0);
        EXPECT_EQ((gViews[0].pfd.dwFlags & PFD_GENERIC_FORMAT) != 0, c.generic) << std::hex << c.version;
        EXPECT_EQ(gViews[0].doubleBuffered != 0, c.dbl) << std::hex << c.version;
        EXPECT_EQ(begin(2), 0);
    }
}

}  // namespace
}  // namespace glt

namespace glt {
namespace {

TEST_F(Cycle, DegenerateViewValuesFallBackSoundly) {
    // a base whose row 2 is zero: depth ratio 1
    Transform flat = base;
    for (int j = 0; j < 4; ++j) flat.form3d[2][j] = 0;
    ASSERT_EQ(begin(1, 3, nullptr, nullptr, &flat), 0);
    EXPECT_EQ(gViews[0].depthRatio, 1);
    ASSERT_EQ(begin(2, 3, nullptr, nullptr, &flat), 0);
    // cameras whose frustum cannot be made take the parallel projection
    // lens 0 without a focal length; an eye out at infinity; an eye behind the view box (F < 0)
    const CameraInfo cameras[] = {{0, 0, {0, 0, 0}}, {1, 0.5, {500, 500, 1e300}}, {0.7, 100, {500, 500, -2000}}};
    for (const CameraInfo &c : cameras) {
        ASSERT_EQ(t->beginViewDraw(win, 1, 3, &base, 0, &c, nullptr, 1), 0);
        GLdouble proj[16];
        glGetDoublev(GL_PROJECTION_MATRIX, proj);
        for (double v : proj) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(proj[11], 0);  // no perspective divide
        ASSERT_EQ(t->beginViewDraw(win, 1, 3, &base, 0, &c, nullptr, 2), 0);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Cycle, RecordingSurvivesNoBackgroundCompileAndNoZeroDetail) {
    qlOpenGLOptions.views[0].cacheEnabled = 1;
    qlOpenGLOptions.views[0].cacheDetail = 0;  // counts as 1
    tcbP->detailA = 3;
    tcbP->detailB = 5;
    std::vector<uint8_t> rgb(size_t(W) * H * 3, 200);
    cycle([&] {
        EXPECT_DOUBLE_EQ(tcbP->detailB, 5);
        square(30, 0, 0, W, H);
        // a background compiled now cannot go into the recording: dropped, not emptied
        t->drawBackground(win, 0, 0, rgb.data(), nullptr, nullptr);
        EXPECT_EQ(gViews[0].cacheState, kCacheNone);
        EXPECT_NE(gViews[0].background.list, 0u);
    });
    EXPECT_DOUBLE_EQ(tcbP->detailA, 3);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // the next update records, with the background from its list
    EXPECT_EQ(cycle([&] { square(30, 10, 10, 20, 20); }), 0);
    EXPECT_EQ(gViews[0].cacheState, kCacheValid);
    EXPECT_TRUE(near(at(pixels(), 40, 40), Rgba{200, 200, 200, 255})) << at(pixels(), 40, 40);
    // colours beyond the palette keep the current GL colour
    ASSERT_EQ(begin(1), 0);
    t->setSymbology(win, 0, 77, 0, 0);
    t->setSymbology(win, 0, 300, 0, 0);
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_NEAR(c[0], 77 / 255.0, 1e-6);
    ASSERT_EQ(begin(2), 0);
}

}  // namespace
}  // namespace glt

namespace glt {
namespace {

TEST_F(Cycle, BackBufferGetsTheFrontAroundTheViewportBeforeASwap) {
    qlOpenGLOptions.views[0].doubleBuffer = 1;
    win->background = KelColorDescr{30, 225, 210, 0};  // palette(30)
    // the content area starts 8 pixels in: the viewport leaves a strip on the left
    win->content.x0 = 8;
    ASSERT_EQ(qhAccel_baseTransform(&base, 0), 0);
    cycle([&] { square(120, 8, 0, W, H); });  // state 0: the front, strip cleared to the background
    EXPECT_EQ(gViews[0].viewport[0], 8);
    EXPECT_TRUE(near(at(pixels(), 2, 20), palette(30))) << at(pixels(), 2, 20);
    viewCtrlState[2] = 1;
    AcceleratorInfo info{};
    t->queryViews(&info);
    // the back buffer was never drawn: only the copy brings the strip over
    cycle([&] { square(60, 20, 10, 40, 30); }, 3, {rect(20, 10, 40, 30)});
    viewCtrlState[2] = 0;
    auto px = pixels();
    EXPECT_TRUE(near(at(px, 2, 20), palette(30))) << at(px, 2, 20);
    EXPECT_TRUE(near(at(px, 30, 20), palette(60))) << at(px, 30, 20);
    EXPECT_EQ(qhwgl_swapCount(hwnd), 1);
}

}  // namespace
}  // namespace glt

namespace glt {
namespace {

TEST_F(Cycle, HooksReleaseAndFlushAsAsked) {
    struct Case {
        const char *name;
        std::function<void()> call;
        bool released;
    } cases[] = {
        {"modify kind 1", [&] { nativeWindowModifyHook(win, 1); }, false},
        {"modify kind 2", [&] { nativeWindowModifyHook(win, 2); }, true},
        {"status on", [&] { setview_setAccelerationStatus(0, 1); }, false},
        {"status off", [&] { setview_setAccelerationStatus(0, 0); }, true},
        {"status of another view", [&] { setview_setAccelerationStatus(3, 0); }, false},
        {"flush the window", [&] { EXPECT_EQ(t->flushView(win), 0); }, false},
        {"flush every view", [&] { EXPECT_EQ(t->flushView(nullptr), 0); }, false},
    };
    for (const Case &c : cases) {
        kelWindow_titleSet(win, "View 1");
        qlOpenGLOptions.views[0].cacheEnabled = 1;
        cycle([&] { square(90, 0, 0, W, H); });
        ASSERT_EQ(gViews[0].cacheState, kCacheValid) << c.name;
        c.call();
        EXPECT_EQ(gViews[0].context == nullptr, c.released) << c.name;
        char title[256];
        kelWindow_titleGet(win, title, sizeof title);
        EXPECT_EQ(std::strstr(title, "[cached]") == nullptr, c.released) << c.name;
        if (c.released) EXPECT_EQ(gViews[0].cacheState, kCacheNone) << c.name;
        EXPECT_EQ(t->getViewContext(win), static_cast<void *>(&gViews[0])) << c.name;
        EXPECT_EQ(t->unsupported(), 0x8000);
        releaseView(&gViews[0]);
    }
}

}  // namespace
}  // namespace glt

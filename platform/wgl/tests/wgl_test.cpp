// The window-system stand-in on Mesa: formats, contexts, the clip retry,
// front and back buffers, swaps and copies into memory DCs.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/wgl.h"
#include "platform/wgl_testing.h"

// Declared by hand so that the tests can call the replacements by name, with GL_FRONT and GL_BACK
// mapped onto the window's framebuffer attachments.
extern "C" void __wrap_glDrawBuffer(GLenum mode);
extern "C" void __wrap_glReadBuffer(GLenum mode);

namespace {

class Wgl : public ::testing::Test {
protected:
    void SetUp() override {
        char why[256];
        if (!qhwgl_available(why, sizeof why)) GTEST_SKIP() << why;
        qhwgl_reset();
    }
    void TearDown() override { qhwgl_reset(); }

    // A window with a chosen format and a current context.
    HGLRC open(HWND w, bool dbl) {
        PIXELFORMATDESCRIPTOR want{};
        want.nSize = sizeof want;
        want.nVersion = 1;
        // The last flag steers the choice: with the default formats a double-buffered request gets
        // number 3 and a single-buffered one number 1, both with 32 depth bits.
        want.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | (dbl ? PFD_DOUBLEBUFFER : PFD_SUPPORT_GDI);
        want.cColorBits = 24;
        want.cDepthBits = 32;
        HDC dc = GetDC(w);
        int32_t f = ChoosePixelFormat(dc, &want);
        EXPECT_GT(f, 0);
        EXPECT_TRUE(SetPixelFormat(dc, f, &want));
        HGLRC c = wglCreateContext(dc);
        EXPECT_NE(c, nullptr);
        EXPECT_TRUE(wglMakeCurrent(dc, c));
        return c;
    }
    static std::vector<uint8_t> color(HWND w, int buffer) {
        RECT r;
        GetClientRect(w, &r);
        // Pixels are RGBA with the top row first, so pixel (x, y) starts at 4 * (y * width + x).
        // The buffer must hold the whole client area, or the read returns -1.
        std::vector<uint8_t> px(size_t(r.right) * r.bottom * 4);
        EXPECT_EQ(qhwgl_readColor(w, buffer, px.data(), px.size()), 0);
        return px;
    }
};

PIXELFORMATDESCRIPTOR want(DWORD flags, BYTE depth) {
    PIXELFORMATDESCRIPTOR p{};
    p.nSize = sizeof p;
    p.dwFlags = flags;
    p.cDepthBits = depth;
    return p;
}

// The expected numbers are one-based places in the format list, which is rebuilt for each case.
// Formats are compared on GDI support first, then double buffering, depth and last the generic
// flag.
TEST_F(Wgl, ChoosesFormatsByTheDocumentedRule) {
    HWND w = qhwgl_createWindow(nullptr, 0, 0, 16, 16);
    HDC dc = GetDC(w);
    const DWORD win = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    struct Case {
        bool hardware;
        DWORD flags;
        BYTE depth;
        int32_t format;
    } cases[] = {
        {false, win | PFD_SUPPORT_GDI, 32, 1},
        {false, win | PFD_SUPPORT_GDI, 16, 2},
        {false, win | PFD_SUPPORT_GDI, 24, 1},    // smallest depth at least the request
        {false, win | PFD_DOUBLEBUFFER, 32, 3},
        {false, win | PFD_DOUBLEBUFFER, 16, 4},
        {false, win | PFD_SUPPORT_GDI | PFD_DOUBLEBUFFER, 32, 1},  // GDI before double buffering
        {true, win | PFD_DOUBLEBUFFER, 32, 5},    // hardware before generic
        {true, win | PFD_SUPPORT_GDI, 32, 1},
    };
    for (const Case &c : cases) {
        qhwgl_useDefaultFormats(c.hardware);
        PIXELFORMATDESCRIPTOR p = want(c.flags, c.depth);
        EXPECT_EQ(ChoosePixelFormat(dc, &p), c.format) << std::hex << c.flags << " depth " << int(c.depth);
    }
    // The last case left the hardware format in the list, which makes five. A null descriptor asks
    // only for the count, and format 6 below is past the end.
    EXPECT_EQ(DescribePixelFormat(dc, 1, 0, nullptr), 5);
    PIXELFORMATDESCRIPTOR d{};
    EXPECT_EQ(DescribePixelFormat(dc, 5, sizeof d, &d), 5);
    EXPECT_EQ(d.dwFlags & PFD_GENERIC_FORMAT, 0u);
    EXPECT_EQ(DescribePixelFormat(dc, 6, sizeof d, &d), 0);
    // An empty list counts as set, so the defaults do not come back and there is no format to
    // describe or choose.
    qhwgl_setPixelFormats(nullptr, 0);
    EXPECT_EQ(DescribePixelFormat(GetDC(nullptr), 1, 0, nullptr), 0);
    PIXELFORMATDESCRIPTOR p = want(win, 32);
    EXPECT_EQ(ChoosePixelFormat(dc, &p), 0);
}

TEST_F(Wgl, PixelFormatIsSetOncePerWindow) {
    HWND w = qhwgl_createWindow(nullptr, 0, 0, 8, 8);
    HDC dc = GetDC(w);
    EXPECT_EQ(wglCreateContext(dc), nullptr);  // no format yet
    // Setting the same number again succeeds, while another number is refused and leaves format 2
    // in place.
    EXPECT_TRUE(SetPixelFormat(dc, 2, nullptr));
    EXPECT_TRUE(SetPixelFormat(dc, 2, nullptr));
    SetLastError(0);
    EXPECT_FALSE(SetPixelFormat(dc, 1, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PIXEL_FORMAT));
    EXPECT_EQ(GetPixelFormat(dc), 2);
}

TEST_F(Wgl, ContextsDrawIntoTheirWindowsFramebuffer) {
    HWND w = qhwgl_createWindow(nullptr, 0, 0, 20, 10);
    open(w, false);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    auto px = color(w, QHWGL_FRONT);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(qhwgl_readColor(w, QHWGL_BACK, px.data(), px.size()), -1);  // single-buffered
    // drawing to a back buffer that is not there is GL's own error
    while (glGetError() != GL_NO_ERROR) {
    }
    // The loop above drained older errors, so the one read next belongs to this call.
    __wrap_glDrawBuffer(GL_BACK);
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));
    // a resized window gets a new framebuffer at the next make-current
    qhwgl_moveWindow(w, 0, 0, 30, 12);
    // The move changed only the recorded size. This call sees 20 x 10 against 30 x 12 and builds a
    // new framebuffer, without which the read in color() would return -1.
    EXPECT_TRUE(wglMakeCurrent(GetDC(w), wglGetCurrentContext()));
    EXPECT_EQ(color(w, QHWGL_FRONT).size(), size_t(30 * 12 * 4));
}

TEST_F(Wgl, FrontBackAndSwap) {
    HWND w = qhwgl_createWindow(nullptr, 0, 0, 8, 6);
    open(w, true);
    __wrap_glDrawBuffer(GL_FRONT);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    __wrap_glDrawBuffer(GL_BACK);
    glClearColor(0, 1, 0, 1);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);  // the swap ignores the scissor box
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    // The 1 x 1 scissor box is active again during the swap. If the blit obeyed it, only the
    // bottom left pixel of the front would turn green and the loop below would fail.
    glEnable(GL_SCISSOR_TEST);
    EXPECT_EQ(color(w, QHWGL_FRONT)[2], 255);
    EXPECT_EQ(color(w, QHWGL_BACK)[1], 255);
    EXPECT_TRUE(SwapBuffers(GetDC(w)));
    auto front = color(w, QHWGL_FRONT);
    for (size_t i = 0; i < front.size(); i += 4) ASSERT_EQ(front[i + 1], 255) << i / 4;
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLint drawBuf = 0;
    // The swap points the draw buffer at the front for its blit, so this checks that the back
    // buffer is selected again afterwards.
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuf);
    EXPECT_EQ(drawBuf, GL_COLOR_ATTACHMENT1);
    EXPECT_EQ(qhwgl_swapCount(w), 1);
    // both buffers at once
    glDisable(GL_SCISSOR_TEST);
    __wrap_glDrawBuffer(GL_FRONT_AND_BACK);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(color(w, QHWGL_FRONT)[0], 255);
    EXPECT_EQ(color(w, QHWGL_BACK)[0], 255);
}

TEST_F(Wgl, DepthFollowsTheFormat) {
    HWND w = qhwgl_createWindow(nullptr, 0, 0, 4, 4);
    open(w, false);
    glClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT);
    std::vector<float> z(16);
    ASSERT_EQ(qhwgl_readDepth(w, z.data(), z.size() * 4), 0);
    EXPECT_NEAR(z[5], 0.25, 1e-6);
    GLint bits = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
    // The 32-bit request got format 1, whose depth size picks the 32-bit renderbuffer.
    EXPECT_EQ(bits, 32);
}

TEST_F(Wgl, MakeCurrentFailsWith2005WhileClipped) {
    HWND w = qhwgl_createWindow(nullptr, 0, 0, 4, 4);
    HGLRC c = open(w, false);
    HDC dc = GetDC(w);
    // The failure stays pending through the next call, because the count is used up only when the
    // DC has a clip region.
    qhwgl_failNext(QHWGL_FAIL_MAKE_CURRENT_CLIP, 1);
    EXPECT_TRUE(wglMakeCurrent(dc, c));  // no clip region: not affected
    SelectClipRgn(dc, reinterpret_cast<HRGN>(1));
    EXPECT_FALSE(wglMakeCurrent(dc, c));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLIPPING_NOT_SUPPORTED));
    SelectClipRgn(dc, nullptr);
    EXPECT_EQ(qhwgl_hasClipRegion(dc), 0);
    EXPECT_TRUE(wglMakeCurrent(dc, c));
    qhwgl_failNext(QHWGL_FAIL_CREATE_CONTEXT, 1);
    EXPECT_EQ(wglCreateContext(dc), nullptr);
    // The deleted context was the current one, so the thread is left with none. Deleting it twice
    // fails because its handle is no longer registered.
    EXPECT_TRUE(wglDeleteContext(c));
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_FALSE(wglDeleteContext(c));
}

TEST_F(Wgl, BitBltCopiesTheFrontTopRowFirstFromItsOwnContext) {
    HWND a = qhwgl_createWindow(nullptr, 0, 0, 6, 4);
    HGLRC ca = open(a, true);
    __wrap_glDrawBuffer(GL_FRONT);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 3, 6, 1);  // GL's top row
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    HWND b = qhwgl_createWindow(nullptr, 10, 0, 2, 2);
    HGLRC cb = open(b, false);  // another context is current during the copy
    HDC mem = qhwgl_createMemoryDC(6, 4);
    // The copy switches to the context of window a and back, so cb must still be current
    // afterwards.
    ASSERT_TRUE(BitBlt(mem, 0, 0, 6, 4, GetDC(a), 0, 0, SRCCOPY));
    EXPECT_EQ(wglGetCurrentContext(), cb);
    int32_t mw, mh;
    uint8_t *px = qhwgl_memoryPixels(mem, &mw, &mh);
    EXPECT_EQ(px[0], 255);                   // top row red
    EXPECT_EQ(px[(3 * 6) * 4], 0);           // bottom row black
    // Right and bottom are exclusive: this covers columns 1 and 2 of rows 0 and 1, so pixel 1
    // turns black and pixel 0 stays red.
    RECT r{1, 0, 3, 2};
    EXPECT_TRUE(FillRect(mem, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(px[4], 0);
    EXPECT_EQ(px[0], 255);
    EXPECT_FALSE(BitBlt(mem, 0, 0, 1, 1, GetDC(a), 0, 0, 0));
    (void)ca;
}

TEST_F(Wgl, WindowTreeEnumerationAndMapping) {
    HWND frame = qhwgl_createWindow(nullptr, 100, 50, 300, 200);
    HWND view = qhwgl_createWindow(frame, 10, 20, 100, 80);
    HWND tool = qhwgl_createWindow(frame, 5, 5, 30, 30);  // above the view
    HWND other = qhwgl_createWindow(nullptr, 0, 0, 50, 50);
    RECT r;
    // The view's offset adds to the frame's: 100 + 10 across and 50 + 20 down.
    GetWindowRect(view, &r);
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 70);
    EXPECT_EQ(GetParent(view), frame);
    POINT p[2] = {{110, 70}, {120, 75}};
    MapWindowPoints(nullptr, frame, p, 2);
    EXPECT_EQ(p[0].x, 10);
    EXPECT_EQ(p[1].y, 25);
    std::vector<HWND> seen;
    auto collect = [](HWND w, LPARAM l) -> BOOL {
        reinterpret_cast<std::vector<HWND> *>(l)->push_back(w);
        return TRUE;
    };
    EnumWindows(collect, reinterpret_cast<LPARAM>(&seen));
    // New windows go on top, so the one created last comes first.
    EXPECT_EQ(seen, (std::vector<HWND>{other, frame}));
    seen.clear();
    EnumChildWindows(frame, collect, reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen, (std::vector<HWND>{tool, view}));
    qhwgl_stackWindow(view, TRUE);
    seen.clear();
    EnumChildWindows(frame, collect, reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen, (std::vector<HWND>{view, tool}));
    qhwgl_showWindow(frame, FALSE);
    // The view's own flag is still set; it counts as hidden because its parent is.
    EXPECT_FALSE(IsWindowVisible(view));
    LONG style = GetWindowLongA(view, GWL_STYLE);
    EXPECT_NE(style & WS_CHILD, 0);
    EXPECT_EQ(SetWindowLongA(view, GWL_STYLE, style | WS_CLIPSIBLINGS), style);
    qhwgl_failNext(QHWGL_FAIL_STYLE_ZERO, 1);
    EXPECT_EQ(GetWindowLongA(view, GWL_STYLE), 0);
    qhwgl_failNext(QHWGL_FAIL_SET_STYLE, 1);
    EXPECT_EQ(SetWindowLongA(view, GWL_STYLE, style), 0);
    qhwgl_destroyWindow(frame);
    // Destroying the frame destroyed its children too, so the view's handle is refused.
    EXPECT_EQ(GetDC(view), nullptr);
}

}  // namespace

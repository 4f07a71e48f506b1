// Drawing calls with caller rectangles, strides, counts and points from the
// input. Every buffer handed over is exactly as large as the call's
// rectangle and stride say, so a read beyond it, or a write beyond the frame
// buffer, is caught by the sanitizers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "quillhost/screens.h"
#include "quillhost/testing.h"

namespace {

// Past the end u8 returns 0 and at stays put, so an operation cut short still gets defined
// arguments; more() is what stops the main loop.
struct Input {
    const uint8_t *p;
    size_t n, at = 0;
    uint8_t u8() { return at < n ? p[at++] : 0; }
    int32_t i16() { return static_cast<int16_t>(u8() | u8() << 8); }
    int32_t i32() { return static_cast<int32_t>(uint32_t(u8()) | uint32_t(u8()) << 8 | uint32_t(u8()) << 16 | uint32_t(u8()) << 24); }
    bool more() const { return at < n; }
};

// A repeatable byte pattern that wraps at 256: seed 3 gives 3, 16, 29 and so on. The vector has
// exactly the size asked for, which lets the sanitizers catch a read one byte too far.
std::vector<uint8_t> filled(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    // Windows and screens are global to the process, so both are reset before and after each
    // input.
    qhWindow_reset();
    qhScreen_reset();
    uint8_t mode = in.u8();
    if (mode & 1) {
        KelDisplayDescr d = {8, 1.0, 0, 0};
        qhScreen_setDisplay(0, &d);
        // Room for 200 entries of three bytes; the call is told of either all 200 or just the
        // first 16.
        std::vector<uint8_t> pal = filled(3 * 200, 3);
        qhScreen_setPalette(0, pal.data(), (mode & 2) ? 200 : 16);
    }
    qhScreen_setSize(0, 64 + in.u8(), 48 + in.u8());
    KelWindow *w = qhWindow_openView(0, 0, in.u8(), in.u8(), 1 + in.u8(), 1 + in.u8());
    if (!w) return 0;
    for (int ops = 0; ops < 64 && in.more(); ++ops) {
        uint8_t op = in.u8() % 10;
        KelRect r;
        r.x0 = in.i16() % 400;
        r.y0 = in.i16() % 400;
        // Corners are inclusive, so the width is x1 - x0 + 1. An offset byte of 8 gives a width of
        // 1, and smaller bytes give zero or negative widths, down to -7; heights work the same
        // way.
        r.x1 = r.x0 + static_cast<int32_t>(in.u8()) - 8;
        r.y1 = r.y0 + static_cast<int32_t>(in.u8()) - 8;
        int64_t width = int64_t(r.x1) - r.x0 + 1, height = int64_t(r.y1) - r.y0 + 1;
        int32_t stride = in.u8();
        bool ok = width > 0 && height > 0;
        switch (op) {
        case 0: case 1: case 2: {
            int32_t layout = in.u8() % 4;
            int64_t bpp = op == 1 ? (layout == 2 ? 4 : 3) : 1;
            // Stride 0 stands for tightly packed rows. The calls still receive the raw stride; s
            // is used only to size the buffer.
            int64_t rowBytes = width * bpp, s = stride ? stride : rowBytes;
            // For an empty rectangle, or a stride shorter than one row, the call gets a single
            // byte to read from, so going on to read rows would run past it and be caught.
            if (!ok || s < rowBytes) {
                uint8_t one = 0;
                if (op == 0) kelWindow_rasterDataDraw(w, &r, &one, stride, 0, 0, 0, 0);
                else if (op == 1) kelWindow_rgbDataDraw(w, &r, &one, stride, layout, 0);
                else win32Intface_transparentRasterDataDraw(w, &r, &one, stride, 0, 0, 0, 0, 1 << 24);
                break;
            }
            // The last row carries no padding: width 10, height 3 and stride 16 at one byte per
            // pixel need 2 * 16 + 10 = 42 bytes.
            std::vector<uint8_t> buf = filled(size_t((height - 1) * s + rowBytes), static_cast<uint8_t>(op));
            if (op == 0) kelWindow_rasterDataDraw(w, &r, buf.data(), stride, 0, 0, 0, 0);
            else if (op == 1) kelWindow_rgbDataDraw(w, &r, buf.data(), stride, layout, 0);
            else win32Intface_transparentRasterDataDraw(w, &r, buf.data(), stride, 0, 0, 0, 0, (1 << 24) | in.u8());
            break;
        }
        case 3: {
            int32_t count = in.u8(), step = 1 + in.u8() % 4, offset = in.u8();
            // The three channel pointers start one byte apart, hence the 2 extra bytes. With count
            // 5, step 3 and offset 2 there are 23 bytes, and the last index, 6 * 3 + 2 = 20, lies
            // inside.
            std::vector<uint8_t> buf = filled(size_t(offset + count) * size_t(step) + 2, 7);
            kelDither_drawClipRowWithOffset(w, r.x0, r.y0, count, buf.data(), buf.data() + 1, buf.data() + 2, step,
                                            offset);
            break;
        }
        case 4: {
            int32_t count = in.u8() % 12;
            // The spare element keeps the pointer valid when count is 0; the call is still given
            // the true count.
            std::vector<DPoint2d> pts(size_t(count) + 1);
            for (auto &p : pts) p = {double(in.i16()) / 8, double(in.i16()) / 8};
            kelGraph_polygonFill(w, pts.data(), count, in.u8());
            break;
        }
        case 5: {
            int32_t count = in.u8() % 8;
            std::vector<KelIPoint> pts(size_t(count) + 1);
            // Each coordinate chooses on its own between 16 bits and the full 32-bit range, so one
            // segment can join a near point to an extreme one.
            for (auto &p : pts) p = {(in.u8() & 1) ? in.i32() : in.i16(), (in.u8() & 1) ? in.i32() : in.i16()};
            kelWindow_lineStringDraw(w, pts.data(), count, in.u8() % 3);
            break;
        }
        case 6: {
            int32_t format = 1 + in.u8() % 2;
            // Empty rectangles must leave before the buffer is sized, because width and height can
            // be negative here. Format 1 takes one byte per pixel and format 2 three.
            if (!ok) break;
            std::vector<uint8_t> buf(size_t(width * height * (format == 1 ? 1 : 3)));
            kelGraph_saveImage(buf.data(), buf.size(), &r, 0, format);
            break;
        }
        case 7: {
            int32_t count = in.u8();
            std::vector<uint32_t> row(size_t(count) + 1, 0x00102030u);
            // The end column is inclusive, so the span covers count pixels; with count 0 it ends
            // one before its start. Half the calls pass 0 in place of the window.
            kelDither_drawClipRowRGB(in.u8() & 1 ? 0 : reinterpret_cast<intptr_t>(w), r.x0, r.x0 + count - 1, r.y0,
                                     row.data());
            kelPixel_setByRGB(0, r.x1, r.y1, row.data());
            break;
        }
        case 8:
            kelWindow_clipOverrideSet(w, (in.u8() & 1) ? &r : nullptr);
            break;
        default:
            kelGraph_setWindowLineStyle(w, in.i16(), in.u8(), in.u8() % 8, in.u8() % 40);
            break;
        }
    }
    qhWindow_reset();
    qhScreen_reset();
    return 0;
}

// Bytes become calls of the accelerator's table and hooks on a 64 x 64 view:
// set-ups with any transform, camera and light chain, update rectangles in
// any order, symbology, transform pushes and pops, line strings of every
// coordinate size, materials with any pattern name, strips, meshes,
// culling, backgrounds of any size, flushes, options and control states.
#include <cmath>
#include <cstring>
#include <vector>

#include "internal.h"
#include "platform/wgl_testing.h"
#include "quillhost/testing.h"

// Mesa's software driver keeps a few blocks of its own until the process ends.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name and ignores leaks whose stack matches the
    // pattern after "leak:". The symbol must stay visible and must not be dropped as unused, or
    // the suppression is lost.
    return "leak:swrast_dri.so\n";
}

namespace {

using namespace gla;

struct Bytes {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    template <typename T>
    T get() {
        // The value starts zeroed and takes only the bytes that are left, so a short tail still
        // gives a defined result. The copy also avoids reading through a misaligned pointer.
        T v{};
        const size_t k = std::min(n, sizeof v);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
    // A double that is often ordinary, sometimes zero, NaN or huge.
    double real() {
        // Selector 2 takes eight raw bytes, so any bit pattern can appear, infinities and
        // denormals included. Selectors 3 to 7 give eighths between -4096 and just under 4096: a
        // raw 100 becomes 12.5. An exhausted input gives 0.
        switch (u8() % 8) {
        case 0: return 0;
        case 1: return std::nan("");
        case 2: return get<double>();
        default: return double(get<int16_t>()) / 8;
        }
    }
};

constexpr int32_t kSide = 64;
// The window and its native handles are made once per process and reused by later inputs, which is
// why the end of each run puts the shared state back.
KelWindow *gWindow = nullptr;
bool gReady = false;

bool setUp() {
    if (gReady) return true;
    // gReady stays false on this path, so the input is skipped and the next one tries again.
    if (!qhwgl_available(nullptr, 0)) return false;
    qhLog_setEcho(0);
    gWindow = qhWindow_openView(0, 0, 0, 0, kSide, kSide);
    HWND frame = qhwgl_createWindow(nullptr, 0, 0, kSide, kSide);
    HWND child = qhwgl_createWindow(frame, 0, 0, kSide, kSide);
    qhwgl_createWindow(frame, 40, 40, 30, 30);  // a sibling over a corner
    HDC mem = qhwgl_createMemoryDC(kSide, kSide);
    // The view must be open before handles are attached to it. Slot 0 takes the child window, slot
    // 1 its device context and slot 2 the memory context.
    qhWindow_setNativeHandle(gWindow, 0, reinterpret_cast<intptr_t>(child));
    qhWindow_setNativeHandle(gWindow, 1, reinterpret_cast<intptr_t>(GetDC(child)));
    qhWindow_setNativeHandle(gWindow, 2, reinterpret_cast<intptr_t>(mem));
    tcbP->viewFlags[0] |= KEL_VIEW_ACCELERATED;
    gReady = true;
    return true;
}

Transform transform(Bytes &b) {
    Transform t;
    // An odd byte takes the host's base transform; an even one fills the matrix from real(), so it
    // can be singular or hold NaN. With no input left, all its entries are 0.
    if (b.u8() % 2) {
        qhAccel_baseTransform(&t, 0);
        return t;
    }
    for (auto &row : t.form3d)
        for (double &v : row) v = b.real();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!setUp()) return 0;
    Bytes b{data, size};
    // Case 14 rewrites these options during a run, so they are cleared and set again for each
    // input before the accelerator is installed.
    std::memset(&qlOpenGLOptions, 0, sizeof qlOpenGLOptions);
    qlOpenGLOptions.views[0].enabled = qlOpenGLOptions.views[0].inViewMask = 1;
    qlOpenGLOptions.views[0].cacheDetail = 1;
    tcbP->detailA = tcbP->detailB = 1;
    if (installAcceleratorFuncs() != 0) return 0;
    const VideoAcceleratorFuncs *t = kelAccel_table();
    AcceleratorInfo info{};
    t->queryViews(&info);
    // The lights are chained by address, so the vector must never grow after this. Three entries
    // suffice, as case 0 uses at most three.
    std::vector<LightSource> lights(3);
    // Each step takes at least one byte, so the loop ends with the input; the cap of 200 bounds
    // the time a long input can take.
    for (int steps = 0; !b.empty() && steps < 200; ++steps) {
        switch (b.u8() % 16) {
        case 0: {
            const int32_t phase = 1 + b.u8() % 2, mode = b.u8() % 9;
            Transform base = transform(b);
            CameraInfo cam{b.real(), b.real(), {b.real(), b.real(), b.real()}};
            const int nl = b.u8() % 4;
            for (int i = 0; i < nl; ++i) {
                LightSource &l = lights[size_t(i)];
                // An earlier set-up may have left values and a link here, so the entry is cleared
                // first. With three lights the chain is 0 to 1 to 2 to null; an entry may point at
                // one not yet filled, because the chain is handed over only after the loop.
                l = LightSource{};
                l.type = b.u8() % 5;
                l.on = b.u8() % 2;
                l.intensity = b.real();
                l.colour[0] = l.colour[1] = l.colour[2] = b.real();
                l.position = {b.real(), b.real(), b.real()};
                l.direction = {b.real(), b.real(), b.real()};
                l.angle = b.real();
                l.coneAngle = b.real();
                l.next = i + 1 < nl ? &lights[size_t(i + 1)] : nullptr;
            }
            t->beginViewDraw(gWindow, b.u8() % 4 ? 1 : 2, mode, &base, 0, b.u8() % 2 ? &cam : nullptr,
                             nl ? lights.data() : nullptr, phase);
            break;
        }
        case 1: {
            std::vector<UpdateRect> rects(b.u8() % 11);
            for (UpdateRect &r : rects) {
                // Views run from -1 to 8, and the corners are any 16-bit values, so rectangles may
                // be reversed or far outside the window.
                r.view = b.u8() % 10 - 1;
                r.x0 = b.get<int16_t>();
                r.y0 = b.get<int16_t>();
                r.x1 = b.get<int16_t>();
                r.y1 = b.get<int16_t>();
            }
            nativeUpdateHook(1, 0, 0, int32_t(rects.size()), rects.empty() ? nullptr : rects.data(), 0, 0, 0);
            break;
        }
        // The same hook with first argument 0 and no rectangles. It is picked independently of
        // case 1, so it can come first or several times in a row.
        case 2: nativeUpdateHook(0, 0, 0, 0, nullptr, 0, 0, 0); break;
        case 3: t->setSymbology(gWindow, b.get<int32_t>(), b.get<int32_t>(), b.u8() % 3, b.u8() % 40); break;
        case 4: {
            Transform top = transform(b);
            t->pushTransform(gWindow, 0, &top);
            break;
        }
        // Nothing pairs this with case 4, so pops can outnumber pushes.
        case 5: t->popTransform(gWindow); break;
        case 6: case 7: {
            const int32_t sizes[] = {2, 3, 4, 8, 0};
            const int32_t cs = sizes[b.u8() % 5], count = b.u8() % 300;
            // Room for three coordinates per point, with size 0 counted as one byte: 10 points of
            // size 8 need 240 bytes. The floor of 24 bytes below is one point of three 8-byte
            // coordinates, needed because drawPoint is called even when count is 0.
            const size_t bytes = size_t(count) * size_t(cs > 0 ? cs : 1) * 3;
            std::vector<uint8_t> pts(std::max<size_t>(bytes, 24));
            for (uint8_t &v : pts) v = b.u8();
            if ((b.u8() & 1) == 0) t->drawLineString(gWindow, pts.data(), count, cs);
            else t->drawPoint(gWindow, pts.data(), cs);
            break;
        }
        case 8: {
            MaterialInfo m{};
            m.flags = b.get<uint32_t>();
            for (double &v : m.base) v = b.real();
            m.ambient = b.real();
            m.diffuse = b.real();
            m.transparency = b.real();
            m.finish = b.real();
            // a pattern name may run to the end of its field
            const size_t len = b.u8() % (sizeof m.patternMap + 1);
            // The record was zeroed, so a shorter name ends in a zero byte; a name of the full
            // field length has no terminator.
            for (size_t i = 0; i < len; ++i) m.patternMap[i] = char('a' + b.u8() % 26);
            m.mappingMode = b.u8() % 3;
            m.unitsMode = b.u8() % 3;
            m.patternSize[0] = b.real();
            m.patternSize[1] = b.real();
            // The exclusive or flips both flags from their present state, so a second flip undoes
            // the first.
            tcbP->viewFlags[0] ^= (b.u8() & 1) ? KEL_VIEW_PATTERNS_SHOWN | KEL_VIEW_TRANSPARENCY : 0;
            t->setMaterial(gWindow, &m);
            break;
        }
        case 9: case 10: {
            const bool mesh = b.u8() & 1;
            const int32_t rows = b.u8() % 6, cols = b.u8() % 6, count = mesh ? rows * cols : b.u8() % 20;
            // At least one element is allocated even when count is 0, so the pointers passed are
            // not null. The normals match the points one for one, and uv holds two values per
            // vertex.
            std::vector<DPoint3d> p(size_t(std::max(count, 1))), n(p.size());
            std::vector<double> uv(p.size() * 2);
            for (size_t i = 0; i < p.size(); ++i) {
                p[i] = {b.real() * 100, b.real() * 100, b.real() * 100};
                n[i] = {b.real(), b.real(), b.real()};
                uv[2 * i] = b.real();
                uv[2 * i + 1] = b.real();
            }
            if (mesh) t->drawQuadMesh(gWindow, p.data(), n.data(), uv.data(), rows, cols);
            else t->drawTriangleStrip(gWindow, p.data(), n.data(), uv.data(), count);
            break;
        }
        case 11: t->setBackfaceCulling(gWindow, b.u8() % 2, b.u8() % 2); break;
        case 12: {
            // The origin can be negative and each side runs from 0 to 69, so an image may overhang
            // the 64-pixel view or be empty. Without a given size the buffer is 64 x 64 x 3 =
            // 12288 bytes.
            const int32_t origin[2] = {b.get<int8_t>(), b.get<int8_t>()};
            const int32_t dims[2] = {b.u8() % 70, b.u8() % 70};
            const bool sized = b.u8() & 1;
            const int32_t w = sized ? dims[0] : kSide, h = sized ? dims[1] : kSide;
            std::vector<uint8_t> rgb(size_t(std::max(w, 1)) * size_t(std::max(h, 1)) * 3, b.u8());
            const bool image = b.u8() & 1;
            t->drawBackground(gWindow, b.u8() % 2, 0, image ? rgb.data() : nullptr, sized ? origin : nullptr,
                              sized ? dims : nullptr);
            break;
        }
        case 13: t->flushView(b.u8() % 2 ? gWindow : nullptr); break;
        case 14: {
            // These options change between draws, without a new install. The cache detail can be
            // NaN or negative, while the extent is at least 1 and at most 65536.
            GlViewOptions &o = qlOpenGLOptions.views[0];
            o.cacheEnabled = b.u8() % 2;
            o.batchTriangles = b.u8() % 2;
            o.floatVertices = b.u8() % 2;
            o.doubleBuffer = b.u8() % 2;
            o.cacheReset = b.u8() % 2;
            o.cacheDetail = b.real();
            viewCtrlState[2] = b.u8() % 5;
            tcbP->views[0].extent[0] = 1 + b.get<uint16_t>();
            break;
        }
        // Only the value 15 arrives here; a second byte picks the hook or query.
        default:
            switch (b.u8() % 4) {
            case 0: nativeWindowModifyHook(gWindow, b.u8() % 3); break;
            case 1: nativeWindowScrollHook(gWindow, b.u8() % 3); break;
            case 2: setview_setAccelerationStatus(b.u8() % 9, b.u8() % 2); break;
            default: t->getViewContext(gWindow); break;
            }
        }
    }
    // The accelerator is removed first, then the globals that outlive the run are put back, so
    // that the next input does not start from this one's control state or a lost acceleration
    // flag.
    removeAcceleratorFuncs();
    viewCtrlState[2] = 0;
    qhView_resetRecord(0);
    tcbP->viewFlags[0] |= KEL_VIEW_ACCELERATED;
    qhLog_clear();
    return 0;
}

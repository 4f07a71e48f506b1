// AVI output through the platform's video services, bound once per process
// at run time: libqhvfw.so beside this module (or in the host's module
// path), or the file $QUILLHOST_VFW names; an empty $QUILLHOST_VFW leaves
// AVI unavailable.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "movie/movie_internal.h"
#include "vfw/vfw.h"

// Writes movie frames into an AVI file through functions looked up in a dynamically loaded
// library. The function table is filled on the first request and kept for the process, and a
// failed lookup is remembered too. aviCreate opens the file, makes a raw stream and a compressed
// stream on top of it, and hands back a writer. aviAppend then converts each row-planar RGB
// picture into the writer's one reusable buffer and writes it at the next sample index. aviClose
// tears all of it down through release, which aviCreate also uses once the services have been
// initialised.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frames are stored as little-endian words");

namespace rio::mv {
namespace {

struct Api {
    uint32_t (*version)(void);
    int32_t (*setFormat)(PAVISTREAM, int32_t, const void *, int32_t);
    int32_t (*start)(PAVISTREAM);
    int32_t (*makeCompressed)(PAVISTREAM *, PAVISTREAM, const AVICOMPRESSOPTIONS *, void *);
    int32_t (*createStream)(PAVIFILE, PAVISTREAM *, const AVISTREAMINFOA *);
    int32_t (*open)(PAVIFILE *, const char *, uint32_t, void *);
    void (*init)(void);
    void (*exit)(void);
    int32_t (*fileRelease)(PAVIFILE);
    int32_t (*streamRelease)(PAVISTREAM);
    int32_t (*write)(PAVISTREAM, int32_t, int32_t, const void *, int32_t, uint32_t, int32_t *,
                     int32_t *);
};

// Where the services library is; both library names the binding asks for
// map to it.
void *openLibrary(const char *) {
    // When the variable is set it decides alone: a path that fails to load gives null, with no
    // fallback to the places below.
    const char *env = std::getenv("QUILLHOST_VFW");
    if (env) return *env ? dlopen(env, RTLD_NOW | RTLD_LOCAL) : nullptr;
    std::vector<std::string> tries;
    Dl_info info{};
    // dladdr reports the path of the module that contains this code. For /opt/x/mod.so the first
    // try is /opt/x/libqhvfw.so; a path without a slash gives ./libqhvfw.so.
    if (dladdr(reinterpret_cast<void *>(&imageDLM_isAVIAvailable), &info) && info.dli_fname) {
        std::string p = info.dli_fname;
        size_t slash = p.find_last_of('/');
        tries.push_back((slash == std::string::npos ? std::string(".") : p.substr(0, slash)) +
                        "/libqhvfw.so");
    }
    if (const char *dir = std::getenv("QUILLHOST_MODULE_PATH"); dir && *dir)
        tries.push_back(std::string(dir) + "/libqhvfw.so");
    for (const std::string &p : tries)
        if (void *h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    return nullptr;
}

// Stores the symbol's address, or null when the library is null or lacks the name. The bool result
// lets the binding chain stop at the first symbol that fails.
template <typename F>
bool bindSymbol(void *lib, const char *name, F *out) {
    *out = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    return *out != nullptr;
}

const Api *api() {
    static bool tried = false;
    static Api a{};
    static bool ok = false;
    if (tried) return ok ? &a : nullptr;
    // Set before the attempt, so a failure is final: later calls return null without another
    // search, even if the environment has changed since.
    tried = true;
    void *vfw = openLibrary("MSVFW32.DLL");
    void *file = vfw ? openLibrary("AVIFIL32.DLL") : nullptr;
    ok = bindSymbol(vfw, "VideoForWindowsVersion", &a.version) &&
         bindSymbol(file, "AVIStreamSetFormat", &a.setFormat) &&
         bindSymbol(file, "AVIStreamStart", &a.start) &&
         bindSymbol(file, "AVIMakeCompressedStream", &a.makeCompressed) &&
         bindSymbol(file, "AVIFileCreateStream", &a.createStream) &&
         bindSymbol(file, "AVIFileOpenA", &a.open) && bindSymbol(file, "AVIFileInit", &a.init) &&
         bindSymbol(file, "AVIFileExit", &a.exit) &&
         bindSymbol(file, "AVIFileRelease", &a.fileRelease) &&
         bindSymbol(file, "AVIStreamRelease", &a.streamRelease) &&
         bindSymbol(file, "AVIStreamWrite", &a.write);
    return ok ? &a : nullptr;
}

}  // namespace

// State of one open AVI file. coded is made from raw, and frames go to coded; next is the sample
// index of the coming frame. frame holds one picture of 4 * width * height bytes and is refilled
// by each append.
struct AviWriter {
    const Api *api = nullptr;
    PAVIFILE file = nullptr;
    PAVISTREAM raw = nullptr, coded = nullptr;
    int32_t width = 0, height = 0, next = 0;
    std::vector<uint8_t> frame;
};

namespace {

// Undoes aviCreate from whatever point it reached, so null handles are skipped. Streams go before
// the file, and exit comes last to balance the init call. A failing file release reaches the
// caller only through a non-null status that still holds 0. The writer is deleted in every case.
void release(AviWriter *w, int32_t *status) {
    const Api &a = *w->api;
    if (w->coded) a.streamRelease(w->coded);
    if (w->raw) a.streamRelease(w->raw);
    if (w->file) {
        int32_t st = a.fileRelease(w->file);
        if (status && st != AVIERR_OK && *status == 0) *status = IMGERR_FAILED;
    }
    a.exit();
    delete w;
}

// The stream's format: a 40-byte bitmap header, 32-bit bottom-up frames.
int32_t setFormat(AviWriter &w, uint32_t handler) {
    const Api &a = *w.api;
    AVICOMPRESSOPTIONS opts{};
    opts.fccType = streamtypeVIDEO;
    opts.fccHandler = handler;
    // An interval of 1 makes each frame a key frame, matching the AVIIF_KEYFRAME flag that
    // aviAppend passes.
    opts.dwKeyFrameEvery = 1;
    opts.dwQuality = static_cast<uint32_t>(-1);
    opts.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    int32_t st = a.makeCompressed(&w.coded, w.raw, &opts, nullptr);
    if (st != AVIERR_OK) return st;
    a.start(w.coded);
    uint8_t b[40] = {};
    putLe32(b, 40);
    putLe32(b + 4, static_cast<uint32_t>(w.width));
    // A positive height in a bitmap header means that the bottom row comes first, which is the
    // order aviAppend fills the buffer in.
    putLe32(b + 8, static_cast<uint32_t>(w.height));
    putLe16(b + 12, 1);
    putLe16(b + 14, 32);
    putLe32(b + 16, BI_RGB);
    putLe32(b + 20, static_cast<uint32_t>(w.frame.size()));
    st = a.setFormat(w.coded, 0, b, sizeof b);
    if (st != AVIERR_OK) {
        // Dropping the stream and clearing the pointer lets aviCreate call this function again
        // with another handler, and keeps release from freeing the stream twice.
        a.streamRelease(w.coded);
        w.coded = nullptr;
    }
    return st;
}

}  // namespace

int32_t aviCreate(AviWriter **out, const ImageMovie &m, const char *path) {
    *out = nullptr;
    const Api *a = api();
    if (!a || a->version() <= 0x109FFFFu) return IMGERR_NOAVI;
    size_t n;
    // The size must fit an int32_t because aviAppend passes it to the write call as one. A 320 x
    // 200 movie needs 4 * 320 * 200 = 256000 bytes.
    if (!path || !pixelBytes(m.size.x, m.size.y, 4, &n) || n > INT32_MAX) return IMGERR_BADARG;
    auto *w = new (std::nothrow) AviWriter;
    if (!w) return IMGERR_NOMEMORY;
    w->api = a;
    w->width = m.size.x;
    w->height = m.size.y;
    try {
        w->frame.resize(n);
    } catch (const std::bad_alloc &) {
        // Plain delete rather than release, because init has not run yet and must not be balanced
        // by an exit.
        delete w;
        return IMGERR_NOMEMORY;
    }
    a->init();
    if (a->open(&w->file, path, OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK) {
        // Whatever the failed open left here must not be passed to fileRelease.
        w->file = nullptr;
        release(w, nullptr);
        return IMGERR_FAILED;
    }
    // 70 / speed frames per second, kept exact as rate 70 over scale speed.
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    // A speed of 5 gives 70 / 5 = 14 frames per second. Zero or negative speeds become 1, that is
    // 70 frames per second, so the scale is never zero.
    info.dwScale = static_cast<uint32_t>(m.speed > 0 ? m.speed : 1);
    info.dwRate = 70;
    info.dwQuality = static_cast<uint32_t>(-1);
    info.dwSuggestedBufferSize = static_cast<uint32_t>(n);
    info.rcFrame = {0, 0, m.size.x, m.size.y};
    int32_t st = a->createStream(w->file, &w->raw, &info);
    if (st == AVIERR_OK) {
        st = setFormat(*w, VFW_HANDLER_MSVC);
        // The codec codes sizes in 4 x 4 blocks only; other sizes are stored
        // as they are.
        if (st == AVIERR_NOCOMPRESSOR) st = setFormat(*w, VFW_HANDLER_DIB);
    }
    if (st != AVIERR_OK) {
        release(w, nullptr);
        return IMGERR_FAILED;
    }
    *out = w;
    return 0;
}

int32_t aviAppend(AviWriter *w, const uint8_t *rgb) {
    if (!w || !rgb) return IMGERR_BADARG;
    const size_t width = static_cast<size_t>(w->width);
    for (int32_t y = 0; y < w->height; ++y) {
        // Flips the picture vertically: with height 200, output row 0 reads source row 199. A
        // source row holds width red bytes, then width green, then width blue.
        const uint8_t *r = rgb + 3 * width * static_cast<size_t>(w->height - 1 - y);
        const uint8_t *g = r + width, *b = g + width;
        // One 32-bit store per pixel (B, G, R, 0 in memory on this
        // little-endian platform), which vectorises.
        uint8_t *d = w->frame.data() + 4 * width * static_cast<size_t>(y);
        for (size_t x = 0; x < width; ++x) {
            // Red 0x11, green 0x22 and blue 0x33 give 0x00112233, stored as the bytes 33 22 11 00.
            const uint32_t v = static_cast<uint32_t>(b[x]) | static_cast<uint32_t>(g[x]) << 8 |
                               static_cast<uint32_t>(r[x]) << 16;
            std::memcpy(d + 4 * x, &v, 4);
        }
    }
    int32_t st = w->api->write(w->coded, w->next, 1, w->frame.data(),
                               static_cast<int32_t>(w->frame.size()), AVIIF_KEYFRAME, nullptr,
                               nullptr);
    if (st != AVIERR_OK) return IMGERR_FAILED;
    // Advances after a successful write, so a failed frame leaves no gap in the numbering.
    ++w->next;
    return 0;
}

int32_t aviClose(AviWriter *w) {
    if (!w) return IMGERR_BADARG;
    int32_t st = 0;
    // The writer is gone after this even when an error status comes back, so the caller must not
    // use or close it again.
    release(w, &st);
    return st;
}

}  // namespace rio::mv

// Triggers the binding if nothing has done so yet. Its address also tells openLibrary which module
// it is running in.
extern "C" int32_t imageDLM_isAVIAvailable(void) { return rio::mv::api() ? 1 : 0; }

// Row files: the handle, the reader chain, the choice of writer and the
// streaming resampler between stored and delivered sizes.
#include <cstring>
#include <new>

#include "codecs/row_codec.h"
#include "common/raster.h"
#include "pixel/transform_internal.h"
#include "rasterio/imagedlm.h"

// Moves an image between a file and its caller one row at a time, as separate red, green and blue
// planes. On reading, imageDLM_getRow pulls rows from the codec and, when the two sizes differ,
// feeds them to the resampler until a row is ready. On writing, imageDLM_putRow pushes the
// caller's rows through the same resampler into the codec. The `row` counter follows the caller's
// rows in both directions, and imageDLM_closeFile uses it to fill up an unfinished file. The
// entries at the end wrap this cycle of open, rows and close for whole images.
struct ImageRowFile {
    uint32_t tag;          // 'RGBF' while open
    int32_t kind;          // rows::kTarnRgb ... (BMP and EPS writers report 1)
    int32_t orientation;   // of the stored rows
    ImageSize stored;      // the file's size
    ImageSize delivered;   // the caller's size
    int32_t row;           // last row handed over, -1 before the first
    // Set when stored and delivered differ in width or height; the resampler is initialised only
    // then.
    bool resampling;
    bool writing;
    rio::xf::RowResampler resampler;
    rio::rows::CodecPtr codec;
    rio::HostPtr<uint8_t> scratch;  // planes for skipped channels and resampled writes
};

namespace rio::rows {
namespace {

constexpr uint32_t kTag = KEL_FOURCC('R', 'G', 'B', 'F');

// The memory comes from the host's allocator, so placement new has to construct the resampler,
// codec and scratch members before they are used.
ImageRowFile *newHandle() {
    void *p = memutilFuncsP->allocateZeroed(1, sizeof(ImageRowFile), kTag);
    if (!p) return nullptr;
    auto *h = new (p) ImageRowFile{};
    h->tag = kTag;
    // One before the first row, so that the increment for the first row gives 0.
    h->row = -1;
    return h;
}

// Undoes newHandle: the destructor is called by hand because the host's allocator only takes back
// raw memory. A writer's finish() is not called here, so it has to run first.
void freeHandle(ImageRowFile *h) {
    h->tag = 0;
    h->~ImageRowFile();
    memutilFuncsP->free(h);
}

bool positive(const ImageSize &s) { return s.x > 0 && s.y > 0; }

// Scratch planes of `width`: three for skipped channels, three more for a
// resampled row on its way to the writer.
bool makeScratch(ImageRowFile *h, int32_t width) {
    size_t n = 0;
    // Callers pass the larger of the two widths, because getRow spaces its planes by the delivered
    // width and putRow by the file's. At width 100 the six planes start at 0, 100, 200, 300, 400
    // and 500.
    if (!pixelBytes(width, 6, 1, &n)) return false;
    h->scratch = hostAlloc(n);
    return h->scratch != nullptr;
}

int32_t fail(int32_t *statusOut, int32_t st) {
    if (statusOut) *statusOut = st;
    return st;
}

// Creates the row writer of `type`. Sizes a header cannot hold: BADARG.
int32_t makeWriter(int32_t type, const char *path, const ImageSize &size, CodecPtr &out) {
    // The size checks run before the create calls, so a size that does not fit never reaches the
    // codec. A type without a row writer gives kNotMine, which writeFromRGB turns into
    // IMGERR_UNSUPPORTED.
    switch (type) {
        case IMAGETYPE_TIFF: return createTiff(path, size, false, out);
        case IMAGETYPE_TIFFLZW: return createTiff(path, size, true, out);
        case IMAGETYPE_TARNRGB: return createTarnRgb(path, size, out);
        case IMAGETYPE_TARGA:
            return targaSizeFits(size) ? createTarga(path, size, out) : IMGERR_BADARG;
        case IMAGETYPE_PICT:
            return pictSizeFits(size) ? createPict(path, size, out) : IMGERR_BADARG;
        case IMAGETYPE_EPS: return createEps(path, size, out);
        case IMAGETYPE_BMP:
            return bmpSizeFits(size) ? createBmp(path, size, out) : IMGERR_BADARG;
        default: return kNotMine;
    }
}

}  // namespace

int32_t rowFileOrientation(const ImageRowFile *h) { return h ? h->orientation : ORIENT_UL_HORIZONTAL; }

}  // namespace rio::rows

using namespace rio;
using namespace rio::rows;

extern "C" {

// A null wantedSize delivers the rows at the file's own size. Failure returns null, with the
// reason in statusOut if that is given.
ImageRowFile *imageDLM_openFile(int32_t *statusOut, const ImageSize *wantedSize, const char *path) try {
    if (statusOut) *statusOut = 0;
    if (wantedSize && !positive(*wantedSize)) {
        fail(statusOut, IMGERR_BADARG);
        return nullptr;
    }
    CodecPtr codec;
    int32_t st = kCannotOpen;
    // The first reader to return 0 wins. A failed attempt's codec is dropped before the next one,
    // and if none succeeds the caller gets the status of the last reader tried.
    for (auto open : {openTarnRgb, openTarga, openTiff}) {
        st = open(path, codec);
        if (st == 0) break;
        codec.reset();
    }
    if (st) {
        fail(statusOut, st);
        return nullptr;
    }
    ImageRowFile *h = newHandle();
    if (!h) {
        fail(statusOut, IMGERR_NOMEMORY);
        return nullptr;
    }
    h->kind = codec->kind;
    h->orientation = codec->orientation;
    h->stored = codec->size;
    h->delivered = wantedSize ? *wantedSize : h->stored;
    h->codec = std::move(codec);
    h->resampling = h->delivered.x != h->stored.x || h->delivered.y != h->stored.y;
    // The resampler goes from the stored to the delivered size here; imageDLM_createFile sets it
    // up the other way round.
    if (!makeScratch(h, std::max(h->stored.x, h->delivered.x)) ||
        (h->resampling && h->resampler.init(h->stored, h->delivered) != 0)) {
        freeHandle(h);
        fail(statusOut, IMGERR_NOMEMORY);
        return nullptr;
    }
    return h;
} catch (...) {
    // Exceptions must not cross the C interface, so they end as a status and a null handle.
    fail(statusOut, IMGERR_NOMEMORY);
    return nullptr;
}

// dataSize is the size of the rows the caller will put, fileSize that of the image in the file; a
// null fileSize makes them equal. A negative type is chosen from the file name.
ImageRowFile *imageDLM_createFile(int32_t *statusOut, const char *path, const ImageSize *fileSize,
                                  const ImageSize *dataSize, int32_t type) try {
    if (statusOut) *statusOut = 0;
    if (!path || !dataSize || !positive(*dataSize) || (fileSize && !positive(*fileSize))) {
        fail(statusOut, IMGERR_BADARG);
        return nullptr;
    }
    if (type < 0) {
        type = imageDLM_fileNameType(path);
        if (type == 0) {
            // The writers of these names exist; the legacy name table gives 0.
            char ext[KEL_MAXPATH] = {};
            kelFile_parseName(path, nullptr, nullptr, nullptr, ext);
            if (strcasecmp(ext, "bmp") == 0)
                type = IMAGETYPE_BMP;
            else if (strcasecmp(ext, "eps") == 0)
                type = IMAGETYPE_EPS;
            else
                type = IMAGETYPE_TARNRGB;
        }
    }
    const ImageSize file = fileSize ? *fileSize : *dataSize;
    CodecPtr codec;
    // The writer gets the file's size, not the caller's, since that is what the header has to
    // describe.
    if (int32_t st = makeWriter(type, path, file, codec)) {
        fail(statusOut, st);
        return nullptr;
    }
    ImageRowFile *h = newHandle();
    if (!h) {
        // The writer already exists at this point, so it is finished before giving up. After the
        // move below it is reached through the handle instead.
        codec->finish();
        fail(statusOut, IMGERR_NOMEMORY);
        return nullptr;
    }
    h->writing = true;
    h->kind = codec->kind;
    h->orientation = codec->orientation;
    h->stored = file;
    h->delivered = *dataSize;
    h->codec = std::move(codec);
    h->resampling = file.x != dataSize->x || file.y != dataSize->y;
    if (!makeScratch(h, std::max(file.x, dataSize->x)) ||
        (h->resampling && h->resampler.init(*dataSize, file) != 0)) {
        h->codec->finish();
        freeHandle(h);
        fail(statusOut, IMGERR_NOMEMORY);
        return nullptr;
    }
    return h;
} catch (...) {
    fail(statusOut, IMGERR_NOMEMORY);
    return nullptr;
}

// Each channel pointer may be null; that channel then lands in its own scratch plane and is
// dropped.
int32_t imageDLM_getRow(ImageRowFile *h, uint8_t *red, uint8_t *green, uint8_t *blue) try {
    if (!h || h->tag != kTag || h->writing) return IMGERR_BADARG;
    const size_t w = static_cast<size_t>(h->delivered.x);
    uint8_t *s = h->scratch.get();
    uint8_t *r = red ? red : s, *g = green ? green : s + w, *b = blue ? blue : s + 2 * w;
    // With three rows to deliver, `row` ends at 2 and the fourth call returns IMAGEROW_END.
    if (h->row + 1 >= h->delivered.y) return IMAGEROW_END;
    if (!h->resampling) {
        ++h->row;
        return h->codec->readRow(r, g, b);
    }
    xf::RowResampler &rs = h->resampler;
    // Feeds as many stored rows as the next delivered row needs, which may be none if the
    // resampler still has one ready.
    while (!rs.ready()) {
        const size_t sw = static_cast<size_t>(h->stored.x);
        uint8_t *in = rs.input();
        // Never asks the codec for more rows than the file has; a resampler that is still not
        // ready then gives a read error.
        int32_t st = rs.sourceRowsFed() < h->stored.y ? h->codec->readRow(in, in + sw, in + 2 * sw)
                                                      : IMGERR_READ;
        if (st) {
            // A failed row still counts as handed over and comes out black, so a caller that
            // carries on keeps its place in the image.
            ++h->row;
            std::memset(r, 0, w);
            std::memset(g, 0, w);
            std::memset(b, 0, w);
            return st;
        }
        rs.feed();
    }
    ++h->row;
    rs.take(r, g, b);
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_putRow(ImageRowFile *h, const uint8_t *red, const uint8_t *green,
                        const uint8_t *blue) try {
    // Unlike reading, writing needs all three channels.
    if (!h || h->tag != kTag || !h->writing || !red || !green || !blue) return IMGERR_BADARG;
    if (h->row + 1 >= h->delivered.y) return IMAGEROW_END;
    // Counted before the write, so a failing row also moves on; the fill loop in
    // imageDLM_closeFile relies on this to end.
    ++h->row;
    if (!h->resampling) return h->codec->writeRow(red, green, blue);
    xf::RowResampler &rs = h->resampler;
    const size_t dw = static_cast<size_t>(h->delivered.x), fw = static_cast<size_t>(h->stored.x);
    uint8_t *in = rs.input();
    // The resampler's input planes lie one after another, spaced by the caller's width.
    std::memcpy(in, red, dw);
    std::memcpy(in + dw, green, dw);
    std::memcpy(in + 2 * dw, blue, dw);
    rs.feed();
    int32_t result = 0;
    // Uses the upper three scratch planes: with a file width of 100 they start at 300, 400 and
    // 500.
    uint8_t *o = h->scratch.get() + 3 * fw;
    // One row put can complete no file row, one or several. All that are ready are written even
    // after an error, and the first error is returned.
    while (rs.ready()) {
        rs.take(o, o + fw, o + 2 * fw);
        if (int32_t st = h->codec->writeRow(o, o + fw, o + 2 * fw)) result = result ? result : st;
    }
    return result;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_getImageSize(ImageSize *sizeOut, ImageRowFile *h) try {
    if (!sizeOut || !h || h->tag != kTag) return IMGERR_BADARG;
    *sizeOut = h->delivered;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_closeFile(ImageRowFile *h) try {
    if (!h || h->tag != kTag) return IMGERR_BADARG;
    int32_t st = 0;
    if (h->writing) {
        // Rows never put are black, so the file holds what its header says.
        const size_t dw = static_cast<size_t>(h->delivered.x);
        HostPtr<uint8_t> black = hostAlloc(3 * dw, true);
        // Without memory for the black row the filling is skipped, but the codec is still finished
        // and the handle freed. With ten rows expected and four put, six black ones follow.
        if (black) {
            while (h->row + 1 < h->delivered.y)
                imageDLM_putRow(h, black.get(), black.get() + dw, black.get() + 2 * dw);
        }
        st = h->codec->finish() ? IMGERR_WRITE : 0;
    }
    freeHandle(h);
    return st;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"

// ---- Codec-table entries ----------------------------------------------------------

namespace rio::rows {

int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    int32_t st = 0;
    ImageRowFile *h = imageDLM_openFile(&st, nullptr, path);
    if (!h) return st;
    // Copied before closing, because closing frees the handle.
    info->size = h->stored;
    info->mode = COLORMODE_RGB;
    info->orientation = h->orientation;
    info->bitsPerPixel = 24;
    imageDLM_closeFile(h);
    return 0;
}

int32_t readToRGB(const char *path, int32_t, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc) {
    *rgbOut = nullptr;
    int32_t st = 0;
    ImageRowFile *h = imageDLM_openFile(&st, wanted, path);
    if (!h) return st;
    const ImageSize size = h->delivered;
    HostPtr<uint8_t> rgb = allocRaster(size, IMAGEFMT_RGBROWS);
    if (!rgb) {
        imageDLM_closeFile(h);
        return IMGERR_NOMEMORY;
    }
    const size_t w = static_cast<size_t>(size.x);
    for (int32_t y = 0; y < size.y; ++y) {
        if (stopRequested(stopFunc, size.y, y)) {
            st = 1;
            break;
        }
        // Rows are stored plane by plane: at width 100, row 2 has red at 600, green at 700 and
        // blue at 800.
        uint8_t *r = rgb.get() + 3 * w * static_cast<size_t>(y);
        if ((st = imageDLM_getRow(h, r, r + w, r + 2 * w)) != 0) break;
    }
    if (orientation) *orientation = h->orientation;
    imageDLM_closeFile(h);
    // Status 1 means the stop function ended the reading: the raster is still handed over, and 1
    // is returned. After a real error the raster is freed on return.
    if (st && st != 1) return st;
    *rgbOut = rgb.release();
    if (sizeOut) *sizeOut = size;
    return st;
}

int32_t fileSize(const char *path, ImageSize *sizeOut) {
    int32_t st = 0;
    ImageRowFile *h = imageDLM_openFile(&st, nullptr, path);
    if (!h) return st;
    *sizeOut = h->stored;
    imageDLM_closeFile(h);
    return 0;
}

int32_t bgColor(const char *path, uint8_t *rgbaOut) {
    CodecPtr c;
    // Only the Tarn reader is asked, so a file it does not accept returns that reader's status.
    if (int32_t st = openTarnRgb(path, c)) return st;
    rgbaOut[0] = c->background[0];
    rgbaOut[1] = c->background[1];
    rgbaOut[2] = c->background[2];
    rgbaOut[3] = 0;
    return 0;
}

int32_t writeFromRGB(const char *path, int32_t type, int32_t, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    int32_t st = 0;
    ImageRowFile *h = imageDLM_createFile(&st, path, nullptr, size, type);
    // Translates the codecs' internal codes into the interface's error codes.
    if (!h) return st == kCannotOpen ? IMGERR_OPEN : st == kNoMemory ? IMGERR_NOMEMORY
                  : st == kNotMine ? IMGERR_UNSUPPORTED : st;
    const bool bottomFirst = h->orientation == ORIENT_LL_HORIZONTAL;
    const size_t w = static_cast<size_t>(size->x);
    for (int32_t row = 0; row < size->y && st == 0; ++row) {
        if (stopRequested(stopFunc, size->y, row)) {
            st = 1;
            break;
        }
        // Writers that store the bottom row first get the picture in reverse: at height 5, the
        // first row put is row 4.
        const int32_t y = bottomFirst ? size->y - 1 - row : row;
        const uint8_t *r = rgb + 3 * w * static_cast<size_t>(y);
        st = imageDLM_putRow(h, r, r + w, r + 2 * w);
        if (st == kNoMemory) st = IMGERR_NOMEMORY;
    }
    // Closing also runs after a stop or an error, which fills the remaining rows with black. An
    // earlier status takes precedence over the one from closing.
    const int32_t closed = imageDLM_closeFile(h);
    return st ? st : closed;
}

}  // namespace rio::rows

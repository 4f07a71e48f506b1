/*
 * Reads and writes JPEG files through libjpeg and turns its errors into status codes. The public
 * functions allocate a zeroed Context, open the file and call runHeader, runRead or runWrite,
 * which set a jump point before libjpeg starts work. An error below that point, a stop request and
 * a failed allocation alike go through errorExit, which jumps back and makes the run return -1;
 * failure then picks the status. File and results stay reachable through the Context, so
 * ContextOwner can release whatever was not handed to the caller.
 */
#include "codecs/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "common/checked.h"
#include "common/raster.h"
#include "rasterio/pixel.h"

namespace rio::jpeg {

namespace {

constexpr uint32_t kTag = KEL_FOURCC('J', 'P', 'E', 'G');

// pub must stay the first member: libjpeg holds a pointer to it, and errorExit casts that pointer
// back to this struct to reach the jump buffer.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The context of one operation: plain data only, so that a jump out of
// libjpeg skips no destructor. Allocated zeroed from the tagged allocator.
struct Context {
    ErrorManager err;
    jpeg_progress_mgr progress;
    // One operation either reads or writes, so the two objects share storage. Each run function
    // must destroy the one it created before the context is freed.
    union {
        jpeg_decompress_struct d;
        jpeg_compress_struct c;
    };
    FILE *file;
    ImageStopFunc stop;
    int32_t stopped;
    int32_t outOfMemory;  // libjpeg failed for want of memory
    int32_t inStart;  // the progress monitor asks only while input is consumed whole
    // reader
    int32_t grey, packByte;
    JDIMENSION width, height;
    uint8_t *rgb;     // results, owned by the caller of the run function
    uint8_t *map;
    uint8_t **rows;
    uint8_t *encoded;  // 2 x width pack-byte scratch
    // writer
    const uint8_t *source;
    int32_t quality;
    int32_t writeGrey;
    // Four words of 64 bits give one flag to each message code from 0 to 255.
    uint64_t warned[4];  // warning codes already shown by this operation
};

// Replaces libjpeg's default output, which prints to stderr.
void silentOutput(j_common_ptr) {}

// Steps back from the error manager to the context that contains it, for reading and writing
// alike. It needs cinfo->err to point into a Context.
Context *contextOf(j_common_ptr cinfo) {
    return reinterpret_cast<Context *>(reinterpret_cast<char *>(cinfo->err) -
                                       offsetof(Context, err));
}

// The reason for a failed operation goes to the message dialog, unless it
// is the caller's stop.
void errorExit(j_common_ptr cinfo) {
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) contextOf(cinfo)->outOfMemory = 1;
    if (!contextOf(cinfo)->stopped) {
        char text[JMSG_LENGTH_MAX];
        cinfo->err->format_message(cinfo, text);
        kelDialog_dmsgsPrint(text);
    }
    // libjpeg does not expect error_exit to return and would carry on in a broken state. The
    // target is the setjmp of the run function, whose frame is still active.
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// libjpeg goes on after a corrupt-data warning (premature end of data,
// corrupt entropy data, extraneous bytes) and fills what it cannot decode,
// so each one is shown as damage, once per kind and operation; trace
// messages stay silent.
void showWarning(j_common_ptr cinfo, int level) {
    // Warnings have a negative level; zero and above are trace messages.
    if (level >= 0) return;
    ++cinfo->err->num_warnings;
    Context *ctx = contextOf(cinfo);
    const int code = cinfo->err->msg_code;
    if (code >= 0 && code < 256) {
        // Code 70, for example, uses bit 6 of word 1. Codes outside 0..255 have no flag and are
        // shown each time.
        uint64_t bit = uint64_t(1) << (code & 63);
        if (ctx->warned[code >> 6] & bit) return;
        ctx->warned[code >> 6] |= bit;
    }
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    // An unknown JFIF revision is read as usual: not damage.
    if (code == JWRN_JFIF_MAJOR)
        kelDialog_dmsgsPrint(text);
    else
        kelDialog_dmsgsPrintDamage(text);
}

// A stop raises a libjpeg error ("Interrupted by user").
void askStop(j_common_ptr cinfo, int32_t total, int32_t row) {
    Context *ctx = contextOf(cinfo);
    if (stopRequested(ctx->stop, total, row)) {
        ctx->stopped = 1;
        cinfo->err->error_exit(cinfo);
    }
}

// libjpeg also calls this while rows are being delivered, but the row loop in runRead asks there
// itself, so inStart limits it to jpeg_start_decompress.
void progressMonitor(j_common_ptr cinfo) {
    if (contextOf(cinfo)->inStart) askStop(cinfo, 0, 0);
}

// Sends a failed allocation of this code down the same path as libjpeg's own errors. It does not
// return, so the lines after a call may rely on their pointer.
void noMemory(j_common_ptr cinfo) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->error_exit(cinfo);
}

// The zeroes matter: ContextOwner tests the pointers, and destroying a libjpeg object whose
// creation failed early relies on a null memory manager.
Context *newContext() {
    return static_cast<Context *>(memutilFuncsP->allocateZeroed(1, sizeof(Context), kTag));
}

void setUpErrors(Context *ctx) {
    // Fills in all the default handlers, so the replacements have to follow it.
    jpeg_std_error(&ctx->err.pub);
    ctx->err.pub.error_exit = errorExit;
    ctx->err.pub.emit_message = showWarning;
    ctx->err.pub.output_message = silentOutput;
    ctx->err.pub.trace_level = 0;
}

// Header only. 0 or -1 (libjpeg error).
int runHeader(Context *ctx) {
    j_decompress_ptr d = &ctx->d;
    setUpErrors(ctx);
    // Set before creation, which can already raise an error; creation clears the rest of the
    // struct but keeps this pointer.
    d->err = &ctx->err.pub;
    if (setjmp(ctx->err.jump)) {
        jpeg_destroy_decompress(d);
        return -1;
    }
    jpeg_create_decompress(d);
    jpeg_stdio_src(d, ctx->file);
    // TRUE makes a file that holds only tables an error, so a normal return means an image header
    // was found.
    jpeg_read_header(d, TRUE);
    ctx->width = d->image_width;
    ctx->height = d->image_height;
    ctx->grey = d->num_components;  // reported back through `grey`
    jpeg_destroy_decompress(d);
    return 0;
}

// Stores one decoded row (interleaved samples in `line`).
void storeRow(Context *ctx, JDIMENSION y, const JSAMPLE *line) {
    const size_t w = ctx->width;
    if (ctx->rgb) {
        uint8_t *r = ctx->rgb + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
        for (size_t x = 0; x < w; ++x) {
            r[x] = line[3 * x];
            g[x] = line[3 * x + 1];
            b[x] = line[3 * x + 2];
        }
    } else if (ctx->map) {
        std::memcpy(ctx->map + static_cast<size_t>(y) * w, line, w);
    } else {
        int32_t length = 0;
        imageDLM_packByteBuffer(ctx->encoded, &length, line, static_cast<int32_t>(w));
        // An empty encoding still asks for one byte, so that a null result can only mean failure.
        auto *row = static_cast<uint8_t *>(dlmSystem_kelMalloc(length > 0 ? length : 1));
        if (!row) noMemory(reinterpret_cast<j_common_ptr>(&ctx->d));
        std::memcpy(row, ctx->encoded, static_cast<size_t>(length));
        // Once in the zeroed table the row belongs to the context, and a later jump does not lose
        // it.
        ctx->rows[y] = row;
    }
}

// Decompresses into the context's results. 0 or -1.
int runRead(Context *ctx) {
    j_decompress_ptr d = &ctx->d;
    setUpErrors(ctx);
    d->err = &ctx->err.pub;
    if (setjmp(ctx->err.jump)) {
        jpeg_destroy_decompress(d);
        return -1;
    }
    jpeg_create_decompress(d);
    // Installed after creation, which would have cleared the progress pointer.
    ctx->progress.progress_monitor = progressMonitor;
    d->progress = &ctx->progress;
    jpeg_stdio_src(d, ctx->file);
    jpeg_read_header(d, TRUE);
    // A grey file overrides a request for colour, so the caller must look at the result and not at
    // what it asked for.
    if (d->jpeg_color_space == JCS_GRAYSCALE || d->num_components == 1) ctx->grey = 1;
    d->out_color_space = ctx->grey ? JCS_GRAYSCALE : JCS_RGB;
    d->quantize_colors = FALSE;
    // For a progressive file jpeg_start_decompress reads all scans before it returns, so the
    // monitor has to offer the stop during that time.
    ctx->inStart = 1;
    jpeg_start_decompress(d);
    ctx->inStart = 0;
    // Stored before the row table is allocated, because ContextOwner needs the height to free it.
    ctx->width = d->output_width;
    ctx->height = d->output_height;
    {
        size_t bytes;
        ImageSize s{static_cast<int32_t>(d->output_width), static_cast<int32_t>(d->output_height)};
        j_common_ptr c = reinterpret_cast<j_common_ptr>(d);
        // Results go straight into the context: locals changed after setjmp may be indeterminate
        // after a jump, and the memory would be lost.
        if (!ctx->grey) {
            if (!rasterBytes(s, IMAGEFMT_RGBROWS, &bytes) ||
                !(ctx->rgb = static_cast<uint8_t *>(dlmSystem_kelMalloc(bytes))))
                noMemory(c);
        } else if (!ctx->packByte) {
            if (!rasterBytes(s, IMAGEFMT_BYTEMAP, &bytes) ||
                !(ctx->map = static_cast<uint8_t *>(dlmSystem_kelMalloc(bytes))))
                noMemory(c);
        } else {
            if (!(ctx->rows = static_cast<uint8_t **>(
                      dlmSystem_kelCalloc(static_cast<size_t>(s.y), sizeof(void *)))) ||
                !(ctx->encoded = static_cast<uint8_t *>(
                      memutilFuncsP->allocate(2 * static_cast<size_t>(s.x), kTag))))
                noMemory(c);
        }
    }
    // Comes from libjpeg's image pool, so the finish or destroy call releases it, after a jump
    // too.
    JSAMPARRAY line = d->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(d), JPOOL_IMAGE,
                                           d->output_width * d->output_components, 1);
    const JDIMENSION imcuRows = static_cast<JDIMENSION>(d->max_v_samp_factor) * DCTSIZE;
    while (d->output_scanline < d->output_height) {
        if (d->output_scanline % imcuRows == 0)
            askStop(reinterpret_cast<j_common_ptr>(d), static_cast<int32_t>(d->total_iMCU_rows),
                    static_cast<int32_t>(d->output_scanline / imcuRows));
        // Reading advances output_scanline, so the row number is taken first.
        JDIMENSION y = d->output_scanline;
        if (jpeg_read_scanlines(d, line, 1) != 1) noMemory(reinterpret_cast<j_common_ptr>(d));
        storeRow(ctx, y, line[0]);
    }
    jpeg_finish_decompress(d);
    jpeg_destroy_decompress(d);
    return 0;
}

int runWrite(Context *ctx) {
    j_compress_ptr c = &ctx->c;
    setUpErrors(ctx);
    c->err = &ctx->err.pub;
    if (setjmp(ctx->err.jump)) {
        jpeg_destroy_compress(c);
        return -1;
    }
    jpeg_create_compress(c);
    jpeg_stdio_dest(c, ctx->file);
    c->image_width = ctx->width;
    c->image_height = ctx->height;
    c->input_components = ctx->writeGrey ? 1 : 3;
    c->in_color_space = ctx->writeGrey ? JCS_GRAYSCALE : JCS_RGB;
    // Chooses the colour space of the file from in_color_space, which must therefore be set
    // before; quality and colour space changes come after, or the defaults would overwrite them.
    jpeg_set_defaults(c);
    jpeg_set_quality(c, ctx->quality, FALSE);
    if (ctx->writeGrey) jpeg_set_colorspace(c, JCS_GRAYSCALE);
    jpeg_start_compress(c, TRUE);
    JSAMPARRAY line = c->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                           ctx->width * static_cast<JDIMENSION>(c->input_components), 1);
    // jpeg_start_compress works out max_v_samp_factor, so this cannot move above it. For 16-line
    // iMCU rows, a height of 100 gives (100 + 15) / 16 = 7 rows in total.
    const JDIMENSION imcuRows = static_cast<JDIMENSION>(c->max_v_samp_factor) * DCTSIZE;
    const JDIMENSION totalImcu = (ctx->height + imcuRows - 1) / imcuRows;
    const size_t w = ctx->width;
    while (c->next_scanline < c->image_height) {
        JDIMENSION y = c->next_scanline;
        if (y % imcuRows == 0)
            askStop(reinterpret_cast<j_common_ptr>(c), static_cast<int32_t>(totalImcu),
                    static_cast<int32_t>(y / imcuRows));
        const uint8_t *r = ctx->source + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
        JSAMPLE *out = line[0];
        if (ctx->writeGrey) {
            for (size_t x = 0; x < w; ++x) out[x] = greyTruncated(r[x], g[x], b[x]);
        } else {
            for (size_t x = 0; x < w; ++x) {
                out[3 * x] = r[x];
                out[3 * x + 1] = g[x];
                out[3 * x + 2] = b[x];
            }
        }
        jpeg_write_scanlines(c, line, 1);
    }
    jpeg_finish_compress(c);
    jpeg_destroy_compress(c);
    return 0;
}

// Lives in the public function, outside the frames that a jump abandons, so its destructor runs on
// each return. A pointer set to null beforehand has been handed over and is left alone.
struct ContextOwner {
    Context *ctx;
    ~ContextOwner() {
        if (!ctx) return;
        if (ctx->file) std::fclose(ctx->file);
        dlmSystem_kelFree(ctx->rgb);
        dlmSystem_kelFree(ctx->map);
        if (ctx->rows) freeRaster(ctx->rows, static_cast<int32_t>(ctx->height), IMAGEFMT_PACKBYTE);
        if (ctx->encoded) memutilFuncsP->free(ctx->encoded);
        memutilFuncsP->free(ctx);
    }
};

// The status of a run that jumped out: the caller's stop, memory, or the
// operation's own failure status.
int32_t failure(const Context *ctx, int32_t otherwise) {
    // The stop is tested first because it also arrives as a libjpeg error and must not be reported
    // as a damaged file.
    if (ctx->stopped) return IMGERR_STOPPED;
    if (ctx->outOfMemory) return IMGERR_NOMEMORY;
    return otherwise;
}

}  // namespace

int32_t read(void **imageOut, ImageSize *sizeOut, uint8_t *red, uint8_t *green, uint8_t *blue,
             int32_t *countOut, const char *path, int32_t grey, int32_t packByte,
             ImageStopFunc stopFunc) {
    if (!imageOut) return IMGERR_BADARG;
    *imageOut = nullptr;
    ContextOwner own{newContext()};
    Context *ctx = own.ctx;
    if (!ctx) return IMGERR_NOMEMORY;
    if (!path || !(ctx->file = std::fopen(path, "rb"))) return IMGERR_OPEN;
    ctx->stop = stopFunc;
    ctx->grey = grey ? 1 : 0;
    ctx->packByte = packByte ? 1 : 0;
    if (runRead(ctx) != 0) return failure(ctx, IMGERR_BADHEADER);
    std::fclose(ctx->file);
    ctx->file = nullptr;
    if (sizeOut) *sizeOut = {static_cast<int32_t>(ctx->width), static_cast<int32_t>(ctx->height)};
    if (ctx->rgb) {
        *imageOut = ctx->rgb;
        // Ownership passes to the caller; without this ContextOwner would free the returned image.
        // The map and the row table below are handed over in the same way.
        ctx->rgb = nullptr;
        // A count of 0 marks an RGB result, and readToRGB depends on it to tell RGB from grey.
        if (countOut) *countOut = 0;
        return 0;
    }
    if (ctx->map) {
        *imageOut = ctx->map;
        ctx->map = nullptr;
    } else if (ctx->rows) {
        *imageOut = ctx->rows;
        ctx->rows = nullptr;
    } else {
        return IMGERR_FAILED;
    }
    // Grey samples serve as indices into this ramp, so index 200 stands for the colour 200, 200,
    // 200.
    for (int32_t i = 0; i < 256; ++i) {
        if (red) red[i] = static_cast<uint8_t>(i);
        if (green) green[i] = static_cast<uint8_t>(i);
        if (blue) blue[i] = static_cast<uint8_t>(i);
    }
    if (countOut) *countOut = 256;
    return 0;
}

int32_t write(const char *path, const uint8_t *rgb, const ImageSize *size, int32_t quality,
              int32_t grey, ImageStopFunc stopFunc) {
    // Checked before the file is opened, since opening for writing would empty an existing file.
    if (!rgb || !size || size->x <= 0 || size->y <= 0 || size->x > JPEG_MAX_DIMENSION ||
        size->y > JPEG_MAX_DIMENSION)
        return IMGERR_BADARG;
    ContextOwner own{newContext()};
    Context *ctx = own.ctx;
    if (!ctx) return IMGERR_NOMEMORY;
    ctx->width = static_cast<JDIMENSION>(size->x);
    ctx->height = static_cast<JDIMENSION>(size->y);
    ctx->source = rgb;
    ctx->writeGrey = grey ? 1 : 0;
    ctx->stop = stopFunc;
    // Values outside 0..90 fall back to 75, so 95 gives 75 and not 90.
    ctx->quality = quality < 0 || quality > 90 ? 75 : quality;
    if (!path || !(ctx->file = std::fopen(path, "wb"))) return IMGERR_OPEN;
    if (runWrite(ctx) != 0) return failure(ctx, IMGERR_FAILED);
    FILE *f = ctx->file;
    // Cleared before closing, so that ContextOwner does not close the file again. The result of
    // fclose counts because buffered data may fail to reach the disk only then.
    ctx->file = nullptr;
    return std::fclose(f) == 0 ? 0 : IMGERR_FAILED;
}

int32_t info(const char *path, int32_t, CodecFileInfo *out) {
    ContextOwner own{newContext()};
    Context *ctx = own.ctx;
    if (!ctx) return IMGERR_NOMEMORY;
    if (!path || !(ctx->file = std::fopen(path, "rb"))) return IMGERR_OPEN;
    if (runHeader(ctx) != 0) return failure(ctx, IMGERR_BADHEADER);
    // runHeader leaves the number of components in grey: 1 and 3 map to a mode, while 4 gives 0
    // and ends in IMGERR_FAILED.
    int32_t mode = ctx->grey == 1 ? COLORMODE_GREY : ctx->grey == 3 ? COLORMODE_RGB : 0;
    if (!mode) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "JPEG with %d colour components (such as CMYK): only grey and RGB are read",
                      static_cast<int>(ctx->grey));
        kelDialog_dmsgsPrint(text);
    }
    if (out) {
        out->size = {static_cast<int32_t>(ctx->width), static_cast<int32_t>(ctx->height)};
        out->orientation = ORIENT_UL_HORIZONTAL;
        out->bitsPerPixel = 8 * ctx->grey;
        // For an unsupported component count the size and depth are still filled in, for instance
        // 32 bits for 4 components, but mode keeps the caller's value.
        if (mode) out->mode = mode;
    }
    return mode ? 0 : IMGERR_FAILED;
}

int32_t readToRGB(const char *path, int32_t, const ImageSize *, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc) {
    if (!rgbOut) return IMGERR_BADARG;
    *rgbOut = nullptr;
    void *image = nullptr;
    ImageSize size{};
    uint8_t r[256], g[256], b[256];
    int32_t count = 0;
    // packByte is 0, so a grey result is one byte map and not a table of row pointers, which the
    // cast below relies on.
    int32_t s = read(&image, &size, r, g, b, &count, path, 0, 0, stopFunc);
    if (s) return s;
    if (count == 0) {
        *rgbOut = static_cast<uint8_t *>(image);
    } else {
        // A greyscale file comes back as grey levels: expand them.
        HostPtr<uint8_t> map(static_cast<uint8_t *>(image));
        uint8_t *rgb = nullptr;
        s = imageDLM_mapToRGB(&rgb, map.get(), &size, r, g, b, 0);
        if (s) {
            dlmSystem_kelFree(rgb);
            return s;
        }
        *rgbOut = rgb;
    }
    if (sizeOut) *sizeOut = size;
    if (orientation) *orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t packByte,
                  ImageStopFunc stopFunc) {
    // Grey is requested, so a colour file comes back as grey levels with the ramp palette, not as
    // reduced colours.
    return read(imageOut, sizeOut, red, green, blue, countOut, path, 1, packByte, stopFunc);
}

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc) {
    // Only COLORMODE_GREY changes the output; other modes are written as colour and not rejected.
    return write(path, rgb, size, quality, mode == COLORMODE_GREY, stopFunc);
}

}  // namespace rio::jpeg

// The file front door: resolves the type, picks the codec entry from the
// dispatch table, and converts between what the caller asked for and what
// the codec delivers or takes.
#include "fileops.h"

#include <cstring>

#include "codec_table.h"
#include "codecs/tarn_header.h"
#include "common/raster.h"
#include "pixel/transform_internal.h"
#include "registry.h"
#include "rasterio/fileops.h"

namespace rio {

// An explicit type is only range checked, never compared with the file. A negative type is settled
// by the extension first, and the file's content is looked at only when the extension says
// nothing. Each failure comes out as IMGERR_UNSUPPORTED, so callers need only test for a negative
// result.
int32_t resolveType(const char *path, int32_t type) {
    if (type >= 0) return type < IMAGETYPE_COUNT ? type : IMGERR_UNSUPPORTED;
    if (!path) return IMGERR_UNSUPPORTED;
    int32_t t = imageDLM_typeFromExtension(path);
    if (t < 0) t = imageDLM_typeFromFile(path);
    return t < 0 ? IMGERR_UNSUPPORTED : t;
}

// Maps the row readers' positive codes to library errors. Negative values are library statuses
// already and pass through, so applying this after publicStatus does no harm to them. An unlisted
// positive code becomes IMGERR_FAILED.
int32_t rowReaderStatus(int32_t status) {
    switch (status) {
        case 0: return 0;
        case 1: return IMGERR_OPEN;
        case 2: return IMGERR_READ;
        case 3:
        case 5: return IMGERR_UNSUPPORTED;
        case 294: return IMGERR_NOMEMORY;
        default: return status < 0 ? status : IMGERR_FAILED;
    }
}

// Decides in writeMap between the map writer and expansion to RGB. A palette of 200 colours fails
// for COLORMODE_16 and passes for COLORMODE_256; a mode not listed, such as COLORMODE_RGB, always
// fails. `greyFits` lets each public entry choose whether grey maps may stay maps.
bool paletteFits(int32_t mode, int32_t count, bool greyFits) {
    switch (mode) {
        case COLORMODE_MONO: return count < 3;
        case COLORMODE_16: return count <= 16;
        case COLORMODE_256: return count <= 256;
        case COLORMODE_GREY: return greyFits && count <= 256;
        default: return false;
    }
}

namespace {

// Zero filled, so entries beyond a palette's count are black rather than undefined when a stray
// index reaches them.
struct Palette {
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
};

// Scratch palettes for callers that pass none. With the last stop value
// (common/raster.cpp) this is the file operations' only module-wide state,
// which makes them not re-entrant.
Palette gScratch;

bool goodSize(const ImageSize &s) { return s.x > 0 && s.y > 0; }
// Zero is a valid count, and 256 is the most that a one-byte index can address.
bool goodCount(int32_t c) { return c >= 0 && c <= 256; }

// Only codecs flagged kRowReaderStatuses use the positive codes; for the others the status is
// already in library terms and must not be mapped.
int32_t codecStatus(const CodecEntries &e, int32_t st) {
    return (e.flags & kRowReaderStatuses) ? rowReaderStatus(st) : st;
}

// A stop reported by a conversion as the stop function's own value.
int32_t stopStatus(int32_t st) { return st > 0 ? IMGERR_STOPPED : st; }

// Called after a successful write only. A type without an OS file type is left unstamped, and the
// result of stamping does not affect the write's status.
void stamp(const char *path, int32_t type) {
    uint32_t os = 0;
    if (imageDLM_getOSFileType(&os, type) == 0) kelFile_setFileType(path, os, kCreatorCode);
}

// Frees a raster a codec handed back with a failure status.
void dropRaster(void *p, const ImageSize &s, int32_t format) {
    // Null is accepted, so error paths can call this without a test. Run-length and pack-byte
    // rasters are arrays of separately held rows and need the row count to be freed; a failed
    // codec may leave a negative height, which counts as no rows. The other formats are one block.
    if (!p) return;
    if (format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE)
        freeRaster(p, s.y > 0 ? s.y : 0, format);
    else
        dlmSystem_kelFree(p);
}

bool sameSize(const ImageSize &a, const ImageSize &b) { return a.x == b.x && a.y == b.y; }

// Fills `info` from the codec and normalises it, so that callers can rely on a positive size and
// an orientation from 0 to 7. An orientation outside that range is taken as upright instead of
// failing the file.
int32_t fileInfo(const char *path, int32_t type, CodecFileInfo &info) {
    const CodecEntries &e = codecEntries(type);
    info = CodecFileInfo{};  // colour mode 0 unless the codec knows it
    if (!e.info) return IMGERR_UNSUPPORTED;
    if (int32_t st = codecStatus(e, e.info(path, type, &info))) return st;
    if (!goodSize(info.size)) return IMGERR_BADHEADER;
    if (info.orientation < 0 || info.orientation > 7) info.orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

// Reads a palette image; with packByte the result is a pack-byte row array.
int32_t readMap(const char *path, int32_t type, bool packByte, void **out, ImageSize &size,
                Palette &pal, int32_t &count, ImageStopFunc stopFunc) {
    *out = nullptr;
    // The outputs are written only on success, apart from `pal`, which the codec fills directly.
    // On success the caller owns the raster and must free it in the format it asked for, pack-byte
    // rows or byte map.
    const CodecEntries &e = codecEntries(type);
    if (!e.toMap) return IMGERR_UNSUPPORTED;
    // False also when the caller wants pack-byte but the codec cannot give it. From here on `ask`
    // tells what the codec returns, and `packByte` what the caller must get.
    const bool ask = packByte && !(e.flags & kMapReadNoPackByte);
    void *img = nullptr;
    ImageSize got{};
    int32_t n = 0;
    int32_t st = codecStatus(e, publicStatus(e.toMap(path, type, &img, &got, pal.r, pal.g, pal.b, &n,
                                                     ask ? 1 : 0, stopFunc),
                                            e.stops.toMap));
    const int32_t format = ask ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP;
    // A codec may report success and still give no raster, an empty size or an impossible count.
    // Turning that into an error here keeps later code from indexing outside the image or palette.
    if (st == 0 && (!img || !goodSize(got) || !goodCount(n))) st = IMGERR_BADHEADER;
    if (st) {
        dropRaster(img, got, format);
        return st;
    }
    if (packByte && !ask) {
        // The codec gives byte maps only: pack-byte encode each row here.
        void **rows = xf::encodeRows(static_cast<uint8_t *>(img), got, IMAGEFMT_PACKBYTE);
        // The byte map is freed before the result is tested, so that neither outcome leaks it.
        dlmSystem_kelFree(img);
        if (!rows) return IMGERR_NOMEMORY;
        img = rows;
    }
    *out = img;
    size = got;
    count = n;
    return 0;
}

// Bit maps cross the library's interface with set bits as black ink (the
// sense of the bit map writers and of the two-colour default); codecs give
// and take bits in their file's own sense, so reads whose set bits are white
// are turned over here (`info` is the file's, from fileInfo). Callers that
// choose a palette for the bits instead pass `asStored`.
int32_t readBits(const char *path, int32_t type, const CodecFileInfo &info, bool runLength,
                 void **out, ImageSize &size, ImageStopFunc stopFunc, bool asStored = false) {
    *out = nullptr;
    const CodecEntries &e = codecEntries(type);
    if (!e.toBitMap) return IMGERR_UNSUPPORTED;
    void *img = nullptr;
    ImageSize got{};
    const int32_t format = runLength ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP;
    // The order matters: publicStatus looks at the codec's raw status together with its stop
    // convention, and codecStatus then translates any row reader code that is left.
    int32_t st = codecStatus(
        e, publicStatus(e.toBitMap(path, type, &img, &got, runLength ? 1 : 0, stopFunc), e.stops.toBitMap));
    if (st == 0 && (!img || !goodSize(got))) st = IMGERR_BADHEADER;
    if (st == 0 && !info.setIsBlack && !asStored) {
        if (!runLength) {
            const size_t rb = xf::bitRowBytes(got.x);
            // Mask of the used bits in a row's last byte, leftmost pixel in the top bit. For a
            // width of 10 the remainder is 2, and 0xFF00 >> 2 cut to a byte is 0xC0; a width of 16
            // fills its last byte and keeps 0xFF.
            const uint8_t pad = got.x % 8 ? static_cast<uint8_t>(0xFF00u >> (got.x % 8)) : 0xFF;
            auto *row = static_cast<uint8_t *>(img);
            for (int32_t y = 0; y < got.y; ++y, row += rb) {
                for (size_t i = 0; i < rb; ++i) row[i] = static_cast<uint8_t>(~row[i]);
                // Inverting also sets the padding bits after the last pixel; they are cleared
                // again so that they do not count as ink.
                row[rb - 1] &= pad;
            }
        } else {
            void *inverted = nullptr;
            // Run lengths cannot be turned over byte by byte, so a new row array is made and
            // replaces the old one. If this fails, `img` is still the codec's raster and is
            // dropped by the common error exit below.
            st = imageDLM_invertBitMap(&inverted, img, &got, 1);
            if (st == 0) {
                dropRaster(img, got, format);
                img = inverted;
            } else if (st != IMGERR_BADARG) {
                st = IMGERR_NOMEMORY;
            }
        }
    }
    if (st) {
        dropRaster(img, got, format);
        return st;
    }
    *out = img;
    size = got;
    return 0;
}

// The result of reading to RGB before any turn or resampling.
struct RGBRead {
    // Owns the raster until a caller releases it, so an early return on an error frees it.
    HostPtr<uint8_t> rgb;
    ImageSize size{};
    int32_t orientation = ORIENT_UL_HORIZONTAL;  // of the rows as they are
    bool resampled = false;  // the codec delivered the wanted size
    bool stopped = false;    // a row file stopped: a partial raster
};

// Reads to RGB. `wanted` goes only to codecs that deliver it themselves;
// with `raw`, row files are read at their stored size and orientation.
int32_t readRGB(const char *path, int32_t type, const ImageSize *wanted, bool raw, RGBRead &r,
                ImageStopFunc stopFunc) {
    // Chooses between two routes: the codec's own RGB reader, or its map reader followed by
    // expansion through the palette. Neither turns the image; the rows' orientation is left in `r`
    // for upright() or the caller to handle.
    const CodecEntries &e = codecEntries(type);
    if (!e.toRGB && !e.toMap) return IMGERR_UNSUPPORTED;
    bool direct = e.toRGB != nullptr;
    CodecFileInfo info{};
    bool haveInfo = false;
    if (e.flags & kRGBOnlyForRGBMode) {
        if (int32_t st = fileInfo(path, type, info)) return st;
        haveInfo = true;
        // For these codecs the RGB reader serves files in RGB mode only. Another mode falls to the
        // map route, and fails if the codec has no map reader.
        direct = direct && info.mode == COLORMODE_RGB;
    }
    if (!direct && !e.toMap) return IMGERR_UNSUPPORTED;

    if (direct) {
        // Null asks for the stored size. `raw` forces that, because the caller then does its own
        // scaling before the turn.
        const ImageSize *pass = (e.flags & kDeliversWantedSize) && !raw ? wanted : nullptr;
        if (pass && (e.flags & kRawOrientation)) {
            // Vertical rows: read at the stored size, so that the wanted size
            // applies to the upright image after the turn.
            if (!haveInfo) {
                if (int32_t st = fileInfo(path, type, info)) return st;
            }
            if (info.orientation < ORIENT_UL_HORIZONTAL) pass = nullptr;
        }
        uint8_t *rgb = nullptr;
        ImageSize got{};
        int32_t orient = ORIENT_UL_HORIZONTAL;
        int32_t st = publicStatus(e.toRGB(path, type, pass, &rgb, &got, &orient, stopFunc), e.stops.toRGB);
        // This test must come before codecStatus, which would turn the row readers' 1 into
        // IMGERR_OPEN. A stop with a usable raster is kept as a partial result; a 1 without one is
        // treated as an ordinary error.
        if (st == 1 && (e.flags & kRowReaderStatuses) && rgb && goodSize(got)) {
            r.stopped = true;
        } else {
            st = codecStatus(e, st);
            if (st == 0 && (!rgb || !goodSize(got))) st = IMGERR_BADHEADER;
            if (st) {
                dlmSystem_kelFree(rgb);
                return st;
            }
        }
        r.rgb.reset(rgb);
        r.size = got;
        // The codec's orientation counts only if its flag says that rows come as stored. For other
        // codecs the raster is taken as upright, which keeps upright() from turning it a second
        // time.
        r.orientation = (e.flags & kRawOrientation) && orient >= 0 && orient <= 7
                            ? orient
                            : ORIENT_UL_HORIZONTAL;
        // Tells the caller not to resample again. It stays false when the wanted size was withheld
        // above, so the caller then scales after the turn.
        r.resampled = pass != nullptr;
        return 0;
    }

    Palette pal;
    int32_t count = 0;
    void *map = nullptr;
    ImageSize got{};
    // Asks for a plain byte map, as imageDLM_mapToRGB gets no pack-byte flag. This route leaves
    // `orientation` and `resampled` at their defaults: upright, at the file's own size.
    if (int32_t st = readMap(path, type, false, &map, got, pal, count, stopFunc)) return st;
    uint8_t *rgb = nullptr;
    int32_t st = imageDLM_mapToRGB(&rgb, static_cast<uint8_t *>(map), &got, pal.r, pal.g, pal.b,
                                   stopFunc);
    dlmSystem_kelFree(map);
    // The map has been freed by now on either outcome. A failed or stopped expansion may have left
    // an RGB raster, which is freed rather than returned as a partial image.
    if (st) {
        dlmSystem_kelFree(rgb);
        return stopStatus(st);
    }
    r.rgb.reset(rgb);
    r.size = got;
    return 0;
}

// Turns an RGB read upright in place.
int32_t upright(RGBRead &r, ImageStopFunc stopFunc) {
    if (r.orientation == ORIENT_UL_HORIZONTAL) return 0;
    // The conversion may put another raster in `img`, so ownership is given up first and whatever
    // comes back is taken over, also on failure. Keeping the pointer in `r.rgb` during the call
    // would risk freeing the old block twice.
    void *img = r.rgb.release();
    int32_t st = imageDLM_convertToUpperLeftHorizontal(&img, &r.size, r.orientation,
                                                       IMAGEFMT_RGBROWS, stopFunc);
    r.rgb.reset(static_cast<uint8_t *>(img));
    r.orientation = ORIENT_UL_HORIZONTAL;
    return st;
}

// The common end of every RGB write, also for maps that had to be expanded. Arguments are checked
// and the type resolved before the codec is called. A quality of zero or less means 90.
int32_t writeRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                 const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc) {
    if (!path || !rgb || !size || !goodSize(*size)) return IMGERR_BADARG;
    type = resolveType(path, type);
    if (type < 0) return type;
    const CodecEntries &e = codecEntries(type);
    if (!e.fromRGB) return IMGERR_UNSUPPORTED;
    int32_t st = publicStatus(e.fromRGB(path, type, mode, size, rgb, quality > 0 ? quality : 90, stopFunc),
                              e.stops.fromRGB);
    if (st == 0) stamp(path, type);
    return st;
}

// Writes a byte map or pack-byte rows with their palette: through the map
// writer when the palette fits, else expanded and written from RGB.
int32_t writeMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                 const void *map, bool packByte, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t count, bool greyFits, int32_t quality,
                 ImageStopFunc stopFunc) {
    // Pack-byte rows and byte maps share this path, told apart by `packByte`. The palette pointers
    // may be null only when count is 0, and the whole palette is then black.
    if (!path || !map || !size || !goodSize(*size)) return IMGERR_BADARG;
    if (!goodCount(count) || (count > 0 && (!red || !green || !blue))) return IMGERR_BADARG;
    type = resolveType(path, type);
    if (type < 0) return type;
    const CodecEntries &e = codecEntries(type);
    // Writers and expansion read any index 0..255: give them whole palettes.
    Palette pal;
    // With a count of 16, entries 0 to 15 come from the caller and 16 to 255 stay black, so a
    // pixel with index 200 still reads defined data.
    if (count > 0) {
        std::memcpy(pal.r, red, static_cast<size_t>(count));
        std::memcpy(pal.g, green, static_cast<size_t>(count));
        std::memcpy(pal.b, blue, static_cast<size_t>(count));
    }
    // Two ways lead past this block to RGB: a codec without a map writer, and a palette that does
    // not fit the mode, such as 3 colours for COLORMODE_MONO.
    if (e.fromMap && paletteFits(mode, count, greyFits)) {
        // The mode may be replaced for the map writer only; `mode` itself stays as the caller gave
        // it. A zero mapWriteModes sets no limit, so the mode then goes through as it is.
        int32_t m = mode;
        // Grey ramps and 16-colour palettes are ordinary palettes to writers
        // that take only 256-colour maps.
        if (e.mapWriteModes && !(e.mapWriteModes & modeBit(m)) &&
            (m == COLORMODE_GREY || m == COLORMODE_16) && (e.mapWriteModes & modeBit(COLORMODE_256)))
            m = COLORMODE_256;
        // Declared outside the next block because `data` may point into it until the writer
        // returns.
        HostPtr<uint8_t> flat;
        const void *data = map;
        bool pb = packByte;
        if (packByte && (e.flags & kMapWriteNoPackByte)) {
            flat = xf::decodeRows(static_cast<void *const *>(const_cast<void *>(map)), *size,
                                  IMAGEFMT_PACKBYTE);
            if (!flat) return IMGERR_NOMEMORY;
            data = flat.get();
            pb = false;
        }
        int32_t st = publicStatus(
            e.fromMap(path, type, m, size, data, pb ? 1 : 0, pal.r, pal.g, pal.b, count, stopFunc),
            e.stops.fromMap);
        if (st == 0) stamp(path, type);
        return st;
    }
    if (!e.fromRGB) return IMGERR_UNSUPPORTED;
    uint8_t *rgb = nullptr;
    // The expansion reads either layout, so pack-byte rows need no decoding first.
    int32_t st = imageDLM_extMapToRGB(&rgb, map, size, pal.r, pal.g, pal.b, packByte ? 1 : 0,
                                      stopFunc);
    // Takes ownership before the status is looked at, so that a raster left by a stopped expansion
    // is freed too.
    HostPtr<uint8_t> owned(rgb);
    if (st) return stopStatus(st);
    return writeRGB(path, type, mode, size, rgb, quality, stopFunc);
}

// A null colour matches nothing, so a caller that passes no colours gets the black ink default.
bool isColour(const uint8_t *c, uint8_t v) { return c && c[0] == v && c[1] == v && c[2] == v; }

// Two routes: the codec's bit map writer, with the bits turned over if the senses differ, or a
// two-colour map handed to writeMap. The caller's bits are never changed; an inversion works on a
// copy.
int32_t writeBits(const char *path, int32_t type, const ImageSize *size, const void *bits,
                  bool runLength, const uint8_t *first, const uint8_t *second,
                  ImageStopFunc stopFunc) {
    if (!path || !bits || !size || !goodSize(*size)) return IMGERR_BADARG;
    type = resolveType(path, type);
    if (type < 0) return type;
    const CodecEntries &e = codecEntries(type);
    if (!e.fromBitMap && !e.fromMap && !e.fromRGB) return IMGERR_UNSUPPORTED;
    // The caller's set bits are black ink unless its colours say black for
    // clear and white for set. A bit map writer whose files store white ink
    // as set bits gets them turned over; the two-colour fallback carries the
    // caller's colours in its palette and takes the bits as they are.
    const bool callerSetIsWhite = isColour(first, 0) && isColour(second, 255);
    const bool writerSetIsWhite = (e.flags & kBitMapWriteSetIsWhite) != 0;
    void *inverted = nullptr;
    // Only a disagreement needs work. No colours given and a writer with white set bits means
    // inverting; black and white given to the same writer means the bits already agree. Without a
    // bit map writer nothing is inverted, because the palette then carries the sense.
    if (e.fromBitMap && callerSetIsWhite != writerSetIsWhite) {
        if (int32_t st = imageDLM_invertBitMap(&inverted, bits, size, runLength ? 1 : 0))
            return st == IMGERR_BADARG ? st : IMGERR_NOMEMORY;
        bits = inverted;
    }
    // Frees the inverted copy on each way out, including errors in the row loop and exceptions.
    // When nothing was inverted the pointer is null and dropRaster does nothing.
    struct Drop {
        void *p;
        const ImageSize *s;
        int32_t f;
        ~Drop() { dropRaster(p, *s, f); }
    } dropInverted{inverted, size, runLength ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP};

    if (e.fromBitMap)
        return publicStatus(e.fromBitMap(path, type, size, bits, runLength ? 1 : 0, stopFunc), e.stops.fromBitMap);

    // No bit map writer: a two-colour palette image, pack-byte rows.
    const int32_t w = size->x, h = size->y;
    const size_t rb = xf::bitRowBytes(w);
    // One set of buffers serves all rows: unpacked pixels, unrolled bits and encoder scratch.
    HostPtr<uint8_t> line = hostAlloc(static_cast<size_t>(w)), bitLine = hostAlloc(rb),
                     enc = hostAlloc(2 * static_cast<size_t>(w));
    RowArray rows;
    if (!line || !bitLine || !enc || !rows.create(h)) return IMGERR_NOMEMORY;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *src;
        if (runLength) {
            // The buffer still holds the previous row, so it is cleared before the runs are
            // written. A null row pointer thus gives a row of clear pixels.
            std::memset(bitLine.get(), 0, rb);
            const void *r = static_cast<void *const *>(bits)[y];
            if (r) xf::unrunRow(bitLine.get(), r, w);
            src = bitLine.get();
        } else {
            src = static_cast<const uint8_t *>(bits) + rb * static_cast<size_t>(y);
        }
        // Each bit becomes a one-byte palette index, 0 for clear and 1 for set, matching the order
        // of the two colours below.
        for (int32_t x = 0; x < w; ++x) line.get()[x] = xf::getBit(src, x) ? 1 : 0;
        uint8_t *row = xf::packRow(line.get(), w, enc.get());
        if (!row) return IMGERR_NOMEMORY;
        rows.setRow(y, row);
    }
    static const uint8_t kWhite[3] = {255, 255, 255}, kBlack[3] = {0, 0, 0};
    const uint8_t *c0 = first ? first : kWhite, *c1 = second ? second : kBlack;
    // The colours come as RGB triples but writeMap takes one array per channel. With the defaults
    // each array is {255, 0}: index 0 white, index 1 black.
    const uint8_t red[2] = {c0[0], c1[0]}, green[2] = {c0[1], c1[1]}, blue[2] = {c0[2], c1[2]};
    // Two colours fit COLORMODE_MONO, so a map writer is used if there is one; otherwise writeMap
    // expands the rows to RGB. The rows stay alive until it returns.
    return writeMap(path, type, COLORMODE_MONO, size, rows.data(), true, red, green, blue, 2,
                    false, 90, stopFunc);
}

}  // namespace
}  // namespace rio

using namespace rio;

extern "C" {

int32_t imageDLM_readFileInfo(ImageSize *size, int32_t *mode, int32_t *corner, const char *path,
                              int32_t type) try {
    // Cleared before any check, so it is defined even when the call fails. `size` and `mode` are
    // left untouched on failure.
    if (corner) *corner = 0;
    if (!path) return IMGERR_BADARG;
    type = resolveType(path, type);
    if (type < 0) return type;
    CodecFileInfo info;
    if (int32_t st = fileInfo(path, type, info)) return st;
    if (size) *size = info.size;
    if (mode) *mode = info.mode;
    // The corner is reported for row files and TIFF only; other codecs'
    // orientations stay internal.
    const bool cornered = (codecEntries(type).flags & (kRawOrientation | kReportsCorner)) != 0;
    // The low two bits name the corner whether rows run across or down: orientations 2 and 6 both
    // give 2.
    if (corner) *corner = cornered ? info.orientation & 3 : 0;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_readFileToRGB(uint8_t **rgbOut, ImageSize *sizeOut, const char *path,
                               int32_t type, const ImageSize *wantedSize, ImageStopFunc stopFunc) try {
    // The steps run in a fixed order: read, turn upright, then resample if still needed. The
    // wanted size describes the upright image, so scaling before the turn would swap its sides for
    // vertical rows.
    if (!rgbOut) return IMGERR_BADARG;
    *rgbOut = nullptr;
    if (!path) return IMGERR_BADARG;
    type = resolveType(path, type);
    if (type < 0) return type;
    const CodecEntries &e = codecEntries(type);
    // A local copy: the caller's record is never changed.
    ImageSize wanted{};
    const ImageSize *want = nullptr;
    if (wantedSize) {
        wanted = *wantedSize;
        want = &wanted;
        // Codecs that deliver the wanted size themselves get even a zero or negative one and
        // decide what it means. For the rest it could only go to the resampler, so it is refused
        // before the file is read.
        if (!goodSize(wanted) && !(e.flags & kDeliversWantedSize)) return IMGERR_BADARG;
    }
    RGBRead r;
    if (int32_t st = readRGB(path, type, want, false, r, stopFunc)) return st;
    if (int32_t st = upright(r, stopFunc)) return st;
    if (r.stopped) {
        // The partial raster is the caller's to free.
        if (sizeOut) *sizeOut = r.size;
        *rgbOut = r.rgb.release();
        // A stop returns 1 together with a raster, unlike the negative errors, which return none.
        // The partial image is turned upright but not resampled, so its size can differ from the
        // wanted one.
        return 1;
    }
    // Skipped when the codec has already scaled or the size happens to match, which saves a full
    // copy of the raster.
    if (want && goodSize(wanted) && !r.resampled && !sameSize(wanted, r.size)) {
        uint8_t *scaled = nullptr;
        int32_t st = imageDLM_resize(&scaled, &wanted, r.rgb.get(), &r.size, stopFunc);
        if (st) return stopStatus(st);
        r.rgb.reset(scaled);
        r.size = wanted;
    }
    if (sizeOut) *sizeOut = r.size;
    *rgbOut = r.rgb.release();
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_extReadFileToMap(void **imageOut, ImageSize *sizeOut, uint8_t *red,
                                  uint8_t *green, uint8_t *blue, int32_t *countOut,
                                  const char *path, int32_t type, int32_t packByte,
                                  ImageStopFunc stopFunc) try {
    if (!imageOut) return IMGERR_BADARG;
    *imageOut = nullptr;
    if (!path) return IMGERR_BADARG;
    type = resolveType(path, type);
    if (type < 0) return type;
    // The read goes into locals, so a failed call leaves the caller's palette, size and count as
    // they were.
    Palette pal;
    ImageSize size{};
    int32_t count = 0;
    void *img = nullptr;
    if (int32_t st = readMap(path, type, packByte != 0, &img, size, pal, count, stopFunc)) return st;
    // All 256 entries are copied whatever the count is, so each array passed in must have room for
    // 256 bytes.
    if (red) std::memcpy(red, pal.r, 256);
    if (green) std::memcpy(green, pal.g, 256);
    if (blue) std::memcpy(blue, pal.b, 256);
    if (countOut) *countOut = count;
    if (sizeOut) *sizeOut = size;
    *imageOut = img;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_readFileToMap(uint8_t **imageOut, ImageSize *sizeOut, uint8_t *red,
                               uint8_t *green, uint8_t *blue, int32_t *countOut, const char *path,
                               int32_t type, ImageStopFunc stopFunc) try {
    // With packByte 0 the result is one block of bytes, which is what makes the pointer cast fit.
    // A null imageOut stays null and is refused by the callee.
    return imageDLM_extReadFileToMap(reinterpret_cast<void **>(imageOut), sizeOut, red, green,
                                     blue, countOut, path, type, 0, stopFunc);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_readFileToBitMap(void **imageOut, ImageSize *sizeOut, const char *path,
                                  int32_t type, int32_t runLength, ImageStopFunc stopFunc) try {
    if (!imageOut) return IMGERR_BADARG;
    *imageOut = nullptr;
    if (!path) return IMGERR_BADARG;
    type = resolveType(path, type);
    if (type < 0) return type;
    CodecFileInfo info;
    info.setIsBlack = 1;  // without an info entry the bits are taken as they come
    // The file's info is needed only for the sense of its bits. If the entry exists but fails, the
    // read fails too, since the sense would be unknown.
    if (codecEntries(type).info) {
        if (int32_t st = fileInfo(path, type, info)) return st;
    }
    ImageSize size{};
    void *img = nullptr;
    if (int32_t st = readBits(path, type, info, runLength != 0, &img, size, stopFunc)) return st;
    if (sizeOut) *sizeOut = size;
    *imageOut = img;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_readFileToBuffer(void **imageOut, int32_t *formatOut, int32_t *modeOut,
                                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                                  const ImageSize *wantedSize, const char *path, int32_t type,
                                  int32_t toRGB, ImageStopFunc stopFunc) try {
    if (!imageOut) return IMGERR_BADARG;
    *imageOut = nullptr;
    if (!path) return IMGERR_BADARG;
    // Palette arrays left out by the caller are still written and read below, so they need
    // somewhere to live. Results that matter must be taken through the caller's own arrays.
    if (!red) red = gScratch.r;
    if (!green) green = gScratch.g;
    if (!blue) blue = gScratch.b;
    type = resolveType(path, type);
    if (type < 0) return type;
    const CodecEntries &e = codecEntries(type);

    CodecFileInfo info;
    // Unlike the other readers, this one cannot work without an info entry, because the mode
    // selects the branch and the size is the default target.
    if (int32_t st = fileInfo(path, type, info)) return st;
    if (info.mode < COLORMODE_RGB || info.mode > COLORMODE_MONO) return IMGERR_UNSUPPORTED;

    // Tarn files come in stored order and are turned upright at the end;
    // vertical lines swap the wanted size first.
    int32_t tarnOrient = -1;
    const FormatRecord *rec = formatRecord(type);
    if (rec && rec->tarn) tarnOrient = info.orientation;  // info read the header once
    ImageSize wanted = wantedSize ? *wantedSize : info.size;
    if (!goodSize(wanted)) return IMGERR_BADARG;
    // The caller's size is for the upright image, while scaling happens in stored order. A wish
    // for 200 x 100 becomes 100 x 200 for vertical lines, and the final turn makes it 200 x 100
    // again. The file's own size is in stored order already and is not swapped.
    if (wantedSize && tarnOrient >= 0 && tarnOrient < ORIENT_UL_HORIZONTAL)
        std::swap(wanted.x, wanted.y);
    const bool turn = tarnOrient >= 0 && tarnOrient != ORIENT_UL_HORIZONTAL;

    HostPtr<uint8_t> result;
    int32_t format = IMAGEFMT_BYTEMAP, count = 0;
    // Used as the last step of each branch. The conversion gets `wanted` by address and may
    // exchange its sides, so later code must use `wanted` as the size of `result`, not a copy made
    // earlier.
    auto turnUpright = [&](int32_t fmt) -> int32_t {
        if (!turn) return 0;
        void *img = result.release();
        int32_t st = imageDLM_convertToUpperLeftHorizontal(&img, &wanted, tarnOrient, fmt, stopFunc);
        result.reset(static_cast<uint8_t *>(img));
        return st;
    };

    if (info.mode == COLORMODE_RGB) {
        RGBRead r;
        // No wanted size is passed, as the scaling is done below for every codec alike. Tarn files
        // are read raw so that they are turned once, after scaling.
        if (int32_t st = readRGB(path, type, nullptr, tarnOrient >= 0, r, stopFunc))
            return stopStatus(st);
        // A partial raster is of no use to this function; `r` frees it on return.
        if (r.stopped) return IMGERR_STOPPED;
        if (tarnOrient < 0) {
            if (int32_t st = upright(r, stopFunc)) return st;
        }
        result = allocRaster(wanted, IMAGEFMT_RGBROWS);
        if (!result) return IMGERR_NOMEMORY;
        if (int32_t st = imageDLM_extractRGBSubImage(result.get(), &wanted, r.rgb.get(), &r.size,
                                                     nullptr))
            return st;
        // Lets go of the full-size source before the turn, so that the two steps do not hold their
        // memory at the same time.
        r.rgb.reset();
        if (int32_t st = turnUpright(IMAGEFMT_RGBROWS)) return st;
        format = IMAGEFMT_RGBROWS;
    } else if (info.mode == COLORMODE_MONO && e.toBitMap) {
        void *rows = nullptr;
        ImageSize size{};
        // The bits are taken as stored because their sense goes into the palette below. Letting
        // readBits turn them over as well would show the image in negative.
        if (int32_t st = readBits(path, type, info, true, &rows, size, stopFunc, true)) return st;
        result = allocRaster(wanted, IMAGEFMT_BYTEMAP);
        int32_t st = result ? imageDLM_subByteMapFromBitMap(result.get(), &wanted, rows, &size,
                                                            nullptr, 0, 1, 1)
                            : IMGERR_NOMEMORY;
        // The rows are freed before the status is tested, which covers both a failed allocation
        // and a failed conversion.
        freeRaster(rows, size.y, IMAGEFMT_RLEBITMAP);
        if (st) return st;
        // Set pixels (index 0) show white, clear ones black; files whose set
        // bits are black ink swap the two.
        const uint8_t set = info.setIsBlack ? 0 : 255;
        red[0] = green[0] = blue[0] = set;
        red[1] = green[1] = blue[1] = static_cast<uint8_t>(255 - set);
        count = 2;
        if (int32_t st2 = turnUpright(IMAGEFMT_BYTEMAP)) return st2;
    } else {
        // Palette files, and bilevel files of types without a bit map reader.
        void *rows = nullptr;
        ImageSize size{};
        Palette pal;
        // Pack-byte rows are asked for from every codec; readMap encodes them itself for those
        // that give byte maps only, so a single scaling routine is enough.
        if (int32_t st = readMap(path, type, true, &rows, size, pal, count, stopFunc)) return st;
        result = allocRaster(wanted, IMAGEFMT_BYTEMAP);
        int32_t st = result ? imageDLM_subByteMapFromPackByte(result.get(), &wanted,
                                                              static_cast<uint8_t *const *>(rows),
                                                              &size, nullptr, nullptr)
                            : IMGERR_NOMEMORY;
        freeRaster(rows, size.y, IMAGEFMT_PACKBYTE);
        if (st) return st;
        // Copied only after the scaling has succeeded. The arrays take the full 256 entries here,
        // against two in the bit map branch.
        std::memcpy(red, pal.r, 256);
        std::memcpy(green, pal.g, 256);
        std::memcpy(blue, pal.b, 256);
        if (int32_t st2 = turnUpright(IMAGEFMT_BYTEMAP)) return st2;
    }

    // The reported mode is the file's own, even though a bilevel file is delivered as a byte map.
    // Only the expansion below changes it.
    int32_t mode = info.mode;
    if (toRGB && format == IMAGEFMT_BYTEMAP) {
        uint8_t *rgb = nullptr;
        // Runs after the turn, so that `wanted` is the upright size and one byte per pixel was
        // moved instead of three.
        int32_t st = imageDLM_extMapToRGB(&rgb, result.get(), &wanted, red, green, blue, 0, stopFunc);
        if (st) {
            dlmSystem_kelFree(rgb);
            return stopStatus(st);
        }
        result.reset(rgb);
        format = IMAGEFMT_RGBROWS;
        mode = COLORMODE_RGB;
        // An RGB result has no palette, although the colour arrays still hold the one used for
        // expanding.
        count = 0;
    }
    if (formatOut) *formatOut = format;
    if (modeOut) *modeOut = mode;
    if (countOut) *countOut = count;
    *imageOut = result.release();
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_extCreateFileFromRGB(const char *path, int32_t type, int32_t mode,
                                      const ImageSize *size, const uint8_t *rgb, int32_t quality,
                                      ImageStopFunc stopFunc) try {
    return writeRGB(path, type, mode, size, rgb, quality, stopFunc);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_createFileFromRGB(const char *path, int32_t type, int32_t mode,
                                   const ImageSize *size, const uint8_t *rgb,
                                   ImageStopFunc stopFunc) try {
    // The quality is fixed at 90 here; the extended entry above lets the caller choose it.
    return writeRGB(path, type, mode, size, rgb, 90, stopFunc);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_createFileFromMap(const char *path, int32_t type, int32_t mode,
                                   const ImageSize *size, const uint8_t *map, const uint8_t *red,
                                   const uint8_t *green, const uint8_t *blue, int32_t count,
                                   ImageStopFunc stopFunc) try {
    // `greyFits` is false, so a COLORMODE_GREY map is always written by way of RGB, at quality 90.
    return writeMap(path, type, mode, size, map, false, red, green, blue, count, false, 90,
                    stopFunc);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_extCreateFileFromMap(const char *path, int32_t type, int32_t mode,
                                      const ImageSize *size, const uint8_t *map,
                                      const uint8_t *red, const uint8_t *green,
                                      const uint8_t *blue, int32_t count, int32_t quality,
                                      ImageStopFunc stopFunc) try {
    // Here a grey map may stay a map if the codec has a map writer. The quality matters only when
    // the image has to go through RGB.
    return writeMap(path, type, mode, size, map, false, red, green, blue, count, true, quality,
                    stopFunc);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_createFileFromBitMap(const char *path, int32_t type, const ImageSize *size,
                                      const void *bits, int32_t runLength,
                                      const uint8_t *firstColour, const uint8_t *secondColour,
                                      ImageStopFunc stopFunc) try {
    return writeBits(path, type, size, bits, runLength != 0, firstColour, secondColour, stopFunc);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_createFileFromBuffer(const char *path, int32_t type, int32_t mode,
                                      const ImageSize *size, const void *image, int32_t format,
                                      const uint8_t *red, const uint8_t *green,
                                      const uint8_t *blue, int32_t count, int32_t quality,
                                      ImageStopFunc stopFunc) try {
    switch (format) {
        case IMAGEFMT_BITMAP:
        case IMAGEFMT_RLEBITMAP:
            // For bit data `red` and `green` are not palette columns but two RGB triples, for
            // clear and set pixels, and either may be null. `mode`, `blue`, `count` and `quality`
            // are not used.
            return writeBits(path, type, size, image, format == IMAGEFMT_RLEBITMAP, red, green,
                             stopFunc);
        case IMAGEFMT_BYTEMAP:
        case IMAGEFMT_BYTEMAP2:
            return writeMap(path, type, mode, size, image, false, red, green, blue, count, true,
                            quality, stopFunc);
        case IMAGEFMT_RGBROWS:
            return writeRGB(path, type, mode, size, static_cast<const uint8_t *>(image), quality,
                            stopFunc);
        case IMAGEFMT_RGBPIXELS: {
            // The writers take row-planar data: regroup in one pass.
            if (!image || !size || !goodSize(*size)) return IMGERR_BADARG;
            HostPtr<uint8_t> planar = allocRaster(*size, IMAGEFMT_RGBROWS);
            if (!planar) return IMGERR_NOMEMORY;
            const size_t w = static_cast<size_t>(size->x);
            const uint8_t *s = static_cast<const uint8_t *>(image);
            for (int32_t y = 0; y < size->y; ++y) {
                uint8_t *d = planar.get() + 3 * w * static_cast<size_t>(y);
                const uint8_t *p = s + 3 * w * static_cast<size_t>(y);
                for (size_t x = 0; x < w; ++x) {
                    // Interleaved pixels go to three separate runs. At width 4, pixel 1 has its
                    // bytes at 3, 4 and 5 of the row and puts them at 1, 5 and 9.
                    d[x] = p[3 * x];
                    d[w + x] = p[3 * x + 1];
                    d[2 * w + x] = p[3 * x + 2];
                }
            }
            return writeRGB(path, type, mode, size, planar.get(), quality, stopFunc);
        }
        case IMAGEFMT_PACKBYTE:
            // Pack-byte rows differ from byte maps in one more way: grey mode does not count as
            // fitting, so grey rows are expanded to RGB.
            return writeMap(path, type, mode, size, image, true, red, green, blue, count, false,
                            quality, stopFunc);
        default: return IMGERR_BADARG;
    }
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_getImageBgColor(uint8_t *rgbaOut, const char *path, int32_t type) try {
    if (!path) return IMGERR_BADARG;
    // Goes by the extension alone and never looks into the file, unlike resolveType. An unknown
    // extension leaves a negative type, which fails the next test.
    if (type < 0) type = imageDLM_typeFromExtension(path);
    if (type != IMAGETYPE_TARNRGB) return IMGERR_FAILED;
    const CodecEntries &e = codecEntries(type);
    if (!e.bgColor) return IMGERR_UNSUPPORTED;
    uint8_t rgba[4] = {};
    if (int32_t st = codecStatus(e, e.bgColor(path, rgba))) return st;
    // The fourth byte is always returned as 0, whatever the codec put there.
    rgba[3] = 0;
    if (rgbaOut) std::memcpy(rgbaOut, rgba, 4);
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_getFileSize(ImageSize *sizeOut, const char *path) try {
    if (!path) return IMGERR_BADARG;
    int32_t type = resolveType(path, -1);
    if (type < 0) return type;
    const CodecEntries &e = codecEntries(type);
    // Uses the codec's separate size entry, not fileInfo, so a type can support one of the two
    // calls without the other.
    if (!e.fileSize) return IMGERR_UNSUPPORTED;
    ImageSize size{};
    if (int32_t st = codecStatus(e, e.fileSize(path, &size))) return st;
    // A codec's success with an empty size counts as a bad header, so on 0 both sides are
    // positive.
    if (!goodSize(size)) return IMGERR_BADHEADER;
    if (sizeOut) *sizeOut = size;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)
}

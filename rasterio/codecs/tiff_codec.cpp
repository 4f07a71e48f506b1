/*
 * Reads TIFF files into RGB rows, byte maps with a palette, or bitmaps, and writes them from the
 * same three forms. Readers first collect size and sample layout and refuse what they cannot
 * convert. RGB reading then goes through libtiff's RGBA interface in bands, with put routines
 * replaced for signed and 16-bit grey samples, while map and bitmap reading fetch scan lines
 * through a helper that hides tiles. Writers set the tags before the first scan line and end in a
 * flush that reports late failures. Results are built in owned buffers and released to the caller
 * only on success.
 */
#include "codecs/tiff_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "codecs/tiff_binding.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/dither.h"
#include "rasterio/pixel.h"

namespace rio::tiff {

namespace {

// The initial values stand for tags a file may leave out: one unsigned sample of one bit. The
// photometric tag gets a flag because 0 is itself a valid value (min-is-white).
struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    bool hasPhotometric = false;
};

// Size and pixel layout; IMGERR_BADHEADER for sizes outside 1..INT32_MAX.
int32_t readLayout(TIFF *tif, Layout &l) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
        return IMGERR_BADHEADER;
    // The upper limit lets width and height be cast to int32_t for ImageSize without changing
    // sign.
    if (l.width == 0 || l.height == 0 || l.width > INT32_MAX || l.height > INT32_MAX)
        return IMGERR_BADHEADER;
    // A missing photometric is not an error here. info and the map and bitmap readers refuse it
    // through the flag, while readToRGB leaves the matter to libtiff.
    l.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) == 1;
    if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &l.bits)) l.bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    return 0;
}

// Floating-point samples have no mapping to 8 bits here: refused by name.
int32_t refuseFloat(const Layout &l) {
    if (l.sampleFormat != SAMPLEFORMAT_IEEEFP && l.sampleFormat != SAMPLEFORMAT_COMPLEXIEEEFP)
        return 0;
    kelDialog_dmsgsPrint("floating-point samples are not supported");
    return IMGERR_UNSUPPORTED;
}

// libtiff's RGBA reader with put routines of our own. Signed samples (8 or
// 16 bits) go through it as unsigned ones with their sign bit turned over
// (v + 2^(bits-1)): the put routine it chose is wrapped to do that on each
// decoded block first. 16-bit grey has a routine of its own (putGrey16).
struct RGBAReader {
    TIFFRGBAImage img;  // first, so that the put routines find the rest
    tileContigRoutine contig = nullptr;
    tileSeparateRoutine separate = nullptr;
    // Zero for unsigned data, so that the XOR in putGrey16 changes nothing and one routine serves
    // both kinds.
    uint16_t signBit = 0;  // 0x8000 for signed 16-bit grey (putGrey16)
};

// Turns signed samples into unsigned ones in place, keeping their order: for 8 bits, -128 (0x80)
// becomes 0, 0 becomes 128 and 127 becomes 255. `skip` is counted in samples, not bytes, and steps
// over the part of each row that lies outside the wanted area.
void flipSigns(unsigned char *pp, uint32_t bits, uint32_t samplesPerRow, uint32_t skip, uint32_t rows) {
    if (bits == 16) {
        auto *p = reinterpret_cast<uint16_t *>(pp);
        for (uint32_t y = 0; y < rows; ++y, p += skip)
            for (uint32_t i = 0; i < samplesPerRow; ++i) *p++ ^= 0x8000u;
    } else {
        for (uint32_t y = 0; y < rows; ++y, pp += skip)
            for (uint32_t i = 0; i < samplesPerRow; ++i) *pp++ ^= 0x80u;
    }
}

void putSignedContig(TIFFRGBAImage *img, uint32_t *cp, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                     int32_t fromskew, int32_t toskew, unsigned char *pp) {
    auto *s = reinterpret_cast<RGBAReader *>(img);
    const uint32_t spp = img->samplesperpixel;
    // libtiff gives fromskew in pixels here, so it is multiplied by the samples per pixel. The
    // block is changed before the saved routine reads it, and that routine gets the same
    // arguments.
    flipSigns(pp, img->bitspersample, w * spp, static_cast<uint32_t>(fromskew) * spp, h);
    s->contig(img, cp, x, y, w, h, fromskew, toskew, pp);
}

// 16-bit grey (contiguous, any extra samples): libtiff's own routine steps
// over the unread part of a partial tile by too few bytes and loses the
// pixels of every partial tile after the first row; this one steps by whole
// samples. The grey level is the high byte, as libtiff takes it; an alpha
// sample goes to A for the premultiplied case.
void putGrey16(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
               int32_t fromskew, int32_t toskew, unsigned char *pp) {
    const auto *s = reinterpret_cast<const RGBAReader *>(img);
    // Steps of spp samples pass over any extra bands, so only the first one becomes grey.
    const uint32_t spp = img->samplesperpixel;
    const uint16_t flip = s->signBit;
    const bool white = img->photometric == PHOTOMETRIC_MINISWHITE, alpha = img->alpha != 0 && spp > 1;
    const auto *wp = reinterpret_cast<const uint16_t *>(pp);
    for (; h > 0; --h) {
        for (uint32_t x = 0; x < w; ++x, wp += spp) {
            // Signed -32768 (0x8000) flips to 0 and gives level 0. Unsigned 0xABCD gives 0xAB =
            // 171, or 255 - 171 = 84 when the file is min-is-white.
            uint32_t g = static_cast<uint16_t>(wp[0] ^ flip) >> 8;
            if (white) g = 255 - g;
            uint32_t a = alpha ? static_cast<uint32_t>(wp[1] >> 8) : 255u;
            *cp++ = g | g << 8 | g << 16 | a << 24;
        }
        // toskew moves from the end of one raster row to the start of the next. It is signed, and
        // negative when libtiff fills the raster from the bottom up.
        cp += toskew;
        // Widened before multiplying, so that a negative skew stays negative and the product with
        // spp does not wrap.
        wp += static_cast<int64_t>(fromskew) * spp;
    }
}

void putSignedSeparate(TIFFRGBAImage *img, uint32_t *cp, uint32_t x, uint32_t y, uint32_t w,
                       uint32_t h, int32_t fromskew, int32_t toskew, unsigned char *r,
                       unsigned char *g, unsigned char *b, unsigned char *a) {
    auto *s = reinterpret_cast<RGBAReader *>(img);
    // Grey planes are handed over as one buffer three times.
    unsigned char *planes[4] = {r, g, b, a};
    // Flipping the same buffer twice would restore the signed values, so a plane is skipped when
    // an earlier one has the same address. With r, g and b equal, only the pass for i = 0 flips. A
    // null plane, such as a missing alpha, counts as seen.
    for (int i = 0; i < 4; ++i) {
        bool seen = !planes[i];
        for (int j = 0; j < i && !seen; ++j) seen = planes[j] == planes[i];
        if (!seen) flipSigns(planes[i], img->bitspersample, w, static_cast<uint32_t>(fromskew), h);
    }
    s->separate(img, cp, x, y, w, h, fromskew, toskew, r, g, b, a);
}

// Scan lines of a stripped or tiled single-sample image, in order.
class RowSource {
public:
    RowSource(TIFF *tif, const Layout &l) : tif_(tif), l_(l) {}

    // IMGERR_UNSUPPORTED when the scan lines do not have the expected size.
    int32_t open(size_t rowBytes) {
        rowBytes_ = rowBytes;
        // The caller states the row size it will allocate. A mismatch with libtiff's size is
        // refused here, because read() later fills that many bytes without a further check.
        if (static_cast<uint64_t>(TIFFScanlineSize64(tif_)) != rowBytes) return IMGERR_UNSUPPORTED;
        // For stripped files tileLength_ stays 0, which is how read() tells the two kinds apart.
        if (!TIFFIsTiled(tif_)) return 0;
        uint32_t tw = 0, tl = 0;
        if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw) ||
            !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tl) || tw == 0 || tl == 0)
            return IMGERR_BADHEADER;
        tileWidth_ = tw;
        tileLength_ = tl;
        tileRowBytes_ = static_cast<size_t>(TIFFTileRowSize64(tif_));
        uint64_t tileBytes = TIFFTileSize64(tif_);
        size_t band;
        // Tiles above 2 GiB are refused, and the size of a band (one row of tiles laid out as scan
        // lines) is checked for overflow before either buffer is allocated.
        if (tileRowBytes_ == 0 || tileBytes == 0 || tileBytes > (uint64_t(1) << 31) ||
            !mulSize(rowBytes_, tl, &band))
            return IMGERR_BADHEADER;
        try {
            tile_.resize(static_cast<size_t>(tileBytes));
            band_.resize(band);
        } catch (const std::bad_alloc &) {
            return IMGERR_NOMEMORY;
        }
        return 0;
    }

    // Reads scan line `row` (rows in order from 0) into dst; false on error.
    bool read(uint32_t row, uint8_t *dst) {
        if (tileLength_ == 0) return TIFFReadScanline(tif_, dst, row, 0) >= 0;
        // Rounds down to the first row of the tile band: with tiles 64 high, row 130 belongs to
        // the band starting at 128. Tiles are decoded only when that first row is asked for and
        // later rows come from band_, which is why rows must be read in order from 0.
        uint32_t bandStart = row / tileLength_ * tileLength_;
        if (row == bandStart && !loadBand(bandStart)) return false;
        std::memcpy(dst, band_.data() + static_cast<size_t>(row - bandStart) * rowBytes_, rowBytes_);
        return true;
    }

private:
    bool loadBand(uint32_t y) {
        std::memset(band_.data(), 0, band_.size());
        // The last band may be shorter than a tile: with height 100 and tiles of 64, the band at
        // 64 has 36 rows. The rest of the tile is padding and is not copied.
        uint32_t rows = std::min(tileLength_, l_.height - y);
        for (uint32_t x = 0; x < l_.width; x += tileWidth_) {
            if (TIFFReadTile(tif_, tile_.data(), x, y, 0, 0) < 0) return false;
            // Tile widths are multiples of 16 pixels, so tiles start on bytes.
            size_t from = static_cast<size_t>(x) * l_.bits / 8;
            // Cuts the right-hand tile to the scan line. For 100 one-bit pixels and tiles 64 wide,
            // a row is 13 bytes; the second tile starts at byte 8 and gives min(8, 5) = 5 bytes.
            size_t n = std::min(tileRowBytes_, rowBytes_ - from);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(band_.data() + r * rowBytes_ + from, tile_.data() + r * tileRowBytes_, n);
        }
        return true;
    }

    TIFF *tif_;
    Layout l_;
    size_t rowBytes_ = 0, tileRowBytes_ = 0;
    uint32_t tileWidth_ = 0, tileLength_ = 0;
    std::vector<uint8_t> tile_, band_;
};

// Zeroes the unused low bits of the last byte: width 10 keeps 0xC0 of byte 1. `bytes` must be
// (width + 7) / 8; a width that is a multiple of 8 has no pad and is left alone.
void clearPad(uint8_t *row, size_t bytes, uint32_t width) {
    if (width % 8) row[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}

// Stores one row of a pack-byte result: encoded in `scratch` (2 x width).
bool storePackByte(RowArray &rows, int32_t i, const uint8_t *row, int32_t width,
                   uint8_t *scratch) {
    int32_t length = 0;
    imageDLM_packByteBuffer(scratch, &length, row, width);
    // The row is allocated at its encoded length, known only after packing, which is why packing
    // goes through scratch first. A false return means that allocation failed.
    uint8_t *r = rows.allocRow(i, static_cast<size_t>(length));
    if (!r) return false;
    std::memcpy(r, scratch, static_cast<size_t>(length));
    return true;
}

bool validSize(const ImageSize *size) { return size && size->x > 0 && size->y > 0; }

// Tags shared by the colour and palette writers.
bool writeColourTags(TIFF *tif, const ImageSize &s, uint16_t bits, uint16_t samples,
                     uint16_t photometric, bool compress) {
    // TIFFSetField is variadic, so the casts and the 75.0 literals give each value the type
    // libtiff reads for that tag. The chain stops at the first tag that is refused.
    bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(0)) &&
              TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.x)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.y)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(s.x)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, 75.0) &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, 75.0) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // Without compression the tag is left at libtiff's default. With it, one-bit images get group
    // 4 instead of LZW, so the same request works for all depths.
    if (ok && compress)
        ok = TIFFSetField(tif, TIFFTAG_COMPRESSION,
                          uint16_t(bits > 1 ? COMPRESSION_LZW : COMPRESSION_CCITTFAX4));
    return ok;
}

// ColorMap tables of 2^bits entries: palette value x 257 (255 is full scale,
// 65535; readers that take the high byte see the value itself) up to the
// (clamped) count, 0 beyond.
struct ColourMap {
    std::vector<uint16_t> r, g, b;
    ColourMap(int32_t bits, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
              int32_t count) {
        size_t n = size_t(1) << bits;
        r.assign(n, 0);
        g.assign(n, 0);
        b.assign(n, 0);
        // Limits the count to 0..2^bits before the caller's tables are read, so a count of 300 for
        // an 8-bit map reads 256 entries and a negative one reads none.
        size_t used = count < 0 ? 0 : std::min(static_cast<size_t>(count), n);
        for (size_t i = 0; i < used; ++i) {
            // 128 * 257 = 32896 = 0x8080, whose high byte is 128 again; readToMap takes that byte
            // and so gets the same palette back.
            r[i] = static_cast<uint16_t>(red[i] * 257);
            g[i] = static_cast<uint16_t>(green[i] * 257);
            b[i] = static_cast<uint16_t>(blue[i] * 257);
        }
    }
    bool set(TIFF *tif) { return TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data()); }
};

// Puts two indices in a byte, the left pixel in the high half: 1, 2, 3 becomes 0x12, 0x30, the odd
// last pixel being filled up with 0. Indices above 15 lose their upper bits. `out` needs (width +
// 1) / 2 bytes.
void packNibbles(uint8_t *out, const uint8_t *in, int32_t width) {
    for (int32_t x = 0; x < width; x += 2) {
        uint8_t hi = in[x] & 0x0F;
        uint8_t lo = x + 1 < width ? (in[x + 1] & 0x0F) : 0;
        out[x / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
}

}  // namespace

uint32_t rowsPerStrip(int32_t width) {
    // Aims at strips of about 8 KB, counted as three bytes per pixel whatever the real layout.
    // Width 100 gives 8192 / 300 = 27 rows; width 3000 gives 0, which is raised to 1. The 64-bit
    // product keeps 3 * width from overflowing.
    int64_t r = 8192 / (3 * static_cast<int64_t>(width > 0 ? width : 1));
    return r < 1 ? 1 : static_cast<uint32_t>(r);
}

int32_t info(const char *path, int32_t, CodecFileInfo *out) {
    TiffPtr tif = openFile(path, "r");
    if (!tif) return IMGERR_OPEN;
    Layout l;
    if (int32_t s = readLayout(tif.get(), l)) return s;
    // The mode is chosen from the photometric, so without that tag there is nothing to report.
    if (!l.hasPhotometric) return IMGERR_UNSUPPORTED;
    if (int32_t s = refuseFloat(l)) return s;
    int32_t mode;
    switch (l.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: mode = l.bits == 1 ? COLORMODE_MONO : COLORMODE_GREY; break;
        case PHOTOMETRIC_PALETTE:
            // Palette files are reported for 4 and 8 bits only, as each of these has a colour mode
            // of its own. readToMap is wider and also takes 1 and 2 bits.
            if (l.bits == 4) mode = COLORMODE_16;
            else if (l.bits == 8) mode = COLORMODE_256;
            else return IMGERR_UNSUPPORTED;
            break;
        default: mode = COLORMODE_RGB;
    }
    // Bands beyond what the photometric needs (and an alpha) are not read:
    // said once, where the file is first looked at.
    const uint16_t needed = mode == COLORMODE_RGB ? (l.photometric == PHOTOMETRIC_SEPARATED ? 4 : 3) : 1;
    uint16_t extraCount = 0, *extraKinds = nullptr;
    // The pointers are looked at only after the tag was found, thanks to the order of the &&
    // terms. Only the first extra sample can count as alpha.
    const bool alpha = TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) &&
                       extraCount > 0 && extraKinds &&
                       (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);
    // RGB with alpha has 4 samples, needs 3 + 1, and stays silent; a fifth sample brings the
    // message. The file is still described as usual afterwards.
    if (l.samples > needed + (alpha ? 1 : 0)) {
        char text[256];
        if (needed == 1)
            std::snprintf(text, sizeof text, "%u samples per pixel; the first is used",
                          unsigned{l.samples});
        else
            std::snprintf(text, sizeof text, "%u samples per pixel; the first %u are used",
                          unsigned{l.samples}, unsigned{needed});
        kelDialog_dmsgsPrint(text);
    }
    uint16_t orientation = 0;
    // Of the eight TIFF orientations only bottom-left is reported as lower-left; the others are
    // given as upper-left.
    bool bottomLeft = TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation) == 1 &&
                      orientation == ORIENTATION_BOTLEFT;
    if (out) {
        out->size = {static_cast<int32_t>(l.width), static_cast<int32_t>(l.height)};
        out->mode = mode;
        out->orientation = bottomLeft ? ORIENT_LL_HORIZONTAL : ORIENT_UL_HORIZONTAL;
        // In a min-is-white bitmap a set bit stands for black, which the caller needs to know
        // because readToBitMap returns the bits as stored.
        out->setIsBlack = mode == COLORMODE_MONO && l.photometric == PHOTOMETRIC_MINISWHITE;
        out->bitsPerPixel = l.bits * l.samples;
    }
    return 0;
}

int32_t readToRGB(const char *path, int32_t, const ImageSize *, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc) {
    if (!rgbOut) return IMGERR_BADARG;
    *rgbOut = nullptr;
    TiffPtr tif = openFile(path, "r");
    if (!tif) return IMGERR_OPEN;
    Layout l;
    if (int32_t s = readLayout(tif.get(), l)) return s;
    if (int32_t s = refuseFloat(l)) return s;
    const ImageSize size{static_cast<int32_t>(l.width), static_cast<int32_t>(l.height)};

    // Bands of whole strips (or tile rows), so that no strip is decoded twice.
    uint32_t band = l.height;
    // The starting value of `band` is the full height, so it still holds if the tile length cannot
    // be read.
    if (TIFFIsTiled(tif.get())) {
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &band);
    } else {
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &band);
    }
    // libtiff's default for rows per strip is the largest 32-bit number, meaning one strip for the
    // image. That, or a zero, is brought down to the height, so the loop below moves forward and
    // the raster is no larger than the image.
    if (band == 0 || band > l.height) band = l.height;
    size_t rasterPixels;
    if (!mulSize(l.width, band, &rasterPixels)) return IMGERR_NOMEMORY;
    HostPtr<uint8_t> result = allocRaster(size, IMAGEFMT_RGBROWS, true);
    HostPtr<uint8_t> raster;
    size_t rasterBytes;
    // If the byte count overflows, raster stays null and the test below reports it like a failed
    // allocation. Each pixel takes 4 bytes in this buffer.
    if (mulSize(rasterPixels, 4, &rasterBytes)) raster = hostAlloc(rasterBytes, true);
    if (!result || !raster) return IMGERR_NOMEMORY;

    // Alpha is dropped, each pixel keeping its stored colour: libtiff's RGBA
    // reader would premultiply unassociated alpha (transparent areas turning
    // black), so such samples are marked unspecified on this read handle.
    // Associated (premultiplied) alpha is divided out below.
    uint16_t extraCount = 0;
    uint16_t *extraKinds = nullptr;
    bool premultiplied = false;
    if (TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraCount > 0 &&
        extraKinds) {
        // libtiff takes the first extra sample as the alpha (an unspecified
        // one too, as associated: its colours then come through as stored).
        premultiplied = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
        // The pointer refers to libtiff's own storage, so a copy is edited and handed back through
        // TIFFSetField.
        std::vector<uint16_t> kinds(extraKinds, extraKinds + extraCount);
        bool changed = false;
        for (uint16_t &k : kinds)
            if (k == EXTRASAMPLE_UNASSALPHA) {
                k = EXTRASAMPLE_UNSPECIFIED;
                changed = true;
            }
        // Has to come before TIFFRGBAImageBegin, which reads the extra sample kinds and settles
        // how alpha is treated.
        if (changed) TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, extraCount, kinds.data());
    }

    char message[1024];
    if (!TIFFRGBAImageOK(tif.get(), message)) {
        kelDialog_dmsgsPrint(message);
        return IMGERR_READ;
    }
    RGBAReader rgba{};
    TIFFRGBAImage &img = rgba.img;
    // The 0 tells libtiff not to stop at the first bad strip. Such damage is then announced
    // through the error handler, while the rest of the image is still returned.
    if (!TIFFRGBAImageBegin(&img, tif.get(), 0, message)) {
        kelDialog_dmsgsPrint(message);
        return IMGERR_READ;
    }
    const bool signedSamples = l.sampleFormat == SAMPLEFORMAT_INT && (l.bits == 8 || l.bits == 16);
    // Put routines can be replaced only after Begin has chosen them and before the first Get.
    // 16-bit grey is tested first because its own routine also handles the sign; other signed data
    // falls through to the wrappers.
    if (img.isContig && img.put.contig && l.bits == 16 &&
        (img.photometric == PHOTOMETRIC_MINISBLACK || img.photometric == PHOTOMETRIC_MINISWHITE)) {
        rgba.signBit = signedSamples ? 0x8000 : 0;
        img.put.contig = putGrey16;
    } else if (signedSamples) {
        if (img.isContig && img.put.contig) {
            // The chosen routine is saved before it is overwritten, since putSignedContig calls it
            // through this field.
            rgba.contig = img.put.contig;
            img.put.contig = putSignedContig;
        } else if (!img.isContig && img.put.separate) {
            rgba.separate = img.put.separate;
            img.put.separate = putSignedSeparate;
        }
    }
    // Bottom-first files are read in stored order and their rows placed from
    // the bottom up: libtiff would only flip each band within itself.
    uint16_t stored = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &stored);
    const bool bottomFirst = stored == ORIENTATION_BOTRIGHT || stored == ORIENTATION_BOTLEFT ||
                             stored == ORIENTATION_RIGHTBOT || stored == ORIENTATION_LEFTBOT;
    // Asking for the vertical direction the file already has leaves the rows of a band in stored
    // order. Right-hand orientations are still mirrored by libtiff.
    img.req_orientation = bottomFirst ? ORIENTATION_BOTLEFT : ORIENTATION_TOPLEFT;
    auto *pixels = reinterpret_cast<uint32_t *>(raster.get());
    const size_t w = l.width;
    // Dividing is right only if libtiff really treats the sample as associated alpha, so its own
    // decision is checked as well as the tag.
    premultiplied = premultiplied && img.alpha == EXTRASAMPLE_ASSOCALPHA;
    int32_t status = 0;
    // Height and band are both at most INT32_MAX, so y + band cannot wrap around 32 bits.
    for (uint32_t y = 0; y < l.height; y += band) {
        if (stopRequested(stopFunc, size.y, static_cast<int32_t>(y))) {
            status = IMGERR_STOPPED;
            break;
        }
        uint32_t rows = std::min(band, l.height - y);
        // The offset selects the stored row where this band begins; without it each pass would
        // decode the top of the image again.
        img.row_offset = static_cast<int>(y);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, pixels, l.width, rows)) {
            status = IMGERR_READ;
            break;
        }
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t *src = pixels + r * w;
            // For a bottom-first file of height 100, row 3 of the band at 64 is stored row 67 and
            // goes to 99 - 67 = 32.
            const size_t row = bottomFirst ? l.height - 1 - (y + r) : y + r;
            uint8_t *red = result.get() + row * 3 * w;
            uint8_t *green = red + w, *blue = green + w;
            if (premultiplied) {
                for (size_t x = 0; x < w; ++x) {
                    uint32_t p = src[x], a = TIFFGetA(p);
                    // Divided as ImageMagick does (truncated); alpha 0 leaves the colour.
                    auto un = [a](uint32_t c) {
                        if (a == 0 || a == 255) return static_cast<uint8_t>(c);
                        // Example: colour 64 with alpha 128 gives 64 * 255 / 128 = 127. A colour
                        // larger than its alpha would exceed 255 and is capped.
                        return static_cast<uint8_t>(std::min<uint32_t>(255, c * 255 / a));
                    };
                    red[x] = un(TIFFGetR(p));
                    green[x] = un(TIFFGetG(p));
                    blue[x] = un(TIFFGetB(p));
                }
                continue;
            }
            for (size_t x = 0; x < w; ++x) {
                uint32_t p = src[x];
                red[x] = static_cast<uint8_t>(TIFFGetR(p));
                green[x] = static_cast<uint8_t>(TIFFGetG(p));
                blue[x] = static_cast<uint8_t>(TIFFGetB(p));
            }
        }
    }
    // Reached after a stop or a read error too, because the loop breaks with a status instead of
    // returning; libtiff's buffers for the image are freed here in each case.
    TIFFRGBAImageEnd(&img);
    if (status) return status;
    *rgbOut = result.release();
    if (sizeOut) *sizeOut = size;
    // The rows have already been put in top-to-bottom order, so the result is upper-left whatever
    // the file's tag says.
    if (orientation) *orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t packByte,
                  ImageStopFunc stopFunc) {
    if (!imageOut || !red || !green || !blue) return IMGERR_BADARG;
    *imageOut = nullptr;
    TiffPtr tif = openFile(path, "r");
    if (!tif) return IMGERR_OPEN;
    Layout l;
    if (int32_t s = readLayout(tif.get(), l)) return s;
    if (!l.hasPhotometric) return IMGERR_UNSUPPORTED;
    if (int32_t s = refuseFloat(l)) return s;
    if (l.photometric != PHOTOMETRIC_MINISWHITE && l.photometric != PHOTOMETRIC_MINISBLACK &&
        l.photometric != PHOTOMETRIC_PALETTE)
        return IMGERR_UNSUPPORTED;
    // Signed grey levels are shifted by 128 onto the ramp.
    const bool signedGrey = l.sampleFormat == SAMPLEFORMAT_INT && l.bits == 8 &&
                            l.photometric != PHOTOMETRIC_PALETTE;
    // One sample of 1, 2, 4 or 8 bits keeps each index within a byte and the palette within 256
    // entries, which the fixed arrays below depend on.
    if (l.samples != 1 || (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8))
        return IMGERR_UNSUPPORTED;
    const ImageSize size{static_cast<int32_t>(l.width), static_cast<int32_t>(l.height)};
    const size_t w = l.width;

    // Palette of 2^bits entries.
    const int32_t n = 1 << l.bits;
    uint8_t pr[256], pg[256], pb[256];
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *cr = nullptr, *cg = nullptr, *cb = nullptr;
        if (!TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &cr, &cg, &cb) || !cr || !cg || !cb)
            return IMGERR_BADHEADER;
        for (int32_t k = 0; k < n; ++k) {
            // TIFF colour maps hold 16-bit levels; the high byte is the 8-bit one.
            pr[k] = static_cast<uint8_t>(cr[k] >> 8);
            pg[k] = static_cast<uint8_t>(cg[k] >> 8);
            pb[k] = static_cast<uint8_t>(cb[k] >> 8);
        }
    } else {
        for (int32_t k = 0; k < n; ++k) {
            // Spreads the levels evenly over 0..255: two bits give 0, 85, 170, 255, and the
            // reverse for min-is-white. n is at least 2, so the divisor is not 0.
            int32_t v = l.photometric == PHOTOMETRIC_MINISBLACK ? (255 * k) / (n - 1)
                                                                 : (255 * (n - 1 - k)) / (n - 1);
            pr[k] = pg[k] = pb[k] = static_cast<uint8_t>(v);
        }
    }

    RowSource src(tif.get(), l);
    // Rounds each row up to whole bytes: 5 pixels of 4 bits take (20 + 7) / 8 = 3 bytes. RowSource
    // compares this with libtiff's own row size.
    const size_t packed = (w * l.bits + 7) / 8;
    if (int32_t s = src.open(packed)) return s;
    HostPtr<uint8_t> map;
    RowArray rows;
    HostPtr<uint8_t> line = hostAlloc(packed), scratch, encoded;
    if (!line) return IMGERR_NOMEMORY;
    if (packByte) {
        size_t twice;
        // Encoded rows get a buffer of twice the width, the size storePackByte expects.
        if (!rows.create(size.y) || !mulSize(w, 2, &twice)) return IMGERR_NOMEMORY;
        scratch = hostAlloc(w);
        encoded = hostAlloc(twice);
        if (!scratch || !encoded) return IMGERR_NOMEMORY;
    } else {
        map = allocRaster(size, IMAGEFMT_BYTEMAP, true);
        if (!map) return IMGERR_NOMEMORY;
    }
    for (uint32_t y = 0; y < l.height; ++y) {
        if (stopRequested(stopFunc, size.y, static_cast<int32_t>(y))) return IMGERR_STOPPED;
        // Plain output is unpacked straight into its place in the map. Pack-byte output uses one
        // scratch row, which is then encoded into a row of its own.
        uint8_t *dst = packByte ? scratch.get() : map.get() + static_cast<size_t>(y) * w;
        if (!src.read(y, line.get())) return IMGERR_READ;
        imageDLM_unpackBuffer(dst, line.get(), l.bits, size.x);
        // Must follow the unpacking, when each level fills a byte, and come before the pack-byte
        // encoding, which would otherwise store unshifted levels.
        if (signedGrey)
            for (size_t x = 0; x < w; ++x) dst[x] ^= 0x80u;
        if (packByte && !storePackByte(rows, static_cast<int32_t>(y), dst, size.x, encoded.get()))
            return IMGERR_NOMEMORY;
    }
    // The caller's palette is written only after all rows were read, so an earlier failure leaves
    // it unchanged. Only the first n entries are set.
    std::memcpy(red, pr, static_cast<size_t>(n));
    std::memcpy(green, pg, static_cast<size_t>(n));
    std::memcpy(blue, pb, static_cast<size_t>(n));
    if (countOut) *countOut = n;
    if (sizeOut) *sizeOut = size;
    *imageOut = packByte ? static_cast<void *>(rows.release()) : map.release();
    return 0;
}

int32_t readToBitMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc) {
    if (!imageOut) return IMGERR_BADARG;
    *imageOut = nullptr;
    TiffPtr tif = openFile(path, "r");
    if (!tif) return IMGERR_OPEN;
    Layout l;
    if (int32_t s = readLayout(tif.get(), l)) return s;
    // Both grey photometrics are accepted and the bits are not inverted for either; the meaning of
    // a set bit comes from info.
    if (!l.hasPhotometric ||
        (l.photometric != PHOTOMETRIC_MINISWHITE && l.photometric != PHOTOMETRIC_MINISBLACK) ||
        l.bits != 1 || l.samples != 1)
        return IMGERR_UNSUPPORTED;
    const ImageSize size{static_cast<int32_t>(l.width), static_cast<int32_t>(l.height)};
    const size_t bytes = (static_cast<size_t>(l.width) + 7) / 8;
    RowSource src(tif.get(), l);
    if (int32_t s = src.open(bytes)) return s;

    HostPtr<uint8_t> bits, line;
    RowArray rows;
    std::vector<uint16_t> runs;
    if (runLength) {
        line = hostAlloc(bytes);
        if (!line || !rows.create(size.y)) return IMGERR_NOMEMORY;
        try {
            // Sized for the row with the most runs, so one buffer serves each row.
            runs.resize(IMAGE_RLE_MAXRUNS(static_cast<size_t>(size.x)));
        } catch (const std::bad_alloc &) {
            return IMGERR_NOMEMORY;
        }
    } else {
        bits = allocRaster(size, IMAGEFMT_BITMAP, true);
        if (!bits) return IMGERR_NOMEMORY;
    }
    for (uint32_t y = 0; y < l.height; ++y) {
        if (stopRequested(stopFunc, size.y, static_cast<int32_t>(y))) return IMGERR_STOPPED;
        // In run-length mode the same line buffer is reused for each row; otherwise the row is
        // read directly into the bitmap.
        uint8_t *dst = runLength ? line.get() : bits.get() + y * bytes;
        if (!src.read(y, dst)) return IMGERR_READ;
        // Files may hold anything in the pad bits; clearing them gives the caller zeros after the
        // last pixel.
        clearPad(dst, bytes, l.width);
        if (runLength) {
            int32_t length = 0;
            // `length` comes back in bytes, not runs, as its use in the allocation and the copy
            // shows.
            imageDLM_runLengthEncodeBitMapRow(runs.data(), &length, dst, size.x);
            uint8_t *r = rows.allocRow(static_cast<int32_t>(y), static_cast<size_t>(length));
            if (!r) return IMGERR_NOMEMORY;
            std::memcpy(r, runs.data(), static_cast<size_t>(length));
        }
    }
    if (sizeOut) *sizeOut = size;
    *imageOut = runLength ? static_cast<void *>(rows.release()) : bits.release();
    return 0;
}

int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    if (!validSize(size) || !rgb || mode < COLORMODE_RGB || mode > COLORMODE_MONO)
        return IMGERR_BADARG;
    const int32_t w = size->x;
    size_t rowBytes;
    if (!mulSize(static_cast<size_t>(w), 3, &rowBytes)) return IMGERR_BADARG;
    uint8_t pr[256] = {}, pg[256] = {}, pb[256] = {};
    int32_t count = 0;
    std::optional<px::DitherSession> dither;  // set up only for palette output
    // These defaults describe 8-bit grey, so COLORMODE_GREY needs no case of its own and ends in
    // `default`.
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    switch (mode) {
        case COLORMODE_RGB: samples = 3; photometric = PHOTOMETRIC_RGB; break;
        case COLORMODE_16: bits = 4; photometric = PHOTOMETRIC_PALETTE; break;
        case COLORMODE_256: photometric = PHOTOMETRIC_PALETTE; break;
        case COLORMODE_MONO: bits = 1; break;
        default: break;
    }
    // The palette search and the dither setup come before the file is opened, so a stop or failure
    // in them leaves an existing file untouched.
    if (photometric == PHOTOMETRIC_PALETTE) {
        int32_t s = imageDLM_getOptimizedPalette(pr, pg, pb, &count, mode == COLORMODE_16 ? 16 : 256,
                                                 rgb, size, stopFunc);
        if (s == 1) return IMGERR_STOPPED;
        if (s) return s;
        dither.emplace(count, pr, pg, pb, static_cast<int32_t>(w));
        if ((s = dither->status()) != 0) return s;
    }
    // Three bytes per pixel is the largest row of the five modes, so one buffer fits them all.
    // `index` holds one byte per pixel for the 4-bit mode, before packNibbles halves it.
    HostPtr<uint8_t> row = hostAlloc(rowBytes, true), index;
    if (!row) return IMGERR_NOMEMORY;
    if (photometric == PHOTOMETRIC_PALETTE && !(index = hostAlloc(static_cast<size_t>(w))))
        return IMGERR_NOMEMORY;

    TiffPtr tif = openFile(path, "wl");
    if (!tif) return IMGERR_OPEN;
    // For modes without a palette the count is 0 and the tables stay zero; they are then not set
    // on the file.
    ColourMap cmap(bits, pr, pg, pb, count);
    if (!writeColourTags(tif.get(), *size, bits, samples, photometric, type == IMAGETYPE_TIFFLZW) ||
        (photometric == PHOTOMETRIC_PALETTE && !cmap.set(tif.get())))
        return IMGERR_FAILED;

    const size_t uw = static_cast<size_t>(w);
    for (int32_t y = 0; y < size->y; ++y) {
        if (stopRequested(stopFunc, size->y, y)) {
            // Closes properly, so that the rows written before the stop and the directory reach
            // the file.
            flushAndClose(tif);
            return IMGERR_STOPPED;
        }
        const uint8_t *r = rgb + static_cast<size_t>(y) * 3 * uw, *g = r + uw, *b = g + uw;
        uint8_t *out = row.get();
        switch (mode) {
            case COLORMODE_RGB:
                // The source keeps each row as separate red, green and blue runs, while the
                // contiguous layout set in the tags wants triplets.
                for (size_t x = 0; x < uw; ++x) {
                    out[3 * x] = r[x];
                    out[3 * x + 1] = g[x];
                    out[3 * x + 2] = b[x];
                }
                break;
            case COLORMODE_16:
                dither->row(index.get(), r, g, b, w);
                packNibbles(out, index.get(), w);
                break;
            case COLORMODE_256: dither->row(out, r, g, b, w); break;
            case COLORMODE_GREY:
                for (size_t x = 0; x < uw; ++x) out[x] = greyRounded(r[x], g[x], b[x]);
                break;
            case COLORMODE_MONO:
                // The loop only sets bits, and the buffer still holds the previous row.
                std::memset(out, 0, (uw + 7) / 8);
                for (size_t x = 0; x < uw; ++x)
                    if (px::inkFromRoundedGrey(r[x], g[x], b[x]))
                        out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
        }
        if (TIFFWriteScanline(tif.get(), out, static_cast<uint32_t>(y), 0) < 0) return IMGERR_FAILED;
    }
    // Some failures show up only when pending strips and the directory are written, so success
    // depends on the flush too.
    return flushAndClose(tif) ? 0 : IMGERR_FAILED;
}

int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc) {
    if (mode != COLORMODE_16 && mode != COLORMODE_256) return IMGERR_BADARG;
    if (!validSize(size) || !map || !red || !green || !blue) return IMGERR_BADARG;
    const int32_t w = size->x;
    const uint16_t bits = mode == COLORMODE_16 ? 4 : 8;
    HostPtr<uint8_t> scratch, nibbles;
    if (packByte && !(scratch = hostAlloc(static_cast<size_t>(w)))) return IMGERR_NOMEMORY;
    // Two pixels share a byte, rounded up: width 5 needs 3 bytes.
    if (bits == 4 && !(nibbles = hostAlloc((static_cast<size_t>(w) + 1) / 2)))
        return IMGERR_NOMEMORY;

    TiffPtr tif = openFile(path, "wl");
    if (!tif) return IMGERR_OPEN;
    ColourMap cmap(bits, red, green, blue, count);
    if (!writeColourTags(tif.get(), *size, bits, 1, PHOTOMETRIC_PALETTE, type == IMAGETYPE_TIFFLZW) ||
        !cmap.set(tif.get()))
        return IMGERR_FAILED;
    // Meaningful only with packByte, where `map` is a table of row pointers. Otherwise the loop
    // treats it as one block and does not use `rows`.
    auto *const *rows = static_cast<uint8_t *const *>(map);
    for (int32_t y = 0; y < size->y; ++y) {
        if (int32_t s = stopRequested(stopFunc, size->y, y)) {
            flushAndClose(tif);
            return s;  // the stop function's own value
        }
        const uint8_t *row;
        if (packByte) {
            imageDLM_unpackByteBuffer(scratch.get(), rows[y], w);
            row = scratch.get();
        } else {
            row = static_cast<const uint8_t *>(map) + static_cast<size_t>(y) * static_cast<size_t>(w);
        }
        // Runs after any unpacking, because packNibbles expects one index per byte. `row` then
        // points at whichever buffer holds the final form.
        if (bits == 4) {
            packNibbles(nibbles.get(), row, w);
            row = nibbles.get();
        }
        if (TIFFWriteScanline(tif.get(), const_cast<uint8_t *>(row), static_cast<uint32_t>(y), 0) < 0)
            return IMGERR_FAILED;
    }
    return flushAndClose(tif) ? 0 : IMGERR_FAILED;
}

int32_t writeFromBitMap(const char *path, int32_t type, const ImageSize *size, const void *bits,
                        int32_t runLength, ImageStopFunc stopFunc) {
    if (!validSize(size) || !bits) return IMGERR_BADARG;
    const size_t bytes = (static_cast<size_t>(size->x) + 7) / 8;
    TiffPtr tif = openFile(path, "wl");
    if (!tif) return IMGERR_OPEN;
    TIFF *t = tif.get();
    // The bitmap's set bits are declared as black by the min-is-white photometric, which matches
    // the setIsBlack answer of info. The LZW type means group 4 here, as for other one-bit output.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(size->x)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(size->y)) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1)) &&
              TIFFSetField(t, TIFFTAG_FILLORDER, uint16_t(FILLORDER_LSB2MSB)) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE)) &&
              TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0) &&
              TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH)) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION,
                           uint16_t(type == IMAGETYPE_TIFFLZW ? COMPRESSION_CCITTFAX4
                                                              : COMPRESSION_NONE));
    if (!ok) return IMGERR_FAILED;
    HostPtr<uint8_t> line = hostAlloc(bytes);
    if (!line) return IMGERR_NOMEMORY;
    auto *const *rows = static_cast<const uint16_t *const *>(bits);
    for (int32_t y = 0; y < size->y; ++y) {
        if (stopRequested(stopFunc, size->y, y)) {
            flushAndClose(tif);
            return IMGERR_STOPPED;
        }
        if (runLength) {
            // The buffer still holds the previous row, so it is cleared before the runs are
            // decoded into it.
            std::memset(line.get(), 0, bytes);
            imageDLM_runLengthDecodeBitMapRow(line.get(), rows[y], size->x);
        } else {
            // libtiff may reverse the bits of its buffer in place, not ours.
            std::memcpy(line.get(), static_cast<const uint8_t *>(bits) + static_cast<size_t>(y) * bytes,
                        bytes);
        }
        if (TIFFWriteScanline(t, line.get(), static_cast<uint32_t>(y), 0) < 0) return IMGERR_FAILED;
    }
    return flushAndClose(tif) ? 0 : IMGERR_FAILED;
}

}  // namespace rio::tiff

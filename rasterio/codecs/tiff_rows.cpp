// TIFF row files through libtiff: stripped files of grey, palette and 8-bit
// RGB rows read a scan line at a time; uncompressed or LZW RGB written.
#include <cstring>
#include <new>

#include "codecs/row_codec.h"
#include "codecs/tiff_binding.h"
#include "common/checked.h"
#include "common/raster.h"

namespace rio::rows {
namespace {

// Turns the TIFF orientation tag into the row codec's own code. Tag 1 and anything outside 2 to 8
// fall to the default, so a nonsense tag reads like a normal top-left image.
int32_t orientationOf(uint16_t tag) {
    switch (tag) {
        case 2: return 5;
        case 3: return 7;
        case 4: return 6;
        case 5: return 0;
        case 6: return 1;
        case 7: return 3;
        case 8: return 2;
        default: return 4;
    }
}

// Serves rows strictly in file order. openTiff fills every field before handing the object out,
// and readRow relies on the layouts accepted there instead of checking them again.
class TiffReader final : public RowCodec {
public:
    tiff::TiffPtr tif;
    HostPtr<uint8_t> line;
    uint32_t row = 0;
    uint16_t bits = 1, samples = 1;
    bool rgb = false;
    // Colours by channel, then sample value. Grey and palette files both go through it, with the
    // first 1 << bits entries filled; RGB files leave it unused.
    uint8_t pal[3][256] = {};

    int32_t readRow(uint8_t *r, uint8_t *g, uint8_t *b) override {
        const size_t w = static_cast<size_t>(size.x);
        // The row counter advances even when the read fails, so the next call asks for the
        // following line. The failed row comes back black together with the error.
        if (TIFFReadScanline(tif.get(), line.get(), row++, 0) < 0) {
            std::memset(r, 0, w);
            std::memset(g, 0, w);
            std::memset(b, 0, w);
            return IMGERR_READ;
        }
        const uint8_t *p = line.get();
        if (rgb) {
            splitPixels(p, w, samples, r, g, b);
        } else if (bits == 8) {
            for (size_t x = 0; x < w; ++x) {
                r[x] = pal[0][p[x]];
                g[x] = pal[1][p[x]];
                b[x] = pal[2][p[x]];
            }
        } else {
            // bits is 1, 2 or 4 here, so pixels never straddle a byte.
            const uint32_t perByte = 8u / bits, mask = (1u << bits) - 1;
            for (size_t x = 0; x < w; ++x) {
                // The leftmost pixel sits in the highest bits. With 2 bits and x = 5, the byte is
                // p[1] and the shift is 8 - 2 * 2 = 4.
                const uint32_t shift = 8 - bits * (1 + static_cast<uint32_t>(x % perByte));
                const uint8_t v = static_cast<uint8_t>((p[x / perByte] >> shift) & mask);
                r[x] = pal[0][v];
                g[x] = pal[1][v];
                b[x] = pal[2][v];
            }
        }
        return 0;
    }
};

class TiffWriter final : public RowCodec {
public:
    tiff::TiffPtr tif;
    HostPtr<uint8_t> line;
    uint32_t row = 0;

    int32_t writeRow(const uint8_t *r, const uint8_t *g, const uint8_t *b) override {
        uint8_t *p = line.get();
        for (int32_t x = 0; x < size.x; ++x, p += 3) {
            p[0] = r[x];
            p[1] = g[x];
            p[2] = b[x];
        }
        return TIFFWriteScanline(tif.get(), line.get(), row++, 0) < 0 ? IMGERR_FAILED : 0;
    }
    // libtiff may still hold the last strip and the directory in memory, so a write error can
    // first show up here, after every writeRow has succeeded.
    int32_t finish() override { return tiff::flushAndClose(tif) ? 0 : IMGERR_WRITE; }
};

// Accepts either byte order, with version 42 for classic TIFF or 43 for BigTIFF. A file shorter
// than four bytes is refused.
bool tiffSignature(const char *path) {
    FilePtr f(std::fopen(path, "rb"));
    uint8_t b[4];
    if (!f || std::fread(b, 1, 4, f.get()) != 4) return false;
    if (b[0] == 'I' && b[1] == 'I') return (b[2] == 42 || b[2] == 43) && b[3] == 0;
    if (b[0] == 'M' && b[1] == 'M') return b[2] == 0 && (b[3] == 42 || b[3] == 43);
    return false;
}

}  // namespace

int32_t openTiff(const char *path, CodecPtr &out) {
    // Files that are not TIFF never reach libtiff, which would put its
    // refusal into the message window.
    if (!path || !tiffSignature(path)) return kCannotOpen;
    tiff::TiffPtr tif = tiff::openFile(path, "r");
    if (!tif) return kCannotOpen;
    uint32_t width = 0, length = 0;
    uint16_t photometric = 0, orientation = 1, samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG;
    // The upper bound matters because both sizes are later stored as int32_t.
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &length) || width == 0 || length == 0 ||
        width > INT32_MAX || length > INT32_MAX)
        return kNotMine;
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) return kBadLayout;
    // The defaulted getters supply the standard value when a tag is absent, so such files are
    // still accepted.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    const bool rgb = photometric == PHOTOMETRIC_RGB;
    if (photometric > PHOTOMETRIC_PALETTE) return kBadLayout;
    // These limits are what readRow depends on: RGB has at least three 8-bit samples, everything
    // else a single sample of 1, 2, 4 or 8 bits.
    if (rgb ? samples < 3 || bits != 8 : samples != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8))
        return kBadLayout;
    // Scan line reads do not work on tiles, and separate planes would deliver one component per
    // line instead of whole pixels.
    if (TIFFIsTiled(tif.get()) || (samples > 1 && planar != PLANARCONFIG_CONTIG)) return kBadLayout;
    const tmsize_t scan = TIFFScanlineSize(tif.get());
    size_t need = 0;
    // Checks that libtiff's line covers every byte readRow will touch. Ten pixels at 4 bits need
    // (40 + 7) / 8 = 5 bytes.
    if (!mulSize(rgb ? samples : 1, rgb ? width : (static_cast<size_t>(width) * bits + 7) / 8, &need) ||
        scan <= 0 || static_cast<size_t>(scan) < need)
        return kBadLayout;

    auto *c = new (std::nothrow) TiffReader;
    if (!c) return kNoMemory;
    CodecPtr hold(c);
    c->line = hostAlloc(static_cast<size_t>(scan));
    if (!c->line) return kNoMemory;
    if (!rgb) {
        const uint32_t n = 1u << bits;
        if (photometric == PHOTOMETRIC_PALETTE) {
            // libtiff owns these arrays, so the colours are copied while the file is open. Entries
            // are 16-bit and the high byte is kept: 65535 becomes 255.
            uint16_t *map[3] = {};
            if (!TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &map[0], &map[1], &map[2])) return kBadLayout;
            for (int ch = 0; ch < 3; ++ch)
                for (uint32_t k = 0; k < n; ++k) c->pal[ch][k] = static_cast<uint8_t>(map[ch][k] >> 8);
        } else {
            for (uint32_t k = 0; k < n; ++k) {
                // With white as zero the scale is reversed. At 2 bits, n = 4 and the levels are 0,
                // 85, 170 and 255, so sample 0 becomes 255.
                const uint32_t v = photometric == PHOTOMETRIC_MINISWHITE ? n - 1 - k : k;
                const auto grey = static_cast<uint8_t>(v * 255 / (n - 1));
                c->pal[0][k] = c->pal[1][k] = c->pal[2][k] = grey;
            }
        }
    }
    c->tif = std::move(tif);
    c->bits = bits;
    c->samples = samples;
    c->rgb = rgb;
    c->kind = kTiff;
    c->size = {static_cast<int32_t>(width), static_cast<int32_t>(length)};
    c->orientation = orientationOf(orientation);
    // The caller's pointer is set only once nothing more can fail; earlier returns leave it
    // untouched.
    out = std::move(hold);
    return 0;
}

int32_t createTiff(const char *path, const ImageSize &size, bool lzw, CodecPtr &out) {
    // The "l" asks libtiff for little-endian output whatever the host's byte order.
    tiff::TiffPtr tif = path ? tiff::openFile(path, "wl") : nullptr;
    if (!tif) return kCannotOpen;
    TIFF *t = tif.get();
    const uint32_t w = static_cast<uint32_t>(size.x), h = static_cast<uint32_t>(size.y);
    const uint64_t rowBytes = 3ull * w;
    // A width of 100 gives 300 bytes a row and 27 rows per strip; from 2731 pixels on, each strip
    // holds one row.
    const uint32_t rps = rowBytes >= 8192 ? 1u : static_cast<uint32_t>(8192 / rowBytes);
    // The layout tags must be set before the first scan line is written. The chain stops at the
    // first one libtiff rejects.
    bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(0)) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB)) &&
              TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, h) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8)) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(lzw ? COMPRESSION_LZW : COMPRESSION_NONE)) &&
              TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3)) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    if (!ok) return IMGERR_FAILED;
    auto *c = new (std::nothrow) TiffWriter;
    if (!c) return kNoMemory;
    CodecPtr hold(c);
    c->line = hostAlloc(static_cast<size_t>(rowBytes));
    if (!c->line) return kNoMemory;
    c->tif = std::move(tif);
    c->kind = kTiff;
    c->size = size;
    c->orientation = ORIENT_UL_HORIZONTAL;
    out = std::move(hold);
    return 0;
}

}  // namespace rio::rows

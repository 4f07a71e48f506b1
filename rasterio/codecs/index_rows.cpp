/*
 * Turns a byte map, pack-byte rows or RGB into one row of palette indices at a time. fromMap or
 * fromRGB must succeed first: it records the source form, keeps the caller's pixel pointer without
 * copying the pixels, and fills the palette; row then picks its conversion from that form. The
 * source must therefore outlive the object. Converted rows share one buffer, so such a row lasts
 * only until the next call.
 */
#include "codecs/index_rows.h"

#include <cstring>

#include "pixel/tables.h"
#include "rasterio/pixel.h"

namespace rio {

void copyPalette(uint8_t *r, uint8_t *g, uint8_t *b, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t count) {
    std::memset(r, 0, 256);
    std::memset(g, 0, 256);
    std::memset(b, 0, 256);
    if (count <= 0 || !red || !green || !blue) return;
    const auto n = static_cast<size_t>(count > 256 ? 256 : count);
    std::memcpy(r, red, n);
    std::memcpy(g, green, n);
    std::memcpy(b, blue, n);
}

int32_t IndexRows::fromMap(const void *map, bool packByte, const ImageSize &size,
                           const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                           int32_t count) {
    from_ = packByte ? PackByte : Map;
    data_ = static_cast<const uint8_t *>(map);
    size_ = size;
    // Clamped to 0..256, so 300 becomes 256 and -1 becomes 0. A null colour array leaves the
    // palette all zero but does not change this count.
    count_ = count < 0 ? 0 : count > 256 ? 256 : count;
    copyPalette(red_, green_, blue_, red, green, blue, count_);
    // Only pack-byte rows need a decoding buffer; plain map rows are handed out straight from the
    // caller's memory.
    if (packByte && !(rowBuf_ = px::scratch<uint8_t>(static_cast<size_t>(size.x))))
        return IMGERR_NOMEMORY;
    return 0;
}

int32_t IndexRows::fromRGB(const uint8_t *rgb, const ImageSize &size, int32_t mode,
                           ImageStopFunc stopFunc) {
    data_ = rgb;
    size_ = size;
    if (mode == COLORMODE_GREY) {
        from_ = Grey;
        for (int i = 0; i < 256; ++i) red_[i] = green_[i] = blue_[i] = static_cast<uint8_t>(i);
        count_ = 256;
    } else if (mode == COLORMODE_16 || mode == COLORMODE_256) {
        from_ = Dither;
        int32_t n = 0;
        if (int32_t s = imageDLM_getOptimizedPalette(red_, green_, blue_, &n,
                                                     mode == COLORMODE_16 ? 16 : 256, rgb, &size,
                                                     stopFunc))
            return s == 1 ? IMGERR_STOPPED : s;  // 1: stopped
        count_ = n;
        // Entries past the optimiser's count are cleared, so a reused object keeps no colours from
        // an earlier palette.
        for (int32_t i = n; i < 256; ++i) red_[i] = green_[i] = blue_[i] = 0;
        dither_.emplace(count_, red_, green_, blue_, size.x);
        if (int32_t s = dither_->status()) return s;
    } else {
        return IMGERR_BADARG;
    }
    if (!(rowBuf_ = px::scratch<uint8_t>(static_cast<size_t>(size.x)))) return IMGERR_NOMEMORY;
    return 0;
}

const uint8_t *IndexRows::row(int32_t y) {
    const auto w = static_cast<size_t>(size_.x);
    switch (from_) {
        case Map: return data_ + static_cast<size_t>(y) * w;
        case PackByte:
            imageDLM_unpackByteBuffer(rowBuf_.get(), reinterpret_cast<uint8_t *const *>(data_)[y],
                                      size_.x);
            return rowBuf_.get();
        case Dither: {
            // Each RGB row holds w reds, then w greens, then w blues: with w = 4, row 2 starts at
            // byte 24, its greens at 28 and its blues at 32.
            const uint8_t *r = data_ + static_cast<size_t>(y) * 3 * w;
            dither_->row(rowBuf_.get(), r, r + w, r + 2 * w, size_.x);
            return rowBuf_.get();
        }
        case Grey: {
            const uint8_t *r = data_ + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
            uint8_t *out = rowBuf_.get();
            for (size_t x = 0; x < w; ++x) out[x] = px::greyRounded(r[x], g[x], b[x]);
            return out;
        }
    }
    return nullptr;
}

}  // namespace rio

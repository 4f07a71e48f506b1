/*
 * Low-level file input, palette-image output and palette selection for the codecs that work on
 * indexed images. An InFile has to be given its buffer by init before the first read; after that
 * seek, read and skip share one window on the file, described by base_, len_ and at_. A reader
 * fills the row MapOut lends it and then commits that row, while a writer from RGB calls
 * IndexSource::init once and then asks for indices row by row.
 */
#include "codecs/bmp_shared.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "pixel/tables.h"
#include "rasterio/pixel.h"

namespace rio::palfile {

// Both steps run even when the first fails, so the file is closed on every path. The sink goes
// first because it still writes to the FILE, and release() keeps FileClose from closing it a
// second time.
int32_t closeWritten(FilePtr &f, ByteSink &sink) {
    bool ok = sink.finish();
    ok = std::fclose(f.release()) == 0 && ok;
    return ok ? 0 : IMGERR_WRITE;
}

// Measures by seeking to the end and then puts the old position back, so it can be called in the
// middle of reading.
uint64_t fileLength(FILE *f) {
    off_t here = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    off_t n = ftello(f);
    if (here >= 0) fseeko(f, here, SEEK_SET);
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

// ---- InFile -----------------------------------------------------------------

bool InFile::fill() {
    // base_ is the file offset of buf_[0], and base_ + len_ is where the FILE itself stands.
    // Adding the old length before the refill keeps both true.
    base_ += len_;
    at_ = 0;
    len_ = std::fread(buf_.get(), 1, kSize, f_);
    return len_ > 0;
}

bool InFile::seek(uint64_t pos) {
    // The end of the window counts as inside: at_ then equals len_ and the next read refills from
    // exactly there. With base_ 0 and len_ 65536, seek(54) only sets at_ to 54.
    if (len_ && pos >= base_ && pos <= base_ + len_) {
        at_ = static_cast<size_t>(pos - base_);
        return true;
    }
    if (pos > static_cast<uint64_t>(INT64_MAX) || fseeko(f_, static_cast<off_t>(pos), SEEK_SET) != 0)
        return false;
    base_ = pos;
    len_ = at_ = 0;
    return true;
}

bool InFile::read(void *dst, size_t n) {
    auto *out = static_cast<uint8_t *>(dst);
    while (n) {
        if (at_ == len_) {
            // Large reads bypass the buffer.
            if (n >= kSize) {
                // The window is used up here, so the FILE stands at base_ + len_; emptying the
                // window keeps later seeks from matching stale bytes.
                base_ += len_;
                len_ = at_ = 0;
                size_t got = std::fread(out, 1, n, f_);
                base_ += got;
                return got == n;
            }
            if (!fill()) return false;
        }
        size_t k = std::min(n, len_ - at_);
        std::memcpy(out, buf_.get() + at_, k);
        at_ += k;
        out += k;
        n -= k;
    }
    return true;
}

bool InFile::skip(size_t n) {
    while (n) {
        if (at_ == len_ && !fill()) return false;
        size_t k = std::min(n, len_ - at_);
        at_ += k;
        n -= k;
    }
    return true;
}

// ---- MapOut -----------------------------------------------------------------

bool MapOut::create(const ImageSize &size, bool packByte) {
    packByte_ = packByte;
    w_ = size.x;
    width_ = static_cast<size_t>(size.x);
    if (packByte) {
        size_t twice;
        if (!mulSize(width_, 2, &twice)) return false;
        scratch_ = px::scratch<uint8_t>(width_);
        // Encoded rows get twice the width as working room; commit then copies just the bytes used
        // into a row of that length.
        encoded_ = px::scratch<uint8_t>(std::max<size_t>(twice, 2));
        return scratch_ && encoded_ && rows_.create(size.y);
    }
    map_ = allocRaster(size, IMAGEFMT_BYTEMAP);  // every reader fills every row
    return map_ != nullptr;
}

int32_t MapOut::commit(int32_t y) {
    // A byte map needs no work, since rowBuffer already pointed into the final raster.
    if (!packByte_) return 0;
    int32_t length = 0;
    imageDLM_packByteBuffer(encoded_.get(), &length, scratch_.get(), w_);
    uint8_t *r = rows_.allocRow(y, static_cast<size_t>(length));
    if (!r) return IMGERR_NOMEMORY;
    std::memcpy(r, encoded_.get(), static_cast<size_t>(length));
    return 0;
}

// ---- IndexSource --------------------------------------------------------------

int32_t IndexSource::init(int32_t mode, const uint8_t *rgb, const ImageSize &size,
                          ImageStopFunc stop) {
    mode_ = mode;
    rgb_ = rgb;
    width_ = static_cast<size_t>(size.x);
    switch (mode) {
        case COLORMODE_16:
        case COLORMODE_256: {
            int32_t s = imageDLM_getOptimizedPalette(r_, g_, b_, &count_, mode == COLORMODE_16 ? 16 : 256,
                                                     rgb, &size, stop);
            if (s) return s == 1 ? IMGERR_STOPPED : s;  // 1: stopped
            // The ditherer is built only once the palette and its count are final.
            dither_.emplace(count_, r_, g_, b_, size.x);
            return dither_->status();
        }
        case COLORMODE_GREY:
            for (int i = 0; i < 256; ++i) r_[i] = g_[i] = b_[i] = static_cast<uint8_t>(i);
            count_ = 256;
            return 0;
        default: return IMGERR_BADARG;
    }
}

void IndexSource::row(int32_t y, uint8_t *out) {
    // Each row holds three planes of width bytes. At width 4, row 2 has red at offset 24, green at
    // 28 and blue at 32.
    const uint8_t *r = rgb_ + static_cast<size_t>(y) * 3 * width_, *g = r + width_, *b = g + width_;
    if (mode_ == COLORMODE_GREY) {
        for (size_t x = 0; x < width_; ++x) out[x] = px::greyRounded(r[x], g[x], b[x]);
        return;
    }
    dither_->row(out, r, g, b, static_cast<int32_t>(width_));
}

}  // namespace rio::palfile

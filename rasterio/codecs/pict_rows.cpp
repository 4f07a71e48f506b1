// The direct-colour PICT row writer: one 32-bit DirectBitsRect pixel map of
// three 8-bit components, each row's channels packed with PackBits.
#include <new>

#include "codecs/pict_codec.h"
#include "codecs/row_codec.h"
#include "common/bytes.h"
#include "common/raster.h"

namespace rio::rows {
namespace {

// Writes top, left, bottom and right as 16-bit words, so height goes before width. The narrowing
// casts rely on sizes that pictSizeFits accepts.
void putRect(ByteSink &s, int32_t h, int32_t w) {
    s.put16be(0);
    s.put16be(0);
    s.put16be(static_cast<uint16_t>(h));
    s.put16be(static_cast<uint16_t>(w));
}

class PictWriter final : public RowCodec {
public:
    explicit PictWriter(FilePtr f) : file_(std::move(f)), sink_(file_.get()) {}

    int32_t start() {
        const int32_t w = size.x, h = size.y;
        rowBytes_ = 4 * static_cast<size_t>(w);
        // Room for three worst-case channels, because writeRow packs r, g and b back to back here
        // before it knows the count that goes in front.
        packed_ = hostAlloc(3 * pict::packBitsBound(static_cast<size_t>(w)) + 2);
        if (!packed_) return kNoMemory;
        static const uint8_t zeros[512] = {};
        ByteSink &s = sink_;
        s.put(zeros, 512);
        s.put16be(0);  // picture size
        putRect(s, h, w);
        s.put16be(0x0011);
        s.put16be(0x02FF);
        s.put16be(0x0C00);
        s.put16be(0xFFFF);
        s.put16be(0xFFFF);
        s.put(zeros, 16 + 4);
        s.put16be(0x001E);
        s.put16be(0x0001);  // clip region
        s.put16be(10);
        putRect(s, h, w);
        s.put16be(0x009A);
        s.put32be(0x000000FF);  // base address
        // The top bit marks a pixel map. At the greatest width that pictSizeFits accepts, 4 * 4095
        // = 16380 = 0x3FFC, so the flag does not collide with the row bytes.
        s.put16be(static_cast<uint16_t>(rowBytes_ | 0x8000));
        putRect(s, h, w);
        s.put16be(0);           // version
        s.put16be(4);           // pack type: by component
        s.put32be(0);           // pack size
        s.put32be(0x00480000);  // 72.0 dpi
        s.put32be(0x00480000);
        s.put16be(16);  // pixel type: direct
        s.put16be(32);  // pixel size
        s.put16be(3);   // components
        s.put16be(8);   // component size
        s.put32be(0);   // plane bytes
        s.put32be(0);   // table
        s.put32be(0);   // reserved
        putRect(s, h, w);
        putRect(s, h, w);
        s.put16be(0);  // transfer mode
        // Bytes put out so far, 636 in sum. finish() needs the running length to tell odd from
        // even, so a change to the header must be matched here.
        length_ = 512 + 10 + 4 + 26 + 2 + 12 + 2 + 4 + 46 + 18;
        return s.ok() ? 0 : IMGERR_FAILED;
    }

    // Rows of fewer than 8 row bytes are stored unpacked, without a count.
    int32_t writeRow(const uint8_t *r, const uint8_t *g, const uint8_t *b) override {
        const size_t w = static_cast<size_t>(size.x);
        ByteSink &s = sink_;
        // Row bytes are 4 * width, so width 1 lands here; width 2 gives 8 and is packed.
        if (rowBytes_ < 8) {
            for (const uint8_t *c : {r, g, b}) s.put(c, w);
            length_ += 3 * w;
        } else {
            size_t n = 0;
            for (const uint8_t *c : {r, g, b}) n += pict::packBits(packed_.get() + n, c, w);
            // The count takes two bytes from width 63 on (252 row bytes); width 62 gives 248 and a
            // single byte.
            if (rowBytes_ > 250) {
                s.put16be(static_cast<uint16_t>(n));
                length_ += 2;
            } else {
                s.put8(static_cast<uint8_t>(n));
                length_ += 1;
            }
            s.put(packed_.get(), n);
            length_ += n;
        }
        return s.ok() ? 0 : IMGERR_WRITE;
    }

    int32_t finish() override {
        // The end opcode must start at an even offset. A 1 by 1 picture has 636 + 3 = 639 bytes,
        // so one zero goes first.
        if (length_ % 2) sink_.put8(0);
        sink_.put16be(0x00FF);
        const bool ok = sink_.finish();
        // The close stands first in the condition so that it runs even after a failed write;
        // release() keeps file_ from closing the file again.
        return std::fclose(file_.release()) == 0 && ok ? 0 : IMGERR_WRITE;
    }

private:
    FilePtr file_;
    ByteSink sink_;
    HostPtr<uint8_t> packed_;
    size_t rowBytes_ = 0;
    uint64_t length_ = 0;
};

}  // namespace

bool pictSizeFits(const ImageSize &s) { return s.x > 0 && s.y > 0 && s.x <= 4095 && s.y <= 32767; }

int32_t createPict(const char *path, const ImageSize &size, CodecPtr &out) {
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return kCannotOpen;
    auto *c = new (std::nothrow) PictWriter(std::move(f));
    if (!c) return kNoMemory;
    // From here on an early return destroys the codec and so closes the file; out is set after
    // start() has succeeded.
    CodecPtr hold(c);
    c->kind = kPict;
    // start() computes the row bytes, the buffer and the rectangles from size, so this must come
    // first.
    c->size = size;
    c->orientation = ORIENT_UL_HORIZONTAL;
    if (int32_t st = c->start()) return st;
    out = std::move(hold);
    return 0;
}

int32_t pictFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                    const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc) {
    if (mode == COLORMODE_RGB) return writeFromRGB(path, type, mode, size, rgb, quality, stopFunc);
    return pict::writeFromRGB(path, type, mode, size, rgb, quality, stopFunc);
}

}  // namespace rio::rows

// The 24-bit BMP row writer: rows bottom first as B, G, R, each padded to
// whole 32-bit words; the file header is written when the file is closed.
#include <cstring>
#include <new>

#include "codecs/bmp_header.h"
#include "codecs/row_codec.h"
#include "common/raster.h"

namespace rio::rows {
namespace {

class BmpWriter final : public RowCodec {
public:
    explicit BmpWriter(FilePtr f) : file_(std::move(f)), sink_(file_.get()) {}
    int32_t start() {
        if (bmp::layout(size.x, size.y, 24, &layout_) != 0) return IMGERR_BADARG;
        row_ = hostAlloc(layout_.stride, true);
        if (!row_) return kNoMemory;
        bmp::writeStart(sink_, layout_, nullptr, nullptr, nullptr, 0);
        return sink_.ok() ? 0 : IMGERR_FAILED;
    }
    int32_t writeRow(const uint8_t *r, const uint8_t *g, const uint8_t *b) override {
        uint8_t *p = row_.get();
        for (int32_t x = 0; x < size.x; ++x, p += 3) {
            p[0] = b[x];
            p[1] = g[x];
            p[2] = r[x];
        }
        sink_.put(row_.get(), layout_.stride);
        return sink_.ok() ? 0 : IMGERR_WRITE;
    }
    int32_t finish() override {
        const int32_t st = bmp::writeFileHeader(file_.get(), sink_, layout_);
        return std::fclose(file_.release()) == 0 && st == 0 ? 0 : IMGERR_WRITE;
    }

private:
    FilePtr file_;
    ByteSink sink_;
    bmp::Layout layout_;
    HostPtr<uint8_t> row_;
};

}  // namespace

bool bmpSizeFits(const ImageSize &s) {
    bmp::Layout l;
    return bmp::layout(s.x, s.y, 24, &l) == 0;
}

int32_t createBmp(const char *path, const ImageSize &size, CodecPtr &out) {
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return kCannotOpen;
    auto *c = new (std::nothrow) BmpWriter(std::move(f));
    if (!c) return kNoMemory;
    CodecPtr hold(c);
    c->kind = kTarnRgb;  // the BMP and EPS writers report kind 1
    c->size = size;
    c->orientation = ORIENT_LL_HORIZONTAL;
    if (int32_t st = c->start()) return st;
    out = std::move(hold);
    return 0;
}

}  // namespace rio::rows

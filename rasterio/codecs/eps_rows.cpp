// The EPS row writer: the EPS codec's colour header, one line of red, green
// and blue hexadecimal digits per row, and its trailer.
#include <cstring>
#include <new>

#include "codecs/eps_codec.h"
#include "codecs/row_codec.h"
#include "common/raster.h"

namespace rio::rows {
namespace {

class EpsWriter final : public RowCodec {
public:
    explicit EpsWriter(FilePtr f) : file_(std::move(f)), sink_(file_.get()) {}
    // Reads `size`, so createEps has to set it first. One buffer serves each row: 3 bytes per
    // pixel for the planes and 6 for their digits, plus 2 for CR LF, or 902 bytes at width 100.
    int32_t start(const char *path) {
        const size_t w = static_cast<size_t>(size.x);
        size_t n = 0;
        if (!mulSize(w, 9, &n)) return kNoMemory;
        buf_ = hostAlloc(n + 2);
        if (!buf_) return kNoMemory;
        eps::writeHeader(sink_, path, size.x, size.y, true);
        return sink_.ok() ? 0 : IMGERR_FAILED;
    }
    int32_t writeRow(const uint8_t *r, const uint8_t *g, const uint8_t *b) override {
        const size_t w = static_cast<size_t>(size.x);
        uint8_t *row = buf_.get();
        std::memcpy(row, r, w);
        std::memcpy(row + w, g, w);
        std::memcpy(row + 2 * w, b, w);
        // The digits go behind the planes in the same buffer; the two areas do not overlap, so the
        // input is intact while it is being converted.
        eps::writeHexLine(sink_, row, 3 * w, reinterpret_cast<char *>(row + 3 * w));
        return sink_.ok() ? 0 : IMGERR_WRITE;
    }
    // The trailer must be in the sink before it is finished, and the sink finished before the file
    // is closed.
    int32_t finish() override {
        eps::writeTrailer(sink_);
        const bool ok = sink_.finish();
        return std::fclose(file_.release()) == 0 && ok ? 0 : IMGERR_WRITE;
    }

private:
    // Declared before sink_, because members are initialised in this order and sink_ takes its
    // FILE from here.
    FilePtr file_;
    ByteSink sink_;
    HostPtr<uint8_t> buf_;
};

}  // namespace

int32_t createEps(const char *path, const ImageSize &size, CodecPtr &out) {
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return kCannotOpen;
    auto *c = new (std::nothrow) EpsWriter(std::move(f));
    if (!c) return kNoMemory;
    CodecPtr hold(c);
    c->kind = kTarnRgb;  // the BMP and EPS writers report kind 1
    c->size = size;
    c->orientation = ORIENT_UL_HORIZONTAL;
    if (int32_t st = c->start(path)) return st;
    out = std::move(hold);
    return 0;
}

}  // namespace rio::rows

// Tarn RGB row files (data types 27 and 28) over the Tarn RGB row codec.
#include <cstring>
#include <new>

#include "codecs/row_codec.h"
#include "codecs/tarn_codec.h"
#include "common/bytes.h"

namespace rio::rows {
namespace {

// Reads interleaved with no other user of the stream: the row reader borrows the FILE that file_
// owns, so the two must live and die together.
class TarnReader final : public RowCodec {
public:
    // Members are initialised in declaration order, so file_ already holds the moved pointer when
    // rows_ asks it for the raw FILE.
    TarnReader(FilePtr f, const tarn::Header &h) : file_(std::move(f)), rows_(file_.get(), h) {}
    int32_t readRow(uint8_t *r, uint8_t *g, uint8_t *b) override {
        int32_t st = rows_.readRow(r, g, b);
        if (st == 0) return 0;
        // A failed row is handed back as zeros across the whole width instead of half-filled. Out
        // of memory keeps its own code; other failures become IMGERR_READ.
        const size_t w = static_cast<size_t>(size.x);
        std::memset(r, 0, w);
        std::memset(g, 0, w);
        std::memset(b, 0, w);
        return st == IMGERR_NOMEMORY ? st : IMGERR_READ;
    }

private:
    FilePtr file_;
    tarn::RgbRowReader rows_;
};

class TarnWriter final : public RowCodec {
public:
    explicit TarnWriter(FilePtr f) : file_(std::move(f)) {}
    int32_t writeRow(const uint8_t *r, const uint8_t *g, const uint8_t *b) override {
        int32_t st = tarn::writeRgbRow(file_.get(), r, g, b, size.x);
        // The failure goes back through the return value; clearing the indicator keeps finish()
        // from reporting it again through ferror.
        if (st) std::clearerr(file_.get());
        return st;
    }
    int32_t finish() override {
        // Released first, so the destructor cannot close the stream a second time. fclose runs
        // even when the flush failed.
        FILE *f = file_.release();
        const bool ok = std::fflush(f) == 0 && !std::ferror(f);
        return std::fclose(f) == 0 && ok ? 0 : IMGERR_WRITE;
    }

private:
    FilePtr file_;
};

}  // namespace

int32_t openTarnRgb(const char *path, CodecPtr &out) {
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return kCannotOpen;
    uint8_t head[1024];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return kShortHeader;
    const uint16_t dataType = le16(head + 4);
    // Byte 1 is the high byte of the little-endian type code 0x0908; readHeader below compares the
    // whole code.
    if (head[1] != 0x09 || (dataType != 27 && dataType != 28)) return kNotMine;
    ByteSource src(head, sizeof head);
    tarn::Header h;
    if (tarn::readHeader(src, h) != 0) return kNotMine;
    if (h.width == 0 || h.height == 0 || h.width > INT32_MAX || h.height > INT32_MAX)
        return kNotMine;
    auto *c = new (std::nothrow) TarnReader(std::move(f), h);
    if (!c) return kNoMemory;
    out.reset(c);
    c->kind = kTarnRgb;
    c->size = {static_cast<int32_t>(h.width), static_cast<int32_t>(h.height)};
    c->orientation = tarn::orientationOf(h);
    c->background[0] = head[768];
    c->background[1] = head[772];
    c->background[2] = head[776];
    return 0;
}

int32_t createTarnRgb(const char *path, const ImageSize &size, CodecPtr &out) {
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return kCannotOpen;
    if (tarn::writeRgbHeader(f.get(), size.x, size.y) != 0) return IMGERR_FAILED;
    auto *c = new (std::nothrow) TarnWriter(std::move(f));
    if (!c) return kNoMemory;
    out.reset(c);
    c->kind = kTarnRgb;
    c->size = size;
    c->orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

}  // namespace rio::rows

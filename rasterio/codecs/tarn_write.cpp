// Writers of Tarn data types 9 (type 13), 24 (type 19) and 2 (type 17).
#include <algorithm>
#include <cstring>
#include <optional>

#include "codecs/g4.h"
#include "codecs/tarn_codec.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "pixel/dither.h"
#include "pixel/tables.h"
#include "rasterio/pixel.h"

namespace rio::tarn {

namespace {

// The rows a writer takes, in any input form, delivered as bilevel rows or
// as rows of bytes.
class SourceRows {
public:
    enum From { Bits, Runs, Map, PackByteMap, RGB };
    SourceRows(From from, const void *data, const ImageSize &size)
        : from_(from), data_(data), w_(static_cast<size_t>(size.x)), size_(size) {}

    bool init() {
        if (from_ == PackByteMap) scratch_ = hostAlloc(w_);
        return from_ != PackByteMap || scratch_;
    }

    // The caller's map row y (unpacked from pack-byte rows when needed).
    const uint8_t *mapRow(int32_t y) {
        // Each call overwrites the one scratch row, so a returned pointer is good until the next
        // mapRow or bits call. init() must have succeeded before this branch is used.
        if (from_ == PackByteMap) {
            imageDLM_unpackByteBuffer(scratch_.get(), static_cast<uint8_t *const *>(data_)[y], size_.x);
            return scratch_.get();
        }
        return static_cast<const uint8_t *>(data_) + static_cast<size_t>(y) * w_;
    }

    const uint8_t *rgbRow(int32_t y) const {
        // An RGB row is three runs of w bytes, red, green, then blue, so rows start 3 * w bytes
        // apart.
        return static_cast<const uint8_t *>(data_) + static_cast<size_t>(y) * 3 * w_;
    }

    // Bilevel row y into `packed` ((w + 7) / 8 bytes): nonzero map values
    // and light RGB pixels are set.
    void bits(int32_t y, uint8_t *packed) {
        const size_t bytes = (w_ + 7) / 8;
        // The map and RGB cases below only OR bits in, so the row must start clear.
        std::memset(packed, 0, bytes);
        switch (from_) {
            case Bits:
                std::memcpy(packed, static_cast<const uint8_t *>(data_) + static_cast<size_t>(y) * bytes,
                            bytes);
                // Clears the pad bits after the last pixel. For width 10, bytes is 2 and 0xFF00 >>
                // 2 is 0x3FC0; its low byte 0xC0 keeps the two used bits of the second byte.
                if (w_ % 8) packed[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (w_ % 8));
                break;
            case Runs:
                // For run-length input data_ is a table of row pointers, not one block, so y picks
                // a pointer instead of an offset.
                imageDLM_runLengthDecodeBitMapRow(packed, static_cast<const uint16_t *const *>(data_)[y],
                                                  size_.x);
                break;
            case Map:
            case PackByteMap: {
                const uint8_t *m = mapRow(y);
                // The leftmost pixel is the top bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
                for (size_t x = 0; x < w_; ++x)
                    if (m[x]) packed[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            }
            case RGB: {
                const uint8_t *r = rgbRow(y), *g = r + w_, *b = g + w_;
                for (size_t x = 0; x < w_; ++x)
                    if (px::inkFromExactGrey(r[x], g[x], b[x]))
                        packed[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            }
        }
    }

private:
    From from_;
    const void *data_;
    size_t w_;
    ImageSize size_;
    HostPtr<uint8_t> scratch_;
};

// Covers the early returns; a normal end goes through closeWritten, which takes the stream out of
// the pointer first.
struct FileClose {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// Flushes and closes; IMGERR_WRITE when anything failed to reach the file.
int32_t closeWritten(FilePtr &f, ByteSink &sink) {
    bool ok = sink.finish();
    // fclose stands first in the expression so that it runs even when the sink has already failed.
    // The FilePtr is empty afterwards.
    ok = std::fclose(f.release()) == 0 && ok;
    return ok ? 0 : IMGERR_WRITE;
}

NewHeader bilevelHeader(uint16_t dataType, const ImageSize &s) {
    NewHeader n;
    n.words = 766;
    n.dataType = dataType;
    n.width = static_cast<uint32_t>(s.x);
    n.height = static_cast<uint32_t>(s.y);
    // Run-length files announce line headers and version 2, matching the records writeRecords puts
    // out; group 4 files have no line headers and use version 3.
    n.lineHeaders = dataType == kRunLength ? 1 : 0;
    n.version = dataType == kRunLength ? 2 : 3;
    return n;
}

// One row's runs (covering exactly the width) as line records of at most
// kRecordRuns runs, split at even runs. A record must start at a pixel that
// fits 16 bits; where a split would start beyond it the record goes on (up
// to the 65533 runs its length field allows).
constexpr size_t kMaxRuns = 65533;
// Four 16-bit header fields and two bytes per run. The length field counts the runs plus 2, so
// 65533 runs give 65535, the largest value it can hold.
constexpr size_t kRecordBytes = 8 + 2 * kMaxRuns;

// Walks the row with two cursors: `start` is the index of the record's first run and `first` the
// pixel where that run begins. `record` is a caller's buffer of kRecordBytes, reused for each
// record.
void writeRecords(ByteSink &sink, const uint16_t *runs, size_t n, int32_t line, uint8_t *record) {
    size_t start = 0;
    uint64_t first = 0;
    while (start < n) {
        size_t end = std::min(n, start + kRecordRuns);
        // `next` becomes the pixel after this record, which is where the following record would
        // start. It is 64 bits wide, so the sum is compared before anything is cut to 16 bits.
        uint64_t next = first;
        for (size_t i = start; i < end; ++i) next += runs[i];
        if (end < n && next > 65535) {
            end = std::min(n, start + kMaxRuns);
            // With runs left over, an odd count would make the next record start with a run of the
            // other colour. A full 65533 runs is therefore cut to 65532, while a record that ends
            // the row may keep an odd count.
            end -= (end - start) % 2 && end < n ? 1 : 0;
            next = first;
            for (size_t i = start; i < end; ++i) next += runs[i];
        }
        if (first > 65535) break;  // not representable: the rest of the row stays clear
        putLe16(record, kLineHeaderCode);
        // The length covers what follows the first two fields in 16-bit words: line number, start
        // pixel and the runs. A record of 4 runs stores 6 and takes 16 bytes in the file.
        putLe16(record + 2, static_cast<uint16_t>(end - start + 2));
        putLe16(record + 4, static_cast<uint16_t>(line));
        putLe16(record + 6, static_cast<uint16_t>(first));
        for (size_t i = start; i < end; ++i) putLe16(record + 8 + 2 * (i - start), runs[i]);
        sink.put(record, 8 + 2 * (end - start));
        start = end;
        first = next;
    }
}

int32_t writeRunLengthFile(const char *path, const ImageSize &s, SourceRows &src,
                           ImageStopFunc stop) {
    const size_t bytes = (static_cast<size_t>(s.x) + 7) / 8;
    const size_t maxRuns = IMAGE_RLE_MAXRUNS(static_cast<size_t>(s.x));
    // `runs` has room for the worst case of one row, and `norm` for two runs more, since
    // normalising writes into a separate buffer.
    HostPtr<uint8_t> packed = hostAlloc(bytes), runs = hostAlloc(2 * maxRuns),
                     norm = hostAlloc(2 * (maxRuns + 2)), record = hostAlloc(kRecordBytes);
    // Everything is allocated before the file is opened for writing, so running out of memory does
    // not truncate an existing file.
    if (!packed || !runs || !norm || !record || !src.init()) return IMGERR_NOMEMORY;
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    std::vector<uint8_t> head = buildHeader(bilevelHeader(kRunLength, s));
    sink.put(head.data(), head.size());
    auto *r = reinterpret_cast<uint16_t *>(runs.get());
    auto *m = reinterpret_cast<uint16_t *>(norm.get());
    for (int32_t y = 0; y < s.y; ++y) {
        if (stopRequested(stop, s.y, y)) {
            // The rows written so far are flushed and stay on disk. The stop code is returned
            // whatever the close reports.
            closeWritten(f, sink);
            return IMGERR_STOPPED;
        }
        src.bits(y, packed.get());
        // The row passes through three forms: packed bits, raw runs in r, then normalised runs in
        // m. writeRecords relies on the last form, because it adds up run lengths to find start
        // pixels.
        size_t n = px::encodeRuns(r, packed.get(), s.x);
        size_t k = px::normaliseRuns(m, r, nullptr, n, s.x);
        writeRecords(sink, m, k, y, record.get());
        // Checked after each row so that a full disk ends the loop early; the FilePtr closes the
        // stream.
        if (!sink.ok()) return IMGERR_WRITE;
    }
    return closeWritten(f, sink);
}

// Encodes the whole image in memory and opens the file only after the encoder has finished, so an
// encoding error leaves an existing file at `path` as it was.
int32_t writeGroup4File(const char *path, const ImageSize &s, SourceRows &src, ImageStopFunc stop) {
    const size_t bytes = (static_cast<size_t>(s.x) + 7) / 8;
    HostPtr<uint8_t> packed = hostAlloc(bytes);
    if (!packed || !src.init()) return IMGERR_NOMEMORY;
    g4::Encoder enc;
    if (int32_t e = enc.begin(s.x, s.y)) return e;
    bool stopped = false;
    for (int32_t y = 0; y < s.y; ++y) {
        if (stopRequested(stop, s.y, y)) {
            stopped = true;  // what was encoded is still written
            break;
        }
        src.bits(y, packed.get());
        if (int32_t e = enc.encodeRow(packed.get())) return e;
    }
    // Also called after a stop, so that the rows already encoded form a finished stream before
    // enc.data() is taken.
    if (int32_t e = enc.finish()) return e;
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    std::vector<uint8_t> head = buildHeader(bilevelHeader(kGroup4, s));
    sink.put(head.data(), head.size());
    sink.put(enc.data(), enc.size());
    int32_t w = closeWritten(f, sink);
    // A write error takes precedence over the stop code, as the file is then incomplete for
    // another reason.
    return w ? w : stopped ? IMGERR_STOPPED : 0;
}

// Data type 2 from rows of bytes made by `makeRow`.
template <typename MakeRow>
int32_t writeRaw8File(const char *path, const ImageSize &s, const NewHeader &n, MakeRow makeRow,
                      ImageStopFunc stop) {
    // One row buffer serves the whole image, so makeRow must fill all s.x bytes on each call;
    // bytes it skipped would repeat the previous row.
    HostPtr<uint8_t> row = hostAlloc(static_cast<size_t>(s.x));
    if (!row) return IMGERR_NOMEMORY;
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    // The header is built here, which is when the palette pointers in `n` are read. They must stay
    // valid until this point.
    std::vector<uint8_t> head = buildHeader(n);
    sink.put(head.data(), head.size());
    for (int32_t y = 0; y < s.y; ++y) {
        if (stopRequested(stop, s.y, y)) {
            closeWritten(f, sink);
            return IMGERR_STOPPED;
        }
        makeRow(y, row.get());
        sink.put(row.get(), static_cast<size_t>(s.x));
        if (!sink.ok()) return IMGERR_WRITE;
    }
    return closeWritten(f, sink);
}

// Leaves the colour table type at 0, which readPalette answers with the grey ramp. Callers that
// write palette indices set type 1 and the three tables themselves.
NewHeader raw8Header(const ImageSize &s) {
    NewHeader n;
    n.words = 766;
    n.dataType = kRaw8;
    n.width = static_cast<uint32_t>(s.x);
    n.height = static_cast<uint32_t>(s.y);
    n.version = 3;
    return n;
}

// The size casts to unsigned types and the (w + 7) / 8 row sizes in this file rely on both sides
// being positive.
bool validSize(const ImageSize *s) { return s && s->x > 0 && s->y > 0; }

}  // namespace

int32_t writeFromBitMap(const char *path, int32_t type, const ImageSize *size, const void *bits,
                        int32_t runLength, ImageStopFunc stopFunc) {
    if (!validSize(size) || !bits) return IMGERR_BADARG;
    // With runLength set, `bits` is a table of pointers to run rows; otherwise it is one block of
    // packed rows, each padded to a whole byte.
    SourceRows src(runLength ? SourceRows::Runs : SourceRows::Bits, bits, *size);
    if (type == IMAGETYPE_TARNRLE) return writeRunLengthFile(path, *size, src, stopFunc);
    if (type == IMAGETYPE_TARNCIT) return writeGroup4File(path, *size, src, stopFunc);
    return IMGERR_UNSUPPORTED;
}

int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc) {
    if (!validSize(size) || !map) return IMGERR_BADARG;
    SourceRows src(packByte ? SourceRows::PackByteMap : SourceRows::Map, map, *size);
    if (type == IMAGETYPE_TARNRLE || type == IMAGETYPE_TARNCIT) {
        // Bilevel output takes any nonzero index as a set pixel and does not look at the palette,
        // so red, green and blue may be null on this path. The row buffers are set up by the file
        // writers through init().
        if (mode != COLORMODE_MONO) return IMGERR_UNSUPPORTED;
        return type == IMAGETYPE_TARNRLE ? writeRunLengthFile(path, *size, src, stopFunc)
                                         : writeGroup4File(path, *size, src, stopFunc);
    }
    if (type != IMAGETYPE_TARNCOT) return IMGERR_UNSUPPORTED;
    if (mode != COLORMODE_256 && mode != COLORMODE_GREY) return IMGERR_BADARG;
    if (!red || !green || !blue) return IMGERR_BADARG;
    // The raw 8-bit writer takes a row callback and knows nothing of SourceRows, so the scratch
    // row has to be prepared here.
    if (!src.init()) return IMGERR_NOMEMORY;
    const int32_t n = std::clamp(count, 0, 256);
    const auto w = static_cast<size_t>(size->x);
    NewHeader head = raw8Header(*size);
    // Entries from n on stay 0, so an index beyond the palette becomes black in grey output
    // instead of reading past the table.
    uint8_t tone[256] = {};
    if (mode == COLORMODE_256) {
        head.colorTableType = 1;
        head.colorTableEntries = static_cast<uint32_t>(n);
        // The header borrows the caller's tables without copying them; they are used before this
        // call returns.
        head.red = red;
        head.green = green;
        head.blue = blue;
    } else {
        imageDLM_paletteToGreyScale(tone, nullptr, nullptr, red, green, blue, n);
    }
    return writeRaw8File(
        path, *size, head,
        [&](int32_t y, uint8_t *row) {
            const uint8_t *m = src.mapRow(y);
            if (mode == COLORMODE_256) {
                // Palette output stores the indices unchanged, since the same palette goes into
                // the header. Grey output replaces each index by its tone.
                std::memcpy(row, m, w);
            } else {
                for (size_t x = 0; x < w; ++x) row[x] = tone[m[x]];
            }
        },
        stopFunc);
}

int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    if (!validSize(size) || !rgb) return IMGERR_BADARG;
    SourceRows src(SourceRows::RGB, rgb, *size);
    if (type == IMAGETYPE_TARNRLE || type == IMAGETYPE_TARNCIT) {
        if (mode != COLORMODE_MONO) return IMGERR_UNSUPPORTED;
        // Thresholding to bilevel happens row by row in SourceRows::bits, so no palette or dither
        // session is needed here.
        return type == IMAGETYPE_TARNRLE ? writeRunLengthFile(path, *size, src, stopFunc)
                                         : writeGroup4File(path, *size, src, stopFunc);
    }
    if (type != IMAGETYPE_TARNCOT) return IMGERR_UNSUPPORTED;
    if (mode != COLORMODE_256 && mode != COLORMODE_GREY) return IMGERR_BADARG;
    const auto w = static_cast<size_t>(size->x);
    NewHeader head = raw8Header(*size);
    uint8_t pr[256] = {}, pg[256] = {}, pb[256] = {};
    std::optional<px::DitherSession> dither;  // set up only for palette output
    if (mode == COLORMODE_256) {
        int32_t count = 0;
        int32_t s = imageDLM_getOptimizedPalette(pr, pg, pb, &count, 256, rgb, size, stopFunc);
        // The palette search reports a stop as 1, which is translated into this module's stop
        // code; its other nonzero results are passed on unchanged.
        if (s == 1) return IMGERR_STOPPED;
        if (s) return s;
        // Built from the finished palette, so it must follow the search. The session is used by
        // the row callback below and therefore has to outlive writeRaw8File.
        dither.emplace(count, pr, pg, pb, static_cast<int32_t>(size->x));
        if ((s = dither->status()) != 0) return s;
        head.colorTableType = 1;
        head.colorTableEntries = static_cast<uint32_t>(count);
        // These point at local arrays, which works because writeRaw8File builds the header before
        // this function returns.
        head.red = pr;
        head.green = pg;
        head.blue = pb;
    }
    return writeRaw8File(
        path, *size, head,
        [&](int32_t y, uint8_t *row) {
            const uint8_t *r = src.rgbRow(y), *g = r + w, *b = g + w;
            if (mode == COLORMODE_256) {
                // One session serves all rows, from top to bottom, and writes palette indices. In
                // grey mode the optional is empty and must not be touched.
                dither->row(row, r, g, b, size->x);
            } else {
                for (size_t x = 0; x < w; ++x)
                    row[x] = px::greyRounded(r[x], g[x], b[x]);
            }
        },
        stopFunc);
}

}  // namespace rio::tarn

/*
 * Turns bilevel rows into group 4 code and back by letting libtiff work on files that exist only
 * in memory. For reading, a built header is laid in front of the caller's bytes, and each decoded
 * row is normalised and passed to a callback that stores it as bytes, bits or runs. For writing,
 * an encoder object collects libtiff's output in a growing buffer and finally locates the single
 * strip inside it. That object needs begin, then encodeRow for each row in order, then finish
 * before its stream can be read.
 */
#include "codecs/g4.h"

#include <cstring>
#include <limits>
#include <vector>

#include "codecs/tiff_binding.h"
#include "common/bytes.h"
#include "common/checked.h"
#include "common/raster.h"
#include "rasterio/pixel.h"

namespace rio::g4 {

namespace {

// ---- Reading: a one-strip TIFF made of a built header and the stream ----

constexpr size_t kIfdEntries = 11;
// 8 bytes of file header, 2 of entry count, 11 entries of 12 bytes and 4 for the next directory
// offset make 146. This is also the file position at which the strip starts, so the size and the
// strip offset cannot drift apart.
constexpr size_t kHeadLength = 8 + 2 + kIfdEntries * 12 + 4;

// The virtual file is head followed by body, with pos as the shared file position. The body is
// only pointed to, so the caller's stream must stay alive while the TIFF is open.
struct ReadView {
    uint8_t head[kHeadLength];
    const uint8_t *body;
    size_t bodyLength;
    uint64_t pos;
    uint64_t total() const { return kHeadLength + bodyLength; }
};

// Writes one 12-byte directory entry with a count of 1 and moves p to the next. A SHORT fills only
// the first two of the four value bytes, which is why all four are zeroed beforehand.
void putEntry(uint8_t *&p, uint16_t tag, uint16_t type, uint32_t value) {
    putLe16(p, tag);
    putLe16(p + 2, type);
    putLe32(p + 4, 1);
    std::memset(p + 8, 0, 4);
    if (type == TIFF_SHORT)
        putLe16(p + 8, static_cast<uint16_t>(value));
    else
        putLe32(p + 8, value);
    p += 12;
}

// v.bodyLength must be set before this runs, because it goes into the strip byte count. The number
// of putEntry calls has to match kIfdEntries, and the tags stay in ascending order as TIFF
// requires.
void buildHead(ReadView &v, uint32_t width, uint32_t rows, bool lsbFirst) {
    uint8_t *p = v.head;
    p[0] = p[1] = 'I';
    putLe16(p + 2, 42);
    putLe32(p + 4, 8);
    putLe16(p + 8, kIfdEntries);
    p += 10;
    putEntry(p, TIFFTAG_IMAGEWIDTH, TIFF_LONG, width);
    putEntry(p, TIFFTAG_IMAGELENGTH, TIFF_LONG, rows);
    putEntry(p, TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1);
    putEntry(p, TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_CCITTFAX4);
    putEntry(p, TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE);
    putEntry(p, TIFFTAG_FILLORDER, TIFF_SHORT, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    putEntry(p, TIFFTAG_STRIPOFFSETS, TIFF_LONG, kHeadLength);
    putEntry(p, TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1);
    // One strip holds all the rows, so the codec sees the stream as a single unbroken run of code.
    putEntry(p, TIFFTAG_ROWSPERSTRIP, TIFF_LONG, rows);
    // The cast loses nothing because both callers reject lengths that would not fit in 32 bits
    // together with the header.
    putEntry(p, TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, static_cast<uint32_t>(v.bodyLength));
    putEntry(p, TIFFTAG_PLANARCONFIG, TIFF_SHORT, PLANARCONFIG_CONTIG);
    putLe32(p, 0);  // no next directory
}

// Serves a read that may straddle the header and the stream. At position 140 a request for 10
// bytes takes 6 from head, then 4 from body starting at 140 + 6 - 146 = 0.
tmsize_t viewRead(thandle_t h, void *buf, tmsize_t n) {
    auto *v = static_cast<ReadView *>(h);
    if (n <= 0 || v->pos >= v->total()) return 0;
    size_t want = static_cast<size_t>(n);
    uint64_t left = v->total() - v->pos;
    // Clipping to what is left gives a short count at the end of the file, and a position at or
    // past the end reads 0 bytes.
    if (want > left) want = static_cast<size_t>(left);
    auto *out = static_cast<uint8_t *>(buf);
    size_t done = 0;
    if (v->pos < kHeadLength) {
        size_t k = std::min(want, static_cast<size_t>(kHeadLength - v->pos));
        std::memcpy(out, v->head + v->pos, k);
        done = k;
    }
    if (done < want) {
        size_t from = static_cast<size_t>(v->pos + done - kHeadLength);
        std::memcpy(out + done, v->body + from, want - done);
        done = want;
    }
    v->pos += done;
    return static_cast<tmsize_t>(done);
}

tmsize_t noWrite(thandle_t, void *, tmsize_t) { return 0; }

// off is unsigned, so a backward step arrives as a wrapped value and the 64-bit addition wraps it
// back: position 100 plus an offset of -4 gives 96. Positions past the end are accepted; reads
// there return 0, and sinkWrite fills the gap.
toff_t seekTo(uint64_t &pos, uint64_t size, toff_t off, int whence) {
    uint64_t base = whence == SEEK_CUR ? pos : whence == SEEK_END ? size : 0;
    pos = base + off;
    return pos;
}

toff_t viewSeek(thandle_t h, toff_t off, int whence) {
    auto *v = static_cast<ReadView *>(h);
    return seekTo(v->pos, v->total(), off, whence);
}
int viewClose(thandle_t) { return 0; }
toff_t viewSize(thandle_t h) { return static_cast<ReadView *>(h)->total(); }

// The inversion must come before the mask, since it turns the pad bits to 1 and the mask clears
// them again. For width 10 the mask is 0xFF00 >> 2 = 0x3FC0, whose low byte 0xC0 keeps the two
// real pixels of the last byte.
void finishRow(uint8_t *row, size_t bytes, int32_t width, bool invert) {
    if (invert)
        for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (width % 8) row[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}

// ---- Kinds of output -----------------------------------------------------

struct PlainOut {
    // Row r begins at base + r * stride; the memory belongs to the caller.
    uint8_t *base;
    size_t stride;
    int32_t width;
};

int32_t toByteMap(void *ctx, int32_t row, const uint8_t *packed) {
    auto *o = static_cast<PlainOut *>(ctx);
    imageDLM_unpackBuffer(o->base + static_cast<size_t>(row) * o->stride, packed, 1, o->width);
    return 0;
}

// Copies only the bytes that hold pixels, so any stride padding after them keeps its old content.
int32_t toBitMap(void *ctx, int32_t row, const uint8_t *packed) {
    auto *o = static_cast<PlainOut *>(ctx);
    std::memcpy(o->base + static_cast<size_t>(row) * o->stride, packed,
                (static_cast<size_t>(o->width) + 7) / 8);
    return 0;
}

// runs is scratch space reused for every row and must be sized for the worst case of the width
// before the first row arrives. rows keeps the exact-size copies until they are released to the
// caller.
struct RunsOut {
    RowArray rows;
    std::vector<uint16_t> runs;
    int32_t width;
};

// The encoded length is known only after encoding, so the row goes to the scratch buffer first and
// is then copied into an allocation of exactly that many bytes.
int32_t storeRuns(RunsOut &o, int32_t row, const uint8_t *packed) {
    int32_t length = 0;
    imageDLM_runLengthEncodeBitMapRow(o.runs.data(), &length, packed, o.width);
    uint8_t *r = o.rows.allocRow(row, static_cast<size_t>(length));
    if (!r) return IMGERR_NOMEMORY;
    std::memcpy(r, o.runs.data(), static_cast<size_t>(length));
    return 0;
}

int32_t toRuns(void *ctx, int32_t row, const uint8_t *packed) {
    return storeRuns(*static_cast<RunsOut *>(ctx), row, packed);
}

}  // namespace

int32_t decodeRows(const uint8_t *stream, size_t length, int32_t width, int32_t rows,
                   bool lsbFirst, bool minIsBlack, RowSink sink, void *ctx,
                   ImageStopFunc stopFunc) {
    if (width <= 0 || rows <= 0) return IMGERR_BADARG;
    // Offset and byte count are 32-bit fields in the built directory, so header and stream
    // together must stay within that range.
    if (length > std::numeric_limits<uint32_t>::max() - kHeadLength) return IMGERR_NOMEMORY;
    size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> row;
    try {
        row.resize(bytes);
    } catch (const std::bad_alloc &) {
        return IMGERR_NOMEMORY;
    }
    // An empty stream still asks the stop function once, as for row 0, so a pending stop takes
    // precedence over the bad header.
    if (length == 0) return stopRequested(stopFunc, rows, 0) ? IMGERR_STOPPED : IMGERR_BADHEADER;

    // view and messages are declared before tif and so outlive it; libtiff may still call the
    // client procedures while it closes.
    ReadView view{};
    view.body = stream;
    view.bodyLength = length;
    buildHead(view, static_cast<uint32_t>(width), static_cast<uint32_t>(rows), lsbFirst);
    // libtiff's codec reports a row cut short by the end of the data, or a bad
    // code word, only as a message (the row still reads as decoded), so any
    // message while a row is decoded makes that row a failure.
    tiff::MessageCount messages;
    tiff::TiffPtr tif = tiff::openClient("group 4 stream", "rm", &view, viewRead, noWrite,
                                         viewSeek, viewClose, viewSize, &messages);
    if (!tif) return IMGERR_BADHEADER;
    // TIFFReadScanline writes a whole scan line into row, so its idea of the size must equal the
    // buffer's.
    if (TIFFScanlineSize64(tif.get()) != static_cast<uint64_t>(bytes)) return IMGERR_BADHEADER;
    for (int32_t r = 0; r < rows; ++r) {
        if (stopRequested(stopFunc, rows, r)) return IMGERR_STOPPED;
        // The buffer is reused, so clearing it keeps pixels of the previous row from showing
        // through where the codec writes nothing.
        std::memset(row.data(), 0, bytes);
        // Restarting the count for each row also discards messages raised while the file was
        // opened.
        messages.n = 0;
        if (TIFFReadScanline(tif.get(), row.data(), static_cast<uint32_t>(r), 0) < 0 || messages.n)
            return IMGERR_BADHEADER;
        // The header declares 0 as white, so the codec delivers 1 bits for black; inverting gives
        // the opposite polarity.
        finishRow(row.data(), bytes, width, minIsBlack);
        if (int32_t s = sink(ctx, r, row.data())) return s;
    }
    return 0;
}

// Uses the same virtual file as decodeRows but throws the pixels away. A stream that cannot be
// opened counts as 0 rows with status 0, so only a size or memory problem is reported as an error.
int32_t countRows(const uint8_t *stream, size_t length, int32_t width, int32_t maxRows,
                  bool lsbFirst, int32_t *rowsOut) {
    *rowsOut = 0;
    if (width <= 0 || maxRows <= 0 || length == 0) return 0;
    if (length > std::numeric_limits<uint32_t>::max() - kHeadLength) return IMGERR_NOMEMORY;
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    HostPtr<uint8_t> row = hostAlloc(bytes);
    if (!row) return IMGERR_NOMEMORY;
    ReadView view{};
    view.body = stream;
    view.bodyLength = length;
    // The true height is unknown, so the header announces maxRows, which lets the loop ask for
    // rows up to that limit.
    buildHead(view, static_cast<uint32_t>(width), static_cast<uint32_t>(maxRows), lsbFirst);
    tiff::MessageCount messages;
    messages.quiet = true;
    tiff::TiffPtr tif = tiff::openClient("group 4 stream", "rm", &view, viewRead, noWrite,
                                         viewSeek, viewClose, viewSize, &messages);
    if (!tif || TIFFScanlineSize64(tif.get()) != static_cast<uint64_t>(bytes)) return 0;
    int32_t r = 0;
    // Leaves r at the first row that fails: if rows 0 to 2 decode and row 3 does not, the result
    // is 3.
    for (; r < maxRows; ++r) {
        messages.n = 0;
        if (TIFFReadScanline(tif.get(), row.get(), static_cast<uint32_t>(r), 0) < 0 || messages.n) break;
    }
    *rowsOut = r;
    return 0;
}

int32_t decodeMemory(void *output, size_t stride, const uint8_t *stream, size_t length,
                     int32_t width, int32_t rows, bool lsbFirst, bool minIsBlack, Kind kind,
                     ImageStopFunc stopFunc) {
    if (!output || width <= 0 || rows <= 0) return IMGERR_BADARG;
    // The two plain kinds write straight into the caller's memory, so rows finished before an
    // error or a stop are already in place.
    if (kind != Kind::RunLength) {
        PlainOut o{static_cast<uint8_t *>(output), stride, width};
        return decodeRows(stream, length, width, rows, lsbFirst, minIsBlack,
                          kind == Kind::ByteMap ? toByteMap : toBitMap, &o, stopFunc);
    }
    // For runs, output is the address of the caller's row array pointer and stride is not used. It
    // is nulled first, so an early return leaves no stale pointer behind.
    auto **result = static_cast<uint8_t ***>(output);
    *result = nullptr;
    RunsOut o;
    o.width = width;
    try {
        o.runs.resize(IMAGE_RLE_MAXRUNS(static_cast<size_t>(width)));
    } catch (const std::bad_alloc &) {
        return IMGERR_NOMEMORY;
    }
    if (!o.rows.create(rows)) return IMGERR_NOMEMORY;
    int32_t status = decodeRows(stream, length, width, rows, lsbFirst, minIsBlack, toRuns, &o,
                                stopFunc);
    // A bad row or a stop still yields an array, while any other failure leaves the result null.
    if (status != 0 && status != IMGERR_BADHEADER && status != IMGERR_STOPPED) return status;
    if (status != 0) {
        // Rows never reached become blank rows, so that every entry is valid.
        std::vector<uint8_t> blank((static_cast<size_t>(width) + 7) / 8, 0);
        // A null entry marks a row the decoder never stored. Only those are filled, so rows
        // decoded earlier keep their content.
        for (int32_t r = 0; r < rows; ++r)
            if (!o.rows.row(r) && storeRuns(o, r, blank.data()) != 0) return IMGERR_NOMEMORY;
    }
    *result = o.rows.release();
    return status;
}

int32_t decode(void *output, size_t stride, FILE *stream, uint64_t offset, uint64_t byteCount,
               int32_t width, int32_t rows, bool lsbFirst, bool minIsBlack, Kind kind,
               ImageStopFunc stopFunc) {
    // Done ahead of the argument check so that every later error return leaves the caller with a
    // null array.
    if (kind == Kind::RunLength && output) *static_cast<uint8_t ***>(output) = nullptr;
    if (!stream || !output || width <= 0 || rows <= 0) return IMGERR_BADARG;
    // Both values are narrowed below, to size_t and off_t, so anything that would not survive the
    // conversion is refused here.
    if (byteCount > std::numeric_limits<size_t>::max() ||
        offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return IMGERR_READ;
    HostPtr<uint8_t> raw = hostAlloc(static_cast<size_t>(byteCount));
    if (!raw) return IMGERR_NOMEMORY;
    if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        ftello(stream) != static_cast<off_t>(offset))
        return IMGERR_READ;
    if (std::fread(raw.get(), 1, static_cast<size_t>(byteCount), stream) != byteCount)
        return IMGERR_READ;
    return decodeMemory(output, stride, raw.get(), static_cast<size_t>(byteCount), width, rows,
                        lsbFirst, minIsBlack, kind, stopFunc);
}

// ---- Encoding --------------------------------------------------------------

struct Encoder::Sink {
    // size is the end of the furthest byte written, cap is what is allocated, and pos may lie
    // beyond size after a seek.
    uint8_t *data = nullptr;
    size_t size = 0, cap = 0;
    uint64_t pos = 0;
    // Once set it stays set. TIFFClose returns nothing, so this is how finish learns that a write
    // during closing went wrong.
    bool failed = false;
};

namespace {

tmsize_t sinkWrite(thandle_t h, void *buf, tmsize_t n) {
    auto *s = static_cast<Encoder::Sink *>(h);
    if (n < 0) return -1;
    size_t end;
    if (s->pos > std::numeric_limits<size_t>::max() ||
        !addSize(static_cast<size_t>(s->pos), static_cast<size_t>(n), &end)) {
        s->failed = true;
        return -1;
    }
    if (end > s->cap) {
        // Capacity starts at 64 KiB and doubles until the write fits: an end of 150000 goes from
        // 65536 through 131072 to 262144.
        size_t cap = s->cap ? s->cap : 64 * 1024;
        while (cap < end) {
            if (!mulSize(cap, 2, &cap)) {
                s->failed = true;
                return -1;
            }
        }
        // s->data is replaced only after success, so on failure it still holds the earlier pointer
        // for release to free.
        auto *p = static_cast<uint8_t *>(dlmSystem_kelRealloc(s->data, cap));
        if (!p) {
            s->failed = true;
            return -1;
        }
        s->data = p;
        s->cap = cap;
    }
    // A seek past the end leaves a hole between size and pos, which is zeroed so that no
    // uninitialised memory gets into the file.
    if (s->pos > s->size) std::memset(s->data + s->size, 0, static_cast<size_t>(s->pos) - s->size);
    std::memcpy(s->data + s->pos, buf, static_cast<size_t>(n));
    s->pos = end;
    // libtiff goes back to patch earlier bytes, so a write that ends below size must not shorten
    // the file.
    if (end > s->size) s->size = end;
    return n;
}

tmsize_t sinkRead(thandle_t h, void *buf, tmsize_t n) {
    auto *s = static_cast<Encoder::Sink *>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    size_t k = std::min(static_cast<size_t>(n), static_cast<size_t>(s->size - s->pos));
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<tmsize_t>(k);
}

toff_t sinkSeek(thandle_t h, toff_t off, int whence) {
    auto *s = static_cast<Encoder::Sink *>(h);
    return seekTo(s->pos, s->size, off, whence);
}
int sinkClose(thandle_t) { return 0; }
toff_t sinkSize(thandle_t h) { return static_cast<Encoder::Sink *>(h)->size; }

}  // namespace

Encoder::~Encoder() { release(); }

// The TIFF has to be closed before the sink is freed, because closing writes through the sink
// callbacks. Every pointer is reset, so calling this again does nothing.
void Encoder::release() {
    if (tif_) TIFFClose(static_cast<TIFF *>(tif_));
    tif_ = nullptr;
    if (sink_) {
        dlmSystem_kelFree(sink_->data);
        delete sink_;
    }
    sink_ = nullptr;
    data_ = nullptr;
    streamOffset_ = streamLength_ = 0;
}

int32_t Encoder::begin(int32_t width, int32_t rows) {
    // Drops any earlier stream, so a pointer obtained from data() before this call is no longer
    // valid.
    release();
    failed_ = false;
    row_ = 0;
    if (width <= 0 || rows <= 0) return IMGERR_BADARG;
    width_ = width;
    rows_ = rows;
    sink_ = new (std::nothrow) Sink;
    if (!sink_) return IMGERR_NOMEMORY;
    tiff::TiffPtr t = tiff::openClient("group 4 stream", "wl", sink_, sinkRead, sinkWrite,
                                       sinkSeek, sinkClose, sinkSize);
    if (!t) return IMGERR_NOMEMORY;
    TIFF *tif = t.get();
    // Setting rows per strip to the full height gives a single strip, which is why finish looks
    // only at index 0. If a field is refused, t closes the file while sink_ still exists; the sink
    // itself is freed by the next release.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows)) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1)) &&
              TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(FILLORDER_LSB2MSB)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE)) &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    if (!ok) return IMGERR_NOMEMORY;
    // From here on release or finish has to close the file.
    tif_ = t.release();
    return 0;
}

int32_t Encoder::encodeRow(const uint8_t *packed) {
    // row_ is the index of the next row, so rows go in strictly in order, and after one failure
    // all further rows are refused.
    if (!tif_ || failed_ || row_ >= rows_) return IMGERR_BADARG;
    // libtiff's scan-line writer takes a non-const buffer but only reads it.
    if (TIFFWriteScanline(static_cast<TIFF *>(tif_), const_cast<uint8_t *>(packed),
                          static_cast<uint32_t>(row_), 0) != 1) {
        failed_ = true;
        return IMGERR_NOMEMORY;
    }
    ++row_;
    return 0;
}

int32_t Encoder::finish() {
    if (!tif_) return IMGERR_BADARG;
    auto *tif = static_cast<TIFF *>(tif_);
    // Flushing pushes out the codec's buffered data, so the strip's offset and length are final
    // when they are read below.
    if (failed_ || TIFFFlushData(tif) != 1) {
        release();
        return IMGERR_NOMEMORY;
    }
    // These arrays belong to libtiff and vanish with TIFFClose, so the values are copied out
    // first. With no rows written both stay 0 and the stream is empty.
    uint64_t *offsets = nullptr, *counts = nullptr;
    uint64_t offset = 0, length = 0;
    if (row_ > 0 && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && offsets &&
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        offset = offsets[0];
        length = counts[0];
    }
    // Closing writes the directory into the sink; the strip stays where it is.
    TIFFClose(tif);
    tif_ = nullptr;
    if (sink_->failed || offset + length > sink_->size) {
        release();
        return IMGERR_NOMEMORY;
    }
    // Taken only after closing, because writing the directory can enlarge the sink and move its
    // buffer.
    data_ = sink_->data;
    streamOffset_ = static_cast<size_t>(offset);
    streamLength_ = static_cast<size_t>(length);
    return 0;
}

}  // namespace rio::g4

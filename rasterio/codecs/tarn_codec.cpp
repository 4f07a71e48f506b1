/*
 * Reads Tarn rasters into byte maps, bit maps or RGB rows, and writes packed RGB rows. The entries
 * open the file through openTarn and choose a reader by data type. Untiled map and bit map data
 * pass row by row through Output, which stores them in the form the caller asked for; tiled data
 * are first assembled into one whole image by readTiles. RGB rows go through RgbRowReader, which
 * keeps its place between calls. These parts share one FILE and move its position, so each reader
 * seeks before its first read.
 */
#include "codecs/tarn_codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/g4.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "rasterio/pixel.h"

namespace rio::tarn {

namespace {

// ---- Input -----------------------------------------------------------------

// Sequential reads: the shared byte source over the file with a refill
// buffer (prefix 0, so that every read past the header comes from it).
using FileReader = ByteSource;


// One pack-byte row of exactly `count` bytes; the unit that passes the end
// is clipped and its surplus skipped. False when the data end first.
bool unpackStream(FileReader &in, uint8_t *out, size_t count) {
    // A positive control byte is followed by that many literal bytes, a negative one by a single
    // byte to repeat, and 0 is passed over. 0xFD is -3, so FD 07 gives three bytes of 07, and -128
    // gives a run of 128. Nothing carries over to the next row, which starts at a fresh control
    // byte.
    size_t done = 0;
    while (done < count) {
        int c = in.next();
        if (c < 0) return false;
        auto control = static_cast<int8_t>(c);
        if (control > 0) {
            size_t n = static_cast<size_t>(control);
            size_t k = std::min(n, count - done);
            if (!in.getBytes(out + done, k) || !in.skip(n - k)) return false;
            done += k;
        } else if (control < 0) {
            int v = in.next();
            if (v < 0) return false;
            size_t k = std::min(static_cast<size_t>(-static_cast<int>(control)), count - done);
            std::memset(out + done, v, k);
            done += k;
        }
    }
    return true;
}

struct FileClose {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// Leaves the position at the end of the file. A failure gives 0, which readGroup4 treats as having
// no data.
uint64_t fileLength(FILE *f) {
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    off_t n = ftello(f);
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

// Opens a Tarn file and reads its header: IMGERR_OPEN, IMGERR_UNSUPPORTED
// for a file that is not a Tarn raster (short or wrong type code).
int32_t openTarn(const char *path, FilePtr &f, Header &h, uint64_t &length) {
    if (!path) return IMGERR_OPEN;
    f.reset(std::fopen(path, "rb"));
    if (!f) return IMGERR_OPEN;
    ByteSource src(f.get(), 1536);
    int32_t s = readCodecHeader(src, h);
    if (s == IMGERR_NOTTARN) return IMGERR_UNSUPPORTED;
    if (s) return s;
    length = fileLength(f.get());
    return 0;
}

// Sets n bits from bit `from`, the top bit of a byte being the leftmost, and leaves the others
// alone. Single bits lead up to a byte boundary, whole bytes are filled at once and single bits
// finish. From 5 with n = 14, bits 5 to 7 are set, then byte 1, then bits 16 to 18.
void setBits(uint8_t *row, size_t from, size_t n) {
    size_t to = from + n;
    while (from < to && from % 8) {
        row[from / 8] |= static_cast<uint8_t>(0x80 >> (from % 8));
        ++from;
    }
    if (to - from >= 8) {
        std::memset(row + from / 8, 0xFF, (to - from) / 8);
        from += (to - from) / 8 * 8;
    }
    for (; from < to; ++from) row[from / 8] |= static_cast<uint8_t>(0x80 >> (from % 8));
}

// ---- Output ----------------------------------------------------------------

// The result of a reader in any of the four forms; rows arrive in order.
class Output {
public:
    // Map (a byte per pixel) and Bits (packed bits) are one raster each; PackByte and Runs are
    // arrays of separately allocated encoded rows.
    enum Kind { Map, PackByte, Bits, Runs };

    // Must succeed before a row is put. It allocates just the buffers its form uses, so the other
    // pointers stay null.
    int32_t create(Kind kind, ImageSize size) {
        kind_ = kind;
        size_ = size;
        width_ = static_cast<size_t>(size.x);
        switch (kind) {
            case Map:
                whole_ = allocRaster(size, IMAGEFMT_BYTEMAP, true);
                if (!whole_) return IMGERR_NOMEMORY;
                break;
            case Bits:
                whole_ = allocRaster(size, IMAGEFMT_BITMAP, true);
                if (!whole_) return IMGERR_NOMEMORY;
                break;
            case PackByte: {
                size_t twice;
                // Twice the width is enough even if each pixel needed a control byte of its own.
                if (!mulSize(width_, 2, &twice) || !rows_.create(size.y)) return IMGERR_NOMEMORY;
                scratch_ = hostAlloc(width_);
                encoded_ = hostAlloc(twice);
                if (!scratch_ || !encoded_) return IMGERR_NOMEMORY;
                break;
            }
            case Runs: {
                size_t bytes;
                // Runs are 16-bit values, hence two bytes for each of the most runs a row can
                // need.
                if (!mulSize(IMAGE_RLE_MAXRUNS(width_), 2, &bytes) || !rows_.create(size.y))
                    return IMGERR_NOMEMORY;
                encoded_ = hostAlloc(bytes);
                if (!encoded_) return IMGERR_NOMEMORY;
                break;
            }
        }
        return 0;
    }

    // A packed bilevel row (pad bits clear).
    int32_t putBits(int32_t y, const uint8_t *packed) {
        switch (kind_) {
            case Map:
                imageDLM_unpackBuffer(whole_.get() + static_cast<size_t>(y) * width_, packed, 1, size_.x);
                return 0;
            case PackByte:
                imageDLM_unpackBuffer(scratch_.get(), packed, 1, size_.x);
                // scratch_ holds the unpacked row here, so `packed` must not point into it.
                return putBytes(y, scratch_.get());
            case Bits:
                std::memcpy(whole_.get() + static_cast<size_t>(y) * ((width_ + 7) / 8), packed,
                            (width_ + 7) / 8);
                return 0;
            case Runs: {
                int32_t length = 0;
                auto *runs = reinterpret_cast<uint16_t *>(encoded_.get());
                imageDLM_runLengthEncodeBitMapRow(runs, &length, packed, size_.x);
                // The encoder's length is used as the byte count of the stored row.
                return store(y, encoded_.get(), static_cast<size_t>(length));
            }
        }
        return IMGERR_BADARG;
    }

    // A row of bytes (map forms only).
    int32_t putBytes(int32_t y, const uint8_t *bytes) {
        if (kind_ == Map) {
            std::memcpy(whole_.get() + static_cast<size_t>(y) * width_, bytes, width_);
            return 0;
        }
        // Bytes are not reduced to single bits, so the bilevel forms refuse them.
        if (kind_ != PackByte) return IMGERR_UNSUPPORTED;
        int32_t length = 0;
        imageDLM_packByteBuffer(encoded_.get(), &length, bytes, size_.x);
        return store(y, encoded_.get(), static_cast<size_t>(length));
    }

    // Where a map row can be written in place (Map), else the scratch row.
    uint8_t *rowBuffer(int32_t y) {
        // For Map and PackByte only, as the bilevel forms have no scratch row. PackByte hands out
        // the same buffer each time, so commitRow has to follow before the next row is filled.
        return kind_ == Map ? whole_.get() + static_cast<size_t>(y) * width_ : scratch_.get();
    }
    int32_t commitRow(int32_t y) { return kind_ == Map ? 0 : putBytes(y, scratch_.get()); }

    // Ownership passes to the caller, who must know the form: the pointer is a raster for Map and
    // Bits, and a row array for the other two.
    void *release() {
        return kind_ == Map || kind_ == Bits ? static_cast<void *>(whole_.release())
                                             : static_cast<void *>(rows_.release());
    }

private:
    // The encoded size is known only after encoding, so the row is built in encoded_ and copied
    // into an allocation of that size, which frees encoded_ for the next row.
    int32_t store(int32_t y, const uint8_t *data, size_t n) {
        uint8_t *r = rows_.allocRow(y, n);
        if (!r) return IMGERR_NOMEMORY;
        std::memcpy(r, data, n);
        return 0;
    }

    Kind kind_ = Map;
    ImageSize size_{};
    size_t width_ = 0;
    HostPtr<uint8_t> whole_, scratch_, encoded_;
    RowArray rows_;
};

// ---- Data type readers ---------------------------------------------------------

int32_t readRaw8(FileReader &in, const Header &h, Output &out, ImageStopFunc stop) {
    const auto L = static_cast<int32_t>(h.height);
    // Rows follow one another from the data start without padding, so one seek is enough.
    if (!in.seek(h.dataStart)) return IMGERR_READ;
    for (int32_t y = 0; y < L; ++y) {
        if (stopRequested(stop, L, y)) return IMGERR_STOPPED;
        if (!in.getBytes(out.rowBuffer(y), h.width)) return IMGERR_READ;
        if (int32_t s = out.commitRow(y)) return s;
    }
    return 0;
}

int32_t readPacked8(FileReader &in, const Header &h, Output &out, ImageStopFunc stop) {
    const auto L = static_cast<int32_t>(h.height);
    if (!in.seek(h.dataStart)) return IMGERR_READ;
    for (int32_t y = 0; y < L; ++y) {
        if (stopRequested(stop, L, y)) return IMGERR_STOPPED;
        if (!unpackStream(in, out.rowBuffer(y), h.width)) return IMGERR_READ;
        if (int32_t s = out.commitRow(y)) return s;
    }
    return 0;
}

// `words` counts the 16-bit words after itself: line, first and then the runs.
struct Record {
    uint16_t words = 0, line = 0, first = 0;
};

// Takes the 8 bytes before a record's runs and leaves the input at the first run. The first two
// bytes are not used.
bool readRecordHeader(FileReader &in, Record &r) {
    uint8_t b[8];
    if (!in.getBytes(b, sizeof b)) return false;
    r.words = le16(b + 2);
    r.line = le16(b + 4);
    r.first = le16(b + 6);
    return true;
}

// Reads a record's runs and sets its on runs in `row`, from its first pixel,
// each run clipped at the row's end.
int32_t applyRecord(FileReader &in, const Record &r, uint64_t maxRuns, uint8_t *row, uint32_t P,
                    uint8_t *runBuf) {
    if (r.words < 2) return IMGERR_BADHEADER;
    // Line and first take two of the counted words, so words = 5 leaves 3 runs, or 6 bytes.
    size_t n = r.words - 2u;
    if (n > maxRuns) return IMGERR_BADHEADER;
    // The runs are read in full before they are applied, so the input stands at the next record
    // even when the loop below stops early at the row's end.
    if (!in.getBytes(runBuf, 2 * n)) return IMGERR_READ;
    uint64_t x = r.first;
    // Runs alternate, beginning with off pixels: first = 10 with runs 4, 3, 2 sets pixels 14 to
    // 16.
    bool on = false;
    for (size_t i = 0; i < n && x < P; ++i, on = !on) {
        uint64_t k = std::min<uint64_t>(le16(runBuf + 2 * i), P - x);
        if (on) setBits(row, static_cast<size_t>(x), static_cast<size_t>(k));
        x += k;
    }
    return 0;
}

// Data type 9. A row is one record, continued by records of the same line
// number whose first pixel is not 0 (rows written in several records).
int32_t readRunLength(FileReader &in, const Header &h, Output &out, ImageStopFunc stop) {
    const auto L = static_cast<int32_t>(h.height);
    const uint32_t P = h.width;
    // A record may hold as many runs as one row of P pixels can need; its
    // word count allows up to 65,533.
    const uint64_t maxRuns = IMAGE_RLE_MAXRUNS(P);
    const size_t bytes = (static_cast<size_t>(P) + 7) / 8;
    HostPtr<uint8_t> row = hostAlloc(bytes), runBuf = hostAlloc(65535 * 2);
    if (!row || !runBuf) return IMGERR_NOMEMORY;
    if (!in.seek(h.dataStart)) return IMGERR_READ;
    Record rec;
    // True when `rec` already holds the header of the coming row, read while looking for the end
    // of the row before. The runs of that record are then still in the input.
    bool pending = false;
    for (int32_t y = 0; y < L; ++y) {
        if (stopRequested(stop, L, y)) return IMGERR_STOPPED;
        std::memset(row.get(), 0, bytes);
        // Rows are placed by their order in the file. The line number serves only to tell a
        // continuation from a new row.
        if (!pending && !readRecordHeader(in, rec)) return IMGERR_READ;
        pending = false;
        if (int32_t s = applyRecord(in, rec, maxRuns, row.get(), P, runBuf.get())) return s;
        while (!in.atEnd()) {
            Record next;
            if (!readRecordHeader(in, next)) {
                if (y == L - 1) break;  // trailing bytes after the last row
                return IMGERR_READ;
            }
            if (next.first == 0 || next.line != rec.line) {
                rec = next;
                pending = true;
                break;
            }
            if (int32_t s = applyRecord(in, next, maxRuns, row.get(), P, runBuf.get())) return s;
        }
        if (int32_t s = out.putBits(y, row.get())) return s;
    }
    return 0;
}

struct G4Sink {
    Output *out;
};

// Adapts Output to the decoder's row callback and passes the result of putBits back to it.
int32_t g4ToOutput(void *ctx, int32_t row, const uint8_t *packed) {
    return static_cast<G4Sink *>(ctx)->out->putBits(row, packed);
}

// Data type 24: the stream runs from the data start to the end of the file.
int32_t readGroup4(FILE *f, const Header &h, uint64_t fileSize, Output &out, ImageStopFunc stop) {
    // The decoder works on memory, so the whole stream is loaded first. This test also keeps the
    // subtraction below from wrapping.
    if (fileSize <= h.dataStart) return IMGERR_READ;
    uint64_t n = fileSize - h.dataStart;
    if (n > SIZE_MAX / 2) return IMGERR_NOMEMORY;
    HostPtr<uint8_t> stream = hostAlloc(static_cast<size_t>(n));
    if (!stream) return IMGERR_NOMEMORY;
    if (fseeko(f, static_cast<off_t>(h.dataStart), SEEK_SET) != 0 ||
        std::fread(stream.get(), 1, static_cast<size_t>(n), f) != n)
        return IMGERR_READ;
    G4Sink sink{&out};
    return g4::decodeRows(stream.get(), static_cast<size_t>(n), static_cast<int32_t>(h.width),
                          static_cast<int32_t>(h.height), true, false, g4ToOutput, &sink, stop);
}

// ---- Tiles -------------------------------------------------------------------

struct TiledImage {
    uint16_t tileType;
    ImageSize size;
    HostPtr<uint8_t> data;  // byte map, bit map or RGB rows
};

// Context for mergeTileRow: the tile's top left pixel in the whole image, its width after
// clipping, and the bytes per image row.
struct TileBits {
    uint8_t *bits;  // whole-image bit map, or byte map when `bytes`
    bool bytes;
    size_t stride;
    uint32_t x0, y0, width;
};

// Places a decoded tile row at its bit (or byte) offset in the whole image.
int32_t mergeTileRow(void *ctx, int32_t row, const uint8_t *packed) {
    auto *t = static_cast<TileBits *>(ctx);
    uint8_t *dst = t->bits + (static_cast<size_t>(t->y0) + static_cast<size_t>(row)) * t->stride;
    if (t->bytes) {
        imageDLM_unpackBuffer(dst + t->x0, packed, 1, static_cast<int32_t>(t->width));
        return 0;
    }
    // A tile may start inside a byte, so bits are moved one at a time: with x0 = 20, tile pixel 3
    // is image pixel 23, the mask 0x01 of byte 2. Only set bits are written, and the others keep
    // what the raster held.
    for (uint32_t i = 0; i < t->width; ++i)
        if (packed[i / 8] & (0x80 >> (i % 8))) {
            size_t x = static_cast<size_t>(t->x0) + i;
            dst[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    return 0;
}

// Decodes every tile with data into one image: a byte map (tile types 2
// and 24 with `asBits` false), a bit map (24 with `asBits`), RGB rows (27, 28).
int32_t readTiles(FILE *f, const Header &h, uint64_t fileSize, bool asBits, TiledImage &img,
                  ImageStopFunc stop) {
    // Walks the directory row by row, loads each tile into memory and copies its rows to their
    // place in the image. A stop or failure returns at once, and the partial image is released
    // with `img`.
    ByteSource src(f, 0);
    TileDirectory dir;
    if (int32_t s = readTileDirectory(src, h, fileSize, dir)) return s;
    const uint16_t type = dir.dataType;
    const bool rgb = type == kRgbPacked || type == kRgbRaw;
    if (type != kRaw8 && type != kGroup4 && !rgb) return IMGERR_UNSUPPORTED;
    if (asBits && type != kGroup4) return IMGERR_UNSUPPORTED;
    img.tileType = type;
    img.size = {static_cast<int32_t>(h.width), static_cast<int32_t>(h.height)};
    img.data = allocRaster(img.size, rgb ? IMAGEFMT_RGBROWS : asBits ? IMAGEFMT_BITMAP : IMAGEFMT_BYTEMAP,
                           true);
    if (!img.data) return IMGERR_NOMEMORY;
    const size_t P = h.width;
    const size_t stride = rgb ? 3 * P : asBits ? (P + 7) / 8 : P;
    const auto total = static_cast<int32_t>(dir.tiles.size());
    const uint32_t T = dir.tileSize;
    for (uint32_t ty = 0; ty < dir.down; ++ty) {
        for (uint32_t tx = 0; tx < dir.across; ++tx) {
            const auto index = static_cast<int32_t>(ty * dir.across + tx);
            if (stopRequested(stop, total, index)) return IMGERR_STOPPED;
            const TileEntry &e = dir.tiles[static_cast<size_t>(index)];
            // A tile at offset 0 has no data, and its area keeps the raster's initial contents.
            if (e.offset == 0) continue;
            const uint32_t x0 = tx * T, y0 = ty * T;
            // Tiles at the right and bottom edges are decoded at their clipped size: a width of
            // 1000 with tiles of 256 leaves 1000 - 768 = 232 pixels for the fourth.
            const uint32_t cw = std::min<uint64_t>(T, h.width - x0);
            const uint32_t ch = std::min<uint64_t>(T, h.height - y0);
            HostPtr<uint8_t> tile = hostAlloc(e.length);
            if (!tile) return IMGERR_NOMEMORY;
            // Tile offsets count from the data start and not from the beginning of the file.
            if (!src.readExact(h.dataStart + e.offset, tile.get(), e.length)) return IMGERR_READ;
            const uint8_t *p = tile.get();
            size_t left = e.length;
            uint8_t *base = img.data.get();
            if (type == kGroup4) {
                TileBits tb{base, !asBits, stride, x0, y0, cw};
                // The stop function is asked once per tile above, so the decoder gets none.
                int32_t s = g4::decodeRows(p, left, static_cast<int32_t>(cw), static_cast<int32_t>(ch),
                                           true, false, mergeTileRow, &tb, nullptr);
                if (s) return s;
                continue;
            }
            for (uint32_t r = 0; r < ch; ++r) {
                uint8_t *row = base + (static_cast<size_t>(y0) + r) * stride;
                if (type == kRaw8) {
                    // `left` follows `p` down to the end of the tile, so a tile shorter than its
                    // rows gives an error and is not read past its length.
                    if (left < cw) return IMGERR_READ;
                    std::memcpy(row + x0, p, cw);
                    p += cw;
                    left -= cw;
                } else if (type == kRgbRaw) {
                    if (left < 3 * static_cast<size_t>(cw)) return IMGERR_READ;
                    // Triplets are spread over the image row, which holds P reds, then P greens,
                    // then P blues.
                    for (uint32_t i = 0; i < cw; ++i) {
                        row[x0 + i] = p[3 * i];
                        row[P + x0 + i] = p[3 * i + 1];
                        row[2 * P + x0 + i] = p[3 * i + 2];
                    }
                    p += 3 * static_cast<size_t>(cw);
                    left -= 3 * static_cast<size_t>(cw);
                } else {
                    // A tile row is three channels packed one after another. Their packed lengths
                    // are not stored, so `used` shows where the next one begins.
                    for (int c = 0; c < 3; ++c) {
                        size_t used = 0;
                        if (px::unpackBytes(row + c * P + x0, cw, p, left, &used) != 0)
                            return IMGERR_READ;
                        p += used;
                        left -= used;
                    }
                }
            }
        }
    }
    return 0;
}

void bilevelPalette(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut) {
    red[0] = green[0] = blue[0] = 0;
    red[1] = green[1] = blue[1] = 255;
    if (countOut) *countOut = 2;
}

void greyRamp(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut) {
    for (int i = 0; i < 256; ++i) red[i] = green[i] = blue[i] = static_cast<uint8_t>(i);
    if (countOut) *countOut = 256;
}

}  // namespace

// ---- Entries -------------------------------------------------------------------

int32_t info(const char *path, int32_t, CodecFileInfo *out) {
    // `out` may be null, in which case the call just tells whether the file can be read.
    FilePtr f;
    Header h;
    uint64_t length;
    if (int32_t s = openTarn(path, f, h, length)) return s;
    int32_t mode, bits;
    uint16_t dt = h.dataType == kTiled ? h.tileDataType : h.dataType;
    switch (dt) {
        case kRaw8:
        case kPacked8:
            // Tiled bytes count as grey whatever colour table the header announces, in line with
            // the grey ramp readToMap gives them.
            mode = h.dataType == kTiled || h.colorTableEntries == 0 ? COLORMODE_GREY : COLORMODE_256;
            bits = 8;
            break;
        case kRunLength:
        case kGroup4: mode = COLORMODE_MONO; bits = 1; break;
        case kRgbPacked:
        case kRgbRaw: mode = COLORMODE_RGB; bits = 24; break;
        default: return IMGERR_UNSUPPORTED;
    }
    // The switch lets packed bytes and run lengths through, but readTiles decodes neither of them
    // inside tiles.
    if (h.dataType == kTiled && dt != kRaw8 && dt != kGroup4 && dt != kRgbPacked && dt != kRgbRaw)
        return IMGERR_UNSUPPORTED;
    if (out) {
        out->size = {static_cast<int32_t>(h.width), static_cast<int32_t>(h.height)};
        out->mode = mode;
        out->orientation = orientationOf(h);
        out->setIsBlack = 0;  // a set pixel is palette entry 1, white
        out->bitsPerPixel = bits;
    }
    return 0;
}

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t packByte,
                  ImageStopFunc stopFunc) {
    if (!imageOut || !red || !green || !blue) return IMGERR_BADARG;
    *imageOut = nullptr;
    FilePtr f;
    Header h;
    uint64_t length;
    if (int32_t s = openTarn(path, f, h, length)) return s;
    const ImageSize size{static_cast<int32_t>(h.width), static_cast<int32_t>(h.height)};
    // The palette is built here and copied out at the end, so a failed read leaves the caller's
    // arrays unchanged.
    uint8_t pr[256] = {}, pg[256] = {}, pb[256] = {};
    int32_t count = 0;
    Output out;
    Output::Kind kind = packByte ? Output::PackByte : Output::Map;
    int32_t s;
    if (h.dataType == kTiled) {
        // RGB tiles are read through the RGB reader.
        if (h.tileDataType != kRaw8 && h.tileDataType != kGroup4) return IMGERR_UNSUPPORTED;
        TiledImage img;
        // Tiles do not arrive in row order, so Output cannot take them directly. They are put
        // together as a byte map, which is handed over as it is or encoded row by row when packed
        // rows are wanted.
        if ((s = readTiles(f.get(), h, length, false, img, stopFunc))) return s;
        if (img.tileType == kGroup4) bilevelPalette(pr, pg, pb, &count);
        else greyRamp(pr, pg, pb, &count);
        if (packByte) {
            if ((s = out.create(kind, size))) return s;
            for (int32_t y = 0; y < size.y; ++y)
                if ((s = out.putBytes(y, img.data.get() + static_cast<size_t>(y) * h.width))) return s;
        }
        *imageOut = packByte ? out.release() : img.data.release();
    } else {
        if (h.dataType != kRaw8 && h.dataType != kPacked8 && h.dataType != kRunLength &&
            h.dataType != kGroup4)
            return IMGERR_UNSUPPORTED;
        if ((s = out.create(kind, size))) return s;
        FileReader in(f.get(), 0);
        if (!in.buffer()) return IMGERR_NOMEMORY;
        switch (h.dataType) {
            case kRaw8:
            case kPacked8: {
                // The palette is read before the rows through a source of its own on the same
                // file; the row readers then seek to the data start, wherever this leaves the
                // position.
                ByteSource src(f.get(), 0);
                count = readPalette(src, h, pr, pg, pb);
                s = h.dataType == kRaw8 ? readRaw8(in, h, out, stopFunc)
                                        : readPacked8(in, h, out, stopFunc);
                break;
            }
            case kRunLength:
                bilevelPalette(pr, pg, pb, &count);
                s = readRunLength(in, h, out, stopFunc);
                break;
            default:
                bilevelPalette(pr, pg, pb, &count);
                s = readGroup4(f.get(), h, length, out, stopFunc);
                break;
        }
        if (s) return s;
        *imageOut = out.release();
    }
    std::memcpy(red, pr, 256);
    std::memcpy(green, pg, 256);
    std::memcpy(blue, pb, 256);
    if (countOut) *countOut = count;
    if (sizeOut) *sizeOut = size;
    return 0;
}

int32_t readToBitMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc) {
    if (!imageOut) return IMGERR_BADARG;
    *imageOut = nullptr;
    FilePtr f;
    Header h;
    uint64_t length;
    if (int32_t s = openTarn(path, f, h, length)) return s;
    const ImageSize size{static_cast<int32_t>(h.width), static_cast<int32_t>(h.height)};
    Output out;
    Output::Kind kind = runLength ? Output::Runs : Output::Bits;
    int32_t s;
    if (h.dataType == kTiled) {
        TiledImage img;
        // Asking for bits makes readTiles refuse tiles that are not Group 4.
        if ((s = readTiles(f.get(), h, length, true, img, stopFunc))) return s;
        if (runLength) {
            if ((s = out.create(kind, size))) return s;
            const size_t bytes = (static_cast<size_t>(h.width) + 7) / 8;
            for (int32_t y = 0; y < size.y; ++y)
                if ((s = out.putBits(y, img.data.get() + static_cast<size_t>(y) * bytes))) return s;
        }
        *imageOut = runLength ? out.release() : img.data.release();
    } else {
        // Byte and colour images are refused; they are not reduced to two levels.
        if (h.dataType != kRunLength && h.dataType != kGroup4) return IMGERR_UNSUPPORTED;
        if ((s = out.create(kind, size))) return s;
        if (h.dataType == kRunLength) {
            FileReader in(f.get(), 0);
            if (!in.buffer()) return IMGERR_NOMEMORY;
            s = readRunLength(in, h, out, stopFunc);
        } else {
            s = readGroup4(f.get(), h, length, out, stopFunc);
        }
        if (s) return s;
        *imageOut = out.release();
    }
    if (sizeOut) *sizeOut = size;
    return 0;
}

int32_t readToRGB(const char *path, int32_t, const ImageSize *, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc) {
    if (!rgbOut) return IMGERR_BADARG;
    *rgbOut = nullptr;
    FilePtr f;
    Header h;
    uint64_t length;
    if (int32_t s = openTarn(path, f, h, length)) return s;
    const ImageSize size{static_cast<int32_t>(h.width), static_cast<int32_t>(h.height)};
    HostPtr<uint8_t> result;
    if (h.dataType == kTiled) {
        if (h.tileDataType != kRgbPacked && h.tileDataType != kRgbRaw) return IMGERR_BADARG;
        TiledImage img;
        if (int32_t s = readTiles(f.get(), h, length, false, img, stopFunc)) return s;
        result = std::move(img.data);
    } else if (h.dataType == kRgbPacked || h.dataType == kRgbRaw) {
        result = allocRaster(size, IMAGEFMT_RGBROWS, true);
        if (!result) return IMGERR_NOMEMORY;
        RgbRowReader rows(f.get(), h);
        const size_t P = h.width;
        for (int32_t y = 0; y < size.y; ++y) {
            if (stopRequested(stopFunc, size.y, y)) return IMGERR_STOPPED;
            // One row of the result is three planes of P bytes, so rows lie 3 * P apart.
            uint8_t *r = result.get() + static_cast<size_t>(y) * 3 * P;
            if (int32_t s = rows.readRow(r, r + P, r + 2 * P)) return s;
        }
    } else {
        return IMGERR_UNSUPPORTED;
    }
    *rgbOut = result.release();
    if (sizeOut) *sizeOut = size;
    if (orientation) *orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

// ---- RGB row codec ---------------------------------------------------------------

struct RgbRowReader::Impl {
    // The header is copied, so the caller's need not live on, but the FILE must stay open as long
    // as the reader is used.
    explicit Impl(FILE *f, const Header &h) : in(f, 0), h(h), linePos(h.dataStart) {}
    FileReader in;
    Header h;
    uint64_t linePos;
    bool started = false;
    // Allocated at the first raw row and reused after that, as the width does not change.
    HostPtr<uint8_t> triplets;
};

// A constructor has no result to return, so a failed allocation leaves impl_ null and readRow then
// reports IMGERR_NOMEMORY.
RgbRowReader::RgbRowReader(FILE *f, const Header &h) : impl_(new (std::nothrow) Impl(f, h)) {
    if (impl_ && !impl_->in.buffer()) {
        delete impl_;
        impl_ = nullptr;
    }
}

RgbRowReader::~RgbRowReader() { delete impl_; }

int32_t RgbRowReader::readRow(uint8_t *red, uint8_t *green, uint8_t *blue) {
    if (!impl_) return IMGERR_NOMEMORY;
    Impl &m = *impl_;
    const Header &h = m.h;
    if (h.dataType != kRgbPacked && h.dataType != kRgbRaw) return IMGERR_UNSUPPORTED;
    const size_t P = h.width;
    if (h.lineHeaders) {
        uint8_t lh[8];
        if (!m.in.seek(m.linePos) || !m.in.getBytes(lh, sizeof lh)) return IMGERR_READ;
        m.linePos += static_cast<uint64_t>(le16(lh + 2)) * 2 + 4;
    } else if (!m.started) {
        // Without line headers the rows are contiguous, so one seek before the first row is
        // enough.
        if (!m.in.seek(h.dataStart)) return IMGERR_READ;
    }
    m.started = true;
    if (h.dataType == kRgbPacked) {
        if (!unpackStream(m.in, red, P) || !unpackStream(m.in, green, P) ||
            !unpackStream(m.in, blue, P))
            return IMGERR_READ;
        return 0;
    }
    size_t n;
    if (!mulSize(P, 3, &n)) return IMGERR_NOMEMORY;
    if (!m.triplets && !(m.triplets = hostAlloc(n))) return IMGERR_NOMEMORY;
    if (!m.in.getBytes(m.triplets.get(), n)) return IMGERR_READ;
    const uint8_t *t = m.triplets.get();
    for (size_t x = 0; x < P; ++x) {
        red[x] = t[3 * x];
        green[x] = t[3 * x + 1];
        blue[x] = t[3 * x + 2];
    }
    return 0;
}

// Writes the units that unpackStream reads: a run as the negated length and one byte, literals as
// their count and the bytes. 5 5 5 7 becomes FD 05 01 07. Runs go up to 128, since -128 still fits
// the signed control byte.
void packChannel(std::vector<uint8_t> &out, const uint8_t *in, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (i + 1 < n && in[i] == in[i + 1]) {
            size_t j = i + 1;
            while (j < n && j - i < 128 && in[j] == in[i]) ++j;
            out.push_back(static_cast<uint8_t>(-static_cast<int>(j - i)));
            out.push_back(in[i]);
            i = j;
        } else {
            // Literals stop at 127, the largest positive control byte, or before a pair of equal
            // bytes, which then starts a run. No pair starts at i, so at least one byte is taken
            // and the loop moves on.
            size_t j = i;
            while (j < n && j - i < 127 && !(j + 1 < n && in[j] == in[j + 1])) ++j;
            out.push_back(static_cast<uint8_t>(j - i));
            out.insert(out.end(), in + i, in + j);
            i = j;
        }
    }
}

// Writes at the current position of `f`. The rows are to follow through writeRgbRow, one call per
// row with the same width.
int32_t writeRgbHeader(FILE *f, int32_t width, int32_t height) {
    if (!f || width <= 0 || height <= 0) return IMGERR_BADARG;
    NewHeader n;
    n.words = 510;
    n.dataType = kRgbPacked;
    n.appType = 9;
    n.width = static_cast<uint32_t>(width);
    n.height = static_cast<uint32_t>(height);
    n.version = 2;
    n.rgbExtras = true;
    std::vector<uint8_t> b = buildHeader(n);
    return std::fwrite(b.data(), 1, b.size(), f) == b.size() ? 0 : IMGERR_WRITE;
}

int32_t writeRgbRow(FILE *f, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                    int32_t width) {
    if (!f || width <= 0) return IMGERR_BADARG;
    std::vector<uint8_t> buf;
    try {
        // An estimate and not a bound: the bytes 1 2 2 pack into four. The buffer can therefore
        // still grow while packing, which is why packChannel is inside the try as well.
        buf.reserve(3 * (static_cast<size_t>(width) + static_cast<size_t>(width) / 127 + 2));
        for (const uint8_t *c : {red, green, blue}) packChannel(buf, c, static_cast<size_t>(width));
    } catch (const std::bad_alloc &) {
        return IMGERR_NOMEMORY;
    }
    // Flushing after each row makes a write error show in the result of the row that caused it and
    // not later.
    if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size() || std::fflush(f) != 0)
        return IMGERR_WRITE;
    return 0;
}

}  // namespace rio::tarn

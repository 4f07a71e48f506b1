/*
 * Writes a palette raster as a 16-byte head followed by start, palette, bitmap and end records.
 * Both entry points check size, mode and worst-case length, let IndexRows turn the input into rows
 * of palette indices, and hand those to writeFile. There a row is packed to nibbles when the
 * palette has 16 entries, coded by codeRow and appended. The bitmap record's length is known only
 * after the last row, so it is filled in by seeking back. Checks and conversion come before the
 * file is opened, so a refused raster leaves an existing target untouched.
 */
#include "codecs/wpg_codec.h"

#include <cstdio>
#include <memory>
#include <sys/types.h>

#include "codecs/index_rows.h"
#include "common/bytes.h"
#include "common/raster.h"
#include "pixel/scratch.h"

namespace rio::wpg {

size_t codeRow(uint8_t *out, const uint8_t *in, size_t n) {
    size_t o = 0, i = 0;
    // next[i]: the first position j >= i with in[j] == in[j + 1], else n.
    // Computed on the fly: `pair` is the next such position at or after i.
    size_t pair = 0;
    auto findPair = [&](size_t from) {
        size_t j = from;
        while (j + 1 < n && in[j] != in[j + 1]) ++j;
        return j + 1 < n ? j : n;
    };
    pair = findPair(0);
    while (i < n) {
        // Only a run moves i past the recorded pair. The value n, for no further pair, is never
        // below i here, so a tail without pairs is not scanned again.
        if (pair < i) pair = findPair(i);
        if (pair == i) {
            size_t L = 2;
            while (i + L < n && in[i + L] == in[i]) ++L;
            // One less than the run, so its last byte is left for the next unit: A A A B gives 82
            // A, then 02 A B. 300 equal bytes give runs of 127, 127 and 45, then a literal of one.
            const size_t c = L - 1 < 127 ? L - 1 : 127;
            out[o++] = static_cast<uint8_t>(0x80 | c);
            out[o++] = in[i];
            i += c;
            continue;
        }
        // The next pair lies after i (or there is none).
        size_t k = n - i;
        if (k > 127) k = 127;
        // Stops the literal where the next run starts. A literal costs k + 1 bytes for k >= 1 and
        // a run costs 2 for at least 1, which keeps the output within 2 n.
        if (pair < n && pair - i < k) k = pair - i;
        out[o++] = static_cast<uint8_t>(k);
        for (size_t t = 0; t < k; ++t) out[o++] = in[i + t];
        i += k;
    }
    return o;
}

namespace {

struct FileClose {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// The sides are stored in 16-bit fields, hence the upper bound.
bool validSize(const ImageSize *s) {
    return s && s->x > 0 && s->y > 0 && s->x <= kMaxSide && s->y <= kMaxSide;
}

// Bytes of a stored row and the worst case of all coded rows (two output
// bytes per input byte) within the record's 31-bit length.
size_t rowBytes(const ImageSize &s, int32_t bits) {
    return bits == 4 ? (static_cast<size_t>(s.x) + 1) / 2 : static_cast<size_t>(s.x);
}
// The 10 is the bitmap header counted ahead of the rows. Staying under 2^31 leaves the top bit of
// the length's high word free for the 0x8000 mark.
bool lengthFits(const ImageSize &s, int32_t bits) {
    const uint64_t worst = 2 * static_cast<uint64_t>(rowBytes(s, bits)) * static_cast<uint64_t>(s.y);
    return worst < (uint64_t{1} << 31) - 10;
}

// 640 pixels give 640 * 1200 / 76 = 10105. From 4151 pixels on the result would pass 65535 and is
// held there.
uint16_t startSize(int32_t pixels) {
    const uint64_t v = static_cast<uint64_t>(pixels) * 1200 / 76;
    return static_cast<uint16_t>(v > 65535 ? 65535 : v);
}

int32_t writeFile(const char *path, const ImageSize &size, int32_t bits, IndexRows &rows,
                  bool progressStop, ImageStopFunc stopFunc) {
    const auto w = static_cast<size_t>(size.x);
    const size_t stored = rowBytes(size, bits);
    px::Scratch<uint8_t> nibbles = px::scratch<uint8_t>(stored);
    px::Scratch<uint8_t> coded = px::scratch<uint8_t>(2 * stored);
    if (!nibbles || !coded) return IMGERR_NOMEMORY;
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSink s(f.get());
    static const uint8_t kHead[16] = {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 22, 1, 0, 0, 0, 0, 0};
    s.put(kHead, sizeof kHead);
    s.put8(15);
    s.put8(6);
    s.put8(1);
    s.put8(0);
    s.put16le(startSize(size.x));
    s.put16le(startSize(size.y));
    const int32_t entries = bits == 4 ? 16 : 256;
    s.put8(14);
    if (bits == 4) {
        // Two 16-bit words and 3 bytes per entry: 4 + 48 = 52. For 256 entries the length is 772,
        // too large for a byte, so 0xFF and a 16-bit length take its place.
        s.put8(52);
    } else {
        s.put8(0xFF);
        s.put16le(772);
    }
    s.put16le(0);
    s.put16le(static_cast<uint16_t>(entries));
    for (int32_t i = 0; i < entries; ++i) {
        s.put8(rows.red()[i]);
        s.put8(rows.green()[i]);
        s.put8(rows.blue()[i]);
    }
    s.put8(11);
    s.put8(0xFF);
    if (!s.finish()) return IMGERR_WRITE;
    const off_t lengthAt = ftello(f.get());
    // Reserves 4 length bytes and 10 header bytes. The seven words written after the rows must
    // fill exactly these 14, or they would run into row data.
    static const uint8_t kZeros[14] = {};
    s.put(kZeros, sizeof kZeros);
    uint64_t total = 10;
    int32_t stopped = 0;
    for (int32_t y = 0; y < size.y; ++y) {
        stopped = progressStop ? stopRequested(stopFunc, size.y, y) : stopRequested(stopFunc, 0, 0);
        // A stop still ends the record and patches its length for the rows written so far; the
        // partial file stays on disk.
        if (stopped) break;
        const uint8_t *r = rows.row(y);
        if (bits == 4) {
            uint8_t *p = nibbles.get();
            // The left pixel takes the high nibble: 3 and 10 give 0x3A. An odd width leaves the
            // last low nibble 0.
            for (size_t x = 0; x < w; x += 2)
                p[x / 2] = static_cast<uint8_t>((r[x] & 0x0F) << 4 | (x + 1 < w ? r[x + 1] & 0x0F : 0));
            r = p;
        }
        size_t n = codeRow(coded.get(), r, stored);
        s.put(coded.get(), n);
        total += n;
        if (!s.ok()) break;
    }
    s.put8(16);
    s.put8(0);
    bool ok = s.finish() && lengthAt >= 0 && fseeko(f.get(), lengthAt, SEEK_SET) == 0;
    if (ok) {
        // High word first, each word little-endian: a total of 70000 (0x11170) is stored as
        // 0x8001, then 0x1170.
        s.put16le(static_cast<uint16_t>(0x8000 | (total >> 16)));
        s.put16le(static_cast<uint16_t>(total));
        s.put16le(static_cast<uint16_t>(size.x));
        s.put16le(static_cast<uint16_t>(size.y));
        s.put16le(static_cast<uint16_t>(bits));
        s.put16le(76);
        s.put16le(76);
        ok = s.finish();
    }
    // Closed by hand because fclose can report a late write error; it stands before `&& ok` so
    // that it runs after a failure too.
    ok = std::fclose(f.release()) == 0 && ok;
    return ok ? (stopped ? IMGERR_STOPPED : 0) : IMGERR_WRITE;
}

}  // namespace

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    if (!validSize(size) || !rgb) return IMGERR_BADARG;
    if (mode != COLORMODE_16 && mode != COLORMODE_256 && mode != COLORMODE_GREY) return IMGERR_BADARG;
    const int32_t bits = mode == COLORMODE_16 ? 4 : 8;
    if (!lengthFits(*size, bits)) return IMGERR_BADARG;
    IndexRows rows;
    if (int32_t s = rows.fromRGB(rgb, *size, mode, stopFunc)) return s;
    // fromRGB was given stopFunc with the raster, so the writing pass polls it with 0, 0 instead
    // of row progress.
    return writeFile(path, *size, bits, rows, false, stopFunc);
}

int32_t writeFromMap(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc) {
    if (!validSize(size) || !map) return IMGERR_BADARG;
    if (mode != COLORMODE_16 && mode != COLORMODE_256) return IMGERR_BADARG;
    const int32_t bits = mode == COLORMODE_16 ? 4 : 8;
    if (!lengthFits(*size, bits)) return IMGERR_BADARG;
    IndexRows rows;
    if (int32_t s = rows.fromMap(map, packByte != 0, *size, red, green, blue, count)) return s;
    return writeFile(path, *size, bits, rows, true, stopFunc);
}

}  // namespace rio::wpg

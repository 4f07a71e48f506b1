// Row codecs for the library's own row formats, bounded for data from files:
// pack-byte rows (format 8), run-length bit map rows (format 2) and packed
// 1/2/4/8-bit pixel fields. Every decoder is limited by the output width and
// by the input length it is given, so a short or hostile row never reads or
// writes past a buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rasterio/imagedlm.h"

namespace rio::px {

// ---- Pack-byte ------------------------------------------------------------
// Units: control c > 0 copies c bytes, c < 0 repeats the next byte -c
// times, c = 0 produces nothing.

// Encodes `count` bytes into `out` (room for 2 x count bytes, at least 2);
// returns the encoded length. A lone last byte is written as (-1, b).
size_t packBytes(uint8_t *out, const uint8_t *in, size_t count);

// Decodes until `count` bytes are produced, reading at most `inLen` bytes;
// a unit that would overshoot is clipped at `count`. *consumed (may be null)
// gets the input bytes used. IMGERR_READ when the input ends first (the
// bytes produced so far stay, the rest of `out` is zeroed).
int32_t unpackBytes(uint8_t *out, size_t count, const uint8_t *in, size_t inLen,
                    size_t *consumed = nullptr);

// Length of the encoding of one row that expands to `count` bytes, walking
// at most `inLen` bytes; 0 when the input ends first.
size_t packedLength(const uint8_t *in, size_t inLen, size_t count);

// ---- Run-length bit map rows -------------------------------------------------
// Runs are unsigned 16-bit, little-endian in memory, alternating clear and
// set, starting with a clear run. A run longer than 65535 is stored as
// 65535, 0, rest (a zero run only switches clear/set).

// Largest number of runs an encoded row of `width` pixels can take.
inline size_t maxRuns(int32_t width) { return width > 0 ? IMAGE_RLE_MAXRUNS(width) : 1; }

inline uint16_t loadRun(const uint16_t *runs, size_t i) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(runs + i);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void storeRun(uint16_t *runs, size_t i, uint32_t v) {
    uint8_t *p = reinterpret_cast<uint8_t *>(runs + i);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Encodes one bit map row ((width + 7) / 8 bytes, every bit of the last byte
// counted) into `runs` (room for maxRuns(width)); returns the number of runs.
size_t encodeRuns(uint16_t *runs, const uint8_t *bits, int32_t width);

// Decodes runs into a cleared row of (width + 7) / 8 bytes. Stops once the
// runs cover the width, after `nRuns` runs, or after maxRuns(width) runs;
// the run that passes the width is clipped. Returns the runs consumed.
size_t decodeRuns(uint8_t *bitsOut, const uint16_t *runs, size_t nRuns, int32_t width);

// Number of runs of a stored row up to and including the one that reaches or
// passes `width`, looking at no more than `nRuns`; nRuns when they fall short
// (*covered, when given, tells which).
size_t coveringRuns(const uint16_t *runs, size_t nRuns, int32_t width, bool *covered = nullptr);

// Makes a well-formed row from `nRuns` runs of untrusted data (native order
// when `le` is null, else little-endian bytes at `le`; as in decodeRuns, at
// most maxRuns(width) of them count): runs past the width
// are cut, the one that passes it is clipped, zero runs are merged away, and
// clear pixels pad a short row up to the width. The result covers exactly
// the width in at most maxRuns(width) runs. Writes into `out` (room for
// maxRuns(width) runs) and returns the number of runs (at least 1).
size_t normaliseRuns(uint16_t *out, const uint16_t *runs, const uint8_t *le, size_t nRuns,
                     int32_t width);

// ---- Packed pixel fields -------------------------------------------------------

// `count` values of `bits` bits (1, 2, 4, 8), first value in the high bits of
// the first byte. Values are masked to `bits`. IMGERR_BADARG for other bits.
int32_t packBits(uint8_t *out, const uint8_t *in, int32_t bits, size_t count);
int32_t unpackBits(uint8_t *out, const uint8_t *in, int32_t bits, size_t count);
// Bytes that `count` packed values of `bits` bits take; 0 for bad bits.
inline size_t packedBytes(int32_t bits, size_t count) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return 0;
    return (count * static_cast<size_t>(bits) + 7) / 8;
}

}  // namespace rio::px

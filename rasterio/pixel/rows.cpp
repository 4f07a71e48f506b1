/*
 * Converts pixel rows between plain bytes or bits and three compact forms: units led by a signed
 * control byte, alternating 16-bit run lengths, and fields of 1, 2, 4 or 8 bits. The encoders make
 * one forward pass and rely on the caller for worst-case room. Decoding of units and runs tracks
 * an input and an output position and clips what would pass the end of the row. The kind of a run
 * is not stored but follows from its index, even for clear and odd for set, so code that emits
 * runs must keep that parity. The C entry points check arguments, convert counts and keep no state
 * between calls.
 */
#include "pixel/rows.h"

#include <cstdint>
#include <limits>

#include "rasterio/pixel.h"

namespace rio::px {

// ---- Pack-byte ------------------------------------------------------------

size_t packBytes(uint8_t *out, const uint8_t *in, size_t count) {
    // The input A A A B C D D becomes (-3, A), (2, B, C), (-2, D): the scan tries a repeat first
    // and starts a literal only where the next byte differs.
    uint8_t *o = out;
    size_t i = 0;
    while (i < count) {
        // A repeat run of equal bytes, at most 128.
        uint8_t b = in[i];
        size_t n = 1;
        while (i + n < count && n < 128 && in[i + n] == b) ++n;
        // n stops at 128 because -128 is the lowest control an int8_t can hold. A byte with
        // nothing after it also goes here, so a literal run starts with at least one more byte
        // following.
        if (n > 1 || i + 1 == count) {
            *o++ = static_cast<uint8_t>(static_cast<int8_t>(-static_cast<int32_t>(n)));
            *o++ = b;
            i += n;
            continue;
        }
        // A literal run: it ends before two equal adjacent bytes, and at 127
        // bytes; at the very end the last byte belongs to it.
        size_t start = i, len = 1;
        while (i + len < count && len < 127) {
            // The pair is left for the next pass to store as a repeat. The bound on i + len + 1
            // keeps the comparison inside the input; when it fails, the last byte simply joins the
            // literal.
            if (i + len + 1 < count && in[i + len] == in[i + len + 1]) break;
            ++len;
        }
        *o++ = static_cast<uint8_t>(len);
        std::memcpy(o, in + start, len);
        o += len;
        i += len;
    }
    return static_cast<size_t>(o - out);
}

int32_t unpackBytes(uint8_t *out, size_t count, const uint8_t *in, size_t inLen,
                    size_t *consumed) {
    size_t done = 0, pos = 0;
    int32_t status = 0;
    while (done < count) {
        if (pos >= inLen) {
            status = IMGERR_READ;
            break;
        }
        // A control of 0 enters neither branch, but pos has already moved on, so the loop still
        // ends at inLen.
        int8_t c = static_cast<int8_t>(in[pos++]);
        if (c > 0) {
            size_t n = static_cast<size_t>(c);
            size_t avail = inLen - pos;
            size_t take = n < avail ? n : avail;
            // take is limited by the input and put by the output. pos advances by take, so a
            // literal clipped at the row end is still consumed whole and *consumed points at the
            // next unit.
            size_t put = take < count - done ? take : count - done;
            std::memcpy(out + done, in + pos, put);
            done += put;
            pos += take;
            // A cut-off literal is an error only if the row is still short. With count 5 and the
            // input 3, A, B, two bytes are copied, IMGERR_READ is returned and the other three
            // bytes become zero.
            if (take < n && done < count) {
                status = IMGERR_READ;
                break;
            }
        } else if (c < 0) {
            if (pos >= inLen) {
                status = IMGERR_READ;
                break;
            }
            size_t n = static_cast<size_t>(-static_cast<int32_t>(c));
            size_t put = n < count - done ? n : count - done;
            std::memset(out + done, in[pos++], put);
            done += put;
        }
    }
    if (done < count) std::memset(out + done, 0, count - done);
    if (consumed) *consumed = pos;
    return status;
}

// Follows the same units as unpackBytes without writing. It is stricter at the end of the input: a
// literal whose bytes are not all present gives 0, even where unpackBytes could fill the row from
// those that are.
size_t packedLength(const uint8_t *in, size_t inLen, size_t count) {
    size_t done = 0, pos = 0;
    while (done < count) {
        if (pos >= inLen) return 0;
        int8_t c = static_cast<int8_t>(in[pos++]);
        if (c > 0) {
            if (inLen - pos < static_cast<size_t>(c)) return 0;
            pos += static_cast<size_t>(c);
            done += static_cast<size_t>(c);
        } else if (c < 0) {
            if (pos >= inLen) return 0;
            ++pos;
            done += static_cast<size_t>(-static_cast<int32_t>(c));
        }
    }
    return pos;
}

// ---- Run-length rows -------------------------------------------------------

namespace {

// Appends one run, split into 65535, 0, ... when it does not fit 16 bits.
inline void putRun(uint16_t *runs, size_t &n, uint64_t v) {
    // 70000 is stored as 65535, 0, 4465. The zero run of the other kind keeps the parity, so both
    // long parts count as the same kind; exactly 65535 still fits one run.
    while (v > 65535) {
        storeRun(runs, n++, 65535);
        storeRun(runs, n++, 0);
        v -= 65535;
    }
    storeRun(runs, n++, static_cast<uint32_t>(v));
}

// Sets bits [from, to) of a row, most significant bit leftmost.
inline void setBits(uint8_t *row, size_t from, size_t to) {
    if (from >= to) return;
    size_t fb = from >> 3, lb = (to - 1) >> 3;
    // For bits [3, 6) first is 0x1F and last is 0xFC, and their overlap 0x1C is exactly bits 3 to
    // 5. The masks are ORed in, so bits already set in the row stay set.
    uint8_t first = static_cast<uint8_t>(0xFFu >> (from & 7));
    uint8_t last = static_cast<uint8_t>(0xFFu << (7 - ((to - 1) & 7)));
    if (fb == lb) {
        row[fb] |= first & last;
        return;
    }
    row[fb] |= first;
    if (lb > fb + 1) std::memset(row + fb + 1, 0xFF, lb - fb - 1);
    row[lb] |= last;
}

}  // namespace

size_t encodeRuns(uint16_t *runs, const uint8_t *bits, int32_t width) {
    if (width <= 0) return 0;
    size_t nbytes = (static_cast<size_t>(width) + 7) / 8;
    size_t n = 0;
    bool set = false;  // the kind of run being counted
    uint64_t count = 0;
    for (size_t i = 0; i < nbytes; ++i) {
        uint8_t b = bits[i];
        // A byte wholly of the current kind extends the run by 8 without looking at its bits.
        // count is 64 bits wide, as the run is split only when putRun stores it.
        if (b == (set ? 0xFF : 0x00)) {
            count += 8;
            continue;
        }
        for (int k = 7; k >= 0; --k) {
            bool bit = (b >> k) & 1;
            if (bit != set) {
                // A row that begins with a set pixel stores a clear run of 0 here, which keeps
                // index 0 clear: the byte 0xF0 gives 0, 4, 4.
                putRun(runs, n, count);
                set = bit;
                count = 0;
            }
            ++count;
        }
    }
    if (count) putRun(runs, n, count);
    return n;
}

size_t decodeRuns(uint8_t *bitsOut, const uint16_t *runs, size_t nRuns, int32_t width) {
    if (width <= 0) return 0;
    size_t w = static_cast<size_t>(width);
    // setBits can only turn bits on, so clear runs are produced by this memset and by skipping
    // over them.
    std::memset(bitsOut, 0, (w + 7) / 8);
    size_t cap = maxRuns(width);
    if (nRuns > cap) nRuns = cap;
    size_t pos = 0, i = 0;
    bool set = false;
    while (i < nRuns && pos < w) {
        size_t r = loadRun(runs, i++);
        // Comparing r with the space left, rather than pos + r with w, clips the last run and
        // keeps pos at or below w.
        size_t end = r < w - pos ? pos + r : w;
        if (set) setBits(bitsOut, pos, end);
        pos = end;
        set = !set;
    }
    return i;
}

size_t coveringRuns(const uint16_t *runs, size_t nRuns, int32_t width, bool *covered) {
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t pos = 0;
    if (covered) *covered = true;
    for (size_t i = 0; i < nRuns; ++i) {
        pos += loadRun(runs, i);
        // For width 8 and runs 3, 5, 7 the sums are 3 and 8, so the answer is 2 and the third run
        // is not read.
        if (pos >= w) return i + 1;
    }
    if (covered) *covered = false;
    return nRuns;
}

size_t normaliseRuns(uint16_t *out, const uint16_t *runs, const uint8_t *le, size_t nRuns,
                     int32_t width) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t n = 0;
    // Appends r pixels of one kind, merging with a last run of that kind, so
    // zero runs vanish and the row takes at most maxRuns(width) runs.
    auto add = [&](bool set, uint64_t r) {
        if (r == 0) return;
        // The first pixels are set, so an empty clear run must take index 0 before theirs can take
        // index 1.
        if (n == 0 && set) storeRun(out, n++, 0);
        // n - 1 is the index of the last run and its parity gives the kind. Runs 5, 0, 3 therefore
        // come out as 8: the zero is dropped and the 3 joins the 5.
        if (n > 0 && ((n - 1) % 2 == 1) == set) {
            uint64_t t = loadRun(out, n - 1) + r;
            if (t <= 65535) {
                storeRun(out, n - 1, static_cast<uint32_t>(t));
                return;
            }
            // A merge past 16 bits fills the last run, adds an empty one of the other kind and
            // leaves the rest to putRun: 65000 joined by 1000 becomes 65535, 0, 465.
            storeRun(out, n - 1, 65535);
            storeRun(out, n++, 0);
            r = t - 65535;
        }
        putRun(out, n, r);
    };
    size_t pos = 0;
    if (nRuns > maxRuns(width)) nRuns = maxRuns(width);  // as the decoder reads them
    for (size_t i = 0; i < nRuns && pos < w; ++i) {
        size_t r = le ? static_cast<size_t>(le[2 * i] | le[2 * i + 1] << 8) : loadRun(runs, i);
        if (r > w - pos) r = w - pos;
        add(i % 2 == 1, r);
        pos += r;
    }
    add(false, w - pos);  // a short row is padded with clear pixels
    // Reached with no runs only when width is 0 or less, since a positive width has added at least
    // one run by now.
    if (n == 0) storeRun(out, n++, 0);
    return n;
}

// ---- Packed pixel fields -------------------------------------------------------

int32_t packBits(uint8_t *out, const uint8_t *in, int32_t bits, size_t count) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return IMGERR_BADARG;
    if (bits == 8) {
        std::memcpy(out, in, count);
        return 0;
    }
    const unsigned per = 8u / static_cast<unsigned>(bits);
    const unsigned mask = (1u << bits) - 1;
    size_t o = 0, i = 0;
    for (; i + per <= count; i += per) {
        unsigned v = 0;
        for (unsigned k = 0; k < per; ++k) v = v << bits | (in[i + k] & mask);
        out[o++] = static_cast<uint8_t>(v);
    }
    if (i < count) {
        unsigned v = 0, k = 0;
        for (; i < count; ++i, ++k) v = v << bits | (in[i] & mask);
        // The values in a partly filled byte move up to the high bits and the unused low bits
        // become 0. With bits 2 the values 1, 2, 3 form 0x1B, then one free field shifts them to
        // 0x6C.
        out[o] = static_cast<uint8_t>(v << (bits * (per - k)));
    }
    return 0;
}

int32_t unpackBits(uint8_t *out, const uint8_t *in, int32_t bits, size_t count) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return IMGERR_BADARG;
    if (bits == 8) {
        std::memcpy(out, in, count);
        return 0;
    }
    const unsigned per = 8u / static_cast<unsigned>(bits);
    const unsigned mask = (1u << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
        // The first value of a byte has the largest shift: with bits 4, even positions shift by 4
        // and odd ones by 0.
        unsigned shift = 8 - static_cast<unsigned>(bits) * (static_cast<unsigned>(i % per) + 1);
        out[i] = static_cast<uint8_t>((in[i / per] >> shift) & mask);
    }
    return 0;
}

}  // namespace rio::px

using namespace rio::px;

extern "C" {

QH_EXPORT int32_t imageDLM_packByteBuffer(uint8_t *out, int32_t *lengthOut, const uint8_t *in,
                                          int32_t count) {
    size_t n = 0;
    if (count > 0 && out && in) n = packBytes(out, in, static_cast<size_t>(count));
    if (lengthOut) *lengthOut = static_cast<int32_t>(n);
    // A null buffer with a count of 0 or more is not an error; it reports length 0 and returns 0.
    return count < 0 ? IMGERR_BADARG : 0;
}

QH_EXPORT int32_t imageDLM_unpackByteBuffer(uint8_t *out, const uint8_t *in, int32_t count) {
    if (count <= 0 || !out || !in) return count < 0 ? IMGERR_BADARG : 0;
    // The caller's rows carry no length; they are ours and well formed.
    return unpackBytes(out, static_cast<size_t>(count), in, std::numeric_limits<size_t>::max());
}

QH_EXPORT int32_t imageDLM_packBuffer(uint8_t *out, const uint8_t *in, int32_t bits,
                                      int32_t count) {
    if (count < 0 || !out || !in) return IMGERR_BADARG;
    return packBits(out, in, bits, static_cast<size_t>(count));
}

QH_EXPORT int32_t imageDLM_unpackBuffer(uint8_t *out, const uint8_t *in, int32_t bits,
                                        int32_t count) {
    if (count < 0 || !out || !in) return IMGERR_BADARG;
    return unpackBits(out, in, bits, static_cast<size_t>(count));
}

QH_EXPORT int32_t imageDLM_runLengthEncodeBitMapRow(uint16_t *runsOut, int32_t *lengthOut,
                                                    const uint8_t *bits, int32_t width) {
    size_t n = 0;
    if (runsOut && bits && width > 0) n = encodeRuns(runsOut, bits, width);
    // The length is given in bytes, two for each run, not as a number of runs.
    if (lengthOut) *lengthOut = static_cast<int32_t>(2 * n);
    return width < 0 ? IMGERR_BADARG : 0;
}

QH_EXPORT int32_t imageDLM_runLengthDecodeBitMapRow(uint8_t *bitsOut, const uint16_t *runs,
                                                    int32_t width) {
    if (!bitsOut || !runs || width <= 0) return width < 0 ? IMGERR_BADARG : 0;
    // The caller passes no run count, so the largest count for this width stands in and decoding
    // ends once the width is covered.
    decodeRuns(bitsOut, runs, maxRuns(width), width);
    return 0;
}

}  // extern "C"

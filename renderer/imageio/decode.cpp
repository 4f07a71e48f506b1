// Pixel decoding: row converters of the raw kinds, the GIF LZW decoder and
// the Targa run-length decoder and encoder. Every decoder stops at width x
// height pixels and at the end of its input.
#include <cstring>

#include "renderer/imagefile.h"
#include "renderer/transport.h"

namespace rim {
namespace {

// Red sits in the lowest byte and the top byte stays 0: (1, 2, 3) gives 0x030201.
inline uint32_t rgbWord(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

// One Targa pixel of 1 (grey), 2 (5:5:5), 3 (BGR) or 4 (BGR and an unused byte) bytes.
inline uint32_t targaPixel(const uint8_t *p, uint32_t bpp) {
    switch (bpp) {
        case 1: return rgbWord(p[0], p[0], p[0]);
        case 2: {
            // Five-bit channels are shifted up without filling the low bits, so full red, 0x7C00,
            // becomes 248 and not 255. Bit 15 is ignored.
            uint32_t v = static_cast<uint32_t>(p[0] | p[1] << 8);
            return rgbWord(((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3);
        }
        default: return rgbWord(p[2], p[1], p[0]);
    }
}

}  // namespace

// Converts n pixels to one word each. The caller guarantees enough input for n pixels; nothing is
// checked here. The palette is read only for kCel and may be null for the other kinds.
void convertRow(const Header &h, const uint8_t *palette, const uint8_t *in, uint32_t *out, size_t n) {
    switch (h.kind) {
        case kRgbaPacked:
            for (size_t i = 0; i < n; ++i, in += 4)
                out[i] = static_cast<uint32_t>(in[0] | in[1] << 8 | in[2] << 16) | static_cast<uint32_t>(in[3]) << 24;
            break;
        case kRgbPacked:
            for (size_t i = 0; i < n; ++i, in += 3) out[i] = rgbWord(in[0], in[1], in[2]);
            break;
        case kCel:
            for (size_t i = 0; i < n; ++i) {
                // The index is not checked, so the palette must cover every value that occurs in
                // the row, up to 256 entries of three bytes.
                const uint8_t *c = palette + 3 * static_cast<size_t>(in[i]);
                out[i] = rgbWord(c[0], c[1], c[2]);
            }
            break;
        case kTarga:
        case kTargaRle: {
            const uint32_t bpp = h.bytesPerPixel;
            if (bpp == 3) {
                for (size_t i = 0; i < n; ++i, in += 3) out[i] = rgbWord(in[2], in[1], in[0]);
            } else {
                for (size_t i = 0; i < n; ++i, in += bpp) out[i] = targaPixel(in, bpp);
            }
            break;
        }
        // Kinds without a row converter give zero words, so the output is always defined.
        default:
            std::memset(out, 0, n * 4);
            break;
    }
}

// The input starts with the code size byte and is overwritten: the sub-blocks are joined at its
// front. The palette needs an entry for each literal code, up to 256. On false, part of the image
// may already be in out.
bool decodeGif(uint8_t *data, size_t size, const Header &h, const uint8_t *palette, uint32_t *out) {
    const size_t total = static_cast<size_t>(h.width) * h.height;
    if (size < 1) {
        rtr::diag("Error: corrupt GIF file (no code size)\n");
        return false;
    }
    const uint32_t minSize = data[0];
    // The upper limit keeps the tables in bounds: 11 gives 2048 literals, exactly the size of
    // colour, and a first code width of 12, the widest used.
    if (minSize < 2 || minSize > 11) {
        rtr::diag("Error: corrupt GIF file (code size %u)\n", static_cast<unsigned>(minSize));
        return false;
    }
    // Join the sub-blocks in place; the stream ends at an empty block or the data's end.
    size_t src = 1, len = 0;
    while (src < size) {
        size_t n = data[src++];
        if (n == 0) break;
        if (n > size - src) {
            rtr::diag("Error: corrupt GIF file (unblock) ptr = %zu, buf = %zu, nbytes = %d\n", src, size,
                      static_cast<int>(n));
            return false;
        }
        // The write position stays behind the read position because each length byte is dropped,
        // so unread input is never overwritten. The ranges can overlap, which rules out memcpy.
        std::memmove(data + len, data + src, n);
        len += n;
        src += n;
    }

    // Colours of every literal code; indices beyond the table are black.
    const uint32_t clear = 1u << minSize, end = clear + 1;
    static thread_local uint32_t colour[2048];
    for (uint32_t i = 0; i < clear; ++i) {
        const uint8_t *c = palette + 3 * static_cast<size_t>(i < 256 ? i : 0);
        colour[i] = i < 256 ? rgbWord(c[0], c[1], c[2]) : 0;
    }
    // Each entry is its prefix's string plus one suffix pixel. Only the literals are set per call;
    // older entries may be left from a previous image, but the code checks below let an entry be
    // read only after this image has filled it.
    static thread_local uint16_t prefix[4096], length[4096];
    static thread_local uint16_t first[4096], suffix[4096];
    for (uint32_t i = 0; i < clear; ++i) prefix[i] = 0, length[i] = 1, first[i] = suffix[i] = static_cast<uint16_t>(i);

    uint32_t next = clear + 2, width = minSize + 1;
    // A negative value means there is no previous code, as at the start and after a clear.
    int32_t old = -1;
    size_t pos = 0, in = 0;
    uint64_t acc = 0;
    uint32_t bits = 0;
    while (pos < total) {
        if (bits < width) {
            if (len - in >= 8) {
                // Whole bytes up to 56 bits at once.
                uint64_t v;
                // The load relies on a little-endian host, since codes are packed from the lowest
                // bit up. It needs 8 readable bytes, which the test above ensures.
                std::memcpy(&v, data + in, 8);
                acc |= v << bits;
                // With 5 bits left, 7 bytes are counted and bits becomes 61. The shift also brings
                // in a few bits of the next byte above that count; they do no harm, because the
                // next refill ORs the same values into the same places.
                const uint32_t take = (63 - bits) >> 3;
                in += take;
                bits += 8 * take;
            } else {
                // Near the end, bytes are added singly so that nothing past len is read.
                while (bits < width && in < len) {
                    acc |= static_cast<uint64_t>(data[in++]) << bits;
                    bits += 8;
                }
                if (bits < width) break;  // the data ends before the image
            }
        }
        const uint32_t code = static_cast<uint32_t>(acc & ((1u << width) - 1));
        acc >>= width;
        bits -= width;
        if (code == clear) {
            next = clear + 2;
            width = minSize + 1;
            old = -1;
            continue;
        }
        if (code == end) break;
        if (old < 0) {
            // With no previous string to extend, only a literal has a meaning here.
            if (code >= clear) {
                rtr::diag("Error: corrupt GIF file (code %u after a clear)\n", static_cast<unsigned>(code));
                return false;
            }
        } else {
            // A code equal to next is legal: it names the entry that this very step is about to
            // create.
            if (code > next || (code == next && next >= 4096)) {
                rtr::diag("Error: corrupt GIF file (code %u beyond %u)\n", static_cast<unsigned>(code),
                          static_cast<unsigned>(next));
                return false;
            }
            if (next < 4096) {
                prefix[next] = static_cast<uint16_t>(old);
                first[next] = first[old];
                // For that not yet stored code, the string is the previous one followed by its own
                // first pixel, so its last pixel is first[old].
                suffix[next] = code == next ? first[old] : first[code];
                length[next] = static_cast<uint16_t>(length[old] + 1);
                ++next;
                // The width grows as soon as the next entry needs another bit: when next reaches
                // 512, codes become 10 bits wide. At 12 bits it stays, and once 4096 entries exist
                // no more are added until a clear.
                if (next == (1u << width) && width < 12) ++width;
            }
        }
        // Write the code's string backwards from its last pixel.
        const size_t n = length[code];
        const size_t room = total - pos;
        uint32_t *o = out + pos;
        if (code < clear) {
            o[0] = colour[code];
            pos += 1;
        } else {
            uint32_t c = code;
            size_t k = n;
            // Following prefixes removes pixels from the end: with a string of 5 and room for 3,
            // two steps are skipped and the first 3 pixels are written.
            while (k > room) {  // the part past the image is dropped
                c = prefix[c];
                --k;
            }
            while (k > 1) {
                o[--k] = colour[suffix[c]];
                c = prefix[c];
            }
            o[0] = colour[suffix[c]];
            pos += n < room ? n : room;
        }
        old = static_cast<int32_t>(code);
    }
    if (pos < total) {
        rtr::diag("Error: corrupt GIF file (image ends after %zu of %zu pixels)\n", pos, total);
        return false;
    }
    return true;
}

// Returns false when the input ends before width x height pixels are filled. Packets may run
// across row ends, because the image is treated as one sequence.
bool decodeTargaRle(const uint8_t *data, size_t size, const Header &h, uint32_t *out) {
    const size_t total = static_cast<size_t>(h.width) * h.height;
    const size_t bpp = h.bytesPerPixel;
    if (bpp < 1 || bpp > 4) return false;
    size_t pos = 0, in = 0;
    while (pos < total) {
        if (in >= size) return false;
        const uint8_t head = data[in++];
        // The low seven bits hold the count less one: 0x83 repeats one pixel 4 times, 0x03 is
        // followed by 4 separate pixels.
        size_t count = static_cast<size_t>(head & 0x7F) + 1;
        // A packet reaching past the image is cut before its input is measured, so only the pixels
        // really used have to be present.
        if (count > total - pos) count = total - pos;
        if (head & 0x80) {
            if (bpp > size - in) return false;
            const uint32_t p = targaPixel(data + in, static_cast<uint32_t>(bpp));
            in += bpp;
            for (size_t i = 0; i < count; ++i) out[pos + i] = p;
        } else {
            // Dividing the bytes left avoids a product and ensures that convertRow has all the
            // input it reads.
            if (count > (size - in) / bpp) return false;
            Header t = h;
            // Selects the Targa branch of convertRow whatever kind the caller's header has; that
            // branch never touches the null palette.
            t.kind = kTargaRle;
            convertRow(t, nullptr, data + in, out + pos, count);
            in += count * bpp;
        }
        pos += count;
    }
    return true;
}

// Returns the bytes written. The caller's buffer must hold the worst case, a row without runs: 3
// bytes per pixel plus one header per 128 started, so 602 bytes for 200 pixels.
size_t encodeTargaRleRow(const uint32_t *px, size_t n, uint8_t *out) {
    auto put = [&](uint8_t *o, uint32_t w) {
        // Blue goes first, the order targaPixel reads back; the top byte is dropped.
        o[0] = static_cast<uint8_t>(w >> 16), o[1] = static_cast<uint8_t>(w >> 8), o[2] = static_cast<uint8_t>(w);
    };
    // The top byte is left out of the comparison because it is not stored, so pixels differing
    // only there still form a run.
    const auto same = [&](size_t a, size_t b) { return ((px[a] ^ px[b]) & 0x00FFFFFFu) == 0; };
    size_t o = 0, i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && same(i, i + run)) ++run;
        if (run >= 2) {
            out[o++] = static_cast<uint8_t>(0x80 | (run - 1));
            put(out + o, px[i]);
            o += 3;
            i += run;
            continue;
        }
        // Literal pixels up to the next pair of equal ones.
        size_t lit = 1;
        while (i + lit < n && lit < 128 && !(i + lit + 1 < n && same(i + lit, i + lit + 1))) ++lit;
        // For the pixels A B C C the literal packet stops before the pair: header 1, A, B, then
        // the run header 0x81 and C, 11 bytes in all.
        out[o++] = static_cast<uint8_t>(lit - 1);
        for (size_t k = 0; k < lit; ++k, o += 3) put(out + o, px[i + k]);
        i += lit;
    }
    return o;
}

}  // namespace rim

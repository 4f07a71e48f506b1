// Host-side entries that run the jittered antialiasing sampler and move
// pixels between host and pixel node: write mode and scan lines.
#include <cstring>

#include "internal.h"

namespace art {
namespace {

// Pixels per request. A full write request is 254 pixels plus one position word, 255 words in all.
constexpr int32_t kWriteChunk = 254, kReadChunk = 256;

const struct ART_functions &T() { return ART_functions.table; }

// Formats that put_scan_line takes as four bytes per pixel; format 2, with three bytes, is handled
// separately there.
bool formatWords(int32_t format) { return format == 1 || format == 14 || format == 15; }

}  // namespace

namespace impl {

// Returns the number of samples to draw, or 0 when the arguments are refused. The sampler is reset
// first, so a refused call also discards the previous setup. The weights are kept by pointer: the
// caller's array needs nx * ny entries and must outlive the last aa_end_sample.
int32_t aa_setup(int32_t nx, int32_t ny, float ox, float oy, const float *weights, int32_t mode) {
    AaSampler &a = host().aa;
    a = AaSampler{};
    const ARTWindowRecord &r = window();
    int64_t w = static_cast<int64_t>(r.x1) - r.x0 + 1, h = static_cast<int64_t>(r.y1) - r.y0 + 1;
    // Multiplied in 64 bits so that a grid too large for int32_t is detected instead of wrapping.
    int64_t total = static_cast<int64_t>(nx) * ny;
    if (nx < 1 || ny < 1 || total > INT32_MAX) {
        complain("aa_setup: invalid sample grid %d x %d\n", nx, ny);
        return 0;
    }
    if (w < 1 || h < 1) {
        complain("aa_setup: empty viewport\n");
        return 0;
    }
    if (!weights) {
        complain("aa_setup: no weights\n");
        return 0;
    }
    a.active = true;
    a.nx = nx;
    a.ny = ny;
    a.total = static_cast<int32_t>(total);
    a.ox = ox;
    a.oy = oy;
    a.mode = mode;
    a.weights = weights;
    // The projected range -1..1 is 2 units wide, so a pixel is 2 / w and a subsample step is 2 /
    // (nx * w). With nx = 4 and w = 800, sx is 0.000625 and startX is -1.5 steps, or -0.0009375;
    // the four offsets -1.5, -0.5, 0.5 and 1.5 steps are centred on the pixel.
    a.sx = static_cast<float>(2.0 / (static_cast<double>(nx) * static_cast<double>(w)));
    a.sy = static_cast<float>(2.0 / (static_cast<double>(ny) * static_cast<double>(h)));
    a.startX = static_cast<float>(1 - static_cast<int64_t>(nx)) * a.sx / 2;
    a.startY = static_cast<float>(1 - static_cast<int64_t>(ny)) * a.sy / 2;
    a.offX = a.startX;
    a.offY = a.startY;
    return a.total;
}

void aa_begin_sample(void) {
    AaSampler &a = host().aa;
    // A second begin without an end does nothing, which keeps pushes and pops of the projection
    // paired.
    if (!a.active || a.k >= a.total || a.pushed) return;
    T().push_projection();
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Only these two elements differ from identity; ox and oy scale the jitter, and 0 turns it off
    // on that axis.
    m[12] = a.ox * a.offX;
    m[13] = a.oy * a.offY;
    T().postmult_projection(m);
    a.pushed = true;
}

void aa_end_sample(void) {
    AaSampler &a = host().aa;
    if (!a.active) return;
    // From here k is the one-based number of the sample being finished, so its weight is at k - 1.
    int32_t k = ++a.k;
    float weight = a.weights[k - 1];
    // Offsets advance along x first; at the end of a row x returns to its start and y moves one
    // step.
    if (++a.column == a.nx) {
        a.column = 0;
        a.offX = a.startX;
        a.offY += a.sy;
    } else {
        a.offX += a.sx;
    }
    auto sample = [&](int32_t phase, float w) {
        uint32_t words[4] = {word(k), word(phase), word(w), word(a.mode)};
        send("aa_end_sample", 0x0084, words, 4);
    };
    // Phase 0 opens the accumulation, 1 continues it and 2 closes it: three samples send 0, 1, 2.
    // A single sample is both first and last, so it sends 0 with its weight and then 2 with weight
    // 0, which keeps it from being weighted twice.
    if (k == 1) sample(0, weight);
    if (k > 1 && k < a.total) sample(1, weight);
    if (k == a.total) {
        sample(2, a.total < 2 ? 0.f : weight);
        // Rewinding while active stays set lets the next frame run the same grid without another
        // aa_setup.
        a.k = a.column = 0;
        a.offX = a.startX;
        a.offY = a.startY;
    }
    // An end without a matching begin still counts as a sample but must not pop a projection it
    // never pushed.
    if (a.pushed) {
        a.pushed = false;
        T().pop_projection();
    }
}

void set_write_mode(int32_t mode, float factor) {
    if (mode < 0 || mode > 11) {
        complain("set_write_mode: invalid mode %d\n", mode);
        return;
    }
    // Only mode 11 uses the factor; the other modes send the mode word alone.
    uint32_t w[2] = {word(mode), word(factor)};
    send("set_write_mode", 0x8020, w, mode == 11 ? 2 : 1);
}

void put_scan_line(int32_t x, int32_t y, const uint8_t *pixels, int32_t n, int32_t format) {
    if (n <= 0 || !pixels) return;
    const ARTWindowRecord &r = window();
    int64_t wx = static_cast<int64_t>(x) - r.x0, wy = static_cast<int64_t>(y) - r.y0;
    // Pixels left or right of the screen are never written: they are not
    // read either, so a row longer than the caller's buffer cannot be read.
    int64_t room = static_cast<int64_t>(ARTscreen_x) + 1 - wx, skip = wx < 0 ? -wx : 0;
    // With ARTscreen_x at 1280 and wx at 1270, room is 11, so a 20-pixel row is cut to 11. With wx
    // at -5, skip is 5 and the first pixel sent lands at column 0.
    if (room < n) n = static_cast<int32_t>(room > 0 ? room : 0);
    if (skip >= n) return;
    uint32_t f = word(format);
    send("put_scan_line", 0x801C, &f, 1);
    // The format word has already gone out at this point; for other formats no pixels follow it.
    if (!formatWords(format) && format != 2) return;
    size_t bytesPer = format == 2 ? 3 : 4;
    uint32_t words[1 + kWriteChunk];
    // The same counter indexes the caller's pixels and the target column, so skipped pixels keep
    // the rest aligned.
    for (int32_t done = static_cast<int32_t>(skip); done < n;) {
        int32_t count = n - done < kWriteChunk ? n - done : kWriteChunk;
        words[0] = halves(static_cast<int32_t>(wx + done), static_cast<int32_t>(wy));
        const uint8_t *p = pixels + static_cast<size_t>(done) * bytesPer;
        for (int32_t i = 0; i < count; ++i, p += bytesPer) {
            // Format 2 fills from the top byte down: bytes 11 22 33 (hex) become 0x11223300. The
            // four-byte formats go lowest byte first: 11 22 33 44 become 0x44332211.
            if (format == 2)
                words[1 + i] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                               static_cast<uint32_t>(p[2]) << 8;
            else
                words[1 + i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
        send("put_scan_line", 0x803C, words, static_cast<uint32_t>(1 + count));
        done += count;
    }
}

// Returns the pixels read, except for format 11, where the result counts 32-bit words. A failed
// send or a short reply ends the read early and the part already received is reported.
int32_t get_scan_line(int32_t x, int32_t y, uint8_t *out, int32_t n, int32_t format) {
    if (format != 1 && format != 2 && format != 11 && format != 15) {
        complain("get_scan_line: cannot get requested format\n");
        return 0;
    }
    const ARTWindowRecord &r = window();
    int64_t wx = static_cast<int64_t>(x) - r.x0, wy = static_cast<int64_t>(y) - r.y0;
    int64_t room = static_cast<int64_t>(ARTscreen_x) + 1 - wx;
    int64_t want = n < room ? n : room;
    // Unlike put_scan_line, a row that starts left of column 0 is refused, not clipped.
    if (!out || want <= 0 || wx < 0) return 0;
    int32_t cut = static_cast<int32_t>(want);
    uint32_t f = word(format);
    send("get_scan_line", 0x801C, &f, 1);
    int32_t got = 0;
    while (got < cut) {
        int32_t count = cut - got < kReadChunk ? cut - got : kReadChunk;
        uint32_t request[2] = {halves(static_cast<int32_t>(wx + got), static_cast<int32_t>(wy)), word(count)};
        if (send("get_scan_line", 0x8040, request, 2) != 0) break;
        Reply rep = receive("get_scan_line", 0x0040);
        uint32_t carried = rep.present ? rep.count : 0;
        // Never take more than was asked for, so an overlong reply cannot run past the caller's
        // buffer.
        int32_t take = static_cast<int32_t>(carried < static_cast<uint32_t>(count) ? carried : count);
        for (int32_t i = 0; i < take; ++i) {
            uint32_t w = rep.words[i];
            size_t at = static_cast<size_t>(got + i);
            if (format == 11) {
                // Format 11 is planar: three planes of cut bytes each, starting at 0, cut and 2 *
                // cut. The spacing follows the clipped width, even if fewer pixels arrive.
                out[at] = static_cast<uint8_t>(w);
                out[static_cast<size_t>(cut) + at] = static_cast<uint8_t>(w >> 8);
                out[2 * static_cast<size_t>(cut) + at] = static_cast<uint8_t>(w >> 16);
            } else {
                size_t per = format == 2 ? 3 : 4;
                for (size_t b = 0; b < per; ++b) out[at * per + b] = static_cast<uint8_t>(w >> (8 * b));
            }
        }
        // Done on every round, after the words have been copied out and also when no reply was
        // present.
        release();
        got += take;
        if (take < count) break;
    }
    // Three bytes per pixel rounded up to whole words: 5 pixels are 15 bytes, so 4.
    return format == 11 ? (3 * got + 3) / 4 : got;
}

}  // namespace impl
}  // namespace art

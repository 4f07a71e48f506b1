/*
 * Produces an EPS file as text: a PostScript header that sets up the image operator, one line of
 * hexadecimal digits per row, and a trailer. The header's read procedures take their data from the
 * file itself, so the rows must follow it directly and in the layout it announced, planar red,
 * green and blue or a single grey channel. Output passes through a ByteSink, whose state is
 * checked after each row and once more at the end.
 */
#include "codecs/eps_codec.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "common/checked.h"
#include "common/raster.h"
#include "pixel/scratch.h"
#include "pixel/tables.h"

namespace rio::eps {

namespace {

struct FileClose {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

template <typename... A>
void putf(ByteSink &sink, const char *fmt, A... args) {
    // Formatted text is cut at 255 characters, so only short lines of known shape go through here.
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) sink.put(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// 1.25 points per pixel, truncated.
int64_t points(int32_t pixels) { return static_cast<int64_t>(pixels) * 5 / 4; }

}  // namespace

void writeHeader(ByteSink &sink, const char *title, int32_t width, int32_t height, bool colour) {
    std::string t = title ? title : "";
    for (char &c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    const int64_t W = points(width), H = points(height);
    putf(sink, "%%!PS-Adobe-2.0 EPSF-1.2\r\n");
    putf(sink, "%%%%Creator: Quillon 4.0\r\n");
    // The title bypasses putf, so a long path is not cut and a percent sign in it is not taken as
    // a format.
    sink.put("%%Title: ", 9);
    sink.put(t.data(), t.size());
    sink.put("\r\n", 2);
    putf(sink, "%%%%BoundingBox: 0 0 %" PRId64 " %" PRId64 "\r\n", W, H);
    if (colour) {
        putf(sink, "/rstr %d string def\r\n", width);
        putf(sink, "/gstr %d string def\r\n", width);
        putf(sink, "/bstr %d string def\r\n", width);
        putf(sink, "%" PRId64 " %" PRId64 " scale\r\n", W, H);
        // The matrix maps the unit square to the image with y reversed, which is what lets the
        // rows come top first.
        putf(sink, "%d %d 8 [%d 0 0 %d 0 %d]\r\n", width, height, width, -height, height);
        // Each call fills a string of `width` bytes from 2 * width digits, and the three run in
        // turn, so a line must hold all the red, then all the green, then all the blue.
        // readhexstring skips the CR LF.
        putf(sink, " {currentfile rstr readhexstring pop}\r\n");
        putf(sink, " {currentfile gstr readhexstring pop}\r\n");
        putf(sink, " {currentfile bstr readhexstring pop}\r\n");
        putf(sink, " true 3 colorimage\r\n");
    } else {
        putf(sink, "/picstr %d string def\r\n", width);
        putf(sink, "%" PRId64 " %" PRId64 " scale\r\n", W, H);
        putf(sink, "%d %d 8 [%d 0 0 %d 0 %d]", width, height, width, -height, height);
        putf(sink, " {currentfile picstr readhexstring pop} image\r\n");
    }
}

void writeTrailer(ByteSink &sink) {
    putf(sink, "showpage\r\n");
    putf(sink, "%%%%Trailer\r\n");
}

void writeHexLine(ByteSink &sink, const uint8_t *data, size_t n, char *line) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        line[2 * i] = kHex[data[i] >> 4];
        line[2 * i + 1] = kHex[data[i] & 15];
    }
    line[2 * n] = '\r';
    line[2 * n + 1] = '\n';
    sink.put(line, 2 * n + 2);
}

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    if (!size || size->x <= 0 || size->y <= 0 || !rgb) return IMGERR_BADARG;
    if (mode != COLORMODE_RGB && mode != COLORMODE_GREY) return IMGERR_BADARG;
    const bool colour = mode == COLORMODE_RGB;
    const auto w = static_cast<size_t>(size->x);
    size_t lineBytes = 0, rowBytes = 0;
    // A line needs two digits per byte plus CR LF: 100 colour pixels take 602 bytes.
    if (!mulSize(w, colour ? 6 : 2, &lineBytes) || !addSize(lineBytes, 2, &lineBytes) ||
        !mulSize(w, 3, &rowBytes))
        return IMGERR_BADARG;
    // Buffers come before fopen, so running out of memory leaves an existing file at that path
    // untouched.
    px::Scratch<char> line = px::scratch<char>(lineBytes);
    px::Scratch<uint8_t> grey;
    if (!line || (!colour && !(grey = px::scratch<uint8_t>(w)))) return IMGERR_NOMEMORY;
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    writeHeader(sink, path, size->x, size->y, colour);
    int32_t stopped = 0;
    for (int32_t y = 0; y < size->y; ++y) {
        if ((stopped = stopRequested(stopFunc, 0, 0)) != 0) break;
        const uint8_t *r = rgb + static_cast<size_t>(y) * rowBytes;
        if (colour) {
            writeHexLine(sink, r, rowBytes, line.get());
        } else {
            const uint8_t *g = r + w, *b = g + w;
            for (size_t x = 0; x < w; ++x) grey.get()[x] = px::greyRounded(r[x], g[x], b[x]);
            writeHexLine(sink, grey.get(), w, line.get());
        }
        if (!sink.ok()) break;
    }
    // A stopped write still gets its trailer and is closed normally; IMGERR_STOPPED is returned
    // only if the output itself succeeded.
    writeTrailer(sink);
    bool ok = sink.finish();
    ok = std::fclose(f.release()) == 0 && ok;
    return ok ? (stopped ? IMGERR_STOPPED : 0) : IMGERR_WRITE;
}

}  // namespace rio::eps

// The pixel node's image file requests: drawing a file into the drawing (or
// external) buffer, and writing a screen region to a file. Output goes to a
// temporary file beside the target, renamed into place when complete.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../pixel/internal.h"
#include "quillhost/host.h"
#include "renderer/imagefile.h"

namespace pxn {
namespace {

// A host block of words, freed with its owner.
struct Words {
    uint32_t *p = nullptr;
    // Zero words still allocate four bytes, so a null p means only that the allocation failed,
    // which the users of Words test.
    explicit Words(size_t n) { p = static_cast<uint32_t *>(memutilFuncsP->allocate(n ? n * 4 : 4, kTag)); }
    ~Words() {
        if (p) memutilFuncsP->free(p);
    }
    // A copy would free the same block twice.
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;
};

// Tested before prepare(), so a kind left out here, such as interlaced GIF, is refused before any
// pixel data is read.
bool drawable(uint32_t kind) {
    switch (kind) {
        case rim::kRgbaPacked:
        case rim::kRgbPacked:
        case rim::kGif:
        case rim::kCel:
        case rim::kTarga:
        case rim::kTargaRle:
            return true;
        default:
            return false;
    }
}

// Clips [start, start + n) at offset `from` inside 0..size: the count left.
int64_t clipSpan(int64_t from, int64_t n, int64_t size) {
    // An empty result, which the caller reports as a region outside the image.
    if (from < 0 || from >= size) return 0;
    // A count of zero or less means everything up to the edge. From 10 with 100 wanted of size 64
    // leaves 54. The 64-bit types keep from + n from overflowing.
    if (n <= 0 || from + n > size) n = size - from;
    return n;
}

// Payload words 0 and 1 are the source corner, 2 and 3 the size, 4 and 5 the screen position, and
// the file name starts at word 6. Failures are recorded in st.status; success leaves it as it was.
void onDrawImage(rtr::Request &r) {
    State &st = state();
    // This also proves that words 0 to 5 exist, so it has to come before they are read.
    const char *path = rim::requestPath(r.payload, r.count, 6);
    if (!path) {
        rtr::diag("PNput_image: file name does not end within the request\n");
        st.status = -1;
        return;
    }
    // The words are signed: a negative x or y places the picture partly off the left or top edge.
    const int64_t sx = static_cast<int32_t>(r.payload[0]), sy = static_cast<int32_t>(r.payload[1]);
    const int64_t x = static_cast<int32_t>(r.payload[4]), y = static_cast<int32_t>(r.payload[5]);
    rim::ImageReader img;
    if (!img.open(path, "PNput_image")) {
        st.status = -1;
        return;
    }
    const rim::Header &h = img.header();
    if (rtr::settings().nodeDebug & 1)
        rtr::diag("Reading: %s\tmode: %s\tsize: %4d x %4d\n", path, rim::kindName(h.kind), static_cast<int>(h.width),
                  static_cast<int>(h.height));
    if (!drawable(h.kind)) {
        rtr::diag("PNput_image: %s: no converter for image kind %u\n", path, static_cast<unsigned>(h.kind));
        st.status = -1;
        return;
    }
    // The request's region, clipped again to the file as it is now.
    const int64_t w = clipSpan(sx, static_cast<int32_t>(r.payload[2]), h.width);
    const int64_t rows = clipSpan(sy, static_cast<int32_t>(r.payload[3]), h.height);
    if (w == 0 || rows == 0) {
        rtr::diag("PNput_image: %s: region outside the %u x %u image\n", path, static_cast<unsigned>(h.width),
                  static_cast<unsigned>(h.height));
        st.status = -1;
        return;
    }
    BufferSet &s = live();
    // Bit 0x80 of the transfer word picks the external buffer instead of the drawing buffer.
    const bool ext = (st.transferWord & 0x80) != 0;
    uint32_t *buf = ext ? s.external : s.colour;
    if (!buf) return;
    // Left until the region and buffer are known to be usable, since it may read and decode the
    // entire file.
    if (!img.prepare()) {
        st.status = -1;
        return;
    }
    // As wide as the file's image, not the clipped region, because row() converts full rows.
    Words line(h.width);
    if (!line.p) {
        rtr::diag("PNput_image: error allocating scan line memory\n");
        st.status = -1;
        return;
    }
    // With x = -5, w = 20 and maxX = 639 this gives columns 0 to 14.
    const int64_t first = x > 0 ? x : 0, last = x + w - 1 < s.maxX ? x + w - 1 : s.maxX;
    const bool blend = h.kind == rim::kRgbaPacked && st.writeMode != 0;
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t row = y + i;
        // Rows above the screen are passed over without being read; once a row is below it, all
        // later ones are too, so the loop ends.
        if (row < 0) continue;
        if (row > s.maxRow || first > last) break;
        if (!img.row(static_cast<uint32_t>(sy + i), line.p)) {
            st.status = -1;
            return;
        }
        const int32_t rr = static_cast<int32_t>(row);
        uint32_t *p = ext ? buf + static_cast<size_t>(rr) * static_cast<size_t>(s.width) : colourRow(s, buf, rr);
        // Shifted so that the screen column can index it: with sx = 10 and x = 100, src[100] is
        // column 10 of the file row.
        const uint32_t *src = line.p + (sx - x);
        for (int64_t c = first; c <= last; ++c) {
            const int32_t cc = static_cast<int32_t>(c);
            // External pixels keep alpha in byte 3 of their own word, while the drawing buffer's
            // is found through alphaAt. Where there is no alpha byte the pixel is stored
            // unblended.
            uint8_t *a = blend ? (ext ? reinterpret_cast<uint8_t *>(&p[cc]) + 3 : alphaAt(s, false, cc, rr)) : nullptr;
            if (a)
                blendInto(p[cc], a, src[c]);
            else
                p[cc] = src[c];
        }
        // Only the span just stored is passed on, and only for the drawing buffer.
        if (!ext) mirrorRow(static_cast<int32_t>(first), static_cast<int32_t>(last), rr, p + first);
    }
}

// Must agree with the switch in writeRegion, whose default branch encodes run-length Targa: a
// format added here without its own case there would be written as that.
bool writable(uint32_t format) {
    return format == rim::kRgbaPacked || format == rim::kRgbPacked || format == rim::kRgbPlanes ||
           format == rim::kTarga || format == rim::kTargaRle;
}

// A file written beside its target and renamed over it when complete.
struct Output {
    std::string target, temp;
    FILE *f = nullptr;
    bool open(const char *path) {
        target = path;
        // Being in the target's directory keeps both names on one file system, which rename needs.
        temp = target + ".XXXXXX";
        // mkstemp replaces the X characters in place, so temp then holds the real name for the
        // later rename or remove.
        int fd = mkstemp(temp.data());
        if (fd < 0) return false;
        // The mask can only be read by setting it, so it is put back at once. mkstemp creates the
        // file for its owner alone; with a mask of 022 the mode becomes 0644, as for an ordinarily
        // created file.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        f = fdopen(fd, "wb");
        // Without a stream nothing else owns the descriptor, so it is closed here.
        if (!f) {
            ::close(fd);
            std::remove(temp.c_str());
        }
        return f != nullptr;
    }
    bool commit() {
        // Closing flushes the last buffered bytes, so a full disk may show only now. The rename
        // waits for that result, and an incomplete file never replaces the target.
        bool ok = std::fclose(f) == 0;
        f = nullptr;
        ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok) std::remove(temp.c_str());
        return ok;
    }
    // Runs its body only if commit() was not reached, so each early return in writeRegion removes
    // the temporary file and leaves the target untouched.
    ~Output() {
        if (f) {
            std::fclose(f);
            std::remove(temp.c_str());
        }
    }
};

// Payload words 0 to 3 are the region's corner and size, and the file name starts at word 4.
// Returns 0 or -1, which onWriteImage sends back.
int32_t writeRegion(const rtr::Request &r) {
    State &st = state();
    const char *path = rim::requestPath(r.payload, r.count, 4);
    if (!path) {
        rtr::diag("PNget_image: file name does not end within the request\n");
        return -1;
    }
    // The low seven bits hold the output format, beside the buffer bit 0x80.
    const uint32_t format = st.transferWord & 0x7F;
    const bool ext = (st.transferWord & 0x80) != 0;
    if (!writable(format)) {
        rtr::diag("PNget_image: no output converter for format %u\n", static_cast<unsigned>(format));
        return -1;
    }
    BufferSet &s = live();
    uint32_t *buf = ext ? s.external : s.colour;
    if (!buf) return -1;
    // The region clipped to the screen.
    int64_t x0 = static_cast<int32_t>(r.payload[0]), y0 = static_cast<int32_t>(r.payload[1]);
    // Both ends are inclusive: x0 = -10 with width 50 gives x1 = 39, clipped to 40 columns. Unlike
    // in onDrawImage, a size of zero or less gives an empty region and is refused.
    int64_t x1 = x0 + static_cast<int32_t>(r.payload[2]) - 1, y1 = y0 + static_cast<int32_t>(r.payload[3]) - 1;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > s.maxX) x1 = s.maxX;
    if (y1 > s.maxRow) y1 = s.maxRow;
    if (x0 > x1 || y0 > y1) {
        rtr::diag("PNget_image: region outside the screen\n");
        return -1;
    }
    const uint32_t w = static_cast<uint32_t>(x1 - x0 + 1), h = static_cast<uint32_t>(y1 - y0 + 1);
    rim::Header hd;
    hd.width = w;
    hd.height = h;
    if (format == rim::kTarga || format == rim::kTargaRle) {
        // writeHeader recognises Targa output by this value in type and sets the pixel depth
        // itself.
        hd.type = format;
    } else {
        hd.type = rim::kPpmMagic;
        hd.kind = format;
        hd.bytesPerPixel = format == rim::kRgbPacked ? 3 : 4;
    }
    if (rtr::settings().nodeDebug & 1)
        rtr::diag("Writing: %s\tmode: %s\tsize: %4d x %4d\n", path, rim::kindName(format), static_cast<int>(w),
                  static_cast<int>(h));
    // Opened only after the checks above, so a refused request creates no file.
    Output out;
    if (!out.open(path)) {
        rtr::diag("PNget_image: error opening file %s\n", path);
        return -1;
    }
    if (rim::writeHeader(out.f, hd, nullptr) != 0) return -1;
    Words words(w);
    // Holds one output row: four bytes per pixel is the widest raw layout, and the run-length
    // encoder writes into the same block.
    auto *bytes = static_cast<uint8_t *>(memutilFuncsP->allocate(static_cast<size_t>(w) * 4 + 4, kTag));
    struct Free {
        uint8_t *p;
        ~Free() {
            if (p) memutilFuncsP->free(p);
        }
    } freeBytes{bytes};
    if (!words.p || !bytes) {
        rtr::diag("PNget_image: error allocating scan line memory\n");
        return -1;
    }
    // In these cases the top byte of the pixel word is written as it stands; otherwise alpha is
    // fetched through alphaAt.
    const bool asStored = ext || s.virtualScreen;
    for (uint32_t i = 0; i < h; ++i) {
        // Run-length files hold their rows bottom first.
        const int32_t row = static_cast<int32_t>(format == rim::kTargaRle ? y1 - i : y0 + i);
        // Offset by x0, so p[k] is screen column x0 + k, the column alphaAt is given below.
        const uint32_t *p =
            (ext ? buf + static_cast<size_t>(row) * static_cast<size_t>(s.width) : colourRow(s, buf, row)) + x0;
        size_t n = 0;
        switch (format) {
            case rim::kRgbaPacked:
                for (uint32_t k = 0; k < w; ++k) {
                    uint32_t v = p[k];
                    if (!asStored) {
                        const uint8_t *a = alphaAt(s, false, static_cast<int32_t>(x0 + k), row);
                        // Replaces the top byte with the separate alpha, or with 0 where there is
                        // none.
                        v = (v & 0x00FFFFFFu) | static_cast<uint32_t>(a ? *a : 0) << 24;
                    }
                    // Written byte by byte, low byte first, whatever the host's byte order:
                    // 0x04030201 becomes 01 02 03 04.
                    bytes[4 * k] = static_cast<uint8_t>(v), bytes[4 * k + 1] = static_cast<uint8_t>(v >> 8);
                    bytes[4 * k + 2] = static_cast<uint8_t>(v >> 16), bytes[4 * k + 3] = static_cast<uint8_t>(v >> 24);
                }
                n = static_cast<size_t>(w) * 4;
                break;
            case rim::kRgbPlanes:
                for (uint32_t k = 0; k < w; ++k) {
                    uint32_t v = p[k];
                    bytes[4 * k] = static_cast<uint8_t>(v), bytes[4 * k + 1] = static_cast<uint8_t>(v >> 8);
                    bytes[4 * k + 2] = static_cast<uint8_t>(v >> 16), bytes[4 * k + 3] = static_cast<uint8_t>(v >> 24);
                }
                n = static_cast<size_t>(w) * 4;
                break;
            case rim::kRgbPacked:
                for (uint32_t k = 0; k < w; ++k) {
                    uint32_t v = p[k];
                    bytes[3 * k] = static_cast<uint8_t>(v), bytes[3 * k + 1] = static_cast<uint8_t>(v >> 8);
                    bytes[3 * k + 2] = static_cast<uint8_t>(v >> 16);
                }
                n = static_cast<size_t>(w) * 3;
                break;
            case rim::kTarga:
                for (uint32_t k = 0; k < w; ++k) {
                    uint32_t v = p[k];
                    // Targa stores blue first, so the low three bytes go out reversed: 0x030201
                    // becomes 03 02 01.
                    bytes[3 * k] = static_cast<uint8_t>(v >> 16), bytes[3 * k + 1] = static_cast<uint8_t>(v >> 8);
                    bytes[3 * k + 2] = static_cast<uint8_t>(v);
                }
                n = static_cast<size_t>(w) * 3;
                break;
            default:
                // The encoded length differs from row to row, so n comes from the encoder.
                n = rim::encodeTargaRleRow(p, w, bytes);
                break;
        }
        if (std::fwrite(bytes, 1, n, out.f) != n) {
            rtr::diag("PNget_image: Error writing %s\n", path);
            rtr::setPPMerror(10, "Error during write of image\n");
            return -1;
        }
    }
    if (!out.commit()) {
        rtr::diag("PNget_image: Error writing %s\n", path);
        rtr::setPPMerror(10, "Error during write of image\n");
        return -1;
    }
    return 0;
}

// writeRegion has many early returns, so the cursor and mirroring are handled around it here,
// where success and failure alike restore them and send one reply.
void onWriteImage(rtr::Request &r) {
    rtr::NodeSettings &ns = rtr::settings();
    const bool mirroring = ns.mirroring;
    // Off before the cursor is hidden and restored only after it is shown again, so that neither
    // step runs with mirroring on.
    ns.mirroring = false;
    hideCursor();  // the picture, not the overlay
    const int32_t rc = writeRegion(r);
    showCursor();
    ns.mirroring = mirroring;
    // A failure travels as 0xFFFFFFFF, the unsigned form of -1.
    const uint32_t word = static_cast<uint32_t>(rc);
    rtr::nodeReply(0x0028, 1, &word);
}

// 7 and 5 equal the fixed words each handler reads, six and four, plus one word for the shortest
// file name.
constexpr rtr::OpcodeEntry kImageOps[] = {
    {op::kDrawImage, onDrawImage, 7, "draw image file"},
    {op::kWriteImage, onWriteImage, 5, "write image file"},
};
// Checks the table at compile time, so a list that breaks validList's rules does not build.
static_assert(rtr::validList(kImageOps));

}  // namespace

// The span refers to a constant array that lasts as long as the program, so callers may keep it.
std::span<const rtr::OpcodeEntry> imageOps() { return kImageOps; }

}  // namespace pxn

// Plane files.
#include "codecs/planes.h"

#include <cstdio>
#include <cstring>

#include "codecs/row_codec.h"
#include "common/raster.h"

namespace rio::planes {
namespace {

using rows::FilePtr;
// The index of a letter is also its channel's place within a raster row, so the order must stay
// red, green, blue.
constexpr char kPlanes[3] = {'r', 'g', 'b'};

// Reads four characters: blanks, then digits to the end. " 640" gives 640, "64 0" fails, and four
// blanks give 0, which readHeader refuses. Four digits cannot overflow.
bool field(const uint8_t *p, int32_t &v) {
    int i = 0;
    while (i < 4 && p[i] == ' ') ++i;
    v = 0;
    for (; i < 4; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    return true;
}

int32_t readHeader(const char *path, ImageSize &size) {
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    uint8_t b[12];
    // The last four bytes must be present, but their content is not checked.
    if (std::fread(b, 1, sizeof b, f.get()) != sizeof b) return IMGERR_BADHEADER;
    if (!field(b, size.x) || !field(b + 4, size.y) || size.x <= 0 || size.y <= 0) return IMGERR_BADHEADER;
    return 0;
}

// The plane file beside the header file.
bool planeName(const char *path, char plane, char *out) {
    // The header's own extension is parsed out and dropped; the plane letter takes its place.
    char dev[KEL_MAXPATH], dir[KEL_MAXPATH], name[KEL_MAXPATH], ext[KEL_MAXPATH];
    if (kelFile_parseName(path, dev, dir, name, ext) != 0) return false;
    const char e[2] = {plane, '\0'};
    return kelFile_buildName(out, dev, dir, name, e) == 0;
}

}  // namespace

// Looks at the header file alone, so success does not mean that the plane files exist.
int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    if (int32_t st = readHeader(path, info->size)) return st;
    info->mode = COLORMODE_RGB;
    info->orientation = ORIENT_UL_HORIZONTAL;
    info->bitsPerPixel = 24;
    return 0;
}

// The wanted size is ignored and the stored size returned. *rgbOut stays null unless all three
// planes were read in full.
int32_t readToRGB(const char *path, int32_t, const ImageSize *, uint8_t **rgbOut, ImageSize *sizeOut,
                  int32_t *orientation, ImageStopFunc stopFunc) {
    *rgbOut = nullptr;
    ImageSize size{};
    if (int32_t st = readHeader(path, size)) return st;
    HostPtr<uint8_t> rgb = allocRaster(size, IMAGEFMT_RGBROWS, true);
    if (!rgb) return IMGERR_NOMEMORY;
    const size_t w = static_cast<size_t>(size.x);
    for (int c = 0; c < 3; ++c) {
        char name[KEL_MAXPATH];
        FilePtr f(planeName(path, kPlanes[c], name) ? std::fopen(name, "rb") : nullptr);
        if (!f) return IMGERR_OPEN;
        for (int32_t y = 0; y < size.y; ++y) {
            if (stopRequested(stopFunc, size.y, y)) return IMGERR_STOPPED;
            // A raster row is w red, w green, then w blue bytes. With w = 100, row 2 of green
            // starts at 3 * 100 * 2 + 100 = 700.
            uint8_t *plane = rgb.get() + 3 * w * static_cast<size_t>(y) + c * w;
            if (std::fread(plane, 1, w, f.get()) != w) return IMGERR_READ;
        }
    }
    *rgbOut = rgb.release();
    if (sizeOut) *sizeOut = size;
    if (orientation) *orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

int32_t writeFromRGB(const char *path, int32_t, int32_t, const ImageSize *size, const uint8_t *rgb,
                     int32_t, ImageStopFunc stopFunc) {
    // "%4u" holds sizes below 10000 only: refused before any file is made.
    if (!size || size->x <= 0 || size->y <= 0 || size->x >= 10000 || size->y >= 10000 || !rgb)
        return IMGERR_BADARG;
    // The three names are built first, so a path that cannot be split fails before the header file
    // is created.
    char names[3][KEL_MAXPATH];
    for (int c = 0; c < 3; ++c)
        if (!planeName(path, kPlanes[c], names[c])) return IMGERR_OPEN;
    // Closes the file whatever the flush reported, and release() prevents a second close by
    // FilePtr. Buffered data may fail to reach the file as late as this, so the result counts as a
    // write status.
    auto finish = [](FilePtr &f) {
        const bool ok = std::fflush(f.get()) == 0 && !std::ferror(f.get());
        return std::fclose(f.release()) == 0 && ok;
    };
    {
        FilePtr f(std::fopen(path, "wb"));
        if (!f) return IMGERR_OPEN;
        char text[16];
        // 640 by 480 becomes " 640 480" and four blanks: 12 characters, and the terminating zero
        // is not written.
        std::snprintf(text, sizeof text, "%4u%4u    ", static_cast<unsigned>(size->x),
                      static_cast<unsigned>(size->y));
        if (std::fwrite(text, 1, 12, f.get()) != 12) {
            finish(f);
            return IMGERR_WRITE;
        }
        if (!finish(f)) return IMGERR_WRITE;
    }
    const size_t w = static_cast<size_t>(size->x);
    for (int c = 0; c < 3; ++c) {
        FilePtr f(std::fopen(names[c], "wb"));
        if (!f) return IMGERR_OPEN;
        for (int32_t y = 0; y < size->y; ++y) {
            if (stopRequested(stopFunc, 0, 0)) {
                finish(f);
                return IMGERR_STOPPED;
            }
            const uint8_t *plane = rgb + 3 * w * static_cast<size_t>(y) + c * w;
            if (std::fwrite(plane, 1, w, f.get()) != w) {
                finish(f);
                return IMGERR_WRITE;
            }
        }
        if (!finish(f)) return IMGERR_WRITE;
    }
    return 0;
}

}  // namespace rio::planes

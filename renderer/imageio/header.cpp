// Header reading and writing of the renderer's image files. Every size from
// a file is checked against the caps before anything is allocated.
#include <cinttypes>
#include <cstring>

#include "quillhost/host.h"
#include "renderer/art_info.h"
#include "renderer/imagefile.h"
#include "renderer/transport.h"

namespace rim {
namespace {

constexpr uint32_t kTag = ('L' << 24) | ('u' << 16) | ('m' << 8) | 'a';

// Indexed directly by the kind number, so the order of the names has to follow the kind constants.
const char *const kKindNames[kKindCount] = {
    "USER_DEFINED",     "RGBA_PACKED_PIXELS", "RGB_PACKED_PIXELS",         "MONO_PIXELS",
    "MONO_R_PIXELS",    "MONO_G_PIXELS",      "MONO_B_PIXELS",             "MONO_A_PIXELS",
    "MONO_16_PIXELS",   "DSP_FLOAT_PIXELS",   "IEEE_FLOAT_PIXELS",         "RGB_PIXELS",
    "RGBA_PIXELS",      "RGB_PACKED_ENCODED_PIXELS", "RGB_ENCODED_PIXELS", "ABGR_PACKED_PIXELS",
    "GIF_IMAGE",        "GIF_INTERLACED_IMAGE", "CEL_IMAGE",               "TGA_IMAGE",
    "TGA_RLE_IMAGE",
};

// Low byte first: the bytes 0x34 0x12 give 0x1234.
uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }

// Returns -1 so that a reader can record the error and leave in one statement.
int32_t readFailure() {
    rtr::setPPMerror(10, "Error during read of image or optional header\n");
    return -1;
}


// Width and height within the caps: otherwise PPMerrno 10.
bool sizeAccepted(const Header &h) {
    // The product is taken in 64 bits, because 65536 x 65536 would wrap to 0 in 32 bits and pass
    // the cap. Zero sides are refused, so later row arithmetic has at least one pixel to work on.
    if (h.width == 0 || h.height == 0 ||
        static_cast<uint64_t>(h.width) * h.height > static_cast<uint64_t>(kMaxPixels)) {
        rtr::setPPMerror(10, "Unsupported image size %" PRIu32 " x %" PRIu32 "\n", h.width, h.height);
        return false;
    }
    return true;
}

// Zeroed, so colours beyond a short file table read as black. The block belongs to the HeaderData
// it is stored in, whose release() frees it.
uint8_t *newPalette() { return static_cast<uint8_t *>(memutilFuncsP->allocateZeroed(1, kPaletteBytes, kTag)); }

// Leaves the file just past the bytes read; readGif relies on that for its next plain fread.
bool readAt(FILE *f, long offset, uint8_t *dst, size_t n) {
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(dst, 1, n, f) == n;
}

// One of the nine fields: blanks, then at least one digit, exactly 8 characters.
bool field(const uint8_t *p, uint32_t &value) {
    int i = 0;
    while (i < 8 && p[i] == ' ') ++i;
    // Eight blanks are no number. "     640" gives 640, while "640     " fails below at the first
    // blank after a digit.
    if (i == 8) return false;
    uint32_t v = 0;
    for (; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        // Eight digits reach 99999999 at most, so the sum cannot overflow 32 bits.
        v = v * 10 + static_cast<uint32_t>(p[i] - '0');
    }
    value = v;
    return true;
}

// The 72 header bytes are nine fields of eight characters. readHeader has consumed just those, so
// the file already stands at the optional header, or at the pixels if there is none.
int32_t readPpm(FILE *f, const uint8_t *b, size_t n, HeaderData &out) {
    if (n < 72) return readFailure();
    uint32_t v[9];
    for (int i = 0; i < 9; ++i)
        if (!field(b + 8 * i, v[i])) {
            rtr::setPPMerror(11, "Magic number does not match PPM_IMAGE_MAGIC\n");
            return -1;
        }
    Header &h = out.h;
    // writeHeader emits the fields in this same order, so a change to the order of Header's
    // members has to be made in both places.
    h = Header{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
    if (h.type != kPpmMagic) {
        rtr::setPPMerror(11, "Magic number does not match PPM_IMAGE_MAGIC\n");
        return -1;
    }
    // rowBytes uses a fixed 4 or 3 bytes for these kinds, so a header that states another size
    // would disagree with the row offsets.
    if ((h.kind == kRgbaPacked && h.bytesPerPixel != 4) || (h.kind == kRgbPacked && h.bytesPerPixel != 3)) {
        rtr::setPPMerror(10, "Image kind %" PRIu32 " does not take %" PRIu32 " bytes per pixel\n", h.kind,
                         h.bytesPerPixel);
        return -1;
    }
    if (!sizeAccepted(h)) return -1;
    // The length comes from the file and could be as large as 99999999, hence the cap before the
    // allocation.
    if (h.optionalLength > kMaxOptional) {
        rtr::setPPMerror(10, "Optional header of %" PRIu32 " bytes is too long\n", h.optionalLength);
        return -1;
    }
    if (h.optionalLength) {
        out.optional = static_cast<uint8_t *>(memutilFuncsP->allocate(h.optionalLength, kTag));
        if (!out.optional) {
            rtr::setPPMerror(10, "Error during malloc of optional header\n");
            return -1;
        }
        // On a short read the block is already held by out, and readHeader releases it.
        if (std::fread(out.optional, 1, h.optionalLength, f) != h.optionalLength) return readFailure();
    }
    return 0;
}

// The palette starts at byte 32, so 40 of its bytes are already in b and the rest follow in the
// file. Afterwards the file stands at the first pixel.
int32_t readCel(FILE *f, const uint8_t *b, size_t n, HeaderData &out) {
    if (n < 72) return readFailure();
    if (b[10] != 8) {
        art::complain("Error: Unsupported CEL bits per pixel (%d)\n", b[10]);
        return -1;
    }
    if (b[11] != 0) {
        art::complain("Error: Unsupported CEL compression type (%d)\n", b[11]);
        return -1;
    }
    Header &h = out.h;
    h.type = kCelMagic;
    h.width = le16(b + 2);
    h.height = le16(b + 4);
    h.xOrigin = le16(b + 6);
    h.yOrigin = le16(b + 8);
    // The top byte is widened to unsigned before its shift, as shifting it as an int could reach
    // the sign bit.
    h.optionalLength = static_cast<uint32_t>(b[12] | b[13] << 8 | b[14] << 16) | static_cast<uint32_t>(b[15]) << 24;
    h.kind = kCel;
    h.bytesPerPixel = 1;
    if (!sizeAccepted(h)) return -1;
    out.palette = newPalette();
    if (!out.palette) {
        rtr::setPPMerror(10, "Error during malloc of optional header\n");
        return -1;
    }
    std::memcpy(out.palette, b + 32, 40);
    if (std::fread(out.palette + 40, 1, kPaletteBytes - 40, f) != kPaletteBytes - 40) return readFailure();
    // Scales 6-bit colour levels to 8 bits: 63 becomes 252.
    for (size_t i = 0; i < kPaletteBytes; ++i) out.palette[i] = static_cast<uint8_t>(out.palette[i] * 4);
    return 0;
}

// Seeks from start, not from the current position, because the 72 bytes read ahead usually run
// into the colour table or beyond. On success the file stands just after the image descriptor and
// any local table.
int32_t readGif(FILE *f, long start, const uint8_t *b, size_t n, HeaderData &out) {
    if (n < 13) return readFailure();
    uint8_t flags = b[10];
    if (b[12] != 0) {
        art::complain("corrupt GIF file (nonull)\n");
        return -1;
    }
    out.palette = newPalette();
    if (!out.palette) {
        rtr::setPPMerror(10, "Error during malloc of optional header\n");
        return -1;
    }
    long at = start + 13;
    if (flags & 0x80) {
        // The low three bits give the table size: 0 means 3 << 1 = 6 bytes for two colours, 7
        // means 3 << 8 = 768 bytes for 256.
        size_t table = size_t{3} << ((flags & 7) + 1);
        if (!readAt(f, at, out.palette, table)) return readFailure();
        at += static_cast<long>(table);
    }
    uint8_t d[10];
    if (!readAt(f, at, d, 1)) return readFailure();
    // The image descriptor must follow the global table directly; an extension block in between
    // ends the read here.
    if (d[0] != ',') {
        art::complain("corrupt GIF file (nosep)\n");
        return -1;
    }
    if (std::fread(d + 1, 1, 9, f) != 9) return readFailure();
    Header &h = out.h;
    h.type = kGifMagic;
    h.xOrigin = le16(d + 1);
    h.yOrigin = le16(d + 3);
    h.width = le16(d + 5);
    h.height = le16(d + 7);
    h.kind = (d[9] & 0x40) ? kGifInterlaced : kGif;
    h.bytesPerPixel = (flags & 7) == 7 ? 1 : 0;
    if (!sizeAccepted(h)) return -1;
    if (d[9] & 0x80) {  // a local table replaces the global one for this image
        size_t table = size_t{3} << ((d[9] & 7) + 1);
        // Cleared first, so a local table shorter than the global one leaves none of the old
        // colours behind.
        std::memset(out.palette, 0, kPaletteBytes);
        if (std::fread(out.palette, 1, table, f) != table) return readFailure();
    }
    return 0;
}

// Targa has no signature at its start, so any unrecognised file ends up here and the type, map and
// depth bytes decide whether it is one. The first two refusals set no message.
int32_t readTarga(FILE *f, long start, const uint8_t *b, size_t n, HeaderData &out) {
    if (n < 18) return readFailure();
    uint32_t mapType = b[1], type = b[2], depth = b[16];
    if (mapType > 1) return -1;
    bool direct = type == 2 || type == 3 || type == 10 || type == 11;
    bool mapped = (type == 1 || type == 9) && mapType == 1 && depth == 8;
    if (!direct && !mapped) return -1;
    // Past this check there is no colour map, so only the identification field lies between the
    // 18-byte header and the pixels.
    if (mapType == 1) {
        art::complain("Can't deal with targa color map yet\n");
        return -1;
    }
    bool grey = type == 3 || type == 11;
    if (grey ? depth != 8 : (depth != 15 && depth != 16 && depth != 24 && depth != 32)) {
        art::complain("Can't deal with targa pixel depth %u\n", static_cast<unsigned>(depth));
        return -1;
    }
    Header &h = out.h;
    h.type = kTargaMagic;
    h.xOrigin = le16(b + 8);
    h.yOrigin = le16(b + 10);
    h.width = le16(b + 12);
    h.height = le16(b + 14);
    h.kind = type >= 9 ? kTargaRle : kTarga;
    // Rounds up to whole bytes: depths 15 and 16 both give 2, 24 gives 3.
    h.bytesPerPixel = (depth + 7) / 8;
    out.topFirst = (b[17] & 0x20) != 0;
    if (!sizeAccepted(h)) return -1;
    // b[0] is the length of the identification field, which is skipped.
    if (std::fseek(f, start + 18 + static_cast<long>(b[0]), SEEK_SET) != 0) return readFailure();
    return 0;
}

}  // namespace

// The kind of a PPM header is any number the file holds, so it is checked before it indexes the
// table.
const char *kindName(uint32_t kind) { return kind < kKindCount ? kKindNames[kind] : "UNKNOWN"; }

// The pointers are cleared after freeing, so a second call does nothing.
void HeaderData::release() {
    if (palette) memutilFuncsP->free(palette);
    if (optional) memutilFuncsP->free(optional);
    palette = optional = nullptr;
}

// On success the file is left at the first byte of pixel data, which ImageReader::open records. On
// failure out holds no blocks. A file shorter than 72 bytes is no error here; each format's reader
// checks the length it needs.
int32_t readHeader(FILE *f, HeaderData &out) {
    out.release();
    out.h = Header{};
    out.topFirst = true;
    long start = std::ftell(f);
    if (start < 0) return readFailure();
    uint8_t b[72];
    size_t n = std::fread(b, 1, sizeof b, f);
    int32_t rc;
    // The magic number as it stands right-aligned in the first eight-character field.
    if (n >= 8 && std::memcmp(b, " 9642916", 8) == 0)
        rc = readPpm(f, b, n, out);
    else if (n >= 2 && b[0] == 0x19 && b[1] == 0x91)
        rc = readCel(f, b, n, out);
    else if (n >= 6 && std::memcmp(b, "GIF87a", 6) == 0)
        rc = readGif(f, start, b, n, out);
    else
        rc = readTarga(f, start, b, n, out);
    if (rc != 0) out.release();
    return rc;
}

// Type 0 counts as PPM. Targa is chosen by putting kTarga or kTargaRle, which are kind values,
// into type, as writeRegion does.
int32_t writeHeader(FILE *f, const Header &h, const uint8_t *optional) {
    auto failed = [] {
        rtr::setPPMerror(10, "Error during write of image or optional header\n");
        return -1;
    };
    if (h.type == 0 || h.type == kPpmMagic) {
        const uint32_t v[9] = {kPpmMagic, h.optionalLength, h.kind, h.bytesPerPixel, 0,
                               h.width,   h.height,         h.xOrigin, h.yOrigin};
        char text[80];
        // A larger value would take more than eight characters and shift every field after it.
        // With the limit the text is exactly 72 characters and fits the buffer.
        for (uint32_t x : v)
            if (x > 99999999u) return failed();
        std::snprintf(text, sizeof text,
                      "%8" PRIu32 "%8" PRIu32 "%8" PRIu32 "%8" PRIu32 "%8" PRIu32 "%8" PRIu32 "%8" PRIu32
                      "%8" PRIu32 "%8" PRIu32,
                      v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        if (std::fwrite(text, 1, 72, f) != 72) return failed();
        if (optional && h.optionalLength &&
            std::fwrite(optional, 1, h.optionalLength, f) != h.optionalLength)
            return failed();
        return 0;
    }
    if (h.type != kTarga && h.type != kTargaRle) return -1;
    // Targa keeps each side in 16 bits.
    if (h.width > 0xFFFF || h.height > 0xFFFF) return failed();
    uint8_t t[18] = {};
    // Type 2 is raw true colour and 10 its run-length form. With the depth of 24 below, the caller
    // has to supply three bytes per pixel.
    t[2] = h.type == kTarga ? 2 : 10;
    t[12] = static_cast<uint8_t>(h.width), t[13] = static_cast<uint8_t>(h.width >> 8);
    t[14] = static_cast<uint8_t>(h.height), t[15] = static_cast<uint8_t>(h.height >> 8);
    t[16] = 24;
    // Uncompressed rows go top first; run-length rows bottom first (origin 0).
    t[17] = h.type == kTarga ? 0x20 : 0;
    if (std::fwrite(t, 1, sizeof t, f) != sizeof t) return failed();
    return 0;
}

// Bytes of one uncompressed row in the file. 0 means the kind has no raw row layout here, and
// prepare() then refuses it.
size_t rowBytes(const Header &h) {
    size_t w = h.width;
    switch (h.kind) {
        case kRgbaPacked: return 4 * w;
        case kRgbPacked: return 3 * w;
        case kCel: return w;
        case kTarga: return static_cast<size_t>(h.bytesPerPixel) * w;
        default: return 0;
    }
}

// The name starts at word first and must have its terminating zero inside the payload. With count
// 7 and first 6 there are four bytes, so at most three characters. The result points into the
// payload and lives no longer than it.
const char *requestPath(const uint32_t *payload, uint32_t count, uint32_t first) {
    if (!payload || count <= first) return nullptr;
    const char *p = reinterpret_cast<const char *>(payload + first);
    return std::memchr(p, 0, static_cast<size_t>(count - first) * 4) ? p : nullptr;
}

}  // namespace rim

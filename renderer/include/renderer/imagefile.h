// The renderer's own image files: its PPM image format (a fixed 72-character
// header, then raw pixels), 8-bit CEL, GIF87a and Targa. One header reader
// serves the host-side checks and the pixel node; rows are delivered as
// pixel words (red byte 0, green 1, blue 2, byte 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace rim {

constexpr uint32_t kPpmMagic = 9642916;
constexpr uint32_t kCelMagic = 0x9119;
constexpr uint32_t kTargaMagic = 0x61677274;  // the characters "agrt"
constexpr uint32_t kGifMagic = 0x66666967;    // the characters "ffig"

// Pixel-format codes: image kinds in headers, transfer formats in requests.
enum Kind : uint32_t {
    kUserDefined = 0,
    kRgbaPacked = 1,
    kRgbPacked = 2,
    kRgbPlanes = 11,
    kRgbEncoded = 14,
    kAbgrPacked = 15,
    kGif = 16,
    kGifInterlaced = 17,
    kCel = 18,
    kTarga = 19,
    kTargaRle = 20,
};
constexpr uint32_t kKindCount = 21;
// The code's name ("RGBA_PACKED_PIXELS", ...), "UNKNOWN" beyond the codes.
const char *kindName(uint32_t kind);

// Largest image and optional data a reader accepts.
constexpr size_t kMaxPixels = size_t{64} << 20;
constexpr size_t kMaxOptional = size_t{16} << 20;
constexpr size_t kPaletteBytes = 768;

// The header record: nine 32-bit fields in file order.
struct Header {
    uint32_t type = 0, optionalLength = 0, kind = 0, bytesPerPixel = 0, reserved = 0;
    uint32_t width = 0, height = 0, xOrigin = 0, yOrigin = 0;
};

// What the reader knows beyond the record. The palette (CEL, GIF: 768 bytes,
// entries a table lacks are black) and the optional data are host blocks the
// caller owns; HeaderData frees them.
struct HeaderData {
    Header h;
    uint8_t *palette = nullptr;
    uint8_t *optional = nullptr;
    bool topFirst = true;  // Targa: rows stored top row first (descriptor bit 5)
    HeaderData() = default;
    HeaderData(const HeaderData &) = delete;
    HeaderData &operator=(const HeaderData &) = delete;
    ~HeaderData() { release(); }
    void release();
};

// Reads the header of an open file ("rb"): 0, with the file positioned at
// the pixel data (GIF: at the image's code stream), or -1. Failures set
// PPMerrno 10 or 11 (PPM image files), or print to the host's standard
// error (CEL, GIF, Targa; Targa of a type not taken fails silently).
int32_t readHeader(FILE *file, HeaderData &out);
// Writes a PPM image header (type 9642916 or 0) with its optional data, or a
// Targa header (19: uncompressed, rows top first; 20: run-length, rows
// bottom first), 24 bits. -1 for other types or a failed write (PPMerrno 10).
int32_t writeHeader(FILE *file, const Header &h, const uint8_t *optional);

// The stored bytes of one pixel row of a raw kind (1, 2, 18, 19), or 0.
size_t rowBytes(const Header &h);

// Decoders of a whole image held in memory into width x height words, rows
// in file order. `data` is everything after the header.
// GIF joins its data sub-blocks in place, so its data is changed.
bool decodeGif(uint8_t *data, size_t size, const Header &h, const uint8_t *palette, uint32_t *out);
bool decodeTargaRle(const uint8_t *data, size_t size, const Header &h, uint32_t *out);
// Targa run-length encoding of one row of pixel words as 24-bit BGR
// packets; returns the bytes written to out (at most 4 * n).
size_t encodeTargaRleRow(const uint32_t *pixels, size_t n, uint8_t *out);

// Input conversion of one stored row of a raw kind: n pixels from `in`.
void convertRow(const Header &h, const uint8_t *palette, const uint8_t *in, uint32_t *out, size_t n);

// An image file opened for reading rows in display order (top first): raw
// kinds are read row by row, GIF and run-length Targa decoded whole. `who`
// prefixes the messages on the node's diagnostic sink.
class ImageReader {
public:
    ImageReader() = default;
    ImageReader(const ImageReader &) = delete;
    ImageReader &operator=(const ImageReader &) = delete;
    ~ImageReader() { close(); }
    // Opens and reads the header: false on any failure (reported).
    bool open(const char *path, const char *who);
    const Header &header() const { return data_.h; }
    const HeaderData &data() const { return data_; }
    // Prepares reading: decodes GIF and run-length images; false on failure.
    bool prepare();
    // Row r (0 = top) converted into width words; false on a read failure.
    bool row(uint32_t r, uint32_t *out);
    void close();

private:
    FILE *file_ = nullptr;
    const char *who_ = "";
    const char *path_ = "";
    HeaderData data_;
    long start_ = 0;
    uint32_t *decoded_ = nullptr;
    uint8_t *rowBuffer_ = nullptr;
    int64_t nextRow_ = -1;  // file row the stream is at, or -1 for unknown
};

// The path carried by a request from word `first`: null unless a NUL lies
// within the request's words.
const char *requestPath(const uint32_t *payload, uint32_t count, uint32_t first);

}  // namespace rim

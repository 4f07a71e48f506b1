// Reading an image file's rows in display order for drawing and texture
// loading: raw kinds row by row from the file, GIF and run-length Targa
// decoded whole. Buffers come from the host allocator.
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "quillhost/host.h"
#include "renderer/imagefile.h"
#include "renderer/transport.h"

namespace rim {
namespace {
constexpr uint32_t kTag = ('L' << 24) | ('u' << 16) | ('m' << 8) | 'a';
// Compressed data beyond this many bytes per pixel (plus a margin) is refused.
constexpr size_t kMaxCompressedPerPixel = 8;
}  // namespace

// Closes whatever was open, so one reader can be used for several files. After success prepare()
// has to run before row().
bool ImageReader::open(const char *path, const char *who) {
    close();
    who_ = who;
    path_ = path;
    file_ = std::fopen(path, "rb");
    if (!file_) {
        // errno is saved at once, because the first diag call may change it.
        int e = errno;
        rtr::diag("%s: error opening file %s\n", who, path);
        rtr::diag("%s: %s\n", who, std::strerror(e));
        return false;
    }
    if (readHeader(file_, data_) != 0) {
        rtr::diag("%s: error reading the header of %s\n", who, path);
        return false;
    }
    start_ = std::ftell(file_);
    if (start_ < 0) return false;
    return true;
}

// Sets up one of two ways for row() to get its data: a whole decoded image for GIF and run-length
// Targa, or a one-row buffer for raw kinds.
bool ImageReader::prepare() {
    if (!file_) return false;
    const Header &h = data_.h;
    const size_t pixels = static_cast<size_t>(h.width) * h.height;  // capped by the header reader
    if (h.kind == kGif || h.kind == kTargaRle) {
        if (std::fseek(file_, 0, SEEK_END) != 0) return false;
        long endAt = std::ftell(file_);
        // The end can lie before start_, since seeking over a Targa identification field succeeds
        // even past the end of the file.
        if (endAt < start_ || std::fseek(file_, start_, SEEK_SET) != 0) {
            rtr::diag("%s: Error reading %s\n", who_, path_);
            return false;
        }
        size_t size = static_cast<size_t>(endAt - start_);
        // Bytes past the cap are not read. A 100 x 100 image gets at most 80000 + 65536 = 145536
        // bytes.
        if (size > pixels * kMaxCompressedPerPixel + 65536) size = pixels * kMaxCompressedPerPixel + 65536;
        auto *buffer = static_cast<uint8_t *>(memutilFuncsP->allocate(size ? size : 1, kTag));
        if (!buffer) {
            rtr::diag("%s: error allocating file buffer memory\n", who_);
            return false;
        }
        bool ok = std::fread(buffer, 1, size, file_) == size;
        if (!ok) rtr::diag("%s: Error reading %s\n", who_, path_);
        decoded_ = ok ? static_cast<uint32_t *>(memutilFuncsP->allocate(pixels * 4, kTag)) : nullptr;
        if (ok && !decoded_) rtr::diag("%s: error allocating file buffer memory\n", who_);
        ok = decoded_ && (h.kind == kGif ? decodeGif(buffer, size, h, data_.palette, decoded_)
                                         : decodeTargaRle(buffer, size, h, decoded_));
        memutilFuncsP->free(buffer);
        if (!ok) {
            // With decoded_ set the decoder itself failed; the read and allocation failures have
            // already been reported.
            if (decoded_) rtr::diag("%s: error reading image file\n", who_);
            close();
        }
        return ok;
    }
    size_t bytes = rowBytes(h);
    if (bytes == 0) return false;  // a kind without a converter
    rowBuffer_ = static_cast<uint8_t *>(memutilFuncsP->allocate(bytes, kTag));
    if (!rowBuffer_) {
        rtr::diag("%s: error allocating scan line memory\n", who_);
        return false;
    }
    // The file still stands at start_, so row 0 can be read without a seek.
    nextRow_ = 0;
    return true;
}

// Takes r counted from the top of the picture and fills out, which needs room for width words.
bool ImageReader::row(uint32_t r, uint32_t *out) {
    const Header &h = data_.h;
    if (r >= h.height) return false;
    const bool targa = h.kind == kTarga || h.kind == kTargaRle;
    // In a bottom-first Targa of 480 rows, display row 0 is file row 479.
    const uint32_t fileRow = targa && !data_.topFirst ? h.height - 1 - r : r;
    if (decoded_) {
        std::memcpy(out, decoded_ + static_cast<size_t>(fileRow) * h.width, static_cast<size_t>(h.width) * 4);
        return true;
    }
    if (!rowBuffer_) return false;
    const size_t bytes = rowBytes(h);
    // Rows asked for in file order need no seek. Bottom-first files drawn downwards seek for each
    // row after the first, because the next row wanted lies before the one just read.
    if (nextRow_ != static_cast<int64_t>(fileRow)) {
        off_t at = static_cast<off_t>(start_) + static_cast<off_t>(fileRow) * static_cast<off_t>(bytes);
        if (fseeko(file_, at, SEEK_SET) != 0) return false;
    }
    if (std::fread(rowBuffer_, 1, bytes, file_) != bytes) {
        rtr::diag("%s: Error reading %s\n", who_, path_);
        // After a failed read the position is unknown; -1 matches no row, so the next call seeks.
        nextRow_ = -1;
        return false;
    }
    nextRow_ = static_cast<int64_t>(fileRow) + 1;
    convertRow(h, data_.palette, rowBuffer_, out, h.width);
    return true;
}

// Can be called repeatedly, as each pointer is cleared once its resource is released. prepare()
// also uses it after a failed decode, and row() then returns false.
void ImageReader::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (decoded_) memutilFuncsP->free(decoded_);
    if (rowBuffer_) memutilFuncsP->free(rowBuffer_);
    decoded_ = nullptr;
    rowBuffer_ = nullptr;
    nextRow_ = -1;
    data_.release();
}

}  // namespace rim

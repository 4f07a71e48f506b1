/*
 * Maps destination pixels to source pixels for scaled drawing, and moves rasters between one flat
 * block and an array of separately allocated encoded rows. The mapping is worked out once per axis
 * as a table of source indices, stepped with integer error arithmetic and clamped to the source.
 * Encoding writes a row into a shared scratch buffer of worst-case size and then copies it into a
 * block of its exact length. Decoding runs the other way, row by row into a flat raster.
 */
#include <cstring>

#include "pixel/transform_internal.h"

namespace rio::xf {

namespace {
// Rectangles beyond this are nonsense from a caller; the stepping's fixed
// point needs spans well inside int64_t.
constexpr double kMaxCoord = 1e9;

// Positions off the raster repeat the edge pixel. n must be above 0, or n - 1 would not be an
// index.
int32_t clampIndex(int64_t i, int32_t n) {
    if (i < 0) return 0;
    if (i >= n) return n - 1;
    return static_cast<int32_t>(i);
}
}  // namespace

bool stepIndices(int32_t *out, int32_t D, double lower, double upper, int32_t n, bool bitSource) {
    if (D <= 0 || n <= 0) return false;
    if (!std::isfinite(lower) || !std::isfinite(upper)) return false;
    if (std::fabs(lower) > kMaxCoord || std::fabs(upper) > kMaxCoord) return false;
    double fl = std::floor(lower);
    int64_t cur = static_cast<int64_t>(fl);
    double frac = lower - fl;
    // One pixel takes the lower edge. It must return here, because unit would be 0 and the
    // division below would fail.
    if (D == 1) {
        out[0] = clampIndex(cur, n);
        return true;
    }
    const int64_t dm1 = D - 1;
    const int64_t unit = dm1 * 4096;  // int64_t: spans above 524287 pixels overflow 32 bits
    const int64_t grow = std::llround((upper - lower) * 4096.0);
    // The starting fraction is scaled to the units of err, but for a bit source by dm1 alone. With
    // D 5 and a fraction of 0.5 that is 2 instead of 8192, so it hardly affects when the index
    // advances.
    int64_t err = bitSource ? static_cast<int64_t>(frac * static_cast<double>(dm1))
                            : static_cast<int64_t>(frac * static_cast<double>(dm1) * 4096.0);
    // err is kept one unit low, so err >= 0 means the next position has reached another source
    // pixel. For D 5 from 0 to 2, unit is 16384 and grow 8192, which gives the indices 0, 0, 1, 1,
    // 2.
    err += grow - unit;
    for (int32_t d = 0; d < D; ++d) {
        out[d] = clampIndex(cur, n);
        if (err >= 0) {
            // When shrinking, one step can pass several source pixels. From 0 to 8 with D 5, k is
            // 2 and the indices are 0, 2, 4, 6, 8.
            int64_t k = err / unit + 1;
            cur += k;
            err -= k * unit;
        }
        err += grow;
    }
    return true;
}

bool sourceRect(const double *rect, const ImageSize &src, double r[4]) {
    if (!rect) {
        r[0] = 0;
        r[1] = 0;
        // The upper corner is the last pixel itself, not one past it, so the final destination
        // pixel lands on the last source pixel.
        r[2] = src.x - 1;
        r[3] = src.y - 1;
        return true;
    }
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(rect[i])) return false;
        r[i] = rect[i];
    }
    return true;
}

int32_t makeSteps(Steps &s, const ImageSize &dst, const ImageSize &src, const double *rect,
                  bool bitSource, bool *nothing) {
    *nothing = true;
    // A return of 0 with *nothing still true means there is nothing to draw, so callers must test
    // both before using s.
    if (dst.x <= 0 || dst.y <= 0 || src.x <= 0 || src.y <= 0) return 0;
    double r[4];
    if (!sourceRect(rect, src, r)) return 0;
    size_t n;
    if (!mulSize(static_cast<size_t>(dst.x) + static_cast<size_t>(dst.y), sizeof(int32_t), &n))
        return IMGERR_NOMEMORY;
    s.block = hostAlloc(n);
    if (!s.block) return IMGERR_NOMEMORY;
    s.xs = reinterpret_cast<int32_t *>(s.block.get());
    // Both tables share one block, so xs and ys stay valid only as long as s.block holds it.
    s.ys = s.xs + dst.x;
    if (!stepIndices(s.xs, dst.x, r[0], r[2], src.x, bitSource)) return 0;
    if (!stepIndices(s.ys, dst.y, r[1], r[3], src.y, bitSource)) return 0;
    *nothing = false;
    return 0;
}

uint8_t *packRow(const uint8_t *bytes, int32_t width, uint8_t *scratch) {
    int32_t len = 0;
    imageDLM_packByteBuffer(scratch, &len, bytes, width);
    // An empty encoding still gets a block, so null means just one thing to the callers: no
    // memory. scratch needs room for 2 x width bytes.
    uint8_t *row = static_cast<uint8_t *>(dlmSystem_kelMalloc(len > 0 ? len : 1));
    if (row && len > 0) std::memcpy(row, scratch, static_cast<size_t>(len));
    return row;
}

uint8_t *runRow(const uint8_t *bits, int32_t width, uint16_t *scratch) {
    int32_t len = 0;
    imageDLM_runLengthEncodeBitMapRow(scratch, &len, bits, width);
    // len is in bytes here too, and the smallest block holds one run.
    uint8_t *row = static_cast<uint8_t *>(dlmSystem_kelMalloc(len > 0 ? len : 2));
    if (row && len > 0) std::memcpy(row, scratch, static_cast<size_t>(len));
    return row;
}

HostPtr<uint8_t> decodeRows(void *const *rows, const ImageSize &size, int32_t format) {
    const bool bits = format == IMAGEFMT_RLEBITMAP;
    const int32_t fmt = bits ? IMAGEFMT_BITMAP : IMAGEFMT_BYTEMAP;
    HostPtr<uint8_t> flat = allocRaster(size, fmt, true);
    if (!flat) return flat;
    const size_t rb = rowBytes(size.x, fmt);
    for (int32_t y = 0; y < size.y; ++y) {
        // A null row has no encoding to read and stays as allocRaster delivered it.
        if (!rows[y]) continue;
        uint8_t *out = flat.get() + rb * static_cast<size_t>(y);
        if (bits)
            unrunRow(out, rows[y], size.x);
        else
            unpackRow(out, static_cast<const uint8_t *>(rows[y]), size.x);
    }
    return flat;
}

void **encodeRows(const uint8_t *flat, const ImageSize &size, int32_t format) {
    const bool bits = format == IMAGEFMT_RLEBITMAP;
    const size_t rb = rowBytes(size.x, bits ? IMAGEFMT_BITMAP : IMAGEFMT_BYTEMAP);
    size_t scratchBytes;
    if (bits) {
        if (!mulSize(IMAGE_RLE_MAXRUNS(static_cast<size_t>(size.x)), sizeof(uint16_t),
                     &scratchBytes))
            return nullptr;
    } else if (!mulSize(static_cast<size_t>(size.x), 2, &scratchBytes)) {
        return nullptr;
    }
    // One buffer serves all rows, so it is sized for the longest encoding a row can have.
    HostPtr<uint8_t> scratch = hostAlloc(scratchBytes);
    RowArray rows;
    if (!scratch || !rows.create(size.y)) return nullptr;
    for (int32_t y = 0; y < size.y; ++y) {
        const uint8_t *in = flat + rb * static_cast<size_t>(y);
        uint8_t *row = bits ? runRow(in, size.x, reinterpret_cast<uint16_t *>(scratch.get()))
                            : packRow(in, size.x, scratch.get());
        if (!row) return nullptr;
        rows.setRow(y, row);
    }
    // Released only after the last row is set, so the caller receives a full array or null.
    return reinterpret_cast<void **>(rows.release());
}

}  // namespace rio::xf

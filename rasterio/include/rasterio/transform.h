/* Geometric operations on rasters: quarter turns, mirroring, orientation
 * turns, warping, resampling, pixel doubling, sub-images, polygon fills and
 * the row copies used to build raster elements. Included by imagedlm.h.
 *
 * A source rectangle `rect` is four doubles x0, y0, x1, y1 in source pixel
 * coordinates (column, row from the top), inclusive; null means the whole
 * source. Non-finite rectangles do nothing; every source index is clamped to
 * the source. Destination row arrays (formats 2 and 8) are supplied by the
 * caller with dstSize->y entries; the functions allocate the rows. */
#ifndef RASTERIO_TRANSFORM_H
#define RASTERIO_TRANSFORM_H

#include <stddef.h>
#include <stdint.h>

#include "quillhost/geometry.h"
#include "rasterio/imagedlm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Turns by `angle` 90 (counter-clockwise: the top-right pixel becomes the
 * top-left), 180 or 270 degrees; any other angle IMGERR_BADARG. The new
 * raster goes to *image; when data == *image the old raster is freed.
 * sizeOut (may be null) gets the new size. Formats 1 to 8. On a stop
 * (IMGERR_STOPPED) or no memory *image is unchanged. */
QH_EXPORT int32_t imageDLM_rotate(void **image, ImageSize *sizeOut, void *data,
                                  const ImageSize *size, int32_t format, int32_t angle,
                                  ImageStopFunc stopFunc);
/* In place: leftRight reverses each row (each plane of format 5; whole
 * pixels of 6 and 7; the first width bits of format 1), else the row order.
 * Rows of formats 2 and 8 are re-encoded into new host blocks. */
QH_EXPORT int32_t imageDLM_mirror(void *data, const ImageSize *size, int32_t format,
                                  int32_t leftRight, ImageStopFunc stopFunc);
/* Turns a raster stored in `orientation` (ORIENT_...) upright
 * (ORIENT_UL_HORIZONTAL); *image and *size are updated. */
QH_EXPORT int32_t imageDLM_convertToUpperLeftHorizontal(void **image, ImageSize *size,
                                                        int32_t orientation, int32_t format,
                                                        ImageStopFunc stopFunc);
/* New raster of *size into *imageOut: destination pixel (c, r) maps through
 * `transform` from the point (c, height - r - 1, 0) to (sx, sy), rounded,
 * and takes source pixel (sx, sourceHeight - sy); outside the source it
 * takes `fill` (1 byte for formats 1, 2, 3, 4, 8, nonzero = set; R, G, B
 * for format 5). On a stop the partial raster stays in *imageOut. */
QH_EXPORT int32_t imageDLM_warp(void **imageOut, const ImageSize *size, const void *source,
                                const ImageSize *sourceSize, int32_t format,
                                const Transform *transform, const uint8_t *fill,
                                ImageStopFunc stopFunc);
/* Resamples an IMAGEFMT_RGBROWS raster to *size into a new raster. Returns
 * 0, IMGERR_BADARG, IMGERR_NOMEMORY or the stop function's nonzero value. */
QH_EXPORT int32_t imageDLM_resize(uint8_t **rgbOut, const ImageSize *size, const uint8_t *rgb,
                                  const ImageSize *sourceSize, ImageStopFunc stopFunc);
/* Pixel replication: each byte of a row of width x bytesPerPixel bytes is
 * written twice, and each widened row twice. bytesPerPixel 3 suits format 5
 * only (format 6 would come out as RRGGBB). dst holds 4x the source. */
QH_EXPORT int32_t imageDLM_doubleImage(uint8_t *dst, const uint8_t *src, const ImageSize *size,
                                       int32_t bytesPerPixel);

/* ---- Sub-images: rect scaled onto the whole destination by nearest sample */

QH_EXPORT int32_t imageDLM_extractRGBSubImage(uint8_t *dst, const ImageSize *dstSize,
                                              const uint8_t *src, const ImageSize *srcSize,
                                              const double *rect);
/* `table` (may be null) translates every copied index. */
QH_EXPORT int32_t imageDLM_extractByteMapSubImage(uint8_t *dst, const ImageSize *dstSize,
                                                  const uint8_t *src, const ImageSize *srcSize,
                                                  const double *rect, const uint8_t *table);
QH_EXPORT int32_t imageDLM_extractPackByteSubImage(uint8_t **dstRows, const ImageSize *dstSize,
                                                   uint8_t *const *srcRows,
                                                   const ImageSize *srcSize, const double *rect,
                                                   const uint8_t *table);
QH_EXPORT int32_t imageDLM_extractBitMapSubImage(uint8_t *dst, const ImageSize *dstSize,
                                                 const uint8_t *src, const ImageSize *srcSize,
                                                 const double *rect);
QH_EXPORT int32_t imageDLM_subByteMapFromPackByte(uint8_t *dst, const ImageSize *dstSize,
                                                  uint8_t *const *srcRows,
                                                  const ImageSize *srcSize, const double *rect,
                                                  const uint8_t *table);
/* Set pixels become setValue, clear ones clearValue; with runLength `src`
 * is an IMAGEFMT_RLEBITMAP row array. */
QH_EXPORT int32_t imageDLM_subByteMapFromBitMap(uint8_t *dst, const ImageSize *dstSize,
                                                const void *src, const ImageSize *srcSize,
                                                const double *rect, int32_t setValue,
                                                int32_t clearValue, int32_t runLength);
QH_EXPORT int32_t imageDLM_subByteMapFromRLEBitMap(uint8_t *dst, const ImageSize *dstSize,
                                                   uint16_t *const *srcRows,
                                                   const ImageSize *srcSize, const double *rect,
                                                   int32_t setValue, int32_t clearValue);
/* By format: 1, 2 (into the caller's row array), 3 and 4, 5, 8; other
 * formats IMGERR_BADARG. */
QH_EXPORT int32_t imageDLM_extractSubImage(void *dst, const ImageSize *dstSize, const void *src,
                                           const ImageSize *srcSize, const double *rect,
                                           int32_t format);

/* ---- Polygon fills --------------------------------------------------------
 * points: count points (x = column, y = row); the outline is closed. A row r
 * is sampled at y = r + 0.5 (an edge counts where y0 <= y < y1); pixels
 * whose whole extent lies inside are filled (outside: outside). Formats 1,
 * 2 (value nonzero sets), 3, 4, 8. touchedOut (may be null): 1 when a span
 * was filled. */
QH_EXPORT int32_t imageDLM_setMapPolygon(void *image, int32_t *touchedOut, const ImageSize *size,
                                         int32_t format, const DPoint2d *points, int32_t count,
                                         int32_t outside, int32_t value, ImageStopFunc stopFunc);
QH_EXPORT int32_t imageDLM_setRGBPolygon(uint8_t *rgb, int32_t *touchedOut, const ImageSize *size,
                                         const DPoint2d *points, int32_t count, int32_t outside,
                                         const uint8_t *colour, ImageStopFunc stopFunc);

/* ---- Row copies --------------------------------------------------------------
 * Run lists are 16-bit little-endian values at any alignment. */

/* Copies `count` pixels of a bit map row (or run list) from pixel startBit
 * to the start of dst, which is cleared first ((count + 7) / 8 bytes). */
QH_EXPORT int32_t imageDLM_leftJustifyBitMap(uint8_t *dst, const uint8_t *src, int32_t startBit,
                                             int32_t count, int32_t runLength);
/* Writes count values, dst advancing by `step` bytes per pixel. Source:
 * count bytes, or with runLength units (value, n) where n = 0 is followed
 * by a 16-bit count. `table` (may be null) translates every value. */
QH_EXPORT int32_t imageDLM_orientByteMapFromByteMap(uint8_t *dst, const uint8_t *src,
                                                    int32_t count, int32_t runLength,
                                                    const uint8_t *table, int32_t step);
/* Writes `value` at set pixels, leaves clear ones. */
QH_EXPORT int32_t imageDLM_orientByteMapFromBitMap(uint8_t *dst, const uint8_t *src,
                                                   int32_t count, int32_t runLength,
                                                   int32_t value, int32_t step);
/* Bit to bit, set pixels only: step 1 / -1 writes bits startBit + i /
 * startBit - i of dst; otherwise |step| is a row width in pixels, rows are
 * ceil(|step| / 8) bytes apart, and pixel i goes to bit startBit of row i. */
QH_EXPORT int32_t imageDLM_orientBitMapFromBitMap(uint8_t *dst, const uint8_t *src, int32_t count,
                                                  int32_t runLength, int32_t step,
                                                  int32_t startBit);

#ifdef __cplusplus
}
#endif

#endif

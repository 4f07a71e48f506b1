/* Pixel operations of the raster library: conversions between raster
 * formats, dithering, grey levels, gamma and tone, row encodings, and
 * palettes. Included by imagedlm.h; sizes, formats and status codes are
 * defined there.
 *
 * Conventions: palettes are three parallel arrays of up to 256 entries with
 * a count beside them; `size` points to the raster's ImageSize; rasters that
 * are handed back are allocated with the host allocator and freed by the
 * caller (imageDLM_freeImage). Row arrays (formats 2 and 8) are arrays of
 * `height` native pointers. */
#ifndef RASTERIO_PIXEL_H
#define RASTERIO_PIXEL_H

#include <stddef.h>
#include <stdint.h>

#include "rasterio/imagedlm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest run-length row, in runs, that an encoded row of `width` pixels can
 * take: one run per bit of the row's bytes, the leading clear run, and two
 * more for every 65535 pixels (a longer run is stored as 65535, 0, rest). */
#define IMAGE_RLE_MAXRUNS(width)                                                     \
    ((((size_t)(width) + 7) & ~(size_t)7) + 1 + 2 * ((((size_t)(width) + 7) & ~(size_t)7) / 65535))

/* ---- Dithering (one module-wide ditherer; pair each set-up with cleanup) */

/* Sets up the ditherer for a palette of `count` entries (entries up to 254
 * are searched) and rows of at most `maxWidth` pixels. The palette is read
 * here (the arrays need not outlive the call). A previous set-up is
 * released first. 0, IMGERR_NOMEMORY or IMGERR_BADARG. */
QH_EXPORT int32_t imageDLM_ditherInitializeWithGamma(int32_t count, const uint8_t *red,
                                                     const uint8_t *green, const uint8_t *blue,
                                                     int32_t maxWidth, double gamma);
QH_EXPORT int32_t imageDLM_ditherInitialize(int32_t count, const uint8_t *red,
                                            const uint8_t *green, const uint8_t *blue,
                                            int32_t maxWidth);
/* Dithers one row (rows top to bottom): pixel x is red[x*step], ... and its
 * index goes to out[x]. Always -1; does nothing when not set up or when
 * width exceeds the set-up maximum. */
QH_EXPORT int32_t imageDLM_ditherRowWithOffset(uint8_t *out, const uint8_t *red,
                                               const uint8_t *green, const uint8_t *blue,
                                               int32_t width, int32_t step);
QH_EXPORT int32_t imageDLM_ditherRow(uint8_t *out, const uint8_t *red, const uint8_t *green,
                                     const uint8_t *blue, int32_t width);
QH_EXPORT void imageDLM_ditherCleanup(void);

/* ---- Colour to palette --------------------------------------------------- */

/* Dithers an IMAGEFMT_RGBROWS raster to a byte map. When *mapOut is null a
 * map is allocated; otherwise the caller's map of width x height is filled.
 * 0, IMGERR_NOMEMORY, IMGERR_BADARG, or the stop function's nonzero value
 * (a map allocated here is then still handed back; the caller frees it). */
QH_EXPORT int32_t imageDLM_RGBToMapWithGamma(uint8_t **mapOut, const uint8_t *rgb,
                                             const ImageSize *size, const uint8_t *red,
                                             const uint8_t *green, const uint8_t *blue,
                                             int32_t count, double gamma,
                                             ImageStopFunc stopFunc);
/* Always allocates the map (sets *mapOut to null first). */
QH_EXPORT int32_t imageDLM_RGBToMap(uint8_t **mapOut, const uint8_t *rgb, const ImageSize *size,
                                    const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                                    int32_t count, ImageStopFunc stopFunc);
/* As RGBToMap, producing a new IMAGEFMT_PACKBYTE row array; after a stop
 * the array is handed back with the rows not made null. */
QH_EXPORT int32_t imageDLM_RGBToPackByteWithGamma(uint8_t ***rowsOut, const uint8_t *rgb,
                                                  const ImageSize *size, const uint8_t *red,
                                                  const uint8_t *green, const uint8_t *blue,
                                                  int32_t count, double gamma,
                                                  ImageStopFunc stopFunc);
QH_EXPORT int32_t imageDLM_RGBToPackByte(uint8_t ***rowsOut, const uint8_t *rgb,
                                         const ImageSize *size, const uint8_t *red,
                                         const uint8_t *green, const uint8_t *blue, int32_t count,
                                         ImageStopFunc stopFunc);
/* Pack-byte rows (uint8_t **) when packByte is nonzero, else a new byte map. */
QH_EXPORT int32_t imageDLM_extRGBToMap(void **imageOut, const uint8_t *rgb, const ImageSize *size,
                                       const uint8_t *red, const uint8_t *green,
                                       const uint8_t *blue, int32_t count, int32_t packByte,
                                       ImageStopFunc stopFunc);

/* ---- Palette to colour --------------------------------------------------- */

/* Expands a byte map through its palette into the caller's IMAGEFMT_RGBROWS
 * buffer. The palette is read at the indices the map uses.
 * 0, IMGERR_BADARG or the stop value. */
QH_EXPORT int32_t imageDLM_mapToRGBBuffer(uint8_t *rgbOut, const uint8_t *map,
                                          const ImageSize *size, const uint8_t *red,
                                          const uint8_t *green, const uint8_t *blue,
                                          ImageStopFunc stopFunc);
/* Allocates the RGB raster into *rgbOut (3 x width x height), then as above.
 * On a stop the partial raster is handed back. */
QH_EXPORT int32_t imageDLM_mapToRGB(uint8_t **rgbOut, const uint8_t *map, const ImageSize *size,
                                    const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                                    ImageStopFunc stopFunc);
/* As mapToRGB; with packByte, `image` is an IMAGEFMT_PACKBYTE row array. */
QH_EXPORT int32_t imageDLM_extMapToRGB(uint8_t **rgbOut, const void *image, const ImageSize *size,
                                       const uint8_t *red, const uint8_t *green,
                                       const uint8_t *blue, int32_t packByte,
                                       ImageStopFunc stopFunc);
/* IMAGEFMT_RGBROWS to IMAGEFMT_RGBA (R, G, B, 0) in the caller's buffer. */
QH_EXPORT int32_t imageDLM_RGBToRGBA(uint8_t *rgbaOut, const uint8_t *rgb, const ImageSize *size,
                                     ImageStopFunc stopFunc);

/* ---- Grey levels and bit maps ------------------------------------------- */

/* Grey level (tabled rule) of each palette entry; minOut/maxOut (may be
 * null) get the lowest and highest grey. */
QH_EXPORT int32_t imageDLM_paletteToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                                              const uint8_t *red, const uint8_t *green,
                                              const uint8_t *blue, int32_t count);
/* Grey byte map (width x height) of a byte map / pack-byte rows / RGB raster. */
QH_EXPORT int32_t imageDLM_byteMapToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                                              const uint8_t *map, const uint8_t *red,
                                              const uint8_t *green, const uint8_t *blue,
                                              int32_t count, const ImageSize *size);
QH_EXPORT int32_t imageDLM_packByteToGreyScale(uint8_t *greyOut, int32_t *minOut,
                                               int32_t *maxOut, uint8_t *const *rows,
                                               const uint8_t *red, const uint8_t *green,
                                               const uint8_t *blue, int32_t count,
                                               const ImageSize *size);
QH_EXPORT int32_t imageDLM_rgbToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                                          const uint8_t *rgb, const ImageSize *size);
/* Thresholds grey levels into the caller's IMAGEFMT_BITMAP (set = dark).
 * method 0: ordered dither; 1: error diffusion (modifies `grey`); else
 * IMGERR_BADARG. `reserved` is ignored. */
QH_EXPORT int32_t imageDLM_greyScaleToBitMap(uint8_t *bitsOut, uint8_t *grey,
                                             const ImageSize *size, int32_t min, int32_t max,
                                             int32_t method, int32_t reserved);
QH_EXPORT int32_t imageDLM_rgbToBitMap(uint8_t *bitsOut, const uint8_t *rgb, const ImageSize *size,
                                       int32_t method, int32_t reserved);
QH_EXPORT int32_t imageDLM_byteMapToBitMap(uint8_t *bitsOut, const uint8_t *map,
                                           const uint8_t *red, const uint8_t *green,
                                           const uint8_t *blue, int32_t count,
                                           const ImageSize *size, int32_t method,
                                           int32_t reserved);
QH_EXPORT int32_t imageDLM_packByteToBitMap(uint8_t *bitsOut, uint8_t *const *rows,
                                            const uint8_t *red, const uint8_t *green,
                                            const uint8_t *blue, int32_t count,
                                            const ImageSize *size, int32_t method,
                                            int32_t reserved);
/* Replaces each pixel of an IMAGEFMT_RGBROWS raster by its grey value
 * (0.30 R + 0.59 G + 0.11 B, rounded). */
QH_EXPORT int32_t imageDLM_RGBToRGBGreyScale(uint8_t *rgb, const ImageSize *size,
                                             ImageStopFunc stopFunc);

/* ---- Tone ----------------------------------------------------------------- */

/* dst = gamma(src) over 3 x width x height bytes; dst may equal src. A gamma
 * of 1, <= 0 or not finite copies. */
QH_EXPORT int32_t imageDLM_applyGamma(uint8_t *dst, const uint8_t *src, const ImageSize *size,
                                      double gamma);
QH_EXPORT int32_t imageDLM_applyGammaToPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                               int32_t count, double gamma);
QH_EXPORT int32_t imageDLM_negate(uint8_t *dst, const uint8_t *src, const ImageSize *size);
QH_EXPORT int32_t imageDLM_negatePalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                         int32_t count);
/* New inverted copy into *bitsOut: a plain bit map, or with runLength a new
 * IMAGEFMT_RLEBITMAP row array (bits is then the source row array). */
QH_EXPORT int32_t imageDLM_invertBitMap(void **bitsOut, const void *bits, const ImageSize *size,
                                        int32_t runLength);
/* Channel k of each entry / pixel becomes tint[k] x c / 255. */
QH_EXPORT int32_t imageDLM_tintPalette(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t count,
                                       const uint8_t *tint);
QH_EXPORT int32_t imageDLM_tintImage(uint8_t *rgb, const ImageSize *size, const uint8_t *tint,
                                     ImageStopFunc stopFunc);
/* Per-channel contrast stretch of an IMAGEFMT_RGBROWS raster, in place. */
QH_EXPORT int32_t imageDLM_RGBToRGBEqualized(uint8_t *rgb, const ImageSize *size,
                                             ImageStopFunc stopFunc);

/* ---- Row encodings --------------------------------------------------------- */

/* Pack-byte encodes `count` bytes into `out` (room for 2 x count bytes);
 * *lengthOut (may be null) gets the encoded length. */
QH_EXPORT int32_t imageDLM_packByteBuffer(uint8_t *out, int32_t *lengthOut, const uint8_t *in,
                                          int32_t count);
/* Decodes pack-byte units until `count` bytes are produced; a unit that
 * would overshoot is clipped at `count`. The input is trusted to hold enough
 * units; data from files goes through a decoder that takes its length. */
QH_EXPORT int32_t imageDLM_unpackByteBuffer(uint8_t *out, const uint8_t *in, int32_t count);
/* Packs / unpacks `count` values of `bits` bits (1, 2, 4 or 8; otherwise
 * IMGERR_BADARG and nothing done), first value in the high bits. */
QH_EXPORT int32_t imageDLM_packBuffer(uint8_t *out, const uint8_t *in, int32_t bits,
                                      int32_t count);
QH_EXPORT int32_t imageDLM_unpackBuffer(uint8_t *out, const uint8_t *in, int32_t bits,
                                        int32_t count);
/* One bit map row to runs (room for IMAGE_RLE_MAXRUNS(width) runs);
 * *lengthOut = 2 x number of runs. */
QH_EXPORT int32_t imageDLM_runLengthEncodeBitMapRow(uint16_t *runsOut, int32_t *lengthOut,
                                                    const uint8_t *bits, int32_t width);
/* Runs to one bit map row of (width + 7) / 8 bytes; the last run is clipped
 * to the width and at most IMAGE_RLE_MAXRUNS(width) runs are read. */
QH_EXPORT int32_t imageDLM_runLengthDecodeBitMapRow(uint8_t *bitsOut, const uint16_t *runs,
                                                    int32_t width);
/* A bit map to a new IMAGEFMT_RLEBITMAP row array (rows of uint16_t runs). */
QH_EXPORT int32_t imageDLM_runLengthEncodeBitMap(uint16_t ***rowsOut, const uint8_t *bits,
                                                 const ImageSize *size);
/* Replaces the run-length row array *rows by a new plain bit map and frees
 * the rows. */
QH_EXPORT int32_t imageDLM_stretchRLEToBitMap(void **rows, const ImageSize *size);

/* ---- Palettes --------------------------------------------------------------- */

/* Median-cut palette of at most maxColours (<= 0 or > 256: 256) entries for
 * an IMAGEFMT_RGBROWS raster. 0; 1 on a stop (outputs untouched);
 * IMGERR_BADARG, IMGERR_NOMEMORY. */
QH_EXPORT int32_t imageDLM_getOptimizedPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                               int32_t *countOut, int32_t maxColours,
                                               const uint8_t *rgb, const ImageSize *size,
                                               ImageStopFunc stopFunc);
/* 6x6x6 cube then 40 greys; *countOut = 256. */
QH_EXPORT int32_t imageDLM_getBalancedPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                              int32_t *countOut);
/* The palette of host screen `screen` (at most 256 entries). IMGERR_BADARG
 * for a screen out of range. */
QH_EXPORT int32_t imageDLM_getScreenPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                            int32_t *countOut, int32_t screen);
/* mapOut[256]: closest screen entry for each image palette entry (entries
 * >= count map to 0). IMGERR_BADSCREEN for a screen out of range. */
QH_EXPORT int32_t imageDLM_computeScreenMap(uint8_t *mapOut, int32_t screen, const uint8_t *red,
                                            const uint8_t *green, const uint8_t *blue,
                                            int32_t count);
/* Rewrites a byte map through the screen map into mapOut (may be map). */
QH_EXPORT int32_t imageDLM_remapToScreenPalette(uint8_t *mapOut, const uint8_t *map,
                                                const ImageSize *size, const uint8_t *red,
                                                const uint8_t *green, const uint8_t *blue,
                                                int32_t count, int32_t screen);
/* Dithers to the screen's palette with the screen's display gamma. *mapOut
 * as in imageDLM_RGBToMapWithGamma. IMGERR_BADSCREEN for a bad screen. */
QH_EXPORT int32_t imageDLM_RGBToScreenMap(uint8_t **mapOut, const uint8_t *rgb,
                                          const ImageSize *size, int32_t screen,
                                          ImageStopFunc stopFunc);
QH_EXPORT int32_t imageDLM_extRGBToScreenMap(void **imageOut, const uint8_t *rgb,
                                             const ImageSize *size, int32_t screen,
                                             int32_t packByte, ImageStopFunc stopFunc);
/* usageOut[256]: 1 for each index a byte map uses; for pack-byte rows the
 * pixel count of each index, saturating at 255. */
QH_EXPORT int32_t imageDLM_getMapUsage(uint8_t *usageOut, const void *image, const ImageSize *size,
                                       int32_t packByte);
/* Sets the map pixel to `index` wherever the RGB raster has exactly
 * `colour` (3 bytes). With packByte, `image` is a row array whose rows may
 * be replaced by new host allocations (row pointers may change). */
QH_EXPORT int32_t imageDLM_setMapIfRGBMatch(void *image, int32_t index, const uint8_t *rgb,
                                            const ImageSize *size, const uint8_t *colour,
                                            int32_t packByte);
/* An element colour that stays visible on the window's background. */
QH_EXPORT int32_t imageDLM_safeForegroundColor(int32_t colour, void *context, void *window);

#ifdef __cplusplus
}
#endif

#endif

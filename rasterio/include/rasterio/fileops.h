/* Image file operations: what a file holds, reading it into a raster, and
 * writing rasters to files. Included by imagedlm.h.
 *
 * A type argument below 0 asks for the type to be found: by the file name's
 * extension, then by the file's contents; IMGERR_UNSUPPORTED when neither
 * works. (A write whose type is found by contents reads the file it is about
 * to overwrite.) Types without a codec for an operation answer
 * IMGERR_UNSUPPORTED without touching the file system.
 *
 * Statuses: 0, or an IMGERR_ code. 1 means only "stopped": it comes from
 * imageDLM_readFileToRGB for row files (types 1, 2, 4, 16), and then the
 * partly filled raster is handed back and must be freed. On every other
 * failure all output pointers are null. Rasters are allocated with the host
 * allocator and freed with imageDLM_freeImage (which accepts null). Palette
 * arrays hold 256 entries. */
#ifndef RASTERIO_FILEOPS_H
#define RASTERIO_FILEOPS_H

#include <stddef.h>
#include <stdint.h>

#include "rasterio/imagedlm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size, colour mode and orientation corner (ORIENT_ code & 3: for row files
 * their rows' corner, for TIFF 2 when the Orientation tag says bottom-left;
 * 0 otherwise). Each output may be null. */
QH_EXPORT int32_t imageDLM_readFileInfo(ImageSize *size, int32_t *mode, int32_t *corner,
                                        const char *path, int32_t type);
/* Reads an IMAGEFMT_RGBROWS raster, top row first. wantedSize (may be null:
 * the file's size) resamples the upright image. sizeOut may be null. */
QH_EXPORT int32_t imageDLM_readFileToRGB(uint8_t **rgbOut, ImageSize *sizeOut, const char *path,
                                         int32_t type, const ImageSize *wantedSize,
                                         ImageStopFunc stopFunc);
/* A palette image: IMAGEFMT_BYTEMAP, or with packByte an IMAGEFMT_PACKBYTE
 * row array (uint8_t **). JPEG gives grey levels and the grey palette. */
QH_EXPORT int32_t imageDLM_extReadFileToMap(void **imageOut, ImageSize *sizeOut, uint8_t *red,
                                            uint8_t *green, uint8_t *blue, int32_t *countOut,
                                            const char *path, int32_t type, int32_t packByte,
                                            ImageStopFunc stopFunc);
QH_EXPORT int32_t imageDLM_readFileToMap(uint8_t **imageOut, ImageSize *sizeOut, uint8_t *red,
                                         uint8_t *green, uint8_t *blue, int32_t *countOut,
                                         const char *path, int32_t type, ImageStopFunc stopFunc);
/* A bilevel image: IMAGEFMT_BITMAP, or with runLength an IMAGEFMT_RLEBITMAP
 * row array (uint16_t **). */
QH_EXPORT int32_t imageDLM_readFileToBitMap(void **imageOut, ImageSize *sizeOut, const char *path,
                                            int32_t type, int32_t runLength,
                                            ImageStopFunc stopFunc);
/* Any supported file straight into a raster of wantedSize (null: the file's
 * size; Tarn files with vertical lines swap it before reading and come out
 * upright). Colour files give format 5 (mode 1); bilevel files a byte map
 * with set pixels at index 0 and clear at 1 (palette white, black: swapped
 * for files whose set bits are black ink); others a byte map and the file's
 * palette. toRGB expands byte maps to format 5 (mode 1, count 0). Every
 * output but imageOut may be null, the palette arrays included. */
QH_EXPORT int32_t imageDLM_readFileToBuffer(void **imageOut, int32_t *formatOut, int32_t *modeOut,
                                            uint8_t *red, uint8_t *green, uint8_t *blue,
                                            int32_t *countOut, const ImageSize *wantedSize,
                                            const char *path, int32_t type, int32_t toRGB,
                                            ImageStopFunc stopFunc);

/* Writes an IMAGEFMT_RGBROWS raster; quality (JPEG) <= 0 means 90. */
QH_EXPORT int32_t imageDLM_extCreateFileFromRGB(const char *path, int32_t type, int32_t mode,
                                                const ImageSize *size, const uint8_t *rgb,
                                                int32_t quality, ImageStopFunc stopFunc);
QH_EXPORT int32_t imageDLM_createFileFromRGB(const char *path, int32_t type, int32_t mode,
                                             const ImageSize *size, const uint8_t *rgb,
                                             ImageStopFunc stopFunc);
/* Writes a byte map and its palette (count 0..256, else IMGERR_BADARG). The
 * map writer is used when the palette fits the mode (mono: count < 3; 16:
 * <= 16; 256: <= 256; grey never); otherwise the map is expanded and written
 * from RGB. */
QH_EXPORT int32_t imageDLM_createFileFromMap(const char *path, int32_t type, int32_t mode,
                                             const ImageSize *size, const uint8_t *map,
                                             const uint8_t *red, const uint8_t *green,
                                             const uint8_t *blue, int32_t count,
                                             ImageStopFunc stopFunc);
/* As above, but grey (mode 4) with count <= 256 fits too; expansion writes
 * with the given quality. */
QH_EXPORT int32_t imageDLM_extCreateFileFromMap(const char *path, int32_t type, int32_t mode,
                                                const ImageSize *size, const uint8_t *map,
                                                const uint8_t *red, const uint8_t *green,
                                                const uint8_t *blue, int32_t count,
                                                int32_t quality, ImageStopFunc stopFunc);
/* Writes a bit map (with runLength: run-length rows). The colours are R, G,
 * B triples (each may be null); black then white inverts the bits first.
 * Types without a bit map writer get a two-entry palette image: entry 0 the
 * first colour (default white) for clear pixels, entry 1 the second
 * (default black) for set pixels. */
QH_EXPORT int32_t imageDLM_createFileFromBitMap(const char *path, int32_t type,
                                                const ImageSize *size, const void *bits,
                                                int32_t runLength, const uint8_t *firstColour,
                                                const uint8_t *secondColour,
                                                ImageStopFunc stopFunc);
/* By raster format: 1 and 2 as createFileFromBitMap with red[0..2] as the
 * first colour and green[0..2] as the second; 3 and 4 as
 * extCreateFileFromMap; 5 and 6 (converted to 5 first) as
 * extCreateFileFromRGB; 8 pack-byte rows through the map writers or
 * expanded; other formats IMGERR_BADARG. */
QH_EXPORT int32_t imageDLM_createFileFromBuffer(const char *path, int32_t type, int32_t mode,
                                                const ImageSize *size, const void *image,
                                                int32_t format, const uint8_t *red,
                                                const uint8_t *green, const uint8_t *blue,
                                                int32_t count, int32_t quality,
                                                ImageStopFunc stopFunc);
/* Type 1 only (a negative type is resolved by extension alone): the Tarn
 * RGB row file's background colour as R, G, B, 0. IMGERR_FAILED for other
 * types, the output untouched. */
QH_EXPORT int32_t imageDLM_getImageBgColor(uint8_t *rgbaOut, const char *path, int32_t type);
/* The size stored in a row file. */
QH_EXPORT int32_t imageDLM_getFileSize(ImageSize *sizeOut, const char *path);

#ifdef __cplusplus
}
#endif

#endif

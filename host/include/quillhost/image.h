/* The host's image services: each kelImage_ function forwards to the raster
 * library's imageDLM_ export of the same name with the same arguments, and
 * answers -119 (not supported) when the library cannot be loaded. Records
 * and codes are those of the raster library (rasterio/imagedlm.h). */
#ifndef QUILLHOST_IMAGE_H
#define QUILLHOST_IMAGE_H

#include <stdint.h>

#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ImageSize ImageSize;
typedef struct ImageRowFile ImageRowFile;

/* Row files (rasterio/rowfile.h): opened or created, rows one at a time. */
QH_EXPORT ImageRowFile *kelImage_openFile(int32_t *statusOut, const ImageSize *wantedSize,
    const char *path);
QH_EXPORT ImageRowFile *kelImage_createFile(int32_t *statusOut, const char *path,
    const ImageSize *fileSize, const ImageSize *dataSize, int32_t type);
QH_EXPORT int32_t kelImage_getRow(ImageRowFile *file, uint8_t *red, uint8_t *green, uint8_t *blue);
QH_EXPORT int32_t kelImage_putRow(ImageRowFile *file, const uint8_t *red, const uint8_t *green,
    const uint8_t *blue);
QH_EXPORT int32_t kelImage_getImageSize(ImageSize *sizeOut, ImageRowFile *file);
QH_EXPORT int32_t kelImage_closeFile(ImageRowFile *file);

QH_EXPORT int32_t kelImage_readFileInfo(ImageSize *size, int32_t *mode, int32_t *corner,
    const char *path, int32_t type);
/* The address of a pointer is passed, not a pixel buffer. Rows should be walked by sizeOut, the
   result, and not by wantedSize, which is only the request. */
QH_EXPORT int32_t kelImage_readFileToRGB(uint8_t **rgbOut, ImageSize *sizeOut, const char *path,
    int32_t type, const ImageSize *wantedSize, KelFunction stopFunc);
/* The void pointer stands for one block of bytes or for an array of row pointers, depending on
   packByte. Nothing in the result tells them apart, so keep packByte with the image for later
   calls and for its release. The palette planes come without a capacity; 256 entries each cover
   every index a byte can hold. */
QH_EXPORT int32_t kelImage_extReadFileToMap(void **imageOut, ImageSize *sizeOut, uint8_t *red,
    uint8_t *green, uint8_t *blue, int32_t *countOut, const char *path, int32_t type,
    int32_t packByte, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_readFileToMap(uint8_t **imageOut, ImageSize *sizeOut, uint8_t *red,
    uint8_t *green, uint8_t *blue, int32_t *countOut, const char *path, int32_t type,
    KelFunction stopFunc);
/* As with packByte above, runLength decides what the returned pointer means, packed bits or
   run-length rows, and must be remembered with it. */
QH_EXPORT int32_t kelImage_readFileToBitMap(void **imageOut, ImageSize *sizeOut, const char *path,
    int32_t type, int32_t runLength, KelFunction stopFunc);
/* Here the layout is an answer, not a request: read formatOut before touching the image or the
   palette planes. */
QH_EXPORT int32_t kelImage_readFileToBuffer(void **imageOut, int32_t *formatOut, int32_t *modeOut,
    uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut, const ImageSize *wantedSize,
    const char *path, int32_t type, int32_t toRGB, KelFunction stopFunc);
/* Differs from the plain form below by quality, which stands just before stopFunc. */
QH_EXPORT int32_t kelImage_extCreateFileFromRGB(const char *path, int32_t type, int32_t mode,
    const ImageSize *size, const uint8_t *rgb, int32_t quality, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_createFileFromRGB(const char *path, int32_t type, int32_t mode,
    const ImageSize *size, const uint8_t *rgb, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_createFileFromMap(const char *path, int32_t type, int32_t mode,
    const ImageSize *size, const uint8_t *map, const uint8_t *red, const uint8_t *green,
    const uint8_t *blue, int32_t count, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_extCreateFileFromMap(const char *path, int32_t type, int32_t mode,
    const ImageSize *size, const uint8_t *map, const uint8_t *red, const uint8_t *green,
    const uint8_t *blue, int32_t count, int32_t quality, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_createFileFromBitMap(const char *path, int32_t type,
    const ImageSize *size, const void *bits, int32_t runLength, const uint8_t *firstColour,
    const uint8_t *secondColour, KelFunction stopFunc);
/* The format must describe how image is really stored, because the void pointer lets a mismatch
   compile unnoticed. */
QH_EXPORT int32_t kelImage_createFileFromBuffer(const char *path, int32_t type, int32_t mode,
    const ImageSize *size, const void *image, int32_t format, const uint8_t *red,
    const uint8_t *green, const uint8_t *blue, int32_t count, int32_t quality,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_getImageBgColor(uint8_t *rgbaOut, const char *path, int32_t type);
QH_EXPORT int32_t kelImage_getFileSize(ImageSize *sizeOut, const char *path);
/* The source is not const, so keep a copy if its pixels are still needed after the call. */
QH_EXPORT int32_t kelImage_rotate(void **image, ImageSize *sizeOut, void *data,
    const ImageSize *size, int32_t format, int32_t angle, KelFunction stopFunc);
/* There is no output argument: the mirrored pixels replace the old ones in data. */
QH_EXPORT int32_t kelImage_mirror(void *data, const ImageSize *size, int32_t format,
    int32_t leftRight, KelFunction stopFunc);
/* Both image and size are read and rewritten, since a quarter turn swaps the sides: 640 x 480
   becomes 480 x 640. Copies of the old pointer or size must not be used afterwards. */
QH_EXPORT int32_t kelImage_convertToUpperLeftHorizontal(void **image, ImageSize *size,
    int32_t orientation, int32_t format, KelFunction stopFunc);
/* The size of the result is the caller's choice, as size is const here. */
QH_EXPORT int32_t kelImage_warp(void **imageOut, const ImageSize *size, const void *source,
    const ImageSize *sourceSize, int32_t format, const Transform *transform, const uint8_t *fill,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_resize(uint8_t **rgbOut, const ImageSize *size, const uint8_t *rgb,
    const ImageSize *sourceSize, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_doubleImage(uint8_t *dst, const uint8_t *src, const ImageSize *size,
    int32_t bytesPerPixel);
QH_EXPORT int32_t kelImage_extractRGBSubImage(uint8_t *dst, const ImageSize *dstSize,
    const uint8_t *src, const ImageSize *srcSize, const double *rect);
QH_EXPORT int32_t kelImage_extractByteMapSubImage(uint8_t *dst, const ImageSize *dstSize,
    const uint8_t *src, const ImageSize *srcSize, const double *rect, const uint8_t *table);
/* The destination is an array of row pointers that the call can fill in, while the const in
   srcRows protects the source's pointers, though not the bytes they point to. */
QH_EXPORT int32_t kelImage_extractPackByteSubImage(uint8_t **dstRows, const ImageSize *dstSize,
    uint8_t *const *srcRows, const ImageSize *srcSize, const double *rect, const uint8_t *table);
QH_EXPORT int32_t kelImage_extractBitMapSubImage(uint8_t *dst, const ImageSize *dstSize,
    const uint8_t *src, const ImageSize *srcSize, const double *rect);
QH_EXPORT int32_t kelImage_subByteMapFromPackByte(uint8_t *dst, const ImageSize *dstSize,
    uint8_t *const *srcRows, const ImageSize *srcSize, const double *rect, const uint8_t *table);
QH_EXPORT int32_t kelImage_subByteMapFromBitMap(uint8_t *dst, const ImageSize *dstSize,
    const void *src, const ImageSize *srcSize, const double *rect, int32_t setValue,
    int32_t clearValue, int32_t runLength);
/* Takes run-length rows by their real type, so it needs no runLength flag, unlike the call above. */
QH_EXPORT int32_t kelImage_subByteMapFromRLEBitMap(uint8_t *dst, const ImageSize *dstSize,
    uint16_t *const *srcRows, const ImageSize *srcSize, const double *rect, int32_t setValue,
    int32_t clearValue);
/* One entry point for several layouts, chosen by format. It has no table and no set or clear
   values, so recolouring needs the typed calls above. */
QH_EXPORT int32_t kelImage_extractSubImage(void *dst, const ImageSize *dstSize, const void *src,
    const ImageSize *srcSize, const double *rect, int32_t format);
QH_EXPORT int32_t kelImage_setMapPolygon(void *image, int32_t *touchedOut, const ImageSize *size,
    int32_t format, const DPoint2d *points, int32_t count, int32_t outside, int32_t value,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_setRGBPolygon(uint8_t *rgb, int32_t *touchedOut, const ImageSize *size,
    const DPoint2d *points, int32_t count, int32_t outside, const uint8_t *colour,
    KelFunction stopFunc);
/* From here on the helpers take bare pointers without an ImageSize or a stopFunc. The caller must
   make sure that both buffers cover everything the counts and steps reach. */
QH_EXPORT int32_t kelImage_leftJustifyBitMap(uint8_t *dst, const uint8_t *src, int32_t startBit,
    int32_t count, int32_t runLength);
QH_EXPORT int32_t kelImage_orientByteMapFromByteMap(uint8_t *dst, const uint8_t *src, int32_t count,
    int32_t runLength, const uint8_t *table, int32_t step);
QH_EXPORT int32_t kelImage_orientByteMapFromBitMap(uint8_t *dst, const uint8_t *src, int32_t count,
    int32_t runLength, int32_t value, int32_t step);
/* The last two arguments are step and startBit, where the call above ends in value and step. All
   are int32_t, so a swap compiles silently. */
QH_EXPORT int32_t kelImage_orientBitMapFromBitMap(uint8_t *dst, const uint8_t *src, int32_t count,
    int32_t runLength, int32_t step, int32_t startBit);

#ifdef __cplusplus
}
#endif

#endif

/* The host's pixel and palette services: each kelImage_ function forwards
 * to the raster library's imageDLM_ export of the same name with the same
 * arguments (rasterio/pixel.h says what they do), and answers -119 (not
 * supported) when the library cannot be loaded; kelImage_ditherCleanup then
 * does nothing. */
#ifndef QUILLHOST_IMAGE_PIXEL_H
#define QUILLHOST_IMAGE_PIXEL_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Repeats the typedef of image.h. C11 and C++ both accept an identical repetition, so a source
   file can include the two headers in either order. */
typedef struct ImageSize ImageSize;

/* Starts a dithering sequence: initialise, dither the rows, then clean up. The row calls receive
   neither palette nor handle, so they depend on what was set up here, and a second set-up in
   between would affect them. No row may be wider than maxWidth. */
QH_EXPORT int32_t kelImage_ditherInitializeWithGamma(int32_t count, const uint8_t *red,
    const uint8_t *green, const uint8_t *blue, int32_t maxWidth, double gamma);
QH_EXPORT int32_t kelImage_ditherInitialize(int32_t count, const uint8_t *red,
    const uint8_t *green, const uint8_t *blue, int32_t maxWidth);
QH_EXPORT int32_t kelImage_ditherRowWithOffset(uint8_t *out, const uint8_t *red,
    const uint8_t *green, const uint8_t *blue, int32_t width, int32_t step);
/* Here the three planes hold the pixels of one row, width samples each, not the palette given at
   initialisation. */
QH_EXPORT int32_t kelImage_ditherRow(uint8_t *out, const uint8_t *red, const uint8_t *green,
    const uint8_t *blue, int32_t width);
QH_EXPORT void kelImage_ditherCleanup(void);
QH_EXPORT int32_t kelImage_RGBToMapWithGamma(uint8_t **mapOut, const uint8_t *rgb,
    const ImageSize *size, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
    int32_t count, double gamma, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_RGBToMap(uint8_t **mapOut, const uint8_t *rgb, const ImageSize *size,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
    KelFunction stopFunc);
/* Expects the address of a uint8_t ** variable. Packed rows differ in length, so row y is reached
   as (*rowsOut)[y] and cannot be found by multiplying y by the width. */
QH_EXPORT int32_t kelImage_RGBToPackByteWithGamma(uint8_t ***rowsOut, const uint8_t *rgb,
    const ImageSize *size, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
    int32_t count, double gamma, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_RGBToPackByte(uint8_t ***rowsOut, const uint8_t *rgb,
    const ImageSize *size, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
    int32_t count, KelFunction stopFunc);
/* The result is a uint8_t * or a uint8_t ** depending on packByte, hence the void pointer. Later
   calls on the image need the same flag. */
QH_EXPORT int32_t kelImage_extRGBToMap(void **imageOut, const uint8_t *rgb, const ImageSize *size,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count, int32_t packByte,
    KelFunction stopFunc);
/* The caller supplies the buffer, three bytes per pixel: 640 x 480 needs 921,600. No palette count
   is passed, so the planes must reach the highest index in the map; a pixel of 200 needs 201
   entries. */
QH_EXPORT int32_t kelImage_mapToRGBBuffer(uint8_t *rgbOut, const uint8_t *map,
    const ImageSize *size, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_mapToRGB(uint8_t **rgbOut, const uint8_t *map, const ImageSize *size,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_extMapToRGB(uint8_t **rgbOut, const void *image, const ImageSize *size,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t packByte,
    KelFunction stopFunc);
/* Output takes four bytes per pixel against three for the input, 1,228,800 against 921,600 for 640
   x 480, so the RGB buffer is too small to receive it. */
QH_EXPORT int32_t kelImage_RGBToRGBA(uint8_t *rgbaOut, const uint8_t *rgb, const ImageSize *size,
    KelFunction stopFunc);
/* Works on palette entries, so greyOut needs count bytes; the three image variants below need one
   byte per pixel instead. */
QH_EXPORT int32_t kelImage_paletteToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count);
QH_EXPORT int32_t kelImage_byteMapToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
    const uint8_t *map, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
    int32_t count, const ImageSize *size);
QH_EXPORT int32_t kelImage_packByteToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
    uint8_t *const *rows, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
    int32_t count, const ImageSize *size);
QH_EXPORT int32_t kelImage_rgbToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
    const uint8_t *rgb, const ImageSize *size);
/* The min and max arguments take the range that the grey-scale calls above report. The grey buffer
   is not const, so its contents may not survive. */
QH_EXPORT int32_t kelImage_greyScaleToBitMap(uint8_t *bitsOut, uint8_t *grey,
    const ImageSize *size, int32_t min, int32_t max, int32_t method, int32_t reserved);
QH_EXPORT int32_t kelImage_rgbToBitMap(uint8_t *bitsOut, const uint8_t *rgb, const ImageSize *size,
    int32_t method, int32_t reserved);
QH_EXPORT int32_t kelImage_byteMapToBitMap(uint8_t *bitsOut, const uint8_t *map,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
    const ImageSize *size, int32_t method, int32_t reserved);
QH_EXPORT int32_t kelImage_packByteToBitMap(uint8_t *bitsOut, uint8_t *const *rows,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
    const ImageSize *size, int32_t method, int32_t reserved);
/* Converts in place; the colours are lost unless the caller keeps a copy. */
QH_EXPORT int32_t kelImage_RGBToRGBGreyScale(uint8_t *rgb, const ImageSize *size,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_applyGamma(uint8_t *dst, const uint8_t *src, const ImageSize *size,
    double gamma);
QH_EXPORT int32_t kelImage_applyGammaToPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
    int32_t count, double gamma);
QH_EXPORT int32_t kelImage_negate(uint8_t *dst, const uint8_t *src, const ImageSize *size);
QH_EXPORT int32_t kelImage_negatePalette(uint8_t *red, uint8_t *green, uint8_t *blue,
    int32_t count);
/* Hands back its result through a pointer, unlike kelImage_negate, which writes into the caller's
   dst. */
QH_EXPORT int32_t kelImage_invertBitMap(void **bitsOut, const void *bits, const ImageSize *size,
    int32_t runLength);
QH_EXPORT int32_t kelImage_tintPalette(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t count,
    const uint8_t *tint);
QH_EXPORT int32_t kelImage_tintImage(uint8_t *rgb, const ImageSize *size, const uint8_t *tint,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_RGBToRGBEqualized(uint8_t *rgb, const ImageSize *size,
    KelFunction stopFunc);
/* No capacity is passed for out, so size it for data that does not compress, which can come out
   longer than it went in. The length actually used is in lengthOut. */
QH_EXPORT int32_t kelImage_packByteBuffer(uint8_t *out, int32_t *lengthOut, const uint8_t *in,
    int32_t count);
QH_EXPORT int32_t kelImage_unpackByteBuffer(uint8_t *out, const uint8_t *in, int32_t count);
/* The bits argument comes before count; both are int32_t, so the compiler will not notice a swap. */
QH_EXPORT int32_t kelImage_packBuffer(uint8_t *out, const uint8_t *in, int32_t bits,
    int32_t count);
QH_EXPORT int32_t kelImage_unpackBuffer(uint8_t *out, const uint8_t *in, int32_t bits,
    int32_t count);
QH_EXPORT int32_t kelImage_runLengthEncodeBitMapRow(uint16_t *runsOut, int32_t *lengthOut,
    const uint8_t *bits, int32_t width);
/* Only width limits the decoding, as the number of runs is not passed. The runs must therefore
   describe the whole row. */
QH_EXPORT int32_t kelImage_runLengthDecodeBitMapRow(uint8_t *bitsOut, const uint16_t *runs,
    int32_t width);
QH_EXPORT int32_t kelImage_runLengthEncodeBitMap(uint16_t ***rowsOut, const uint8_t *bits,
    const ImageSize *size);
/* There is no separate output, so after success the same variable no longer leads to 16-bit runs
   and must not be read as such. */
QH_EXPORT int32_t kelImage_stretchRLEToBitMap(void **rows, const ImageSize *size);
/* Give each plane room for maxColours entries, then use only the first countOut. */
QH_EXPORT int32_t kelImage_getOptimizedPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
    int32_t *countOut, int32_t maxColours, const uint8_t *rgb, const ImageSize *size,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_getBalancedPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
    int32_t *countOut);
QH_EXPORT int32_t kelImage_getScreenPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
    int32_t *countOut, int32_t screen);
/* Builds a table with one entry per palette colour, so mapOut needs count bytes, not one per
   pixel. */
QH_EXPORT int32_t kelImage_computeScreenMap(uint8_t *mapOut, int32_t screen, const uint8_t *red,
    const uint8_t *green, const uint8_t *blue, int32_t count);
/* Here screen follows count at the end, while kelImage_computeScreenMap takes it second. */
QH_EXPORT int32_t kelImage_remapToScreenPalette(uint8_t *mapOut, const uint8_t *map,
    const ImageSize *size, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
    int32_t count, int32_t screen);
QH_EXPORT int32_t kelImage_RGBToScreenMap(uint8_t **mapOut, const uint8_t *rgb,
    const ImageSize *size, int32_t screen, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_extRGBToScreenMap(void **imageOut, const uint8_t *rgb,
    const ImageSize *size, int32_t screen, int32_t packByte, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_getMapUsage(uint8_t *usageOut, const void *image, const ImageSize *size,
    int32_t packByte);
QH_EXPORT int32_t kelImage_setMapIfRGBMatch(void *image, int32_t index, const uint8_t *rgb,
    const ImageSize *size, const uint8_t *colour, int32_t packByte);
/* The answer is the return value itself, so rule out -119 before using it as a colour. */
QH_EXPORT int32_t kelImage_safeForegroundColor(int32_t colour, void *context, void *window);

#ifdef __cplusplus
}
#endif

#endif

// The host's kelImage_ pixel and palette functions: each forwards to the
// rasterio export of the same name, loading rasterio on first use.
#include <type_traits>

#include "quillhost/image_pixel.h"
#include "quillhost/testing.h"
#include "rasterio/pixel.h"

namespace {
// Finds one rasterio export and gives it the function type the caller names, since F cannot be
// deduced from the arguments. QH_PIXEL_FORWARD calls it from each generated function the first
// time that function runs, then keeps the pointer in a static local. A null result is not kept, so
// the next call searches again. Each forwarder resolves separately: finding RGBToMap says nothing
// about RGBToMapWithGamma, and neither stands in for the other.
template <typename F>
F pixelExport(const char *symbol) {
    // Looking for the module first means a load is requested only when rasterio is not already
    // present. This runs again for each forwarder's first call, not once for the whole file. The
    // result of the load is ignored; the symbol lookup that follows decides whether the forwarder
    // can work.
    if (!qhModule_find("rasterio")) qhModule_load("rasterio", nullptr);
    // The cast is unchecked, so symbol and F must describe the same function. The macro ensures
    // this by building both from one name: for negate, Fn is the type of imageDLM_negate and the
    // string is "imageDLM_negate". A null symbol stays null through the cast, and the macro tests
    // for that before calling. Pointers kept by the forwarders assume that rasterio stays loaded.
    return reinterpret_cast<F>(qhModule_symbol("rasterio", symbol));
}
}  // namespace

// Status when rasterio cannot be reached: "not supported".
// The forwarder's type is rasterio's own declaration; the host's prototype
// must be the same.
#define QH_PIXEL_FORWARD(ret, name, params, args, unavailable)                  \
    static_assert(std::is_same_v<decltype(&kelImage_##name), decltype(&imageDLM_##name)>, \
                  "kelImage_" #name " is not declared as rasterio's imageDLM_" #name); \
    ret kelImage_##name params {                                                \
        using Fn = decltype(&imageDLM_##name);                                  \
        static Fn fn = nullptr;                                                 \
        if (!fn) fn = pixelExport<Fn>("imageDLM_" #name);                       \
        if (!fn) return unavailable;                                            \
        return fn args;                                                         \
    }

extern "C" {
// The last macro argument is what a forwarder returns when its export is missing: -119 for those
// with a status, and nothing for ditherCleanup, where the empty argument leaves a plain return. On
// that path no output argument is written, so after -119 from RGBToMap, *mapOut still holds what
// the caller put there; check the status first. Arguments otherwise pass unchecked and unchanged,
// and no dither state is held here. The static_assert does not catch swapped arguments of one
// type, such as red and green, so keep both lists in step.
QH_PIXEL_FORWARD(int32_t, ditherInitializeWithGamma, (int32_t count, const uint8_t *red,
                 const uint8_t *green, const uint8_t *blue, int32_t maxWidth, double gamma),
                 (count, red, green, blue, maxWidth, gamma), -119)
QH_PIXEL_FORWARD(int32_t, ditherInitialize, (int32_t count, const uint8_t *red,
                 const uint8_t *green, const uint8_t *blue, int32_t maxWidth), (count, red, green,
                 blue, maxWidth), -119)
QH_PIXEL_FORWARD(int32_t, ditherRowWithOffset, (uint8_t *out, const uint8_t *red,
                 const uint8_t *green, const uint8_t *blue, int32_t width, int32_t step), (out,
                 red, green, blue, width, step), -119)
QH_PIXEL_FORWARD(int32_t, ditherRow, (uint8_t *out, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t width), (out, red, green, blue, width), -119)
QH_PIXEL_FORWARD(void, ditherCleanup, (void), (), )
QH_PIXEL_FORWARD(int32_t, RGBToMapWithGamma, (uint8_t **mapOut, const uint8_t *rgb,
                 const ImageSize *size, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t count, double gamma, KelFunction stopFunc), (mapOut,
                 rgb, size, red, green, blue, count, gamma, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, RGBToMap, (uint8_t **mapOut, const uint8_t *rgb, const ImageSize *size,
                 const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
                 KelFunction stopFunc), (mapOut, rgb, size, red, green, blue, count, stopFunc),
                 -119)
QH_PIXEL_FORWARD(int32_t, RGBToPackByteWithGamma, (uint8_t ***rowsOut, const uint8_t *rgb,
                 const ImageSize *size, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t count, double gamma, KelFunction stopFunc), (rowsOut,
                 rgb, size, red, green, blue, count, gamma, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, RGBToPackByte, (uint8_t ***rowsOut, const uint8_t *rgb,
                 const ImageSize *size, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t count, KelFunction stopFunc), (rowsOut, rgb, size,
                 red, green, blue, count, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, extRGBToMap, (void **imageOut, const uint8_t *rgb, const ImageSize *size,
                 const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
                 int32_t packByte, KelFunction stopFunc), (imageOut, rgb, size, red, green, blue,
                 count, packByte, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, mapToRGBBuffer, (uint8_t *rgbOut, const uint8_t *map,
                 const ImageSize *size, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, KelFunction stopFunc), (rgbOut, map, size, red, green, blue,
                 stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, mapToRGB, (uint8_t **rgbOut, const uint8_t *map, const ImageSize *size,
                 const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                 KelFunction stopFunc), (rgbOut, map, size, red, green, blue, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, extMapToRGB, (uint8_t **rgbOut, const void *image, const ImageSize *size,
                 const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t packByte,
                 KelFunction stopFunc), (rgbOut, image, size, red, green, blue, packByte,
                 stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, RGBToRGBA, (uint8_t *rgbaOut, const uint8_t *rgb, const ImageSize *size,
                 KelFunction stopFunc), (rgbaOut, rgb, size, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, paletteToGreyScale, (uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                 const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count),
                 (greyOut, minOut, maxOut, red, green, blue, count), -119)
QH_PIXEL_FORWARD(int32_t, byteMapToGreyScale, (uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                 const uint8_t *map, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                 int32_t count, const ImageSize *size), (greyOut, minOut, maxOut, map, red, green,
                 blue, count, size), -119)
QH_PIXEL_FORWARD(int32_t, packByteToGreyScale, (uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                 uint8_t *const *rows, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t count, const ImageSize *size), (greyOut, minOut,
                 maxOut, rows, red, green, blue, count, size), -119)
QH_PIXEL_FORWARD(int32_t, rgbToGreyScale, (uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                 const uint8_t *rgb, const ImageSize *size), (greyOut, minOut, maxOut, rgb, size),
                 -119)
QH_PIXEL_FORWARD(int32_t, greyScaleToBitMap, (uint8_t *bitsOut, uint8_t *grey,
                 const ImageSize *size, int32_t min, int32_t max, int32_t method,
                 int32_t reserved), (bitsOut, grey, size, min, max, method, reserved), -119)
QH_PIXEL_FORWARD(int32_t, rgbToBitMap, (uint8_t *bitsOut, const uint8_t *rgb,
                 const ImageSize *size, int32_t method, int32_t reserved), (bitsOut, rgb, size,
                 method, reserved), -119)
QH_PIXEL_FORWARD(int32_t, byteMapToBitMap, (uint8_t *bitsOut, const uint8_t *map,
                 const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
                 const ImageSize *size, int32_t method, int32_t reserved), (bitsOut, map, red,
                 green, blue, count, size, method, reserved), -119)
QH_PIXEL_FORWARD(int32_t, packByteToBitMap, (uint8_t *bitsOut, uint8_t *const *rows,
                 const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
                 const ImageSize *size, int32_t method, int32_t reserved), (bitsOut, rows, red,
                 green, blue, count, size, method, reserved), -119)
QH_PIXEL_FORWARD(int32_t, RGBToRGBGreyScale, (uint8_t *rgb, const ImageSize *size,
                 KelFunction stopFunc), (rgb, size, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, applyGamma, (uint8_t *dst, const uint8_t *src, const ImageSize *size,
                 double gamma), (dst, src, size, gamma), -119)
QH_PIXEL_FORWARD(int32_t, applyGammaToPalette, (uint8_t *red, uint8_t *green, uint8_t *blue,
                 int32_t count, double gamma), (red, green, blue, count, gamma), -119)
QH_PIXEL_FORWARD(int32_t, negate, (uint8_t *dst, const uint8_t *src, const ImageSize *size), (dst,
                 src, size), -119)
QH_PIXEL_FORWARD(int32_t, negatePalette, (uint8_t *red, uint8_t *green, uint8_t *blue,
                 int32_t count), (red, green, blue, count), -119)
QH_PIXEL_FORWARD(int32_t, invertBitMap, (void **bitsOut, const void *bits, const ImageSize *size,
                 int32_t runLength), (bitsOut, bits, size, runLength), -119)
QH_PIXEL_FORWARD(int32_t, tintPalette, (uint8_t *red, uint8_t *green, uint8_t *blue, int32_t count,
                 const uint8_t *tint), (red, green, blue, count, tint), -119)
QH_PIXEL_FORWARD(int32_t, tintImage, (uint8_t *rgb, const ImageSize *size, const uint8_t *tint,
                 KelFunction stopFunc), (rgb, size, tint, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, RGBToRGBEqualized, (uint8_t *rgb, const ImageSize *size,
                 KelFunction stopFunc), (rgb, size, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, packByteBuffer, (uint8_t *out, int32_t *lengthOut, const uint8_t *in,
                 int32_t count), (out, lengthOut, in, count), -119)
QH_PIXEL_FORWARD(int32_t, unpackByteBuffer, (uint8_t *out, const uint8_t *in, int32_t count), (out,
                 in, count), -119)
QH_PIXEL_FORWARD(int32_t, packBuffer, (uint8_t *out, const uint8_t *in, int32_t bits,
                 int32_t count), (out, in, bits, count), -119)
QH_PIXEL_FORWARD(int32_t, unpackBuffer, (uint8_t *out, const uint8_t *in, int32_t bits,
                 int32_t count), (out, in, bits, count), -119)
QH_PIXEL_FORWARD(int32_t, runLengthEncodeBitMapRow, (uint16_t *runsOut, int32_t *lengthOut,
                 const uint8_t *bits, int32_t width), (runsOut, lengthOut, bits, width), -119)
QH_PIXEL_FORWARD(int32_t, runLengthDecodeBitMapRow, (uint8_t *bitsOut, const uint16_t *runs,
                 int32_t width), (bitsOut, runs, width), -119)
QH_PIXEL_FORWARD(int32_t, runLengthEncodeBitMap, (uint16_t ***rowsOut, const uint8_t *bits,
                 const ImageSize *size), (rowsOut, bits, size), -119)
QH_PIXEL_FORWARD(int32_t, stretchRLEToBitMap, (void **rows, const ImageSize *size), (rows, size),
                 -119)
QH_PIXEL_FORWARD(int32_t, getOptimizedPalette, (uint8_t *red, uint8_t *green, uint8_t *blue,
                 int32_t *countOut, int32_t maxColours, const uint8_t *rgb, const ImageSize *size,
                 KelFunction stopFunc), (red, green, blue, countOut, maxColours, rgb, size,
                 stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, getBalancedPalette, (uint8_t *red, uint8_t *green, uint8_t *blue,
                 int32_t *countOut), (red, green, blue, countOut), -119)
QH_PIXEL_FORWARD(int32_t, getScreenPalette, (uint8_t *red, uint8_t *green, uint8_t *blue,
                 int32_t *countOut, int32_t screen), (red, green, blue, countOut, screen), -119)
QH_PIXEL_FORWARD(int32_t, computeScreenMap, (uint8_t *mapOut, int32_t screen, const uint8_t *red,
                 const uint8_t *green, const uint8_t *blue, int32_t count), (mapOut, screen, red,
                 green, blue, count), -119)
QH_PIXEL_FORWARD(int32_t, remapToScreenPalette, (uint8_t *mapOut, const uint8_t *map,
                 const ImageSize *size, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t count, int32_t screen), (mapOut, map, size, red,
                 green, blue, count, screen), -119)
QH_PIXEL_FORWARD(int32_t, RGBToScreenMap, (uint8_t **mapOut, const uint8_t *rgb,
                 const ImageSize *size, int32_t screen, KelFunction stopFunc), (mapOut, rgb, size,
                 screen, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, extRGBToScreenMap, (void **imageOut, const uint8_t *rgb,
                 const ImageSize *size, int32_t screen, int32_t packByte, KelFunction stopFunc),
                 (imageOut, rgb, size, screen, packByte, stopFunc), -119)
QH_PIXEL_FORWARD(int32_t, getMapUsage, (uint8_t *usageOut, const void *image,
                 const ImageSize *size, int32_t packByte), (usageOut, image, size, packByte),
                 -119)
QH_PIXEL_FORWARD(int32_t, setMapIfRGBMatch, (void *image, int32_t index, const uint8_t *rgb,
                 const ImageSize *size, const uint8_t *colour, int32_t packByte), (image, index,
                 rgb, size, colour, packByte), -119)
QH_PIXEL_FORWARD(int32_t, safeForegroundColor, (int32_t colour, void *context, void *window),
                 (colour, context, window), -119)
}

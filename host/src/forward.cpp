// The host's kelImage_ functions: each forwards to the rasterio export of the
// same name with the same arguments, loading rasterio on first use.
#include <type_traits>

#include "quillhost/image.h"
#include "quillhost/image_movie.h"
#include "quillhost/testing.h"
#include "rasterio/fileops.h"
#include "rasterio/imagedlm.h"
#include "rasterio/movie.h"
#include "rasterio/rowfile.h"
#include "rasterio/tarn.h"
#include "rasterio/transform.h"

namespace {
// Status when rasterio cannot be reached: "not supported".
constexpr int32_t kUnavailable = -119;

// Turns the name of an export into a callable pointer of type F. Nothing here can check that the
// symbol really has that type: the cast trusts the caller, so F and the text must name the same
// function. The two macros ensure this by building both from one name. A null result is what every
// forwarder reads as "rasterio cannot be reached".
template <typename F>
F rasterio(const char *symbol) {
    // The module is loaded only if it is not already present. The outcome of the load is not
    // tested here, because the lookup that follows decides: the forwarders look at nothing but the
    // pointer they get back. This runs again for each forwarder that has no pointer yet, so the
    // find step is what keeps a loaded module from being loaded once per function.
    if (!qhModule_find("rasterio")) qhModule_load("rasterio", nullptr);
    // The export is found by its text at run time. The imageDLM_ declarations serve only inside
    // decltype, which evaluates nothing, so the host does not need rasterio when it is linked.
    // Calling an imageDLM_ function directly in this file would bring that dependency in.
    return reinterpret_cast<F>(qhModule_symbol("rasterio", symbol));
}
}  // namespace

// Each forwarder takes its type from rasterio's own declaration, and the
// host's prototype must be the same, so a drift on either side is a
// compile error rather than a mismatched call.
#define QH_CHECK_BINDING(name)                                                  \
    static_assert(std::is_same_v<decltype(&kelImage_##name), decltype(&imageDLM_##name)>, \
                  "kelImage_" #name " is not declared as rasterio's imageDLM_" #name);

// params and args are parenthesised lists, so their inner commas do not split the macro's
// arguments. The first becomes the parameter list, the second the call: closeFile turns into
// kelImage_closeFile(ImageRowFile *file) returning fn(file). args must repeat the parameters in
// order; the type check covers the declarations, not this list, so swapping red and green would
// still compile. Each function has its own static fn. Once found it is reused without another
// lookup, so rasterio must stay loaded; while it is null, each call tries again.
#define QH_FORWARD(name, params, args)                                          \
    QH_CHECK_BINDING(name)                                                      \
    int32_t kelImage_##name params {                                            \
        using Fn = decltype(&imageDLM_##name);                                  \
        static Fn fn = nullptr;                                                 \
        if (!fn) fn = rasterio<Fn>("imageDLM_" #name);                          \
        return fn ? fn args : kUnavailable;                                     \
    }

// The row-file openers hand back a handle; without the library the status
// says why there is none.
#define QH_FORWARD_HANDLE(name, params, args)                                   \
    QH_CHECK_BINDING(name)                                                      \
    ImageRowFile *kelImage_##name params {                                      \
        using Fn = decltype(&imageDLM_##name);                                  \
        static Fn fn = nullptr;                                                 \
        if (!fn) fn = rasterio<Fn>("imageDLM_" #name);                          \
        if (fn) return fn args;                                                 \
        if (statusOut) *statusOut = kUnavailable;                               \
        return nullptr;                                                         \
    }

extern "C" {
// The handle macro's body uses statusOut by name, so a function listed with it must have a
// parameter called exactly that. When rasterio is absent the caller gets a null handle, plus the
// status if statusOut is not null; otherwise the arguments go through untouched and the library
// sets the status itself. To add a forwarder, declare it with the same type in both the host's and
// rasterio's headers, then list it here under the part of the name the two share. Pick the macro
// by return type: int32_t or ImageRowFile pointer.
QH_FORWARD_HANDLE(openFile, (int32_t *statusOut, const ImageSize *wantedSize, const char *path),
                  (statusOut, wantedSize, path))
QH_FORWARD_HANDLE(createFile, (int32_t *statusOut, const char *path, const ImageSize *fileSize,
                  const ImageSize *dataSize, int32_t type),
                  (statusOut, path, fileSize, dataSize, type))
QH_FORWARD(getRow, (ImageRowFile *file, uint8_t *red, uint8_t *green, uint8_t *blue),
           (file, red, green, blue))
QH_FORWARD(putRow, (ImageRowFile *file, const uint8_t *red, const uint8_t *green,
           const uint8_t *blue),
           (file, red, green, blue))
QH_FORWARD(getImageSize, (ImageSize *sizeOut, ImageRowFile *file), (sizeOut, file))
QH_FORWARD(closeFile, (ImageRowFile *file), (file))
QH_FORWARD(typeFromExtension, (const char *path), (path))
QH_FORWARD(extractTarnAttach, (double *origin, double *extent, int32_t *orientation, const char *path),
           (origin, extent, orientation, path))
QH_FORWARD(updateTarnAttach, (const double *origin, const double *extent, const char *path),
           (origin, extent, path))
// File operations and geometric transforms.
QH_FORWARD(readFileInfo, (ImageSize *size, int32_t *mode, int32_t *corner, const char *path,
           int32_t type),
           (size, mode, corner, path, type))
QH_FORWARD(readFileToRGB, (uint8_t **rgbOut, ImageSize *sizeOut, const char *path, int32_t type,
           const ImageSize *wantedSize, KelFunction stopFunc),
           (rgbOut, sizeOut, path, type, wantedSize, stopFunc))
QH_FORWARD(extReadFileToMap, (void **imageOut, ImageSize *sizeOut, uint8_t *red, uint8_t *green,
           uint8_t *blue, int32_t *countOut, const char *path, int32_t type, int32_t packByte,
           KelFunction stopFunc),
           (imageOut, sizeOut, red, green, blue, countOut, path, type, packByte, stopFunc))
QH_FORWARD(readFileToMap, (uint8_t **imageOut, ImageSize *sizeOut, uint8_t *red, uint8_t *green,
           uint8_t *blue, int32_t *countOut, const char *path, int32_t type, KelFunction stopFunc),
           (imageOut, sizeOut, red, green, blue, countOut, path, type, stopFunc))
QH_FORWARD(readFileToBitMap, (void **imageOut, ImageSize *sizeOut, const char *path, int32_t type,
           int32_t runLength, KelFunction stopFunc),
           (imageOut, sizeOut, path, type, runLength, stopFunc))
QH_FORWARD(readFileToBuffer, (void **imageOut, int32_t *formatOut, int32_t *modeOut, uint8_t *red,
           uint8_t *green, uint8_t *blue, int32_t *countOut, const ImageSize *wantedSize,
           const char *path, int32_t type, int32_t toRGB, KelFunction stopFunc),
           (imageOut, formatOut, modeOut, red, green, blue, countOut, wantedSize, path, type, toRGB, stopFunc))
QH_FORWARD(extCreateFileFromRGB, (const char *path, int32_t type, int32_t mode,
           const ImageSize *size, const uint8_t *rgb, int32_t quality, KelFunction stopFunc),
           (path, type, mode, size, rgb, quality, stopFunc))
QH_FORWARD(createFileFromRGB, (const char *path, int32_t type, int32_t mode, const ImageSize *size,
           const uint8_t *rgb, KelFunction stopFunc),
           (path, type, mode, size, rgb, stopFunc))
QH_FORWARD(createFileFromMap, (const char *path, int32_t type, int32_t mode, const ImageSize *size,
           const uint8_t *map, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
           int32_t count, KelFunction stopFunc),
           (path, type, mode, size, map, red, green, blue, count, stopFunc))
QH_FORWARD(extCreateFileFromMap, (const char *path, int32_t type, int32_t mode,
           const ImageSize *size, const uint8_t *map, const uint8_t *red, const uint8_t *green,
           const uint8_t *blue, int32_t count, int32_t quality, KelFunction stopFunc),
           (path, type, mode, size, map, red, green, blue, count, quality, stopFunc))
QH_FORWARD(createFileFromBitMap, (const char *path, int32_t type, const ImageSize *size,
           const void *bits, int32_t runLength, const uint8_t *firstColour,
           const uint8_t *secondColour, KelFunction stopFunc),
           (path, type, size, bits, runLength, firstColour, secondColour, stopFunc))
QH_FORWARD(createFileFromBuffer, (const char *path, int32_t type, int32_t mode,
           const ImageSize *size, const void *image, int32_t format, const uint8_t *red,
           const uint8_t *green, const uint8_t *blue, int32_t count, int32_t quality,
           KelFunction stopFunc),
           (path, type, mode, size, image, format, red, green, blue, count, quality, stopFunc))
QH_FORWARD(getImageBgColor, (uint8_t *rgbaOut, const char *path, int32_t type),
           (rgbaOut, path, type))
QH_FORWARD(getFileSize, (ImageSize *sizeOut, const char *path),
           (sizeOut, path))
QH_FORWARD(rotate, (void **image, ImageSize *sizeOut, void *data, const ImageSize *size,
           int32_t format, int32_t angle, KelFunction stopFunc),
           (image, sizeOut, data, size, format, angle, stopFunc))
QH_FORWARD(mirror, (void *data, const ImageSize *size, int32_t format, int32_t leftRight,
           KelFunction stopFunc),
           (data, size, format, leftRight, stopFunc))
QH_FORWARD(convertToUpperLeftHorizontal, (void **image, ImageSize *size, int32_t orientation,
           int32_t format, KelFunction stopFunc),
           (image, size, orientation, format, stopFunc))
QH_FORWARD(warp, (void **imageOut, const ImageSize *size, const void *source,
           const ImageSize *sourceSize, int32_t format, const Transform *transform,
           const uint8_t *fill, KelFunction stopFunc),
           (imageOut, size, source, sourceSize, format, transform, fill, stopFunc))
QH_FORWARD(resize, (uint8_t **rgbOut, const ImageSize *size, const uint8_t *rgb,
           const ImageSize *sourceSize, KelFunction stopFunc),
           (rgbOut, size, rgb, sourceSize, stopFunc))
QH_FORWARD(doubleImage, (uint8_t *dst, const uint8_t *src, const ImageSize *size,
           int32_t bytesPerPixel),
           (dst, src, size, bytesPerPixel))
QH_FORWARD(extractRGBSubImage, (uint8_t *dst, const ImageSize *dstSize, const uint8_t *src,
           const ImageSize *srcSize, const double *rect),
           (dst, dstSize, src, srcSize, rect))
QH_FORWARD(extractByteMapSubImage, (uint8_t *dst, const ImageSize *dstSize, const uint8_t *src,
           const ImageSize *srcSize, const double *rect, const uint8_t *table),
           (dst, dstSize, src, srcSize, rect, table))
QH_FORWARD(extractPackByteSubImage, (uint8_t **dstRows, const ImageSize *dstSize,
           uint8_t *const *srcRows, const ImageSize *srcSize, const double *rect,
           const uint8_t *table),
           (dstRows, dstSize, srcRows, srcSize, rect, table))
QH_FORWARD(extractBitMapSubImage, (uint8_t *dst, const ImageSize *dstSize, const uint8_t *src,
           const ImageSize *srcSize, const double *rect),
           (dst, dstSize, src, srcSize, rect))
QH_FORWARD(subByteMapFromPackByte, (uint8_t *dst, const ImageSize *dstSize, uint8_t *const *srcRows,
           const ImageSize *srcSize, const double *rect, const uint8_t *table),
           (dst, dstSize, srcRows, srcSize, rect, table))
QH_FORWARD(subByteMapFromBitMap, (uint8_t *dst, const ImageSize *dstSize, const void *src,
           const ImageSize *srcSize, const double *rect, int32_t setValue, int32_t clearValue,
           int32_t runLength),
           (dst, dstSize, src, srcSize, rect, setValue, clearValue, runLength))
QH_FORWARD(subByteMapFromRLEBitMap, (uint8_t *dst, const ImageSize *dstSize,
           uint16_t *const *srcRows, const ImageSize *srcSize, const double *rect, int32_t setValue,
           int32_t clearValue),
           (dst, dstSize, srcRows, srcSize, rect, setValue, clearValue))
QH_FORWARD(extractSubImage, (void *dst, const ImageSize *dstSize, const void *src,
           const ImageSize *srcSize, const double *rect, int32_t format),
           (dst, dstSize, src, srcSize, rect, format))
QH_FORWARD(setMapPolygon, (void *image, int32_t *touchedOut, const ImageSize *size, int32_t format,
           const DPoint2d *points, int32_t count, int32_t outside, int32_t value,
           KelFunction stopFunc),
           (image, touchedOut, size, format, points, count, outside, value, stopFunc))
QH_FORWARD(setRGBPolygon, (uint8_t *rgb, int32_t *touchedOut, const ImageSize *size,
           const DPoint2d *points, int32_t count, int32_t outside, const uint8_t *colour,
           KelFunction stopFunc),
           (rgb, touchedOut, size, points, count, outside, colour, stopFunc))
QH_FORWARD(leftJustifyBitMap, (uint8_t *dst, const uint8_t *src, int32_t startBit, int32_t count,
           int32_t runLength),
           (dst, src, startBit, count, runLength))
QH_FORWARD(orientByteMapFromByteMap, (uint8_t *dst, const uint8_t *src, int32_t count,
           int32_t runLength, const uint8_t *table, int32_t step),
           (dst, src, count, runLength, table, step))
QH_FORWARD(orientByteMapFromBitMap, (uint8_t *dst, const uint8_t *src, int32_t count,
           int32_t runLength, int32_t value, int32_t step),
           (dst, src, count, runLength, value, step))
QH_FORWARD(orientBitMapFromBitMap, (uint8_t *dst, const uint8_t *src, int32_t count,
           int32_t runLength, int32_t step, int32_t startBit),
           (dst, src, count, runLength, step, startBit))
// Movies.
QH_FORWARD(createFli, (FliWriter **handleOut, const ImageSize *size, int32_t speed,
           const char *path, int32_t isFLC), (handleOut, size, speed, path, isFLC))
QH_FORWARD(appendFliFromMap, (FliWriter *handle, const uint8_t *map, const uint8_t *red,
           const uint8_t *green, const uint8_t *blue, int32_t count, KelFunction stopFunc),
           (handle, map, red, green, blue, count, stopFunc))
QH_FORWARD(appendFliFromRGB, (FliWriter *handle, const uint8_t *red, const uint8_t *green,
           const uint8_t *blue, int32_t count, const uint8_t *rgb, KelFunction stopFunc),
           (handle, red, green, blue, count, rgb, stopFunc))
QH_FORWARD(completeFli, (FliWriter *handle), (handle))
QH_FORWARD(readMovie, (ImageMovie *movie, const char *path, int32_t type, const uint8_t *red,
           const uint8_t *green, const uint8_t *blue, int32_t count, double gamma,
           int32_t firstOnly, KelFunction stopFunc, KelFunction progressFunc),
           (movie, path, type, red, green, blue, count, gamma, firstOnly, stopFunc, progressFunc))
QH_FORWARD(saveMovie, (const char *path, int32_t type, int32_t mode, const ImageMovie *movie,
           KelFunction stopFunc, KelFunction progressFunc),
           (path, type, mode, movie, stopFunc, progressFunc))
QH_FORWARD(extendedSaveMovie, (const char *path, int32_t type, int32_t mode,
           const ImageMovie *movie, int32_t quality, KelFunction stopFunc,
           KelFunction progressFunc), (path, type, mode, movie, quality, stopFunc, progressFunc))
QH_FORWARD(createMovie, (void **handleOut, const ImageMovie *movie, const char *path,
           int32_t type), (handleOut, movie, path, type))
QH_FORWARD(addMovieFrame, (void *handle, ImageMovie *movie, const uint8_t *rgb, char *path,
           int32_t type, int32_t mode, int32_t quality, KelFunction stopFunc),
           (handle, movie, rgb, path, type, mode, quality, stopFunc))
QH_FORWARD(completeMovie, (void *handle, ImageMovie *movie, const char *path, int32_t type,
           int32_t reserved, int32_t reserved2, KelFunction stopFunc, KelFunction progressFunc),
           (handle, movie, path, type, reserved, reserved2, stopFunc, progressFunc))
QH_FORWARD(insertMovieFrame, (ImageMovie *movie, MovieFrame *after, uint8_t *rgb,
           KelFunction stopFunc), (movie, after, rgb, stopFunc))
QH_FORWARD(deleteMovieFrame, (ImageMovie *movie, MovieFrame **nodeInOut), (movie, nodeInOut))
QH_FORWARD(getMovieFrame, (uint8_t *buffer, MovieFrame **nodeOut, const ImageMovie *movie,
           int32_t index), (buffer, nodeOut, movie, index))
QH_FORWARD(insertMovie, (ImageMovie *movie, MovieFrame *after, MovieFrame **framesInOut,
           int32_t transition, int32_t count, int32_t replace, KelFunction stopFunc),
           (movie, after, framesInOut, transition, count, replace, stopFunc))
QH_FORWARD(freeMovie, (ImageMovie *movie), (movie))

QH_CHECK_BINDING(isAVIAvailable)
int32_t kelImage_isAVIAvailable(void) {
    using Fn = decltype(&imageDLM_isAVIAvailable);
    // Written out by hand because its fallback differs from the macro's. The answer is a yes or
    // no, and kUnavailable is -119, which a caller testing for non-zero would take as yes.
    static Fn fn = nullptr;
    // Here the text and the type are spelled separately, so they must be kept in step by hand.
    // QH_CHECK_BINDING compares the two declarations and would not notice a wrong string; the
    // lookup would then ask for some other export. As in the macro, a pointer once found is kept,
    // and a failed lookup is tried again on the next call.
    if (!fn) fn = rasterio<Fn>("imageDLM_isAVIAvailable");
    // Without rasterio the answer is 0, the same as an ordinary no, so a caller cannot tell a
    // missing library from missing AVI support. Code that needs the difference can use one of the
    // forwarders that return kUnavailable. The 0 is not remembered: if rasterio can be loaded
    // later, the next call gives the library's own answer.
    return fn ? fn() : 0;
}
}

// The host's forwarders of rasterio's display exports, and the raster hook
// of view updates.
#include <type_traits>

#include "quillhost/image_display.h"
#include "quillhost/testing.h"
#include "rasterio/display.h"

namespace {
// Every forwarder made by QH_FORWARD_DISPLAY returns this when its rasterio export cannot be
// found. A forwarder passes rasterio's own results through unchanged, so a caller cannot tell this
// value from the same number returned by the export itself.
constexpr int32_t kUnavailable = -119;

// Turns an export name into a callable pointer, or null when the lookup gives null. F appears only
// in the result, so it cannot be deduced and each caller must name it. The cast trusts F
// completely: the static_asserts compare two declarations at compile time, not the module found at
// run time.
template <typename F>
F rasterio(const char *symbol) {
    // The load's result is not looked at here; failure shows only as a null symbol from the lookup
    // below.
    if (!qhModule_find("rasterio")) qhModule_load("rasterio", nullptr);
    return reinterpret_cast<F>(qhModule_symbol("rasterio", symbol));
}
}  // namespace

// The forwarder's type is rasterio's own declaration; the host's prototype
// must be the same.
#define QH_FORWARD_DISPLAY(name, params, args)                                  \
    static_assert(std::is_same_v<decltype(&kelImage_##name), decltype(&imageDLM_##name)>, \
                  "kelImage_" #name " is not declared as rasterio's imageDLM_" #name); \
    int32_t kelImage_##name params {                                            \
        using Fn = decltype(&imageDLM_##name);                                  \
        static Fn fn = nullptr;                                                 \
        if (!fn) fn = rasterio<Fn>("imageDLM_" #name);                          \
        return fn ? fn args : kUnavailable;                                     \
    }

extern "C" {
// The parentheses around each parameter list and argument list keep their commas inside one macro
// argument. This first use defines kelImage_display, which looks up "imageDLM_display" and calls
// it with name, type and value. The static_assert checks parameter types, not the order of the
// argument list: swapping red and green in displayRasterBuffer would still compile, so keep both
// lists in the same order.
QH_FORWARD_DISPLAY(display, (const char *name, int32_t type, intptr_t value), (name, type, value))
QH_FORWARD_DISPLAY(draw, (void *window, const char *path), (window, path))
QH_FORWARD_DISPLAY(previewRaster, (void *window, const KelRect *rect, const char *path, int32_t type,
                   KelFunction stopFunc), (window, rect, path, type, stopFunc))
QH_FORWARD_DISPLAY(displayRasterBuffer, (void *window, const KelRect *rect, void *image, const ImageSize *size,
                   int32_t format, int32_t mode, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                   int32_t count, KelFunction stopFunc),
                   (window, rect, image, size, format, mode, red, green, blue, count, stopFunc))
QH_FORWARD_DISPLAY(drawClippedRaster, (void *window, const KelRect *rect, const void *data, const ImageSize *size,
                   int32_t format, const DPoint2d *polygon, int32_t count, int32_t inside, int32_t setValue,
                   const int32_t *clearValuePtr, intptr_t reserved, intptr_t drawFlags, KelFunction stopFunc),
                   (window, rect, data, size, format, polygon, count, inside, setValue, clearValuePtr, reserved,
                    drawFlags, stopFunc))
QH_FORWARD_DISPLAY(transparentRasterDataDraw, (void *window, const KelRect *rect, const uint8_t *map,
                   int32_t stride, intptr_t a, intptr_t b, intptr_t c, intptr_t extra, int32_t transparent),
                   (window, rect, map, stride, a, b, c, extra, transparent))
QH_FORWARD_DISPLAY(transparentRgbDataDraw, (void *window, const KelRect *rect, int32_t stride, const uint8_t *rgb,
                   int32_t layout, const KelRect *clipRect, const uint8_t *transparent),
                   (window, rect, stride, rgb, layout, clipRect, transparent))
QH_FORWARD_DISPLAY(captureScreen, (void **imageOut, const KelRect *rect, int32_t screen, int32_t format),
                   (imageOut, rect, screen, format))
QH_FORWARD_DISPLAY(captureScreenMap, (void **imageOut, const KelRect *rect, int32_t screen),
                   (imageOut, rect, screen))
QH_FORWARD_DISPLAY(displayViewBackground, (void), ())
QH_FORWARD_DISPLAY(rasterElementToBitMap, (uint8_t **bitsOut, int32_t *secondColourOut, int32_t *firstColourOut,
                   const ElementDescr *header, KelFunction stopCheck),
                   (bitsOut, secondColourOut, firstColourOut, header, stopCheck))
QH_FORWARD_DISPLAY(rasterElementToByteMap, (uint8_t **mapOut, int32_t *secondColourOut, int32_t *firstColourOut,
                   const ElementDescr *header, const int32_t *colourValues, KelFunction stopCheck),
                   (mapOut, secondColourOut, firstColourOut, header, colourValues, stopCheck))
QH_FORWARD_DISPLAY(rasterElementDraw, (const ElementDescr *header, void *window, const KelDrawRequest *request),
                   (header, window, request))
QH_FORWARD_DISPLAY(createRasterFromRGB, (ElementDescr **descrOut, const uint8_t *rgb, const ImageSize *size,
                   const DPoint3d *origin, double pixelSize, int32_t level, int32_t useDesignColours,
                   int32_t transparent, KelFunction stopFunc),
                   (descrOut, rgb, size, origin, pixelSize, level, useDesignColours, transparent, stopFunc))

// A pointer result: not a status, so not the macro's form.
static_assert(std::is_same_v<decltype(&kelImage_displayDescrGet), decltype(&imageDLM_displayDescrGet)>,
              "kelImage_displayDescrGet is not declared as rasterio's imageDLM_displayDescrGet");
// The macro fixes the return type as int32_t and the fallback as a number, so the same steps are
// written out here with a null fallback. Callers must test the result before reading from it.
const KelDisplayDescr *kelImage_displayDescrGet(int32_t screen) {
    using Fn = decltype(&imageDLM_displayDescrGet);
    static Fn fn = nullptr;
    // Only a found export is remembered. While the lookup gives null, each call tries again, so a
    // later successful load is picked up; after that the pointer is reused, and rasterio must stay
    // loaded.
    if (!fn) fn = rasterio<Fn>("imageDLM_displayDescrGet");
    return fn ? fn(screen) : nullptr;
}

// Builds a draw request that identifies the element and sends it through this file's own
// forwarder, so loading rasterio and the unavailable status are handled there.
int32_t qhView_drawRasterElement(const ElementDescr *header, void *window, int32_t file) {
    // The empty braces initialise the whole request, so fields not set below do not reach rasterio
    // with indeterminate values.
    KelDrawRequest request{};
    request.kind = 0;
    // The file goes with key2 to identify the element. A filePosition of 4096 gives key2 = 4096,
    // and 0 still counts as a position; -1 gives the descriptor's address instead. A null header
    // skips the position test and is cast itself, which also avoids reading through it. An address
    // key matches between calls only while the descriptor stays at the same place.
    request.key1 = file;
    // A new element (or a component without a place of its own) is known
    // by its descriptor only.
    request.key2 = header && header->filePosition >= 0 ? header->filePosition : reinterpret_cast<intptr_t>(header);
    // Set explicitly because the initialisation above does not supply a scale of one.
    request.referenceScale = 1.0;
    // The request lives on this stack frame, so its address is good only until the call returns.
    // The status comes back unchanged, including kUnavailable when the export is not found.
    return kelImage_rasterElementDraw(header, window, &request);
}
}  // extern "C"

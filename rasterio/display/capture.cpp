// Screen capture and the display description.
#include <algorithm>
#include <cstring>

#include "common/raster.h"
#include "display/display_internal.h"
#include "rasterio/display.h"

using namespace rio;

namespace {
// Written before the capture: a host that captures nothing leaves it.
constexpr char kSentinel[12] = {'q', 'h', '-', 'n', 'o', '-', 'c', 'a', 'p', 't', 'u', 'r'};
}  // namespace

extern "C" {

int32_t imageDLM_captureScreen(void **imageOut, const KelRect *rect, int32_t screen, int32_t format) try {
    if (!imageOut) return IMGERR_BADARG;
    *imageOut = nullptr;
    if (format != IMAGEFMT_BYTEMAP && format != IMAGEFMT_RGBPIXELS) return IMGERR_BADARG;
    if (!graphConfigP || screen < 0 || screen >= graphConfigP->numScreens) return IMGERR_BADARG;
    int32_t w, h;
    if (!rect || !disp::rectSize(*rect, &w, &h)) return IMGERR_BADARG;
    size_t need;
    if (!pixelBytes(w, h, format == IMAGEFMT_BYTEMAP ? 1 : 3, &need)) return IMGERR_NOMEMORY;
    const size_t bytes = std::max(need, sizeof kSentinel);
    HostPtr<uint8_t> buf = hostAlloc(bytes);
    if (!buf) return IMGERR_NOMEMORY;
    const int32_t hostFormat = format == IMAGEFMT_BYTEMAP ? 1 : 2;
    // The pixels may happen to spell the sentinel: a capture that leaves it
    // counts as empty only when the inverted sentinel survives as well.
    const size_t check = std::min(need, sizeof kSentinel);
    for (int pass = 0; pass < 2; ++pass) {
        uint8_t mark[sizeof kSentinel];
        for (size_t i = 0; i < sizeof kSentinel; ++i)
            mark[i] = static_cast<uint8_t>(pass ? ~kSentinel[i] : kSentinel[i]);
        std::memcpy(buf.get(), mark, sizeof mark);
        if (kelGraph_saveImage(buf.get(), bytes, rect, screen, hostFormat) != 0) return IMGERR_CAPTURE;
        if (std::memcmp(buf.get(), mark, check) != 0) break;
        if (pass == 1) return IMGERR_CAPTURE;
    }
    *imageOut = buf.release();
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_captureScreenMap(void **imageOut, const KelRect *rect, int32_t screen) try {
    return imageDLM_captureScreen(imageOut, rect, screen, IMAGEFMT_BYTEMAP);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

const KelDisplayDescr *imageDLM_displayDescrGet(int32_t screen) { return kelGraph_getDisplayDescr(screen); }

int32_t imageDLM_displayViewBackground(void) try { return IMGERR_FAILED; } QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"

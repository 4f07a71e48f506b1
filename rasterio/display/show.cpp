// Showing image files: the image display dialog, a file drawn into a
// window's content area, and a file previewed through the buffer drawing.
#include <cstring>
#include <string>

#include "common/raster.h"
#include "quillhost/image_display.h"
#include "quillhost/view.h"
#include "rasterio/display.h"

using namespace rio;

namespace {

// The resource text with `name` put in place of its first "%s"; every other
// '%' stays as it is, so neither text is ever used as a format.
std::string substituteName(const char *text, const char *name) {
    // Only the first "%s" is replaced: "No %s in %s" with the name "a.jpg" becomes "No a.jpg in
    // %s". A text without "%s" comes back unchanged, and the name is then not shown.
    std::string t(text);
    size_t at = t.find("%s");
    if (at == std::string::npos) return t;
    return t.substr(0, at) + name + t.substr(at + 2);
}

void showMessage(int32_t msg, const char *name) {
    char text[KEL_RSC_STRING_MAX] = "";
    // A failed fetch may leave anything in the buffer, so it is emptied again; the message box
    // still opens, with no text.
    if (kelRsrc_fetchString(text, nullptr, IMAGE_MSG_LIST, msg) != 0) text[0] = 0;
    std::string shown = substituteName(text, name);
    kelDialog_openMessageBox(IMAGE_DIALOG_MESSAGE, shown.c_str(), 0);
}

bool inImportList(int32_t type) {
    for (int32_t i = 0; i < IMAGE_IMPORT_COUNT; ++i) {
        // Reset on each pass so that an earlier entry's type cannot match. An entry whose lookup
        // fails is skipped and the search goes on.
        int32_t t = -1;
        char name[IMAGE_FORMATNAME_MAX];
        if (imageDLM_getImportFormat(name, &t, i) == 0 && t == type) return true;
    }
    return false;
}

}  // namespace

extern "C" {

int32_t imageDLM_display(const char *name, int32_t type, intptr_t value) try {
    if (!name) return IMGERR_FAILED;
    char found[KEL_MAXPATH] = "";
    if (kelFile_find(found, name, "QL_IMAGEOUT", ".jpg") != 0) {
        showMessage(IMAGE_MSG_NOTFOUND, name);
        return IMGERR_FAILED;
    }
    if (type < 0) {
        type = imageDLM_typeFromExtension(found);
        // Only IMGERR_BADARG ends here without a message. Any other negative type goes on to the
        // import list check, which reports it to the user.
        if (type == IMGERR_BADARG) return IMGERR_FAILED;
    }
    if (!inImportList(type)) {
        showMessage(IMAGE_MSG_NOTIMPORT, found);
        return IMGERR_FAILED;
    }
    // Stored before the dialog hears of the file, so that type and value are in place whether an
    // open dialog is sent the name or a new one is opened.
    qlDialogStateP->imageType = type;
    qlDialogStateP->imageValue = value;
    if (void *dialog = kelDialog_find(IMAGE_DIALOG_DISPLAY)) {
        kelDialog_sendFileName(dialog, found);
        return 0;
    }
    return kelDialog_open(IMAGE_DIALOG_DISPLAY, found) == 0 ? 0 : IMGERR_FAILED;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_draw(void *window, const char *path) try {
    if (!window || !path) return IMGERR_BADARG;
    KelIPoint c0{}, c1{};
    if (kelView_getContentCorners(&c0, &c1, window, 0) != 0) return IMGERR_FAILED;
    // Both corners belong to the area, hence the + 1: x from 10 to 109 is 100 pixels wide. The
    // 64-bit sums keep extreme corners from overflowing before the range check.
    const int64_t w = int64_t(c1.x) - c0.x + 1, h = int64_t(c1.y) - c0.y + 1;
    if (w <= 0 || h <= 0 || w > KEL_MAX_DRAW_SIDE || h > KEL_MAX_DRAW_SIDE) return IMGERR_FAILED;
    ImageSize want{static_cast<int32_t>(w), static_cast<int32_t>(h)};
    uint8_t *rgb = nullptr;
    ImageSize got{};
    int32_t st = imageDLM_readFileToRGB(&rgb, &got, path, IMAGETYPE_ANY, &want, nullptr);
    if (st != 0) {
        // A read can fail or stop and still hand back a raster, which has to be freed here because
        // `own` does not exist yet.
        if (rgb) imageDLM_freeImage(rgb, &got, IMAGEFMT_RGBROWS);
        return st;
    }
    HostPtr<uint8_t> own(rgb);
    KelIPoint local{};
    kelWindow_pointToLocal(&local, window, &c0);
    const size_t row = static_cast<size_t>(got.x);
    for (int32_t y = 0; y < got.y; ++y) {
        // Each row is three runs of got.x bytes, red, green, then blue. At width 100, row 2 starts
        // at byte 600, its green at 700 and its blue at 800.
        const uint8_t *r = rgb + 3 * row * static_cast<size_t>(y);
        kelDither_drawClipRow(window, local.x, local.y + y, got.x, r, r + row, r + 2 * row);
    }
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_previewRaster(void *window, const KelRect *rect, const char *path, int32_t type,
                               ImageStopFunc stopFunc) try {
    if (!window || !path) return IMGERR_BADARG;
    KelRect r{};
    if (rect) {
        r = *rect;
    } else if (kelWindow_contentRectGet(&r, window) != 0) {
        return IMGERR_FAILED;
    }
    // The rectangle's edges are inclusive too, so x0 = 0 and x1 = 0 give a width of 1, while x1 <
    // x0 gives zero or less and is refused.
    const int64_t w = int64_t(r.x1) - r.x0 + 1, h = int64_t(r.y1) - r.y0 + 1;
    if (w <= 0 || h <= 0 || w > KEL_MAX_DRAW_SIDE || h > KEL_MAX_DRAW_SIDE) return IMGERR_FAILED;
    ImageSize want{static_cast<int32_t>(w), static_cast<int32_t>(h)};
    void *image = nullptr;
    int32_t format = 0, mode = 0, count = 0;
    uint8_t red[256], green[256], blue[256];
    int32_t st = imageDLM_readFileToBuffer(&image, &format, &mode, red, green, blue, &count, &want, path,
                                           type, 0, stopFunc);
    if (st == 0 && image) {
        // Colour files come as row-planar RGB; everything else as a byte map
        // with its palette.
        int32_t drawMode = format == IMAGEFMT_RGBROWS ? 1 : 2;
        st = imageDLM_displayRasterBuffer(window, &r, image, &want, format, drawMode, red, green, blue,
                                          count, stopFunc);
    }
    // Runs after a failed read or drawing as well. It must use the format the read reported, since
    // that decides how the raster is freed.
    if (image) imageDLM_freeImage(image, &want, format);
    return st;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"

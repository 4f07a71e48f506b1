// Procedural images.
#include "codecs/procedural.h"

#include <string>

#include "common/raster.h"
#include "quillhost/programs.h"
#include "quillhost/screens.h"

namespace rio::procedural {
namespace {

// The procedure found last and the stop function of the read in progress.
DisplayProcedure gProcedure = nullptr;
ImageStopFunc gStop = nullptr;

int stopCallback() { return stopRequested(gStop, 0, 0) ? 1 : 0; }

// The task name, which goes into an expression: an identifier or nothing.
bool taskName(const char *path, std::string &task) {
    char name[KEL_MAXPATH] = {};
    if (!path || kelFile_parseName(path, nullptr, nullptr, name, nullptr) != 0) return false;
    task = name;
    if (task.empty()) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(task[0])) return false;
    for (char c : task)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// Loads the task when it is not running and finds its procedure; then,
// with a size, asks the procedure for the size it will draw.
int32_t infoStep(const char *path, ImageSize *size) {
    std::string task;
    if (!taskName(path, task)) return IMGERR_UNSUPPORTED;
    if (kelSystem_getTaskStatistics(nullptr, task.c_str()) != 0 &&
        kelSystem_loadKelProgram(path, 0, "DISPLAY_ONLY") != 0)
        return IMGERR_OPEN;
    KelCExprValue v{};
    const std::string expression = task + "_displayProcedure";
    if (kelCExpression_getValue(&v, 0, expression.c_str(), 32) != 0 || !v.pointer) {
        kelSystem_unloadKelProgram(task.c_str());
        return IMGERR_UNSUPPORTED;
    }
    gProcedure = reinterpret_cast<DisplayProcedure>(v.pointer);
    if (!size) return 0;
    return gProcedure(nullptr, size, nullptr);
}

}  // namespace

int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    ImageSize size{-1, -1};
    if (int32_t st = infoStep(path, &size)) return st;
    if (size.x <= 0 || size.y <= 0) return IMGERR_FAILED;
    info->size = size;
    info->mode = COLORMODE_RGB;
    info->orientation = ORIENT_UL_HORIZONTAL;
    info->bitsPerPixel = 24;
    return 0;
}

int32_t readToRGB(const char *path, int32_t, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc) {
    *rgbOut = nullptr;
    ImageSize size = wanted ? *wanted : ImageSize{-1, -1};
    if (int32_t st = infoStep(path, &size)) return st;
    if (size.x <= 0 || size.y <= 0) return IMGERR_FAILED;
    HostPtr<uint8_t> rgb = allocRaster(size, IMAGEFMT_RGBROWS, true);
    if (!rgb) return IMGERR_NOMEMORY;
    gStop = stopFunc;
    ImageSize drawn = size;
    const int32_t st = gProcedure(rgb.get(), &drawn, stopCallback);
    gStop = nullptr;
    if (st) return st;
    *rgbOut = rgb.release();
    if (sizeOut) *sizeOut = size;
    if (orientation) *orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

}  // namespace rio::procedural

// Procedural images (type 27): the file is a host application whose
// display procedure, <task>_displayProcedure, draws the image at the size
// asked for. Importing one loads and runs the application, which stays
// loaded.
#pragma once
#include <cstdint>

#include "codec_table.h"

namespace rio::procedural {

// The procedure: with no buffer it is told the wanted size (-1, -1 for
// none) and may change it; with a buffer of 3 x width x height bytes it
// draws IMAGEFMT_RGBROWS, asking the stop callback (nonzero: stop) as it
// likes. Returns its status.
using DisplayProcedure = int (*)(uint8_t *rgb, ImageSize *size, int (*stop)(void));

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToRGB(const char *path, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc);

}  // namespace rio::procedural

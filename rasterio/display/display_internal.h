// Pieces shared by the display operations.
#pragma once
#include <cstdint>

#include "quillhost/screens.h"

namespace rio::disp {

// Width and height of an inclusive rectangle; false when empty or beyond
// what the host draws.
bool rectSize(const KelRect &r, int32_t *w, int32_t *h);

// Rows of a row-planar RGB raster (row of `stride` pixels per plane), w x h
// of them, at window position (x, y) through the host's row drawing.
void drawPlanarRows(void *window, int32_t x, int32_t y, const uint8_t *rgb, int32_t stride, int32_t w,
                    int32_t h);

}  // namespace rio::disp

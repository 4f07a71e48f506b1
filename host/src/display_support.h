// Raster elements of the design file's image form, built by the raster
// library from an image file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "design_build.h"
#include "quillhost/geometry.h"

namespace qhdisp {

// Reads `path` as RGB and builds the element with kelImage_createRasterFromRGB
// (origin and pixel size in design units). `staged` is the colour table the
// design being loaded will attach (empty: the live one): the element is made
// against it and a changed table ("Image Palette") is staged in its place,
// so that nothing live changes before the load succeeds. False with `error`.
bool rasterFromImage(const std::string &path, const DPoint3d &origin, double pixelSize, int32_t level,
                     bool designColours, bool transparent, std::vector<uint8_t> &staged, qhb::Built &out,
                     std::string &error);

}  // namespace qhdisp

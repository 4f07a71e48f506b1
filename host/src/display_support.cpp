// The design file's image form of raster elements.
#include "display_support.h"

#include <cstring>

#include "quillhost/element.h"
#include "quillhost/image.h"
#include "quillhost/image_display.h"
#include "quillhost/screens.h"

namespace qhdisp {

namespace {
// Both library calls take this record through a cast to ImageSize, so its two int32 fields must
// keep that type's layout and order.
struct ImageSizeRec {
    int32_t x, y;
};
std::string statusText(int32_t st) {
    switch (st) {
    case -116: return "out of memory";
    case -113: return "cannot open";
    case -123: return "unknown image type";
    case -119: return "the raster library is not available";
    default: return "cannot read as an image (status " + std::to_string(st) + ")";
    }
}
}  // namespace

bool rasterFromImage(const std::string &path, const DPoint3d &origin, double pixelSize, int32_t level,
                     bool designColours, bool transparent, std::vector<uint8_t> &staged, qhb::Built &out,
                     std::string &error) {
    uint8_t *rgb = nullptr;
    ImageSizeRec size{};
    int32_t st = kelImage_readFileToRGB(&rgb, reinterpret_cast<ImageSize *>(&size), path.c_str(), -1, nullptr,
                                        nullptr);
    // A zero status with no buffer also counts as failure and is reported with the text for -116.
    if (st != 0 || !rgb) {
        if (rgb) dlmSystem_kelFree(rgb);
        error = "image \"" + path + "\": " + statusText(st != 0 ? st : -116);
        return false;
    }
    // Build against the staged table, then put the live one back.
    uint8_t live[768];
    kelColor_getColorTable(live);
    const std::string liveName = kelColor_colorTableName();
    // Any size other than 768 bytes, such as an empty table, means the live table is used as it
    // is.
    const bool swapTables = staged.size() == 768;
    if (swapTables) kelColor_attachColorTable(staged.data(), liveName.c_str());
    ElementDescr *d = nullptr;
    st = kelImage_createRasterFromRGB(&d, rgb, reinterpret_cast<const ImageSize *>(&size), &origin, pixelSize, level,
                                      designColours ? 1 : 0, transparent ? 1 : 0, nullptr);
    dlmSystem_kelFree(rgb);
    uint8_t made[768];
    // Read the table before the live one goes back, since creating the raster may have altered it.
    kelColor_getColorTable(made);
    const bool changed = swapTables || std::memcmp(made, live, sizeof live) != 0;
    // Restoring ahead of the error check means that a failed creation puts the live table back
    // too.
    kelColor_attachColorTable(live, liveName.c_str());
    if (st != 0 || !d) {
        kelElmdscr_freeAll(&d);
        error = "image \"" + path + "\": no raster element made (status " + std::to_string(st) + ")";
        return false;
    }
    // `staged` is written on success alone; after a swap it is rewritten even if creation left the
    // table as it was.
    if (changed) staged.assign(made, made + 768);
    const uint32_t hn = kelElement_size(d);
    out = qhb::Built{};
    out.b.assign(d->el, d->el + hn);
    // The header's bytes go to `out.b` and each direct component becomes one entry of `out.kids`,
    // in chain order; deeper levels are not visited.
    for (const ElementDescr *c = d->components; c; c = c->next) {
        qhb::Built k;
        k.b.assign(c->el, c->el + kelElement_size(c));
        out.kids.push_back(std::move(k));
    }
    kelElmdscr_freeAll(&d);
    return true;
}

}  // namespace qhdisp

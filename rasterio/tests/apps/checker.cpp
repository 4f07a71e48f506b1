// A host application for the procedural-image tests: draws a checker board
// at whatever size it is asked for (16 x 8 when asked for none), stopping
// when the stop callback says so.
#include <cstdint>
#include <cstring>

namespace {
struct Size {
    int32_t x, y;
};
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t checker_askedWidth = 0;
__attribute__((visibility("default"))) int32_t checker_askedHeight = 0;

__attribute__((visibility("default"))) int checker_displayProcedure(uint8_t *rgb, Size *size,
                                                                      int (*stop)(void)) {
    if (!rgb) {
        checker_askedWidth = size->x;
        checker_askedHeight = size->y;
        if (size->x < 0 || size->y < 0) *size = {16, 8};
        return 0;
    }
    const int32_t w = size->x;
    for (int32_t y = 0; y < size->y; ++y) {
        if (stop && stop()) return 1;
        uint8_t *row = rgb + static_cast<size_t>(y) * 3 * w;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t on = ((x / 4 + y / 4) & 1) ? 255 : 0;
            row[x] = on;
            row[w + x] = static_cast<uint8_t>(x);
            row[2 * w + x] = static_cast<uint8_t>(y);
        }
    }
    return 0;
}
}

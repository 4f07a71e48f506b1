// JPEG headers through the program's EXIF orientation reader: every answer
// is 0..8 and no read leaves the bytes given.
#include <cstdlib>

#include "../tools/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int32_t o = exif::jpegOrientation(data, size);
    if (o < 0 || o > 8) std::abort();
    return 0;
}

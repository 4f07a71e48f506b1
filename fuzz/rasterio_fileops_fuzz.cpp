// Arbitrary bytes as an image file through the file front door: the first
// byte picks the type, the second the operation and its flags, the next two
// a wanted size; the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/raster.h"
#include "quillhost/testing.h"
#include "rasterio/imagedlm.h"
#include "fuzz_files.h"

namespace {
// Each input leads to at most one decode of one file. The information call comes first and gives
// the size that decides whether to go on, so pictures above 65536 pixels are not decoded. It also
// fills in the mode that is handed on to the buffer read. A successful read is followed by the
// release call that suits the form of its result.
const int32_t kTypes[] = {IMAGETYPE_TIFF,    IMAGETYPE_TIFFLZW, IMAGETYPE_TARNRLE,
                          IMAGETYPE_TARNCOT, IMAGETYPE_JPEG,    IMAGETYPE_TARNCIT,
                          IMAGETYPE_TARNTG4, IMAGETYPE_TARNANY, IMAGETYPE_TARNT29,
                          IMAGETYPE_GIF,
                          IMAGETYPE_PCX,     IMAGETYPE_BMP,     IMAGETYPE_SUNRASTER,
                          IMAGETYPE_TARGA,   IMAGETYPE_SCMI,    IMAGETYPE_RGBPLANES,
                          IMAGETYPE_FAX,     IMAGETYPE_CALS,    IMAGETYPE_RLC,
                          IMAGETYPE_FLI,     IMAGETYPE_FLC,     -1};

std::string fileWith(const uint8_t *data, size_t size) {
    return fuzzInputFile("rasterio_fileops_fuzz", ".img", data, size);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Four control bytes come before the file contents, so an input of exactly four bytes gives an
    // empty file.
    if (size < 4) return 0;
    // The remainder keeps the index inside the table of 22 entries: byte 23 selects entry 1,
    // IMAGETYPE_TIFFLZW.
    const int32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const uint8_t op = data[1];
    const ImageSize wanted{1 + data[2] % 64, 1 + data[3] % 64};
    std::string p = fileWith(data + 4, size - 4);
    ImageSize s{};
    int32_t mode = 0;
    // Keep decoded sizes small: the codecs' own limits are theirs to test.
    if (imageDLM_readFileInfo(&s, &mode, nullptr, p.c_str(), type) != 0 ||
        static_cast<int64_t>(s.x) * s.y > (1 << 16))
        return 0;
    uint8_t r[256], g[256], b[256];
    int32_t count = 0, format = 0;
    void *img = nullptr;
    // The low two bits choose the operation, and bits 2 and 3 are separate switches. With op 13,
    // 13 % 4 = 1 selects the RGB read and bit 3 passes the wanted size; bit 2 is set too, but that
    // case doesn't look at it.
    switch (op % 4) {
        case 0:
            if (imageDLM_readFileToBuffer(&img, &format, &mode, r, g, b, &count,
                                          op & 8 ? &wanted : nullptr, p.c_str(), type, op & 4, nullptr) == 0)
                rio::freeRaster(img, 0, format);
            break;
        case 1:
            if (imageDLM_readFileToRGB(reinterpret_cast<uint8_t **>(&img), &s, p.c_str(), type,
                                       op & 8 ? &wanted : nullptr, nullptr) == 0)
                dlmSystem_kelFree(img);
            break;
        case 2:
            // Bit 2 asks for pack-byte rows, and the same bit must choose the format for
            // freeRaster so that the rows are released in the form they were built.
            if (imageDLM_extReadFileToMap(&img, &s, r, g, b, &count, p.c_str(), type, op & 4, nullptr) == 0)
                rio::freeRaster(img, s.y, op & 4 ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
            break;
        default:
            if (imageDLM_readFileToBitMap(&img, &s, p.c_str(), type, op & 4, nullptr) == 0)
                rio::freeRaster(img, s.y, op & 4 ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP);
            break;
    }
    std::remove(p.c_str());
    return 0;
}

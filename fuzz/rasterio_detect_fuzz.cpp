// Arbitrary bytes through content detection and the Tarn header reader.
#include <cstddef>
#include <cstdint>

#include "codecs/tarn_header.h"
#include "common/bytes.h"
#include "detect.h"
#include "registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rio::ByteSource src(data, size);
    rio::detectType(src);
    rio::ByteSource again(data, size);
    rio::tarn::Header h;
    if (rio::tarn::readHeader(again, h) == 0)
        rio::typeFromTarnDataType(h.dataType, h.tileDataType, -1);
    return 0;
}

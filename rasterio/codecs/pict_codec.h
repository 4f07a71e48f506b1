// Macintosh PICT version 2 (type 4), written as one indexed 8-bit pixel map
// (opcode 0x0098) with its colour table, rows packed with PackBits. The
// PackBits packer is shared with the row-access PICT writer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec_table.h"

namespace rio::pict {

// PackBits: runs of 3 to 128 equal bytes as (1 - n, byte), other bytes as
// literal units (n - 1, n bytes) of at most 127. `out` has room for
// packBitsBound(n) bytes; returns the packed length.
size_t packBits(uint8_t *out, const uint8_t *in, size_t n);
constexpr size_t packBitsBound(size_t n) { return n + (n + 126) / 127 + 1; }

// Largest sizes the signed 16-bit rectangles and row bytes below 0x4000 hold.
constexpr int32_t kMaxWidth = 16383;
constexpr int32_t kMaxHeight = 32767;

// From RGB: modes 2, 3 and 4 (optimised 16 or 256 colours, grey ramp); mode 1
// (direct colour) IMGERR_UNSUPPORTED; others IMGERR_BADARG.
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
// From a map: modes 2 and 3 with 1 to 256 palette entries.
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);

}  // namespace rio::pict

// Targa files: the row reader (image types 1, 2, 3, 9, 10, 11; 8-bit grey
// and colour-mapped pixels, 15-, 16-, 24- and 32-bit colour; either row
// order) and the row writer (type 10, 24-bit, bottom row first). The reader
// and writer are reached through the row files (codecs/row_codec.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rio::targa {

constexpr size_t kHeaderBytes = 18;

// The row encoder of the writer: packets of at most 128 pixels of 3 bytes
// (B, G, R), runs from 2 equal pixels, raw packets ending before a pair of
// equal pixels, a lone last pixel a raw packet of one. Appends to `out`.
void encodeRow(std::vector<uint8_t> &out, const uint8_t *red, const uint8_t *green,
               const uint8_t *blue, size_t width);

}  // namespace rio::targa

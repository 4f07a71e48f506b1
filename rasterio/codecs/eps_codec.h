// Encapsulated PostScript (type 6), written as hexadecimal image data: one
// text line per row, top row first. The header and trailer are shared with
// the row-access EPS writer.
#pragma once
#include <cstdint>

#include "codec_table.h"
#include "common/bytes.h"

namespace rio::eps {

// The header of a colour (three channel strings) or grey image of
// width x height pixels at 1.25 points per pixel. Control characters of
// `title` (the output path) are written as '?', so that it cannot end its
// comment line.
void writeHeader(ByteSink &sink, const char *title, int32_t width, int32_t height, bool colour);
// "showpage" and the trailer comment.
void writeTrailer(ByteSink &sink);
// One row as upper-case hexadecimal digits and CR LF: `n` bytes of `data`
// into `line` (room for 2 n + 2 bytes).
void writeHexLine(ByteSink &sink, const uint8_t *data, size_t n, char *line);

// Modes 1 (colour) and 4 (grey); others IMGERR_BADARG.
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);

}  // namespace rio::eps

// Shared helpers of the movie files: nodes, pictures and painting.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/raster.h"
#include "rasterio/movie.h"

namespace rio::mv {

inline bool isColour(const ImageMovie &m) { return m.paletteCount == 0; }

// Bytes per pixel of a picture (1 for maps, 3 for colour).
inline size_t depth(const ImageMovie &m) { return isColour(m) ? 3 : 1; }

// Bytes of a full picture; false for a bad size.
bool pictureBytes(const ImageMovie &m, size_t *out);
HostPtr<uint8_t> allocPicture(const ImageMovie &m, bool zero);

// A node of the rectangle with room for its pixels (host allocator); null on
// no memory. The node owns its data.
MovieFrame *newNode(const ImageMovie &m, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// A full-frame node owning `picture` (never fails).
MovieFrame *adoptFull(const ImageMovie &m, uint8_t *picture, MovieFrame *node);
void freeNode(MovieFrame *n);
void freeList(MovieFrame *n);

bool validNode(const ImageMovie &m, const MovieFrame &n);
// Paints one node over a picture of the movie's size and kind.
void paint(const ImageMovie &m, const MovieFrame &n, uint8_t *picture);
// Paints nodes from the first up to and including `upTo` (all when null)
// over a cleared picture.
void paintUpTo(const ImageMovie &m, const MovieFrame *upTo, uint8_t *picture);
// Copies the rectangle of a full picture into the node's data.
void capture(const ImageMovie &m, const uint8_t *picture, MovieFrame &n);

// Replaces the node's data with the full picture it shows.
int32_t makeFull(ImageMovie &m, MovieFrame *node);

MovieFrame *lastNode(const ImageMovie &m);
// The node before `n` (null for the first); *found false when n is not in m.
MovieFrame *previousNode(const ImageMovie &m, const MovieFrame *n, bool *found);
void recount(ImageMovie &m);

// Dithers an IMAGEFMT_RGBROWS picture (width x height) to the movie palette
// with its gamma into `map`. 0, IMGERR_STOPPED, or the ditherer's status.
int32_t ditherToMovie(const ImageMovie &m, const uint8_t *rgb, int32_t width, int32_t height,
                      uint8_t *map, ImageStopFunc stopFunc);
// Expands a full map picture through the movie palette to RGB rows.
void expandPicture(const ImageMovie &m, const uint8_t *map, uint8_t *rgb);

// The AVI writer (avi.cpp).
struct AviWriter;
int32_t aviCreate(AviWriter **out, const ImageMovie &m, const char *path);
// Appends one frame of IMAGEFMT_RGBROWS data.
int32_t aviAppend(AviWriter *w, const uint8_t *rgb);
int32_t aviClose(AviWriter *w);

// Writes every frame of the movie through an FLI writer (save.cpp), without
// completing it. 1 after a stop.
int32_t writeFliFrames(FliWriter *h, const ImageMovie &m, ImageStopFunc stopFunc,
                       KelFunction progressFunc);
// Reads a numbered image sequence (save.cpp).
int32_t readSequence(ImageMovie &m, const char *path, ImageStopFunc stopFunc,
                     KelFunction progressFunc);

// Calls a progress function (index, count, 0) through the host.
void progress(KelFunction fn, int32_t index, int32_t count);

}  // namespace rio::mv

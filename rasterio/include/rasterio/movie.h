/* Movies: the FLI/FLC coder, in-memory frame lists and their editing,
 * transitions, and output as FLI/FLC, AVI or numbered image files.
 * Included by imagedlm.h.
 *
 * A movie is a list of frame nodes. Each node covers a rectangle of the
 * movie and holds only that rectangle's pixels; frame k's picture is nodes
 * 0..k painted in order. Map movies (paletteCount > 0) hold byte maps into
 * the movie palette; colour movies (paletteCount 0) hold, per row of the
 * rectangle, its red, green and blue planes. Node data and nodes come from
 * the host allocator; the movie owns them.
 *
 * Speeds are in 1/70 s per frame; a speed below 1 counts as 1.
 *
 * Statuses: 0, an IMGERR_ code, or 1 after a stop (reading keeps the frames
 * read; saving completes the file with the frames written so far;
 * transitions link the frames generated so far). */
#ifndef RASTERIO_MOVIE_H
#define RASTERIO_MOVIE_H

#include <stdint.h>

#include "rasterio/imagedlm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MovieFrame {
    uint8_t *data;              /* the rectangle's pixels (host allocator) */
    int32_t x0, y0, x1, y1;     /* inclusive, 0 <= x0 <= x1 < width, same for y */
    struct MovieFrame *next;
} MovieFrame;

typedef struct ImageMovie {
    MovieFrame *firstFrame;
    ImageSize size;
    int32_t numFrames;
    int32_t speed;              /* 1/70 s per frame */
    uint8_t red[256], green[256], blue[256];
    int32_t paletteCount;       /* 0: colour frames; 1..256: byte maps */
    double gamma;               /* used when colour frames are dithered */
} ImageMovie;

/* An FLI/FLC file being written. */
typedef struct FliWriter FliWriter;

/* ---- FLI/FLC coder ------------------------------------------------------ */

/* Creates the file and writes a provisional header. Width and height 1..65535
 * (else IMGERR_BADARG), IMGERR_NOMEMORY, IMGERR_OPEN. */
QH_EXPORT int32_t imageDLM_createFli(FliWriter **handleOut, const ImageSize *size, int32_t speed,
                                     const char *path, int32_t isFLC);
/* Appends one frame (width x height palette indices). The palette (count
 * 0..256, else IMGERR_BADARG) is written with the first frame only.
 * IMGERR_WRITE when writing fails or the file would pass 65535 frames or
 * 4 GiB. */
QH_EXPORT int32_t imageDLM_appendFliFromMap(FliWriter *handle, const uint8_t *map,
                                            const uint8_t *red, const uint8_t *green,
                                            const uint8_t *blue, int32_t count,
                                            ImageStopFunc stopFunc);
/* Dithers an IMAGEFMT_RGBROWS frame to the palette, then appends it. After a
 * stop nothing is appended and IMGERR_STOPPED is returned. */
QH_EXPORT int32_t imageDLM_appendFliFromRGB(FliWriter *handle, const uint8_t *red,
                                            const uint8_t *green, const uint8_t *blue,
                                            int32_t count, const uint8_t *rgb,
                                            ImageStopFunc stopFunc);
/* Writes the loop frame (none when no frame was appended), the final header,
 * closes the file and frees the handle. 0 or IMGERR_WRITE. */
QH_EXPORT int32_t imageDLM_completeFli(FliWriter *handle);

/* ---- Movies ------------------------------------------------------------ */

/* Clears and fills `movie`. Types 14 and 15 read an FLI/FLC file (only its
 * first frame with firstOnly); other types read a numbered image sequence
 * (path with its number advanced by 0, 1, ... while the files exist), every
 * frame at the first frame's size, speed 5. count > 0 makes a map movie
 * dithered to the palette (its two low bits cleared) with gamma; 0 a colour
 * movie. progressFunc (may be 0) is called with (index, count, 0), first with
 * index -1. */
QH_EXPORT int32_t imageDLM_readMovie(ImageMovie *movie, const char *path, int32_t type,
                                     const uint8_t *red, const uint8_t *green,
                                     const uint8_t *blue, int32_t count, double gamma,
                                     int32_t firstOnly, ImageStopFunc stopFunc,
                                     KelFunction progressFunc);
QH_EXPORT int32_t imageDLM_saveMovie(const char *path, int32_t type, int32_t mode,
                                     const ImageMovie *movie, ImageStopFunc stopFunc,
                                     KelFunction progressFunc);
/* Types 14 and 15: one FLI/FLC file (a colour movie gets one median-cut
 * palette over all its frames: every frame is painted twice); 26: one AVI;
 * 0..13, 17, 18: one file per frame, frame i to path with its number
 * advanced by i (a path without a number takes a single frame only). Stops
 * at the first frame that fails and returns its status. */
QH_EXPORT int32_t imageDLM_extendedSaveMovie(const char *path, int32_t type, int32_t mode,
                                             const ImageMovie *movie, int32_t quality,
                                             ImageStopFunc stopFunc, KelFunction progressFunc);

/* Incremental output. *handleOut receives an FliWriter (14, 15), an AVI
 * writer (26) or null (0..13, 17, 18). */
QH_EXPORT int32_t imageDLM_createMovie(void **handleOut, const ImageMovie *movie,
                                       const char *path, int32_t type);
/* 14, 15: a copy of the colour frame goes to the end of `movie` (kept there
 * until completion: every frame stays in memory); 26: the frame is appended
 * to the AVI; others: the frame is written to `path`, whose number is then
 * advanced by one in place. `path` is a buffer of KEL_MAXPATH bytes;
 * IMGERR_BADARG when the advanced name would not fit. */
QH_EXPORT int32_t imageDLM_addMovieFrame(void *handle, ImageMovie *movie, const uint8_t *rgb,
                                         char *path, int32_t type, int32_t mode, int32_t quality,
                                         ImageStopFunc stopFunc);
/* 14, 15: writes every frame of `movie` and completes the file; 26: closes
 * the AVI. The fifth and sixth arguments are not used. */
QH_EXPORT int32_t imageDLM_completeMovie(void *handle, ImageMovie *movie, const char *path,
                                         int32_t type, int32_t reserved, int32_t reserved2,
                                         ImageStopFunc stopFunc, KelFunction progressFunc);

/* Inserts a full frame after `after` (null: at the end); the frame that
 * follows is made full first. Colour movies: the node takes ownership of
 * `rgb` (an IMAGEFMT_RGBROWS host block) on success only. Map movies: a
 * dithered copy is stored and `rgb` stays the caller's. */
QH_EXPORT int32_t imageDLM_insertMovieFrame(ImageMovie *movie, MovieFrame *after, uint8_t *rgb,
                                            ImageStopFunc stopFunc);
/* Deletes *nodeInOut (null: the first frame); the following frame is made
 * full first. *nodeInOut becomes the following node, or the preceding one
 * when the last frame was deleted. IMGERR_FRAMECOUNT on an empty movie. */
QH_EXPORT int32_t imageDLM_deleteMovieFrame(ImageMovie *movie, MovieFrame **nodeInOut);
/* Paints frames 0..index into `buffer` (movie size: a byte map, or
 * IMAGEFMT_RGBROWS; may be null) and stores frame index's node. index equal
 * to the frame count paints every frame and stores null. IMGERR_FRAMECOUNT
 * for a larger index, IMGERR_BADARG for a negative one. */
QH_EXPORT int32_t imageDLM_getMovieFrame(uint8_t *buffer, MovieFrame **nodeOut,
                                         const ImageMovie *movie, int32_t index);
/* Inserts the frame list *framesInOut (same size and kind as the movie)
 * after `after` (null: the first frame) with transition frames: 0 none,
 * 1 wipe across, 2 wipe down, 3 dissolve. replace nonzero generates `count`
 * frames between; 0 blends up to `count` overlapping frames pairwise. The
 * movie takes the list (*framesInOut becomes null) on success. count < 0,
 * another transition, or a node outside the movie: IMGERR_BADARG. */
QH_EXPORT int32_t imageDLM_insertMovie(ImageMovie *movie, MovieFrame *after,
                                       MovieFrame **framesInOut, int32_t transition,
                                       int32_t count, int32_t replace, ImageStopFunc stopFunc);
/* Frees every node and clears the record. */
QH_EXPORT int32_t imageDLM_freeMovie(ImageMovie *movie);
/* 1 when the AVI services could be bound, else 0. */
QH_EXPORT int32_t imageDLM_isAVIAvailable(void);

#ifdef __cplusplus
}
#endif

#endif

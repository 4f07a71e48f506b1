/* The host's movie services: each kelImage_ function forwards to the raster
 * library's imageDLM_ export of the same name with the same arguments
 * (rasterio/movie.h says what they do, and holds the movie record and frame
 * node), and answers -119 (not supported) when the library cannot be
 * loaded; kelImage_isAVIAvailable then answers 0. */
#ifndef QUILLHOST_IMAGE_MOVIE_H
#define QUILLHOST_IMAGE_MOVIE_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ImageSize ImageSize;
typedef struct ImageMovie ImageMovie;
typedef struct MovieFrame MovieFrame;
typedef struct FliWriter FliWriter;

QH_EXPORT int32_t kelImage_createFli(FliWriter **handleOut, const ImageSize *size, int32_t speed,
    const char *path, int32_t isFLC);
QH_EXPORT int32_t kelImage_appendFliFromMap(FliWriter *handle, const uint8_t *map,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_appendFliFromRGB(FliWriter *handle, const uint8_t *red,
    const uint8_t *green, const uint8_t *blue, int32_t count, const uint8_t *rgb,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_completeFli(FliWriter *handle);
QH_EXPORT int32_t kelImage_readMovie(ImageMovie *movie, const char *path, int32_t type,
    const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count, double gamma,
    int32_t firstOnly, KelFunction stopFunc, KelFunction progressFunc);
QH_EXPORT int32_t kelImage_saveMovie(const char *path, int32_t type, int32_t mode,
    const ImageMovie *movie, KelFunction stopFunc, KelFunction progressFunc);
QH_EXPORT int32_t kelImage_extendedSaveMovie(const char *path, int32_t type, int32_t mode,
    const ImageMovie *movie, int32_t quality, KelFunction stopFunc, KelFunction progressFunc);
QH_EXPORT int32_t kelImage_createMovie(void **handleOut, const ImageMovie *movie,
    const char *path, int32_t type);
QH_EXPORT int32_t kelImage_addMovieFrame(void *handle, ImageMovie *movie, const uint8_t *rgb,
    char *path, int32_t type, int32_t mode, int32_t quality, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_completeMovie(void *handle, ImageMovie *movie, const char *path,
    int32_t type, int32_t reserved, int32_t reserved2, KelFunction stopFunc,
    KelFunction progressFunc);
QH_EXPORT int32_t kelImage_insertMovieFrame(ImageMovie *movie, MovieFrame *after, uint8_t *rgb,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_deleteMovieFrame(ImageMovie *movie, MovieFrame **nodeInOut);
QH_EXPORT int32_t kelImage_getMovieFrame(uint8_t *buffer, MovieFrame **nodeOut,
    const ImageMovie *movie, int32_t index);
QH_EXPORT int32_t kelImage_insertMovie(ImageMovie *movie, MovieFrame *after,
    MovieFrame **framesInOut, int32_t transition, int32_t count, int32_t replace,
    KelFunction stopFunc);
QH_EXPORT int32_t kelImage_freeMovie(ImageMovie *movie);
QH_EXPORT int32_t kelImage_isAVIAvailable(void);

#ifdef __cplusplus
}
#endif

#endif

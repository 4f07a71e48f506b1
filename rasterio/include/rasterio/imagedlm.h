/* The raster image library: image model, registry and exports. */
#ifndef RASTERIO_IMAGEDLM_H
#define RASTERIO_IMAGEDLM_H

#include <stddef.h>
#include <stdint.h>

#include "quillhost/host.h"
#include "quillhost/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Width (pixels per row), then height (rows). */
typedef struct ImageSize {
    int32_t x;
    int32_t y;
} ImageSize;

/* In-memory raster formats. Every raster holds its rows top row first,
 * leftmost pixel first. */
enum {
    IMAGEFMT_BITMAP = 1,     /* 1 bit per pixel, rows of (w+7)/8 bytes, MSB leftmost, 1 = set */
    IMAGEFMT_RLEBITMAP = 2,  /* height pointers to run-length rows */
    IMAGEFMT_BYTEMAP = 3,    /* 1 palette index per pixel */
    IMAGEFMT_BYTEMAP2 = 4,   /* same as 3 */
    IMAGEFMT_RGBROWS = 5,    /* per row: w red, w green, w blue */
    IMAGEFMT_RGBPIXELS = 6,  /* R, G, B per pixel */
    IMAGEFMT_RGBA = 7,       /* R, G, B, 0 per pixel */
    IMAGEFMT_PACKBYTE = 8    /* height pointers to pack-byte rows */
};

enum {
    COLORMODE_RGB = 1,
    COLORMODE_16 = 2,
    COLORMODE_256 = 3,
    COLORMODE_GREY = 4,
    COLORMODE_MONO = 5
};

enum {
    ORIENT_UL_VERTICAL = 0,
    ORIENT_UR_VERTICAL = 1,
    ORIENT_LL_VERTICAL = 2,
    ORIENT_LR_VERTICAL = 3,
    ORIENT_UL_HORIZONTAL = 4,
    ORIENT_UR_HORIZONTAL = 5,
    ORIENT_LL_HORIZONTAL = 6,
    ORIENT_LR_HORIZONTAL = 7
};

enum {
    IMAGETYPE_ANY = -1,
    IMAGETYPE_TIFF = 0,
    IMAGETYPE_TARNRGB = 1,
    IMAGETYPE_TARGA = 2,
    IMAGETYPE_TIFFLZW = 3,
    IMAGETYPE_PICT = 4,
    IMAGETYPE_PCX = 5,
    IMAGETYPE_EPS = 6,
    IMAGETYPE_GIF = 7,
    IMAGETYPE_WPG = 8,
    IMAGETYPE_BMP = 9,
    IMAGETYPE_SUNRASTER = 10,
    IMAGETYPE_SCMI = 11,
    IMAGETYPE_RGBPLANES = 12,
    IMAGETYPE_TARNRLE = 13,
    IMAGETYPE_FLI = 14,
    IMAGETYPE_FLC = 15,
    IMAGETYPE_TARNBUM = 16,
    IMAGETYPE_TARNCOT = 17,
    IMAGETYPE_JPEG = 18,
    IMAGETYPE_TARNCIT = 19,
    IMAGETYPE_TARNTG4 = 20,
    IMAGETYPE_FAX = 21,
    IMAGETYPE_CALS = 22,
    IMAGETYPE_TARNANY = 23,
    IMAGETYPE_RLC = 24,
    IMAGETYPE_TARNT29 = 25,
    IMAGETYPE_AVI = 26,
    IMAGETYPE_PROCEDURAL = 27,
    IMAGETYPE_COUNT = 28
};

enum {
    IMGERR_NOTTARN = -103,
    IMGERR_WRITE = -111,
    IMGERR_OPEN = -113,
    IMGERR_FRAMECOUNT = -114,
    IMGERR_NOMEMORY = QH_STATUS_NOMEMORY,
    IMGERR_UNSUPPORTED = QH_STATUS_UNSUPPORTED,
    IMGERR_READ = -120,
    IMGERR_TYPENOTFOUND = -123,
    IMGERR_BADARG = QH_STATUS_BADARG,
    IMGERR_NOSTRING = -128,
    IMGERR_CAPTURE = -141,
    IMGERR_STOPPED = QH_STATUS_STOPPED,
    IMGERR_BADSCREEN = -152,
    IMGERR_BADHEADER = -154,
    IMGERR_NOAVI = -910,
    IMGERR_FAILED = QH_STATUS_FAILED
};

/* Buffers for format display names hold at least this many bytes. */
#define IMAGE_FORMATNAME_MAX KEL_RSC_STRING_MAX
/* Buffers for extensions hold at least this many bytes. */
#define IMAGE_EXTENSION_MAX 8

/* Positions of the import and export lists. */
#define IMAGE_IMPORT_COUNT 22
#define IMAGE_EXPORT_COUNT 19

/* A stop function: a function of the calling host application, or null.
 * Called through the host with (total rows, row about to be done), or (0, 0);
 * a nonzero result asks to stop. */
typedef KelFunction ImageStopFunc;

QH_EXPORT int32_t initialize(void);

QH_EXPORT int32_t imageDLM_getImportFormat(char *nameOut, int32_t *typeOut, int32_t position);
QH_EXPORT int32_t imageDLM_getExportFormat(char *nameOut, int32_t *typeOut, int32_t position);
QH_EXPORT int32_t imageDLM_getExportSupport(int32_t *defaultMode, int32_t *rgb, int32_t *colors256,
                                            int32_t *colors16, int32_t *grey, int32_t *mono,
                                            int32_t type);
/* What this build does with a type: *readsOut 1 when files of the type can
 * be read, *writesOut 1 when they can be written (AVI: when the video
 * services are there). 0, or IMGERR_BADARG for a code outside 0..27. */
QH_EXPORT int32_t imageDLM_typeCodecs(int32_t type, int32_t *readsOut, int32_t *writesOut);
QH_EXPORT int32_t imageDLM_typeFromExtension(const char *path);
QH_EXPORT int32_t imageDLM_typeFromFile(const char *path);
QH_EXPORT int32_t imageDLM_getExtension(char *extOut, int32_t type);
QH_EXPORT int32_t imageDLM_getOSFileType(uint32_t *osTypeOut, int32_t type);
QH_EXPORT int32_t imageDLM_fileNameType(const char *path);
QH_EXPORT int32_t imageDLM_memorySize(const ImageSize *size, int32_t format);
QH_EXPORT int32_t imageDLM_freeImage(void *buffer, const ImageSize *size, int32_t format);
QH_EXPORT int32_t imageUtil_stopped(ImageStopFunc stopFunc);

#ifdef __cplusplus
}
#endif

#include "rasterio/pixel.h"
#include "rasterio/transform.h"
#include "rasterio/fileops.h"
#include "rasterio/tarn.h"
#include "rasterio/rowfile.h"
#include "rasterio/movie.h"

#endif

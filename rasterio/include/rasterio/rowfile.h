/* Row files: images read or written one row at a time, at the stored size
 * or resampled on the fly to another size. Rows cross as three channel
 * planes (red, green, blue) of the delivered (reading) or data (writing)
 * width.
 *
 * Read: Tarn RGB (data types 27, 28), Targa (image types 1, 2, 3, 9, 10,
 * 11) and TIFF (stripped grey, palette and 8-bit RGB rows), tried in that
 * order. Rows come in the file's stored order; imageDLM_readFileInfo's
 * corner tells it (2: bottom row first).
 *
 * Written, by type: 0 TIFF, 3 TIFF with LZW, 1 Tarn RGB, 4 PICT, 6 EPS take
 * rows top first; 2 Targa and 9 BMP take rows BOTTOM first (their files are
 * stored from the lower left). Sizes the headers cannot hold are refused:
 * Targa up to 65,535 each way, PICT up to 4,095 x 32,767, BMP files under
 * 4 GiB. */
#ifndef RASTERIO_ROWFILE_H
#define RASTERIO_ROWFILE_H

#include "rasterio/imagedlm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ImageRowFile ImageRowFile;

/* Statuses through statusOut besides the IMGERR_ codes: 1 the file cannot
 * be opened or created, 2 a short Tarn header, 3 not a file of a reader's
 * kind (or a size it cannot hold), 5 a TIFF layout that is not read
 * (photometric above 3, tiled, planes apart, other depths), 294 no memory.
 * imageDLM_getRow and imageDLM_putRow answer 4 past the last row. */
enum { IMAGEROW_END = 4 };

/* Opens `path` for reading; `wantedSize` null means the stored size. Null
 * with the status of the last reader tried. */
QH_EXPORT ImageRowFile *imageDLM_openFile(int32_t *statusOut, const ImageSize *wantedSize,
                                          const char *path);
/* Creates a file of `fileSize` (null: `dataSize`) receiving rows of
 * `dataSize`. A negative type comes from the name (.bmp gives BMP, .eps
 * EPS, any other name without a row writer Tarn RGB). */
QH_EXPORT ImageRowFile *imageDLM_createFile(int32_t *statusOut, const char *path,
                                            const ImageSize *fileSize, const ImageSize *dataSize,
                                            int32_t type);
/* The next row. 0; 4 after the last row; IMGERR_READ for damaged or short
 * data (the row is zeroed). A null plane is skipped. */
QH_EXPORT int32_t imageDLM_getRow(ImageRowFile *file, uint8_t *red, uint8_t *green, uint8_t *blue);
/* Takes the next row: 0, the writer's row status, or 4 once the file is
 * complete. */
QH_EXPORT int32_t imageDLM_putRow(ImageRowFile *file, const uint8_t *red, const uint8_t *green,
                                  const uint8_t *blue);
/* The delivered (reading) or data (writing) size. */
QH_EXPORT int32_t imageDLM_getImageSize(ImageSize *sizeOut, ImageRowFile *file);
/* Closes the file. A written file is completed first (rows never put are
 * black). 0, or IMGERR_WRITE when finishing the file failed. */
QH_EXPORT int32_t imageDLM_closeFile(ImageRowFile *file);

#ifdef __cplusplus
}
#endif

#endif

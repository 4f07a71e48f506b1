/* Video services of this platform: AVI files (RIFF, one video stream)
 * written and read through file and stream handles, frames stored as
 * device-independent bitmaps or coded with the "MSVC" codec.
 *
 * Built as libqhvfw.so, which the raster module binds at run time by name,
 * and as the static vfw_core for the host program and tests. Fixed-width
 * fields throughout; handles are opaque pointers. Functions return 0
 * (AVIERR_OK) or a negative AVIERR_ code unless stated. */
#ifndef VFW_VFW_H
#define VFW_VFW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VFW_EXPORT __attribute__((visibility("default")))

#define VFW_FOURCC(a, b, c, d)                                                        \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) |                          \
     ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

#define streamtypeVIDEO VFW_FOURCC('v', 'i', 'd', 's')
#define VFW_HANDLER_DIB VFW_FOURCC('D', 'I', 'B', ' ')
#define VFW_HANDLER_MSVC VFW_FOURCC('M', 'S', 'V', 'C')
#define VFW_COMPRESSION_MSVC VFW_FOURCC('M', 'S', 'V', 'C')
#define BI_RGB 0u

/* Open modes (AVIFileOpenA). */
#define OF_READ 0x0000u
#define OF_WRITE 0x0001u
#define OF_CREATE 0x1000u

/* Sample flags (AVIStreamWrite). */
#define AVIIF_KEYFRAME 0x00000010u

/* Option flags (AVICOMPRESSOPTIONS.dwFlags). */
#define AVICOMPRESSF_KEYFRAMES 0x00000004u
#define AVICOMPRESSF_VALID 0x00000008u

#define AVIERR_OK 0
#define AVIERR_UNSUPPORTED (-1) /* the file or stream kind is not handled */
#define AVIERR_BADFORMAT (-2)
#define AVIERR_MEMORY (-3)
#define AVIERR_BADPARAM (-4)
#define AVIERR_NODATA (-5)
#define AVIERR_BUFFERTOOSMALL (-6)
#define AVIERR_FILEREAD (-7)
#define AVIERR_FILEWRITE (-8)
#define AVIERR_FILEOPEN (-9)
#define AVIERR_NOCOMPRESSOR (-10)
#define AVIERR_ERROR (-11)

/* Largest RIFF written: every RIFF size stays far from wrapping, and readers
 * that stop at 1 GiB read the first one whole. Frames past it go to
 * extension RIFFs ('AVIX', each with its own index, found through a super
 * index in the stream header), up to 255 of them; a write past the last
 * fails with AVIERR_FILEWRITE. */
#define VFW_MAX_FILE_BYTES (1u << 30)

typedef struct VfwRect {
    int32_t left, top, right, bottom;
} VfwRect;

typedef struct AVISTREAMINFOA {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwScale;
    uint32_t dwRate; /* rate / scale = samples per second */
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwInitialFrames;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    VfwRect rcFrame;
    uint32_t dwEditCount;
    uint32_t dwFormatChangeCount;
    char szName[64];
} AVISTREAMINFOA;

typedef struct AVICOMPRESSOPTIONS {
    uint32_t fccType;
    uint32_t fccHandler; /* 0 or 'DIB ': frames as given; 'MSVC': coded */
    uint32_t dwKeyFrameEvery;
    uint32_t dwQuality; /* (uint32_t)-1: the codec's default */
    uint32_t dwBytesPerSecond;
    uint32_t dwFlags;
    void *lpFormat;
    uint32_t cbFormat;
    void *lpParms;
    uint32_t cbParms;
    uint32_t dwInterleaveEvery;
} AVICOMPRESSOPTIONS;

/* The 40-byte bitmap header, stored little-endian field by field. */
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; /* > 0: bottom row first; < 0: top row first */
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;
#ifdef __cplusplus
static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap header is 40 bytes");
#else
_Static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap header is 40 bytes");
#endif

typedef struct VfwFile *PAVIFILE;
typedef struct VfwStream *PAVISTREAM;

/* Version: major in the high 16 bits, minor in the low (1.10 here). */
VFW_EXPORT uint32_t VideoForWindowsVersion(void);
VFW_EXPORT void AVIFileInit(void);
VFW_EXPORT void AVIFileExit(void);
/* OF_WRITE | OF_CREATE creates the file; OF_READ opens one for reading.
 * handler must be null. */
VFW_EXPORT int32_t AVIFileOpenA(PAVIFILE *fileOut, const char *path, uint32_t mode,
                                void *handler);
/* Releases the file: a written file gets its index and final header; the
 * result is the write status as a reference count of 0, or an AVIERR_ code
 * when finishing the file failed. Streams must be released first. */
VFW_EXPORT int32_t AVIFileRelease(PAVIFILE file);
/* One video stream per file. */
VFW_EXPORT int32_t AVIFileCreateStream(PAVIFILE file, PAVISTREAM *streamOut,
                                       const AVISTREAMINFOA *info);
/* A stream that codes what is written to it into `source`'s file. */
VFW_EXPORT int32_t AVIMakeCompressedStream(PAVISTREAM *streamOut, PAVISTREAM source,
                                           const AVICOMPRESSOPTIONS *options, void *clsid);
/* The format of the frames written (a BITMAPINFOHEADER: 24 or 32 bits, no
 * compression). A compressed stream stores its codec's own format. */
VFW_EXPORT int32_t AVIStreamSetFormat(PAVISTREAM stream, int32_t pos, const void *format,
                                      int32_t formatBytes);
VFW_EXPORT int32_t AVIStreamStart(PAVISTREAM stream);
VFW_EXPORT int32_t AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples,
                                  const void *buffer, int32_t bufferBytes, uint32_t flags,
                                  int32_t *samplesWritten, int32_t *bytesWritten);
VFW_EXPORT int32_t AVIStreamRelease(PAVISTREAM stream);

/* Reading. AVIFileGetStream gives the first video stream (fccType
 * streamtypeVIDEO or 0, index 0). */
VFW_EXPORT int32_t AVIFileGetStream(PAVIFILE file, PAVISTREAM *streamOut, uint32_t fccType,
                                    int32_t index);
VFW_EXPORT int32_t AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA *info, int32_t infoBytes);
/* Frame count, or a negative AVIERR_ code. */
VFW_EXPORT int32_t AVIStreamLength(PAVISTREAM stream);
/* The stored bitmap header (40 bytes; *formatBytes in: room, out: size). A
 * null format only reports the size. */
VFW_EXPORT int32_t AVIStreamReadFormat(PAVISTREAM stream, int32_t pos, void *format,
                                       int32_t *formatBytes);
/* Frame `start` (samples must be 1). Uncompressed streams deliver the stored
 * rows as they are (see the header's bit count and sign of height); MSVC
 * streams deliver the decoded frame as a 32-bit bottom-up bitmap (B, G, R,
 * 0). A null buffer only reports the bytes needed. */
VFW_EXPORT int32_t AVIStreamRead(PAVISTREAM stream, int32_t start, int32_t samples, void *buffer,
                                 int32_t bufferBytes, int32_t *bytesRead, int32_t *samplesRead);

#ifdef __cplusplus
}
#endif

#endif

// CCITT group 4 (T.6) coding of raw code streams through libtiff's codec.
// The codec is reached over an in-memory TIFF opened on client procedures:
// decoding serves a one-strip file whose strip is the caller's stream,
// encoding collects the strip libtiff writes into a growable buffer.
// Rows are (width + 7) / 8 bytes, most significant bit first, pad bits 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "rasterio/imagedlm.h"

namespace rio::g4 {

enum class Kind : int32_t {
    ByteMap,    // one byte 0 or 1 per pixel, rows `stride` bytes apart
    BitMap,     // packed rows `stride` bytes apart
    RunLength,  // the decoder allocates an IMAGEFMT_RLEBITMAP row array
};

// Called with each decoded row; a nonzero result ends decoding with it.
using RowSink = int32_t (*)(void *ctx, int32_t row, const uint8_t *packed);

// Decodes `rows` rows of `width` pixels from a stream in memory. lsbFirst:
// the stream's bytes are least significant bit first. minIsBlack: a 1 bit of
// the delivered rows is white (T.6 white runs), else a 1 bit is black.
// The stop function is asked with (rows, row) before each row. Returns 0,
// IMGERR_BADHEADER for a row that does not decode (earlier rows delivered),
// IMGERR_STOPPED, IMGERR_NOMEMORY, or the sink's status.
int32_t decodeRows(const uint8_t *stream, size_t length, int32_t width, int32_t rows,
                   bool lsbFirst, bool minIsBlack, RowSink sink, void *ctx,
                   ImageStopFunc stopFunc);

// Counts the rows of `width` pixels that decode from the start of a stream
// (at most `maxRows`), without a word to the message dialog: a page's height
// is the row its end-of-block code starts. 0 or IMGERR_NOMEMORY.
int32_t countRows(const uint8_t *stream, size_t length, int32_t width, int32_t maxRows,
                  bool lsbFirst, int32_t *rowsOut);

// Decodes into `output` by kind. For Kind::RunLength `output` is a
// `uint8_t ***` that receives the row array; it is handed back with
// IMGERR_BADHEADER and IMGERR_STOPPED too, rows never reached then being
// blank, so that no entry is null. Rows decoded before a failure stay.
int32_t decodeMemory(void *output, size_t stride, const uint8_t *stream, size_t length,
                     int32_t width, int32_t rows, bool lsbFirst, bool minIsBlack, Kind kind,
                     ImageStopFunc stopFunc);

// The same from `byteCount` bytes at `offset` of the caller's open file
// (which stays open). A failed seek or short read: IMGERR_READ.
int32_t decode(void *output, size_t stride, FILE *stream, uint64_t offset, uint64_t byteCount,
               int32_t width, int32_t rows, bool lsbFirst, bool minIsBlack, Kind kind,
               ImageStopFunc stopFunc);

// Encodes rows into a stream, least significant bit first, a 1 bit black.
// The stream grows as needed; it belongs to the encoder until it is dropped.
class Encoder {
public:
    Encoder() = default;
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // 0, IMGERR_BADARG for a bad size, IMGERR_NOMEMORY.
    int32_t begin(int32_t width, int32_t rows);
    // One packed row; rows beyond `rows` are refused. 0 or IMGERR_NOMEMORY.
    int32_t encodeRow(const uint8_t *packed);
    // Completes the stream (also after fewer rows than announced).
    int32_t finish();
    const uint8_t *data() const { return data_ ? data_ + streamOffset_ : nullptr; }
    size_t size() const { return streamLength_; }

    struct Sink;  // the growable memory file

private:
    void release();
    void *tif_ = nullptr;
    Sink *sink_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t streamOffset_ = 0, streamLength_ = 0;
    int32_t width_ = 0, rows_ = 0, row_ = 0;
    bool failed_ = false;
};

}  // namespace rio::g4

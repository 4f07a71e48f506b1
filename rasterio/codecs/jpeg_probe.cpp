// The JPEG content test: libjpeg reads the header from a byte source.
// libjpeg's error exit longjmps back to probe(), whose frame owns nothing
// that needs a destructor.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "detect.h"

namespace rio {

namespace {

struct ProbeSource {
    jpeg_source_mgr pub;
    ByteSource *src;
    uint64_t offset;
    JOCTET buffer[4096];
};

struct ProbeError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    auto *s = reinterpret_cast<ProbeSource *>(cinfo->src);
    size_t n = s->src->readAt(s->offset, s->buffer, sizeof s->buffer);
    if (n == 0) {
        // Premature end: hand libjpeg an EOI marker, as its own sources do.
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->offset += n;
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = n;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {  // NOLINT: libjpeg's signature
    auto *s = reinterpret_cast<ProbeSource *>(cinfo->src);
    if (count <= 0) return;
    size_t n = static_cast<size_t>(count);
    if (n <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= n;
        return;
    }
    n -= s->pub.bytes_in_buffer;
    s->offset += n;
    s->pub.bytes_in_buffer = 0;
}

void termSource(j_decompress_ptr) {}

void errorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ProbeError *>(cinfo->err)->jump, 1); }
void silent(j_common_ptr, int) {}
void silentOutput(j_common_ptr) {}

bool probe(jpeg_decompress_struct *cinfo, ProbeError *err, ProbeSource *src) {
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.emit_message = silent;
    err->pub.output_message = silentOutput;
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    cinfo->src = &src->pub;
    int r = jpeg_read_header(cinfo, TRUE);
    jpeg_destroy_decompress(cinfo);
    return r == JPEG_HEADER_OK;
}

}  // namespace

bool testJpegHeader(ByteSource &src) {
    uint8_t soi[2];
    // libjpeg's first check; saves setting it up for every other file.
    if (!src.readExact(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
    jpeg_decompress_struct cinfo;
    ProbeError err;
    ProbeSource s;
    s.pub.init_source = initSource;
    s.pub.fill_input_buffer = fillInput;
    s.pub.skip_input_data = skipInput;
    s.pub.resync_to_restart = jpeg_resync_to_restart;
    s.pub.term_source = termSource;
    s.pub.bytes_in_buffer = 0;
    s.pub.next_input_byte = nullptr;
    s.src = &src;
    s.offset = 0;
    return probe(&cinfo, &err, &s);
}

}  // namespace rio

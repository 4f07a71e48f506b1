/*
 * Runs single frames through libavcodec's MSVIDEO1 encoder and decoder and converts their pixels
 * to and from RGB555. On each side create() builds the codec context, frame and packet, and gives
 * null if a step fails, so the other methods can rely on all three. Encoding flips and narrows the
 * rows into a reused frame, then copies the coded bytes out. Decoding widens the result into a
 * kept picture, which picture() copies for the caller, so a call to decode() comes first.
 */
#include "msvc.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are read as little-endian words");

namespace vfw {

namespace {
// The log level is global to libavutil, so this silences its other users in the process too. The
// flag keeps later create() calls from overriding a level set in between.
void quietCoders() {
    static bool done = false;
    if (!done) av_log_set_level(AV_LOG_QUIET), done = true;
}
}  // namespace

struct MsvcEncoder::Impl {
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    int32_t width = 0, height = 0;
    int64_t pts = 0;
    // The libav free functions accept null members, so create() may return after any failed step
    // and the owner still cleans up.
    ~Impl() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

std::unique_ptr<MsvcEncoder> MsvcEncoder::create(int32_t width, int32_t height, int32_t rate) {
    quietCoders();
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1);
    if (!codec || width < 4 || height < 4) return nullptr;
    std::unique_ptr<MsvcEncoder> e(new MsvcEncoder);
    e->impl_ = new Impl;
    Impl &m = *e->impl_;
    m.width = width;
    m.height = height;
    m.ctx = avcodec_alloc_context3(codec);
    m.frame = av_frame_alloc();
    m.pkt = av_packet_alloc();
    if (!m.ctx || !m.frame || !m.pkt) return nullptr;
    m.ctx->width = width;
    m.ctx->height = height;
    m.ctx->pix_fmt = AV_PIX_FMT_RGB555LE;
    // One tick per frame, so the pts counter in encode() is simply a frame number. A rate of zero
    // or less becomes 1 to keep both fractions valid.
    m.ctx->time_base = AVRational{1, rate > 0 ? rate : 1};
    m.ctx->framerate = AVRational{rate > 0 ? rate : 1, 1};
    // This coder takes its key-frame interval from keyint_min: 0 keys every frame.
    m.ctx->keyint_min = 0;
    m.ctx->thread_count = 1;
    if (avcodec_open2(m.ctx, codec, nullptr) < 0) return nullptr;
    // av_frame_get_buffer sizes its allocation from these three fields, so they must be set first.
    m.frame->format = AV_PIX_FMT_RGB555LE;
    m.frame->width = width;
    m.frame->height = height;
    if (av_frame_get_buffer(m.frame, 0) < 0) return nullptr;
    return e;
}

MsvcEncoder::~MsvcEncoder() { delete impl_; }

bool MsvcEncoder::encode(const uint8_t *bgra, std::vector<uint8_t> &packet, bool *key) {
    Impl &m = *impl_;
    // The coder may still hold a reference to the previous picture; this gives the frame a private
    // buffer before it is overwritten.
    if (av_frame_make_writable(m.frame) < 0) return false;
    const size_t srcRow = static_cast<size_t>(m.width) * 4;
    for (int32_t y = 0; y < m.height; ++y) {
        const uint8_t *s = bgra + srcRow * static_cast<size_t>(m.height - 1 - y);
        uint8_t *d = m.frame->data[0] + static_cast<ptrdiff_t>(y) * m.frame->linesize[0];
        // Whole pixels as little-endian words (B, G, R, 0), so the loop vectorises.
        for (int32_t x = 0; x < m.width; ++x) {
            uint32_t p;
            std::memcpy(&p, s + 4 * x, 4);
            // Keeps the top five bits of each channel. B=8, G=16, R=255 reads as 0xFF1008 and
            // gives 31, 2 and 1, packed as 0x7C41.
            const uint16_t v = static_cast<uint16_t>(((p >> 19) & 0x1F) << 10 | ((p >> 11) & 0x1F) << 5 |
                                                     ((p >> 3) & 0x1F));
            std::memcpy(d + 2 * x, &v, 2);
        }
    }
    m.frame->pts = m.pts++;
    if (avcodec_send_frame(m.ctx, m.frame) < 0) return false;
    // Expects one packet for each frame sent; a coder that asks for more input also counts as
    // failure here.
    if (avcodec_receive_packet(m.ctx, m.pkt) < 0) return false;
    packet.assign(m.pkt->data, m.pkt->data + m.pkt->size);
    *key = (m.pkt->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(m.pkt);
    return true;
}

struct MsvcDecoder::Impl {
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pic;  // 32-bit bottom-up
    ~Impl() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

std::unique_ptr<MsvcDecoder> MsvcDecoder::create(int32_t width, int32_t height, int32_t bits) {
    quietCoders();
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MSVIDEO1);
    if (!codec || width < 1 || height < 1 || bits != 16) return nullptr;
    std::unique_ptr<MsvcDecoder> d(new MsvcDecoder);
    d->impl_ = new Impl;
    Impl &m = *d->impl_;
    m.width = width;
    m.height = height;
    // Zeroed so that picture() gives black before the first decoded frame.
    m.pic.assign(static_cast<size_t>(width) * height * 4, 0);
    m.ctx = avcodec_alloc_context3(codec);
    m.frame = av_frame_alloc();
    m.pkt = av_packet_alloc();
    if (!m.ctx || !m.frame || !m.pkt) return nullptr;
    m.ctx->width = width;
    m.ctx->height = height;
    m.ctx->bits_per_coded_sample = bits;
    m.ctx->thread_count = 1;
    if (avcodec_open2(m.ctx, codec, nullptr) < 0) return nullptr;
    return d;
}

MsvcDecoder::~MsvcDecoder() { delete impl_; }

void MsvcDecoder::reset() {
    avcodec_flush_buffers(impl_->ctx);
    std::fill(impl_->pic.begin(), impl_->pic.end(), 0);
}

bool MsvcDecoder::decode(const uint8_t *data, size_t size) {
    Impl &m = *impl_;
    if (size == 0) return true;  // a dropped frame repeats the picture
    // The copy gives the data the zeroed padding that libavcodec requires after its input, which
    // the caller's buffer need not have.
    if (size > INT32_MAX || av_new_packet(m.pkt, static_cast<int>(size)) < 0) return false;
    std::memcpy(m.pkt->data, data, size);
    int st = avcodec_send_packet(m.ctx, m.pkt);
    av_packet_unref(m.pkt);
    if (st < 0) return false;
    if (avcodec_receive_frame(m.ctx, m.frame) < 0) return false;
    // The loops below use the size given to create(), so a frame of another size or format is
    // refused and the kept picture stays as it was.
    bool ok = m.frame->format == AV_PIX_FMT_RGB555LE && m.frame->width == m.width &&
              m.frame->height == m.height;
    if (ok) {
        const size_t row = static_cast<size_t>(m.width) * 4;
        for (int32_t y = 0; y < m.height; ++y) {
            const uint8_t *s = m.frame->data[0] + static_cast<ptrdiff_t>(y) * m.frame->linesize[0];
            uint8_t *d = m.pic.data() + row * static_cast<size_t>(m.height - 1 - y);
            for (int32_t x = 0; x < m.width; ++x, s += 2, d += 4) {
                uint16_t v = static_cast<uint16_t>(s[0] | s[1] << 8);
                uint8_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                // Repeats the top bits in the low ones so the full range is reached: 31 becomes
                // 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
                d[0] = static_cast<uint8_t>(b << 3 | b >> 2);
                d[1] = static_cast<uint8_t>(g << 3 | g >> 2);
                d[2] = static_cast<uint8_t>(r << 3 | r >> 2);
                d[3] = 0;
            }
        }
    }
    av_frame_unref(m.frame);
    return ok;
}

// The caller's buffer must hold width * height * 4 bytes.
void MsvcDecoder::picture(uint8_t *bgra) const { std::memcpy(bgra, impl_->pic.data(), impl_->pic.size()); }

}  // namespace vfw

// Row-at-a-time resampling with the sums of imageDLM_resize.
#include <cstring>

#include "pixel/transform_internal.h"

namespace rio::xf {
namespace {
constexpr uint32_t kRowFileTag = KEL_FOURCC('R', 'G', 'B', 'F');

// In an Axis, n is the source length and m the destination length. Enlarging needs one Blend per
// destination sample, reducing one Spread per source sample, and an unchanged length no table: 4
// to 8 takes 8 Blends, 8 to 4 takes 8 Spreads.
size_t tableBytes(const Axis &a) {
    return a.m > a.n ? sizeof(Blend) * static_cast<size_t>(a.m)
                     : a.m < a.n ? sizeof(Spread) * static_cast<size_t>(a.n) : 0;
}
}  // namespace

RowResampler::~RowResampler() {
    if (block_) memutilFuncsP->free(block_);
}

// Works once per object: a second call is refused while block_ is held, because the row pointers
// point into it. Tables, sums and the input row share that block, so the destructor has one
// pointer to free.
int32_t RowResampler::init(const ImageSize &src, const ImageSize &dst) {
    if (src.x <= 0 || src.y <= 0 || dst.x <= 0 || dst.y <= 0 || block_) return IMGERR_BADARG;
    src_ = src;
    dst_ = dst;
    ax_ = Axis{src.x, dst.x};
    ay_ = Axis{src.y, dst.y};
    const size_t hx = tableBytes(ax_), hy = tableBytes(ay_);
    const size_t sv = 3 * static_cast<size_t>(src.x), dv = 3 * static_cast<size_t>(dst.x);
    // prev, last, out (destination width) and cur, next (source width), as
    // 32-bit sums, then the input bytes.
    size_t sums = 0, bytes = 0;
    // With widths 4 and 2, sv is 12 and dv is 6, so 18 + 24 = 42 sums take 168 bytes. The 64 spare
    // bytes cover the alignment step below, which skips at most 15.
    if (!mulSize(3, dv, &sums) || !addSize(sums, 2 * sv, &sums) || !mulSize(sums, 4, &sums) ||
        !addSize(sums, hx + hy + sv + 64, &bytes))
        return IMGERR_NOMEMORY;
    block_ = static_cast<uint8_t *>(memutilFuncsP->allocateZeroed(bytes, 1, kRowFileTag));
    if (!block_) return IMGERR_NOMEMORY;
    uint8_t *p = block_;
    if (ax_.m > ax_.n) ax_.blend = reinterpret_cast<Blend *>(p);
    if (ax_.m < ax_.n) ax_.spread = reinterpret_cast<Spread *>(p);
    p += hx;
    if (ay_.m > ay_.n) ay_.blend = reinterpret_cast<Blend *>(p);
    if (ay_.m < ay_.n) ay_.spread = reinterpret_cast<Spread *>(p);
    p += hy;
    p += (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
    prev_ = reinterpret_cast<uint32_t *>(p);
    last_ = prev_ + dv;
    out_ = last_ + dv;
    cur_ = out_ + dv;
    next_ = cur_ + sv;
    in_ = reinterpret_cast<uint8_t *>(next_ + sv);
    for (Axis *a : {&ax_, &ay_}) {
        if (a->m < a->n && a->n % a->m == 0 && a->n / a->m <= 1024) {
            a->ratio = a->n / a->m;
            a->ratioWeight = static_cast<uint32_t>(weight(a->m, a->n));
        }
    }
    if (ax_.blend) enlargeTable(ax_.blend, ax_.n, ax_.m);
    if (ax_.spread) reduceTable(ax_.spread, ax_.n, ax_.m);
    if (ay_.blend) enlargeTable(ay_.blend, ay_.n, ay_.m);
    if (ay_.spread) reduceTable(ay_.spread, ay_.n, ay_.m);
    // A horizontal pass scales by 512 and a vertical weighting by another 512, so unchanged rows
    // drop 9 bits and resampled ones 18.
    shift_ = ay_.blend || ay_.spread ? 18 : 9;
    // Every weight is 256: (sum x 256 x 256) >> 18 is the block sum over 4.
    fused_ = ax_.ratio == 2 && ay_.ratio == 2;
    return 0;
}

// Consumes the source row that the caller has put in in_. Take finished rows before feeding again,
// because the next row reuses the sums that take() reads.
bool RowResampler::feed() {
    if (!block_ || fed_ >= src_.y) return false;
    const size_t dw = static_cast<size_t>(dst_.x), sw = static_cast<size_t>(src_.x);
    const int32_t j = fed_++;
    if (ay_.spread) {
        // Vertical weights first, then one horizontal pass per finished row.
        const Spread &sp = ay_.spread[j];
        const size_t sv = 3 * sw;
        if (ay_.ratio)
            accumulateSum(cur_, in_, sv);
        else
            accumulate(cur_, in_, sv, static_cast<uint32_t>(sp.wc));
        // A source row that straddles two destination rows gives the rest of its weight to the
        // following one.
        if (sp.wn) accumulate(next_, in_, sv, static_cast<uint32_t>(sp.wn));
        if (sp.completes && fused_) {
            pending_ = true;  // take() reads the sums in cur_
        } else if (sp.completes) {
            horizontal3(out_, dw, cur_, sw, ax_);
            outWeight_ = ay_.ratio ? ay_.ratioWeight : 1;
            // next_ already holds the straddling row's share, so it becomes the running sum, and
            // the old buffer is cleared to collect the row after.
            std::swap(cur_, next_);
            std::memset(next_, 0, sv * sizeof(uint32_t));
            pending_ = true;
        }
    } else if (ay_.blend) {
        std::swap(prev_, last_);
        horizontal3(last_, dw, in_, sw, ax_);
    } else {
        horizontal3(out_, dw, in_, sw, ax_);
        pending_ = true;
    }
    return true;
}

bool RowResampler::ready() const {
    if (!block_ || made_ >= dst_.y) return false;
    // A row is ready once the later of its two source rows has been fed. One feed can complete
    // several rows when enlarging, so ask again after each take().
    if (ay_.blend) return fed_ > 0 && ay_.blend[made_].i1 <= fed_ - 1;
    return pending_;
}

// Relies on ready() having returned true and does not test it. A null plane pointer skips that
// channel.
void RowResampler::take(uint8_t *red, uint8_t *green, uint8_t *blue) {
    const size_t dw = static_cast<size_t>(dst_.x);
    uint8_t *planes[3] = {red, green, blue};
    if (fused_) {
        const size_t sw = static_cast<size_t>(src_.x);
        for (int c = 0; c < 3; ++c) {
            const uint32_t *a = cur_ + c * sw;
            // cur_ holds column sums over two rows: sums of 30 and 50 give 80 >> 2 = 20. The
            // largest total, 4 x 255, gives 255, so no clamp is needed.
            if (planes[c])
                for (size_t x = 0; x < dw; ++x) planes[c][x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1]) >> 2);
        }
        std::memset(cur_, 0, 3 * sw * sizeof(uint32_t));
        pending_ = false;
    } else if (ay_.blend) {
        const Blend &b = ay_.blend[made_];
        const int32_t lastRow = fed_ - 1;
        // Only the two newest rows are kept. With fed_ at 5, row 4 is in last_ and row 3 in prev_.
        const uint32_t *r0 = b.i0 == lastRow ? last_ : prev_;
        const uint32_t *r1 = b.i1 == lastRow ? last_ : prev_;
        const uint32_t w0 = static_cast<uint32_t>(b.w0), w1 = static_cast<uint32_t>(b.w1);
        for (int c = 0; c < 3; ++c) {
            if (!planes[c]) continue;
            const uint32_t *a = r0 + c * dw, *z = r1 + c * dw;
            for (size_t x = 0; x < dw; ++x) planes[c][x] = clamp255((a[x] * w0 + z[x] * w1) >> 18);
        }
    } else {
        const uint32_t w = outWeight_;
        const int shift = shift_;
        for (int c = 0; c < 3; ++c) {
            if (!planes[c]) continue;
            const uint32_t *a = out_ + c * dw;
            for (size_t x = 0; x < dw; ++x) planes[c][x] = clamp255((a[x] * w) >> shift);
        }
        pending_ = false;
    }
    ++made_;
}

}  // namespace rio::xf

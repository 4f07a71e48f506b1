// Accumulation of jittered samples: each sample's colour buffer, weighted,
// is summed into a float buffer over the viewport, and the last one writes
// the sum back. The buffer keeps the rectangle and floats per pixel it was
// made for, so a viewport or mode change between samples cannot overrun it.
#include <cmath>

#include "internal.h"
#include "quillhost/host.h"

namespace pxn {
namespace {

struct Accumulator {
    float *data = nullptr;
    Clip rect{0, -1, 0, -1};
    int32_t perPixel = 0;
    size_t rowFloats = 0;
};
Accumulator g_acc;

bool sameGeometry(const Clip &c, int32_t perPixel) {
    const Clip &r = g_acc.rect;
    return g_acc.data && r.x0 == c.x0 && r.x1 == c.x1 && r.y0 == c.y0 && r.y1 == c.y1 && g_acc.perPixel == perPixel;
}

bool allocate(const Clip &c, int32_t perPixel) {
    releaseAccumulator();
    size_t w = static_cast<size_t>(c.x1 - c.x0 + 1), h = static_cast<size_t>(c.y1 - c.y0 + 1);
    // Rectangle sides are at most 32768, so w * h * 4 cannot overflow size_t.
    size_t count = w * h * static_cast<size_t>(perPixel);
    g_acc.data = static_cast<float *>(memutilFuncsP->allocate(count * sizeof(float), kTag));
    if (!g_acc.data) return false;
    g_acc.rect = c;
    g_acc.perPixel = perPixel;
    g_acc.rowFloats = w * static_cast<size_t>(perPixel);
    return true;
}

// Drawing-buffer store after accumulation: truncated into 0..255.
inline uint32_t truncated(float v) {
    if (!(v > 0.f)) return 0;
    if (v >= 255.f) return 255;
    return static_cast<uint32_t>(v);
}

void onSample(rtr::Request &r) {
    int32_t k = static_cast<int32_t>(r.payload[0]);
    uint32_t phase = r.payload[1];
    float w = f32(r.payload[2]);
    int32_t perPixel = r.payload[3] != 0 ? 4 : 3;
    BufferSet &s = live();
    Clip c = viewportClip();
    if (!s.colour || c.empty() || phase > 2) return;
    if (k == 1 && !sameGeometry(c, perPixel) && !allocate(c, perPixel)) {
        rtr::diag("PAaasample: error allocating antialiasing memory\n");
        setError(rtr::kStatusNoMemory);
        return;
    }
    if (!sameGeometry(c, perPixel)) {
        rtr::diag("PAaasample: no accumulation buffer for this viewport\n");
        return;
    }
    for (int32_t y = c.y0; y <= c.y1; ++y) {
        uint32_t *row = colourRow(s, s.colour, y);
        float *a = g_acc.data + static_cast<size_t>(y - c.y0) * g_acc.rowFloats;
        for (int32_t x = c.x0; x <= c.x1; ++x, a += perPixel) {
            uint32_t p = row[x];
            float ch[3] = {static_cast<float>(p & 255u), static_cast<float>((p >> 8) & 255u),
                           static_cast<float>((p >> 16) & 255u)};
            if (phase == 0) {
                for (int i = 0; i < 3; ++i) a[i] = w * ch[i];
            } else if (phase == 1) {
                for (int i = 0; i < 3; ++i) a[i] += w * ch[i];
            } else {
                row[x] = (p & 0xFF000000u) | truncated(w * ch[0] + a[0]) | truncated(w * ch[1] + a[1]) << 8 |
                         truncated(w * ch[2] + a[2]) << 16;
            }
        }
        if (phase == 2) mirrorRow(c.x0, c.x1, y, row + c.x0);
    }
    if (phase == 2) releaseAccumulator();
}

constexpr rtr::OpcodeEntry kAccumulateOps[] = {
    {op::kAccumulate, onSample, 4, "antialiasing sample"},
};
static_assert(rtr::validList(kAccumulateOps));

}  // namespace

void releaseAccumulator() {
    if (g_acc.data) memutilFuncsP->free(g_acc.data);
    g_acc = Accumulator{};
}

bool accumulatorHeld() { return g_acc.data != nullptr; }

std::span<const rtr::OpcodeEntry> accumulateOps() { return kAccumulateOps; }

}  // namespace pxn

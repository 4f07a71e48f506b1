// The placement of a Tarn raster: derived from and written into the header's
// 4 x 4 matrix. Extraction and update use different conventions (P, L
// against P - 1, L - 1); stored files rely on both, so both stand as they are.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codecs/tarn_header.h"
#include "rasterio/tarn.h"

using namespace rio;

namespace {

constexpr size_t kBlock = 1024;

// Values from 8 to 255 count as orientation 4, which keeps the result a valid index into the
// eight-row table below.
uint8_t orientationByte(const uint8_t *b) { return b[194] > 7 ? 4 : b[194]; }

}  // namespace

extern "C" QH_EXPORT int32_t imageDLM_extractTarnAttach(double *origin, double *extent,
                                                        int32_t *orientation, const char *path) {
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return IMGERR_OPEN;
    uint8_t b[kBlock];
    size_t got = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    if (got < sizeof b || le16(b) != tarn::kHeaderTypeCode) {
        // The caller's value is read here as well as written, so it must be set before the call:
        // 1, 2 and 3 become 5, 6 and 7, and other values become 4.
        if (orientation) {
            int32_t o = *orientation;
            *orientation = o == 1 ? 5 : o == 2 ? 6 : o == 3 ? 7 : 4;
        }
        return IMGERR_NOTTARN;
    }
    double m[16];
    for (int i = 0; i < 16; ++i) m[i] = leF64(b + 56 + 8 * i);
    const double P = le32(b + 184), L = le32(b + 188);
    const uint8_t o = orientationByte(b);
    // The corner reported as origin, in multiples of P and L: orientation 4 with P = 100 and L =
    // 50 gives u = 0, v = -50. It offsets the extents added by the switch in
    // imageDLM_updateTarnAttach, so change both together.
    static const double kU[8][2] = {{1, 0}, {-1, 1}, {0, 0}, {0, -1}, {0, -1}, {1, -1}, {0, 0}, {1, 0}};
    const double u = kU[o][0] * P, v = kU[o][1] * L;
    if (origin) {
        origin[0] = m[0] * u + m[1] * v + m[3];
        origin[1] = m[4] * u + m[5] * v + m[7];
        origin[2] = m[8] * u + m[9] * v + m[11];
    }
    if (extent) {
        const double a = P - 1, c = L - 1;
        // Squaring drops the sign of mirrored axes: P = 101, m[0] = -0.5 and m[1] = 0 give 50.
        extent[0] = std::sqrt(a * a * m[0] * m[0] + c * c * m[1] * m[1]);
        extent[1] = std::sqrt(a * a * m[4] * m[4] + c * c * m[5] * m[5]);
    }
    if (orientation) *orientation = o;
    return 0;
}

extern "C" QH_EXPORT int32_t imageDLM_updateTarnAttach(const double *origin, const double *extent,
                                                       const char *path) {
    FILE *f = path ? std::fopen(path, "r+b") : nullptr;
    if (!f) return IMGERR_OPEN;
    if (!origin || !extent) {
        std::fclose(f);
        return IMGERR_BADARG;
    }
    uint8_t b[kBlock];
    if (std::fread(b, 1, sizeof b, f) != sizeof b || le16(b) != tarn::kHeaderTypeCode) {
        std::fclose(f);
        return IMGERR_BADHEADER;
    }
    // Built from zeros, so a rotation or scale stored earlier is not kept.
    double m[16] = {};
    m[10] = m[15] = 1;
    m[3] = origin[0];
    m[7] = origin[1];
    m[11] = origin[2];
    const double P = le32(b + 184), L = le32(b + 188);
    // A one-pixel side would divide by zero.
    const double A = P - 1 != 0 ? P - 1 : 1, B = L - 1 != 0 ? L - 1 : 1;
    const double ex = extent[0], ey = extent[1];
    // In cases 0 to 3 the pixel index drives y and the line index x; from 4 on it is the reverse.
    // Case 7 with P = 101, origin x 5 and extent 10 gives m[0] = -0.1 and m[3] = 15, so pixel 0
    // lies at 15 and pixel 100 at 5.
    switch (orientationByte(b)) {
        case 0: m[1] = -ex / B; m[4] = -ey / A; m[7] += ey; break;
        case 1: m[1] = -ex / B; m[4] = ey / A; m[3] += ex; m[7] += ey; break;
        case 2: m[1] = ex / B; m[4] = -ey / A; break;
        case 3: m[1] = ex / B; m[4] = ey / A; m[3] += ex; break;
        case 5: m[0] = -ex / A; m[5] = ey / B; m[3] += ex; m[7] += ey; break;
        case 6: m[0] = ex / A; m[5] = -ey / B; break;
        case 7: m[0] = -ex / A; m[5] = -ey / B; m[3] += ex; break;
        default: m[0] = ex / A; m[5] = ey / B; m[7] += ey; break;  // 4
    }
    for (int i = 0; i < 16; ++i) putLeF64(b + 56 + 8 * i, m[i]);
    // C requires a reposition between reading and writing the same stream. The whole block goes
    // back, with only the matrix bytes changed.
    bool ok = fseeko(f, 0, SEEK_SET) == 0 && std::fwrite(b, 1, sizeof b, f) == sizeof b;
    ok = std::fflush(f) == 0 && ok;
    // fclose stands left of && so that it runs even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : IMGERR_WRITE;
}

// The EXIF orientation of a JPEG file's headers, bounded by the bytes
// given: the Orientation tag (274) of the first IFD of the first "Exif" APP1
// segment before the image data. Header-only, so that the fuzz target takes
// the same code as the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace exif {

// 1..8, or 0 when there is none (or the segment is malformed).
inline int32_t jpegOrientation(const uint8_t *d, size_t n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
    size_t p = 2;
    while (p + 4 <= n) {
        if (d[p] != 0xFF) return 0;
        const uint8_t marker = d[p + 1];
        if (marker == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 0;  // image data: no more headers
        const size_t len = static_cast<size_t>(d[p + 2]) << 8 | d[p + 3];
        if (len < 2 || len > n - p - 2) return 0;
        const uint8_t *s = d + p + 4;
        const size_t sl = len - 2;
        if (marker == 0xE1 && sl >= 14 && std::memcmp(s, "Exif\0\0", 6) == 0) {
            const uint8_t *t = s + 6;
            const size_t tl = sl - 6;
            bool le;
            if (t[0] == 'I' && t[1] == 'I') le = true;
            else if (t[0] == 'M' && t[1] == 'M') le = false;
            else return 0;
            auto u16 = [&](size_t o) -> uint32_t {
                return le ? t[o] | t[o + 1] << 8 : t[o] << 8 | t[o + 1];
            };
            auto u32 = [&](size_t o) -> uint32_t {
                return le ? u16(o) | u16(o + 2) << 16 : u16(o) << 16 | u16(o + 2);
            };
            if (u16(2) != 42) return 0;
            const uint32_t ifd = u32(4);
            if (ifd > tl || tl - ifd < 2) return 0;
            const uint32_t count = u16(ifd);
            for (uint32_t i = 0; i < count; ++i) {
                const size_t e = ifd + 2 + size_t(12) * i;
                if (e + 12 > tl) return 0;
                if (u16(e) != 0x0112) continue;
                if (u16(e + 2) != 3 || u32(e + 4) != 1) return 0;  // SHORT, one value
                const uint32_t v = u16(e + 8);
                return v >= 1 && v <= 8 ? static_cast<int32_t>(v) : 0;
            }
            return 0;
        }
        p += 2 + len;
    }
    return 0;
}

}  // namespace exif

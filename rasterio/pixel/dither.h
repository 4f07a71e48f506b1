// Error-diffusion dithering to a palette. The imageDLM_dither… exports drive
// one ditherer that belongs to the application; the library's own writers
// use a DitherSession, which owns a ditherer of its own, so a file write in
// the middle of an application's rows leaves the application's state alone.
#pragma once
#include <cstdint>

#include "rasterio/imagedlm.h"

namespace rio::px {

struct Ditherer;

class DitherSession {
public:
    DitherSession(int32_t count, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                  int32_t maxWidth, double gamma = 1.0);
    ~DitherSession();
    DitherSession(const DitherSession &) = delete;
    DitherSession &operator=(const DitherSession &) = delete;

    // 0 when the ditherer is ready, else the set-up's status.
    int32_t status() const { return status_; }
    // One row of at most maxWidth pixels, channel values `step` bytes apart.
    void row(uint8_t *out, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
             int32_t width, int32_t step = 1) const;

private:
    Ditherer *d_ = nullptr;
    int32_t status_;
};

}  // namespace rio::px

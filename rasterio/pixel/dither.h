// The module-wide error-diffusion ditherer, and a session that pairs its
// set-up with clean-up on every path (errors and stops included).
#pragma once
#include <cstdint>

#include "rasterio/imagedlm.h"

namespace rio::px {

class DitherSession {
public:
    DitherSession(int32_t count, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                  int32_t maxWidth, double gamma = 1.0)
        : status_(imageDLM_ditherInitializeWithGamma(count, red, green, blue, maxWidth, gamma)) {}
    ~DitherSession() { imageDLM_ditherCleanup(); }
    DitherSession(const DitherSession &) = delete;
    DitherSession &operator=(const DitherSession &) = delete;

    // 0 when the ditherer is ready, else the set-up's status.
    int32_t status() const { return status_; }
    void row(uint8_t *out, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
             int32_t width, int32_t step = 1) const {
        imageDLM_ditherRowWithOffset(out, red, green, blue, width, step);
    }

private:
    int32_t status_;
};

}  // namespace rio::px

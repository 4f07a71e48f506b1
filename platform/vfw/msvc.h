// The "MSVC" frame codec (Video 1: 4 x 4 blocks of RGB555) over
// libavcodec's msvideo1 coder. Frames cross this interface as 32-bit
// bottom-up bitmaps (B, G, R, 0 per pixel).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vfw {

class MsvcEncoder {
public:
    // Null when the coder is not available or the size is not supported.
    static std::unique_ptr<MsvcEncoder> create(int32_t width, int32_t height, int32_t rate);
    ~MsvcEncoder();
    // Codes one frame (every frame a key frame). False on a coder failure.
    bool encode(const uint8_t *bgra, std::vector<uint8_t> &packet, bool *key);

private:
    MsvcEncoder() = default;
    struct Impl;
    Impl *impl_ = nullptr;
};

class MsvcDecoder {
public:
    static std::unique_ptr<MsvcDecoder> create(int32_t width, int32_t height, int32_t bits);
    ~MsvcDecoder();
    // Decodes one packet onto the picture kept from the previous ones.
    bool decode(const uint8_t *data, size_t size);
    // The current picture as a 32-bit bottom-up bitmap.
    void picture(uint8_t *bgra) const;
    void reset();

private:
    MsvcDecoder() = default;
    struct Impl;
    Impl *impl_ = nullptr;
};

}  // namespace vfw

// Arbitrary bytes as an AVI file through the video services' reader: open,
// stream info and format, then every frame.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "vfw/vfw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string p = fuzzInputFile("vfw_avi_fuzz", ".avi", data, size);
    PAVIFILE f = nullptr;
    if (AVIFileOpenA(&f, p.c_str(), OF_READ, nullptr) == AVIERR_OK) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(f, &s, streamtypeVIDEO, 0) == AVIERR_OK) {
            AVISTREAMINFOA info;
            AVIStreamInfoA(s, &info, sizeof info);
            uint8_t fmt[40];
            // Passes in the room in fmt, so a longer format in the file has a limit to be held to.
            int32_t n = sizeof fmt;
            AVIStreamReadFormat(s, 0, fmt, &n);
            int32_t need = 0;
            const int32_t frames = AVIStreamLength(s);
            // A read with no buffer only asks for the size of frame 0. Files that claim more than
            // 4 MiB for it are not read further.
            if (frames > 0 && AVIStreamRead(s, 0, 1, nullptr, 0, &need, nullptr) == AVIERR_OK &&
                need <= (1 << 22)) {
                std::vector<uint8_t> buf(static_cast<size_t>(need));
                // Every frame goes into the buffer sized for frame 0, with need as its limit, so a
                // larger later frame must be handled by the reader.
                for (int32_t i = 0; i < frames && i < 64; ++i)
                    AVIStreamRead(s, i, 1, buf.data(), need, nullptr, nullptr);
                // Going back to frame 0 after later frames exercises a backward step as well as
                // the forward order.
                if (frames > 1) AVIStreamRead(s, 0, 1, buf.data(), need, nullptr, nullptr);
            }
        }
        AVIFileRelease(f);
    }
    std::remove(p.c_str());
    return 0;
}

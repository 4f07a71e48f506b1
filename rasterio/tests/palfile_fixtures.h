// Helpers for the BMP, PCX and Sun raster tests: decoding by independent
// programs (netpbm, ImageMagick, Pillow) and by our front door, as RGB
// triplets, and a holder for map readers' results.
#pragma once
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "common/raster.h"
#include "rasterio/imagedlm.h"

namespace riotest {

// Peers that decode a file to RGB: a netpbm command ("bmptopnm", ...),
// "im" (ImageMagick) or "pil" (Pillow).
inline bool havePeer(const std::string &peer) {
    if (peer == "im") return have("convert");
    if (peer == "pil") return run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    return have(peer) && have("ppmtoppm");
}

// The file as decoded by `peer`, as RGB triplets; empty when it fails.
inline std::vector<uint8_t> peerRGB(TempDir &d, const std::string &peer, const std::string &file,
                                    int32_t *w = nullptr, int32_t *h = nullptr) {
    std::string out = d.path("peer.ppm");
    std::remove(out.c_str());
    std::string cmd;
    if (peer == "im")
        cmd = "convert '" + file + "' -depth 8 ppm:- > " + out + " 2>/dev/null";
    else if (peer == "pil")
        cmd = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
              "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' '" +
              file + "' " + out + " 2>/dev/null";
    else
        cmd = peer + " '" + file + "' 2>/dev/null | ppmtoppm > " + out + " 2>/dev/null";
    if (run(cmd) != 0) return {};
    Pnm p = readPnm(out);
    if (p.kind != '6') return {};
    if (w) *w = p.width;
    if (h) *h = p.height;
    return p.data;
}

// Our reading through the front door, as RGB triplets; empty on failure
// (*status gets the status).
inline std::vector<uint8_t> oursRGB(const std::string &file, int32_t type, int32_t *status = nullptr,
                                    ImageSize *sizeOut = nullptr) {
    uint8_t *rgb = nullptr;
    ImageSize s{};
    int32_t st = imageDLM_readFileToRGB(&rgb, &s, file.c_str(), type, nullptr, nullptr);
    if (status) *status = st;
    if (st) return {};
    auto t = planarToTriplets(rgb, s.x, s.y);
    dlmSystem_kelFree(rgb);
    if (sizeOut) *sizeOut = s;
    return t;
}

// A map reader's result, freed at the end of the test.
struct MapResult {
    void *p = nullptr;
    ImageSize size{};
    int32_t format = 0;
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    int32_t count = 0;
    MapResult() = default;
    MapResult(const MapResult &) = delete;
    ~MapResult() { rio::freeRaster(p, size.y, format); }
    // Indices, one byte per pixel.
    std::vector<uint8_t> indices() const {
        const size_t w = static_cast<size_t>(size.x);
        std::vector<uint8_t> out(w * static_cast<size_t>(size.y));
        for (int32_t y = 0; y < size.y; ++y) {
            if (format == IMAGEFMT_PACKBYTE)
                imageDLM_unpackByteBuffer(out.data() + y * w, static_cast<uint8_t **>(p)[y], size.x);
            else
                std::memcpy(out.data() + y * w, static_cast<uint8_t *>(p) + y * w, w);
        }
        return out;
    }
    // Triplets through the palette.
    std::vector<uint8_t> rgb() const {
        std::vector<uint8_t> t;
        for (uint8_t i : indices()) t.insert(t.end(), {r[i], g[i], b[i]});
        return t;
    }
};

// A byte map of w x h indices below `colours`, in blocks and stripes.
inline std::vector<uint8_t> indexPattern(int32_t w, int32_t h, int32_t colours) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            m[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((x / 3) * 7 + (y / 2) * 5 + (x * y) % 3) % colours);
    return m;
}

// A palette of 256 distinct colours.
struct TestPalette {
    uint8_t r[256], g[256], b[256];
    TestPalette() {
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<uint8_t>(i * 37 + 11);
            g[i] = static_cast<uint8_t>(255 - i);
            b[i] = static_cast<uint8_t>(i * 101 + 3);
        }
    }
    std::vector<uint8_t> triplets(const std::vector<uint8_t> &map, int32_t mask = 255) const {
        std::vector<uint8_t> t;
        for (uint8_t i : map) t.insert(t.end(), {r[i & mask], g[i & mask], b[i & mask]});
        return t;
    }
};

// Pack-byte rows of a byte map (IMAGEFMT_PACKBYTE), freed by its owner.
struct PackRows {
    rio::RowArray rows;
    PackRows(const std::vector<uint8_t> &map, int32_t w, int32_t h) {
        rows.create(h);
        std::vector<uint8_t> enc(2 * static_cast<size_t>(w) + 2);
        for (int32_t y = 0; y < h; ++y) {
            int32_t n = 0;
            imageDLM_packByteBuffer(enc.data(), &n, map.data() + static_cast<size_t>(y) * w, w);
            std::memcpy(rows.allocRow(y, static_cast<size_t>(n)), enc.data(), static_cast<size_t>(n));
        }
    }
    const void *data() const { return rows.data(); }
};

}  // namespace riotest

namespace riotest {

// A stop function that records its arguments and never stops.
inline std::vector<std::pair<intptr_t, intptr_t>> gStopArgs;
inline intptr_t recordStop(intptr_t total, intptr_t row, intptr_t, intptr_t, intptr_t, intptr_t) {
    gStopArgs.emplace_back(total, row);
    return 0;
}
inline ImageStopFunc recordingStop() {
    gStopArgs.clear();
    return recordStop;
}
// (total, 0), (total, 1), ... (total, n - 1).
inline std::vector<std::pair<intptr_t, intptr_t>> rowArgs(intptr_t total, intptr_t n) {
    std::vector<std::pair<intptr_t, intptr_t>> v;
    for (intptr_t i = 0; i < n; ++i) v.emplace_back(total, i);
    return v;
}

}  // namespace riotest

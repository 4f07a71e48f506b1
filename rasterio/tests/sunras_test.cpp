// Sun raster files: what we write opens in netpbm, ImageMagick and Pillow
// with our pixels; their files (depth 1 without a map, byte-encoded rows)
// read back with theirs; hand-made runs across rows and hostile headers.
#include <gtest/gtest.h>

#include "codecs/sunras_codec.h"
#include "palfile_fixtures.h"
#include "pixel/tables.h"
#include "qhtest.h"

using namespace riotest;
namespace sr = rio::sunras;

namespace {

class Sun : public qhtest::HostTest {
protected:
    TempDir d_;
};

// The names are handed to havePeer() first, so a program that is not installed drops its own
// comparison and leaves the rest of the test running.
const char *kPeers[] = {"rasttopnm", "im", "pil"};

// The flag picks both the layout asked of the reader and the format noted in the result, so the
// two cannot disagree when the result is later unpacked.
int32_t readMap(const std::string &p, MapResult &m, int32_t packByte = 0, ImageStopFunc stop = nullptr) {
    m.format = packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP;
    return sr::readToMap(p.c_str(), 10, &m.p, &m.size, m.r, m.g, m.b, &m.count, packByte, stop);
}

TEST_F(Sun, WrittenFilesOpenInPeersWithOurPixels) {
    TestPalette pal;
    // Rows are padded to an even length, so widths 1 and 37 need a pad byte (2 and 38 bytes) and
    // width 40 needs none.
    for (int32_t w : {1, 37, 40}) {
        const int32_t h = 6;
        const ImageSize size{w, h};
        auto rgb = picture(w, h);
        auto map = indexPattern(w, h, 200);
        PackRows packed(map, w, h);
        std::vector<uint8_t> grey;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The source rows are planar, so the three samples of a pixel lie w apart: r[x],
                // r[w + x] and r[2 * w + x].
                const uint8_t *r = rgb.data() + static_cast<size_t>(y) * 3 * w;
                uint8_t g = rio::px::greyRounded(r[x], r[w + x], r[2 * w + x]);
                // Each grey is stored three times because the files are compared as RGB triplets.
                grey.insert(grey.end(), {g, g, g});
            }
        // An empty expect skips the comparison with known pixels, and a mapLength of 0 skips the
        // check of the map's size. The "256" case uses both, since its palette is chosen by the
        // writer; its pixels are still compared between our reader and the peers.
        struct Case {
            const char *name;
            std::function<int32_t(const std::string &)> write;
            std::vector<uint8_t> expect;
            uint32_t mapLength;
        } cases[] = {
            {"map", [&](auto &p) { return sr::writeFromMap(p.c_str(), 10, COLORMODE_256, &size, map.data(), 0, pal.r, pal.g, pal.b, 200, nullptr); },
             pal.triplets(map), 600},
            {"pack", [&](auto &p) { return sr::writeFromMap(p.c_str(), 10, COLORMODE_256, &size, packed.data(), 1, pal.r, pal.g, pal.b, 256, nullptr); },
             pal.triplets(map), 768},
            {"256", [&](auto &p) { return sr::writeFromRGB(p.c_str(), 10, COLORMODE_256, &size, rgb.data(), 0, nullptr); }, {}, 0},
            {"grey", [&](auto &p) { return sr::writeFromRGB(p.c_str(), 10, COLORMODE_GREY, &size, rgb.data(), 0, nullptr); }, grey, 768},
        };
        for (auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " width " << w);
            std::string p = d_.path(std::string(c.name) + std::to_string(w) + ".rs");
            ASSERT_EQ(c.write(p), 0);
            auto f = readFile(p);
            // The big-endian fields below are read straight from the first 32 bytes, so a shorter
            // file has to end the test here.
            ASSERT_GE(f.size(), 32u);
            // Adds the pad byte for odd widths: 37 becomes 38, while 40 stays 40.
            const uint32_t rowLength = static_cast<uint32_t>(w + (w & 1));
            EXPECT_EQ(rio::be32(f.data() + 16), rowLength * h);  // the pads count
            if (c.mapLength) {
                EXPECT_EQ(rio::be32(f.data() + 28), c.mapLength);
            }
            // The file is the header, the map and the padded rows with nothing after them. The
            // "map" case at width 37 comes to 32 + 600 + 38 * 6 = 860 bytes.
            EXPECT_EQ(f.size(), 32 + rio::be32(f.data() + 28) + rowLength * h);
            auto ours = oursRGB(p, 10);
            ASSERT_FALSE(ours.empty());
            if (!c.expect.empty()) {
                EXPECT_EQ(ours, c.expect);
            }
            for (const char *peer : kPeers)
                if (havePeer(peer)) {
                    EXPECT_EQ(peerRGB(d_, peer, p), ours) << peer;
                }
        }
    }
}

TEST_F(Sun, PeerFilesReadWithTheirPixels) {
    if (!have("pnmtorast") || !have("convert")) GTEST_SKIP();
    const int32_t w = 40, h = 23;  // even widths: see the byte-encoded note below
    auto rgb = picture(w, h);
    std::string in = d_.path("in.ppm"), in200 = d_.path("in200.ppm"), pbm = d_.path("in.pbm"), pgm = d_.path("in.pgm");
    writePnm(in, Pnm{'6', w, h, planarToTriplets(rgb.data(), w, h)});
    // The colour picture is cut to 200 colours so that a map of at most 256 entries can hold them,
    // and the bilevel and grey versions come from the same picture.
    ASSERT_EQ(run("convert " + in + " -colors 200 " + in200 + " && convert " + in + " -monochrome " + pbm +
                  " && convert " + in + " -colorspace gray " + pgm),
              0);
    struct Fixture {
        std::string name, command;
        int32_t mode;
    } fixtures[] = {
        {"netpbm depth 1, no map", "pnmtorast -standard " + pbm + " > OUT", COLORMODE_MONO},
        {"netpbm standard", "pnmtorast -standard " + in200 + " > OUT", COLORMODE_256},
        {"netpbm byte-encoded", "pnmtorast -rle " + in200 + " > OUT", COLORMODE_256},
        {"netpbm grey byte-encoded", "pnmtorast -rle " + pgm + " > OUT", COLORMODE_256},
        {"ImageMagick 200 colours", "convert " + in + " -colors 200 SUN:OUT", COLORMODE_256},
    };
    int n = 0;
    for (auto &fx : fixtures) {
        SCOPED_TRACE(fx.name);
        std::string out = d_.path("peer" + std::to_string(n++) + ".rs"), cmd = fx.command;
        // Every command must contain OUT. Without it find() would return npos and replace() would
        // throw.
        cmd.replace(cmd.find("OUT"), 3, out);
        // A command that its tool refuses skips this fixture only.
        if (run(cmd + " 2>/dev/null") != 0) continue;
        ImageSize s{};
        int32_t mode = 0;
        ASSERT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, out.c_str(), 10), 0);
        EXPECT_EQ(mode, fx.mode);
        int32_t st = 0;
        auto ours = oursRGB(out, 10, &st);
        ASSERT_EQ(st, 0);
        for (const char *peer : kPeers)
            if (havePeer(peer)) {
                EXPECT_EQ(peerRGB(d_, peer, out), ours) << peer;
            }
        if (fx.mode == COLORMODE_MONO) {
            Pnm orig = readPnm(pbm);  // 1 = black, as in the file
            std::vector<uint8_t> t;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // A set PBM bit is black, so it becomes 0 and a clear bit 255. PBM rows are
                    // padded to whole bytes with the leftmost pixel in the high bit.
                    uint8_t v = orig.data[y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8)) ? 0 : 255;
                    t.insert(t.end(), {v, v, v});
                }
            EXPECT_EQ(ours, t);
        }
    }
}

// Builds the 32-byte header, then the map, then the data. The default mapLength stands for the
// true size of the map; any other value goes into the header as given, so a test can claim a map
// that the file does not hold. The data length field is always the real size of the data.
std::vector<uint8_t> sunFile(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, const std::vector<uint8_t> &map,
                             const std::vector<uint8_t> &data, uint32_t mapLength = UINT32_MAX) {
    std::vector<uint8_t> f(32);
    const uint32_t words[8] = {sr::kMagic, w, h, depth, static_cast<uint32_t>(data.size()), type, map.empty() ? 0u : 1u,
                               mapLength == UINT32_MAX ? static_cast<uint32_t>(map.size()) : mapLength};
    for (int i = 0; i < 8; ++i) rio::putBe32(f.data() + 4 * i, words[i]);
    f.insert(f.end(), map.begin(), map.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

TEST_F(Sun, ByteEncodedRunsCrossRowsWithinOneFileOnly) {
    // 3 x 2, rows padded to 4: 0x80 0 is one 0x80; a run of 9 crosses the
    // row end and is left 2 short at the end of the file, which the next
    // file does not see.
    std::string p = d_.write("enc.rs", sunFile(3, 2, 8, 2, {}, {0x80, 0, 0x80, 8, 9}));
    MapResult m;
    // The padded rows decode to 0x80 9 9 9 and 9 9 9 9, and the fourth byte of each is padding
    // that is dropped. That uses 8 of the 10 decoded bytes.
    ASSERT_EQ(readMap(p, m), 0);
    EXPECT_EQ(m.indices(), (std::vector<uint8_t>{0x80, 9, 9, 9, 9, 9}));
    EXPECT_EQ(m.r[0x80], 0x80);  // no map: the grey ramp
    // If the two nines left over from the first file were kept between reads, this file would
    // start with them instead of 7 8.
    std::string q = d_.write("enc2.rs", sunFile(2, 1, 8, 2, {}, {7, 8}));
    MapResult m2;
    ASSERT_EQ(readMap(q, m2, 1), 0);
    EXPECT_EQ(m2.indices(), (std::vector<uint8_t>{7, 8}));
}

TEST_F(Sun, PalettesAndDepths) {
    // Depth 1 without a map: 0 white, 1 black. Rows of 1 byte padded to 2.
    std::string p = d_.write("d1.rs", sunFile(5, 2, 1, 1, {}, {0xA8, 0, 0x50, 0}));
    MapResult m;
    ASSERT_EQ(readMap(p, m), 0);
    EXPECT_EQ(m.count, 2);
    // 0xA8 is 10101000, so its top five bits give 1 0 1 0 1, and 0x50 is 01010000, which gives 0 1
    // 0 1 0. The zero after each is the pad byte.
    EXPECT_EQ(m.indices(), (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ((std::vector<uint8_t>{m.r[0], m.g[0], m.b[0], m.r[1], m.g[1], m.b[1]}),
              (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
    // A map of 2 entries at depth 8: the rest zero; rows start after the map.
    p = d_.write("short.rs", sunFile(2, 1, 8, 1, {10, 20, 30, 40, 50, 60}, {1, 2}));
    MapResult s;
    ASSERT_EQ(readMap(p, s), 0);
    // The count follows the depth and not the size of the map, which is why entry 2 exists and is
    // black.
    EXPECT_EQ(s.count, 256);
    EXPECT_EQ((std::vector<uint8_t>{s.r[1], s.g[1], s.b[1], s.r[2], s.g[2], s.b[2]}),
              (std::vector<uint8_t>{20, 40, 60, 0, 0, 0}));
    EXPECT_EQ(s.indices(), (std::vector<uint8_t>{1, 2}));
}

TEST_F(Sun, HostileHeadersAreRefused) {
    // info() and the map reader are judged separately, since info() accepts headers whose pixels
    // cannot be read. Depth 24, for example, reports COLORMODE_256 but the read gives
    // IMGERR_UNSUPPORTED. The infoMode is compared only when infoStatus is 0.
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        int32_t infoStatus, infoMode, mapStatus;
    } cases[] = {
        {"good", sunFile(2, 2, 8, 1, {}, {1, 2, 3, 4}), 0, COLORMODE_256, 0},
        {"wrong magic", [] { auto f = sunFile(2, 2, 8, 1, {}, {1, 2, 3, 4}); f[0] = 0; return f; }(), IMGERR_UNSUPPORTED, 0,
         IMGERR_UNSUPPORTED},
        {"short header", std::vector<uint8_t>{0x59, 0xA6, 0x6A, 0x95, 0, 0}, IMGERR_READ, 0, IMGERR_READ},
        {"width 0", sunFile(0, 2, 8, 1, {}, {}), IMGERR_BADHEADER, 0, IMGERR_BADHEADER},
        {"height beyond 2^31", sunFile(2, 0x80000000u, 8, 1, {}, {}), IMGERR_BADHEADER, 0, IMGERR_BADHEADER},
        {"depth 24", sunFile(2, 2, 24, 1, {}, std::vector<uint8_t>(12)), 0, COLORMODE_256, IMGERR_UNSUPPORTED},
        {"depth 32", sunFile(2, 2, 32, 1, {}, std::vector<uint8_t>(16)), 0, COLORMODE_256, IMGERR_UNSUPPORTED},
        {"depth 4", sunFile(2, 2, 4, 1, {}, std::vector<uint8_t>(4)), 0, COLORMODE_16, IMGERR_UNSUPPORTED},
        {"depth 2", sunFile(2, 2, 2, 1, {}, std::vector<uint8_t>(4)), 0, COLORMODE_16, IMGERR_UNSUPPORTED},
        {"depth 40", sunFile(2, 2, 40, 1, {}, std::vector<uint8_t>(4)), 0, COLORMODE_256, IMGERR_UNSUPPORTED},
        {"unknown type", sunFile(2, 2, 8, 4, {}, {1, 2, 3, 4}), 0, COLORMODE_256, IMGERR_UNSUPPORTED},
        {"map of 257 entries", sunFile(2, 2, 8, 1, std::vector<uint8_t>(771), {1, 2, 3, 4}), 0, COLORMODE_256, IMGERR_BADHEADER},
        {"map of 4 GB", sunFile(2, 2, 8, 1, {1, 2, 3}, {1, 2, 3, 4}, 0xFFFFFFFEu), 0, COLORMODE_256, IMGERR_BADHEADER},
        {"map cut short", sunFile(2, 2, 8, 1, {}, {1, 2, 3}, 600), 0, COLORMODE_256, IMGERR_READ},
        {"rows cut short", sunFile(2, 2, 8, 1, {}, {1, 2, 3}), 0, COLORMODE_256, IMGERR_READ},
        {"2^31 - 1 square in a small file", sunFile(0x7FFFFFFF, 0x7FFFFFFF, 8, 1, {}, {1, 2}), 0, COLORMODE_256, IMGERR_READ},
        {"escape at the end", sunFile(2, 2, 8, 2, {}, {1, 2, 3, 0x80}), 0, COLORMODE_256, IMGERR_READ},
        {"run without its value", sunFile(2, 2, 8, 2, {}, {1, 2, 0x80, 3}), 0, COLORMODE_256, IMGERR_READ},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = d_.write("h.rs", c.file);
        rio::CodecFileInfo info{};
        EXPECT_EQ(sr::info(p.c_str(), 10, &info), c.infoStatus);
        if (!c.infoStatus) {
            EXPECT_EQ(info.mode, c.infoMode);
        }
        // Both result layouts must refuse a file with the same status, and a refused read must
        // leave the caller with a null pointer and nothing to free.
        for (int32_t pb : {0, 1}) {
            MapResult m;
            EXPECT_EQ(readMap(p, m, pb), c.mapStatus);
            if (c.mapStatus) {
                EXPECT_EQ(m.p, nullptr);
            }
        }
    }
}

TEST_F(Sun, StopsWriteErrorsAndAllocationFailures) {
    const int32_t w = 20, h = 6;
    const ImageSize size{w, h};
    auto map = indexPattern(w, h, 100);
    TestPalette pal;
    std::string p = d_.path("stop.rs");
    // The stop comes at the third check, counting from 0, so two rows are already written. The
    // file then holds 32 header bytes, a map of 100 * 3 and two rows of 20.
    EXPECT_EQ(sr::writeFromMap(p.c_str(), 10, COLORMODE_256, &size, map.data(), 0, pal.r, pal.g, pal.b, 100, armStop(2, 9)), IMGERR_STOPPED);
    EXPECT_EQ(readFile(p).size(), 32u + 300 + 2 * w);
    EXPECT_EQ(sr::writeFromMap(p.c_str(), 10, COLORMODE_16, &size, map.data(), 0, pal.r, pal.g, pal.b, 16, nullptr), IMGERR_BADARG);
    // Writes the whole file again over the stopped one, as the reads below need every row.
    ASSERT_EQ(sr::writeFromMap(p.c_str(), 10, COLORMODE_256, &size, map.data(), 0, pal.r, pal.g, pal.b, 100, nullptr), 0);
    MapResult m;
    EXPECT_EQ(readMap(p, m, 1, armStop(3, 5)), IMGERR_STOPPED);
    EXPECT_EQ(m.p, nullptr);
    MapResult all;
    ASSERT_EQ(readMap(p, all, 0, recordingStop()), 0);
    EXPECT_EQ(gStopArgs, rowArgs(h, h));
    // Whichever allocation fails, the reader has to end in one of two states: status 0 with a
    // raster, or IMGERR_NOMEMORY with a null pointer.
    qhtest::forEachAllocationFailure([&] {
        MapResult r;
        int32_t st = readMap(p, r, 1);
        return st == 0 ? r.p != nullptr : st == IMGERR_NOMEMORY && r.p == nullptr;
    });
    auto rgb = picture(300, 40);
    const ImageSize big{300, 40};
    // The rows alone take 300 * 40 = 12000 bytes, so the limit of 2048 is hit in the middle of
    // writing.
    EXPECT_EQ(underFileSizeLimit(2048, [&] { return sr::writeFromRGB(p.c_str(), 10, COLORMODE_GREY, &big, rgb.data(), 0, nullptr); }),
              IMGERR_WRITE);
    EXPECT_EQ(sr::writeFromRGB(p.c_str(), 10, COLORMODE_RGB, &big, rgb.data(), 0, nullptr), IMGERR_BADARG);
    // The rows would take 4.9 * 10^9 bytes, more than the 32-bit length field can state. The map
    // buffer holds just 120 bytes, so the size must be refused before any pixel is read, and the
    // access() check shows that no file was created either.
    const ImageSize huge{70000, 70000};
    std::string none = d_.path("none.rs");
    EXPECT_EQ(sr::writeFromMap(none.c_str(), 10, COLORMODE_256, &huge, map.data(), 0, pal.r, pal.g, pal.b, 2, nullptr), IMGERR_BADARG);
    EXPECT_NE(access(none.c_str(), F_OK), 0);
}

}  // namespace

namespace {

TEST_F(Sun, EscapeSplitAtTheInputBufferEnd) {
    // Byte-encoded rows of 40000 bytes: an escape is the last byte of the
    // first 64 KiB read after the header.
    const uint32_t w = 40000;
    std::vector<uint8_t> data, expect;
    // The values stay in 0 to 126, so none of them is the escape 0x80 and each byte stands for
    // itself.
    for (int32_t i = 0; i < 65535; ++i) data.push_back(static_cast<uint8_t>(i % 127));
    expect = data;
    // The escape is byte 65536 of the data and its count and value come after it. The count 2
    // means three sevens, so three encoded bytes give three pixels.
    data.insert(data.end(), {0x80, 2, 7});
    expect.insert(expect.end(), {7, 7, 7});
    // Fills the rest of the 80000 pixels with values below 100, again free of escapes. The width
    // is even, so no row needs a pad byte.
    while (expect.size() < size_t(2 * w)) {
        uint8_t v = static_cast<uint8_t>(expect.size() % 100);
        data.push_back(v);
        expect.push_back(v);
    }
    std::string p = d_.write("split.rs", sunFile(w, 2, 8, 2, {}, data));
    MapResult m;
    ASSERT_EQ(readMap(p, m), 0);
    EXPECT_EQ(m.indices(), expect);
}

}  // namespace

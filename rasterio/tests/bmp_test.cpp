// BMP files: what we write opens in netpbm, ImageMagick and Pillow with our
// pixels; what they write (every depth, header length, run-length coding,
// top-down rows) reads back with theirs; hostile headers are refused.
#include <gtest/gtest.h>

#include "codecs/bmp_codec.h"
#include "codecs/bmp_header.h"
#include "palfile_fixtures.h"
#include "pixel/tables.h"
#include "qhtest.h"

using namespace riotest;
namespace bm = rio::bmp;

namespace {

// Checks the BMP reader and writer against independent programs and against files built byte by
// byte. Pictures are written and compared with what the peers read, peer files are read and
// compared the other way, and edited or handmade files cover headers, palettes and run-length data
// that the tools do not produce. Further tests cover stopping, write errors, failing allocations
// and the public entry points. Each test works in its own temporary directory, and comparisons
// that need a tool which is not installed are left out.
class Bmp : public qhtest::HostTest {
protected:
    TempDir d_;
};

// Names understood by havePeer and peerRGB; a peer that is not installed is passed over.
const char *kPeers[] = {"bmptopnm", "im", "pil"};

// Builds the pixels expected from the grey writer. The input holds each row as a red, a green and
// a blue plane of w bytes, hence the offsets 0, w and 2 * w; the output repeats the grey value
// three times per pixel.
std::vector<uint8_t> greyOf(const std::vector<uint8_t> &planar, int32_t w, int32_t h) {
    std::vector<uint8_t> t;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t *r = planar.data() + static_cast<size_t>(y) * 3 * w;
            uint8_t g = rio::px::greyRounded(r[x], r[w + x], r[2 * w + x]);
            t.insert(t.end(), {g, g, g});
        }
    return t;
}

// Checks each written file in three steps: its size fields, then our own reading against the known
// pixels, then the peers' reading against ours.
TEST_F(Bmp, WrittenFilesOpenInPeersWithOurPixels) {
    TestPalette pal;
    // At these widths 24-bit rows have 3, 15 and 111 bytes, so each needs one byte of padding to
    // reach a multiple of four.
    for (int32_t w : {1, 5, 37}) {
        const int32_t h = 7;
        const ImageSize size{w, h};
        auto rgb = picture(w, h);
        auto map16 = indexPattern(w, h, 32);  // indices >= 16 must be cut to 4 bits
        auto map256 = indexPattern(w, h, 256);
        PackRows packed(map256, w, h);
        struct Case {
            const char *name;
            std::function<int32_t(const std::string &)> write;
            std::vector<uint8_t> expect;  // empty: dithered, judged by our own reading
            // Length of a stored row, rounded up to four bytes. At width 37 that is 112 for 24
            // bits, 40 for 8 bits and 20 for 4 bits.
            size_t rowBytes;
        } cases[] = {
            {"rgb", [&](auto &p) { return bm::writeFromRGB(p.c_str(), 9, COLORMODE_RGB, &size, rgb.data(), 0, nullptr); },
             planarToTriplets(rgb.data(), w, h), (3 * size_t(w) + 3) / 4 * 4},
            {"16", [&](auto &p) { return bm::writeFromRGB(p.c_str(), 9, COLORMODE_16, &size, rgb.data(), 0, nullptr); },
             {}, (size_t(w) + 7) / 8 * 4},
            {"256", [&](auto &p) { return bm::writeFromRGB(p.c_str(), 9, COLORMODE_256, &size, rgb.data(), 0, nullptr); },
             {}, (size_t(w) + 3) / 4 * 4},
            {"grey", [&](auto &p) { return bm::writeFromRGB(p.c_str(), 9, COLORMODE_GREY, &size, rgb.data(), 0, nullptr); },
             greyOf(rgb, w, h), (size_t(w) + 3) / 4 * 4},
            {"map16", [&](auto &p) {
                 // The map holds indices up to 31 but the file has 4 bits per pixel, so index 17
                 // has to come out as colour 17 & 15 = 1.
                 return bm::writeFromMap(p.c_str(), 9, COLORMODE_16, &size, map16.data(), 0, pal.r, pal.g, pal.b, 16, nullptr);
             },
             pal.triplets(map16, 15), (size_t(w) + 7) / 8 * 4},
            {"map256 pack-byte", [&](auto &p) {
                 return bm::writeFromMap(p.c_str(), 9, COLORMODE_256, &size, packed.data(), 1, pal.r, pal.g, pal.b, 256, nullptr);
             },
             pal.triplets(map256), (size_t(w) + 3) / 4 * 4},
        };
        for (auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " width " << w);
            // Five characters keep the names distinct and leave out the space in "map256
            // pack-byte".
            std::string p = d_.path(std::string(c.name).substr(0, 5) + std::to_string(w) + ".bmp");
            ASSERT_EQ(c.write(p), 0);
            auto file = readFile(p);
            // The file header takes 14 bytes and the info header 40; the field reads below need
            // them to be there.
            ASSERT_GE(file.size(), 54u);
            EXPECT_EQ(rio::le32(file.data() + 2), file.size());  // file size field
            const uint32_t offset = rio::le32(file.data() + 10);
            // Nothing but the rows may follow the data offset: for 24 bits at width 37 that is 7 *
            // 112 = 784 bytes.
            EXPECT_EQ(file.size() - offset, c.rowBytes * h);
            EXPECT_EQ(rio::le32(file.data() + 14), 40u);
            auto ours = oursRGB(p, 9);
            if (!c.expect.empty()) {
                EXPECT_EQ(ours, c.expect);
            }
            // Without this, a failed reading on our side would match an equally empty result from
            // a peer.
            ASSERT_FALSE(ours.empty());
            for (const char *peer : kPeers) {
                if (!havePeer(peer)) continue;
                EXPECT_EQ(peerRGB(d_, peer, p), ours) << peer;
            }
        }
    }
}

// The writer gets 3 colours, yet the file must hold a full table of 256 entries of four bytes, so
// the pixels start at 54 + 1024.
TEST_F(Bmp, ShortPaletteFillsAllEntriesWithZeros) {
    const ImageSize size{3, 2};
    std::vector<uint8_t> map = {0, 1, 2, 2, 1, 0};
    uint8_t r[256] = {10, 20, 30}, g[256] = {40, 50, 60}, b[256] = {70, 80, 90};
    std::string p = d_.path("three.bmp");
    ASSERT_EQ(bm::writeFromMap(p.c_str(), 9, COLORMODE_256, &size, map.data(), 0, r, g, b, 3, nullptr), 0);
    auto f = readFile(p);
    ASSERT_EQ(rio::le32(f.data() + 10), 54u + 1024u);
    // Entries are stored as blue, green, red and a zero: colour 0 is red 10, green 40, blue 70 and
    // becomes 70, 40, 10, 0.
    const uint8_t first[12] = {70, 40, 10, 0, 80, 50, 20, 0, 90, 60, 30, 0};
    EXPECT_EQ(std::memcmp(f.data() + 54, first, 12), 0);
    EXPECT_TRUE(std::all_of(f.begin() + 54 + 12, f.begin() + 54 + 1024, [](uint8_t v) { return v == 0; }));
}

// Rewrites a bottom-up file with top-first rows and a negative height.
std::vector<uint8_t> topDown(std::vector<uint8_t> f) {
    const uint32_t offset = rio::le32(f.data() + 10);
    const int32_t h = static_cast<int32_t>(rio::le32(f.data() + 22));
    // The row length is taken from the file size, so this works only for uncompressed files with
    // nothing after the rows.
    const size_t stride = (f.size() - offset) / h;
    std::vector<uint8_t> rows(f.begin() + offset, f.end());
    // Row i takes the data of row h - 1 - i; at height 23 the first row gets what was stored last.
    for (int32_t i = 0; i < h; ++i)
        std::memcpy(f.data() + offset + i * stride, rows.data() + (h - 1 - i) * stride, stride);
    rio::putLe32(f.data() + 22, static_cast<uint32_t>(-h));
    return f;
}

TEST_F(Bmp, PeerFilesReadWithTheirPixels) {
    if (!have("convert") || !have("ppmtobmp")) GTEST_SKIP();
    const int32_t w = 37, h = 23;
    auto rgb = picture(w, h);
    // Despite the variable's name this is a PPM file, the source for the peers' conversions.
    std::string png = d_.path("in.ppm");
    writePnm(png, Pnm{'6', w, h, planarToTriplets(rgb.data(), w, h)});
    std::string p16 = d_.path("in16.ppm"), pbm = d_.path("in.pbm");
    // The 1-bit and 4-bit fixtures need inputs that already have few enough colours.
    ASSERT_EQ(run("convert " + png + " -colors 16 " + p16 + " && convert " + png + " -monochrome " + pbm), 0);
    struct Fixture {
        const char *name, *command;  // IN, IN16, PBM and OUT are replaced
    } fixtures[] = {
        {"netpbm 1-bit", "ppmtobmp -bpp=1 PBM > OUT"},
        {"netpbm 4-bit", "ppmtobmp -bpp=4 IN16 > OUT"},
        {"netpbm 8-bit", "ppmtobmp -bpp=8 IN16 > OUT"},
        {"netpbm 24-bit", "ppmtobmp -bpp=24 IN > OUT"},
        {"40-byte header", "convert IN -colors 16 BMP3:OUT"},
        {"124-byte header", "convert IN -colors 16 BMP:OUT"},
        {"124-byte header, 256 colours", "convert IN -colors 200 BMP:OUT"},
        {"run-length 8", "convert IN -colors 200 -compress RLE BMP3:OUT"},
        {"32-bit bit fields", "convert IN -alpha on BMP:OUT"},
        {"Pillow palette", "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                           "Image.open(sys.argv[1]).convert(\"P\").save(sys.argv[2])' IN OUT"},
        {"Pillow bilevel", "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                           "Image.open(sys.argv[1]).convert(\"1\").save(sys.argv[2])' IN OUT"},
        {"Pillow 32-bit", "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                          "Image.open(sys.argv[1]).convert(\"RGBA\").save(sys.argv[2])' IN OUT"},
    };
    int n = 0;
    for (auto &fx : fixtures) {
        SCOPED_TRACE(fx.name);
        std::string out = d_.path("peer" + std::to_string(n++) + ".bmp"), cmd = fx.command;
        // IN16 is replaced before IN, because IN is also its first two letters and would otherwise
        // leave a stray 16 behind the wrong path.
        for (auto [key, val] : {std::pair<std::string, std::string>{"IN16", p16}, {"IN", png}, {"PBM", pbm}, {"OUT", out}})
            for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), val);
        // A command that fails, for instance because its tool is missing, skips the fixture and
        // does not fail the test.
        if (run(cmd + " 2>/dev/null") != 0) continue;
        int32_t st = 0;
        auto ours = oursRGB(out, 9, &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(ours, peerRGB(d_, "im", out));
        if (havePeer("pil")) {
            EXPECT_EQ(ours, peerRGB(d_, "pil", out));
        }
        // The same rows stored top first read the same.
        auto file = readFile(out);
        // The field at 30 is the compression. Only at 0 are there rows of equal length to reorder;
        // run-length files and those with bit fields are left out.
        if (rio::le32(file.data() + 30) == 0) {
            std::string td = d_.write("td" + std::to_string(n) + ".bmp", topDown(file));
            EXPECT_EQ(oursRGB(td, 9), ours) << "top-down";
        }
    }
}

// A w x 4 4-bit run-length file of a 16-entry palette and `data`.
std::vector<uint8_t> rle4File(const std::vector<uint8_t> &data, int32_t w = 11, int32_t h = 4) {
    // 54 bytes of headers and 16 palette entries of four bytes, so the run-length data start at
    // 118.
    std::vector<uint8_t> f(54 + 64, 0);
    f[0] = 'B', f[1] = 'M';
    rio::putLe32(f.data() + 10, 54 + 64);
    rio::putLe32(f.data() + 14, 40);
    rio::putLe32(f.data() + 18, static_cast<uint32_t>(w));
    rio::putLe32(f.data() + 22, static_cast<uint32_t>(h));
    rio::putLe16(f.data() + 26, 1);
    rio::putLe16(f.data() + 28, 4);
    rio::putLe32(f.data() + 30, bm::kRle4);
    rio::putLe32(f.data() + 34, static_cast<uint32_t>(data.size()));
    // Gives each index a colour of its own, so that a wrong index shows in the peers' pixels:
    // entry 2 is blue 32, green 223, red 14.
    for (int i = 0; i < 16; ++i)
        f[54 + 4 * i] = static_cast<uint8_t>(i * 16), f[55 + 4 * i] = static_cast<uint8_t>(255 - i * 16),
                   f[56 + 4 * i] = static_cast<uint8_t>(i * 7);
    f.insert(f.end(), data.begin(), data.end());
    // Set last, since the length is known only once the data have been appended.
    rio::putLe32(f.data() + 2, static_cast<uint32_t>(f.size()));
    return f;
}

// Run-length rows are coded from the bottom up. The expected indices can thus be listed in the
// order of the code, and this turns them into picture order.
std::vector<uint8_t> bottomUp(const std::vector<uint8_t> &stored, int32_t w) {
    std::vector<uint8_t> out;
    for (size_t y = stored.size() / w; y-- > 0;) out.insert(out.end(), stored.begin() + y * w, stored.begin() + (y + 1) * w);
    return out;
}

TEST_F(Bmp, RunLength4MatchesPeersAndHandlesJumps) {
    // Runs, even literal groups and ends of line: netpbm, ImageMagick and
    // Pillow agree on these.
    std::string p = d_.write("rle4.bmp", rle4File({5, 0x12, 0, 6, 0x34, 0x56, 0x78, 0, 0, 0, 11, 0x9A, 0, 0, 0, 4, 0xBC,
                                                  0xDE, 7, 0x01, 0, 0, 11, 0xF0, 0, 0, 0, 1}));
    MapResult m;
    m.format = IMAGEFMT_BYTEMAP;
    ASSERT_EQ(bm::readToMap(p.c_str(), 9, &m.p, &m.size, m.r, m.g, m.b, &m.count, 0, nullptr), 0);
    EXPECT_EQ(m.count, 16);
    // First row: 5, 0x12 repeats the nibbles as 1 2 1 2 1; then 0, 6 announces six literal pixels,
    // 3 to 8, in three bytes plus one of padding; 0, 0 ends the row at 11 pixels. The closing 0, 1
    // ends the image.
    EXPECT_EQ(m.indices(), bottomUp({1, 2, 1, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 9, 10, 9, 10, 9, 10, 9, 10, 9,
                                     11, 12, 13, 14, 0, 1, 0, 1, 0, 1, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15},
                                    11));
    for (const char *peer : kPeers)
        if (havePeer(peer)) {
            EXPECT_EQ(peerRGB(d_, peer, p), m.rgb()) << peer;
        }
    // An odd literal group (padded), a run cut at the row end, a jump and an
    // early end of image (skipped pixels are index 0). Pillow misreads odd
    // groups and jumps, netpbm refuses jumps: checked by hand.
    p = d_.write("rle4j.bmp", rle4File({5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 9, 0xFF, 0, 0, 0, 2, 3, 1, 2, 0xAB, 0, 1}));
    MapResult j;
    j.format = IMAGEFMT_PACKBYTE;
    ASSERT_EQ(bm::readToMap(p.c_str(), 9, &j.p, &j.size, j.r, j.g, j.b, &j.count, 1, nullptr), 0);
    // After five run pixels and five literals only one place is left in the row, so the run of
    // nine gives a single 15. The end of line leads to row 1, and the jump 0, 2, 3, 1 moves three
    // pixels right and one row up, so A and B land at columns 3 and 4 of row 2.
    EXPECT_EQ(j.indices(), bottomUp({1, 2, 1, 2, 1, 3, 4, 5, 6, 7, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0xA, 0xB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                    11));
    // Data that end before the image: a read error.
    p = d_.write("rle4cut.bmp", rle4File({5, 0x12, 0, 0, 3}));
    MapResult c;
    c.format = IMAGEFMT_BYTEMAP;
    // The data hold a run of five, an end of line and then a lone 3 whose second byte is missing.
    // No raster may be handed out with the error.
    EXPECT_EQ(bm::readToMap(p.c_str(), 9, &c.p, &c.size, c.r, c.g, c.b, &c.count, 0, nullptr), IMGERR_READ);
    EXPECT_EQ(c.p, nullptr);
}

// Applies one change at a time to a good 8-bit file. The header query and the pixel reader have
// separate expectations: an unknown depth or missing pixel data still lets bm::info succeed, while
// bm::readToMap must refuse.
TEST_F(Bmp, HostileHeadersAreRefused) {
    if (!have("ppmtobmp")) GTEST_SKIP();
    const int32_t w = 13, h = 5;
    std::string in = d_.path("h.ppm"), good = d_.path("good.bmp");
    auto pic = picture(w, h);
    writePnm(in, Pnm{'6', w, h, planarToTriplets(pic.data(), w, h)});
    ASSERT_EQ(run("convert " + in + " -colors 200 " + in + ".ppm && ppmtobmp -bpp=8 " + in + ".ppm > " + good + " 2>/dev/null"), 0);
    const auto base = readFile(good);
    auto expected = oursRGB(good, 9);
    // An empty reference would make the pixel comparison below meaningless.
    ASSERT_FALSE(expected.empty());
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> edit;
        int32_t infoStatus, mapStatus;  // mapStatus 0: pixels as the good file's
    } cases[] = {
        {"image size field 1", [](auto &f) { rio::putLe32(f.data() + 34, 1); }, 0, 0},
        {"image size field huge", [](auto &f) { rio::putLe32(f.data() + 34, 0xFFFFFFF0u); }, 0, 0},
        {"no signature", [](auto &f) { f[0] = 'X'; }, IMGERR_UNSUPPORTED, IMGERR_UNSUPPORTED},
        {"12-byte header", [](auto &f) { rio::putLe32(f.data() + 14, 12); }, IMGERR_UNSUPPORTED, IMGERR_UNSUPPORTED},
        {"width 0", [](auto &f) { rio::putLe32(f.data() + 18, 0); }, IMGERR_BADHEADER, IMGERR_BADHEADER},
        {"width negative", [](auto &f) { rio::putLe32(f.data() + 18, 0xFFFFFFF0u); }, IMGERR_BADHEADER, IMGERR_BADHEADER},
        {"height 0", [](auto &f) { rio::putLe32(f.data() + 22, 0); }, IMGERR_BADHEADER, IMGERR_BADHEADER},
        {"height INT32_MIN", [](auto &f) { rio::putLe32(f.data() + 22, 0x80000000u); }, IMGERR_BADHEADER, IMGERR_BADHEADER},
        {"16 bits", [](auto &f) { rio::putLe16(f.data() + 28, 16); }, 0, IMGERR_UNSUPPORTED},
        {"2 bits", [](auto &f) { rio::putLe16(f.data() + 28, 2); }, 0, IMGERR_UNSUPPORTED},
        {"bit fields at 8 bits", [](auto &f) { rio::putLe32(f.data() + 30, 3); }, 0, IMGERR_UNSUPPORTED},
        {"run-length 4 at 8 bits", [](auto &f) { rio::putLe32(f.data() + 30, 2); }, 0, IMGERR_UNSUPPORTED},
        {"data cut short", [](auto &f) { f.pop_back(); }, 0, IMGERR_READ},
        {"data offset past the end", [](auto &f) { rio::putLe32(f.data() + 10, 1u << 30); }, 0, IMGERR_READ},
        {"file cut in the header", [](auto &f) { f.erase(f.begin() + 30, f.end()); }, IMGERR_READ, IMGERR_READ},
        {"tall image, short data", [](auto &f) { rio::putLe32(f.data() + 22, 100000); }, 0, IMGERR_READ},
        {"2^31 - 1 square in a small file", [](auto &f) { rio::putLe32(f.data() + 18, 0x7FFFFFFF), rio::putLe32(f.data() + 22, 0x7FFFFFFF); },
         0, IMGERR_READ},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so the changes do not add up.
        auto f = base;
        c.edit(f);
        std::string p = d_.write("hostile.bmp", f);
        rio::CodecFileInfo info{};
        EXPECT_EQ(bm::info(p.c_str(), 9, &info), c.infoStatus);
        // The header query accepts this depth but has no colour mode to report for it.
        if (std::string(c.name) == "16 bits") {
            EXPECT_EQ(info.mode, 0);
        }
        // Both output layouts, one byte per pixel and pack-byte, must give the same status.
        for (int32_t pb : {0, 1}) {
            MapResult m;
            m.format = pb ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP;
            int32_t st = bm::readToMap(p.c_str(), 9, &m.p, &m.size, m.r, m.g, m.b, &m.count, pb, nullptr);
            EXPECT_EQ(st, c.mapStatus) << "pack-byte " << pb;
            // Only the two cases that change the image size field get here: uncompressed data must
            // be read in full whatever that field says.
            if (st == 0) {
                EXPECT_EQ(m.rgb(), expected);
            } else {
                EXPECT_EQ(m.p, nullptr);
            }
        }
    }
}

TEST_F(Bmp, PaletteOfLongHeadersAndColoursUsed) {
    // A 124-byte header before a 4-entry palette; colours used 3: entry 3 stays 0.
    std::vector<uint8_t> f(14 + 124 + 16, 0);
    f[0] = 'B', f[1] = 'M';
    // Taken before the pixels are appended, so the data offset is 14 + 124 + 16 = 154, right
    // behind the palette.
    rio::putLe32(f.data() + 10, static_cast<uint32_t>(f.size()));
    rio::putLe32(f.data() + 14, 124);
    rio::putLe32(f.data() + 18, 4);
    rio::putLe32(f.data() + 22, 1);
    rio::putLe16(f.data() + 26, 1);
    rio::putLe16(f.data() + 28, 1);
    // Two colours used: the reported count must be 2, although the file has room for four entries.
    rio::putLe32(f.data() + 46, 2);
    const uint8_t pal[] = {1, 2, 3, 0, 4, 5, 6, 0, 9, 9, 9, 0, 9, 9, 9, 0};
    // The palette follows the long header, at 14 + 124 = 138, and not at 54 as with a 40-byte
    // header.
    std::memcpy(f.data() + 138, pal, sizeof pal);
    // The leftmost pixel is the highest bit: 0x50 is 0101 0000, of which width 4 uses the first
    // four bits. The other bytes pad the row to four.
    f.insert(f.end(), {0x50, 0, 0, 0});  // pixels 0 1 0 1
    std::string p = d_.write("v5.bmp", f);
    MapResult m;
    m.format = IMAGEFMT_BYTEMAP;
    ASSERT_EQ(bm::readToMap(p.c_str(), 9, &m.p, &m.size, m.r, m.g, m.b, &m.count, 0, nullptr), 0);
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(m.indices(), (std::vector<uint8_t>{0, 1, 0, 1}));
    // Palette bytes 1, 2, 3 are blue, green and red, so colour 0 reads as red 3, green 2, blue 1.
    EXPECT_EQ((std::vector<uint8_t>{m.r[0], m.g[0], m.b[0], m.r[1], m.g[1], m.b[1]}),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    // The palette never reaches into the pixel data: with the data offset
    // right after one entry, entry 1 is 0.
    rio::putLe32(f.data() + 10, 14 + 124 + 4);
    // Removes the last three palette entries, so that the pixels really start at the new offset of
    // 142 while the header still claims two colours.
    f.erase(f.begin() + 14 + 124 + 4, f.begin() + 14 + 124 + 16);
    p = d_.write("v5b.bmp", f);
    MapResult m2;
    m2.format = IMAGEFMT_BYTEMAP;
    ASSERT_EQ(bm::readToMap(p.c_str(), 9, &m2.p, &m2.size, m2.r, m2.g, m2.b, &m2.count, 0, nullptr), 0);
    // The combined value is 0 only if all three channels are. Pixel bytes taken for a palette
    // entry would show here, since the row starts with 0x50.
    EXPECT_EQ(m2.r[1] | m2.g[1] | m2.b[1], 0);
    EXPECT_EQ(m2.r[0], 3);
}

TEST_F(Bmp, StopsCompleteTheFileAndReturnTheStopValue) {
    const int32_t w = 9, h = 6;
    const ImageSize size{w, h};
    auto rgb = picture(w, h);
    std::string p = d_.path("stop.bmp");
    // The stop comes after two of the six rows. A 24-bit row of 9 pixels has 27 bytes, padded to
    // 28, so the file ends at 54 + 2 * 28 = 110, and its size field must say the same.
    EXPECT_EQ(bm::writeFromRGB(p.c_str(), 9, COLORMODE_RGB, &size, rgb.data(), 0, armStop(2, 7)), IMGERR_STOPPED);
    auto f = readFile(p);
    EXPECT_EQ(rio::le32(f.data() + 2), f.size());
    EXPECT_EQ(f.size(), 54u + 2 * 28);
    auto map = indexPattern(w, h, 16);
    uint8_t pal[256] = {};
    EXPECT_EQ(bm::writeFromMap(p.c_str(), 9, COLORMODE_16, &size, map.data(), 0, pal, pal, pal, 16, armStop(4, 3)), IMGERR_STOPPED);
    f = readFile(p);
    EXPECT_EQ(rio::le32(f.data() + 2), f.size());
    // Here the palette adds 16 * 4 = 64 bytes, and four rows of 9 pixels at 4 bits take 8 bytes
    // each: 54 + 64 + 32 = 150.
    EXPECT_EQ(f.size(), 54u + 64 + 4 * 8);
    // Four calls let a row through and the fifth one stops the writing.
    EXPECT_EQ(gStopCalls, 5);
    // What the stop function is asked: (0, 0) before each row from RGB,
    // (height, row in writing order) from a map.
    ASSERT_EQ(bm::writeFromRGB(p.c_str(), 9, COLORMODE_RGB, &size, rgb.data(), 0, recordingStop()), 0);
    EXPECT_EQ(gStopArgs, decltype(gStopArgs)(h, {0, 0}));
    ASSERT_EQ(bm::writeFromMap(p.c_str(), 9, COLORMODE_16, &size, map.data(), 0, pal, pal, pal, 16, recordingStop()), 0);
    EXPECT_EQ(gStopArgs, rowArgs(h, h));
}

TEST_F(Bmp, WriteErrorsAndOversizeAreReported) {
    const int32_t w = 300, h = 40;
    const ImageSize size{w, h};
    auto rgb = picture(w, h);
    std::string p = d_.path("full.bmp");
    // The complete file would take 54 + 40 * 900 = 36054 bytes, so the limit of 4096 is hit in the
    // middle of the rows.
    EXPECT_EQ(underFileSizeLimit(4096, [&] { return bm::writeFromRGB(p.c_str(), 9, COLORMODE_RGB, &size, rgb.data(), 0, nullptr); }),
              IMGERR_WRITE);
    // A file beyond the 32-bit size field is refused before anything is made.
    std::string big = d_.path("big.bmp");
    // Even at one byte per pixel this makes 4,900,000,000 bytes, above the 4,294,967,295 that 32
    // bits can hold. The small buffer passed as pixels is enough because the refusal must come
    // before any pixel is read.
    const ImageSize huge{70000, 70000};
    EXPECT_EQ(bm::writeFromRGB(big.c_str(), 9, COLORMODE_RGB, &huge, rgb.data(), 0, nullptr), IMGERR_BADARG);
    EXPECT_EQ(bm::writeFromMap(big.c_str(), 9, COLORMODE_256, &huge, rgb.data(), 0, rgb.data(), rgb.data(), rgb.data(), 2, nullptr),
              IMGERR_BADARG);
    // The refused calls must not leave a file behind, not even an empty one.
    EXPECT_NE(access(big.c_str(), F_OK), 0);
    // This size would fit; it is the two-colour mode that has no writer.
    EXPECT_EQ(bm::writeFromRGB(big.c_str(), 9, COLORMODE_MONO, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
}

TEST_F(Bmp, ReadersFreeEverythingOnAllocationFailure) {
    if (!have("ppmtobmp")) GTEST_SKIP();
    const int32_t w = 21, h = 9;
    auto rgb = picture(w, h);
    std::string in = d_.path("a.ppm"), b8 = d_.path("a8.bmp"), b24 = d_.path("a24.bmp");
    writePnm(in, Pnm{'6', w, h, planarToTriplets(rgb.data(), w, h)});
    ASSERT_EQ(run("convert " + in + " -colors 50 " + in + ".ppm && ppmtobmp -bpp=8 " + in + ".ppm > " + b8 +
                  " 2>/dev/null && ppmtobmp -bpp=24 " + in + " > " + b24 + " 2>/dev/null"),
              0);
    // The callback judges one attempt: either the reading succeeds and gives a raster, or it
    // reports IMGERR_NOMEMORY and leaves the pointer null. Any other outcome counts as a failure.
    qhtest::forEachAllocationFailure([&] {
        MapResult m;
        m.format = IMAGEFMT_PACKBYTE;
        int32_t st = bm::readToMap(b8.c_str(), 9, &m.p, &m.size, m.r, m.g, m.b, &m.count, 1, nullptr);
        return st == 0 ? m.p != nullptr : st == IMGERR_NOMEMORY && m.p == nullptr;
    });
    qhtest::forEachAllocationFailure([&] {
        uint8_t *out = nullptr;
        ImageSize s{};
        int32_t st = bm::readToRGB(b24.c_str(), 9, nullptr, &out, &s, nullptr, nullptr);
        // Released before the result is judged, so that no outcome leaves the raster allocated;
        // afterwards only the pointer's value is tested.
        dlmSystem_kelFree(out);
        return st == 0 || (st == IMGERR_NOMEMORY && !out);
    });
}

TEST_F(Bmp, FrontDoorRoutesAndRefusals) {
    const int32_t w = 8, h = 4;
    const ImageSize size{w, h};
    auto rgb = picture(w, h);
    std::string p = d_.path("fd.bmp");
    // Type -1 leaves the choice to the file name's extension.
    ASSERT_EQ(imageDLM_createFileFromRGB(p.c_str(), -1, COLORMODE_RGB, &size, rgb.data(), nullptr), 0);
    // The type query does not recognise BMP files, yet reading with type -1 below still finds the
    // right reader.
    EXPECT_EQ(imageDLM_typeFromFile(p.c_str()), IMGERR_TYPENOTFOUND);
    EXPECT_EQ(oursRGB(p, -1), planarToTriplets(rgb.data(), w, h));
    // Bit maps have no two-colour BMP writer.
    std::vector<uint8_t> bits(size_t(h), 0xA5);
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    EXPECT_EQ(imageDLM_createFileFromBitMap(p.c_str(), 9, &size, bits.data(), 0, black, white, nullptr), IMGERR_BADARG);
    // A grey map goes to the 8-bit writer.
    std::vector<uint8_t> map(size_t(w) * h);
    // The 32 pixels get the indices 0, 8, 16 up to 248. With the ramp as palette, each index is
    // also its grey value.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 8);
    uint8_t ramp[256];
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(imageDLM_extCreateFileFromMap(p.c_str(), 9, COLORMODE_GREY, &size, map.data(), ramp, ramp, ramp, 256, 90, nullptr), 0);
    auto f = readFile(p);
    // The field at 28 holds the bits per pixel.
    EXPECT_EQ(rio::le16(f.data() + 28), 8);
    ImageSize s{};
    int32_t mode = 0;
    ASSERT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, p.c_str(), 9), 0);
    // Written as grey, the file reports 256 colours when read back, since it is an ordinary 8-bit
    // palette image.
    EXPECT_EQ(mode, COLORMODE_256);
}

}  // namespace

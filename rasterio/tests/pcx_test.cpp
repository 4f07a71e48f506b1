// PCX files: the row coder's bytes, what we write opens in netpbm,
// ImageMagick and Pillow with our pixels, their files read back with theirs,
// hand-made layouts (default palette, trailing palette, bit planes) and
// hostile headers.
#include <gtest/gtest.h>

#include "codecs/pcx_codec.h"
#include "palfile_fixtures.h"
#include "pixel/tables.h"
#include "qhtest.h"

using namespace riotest;
namespace pc = rio::pcx;

namespace {

// Data takes two routes through these tests. Pixels made in memory go out through the writers and
// come back through oursRGB, to be compared with known triplets or with a peer's decoding. Files
// built by pcxFile are stored in the temporary directory and read by readMap into a MapResult,
// whose destructor frees the raster in the form readMap noted before the call. Peers that are
// absent are passed over, so the hand-made files carry the checks that hold on any machine.
class Pcx : public qhtest::HostTest {
protected:
    // GoogleTest builds a new fixture object for each test, so a file name such as planes.pcx can
    // serve in two tests without one seeing the other's file.
    TempDir d_;
};

// These strings must be ones that havePeer and peerRGB understand: "im" and "pil" are special
// cases there, and another name is run as a netpbm command.
const char *kPeers[] = {"pcxtoppm", "im", "pil"};

// A run of n equal bytes is coded as n - 1 repeats followed by the last byte on its own. A count
// unit is 0xC0 plus the length, at most 63, so 66 bytes of 200 become 63 + 2 + 1: FF 200, C2 200,
// C1 200. A single byte of 192 or more needs a C1 prefix because bare it would read as a count;
// 191 still stands alone.
TEST_F(Pcx, RowCoderWritesRunsOneShort) {
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{7, 7}, {0xC1, 7, 7}},
        {{7, 7, 7}, {0xC2, 7, 7}},
        {{200}, {0xC1, 200}},
        {{191, 192}, {191, 0xC1, 192}},
        {std::vector<uint8_t>(64, 9), {0xFF, 9, 9}},
        {std::vector<uint8_t>(66, 200), {0xFF, 200, 0xC2, 200, 0xC1, 200}},
        {{1, 2, 2, 3}, {1, 0xC1, 2, 2, 3}},
    };
    for (auto &c : cases) {
        // Two output bytes per input byte is the worst case, reached when no byte repeats and each
        // needs a C1 prefix. encodeRow returns the length used, and the vector is cut to it before
        // comparing.
        std::vector<uint8_t> enc(2 * c.in.size() + 2);
        enc.resize(pc::encodeRow(enc.data(), c.in.data(), c.in.size()));
        EXPECT_EQ(enc, c.out);
    }
}

TEST_F(Pcx, WrittenFilesOpenInPeersWithOurPixels) {
    TestPalette pal;
    // The widths exercise the rounding of bit-plane rows: 13, 37 and 300 pixels leave a partly
    // used last byte (2, 5 and 38 bytes), while 64 fills 8 bytes exactly. 300 also needs both
    // bytes of the 16-bit size fields.
    for (int32_t w : {13, 37, 64, 300}) {
        const int32_t h = 5;
        const ImageSize size{w, h};
        auto rgb = picture(w, h);
        auto map16 = indexPattern(w, h, 32);
        auto map256 = indexPattern(w, h, 256);
        PackRows packed(map256, w, h);
        std::vector<uint8_t> grey;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // picture lays each row out as w reds, then w greens, then w blues, so a row spans
                // 3 * w bytes and the channels of one pixel lie w bytes apart.
                const uint8_t *r = rgb.data() + static_cast<size_t>(y) * 3 * w;
                uint8_t g = rio::px::greyRounded(r[x], r[w + x], r[2 * w + x]);
                grey.insert(grey.end(), {g, g, g});
            }
        struct Case {
            const char *name;
            std::function<int32_t(const std::string &)> write;
            // Left empty where the writer chooses its own palette from RGB input: the exact
            // colours are not known beforehand, so those cases only require that our reader and
            // the peers agree.
            std::vector<uint8_t> expect;
        } cases[] = {
            {"16", [&](auto &p) { return pc::writeFromRGB(p.c_str(), 5, COLORMODE_16, &size, rgb.data(), 0, nullptr); }, {}},
            {"256", [&](auto &p) { return pc::writeFromRGB(p.c_str(), 5, COLORMODE_256, &size, rgb.data(), 0, nullptr); }, {}},
            {"grey", [&](auto &p) { return pc::writeFromRGB(p.c_str(), 5, COLORMODE_GREY, &size, rgb.data(), 0, nullptr); }, grey},
            {"map16", [&](auto &p) {
                 // map16 holds indices up to 31 while the file stores four bits per pixel. The
                 // expected triplets are therefore masked with 15: index 18 must come out as
                 // colour 2.
                 return pc::writeFromMap(p.c_str(), 5, COLORMODE_16, &size, map16.data(), 0, pal.r, pal.g, pal.b, 16, nullptr);
             },
             pal.triplets(map16, 15)},
            {"map256", [&](auto &p) {
                 // The 1 after the map says that the rows are pack-byte coded, so this case also
                 // covers decoding the input rows before they are coded again for the file.
                 return pc::writeFromMap(p.c_str(), 5, COLORMODE_256, &size, packed.data(), 1, pal.r, pal.g, pal.b, 256, nullptr);
             },
             pal.triplets(map256)},
        };
        for (auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " width " << w);
            std::string p = d_.path(std::string(c.name) + std::to_string(w) + ".pcx");
            ASSERT_EQ(c.write(p), 0);
            auto f = readFile(p);
            const bool sixteen = std::string(c.name).find("16") != std::string::npos;
            EXPECT_EQ(f[65], sixteen ? 4 : 1);
            // Bytes per line counts one plane, not the whole row: at width 37 each of the four bit
            // planes takes (37 + 7) / 8 = 5 bytes, while the single 8-bit plane takes 37.
            EXPECT_EQ(rio::le16(f.data() + 66), sixteen ? (w + 7) / 8 : w);
            auto ours = oursRGB(p, 5);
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

TEST_F(Pcx, PeerFilesReadWithTheirPixels) {
    // Both tools are needed before the loop starts: convert prepares the reduced inputs and
    // decodes the results later without a further havePeer check. Pillow is optional.
    if (!have("convert") || !have("ppmtopcx")) GTEST_SKIP();
    const int32_t w = 37, h = 23;
    auto rgb = picture(w, h);
    std::string in = d_.path("in.ppm"), in16 = d_.path("in16.ppm"), in200 = d_.path("in200.ppm"), pbm = d_.path("in.pbm");
    writePnm(in, Pnm{'6', w, h, planarToTriplets(rgb.data(), w, h)});
    ASSERT_EQ(run("convert " + in + " -colors 16 " + in16 + " && convert " + in + " -colors 200 " + in200 +
                  " && convert " + in + " -monochrome " + pbm),
              0);
    const std::string pil = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                            "Image.open(sys.argv[1]).convert(sys.argv[3]).save(sys.argv[2])' ";
    struct Fixture {
        std::string name, command;  // OUT is replaced
        int32_t mode;
    } fixtures[] = {
        {"netpbm 16 colours, 4 planes", "ppmtopcx " + in16 + " > OUT", COLORMODE_16},
        {"netpbm bilevel", "ppmtopcx " + pbm + " > OUT", COLORMODE_MONO},
        {"netpbm 256 colours", "ppmtopcx -8bit " + in200 + " > OUT", COLORMODE_256},
        {"netpbm colour", "ppmtopcx -24bit " + in + " > OUT", COLORMODE_RGB},
        {"ImageMagick colour, 3 planes", "convert " + in + " OUT", COLORMODE_RGB},
        {"ImageMagick 200 colours", "convert " + in + " -colors 200 OUT", COLORMODE_256},
        {"Pillow palette", pil + in + " OUT P", COLORMODE_256},
        {"Pillow grey", pil + in + " OUT L", COLORMODE_256},
        {"Pillow colour", pil + in + " OUT RGB", COLORMODE_RGB},
        {"Pillow bilevel", pil + in + " OUT 1", COLORMODE_MONO},
    };
    int n = 0;
    for (auto &fx : fixtures) {
        SCOPED_TRACE(fx.name);
        std::string out = d_.path("peer" + std::to_string(n++) + ".pcx"), cmd = fx.command;
        // Only the first OUT is replaced, so a command may name its output once. Numbering the
        // files keeps a failed command from leaving an earlier fixture's file to be read in its
        // place.
        cmd.replace(cmd.find("OUT"), 3, out);
        // A peer that cannot produce its variant is skipped without failing the test, for instance
        // when Pillow is not installed.
        if (run(cmd + " 2>/dev/null") != 0) continue;
        ImageSize s{};
        int32_t mode = 0;
        ASSERT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, out.c_str(), 5), 0);
        // The mode follows from the stored layout, not from the colours: Pillow's grey files are
        // 8-bit single-plane files and so count as COLORMODE_256.
        EXPECT_EQ(mode, fx.mode);
        int32_t st = 0;
        auto ours = oursRGB(out, 5, &st);
        ASSERT_EQ(st, 0);
        for (const char *peer : {"pcxtoppm", "pil"})
            if (havePeer(peer)) {
                EXPECT_EQ(peerRGB(d_, peer, out), ours) << peer;
            }
        // ImageMagick ignores the palette of bilevel files.
        if (fx.mode != COLORMODE_MONO) {
            EXPECT_EQ(peerRGB(d_, "im", out), ours) << "im";
        }
        if (fx.name == "netpbm bilevel") {
            // Read into a buffer, black ink stays black.
            void *img = nullptr;
            uint8_t r[256], g[256], b[256];
            int32_t fmt = 0, m = 0, count = 0;
            ASSERT_EQ(imageDLM_readFileToBuffer(&img, &fmt, &m, r, g, b, &count, nullptr, out.c_str(), 5, 1, nullptr), 0);
            // The buffer holds RGB rows in the planar layout even for a bilevel file, so it can be
            // compared with the front door's triplets after the same conversion.
            EXPECT_EQ(planarToTriplets(static_cast<uint8_t *>(img), w, h), ours);
            dlmSystem_kelFree(img);
        }
    }
}

// A hand-made file: header fields, then `rows` as they are.
std::vector<uint8_t> pcxFile(uint8_t version, uint8_t bits, uint8_t planes, int32_t w, int32_t h, uint16_t bpl,
                             const std::vector<uint8_t> &rows) {
    // xmin and ymin stay 0 from the zero fill, so xmax and ymax are w - 1 and h - 1. The rows must
    // already be run-length coded and are not checked against the header, which lets callers build
    // files that contradict themselves.
    std::vector<uint8_t> f(128, 0);
    f[0] = 10, f[1] = version, f[2] = 1, f[3] = bits;
    rio::putLe16(f.data() + 8, static_cast<uint16_t>(w - 1));
    rio::putLe16(f.data() + 10, static_cast<uint16_t>(h - 1));
    // The 16 header colours get recognisable values: byte i holds i * 5 + 1, so colour 0 has red 1
    // and colour 1, starting at byte 3, has red 16.
    for (int i = 0; i < 48; ++i) f[16 + i] = static_cast<uint8_t>(i * 5 + 1);
    f[65] = planes;
    rio::putLe16(f.data() + 66, bpl);
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

int32_t readMap(const std::string &p, MapResult &m, int32_t packByte = 0, ImageStopFunc stop = nullptr) {
    // The format is set before the read because indices() and the destructor depend on it to tell
    // an array of packed rows from one block of bytes.
    m.format = packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP;
    return pc::readToMap(p.c_str(), 5, &m.p, &m.size, m.r, m.g, m.b, &m.count, packByte, stop);
}

TEST_F(Pcx, PalettesOfVersionsAndTrailers) {
    // Version 3, 4 planes: the default palette. Pixel x has bit j set in
    // plane j when x's index has it: indices 0, 1, 2, ..., 9.
    std::vector<uint8_t> planes;
    for (int j = 0; j < 4; ++j) {
        uint16_t bitsOf = 0;
        for (int x = 0; x < 10; ++x)
            if (x >> j & 1) bitsOf |= static_cast<uint16_t>(0x8000 >> x);
        const uint8_t plane[2] = {static_cast<uint8_t>(bitsOf >> 8), static_cast<uint8_t>(bitsOf)};
        uint8_t enc[6];
        // Each plane is coded by itself, so no run crosses from one plane into the next. Six bytes
        // are enough for two input bytes by the 2 * n + 2 rule used for the row coder.
        planes.insert(planes.end(), enc, enc + pc::encodeRow(enc, plane, 2));
    }
    std::string p = d_.write("v3.pcx", pcxFile(3, 1, 4, 10, 1, 2, planes));
    MapResult m;
    ASSERT_EQ(readMap(p, m), 0);
    EXPECT_EQ(m.count, 16);
    EXPECT_EQ(m.indices(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ((std::vector<uint8_t>{m.r[1], m.g[1], m.b[1], m.r[6], m.g[6], m.b[6], m.r[15]}),
              (std::vector<uint8_t>{0, 0, 168, 168, 84, 0, 252}));
    // Version 5: the header's entries.
    auto f5 = pcxFile(5, 1, 4, 10, 1, 2, planes);
    p = d_.write("v5.pcx", f5);
    MapResult m5;
    ASSERT_EQ(readMap(p, m5), 0);
    EXPECT_EQ(m5.r[1], 16);
    // A 16-colour file of version 5 whose byte 769 from the end is 12 keeps
    // its header palette; an 8-bit file takes the trailer.
    f5.insert(f5.end(), 1000, 0);
    f5[f5.size() - 769] = 12;
    // This would be the red of colour 0 if the tail were taken for a palette. Reading 1 there
    // instead of 99 proves that the header's colours were used.
    f5[f5.size() - 768] = 99;
    p = d_.write("v5t.pcx", f5);
    MapResult m5t;
    ASSERT_EQ(readMap(p, m5t), 0);
    EXPECT_EQ(m5t.r[0], 1);
    // Decodes to five pixels: 5, then 200 three times from the C3 unit, then 1.
    std::vector<uint8_t> row = {5, 0xC3, 200, 1};
    auto f8 = pcxFile(5, 8, 1, 5, 1, 5, row);
    // The trailer is the marker byte 12 and 256 RGB entries, 1 + 768 = 769 bytes. Only the reds
    // are filled, as 255 - i, so entry 200 must read back as 55.
    std::vector<uint8_t> trailer(769, 0);
    trailer[0] = 12;
    for (int i = 0; i < 256; ++i) trailer[1 + 3 * i] = static_cast<uint8_t>(255 - i);
    f8.insert(f8.end(), trailer.begin(), trailer.end());
    p = d_.write("v5_8.pcx", f8);
    MapResult m8;
    ASSERT_EQ(readMap(p, m8, 1), 0);
    EXPECT_EQ(m8.count, 256);
    EXPECT_EQ(m8.indices(), (std::vector<uint8_t>{5, 200, 200, 200, 1}));
    EXPECT_EQ(m8.r[200], 55);
}

TEST_F(Pcx, WideRowsAndOddBytesPerLine) {
    // 4001 pixels of one 256-colour row: beyond any fixed row buffer.
    const int32_t w = 4001;
    std::vector<uint8_t> rows;
    // 4001 / 63 gives 63 full runs covering 3969 pixels, with values 0 to 62. The 32 pixels left
    // over and one padding byte follow as 33 single bytes, making 4002 in total. The padding must
    // be consumed but must not appear in the map.
    for (int i = 0; i < w / 63; ++i) rows.insert(rows.end(), {0xFF, static_cast<uint8_t>(i)});
    for (int i = 0; i < w % 63 + 1; ++i) rows.push_back(7);  // one byte more: bytes per line is w + 1
    std::string p = d_.write("wide.pcx", pcxFile(5, 8, 1, w, 1, w + 1, rows));
    MapResult m;
    ASSERT_EQ(readMap(p, m), 0);
    auto idx = m.indices();
    ASSERT_EQ(idx.size(), size_t(w));
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[63], 1);
    EXPECT_EQ(idx[w - 1], 7);
}

TEST_F(Pcx, HostileHeadersAreRefused) {
    std::vector<uint8_t> row8 = {1, 2, 3, 4, 5, 6};
    // info looks at the header alone, so faults in the pixel data, and layouts that are valid but
    // are not maps, pass it and fail only in the map reader. The two statuses are therefore kept
    // apart.
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        int32_t infoStatus, mapStatus;
    } cases[] = {
        {"good", pcxFile(5, 8, 1, 6, 1, 6, row8), 0, 0},
        {"not PCX", [&] { auto f = pcxFile(5, 8, 1, 6, 1, 6, row8); f[0] = 11; return f; }(), IMGERR_UNSUPPORTED, IMGERR_UNSUPPORTED},
        {"not run-length", [&] { auto f = pcxFile(5, 8, 1, 6, 1, 6, row8); f[2] = 0; return f; }(), IMGERR_UNSUPPORTED, IMGERR_UNSUPPORTED},
        {"short header", std::vector<uint8_t>{10, 5, 1, 8, 0, 0}, IMGERR_READ, IMGERR_READ},
        {"xmax below xmin", [&] { auto f = pcxFile(5, 8, 1, 6, 1, 6, row8); rio::putLe16(f.data() + 4, 9); return f; }(),
         IMGERR_BADHEADER, IMGERR_BADHEADER},
        {"bytes per line short of the width", pcxFile(5, 8, 1, 6, 1, 5, row8), IMGERR_BADHEADER, IMGERR_BADHEADER},
        {"bit plane bytes short", pcxFile(5, 1, 4, 17, 1, 2, row8), IMGERR_BADHEADER, IMGERR_BADHEADER},
        {"2 bits", pcxFile(5, 2, 1, 6, 1, 2, row8), IMGERR_UNSUPPORTED, IMGERR_UNSUPPORTED},
        {"4 bits", pcxFile(5, 4, 1, 6, 1, 3, row8), IMGERR_UNSUPPORTED, IMGERR_UNSUPPORTED},
        {"8 planes", pcxFile(5, 1, 8, 6, 1, 1, row8), IMGERR_UNSUPPORTED, IMGERR_UNSUPPORTED},
        {"8 bits x 4 planes", pcxFile(5, 8, 4, 6, 1, 6, row8), IMGERR_UNSUPPORTED, IMGERR_UNSUPPORTED},
        {"colour planes", pcxFile(5, 8, 3, 2, 1, 2, row8), 0, IMGERR_UNSUPPORTED},
        {"rows cut short", pcxFile(5, 8, 1, 6, 2, 6, row8), 0, IMGERR_READ},
        {"cut inside a run", pcxFile(5, 8, 1, 6, 1, 6, {1, 2, 0xC4}), 0, IMGERR_READ},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = d_.write("h.pcx", c.file);
        rio::CodecFileInfo info{};
        EXPECT_EQ(pc::info(p.c_str(), 5, &info), c.infoStatus);
        for (int32_t pb : {0, 1}) {
            // A new result for each form, so that a pointer left from the previous read cannot
            // hide what this one returned. A failed read must leave the pointer null in both
            // forms.
            MapResult m;
            EXPECT_EQ(readMap(p, m, pb), c.mapStatus);
            if (c.mapStatus) {
                EXPECT_EQ(m.p, nullptr);
            }
        }
    }
    EXPECT_EQ(pc::info(d_.path("missing.pcx").c_str(), 5, nullptr), IMGERR_OPEN);
}

TEST_F(Pcx, BitMapReaderGivesStoredBits) {
    // 10 x 2, one plane: the bits as stored in both forms; set bits are
    // white here (entry 1 lighter), which info reports.
    std::vector<uint8_t> rows = {0xA5, 0x80, 0xC2, 0xFF};  // row 0: A5 80, row 1: FF FF
    auto f = pcxFile(5, 1, 1, 10, 2, 2, rows);
    // Bytes 16 to 18 are colour 0 and bytes 19 to 21 are colour 1. Which of the two is lighter
    // decides setIsBlack; the stored bits are the same either way.
    for (int i = 0; i < 6; ++i) f[16 + i] = i < 3 ? 0 : 255;
    std::string p = d_.write("bits.pcx", f);
    rio::CodecFileInfo info{};
    ASSERT_EQ(pc::info(p.c_str(), 5, &info), 0);
    EXPECT_EQ(info.mode, COLORMODE_MONO);
    EXPECT_EQ(info.setIsBlack, 0);
    void *img = nullptr;
    ImageSize s{};
    ASSERT_EQ(pc::readToBitMap(p.c_str(), 5, &img, &s, 0, nullptr), 0);
    // Ten pixels leave six unused bits in the second byte of a row. Row 1 is stored as FF FF and
    // must come back as FF C0, with the bits beyond the width cleared.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(img), static_cast<uint8_t *>(img) + 4),
              (std::vector<uint8_t>{0xA5, 0x80, 0xFF, 0xC0}));
    // The raster has to be freed with the format it was read in, and before img is reused: the
    // plain form is one block, the run-length form an array of rows.
    rio::freeRaster(img, s.y, IMAGEFMT_BITMAP);
    ASSERT_EQ(pc::readToBitMap(p.c_str(), 5, &img, &s, 1, nullptr), 0);
    std::vector<uint8_t> back(2);
    imageDLM_runLengthDecodeBitMapRow(back.data(), static_cast<uint16_t **>(img)[0], 10);
    EXPECT_EQ(back, (std::vector<uint8_t>{0xA5, 0x80}));
    rio::freeRaster(img, s.y, IMAGEFMT_RLEBITMAP);
    // Entry 1 darker: set bits are black ink.
    for (int i = 0; i < 6; ++i) f[16 + i] = i < 3 ? 255 : 0;
    p = d_.write("bits2.pcx", f);
    ASSERT_EQ(pc::info(p.c_str(), 5, &info), 0);
    EXPECT_EQ(info.setIsBlack, 1);
    // Only one plane of one bit reads as a bit map.
    p = d_.write("planes.pcx", pcxFile(5, 1, 4, 10, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pc::readToBitMap(p.c_str(), 5, &img, &s, 0, nullptr), IMGERR_UNSUPPORTED);
}

TEST_F(Pcx, StopsAndWriteErrors) {
    const int32_t w = 20, h = 6;
    const ImageSize size{w, h};
    auto map = indexPattern(w, h, 256);
    TestPalette pal;
    std::string p = d_.path("stop.pcx");
    // Writers: the 256-colour palette still ends the file.
    EXPECT_EQ(pc::writeFromMap(p.c_str(), 5, COLORMODE_256, &size, map.data(), 0, pal.r, pal.g, pal.b, 256, armStop(2, 9)), IMGERR_STOPPED);
    auto f = readFile(p);
    // More than header plus palette means that some row data was written before the stop.
    ASSERT_GT(f.size(), 128u + 769u);
    EXPECT_EQ(f[f.size() - 769], 12);
    EXPECT_EQ(f[f.size() - 768], pal.r[0]);
    // Readers: nothing handed back.
    ASSERT_EQ(pc::writeFromMap(p.c_str(), 5, COLORMODE_256, &size, map.data(), 0, pal.r, pal.g, pal.b, 256, nullptr), 0);
    MapResult m;
    EXPECT_EQ(readMap(p, m, 1, armStop(3, 5)), IMGERR_STOPPED);
    EXPECT_EQ(m.p, nullptr);
    // The stop function lets three calls pass and stops on the fourth, and the reader must not
    // call it again for the remaining rows of the six.
    EXPECT_EQ(gStopCalls, 4);
    MapResult all;
    ASSERT_EQ(readMap(p, all, 0, recordingStop()), 0);
    // One call per row, with the height as total and rows counted from 0. recordingStop clears the
    // record when it is fetched, so the writer's check below does not see the reader's calls.
    EXPECT_EQ(gStopArgs, rowArgs(h, h));
    ASSERT_EQ(pc::writeFromMap(p.c_str(), 5, COLORMODE_16, &size, map.data(), 0, pal.r, pal.g, pal.b, 16, recordingStop()), 0);
    EXPECT_EQ(gStopArgs, rowArgs(h, h));
    auto rgb = picture(300, 40);
    const ImageSize big{300, 40};
    EXPECT_EQ(underFileSizeLimit(2048, [&] { return pc::writeFromRGB(p.c_str(), 5, COLORMODE_GREY, &big, rgb.data(), 0, nullptr); }),
              IMGERR_WRITE);
    // 70000 does not fit the header's 16-bit fields. The map holds only 20 * 6 = 120 bytes, so the
    // width has to be refused before any pixel is read.
    const ImageSize wide{70000, 1};
    std::string none = d_.path("none.pcx");
    EXPECT_EQ(pc::writeFromMap(none.c_str(), 5, COLORMODE_256, &wide, map.data(), 0, pal.r, pal.g, pal.b, 2, nullptr), IMGERR_BADARG);
    EXPECT_EQ(pc::writeFromRGB(none.c_str(), 5, COLORMODE_RGB, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
    // Both refusals must come before the output is opened, so no empty file is left behind.
    EXPECT_NE(access(none.c_str(), F_OK), 0);
}

TEST_F(Pcx, ReadersFreeEverythingOnAllocationFailure) {
    const int32_t w = 19, h = 7;
    const ImageSize size{w, h};
    auto map = indexPattern(w, h, 2);
    TestPalette pal;
    std::string p8 = d_.path("a8.pcx"), p1 = d_.path("a1.pcx");
    // Both inputs are written before the failure loops begin, so that only the readers' own
    // allocations are made to fail.
    ASSERT_EQ(pc::writeFromMap(p8.c_str(), 5, COLORMODE_256, &size, map.data(), 0, pal.r, pal.g, pal.b, 256, nullptr), 0);
    // A bilevel file: one plane of one bit.
    std::vector<uint8_t> rows;
    for (int y = 0; y < h; ++y) rows.insert(rows.end(), {0x5A, 0x3C, 0x00});
    d_.write("a1.pcx", pcxFile(5, 1, 1, w, h, 3, rows));
    // Each round must end in one of two ways: success with a raster, or IMGERR_NOMEMORY with a
    // null pointer. The MapResult lives inside the lambda so that its memory is released before
    // the round is judged.
    qhtest::forEachAllocationFailure([&] {
        MapResult m;
        int32_t st = readMap(p8, m, 1);
        return st == 0 ? m.p != nullptr : st == IMGERR_NOMEMORY && m.p == nullptr;
    });
    qhtest::forEachAllocationFailure([&] {
        void *img = nullptr;
        ImageSize s{};
        int32_t st = pc::readToBitMap(p1.c_str(), 5, &img, &s, 1, nullptr);
        // Freed on both paths before the result is judged; the check afterwards only looks at
        // whether the pointer was null and does not touch the memory.
        rio::freeRaster(img, s.y, IMAGEFMT_RLEBITMAP);
        return st == 0 || (st == IMGERR_NOMEMORY && !img);
    });
}

}  // namespace

namespace {

TEST_F(Pcx, RunSplitAtTheInputBufferEnd) {
    // Two rows of 40000 bytes: the run unit of row 1 starts on the last byte
    // of the first 64 KiB read after the header.
    const int32_t w = 40000;
    std::vector<uint8_t> data, expect;
    // Values below 192 stand for themselves, so file bytes and pixels advance together here. The
    // 65535 of them put 0xC3 at offset 65535, the last byte of the first 65536, and its value 200
    // in the next read.
    for (int32_t i = 0; i < 65535; ++i) data.push_back(static_cast<uint8_t>(i % 191));
    expect = data;
    data.insert(data.end(), {0xC3, 200});
    expect.insert(expect.end(), {200, 200, 200});
    // The three pixels of the run bring the count to 65538; single bytes below 150 fill the rest
    // of row 1 up to 80000 pixels.
    while (expect.size() < size_t(2 * w)) {
        uint8_t v = static_cast<uint8_t>(expect.size() % 150);
        data.push_back(v);
        expect.push_back(v);
    }
    std::string p = d_.write("split.pcx", pcxFile(5, 8, 1, w, 2, w, data));
    MapResult m;
    ASSERT_EQ(readMap(p, m), 0);
    EXPECT_EQ(m.indices(), expect);
}

}  // namespace

namespace {

TEST_F(Pcx, BitPlanesCombineIntoIndices) {
    // 1 bit x 1, 2, 3 and 4 planes of 9 pixels: pixel x has index x mod 2^planes.
    for (uint8_t planes = 1; planes <= 4; ++planes) {
        SCOPED_TRACE(static_cast<int>(planes));
        const int32_t w = 9, n = 1 << planes;
        std::vector<uint8_t> rows;
        for (int j = 0; j < planes; ++j) {
            uint8_t plane[2] = {0, 0};
            for (int x = 0; x < w; ++x)
                if ((x % n) >> j & 1) plane[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            uint8_t enc[6];
            rows.insert(rows.end(), enc, enc + pc::encodeRow(enc, plane, 2));
        }
        std::string p = d_.write("planes.pcx", pcxFile(5, 1, planes, w, 1, 2, rows));
        rio::CodecFileInfo info{};
        ASSERT_EQ(pc::info(p.c_str(), 5, &info), 0);
        // Two and three planes are reported as COLORMODE_16 as well, so the real number of
        // colours, 4 or 8, shows only in the count returned by the map reader.
        EXPECT_EQ(info.mode, planes == 1 ? COLORMODE_MONO : COLORMODE_16);
        MapResult m;
        ASSERT_EQ(readMap(p, m), 0);
        EXPECT_EQ(m.count, n);
        std::vector<uint8_t> expect;
        for (int x = 0; x < w; ++x) expect.push_back(static_cast<uint8_t>(x % n));
        EXPECT_EQ(m.indices(), expect);
    }
}

}  // namespace

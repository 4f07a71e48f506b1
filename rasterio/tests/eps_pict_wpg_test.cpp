// EPS, PICT and WPG writers: their bytes, and their files rendered or
// decoded by Ghostscript, ImageMagick and libwpg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "codec_fixtures.h"
#include "codecs/eps_codec.h"
#include "codecs/gif_codec.h"
#include "codecs/pict_codec.h"
#include "codecs/wpg_codec.h"
#include "common/bytes.h"
#include "pixel/tables.h"
#include "qhtest.h"
#include "rasterio/fileops.h"

using namespace riotest;

namespace {

// Writes small synthetic pictures through the EPS, PICT and WPG writers, then checks the files in
// two ways: fixed byte offsets, and the pixels that outside tools get back from them. A palette
// picture comes from sample(), goes through writeMap() to the writer under test, and is compared
// with triplets(), the RGB bytes a correct decoder must return. RGB input is planar by row and is
// turned into triplets for the same comparison. The tests share a temporary directory and the
// fixture's tool wrappers, and gStopArgs collects stop callback arguments, so it must be cleared
// before a run that is to be inspected.
struct Map {
    int32_t w = 0, h = 0, count = 0;
    std::vector<uint8_t> index, red = std::vector<uint8_t>(256), green = std::vector<uint8_t>(256),
                                blue = std::vector<uint8_t>(256);
    std::vector<uint8_t> triplets(uint8_t mask = 0xFF) const {
        std::vector<uint8_t> t;
        // The mask mimics a writer that keeps only the low bits of an index: with 0x0F, index 0x1C
        // looks up entry 12.
        for (uint8_t i : index) t.insert(t.end(), {red[i & mask], green[i & mask], blue[i & mask]});
        return t;
    }
};

// Builds a repeatable picture that mixes runs and noise, so both the run and the literal paths of
// the row coders are used. count must lie between 1 and 256, as it is a divisor below and the
// palettes hold 256 entries.
Map sample(int32_t w, int32_t h, int32_t count) {
    Map m{w, h, count, {}};
    for (int32_t i = 0; i < count; ++i) {
        // The casts wrap modulo 256, which keeps large tables varied: entry 20 has red 255 - 260 =
        // -5, stored as 251.
        m.red[i] = static_cast<uint8_t>(255 - i * 13);
        m.green[i] = static_cast<uint8_t>(i * 7);
        m.blue[i] = static_cast<uint8_t>(i * 31);
    }
    // The PICT layout test reads entry 1 and expects full white, so this colour cannot change on
    // its own.
    if (count > 1) m.red[1] = m.green[1] = m.blue[1] = 255;  // white
    uint32_t s = 3;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The generator advances for each pixel, even where its value goes unused, so the
            // picture depends only on the sizes and count.
            s = s * 1103515245u + 12345u;
            // Where (x / 7 + y) is a multiple of 3 the index is noise, elsewhere it steps once in
            // four pixels. With count 200, x = 20 gives 20 / 4 = 5 in row 0 (2 + 0 = 2), but noise
            // in row 1 (2 + 1 = 3).
            m.index.push_back(static_cast<uint8_t>((x / 7 + y) % 3 == 0 ? (s >> 16) % count : (x / 4) % count));
        }
    return m;
}

class Writers : public qhtest::HostTest {
protected:
    // ImageMagick's RGB triplets of a file.
    std::vector<uint8_t> magick(const std::string &f) {
        std::string raw = d_.path("im.rgb");
        // The output name is reused within a test, so a failed conversion could otherwise be read
        // back as the previous picture.
        std::remove(raw.c_str());
        // EXPECT is used since the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(run("convert " + f + " -depth 8 rgb:" + raw + " 2>/dev/null"), 0) << f;
        return readFile(raw);
    }
    // Ghostscript's rendering at one device pixel per image pixel.
    Pnm ghostscript(const std::string &eps) {
        // Its PPM header has a comment line, which netpbm drops.
        std::string out = d_.path("gs.ppm"), plain = d_.path("gs2.ppm");
        // The writer sets 1.25 points per pixel, so 72 / 1.25 = 57.6 dpi maps one pixel to one
        // device pixel. EPSCrop limits the page to the bounding box. The quotes around the name
        // matter: one test uses a path with spaces and line breaks.
        EXPECT_EQ(run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r57.6 -dEPSCrop -sOutputFile=" + out +
                      " '" + eps + "' && pamtopnm < " + out + " > " + plain),
                  0);
        return readPnm(plain);
    }
    using MapWriter = int32_t (*)(const char *, int32_t, int32_t, const ImageSize *, const void *, int32_t,
                                  const uint8_t *, const uint8_t *, const uint8_t *, int32_t, ImageStopFunc);
    // Adapts a Map to the common writer signature. The 0 after the index pointer selects plain
    // bytes, one per pixel; a 1 there means an array of pointers to packed rows, as the pack-byte
    // test passes.
    int32_t writeMap(MapWriter fn, const std::string &f, const Map &m, int32_t mode,
                     ImageStopFunc stop = nullptr) {
        ImageSize s{m.w, m.h};
        return fn(f.c_str(), 0, mode, &s, m.index.data(), 0, m.red.data(), m.green.data(), m.blue.data(),
                  m.count, stop);
    }
    TempDir d_;
};

// ---- EPS ---------------------------------------------------------------------

TEST_F(Writers, EpsHeaderAndGhostscriptPixels) {
    const ImageSize size{100, 50};
    std::vector<uint8_t> rgb = picture(100, 50);
    std::string f = d_.path("c.eps");
    ASSERT_EQ(rio::eps::writeFromRGB(f.c_str(), 6, COLORMODE_RGB, &size, rgb.data(), 0, nullptr), 0);
    std::vector<uint8_t> b = readFile(f);
    std::string text(b.begin(), b.end());
    // The box is the size times 1.25 in whole points: 100 gives 125, and 50 gives 62.5, cut to 62.
    // The negative matrix term flips the rows, since the data runs from the top down while
    // PostScript's y axis points up.
    const std::string head = "%!PS-Adobe-2.0 EPSF-1.2\r\n%%Creator: Quillon 4.0\r\n%%Title: " + f +
                             "\r\n%%BoundingBox: 0 0 125 62\r\n/rstr 100 string def\r\n/gstr 100 string def\r\n"
                             "/bstr 100 string def\r\n125 62 scale\r\n100 50 8 [100 0 0 -50 0 50]\r\n"
                             " {currentfile rstr readhexstring pop}\r\n {currentfile gstr readhexstring pop}\r\n"
                             " {currentfile bstr readhexstring pop}\r\n true 3 colorimage\r\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size(), 4), "C8C8");  // first row: red of pixels 0 and 1 (a flat area)
    EXPECT_EQ(text.substr(text.size() - 21), "showpage\r\n%%Trailer\r\n");
    // A row is 100 pixels x 3 colours x 2 hex digits = 600 characters plus CR LF, and the trailer
    // checked above is 21 bytes.
    EXPECT_EQ(text.size(), head.size() + 50 * (600 + 2) + 21);

    // Ghostscript, colour and grey, sides multiple of 4 (whole bounding boxes).
    const int32_t w = 44, h = 28;
    const ImageSize s2{w, h};
    std::vector<uint8_t> pic = picture(w, h);
    ASSERT_EQ(rio::eps::writeFromRGB(f.c_str(), 6, COLORMODE_RGB, &s2, pic.data(), 0, nullptr), 0);
    Pnm gs = ghostscript(f);
    ASSERT_EQ(gs.width, w);
    ASSERT_EQ(gs.height, h);
    EXPECT_EQ(gs.data, planarToTriplets(pic.data(), w, h));
    std::string g = d_.path("g.eps");
    ASSERT_EQ(rio::eps::writeFromRGB(g.c_str(), 6, COLORMODE_GREY, &s2, pic.data(), 0, nullptr), 0);
    b = readFile(g);
    text.assign(b.begin(), b.end());
    EXPECT_NE(text.find("/picstr 44 string def\r\n55 35 scale\r\n44 28 8 [44 0 0 -28 0 28] "
                        "{currentfile picstr readhexstring pop} image\r\n"),
              std::string::npos);
    gs = ghostscript(g);
    std::vector<uint8_t> want;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Each input row holds w reds, then w greens, then w blues, so a row takes 3 * w bytes
            // and the colours of one pixel lie w apart.
            const uint8_t *r = pic.data() + y * 3 * w;
            // Grey is written three times because the rendering comes back as RGB triplets.
            want.insert(want.end(), 3, rio::px::greyRounded(r[x], r[w + x], r[2 * w + x]));
        }
    EXPECT_EQ(gs.data, want);
}

TEST_F(Writers, EpsTitleCannotEndItsComment) {
    const ImageSize size{8, 4};
    std::vector<uint8_t> rgb = picture(8, 4);
    // A raw line break in the name would end the %%Title comment, and "showpage quit" would then
    // run as PostScript. Each CR or LF must become one '?', so CR LF gives two.
    std::string f = d_.path("a\r\nshowpage quit\n.eps");
    ASSERT_EQ(rio::eps::writeFromRGB(f.c_str(), 6, COLORMODE_RGB, &size, rgb.data(), 0, nullptr), 0);
    std::vector<uint8_t> b = readFile(f);
    std::string text(b.begin(), b.end());
    EXPECT_NE(text.find("%%Title: " + d_.dir() + "/a??showpage quit?.eps\r\n%%BoundingBox"), std::string::npos);
    // Rendering the file shows that the name did not disturb the program, and also exercises the
    // quoting in ghostscript().
    EXPECT_EQ(ghostscript(f).data, planarToTriplets(rgb.data(), 8, 4));
}

TEST_F(Writers, EpsStopsModesAndWriteFailures) {
    const ImageSize size{30, 20};
    std::vector<uint8_t> rgb = picture(30, 20);
    std::string f = d_.path("s.eps");
    EXPECT_EQ(rio::eps::writeFromRGB(f.c_str(), 6, COLORMODE_RGB, &size, rgb.data(), 0, armStop(4, 5)), IMGERR_STOPPED);
    std::vector<uint8_t> b = readFile(f);
    std::string text(b.begin(), b.end());
    EXPECT_EQ(text.substr(text.size() - 21), "showpage\r\n%%Trailer\r\n");
    // 13 header lines, 4 rows written before the stop, and 2 trailer lines: a stopped file is
    // shorter but still ends as a complete program.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13 + 4 + 2);
    for (int32_t mode : {2, 3, 5, 0})
        EXPECT_EQ(rio::eps::writeFromRGB(f.c_str(), 6, mode, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
    // The rows alone need 20 x (30 x 6 + 2) = 3640 bytes, so a limit of 2000 makes the write fail
    // partway.
    EXPECT_EQ(underFileSizeLimit(2000, [&] {
                  return rio::eps::writeFromRGB(f.c_str(), 6, COLORMODE_RGB, &size, rgb.data(), 0, nullptr);
              }),
              IMGERR_WRITE);
    // A map reaches EPS expanded to RGB.
    Map m = sample(12, 8, 40);
    const ImageSize ms{12, 8};
    ASSERT_EQ(imageDLM_createFileFromMap(f.c_str(), IMAGETYPE_EPS, COLORMODE_RGB, &ms, m.index.data(),
                                         m.red.data(), m.green.data(), m.blue.data(), m.count, nullptr),
              0);
    EXPECT_EQ(ghostscript(f).data, m.triplets());
}

// ---- PICT --------------------------------------------------------------------

std::vector<uint8_t> unpackBits(const std::vector<uint8_t> &in, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size() && out.size() < n;) {
        // The control byte is signed: 2 means three literal bytes follow, while 0xFE is -2 and
        // means the next byte repeated 1 + 2 = 3 times.
        auto c = static_cast<int8_t>(in[i++]);
        if (c >= 0)
            for (int k = 0; k <= c; ++k) out.push_back(in[i++]);
        else
            out.insert(out.end(), static_cast<size_t>(1 - c), in[i++]);
    }
    return out;
}

TEST_F(Writers, PackBitsUnits) {
    std::vector<uint8_t> seq200(200), same130(130, 9);
    for (int i = 0; i < 200; ++i) seq200[i] = static_cast<uint8_t>(i);
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{5, 5, 5}, {0xFE, 5}},
        {{1, 2, 3}, {2, 1, 2, 3}},
        {{1, 1, 2}, {2, 1, 1, 2}},                   // pairs stay literal
        {{7, 1, 1, 1, 1, 8}, {0, 7, 0xFD, 1, 0, 8}},
        {same130, {0x81, 9, 1, 9, 9}},               // 128, then a pair
        {{4}, {0, 4}},
    };
    for (const Case &c : cases) {
        // packBits() fills a buffer the caller supplies and returns the length used, so the buffer
        // must first have the worst-case size.
        std::vector<uint8_t> out(rio::pict::packBitsBound(c.in.size()));
        out.resize(rio::pict::packBits(out.data(), c.in.data(), c.in.size()));
        EXPECT_EQ(out, c.out);
    }
    std::vector<uint8_t> out(rio::pict::packBitsBound(200));
    out.resize(rio::pict::packBits(out.data(), seq200.data(), 200));
    // Nothing repeats in 0 to 199, so it is all literals: 127 bytes behind control byte 126, then
    // 73 behind 72 at offset 1 + 127 = 128. That makes 200 + 2 bytes.
    ASSERT_EQ(out.size(), 202u);
    EXPECT_EQ(out[0], 126);
    EXPECT_EQ(out[128], 72);
    // Any row comes back.
    uint32_t s = 5;
    // The lengths sit on both sides of the 127-byte literal and 128-byte run limits, where a split
    // unit is most easily miscounted.
    for (size_t n : {1, 2, 7, 127, 128, 129, 255, 1000}) {
        std::vector<uint8_t> row(n);
        // Only four values occur, so neighbours often match and the rows mix runs, pairs and
        // literals.
        for (auto &v : row) v = static_cast<uint8_t>(((s = s * 69069u + 1) >> 28) & 3);
        std::vector<uint8_t> p(rio::pict::packBitsBound(n));
        p.resize(rio::pict::packBits(p.data(), row.data(), n));
        EXPECT_LE(p.size(), rio::pict::packBitsBound(n));
        EXPECT_EQ(unpackBits(p, n), row) << n;
    }
}

TEST_F(Writers, PictLayoutAndImageMagickPixels) {
    // The widths cover the three row forms: 5 is stored raw, 37 and 250 have a one-byte count, and
    // 300 has a two-byte count.
    for (int32_t w : {5, 37, 300, 250}) {
        SCOPED_TRACE(w);
        Map m = sample(w, 13, 200);
        std::string f = d_.path("m.pct");
        ASSERT_EQ(writeMap(rio::pict::writeFromMap, f, m, COLORMODE_256), 0);
        std::vector<uint8_t> b = readFile(f);
        // A 512-byte preamble comes before the picture. Its size word and the top and left of its
        // frame take 6 bytes, so the bottom and right edges follow here.
        EXPECT_EQ(rio::be16(b.data() + 512 + 6), 13);
        EXPECT_EQ(rio::be16(b.data() + 512 + 8), w);
        EXPECT_EQ(rio::be16(b.data() + 566), 0x0098);
        // The top bit of the row bytes marks a pixel map with a colour table; the low bits are the
        // width, as each pixel takes one byte.
        EXPECT_EQ(rio::be16(b.data() + 568), 0x8000 | w);
        EXPECT_EQ(rio::be16(b.data() + 568 + 12), 4) << "pack type";
        // The resolution is 16.16 fixed point: 0x0048 is 72, with no fraction.
        EXPECT_EQ(rio::be32(b.data() + 568 + 18), 0x00480000u);
        EXPECT_EQ(rio::be16(b.data() + 596), 8) << "pixel size";
        EXPECT_EQ(rio::be16(b.data() + 620), 199) << "table size - 1";
        EXPECT_EQ(rio::be16(b.data() + 622 + 8), 0x0800);
        EXPECT_EQ(rio::be16(b.data() + 622 + 10), 0xFFFF) << "white is 255 x 257";
        // The colour table starts at 622 with 8 bytes an entry, here 200 of them. The source and
        // destination rectangles and the transfer mode take the next 8 + 8 + 2 = 18 bytes.
        const size_t rows = 622 + 8 * 200 + 18;
        // Rows of under 8 bytes raw, up to 250 a byte count, above a word.
        if (w < 8) {
            EXPECT_TRUE(std::equal(m.index.begin(), m.index.begin() + w, b.begin() + rows));
        } else {
            size_t n = w > 250 ? rio::be16(b.data() + rows) : b[rows];
            std::vector<uint8_t> packed(b.begin() + rows + (w > 250 ? 2 : 1), b.begin() + rows + (w > 250 ? 2 : 1) + n);
            EXPECT_EQ(unpackBits(packed, w), std::vector<uint8_t>(m.index.begin(), m.index.begin() + w));
        }
        // PICT opcodes are word aligned, so the row data is padded where needed to keep the
        // closing 0x00FF opcode on an even offset.
        EXPECT_EQ(b.size() % 2, 0u);
        EXPECT_EQ(rio::be16(b.data() + b.size() - 2), 0x00FF);
        // Widths from 201 to 250 are not sent to ImageMagick, so width 250 rests on the byte
        // checks above.
        if (w <= 200 || w > 250) {
            EXPECT_EQ(magick(f), m.triplets());
        }
    }
}

// The RGB writers reduce colours as the GIF writer does: ImageMagick shows
// the same pixels for the PICT, the WPG and the GIF of one picture.
TEST_F(Writers, RgbModesMatchTheGifOfThePicture) {
    const int32_t w = 37, h = 21;
    const ImageSize size{w, h};
    std::vector<uint8_t> rgb = picture(w, h);
    for (int32_t mode : {COLORMODE_16, COLORMODE_256, COLORMODE_GREY}) {
        SCOPED_TRACE(mode);
        std::string g = d_.path("r.gif"), p = d_.path("r.pct"), wp = d_.path("r.wpg");
        ASSERT_EQ(rio::gif::writeFromRGB(g.c_str(), 7, mode, &size, rgb.data(), 0, nullptr), 0);
        ASSERT_EQ(rio::pict::writeFromRGB(p.c_str(), 4, mode, &size, rgb.data(), 0, nullptr), 0);
        ASSERT_EQ(rio::wpg::writeFromRGB(wp.c_str(), 8, mode, &size, rgb.data(), 0, nullptr), 0);
        // The GIF serves as the reference, so the test does not depend on which colours the
        // reduction picks, only on the three writers agreeing.
        std::vector<uint8_t> ref = magick(g);
        ASSERT_EQ(ref.size(), static_cast<size_t>(w) * h * 3);
        EXPECT_EQ(magick(p), ref) << "PICT";
        EXPECT_EQ(magick(wp), ref) << "WPG";
        std::vector<uint8_t> b = readFile(p);
        EXPECT_EQ(rio::be16(b.data() + 568), 0x8000 | w);
        EXPECT_EQ(rio::be16(b.data() + 596), 8);
        // The field holds the table size minus 1, so 15 stands for at most 16 colours. Pixels
        // still take 8 bits in PICT, whereas WPG drops to 4.
        if (mode == COLORMODE_16) {
            EXPECT_LE(rio::be16(b.data() + 620), 15);
        }
        b = readFile(wp);
        // The sum steps over the file header, the start record and the palette record, then over
        // the bitmap record's type, length, width and height. It gives offset 88 for 16 colours
        // and 810 for 256.
        EXPECT_EQ(b[16 + 8 + 2 + 2 + 2 + (mode == COLORMODE_16 ? 48 : 2 + 768) + 2 + 4 + 4], mode == COLORMODE_16 ? 4 : 8)
            << "bits per pixel";
    }
    std::string f = d_.path("x.pct");
    // A known mode that PICT does not write gets a different code from a mode it rejects as an
    // argument, whereas WPG reports RGB as a bad argument.
    EXPECT_EQ(rio::pict::writeFromRGB(f.c_str(), 4, COLORMODE_RGB, &size, rgb.data(), 0, nullptr), IMGERR_UNSUPPORTED);
    EXPECT_EQ(rio::pict::writeFromRGB(f.c_str(), 4, COLORMODE_MONO, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
    EXPECT_EQ(rio::wpg::writeFromRGB(f.c_str(), 8, COLORMODE_RGB, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
}

TEST_F(Writers, PictRefusalsAndStops) {
    Map m = sample(20, 10, 30);
    std::string f = d_.path("p.pct");
    Map none = m;
    none.count = 0;
    EXPECT_EQ(writeMap(rio::pict::writeFromMap, f, none, COLORMODE_256), IMGERR_BADARG);
    EXPECT_EQ(writeMap(rio::pict::writeFromMap, f, m, COLORMODE_MONO), IMGERR_BADARG);
    // px holds only four bytes, far fewer than the larger sizes claim, so the writers must refuse
    // the size before they read a pixel.
    for (ImageSize s : {ImageSize{16384, 2}, ImageSize{2, 32768}, ImageSize{0, 2}}) {
        uint8_t px[4] = {};
        EXPECT_EQ(rio::pict::writeFromMap(f.c_str(), 4, COLORMODE_256, &s, px, 0, m.red.data(), m.green.data(),
                                          m.blue.data(), 30, nullptr),
                  IMGERR_BADARG);
        EXPECT_EQ(rio::pict::writeFromRGB(f.c_str(), 4, COLORMODE_256, &s, px, 0, nullptr), IMGERR_BADARG);
    }
    // Refused calls must not create a file. This has to come before the first call that writes to
    // f.
    EXPECT_EQ(std::fopen(f.c_str(), "rb"), nullptr);
    // The map writer asks (height, row); the file still ends properly.
    ASSERT_EQ(writeMap(rio::pict::writeFromMap, f, m, COLORMODE_256, armStop(3, 6)), IMGERR_STOPPED);
    std::vector<uint8_t> b = readFile(f);
    EXPECT_EQ(rio::be16(b.data() + b.size() - 2), 0x00FF);
    EXPECT_EQ(b.size() % 2, 0u);
    // The 30 table entries span offsets 622 to 862, so the limit falls inside the colour table,
    // before the first row.
    EXPECT_EQ(underFileSizeLimit(700, [&] { return writeMap(rio::pict::writeFromMap, f, m, COLORMODE_256); }),
              IMGERR_WRITE);
}

// ---- WPG ---------------------------------------------------------------------

TEST_F(Writers, WpgRowCoding) {
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{5, 5, 5, 9}, {0x82, 5, 2, 5, 9}},
        {{1, 2, 3}, {3, 1, 2, 3}},
        {{1, 2, 2}, {1, 1, 0x81, 2, 1, 2}},
        {{7, 7}, {0x81, 7, 1, 7}},
        {{4}, {1, 4}},
    };
    for (const Case &c : cases) {
        // Two bytes per input byte is reached in practice: {4} becomes 2 bytes and {7, 7} becomes
        // 4.
        std::vector<uint8_t> out(2 * c.in.size());
        out.resize(rio::wpg::codeRow(out.data(), c.in.data(), c.in.size()));
        EXPECT_EQ(out, c.out);
    }
    std::vector<uint8_t> run(300, 3), out(600);
    out.resize(rio::wpg::codeRow(out.data(), run.data(), run.size()));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 3, 0xFF, 3, 0xAD, 3, 1, 3}));  // 127 + 127 + 45 + 1
}

TEST_F(Writers, WpgFilesReadByImageMagickAndLibwpg) {
    for (int32_t w : {37, 77, 300})
        for (int32_t mode : {COLORMODE_16, COLORMODE_256}) {
            SCOPED_TRACE(std::to_string(w) + " mode " + std::to_string(mode));
            Map m = sample(w, 11, mode == COLORMODE_16 ? 16 : 200);
            if (mode == COLORMODE_16) m.index[3] = 0x1C;  // only its low 4 bits are a colour
            std::string f = d_.path("m.wpg");
            ASSERT_EQ(writeMap(rio::wpg::writeFromMap, f, m, mode), 0);
            std::vector<uint8_t> b = readFile(f);
            EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 16),
                      (std::vector<uint8_t>{0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 22, 1, 0, 0, 0, 0, 0}));
            // The start record gives the width in 1/1200 inch at 76 pixels per inch: 37 pixels
            // become 44400 / 76 = 584, rounded down.
            EXPECT_EQ(rio::le16(b.data() + 20), w * 1200 / 76);
            EXPECT_EQ(b.back(), 0);
            // The file closes with a two-byte end record: type 16 and length 0.
            EXPECT_EQ(b[b.size() - 2], 16);
            // The bitmap record's length: all coded rows plus 10.
            const size_t rec = 16 + 8 + (mode == COLORMODE_16 ? 2 + 52 : 4 + 772);
            ASSERT_EQ(b[rec], 11);
            // The long length form stores the high word first. Its top bit is only the marker of
            // that form, so it is masked off before the two words are joined.
            const uint32_t len = static_cast<uint32_t>(rio::le16(b.data() + rec + 2) & 0x7FFF) << 16 |
                                 rio::le16(b.data() + rec + 4);
            EXPECT_EQ(rio::le16(b.data() + rec + 2) & 0x8000, 0x8000);
            // The record's 6-byte header, its body and the 2-byte end record must reach exactly
            // the end of the file.
            EXPECT_EQ(rec + 6 + len + 2, b.size());
            EXPECT_EQ(magick(f), m.triplets(mode == COLORMODE_16 ? 0x0F : 0xFF));
            // wpg2raw is optional, so its absence skips this check. Its exit status is not used;
            // the output must name a drawn bitmap.
            if (have("wpg2raw")) {
                std::string t = d_.path("raw.txt");
                run("wpg2raw " + f + " > " + t + " 2>&1");
                std::vector<uint8_t> txt = readFile(t);
                std::string s(txt.begin(), txt.end());
                EXPECT_NE(s.find("drawGraphicObject"), std::string::npos);
            }
        }
}

TEST_F(Writers, WpgSizesRefusalsAndStops) {
    Map m = sample(20, 10, 30);
    std::string f = d_.path("w.wpg");
    uint8_t px[4] = {};
    // Sides beyond 16 bits, and rows whose worst-case coding passes 2^31 - 10.
    for (ImageSize s : {ImageSize{65536, 2}, ImageSize{2, 65536}, ImageSize{65535, 16385}, ImageSize{0, 1}}) {
        EXPECT_EQ(rio::wpg::writeFromMap(f.c_str(), 8, COLORMODE_256, &s, px, 0, m.red.data(), m.green.data(),
                                         m.blue.data(), 30, nullptr),
                  IMGERR_BADARG);
        EXPECT_EQ(rio::wpg::writeFromRGB(f.c_str(), 8, COLORMODE_256, &s, px, 0, nullptr), IMGERR_BADARG);
    }
    EXPECT_EQ(std::fopen(f.c_str(), "rb"), nullptr);
    EXPECT_EQ(writeMap(rio::wpg::writeFromMap, f, m, COLORMODE_GREY), IMGERR_BADARG);
    // Start record of a wide image: computed in 64 bits and clamped.
    Map wide = sample(6000, 1, 2);
    ASSERT_EQ(writeMap(rio::wpg::writeFromMap, f, wide, COLORMODE_16), 0);
    // 6000 x 1200 / 76 is 94736, which does not fit the 16-bit field, so the largest value is
    // stored instead of a wrapped one.
    EXPECT_EQ(rio::le16(readFile(f).data() + 20), 65535);
    ASSERT_EQ(writeMap(rio::wpg::writeFromMap, f, m, COLORMODE_256, armStop(4, 2)), IMGERR_STOPPED);
    std::vector<uint8_t> b = readFile(f);
    const size_t rec = 16 + 8 + 4 + 772;
    // The low word is enough here: 20 x 10 pixels need at most 2 x 200 + 10 = 410 bytes.
    const uint32_t len = rio::le16(b.data() + rec + 4);
    EXPECT_EQ(rec + 6 + len + 2, b.size()) << "lengths written after a stop";
    EXPECT_EQ(rio::le16(b.data() + rec + 8), 10) << "height as given";
    // Header, start record and palette fill the first 800 bytes, so this limit is reached in the
    // bitmap record.
    EXPECT_EQ(underFileSizeLimit(900, [&] { return writeMap(rio::wpg::writeFromMap, f, m, COLORMODE_256); }),
              IMGERR_WRITE);
}

// Pack-byte rows make the same files as the byte map; the map writers ask
// the stop with (height, row), the colour writers with (0, 0); a colour
// writer that cannot create its file leaves no ditherer behind.
std::vector<std::pair<intptr_t, intptr_t>> gStopArgs;
// Logs the first two arguments of each call and returns 0, which lets the writer carry on to the
// end.
intptr_t recordStop(intptr_t a, intptr_t b, intptr_t, intptr_t, intptr_t, intptr_t) {
    gStopArgs.push_back({a, b});
    return 0;
}

TEST_F(Writers, PackByteInputStopArgumentsAndOpenFailures) {
    Map m = sample(45, 6, 16);
    std::vector<std::vector<uint8_t>> packed(6);
    std::vector<const uint8_t *> rows;
    for (int32_t y = 0; y < 6; ++y) {
        packed[y].resize(2 * 45 + 2);
        int32_t n = 0;
        ASSERT_EQ(imageDLM_packByteBuffer(packed[y].data(), &n, m.index.data() + y * 45, 45), 0);
        // Shrinking a vector does not move its data, and the outer vector already has its six
        // rows, so the pointers kept in rows stay valid.
        packed[y].resize(static_cast<size_t>(n));
        rows.push_back(packed[y].data());
    }
    const ImageSize size{45, 6};
    struct W {
        const char *name;
        MapWriter fn;
        // True for writers that report (height, row) to the stop callback, false for the one that
        // passes (0, 0).
        bool progress;
    } writers[] = {{"gif", rio::gif::writeFromMap, false},
                   {"pct", rio::pict::writeFromMap, true},
                   {"wpg", rio::wpg::writeFromMap, true}};
    for (const W &w : writers) {
        SCOPED_TRACE(w.name);
        for (int32_t mode : {COLORMODE_16, COLORMODE_256}) {
            std::string a = d_.path(std::string("a.") + w.name), b = d_.path(std::string("b.") + w.name);
            gStopArgs.clear();
            ASSERT_EQ(writeMap(w.fn, a, m, mode, recordStop), 0);
            // One call per row. This is an ASSERT because the loop below indexes six entries.
            ASSERT_EQ(gStopArgs.size(), 6u);
            for (int32_t y = 0; y < 6; ++y)
                EXPECT_EQ(gStopArgs[y], (std::pair<intptr_t, intptr_t>(w.progress ? 6 : 0, w.progress ? y : 0)));
            ASSERT_EQ(w.fn(b.c_str(), 0, mode, &size, rows.data(), 1, m.red.data(), m.green.data(), m.blue.data(),
                           m.count, nullptr),
                      0);
            EXPECT_EQ(readFile(a), readFile(b));
        }
    }
    std::vector<uint8_t> rgb = picture(45, 6);
    const std::string missing = d_.dir() + "/no/such/x";
    for (auto fn : {rio::gif::writeFromRGB, rio::pict::writeFromRGB, rio::wpg::writeFromRGB, rio::eps::writeFromRGB}) {
        // EPS takes RGB but not palette modes, while the other three reduce the picture to 256
        // colours.
        const int32_t mode = fn == rio::eps::writeFromRGB ? COLORMODE_RGB : COLORMODE_256;
        gStopArgs.clear();
        EXPECT_EQ(fn(missing.c_str(), 0, mode, &size, rgb.data(), 0, nullptr), IMGERR_OPEN);
        ASSERT_EQ(fn(d_.path("c.out").c_str(), 0, mode, &size, rgb.data(), 0, recordStop), 0);
        for (auto &args : gStopArgs) EXPECT_EQ(args, (std::pair<intptr_t, intptr_t>(0, 0)));
    }
}

// Front door: grey maps reach PICT and WPG as mode 3; bit maps end in
// IMGERR_BADARG; failures leak nothing.
TEST_F(Writers, FrontDoorAndAllocationFailures) {
    const ImageSize size{9, 5};
    std::vector<uint8_t> map(45);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 5);
    uint8_t grey[256];
    for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> want;
    for (uint8_t v : map) want.insert(want.end(), 3, v);
    // Nine one-bit pixels round up to 2 bytes a row, and five rows make 10.
    std::vector<uint8_t> bits(10, 0x5A);
    uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    for (const char *name : {"g.pct", "g.wpg"}) {
        SCOPED_TRACE(name);
        std::string f = d_.path(name);
        // The type is passed as -1 for both files, so the format must come from the name's
        // extension. The palette maps each value to itself, so a pixel must come back as its own
        // value three times.
        ASSERT_EQ(imageDLM_extCreateFileFromMap(f.c_str(), -1, COLORMODE_GREY, &size, map.data(), grey, grey, grey,
                                                256, 90, nullptr),
                  0);
        EXPECT_EQ(magick(f), want);
        EXPECT_EQ(imageDLM_createFileFromBitMap(f.c_str(), -1, &size, bits.data(), 0, black, white, nullptr),
                  IMGERR_BADARG);
    }
    std::vector<uint8_t> rgb = picture(9, 5);
    for (auto fn : {rio::pict::writeFromRGB, rio::wpg::writeFromRGB, rio::eps::writeFromRGB}) {
        std::string f = d_.path("a.out");
        qhtest::forEachAllocationFailure([&] {
            int32_t st = fn(f.c_str(), 0, fn == rio::eps::writeFromRGB ? COLORMODE_RGB : COLORMODE_256, &size,
                            rgb.data(), 0, nullptr);
            // Running out of memory must surface as IMGERR_NOMEMORY. Success is accepted as well,
            // since a run may finish without meeting a failed allocation.
            return st == 0 || st == IMGERR_NOMEMORY;
        });
    }
}

}  // namespace

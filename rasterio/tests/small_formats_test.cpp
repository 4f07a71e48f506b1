// CALS rasters and fax pages against ImageMagick and libtiff's fax2tiff;
// run-length coded, SCMI and plane files by hand-made fixtures and round
// trips (plane files also through netpbm); procedural images drawn by a
// fixture application.
#include <gtest/gtest.h>

#include "codec_fixtures.h"
#include "codecs/cals.h"
#include "codecs/scmi.h"
#include "common/raster.h"
#include "qhtest.h"
#include "quillhost/programs.h"
#include "quillhost/screens.h"

using namespace riotest;

namespace {

// Googletest builds a new fixture object for each test, so d_ is constructed anew too and file
// names such as bad.p can be reused from one test to the next.
class SmallFormats : public qhtest::HostTest {
protected:
    TempDir d_;
};

// Owns the raster a read returns. The destructor frees it by size.y and format, so both must
// describe p for as long as the object lives. Pass it by reference: a copy would free the same
// raster a second time.
struct Image {
    void *p = nullptr;
    ImageSize size{};
    int32_t format = IMAGEFMT_BYTEMAP;
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    int32_t count = 0;
    ~Image() { rio::freeRaster(p, size.y, format); }
    const uint8_t *bytes() const { return static_cast<const uint8_t *>(p); }
};

int32_t readMap(const std::string &path, int32_t type, Image &m, bool packByte = false,
                ImageStopFunc stop = nullptr) {
    // Set before the call, so that the destructor frees the right form even when a failed ASSERT
    // leaves the test early.
    m.format = packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP;
    return imageDLM_extReadFileToMap(&m.p, &m.size, m.r, m.g, m.b, &m.count, path.c_str(), type, packByte, stop);
}
int32_t readBits(const std::string &path, int32_t type, Image &m, bool runLength, ImageStopFunc stop = nullptr) {
    // As in readMap, the form is recorded first; bitsOf also relies on it to choose how rows are
    // fetched.
    m.format = runLength ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP;
    return imageDLM_readFileToBitMap(&m.p, &m.size, path.c_str(), type, runLength, stop);
}

// A bit map row-by-row as bytes 0/1 (set = 1), from either bit map form.
std::vector<uint8_t> bitsOf(const Image &m) {
    // Rows are padded to whole bytes: a width of 13 gives a stride of 2.
    const size_t w = m.size.x, stride = (w + 7) / 8;
    std::vector<uint8_t> row(stride), out;
    for (int32_t y = 0; y < m.size.y; ++y) {
        // The run-length form is an array of row pointers to 16-bit codes, decoded into row; the
        // plain form is one block in which row y starts at stride * y.
        if (m.format == IMAGEFMT_RLEBITMAP)
            imageDLM_runLengthDecodeBitMapRow(row.data(), static_cast<uint16_t **>(m.p)[y], m.size.x);
        else
            std::memcpy(row.data(), m.bytes() + stride * y, stride);
        // The leftmost pixel is the high bit: x = 10 reads byte 1 shifted right by 5. Pad bits
        // past w are not copied, so their content cannot fail a comparison.
        for (size_t x = 0; x < w; ++x) out.push_back((row[x / 8] >> (7 - x % 8)) & 1);
    }
    return out;
}

// PBM bits (1 = black) as bytes.
std::vector<uint8_t> pbmBits(const Pnm &p) {
    std::vector<uint8_t> out;
    // Same row padding and bit order as in bitsOf, which lets the two results be compared element
    // by element.
    const size_t stride = (static_cast<size_t>(p.width) + 7) / 8;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) out.push_back((p.data[stride * y + x / 8] >> (7 - x % 8)) & 1);
    return out;
}

// Builds a one-bit page from the procedural drawing. Pixels are copied one at a time into a zeroed
// buffer, so the pad bits after column w stay 0 whatever the drawing holds there.
Pnm page(int32_t w, int32_t h) {
    Pnm p{'4', w, h, {}};
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    p.data.assign(stride * h, 0);
    auto d = drawing(w, h, 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (d[stride * y + x / 8] & (0x80 >> (x % 8))) p.data[stride * y + x / 8] |= 0x80 >> (x % 8);
    return p;
}

TEST_F(SmallFormats, CalsAndFaxPagesFromImageMagick) {
    if (!have("convert")) GTEST_SKIP();
    // A Group 4 stream carries no height of its own, so for the fax file the expected s.y can come
    // only from decoding to the end of the page. Two heights show that the answer follows the
    // data.
    for (int32_t h : {200, 2200}) {
        const Pnm src = page(1728, h);
        std::string pbm = d_.path("page.pbm"), cal = d_.path("page.cal"), fax = d_.path("page.fax");
        ASSERT_TRUE(writePnm(pbm, src));
        // Both files come from the same PBM, so one ink vector serves as the reference for each.
        // The && makes a failure of the first conversion fail the assertion.
        ASSERT_EQ(run("convert " + pbm + " cals:" + cal + " && convert " + pbm + " group4:" + fax), 0);
        std::vector<uint8_t> ink = pbmBits(src);
        for (auto [path, type] : {std::pair{cal, IMAGETYPE_CALS}, std::pair{fax, IMAGETYPE_FAX}}) {
            ImageSize s{};
            int32_t mode = 0;
            ASSERT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, path.c_str(), type), 0) << type;
            EXPECT_EQ(s.x, 1728);
            EXPECT_EQ(s.y, h) << type;
            EXPECT_EQ(mode, COLORMODE_MONO);
            Image m;
            ASSERT_EQ(readMap(path, type, m), 0) << type;
            EXPECT_EQ(m.count, 2);
            EXPECT_EQ(m.r[0], 0);
            EXPECT_EQ(m.r[1], 255);
            // A byte map has one byte per pixel with no row padding, so ink.size(), 1728 * 200 =
            // 345600 for the short page, is also its length.
            std::vector<uint8_t> index(m.bytes(), m.bytes() + ink.size()), want(ink.size());
            // The map puts black at index 0 and white at index 1, the reverse of PBM where 1 is
            // black, hence the inversion.
            for (size_t i = 0; i < ink.size(); ++i) want[i] = ink[i] ? 0 : 1;
            EXPECT_EQ(index, want) << type;
            // Bit maps through the front door: set = black ink, as in the PBM.
            for (bool rl : {false, true}) {
                Image b;
                ASSERT_EQ(readBits(path, type, b, rl), 0) << type << rl;
                EXPECT_EQ(bitsOf(b), ink) << type << rl;
            }
            Image pk;
            ASSERT_EQ(readMap(path, type, pk, true), 0);
            EXPECT_EQ(pk.format, IMAGEFMT_PACKBYTE);
        }
        EXPECT_EQ(qhLog_count(), 0) << "a page that ends properly says nothing";
        if (h == 200 && have("fax2tiff") && have("tifftopnm")) {
            // libtiff's reading of the same stream (its length counts the
            // end-of-block row).
            std::string tif = d_.path("ref.tif"), ref = d_.path("ref.pbm");
            // The width has to be given with -X because the stream does not hold it. pamcut then
            // trims libtiff's extra row so that the sizes match.
            ASSERT_EQ(run("fax2tiff -4 -M -X 1728 -8 -o " + tif + " " + fax + " 2>/dev/null && tifftopnm " + tif +
                          " 2>/dev/null | pamcut -height " + std::to_string(h) + " > " + ref),
                      0);
            EXPECT_EQ(pbmBits(readPnm(ref)), ink);
        }
    }
}

TEST_F(SmallFormats, CalsHeadersAndDamagedPages) {
    // The header is 2048 bytes of blanks, seen as 16 records of 128 bytes.
    std::vector<uint8_t> head(2048, ' ');
    // Copies text to the start of record at without a terminator; record 2 starts at byte 256. The
    // index must be 0 to 15 and the text must fit in what is left of the header.
    auto record = [&](int at, const std::string &text) { std::memcpy(head.data() + 128 * at, text.data(), text.size()); };
    ImageSize s{};
    record(2, "rpelcnt: 000017,000009");
    EXPECT_EQ(rio::cals::parseHeader(head.data(), head.size(), &s), 0);
    EXPECT_EQ(s.x, 17);
    EXPECT_EQ(s.y, 9);
    struct Bad {
        const char *text;
    };
    // In order: a zero width, no height, a width above the int32 limit of 2147483647, a negative
    // width, and a width that is not a number.
    for (const char *bad : {"rpelcnt: 000000,000009", "rpelcnt: 17", "rpelcnt: 3000000000,5",
                            "rpelcnt: -4,5", "rpelcnt: x,5"}) {
        std::vector<uint8_t> h2(2048, ' ');
        std::memcpy(h2.data(), bad, std::strlen(bad));
        EXPECT_EQ(rio::cals::parseHeader(h2.data(), h2.size(), &s), IMGERR_BADHEADER) << bad;
    }
    // The record runs to the end of the header with no terminator.
    std::vector<uint8_t> full(2048, '7');
    // Byte 1920 is the start of the last record, 15 * 128. The sevens fill the 119 bytes after the
    // keyword up to the end of the buffer, so the parser has to stop by the size it was given.
    std::memcpy(full.data() + 1920, "rpelcnt: ", 9);
    EXPECT_EQ(rio::cals::parseHeader(full.data(), full.size(), &s), IMGERR_BADHEADER);
    // A header with nothing after it, and a stream that does not decode.
    int32_t mode = 0;
    // These same header bytes parsed as 17 by 9 above, so the error comes from the absence of page
    // data.
    EXPECT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, d_.write("h.cal", head).c_str(), IMAGETYPE_CALS),
              IMGERR_BADHEADER);
    auto bad = head;
    bad.insert(bad.end(), 20, 0);
    Image m;
    EXPECT_NE(readMap(d_.write("bad.cal", bad), IMAGETYPE_CALS, m), 0);
    // A failed read must leave no raster behind, since the caller has no valid size to free it by.
    EXPECT_EQ(m.p, nullptr);
    EXPECT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, d_.path("none.fax").c_str(), IMAGETYPE_FAX), IMGERR_OPEN);
}

// Stores each value high byte first, as the run-length files have it: 5 becomes 00 05.
std::vector<uint8_t> words(std::initializer_list<uint16_t> w) {
    std::vector<uint8_t> b;
    for (uint16_t v : w) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    return b;
}

TEST_F(SmallFormats, RunLengthCodedFiles) {
    // 3 rows of 8: (5, 5); nothing; (6, 20) cut at the row's end, (4, 2)
    // empty, (2, 3).
    const auto file = words({3, 8, 1, 5, 5, 0, 3, 6, 20, 4, 2, 2, 3});
    std::string p = d_.write("x.rlc", file);
    // The file gives the row count before the width, then for each row a span count and its first
    // and last columns, both included. So (5, 5) sets one pixel, (6, 20) sets columns 6 and 7, (4,
    // 2) ends before it starts and sets none, and (2, 3) sets two although it lies left of the
    // earlier spans.
    const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1};
    Image m;
    ASSERT_EQ(readMap(p, IMAGETYPE_RLC, m), 0);
    EXPECT_EQ(std::vector<uint8_t>(m.bytes(), m.bytes() + 24), want);
    EXPECT_EQ(m.count, 2);
    // Spans are index 1, white: bit maps through the front door (set =
    // black ink) have them clear.
    std::vector<uint8_t> ink(want.size());
    for (size_t i = 0; i < want.size(); ++i) ink[i] = want[i] ? 0 : 1;
    for (bool rl : {false, true}) {
        Image b;
        ASSERT_EQ(readBits(p, IMAGETYPE_RLC, b, rl), 0);
        EXPECT_EQ(bitsOf(b), ink);
    }
    uint8_t *rgb = nullptr;
    ImageSize s{};
    ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &s, p.c_str(), IMAGETYPE_RLC, nullptr, nullptr), 0);
    // The first 8 bytes are the red values of row 0, so offset 5 is the single pixel of the first
    // span and offset 4 its black neighbour.
    EXPECT_EQ(rgb[5], 255);
    EXPECT_EQ(rgb[4], 0);
    // The caller owns the RGB buffer and must release it with the host's own free function.
    dlmSystem_kelFree(rgb);
    // Truncated, empty sizes, stops.
    for (size_t cut : {size_t(2), size_t(6), file.size() - 1}) {
        // The file has 26 bytes. A cut at 2 leaves half the header, at 6 a span count without its
        // span, and at 25 the last word lacks its low byte.
        Image t;
        EXPECT_EQ(readMap(d_.write("cut.rlc", std::vector<uint8_t>(file.begin(), file.begin() + cut)),
                          IMAGETYPE_RLC, t),
                  IMGERR_READ)
            << cut;
        EXPECT_EQ(t.p, nullptr);
    }
    Image z;
    EXPECT_EQ(readMap(d_.write("z.rlc", words({0, 8})), IMAGETYPE_RLC, z), IMGERR_BADHEADER);
    // 0 is the byte map, 1 the plain bit map and 2 the run-length bit map, so a stop is tried on
    // each output form.
    for (int fmt = 0; fmt < 3; ++fmt) {
        Image st;
        const int32_t r = fmt == 0 ? readMap(p, IMAGETYPE_RLC, st, false, armStop(1))
                                   : readBits(p, IMAGETYPE_RLC, st, fmt == 2, armStop(1));
        EXPECT_EQ(r, IMGERR_STOPPED) << fmt;
        EXPECT_EQ(st.p, nullptr);
    }
}

// Right-aligns a number in four characters: 16 becomes two blanks and "16". Values above 9999
// would take a fifth character and shift all that follows.
std::string field4(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "%4u", v);
    return t;
}
// Builds a file of AT, CM and PD sections, each with a two-letter tag and an eight-character
// length. The CM and PD lengths are taken from the strings passed in, so a short string gives a
// well-formed section with too little data. atBytes must be at least 12, the size of the three
// fields; below that the unsigned subtraction wraps.
std::string scmiFile(uint32_t w, uint32_t h, uint32_t count, const std::string &cm, const std::string &pd,
                     uint32_t version = 1, uint32_t atBytes = 12) {
    char t[64];
    std::string f = "SCMI" + field4(version);
    std::snprintf(t, sizeof t, "AT%8u", atBytes);
    f += t + field4(w) + field4(h) + field4(count) + std::string(atBytes - 12, 'x');
    std::snprintf(t, sizeof t, "CM%8u", static_cast<unsigned>(cm.size()));
    f += t + cm;
    std::snprintf(t, sizeof t, "PD%8u", static_cast<unsigned>(pd.size()));
    return f + t + pd;
}

TEST_F(SmallFormats, ScmiFilesReadWriteAndDetect) {
    std::string cm(16 * 3, '\0');
    // Only red is set, as 16 times the index, so entry 15 must read back as 240.
    for (int i = 0; i < 16; ++i) cm[3 * i] = static_cast<char>(i * 16);
    const std::string pd = {0, 1, 2, 3, 15, 14, 13, 12};
    // The AT section has 8 filler bytes and the CM section 3 more than 16 colours need. Reading
    // the pixels correctly proves that the reader moves on by the section lengths, not by the
    // sizes it expects.
    const std::string p = d_.write("x.p", scmiFile(4, 2, 16, cm + "pad", pd, 1, 20));
    ImageSize s{};
    int32_t mode = 0;
    ASSERT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, p.c_str(), IMAGETYPE_SCMI), 0);
    // 16 entries already report the 256-colour mode, while the file with 15 entries below reports
    // the 16-colour mode.
    EXPECT_EQ(mode, COLORMODE_256);
    EXPECT_EQ(imageDLM_typeFromFile(p.c_str()), IMAGETYPE_SCMI);
    for (bool pack : {false, true}) {
        Image m;
        ASSERT_EQ(readMap(p, IMAGETYPE_SCMI, m, pack), 0);
        EXPECT_EQ(m.count, 16);
        EXPECT_EQ(m.r[15], 240);
        // Row 1 is compared in both forms: a packed map has a pointer per row, while in the plain
        // map row 1 starts at byte 4.
        std::vector<uint8_t> row(4);
        if (pack)
            imageDLM_unpackByteBuffer(row.data(), static_cast<uint8_t **>(m.p)[1], 4);
        else
            std::memcpy(row.data(), m.bytes() + 4, 4);
        EXPECT_EQ(row, (std::vector<uint8_t>{15, 14, 13, 12}));
    }
    std::string cm15(45, '\0');
    ASSERT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, d_.write("m2.p", scmiFile(4, 2, 15, cm15, pd)).c_str(),
                                    IMAGETYPE_SCMI),
              0);
    EXPECT_EQ(mode, COLORMODE_16);
    // Bad headers: version 2, a count above 256, a short CM, a short AT.
    const std::string bads[] = {scmiFile(4, 2, 16, cm, pd, 2), scmiFile(4, 2, 300, cm, pd),
                                scmiFile(4, 2, 16, cm.substr(0, 40), pd), "SCMI   1AT       8   4   2"};
    for (const std::string &bad : bads) {
        Image m;
        // Rewrites bad.p on each pass; the type check after it opens the same file, so it must
        // come second.
        EXPECT_EQ(readMap(d_.write("bad.p", bad), IMAGETYPE_SCMI, m), IMGERR_BADHEADER);
        // The content test reads the header only: a short CM section passes it.
        if (&bad != &bads[2]) EXPECT_NE(imageDLM_typeFromFile(d_.path("bad.p").c_str()), IMAGETYPE_SCMI);
    }
    // The PD section is complete by its own length of 5, but 4 by 2 pixels need 8 bytes. This
    // gives IMGERR_FAILED, not the IMGERR_READ of a cut run-length file.
    Image shortPd;
    EXPECT_EQ(readMap(d_.write("s.p", scmiFile(4, 2, 16, cm, pd.substr(0, 5))), IMAGETYPE_SCMI, shortPd),
              IMGERR_FAILED);

    // Writers: a map round trip; an index equal to the count or a size of
    // 10000 makes no file, and an existing file survives.
    const ImageSize size{4, 2};
    const uint8_t map[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    uint8_t r[4] = {10, 20, 30, 40}, g[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    std::string out = d_.path("w.p");
    ASSERT_EQ(imageDLM_createFileFromMap(out.c_str(), IMAGETYPE_SCMI, COLORMODE_16, &size, map, r, g, b, 4, nullptr), 0);
    Image back;
    ASSERT_EQ(readMap(out, IMAGETYPE_SCMI, back), 0);
    EXPECT_EQ(std::vector<uint8_t>(back.bytes(), back.bytes() + 8), std::vector<uint8_t>(map, map + 8));
    EXPECT_EQ(back.r[3], 40);
    const std::string keep = d_.write("keep.p", std::string("keep me"));
    // With a count of 3 the valid indices are 0 to 2, and the map contains a 3.
    EXPECT_EQ(imageDLM_createFileFromMap(keep.c_str(), IMAGETYPE_SCMI, COLORMODE_16, &size, map, r, g, b, 3, nullptr),
              IMGERR_FAILED);
    // 10000 needs five digits and the size fields have four characters.
    const ImageSize huge{10000, 1};
    std::vector<uint8_t> wide(10000, 0);
    EXPECT_EQ(imageDLM_createFileFromMap(keep.c_str(), IMAGETYPE_SCMI, COLORMODE_16, &huge, wide.data(), r, g, b, 4,
                                         nullptr),
              IMGERR_FAILED);
    // Seven bytes is the length of "keep me": neither refused write has truncated the file.
    EXPECT_EQ(readFile(keep).size(), 7u);
    // From RGB: grey rounds, 16 colours dither, mode 1 is refused.
    auto pic = picture(12, 6);
    const ImageSize ps{12, 6};
    EXPECT_EQ(imageDLM_createFileFromRGB(out.c_str(), IMAGETYPE_SCMI, COLORMODE_RGB, &ps, pic.data(), nullptr),
              IMGERR_BADARG);
    ASSERT_EQ(imageDLM_createFileFromRGB(out.c_str(), IMAGETYPE_SCMI, COLORMODE_GREY, &ps, pic.data(), nullptr), 0);
    Image grey;
    ASSERT_EQ(readMap(out, IMAGETYPE_SCMI, grey), 0);
    EXPECT_EQ(grey.count, 256);
    const uint8_t *row0 = pic.data();
    // A row holds its 12 red values, then 12 green, then 12 blue, so pixel 1 is at offsets 1, 13
    // and 25. The added 0.5 makes the cast round to nearest.
    EXPECT_EQ(grey.bytes()[1], static_cast<uint8_t>(0.30 * row0[1] + 0.59 * row0[13] + 0.11 * row0[25] + 0.5));
    ASSERT_EQ(imageDLM_createFileFromRGB(out.c_str(), IMAGETYPE_SCMI, COLORMODE_16, &ps, pic.data(), nullptr), 0);
    Image sixteen;
    ASSERT_EQ(readMap(out, IMAGETYPE_SCMI, sixteen), 0);
    EXPECT_LE(sixteen.count, 16);
    EXPECT_EQ(imageDLM_createFileFromRGB(out.c_str(), IMAGETYPE_SCMI, COLORMODE_16, &ps, pic.data(), armStop(0)), 1);
}

TEST_F(SmallFormats, PlaneFilesAgainstNetpbm) {
    const int32_t w = 13, h = 5;
    auto pic = picture(w, h);
    const ImageSize size{w, h};
    std::string a = d_.path("x.a");
    d_.path("x.r");
    d_.path("x.g");
    d_.path("x.b");
    ASSERT_EQ(imageDLM_createFileFromRGB(a.c_str(), IMAGETYPE_RGBPLANES, COLORMODE_RGB, &size, pic.data(), nullptr), 0);
    // The named file holds just the sizes; the pixels go to x.r, x.g and x.b beside it.
    EXPECT_EQ(readFile(a).size(), 12u);
    uint8_t *rgb = nullptr;
    ImageSize got{};
    ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, a.c_str(), -1, nullptr, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + pic.size()), pic);
    dlmSystem_kelFree(rgb);
    if (have("rawtopgm") && have("rgb3toppm")) {
        // Each command in the loop ends in &&, so rgb3toppm can be appended directly and runs
        // after all three planes have been converted.
        std::string ppm = d_.path("x.ppm"), cmd;
        for (char c : {'r', 'g', 'b'})
            cmd += "rawtopgm " + std::to_string(w) + " " + std::to_string(h) + " " + d_.dir() + "/x." + c + " > " +
                   d_.path(std::string(1, c) + ".pgm") + " && ";
        ASSERT_EQ(run(cmd + "rgb3toppm " + d_.dir() + "/r.pgm " + d_.dir() + "/g.pgm " + d_.dir() + "/b.pgm > " + ppm), 0);
        // PPM stores RGB triplets per pixel, so the row-planar picture has to be rearranged before
        // comparing.
        EXPECT_EQ(readPnm(ppm).data, planarToTriplets(pic.data(), w, h));
    }
    // A missing blue plane; a short one; a zero width; sizes of 10000.
    std::remove((d_.dir() + "/x.b").c_str());
    EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &got, a.c_str(), IMAGETYPE_RGBPLANES, nullptr, nullptr), IMGERR_OPEN);
    // One byte less than the 13 * 5 = 65 the plane needs.
    d_.write("x.b", std::vector<uint8_t>(w * h - 1, 0));
    EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &got, a.c_str(), IMAGETYPE_RGBPLANES, nullptr, nullptr), IMGERR_READ);
    // rgb was last set by the successful read and its buffer is already freed, so null here shows
    // that a failing read clears the pointer.
    EXPECT_EQ(rgb, nullptr);
    ImageSize s{};
    EXPECT_EQ(imageDLM_readFileInfo(&s, nullptr, nullptr, d_.write("z.a", std::string("   0   5    ")).c_str(),
                                    IMAGETYPE_RGBPLANES),
              IMGERR_BADHEADER);
    const ImageSize big{10000, 1};
    std::vector<uint8_t> wide(30000, 0);
    std::string n = d_.path("n.a");
    // The same limit of four digits as for SCMI, but reported here as a bad argument.
    EXPECT_EQ(imageDLM_createFileFromRGB(n.c_str(), IMAGETYPE_RGBPLANES, COLORMODE_RGB, &big, wide.data(), nullptr),
              IMGERR_BADARG);
    EXPECT_TRUE(readFile(n).empty());
}

TEST_F(SmallFormats, ProceduralImagesDrawAtTheWantedSize) {
    const std::string apps = RASTERIO_TEST_APPS;
    const std::string checker = apps + "/checker.pma";
    uint8_t *rgb = nullptr;
    ImageSize got{};
    const ImageSize want{10, 6};
    ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, checker.c_str(), -1, &want, nullptr), 0);
    EXPECT_EQ(got.x, 10);
    EXPECT_EQ(got.y, 6);
    EXPECT_EQ(rgb[4], 255);  // (4, 0) is on the second square
    // Offset 10 is where the green values of row 0 begin, so this is the green of pixel 7.
    EXPECT_EQ(rgb[10 + 7], 7);
    dlmSystem_kelFree(rgb);
    EXPECT_EQ(kelSystem_getTaskStatistics(nullptr, "checker"), 0) << "the task stays loaded";
    // Without a wanted size the procedure is asked with -1, -1.
    ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, checker.c_str(), IMAGETYPE_PROCEDURAL, nullptr, nullptr), 0);
    dlmSystem_kelFree(rgb);
    KelCExprValue v{};
    // The expression yields the address of a variable inside the task, so this works only while
    // checker is still loaded.
    ASSERT_EQ(kelCExpression_getValue(&v, 0, "&checker_askedWidth", 32), 0);
    EXPECT_EQ(*reinterpret_cast<int32_t *>(v.pointer), -1);
    // Left to itself the procedure chose a width of 16; the earlier call got the 10 it asked for.
    EXPECT_EQ(got.x, 16);
    ImageSize s{};
    int32_t mode = 0;
    ASSERT_EQ(imageDLM_readFileInfo(&s, &mode, nullptr, checker.c_str(), IMAGETYPE_PROCEDURAL), 0);
    EXPECT_EQ(mode, COLORMODE_RGB);
    // The procedure's own result on a stop.
    EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &got, checker.c_str(), IMAGETYPE_PROCEDURAL, &want, armStop(2)), 1);
    EXPECT_EQ(rgb, nullptr);
    EXPECT_EQ(kelSystem_unloadKelProgram("checker"), 0);
    // No procedure: unloaded again. Names that are not identifiers are
    // refused before anything is loaded, and a missing file cannot open.
    EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &got, (apps + "/blank.pma").c_str(), 27, nullptr, nullptr),
              IMGERR_UNSUPPORTED);
    EXPECT_NE(kelSystem_getTaskStatistics(nullptr, "blank"), 0);
    for (const char *name : {"x;y.pma", "1abc.pma", "a b.pma", "a-b.pma"}) {
        std::string crafted = d_.path(name);
        // The quotes keep the shell from splitting names at the blank or the semicolon. Each copy
        // is the working checker program, so the name alone can be the cause of the refusal.
        EXPECT_EQ(run("cp " + checker + " '" + crafted + "'"), 0);
        EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &got, crafted.c_str(), 27, nullptr, nullptr), IMGERR_UNSUPPORTED)
            << name;
        // The host will not load such a task either.
        EXPECT_EQ(kelSystem_loadKelProgram(crafted.c_str(), 0, "DISPLAY_ONLY"), -1) << name;
    }
    // This name is a valid identifier, so it passes the name check and fails at the open.
    EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &got, (apps + "/none.pma").c_str(), 27, nullptr, nullptr), IMGERR_OPEN);
    // The evaluator answers names only.
    EXPECT_EQ(kelCExpression_getValue(&v, 0, "checker_displayProcedure + 1", 32), -1);
}

}  // namespace

// Tarn raster files: every data type written and read back, hand-built
// files of every data type and tile layout, and the placement matrix.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <tiffio.h>

#include "codec_fixtures.h"
#include "codecs/g4.h"
#include "codecs/tarn_codec.h"
#include "common/raster.h"
#include "qhtest.h"

using namespace riotest;
namespace tn = rio::tarn;

namespace {

class Tarn : public qhtest::HostTest {
protected:
    TempDir d_;
};

// A hand-made header of `words` words to follow (1024 or 1536 bytes).
std::vector<uint8_t> header(uint16_t dataType, uint32_t w, uint32_t h, uint16_t words = 766) {
    // The word count leaves out the first two words, hence the extra 4 bytes: 766 gives 1536 and
    // 510 gives 1024.
    std::vector<uint8_t> b(static_cast<size_t>(words) * 2 + 4, 0);
    rio::putLe16(b.data(), 0x0908);
    rio::putLe16(b.data() + 2, words);
    rio::putLe16(b.data() + 4, dataType);
    rio::putLe32(b.data() + 184, w);
    rio::putLe32(b.data() + 188, h);
    // Byte 194 holds the orientation code, which the attachment test varies. Byte 195 stays 0
    // here; tests set it to 1 when their rows carry line headers.
    b[194] = 4;
    return b;
}

// Stores the low byte first, whatever the byte order of the machine.
void append16(std::vector<uint8_t> &v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// A result of any reader, freed at the end of the test.
struct Image {
    void *p = nullptr;
    ImageSize size{};
    // Has to be set before the raster is filled, because both the destructor and plain() use it to
    // tell one block of pixels from an array of row pointers. The two read helpers below do this.
    int32_t format = 0;
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    int32_t count = 0;
    // The height is passed along because the layouts with row pointers consist of one row per
    // line.
    ~Image() { rio::freeRaster(p, size.y, format); }
    // The pixels as one byte per pixel (map forms) or packed bits (bit forms).
    std::vector<uint8_t> plain() const {
        const size_t w = size.x, stride = (w + 7) / 8;
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < size.y; ++y) {
            // Map forms unpack to one byte per pixel and bit forms to whole packed bytes, so a row
            // 13 pixels wide takes 13 bytes or 2.
            std::vector<uint8_t> row(format == IMAGEFMT_PACKBYTE || format == IMAGEFMT_BYTEMAP ? w : stride, 0);
            // This view is valid only for the pack-byte and run-length layouts, and only their
            // cases use it.
            auto *rows = static_cast<uint8_t **>(p);
            switch (format) {
                case IMAGEFMT_BYTEMAP: std::memcpy(row.data(), static_cast<uint8_t *>(p) + y * w, w); break;
                case IMAGEFMT_PACKBYTE: imageDLM_unpackByteBuffer(row.data(), rows[y], size.x); break;
                case IMAGEFMT_BITMAP: std::memcpy(row.data(), static_cast<uint8_t *>(p) + y * stride, stride); break;
                case IMAGEFMT_RLEBITMAP:
                    imageDLM_runLengthDecodeBitMapRow(row.data(), reinterpret_cast<uint16_t *>(rows[y]), size.x);
                    break;
            }
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }
};

int32_t readMap(const std::string &p, Image &m, bool packByte, ImageStopFunc stop = nullptr) {
    m.format = packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP;
    return tn::readToMap(p.c_str(), 23, &m.p, &m.size, m.r, m.g, m.b, &m.count, packByte, stop);
}
int32_t readBits(const std::string &p, Image &m, bool runLength, ImageStopFunc stop = nullptr) {
    m.format = runLength ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP;
    return tn::readToBitMap(p.c_str(), 23, &m.p, &m.size, runLength, stop);
}

// Takes the leftmost pixel from the high bit and skips the padding at the end of each row: 0xA0
// with a width of 3 gives 1, 0, 1.
std::vector<uint8_t> bitsToBytes(const std::vector<uint8_t> &bits, int32_t w, int32_t h) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) m[y * w + x] = (bits[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
    return m;
}

TEST_F(Tarn, BilevelFilesRoundTripFromEveryInput) {
    // 2000-pixel checkerboard rows need more runs than one record holds.
    // (The bit map reader's loose run-count check needs rows of few runs
    // against the image: ((P + 7) / 8) x L / 2 + 1.)
    struct Case { int32_t w, h; bool checker; } cases[] = {{13, 40, false}, {2000, 8, true}, {1024, 64, true}, {70000, 3, false}};
    // Width 13 leaves unused bits in the last byte of a row, and 70000 is wider than a single
    // 16-bit run can count.
    for (const Case &c : cases) {
        const ImageSize size{c.w, c.h};
        auto bits = c.checker ? checkerboard(c.w, c.h) : drawing(c.w, c.h, 11);
        auto bytes = bitsToBytes(bits, c.w, c.h);
        std::vector<uint8_t> rgb(static_cast<size_t>(c.w) * c.h * 3);
        // Writes set pixels as 250 and clear ones as 10 in all three channels, far enough apart
        // that a reduction to two levels gives back the same bits.
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                for (int ch = 0; ch < 3; ++ch) rgb[y * 3 * c.w + ch * c.w + x] = bytes[y * c.w + x] ? 250 : 10;
        uint16_t **runRows = nullptr;
        // The encoder allocates the run rows. They serve as input for both file types and are
        // released once, after the loops over type and input.
        ASSERT_EQ(imageDLM_runLengthEncodeBitMap(&runRows, bits.data(), &size), 0);
        for (int32_t type : {IMAGETYPE_TARNRLE, IMAGETYPE_TARNCIT}) {
            // The four inputs (packed bits, run rows, index bytes and RGB) describe the same
            // picture, so each resulting file must read back to the same bits.
            for (int input = 0; input < 4; ++input) {
                SCOPED_TRACE(testing::Message() << c.w << " type " << type << " input " << input);
                std::string p = d_.path("b.tarn");
                int32_t s = input == 0   ? tn::writeFromBitMap(p.c_str(), type, &size, bits.data(), 0, nullptr)
                            : input == 1 ? tn::writeFromBitMap(p.c_str(), type, &size, runRows, 1, nullptr)
                            : input == 2 ? tn::writeFromMap(p.c_str(), type, COLORMODE_MONO, &size, bytes.data(), 0,
                                                            nullptr, nullptr, nullptr, 2, nullptr)
                                         : tn::writeFromRGB(p.c_str(), type, COLORMODE_MONO, &size, rgb.data(), 0, nullptr);
                ASSERT_EQ(s, 0);
                for (bool rl : {false, true}) {
                    Image b;
                    ASSERT_EQ(readBits(p, b, rl), 0);
                    ASSERT_EQ(b.plain(), bits);
                }
                Image m;
                // Odd inputs are read as pack-byte rows and even ones as a plain map, so both
                // layouts are covered without another loop.
                ASSERT_EQ(readMap(p, m, input % 2), 0);
                EXPECT_EQ(m.count, 2);
                EXPECT_EQ(m.r[1], 255);
                ASSERT_EQ(m.plain(), bytes);
                // The bit map takes 128 * 64 = 8192 bytes, so the Group 4 data of this
                // checkerboard exceeds 16384. The case shows that the encoder's output can outgrow
                // any estimate based on the size of the raster.
                if (type == IMAGETYPE_TARNCIT && c.checker && c.w == 1024) {  // grew past twice the bit map
                    EXPECT_GT(readFile(p).size(), 1536 + 2 * bits.size());
                }
            }
        }
        rio::freeRaster(runRows, c.h, IMAGEFMT_RLEBITMAP);
    }
    // Only bilevel modes go to the bilevel writers.
    std::vector<uint8_t> map(4, 1);
    const ImageSize two{2, 2};
    EXPECT_EQ(tn::writeFromMap(d_.path("x").c_str(), 13, COLORMODE_256, &two, map.data(), 0, nullptr, nullptr, nullptr, 2, nullptr),
              IMGERR_UNSUPPORTED);
}

TEST_F(Tarn, LongRowsAreSplitIntoRecordsThatStartWithAnOffRun) {
    const int32_t w = 2000, h = 2;
    const ImageSize size{w, h};
    auto bits = checkerboard(w, h);
    std::string p = d_.path("long.rle");
    ASSERT_EQ(tn::writeFromBitMap(p.c_str(), 13, &size, bits.data(), 0, nullptr), 0);
    auto f = readFile(p);
    size_t at = 1536, first = 0;
    int records = 0;
    // The guard makes sure that the four 16-bit header words of a record are present before they
    // are read. The walk ends at the first record whose line number is not 0.
    while (at + 8 <= f.size() && rio::le16(f.data() + at + 4) == 0) {  // line 0
        EXPECT_EQ(rio::le16(f.data() + at), 0x5900);
        uint16_t words = rio::le16(f.data() + at + 2);
        // The count covers the line number and the start pixel as well as the runs, so words - 2
        // is the number of runs. The limit of 762 is even, so a row cut at a full record goes on
        // with an off run.
        EXPECT_LE(words - 2, 762);
        // Each record states the pixel it starts at, which must equal the sum of all runs before
        // it.
        EXPECT_EQ(rio::le16(f.data() + at + 6), first);
        uint64_t sum = 0;
        for (int i = 0; i < words - 2; ++i) sum += rio::le16(f.data() + at + 8 + 2 * i);
        first += sum;
        // Moves to the next record: the counted words plus the two words in front of them. A full
        // record is 764 * 2 + 4 = 1532 bytes long.
        at += words * 2 + 4;
        ++records;
    }
    // The 2000 single-pixel runs follow an off run of length 0, and 762 + 762 + 477 = 2001.
    EXPECT_EQ(records, 3);  // 2001 runs
    EXPECT_EQ(first, static_cast<size_t>(w));
}

TEST_F(Tarn, Group4PayloadDecodesWithFax2tiffAndToolStreamsWithOurs) {
    if (!have("fax2tiff") || !have("tifftopnm") || !have("tiffcp") || !have("pnmtotiff"))
        GTEST_SKIP();
    const int32_t w = 150, h = 21;
    const ImageSize size{w, h};
    auto bits = drawing(w, h, 21);
    std::string cit = d_.path("x.cit"), s = d_.path("s.g4"), t = d_.path("s.tif"), pbm = d_.path("s.pbm");
    ASSERT_EQ(tn::writeFromBitMap(cit.c_str(), 19, &size, bits.data(), 0, nullptr), 0);
    // Cuts off the 1536-byte header so that fax2tiff gets the bare Group 4 stream. The -L option
    // tells it that the bits are filled from the low end of each byte.
    ASSERT_EQ(run("tail -c +1537 " + cit + " > " + s + " && fax2tiff -4 -L -X 150 -8 -o " + t + " " + s +
                  " 2>/dev/null && tifftopnm " + t + " 2>/dev/null | pamcut -height 21 > " + pbm),
              0);
    EXPECT_EQ(readPnm(pbm).data, bits);

    // The reference stream of libtiff's tools behind a Tarn header.
    std::string g = d_.path("g.pbm"), gt = d_.path("g.tif"), one = d_.path("one.tif");
    // The 64 rows per strip put the whole picture into strip 0, so that one strip is the complete
    // stream. The lsb2msb fill order matches what the -L option stated above.
    ASSERT_EQ(run("pbmmake -gray 1024 64 > " + g + " && pnmtotiff -g4 " + g + " > " + gt +
                  " 2>/dev/null && tiffcp -c g4 -f lsb2msb -r 64 " + gt + " " + one),
              0);
    TIFF *tif = TIFFOpen(one.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    // Reads the strip still compressed, since the point is to have our own decoder work on
    // libtiff's stream.
    ASSERT_EQ(TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
              static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    EXPECT_EQ(strip.size(), 24959u);
    auto file = header(24, 1024, 64);
    file.insert(file.end(), strip.begin(), strip.end());
    std::string ref = d_.write("ref.cit", file);
    Image b;
    ASSERT_EQ(readBits(ref, b, false), 0);
    EXPECT_EQ(b.plain(), readPnm(g).data);
    // No stream at all is a read error.
    Image e;
    EXPECT_EQ(readBits(d_.write("empty.cit", header(24, 8, 8)), e, false), IMGERR_READ);
}

TEST_F(Tarn, ContinuousToneFilesMatchRawtopgm) {
    if (!have("rawtopgm")) GTEST_SKIP();
    const int32_t w = 23, h = 9;
    const ImageSize size{w, h};
    std::vector<uint8_t> map(w * h);
    // Keeps the indices in 0 to 39, the range covered by the 40 palette entries passed to the
    // writer.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 7 % 40);
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    for (int i = 0; i < 40; ++i) r[i] = static_cast<uint8_t>(6 * i), g[i] = static_cast<uint8_t>(255 - 6 * i), b[i] = 77;
    uint8_t tone[256] = {};
    // Works out the grey of each palette entry in advance. In grey mode the file must contain
    // these levels and not the indices.
    imageDLM_paletteToGreyScale(tone, nullptr, nullptr, r, g, b, 40);
    for (int32_t mode : {COLORMODE_256, COLORMODE_GREY}) {
        SCOPED_TRACE(mode);
        std::string p = d_.path("x.cot"), pgm = d_.path("x.pgm");
        ASSERT_EQ(tn::writeFromMap(p.c_str(), 17, mode, &size, map.data(), 0, r, g, b, 40, nullptr), 0);
        ASSERT_EQ(run("tail -c +1537 " + p + " | rawtopgm 23 9 > " + pgm + " 2>/dev/null"), 0);
        Pnm ref = readPnm(pgm);
        Image m;
        ASSERT_EQ(readMap(p, m, mode == COLORMODE_GREY), 0);
        EXPECT_EQ(m.plain(), ref.data);
        rio::CodecFileInfo info{};
        ASSERT_EQ(tn::info(p.c_str(), 17, &info), 0);
        EXPECT_EQ(info.mode, mode);
        // The pixels that rawtopgm sees behind the header are the bytes as stored: indices in
        // COLORMODE_256, and tone[map[i]] in grey mode.
        for (int32_t i = 0; i < w * h; ++i) {
            if (mode == COLORMODE_256) ASSERT_EQ(ref.data[i], map[i]);
            else ASSERT_EQ(ref.data[i], tone[map[i]]);  // grey levels, not indices
        }
        if (mode == COLORMODE_256) {  // the table always reads back as 256 entries
            // 40 entries were written and 256 come back, with the rest zero, as r[100] shows.
            // Entry 3 of green is 255 - 6 * 3 = 237.
            EXPECT_EQ(m.count, 256);
            EXPECT_EQ(m.g[3], 255 - 18);
            EXPECT_EQ(m.r[100], 0);
        }
    }
    auto rgb = picture(w, h);
    std::string p = d_.path("rgb.cot");
    ASSERT_EQ(tn::writeFromRGB(p.c_str(), 17, COLORMODE_GREY, &size, rgb.data(), 0, nullptr), 0);
    Image m;
    ASSERT_EQ(readMap(p, m, false), 0);
    // Checks pixel 5 of row 0 by hand. Its samples are at 5, 28 and 51 in the planar row, and
    // adding 0.5 before the cast rounds to the nearest level.
    EXPECT_EQ(m.plain()[5], static_cast<uint8_t>(0.30 * rgb[5] + 0.59 * rgb[w + 5] + 0.11 * rgb[2 * w + 5] + 0.5));
    ASSERT_EQ(tn::writeFromRGB(p.c_str(), 17, COLORMODE_256, &size, rgb.data(), 0, nullptr), 0);
    // Continuous tone files take 256-colour and grey modes; these three are refused as bad
    // arguments.
    for (int32_t mode : {COLORMODE_RGB, COLORMODE_16, COLORMODE_MONO})
        EXPECT_EQ(tn::writeFromRGB(p.c_str(), 17, mode, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
    EXPECT_EQ(tn::writeFromRGB(p.c_str(), 17, COLORMODE_GREY, &size, rgb.data(), 0, armStop(3)), IMGERR_STOPPED);
}

TEST_F(Tarn, RgbRowsMatchRawtoppmAndRoundTrip) {
    if (!have("rawtoppm")) GTEST_SKIP();
    const int32_t w = 19, h = 6;
    auto rgb = picture(w, h);
    auto triplets = planarToTriplets(rgb.data(), w, h);
    // Type 28 from 1536 bytes on, and type 27 through our row writer.
    auto f28 = header(28, w, h);
    f28.insert(f28.end(), triplets.begin(), triplets.end());
    std::string p28 = d_.write("x28.rgb", f28), p27 = d_.path("x27.rgb"), ppm = d_.path("x.ppm");
    ASSERT_EQ(run("tail -c +1537 " + p28 + " | rawtoppm 19 6 > " + ppm + " 2>/dev/null"), 0);
    EXPECT_EQ(readPnm(ppm).data, triplets);
    FILE *out = std::fopen(p27.c_str(), "wb");
    // The header has to be written first, and each later call then adds one row taken from its
    // three separate channel pointers.
    ASSERT_EQ(tn::writeRgbHeader(out, w, h), 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *r = rgb.data() + y * 3 * w;
        ASSERT_EQ(tn::writeRgbRow(out, r, r + w, r + 2 * w, w), 0);
    }
    // Closing the file flushes the buffered rows, which must be on disk before it is read back.
    std::fclose(out);
    auto f27 = readFile(p27);
    EXPECT_EQ(rio::le16(f27.data() + 6), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f27.data() + 780), 4), "NULL");
    // With line headers: rows at the chained positions, with trailing fill.
    auto lh = header(28, w, h);
    lh[195] = 1;
    // Each record is 8 bytes of header, 57 of pixels and 5 of fill, 70 in all, and its word count
    // is (70 - 4) / 2 = 33. A reader that stepped by the pixels alone would land inside the fill
    // and lose the next row.
    for (int32_t y = 0; y < h; ++y) {
        append16(lh, 0x5900);
        append16(lh, static_cast<uint16_t>((8 + 3 * w + 5 - 4) / 2));  // 5 bytes of fill
        append16(lh, static_cast<uint16_t>(y));
        append16(lh, 0);
        lh.insert(lh.end(), triplets.begin() + y * 3 * w, triplets.begin() + (y + 1) * 3 * w);
        lh.insert(lh.end(), 5, 0xEE);
    }
    std::string plh = d_.write("lh.rgb", lh);
    for (const std::string &p : {p28, p27, plh}) {
        SCOPED_TRACE(p);
        uint8_t *got = nullptr;
        ImageSize s{};
        ASSERT_EQ(tn::readToRGB(p.c_str(), 23, nullptr, &got, &s, nullptr, nullptr), 0);
        // Takes ownership so that the raster is released at the end of each pass even when the
        // comparison fails.
        rio::HostPtr<uint8_t> own(got);
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), got));
    }
    // One missing byte in the last row must fail the whole read and leave the result null, not
    // return the rows that were complete.
    f28.resize(f28.size() - 1);  // truncated
    uint8_t *got = nullptr;
    ImageSize s{};
    EXPECT_EQ(tn::readToRGB(d_.write("short.rgb", f28).c_str(), 23, nullptr, &got, &s, nullptr, nullptr), IMGERR_READ);
    EXPECT_EQ(got, nullptr);
}

// A count byte with the high bit set is a negative number and repeats the next byte: 0xFD is -3
// and gives three fives, 0xFE is -2. A positive count is followed by that many literal bytes. The
// longest run is 128 (0x80), so 130 nines become 128 and 2.
TEST_F(Tarn, ChannelEncoderUnits) {
    struct Case { std::vector<uint8_t> in, out; } cases[] = {
        {{5, 5, 5, 7}, {0xFD, 5, 1, 7}},  // a lone last byte is a literal of 1
        {{1, 2, 3}, {3, 1, 2, 3}},
        {{1, 2, 2}, {1, 1, 0xFE, 2}},
        {std::vector<uint8_t>(130, 9), {0x80, 9, 0xFE, 9}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out;
        // packChannel() appends to its output, so every case starts with an empty vector.
        tn::packChannel(out, c.in.data(), c.in.size());
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(Tarn, HandBuiltEightBitAndRunLengthFiles) {
    const uint32_t w = 6, h = 3;
    // Data type 29 with a unit that overshoots the row (its surplus dropped).
    auto f29 = header(29, w, h);
    // 0xF9 repeats 4 seven times for a row of six, and one is dropped. Next come the literals 1 2
    // 3, a unit of count 0 that adds nothing, and 0xFA, six eights of which three fit. The last
    // row is five nines and the literal 7.
    for (uint8_t u : {0xF9, 4, 3, 1, 2, 3, 0, 0xFA, 8, 0xFB, 9, 1, 7}) f29.push_back(u);
    Image m;
    ASSERT_EQ(readMap(d_.write("x.t29", f29), m, false), 0);
    EXPECT_EQ(m.plain(), (std::vector<uint8_t>{4, 4, 4, 4, 4, 4, 1, 2, 3, 8, 8, 8, 9, 9, 9, 9, 9, 7}));
    Image cut;
    // Removes the final literal unit, which leaves the third row with five of its six pixels.
    f29.resize(f29.size() - 2);
    EXPECT_EQ(readMap(d_.write("cut.t29", f29), cut, true), IMGERR_READ);
    EXPECT_EQ(cut.p, nullptr);

    // Data type 2 with colour table type 2, and cut short.
    auto f2 = header(2, w, h);
    rio::putLe16(f2.data() + 532, 2);
    rio::putLe32(f2.data() + 536, 2);
    // Each entry has 8 bytes: a 16-bit index, then red, green and blue as 16-bit values whose high
    // byte is the level. The first sets colour 7 to 10, 20, 30 and the second sets colour 200 to
    // 1, 2, 3.
    std::vector<uint8_t> entries = {7, 0, 0, 10, 0, 20, 0, 30, 200, 0, 0, 1, 0, 2, 0, 3};
    std::memcpy(f2.data() + 1024, entries.data(), entries.size());
    for (uint32_t i = 0; i < w * h; ++i) f2.push_back(static_cast<uint8_t>(i));
    Image c2;
    ASSERT_EQ(readMap(d_.write("x.cot", f2), c2, false), 0);
    // The count is the number of entries in the table, although their indices are 7 and 200.
    // Colours that the table does not name stay 0.
    EXPECT_EQ(c2.count, 2);
    EXPECT_EQ(c2.g[7], 20);
    EXPECT_EQ(c2.b[200], 3);
    EXPECT_EQ(c2.r[0], 0);
    f2.pop_back();
    Image c2cut;
    EXPECT_EQ(readMap(d_.write("cut.cot", f2), c2cut, false), IMGERR_READ);

    // Data type 9: runs past the row are clipped; a record with w < 2 is bad.
    auto f9 = header(9, w, h);
    f9[195] = 1;
    for (uint16_t y = 0; y < h; ++y) {
        append16(f9, 0x5900);
        append16(f9, 4);
        append16(f9, y);
        append16(f9, 0);
        // One off pixel, then 60000 on pixels in a row that has just five left. The clipped row is
        // 01111100, or 0x7C. The word count 4 is these two runs plus the line number and the start
        // pixel.
        for (uint16_t r : {1, 60000}) append16(f9, r);
    }
    std::string p9 = d_.write("x.rle", f9);
    for (bool rl : {false, true}) {
        Image b;
        ASSERT_EQ(readBits(p9, b, rl), 0);
        EXPECT_EQ(b.plain(), (std::vector<uint8_t>{0x7C, 0x7C, 0x7C}));
    }
    // Records that start at pixel 0 each begin a row, whatever their line
    // numbers say.
    auto same = f9;
    // A record here is 12 bytes long (8 of header and two runs) with its line number at offset 4,
    // so this gives all three rows the line number 0.
    for (uint32_t y = 0; y < h; ++y) rio::putLe16(same.data() + 1536 + 12 * y + 4, 0);
    Image b0;
    ASSERT_EQ(readBits(d_.write("same.rle", same), b0, false), 0);
    EXPECT_EQ(b0.plain(), (std::vector<uint8_t>{0x7C, 0x7C, 0x7C}));
    // A count of 1 cannot even cover the line number and the start pixel, so the number of runs
    // would be negative.
    rio::putLe16(f9.data() + 1536 + 2, 1);
    Image bad;
    EXPECT_EQ(readMap(d_.write("bad.rle", f9), bad, false), IMGERR_BADHEADER);
    EXPECT_EQ(bad.p, nullptr);
    // Short headers and other data types.
    Image none;
    EXPECT_EQ(readMap(d_.write("short.cot", std::vector<uint8_t>(f2.begin(), f2.begin() + 600)), none, false),
              IMGERR_UNSUPPORTED);
    // A data type without a reader is unsupported, and so, in the next check, is an 8-bit file
    // asked for as a bit map.
    EXPECT_EQ(readMap(d_.write("odd.int", header(31, 2, 2)), none, false), IMGERR_UNSUPPORTED);
    EXPECT_EQ(readBits(d_.write("grey.int", header(2, 2, 2)), none, false), IMGERR_UNSUPPORTED);
}

// Records the library's own writer makes: a run count is refused only when
// no row of the width could need it.
TEST_F(Tarn, RunCountsUpToWhatARowCanNeedAreRead) {
    // Gives every row one record with the same runs, which start at pixel 0.
    auto file = [](uint32_t w, uint32_t h, const std::vector<uint16_t> &runs) {
        auto f = header(9, w, h);
        f[195] = 1;
        for (uint16_t y = 0; y < h; ++y) {
            append16(f, 0x5900);
            append16(f, static_cast<uint16_t>(runs.size() + 2));
            append16(f, y);
            append16(f, 0);
            for (uint16_t r : runs) append16(f, r);
        }
        return f;
    };
    struct Case {
        uint32_t w, h;
        std::vector<uint16_t> runs;
    };
    std::vector<uint16_t> alternating(2000, 1);
    // Shortens the list to 762 runs, the most that one record holds. They cover 762 pixels, and
    // the other 1238 of the row must read as off.
    alternating.resize(762, 1);  // one record of a 2000-pixel alternating row
    // For 2000 pixels, ((P + 7) / 8) x L / 2 + 1 is 751 with 6 rows and 876 with 7, so the 762
    // runs lie above the figure in one case and below it in the other. Both files must be read.
    const Case cases[] = {{13, 1, {5, 3, 5}}, {1, 1, {0, 1}}, {2000, 6, alternating}, {2000, 7, alternating}};
    for (const Case &c : cases) {
        std::string p = d_.write("runs.rle", file(c.w, c.h, c.runs));
        std::vector<uint8_t> row(c.w, 0);
        uint32_t x = 0;
        // Runs alternate from off to on, so the low bit of the run's index is the pixel value. The
        // second condition clips runs at the row's end.
        for (size_t i = 0; i < c.runs.size(); ++i)
            for (uint16_t k = 0; k < c.runs[i] && x < c.w; ++k, ++x) row[x] = i & 1;
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < c.h; ++y) want.insert(want.end(), row.begin(), row.end());
        Image m;
        ASSERT_EQ(readMap(p, m, false), 0) << c.w << "x" << c.h;
        EXPECT_EQ(m.plain(), want);
        for (bool rl : {false, true}) {
            Image b;
            ASSERT_EQ(readBits(p, b, rl), 0) << c.w << "x" << c.h << " rl " << rl;
            EXPECT_EQ(bitsToBytes(b.plain(), c.w, c.h), want);
        }
    }
    // More runs than any row of 13 pixels needs.
    Image too;
    // The runs are all 0 long, so the record is refused for their number alone and not for the
    // pixels they cover.
    EXPECT_EQ(readBits(d_.write("many.rle", file(13, 1, std::vector<uint16_t>(IMAGE_RLE_MAXRUNS(13) + 1, 0))),
                       too, false),
              IMGERR_BADHEADER);
}

// A tiled file: P x L pixels in T x T tiles of `type`; tile data from
// `tile(tx, ty, cw, ch)`, an empty result meaning "no data".
std::vector<uint8_t> tiled(uint32_t P, uint32_t L, uint32_t T, uint16_t type,
                           const std::function<std::vector<uint8_t>(uint32_t, uint32_t, uint32_t, uint32_t)> &tile,
                           uint32_t dirWordsExtra = 0) {
    auto f = header(65, P, L);
    // Rounds up so that partial tiles count: 13 x 11 pixels in tiles of 5 make 3 across and 3
    // down.
    const uint32_t across = (P + T - 1) / T, down = (L + T - 1) / T, n = across * down;
    std::vector<uint8_t> dir(128 + 12 * n, 0);
    // The count is in 16-bit words and leaves out the first 8 bytes. Nine tiles make a directory
    // of 128 + 108 = 236 bytes and a count of 114.
    rio::putLe32(dir.data() + 4, (128 + 12 * n - 8) / 2 + dirWordsExtra);
    rio::putLe16(dir.data() + 18, type);
    rio::putLe32(dir.data() + 120, T);
    std::vector<uint8_t> data;
    for (uint32_t ty = 0; ty < down; ++ty)
        for (uint32_t tx = 0; tx < across; ++tx) {
            // Tiles at the right and bottom edges are passed at their clipped size. At 13 x 11
            // with tiles of 5, the last column is 3 wide and the last row of tiles 1 high.
            auto t = tile(tx, ty, std::min(T, P - tx * T), std::min(T, L - ty * T));
            // Entries are 12 bytes each and run row by row: the offset of the data first, its
            // length at byte 8.
            uint8_t *e = dir.data() + 128 + 12 * (ty * across + tx);
            if (!t.empty()) {
                // Offsets count from the start of the directory, not of the file. A tile without
                // data keeps offset and length 0, which marks it as absent.
                rio::putLe32(e, static_cast<uint32_t>(dir.size() + data.size()));
                rio::putLe32(e + 8, static_cast<uint32_t>(t.size()));
            }
            data.insert(data.end(), t.begin(), t.end());
        }
    f.insert(f.end(), dir.begin(), dir.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

TEST_F(Tarn, TiledFilesOfEveryTileType) {
    const uint32_t P = 13, L = 11, T = 5;  // clipped last column and row; T not a multiple of 8
    // Column and row sit in separate halves of the byte (x is at most 12 and y at most 10), so
    // each pixel has its own value and a tile put in the wrong place or turned over shows up.
    auto value = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 16 + y); };
    // The middle tile, pixels 5 to 9 both ways, has no data and must read as zeros.
    auto skip = [](uint32_t tx, uint32_t ty) { return tx == 1 && ty == 1; };
    // Raw 8-bit tiles.
    auto f2 = tiled(P, L, T, 2, [&](uint32_t tx, uint32_t ty, uint32_t cw, uint32_t ch) {
        std::vector<uint8_t> t;
        if (skip(tx, ty)) return t;
        for (uint32_t y = 0; y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x) t.push_back(value(tx * T + x, ty * T + y));
        return t;
    });
    Image m;
    ASSERT_EQ(readMap(d_.write("t2.int", f2), m, true), 0);
    auto px = m.plain();
    for (uint32_t y = 0; y < L; ++y)
        for (uint32_t x = 0; x < P; ++x)
            ASSERT_EQ(px[y * P + x], skip(x / T, y / T) ? 0 : value(x, y)) << x << "," << y;
    EXPECT_EQ(m.r[9], 9);  // grey ramp

    // Group 4 tiles merge at their bit offsets.
    auto bits = drawing(P, L, 5);
    auto bit = [&](uint32_t x, uint32_t y) { return (bits[y * 2 + x / 8] >> (7 - x % 8)) & 1; };
    auto f24 = tiled(P, L, T, 24, [&](uint32_t tx, uint32_t ty, uint32_t cw, uint32_t ch) {
        std::vector<uint8_t> t;
        if (skip(tx, ty)) return t;
        // One byte per row is enough because a tile is at most 5 pixels wide. Each tile starts
        // again at bit 7, so the reader has to shift it into place.
        std::vector<uint8_t> rows(ch, 0);
        for (uint32_t y = 0; y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x)
                if (bit(tx * T + x, ty * T + y)) rows[y] |= static_cast<uint8_t>(0x80 >> x);
        rio::g4::Encoder enc;
        enc.begin(static_cast<int32_t>(cw), static_cast<int32_t>(ch));
        // Rows go in from top to bottom between begin() and finish(), and the result is copied out
        // because the encoder ends with this call.
        for (uint32_t y = 0; y < ch; ++y) enc.encodeRow(&rows[y]);
        enc.finish();
        return std::vector<uint8_t>(enc.data(), enc.data() + enc.size());
    });
    std::string p24 = d_.write("t24.tg4", f24);
    rio::CodecFileInfo info{};
    ASSERT_EQ(tn::info(p24.c_str(), 20, &info), 0);
    EXPECT_EQ(info.mode, COLORMODE_MONO);
    for (bool rl : {false, true}) {
        Image b;
        ASSERT_EQ(readBits(p24, b, rl), 0);
        auto got = b.plain();
        for (uint32_t y = 0; y < L; ++y)
            for (uint32_t x = 0; x < P; ++x)
                ASSERT_EQ((got[y * 2 + x / 8] >> (7 - x % 8)) & 1, skip(x / T, y / T) ? 0 : bit(x, y)) << x << "," << y;
    }
    Image bm;
    ASSERT_EQ(readMap(p24, bm, false), 0);
    EXPECT_EQ(bm.count, 2);

    // RGB tiles, raw and pack-byte.
    for (uint16_t type : {28, 27}) {
        // The channels of a pixel differ by k, so swapped channels cannot pass. Type 28 stores
        // triplets, while type 27 packs the reds, greens and blues of each tile row one after the
        // other.
        auto f = tiled(P, L, T, type, [&](uint32_t tx, uint32_t ty, uint32_t cw, uint32_t ch) {
            std::vector<uint8_t> t;
            for (uint32_t y = 0; y < ch; ++y) {
                std::vector<uint8_t> c[3];
                for (uint32_t x = 0; x < cw; ++x)
                    for (int k = 0; k < 3; ++k) c[k].push_back(static_cast<uint8_t>(value(tx * T + x, ty * T + y) + k));
                if (type == 28) {
                    for (uint32_t x = 0; x < cw; ++x)
                        for (int k = 0; k < 3; ++k) t.push_back(c[k][x]);
                } else {
                    for (int k = 0; k < 3; ++k) tn::packChannel(t, c[k].data(), cw);
                }
            }
            return t;
        });
        std::string p = d_.write("rgb.int", f);
        uint8_t *got = nullptr;
        ImageSize s{};
        ASSERT_EQ(tn::readToRGB(p.c_str(), 23, nullptr, &got, &s, nullptr, nullptr), 0);
        rio::HostPtr<uint8_t> own(got);
        // Looks at the blue plane, which starts 2 * P into each planar row and holds the pixel's
        // value plus 2.
        for (uint32_t y = 0; y < L; ++y)
            for (uint32_t x = 0; x < P; ++x)
                ASSERT_EQ(got[y * 3 * P + 2 * P + x], static_cast<uint8_t>(value(x, y) + 2));
        Image none;
        EXPECT_EQ(readMap(p, none, false), IMGERR_UNSUPPORTED);
    }
    uint8_t *got = nullptr;
    ImageSize s{};
    EXPECT_EQ(tn::readToRGB(p24.c_str(), 23, nullptr, &got, &s, nullptr, nullptr), IMGERR_BADARG);
}

TEST_F(Tarn, TileDirectoriesAreChecked) {
    auto raw = [](uint32_t, uint32_t, uint32_t cw, uint32_t ch) { return std::vector<uint8_t>(cw * ch, 1); };
    // 10 x 10 pixels in tiles of 4 give nine tiles and a directory of 236 bytes. The damage below
    // is done to copies of this file.
    auto good = tiled(10, 10, 4, 2, raw);
    Image ok;
    ASSERT_EQ(readMap(d_.write("ok.int", good), ok, false), 0);
    struct Case { const char *name; std::function<void(std::vector<uint8_t> &)> damage; int32_t status; } cases[] = {
        {"tile size 0", [](auto &f) { rio::putLe32(f.data() + 1536 + 120, 0); }, IMGERR_BADHEADER},
        {"entries past the directory", [](auto &f) { rio::putLe32(f.data() + 1536 + 4, 60); }, IMGERR_BADHEADER},
        {"data past the file", [](auto &f) { rio::putLe32(f.data() + 1536 + 128 + 8, 100000); }, IMGERR_BADHEADER},
        {"short tile", [](auto &f) { rio::putLe32(f.data() + 1536 + 128 + 8, 3); }, IMGERR_READ},
        {"short directory", [](auto &f) { f.resize(1536 + 100); }, IMGERR_READ},
    };
    // A word count of 60 describes 60 * 2 + 8 = 128 bytes, which leaves no room for entries. A
    // length of 3 for the first tile lies inside the file but falls short of its 16 pixels, so it
    // is a read error, not a bad header.
    for (const Case &c : cases) {
        auto f = good;
        c.damage(f);
        Image m;
        EXPECT_EQ(readMap(d_.write("bad.int", f), m, false), c.status) << c.name;
        EXPECT_EQ(m.p, nullptr);
    }
}

// A sparse 4 GiB file whose directory names 324 million empty tiles: under
// a memory limit every table and raster it asks for fails cleanly, with the
// out-of-memory status, and nothing near the directory's size is touched.
TEST_F(Tarn, SparseTiledFileUnderAMemoryLimitIsOutOfMemory) {
    const uint32_t side = 18000, tiles = side * side;
    auto f = header(65, side, side);
    std::vector<uint8_t> dir(128, 0);
    // The directory claims 3,888,000,128 bytes, just under the 4 GiB the file is stretched to, so
    // the size of the file gives no ground to refuse it.
    rio::putLe32(dir.data() + 4, (128 + 12 * uint64_t(tiles) - 8) / 2);
    rio::putLe16(dir.data() + 18, 2);
    rio::putLe32(dir.data() + 120, 1);
    f.insert(f.end(), dir.begin(), dir.end());
    const std::string path = d_.write("sparse.int", f);
    // Stretching the file adds a hole that reads as zeros, so every directory entry has offset and
    // length 0 without taking space on disk.
    ASSERT_EQ(truncate(path.c_str(), off_t(4) << 30), 0);
    struct rusage before {}, after{};
    getrusage(RUSAGE_SELF, &before);
    qhMem_limitBytes(int64_t(64) << 20);
    uint8_t *map = nullptr, r[256], g[256], b[256];
    ImageSize size{};
    int32_t count = 0;
    const int32_t st = imageDLM_readFileToMap(&map, &size, r, g, b, &count, path.c_str(), IMAGETYPE_TARNANY, nullptr);
    // The limit is lifted before the checks so that neither they nor later tests run under it.
    qhMem_limitBytes(0);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(st, IMGERR_NOMEMORY);
    EXPECT_EQ(map, nullptr);
    // ru_maxrss is the peak of the process, so the difference shows any new high point reached
    // during the read. 512 MiB is far below the directory's 3.9 GB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024);  // kilobytes
}

TEST_F(Tarn, StopsFreeResultsAndGroup4WritersKeepWhatWasEncoded) {
    const int32_t w = 40, h = 20;
    const ImageSize size{w, h};
    auto bits = drawing(w, h, 3);
    std::string rle = d_.path("s.rle"), cit = d_.path("s.cit");
    ASSERT_EQ(tn::writeFromBitMap(rle.c_str(), 13, &size, bits.data(), 0, nullptr), 0);
    EXPECT_EQ(tn::writeFromBitMap(cit.c_str(), 19, &size, bits.data(), 0, armStop(10)), IMGERR_STOPPED);
    auto f = readFile(cit);
    EXPECT_GT(f.size(), 1536u);  // header and the rows encoded before the stop
    Image part;
    // The header still promises 20 rows but the stream ends early, and the reader must refuse the
    // file instead of returning the rows it has.
    EXPECT_EQ(readBits(cit, part, false), IMGERR_BADHEADER);
    for (const std::string &p : {rle}) {
        Image m, b;
        EXPECT_EQ(readMap(p, m, true, armStop(5)), IMGERR_STOPPED);
        EXPECT_EQ(readBits(p, b, true, armStop(5)), IMGERR_STOPPED);
        EXPECT_EQ(m.p, nullptr);
    }
    // Replaces the stopped file with a complete one, which the allocation runs below read.
    ASSERT_EQ(tn::writeFromBitMap(cit.c_str(), 19, &size, bits.data(), 0, nullptr), 0);
    qhtest::forEachAllocationFailure([&] {
        Image m, b;
        const int32_t s1 = readMap(rle, m, true);
        const bool failed1 = qhtest::allocationFailed();
        // Once the first read has hit the failure, the second is not run. Its status is preset so
        // that the condition below holds, and b stays null.
        const int32_t s2 = failed1 ? IMGERR_NOMEMORY : readBits(cit, b, true);
        const bool failed2 = !failed1 && qhtest::allocationFailed();
        return (failed1 ? s1 == IMGERR_NOMEMORY && !m.p : s1 == 0) &&
               (failed2 || failed1 ? s2 == IMGERR_NOMEMORY && !b.p : s2 == 0);
    });
    qhtest::forEachAllocationFailure([&] {
        int32_t s = tn::writeFromBitMap(cit.c_str(), 19, &size, bits.data(), 0, nullptr);
        // The writer must report IMGERR_NOMEMORY exactly when an allocation was made to fail, and
        // succeed otherwise.
        return qhtest::allocationFailed() ? s == IMGERR_NOMEMORY : s == 0;
    });
}

TEST_F(Tarn, WritersReportFullDisks) {
    const int32_t w = 300, h = 200;
    const ImageSize size{w, h};
    auto bits = checkerboard(w, h);
    std::vector<uint8_t> map(w * h, 3);
    uint8_t pal[256] = {};
    std::string p = d_.path("full.tarn");
    // The header takes 1536 of the 4096 bytes allowed, so both writers run out of room in the
    // pixel data and not in the header.
    for (int32_t type : {13, 19})
        EXPECT_EQ(underFileSizeLimit(4096, [&] { return tn::writeFromBitMap(p.c_str(), type, &size, bits.data(), 0, nullptr); }),
                  IMGERR_WRITE) << type;
    EXPECT_EQ(underFileSizeLimit(4096, [&] {
                  return tn::writeFromMap(p.c_str(), 17, COLORMODE_256, &size, map.data(), 0, pal, pal, pal, 4, nullptr);
              }),
              IMGERR_WRITE);
}

TEST_F(Tarn, AttachmentUpdateThenExtract) {
    // P - 1 = 100 and L - 1 = 50, so the extent of 500 by 250 is 5 units per pixel in both
    // directions.
    const uint32_t P = 101, L = 51;
    const double origin[3] = {10, 20, 3}, extent[2] = {500, 250};
    for (uint8_t o = 0; o < 9; ++o) {
        SCOPED_TRACE(static_cast<int>(o));
        auto f = header(2, P, L, 510);
        f[194] = o;
        // The filler behind the 1024-byte header lets the test see whether the update writes
        // beyond it.
        f.resize(1500, 0x33);
        std::string p = d_.write("a.cot", f);
        ASSERT_EQ(imageDLM_updateTarnAttach(origin, extent, p.c_str()), 0);
        auto after = readFile(p);
        EXPECT_TRUE(std::equal(after.begin() + 1024, after.end(), f.begin() + 1024));  // rest untouched
        double og[3], ex[2];
        int32_t orient = -1;
        ASSERT_EQ(imageDLM_extractTarnAttach(og, ex, &orient, p.c_str()), 0);
        // Codes 0 to 7 come back as stored and 8 reads as 4, which is why 4 and 8 share the origin
        // check below.
        EXPECT_EQ(orient, o > 7 ? 4 : o);
        // The update divides by P - 1 and L - 1, the extraction multiplies
        // by them: the extent comes back as written.
        EXPECT_NEAR(ex[0], extent[0], 1e-9);
        EXPECT_NEAR(ex[1], extent[1], 1e-9);
        EXPECT_EQ(og[2], 3);
        if (o == 2 || o == 6) {
            EXPECT_EQ(og[0], 10);
            EXPECT_EQ(og[1], 20);
        }
        if (o == 4 || o == 8) {  // origin lower by one pixel height
            EXPECT_NEAR(og[0], 10, 1e-9);
            // One pixel height is 250 / 50 = 5, so the expected origin is 20 - 5 = 15.
            EXPECT_NEAR(og[1], 20 - extent[1] / (L - 1), 1e-9);
        }
    }
    // One-pixel rasters give finite matrices.
    auto one = header(2, 1, 1, 510);
    std::string p1 = d_.write("one.cot", one);
    ASSERT_EQ(imageDLM_updateTarnAttach(origin, extent, p1.c_str()), 0);
    double og[3], ex[2];
    ASSERT_EQ(imageDLM_extractTarnAttach(og, ex, nullptr, p1.c_str()), 0);
    EXPECT_TRUE(std::isfinite(og[1]) && std::isfinite(ex[0]));
    // Each output may be null when the caller does not want it.
    EXPECT_EQ(imageDLM_extractTarnAttach(nullptr, nullptr, nullptr, p1.c_str()), 0);

    // Not Tarn: the corner code turns into its horizontal code; update leaves the file.
    std::string other = d_.write("x.tif", std::string(2000, 'I'));
    struct { int32_t in, out; } conv[] = {{1, 5}, {2, 6}, {3, 7}, {0, 4}, {9, 4}};
    for (auto c : conv) {
        int32_t o = c.in;
        // The code is replaced in place even though the call reports IMGERR_NOTTARN: 1, 2 and 3
        // gain 4, and both 0 and 9 become 4.
        EXPECT_EQ(imageDLM_extractTarnAttach(nullptr, nullptr, &o, other.c_str()), IMGERR_NOTTARN);
        EXPECT_EQ(o, c.out);
    }
    EXPECT_EQ(imageDLM_updateTarnAttach(origin, extent, other.c_str()), IMGERR_BADHEADER);
    auto shortHeader = header(2, 4, 4, 510);
    // The header announces 1024 bytes but only 700 exist, so the update has to refuse the file and
    // leave it byte for byte as it was.
    shortHeader.resize(700);
    std::string ps = d_.write("short.cot", shortHeader);
    EXPECT_EQ(imageDLM_updateTarnAttach(origin, extent, ps.c_str()), IMGERR_BADHEADER);
    EXPECT_EQ(readFile(ps), shortHeader);
    EXPECT_EQ(imageDLM_extractTarnAttach(og, ex, nullptr, d_.path("none").c_str()), IMGERR_OPEN);
    // The host reaches both through the module's exports.
    EXPECT_EQ(kelImage_extractTarnAttach(og, ex, nullptr, p1.c_str()), 0);
    EXPECT_EQ(kelImage_updateTarnAttach(origin, extent, other.c_str()), IMGERR_BADHEADER);
}

}  // namespace

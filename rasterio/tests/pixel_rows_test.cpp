// Row encodings: pack-byte rows, run-length bit map rows, packed pixel fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "pixel/rows.h"
#include "pixel_fixtures.h"
#include "qhtest.h"

namespace {

using pxtest::Bytes;
using Runs = std::vector<uint16_t>;

// Checks the row encodings by exact bytes for small cases, by round trips over random rows, and
// against Pillow and netpbm for the packed pixel and bit map layouts. pack() and encodeRow() call
// the encoders with buffers of the largest permitted size and trim the result to the reported
// length. The decoders are tried with full, short and over-long input, mostly in buffers prefilled
// with a pattern so that bytes left unwritten show up.
class PixelRows : public qhtest::HostTest {};

Bytes pack(const Bytes &in) {
    // Twice the input length is the most the encoding may take, reached when a lone byte needs a
    // count byte of its own; the two extra bytes keep the buffer non-empty for empty input.
    Bytes out(2 * in.size() + 2);
    int32_t len = -1;
    EXPECT_EQ(imageDLM_packByteBuffer(out.data(), &len, in.data(), int32_t(in.size())), 0);
    out.resize(size_t(len));
    return out;
}

// The encoder reports its length in bytes and a run takes two, hence the division. The bits must
// cover the whole last byte, because its spare bits are encoded too.
Runs encodeRow(const Bytes &bits, int32_t width) {
    Runs runs(IMAGE_RLE_MAXRUNS(width));
    int32_t len = -1;
    EXPECT_EQ(imageDLM_runLengthEncodeBitMapRow(runs.data(), &len, bits.data(), width), 0);
    runs.resize(size_t(len) / 2);
    return runs;
}

TEST_F(PixelRows, PackByteUnitsAreTheDocumentedOnes) {
    // The count byte is signed: c > 0 announces c literal bytes, c < 0 repeats the next byte -c
    // times. 200 equal bytes exceed the limit of 128 and split into -128 and -72. In 1, 2, 2, 3
    // the pair ends the literal, and the single byte left at the end is written as a repeat of
    // one, 0xFF.
    struct Case {
        Bytes in, out;
    } cases[] = {
        {Bytes(200, 7), {0x80, 7, uint8_t(-72), 7}},
        {{1, 2, 3}, {3, 1, 2, 3}},
        {{9}, {0xFF, 9}},
        {{1, 2, 2, 3}, {1, 1, 0xFE, 2, 0xFF, 3}},
        {Bytes(129, 5), {0x80, 5, 0xFF, 5}},
        {{4, 4, 5}, {0xFE, 4, 0xFF, 5}},
    };
    for (const Case &c : cases) EXPECT_EQ(pack(c.in), c.out);

    // A full literal of 127 followed by an equal pair: no empty unit between.
    Bytes in(127);
    // Odd places hold 10 and even ones 20 or more, so no neighbours are equal and the bytes form
    // one literal of 127, the largest positive count. The expected size is 1 + 127 for it and 2
    // for the pair of 99.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i % 2 ? 10 : 20 + i);
    in.push_back(99);
    in.push_back(99);
    Bytes out = pack(in);
    ASSERT_EQ(out.size(), 128u + 2u);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[128], 0xFE);
    EXPECT_EQ(out[129], 99);
}

TEST_F(PixelRows, PackByteRoundTripsWithinTwiceTheLength) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 400; ++trial) {
        size_t n = 1 + rng() % 600;
        // Every third trial draws from one or two values, which gives long runs; the others use up
        // to 256 values, which gives mostly literals.
        int alphabet = 1 + int(rng() % (trial % 3 == 0 ? 2 : 256));
        Bytes in(n);
        for (auto &v : in) v = uint8_t(rng() % alphabet);
        Bytes enc = pack(in);
        ASSERT_LE(enc.size(), 2 * n);
        Bytes dec(n, 0xAA);
        ASSERT_EQ(imageDLM_unpackByteBuffer(dec.data(), enc.data(), int32_t(n)), 0);
        ASSERT_EQ(dec, in) << "trial " << trial;
        for (size_t i = 0; i < enc.size();) {  // no c = 0 unit is ever written
            int8_t c = int8_t(enc[i]);
            ASSERT_NE(c, 0);
            // A literal takes its count byte and c data bytes, a repeat always two bytes, so this
            // step lands on the next count byte.
            i += c > 0 ? size_t(c) + 1 : 2;
        }
    }
}

TEST_F(PixelRows, PackByteDecodingIsBoundedByOutputAndInput) {
    // A unit that overshoots is clipped at the width (exact-size heap
    // buffers, so an overrun shows under the address checker).
    auto out = std::make_unique<uint8_t[]>(3);
    // This decoder is not told the input length, only the number of pixels wanted. The unit asks
    // for 128 bytes and must stop after 3.
    const uint8_t repeat[] = {0x80, 1};
    EXPECT_EQ(imageDLM_unpackByteBuffer(out.get(), repeat, 3), 0);
    EXPECT_EQ(out[2], 1);
    const uint8_t literal[] = {5, 1, 2, 3, 4, 5};
    EXPECT_EQ(imageDLM_unpackByteBuffer(out.get(), literal, 3), 0);
    EXPECT_EQ(out[2], 3);

    struct Case {
        Bytes in;
        size_t count;
        int32_t status;
        Bytes out;
        size_t consumed;
    } cases[] = {
        {{0x80, 1}, 3, 0, {1, 1, 1}, 2},
        {{0, 0, 0}, 2, IMGERR_READ, {0, 0}, 3},           // zero units run out of input
        {{5, 1, 2}, 4, IMGERR_READ, {1, 2, 0, 0}, 3},     // literal cut short
        {{0xFE}, 2, IMGERR_READ, {0, 0}, 1},              // repeat without its byte
        {{0, 2, 7, 8, 0xFF, 9}, 3, 0, {7, 8, 9}, 6},
        {{}, 1, IMGERR_READ, {0}, 0},
    };
    // unpackBytes knows both limits. Input that ends early gives IMGERR_READ, and the 0xAA filler
    // must then have turned to 0 in the part that was not decoded. The consumed count includes
    // skipped zero units and a count byte whose data is missing.
    for (const Case &c : cases) {
        // The extra byte keeps the allocation non-empty for the empty case, and memcpy is skipped
        // there because data() of an empty vector may be null.
        auto in = std::make_unique<uint8_t[]>(c.in.size() + 1);
        if (!c.in.empty()) std::memcpy(in.get(), c.in.data(), c.in.size());
        Bytes o(c.count, 0xAA);
        size_t used = 99;
        EXPECT_EQ(rio::px::unpackBytes(o.data(), c.count, in.get(), c.in.size(), &used), c.status);
        EXPECT_EQ(o, c.out);
        EXPECT_EQ(used, c.consumed);
    }
    // The literal gives 2 pixels and 0x81 repeats 3 for 127 more, so 129 pixels end after 5 bytes.
    // For 200 pixels the next unit promises 9 literals with one byte left, and the length is
    // reported as 0.
    const uint8_t row[] = {2, 1, 2, 0x81, 3, 9, 9};
    EXPECT_EQ(rio::px::packedLength(row, sizeof row, 129), 5u);
    EXPECT_EQ(rio::px::packedLength(row, sizeof row, 200), 0u);
}

TEST_F(PixelRows, RunLengthRowsOfTheWorkedExamples) {
    // Ten set pixels and six clear spare bits: runs 0, 10, 6.
    EXPECT_EQ(encodeRow({0xFF, 0xC0}, 10), (Runs{0, 10, 6}));
    // Runs alternate between clear and set and begin with clear, so a row whose first bit is set
    // starts with a run of 0. For 0xA0 at width 3 the bits 1, 0, 1 and five spare ones give 0, 1,
    // 1, 1, 5.
    EXPECT_EQ(encodeRow({0x00, 0x00}, 16), (Runs{16}));
    EXPECT_EQ(encodeRow({0x0F}, 8), (Runs{4, 4}));
    EXPECT_EQ(encodeRow({0xA0}, 3), (Runs{0, 1, 1, 1, 5}));

    // The decoder stops at the width: the spare run is not needed.
    Runs runs{0, 10, 6};
    Bytes bits(2, 0x55);
    imageDLM_runLengthDecodeBitMapRow(bits.data(), runs.data(), 10);
    EXPECT_EQ(bits, (Bytes{0xFF, 0xC0}));
}

TEST_F(PixelRows, RunLengthDecodingOfShortOrHostileRowsStaysInBounds) {
    // Rows whose runs never cover the width, over-long runs, and zero runs:
    // each row buffer holds exactly as many runs as the decoder may read.
    const int32_t w = 20;
    const size_t cap = rio::px::maxRuns(w);
    struct Case {
        Runs runs;
        Bytes expect;
    } cases[] = {
        {Runs(cap, 0), {0, 0, 0}},                   // all zero runs
        {{3, 60000}, {0x1F, 0xFF, 0xF0}},            // a run far past the width
        {{0, 5, 0, 5}, {0xFF, 0xC0, 0x00}},          // zero runs only switch
        {{2, 2}, {0x30, 0, 0}},                      // short: the rest stays clear
    };
    // The runs are padded with zeros to cap and copied to an exact heap block, so a read past the
    // permitted number of runs leaves the allocation. In the second case 3 clear bits and a run
    // cut to 17 give 0x1F, 0xFF, 0xF0, with the four spare bits clear.
    for (Case &c : cases) {
        Runs buf(cap, 0);
        std::copy(c.runs.begin(), c.runs.begin() + std::min(c.runs.size(), cap), buf.begin());
        auto heap = std::make_unique<uint16_t[]>(cap);
        std::memcpy(heap.get(), buf.data(), 2 * cap);
        auto out = std::make_unique<uint8_t[]>(3);
        imageDLM_runLengthDecodeBitMapRow(out.get(), heap.get(), w);
        EXPECT_EQ(Bytes(out.get(), out.get() + 3), c.expect);
    }
    // Bounded decoding stops at the runs it is given.
    Runs two{1, 30};
    Bytes o(3);
    EXPECT_EQ(rio::px::decodeRuns(o.data(), two.data(), 2, w), 2u);
    EXPECT_EQ(o, (Bytes{0x7F, 0xFF, 0xF0}));

    // Rows from files are normalised: cut at the width, padded to it.
    Runs norm(rio::px::maxRuns(w));
    // The runs come either as 16-bit values or, as here, as little-endian bytes: 0x60, 0xEA is
    // 0xEA60, or 60000. It is cut to 17 so that the sum is exactly the width of 20.
    const uint8_t le[] = {3, 0, 0x60, 0xEA};  // 3, 60000
    size_t n = rio::px::normaliseRuns(norm.data(), nullptr, le, 2, w);
    EXPECT_EQ(Runs(norm.begin(), norm.begin() + n), (Runs{3, 17}));
    Runs shortRow{2, 2};
    n = rio::px::normaliseRuns(norm.data(), shortRow.data(), nullptr, 2, w);
    EXPECT_EQ(Runs(norm.begin(), norm.begin() + n), (Runs{2, 2, 16}));
    // Padding is always clear pixels: a row that ends in a clear run has that run lengthened, here
    // 5 to 20, while one that ends in a set run gets a new run, as with 0, 5, 15 below.
    Runs oneRun{5};
    n = rio::px::normaliseRuns(norm.data(), oneRun.data(), nullptr, 1, w);
    EXPECT_EQ(Runs(norm.begin(), norm.begin() + n), (Runs{20}));
    Runs setEnd{0, 5};
    n = rio::px::normaliseRuns(norm.data(), setEnd.data(), nullptr, 2, w);
    EXPECT_EQ(Runs(norm.begin(), norm.begin() + n), (Runs{0, 5, 15}));
    // The empty clear run between 4 and 3 joins them to 7 set pixels. The last run of 1 is clear
    // and takes up the missing 12, giving 13.
    Runs zeros{0, 0, 0, 4, 0, 3, 1};  // zero runs merge away
    n = rio::px::normaliseRuns(norm.data(), zeros.data(), nullptr, zeros.size(), w);
    EXPECT_EQ(Runs(norm.begin(), norm.begin() + n), (Runs{0, 7, 13}));
}

TEST_F(PixelRows, RunsLongerThanSixteenBitsAreSplit) {
    const int32_t w = 140000;
    Bytes bits((w + 7) / 8, 0);
    for (int32_t x = 100; x < 100 + 70000; ++x) bits[x / 8] |= uint8_t(0x80 >> (x % 8));
    Runs runs = encodeRow(bits, w);
    // A run holds at most 65535, and a longer one continues after a zero run of the opposite
    // colour. The 70000 set pixels become 65535, 0, 4465 and the 69900 clear ones after them
    // 65535, 0, 4365.
    EXPECT_EQ(runs, (Runs{100, 65535, 0, 70000 - 65535, 65535, 0, 140000 - 70100 - 65535}));
    EXPECT_LE(runs.size(), IMAGE_RLE_MAXRUNS(w));
    Bytes back(bits.size(), 0xFF);
    imageDLM_runLengthDecodeBitMapRow(back.data(), runs.data(), w);
    EXPECT_EQ(back, bits);
}

// bit map -> runs -> byte map -> pack-byte -> byte map -> bit map, every
// width from 1 to 70, random rows with spare bits of the last byte set too.
TEST_F(PixelRows, RowFormatsRoundTripForEveryWidth) {
    std::mt19937 rng(11);
    for (int32_t w = 1; w <= 70; ++w) {
        for (int trial = 0; trial < 6; ++trial) {
            size_t nb = (size_t(w) + 7) / 8;
            Bytes bits(nb);
            for (auto &b : bits) b = uint8_t(trial == 0 ? 0 : trial == 1 ? 0xFF : rng());
            Bytes clean = bits;
            // The decoder clears the spare bits, so the expected row needs the same. At width 13
            // the shift is 3 and the mask 0xF8 keeps the upper five bits; at multiples of 8 there
            // is nothing to mask.
            if (w % 8) clean[nb - 1] &= uint8_t(0xFF << (8 - w % 8));
            Runs runs = encodeRow(bits, w);
            uint32_t sum = 0;
            for (uint16_t r : runs) sum += r;
            // The encoder counts the spare bits as well, so the sum is a multiple of 8: 16 for
            // width 13, not 13.
            ASSERT_EQ(sum, nb * 8) << "runs cover every bit of the row's bytes";
            Bytes decoded(nb, 0xAA);
            imageDLM_runLengthDecodeBitMapRow(decoded.data(), runs.data(), w);
            ASSERT_EQ(decoded, clean) << "width " << w;

            Bytes map(w);
            ASSERT_EQ(imageDLM_unpackBuffer(map.data(), clean.data(), 1, w), 0);
            Bytes pb = pack(map);
            Bytes map2(w);
            ASSERT_EQ(imageDLM_unpackByteBuffer(map2.data(), pb.data(), w), 0);
            ASSERT_EQ(map2, map);
            Bytes bits2(nb, 0xAA);
            ASSERT_EQ(imageDLM_packBuffer(bits2.data(), map2.data(), 1, w), 0);
            ASSERT_EQ(bits2, clean);
        }
    }
}

TEST_F(PixelRows, PackedFieldsMatchPillowsRawModes) {
    if (!riotest::have("/usr/bin/python3") ||
        riotest::run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-pil not installed";
    riotest::TempDir d;
    for (int bits : {1, 2, 4}) {
        // 37 pixels need 5, 10 and 19 bytes at 1, 2 and 4 bits.
        const int count = 37;  // leaves a partly used last byte
        Bytes packed = pxtest::randomBytes(rio::px::packedBytes(bits, count), 100 + bits);
        std::string in = d.write("packed" + std::to_string(bits), packed);
        std::string out = d.path("unpacked" + std::to_string(bits));
        std::string mode = "P;" + std::to_string(bits);
        std::string py = "from PIL import Image; d=open('" + in + "','rb').read(); "
                         "im=Image.frombytes('P',(" + std::to_string(count) + ",1),d,'raw','" +
                         mode + "'); open('" + out + "','wb').write(im.tobytes())";
        ASSERT_EQ(riotest::run("/usr/bin/python3 -c \"" + py + "\""), 0);
        FILE *f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        Bytes ref(count);
        ASSERT_EQ(std::fread(ref.data(), 1, count, f), size_t(count));
        std::fclose(f);

        Bytes ours(count);
        ASSERT_EQ(imageDLM_unpackBuffer(ours.data(), packed.data(), bits, count), 0);
        EXPECT_EQ(ours, ref) << bits << " bits";
        Bytes repacked(packed.size());
        ASSERT_EQ(imageDLM_packBuffer(repacked.data(), ours.data(), bits, count), 0);
        Bytes expect = packed;
        // Repacking writes the spare bits as 0 while the random input may have them set, so they
        // are masked off before the comparison. They number 3, 6 and 4 for the three depths.
        int spare = int(expect.size() * 8 - size_t(count) * bits);
        expect.back() &= uint8_t(0xFF << spare);
        EXPECT_EQ(repacked, expect) << bits << " bits";
    }
}

TEST_F(PixelRows, PackedFieldsMaskValuesAndRejectOtherWidths) {
    const uint8_t in[] = {0x3, 0xA, 0x1F, 0x2};
    uint8_t out[2] = {0x55, 0x55};
    ASSERT_EQ(imageDLM_packBuffer(out, in, 4, 4), 0);
    EXPECT_EQ(out[0], 0x3A);
    EXPECT_EQ(out[1], 0xF2);  // 0x1F is masked to its low four bits
    ASSERT_EQ(imageDLM_packBuffer(out, in, 2, 4), 0);
    EXPECT_EQ(out[0], 0xEE);  // 3, 2, 3, 2
    // For an unsupported width both directions return IMGERR_BADARG before writing, which the
    // filler 7 shows.
    for (int bits : {0, 3, 5, 16, -1}) {
        uint8_t o[4] = {7, 7, 7, 7};
        EXPECT_EQ(imageDLM_packBuffer(o, in, bits, 4), IMGERR_BADARG);
        EXPECT_EQ(imageDLM_unpackBuffer(o, in, bits, 4), IMGERR_BADARG);
        EXPECT_EQ(o[0], 7);
    }
}

// IMAGEFMT_BITMAP rows are the PBM P4 raster: netpbm reads ours and we
// read netpbm's.
TEST_F(PixelRows, BitMapRowsAreThePbmRaster) {
    if (!riotest::have("pamdepth") || !riotest::have("pgmtopbm")) GTEST_SKIP() << "netpbm missing";
    riotest::TempDir d;
    const int w = 13, h = 5;
    Bytes bits = pxtest::randomBytes(size_t((w + 7) / 8) * h, 5);
    // A row of 13 pixels takes two bytes, and the low three bits of the second are spare. They are
    // cleared in the random data so that the final comparison with netpbm's file can be byte for
    // byte.
    for (int y = 0; y < h; ++y) bits[y * 2 + 1] &= 0xF8;
    std::string pbm = d.path("a.pbm"), pgm = d.path("a.pgm");
    pxtest::writePnm(pbm, '4', w, h, bits);
    ASSERT_EQ(riotest::run("pamdepth 255 " + pbm + " 2>/dev/null | pamtopnm > " + pgm), 0);
    Bytes grey = pxtest::readPnm(pgm);
    ASSERT_EQ(grey.size(), size_t(w * h));
    for (int y = 0; y < h; ++y) {
        Bytes px(w);
        imageDLM_unpackBuffer(px.data(), bits.data() + y * 2, 1, w);
        // In a PBM a set bit is black, so a 1 in our row has to appear as grey 0 and a 0 as 255.
        for (int x = 0; x < w; ++x) EXPECT_EQ(grey[y * w + x], px[x] ? 0 : 255);
    }
    std::string back = d.path("b.pbm");
    // With -threshold each pixel is decided on its own instead of being dithered, so pure black
    // and white return to exactly the bits they came from.
    ASSERT_EQ(riotest::run("pgmtopbm -threshold " + pgm + " > " + back + " 2>/dev/null"), 0);
    EXPECT_EQ(pxtest::readPnm(back), bits);
}

}  // namespace

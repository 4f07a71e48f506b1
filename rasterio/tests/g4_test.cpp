// The group 4 coder against libtiff's tools: our streams decode with
// fax2tiff to the same bits, and theirs with ours.
#include <gtest/gtest.h>

#include <tiffio.h>

#include "codec_fixtures.h"
#include "codecs/g4.h"
#include "common/raster.h"
#include "qhtest.h"

using namespace riotest;
using rio::g4::Kind;

namespace {

class G4 : public qhtest::HostTest {};

// Drives one Encoder in its required order: begin, encodeRow for each row from the top, then
// finish. The stream is copied out because enc is gone on return.
std::vector<uint8_t> encode(const std::vector<uint8_t> &bits, int32_t w, int32_t h) {
    rio::g4::Encoder enc;
    EXPECT_EQ(enc.begin(w, h), 0);
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    for (int32_t y = 0; y < h; ++y) EXPECT_EQ(enc.encodeRow(bits.data() + y * stride), 0);
    EXPECT_EQ(enc.finish(), 0);
    return std::vector<uint8_t>(enc.data(), enc.data() + enc.size());
}

// A caller that passes status takes over the check of the result, as the short-stream test does;
// without it a nonzero result fails the test here.
std::vector<uint8_t> decodeBits(const std::vector<uint8_t> &s, int32_t w, int32_t h, bool lsb,
                                bool minIsBlack, int32_t *status = nullptr) {
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    // The fill is 0xAA rather than zero, so a byte the decoder leaves unwritten shows up even
    // where the picture is blank.
    std::vector<uint8_t> out(stride * h, 0xAA);
    int32_t r = rio::g4::decodeMemory(out.data(), stride, s.data(), s.size(), w, h, lsb, minIsBlack,
                                      Kind::BitMap, nullptr);
    if (status) *status = r;
    else EXPECT_EQ(r, 0);
    return out;
}

// The raw strip of a one-strip TIFF written by libtiff's tools.
std::vector<uint8_t> rawStrip(const std::string &path) {
    std::vector<uint8_t> d;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return d;
    uint64_t *counts = nullptr;
    // counts points into memory owned by the TIFF handle, so it is used before TIFFClose and not
    // freed. A file with several strips gives an empty vector, as a failed open or read does.
    if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && TIFFNumberOfStrips(t) == 1) {
        d.resize(counts[0]);
        if (TIFFReadRawStrip(t, 0, d.data(), static_cast<tmsize_t>(d.size())) < 0) d.clear();
    }
    TIFFClose(t);
    return d;
}

// The comparison covers whole bytes, pad bits included: width 9 has a stride of 2, which leaves 7
// pad bits in each row.
TEST_F(G4, RoundTripsEveryWidthAndShape) {
    struct Case { int32_t w, h; bool checker; } cases[] = {
        {1, 1, false}, {7, 5, true}, {8, 3, false}, {9, 9, true}, {333, 40, false}, {1024, 64, true}};
    for (const Case &c : cases) {
        auto bits = c.checker ? checkerboard(c.w, c.h) : drawing(c.w, c.h, c.w);
        auto stream = encode(bits, c.w, c.h);
        EXPECT_EQ(decodeBits(stream, c.w, c.h, true, false), bits) << c.w << "x" << c.h;
    }
}

TEST_F(G4, StreamLargerThanTwiceTheBitMapGrows) {
    // The bit map takes 128 * 64 = 8192 bytes, so the stream has to pass 16384.
    auto bits = checkerboard(1024, 64);
    auto stream = encode(bits, 1024, 64);
    EXPECT_GT(stream.size(), 2 * bits.size());
    EXPECT_EQ(decodeBits(stream, 1024, 64, true, false), bits);
}

TEST_F(G4, OurStreamDecodesWithFax2tiff) {
    if (!have("fax2tiff") || !have("tifftopnm")) GTEST_SKIP() << "libtiff-tools or netpbm missing";
    TempDir d;
    const int32_t w = 203, h = 37;
    auto bits = drawing(w, h, 7);
    auto stream = encode(bits, w, h);
    std::string g4 = d.write("s.g4", stream), tif = d.path("s.tif"), pbm = d.path("s.pbm");
    // -4 and -L tell fax2tiff that the input is group 4 with the low bit first, and -X gives the
    // width. The stream carries no height, so pamcut trims the result to the 37 rows that went in.
    ASSERT_EQ(run("fax2tiff -4 -L -X " + std::to_string(w) + " -8 -o " + tif + " " + g4 +
                  " 2>/dev/null && tifftopnm " + tif + " 2>/dev/null | pamcut -height " +
                  std::to_string(h) + " > " + pbm),
              0);
    Pnm p = readPnm(pbm);
    ASSERT_EQ(p.kind, '4');
    EXPECT_EQ(p.data, bits);  // PBM 1 = black = a T.6 black run = our set bit
}

TEST_F(G4, ToolStreamsDecodeWithOursInBothBitOrders) {
    if (!have("pnmtotiff") || !have("tiffcp") || !have("pbmmake"))
        GTEST_SKIP() << "libtiff-tools or netpbm missing";
    TempDir d;
    std::string pbm = d.path("g.pbm"), g = d.path("g.tif"), lsb = d.path("lsb.tif"),
                msb = d.path("msb.tif");
    // -r 64 puts the whole picture in one strip, which rawStrip requires.
    ASSERT_EQ(run("pbmmake -gray 1024 64 > " + pbm + " && pnmtotiff -g4 " + pbm + " > " + g +
                  " 2>/dev/null && tiffcp -c g4 -f lsb2msb -r 64 " + g + " " + lsb +
                  " && tiffcp -c g4 -f msb2lsb -r 64 " + g + " " + msb),
              0);
    Pnm ref = readPnm(pbm);
    ASSERT_EQ(ref.kind, '4');
    auto lsbStream = rawStrip(lsb), msbStream = rawStrip(msb);
    ASSERT_FALSE(lsbStream.empty());
    EXPECT_EQ(lsbStream.size(), 24959u);
    EXPECT_EQ(decodeBits(lsbStream, 1024, 64, true, false), ref.data);
    // Min-is-black decoding: a 1 bit is white, so rows are the inverse of the PBM.
    auto inverse = ref.data;
    // 1024 is a multiple of 8, so there are no pad bits to spare and whole bytes can be inverted.
    for (auto &b : inverse) b = static_cast<uint8_t>(~b);
    EXPECT_EQ(decodeBits(msbStream, 1024, 64, false, true), inverse);
    // Our encoder drives the same codec: the stream is byte for byte theirs.
    EXPECT_EQ(encode(ref.data, 1024, 64), lsbStream);
}

TEST_F(G4, MinIsBlackClearsPadBits) {
    const int32_t w = 10, h = 3;
    std::vector<uint8_t> bits(2 * h, 0);  // all white
    auto out = decodeBits(encode(bits, w, h), w, h, true, true);
    // White is 1 here, so 10 pixels give 0xFF and then two set bits with six clear pad bits, 0xC0.
    // Pad bits left from the 0xAA fill would make it 0xEA.
    for (int32_t y = 0; y < h; ++y) {
        EXPECT_EQ(out[2 * y], 0xFF);
        EXPECT_EQ(out[2 * y + 1], 0xC0);
    }
}

TEST_F(G4, ShortStreamKeepsEarlierRows) {
    const int32_t w = 64, h = 40;
    auto bits = drawing(w, h, 3);
    auto stream = encode(bits, w, h);
    // A row is coded against the row above it, so ten rows coded alone begin with the same bits as
    // the first ten of forty. The end-of-block code is 24 bits, hence the 3 bytes taken off; what
    // is left holds the ten rows and at most a few bits of what follows.
    auto head = encode(std::vector<uint8_t>(bits.begin(), bits.begin() + 8 * 10), w, 10);
    // The first ten rows' stream, without its end-of-block code, asked for 40.
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(head.size() - 3));
    int32_t status = 0;
    auto out = decodeBits(cut, w, h, true, false, &status);
    EXPECT_EQ(status, IMGERR_BADHEADER);
    EXPECT_TRUE(std::equal(bits.begin(), bits.begin() + 8 * 8, out.begin()));

    // Run-length rows: the array comes back whole, unreached rows blank.
    uint8_t **rows = nullptr;
    // The call fails but still hands over its rows, so the test has to free them.
    EXPECT_EQ(rio::g4::decodeMemory(&rows, 0, cut.data(), cut.size(), w, h, true, false,
                                    Kind::RunLength, nullptr),
              IMGERR_BADHEADER);
    ASSERT_NE(rows, nullptr);
    for (int32_t y = 0; y < h; ++y) ASSERT_NE(rows[y], nullptr);
    auto *last = reinterpret_cast<uint16_t *>(rows[h - 1]);
    EXPECT_EQ(last[0], w);  // one clear run over the whole row
    rio::freeRaster(rows, h, IMAGEFMT_RLEBITMAP);
}

TEST_F(G4, ByteMapRunLengthAndStop) {
    const int32_t w = 19, h = 6;
    auto bits = drawing(w, h, 9);
    auto stream = encode(bits, w, h);
    std::vector<uint8_t> map(w * h);
    ASSERT_EQ(rio::g4::decodeMemory(map.data(), w, stream.data(), stream.size(), w, h, true, false,
                                    Kind::ByteMap, nullptr),
              0);
    // Bits are packed high bit first at a stride of 3: pixel 10 of a row is in byte 1, shifted
    // down by 5.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            EXPECT_EQ(map[y * w + x], (bits[y * 3 + x / 8] >> (7 - x % 8)) & 1);

    std::vector<uint8_t> out(3 * h);
    ImageStopFunc stop = armStop(2);
    EXPECT_EQ(rio::g4::decodeMemory(out.data(), 3, stream.data(), stream.size(), w, h, true, false,
                                    Kind::BitMap, stop),
              IMGERR_STOPPED);
    // Two calls pass and the third stops; a higher count would mean the decoder went on after
    // being told to stop.
    EXPECT_EQ(gStopCalls, 3);
}

TEST_F(G4, FileDecodeReadsItsRangeAndReportsShortReads) {
    TempDir d;
    const int32_t w = 40, h = 12;
    auto bits = drawing(w, h, 5);
    auto stream = encode(bits, w, h);
    std::vector<uint8_t> file(100, 0x55);
    file.insert(file.end(), stream.begin(), stream.end());
    std::string p = d.write("f.bin", file);
    FILE *f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> out(5 * h);
    EXPECT_EQ(rio::g4::decode(out.data(), 5, f, 100, stream.size(), w, h, true, false, Kind::BitMap,
                              nullptr),
              0);
    EXPECT_EQ(out, bits);
    // The same open file is used again, so the call has to find offset 100 for itself. Asking for
    // one byte more than the file holds is a read error even though the stream is complete.
    EXPECT_EQ(rio::g4::decode(out.data(), 5, f, 100, stream.size() + 1, w, h, true, false,
                              Kind::BitMap, nullptr),
              IMGERR_READ);
    std::fclose(f);
}

TEST_F(G4, AllocationFailuresAreReported) {
    const int32_t w = 50, h = 8;
    auto bits = drawing(w, h, 2);
    auto stream = encode(bits, w, h);
    qhtest::forEachAllocationFailure([&] {
        uint8_t **rows = nullptr;
        int32_t s = rio::g4::decodeMemory(&rows, 0, stream.data(), stream.size(), w, h, true, false,
                                          Kind::RunLength, nullptr);
        if (s == 0) rio::freeRaster(rows, h, IMAGEFMT_RLEBITMAP);
        // With a failed allocation no rows may be handed over, unlike the short stream above,
        // which returns them along with its error.
        return qhtest::allocationFailed() ? s == IMGERR_NOMEMORY && rows == nullptr : s == 0;
    });
    qhtest::forEachAllocationFailure([&] {
        rio::g4::Encoder enc;
        int32_t s = enc.begin(w, h);
        // The loop and finish both stop at the first error, so s keeps the status of the call that
        // failed. 50 pixels take 7 bytes a row.
        for (int32_t y = 0; s == 0 && y < h; ++y) s = enc.encodeRow(bits.data() + y * 7);
        if (s == 0) s = enc.finish();
        if (qhtest::allocationFailed()) return s == IMGERR_NOMEMORY;
        return s == 0 && std::vector<uint8_t>(enc.data(), enc.data() + enc.size()) == stream;
    });
}

}  // namespace

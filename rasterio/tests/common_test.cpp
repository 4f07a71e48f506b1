/*
 * Checks the byte order helpers, byte sources over memory and over a FILE, size arithmetic that
 * can overflow, and the Tarn header parser. Each test builds its own input, so none depends on
 * another having run. The header test is itself built on the byte helpers and ByteSource, so when
 * several tests fail the Bytes ones are the place to start.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "codecs/tarn_header.h"
#include "common/bytes.h"
#include "common/checked.h"
#include "fixtures.h"

namespace {

TEST(Bytes, EndianHelpersRoundTrip) {
    uint8_t b[8];
    rio::putLe16(b, 0x1234);
    EXPECT_EQ(b[0], 0x34);
    EXPECT_EQ(rio::le16(b), 0x1234);
    rio::putBe32(b, 0xA1B2C3D4);
    EXPECT_EQ(b[0], 0xA1);
    EXPECT_EQ(rio::be32(b), 0xA1B2C3D4u);
    rio::putLe32(b, 0xA1B2C3D4);
    EXPECT_EQ(rio::le32(b), 0xA1B2C3D4u);
    rio::putLeF64(b, -2.5);
    EXPECT_EQ(rio::leF64(b), -2.5);
}

TEST(Bytes, SourceRecordsShortReadsAndReadsPastItsPrefix) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    rio::ByteSource m(data, sizeof data);
    EXPECT_EQ(m.get16le(), 0x0201);
    EXPECT_EQ(m.get16be(), 0x0304);
    EXPECT_FALSE(m.shortRead());
    EXPECT_EQ(m.get32le(), 0u);  // only one byte left
    EXPECT_TRUE(m.shortRead());

    riotest::TempDir d;
    std::vector<uint8_t> big(10000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    std::string p = d.write("big", big);
    FILE *f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    rio::ByteSource s(f, 100);  // prefix smaller than the file
    uint8_t out[300];
    // Bytes 50 to 349 straddle the end of the 100-byte prefix, so one request has to join prefix
    // bytes with bytes read from the file.
    ASSERT_TRUE(s.readExact(50, out, 300));
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(out[i], big[50 + i]);
    // The file ends at 10000, so a read at 9990 yields 10 of the 300 bytes asked for.
    EXPECT_EQ(s.readAt(9990, out, 300), 10u);
    std::fclose(f);
}

TEST(Checked, SizeProductsOverflowToFailure) {
    size_t n;
    EXPECT_TRUE(rio::pixelBytes(1000, 1000, 3, &n));
    EXPECT_EQ(n, 3000000u);
    EXPECT_FALSE(rio::pixelBytes(0, 5, 1, &n));
    EXPECT_FALSE(rio::pixelBytes(5, -1, 1, &n));
    EXPECT_FALSE(rio::mulSize(SIZE_MAX / 2, 3, &n));
    // Nine pixels need two bytes; run-length rows vary in length, so their row size is 0.
    EXPECT_EQ(rio::rowBytes(9, IMAGEFMT_BITMAP), 2u);
    EXPECT_EQ(rio::rowBytes(9, IMAGEFMT_RLEBITMAP), 0u);
}

TEST(TarnHeader, FieldsAreReadLittleEndian) {
    auto b = riotest::tarnHeader(65, 24, 640, 480);
    b[194] = 6;
    rio::putLeF64(b.data() + 56 + 8 * 3, 12.5);
    rio::ByteSource s(b.data(), b.size());
    rio::tarn::Header h;
    ASSERT_EQ(rio::tarn::readHeader(s, h), 0);
    EXPECT_EQ(h.dataType, 65);
    EXPECT_EQ(h.width, 640u);
    EXPECT_EQ(h.height, 480u);
    EXPECT_EQ(h.orientation, 6);
    EXPECT_EQ(h.dataStart, 1024u);
    EXPECT_EQ(h.tileDataType, 24);
    EXPECT_EQ(h.tileSize, 256u);
    EXPECT_EQ(h.matrix[3], 12.5);

    b.resize(1100);  // tile directory cut short
    rio::ByteSource cut(b.data(), b.size());
    EXPECT_EQ(rio::tarn::readHeader(cut, h), IMGERR_READ);
    // The directory is still cut short here, so the signature has to be judged before it.
    b[0] = 0;
    rio::ByteSource notTarn(b.data(), b.size());
    EXPECT_EQ(rio::tarn::readHeader(notTarn, h), IMGERR_NOTTARN);
}

}  // namespace

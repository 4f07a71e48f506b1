// Row files: every reader and writer against netpbm, libtiff's tools,
// ImageMagick, Pillow and Ghostscript; resampled rows against
// imageDLM_resize; the front door's row-file types.
#include <gtest/gtest.h>

#include <tiffio.h>

#include "codec_fixtures.h"
#include "codecs/targa.h"
#include "qhtest.h"
#include "quillhost/image.h"

using namespace riotest;

namespace {

// Gives each test a temporary directory of its own, so the short file names used below cannot meet
// between tests.
class RowFile : public qhtest::HostTest {
protected:
    TempDir d_;
};

// Closes a row file when the scope ends, including when a failed ASSERT returns from the test
// early. It holds the sole right to close the handle, so a copy of it would close the file twice.
struct Closer {
    ImageRowFile *h;
    ~Closer() {
        if (h) imageDLM_closeFile(h);
    }
};

// Writes a row-planar picture through the row writer, rows in the order the
// type takes them.
int32_t writeRows(const std::string &path, int32_t type, const std::vector<uint8_t> &rgb, ImageSize data,
                  const ImageSize *file = nullptr) {
    int32_t st = -1;
    // data is the size of the rows that will be put, file the size to be stored; a null file
    // stores them at their own size.
    ImageRowFile *h = imageDLM_createFile(&st, path.c_str(), file, &data, type);
    if (!h) return st;
    // Targa and BMP take the bottom row first. The choice goes by type number, so a file created
    // with type -1 gets its rows from the top even if its name ends in .bmp.
    const bool bottomFirst = type == IMAGETYPE_TARGA || type == IMAGETYPE_BMP;
    const size_t w = data.x;
    for (int32_t i = 0; i < data.y; ++i) {
        const int32_t y = bottomFirst ? data.y - 1 - i : i;
        // A planar row is 3 * w bytes, with red at 0, green at w and blue at 2 * w.
        const uint8_t *r = rgb.data() + 3 * w * y;
        if ((st = imageDLM_putRow(h, r, r + w, r + 2 * w)) != 0) break;
    }
    // The file is closed even after a failed row, so the handle is not lost. The first error is
    // the one reported, and the status of closing counts only when the rows went well.
    const int32_t c = imageDLM_closeFile(h);
    return st ? st : c;
}

// Every row of an open file in stored order, row-planar.
std::vector<uint8_t> readRows(const std::string &path, ImageSize *size, const ImageSize *wanted = nullptr,
                              int32_t *orientation = nullptr, int32_t *last = nullptr) {
    int32_t st = -1;
    // A null wanted size reads the rows as stored; otherwise the library resamples them while
    // reading.
    ImageRowFile *h = imageDLM_openFile(&st, wanted, path.c_str());
    if (!h) {
        if (last) *last = st;
        return {};
    }
    imageDLM_getImageSize(size, h);
    // The buffer starts as zeros, and it is returned even when reading stops early, so rows that
    // were not reached stay zero.
    std::vector<uint8_t> out(static_cast<size_t>(size->x) * size->y * 3);
    const size_t w = size->x;
    for (int32_t y = 0; y < size->y; ++y) {
        uint8_t *r = out.data() + 3 * w * y;
        if ((st = imageDLM_getRow(h, r, r + w, r + 2 * w)) != 0) break;
    }
    // One more row is asked for after the last, and it must answer IMAGEROW_END. A last of 0
    // therefore means that the file gave exactly size.y rows and then ended.
    if (st == 0) st = imageDLM_getRow(h, out.data(), nullptr, nullptr) == IMAGEROW_END ? 0 : -1;
    if (last) *last = st;
    if (orientation) {
        int32_t corner = 0;
        // The row reader delivers rows in stored order, so the corner they start from has to be
        // asked for separately, here as a Targa file.
        imageDLM_readFileInfo(nullptr, nullptr, &corner, path.c_str(), IMAGETYPE_TARGA);
        *orientation = corner;
    }
    imageDLM_closeFile(h);
    return out;
}

// Reverses the order of the rows. A planar row holds its three channels next to each other, so
// moving 3 * w bytes keeps them together.
std::vector<uint8_t> flipRows(const std::vector<uint8_t> &rgb, int32_t w, int32_t h) {
    std::vector<uint8_t> o(rgb.size());
    const size_t rb = 3 * static_cast<size_t>(w);
    for (int32_t y = 0; y < h; ++y) std::memcpy(o.data() + rb * y, rgb.data() + rb * (h - 1 - y), rb);
    return o;
}

// The yardstick for the resampling tests: the same change of size done on the whole picture in
// memory. The library's buffer is copied and then freed.
std::vector<uint8_t> resized(const std::vector<uint8_t> &rgb, ImageSize from, ImageSize to) {
    uint8_t *out = nullptr;
    EXPECT_EQ(imageDLM_resize(&out, &to, rgb.data(), &from, nullptr), 0);
    std::vector<uint8_t> v(out, out + 3 * static_cast<size_t>(to.x) * to.y);
    dlmSystem_kelFree(out);
    return v;
}

Pnm toPnm(const std::vector<uint8_t> &rgb, int32_t w, int32_t h) {
    return Pnm{'6', w, h, planarToTriplets(rgb.data(), w, h)};
}

// Reads a peer's output as a PPM through a shell command writing out.ppm.
std::vector<uint8_t> peer(TempDir &d, const std::string &cmd, int32_t w, int32_t h) {
    std::string out = d.path("peer.ppm");
    // In a pipeline the redirection and the exit status belong to the last command. A failed
    // command gives an empty result, which no real picture equals.
    if (run(cmd + " > " + out + " 2>/dev/null") != 0) return {};
    Pnm p = readPnm(out);
    // Another size or another kind of PNM is treated as a failure too, because the planar
    // conversion below relies on w, h and three channels.
    if (p.kind != '6' || p.width != w || p.height != h) return {};
    return tripletsToPlanar(p.data.data(), w, h);
}

TEST_F(RowFile, ResampledReadsAndWritesEqualResize) {
    const ImageSize stored{37, 23};
    // 37 and 23 are odd primes, so the wanted sizes below give mostly uneven ratios.
    auto pic = picture(stored.x, stored.y);
    std::string p = d_.path("pic.rgb");
    ASSERT_EQ(writeRows(p, IMAGETYPE_TARNRGB, pic, stored), 0);
    // Covers the unchanged size, both sides smaller, both larger, a single pixel, one side growing
    // while the other shrinks, and one side changed alone.
    const ImageSize wants[] = {{37, 23}, {18, 11}, {74, 50}, {1, 1}, {100, 5}, {5, 100}, {37, 46}, {12, 23}};
    for (const ImageSize &want : wants) {
        ImageSize got{};
        int32_t last = -1;
        auto rows = readRows(p, &got, &want, nullptr, &last);
        ASSERT_EQ(last, 0) << want.x << "x" << want.y;
        EXPECT_EQ(rows, resized(pic, stored, want)) << want.x << "x" << want.y;
        // The writer resamples the same way.
        std::string q = d_.path("resampled.rgb");
        // Here stored describes the rows handed over and want the size of the file, so the
        // resampling happens on the way in.
        ASSERT_EQ(writeRows(q, IMAGETYPE_TARNRGB, pic, stored, &want), 0);
        ImageSize back{};
        EXPECT_EQ(readRows(q, &back), resized(pic, stored, want)) << want.x << "x" << want.y;
    }
    // Whole ratios (2:1 both ways takes its own path).
    const ImageSize even{40, 24};
    auto evenPic = picture(even.x, even.y);
    std::string e = d_.path("even.rgb");
    ASSERT_EQ(writeRows(e, IMAGETYPE_TARNRGB, evenPic, even), 0);
    // 20 by 12 halves both sides, 10 by 6 quarters them, and the last two halve one side and leave
    // the other as it is.
    for (const ImageSize &want : {ImageSize{20, 12}, ImageSize{10, 6}, ImageSize{20, 24}, ImageSize{40, 12}}) {
        ImageSize got{};
        EXPECT_EQ(readRows(e, &got, &want), resized(evenPic, even, want)) << want.x << "x" << want.y;
    }
    // A one-row source is enlarged from its single row.
    auto line = picture(9, 1);
    std::string one = d_.path("one.rgb");
    ASSERT_EQ(writeRows(one, IMAGETYPE_TARNRGB, line, {9, 1}), 0);
    // With a single source row there is no second row to blend with, yet four have to come out.
    ImageSize tall{20, 4}, got{};
    EXPECT_EQ(readRows(one, &got, &tall), resized(line, {9, 1}, tall));
}

TEST_F(RowFile, PastTheEndDamageAndBadSizes) {
    auto pic = picture(16, 8);
    std::string p = d_.path("x.tga");
    ASSERT_EQ(writeRows(p, IMAGETYPE_TARGA, pic, {16, 8}), 0);
    // Runs once on the stored rows and once through the resampler, since both have to recognise
    // the end of the file.
    for (bool resample : {false, true}) {
        ImageSize want{7, 3};
        int32_t st = -1;
        ImageRowFile *h = imageDLM_openFile(&st, resample ? &want : nullptr, p.c_str());
        ASSERT_NE(h, nullptr);
        Closer c{h};
        ImageSize s{};
        imageDLM_getImageSize(&s, h);
        std::vector<uint8_t> row(3 * s.x);
        // A null plane leaves that channel out; the row still counts as read.
        for (int32_t y = 0; y < s.y; ++y) ASSERT_EQ(imageDLM_getRow(h, row.data(), nullptr, row.data() + 2 * s.x), 0);
        EXPECT_EQ(imageDLM_getRow(h, row.data(), row.data(), row.data()), IMAGEROW_END);
        // Asked twice because the end has to last: a further call must not start over or turn into
        // an error.
        EXPECT_EQ(imageDLM_getRow(h, row.data(), row.data(), row.data()), IMAGEROW_END);
    }
    // Truncated files: the rows that are missing are zero and say so.
    auto whole = readFile(p);
    for (const char *name : {"cut.tga", "cut.rgb"}) {
        // Character 4 of the name is the first letter of its extension and decides which whole
        // file is cut short.
        std::string src = name[4] == 't' ? p : d_.path("whole.rgb");
        if (name[4] == 'r') ASSERT_EQ(writeRows(src, IMAGETYPE_TARNRGB, pic, {16, 8}), 0);
        auto bytes = readFile(src);
        // Taking 40 bytes off the end leaves the header intact, so the file still opens and the
        // damage shows up in the rows.
        bytes.resize(bytes.size() - 40);
        std::string q = d_.write(name, bytes);
        ImageSize s{};
        int32_t last = 0;
        auto rows = readRows(q, &s, nullptr, nullptr, &last);
        EXPECT_EQ(last, IMGERR_READ) << name;
        // The resampling reader has to pass the same error on, although it reads stored rows that
        // its caller does not see.
        ImageSize half{8, 4};
        readRows(q, &s, &half, nullptr, &last);
        EXPECT_EQ(last, IMGERR_READ) << name;
    }
    int32_t st = 0;
    // 70000 is more than the 65535 that fit in the 16-bit width field of a Targa header.
    ImageSize zero{0, 5}, good{4, 4}, wide{70000, 2}, pictWide{4096, 2};
    EXPECT_EQ(imageDLM_openFile(&st, &zero, p.c_str()), nullptr);
    EXPECT_EQ(st, IMGERR_BADARG);
    EXPECT_EQ(imageDLM_createFile(&st, d_.path("z.tif").c_str(), nullptr, &zero, 0), nullptr);
    EXPECT_EQ(st, IMGERR_BADARG);
    // The rows handed over are a harmless 4 by 4, so it is the size of the file, not of the data,
    // that gets refused here and in the PICT case below.
    EXPECT_EQ(imageDLM_createFile(&st, d_.path("z.tga").c_str(), &wide, &good, 2), nullptr);
    EXPECT_EQ(st, IMGERR_BADARG);
    EXPECT_EQ(imageDLM_createFile(&st, d_.path("z.pct").c_str(), &pictWide, &good, 4), nullptr);
    EXPECT_EQ(st, IMGERR_BADARG);
    EXPECT_EQ(imageDLM_createFile(&st, d_.path("z.xyz").c_str(), nullptr, &good, 5), nullptr);
    EXPECT_EQ(st, 3);
    EXPECT_EQ(imageDLM_openFile(&st, nullptr, d_.path("missing.tga").c_str()), nullptr);
    EXPECT_EQ(st, 1);
    // A header of zero width is not a Targa file; with nothing else it is
    // the TIFF reader's "cannot open".
    std::vector<uint8_t> bad(18 + 12, 0);
    // Image type 2, 24 bits and a height of 1 make a plausible header; the width in bytes 12 and
    // 13 stays zero and is the one thing wrong with it.
    bad[2] = 2;
    bad[16] = 24;
    bad[14] = 1;
    EXPECT_EQ(imageDLM_openFile(&st, nullptr, d_.write("w0.tga", bad).c_str()), nullptr);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(qhLog_count(), 0) << "the TIFF reader is not asked about files that are not TIFF";
}

TEST_F(RowFile, ClosingEarlyCompletesTheFileAndTwoTargaFilesReadAtOnce) {
    auto pic = picture(40, 6);
    ImageSize s{40, 6};
    std::string p = d_.path("short.tga");
    int32_t st = 0;
    ImageRowFile *h = imageDLM_createFile(&st, p.c_str(), nullptr, &s, 2);
    ASSERT_NE(h, nullptr);
    // Puts two of the six rows, the bottom one first, and then closes the file.
    for (int32_t i = 0; i < 2; ++i) {
        const uint8_t *r = pic.data() + 3 * 40 * (5 - i);
        ASSERT_EQ(imageDLM_putRow(h, r, r + 40, r + 80), 0);
    }
    EXPECT_EQ(imageDLM_closeFile(h), 0);
    ImageSize got{};
    auto rows = readRows(p, &got);
    ASSERT_EQ(rows.size(), pic.size());
    // Stored order: the bottom rows first.
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 120, pic.begin() + 5 * 120));
    // A row is 3 * 40 = 120 bytes. The second stored row is row 4 of the picture, counted from the
    // top.
    EXPECT_TRUE(std::equal(rows.begin() + 120, rows.begin() + 240, pic.begin() + 4 * 120));
    // The four rows that were not put must be present and zero, so the file keeps the height its
    // header promises.
    EXPECT_TRUE(std::all_of(rows.begin() + 2 * 120, rows.end(), [](uint8_t v) { return v == 0; }));

    // Packets that cross rows, read in two files at once.
    std::vector<uint8_t> flat(3 * 50 * 4, 90);
    std::string a = d_.path("a.tga"), b = d_.path("b.tga");
    // Written for its 18-byte header, which is reused below in front of hand-made packets.
    ASSERT_EQ(writeRows(a, 2, flat, {50, 4}), 0);
    std::vector<uint8_t> f = readFile(a);
    // One 128-pixel run covering rows 0-2 and one 72-pixel run.
    std::vector<uint8_t> crossing(f.begin(), f.begin() + 18);
    // The top bit of a packet byte marks a run and the other seven hold its length less one: 0xFF
    // is 128 pixels and 0xC7 is 72. Together they make the 200 pixels of four rows of 50.
    for (uint8_t v : {0xFF, 90, 90, 90, 0xC7, 90, 90, 90}) crossing.push_back(v);
    a = d_.write("cross-a.tga", crossing);
    // Starts past the header so that a header byte equal to 90 would be left alone. The two packet
    // bytes differ from 90 and keep their values.
    for (size_t i = 19; i < crossing.size(); ++i)
        if (crossing[i] == 90) crossing[i] = 7;
    b = d_.write("cross-b.tga", crossing);
    ImageRowFile *ha = imageDLM_openFile(&st, nullptr, a.c_str());
    ImageRowFile *hb = imageDLM_openFile(&st, nullptr, b.c_str());
    ASSERT_TRUE(ha && hb);
    std::vector<uint8_t> ra(150), rb(150);
    // The two files are read in turn. Row 2 takes the last 28 pixels of the first run and 22 of
    // the second, so what is left of a run has to be remembered per file; a shared remainder would
    // put 90 among the sevens.
    for (int32_t y = 0; y < 4; ++y) {
        ASSERT_EQ(imageDLM_getRow(ha, ra.data(), ra.data() + 50, ra.data() + 100), 0);
        ASSERT_EQ(imageDLM_getRow(hb, rb.data(), rb.data() + 50, rb.data() + 100), 0);
        EXPECT_TRUE(std::all_of(ra.begin(), ra.end(), [](uint8_t v) { return v == 90; })) << y;
        EXPECT_TRUE(std::all_of(rb.begin(), rb.end(), [](uint8_t v) { return v == 7; })) << y;
    }
    imageDLM_closeFile(ha);
    imageDLM_closeFile(hb);
}

TEST_F(RowFile, TargaEncoderPackets) {
    struct Case {
        std::vector<uint8_t> pixels;  // grey values: R = G = B
        std::vector<uint8_t> packets;  // headers and first bytes of each pixel
    };
    // A packet byte is the number of pixels less one, with 0x80 added for a run. 1, 2, 3, 3
    // becomes a raw packet of two (1, then 1 and 2) followed by a run of two (0x81, then 3), so a
    // raw packet has to stop where a run begins.
    const Case cases[] = {
        {{5}, {0, 5}},
        {{5, 5}, {0x81, 5}},
        {{1, 2, 3, 3}, {1, 1, 2, 0x81, 3}},
        {{1, 2, 3}, {2, 1, 2, 3}},
        {{4, 4, 4, 9}, {0x82, 4, 0, 9}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out;
        // The same plane serves as red, green and blue, so the three bytes of a pixel are equal
        // and one of them is enough for the comparison.
        rio::targa::encodeRow(out, c.pixels.data(), c.pixels.data(), c.pixels.data(), c.pixels.size());
        std::vector<uint8_t> firsts;
        for (size_t i = 0; i < out.size();) {
            const uint8_t h = out[i++];
            firsts.push_back(h);
            // A run stores a single pixel whatever its length, a raw packet one for each pixel it
            // covers. The inner loop then steps over three bytes per pixel to the next packet.
            const size_t n = h & 0x80 ? 1 : (h & 0x7F) + 1u;
            for (size_t k = 0; k < n; ++k, i += 3) firsts.push_back(out[i]);
        }
        EXPECT_EQ(firsts, c.packets);
    }
    // A packet holds at most 128 pixels, so 300 equal ones split into 128, 128 and 44, and the
    // last header is 0x80 + 43 = 0xAB.
    std::vector<uint8_t> same(300, 8), out;
    rio::targa::encodeRow(out, same.data(), same.data(), same.data(), same.size());
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 8, 8, 8, 0xFF, 8, 8, 8, 0xAB, 8, 8, 8}));
}

TEST_F(RowFile, TargaAgainstNetpbmAndPillow) {
    if (!have("pamtotga") || !have("tgatoppm")) GTEST_SKIP();
    // A single pixel, an odd width, and a width greater than the 128 pixels of one packet.
    for (int32_t w : {1, 37, 300}) {
        const int32_t h = 9;
        auto pic = picture(w, h);
        std::string p = d_.path("ours.tga");
        ASSERT_EQ(writeRows(p, IMAGETYPE_TARGA, pic, {w, h}), 0);
        EXPECT_EQ(peer(d_, "tgatoppm " + p, w, h), pic) << w;
        if (have("/usr/bin/python3"))
            EXPECT_EQ(peer(d_, "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                               "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % Image.open(sys.argv[1]).size + "
                               "Image.open(sys.argv[1]).convert('RGB').tobytes())\" " + p, w, h),
                      pic)
                << w;
        // Theirs: every image type of pamtotga, read the right way up.
        std::string ppm = d_.path("src.ppm");
        ASSERT_TRUE(writePnm(ppm, toPnm(pic, w, h)));
        std::string pgm = d_.path("src.pgm");
        // The grey source for the -mono fixtures, which do not start from the colour file.
        ASSERT_EQ(run("ppmtopgm " + ppm + " > " + pgm), 0);
        struct Fixture {
            const char *opts, *src;
            int32_t imageType;
        };
        // The number is the image type expected in byte 2 of the header: 1 colour-mapped, 2 true
        // colour, 3 grey, with 8 added when run-length packed.
        const Fixture fx[] = {{"-rgb", "ppm", 10}, {"-rgb -norle", "ppm", 2}, {"-cmap", "ppm", 9},
                              {"-cmap -norle", "ppm", 1}, {"-mono", "pgm", 11}, {"-mono -norle", "pgm", 3}};
        for (const Fixture &f : fx) {
            std::string t = d_.path("theirs.tga");
            // The second letter tells pgm from ppm.
            const bool isGrey = f.src[1] == 'g';
            if (run(std::string("pamtotga ") + f.opts + " " + (isGrey ? pgm : ppm) + " > " + t + " 2>/dev/null"))
                continue;  // -cmap refuses more than 256 colours
            auto bytes = readFile(t);
            ASSERT_GE(bytes.size(), 18u);
            // Confirms that the tool wrote the intended kind; otherwise a case could pass without
            // reaching the reader branch it is meant for.
            EXPECT_EQ(bytes[2], f.imageType) << f.opts;
            ImageSize s{};
            int32_t last = -1;
            auto ours = readRows(t, &s, nullptr, nullptr, &last);
            ASSERT_EQ(last, 0) << f.opts << " " << w;
            // Bit 0x20 of the descriptor means that the top row is stored first. The row reader
            // keeps stored order while tgatoppm returns the picture upright, so bottom-up files
            // are flipped before comparing.
            const bool bottomUp = (bytes[17] & 0x20) == 0;
            if (bottomUp) ours = flipRows(ours, w, h);
            EXPECT_EQ(ours, peer(d_, "tgatoppm " + t, w, h)) << f.opts << " " << w;
        }
    }
}

// Hand-made Targa files of the depths pamtotga does not write.
std::vector<uint8_t> targa(uint8_t imageType, uint8_t depth, uint8_t descriptor, uint16_t w, uint16_t h,
                           uint8_t mapType = 0, uint16_t mapLength = 0, uint8_t mapBits = 0) {
    // Makes the 18-byte header alone; the caller appends the colour map and the pixels. The first
    // map index, in bytes 3 and 4, stays zero unless the caller sets it.
    std::vector<uint8_t> b(18, 0);
    b[1] = mapType;
    b[2] = imageType;
    rio::putLe16(b.data() + 5, mapLength);
    b[7] = mapBits;
    rio::putLe16(b.data() + 12, w);
    rio::putLe16(b.data() + 14, h);
    b[16] = depth;
    b[17] = descriptor;
    return b;
}

TEST_F(RowFile, TargaDepthsMapsAndOrientation) {
    // 16-bit pixels, 5-5-5: 31 gives 248. A 15-bit colour map in front of
    // them is skipped two bytes per entry.
    auto f = targa(2, 16, 0x20, 2, 1, 1, 3, 15);
    // Three map entries of two bytes each. If they were not skipped, 0xEE bytes would turn up as
    // pixels.
    for (int i = 0; i < 6; ++i) f.push_back(0xEE);
    // The first pixel is full red. The second has green 16 and blue 31, which become 128 and 248
    // when multiplied by 8. Pixels are stored low byte first.
    for (uint16_t v : {uint16_t(31 << 10), uint16_t(31 | 16 << 5)}) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    }
    ImageSize s{};
    int32_t last = -1;
    EXPECT_EQ(readRows(d_.write("p16.tga", f), &s, nullptr, nullptr, &last),
              (std::vector<uint8_t>{248, 0, 0, 128, 0, 248}));
    EXPECT_EQ(last, 0);
    // 32-bit B, G, R, A, top-down and right to left (orientation 5).
    auto g = targa(2, 32, 0x30, 1, 2);
    // Two rows of one pixel. Bytes 1, 2, 3, 4 are read as red 3, green 2 and blue 1, and the
    // fourth byte is dropped.
    for (uint8_t v : {1, 2, 3, 4, 5, 6, 7, 8}) g.push_back(v);
    int32_t corner = -1;
    EXPECT_EQ(readRows(d_.write("p32.tga", g), &s, nullptr, &corner, &last), (std::vector<uint8_t>{3, 2, 1, 7, 6, 5}));
    // Descriptor bits 0x20 and 0x10 together are reported as corner 1. With one pixel per row the
    // right-to-left order cannot show in the pixels, so the corner is what is checked.
    EXPECT_EQ(corner, 1);
    // Run-length colour-mapped pixels through a 16-bit map starting at entry 1.
    auto m = targa(9, 8, 0x20, 3, 1, 1, 2, 16);
    // Pixel value 1 now means the first stored entry, red, and 2 the second, blue.
    rio::putLe16(m.data() + 3, 1);
    for (uint16_t v : {uint16_t(31 << 10), uint16_t(31)}) {
        m.push_back(static_cast<uint8_t>(v));
        m.push_back(static_cast<uint8_t>(v >> 8));
    }
    // 0x81, 2 is a run of two blue pixels and 0, 1 a single red one. In planar order that gives
    // red 0, 0, 248 and blue 248, 248, 0.
    for (uint8_t v : {0x81, 2, 0, 1}) m.push_back(v);
    EXPECT_EQ(readRows(d_.write("map.tga", m), &s, nullptr, nullptr, &last),
              (std::vector<uint8_t>{0, 0, 248, 0, 0, 0, 248, 248, 0}));
    // Refused: depth 8 colour, grey of 16 bits, image type 4, map type 2.
    int32_t st = 0;
    for (auto bad : {targa(2, 8, 0, 1, 1), targa(3, 16, 0, 1, 1), targa(4, 8, 0, 1, 1), targa(2, 24, 0, 1, 1, 2)}) {
        // Eight bytes are more than the single pixel needs, so a refusal comes from the header and
        // not from missing data.
        bad.resize(bad.size() + 8, 0);
        EXPECT_EQ(imageDLM_openFile(&st, nullptr, d_.write("bad.tga", bad).c_str()), nullptr);
        EXPECT_EQ(st, 1);
    }
}

TEST_F(RowFile, TiffReadsAsTifftopnmAndRefusesOtherLayouts) {
    if (!have("tifftopnm") || !have("convert")) GTEST_SKIP();
    const int32_t w = 33, h = 7;
    auto pic = picture(w, h);
    std::string ppm = d_.path("in.ppm");
    ASSERT_TRUE(writePnm(ppm, toPnm(pic, w, h)));
    struct Fixture {
        std::string cmd;
        int32_t status;
    };
    std::string t = d_.path("t.tif");
    // Status 0 marks the layouts that the row reader takes, among them palettes, 4-bit grey and a
    // bottom-left start. CMYK, tiles and 16-bit samples must be refused with 5.
    const Fixture fx[] = {
        {"convert " + ppm + " -compress none " + t, 0},
        {"convert " + ppm + " -compress lzw -orient bottom-left " + t, 0},
        {"convert " + ppm + " -colors 16 -type palette " + t, 0},
        {"convert " + ppm + " -colorspace gray -depth 4 " + t, 0},
        {"convert " + ppm + " -monochrome " + t, 0},
        {"convert " + ppm + " -colorspace cmyk " + t, 5},
        {"convert " + ppm + " -define tiff:tile-geometry=16x16 " + t, 5},
        {"convert " + ppm + " -depth 16 " + t, 5},
    };
    for (const Fixture &f : fx) {
        ASSERT_EQ(run(f.cmd + " 2>/dev/null"), 0) << f.cmd;
        ImageSize s{};
        int32_t last = -1;
        // For a refused layout opening fails, and readRows hands that status on through last.
        auto ours = readRows(t, &s, nullptr, nullptr, &last);
        EXPECT_EQ(last, f.status) << f.cmd;
        if (f.status) continue;
        int32_t corner = 0;
        ASSERT_EQ(imageDLM_readFileInfo(nullptr, nullptr, &corner, t.c_str(), IMAGETYPE_TIFF), 0);
        uint8_t *rgb = nullptr;
        ImageSize got{};
        // The whole-picture reader serves as a second yardstick beside tifftopnm; it returns the
        // rows upright.
        ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, t.c_str(), IMAGETYPE_TIFF, nullptr, nullptr), 0);
        std::vector<uint8_t> full(rgb, rgb + 3 * w * h);
        dlmSystem_kelFree(rgb);
        // Corner 2 means that the bottom row is stored first, so the rows are turned over before
        // they meet the two upright results.
        if (corner == 2) ours = flipRows(ours, w, h);
        // pamdepth brings low-depth samples to the 0 to 255 scale and ppmtoppm turns grey or
        // bitmap output into a PPM, the one kind that peer accepts.
        EXPECT_EQ(ours, peer(d_, "tifftopnm " + t + " | pamdepth 255 | ppmtoppm", w, h)) << f.cmd;
        EXPECT_EQ(ours, full) << f.cmd;
    }
    if (have("tiffcp")) {
        // Rewrites the file with its three channels in separate planes, a layout that the row
        // reader refuses with 5 as well.
        ASSERT_EQ(run("convert " + ppm + " " + t + " && tiffcp -p separate " + t + " " + d_.path("s.tif")), 0);
        int32_t st = 0;
        EXPECT_EQ(imageDLM_openFile(&st, nullptr, d_.path("s.tif").c_str()), nullptr);
        EXPECT_EQ(st, 5);
    }
}

TEST_F(RowFile, EveryWriterOpensInAPeer) {
    const int32_t w = 37, h = 12;
    auto pic = picture(w, h);
    struct Writer {
        const char *name;
        int32_t type;
        std::string cmd;
    };
    const Writer writers[] = {
        {"x.tif", 0, "tifftopnm %s | ppmtoppm"},
        {"x.tif", 3, "tifftopnm %s | ppmtoppm"},
        {"x.tga", 2, "tgatoppm %s"},
        {"x.bmp", -1, "bmptopnm %s"},
        {"x.pct", -1, "convert %s -depth 8 ppm:-"},
    };
    for (const Writer &wr : writers) {
        std::string p = d_.path(wr.name);
        // The -1 in this table is replaced before it reaches the library: a name ending in p gets
        // type 9 for BMP, the other one type 4 for PICT. Choosing the type by name is tested
        // further down.
        ASSERT_EQ(writeRows(p, wr.type < 0 ? (p.back() == 'p' ? 9 : 4) : wr.type, pic, {w, h}), 0) << wr.name;
        std::string cmd = wr.cmd;
        cmd.replace(cmd.find("%s"), 2, p);
        // The first word of the command is the tool. If it is missing, the file has still been
        // written and its status checked.
        if (!have(cmd.substr(0, cmd.find(' ')))) continue;
        EXPECT_EQ(peer(d_, cmd, w, h), pic) << wr.name << " " << wr.type;
    }
    // Names with type -1: .bmp and .eps get their writers, .jpg Tarn RGB.
    for (const char *name : {"n.bmp", "n.eps", "n.jpg", "n.pct"}) {
        std::string p = d_.path(name);
        // Type -1 leaves the choice of format to the file name.
        ASSERT_EQ(writeRows(p, -1, pic, {w, h}), 0) << name;
        auto b = readFile(p);
        ASSERT_GE(b.size(), 4u);
        const std::string head(b.begin(), b.begin() + 4);
        // Character 2 of the name is the first letter of the extension.
        switch (name[2]) {
            case 'b': EXPECT_EQ(head.substr(0, 2), "BM"); break;
            case 'e': EXPECT_EQ(head, "%!PS"); break;
            case 'j': EXPECT_EQ(b[1], 0x09); break;
            // A PICT file consists of 16-bit words and ends with the end-of-picture code 0x00FF,
            // hence the even length and the last byte.
            default: EXPECT_EQ(b.size() % 2, 0u); EXPECT_EQ(b[b.size() - 1], 0xFF);
        }
    }
    // A 5-pixel BMP row takes 16 bytes.
    std::string five = d_.path("five.bmp");
    // 5 * 3 = 15 bytes are padded to a multiple of four, so two rows take 32 bytes behind the 54
    // bytes of headers.
    ASSERT_EQ(writeRows(five, 9, picture(5, 2), {5, 2}), 0);
    EXPECT_EQ(readFile(five).size(), 54u + 32u);
    // PICT widths that ImageMagick counts the same way, with both count sizes.
    if (have("convert")) {
        for (int32_t pw : {3, 61, 67, 100}) {
            auto pp = picture(pw, 5);
            std::string p = d_.path("w.pct");
            ASSERT_EQ(writeRows(p, 4, pp, {pw, 5}), 0);
            EXPECT_EQ(peer(d_, "convert " + p + " -depth 8 ppm:-", pw, 5), pp) << pw;
        }
    }
    // EPS through Ghostscript at 1.25 points per pixel.
    if (have("gs")) {
        // 44 and 28 pixels at 1.25 points are 55 and 35 points, so the bounding box has no
        // fractions that cropping would round.
        const int32_t ew = 44, eh = 28;  // whole points: sides multiples of 4
        auto ep = picture(ew, eh);
        std::string p = d_.path("x.eps");
        ASSERT_EQ(writeRows(p, 6, ep, {ew, eh}), 0);
        auto text = readFile(p);
        const std::string s(text.begin(), text.end());
        EXPECT_NE(s.find("showpage\r\n%%Trailer\r\n"), std::string::npos);
        // 72 / 1.25 = 57.6 dots per inch makes one output pixel for each picture pixel, and
        // -dEPSCrop cuts the page to the bounding box. That is why the result can be compared
        // exactly.
        auto g = peer(d_, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r57.6 -dEPSCrop -sOutputFile=- " + p + " | pamtopnm", ew, eh);
        EXPECT_EQ(g, ep);
    }
}

TEST_F(RowFile, FrontDoorReadsAndWritesRowFileTypes) {
    const int32_t w = 21, h = 10;
    auto pic = picture(w, h);
    const ImageSize size{w, h};
    for (int32_t type : {IMAGETYPE_TARNRGB, IMAGETYPE_TARGA}) {
        std::string p = d_.path(type == 1 ? "f.rgb" : "f.tga");
        ASSERT_EQ(imageDLM_createFileFromRGB(p.c_str(), type, COLORMODE_RGB, &size, pic.data(), nullptr), 0);
        ImageSize s{};
        int32_t mode = 0, corner = -1;
        // Type -1 makes the library find out the type for itself; the size, mode and corner must
        // still be right.
        ASSERT_EQ(imageDLM_readFileInfo(&s, &mode, &corner, p.c_str(), -1), 0);
        EXPECT_EQ(s.x, w);
        EXPECT_EQ(mode, COLORMODE_RGB);
        // The Targa file starts at its bottom-left corner, reported as 2, and the Tarn RGB file at
        // 0.
        EXPECT_EQ(corner, type == 2 ? 2 : 0);
        uint8_t *rgb = nullptr;
        ImageSize got{};
        ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, p.c_str(), type, nullptr, nullptr), 0);
        // Compared without a flip even for Targa, because this reader turns the picture upright,
        // unlike the row reader.
        EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + pic.size()), pic) << type;
        dlmSystem_kelFree(rgb);
        const ImageSize half{10, 5};
        // Asks for a smaller picture; got must report the size delivered, not the size stored.
        ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, p.c_str(), type, &half, nullptr), 0);
        EXPECT_EQ(got.x, 10);
        dlmSystem_kelFree(rgb);
        ImageSize fs{};
        EXPECT_EQ(imageDLM_getFileSize(&fs, p.c_str()), 0);
        EXPECT_EQ(fs.y, h);
        // A stop hands back the rows read so far with 1 (a bottom-up file
        // is also stopped in its turn upright).
        if (type == IMAGETYPE_TARNRGB) {
            // The status is 1 and there is still a buffer, which belongs to the caller and has to
            // be freed as after a full read.
            ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, p.c_str(), type, nullptr, armStop(3)), 1);
            dlmSystem_kelFree(rgb);
        }
    }
    // Filled with 9 so that a zero in the fourth byte must have come from the call.
    uint8_t bg[4] = {9, 9, 9, 9};
    EXPECT_EQ(imageDLM_getImageBgColor(bg, d_.path("f.rgb").c_str(), -1), 0);
    EXPECT_EQ(bg[3], 0);
    // Type 16 reads the same file; PICT is written in direct colour.
    uint8_t *rgb = nullptr;
    ImageSize got{};
    ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, d_.path("f.rgb").c_str(), IMAGETYPE_TARNBUM, nullptr, nullptr), 0);
    dlmSystem_kelFree(rgb);
    std::string pct = d_.path("f.pct");
    ASSERT_EQ(imageDLM_createFileFromRGB(pct.c_str(), IMAGETYPE_PICT, COLORMODE_RGB, &size, pic.data(), nullptr), 0);
    auto bytes = readFile(pct);
    ASSERT_GT(bytes.size(), 600u);
    // Past the 512-byte file header and the opening records, 0x009A is the PICT opcode for
    // direct-colour pixels; an indexed picture would have another opcode here.
    EXPECT_EQ(rio::be16(bytes.data() + 512 + 10 + 4 + 26 + 2 + 12), 0x009A);
    // PICT goes one way through these calls: the file just written cannot be read back as a
    // picture.
    EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &got, pct.c_str(), IMAGETYPE_PICT, nullptr, nullptr), IMGERR_OPEN);
    // A writer that cannot create its file.
    EXPECT_EQ(imageDLM_createFileFromRGB("/nonexistent/dir/x.tga", 2, 1, &size, pic.data(), nullptr), IMGERR_OPEN);
}


TEST_F(RowFile, HostForwardersAndFullDisks) {
    const int32_t w = 300, h = 40;
    auto pic = picture(w, h);
    const ImageSize size{w, h};
    // The kelImage_ calls are tested when the environment names a host module; the full-disk part
    // below runs either way.
    if (std::getenv("QUILLHOST_MODULE_PATH")) {
        std::string p = d_.path("host.tga");
        int32_t st = -1;
        ImageRowFile *out = kelImage_createFile(&st, p.c_str(), nullptr, &size, IMAGETYPE_TARGA);
        ASSERT_NE(out, nullptr);
        // Targa takes the bottom row first, through the forwarders as well.
        for (int32_t y = h - 1; y >= 0; --y) {
            const uint8_t *r = pic.data() + 3 * w * y;
            ASSERT_EQ(kelImage_putRow(out, r, r + w, r + 2 * w), 0);
        }
        EXPECT_EQ(kelImage_closeFile(out), 0);
        ImageRowFile *in = kelImage_openFile(&st, nullptr, p.c_str());
        ASSERT_NE(in, nullptr);
        ImageSize got{};
        EXPECT_EQ(kelImage_getImageSize(&got, in), 0);
        EXPECT_EQ(got.x, w);
        std::vector<uint8_t> row(3 * w);
        EXPECT_EQ(kelImage_getRow(in, row.data(), row.data() + w, row.data() + 2 * w), 0);
        // Stored order again: the first row read is the last row of the picture. The file is then
        // closed with the remaining rows unread.
        EXPECT_TRUE(std::equal(row.begin(), row.end(), pic.begin() + 3 * w * (h - 1)));
        EXPECT_EQ(kelImage_closeFile(in), 0);
    }
    // Writers on a full disk fail in words, never with a short file passed
    // off as complete.
    for (int32_t type : {IMAGETYPE_TARNRGB, IMAGETYPE_TARGA, IMAGETYPE_TIFF, IMAGETYPE_PICT}) {
        std::string p = d_.path("full.img");
        // The picture is 300 * 40 * 3 = 36000 bytes before any packing, far above the limit of
        // 4096, so writing breaks off partway through the file.
        const int32_t st = underFileSizeLimit(4096, [&] {
            return imageDLM_createFileFromRGB(p.c_str(), type, COLORMODE_RGB, &size, pic.data(), nullptr);
        });
        // The writers may notice the failure at different points, so either status is accepted; a
        // 0 would mean that a cut-off file was reported as good.
        EXPECT_TRUE(st == IMGERR_FAILED || st == IMGERR_WRITE) << type << " " << st;
    }
}

}  // namespace

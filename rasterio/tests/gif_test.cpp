// GIF files: our coder's bytes, our files read by giflib, Pillow, netpbm and
// ImageMagick, their files read by ours, and hostile code streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "codec_fixtures.h"
#include "codecs/gif_codec.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "pixel/tables.h"
#include "qhtest.h"
#include "rasterio/fileops.h"

using namespace riotest;
namespace gif = rio::gif;

namespace {

// Palette image: indices row by row and the palette.
struct Indexed {
    // count is the number of palette entries in use. The colour vectors are filled to 256 entries
    // whatever the count, so a pixel byte can index them directly. pillow leaves count at 0.
    int32_t w = 0, h = 0, count = 0;
    std::vector<uint8_t> index, red, green, blue;
};

// Pillow's first frame: indices and palette (as its palette has it).
Indexed pillow(TempDir &d, const std::string &gifPath) {
    std::string out = d.path("pil.raw");
    // The script writes the width and height as little-endian 32-bit integers, 768 palette bytes
    // and then one index byte per pixel. A grey image has no palette of its own, so it gets the
    // ramp 0 to 255; a short palette is padded with zeros. Truncated files are allowed because the
    // stop tests hand it files with missing rows.
    std::string py =
        "import sys,struct\nfrom PIL import Image,ImageFile\nImageFile.LOAD_TRUNCATED_IMAGES=True\n"
        "im=Image.open(sys.argv[1])\nim.seek(0)\nim.load()\nassert im.mode in ('P','L')\n"
        "pal=[v for i in range(256) for v in (i,i,i)] if im.mode=='L' else (im.getpalette() or [])+[0]*768\n"
        "open(sys.argv[2],'wb').write(struct.pack('<ii',*im.size)+bytes(pal[:768])+im.tobytes())\n";
    std::string script = d.write("pil.py", py);
    Indexed r;
    // Any failure gives an empty Indexed, so the caller's comparison of sizes or indices fails
    // instead of this helper.
    if (run("/usr/bin/python3 " + script + " " + gifPath + " " + out) != 0) return r;
    std::vector<uint8_t> b = readFile(out);
    if (b.size() < 8 + 768) return r;
    // Copying the bytes straight into the integers relies on a little-endian host, to match the
    // script's packing.
    std::memcpy(&r.w, b.data(), 4);
    std::memcpy(&r.h, b.data() + 4, 4);
    for (int i = 0; i < 256; ++i) {
        r.red.push_back(b[8 + 3 * i]);
        r.green.push_back(b[9 + 3 * i]);
        r.blue.push_back(b[10 + 3 * i]);
    }
    r.index.assign(b.begin() + 8 + 768, b.end());
    return r;
}

// RGB triplets of a palette image.
std::vector<uint8_t> triplets(const Indexed &m) {
    std::vector<uint8_t> t;
    // Each index must lie inside the three colour vectors; there is no range check here.
    for (uint8_t i : m.index) {
        t.push_back(m.red[i]);
        t.push_back(m.green[i]);
        t.push_back(m.blue[i]);
    }
    return t;
}

class Gif : public qhtest::HostTest {
protected:
    // Ours, as a byte map (or pack-byte rows, decoded here).
    int32_t read(const std::string &path, Indexed &out, bool packByte = false,
                 ImageStopFunc stop = nullptr) {
        void *img = nullptr;
        ImageSize s{};
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        int32_t st = gif::readToMap(path.c_str(), 7, &img, &s, r, g, b, &count, packByte, stop);
        // On an error the reader must not hand over an image, since nobody would free it. out is
        // left as it was, so a caller may keep an earlier result in it.
        if (st) {
            EXPECT_EQ(img, nullptr);
            return st;
        }
        out = Indexed{s.x, s.y, count, {}, {r, r + 256}, {g, g + 256}, {b, b + 256}};
        out.index.resize(static_cast<size_t>(s.x) * s.y);
        if (packByte) {
            // In this form img is an array of row pointers. Each row is unpacked on its own into
            // its place in the index vector, and rows and array are then released together by
            // freeRaster. The plain byte map is a single block and goes to dlmSystem_kelFree
            // instead.
            auto **rows = static_cast<uint8_t **>(img);
            for (int32_t y = 0; y < s.y; ++y) {
                // An ASSERT would return without a value, which this function cannot do, so a null
                // row is reported here and then skipped by the test below.
                EXPECT_NE(rows[y], nullptr) << "row " << y;
                if (rows[y]) imageDLM_unpackByteBuffer(out.index.data() + y * s.x, rows[y], s.x);
            }
            rio::freeRaster(img, s.y, IMAGEFMT_PACKBYTE);
        } else {
            std::memcpy(out.index.data(), img, out.index.size());
            dlmSystem_kelFree(img);
        }
        return 0;
    }
    // A map of w x h with the given palette size; indices mix runs and noise.
    static Indexed sample(int32_t w, int32_t h, int32_t count, uint32_t seed = 7) {
        Indexed m{w, h, count, {}, std::vector<uint8_t>(256), std::vector<uint8_t>(256),
                  std::vector<uint8_t>(256)};
        // The products wrap at 256: entry 7 gets red 259 - 256 = 3, green 178 and blue 49. Entries
        // from count upwards stay black.
        for (int32_t i = 0; i < count; ++i) {
            m.red[i] = static_cast<uint8_t>(i * 37);
            m.green[i] = static_cast<uint8_t>(255 - i * 11);
            m.blue[i] = static_cast<uint8_t>(i * i);
        }
        uint32_t s = seed;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The generator advances for each pixel, noisy or not, so one seed always gives
                // the same picture for a given size and count.
                s = s * 1103515245u + 12345u;
                // The picture is divided into blocks of 16 x 8 pixels, and one block in three
                // along a row of blocks is noise. Elsewhere an index holds for up to five pixels
                // and moves on by one per row: in row 0, x = 16 to 19 give 3 and x = 20 to 24 give
                // 4, if count is above 4. The coder so meets both long matches and poor ones.
                bool noisy = (x / 16 + y / 8) % 3 == 0;
                m.index.push_back(static_cast<uint8_t>(noisy ? (s >> 16) % count : (x / 5 + y) % count));
            }
        return m;
    }
    int32_t writeMap(const std::string &path, const Indexed &m, int32_t mode,
                     ImageStopFunc stop = nullptr) {
        ImageSize s{m.w, m.h};
        return gif::writeFromMap(path.c_str(), 7, mode, &s, m.index.data(), 0, m.red.data(),
                                 m.green.data(), m.blue.data(), m.count, stop);
    }
    // gtest builds a new fixture object for each test, so the files one test leaves here are not
    // seen by the next.
    TempDir d_;
};

// Sub-block sizes and the LZW codes of the image data of one of our files
// (one image, global table, no extensions).
struct Trace {
    std::vector<size_t> blocks;
    std::vector<std::pair<int32_t, int32_t>> codes;  // code, its size in bits
    // The opening clear is not entered here. A value of 4096 means the table was full when the
    // clear came.
    std::vector<int32_t> definedAtClear;             // codes defined when each later clear came
};

Trace trace(const std::vector<uint8_t> &f) {
    Trace t;
    // The low three bits of byte 10 give the table size: 0xF3 gives 4 bits, 16 entries and 48
    // bytes. The minimum code size then sits at 13 + 48 + 10 = 71. The offsets hold only for a
    // file with a global table and with nothing between it and the image descriptor.
    const int bits = (f[10] & 7) + 1;
    size_t p = 13 + 3 * (size_t{1} << bits) + 10;
    const int minSize = f[p++];
    std::vector<uint8_t> data;
    // A code may straddle two sub-blocks, so their contents are joined before any code is read. A
    // length of zero ends the data.
    while (p < f.size() && f[p]) {
        t.blocks.push_back(f[p]);
        data.insert(data.end(), f.begin() + p + 1, f.begin() + p + 1 + f[p]);
        p += 1 + f[p];
    }
    const int32_t clear = 1 << minSize;
    int32_t size = minSize + 1, next = clear + 2;
    bool first = true;
    size_t bit = 0;
    // Bits left over at the end that cannot make up a whole code are padding and are ignored.
    while (bit + size <= data.size() * 8) {
        int32_t c = 0;
        // GIF packs codes low bit first, so the first bit read is bit 0 of the code.
        for (int i = 0; i < size; ++i, ++bit) c |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
        t.codes.push_back({c, size});
        if (c == clear) {
            // The code has already been pushed, so a count of 1 means this is the opening clear,
            // which ends no table.
            if (t.codes.size() > 1) t.definedAtClear.push_back(next);
            size = minSize + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (c == clear + 1) break;
        // The first code after a clear defines nothing, as it has no predecessor; each later one
        // defines the next entry until 4096. With a minimum size of 8, next starts at 258, and
        // when it reaches 512 the following codes take 10 bits. The size stops at 12 bits. The
        // order of the conditions matters: next is not raised for a first code or once the table
        // is full.
        if (!first && next < 4096 && ++next == (1 << size) && size < 12) ++size;
        first = false;
    }
    return t;
}

TEST_F(Gif, SixteenColourFileLayoutAndRoundTrip) {
    Indexed m = sample(37, 23, 16);
    m.index[5] = 0xF3;  // above 15: only its low 4 bits are a colour
    std::string f = d_.path("m16.gif");
    ASSERT_EQ(writeMap(f, m, COLORMODE_16), 0);
    // The expected value becomes what the writer should have stored, 0xF3 & 15 = 3, so the
    // comparisons below cover the masking too.
    m.index[5] = 0x03;
    std::vector<uint8_t> b = readFile(f);
    ASSERT_GT(b.size(), 13u + 48 + 10);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
    // 0xF3 is a global table present, 8 bits of colour resolution, unsorted, and 2^(3 + 1) = 16
    // entries.
    EXPECT_EQ(b[10], 0xF3);
    // 13 header bytes, 48 table bytes and 10 bytes of image descriptor come before it.
    EXPECT_EQ(b[13 + 48 + 10], 4) << "minimum code size";
    EXPECT_EQ(b.back(), ';');
    Indexed back;
    ASSERT_EQ(read(f, back), 0);
    EXPECT_EQ(back.index, m.index);
    EXPECT_EQ(back.count, 16);
    EXPECT_EQ(std::vector<uint8_t>(back.red.begin(), back.red.begin() + 16),
              std::vector<uint8_t>(m.red.begin(), m.red.begin() + 16));
    Indexed pil = pillow(d_, f);
    EXPECT_EQ(pil.index, m.index);
    if (have("giftext")) {
        std::string t = d_.path("t.txt");
        ASSERT_EQ(run("giftext " + f + " > " + t), 0);
        std::vector<uint8_t> txt = readFile(t);
        std::string s(txt.begin(), txt.end());
        EXPECT_NE(s.find("ColorResolution = 8, BitsPerPixel = 4"), std::string::npos) << s;
        EXPECT_NE(s.find("Non Interlaced"), std::string::npos);
    }
}

TEST_F(Gif, OnePixelCodesClearPixelEnd) {
    Indexed m = sample(1, 1, 256);
    m.index[0] = 0xA5;
    std::string f = d_.path("one.gif");
    ASSERT_EQ(writeMap(f, m, COLORMODE_256), 0);
    Trace t = trace(readFile(f));
    // Clear is 256 and end is 257, both 9 bits wide with a minimum size of 8. Three codes make 27
    // bits, which round up to the single sub-block of 4 bytes.
    ASSERT_EQ(t.codes.size(), 3u);
    EXPECT_EQ(t.codes[0], std::make_pair(256, 9));
    EXPECT_EQ(t.codes[1], std::make_pair(0xA5, 9));
    EXPECT_EQ(t.codes[2], std::make_pair(257, 9));
    EXPECT_EQ(t.blocks, std::vector<size_t>{4});
    Indexed pil = pillow(d_, f);
    EXPECT_EQ(pil.index, m.index);
    std::string ppm = d_.path("one.ppm"), raw = d_.path("one.rgb");
    ASSERT_EQ(run("giftopnm " + f + " > " + ppm + " 2>/dev/null"), 0);
    EXPECT_EQ(readPnm(ppm).data, triplets(m));
    ASSERT_EQ(run("convert " + f + " -depth 8 rgb:" + raw), 0);
    EXPECT_EQ(readFile(raw), triplets(m));
}

// Random 256-colour data fills the table several times: a clear comes only
// once code 4095 is defined, the code size restarts at 9, sub-blocks hold
// 254 or 255 bytes, and every peer decodes the same indices.
TEST_F(Gif, FullTablesClearAndPeersAgree) {
    Indexed m{512, 512, 256, {}, std::vector<uint8_t>(256), std::vector<uint8_t>(256),
              std::vector<uint8_t>(256)};
    // The 256 colours are all different. giftopnm and ImageMagick return only RGB, so two equal
    // colours could hide a wrong index from those comparisons.
    for (int i = 0; i < 256; ++i) m.red[i] = m.green[i] = static_cast<uint8_t>(i), m.blue[i] = static_cast<uint8_t>(255 - i);
    uint32_t s = 99;
    // The top byte of the state is used, as the low bits of such a generator repeat after short
    // periods.
    for (int i = 0; i < 512 * 512; ++i) m.index.push_back(static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24));
    std::string f = d_.path("rand.gif");
    ASSERT_EQ(writeMap(f, m, COLORMODE_256), 0);
    Trace t = trace(readFile(f));
    ASSERT_GE(t.definedAtClear.size(), 3u);
    for (int32_t n : t.definedAtClear) EXPECT_EQ(n, 4096);
    // The opening clear is skipped; for the others the code that follows must be back at 9 bits.
    for (size_t i = 0; i + 1 < t.codes.size(); ++i)
        if (t.codes[i].first == 256 && i > 0) {
            EXPECT_EQ(t.codes[i + 1].second, 9);
        }
    // The last sub-block is left out because it holds whatever remains and may be shorter.
    for (size_t i = 0; i + 1 < t.blocks.size(); ++i)
        ASSERT_TRUE(t.blocks[i] == 254 || t.blocks[i] == 255) << "block " << i << ": " << t.blocks[i];
    Indexed back;
    ASSERT_EQ(read(f, back), 0);
    EXPECT_EQ(back.index, m.index);
    EXPECT_EQ(pillow(d_, f).index, m.index);
    std::vector<uint8_t> rgb = triplets(m);
    std::string ppm = d_.path("g.ppm");
    ASSERT_EQ(run("giftopnm " + f + " > " + ppm + " 2>/dev/null"), 0);
    EXPECT_EQ(readPnm(ppm).data, rgb) << "giftopnm";
    std::string raw = d_.path("im.rgb");
    ASSERT_EQ(run("convert " + f + " -depth 8 rgb:" + raw), 0);
    EXPECT_EQ(readFile(raw), rgb) << "ImageMagick";
}

TEST_F(Gif, WritesFromRGBInEveryMode) {
    const int32_t w = 41, h = 29;
    std::vector<uint8_t> rgb = picture(w, h);
    const ImageSize size{w, h};
    for (int32_t mode : {COLORMODE_16, COLORMODE_256, COLORMODE_GREY}) {
        SCOPED_TRACE(mode);
        std::string f = d_.path("rgb" + std::to_string(mode) + ".gif");
        ASSERT_EQ(gif::writeFromRGB(f.c_str(), 7, mode, &size, rgb.data(), 0, nullptr), 0);
        std::vector<uint8_t> b = readFile(f);
        // 0xF7 differs from 0xF3 only in the table size, 2^(7 + 1) = 256 entries. Grey files carry
        // a full table as well.
        EXPECT_EQ(b[10], mode == COLORMODE_16 ? 0xF3 : 0xF7);
        Indexed back;
        ASSERT_EQ(read(f, back), 0);
        EXPECT_EQ(back.count, mode == COLORMODE_16 ? 16 : 256);
        Indexed pil = pillow(d_, f);
        EXPECT_EQ(pil.index, back.index);
        if (mode == COLORMODE_GREY) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // picture gives each row as w reds, w greens and w blues, so a row is 3 * w
                    // bytes and the samples of pixel x are w bytes apart.
                    const uint8_t *r = rgb.data() + y * 3 * w;
                    ASSERT_EQ(back.index[y * w + x], rio::px::greyRounded(r[x], r[w + x], r[2 * w + x]));
                }
            // The grey palette is the ramp, so an index is its own grey level.
            EXPECT_EQ(back.red[200], 200);
        } else {
            // Dithered colours stay near the picture.
            std::vector<uint8_t> t = triplets(back), want = planarToTriplets(rgb.data(), w, h);
            // err / t.size() is the mean absolute difference per colour sample. Dithering moves
            // single pixels a long way, so the mean is bounded and not each pixel; 16 colours get
            // the looser limit of 40.
            double err = 0;
            for (size_t i = 0; i < t.size(); ++i) err += std::abs(t[i] - want[i]);
            EXPECT_LT(err / t.size(), mode == COLORMODE_16 ? 40 : 12);
        }
    }
    std::string f = d_.path("bad.gif");
    EXPECT_EQ(gif::writeFromRGB(f.c_str(), 7, COLORMODE_RGB, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
    EXPECT_EQ(gif::writeFromRGB(f.c_str(), 7, COLORMODE_MONO, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
}

// Files of other programs: GIF87a and GIF89a with extensions, interlaced,
// transparent, local palettes, several frames (the first is read).
TEST_F(Gif, ReadsPeerFilesAsPillowDoes) {
    const int32_t w = 53, h = 31;
    std::string png = d_.path("in.ppm");
    writePnm(png, Pnm{'6', w, h, planarToTriplets(picture(w, h).data(), w, h)});
    std::string png2 = d_.path("in2.ppm");
    std::vector<uint8_t> p2 = picture(w, h);
    // The second picture is the inverse of the first, so returning the second frame of an
    // animation could not pass for the first.
    for (auto &v : p2) v = static_cast<uint8_t>(255 - v);
    writePnm(png2, Pnm{'6', w, h, planarToTriplets(p2.data(), w, h)});
    struct Case {
        const char *name, *cmd;
        bool interlaced;
    } cases[] = {
        {"im87.gif", "convert IN -colors 16 gif87:OUT", false},
        {"im87i.gif", "convert IN -colors 16 -interlace GIF gif87:OUT", true},
        {"plain.gif", "convert IN OUT", false},
        {"transp.gif", "convert IN -fuzz 20% -transparent 'rgb(200,30,30)' OUT", false},
        {"anim.gif", "convert -delay 10 IN IN2 -loop 0 OUT", false},
        {"frames.gif", "convert \\( IN -colors 8 \\) \\( IN2 -colors 64 \\) -loop 0 OUT", false},
        {"pam.gif", "pnmquant 200 IN 2>/dev/null | pamtogif > OUT 2>/dev/null", false},
        {"pami.gif", "pnmquant 16 IN 2>/dev/null | pamtogif -interlace > OUT 2>/dev/null", true},
        {"pil.gif",
         "/usr/bin/python3 -c \"from PIL import Image; a=Image.open('IN').quantize(100); "
         "b=Image.open('IN2').quantize(30); a.save('OUT', save_all=True, append_images=[b])\"",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = d_.path(c.name), cmd = c.cmd;
        auto subst = [&](const std::string &from, const std::string &to) {
            // Resume after each replacement: temporary paths may contain the marker.
            for (size_t p = 0; (p = cmd.find(from, p)) != std::string::npos; p += to.size())
                cmd.replace(p, from.size(), to);
        };
        // IN2 has to go before IN. The other way round, IN would match inside IN2 and leave the
        // first picture's path with a 2 behind it.
        subst("IN2", png2);
        subst("IN", png);
        subst("OUT", out);
        ASSERT_EQ(run(cmd), 0) << cmd;
        rio::CodecFileInfo info{};
        ASSERT_EQ(gif::info(out.c_str(), 7, &info), 0);
        EXPECT_EQ(imageDLM_typeFromFile(out.c_str()), IMAGETYPE_GIF);
        std::vector<uint8_t> b = readFile(out);
        // The header is also parsed on its own, since read does not report whether the rows were
        // interlaced. This confirms that the tool really produced the layout the case is meant to
        // cover.
        rio::ByteSource src(b.data(), b.size());
        gif::Header head;
        ASSERT_TRUE(gif::readHeader(src, head));
        EXPECT_EQ(head.interlaced, c.interlaced);
        Indexed ours, packed, pil = pillow(d_, out);
        ASSERT_EQ(read(out, ours), 0);
        ASSERT_EQ(read(out, packed, true), 0);
        EXPECT_EQ(ours.index, packed.index);
        // info takes the mode from the size of the colour table: up to 16 entries is COLORMODE_16,
        // more is COLORMODE_256.
        EXPECT_EQ(info.mode, ours.count > 16 ? COLORMODE_256 : COLORMODE_16);
        ASSERT_EQ(ours.w, pil.w);
        ASSERT_EQ(ours.h, pil.h);
        EXPECT_EQ(ours.index, pil.index);
        // The indices already agree; going through both palettes also compares the colours in use,
        // but not entries that no pixel refers to.
        EXPECT_EQ(triplets(ours), triplets(pil));
    }
}

// A local colour table replaces the global one.
TEST_F(Gif, ReadsALocalColourTable) {
    Indexed m = sample(19, 7, 16);
    std::string f = d_.path("g.gif");
    ASSERT_EQ(writeMap(f, m, COLORMODE_16), 0);
    // The file is rebuilt with the table moved behind the image descriptor: 13 header bytes, the
    // 10 descriptor bytes from offset 61, the 48 table bytes, then the code data unchanged.
    std::vector<uint8_t> b = readFile(f), l(b.begin(), b.begin() + 13);
    // 0xF3 without its top bit.
    l[10] = 0x73;  // no global table
    l.insert(l.end(), b.begin() + 13 + 48, b.begin() + 13 + 48 + 10);
    // The last descriptor byte is the image's flags: 0x80 announces a local table and the low bits
    // 3 give it 16 entries.
    l.back() = 0x83;
    l.insert(l.end(), b.begin() + 13, b.begin() + 13 + 48);
    l.insert(l.end(), b.begin() + 13 + 48 + 10, b.end());
    std::string lf = d_.write("local.gif", l);
    Indexed ours, pil = pillow(d_, lf);
    ASSERT_EQ(read(lf, ours), 0);
    EXPECT_EQ(ours.index, m.index);
    EXPECT_EQ(triplets(ours), triplets(pil));
    EXPECT_EQ(triplets(ours), triplets(m));
}

TEST_F(Gif, InterlacedRowsGoToTheirImageRows) {
    // Ten rows, row y all y: stored in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    std::string pgm = d_.path("rows.pgm");
    Pnm p{'5', 3, 10, {}};
    for (int y = 0; y < 10; ++y) p.data.insert(p.data.end(), 3, static_cast<uint8_t>(y * 20));
    writePnm(pgm, p);
    std::string f = d_.path("i.gif");
    // pamtogif may order its palette as it likes, so the check below goes through the red value
    // rather than the index. Rows are 20 levels apart, so a misplaced row shows at once.
    // Interlaced rows arrive out of order, which the pack-byte form has to handle as well as the
    // byte map.
    ASSERT_EQ(run("pamtogif -interlace " + pgm + " > " + f + " 2>/dev/null"), 0);
    for (bool pb : {false, true}) {
        Indexed m;
        ASSERT_EQ(read(f, m, pb), 0);
        for (int y = 0; y < 10; ++y) EXPECT_EQ(m.red[m.index[y * 3]], y * 20) << "row " << y;
    }
}

// ---- Hand-made code streams -----------------------------------------------------

// A GIF of w x h with a 4-entry global table (minimum code size `minSize`) and
// the given codes, each of `bits` bits, packed into sub-blocks; `terminate`
// adds the empty sub-block and the trailer.
std::vector<uint8_t> handMade(int32_t w, int32_t h, int minSize,
                              const std::vector<std::pair<int, int>> &codes, bool terminate = true,
                              uint8_t imageFlags = 0) {
    // Only the low byte of each size is filled in, so w and h must stay below 256. 0x81 announces
    // a global table of 2^(1 + 1) = 4 entries.
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(w), 0,
                              static_cast<uint8_t>(h), 0, 0x81, 0, 0};
    // The reds are 0, 80, 160 and 240; green and blue stay 0.
    for (int i = 0; i < 4; ++i) f.insert(f.end(), {static_cast<uint8_t>(i * 80), 0, 0});
    f.insert(f.end(), {'!', 0xF9, 4, 0, 0, 0, 0, 0});                // graphic control
    f.insert(f.end(), {'!', 0xFE, 3, 'h', 'i', '!', 0});             // comment
    f.insert(f.end(), {',', 0, 0, 0, 0, static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0,
                       imageFlags});
    f.push_back(static_cast<uint8_t>(minSize));
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int n = 0;
    for (auto [c, bits] : codes) {
        // New codes go in above the n bits still waiting. Codes 4, 1 and 6 of 3 bits each make 4 +
        // 8 + 384 = 0x18C: byte 0x8C goes out and one bit stays for the next.
        acc |= static_cast<uint32_t>(c) << n;
        n += bits;
        while (n >= 8) data.push_back(static_cast<uint8_t>(acc)), acc >>= 8, n -= 8;
    }
    // The last partial byte is padded with zero bits.
    if (n) data.push_back(static_cast<uint8_t>(acc));
    // A length byte cannot exceed 255, so longer data is split.
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t k = std::min<size_t>(255, data.size() - i);
        f.push_back(static_cast<uint8_t>(k));
        f.insert(f.end(), data.begin() + i, data.begin() + i + k);
    }
    if (terminate) f.insert(f.end(), {0, ';'});
    return f;
}

TEST_F(Gif, HostileAndShortCodeStreams) {
    // Minimum code size 2: clear 4, end 5, codes of 3 bits.
    struct Case {
        const char *name;
        int minSize;
        std::vector<std::pair<int, int>> codes;
        // False leaves out the closing empty sub-block, so the reader runs into the end of the
        // file while it looks for the next length. That is IMGERR_READ, whereas data closed
        // properly but too short succeeds with the missing pixels 0.
        bool terminate;
        int32_t status;
        // In the first row, 1 and 1 define code 6 as the pair 1, 1. Using 6 then defines 7, the
        // table reaches 8 entries and codes grow to 4 bits. The codes 2, 2 and 3 bring the total
        // to 7 pixels, so the eighth is 0. In "too many pixels" the counts run 1, 3, 5, 7, 9, and
        // the ninth pixel does not fit the 8 of the image.
        std::vector<uint8_t> pixels;  // of a 4 x 2 image, on success
    } cases[] = {
        {"plain", 2, {{4, 3}, {1, 3}, {1, 3}, {6, 3}, {2, 4}, {2, 4}, {3, 4}, {5, 4}}, true, 0,
         {1, 1, 1, 1, 2, 2, 3, 0}},
        // code 6 used as it is being defined: 1 then 1, 1
        {"kwkwk", 2, {{4, 3}, {1, 3}, {6, 3}, {3, 3}, {3, 4}, {5, 4}}, true, 0, {1, 1, 1, 3, 3, 0, 0, 0}},
        {"above next", 2, {{4, 3}, {1, 3}, {7, 3}}, true, IMGERR_BADHEADER, {}},
        {"next right after clear", 2, {{4, 3}, {6, 3}}, true, IMGERR_BADHEADER, {}},
        {"literal above 255", 9, {{512, 10}, {300, 10}}, true, IMGERR_BADHEADER, {}},
        {"too many pixels", 2, {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {6, 4}, {6, 4}, {5, 4}}, true,
         IMGERR_BADHEADER, {}},
        {"early end code", 2, {{4, 3}, {2, 3}, {2, 3}, {3, 3}, {5, 4}}, true, 0, {2, 2, 3, 0, 0, 0, 0, 0}},
        {"data end before pixels", 2, {{4, 3}, {2, 3}, {2, 3}}, true, 0, {2, 2, 0, 0, 0, 0, 0, 0}},
        {"file ends in the data", 2, {{4, 3}, {2, 3}, {2, 3}}, false, IMGERR_READ, {}},
        {"clear resets", 2, {{4, 3}, {1, 3}, {1, 3}, {4, 3}, {6, 3}}, true, IMGERR_BADHEADER, {}},
        {"code size 10", 10, {{1024, 11}}, true, IMGERR_BADHEADER, {}},
        {"code size 1", 1, {{2, 2}}, true, IMGERR_BADHEADER, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = d_.write("h.gif", handMade(4, 2, c.minSize, c.codes, c.terminate));
        // Both output forms must agree on the status as well as on the pixels.
        for (bool pb : {false, true}) {
            Indexed m;
            ASSERT_EQ(read(f, m, pb), c.status) << "packByte " << pb;
            if (c.status == 0) {
                EXPECT_EQ(m.index, c.pixels);
                EXPECT_EQ(m.count, 4);
                EXPECT_EQ(m.red[3], 240);
            }
        }
    }
    // Not a GIF: the reader fails, info is unsupported.
    std::string junk = d_.write("j.gif", std::string("GIF86a......................"));
    Indexed m;
    // A wrong signature is IMGERR_FAILED when reading, but IMGERR_UNSUPPORTED from info. A zero
    // width below has a valid signature and gives IMGERR_BADHEADER from both.
    EXPECT_EQ(read(junk, m), IMGERR_FAILED);
    rio::CodecFileInfo info{};
    EXPECT_EQ(gif::info(junk.c_str(), 7, &info), IMGERR_UNSUPPORTED);
    EXPECT_EQ(gif::info(d_.path("none.gif").c_str(), 7, &info), IMGERR_OPEN);
    EXPECT_EQ(imageDLM_typeFromFile(junk.c_str()), IMGERR_TYPENOTFOUND);
    std::vector<uint8_t> zero = handMade(0, 2, 2, {{4, 3}, {5, 3}});
    std::string z = d_.write("z.gif", zero);
    EXPECT_EQ(read(z, m), IMGERR_BADHEADER);
    EXPECT_EQ(gif::info(z.c_str(), 7, &info), IMGERR_BADHEADER);
    // An extension cut short is not a GIF either.
    std::vector<uint8_t> cut = handMade(4, 2, 2, {{4, 3}, {5, 3}});
    // 13 header, 12 table and 8 graphic control bytes stay whole. The 4 left over are the start of
    // the comment, which announces 3 bytes of text and has one.
    cut.resize(13 + 12 + 8 + 4);
    EXPECT_EQ(read(d_.write("c.gif", cut), m), IMGERR_FAILED);
}

TEST_F(Gif, StopsEndReadsAndCompleteWrites) {
    Indexed m = sample(30, 12, 200);
    std::string f = d_.path("s.gif");
    ASSERT_EQ(writeMap(f, m, COLORMODE_256, armStop(5, 7)), IMGERR_STOPPED);
    // Five calls pass and the sixth stops, and no call may follow it.
    EXPECT_EQ(gStopCalls, 6);
    // The file holds the five rows coded before the stop and is valid.
    Indexed back;
    ASSERT_EQ(read(f, back), 0);
    EXPECT_TRUE(std::equal(m.index.begin(), m.index.begin() + 5 * 30, back.index.begin()));
    // The rows that were never coded are missing from the data, and the reader leaves them 0.
    EXPECT_TRUE(std::all_of(back.index.begin() + 5 * 30, back.index.end(), [](uint8_t v) { return v == 0; }));
    Indexed pil = pillow(d_, f);
    ASSERT_EQ(pil.index.size(), m.index.size());
    // Pillow is compared on the five coded rows alone; what it puts in the missing ones is its own
    // affair.
    EXPECT_TRUE(std::equal(m.index.begin(), m.index.begin() + 5 * 30, pil.index.begin()));
    // Grey from RGB asks after each row; a stop before any row still ends the file.
    const ImageSize size{30, 12};
    std::vector<uint8_t> rgb = picture(30, 12);
    ASSERT_EQ(gif::writeFromRGB(f.c_str(), 7, COLORMODE_GREY, &size, rgb.data(), 0, armStop(2, 3)), IMGERR_STOPPED);
    EXPECT_EQ(gStopCalls, 3);
    ASSERT_EQ(read(f, back), 0);
    // The first call already stops, and what was written must still read back as a GIF.
    ASSERT_EQ(writeMap(f, m, COLORMODE_256, armStop(0, 1)), IMGERR_STOPPED);
    ASSERT_EQ(read(f, back), 0);
    // Reading: a stop after a completed row is reported; nothing leaks.
    ASSERT_EQ(writeMap(f, m, COLORMODE_256), 0);
    for (bool pb : {false, true}) {
        // read also checks here that a stopped call hands over no image, in both forms.
        EXPECT_EQ(read(f, back, pb, armStop(3, 9)), IMGERR_STOPPED);
        EXPECT_EQ(gStopCalls, 4);
    }
}

TEST_F(Gif, SizesModesAndWriteFailures) {
    Indexed m = sample(8, 4, 20);
    // GIF stores each side in 16 bits, so 65535 is the largest.
    const ImageSize bad[] = {{0, 4}, {8, 0}, {65536, 4}, {8, 65536}, {-1, 4}};
    std::string f = d_.path("b.gif");
    for (const ImageSize &s : bad) {
        // 16 bytes are far too few for 65536 x 4 pixels, so the size must be refused before any
        // pixel is read.
        std::vector<uint8_t> big(16);
        EXPECT_EQ(gif::writeFromMap(f.c_str(), 7, COLORMODE_256, &s, big.data(), 0, m.red.data(),
                                    m.green.data(), m.blue.data(), 20, nullptr),
                  IMGERR_BADARG);
        EXPECT_EQ(gif::writeFromRGB(f.c_str(), 7, COLORMODE_256, &s, big.data(), 0, nullptr), IMGERR_BADARG);
    }
    EXPECT_EQ(writeMap(f, m, COLORMODE_16), IMGERR_BADARG) << "20 entries are not 16 colours";
    EXPECT_EQ(writeMap(f, m, COLORMODE_MONO), IMGERR_BADARG);
    EXPECT_EQ(writeMap(f, m, COLORMODE_GREY), IMGERR_BADARG);
    // The calls so far have failed on their arguments, which are checked before the file is
    // opened; otherwise an empty file would be left behind.
    EXPECT_EQ(std::fopen(f.c_str(), "rb"), nullptr) << "nothing created";
    EXPECT_EQ(writeMap(d_.dir() + "/no/such/dir.gif", m, COLORMODE_256), IMGERR_OPEN);
    // A full disk: in the header, and in the data.
    Indexed big = sample(300, 300, 256);
    // Header, table and descriptor take 13 + 768 + 10 = 791 bytes, so a limit of 100 is met before
    // any pixel data, while 4000 is met in the code data.
    for (rlim_t limit : {rlim_t{100}, rlim_t{4000}})
        EXPECT_EQ(underFileSizeLimit(limit, [&] { return writeMap(f, big, COLORMODE_256); }), IMGERR_WRITE)
            << limit;
}

TEST_F(Gif, AllocationFailuresFreeEverything) {
    Indexed m = sample(20, 9, 200);
    std::string f = d_.path("a.gif");
    std::string fi = d_.path("ai.gif");
    ASSERT_EQ(writeMap(f, m, COLORMODE_256), 0);
    // pamtogif writes an interlaced copy, so the reading loop covers both row orders.
    ASSERT_EQ(run("giftopnm " + f + " 2>/dev/null | pamtogif -interlace > " + fi + " 2>/dev/null"), 0);
    for (const std::string &file : {f, fi})
        for (bool pb : {false, true})
            qhtest::forEachAllocationFailure([&] {
                Indexed back;
                int32_t st = read(file, back, pb);
                // Success is accepted even in a run with a failed allocation. Any other error than
                // IMGERR_NOMEMORY is not, and read checks that no image is handed over with an
                // error.
                return st == 0 || st == IMGERR_NOMEMORY;
            });
    const ImageSize size{20, 9};
    std::vector<uint8_t> rgb = picture(20, 9);
    // The writing loops overwrite a.gif and so come after the reading loop, which needs it whole.
    qhtest::forEachAllocationFailure([&] {
        int32_t st = gif::writeFromRGB(f.c_str(), 7, COLORMODE_256, &size, rgb.data(), 0, nullptr);
        return st == 0 || st == IMGERR_NOMEMORY;
    });
    qhtest::forEachAllocationFailure([&] {
        int32_t st = writeMap(f, m, COLORMODE_256);
        return st == 0 || st == IMGERR_NOMEMORY;
    });
}

// Through the front door: grey maps arrive as mode 3, a bit map ends in
// IMGERR_BADARG, there is no export-support row.
TEST_F(Gif, FrontDoorRules) {
    const ImageSize size{9, 5};
    std::vector<uint8_t> map(45);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 5);
    uint8_t grey[256];
    for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint8_t>(i);
    std::string f = d_.path("g.gif");
    // writeFromMap itself refuses COLORMODE_GREY, so success here depends on the mode being
    // changed on the way.
    ASSERT_EQ(imageDLM_extCreateFileFromMap(f.c_str(), -1, COLORMODE_GREY, &size, map.data(), grey, grey,
                                            grey, 256, 90, nullptr),
              0);
    Indexed back;
    ASSERT_EQ(read(f, back), 0);
    EXPECT_EQ(back.index, map);
    EXPECT_EQ(readFile(f)[10], 0xF7);
    // Read into a buffer (through pack-byte rows) and to RGB by type from contents.
    std::string renamed = d_.path("g.img");
    // With the .gif ending gone, the type has to be found from the contents.
    ASSERT_EQ(std::rename(f.c_str(), renamed.c_str()), 0);
    void *buf = nullptr;
    int32_t format = 0, mode = 0, count = 0;
    uint8_t r[256], g[256], b[256];
    ASSERT_EQ(imageDLM_readFileToBuffer(&buf, &format, &mode, r, g, b, &count, &size, renamed.c_str(), -1, 0,
                                        nullptr),
              0);
    EXPECT_EQ(format, IMAGEFMT_BYTEMAP);
    EXPECT_EQ(mode, COLORMODE_256);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + 45), map);
    dlmSystem_kelFree(buf);
    uint8_t *rgb = nullptr;
    ImageSize got{};
    ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &got, renamed.c_str(), -1, nullptr, nullptr), 0);
    // An RGB row is 9 reds, 9 greens and 9 blues, so bytes 9 to 17 are the greens of row 0. In a
    // grey image they equal the map's first row.
    EXPECT_EQ(std::vector<uint8_t>(rgb + 9, rgb + 18), std::vector<uint8_t>(map.begin(), map.begin() + 9));
    dlmSystem_kelFree(rgb);
    std::vector<uint8_t> bits(2 * 5, 0x55);
    uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    EXPECT_EQ(imageDLM_createFileFromBitMap(f.c_str(), IMAGETYPE_GIF, &size, bits.data(), 0, black, white,
                                            nullptr),
              IMGERR_BADARG);
    // The starting value -5 shows that the failed call leaves its output alone.
    int32_t def = -5;
    EXPECT_EQ(imageDLM_getExportSupport(&def, nullptr, nullptr, nullptr, nullptr, nullptr, IMAGETYPE_GIF),
              IMGERR_BADARG);
    EXPECT_EQ(def, -5);
}

}  // namespace

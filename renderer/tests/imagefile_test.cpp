// The renderer's image file reader and writer against Debian's programs:
// GIF87a as giftopnm and gif2rgb see it, Targa as tgatoppm and Pillow see
// it, CEL against its index plane, and hostile files refused cleanly.
#include <cstring>

#include "imagefile_fixture.h"
#include "renderer/art_info.h"

using namespace rtest;

namespace {

// Base for the tests below, which call the reader and writer directly on files under tmp. Its
// helpers return a path or a Picture, so a failure inside them shows up as a failed expectation or
// an empty picture.
class ImageFile : public RenderTest {
protected:
    bool startNodes() override { return false; }
    // The file name comes from the size alone, and the fixed seed makes the plasma repeatable, so
    // two calls with one size name the same file.
    std::string ref(int32_t w, int32_t h) {
        std::string p = tmp.file("ref" + std::to_string(w) + "x" + std::to_string(h) + ".ppm");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns a string.
        EXPECT_EQ(sh("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                     " -seed 11 plasma: -depth 8 " + q(p)),
                  0);
        return p;
    }
    // Reads headerless RGB triples, so the caller must supply the size and the byte count is the
    // one check on it: 4 by 3 needs exactly 36 bytes. On a mismatch the picture stays empty, and
    // differing() then gives -1 against a real picture.
    Picture raw(const std::string &path, int32_t w, int32_t h) {
        Picture p;
        std::vector<uint8_t> b = readFile(path);
        if (b.size() != static_cast<size_t>(w) * h * 3) return p;
        p.width = w, p.height = h;
        for (size_t i = 0; i < b.size(); i += 3) p.px.push_back(rgb(b[i], b[i + 1], b[i + 2]));
        return p;
    }
};

// Each case makes a GIF with a shell command, decodes it once, and compares the result with two
// independent decoders.
TEST_F(ImageFile, GifDecodesAsGiftopnmAndGif2rgb) {
    const std::string small = ref(48, 32);
    struct Case {
        const char *name;
        std::string make;
        int32_t w, h;
    } cases[] = {
        {"global table", "convert " + q(small) + " -colors 256 GIF87:" + q(tmp.file("a.gif")), 48, 32},
        {"short table", "convert " + q(small) + " -colors 5 GIF87:" + q(tmp.file("b.gif")), 48, 32},
        // Noise forces the code width up to 12 bits and table resets.
        {"12-bit codes",
         "convert -size 512x512 xc: -seed 5 +noise Random -depth 8 -colors 256 GIF87:" + q(tmp.file("c.gif")), 512,
         512},
        {"local table", "gifbuild " + q(tmp.write("loc.txt", "screen width 4\nscreen height 3\nscreen colors 4\n"
                                                             "screen background 0\npixel aspect byte 0\n"
                                                             "image # 1\nimage left 0\nimage top 0\nimage map\n"
                                                             "\tsort flag off\n\trgb 255 000 000 is 0\n"
                                                             "\trgb 000 255 000 is 1\n\trgb 000 000 255 is 2\n"
                                                             "\trgb 255 255 255 is 3\nend\nimage bits 4 by 3\n"
                                                             "0123\n3210\n1122\n")) +
                             " > " + q(tmp.file("d.gif")),
         4, 3},
    };
    // Runs parallel to cases: entry i must be the file that cases[i].make writes, so add or
    // reorder both together.
    const char *files[] = {"a.gif", "b.gif", "c.gif", "d.gif"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(sh(cases[i].make), 0);
        const std::string gif = tmp.file(files[i]);
        // The size test comes first so that memcmp does not read past a short file. The signature
        // matters because the reader refuses GIF89a.
        ASSERT_EQ(readFile(gif).size() > 6 && std::memcmp(readFile(gif).data(), "GIF87a", 6) == 0, true);
        Picture ours = decode(gif);
        // A failed decode has width 0 and stops here. Without this, two empty pictures would count
        // as equal, since differing() finds no pixels to compare.
        ASSERT_EQ(ours.width, cases[i].w);
        ASSERT_EQ(sh("giftopnm " + q(gif) + " > " + q(tmp.file("g.ppm"))), 0);
        // Zero means same size and same pixels; differing() returns -1 when the sizes differ.
        EXPECT_EQ(differing(ours, readPnm(tmp.file("g.ppm"))), 0);
        // With -1 gif2rgb writes one file of bare triples, which is why the expected size has to
        // come from the case.
        ASSERT_EQ(sh("gif2rgb -1 -o " + q(tmp.file("g.rgb")) + " " + q(gif)), 0);
        EXPECT_EQ(differing(ours, raw(tmp.file("g.rgb"), cases[i].w, cases[i].h)), 0);
    }
}

TEST_F(ImageFile, GifKindsAndRefusals) {
    const std::string small = ref(16, 8);
    ASSERT_EQ(sh("convert " + q(small) + " -colors 256 -interlace GIF GIF87:" + q(tmp.file("i.gif"))), 0);
    ASSERT_EQ(sh("convert " + q(small) + " -colors 256 GIF:" + q(tmp.file("n.gif"))), 0);
    rim::HeaderData d;
    FILE *f = std::fopen(tmp.file("i.gif").c_str(), "rb");
    ASSERT_EQ(rim::readHeader(f, d), 0);
    std::fclose(f);
    EXPECT_EQ(d.h.kind, rim::kGifInterlaced);
    EXPECT_EQ(d.h.type, 0x66666967u);
    // One byte per pixel only with a full 256-entry table.
    EXPECT_EQ(d.h.bytesPerPixel, (readFile(tmp.file("i.gif"))[10] & 7) == 7 ? 1u : 0u);
    // GIF89a is not taken, and says nothing.
    art::clearMessages();
    // Messages were cleared just before, so the count below covers this one call. The caller
    // closes the file whether the header was taken or refused.
    f = std::fopen(tmp.file("n.gif").c_str(), "rb");
    EXPECT_EQ(rim::readHeader(f, d), -1);
    std::fclose(f);
    EXPECT_EQ(art::messageCount(), 0);
}

TEST_F(ImageFile, TargaDecodesAsTgatoppmAndPillow) {
    const std::string small = ref(7, 5);
    // Ends in a slash because both the shell commands and the Python script append bare file names
    // to it.
    const std::string d = tmp.path + "/";
    // The same picture is written twice, plain here and run-length coded by the next command, so
    // both packings are checked against one source.
    ASSERT_EQ(sh("pamtotga -rgb -norle " + q(small) + " > " + q(d + "pam2.tga")), 0);
    ASSERT_EQ(sh("pamtotga -rgb " + q(small) + " > " + q(d + "pam10.tga")), 0);
    // Pillow's writers, and 15/16-bit files made by hand (5:5:5, bottom-up).
    ASSERT_EQ(py("from PIL import Image\nimport struct\nd='" + d + "'\nim=Image.open('" + small + "')\n"
                 "im.save(d+'p2.tga'); im.save(d+'p10.tga', compression='tga_rle')\n"
                 "im.convert('RGBA').save(d+'p32.tga'); im.convert('RGBA').save(d+'p32r.tga', compression='tga_rle')\n"
                 "im.convert('L').save(d+'p3.tga'); im.convert('L').save(d+'p11.tga', compression='tga_rle')\n"
                 "w,h=im.size\n"
                 "for depth in (15,16):\n"
                 "  px=b''\n"
                 "  for y in range(h-1,-1,-1):\n"
                 "    for x in range(w):\n"
                 "      r,g,b=im.getpixel((x,y))\n"
                 "      px+=struct.pack('<H',(r>>3)<<10|(g>>3)<<5|(b>>3))\n"
                 "  open(d+'h%d.tga'%depth,'wb').write(struct.pack('<BBBHHBHHHHBB',0,0,2,0,0,0,0,0,w,h,depth,0)+px)\n"
                 "for n in ('p2','p10','p32','p32r','p3','p11','pam2','pam10','h16'):\n"
                 "  Image.open(d+n+'.tga').convert('RGB').save(d+n+'.pil.ppm')\n"
                 // Pillow has no 15-bit reader; the same pixels as the 16-bit file.
                 "import shutil; shutil.copy(d+'h16.pil.ppm', d+'h15.pil.ppm')\n"),
              0);
    // Every case is compared with Pillow's reading; the tgatoppm flag adds a second comparison.
    // The mask keeps the top five bits because readers may widen five bits differently: 21 becomes
    // 168 by shifting or 173 by repeating its high bits, and both give 168 under 0xF8.
    struct Case {
        const char *name;
        bool tgatoppm;
        uint32_t mask;  // 16-bit files keep 5 bits of each channel
    } cases[] = {{"pam2", true, 0xFFFFFF},  {"pam10", true, 0xFFFFFF}, {"p2", true, 0xFFFFFF},
                 {"p10", true, 0xFFFFFF},   {"p32", false, 0xFFFFFF},  {"p32r", false, 0xFFFFFF},
                 {"p3", false, 0xFFFFFF},   {"p11", false, 0xFFFFFF},  {"h15", false, 0xF8F8F8},
                 {"h16", false, 0xF8F8F8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture ours = decode(d + c.name + ".tga");
        ASSERT_EQ(ours.width, 7);
        EXPECT_EQ(differing(ours, readPnm(d + c.name + ".pil.ppm"), c.mask), 0);
        if (c.tgatoppm) {
            // t.ppm is reused by the cases, so the exit status is asserted before the file is
            // read.
            ASSERT_EQ(sh("tgatoppm " + q(d + c.name + ".tga") + " > " + q(d + "t.ppm")), 0);
            EXPECT_EQ(differing(ours, readPnm(d + "t.ppm")), 0);
        }
    }
}

// CEL has no packaged reader: a scripted file, checked against its index
// plane as convert reads it.
TEST_F(ImageFile, CelDrawsThroughItsPaletteTimesFour) {
    // The pixels start at 800: a 32-byte header plus 256 palette entries of 3 bytes. One index
    // byte for each of the 5 by 3 pixels follows.
    std::string cel(800 + 5 * 3, '\0');
    // Stores the low byte first, so width 5 becomes the bytes 5, 0.
    auto put16 = [&](size_t at, uint32_t v) { cel[at] = static_cast<char>(v & 255), cel[at + 1] = static_cast<char>(v >> 8); };
    cel[0] = 0x19, cel[1] = static_cast<char>(0x91);
    put16(2, 5), put16(4, 3), cel[10] = 8;
    // Palette values stay within 0 to 63, so four times the largest is 252 and still fits a byte.
    // The three channels step at different rates, which exposes swapped channels: entry 10 is 17,
    // 27, 37.
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) cel[32 + 3 * i + k] = static_cast<char>((i * (k + 1) + 7) % 64);
    // Steps of 17 spread the indexes from 0 to 238, so the pixels reach well beyond the first
    // palette entries.
    for (int i = 0; i < 15; ++i) cel[800 + i] = static_cast<char>(i * 17);
    const std::string path = tmp.write("f.cel", cel);
    Picture ours = decode(path);
    ASSERT_EQ(ours.width, 5);
    // The +800 makes convert skip header and palette and read the index bytes as plain grey.
    ASSERT_EQ(sh("convert -size 5x3+800 -depth 8 gray:" + q(path) + " " + q(tmp.file("idx.pgm"))), 0);
    Picture idx = readPnm(tmp.file("idx.pgm"));
    ASSERT_EQ(idx.px.size(), 15u);
    for (size_t i = 0; i < 15; ++i) {
        // readPnm copies a grey value into all three channels, so the low byte alone is the index.
        uint32_t n = idx.px[i] & 255u;
        // Repeats the palette formula and scales by four. Pixel 1 has index 17, whose entry 24,
        // 41, 58 must come out as 96, 164, 232.
        uint32_t want = rgb((n * 1 + 7) % 64 * 4, (n * 2 + 7) % 64 * 4, (n * 3 + 7) % 64 * 4);
        EXPECT_EQ(ours.px[i], want) << i;
    }
    // Only the depth byte changes, so the refusal and its message can be put down to it.
    cel[10] = 4;
    art::clearMessages();
    EXPECT_EQ(decode(tmp.write("g.cel", cel)).width, 0);
    EXPECT_TRUE(art::messageContains("Unsupported CEL bits per pixel (4)"));
}

// A PPM image header of nine 8-character fields.
std::string ppmHeader(std::initializer_list<const char *> fields) {
    // Fields are joined with no padding or separator, so each must already be 8 characters wide.
    // The merged fields case relies on this: 44 and 4 touch, and would read as 444 if split at
    // blanks.
    std::string s;
    for (const char *f : fields) s += f;
    return s;
}

TEST_F(ImageFile, HeadersThatDoNotHoldAreRefused) {
    // Builds a 2 by 2 GIF up to the image data; lzw supplies the code size byte and the data
    // blocks. Explicit string lengths keep the embedded zero bytes, which a plain literal would
    // cut off.
    auto gif = [](std::string lzw, uint8_t flags = 0x80) {
        std::string s = "GIF87a";
        s += std::string("\x02\x00\x02\x00", 4) + static_cast<char>(flags) + std::string("\0\0", 2);
        // Flag 0x80 announces a global table, and zero low bits mean two entries, hence six bytes.
        if (flags & 0x80) s += std::string(6, '\x7f');
        // In the case beyond the table, bytes c4 01 hold the 3-bit codes 4, 0 and 7. After the
        // clear code 4 and the first pixel, the highest code that can be valid is 6.
        s += std::string(",\0\0\0\0\x02\0\x02\0\0", 10) + lzw;
        return s;
    };
    // An 18-byte header for a 2 by 2 image; sizes set just the low byte, as the high ones are
    // already zero. Packet byte 0x83 promises a run of four pixels, but that case supplies two of
    // the three colour bytes.
    auto tga = [](uint8_t type, uint8_t depth, std::string body, uint8_t map = 0) {
        std::string s(18, '\0');
        s[1] = static_cast<char>(map), s[2] = static_cast<char>(type);
        s[12] = 2, s[14] = 2, s[16] = static_cast<char>(depth);
        return s + body;
    };
    // A null message means that the text is not checked, not that silence is required.
    struct Case {
        const char *name;
        std::string bytes;
        bool headerOk;  // the header reads, the pixels do not
        const char *message;
    } cases[] = {
        {"kind 1 at 1 byte per pixel",
         ppmHeader({" 9642916", "       0", "       1", "       1", "       0", "       4", "       4", "       0",
                    "       0"}) + std::string(64, 'x'),
         false, nullptr},
        {"merged fields", ppmHeader({" 9642916", "       0", "       2", "       3", "       0", "      44", "4       ",
                                     "       0", "       0"}),
         false, nullptr},
        {"zero width", ppmHeader({" 9642916", "       0", "       2", "       3", "       0", "       0", "       4",
                                  "       0", "       0"}),
         false, nullptr},
        {"size over the cap", ppmHeader({" 9642916", "       0", "       2", "       3", "       0", "99999999",
                                         "99999999", "       0", "       0"}),
         false, nullptr},
        {"optional data over the cap", ppmHeader({" 9642916", "99999999", "       2", "       3", "       0",
                                                  "       4", "       4", "       0", "       0"}),
         false, nullptr},
        {"short PPM rows", ppmHeader({" 9642916", "       0", "       2", "       3", "       0", "       4",
                                      "       4", "       0", "       0"}) + "abc",
         true, nullptr},
        {"GIF code size 12", gif(std::string("\x0c\x01\x00\x00", 4)), true, nullptr},
        {"GIF block past the end", gif(std::string("\x02\x09\x00", 3)), true, nullptr},
        {"GIF code beyond the table", gif(std::string("\x02\x02\xc4\x01\x00", 5)), true, nullptr},
        {"GIF data ends early", gif(std::string("\x02\x01\x04\x00", 4)), true, nullptr},
        {"GIF no separator", "GIF87a" + std::string("\x02\x00\x02\x00\x00\x00\x00!", 8), false, "nosep"},
        {"GIF aspect", "GIF87a" + std::string("\x02\x00\x02\x00\x00\x00\x31,", 8), false, "nonull"},
        {"Targa colour map", tga(1, 8, std::string(8, '\0'), 1), false, "color map"},
        {"Targa depth 8 for RGB", tga(2, 8, std::string(8, '\0')), false, "depth"},
        {"Targa run past the input", tga(10, 24, std::string("\x83\x01\x02", 3)), true, nullptr},
        {"Targa literal past the input", tga(10, 24, std::string("\x03\x01\x02\x03", 4)), true, nullptr},
        {"too short for anything", "ab", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        art::clearMessages();
        const std::string path = tmp.write("h.bin", c.bytes);
        rim::HeaderData d;
        FILE *f = std::fopen(path.c_str(), "rb");
        // EXPECT lets the loop go on to close the file after a mismatch.
        EXPECT_EQ(rim::readHeader(f, d), c.headerOk ? 0 : -1);
        std::fclose(f);
        // Opens the file afresh through the full reader. Whether the header, the preparation or a
        // row fails, decode() returns width 0, so refused headers and broken pixels meet the same
        // check.
        EXPECT_EQ(decode(path).width, 0);
        if (c.message) EXPECT_TRUE(art::messageContains(c.message));
    }
    // A two-by-two run-length file that is whole decodes; runs stop at the image.
    Picture p = decode(tmp.write("r.tga", tga(10, 24, std::string("\xff\x01\x02\x03", 4))));
    ASSERT_EQ(p.width, 2);
    // Packet byte 0xff asks for 128 pixels but the image holds four, so the run is cut there.
    // Targa stores blue first, so bytes 1, 2, 3 become red 3, green 2, blue 1.
    EXPECT_EQ(p.px, std::vector<uint32_t>(4, rgb(3, 2, 1)));
}

TEST_F(ImageFile, WrittenHeadersReadBack) {
    rim::Header h;
    // Type 0 goes in and kPpmMagic is read back below, so the writer supplies the magic itself.
    h.type = 0;
    h.kind = 2, h.bytesPerPixel = 3, h.width = 12, h.height = 34, h.optionalLength = 3;
    FILE *f = std::fopen(tmp.file("w.img").c_str(), "w+b");
    ASSERT_EQ(rim::writeHeader(f, h, reinterpret_cast<const uint8_t *>("opt")), 0);
    // C requires repositioning between writing and reading one stream, and the header must be read
    // from the start.
    std::rewind(f);
    rim::HeaderData d;
    ASSERT_EQ(rim::readHeader(f, d), 0);
    std::fclose(f);
    EXPECT_EQ(d.h.type, rim::kPpmMagic);
    EXPECT_EQ(d.h.width, 12u);
    EXPECT_EQ(d.h.height, 34u);
    EXPECT_EQ(std::memcmp(d.optional, "opt", 3), 0);
    std::vector<uint8_t> b = readFile(tmp.file("w.img"));
    // Pins the layout on disk, not just the round trip: the magic and the optional length, each
    // right-aligned in 8 characters.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 16), " 9642916       3");
    h.type = 5;
    f = std::fopen(tmp.file("x.img").c_str(), "wb");
    EXPECT_EQ(rim::writeHeader(f, h, nullptr), -1);
    std::fclose(f);
}

}  // namespace

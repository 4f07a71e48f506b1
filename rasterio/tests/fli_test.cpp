// FLI/FLC files: byte layouts of the writer, our reader, Pillow's and
// ffmpeg's decoders on our files, and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codecs/fli.h"
#include "fixtures.h"
#include "qhtest.h"
#include "rasterio/imagedlm.h"

namespace {

using riotest::TempDir;
using Bytes = std::vector<uint8_t>;

// Builds small synthetic clips, encodes them with the library's FLI/FLC writer and checks the
// result through raw bytes, the library's own reader and two outside decoders run as shell
// commands. A Clip and a Palette kept in memory are the reference: writeClip turns them into a
// temporary file, slurp loads a file whole (empty if it cannot be opened), and frames splits it
// into chunk types and sizes. Writing goes create, append once per frame, complete; a movie is
// read, queried by frame index and then freed. Each test owns a TempDir, which deletes its files
// at the end, so paths must not be used after it is gone.
Bytes slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The arrays start zeroed, so entries past count read as black. Comparisons rely on this when a
// pixel index lies beyond the entries passed to the writer.
struct Palette {
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    int32_t count = 256;
};

// Entries with the two low bits clear survive FLI's 6-bit palette.
Palette testPalette(int32_t count) {
    Palette p;
    p.count = count;
    for (int i = 0; i < count; ++i) {
        // Red repeats every 64 entries and green changes every 4, so together they tell all 256
        // entries apart and a wrong index shows up as a wrong colour. Entry 65 gets red 260 & 0xFC
        // = 4, green 190 & 0xFC = 188 and blue 2600 & 0xFC = 40.
        p.r[i] = static_cast<uint8_t>((i * 4) & 0xFC);
        p.g[i] = static_cast<uint8_t>((255 - i) & 0xFC);
        p.b[i] = static_cast<uint8_t>((i * 40) & 0xFC);
    }
    return p;
}

struct Clip {
    int32_t w, h;
    std::vector<Bytes> frames;
};

// Frames that reach every chunk the writer makes: the palette and a byte
// run, an unchanged frame, a small delta, a change too large for a delta,
// the last byte of odd rows only, and changes past column 255.
Clip makeClip(int32_t w, int32_t h) {
    Clip c{w, h, {}};
    // The fixed seed gives the same noise on every run, so the chunk types expected for the later
    // frames stay stable.
    std::mt19937 rng(7);
    Bytes f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f[y * w + x] = static_cast<uint8_t>((x / 7 + y) % 200);
    c.frames.push_back(f);
    c.frames.push_back(f);
    // The block is clipped to the picture, so smaller clips work too. Its value 201 lies past the
    // 200 entries the callers pass, where Palette holds zeros, so the colour checks expect black
    // there.
    for (int32_t y = 5; y < 15 && y < h; ++y)
        for (int32_t x = 20; x < 30 && x < w; ++x) f[y * w + x] = 201;
    c.frames.push_back(f);
    Bytes noise = f;
    for (auto &v : noise) v = static_cast<uint8_t>(rng() % 200);
    c.frames.push_back(noise);
    f = noise;
    // Touches the last pixel of rows 0, 3, 6 and so on. With an odd width that byte has no partner
    // in a 16-bit word, which the FLC word delta must store separately. Flipping bit 0 keeps
    // values below 200, as 198 and 199 just swap.
    for (int32_t y = 0; y < h; y += 3) f[y * w + w - 1] ^= 1;
    c.frames.push_back(f);
    // A packet's column skip is a single byte, so a change that starts at column 260 needs more
    // than one packet to reach it. Clips no wider than 260 skip this loop and get only the
    // middle-row change below.
    for (int32_t x = 260; x < w; ++x) f[(h - 1) * w + x] = 199;
    for (int32_t x = 0; x < w; x += 2) f[(h / 2) * w + x] = 7;
    c.frames.push_back(f);
    return c;
}

std::string writeClip(TempDir &t, const std::string &name, const Clip &c, const Palette &p,
                      bool flc, int32_t speed = 5) {
    // The path is registered with the TempDir before the file exists, so it is cleaned up even if
    // writing stops halfway.
    std::string path = t.path(name);
    FliWriter *h = nullptr;
    ImageSize s{c.w, c.h};
    // EXPECT rather than ASSERT, because the fatal gtest macros return without a value and so work
    // only in void functions. The same holds in peers.
    EXPECT_EQ(imageDLM_createFli(&h, &s, speed, path.c_str(), flc), 0);
    for (const Bytes &f : c.frames)
        EXPECT_EQ(imageDLM_appendFliFromMap(h, f.data(), p.r, p.g, p.b, p.count, nullptr), 0);
    EXPECT_EQ(imageDLM_completeFli(h), 0);
    return path;
}

// The frames of a file as written: chunk types per frame.
struct FrameInfo {
    uint32_t size;
    // The pair holds type first, while on file the 4-byte size comes before the 2-byte type.
    std::vector<std::pair<uint16_t, uint32_t>> chunks;  // type, size
};
// Starts at the first-frame offset stored at byte 80 and steps by each frame's own size to the end
// of the file. The header's frame count is not consulted, so the loop frame is listed as well.
// Expects a well-formed file, since the sizes are followed as they stand.
std::vector<FrameInfo> frames(const Bytes &file) {
    std::vector<FrameInfo> out;
    size_t pos = rio::le32(file.data() + 80);
    while (pos + 16 <= file.size()) {
        FrameInfo fi{rio::le32(&file[pos]), {}};
        uint16_t n = rio::le16(&file[pos + 6]);
        // The chunks start after the 16-byte frame header, and a chunk's size includes its own
        // 6-byte header, so adding it lands on the next chunk.
        size_t c = pos + 16;
        for (uint16_t k = 0; k < n; ++k) {
            fi.chunks.push_back({rio::le16(&file[c + 4]), rio::le32(&file[c])});
            c += rio::le32(&file[c]);
        }
        out.push_back(fi);
        pos += fi.size;
    }
    return out;
}

class FliTest : public qhtest::HostTest {};

TEST_F(FliTest, WriterLayoutHoldsThePaletteChunkEmptyFrameAndUncountedLoopFrame) {
    TempDir t;
    for (bool flc : {false, true}) {
        Clip c = makeClip(333, 40);
        std::string p = writeClip(t, flc ? "a.flc" : "a.fli", c, testPalette(200), flc);
        Bytes file = slurp(p);
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(rio::le32(file.data()), file.size());
        EXPECT_EQ(rio::le16(file.data() + 4), flc ? 0xAF12 : 0xAF11);
        // The header counts only the appended frames, although the file holds one more.
        EXPECT_EQ(rio::le16(file.data() + 6), c.frames.size());
        EXPECT_EQ(rio::le32(file.data() + 16), flc ? 71u : 5u);  // 5/70 s
        EXPECT_EQ(rio::le32(file.data() + 80), 128u);
        auto fr = frames(file);
        ASSERT_EQ(fr.size(), c.frames.size() + 1) << "loop frame";
        // Byte 84 holds the offset of the second frame. The loop frame at the end turns the last
        // picture back into the first, so a player can go on from the second frame without
        // decoding the first again.
        EXPECT_EQ(rio::le32(file.data() + 84), 128u + fr[0].size);
        ASSERT_EQ(fr[0].chunks.size(), 2u);
        // 778 is 6 bytes of chunk header, 2 of packet count, 2 of packet header and 256 * 3 colour
        // bytes. The palette is stored in full although only 200 entries were passed. Type 4 holds
        // 8-bit components, type 11 holds 6-bit ones.
        EXPECT_EQ(fr[0].chunks[0], (std::pair<uint16_t, uint32_t>(flc ? 4 : 11, 778)));
        EXPECT_EQ(fr[0].chunks[1].first, 15);
        EXPECT_TRUE(fr[1].chunks.empty()) << "an unchanged frame has no chunk";
        // 16 bytes is the bare frame header.
        EXPECT_EQ(fr[1].size, 16u);
        EXPECT_EQ(fr[2].chunks.at(0).first, flc ? 7 : 12);
        EXPECT_EQ(fr[3].chunks.at(0).first, 15) << "too large for a delta";
        EXPECT_EQ(fr[4].chunks.at(0).first, flc ? 7 : 12);
        // Chunks must have an even length, so odd data is padded, and the padding counts in the
        // size.
        for (const auto &f : fr)
            for (const auto &ch : f.chunks) EXPECT_EQ(ch.second % 2, 0u);
    }
}

TEST_F(FliTest, OurReaderGivesBackEveryFrame) {
    TempDir t;
    Palette pal = testPalette(200);
    for (bool flc : {false, true}) {
        Clip c = makeClip(333, 40);
        std::string p = writeClip(t, flc ? "r.flc" : "r.fli", c, pal, flc, 7);
        ImageMovie m{};
        ASSERT_EQ(imageDLM_readMovie(&m, p.c_str(), flc ? IMAGETYPE_FLC : IMAGETYPE_FLI, nullptr,
                                     nullptr, nullptr, 0, 1.0, 0, 0, 0),
                  0);
        ASSERT_EQ(m.numFrames, static_cast<int32_t>(c.frames.size()));
        // An FLC stores milliseconds, and 7 is a speed that survives the trip: 7/70 s is exactly
        // 100 ms. SpeedsConvertBothWays covers speeds that do not.
        EXPECT_EQ(m.speed, 7);
        EXPECT_EQ(m.paletteCount, 0);
        // Pictures come back interleaved by line: each row is 333 red bytes, then 333 green, then
        // 333 blue. Hence the row stride of 999 and the offsets 333 and 666 below.
        std::vector<uint8_t> pic(333 * 40 * 3);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            ASSERT_EQ(imageDLM_getMovieFrame(pic.data(), nullptr, &m, static_cast<int32_t>(i)), 0);
            for (int32_t y = 0; y < 40; ++y)
                for (int32_t x = 0; x < 333; ++x) {
                    uint8_t v = c.frames[i][y * 333 + x];
                    ASSERT_EQ(pic[y * 999 + x], pal.r[v]) << i << " " << x << "," << y;
                    ASSERT_EQ(pic[y * 999 + 333 + x], pal.g[v]);
                    ASSERT_EQ(pic[y * 999 + 666 + x], pal.b[v]);
                }
        }
        // An unchanged frame still has a node: one pixel.
        MovieFrame *n = nullptr;
        ASSERT_EQ(imageDLM_getMovieFrame(nullptr, &n, &m, 1), 0);
        // The corners are inclusive, so a difference of 0 means one column and one row.
        EXPECT_EQ(n->x1 - n->x0, 0);
        EXPECT_EQ(n->y1 - n->y0, 0);
        imageDLM_freeMovie(&m);

        // The first frame through the file front door, by contents.
        EXPECT_EQ(imageDLM_typeFromFile(p.c_str()), flc ? IMAGETYPE_FLC : IMAGETYPE_FLI);
        uint8_t *map = nullptr;
        ImageSize s{};
        Palette got;
        ASSERT_EQ(imageDLM_readFileToMap(&map, &s, got.r, got.g, got.b, &got.count, p.c_str(), -1,
                                         nullptr),
                  0);
        EXPECT_EQ(s.x, 333);
        // The palette chunk has room for 256 entries, yet the count read back must be the 200 that
        // were written.
        EXPECT_EQ(got.count, 200);
        EXPECT_EQ(0, std::memcmp(map, c.frames[0].data(), c.frames[0].size()));
        EXPECT_EQ(0, std::memcmp(got.r, pal.r, 200));
        dlmSystem_kelFree(map);
    }
}

// Decodes with Pillow (indices of every counted frame, palette) and ffmpeg
// (RGB of every frame, the loop frame included).
struct PeerDecode {
    Bytes indices, palette, rgb;
};
PeerDecode peers(TempDir &t, const std::string &file, bool ffmpeg) {
    PeerDecode d;
    // The names are fixed, so a later call with the same TempDir overwrites these files. Without
    // ffmpeg the rgb bytes may be left over from an earlier call, so expectPeersMatch returns
    // before it looks at them.
    std::string idx = t.path("idx.bin"), pal = t.path("pal.bin"), rgb = t.path("rgb.bin");
    // Frames that Pillow does not hand out in palette mode are converted to it, so the output is
    // one byte per pixel. The paths go into the shell command unquoted and must contain no spaces.
    std::string py =
        "/usr/bin/python3 -c \"import sys;from PIL import Image, ImageSequence as S;"
        "im=Image.open(sys.argv[1]);"
        "open(sys.argv[2],'wb').write(b''.join(f.convert('P').tobytes() if f.mode!='P' else f.tobytes() for f in S.Iterator(im)));"
        "open(sys.argv[3],'wb').write(bytes(im.getpalette()))\" " +
        file + " " + idx + " " + pal;
    EXPECT_EQ(riotest::run(py), 0);
    if (ffmpeg) {
        EXPECT_EQ(riotest::run("ffmpeg -v error -y -i " + file + " -pix_fmt rgb24 -f rawvideo " + rgb), 0);
    }
    d.indices = slurp(idx);
    d.palette = slurp(pal);
    d.rgb = slurp(rgb);
    return d;
}

// ffmpeg's demuxer takes frames of at most 4096 rows; taller ones are
// checked with Pillow only.
void expectPeersMatch(TempDir &t, const std::string &file, const Clip &c, const Palette &p,
                      bool flc) {
    const bool ffmpeg = c.h <= 4096;
    PeerDecode d = peers(t, file, ffmpeg);
    const size_t n = static_cast<size_t>(c.w) * c.h;
    // A fatal failure here leaves only this helper, and the calling test goes on. It also guards
    // the memcmp below, which would otherwise read past the end of the decoded data.
    ASSERT_EQ(d.indices.size(), n * c.frames.size()) << file;
    for (size_t i = 0; i < c.frames.size(); ++i)
        EXPECT_EQ(0, std::memcmp(d.indices.data() + i * n, c.frames[i].data(), n))
            << file << ": Pillow's frame " << i;
    ASSERT_GE(d.palette.size(), static_cast<size_t>(3 * p.count));
    for (int32_t i = 0; i < p.count; ++i) {
        EXPECT_EQ(d.palette[3 * i], p.r[i]);
        EXPECT_EQ(d.palette[3 * i + 2], p.b[i]);
    }
    if (!ffmpeg) return;
    // ffmpeg: the loop frame too, which shows the first frame again.
    ASSERT_EQ(d.rgb.size(), 3 * n * (c.frames.size() + 1)) << file;
    // Gives the byte ffmpeg should output for component k of palette entry v. In an FLI, 252 is
    // stored as 63 and widened to 252 | 3 = 255; in an FLC it stays 252.
    auto expand = [&](uint8_t v, int k) {
        uint8_t c8 = k == 0 ? p.r[v] : k == 1 ? p.g[v] : p.b[v];
        // ffmpeg widens 6-bit components as (v << 2) | (v >> 4).
        return flc ? c8 : static_cast<uint8_t>(c8 | (c8 >> 6));
    };
    // ffmpeg stores an FLC row's last-byte word at its own line stride, not
    // at the row's end: the last column of odd-width FLC frames is not
    // compared (Pillow above checks it).
    const bool skipLast = flc && (c.w & 1);
    // Runs one step past the clip's frames; that last step compares the loop frame with frame 0.
    for (size_t i = 0; i <= c.frames.size(); ++i) {
        const Bytes &src = c.frames[i == c.frames.size() ? 0 : i];
        // Mismatches are counted and reported once per frame, since one wrong frame of 333 x 40
        // could otherwise print 39960 failures.
        size_t bad = 0;
        for (size_t j = 0; j < n; ++j) {
            if (skipLast && j % static_cast<size_t>(c.w) == static_cast<size_t>(c.w - 1)) continue;
            for (int k = 0; k < 3; ++k) bad += d.rgb[(i * n + j) * 3 + k] != expand(src[j], k);
        }
        EXPECT_EQ(bad, 0u) << file << ": ffmpeg's frame " << i;
    }
}

TEST_F(FliTest, PillowAndFfmpegDecodeOurFramesExactly) {
    if (!riotest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir t;
    Palette pal = testPalette(200);
    for (bool flc : {false, true}) {
        Clip c = makeClip(333, 40);
        std::string p = writeClip(t, flc ? "p.flc" : "p.fli", c, pal, flc);
        expectPeersMatch(t, p, c, pal, flc);
    }
}

TEST_F(FliTest, WideRowsAndLongSkipsStayDecodable) {
    if (!riotest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir t;
    Palette pal = testPalette(256);
    // A row of 1200 bytes alternating runs of 6 and single bytes needs
    // about 340 packets.
    Clip wide{1200, 10, {}};
    Bytes f(1200 * 10, 3);
    wide.frames.push_back(f);
    // 1200 columns make 171 whole groups of 7 and a rest of 3, so 172 runs and 171 single bytes,
    // 343 packets. A line delta counts a row's packets in one byte, which ends at 255.
    for (int32_t x = 0; x < 1200; ++x) f[5 * 1200 + x] = x % 7 < 6 ? 9 : static_cast<uint8_t>(x);
    wide.frames.push_back(f);
    // Rows far apart: the word delta's skip word holds 16384 rows at most.
    Clip tall{2, 20000, {}};
    Bytes g(2 * 20000, 1);
    tall.frames.push_back(g);
    g[0] = 5;
    // Only the first and the last row change, leaving 19998 untouched rows between them. A word
    // delta must therefore split the gap over at least two skip words, such as 16384 + 3614.
    g[2 * 19999 + 1] = 6;
    tall.frames.push_back(g);
    for (bool flc : {false, true}) {
        std::string p = writeClip(t, flc ? "w.flc" : "w.fli", wide, pal, flc);
        auto fr = frames(slurp(p));
        ASSERT_GE(fr.size(), 2u);
        // The line delta cannot count 300 packets; the word delta can.
        EXPECT_EQ(fr[1].chunks.at(0).first, flc ? 7 : 15);
        expectPeersMatch(t, p, wide, pal, flc);
        std::string q = writeClip(t, flc ? "t.flc" : "t.fli", tall, pal, flc);
        // A line delta has no skip between rows; an untouched row costs it one byte, a packet
        // count of 0. That is still far less than coding the whole picture again.
        EXPECT_EQ(frames(slurp(q)).at(1).chunks.at(0).first, flc ? 7 : 12);
        expectPeersMatch(t, q, tall, pal, flc);
    }
}

TEST_F(FliTest, FilesWithAPrefixChunkReadBack) {
    if (!riotest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    // ffmpeg decodes flic only; Pillow-readable samples come from our own
    // encoder, so here the reader meets a file with a prefix chunk and a
    // frame-1 offset past it, as other programs write them.
    TempDir t;
    Palette pal = testPalette(16);
    Clip c{8, 6, {}};
    c.frames.push_back(Bytes(48, 2));
    Bytes f(48, 2);
    f[10] = 5;
    c.frames.push_back(f);
    Bytes file = slurp(writeClip(t, "x.flc", c, pal, true));
    Bytes prefixed(file.begin(), file.begin() + 128);
    // A 16-byte header in the layout of a frame, followed by 6 zero bytes. Its chunk count stays
    // 0, so nothing in it is to be decoded.
    Bytes prefix(16 + 6, 0);
    rio::putLe32(prefix.data(), static_cast<uint32_t>(prefix.size()));
    rio::putLe16(prefix.data() + 4, rio::fli::kPrefixMagic);
    prefixed.insert(prefixed.end(), prefix.begin(), prefix.end());
    prefixed.insert(prefixed.end(), file.begin() + 128, file.end());
    rio::putLe32(prefixed.data(), static_cast<uint32_t>(prefixed.size()));
    // The first-frame offset names byte 128, where the prefix now begins, so a reader that trusts
    // it meets the prefix first and must step over it by its size.
    rio::putLe32(prefixed.data() + 80, 128);
    std::string p = t.write("prefixed.flc", prefixed);
    ImageMovie m{};
    ASSERT_EQ(imageDLM_readMovie(&m, p.c_str(), IMAGETYPE_FLC, nullptr, nullptr, nullptr, 0, 1.0, 0,
                                 0, 0),
              0);
    EXPECT_EQ(m.numFrames, 2);
    imageDLM_freeMovie(&m);
    Bytes rgb;
    std::string raw = t.path("ff.rgb");
    ASSERT_EQ(riotest::run("ffmpeg -v error -y -i " + p + " -pix_fmt rgb24 -f rawvideo " + raw), 0);
    // 48 pixels of 3 bytes, for the two counted frames and the loop frame.
    EXPECT_EQ(slurp(raw).size(), 48u * 3 * 3);
}

TEST_F(FliTest, WriterRefusesWhatTheFileCannotHold) {
    TempDir t;
    std::string p = t.path("bad.flc");
    FliWriter *h = nullptr;
    // Width and height are 16-bit fields in the header, so 65535 is the largest side and 65536 is
    // refused before a handle is handed out.
    ImageSize big{65536, 4}, ok{4, 4};
    EXPECT_EQ(imageDLM_createFli(&h, &big, 5, p.c_str(), 1), IMGERR_BADARG);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(imageDLM_createFli(&h, &ok, 5, p.c_str(), 1), 0);
    Palette pal = testPalette(4);
    Bytes map(16, 1);
    EXPECT_EQ(imageDLM_appendFliFromMap(h, map.data(), pal.r, pal.g, pal.b, 257, nullptr),
              IMGERR_BADARG);
    EXPECT_EQ(imageDLM_appendFliFromMap(h, map.data(), pal.r, pal.g, pal.b, -1, nullptr),
              IMGERR_BADARG);
    // A stop while dithering appends nothing.
    KelFunction stop = [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) -> intptr_t {
        return 1;
    };
    Bytes rgb(48, 100);
    EXPECT_EQ(imageDLM_appendFliFromRGB(h, pal.r, pal.g, pal.b, 4, rgb.data(), stop), IMGERR_STOPPED);
    // Completing without frames: a valid file of 0 frames, no loop frame.
    EXPECT_EQ(imageDLM_completeFli(h), 0);
    Bytes file = slurp(p);
    EXPECT_EQ(file.size(), 128u);
    EXPECT_EQ(rio::le16(file.data() + 6), 0);
    // The frame count is 16 bits: frame 65536 is refused, the file stays whole.
    ImageSize one{1, 1};
    ASSERT_EQ(imageDLM_createFli(&h, &one, 5, p.c_str(), 0), 0);
    for (int32_t i = 0; i < 65535; ++i)
        ASSERT_EQ(imageDLM_appendFliFromMap(h, map.data(), pal.r, pal.g, pal.b, 4, nullptr), 0) << i;
    EXPECT_EQ(imageDLM_appendFliFromMap(h, map.data(), pal.r, pal.g, pal.b, 4, nullptr), IMGERR_WRITE);
    EXPECT_EQ(imageDLM_completeFli(h), 0);
    file = slurp(p);
    EXPECT_EQ(rio::le16(file.data() + 6), 65535);
    EXPECT_EQ(rio::le32(file.data()), file.size());
}

TEST_F(FliTest, ReadingFailsSoundlyWhenMemoryRunsOut) {
    TempDir t;
    Palette pal = testPalette(200);
    Clip c = makeClip(40, 12);
    std::string p = writeClip(t, "mem.flc", c, pal, true);
    // The callback says whether one read ended acceptably: success or IMGERR_NOMEMORY, with as
    // many linked nodes as numFrames says even if the read broke off midway. The movie starts
    // zeroed and is freed on both outcomes.
    qhtest::forEachAllocationFailure([&] {
        ImageMovie m{};
        // A palette is passed here, while the other movie reads in these tests pass none, so this
        // covers the reader's path with a given palette.
        int32_t st = imageDLM_readMovie(&m, p.c_str(), IMAGETYPE_FLC, pal.r, pal.g, pal.b, 200, 1.0, 0, 0, 0);
        int32_t count = 0;
        for (MovieFrame *f = m.firstFrame; f; f = f->next) ++count;
        bool ok = (st == 0 || st == IMGERR_NOMEMORY) && count == m.numFrames;
        imageDLM_freeMovie(&m);
        return ok;
    });
}

TEST_F(FliTest, SingleImagesGoThroughTheFrontDoor) {
    TempDir t;
    Palette pal = testPalette(30);
    ImageSize s{20, 10};
    Bytes map(200);
    // Neighbouring pixels always differ, so a byte run finds nothing to shorten and the test
    // expects chunk 16, the uncompressed picture, after the palette.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i % 30);
    std::string p = t.path("one.flc");
    ASSERT_EQ(imageDLM_createFileFromMap(p.c_str(), IMAGETYPE_FLC, COLORMODE_256, &s, map.data(),
                                         pal.r, pal.g, pal.b, 30, nullptr),
              0);
    auto fr = frames(slurp(p));
    // The single picture and the loop frame that follows it.
    ASSERT_EQ(fr.size(), 2u);
    EXPECT_EQ(fr[0].chunks.at(1).first, 16);
    uint8_t *got = nullptr;
    Palette gp;
    ImageSize gs{};
    ASSERT_EQ(imageDLM_readFileToMap(&got, &gs, gp.r, gp.g, gp.b, &gp.count, p.c_str(), -1, nullptr), 0);
    EXPECT_EQ(0, std::memcmp(got, map.data(), map.size()));
    dlmSystem_kelFree(got);
    // Colour in: one optimised palette; a bit map: not for this type.
    std::vector<uint8_t> rgb(600);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(imageDLM_createFileFromRGB(t.path("c.fli").c_str(), IMAGETYPE_FLI, COLORMODE_256, &s,
                                         rgb.data(), nullptr),
              0);
    // Bit map rows are rounded up to whole bytes: 20 pixels take (20 + 7) / 8 = 3 bytes, 30 for
    // the 10 rows.
    Bytes bits(((20 + 7) / 8) * 10, 0x55);
    EXPECT_EQ(imageDLM_createFileFromBitMap(t.path("b.fli").c_str(), IMAGETYPE_FLI, &s, bits.data(),
                                            0, nullptr, nullptr, nullptr),
              IMGERR_UNSUPPORTED);
}

// Damaged files: each a valid 4 x 2 FLC with one field spoiled.
TEST_F(FliTest, DamagedFilesAreRefusedWithTheirReason) {
    TempDir t;
    Palette pal = testPalette(4);
    Clip c{4, 2, {Bytes(8, 1), Bytes{1, 2, 3, 0, 1, 1, 1, 1}}};
    const Bytes good = slurp(writeClip(t, "good.flc", c, pal, true));
    // The first frame follows the 128-byte file header and its palette chunk follows the 16-byte
    // frame header, at byte 144. The byte run comes 778 bytes after that.
    const size_t f0 = 128, pal0 = f0 + 16;
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
        // The values 1 and 3 are codes rather than sizes: 1 sets one byte and clears the next, 3
        // sets one byte and leaves the rest alone.
        int width;  // 2 or 4 bytes
        int32_t status;
    } cases[] = {
        {"width 0", 8, 0, 2, IMGERR_OPEN},
        {"not an animation", 4, 0x1234, 2, IMGERR_OPEN},
        {"frame size below its header", f0, 8, 4, IMGERR_READ},
        {"frame size past the file", f0, 0x7FFFFFF0, 4, IMGERR_READ},
        {"not a frame", f0 + 4, 0xABCD, 2, IMGERR_UNSUPPORTED},
        {"chunk size past the frame", pal0, 5000, 4, IMGERR_READ},
        {"chunk size below its header", pal0, 2, 4, IMGERR_READ},
        {"palette entries past 255", pal0 + 8, 200, 1, 0},
        {"byte run past its row", pal0 + 778 + 7, 0x9C, 3, IMGERR_READ},
    };
    for (const Case &k : cases) {
        // Each case starts from a fresh copy, so exactly one kind of damage is present and the
        // status can be put down to it.
        Bytes b = good;
        if (k.width == 4) rio::putLe32(&b[k.at], k.value);
        if (k.width == 2) rio::putLe16(&b[k.at], static_cast<uint16_t>(k.value));
        // The packet now skips 200 entries and, as a count of 0 means 256, would run on to entry
        // 455. The expected status is 0, so the reader has to tolerate this.
        if (k.width == 1) b[k.at] = static_cast<uint8_t>(k.value), b[k.at + 1] = 0;  // 256 from 200
        // The spoiled byte is the first packet's count in the first row. As a signed byte 0x9C is
        // -100, which announces 100 literal bytes for a row of 4.
        if (k.width == 3) b[k.at] = static_cast<uint8_t>(k.value);
        std::string p = t.write("bad.flc", b);
        ImageMovie m{};
        EXPECT_EQ(imageDLM_readMovie(&m, p.c_str(), IMAGETYPE_FLC, nullptr, nullptr, nullptr, 0, 1.0,
                                     0, 0, 0),
                  k.status)
            << k.what;
        imageDLM_freeMovie(&m);
    }
}

TEST_F(FliTest, SpeedsConvertBothWays) {
    TempDir t;
    Palette pal = testPalette(2);
    Clip c{4, 4, {Bytes(16, 0)}};
    // FLC speeds are stored in milliseconds and rounded down in both directions: 5/70 s becomes 71
    // ms, and 71 * 70 / 1000 = 4.97 reads back as 4. Speed 0 is stored as speed 1, and its 14 ms
    // would give 0.98, so the result is held at 1 or more. FLI keeps 70ths of a second and loses
    // nothing.
    struct {
        int32_t speed;
        bool flc;
        uint32_t stored;
        int32_t readBack;
    } cases[] = {{7, true, 100, 7}, {5, true, 71, 4}, {0, true, 14, 1}, {0, false, 1, 1}, {9, false, 9, 9}};
    for (auto &k : cases) {
        std::string p = writeClip(t, k.flc ? "s.flc" : "s.fli", c, pal, k.flc, k.speed);
        Bytes b = slurp(p);
        EXPECT_EQ(rio::le32(b.data() + 16), k.stored);
        ImageMovie m{};
        ASSERT_EQ(imageDLM_readMovie(&m, p.c_str(), k.flc ? IMAGETYPE_FLC : IMAGETYPE_FLI, nullptr,
                                     nullptr, nullptr, 0, 1.0, 1, 0, 0),
                  0);
        EXPECT_EQ(m.speed, k.readBack);
        imageDLM_freeMovie(&m);
    }
}

}  // namespace

namespace {

// An FLC made by an independent writer (below, in Python) with the chunks
// other programs use: a two-packet palette, an uncompressed frame, word
// deltas with a row skip and a last-byte word, a stamp (skipped), a line
// delta, a clear frame (Pillow wants 4 bytes in every chunk) and a byte
// run. Ours decodes it to Pillow's frames.
const char *kOtherWriter = R"PY(
import struct, sys
W, H = 7, 5
def chunk(t, d):
    if len(d) % 2: d += b'\0'
    return struct.pack('<IH', 6 + len(d), t) + d
def frame(cs):
    b = b''.join(cs)
    return struct.pack('<IHH8x', 16 + len(b), 0xF1FA, len(cs)) + b
pal = struct.pack('<H', 2) + bytes([0, 4, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120]) \
    + bytes([6, 2, 200, 0, 0, 0, 200, 0])
copy = bytes((x + y) % 4 for y in range(H) for x in range(W))
ss2 = struct.pack('<HHHH', 2, 0xFFFF, 0x8000 | 10, 1) + bytes([2, 1, 2, 3]) \
    + struct.pack('<HH', 0x10000 - 2, 1) + bytes([0, 0xFE, 11, 11])
lc = struct.pack('<HH', 2, 1) + bytes([1, 1, 0xFD, 3])
brun = b''.join(bytes([1, W, y % 4]) for y in range(H))
frames = [frame([chunk(4, pal), chunk(16, copy)]), frame([chunk(7, ss2)]),
          frame([chunk(18, b'stamp!'), chunk(12, lc)]), frame([chunk(13, bytes(4))]), frame([chunk(15, brun)])]
body = b''.join(frames) + frame([])  # the ring frame, not counted
h = bytearray(128)
struct.pack_into('<IHHHHHHI', h, 0, 128 + len(body), 0xAF12, len(frames), W, H, 8, 3, 100)
struct.pack_into('<II', h, 80, 128, 128 + len(frames[0]))
open(sys.argv[1], 'wb').write(bytes(h) + body)
from PIL import Image, ImageSequence
im = Image.open(sys.argv[1])
open(sys.argv[2], 'wb').write(b''.join(f.convert('RGB').tobytes() for f in ImageSequence.Iterator(im)))
)PY";

TEST_F(FliTest, FilesOfAnotherWriterDecodeAsPillowDecodesThem) {
    TempDir t;
    std::string script = t.write("other.py", std::string(kOtherWriter));
    std::string flc = t.path("other.flc"), rgb = t.path("other.rgb");
    // The script writes the FLC to its first argument, then has Pillow decode that same file into
    // the second, so both decoders see identical bytes.
    ASSERT_EQ(riotest::run("/usr/bin/python3 " + script + " " + flc + " " + rgb), 0);
    Bytes pillow = slurp(rgb);
    ImageMovie m{};
    ASSERT_EQ(imageDLM_readMovie(&m, flc.c_str(), IMAGETYPE_FLC, nullptr, nullptr, nullptr, 0, 1.0, 0, 0, 0), 0);
    // The file holds a sixth, empty ring frame that its header does not count, and the reader must
    // not report it.
    ASSERT_EQ(m.numFrames, 5);
    ASSERT_EQ(pillow.size(), 5u * 7 * 5 * 3);
    std::vector<uint8_t> pic(7 * 5 * 3);
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(imageDLM_getMovieFrame(pic.data(), nullptr, &m, i), 0);
        size_t bad = 0;
        // Ours is interleaved by line with rows of 21 bytes, Pillow's by pixel with all frames in
        // one buffer. For frame 1, y 2, x 3, green, ours is at 2 * 21 + 7 + 3 = 52 and Pillow's at
        // ((5 + 2) * 7 + 3) * 3 + 1 = 157.
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x)
                for (int c = 0; c < 3; ++c)
                    bad += pic[y * 21 + c * 7 + x] != pillow[((size_t(i) * 5 + y) * 7 + x) * 3 + c];
        EXPECT_EQ(bad, 0u) << "frame " << i;
    }
    imageDLM_freeMovie(&m);
}

}  // namespace

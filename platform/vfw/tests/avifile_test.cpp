// AVI files of the video services: ours decode in ffmpeg (uncompressed
// exactly, MSVC packet for packet against ffmpeg's own coder), and files
// ffmpeg writes read back in ours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vfw/vfw.h"
#include "vfw/vfw_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, which the callers' size or content checks
// then report.
Bytes slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void spit(const std::string &p, const Bytes &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}
int run(const std::string &c) { return std::system(c.c_str()); }
// Collects standard output only. If the command cannot be started the result is empty, so the
// searches for expected text fail.
std::string capture(const std::string &c) {
    std::string out;
    FILE *p = popen(c.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class Dir {
public:
    Dir() {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char t[] = "/tmp/vfwtestXXXXXX";
        if (mkdtemp(t)) dir_ = t;
    }
    ~Dir() { run("rm -rf " + dir_); }
    std::string operator/(const std::string &n) const { return dir_ + "/" + n; }

private:
    std::string dir_;
};

// Both sides are multiples of 4, so the picture divides into whole codec blocks. A 32-bit frame
// takes 32 * 24 * 4 = 3072 bytes, the figure the RIFF limits further down build on.
constexpr int32_t W = 32, H = 24, N = 5;

// Frame k as top-down RGB: a square moving over a gradient.
Bytes rgbFrame(int32_t k) {
    Bytes f(W * H * 3);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t *p = &f[(y * W + x) * 3];
            // The square is 8 x 8 and moves 4 pixels a frame; in the last frame (k = 4) it covers
            // x 16 to 23, still inside the picture.
            bool in = x >= 4 * k && x < 4 * k + 8 && y >= 6 && y < 14;
            p[0] = in ? 250 : static_cast<uint8_t>(x * 8);
            p[1] = in ? 30 : static_cast<uint8_t>(y * 10);
            // Depends on k at every pixel, so a repeated or swapped frame cannot pass as the right
            // one. The largest value is 4 * 50 + 31 = 231, so nothing wraps.
            p[2] = static_cast<uint8_t>(k * 50 + x);
        }
    return f;
}

// The same frame as a 32-bit bottom-up bitmap.
Bytes bitmap32(const Bytes &rgb) {
    Bytes b(W * H * 4);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t *s = &rgb[(y * W + x) * 3];
            uint8_t *d = &b[((H - 1 - y) * W + x) * 4];
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
        }
    return b;
}

void header(uint8_t *b, int32_t w, int32_t h, uint16_t bits) {
    // A positive height marks the rows as bottom-up, which is the order bitmap32() produces.
    BITMAPINFOHEADER bih{40, w, h, 1, bits, BI_RGB, uint32_t(w * h * bits / 8), 0, 0, 0, 0};
    std::memcpy(b, &bih, 40);  // this platform is little-endian, as the file is
}

// Writes N frames through a stream made with `handler`.
int32_t writeAvi(const std::string &path, uint32_t handler) {
    AVIFileInit();
    PAVIFILE f = nullptr;
    int32_t st = AVIFileOpenA(&f, path.c_str(), OF_WRITE | OF_CREATE, nullptr);
    if (st) return st;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    // 70 / 5 is 14 frames a second. The ratio is deliberately not in lowest terms: one test
    // expects 70 back as dwRate, and 14/1 from ffprobe.
    info.dwScale = 5;
    info.dwRate = 70;
    info.rcFrame = {0, 0, W, H};
    PAVISTREAM raw = nullptr, coded = nullptr;
    st = AVIFileCreateStream(f, &raw, &info);
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = handler;
    o.dwKeyFrameEvery = 1;
    // After the first failure the remaining steps are skipped through st, but the releases and
    // AVIFileExit below still run.
    if (!st) st = AVIMakeCompressedStream(&coded, raw, &o, nullptr);
    uint8_t fmt[40];
    header(fmt, W, H, 32);
    // This describes the frames handed in, so it is 32-bit whichever handler does the coding.
    if (!st) st = AVIStreamSetFormat(coded, 0, fmt, 40);
    for (int32_t k = 0; k < N && !st; ++k) {
        Bytes b = bitmap32(rgbFrame(k));
        st = AVIStreamWrite(coded, k, 1, b.data(), int32_t(b.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    }
    AVIStreamRelease(coded);
    AVIStreamRelease(raw);
    // Closing can fail as well; its status is returned when the earlier steps succeeded, so such
    // an error is not lost.
    int32_t done = AVIFileRelease(f);
    AVIFileExit();
    return st ? st : done;
}

// Every frame through our reader, as 32-bit bottom-up bitmaps (stored DIB
// rows as they are).
std::vector<Bytes> readAvi(const std::string &path, BITMAPINFOHEADER *fmtOut, AVISTREAMINFOA *infoOut) {
    std::vector<Bytes> out;
    PAVIFILE f = nullptr;
    EXPECT_EQ(AVIFileOpenA(&f, path.c_str(), OF_READ, nullptr), 0) << path;
    // A failed open has already been recorded by the expectation above; returning here avoids
    // using a null file.
    if (!f) return out;
    PAVISTREAM s = nullptr;
    EXPECT_EQ(AVIFileGetStream(f, &s, streamtypeVIDEO, 0), 0);
    uint8_t fmt[40];
    int32_t n = 40;
    EXPECT_EQ(AVIStreamReadFormat(s, 0, fmt, &n), 0);
    std::memcpy(fmtOut, fmt, 40);
    EXPECT_EQ(AVIStreamInfoA(s, infoOut, sizeof *infoOut), 0);
    for (int32_t i = 0; i < AVIStreamLength(s); ++i) {
        int32_t need = 0;
        // With no buffer the call only reports the frame's size, and the second call fetches the
        // data. Sizes differ between formats, so none is assumed.
        EXPECT_EQ(AVIStreamRead(s, i, 1, nullptr, 0, &need, nullptr), 0);
        Bytes b(static_cast<size_t>(need));
        EXPECT_EQ(AVIStreamRead(s, i, 1, b.data(), need, nullptr, nullptr), 0);
        out.push_back(b);
    }
    AVIFileRelease(f);
    return out;
}

// The shell's own lookup exits with 0 only when it finds the program.
bool haveFfmpeg() { return run("command -v ffmpeg >/dev/null 2>&1") == 0; }

// header() and readAvi() copy this structure as 40 raw bytes, so padding inside it would shift the
// fields.
TEST(AviFile, BitmapHeaderIsFortyBytes) { EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u); }

TEST(AviFile, UncompressedFramesDecodeExactlyInFfmpeg) {
    Dir d;
    const std::string p = d / "dib.avi";
    ASSERT_EQ(writeAvi(p, VFW_HANDLER_DIB), 0);
    BITMAPINFOHEADER fmt{};
    AVISTREAMINFOA info{};
    std::vector<Bytes> back = readAvi(p, &fmt, &info);
    ASSERT_EQ(back.size(), size_t(N));
    // Our own writer and reader are compared before ffmpeg is looked for, so this part is tested
    // on machines without it.
    for (int32_t k = 0; k < N; ++k) EXPECT_EQ(back[k], bitmap32(rgbFrame(k))) << k;
    EXPECT_EQ(fmt.biBitCount, 32);
    EXPECT_EQ(info.dwRate, 70u);
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::string probe = capture("ffprobe -v error -count_frames -show_streams " + p);
    EXPECT_NE(probe.find("codec_name=rawvideo"), std::string::npos) << probe;
    EXPECT_NE(probe.find("pix_fmt=bgra"), std::string::npos);
    EXPECT_NE(probe.find("r_frame_rate=14/1"), std::string::npos);
    EXPECT_NE(probe.find("nb_read_frames=5"), std::string::npos);
    // ffmpeg puts out top-down RGB, the layout of rgbFrame(), so the whole output can be compared
    // with the five source frames joined together.
    ASSERT_EQ(run("ffmpeg -v error -y -i " + p + " -pix_fmt rgb24 -f rawvideo " + (d / "out.rgb")), 0);
    Bytes all = slurp(d / "out.rgb");
    Bytes want;
    for (int32_t k = 0; k < N; ++k) {
        Bytes f = rgbFrame(k);
        want.insert(want.end(), f.begin(), f.end());
    }
    EXPECT_EQ(all, want);
}

TEST(AviFile, MsvcPacketsEqualFfmpegsCoder) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    Dir d;
    const std::string p = d / "msvc.avi";
    ASSERT_EQ(writeAvi(p, VFW_HANDLER_MSVC), 0);
    std::string probe = capture("ffprobe -v error -show_streams " + p);
    EXPECT_NE(probe.find("codec_name=msvideo1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_tag_string=MSVC"), std::string::npos);
    EXPECT_NE(probe.find("pix_fmt=rgb555le"), std::string::npos);
    // A flags field that starts with K marks a key packet, so the count equals N only if every
    // frame was keyed. Empty output becomes 0 through atoi and fails.
    std::string packets = capture("ffprobe -v error -show_packets " + p + " | grep -c flags=K_");
    EXPECT_EQ(std::atoi(packets.c_str()), N);
    // The same frames reduced to 5 bits, coded by ffmpeg.
    Bytes five;
    for (int32_t k = 0; k < N; ++k) {
        Bytes f = rgbFrame(k);
        for (size_t i = 0; i < f.size(); i += 3) {
            // Drops the low three bits without rounding, as our encoder does; otherwise the
            // packets could not match. The pixel at (4, 6) of frame 0 is 250, 30, 4, which gives
            // 31, 3, 0 and so 0x7C60, stored as 0x60 then 0x7C.
            uint16_t v = uint16_t((f[i] >> 3) << 10 | (f[i + 1] >> 3) << 5 | (f[i + 2] >> 3));
            five.push_back(uint8_t(v));
            five.push_back(uint8_t(v >> 8));
        }
    }
    spit(d / "frames.555", five);
    // The key-frame setting must be the same as in our encoder, or ffmpeg could code later frames
    // as differences and the packets would differ.
    ASSERT_EQ(run("ffmpeg -v error -y -f rawvideo -pix_fmt rgb555le -s 32x24 -r 14 -i " + (d / "frames.555") +
                  " -c:v msvideo1 -keyint_min 0 " + (d / "ref.avi")),
              0);
    // With -c copy the packets are hashed as stored, without decoding, so equal lines mean equal
    // coded bytes. The grep drops the header lines, which start with #.
    auto hashes = [](const std::string &f) {
        std::string s = capture("ffmpeg -v error -i " + f + " -c copy -f framemd5 - | grep -v '^#'");
        return s;
    };
    EXPECT_EQ(hashes(p), hashes(d / "ref.avi"));
    // Our reader decodes them to what ffmpeg decodes.
    BITMAPINFOHEADER fmt{};
    AVISTREAMINFOA info{};
    std::vector<Bytes> back = readAvi(p, &fmt, &info);
    ASSERT_EQ(back.size(), size_t(N));
    EXPECT_EQ(fmt.biCompression, VFW_COMPRESSION_MSVC);
    // The vflip turns ffmpeg's top-down rows into the bottom-up order readAvi() returns, so both
    // can be indexed alike.
    ASSERT_EQ(run("ffmpeg -v error -y -i " + p + " -pix_fmt bgra -vf vflip -f rawvideo " + (d / "dec.bgra")), 0);
    Bytes dec = slurp(d / "dec.bgra");
    ASSERT_EQ(dec.size(), size_t(N) * W * H * 4);
    size_t bad = 0;
    for (int32_t k = 0; k < N; ++k)
        for (size_t i = 0; i < size_t(W * H * 4); ++i)
            if (i % 4 != 3) bad += std::abs(back[k][i] - dec[k * W * H * 4 + i]) > 8;
    EXPECT_EQ(bad, 0u);
}

TEST(AviFile, FilesWrittenByFfmpegReadBack) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    Dir d;
    Bytes src;
    for (int32_t k = 0; k < N; ++k) {
        Bytes f = rgbFrame(k);
        src.insert(src.end(), f.begin(), f.end());
    }
    spit(d / "src.rgb", src);
    struct {
        const char *args;
        int bits;
    } cases[] = {{"-c:v rawvideo -pix_fmt bgra", 32}, {"-c:v rawvideo -pix_fmt bgr24", 24},
                 {"-c:v msvideo1", 16}};
    for (auto &c : cases) {
        const std::string p = d / "ff.avi";
        ASSERT_EQ(run("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 32x24 -r 14 -i " + (d / "src.rgb") +
                      " " + c.args + " " + p),
                  0);
        BITMAPINFOHEADER fmt{};
        AVISTREAMINFOA info{};
        std::vector<Bytes> back = readAvi(p, &fmt, &info);
        ASSERT_EQ(back.size(), size_t(N)) << c.args;
        EXPECT_EQ(fmt.biBitCount, c.bits);
        // Only the quotient is compared, since the same rate can be stored with different scales.
        EXPECT_EQ(info.dwRate / info.dwScale, 14u);
        // ffmpeg's own decode, as rows in the order the header gives.
        ASSERT_EQ(run("ffmpeg -v error -y -i " + p + " -pix_fmt rgb24 -f rawvideo " + (d / "dec.rgb")), 0);
        Bytes dec = slurp(d / "dec.rgb");
        // A negative height in the header means the top row is stored first.
        const bool topDown = fmt.biHeight < 0;
        // Compressed frames come back from the reader as 32-bit bitmaps, so the 16 bits in the
        // header do not give their pixel size.
        const int bpp = fmt.biCompression == BI_RGB ? c.bits / 8 : 4;
        // DIB rows are padded to a multiple of 4 bytes. At 24 bits a row is 32 * 3 = 96 bytes: (96
        // + 3) / 4 * 4 stays 96.
        const size_t row = (size_t(W) * bpp + 3) / 4 * 4;
        size_t bad = 0;
        for (int32_t k = 0; k < N; ++k)
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const uint8_t *s = &back[k][row * size_t(topDown ? y : H - 1 - y) + size_t(x) * bpp];
                    const uint8_t *e = &dec[((size_t(k) * H + y) * W + x) * 3];
                    // Our pixels are B, G, R and ffmpeg's are R, G, B, hence the crossed indices.
                    // The match must be exact here, for the MSVC case too.
                    bad += s[2] != e[0] || s[1] != e[1] || s[0] != e[2];
                }
        EXPECT_EQ(bad, 0u) << c.args;
    }
}

TEST(AviFile, RefusesWhatItCannotWrite) {
    Dir d;
    // writeAvi() returns the first failing status, so the refusal is seen here even though the
    // file is still closed afterwards.
    EXPECT_EQ(writeAvi(d / "x.avi", VFW_FOURCC('X', 'V', 'I', 'D')), AVIERR_NOCOMPRESSOR);
    PAVIFILE f = nullptr;
    EXPECT_EQ(AVIFileOpenA(&f, (d / "none.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    // This file exists but has no RIFF header, which separates a bad format from the missing file
    // above.
    spit(d / "junk.avi", Bytes(64, 'x'));
    EXPECT_EQ(AVIFileOpenA(&f, (d / "junk.avi").c_str(), OF_READ, nullptr), AVIERR_BADFORMAT);
    EXPECT_GE(VideoForWindowsVersion(), 0x010A0000u);
}

}  // namespace

namespace {

TEST(AviFile, FramesPastTheRiffLimitGoToExtensionRiffs) {
    Dir d;
    for (uint32_t handler : {VFW_HANDLER_DIB, VFW_HANDLER_MSVC}) {
        const std::string p = d / "big.avi";
        // Two frames of 3072 bytes per RIFF at most: five frames need three.
        vfwTest_setMaxFileBytes(handler == VFW_HANDLER_DIB ? 8000 : 5000);
        int32_t st = writeAvi(p, handler);
        // The limit is global, so it is restored before the assertion: a failed ASSERT leaves the
        // test at once and would pass the small limit on to later tests.
        vfwTest_setMaxFileBytes(0);
        ASSERT_EQ(st, 0);
        Bytes file = slurp(p);
        size_t riffs = 0;
        // Looks at every offset for a RIFF tag whose form type, 8 bytes on, is AVIX; the bound
        // keeps all 12 bytes inside the file. The file's first RIFF has another form type and is
        // not counted.
        for (size_t i = 0; i + 12 <= file.size(); ++i)
            riffs += std::memcmp(&file[i], "RIFF", 4) == 0 && std::memcmp(&file[i + 8], "AVIX", 4) == 0;
        // Uncompressed frames have a fixed size: two take 6144 of the 8000 bytes and a third would
        // need 9216. The split is therefore 2 + 2 + 1, a first RIFF and two extensions. Coded
        // sizes vary, so the MSVC count is left open.
        if (handler == VFW_HANDLER_DIB) {
            EXPECT_EQ(riffs, 2u);
        }
        BITMAPINFOHEADER fmt{};
        AVISTREAMINFOA info{};
        std::vector<Bytes> back = readAvi(p, &fmt, &info);
        ASSERT_EQ(back.size(), size_t(N));
        // The handler is part of the loop condition, so MSVC frames, which lose low bits, are not
        // compared exactly.
        for (int32_t k = 0; k < N && handler == VFW_HANDLER_DIB; ++k) {
            EXPECT_EQ(back[k], bitmap32(rgbFrame(k))) << k;
        }
        // Moves on instead of skipping the test, so the other handler and the oversized-frame
        // check below still run without ffmpeg.
        if (!haveFfmpeg()) continue;
        std::string probe = capture("ffprobe -v error -count_frames -show_streams " + p);
        EXPECT_NE(probe.find("nb_read_frames=5"), std::string::npos) << probe;
        // This count comes from the file's headers, while the one above comes from decoding; both
        // must include the frames in the extension RIFFs.
        EXPECT_NE(probe.find("nb_frames=5"), std::string::npos) << probe;
        if (handler == VFW_HANDLER_DIB) {
            ASSERT_EQ(run("ffmpeg -v error -y -i " + p + " -pix_fmt rgb24 -f rawvideo " + (d / "big.rgb")), 0);
            Bytes all = slurp(d / "big.rgb"), want;
            for (int32_t k = 0; k < N; ++k) {
                Bytes f = rgbFrame(k);
                want.insert(want.end(), f.begin(), f.end());
            }
            EXPECT_EQ(all, want);
        }
    }
    // A frame larger than a RIFF cannot be written; the file stays whole.
    const std::string p = d / "small.avi";
    // One frame of 3072 bytes already exceeds this limit, so the very first write fails.
    vfwTest_setMaxFileBytes(2000);
    EXPECT_EQ(writeAvi(p, VFW_HANDLER_DIB), AVIERR_FILEWRITE);
    vfwTest_setMaxFileBytes(0);
    BITMAPINFOHEADER fmt{};
    AVISTREAMINFOA info{};
    // readAvi() also expects the open, the stream and the format to succeed, so this asks for a
    // readable file with no frames, not merely for a failed read.
    EXPECT_TRUE(readAvi(p, &fmt, &info).empty());
}

}  // namespace

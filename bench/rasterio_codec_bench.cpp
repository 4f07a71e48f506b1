// TIFF and JPEG through our codecs against the same work done by calling
// libtiff and libjpeg directly, on a 12-megapixel picture; and group 4
// decoding of a 14,400 x 19,200 drawing-like bit map.
//
// `rasterio_codec_bench --write-g4-tiff PATH` writes that bit map as a G4
// TIFF (for timing tiffcp beside it) and exits.
#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/g4.h"
#include "codecs/jpeg_codec.h"
#include "codecs/tiff_codec.h"
#include "common/raster.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000;
// The width is a multiple of 8, so a row is exactly 1800 bytes with no padding bits. The stride
// computations below divide by 8 without rounding up and rely on this.
constexpr int32_t kG4W = 14400, kG4H = 19200;

// The process number in the name keeps two runs at the same time from overwriting each other's
// files.
std::string tmp(const char *name) { return "/tmp/rasterio_codec_bench_" + std::to_string(getpid()) + name; }

// Each row holds kW reds, then kW greens, then kW blues. The direct library paths have to
// interleave this layout for writing and split it again after reading. Built on the first call and
// only read afterwards.
const std::vector<uint8_t> &picture() {
    static std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 3);
        uint32_t s = 1;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                uint8_t *row = v.data() + static_cast<size_t>(y) * 3 * kW;
                s = s * 1103515245u + 12345u;
                // Three bits of the generator give noise of 0 to 7, which keeps the red and blue
                // samples from forming long runs of equal bytes that would compress unusually
                // well.
                uint8_t noise = static_cast<uint8_t>((s >> 16) & 7);
                row[x] = static_cast<uint8_t>(x * 255 / kW + noise);
                // Green carries no noise and depends on y alone, so it is constant along a row.
                row[kW + x] = static_cast<uint8_t>(y * 255 / kH);
                // A checkerboard of 64-pixel squares: the base value is 0 or 160, which adds sharp
                // edges to the smooth ramps of the other two channels.
                row[2 * kW + x] = static_cast<uint8_t>(((x / 64 + y / 64) % 2) * 160 + noise);
            }
        return v;
    }();
    return p;
}

// A scanned-drawing-like sheet: border, grid of thin lines, boxes, hatching
// and rows of small "text" marks, with speckle noise.
const std::vector<uint8_t> &drawingSheet() {
    // One bit per pixel, with the leftmost pixel in the highest bit and a set bit for a mark. It
    // is built once, since drawing pixel by pixel is slow, and then shared by the encoder and the
    // file writer.
    static std::vector<uint8_t> b = [] {
        const size_t stride = kG4W / 8;
        std::vector<uint8_t> v(stride * kG4H, 0);
        auto set = [&](int32_t x, int32_t y) {
            // Points off the sheet are dropped, so the shapes below may run over an edge. Pixel x
            // = 10 lands in byte 1 with mask 0x80 >> 2 = 0x20.
            if (x >= 0 && y >= 0 && x < kG4W && y < kG4H) v[y * stride + x / 8] |= 0x80 >> (x % 8);
        };
        // The end x1 is exclusive and the thickness grows downwards from y; vline likewise
        // excludes y1 and grows to the right.
        auto hline = [&](int32_t x0, int32_t x1, int32_t y, int32_t t) {
            for (int32_t k = 0; k < t; ++k)
                for (int32_t x = x0; x < x1; ++x) set(x, y + k);
        };
        auto vline = [&](int32_t x, int32_t y0, int32_t y1, int32_t t) {
            for (int32_t k = 0; k < t; ++k)
                for (int32_t y = y0; y < y1; ++y) set(x + k, y);
        };
        hline(100, kG4W - 100, 100, 12);
        // Starting 112 from the bottom with a thickness of 12 covers rows 19088 to 19099, which is
        // where the vertical borders end, so the corners close exactly.
        hline(100, kG4W - 100, kG4H - 112, 12);
        vline(100, 100, kG4H - 100, 12);
        vline(kG4W - 112, 100, kG4H - 100, 12);
        for (int32_t y = 1200; y < kG4H - 1200; y += 1600) hline(400, kG4W - 400, y, 4);
        for (int32_t x = 1200; x < kG4W - 1200; x += 1800) vline(x, 400, kG4H - 400, 4);
        uint32_t s = 7;
        // One generator with a fixed seed feeds everything that follows, so adding or removing a
        // call changes all later shapes, and with them the size of the encoded stream.
        auto rnd = [&](uint32_t n) { s = s * 1103515245u + 12345u; return (s >> 8) % n; };
        for (int i = 0; i < 300; ++i) {  // boxes and circles
            // The largest box reaches x + w = 14398, and its three-pixel right side would then
            // touch column 14400, just off the sheet; set() drops that column.
            int32_t x = 300 + rnd(kG4W - 2000), y = 300 + rnd(kG4H - 2000), w = 200 + rnd(1500), h = 200 + rnd(1500);
            hline(x, x + w, y, 3), hline(x, x + w, y + h, 3), vline(x, y, y + h, 3), vline(x + w, y, y + h, 3);
            // Every fourth box, 75 of the 300, is hatched. For d = 80 the stroke starts at (x, y +
            // 80) and climbs to (x + 79, y + 1), one pixel up for each pixel to the right. Slanted
            // strokes shift the colour changes from row to row, unlike the straight lines.
            if (i % 4 == 0)
                for (int32_t d = 0; d < w + h; d += 40)  // hatching
                    for (int32_t t = 0; t < std::min(d, w); ++t) set(x + t, y + d - t);
        }
        for (int32_t line = 0; line < 400; ++line) {  // text rows
            // Rows are 45 pixels apart, and the start cycles through seven columns from 600 to
            // 10800, so the text is spread over the sheet instead of stacked in one block.
            int32_t y = 600 + line * 45, x = 600 + (line % 7) * 1700;
            for (int32_t c = 0; c < 60; ++c)
                for (int32_t k = 0; k < 6; ++k) {
                    // Each character has a 22-pixel pitch and consists of six short dashes at
                    // random places, each 3 to 10 pixels long and two thick. This gives many short
                    // runs, as lettering does.
                    int32_t gx = x + c * 22 + static_cast<int32_t>(rnd(14)), gy = y + static_cast<int32_t>(rnd(26));
                    hline(gx, gx + 3 + static_cast<int32_t>(rnd(8)), gy, 2);
                }
        }
        // Isolated dots break up the white areas and so add colour changes to rows that would
        // otherwise be nearly free to code. A dot that hits a set pixel changes nothing.
        for (int i = 0; i < 200000; ++i) set(rnd(kG4W), rnd(kG4H));
        return v;
    }();
    return b;
}

// Encodes the sheet once, so the decoding benchmark does not pay for it.
const std::vector<uint8_t> &g4Stream() {
    static std::vector<uint8_t> s = [] {
        const auto &bits = drawingSheet();
        rio::g4::Encoder enc;
        enc.begin(kG4W, kG4H);
        // Group 4 codes each row against the one above it, so the rows must go in from top to
        // bottom without gaps.
        for (int32_t y = 0; y < kG4H; ++y) enc.encodeRow(bits.data() + static_cast<size_t>(y) * (kG4W / 8));
        enc.finish();
        // The bytes are copied out because the encoder, which holds them, is destroyed when the
        // lambda returns. They are taken only after finish() has completed the stream.
        return std::vector<uint8_t>(enc.data(), enc.data() + enc.size());
    }();
    return s;
}

void setPixels(benchmark::State &state, int64_t pixels) {
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// ---- TIFF --------------------------------------------------------------------

void directTiffWrite(const std::string &path, bool lzw) {
    const auto &rgb = picture();
    // The letter l asks libtiff for little-endian byte order whatever the machine.
    TIFF *t = TIFFOpen(path.c_str(), "wl");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kW));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kH));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The strip height comes from the codec's own helper, so the strip size is not a separate
    // choice made here.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rio::tiff::rowsPerStrip(kW));
    // Without this tag libtiff writes the strips uncompressed.
    if (lzw) TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    std::vector<uint8_t> row(3 * kW);
    for (int32_t y = 0; y < kH; ++y) {
        const uint8_t *r = rgb.data() + static_cast<size_t>(y) * 3 * kW, *g = r + kW, *b = g + kW;
        // Gathers one pixel from three places: pixel 1 takes r[1], g[1] and b[1] into bytes 3, 4
        // and 5. This work is timed, since libtiff is given contiguous samples.
        for (int32_t x = 0; x < kW; ++x) row[3 * x] = r[x], row[3 * x + 1] = g[x], row[3 * x + 2] = b[x];
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

void BM_TiffWrite(benchmark::State &state) {
    const bool ours = state.range(0), lzw = state.range(1);
    // Fetching the picture here builds it before the loop starts, so neither side is charged for
    // it.
    const auto &rgb = picture();
    const ImageSize size{kW, kH};
    std::string p = tmp(lzw ? "_w_lzw.tif" : "_w.tif");
    for (auto _ : state) {
        if (ours) rio::tiff::writeFromRGB(p.c_str(), lzw ? 3 : 0, COLORMODE_RGB, &size, rgb.data(), 0, nullptr);
        else directTiffWrite(p, lzw);
    }
    setPixels(state, int64_t(kW) * kH);
    std::remove(p.c_str());
}
BENCHMARK(BM_TiffWrite)->ArgNames({"ours", "lzw"})->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

void BM_TiffRead(benchmark::State &state) {
    const bool ours = state.range(0), lzw = state.range(1);
    std::string p = tmp(lzw ? "_r_lzw.tif" : "_r.tif");
    // Whichever reader is timed, the file comes from libtiff, so both decode the same input and a
    // change in our writer cannot shift the read results.
    directTiffWrite(p, lzw);
    for (auto _ : state) {
        if (ours) {
            uint8_t *rgb = nullptr;
            ImageSize s{};
            rio::tiff::readToRGB(p.c_str(), 3, nullptr, &rgb, &s, nullptr, nullptr);
            // The raster is allocated by the reader and freed here in each iteration. The direct
            // branch allocates its output inside the loop as well, so both sides carry that cost.
            dlmSystem_kelFree(rgb);
        } else {
            // libtiff's fast way: scan lines, deinterleaved into the same
            // row-planar raster that ours returns.
            TIFF *t = TIFFOpen(p.c_str(), "r");
            std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
            std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3);
            for (int32_t y = 0; y < kH; ++y) {
                if (TIFFReadScanline(t, line.data(), static_cast<uint32_t>(y), 0) < 0) {
                    state.SkipWithError("TIFFReadScanline failed");
                    // Leaves only the row loop, so the TIFF handle is still closed below.
                    break;
                }
                uint8_t *r = out.data() + static_cast<size_t>(y) * 3 * kW, *g = r + kW, *b = g + kW;
                const uint8_t *src = line.data();
                for (int32_t x = 0; x < kW; ++x) r[x] = src[3 * x], g[x] = src[3 * x + 1], b[x] = src[3 * x + 2];
            }
            benchmark::DoNotOptimize(out.data());
            TIFFClose(t);
        }
    }
    setPixels(state, int64_t(kW) * kH);
    std::remove(p.c_str());
}
BENCHMARK(BM_TiffRead)->ArgNames({"ours", "lzw"})->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// ---- JPEG --------------------------------------------------------------------

void directJpegWrite(const std::string &path) {
    const auto &rgb = picture();
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The error manager must be in place before the compressor is created, because creation
    // already reports through it. The standard one prints a message and exits the process on a
    // fatal error.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    FILE *f = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults are derived from the input colour space, so that has to be set first; the
    // quality call then adjusts what the defaults set up.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, FALSE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(3 * kW);
    JSAMPROW rows[1] = {row.data()};
    while (c.next_scanline < c.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines, which is also what ends the loop, so
        // the source row is computed before the call.
        const uint8_t *r = rgb.data() + static_cast<size_t>(c.next_scanline) * 3 * kW, *g = r + kW, *b = g + kW;
        for (int32_t x = 0; x < kW; ++x) row[3 * x] = r[x], row[3 * x + 1] = g[x], row[3 * x + 2] = b[x];
        jpeg_write_scanlines(&c, rows, 1);
    }
    // Finishing writes out the remaining data and the end marker, so it must come before the file
    // is closed.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void BM_JpegWrite(benchmark::State &state) {
    const bool ours = state.range(0);
    const ImageSize size{kW, kH};
    std::string p = tmp("_w.jpg");
    for (auto _ : state) {
        if (ours) rio::jpeg::write(p.c_str(), picture().data(), &size, 90, 0, nullptr);
        else directJpegWrite(p);
    }
    setPixels(state, int64_t(kW) * kH);
    std::remove(p.c_str());
}
BENCHMARK(BM_JpegWrite)->ArgName("ours")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_JpegRead(benchmark::State &state) {
    const bool ours = state.range(0);
    std::string p = tmp("_r.jpg");
    directJpegWrite(p);
    for (auto _ : state) {
        if (ours) {
            void *image = nullptr;
            ImageSize s{};
            // Filled by the reader through its parameters but not used here; only the image is
            // released.
            uint8_t r[256], g[256], b[256];
            int32_t count;
            rio::jpeg::read(&image, &s, r, g, b, &count, p.c_str(), 0, 0, nullptr);
            dlmSystem_kelFree(image);
        } else {
            jpeg_decompress_struct d;
            jpeg_error_mgr e;
            d.err = jpeg_std_error(&e);
            jpeg_create_decompress(&d);
            FILE *f = std::fopen(p.c_str(), "rb");
            jpeg_stdio_src(&d, f);
            jpeg_read_header(&d, TRUE);
            // Reading the header chooses a default output colour space, so the override has to
            // come after it and before decompression starts.
            d.out_color_space = JCS_RGB;
            jpeg_start_decompress(&d);
            std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3), row(3 * kW);
            JSAMPROW rows[1] = {row.data()};
            while (d.output_scanline < d.output_height) {
                // The target row is taken from output_scanline before the read below advances it;
                // computed afterwards, each line would land one row too low.
                uint8_t *r = out.data() + static_cast<size_t>(d.output_scanline) * 3 * kW, *g = r + kW, *b = g + kW;
                jpeg_read_scanlines(&d, rows, 1);
                for (int32_t x = 0; x < kW; ++x) r[x] = row[3 * x], g[x] = row[3 * x + 1], b[x] = row[3 * x + 2];
            }
            jpeg_finish_decompress(&d);
            jpeg_destroy_decompress(&d);
            std::fclose(f);
            benchmark::DoNotOptimize(out.data());
        }
    }
    setPixels(state, int64_t(kW) * kH);
    std::remove(p.c_str());
}
BENCHMARK(BM_JpegRead)->ArgName("ours")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---- Group 4 -----------------------------------------------------------------------

void BM_G4DecodeDrawing(benchmark::State &state) {
    const auto &stream = g4Stream();
    // Holds 1800 x 19200 = 34 560 000 bytes and is reused by every iteration, so the loop measures
    // decoding without the allocation.
    std::vector<uint8_t> out(static_cast<size_t>(kG4W / 8) * kG4H);
    for (auto _ : state)
        rio::g4::decodeMemory(out.data(), kG4W / 8, stream.data(), stream.size(), kG4W, kG4H, true, false,
                              rio::g4::Kind::BitMap, nullptr);
    // Reported beside the pixel rate because decoding time depends on how much coded data there is
    // as well as on the size of the sheet.
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
    setPixels(state, int64_t(kG4W) * kG4H);
}
BENCHMARK(BM_G4DecodeDrawing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-g4-tiff") == 0) {
        const ImageSize size{kG4W, kG4H};
        // The writer returns nonzero on failure, which becomes exit code 1 for the calling script.
        return rio::tiff::writeFromBitMap(argv[2], IMAGETYPE_TIFFLZW, &size, drawingSheet().data(), 0, nullptr) ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
